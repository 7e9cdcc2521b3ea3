// Writing a decoded GRP picture as an 8-bit palette PNG.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "grp/palette.h"

namespace grp_tool {

// zlib's levels 0..9; kDefaultPngLevel is the tool's default (measured on
// palette pictures: see the README's performance section).
inline constexpr int kDefaultPngLevel = 6;

// Writes `pixels` (width * height indices, top row first) to `file` with
// `colours` as the PNG's palette, compressed at `level`.
bool WritePalettePng(std::FILE* file, std::int64_t width, std::int64_t height, std::span<const std::uint8_t> pixels,
                     const std::array<grp::Rgb, grp::kPaletteEntries>& colours, int level, std::string& error);

}  // namespace grp_tool
