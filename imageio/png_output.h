// Writing a decoded GRP picture as an 8-bit palette PNG.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "grp/palette.h"

namespace grp_tool {

// How the PNG is compressed: kFastPng (the default) is no row filter and
// zlib's run-length strategy, which on palette pictures measured as fast as
// zlib gets and about as small as level 9 (the README's performance section);
// 0..9 are zlib's levels with its default strategy, for smaller files of
// drawn pictures (9: smallest).
inline constexpr int kFastPng = -1;
// Writes `pixels` (width * height indices, top row first) to `file` with
// `colours` as the PNG's palette, compressed as `level` says.
bool WritePalettePng(std::FILE* file, std::int64_t width, std::int64_t height, std::span<const std::uint8_t> pixels,
                     const std::array<grp::Rgb, grp::kPaletteEntries>& colours, int level, std::string& error);


}  // namespace grp_tool
