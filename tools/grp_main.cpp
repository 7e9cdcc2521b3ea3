// grp: make, check and view GRP files without the host application.
//   grp encode INPUT... [-o DIR] [--yes | --no]   PNG/BMP -> NAME.GRP + NAME.pal
//   grp decode FILE.GRP [-p FILE.pal] [-o OUT.png]
//   grp info FILE.GRP... [--json]
// Exit status: 0 all done, 1 some input failed, 2 usage.
#include <CLI/CLI.hpp>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "grp/grp_image.h"
#include "grp/palette.h"
#include "plugin/dp_records.h"
#include "plugin/save_grp.h"
#include "tools/encode_input.h"
#include "tools/png_output.h"
#include "tools/terminal_dialogs.h"

namespace {

namespace fs = std::filesystem;
using grp_tool::Answer;

constexpr std::uintmax_t kMaxGrpFileBytes = std::uintmax_t{1} << 30;

void Fail(const std::string& file, const std::string& what) { std::cerr << "grp: " << file << ": " << what << "\n"; }

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) {
        error = "cannot read: " + ec.message();
        return false;
    }
    if (size > kMaxGrpFileBytes) {
        error = "larger than the tool reads (" + std::to_string(size) + " bytes)";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (!in.eof() && in.fail()) {
        error = "cannot read";
        return false;
    }
    return true;
}

// The palette file that a save of `file` writes (empty if it cannot have one).
std::string DefaultPaletteName(const std::string& file) {
    char palette[grp::kMaxPathBytes];
    return grp::MakePaletteName(file.c_str(), palette, grp::NameCharset::kUtf8) ? palette : "";
}

// ---- encode ---------------------------------------------------------------

int Encode(const std::vector<std::string>& inputs, const std::string& outDir, Answer answer,
           grp_tool::EncodeSettings& settings, const std::string& paletteFile, bool sharedPalette) {
    const grp_tool::TerminalDialogs dialogs(answer);
    std::vector<std::string> runNotes;
    std::string runError;
    if (!grp_tool::BeginEncodeRun(inputs, paletteFile, sharedPalette, settings, runNotes, runError)) {
        std::cerr << "grp: " << runError << "; nothing written\n";
        return 1;
    }
    for (const std::string& note : runNotes) std::cout << note << "\n";
    int failed = 0;
    for (const std::string& input : inputs) {
        grp_tool::PreparedInput image;
        std::string error;
        if (!grp_tool::PrepareInput(input, settings, image, error)) {
            Fail(input, error + "; nothing written");
            ++failed;
            continue;
        }
        for (const std::string& note : image.prepared.notes) std::cout << input << ": " << note << "\n";
        fs::path dir = outDir.empty() ? fs::path(input).parent_path() : fs::path(outDir);
        std::error_code ec;
        if (!dir.empty()) fs::create_directories(dir, ec);
        const std::string output = (dir / fs::path(input).stem()).string() + ".GRP";

        const void* info = image.info.data();
        const void* bits = image.prepared.bits;
        plugin::DPEncodeParam param{};
        param.cbSize = plugin::kDPEncodeParamSize;
        param.ppInfo = &info;
        param.ppBits = &bits;
        if (plugin::SaveGrp(output.c_str(), &param, dialogs, grp::NameCharset::kUtf8) != 1) {
            Fail(input, "not saved");
            ++failed;
            continue;
        }
        std::cout << input << " -> " << output << " + " << DefaultPaletteName(output) << "\n";
    }
    return failed == 0 ? 0 : 1;
}

// ---- decode / info helpers ------------------------------------------------------

struct LoadedGrp {
    std::uintmax_t bytes = 0;
    grp::DecodedGrp image;
};

bool LoadGrp(const std::string& file, LoadedGrp& loaded) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!ReadWholeFile(file, bytes, error)) {
        Fail(file, error);
        return false;
    }
    loaded.bytes = bytes.size();
    const grp::DecodeResult result = grp::DecodeGrpImage(bytes.data(), bytes.size(), loaded.image);
    if (result.status != grp::GrpStatus::kOk) {
        Fail(file, std::string("not a valid GRP image: ") + grp::DescribeGrpStatus(result.status) + " at byte offset " +
                       std::to_string(result.offset));
        return false;
    }
    return true;
}

enum class PaletteState { kMissing, kInvalid, kValid };

PaletteState LoadPalette(const std::string& path, std::array<grp::Rgb, grp::kPaletteEntries>& colours) {
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec)) return PaletteState::kMissing;
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (fs::file_size(path, ec) != grp::kPaletteFileBytes || !ReadWholeFile(path, bytes, error)) {
        return PaletteState::kInvalid;
    }
    return grp::DecodePaletteFile(bytes.data(), bytes.size(), colours) ? PaletteState::kValid : PaletteState::kInvalid;
}

// ---- decode ---------------------------------------------------------------------

int Decode(const std::string& file, const std::string& paletteOption, const std::string& outOption) {
    LoadedGrp loaded;
    if (!LoadGrp(file, loaded)) return 1;
    const std::string palettePath = paletteOption.empty() ? DefaultPaletteName(file) : paletteOption;
    std::array<grp::Rgb, grp::kPaletteEntries> colours{};
    const PaletteState state = LoadPalette(palettePath, colours);
    if (state != PaletteState::kValid) {
        const std::string why = state == PaletteState::kMissing ? "no palette file " : "not a 256-byte palette file: ";
        if (!paletteOption.empty()) {
            Fail(file, why + palettePath + "; no output");
            return 1;
        }
        std::cerr << "grp: warning: " << file << ": " << why << palettePath << "; using a grey ramp\n";
        for (std::size_t k = 0; k < grp::kPaletteEntries; ++k) {
            const auto v = static_cast<std::uint8_t>(k * 255 / (grp::kPaletteEntries - 1));
            colours[k] = {v, v, v};
        }
    }
    const std::string out = outOption.empty() ? file + ".png" : outOption;
    std::string error;
    if (!grp_tool::WritePalettePng(out, loaded.image.width, loaded.image.height, loaded.image.pixels, colours, error)) {
        Fail(file, error + "; no output");
        return 1;
    }
    std::cout << file << " -> " << out << " (" << loaded.image.width << "x" << loaded.image.height << ")\n";
    return 0;
}

// ---- info -------------------------------------------------------------------------

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

int Info(const std::vector<std::string>& files, bool json) {
    int failed = 0;
    for (const std::string& file : files) {
        LoadedGrp loaded;
        if (!LoadGrp(file, loaded)) {
            ++failed;
            continue;
        }
        const grp::DecodedGrp& g = loaded.image;
        const std::int64_t raw = g.width * g.height;
        const std::string palettePath = DefaultPaletteName(file);
        std::array<grp::Rgb, grp::kPaletteEntries> colours{};
        const PaletteState state = LoadPalette(palettePath, colours);
        char ratio[32] = "null";
        if (raw > 0) std::snprintf(ratio, sizeof ratio, "%.4f", static_cast<double>(loaded.bytes) / static_cast<double>(raw));
        if (json) {
            std::cout << "{\"file\":" << JsonString(file) << ",\"width\":" << g.width << ",\"height\":" << g.height
                      << ",\"bytes\":" << loaded.bytes << ",\"raw_bytes\":" << raw << ",\"ratio\":" << ratio
                      << ",\"runs\":" << g.runs << ",\"literals\":" << g.literals << ",\"palette\":"
                      << (state == PaletteState::kMissing ? "null" : JsonString(palettePath))
                      << ",\"palette_valid\":" << (state == PaletteState::kValid ? "true" : "false") << "}\n";
        } else {
            std::cout << file << ": " << g.width << "x" << g.height << ", " << loaded.bytes << " bytes (raw " << raw
                      << " bytes, ratio " << ratio << "), " << g.runs << " runs, " << g.literals << " literals, palette "
                      << (state == PaletteState::kMissing ? "missing (" + palettePath + ")"
                                                          : palettePath + (state == PaletteState::kValid ? " (valid)" : " (invalid: not 256 bytes)"))
                      << "\n";
        }
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    CLI::App app{"grp: make, check and view GRP image files and their palette files"};
    app.require_subcommand(1);

    auto* encode = app.add_subcommand("encode", "Save PNG or BMP pictures as NAME.GRP and NAME.pal");
    std::vector<std::string> inputs;
    std::string outDir;
    bool yes = false, no = false;
    encode->add_option("INPUT", inputs, "PNG, GIF or BMP pictures (chosen by their first bytes)")->required();
    encode->add_option("-o,--output-dir", outDir, "Folder for the GRP and palette files (default: beside each input)");
    auto* yesFlag = encode->add_flag("--yes", yes, "Overwrite existing palette files without asking");
    encode->add_flag("--no", no, "Never overwrite existing palette files")->excludes(yesFlag);
    grp_tool::EncodeSettings settings;
    std::string background, paletteOption;
    bool sharedPalette = false;
    auto* exactFlag = encode->add_flag("--exact", settings.colours.exact,
                                       "Keep a palette picture's indices: refuse one that uses indices from 128 on");
    encode->add_option("--colors", settings.colours.colours,
                       "Reduce pictures of more colours to at most N (2-128), 5 bits a channel")
        ->check(CLI::Range(2, 128))
        ->excludes(exactFlag);
    encode->add_flag("--dither", settings.colours.dither, "Dither when reducing or mapping colours (off: pixel art)");
    encode->add_option("--background", background, "Composite pixels that are not opaque over '#RRGGBB'")
        ->check([](const std::string& text) { return grp_tool::ParseHexColour(text) ? "" : "not a colour #RRGGBB: " + text; });
    auto* paletteFlag = encode->add_option("--palette", paletteOption, "Map every input onto this palette file (FILE.pal)")
                            ->excludes(exactFlag);
    encode->add_flag("--shared-palette", sharedPalette, "One palette for all inputs: their colours, or one reduction")
        ->excludes(paletteFlag)
        ->excludes(exactFlag);

    auto* decode = app.add_subcommand("decode", "Turn a GRP file into an 8-bit palette PNG");
    std::string decodeFile, paletteFile, outFile;
    decode->add_option("FILE", decodeFile, "GRP image file")->required();
    decode->add_option("-p,--palette", paletteFile, "Palette file (default: the one saved beside FILE)");
    decode->add_option("-o,--output", outFile, "PNG to write (default: FILE.png)");

    auto* info = app.add_subcommand("info", "Describe GRP files");
    std::vector<std::string> infoFiles;
    bool json = false;
    info->add_option("FILE", infoFiles, "GRP image files")->required();
    info->add_flag("--json", json, "One JSON object per file and line (JSON Lines)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // The error, then the usage of the command it concerns.
        std::cerr << "grp: " << e.what() << "\n\n";
        const std::vector<CLI::App*> chosen = app.get_subcommands();
        std::cerr << (chosen.empty() ? app.help() : chosen.front()->help());
        return 2;
    }
    if (*encode) {
        if (!background.empty()) settings.colours.background = grp_tool::ParseHexColour(background);
        return Encode(inputs, outDir, yes ? Answer::kYes : no ? Answer::kNo : Answer::kAsk, settings, paletteOption,
                      sharedPalette);
    }
    if (*decode) return Decode(decodeFile, paletteFile, outFile);
    return Info(infoFiles, json);
}
