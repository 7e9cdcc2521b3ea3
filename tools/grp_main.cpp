// grp: make, check and view GRP files without the host application.
//   grp encode INPUT... [-o DIR] [--yes | --no] [-q] [--exact | --colors N [--dither]] [--background '#RRGGBB']
//              [--alpha-threshold N] [--transparent-index N] [--palette FILE.pal | --shared-palette]
//   grp decode FILE.GRP... [-p FILE.pal] [-o OUT.png | -o DIR | -o -] [--level N] [--yes | --no] [-q]
//   grp info FILE.GRP... [--json] [-q]
// Exit status: 0 all done, 1 some input failed, 2 usage.
// This file reads the command line; each command lives in its own file.
#include <CLI/CLI.hpp>

#include <clocale>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "grp_version.h"
#include "tools/commands.h"

namespace {

using grp_tool::Answer;

constexpr const char* kCommands[] = {"encode", "decode", "info"};

void AddAnswerFlags(CLI::App* command, bool& yes, bool& no, const char* what) {
    auto* yesFlag = command->add_flag("--yes", yes, std::string("Replace existing ") + what + " without asking");
    command->add_flag("--no", no, std::string("Never replace existing ") + what)->excludes(yesFlag);
}

Answer ToAnswer(bool yes, bool no) { return yes ? Answer::kYes : no ? Answer::kNo : Answer::kAsk; }

// The first word that is not an option, when it names no command.
const char* UnknownCommand(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') continue;
        for (const char* c : kCommands) {
            if (std::strcmp(argv[i], c) == 0) return nullptr;
        }
        return argv[i];
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    CLI::App app{"grp: make, check and view GRP image files and their palette files", "grp"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "grp " GRP_VERSION, "Print the version and exit");
    constexpr const char* kExitStatus = "Exit status: 0 all done, 1 some input failed, 2 usage.";
    app.footer(std::string(kExitStatus) + "\nRun 'grp COMMAND --help' for the options of a command.");

    grp_tool::EncodeOptions encodeOptions;
    bool encodeYes = false, encodeNo = false;
    auto* encode = app.add_subcommand("encode", "Save PNG, GIF or BMP pictures as NAME.GRP and NAME.pal");
    encode->add_option("INPUT", encodeOptions.inputs, "PNG, GIF or BMP pictures (told apart by their first bytes)")->required();
    encode->add_option("-o,--output-dir", encodeOptions.outDir, "Folder for the GRP and palette files (default: beside each input)");
    AddAnswerFlags(encode, encodeYes, encodeNo, "palette files");
    encode->add_flag("-q,--quiet", encodeOptions.quiet, "Print errors only");
    std::string background;
    grp_tool::ColourOptions& colours = encodeOptions.settings.colours;
    auto* exactFlag = encode->add_flag("--exact", colours.exact,
                                       "Keep a palette picture's indices: refuse one that uses indices from 128 on");
    encode->add_option("--colors", colours.colours, "Reduce a picture of more colours to at most N (2-128), 5 bits a channel")
        ->check(CLI::Range(2, 128))
        ->excludes(exactFlag);
    encode->add_flag("--dither", colours.dither, "Dither when reducing or mapping colours (default off: pixel art)");
    encode->add_option("--background", background, "Composite pixels that are not opaque over this colour ('#RRGGBB')")
        ->check([](const std::string& text) {
            return grp_tool::ParseHexColour(text) ? std::string() : "not a colour #RRGGBB: " + text;
        });
    encode->add_option("--alpha-threshold", colours.alphaThreshold,
                       "Make pixels whose alpha is below N transparent and the rest opaque (1-255)")
        ->check(CLI::Range(1, 255))
        ->option_text("N");
    encode->add_option("--transparent-index", colours.transparentIndex,
                       "Give every transparent pixel index N (0-127), which no visible pixel gets")
        ->check(CLI::Range(0, 127))
        ->option_text("N");
    auto* paletteOption = encode->add_option("--palette", encodeOptions.paletteFile,
                                             "Map every input onto this palette file (FILE.pal)")
                              ->excludes(exactFlag);
    encode->add_flag("--shared-palette", encodeOptions.sharedPalette,
                     "One palette for all inputs: their colours together, or one reduction with --colors")
        ->excludes(paletteOption)
        ->excludes(exactFlag);

    grp_tool::DecodeOptions decodeOptions;
    bool decodeYes = false, decodeNo = false;
    auto* decode = app.add_subcommand("decode", "Turn GRP files into 8-bit palette PNGs");
    decode->add_option("FILE", decodeOptions.files, "GRP image files ('-': standard input)")->required();
    decode->add_option("-p,--palette", decodeOptions.palette, "Palette file (default: the one saved beside each FILE)");
    decode->add_option("-o,--output", decodeOptions.output,
                       "PNG to write, or a folder for several ('-': standard output; default: FILE.png)");
    decode->add_option("-l,--level", decodeOptions.level,
                       "zlib level 0 (stored) to 9 (smallest, slowest); without it, a fast run-length setting "
                       "about as small on most pictures (drawn pictures with repeated rows: --level 9 is smaller)")
        ->check(CLI::Range(0, 9))
        ->option_text("N");
    AddAnswerFlags(decode, decodeYes, decodeNo, "PNG files");
    decode->add_flag("-q,--quiet", decodeOptions.quiet, "Print errors only");

    grp_tool::InfoOptions infoOptions;
    auto* info = app.add_subcommand("info", "Describe GRP files");
    info->add_option("FILE", infoOptions.files, "GRP image files ('-': standard input)")->required();
    info->add_flag("--json", infoOptions.json, "One JSON object per file and line (JSON Lines)");
    info->add_flag("-q,--quiet", infoOptions.quiet, "Print errors only");

    for (CLI::App* command : {encode, decode, info}) command->footer(kExitStatus);

    try {
        if (const char* unknown = UnknownCommand(argc, argv)) {
            std::cerr << "grp: unknown command '" << unknown << "' (the commands are encode, decode and info)\n\n"
                      << app.help();
            return 2;
        }
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {  // --help, --version
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // The error, then the usage of the command it concerns.
        std::cerr << "grp: " << e.what() << "\n\n";
        const std::vector<CLI::App*> chosen = app.get_subcommands();
        std::cerr << (chosen.empty() ? app.help() : chosen.front()->help("grp"));
        return 2;
    }
    if (*encode) {
        encodeOptions.answer = ToAnswer(encodeYes, encodeNo);
        if (!background.empty()) colours.background = grp_tool::ParseHexColour(background);
        return grp_tool::RunEncode(encodeOptions);
    }
    if (*decode) {
        if (decodeOptions.files.size() > 1 && decodeOptions.output == "-") {
            std::cerr << "grp: -o - takes one file: several PNGs cannot share standard output\n";
            return 2;
        }
        decodeOptions.answer = ToAnswer(decodeYes, decodeNo);
        return grp_tool::RunDecode(decodeOptions);
    }
    return grp_tool::RunInfo(infoOptions);
}
