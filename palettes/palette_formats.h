// Palettes in other programs' formats, to and from bytes:
//   kGrp   the 256-byte palette file (128 colours, 5 bits a channel)
//   kGimp  "GIMP Palette" text (.gpl)
//   kAct   an Adobe colour table: 768 bytes of RGB, or 772 with a count (.act)
//   kHex   one rrggbb a line (.hex)
//   kJasc  "JASC-PAL" text (.pal of other programs: NAME.jasc.pal here)
//   kPng   a palette PNG: read from its PLTE; written as a swatch of 16 x 8
//          cells of `cell` pixels, one colour each
// A palette read is told by its content, never by its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grp/palette.h"

namespace grp_palettes {

enum class PaletteFormat { kGrp, kGimp, kAct, kHex, kJasc, kPng };

// "pal", "gpl", "act", "hex", "jasc", "png": the names --format takes.
std::string_view FormatName(PaletteFormat format);
std::optional<PaletteFormat> FormatNamed(std::string_view name);
// The format a file name asks for by its ending (".jasc.pal" before ".pal"), any case.
std::optional<PaletteFormat> FormatForFileName(std::string_view fileName);

struct ReadPalette {
    PaletteFormat format = PaletteFormat::kGrp;
    std::vector<grp::Rgb> colours;  // in the file's order; any count from 1 (the caller checks 128)
};

// The palette in `data`, its format told by content. False with `error`
// ("not a palette: ...", "damaged GIMP palette: line 4: ...") otherwise.
// Reads nothing outside `data`; allocates at most 256 colours' worth.
bool ReadPaletteBytes(const std::uint8_t* data, std::size_t size, ReadPalette& palette, std::string& error);

inline constexpr int kDefaultSwatchCell = 16;

// `colours` (at most 256; the 256-byte file takes the first 128, black
// after) in `format`; `name` is the palette's name in GIMP's header.
bool WritePaletteBytes(PaletteFormat format, const std::vector<grp::Rgb>& colours, std::string_view name, int cell,
                       std::vector<std::uint8_t>& out, std::string& error);

}  // namespace grp_palettes
