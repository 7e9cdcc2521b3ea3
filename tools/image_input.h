// Reading the tool's input pictures into the form the host hands to the
// plug-in: a 40-byte BITMAPINFOHEADER with a 256-entry colour table, and
// pixel rows padded to 4 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace grp_tool {

struct HostImage {
    std::vector<std::uint8_t> info;  // header + colour table
    std::vector<std::uint8_t> bits;  // rows, bottom-up unless the height is negative
};

// Largest picture the tool reads, in pixels.
inline constexpr std::uint64_t kMaxInputPixels = std::uint64_t{1} << 28;

// Reads an 8-bit (or 1-, 2-, 4-bit) palette PNG with its indices unchanged,
// an RGB or RGBA PNG of at most 128 distinct opaque colours (palette in
// first-seen order), or an uncompressed 8-bit BMP. False with a one-line
// `error` (what the file is and what is needed) for anything else.
bool ReadInputImage(const std::string& path, HostImage& image, std::string& error);

}  // namespace grp_tool
