// Writing a decoded GRP picture as an 8-bit palette PNG.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "grp/palette.h"

namespace grp_tool {

// Writes `pixels` (width * height indices, top row first) with `colours` as
// the PNG's palette. The file appears complete or not at all: it is written
// beside `path` under a temporary name and renamed when done.
bool WritePalettePng(const std::string& path, std::int64_t width, std::int64_t height,
                     std::span<const std::uint8_t> pixels,
                     const std::array<grp::Rgb, grp::kPaletteEntries>& colours, std::string& error);

}  // namespace grp_tool
