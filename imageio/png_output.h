// Writing a decoded GRP picture as an 8-bit palette PNG.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "grp/palette.h"

namespace grp_tool {

// How the PNG is compressed: kFastPng (the default) is zlib's run-length
// strategy at level 1, which on palette pictures of runs is the smallest,
// unless a sample of the picture's rows shows that libdeflate's LZ77
// matches at its level 7 make it a tenth smaller (drawn pictures, tile
// sets), or that libdeflate's level 1 makes it smaller at all (noise); 0..9 are levels on zlib's scale, by libdeflate (0: stored; 9:
// smallest, libdeflate's level 12 or zlib's 9 with the window before each
// slice, whichever is the smaller slice by slice).
// Rows go unfiltered, except a row that repeats the one above, which is
// filtered "up" (it becomes zeros).
inline constexpr int kFastPng = -1;

// Writes `pixels` (width * height indices, top row first) to `file` with
// `colours` as the PNG's palette, compressed as `level` says. The rows are
// compressed in `slices` parts at the same time (0: as many as the cores
// and the picture's size make worth it); any number gives a valid PNG of the
// same pixels, and about the same size (libdeflate's slices start without
// the window before them: a few hundred bytes a slice).
bool WritePalettePng(std::FILE* file, std::int64_t width, std::int64_t height, std::span<const std::uint8_t> pixels,
                     const std::array<grp::Rgb, grp::kPaletteEntries>& colours, int level, std::string& error,
                     unsigned slices = 0);

// The slices WritePalettePng takes by default for a picture of that size.
unsigned PngSlicesFor(std::int64_t width, std::int64_t height);


}  // namespace grp_tool
