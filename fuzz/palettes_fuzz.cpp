// The palette readers on arbitrary bytes: none may crash or read outside
// the bytes, a refusal always says why, and a palette read is written in
// every format and read back to the same colours (the 256-byte file's at
// 5 bits a channel).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "palettes/palette_formats.h"

using grp_palettes::PaletteFormat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    grp_palettes::ReadPalette palette;
    std::string error;
    if (!grp_palettes::ReadPaletteBytes(data, size, palette, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (palette.colours.empty() || palette.colours.size() > 65536) std::abort();
    if (palette.colours.size() > 256) return 0;
    for (PaletteFormat format : {PaletteFormat::kGrp, PaletteFormat::kGimp, PaletteFormat::kAct, PaletteFormat::kHex,
                                 PaletteFormat::kJasc, PaletteFormat::kPng}) {
        std::vector<std::uint8_t> bytes;
        const bool fits = format != PaletteFormat::kPng || palette.colours.size() <= 128;
        if (grp_palettes::WritePaletteBytes(format, palette.colours, "fuzz", 2, bytes, error) != fits) std::abort();
        if (!fits) continue;
        grp_palettes::ReadPalette back;
        if (!grp_palettes::ReadPaletteBytes(bytes.data(), bytes.size(), back, error)) std::abort();
        std::vector<grp::Rgb> expected = palette.colours;
        if (format == PaletteFormat::kGrp) {
            expected.resize(128);
            for (grp::Rgb& c : expected) {
                auto five = [](std::uint8_t v) { return static_cast<std::uint8_t>((v >> 3) << 3 | v >> 5); };
                c = {five(c.red), five(c.green), five(c.blue)};
            }
        }
        // A 256-byte palette file whose bytes happen to be hex lines is read as
        // those: told by content, the text comes first.
        if (back.format != format && format == PaletteFormat::kGrp) continue;
        if (back.format != format || back.colours != expected) std::abort();
    }
    return 0;
}
