// grp info: what a GRP file holds, as text or JSON Lines.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/commands.h"
#include "tools/grp_files.h"
#include "tools/report.h"

namespace grp_tool {

namespace {

struct Facts {
    const std::string& file;
    const LoadedGrp& loaded;
    const std::string& palette;
    PaletteState state;
};

std::string JsonLine(const Facts& f) {
    const grp::DecodedGrp& g = f.loaded.image;
    const std::int64_t raw = g.width * g.height;
    nlohmann::ordered_json j;
    j["file"] = f.file;
    j["width"] = g.width;
    j["height"] = g.height;
    j["bytes"] = f.loaded.bytes;
    j["raw_bytes"] = raw;
    if (raw > 0) {
        j["ratio"] = std::round(static_cast<double>(f.loaded.bytes) / static_cast<double>(raw) * 1e4) / 1e4;
    } else {
        j["ratio"] = nullptr;
    }
    j["runs"] = g.runs;
    j["literals"] = g.literals;
    if (f.state == PaletteState::kMissing) {
        j["palette"] = nullptr;
    } else {
        j["palette"] = f.palette;
    }
    j["palette_valid"] = f.state == PaletteState::kValid;
    // File names are bytes; one that is not UTF-8 is written with U+FFFD.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string TextLine(const Facts& f) {
    const grp::DecodedGrp& g = f.loaded.image;
    const std::int64_t raw = g.width * g.height;
    char ratio[32] = "null";
    if (raw > 0) std::snprintf(ratio, sizeof ratio, "%.4f", static_cast<double>(f.loaded.bytes) / static_cast<double>(raw));
    std::string palette;
    switch (f.state) {
        case PaletteState::kMissing: palette = f.palette.empty() ? "none" : "missing (" + f.palette + ")"; break;
        case PaletteState::kInvalid: palette = f.palette + " (invalid: not 256 bytes)"; break;
        case PaletteState::kValid: palette = f.palette + " (valid)"; break;
    }
    return f.file + ": " + std::to_string(g.width) + "x" + std::to_string(g.height) + ", " + std::to_string(f.loaded.bytes) +
           " bytes (raw " + std::to_string(raw) + " bytes, ratio " + ratio + "), " + std::to_string(g.runs) + " runs, " +
           std::to_string(g.literals) + " literals, palette " + palette;
}

}  // namespace

int RunInfo(const InfoOptions& options) {
    // Standard output is the data; the summary goes with the errors.
    Report report(options.quiet, std::cerr);
    for (const std::string& file : options.files) {
        try {
            LoadedGrp loaded;
            std::string error;
            if (!LoadGrp(file, loaded, error)) {
                report.Fail(file, error);
                continue;
            }
            const std::string palettePath = DefaultPaletteName(file);
            std::array<grp::Rgb, grp::kPaletteEntries> colours{};
            const Facts facts{file, loaded, palettePath, LoadPalette(palettePath, colours)};
            std::cout << (options.json ? JsonLine(facts) : TextLine(facts)) << "\n";
            report.Done();
        } catch (const std::bad_alloc&) {
            report.Fail(file, "out of memory");
        }
    }
    report.Summary(options.files.size(), "described");
    return report.ExitStatus();
}

}  // namespace grp_tool
