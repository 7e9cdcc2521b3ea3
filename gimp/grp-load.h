// Opening a GRP file for GIMP: the picture's indices and the palette file's
// 128 colours, for either GIMP's image code (file-grp.cpp, file-grp3.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "grp/palette.h"
#include "grp/pixel_buffer.h"

namespace gimp_grp {

struct LoadedGrp {
    std::int32_t width = 0;
    std::int32_t height = 0;
    grp::PixelBuffer indices;  // width * height, top row first
    std::array<std::uint8_t, 3 * grp::kPaletteEntries> colormap{};  // red, green, blue
    std::string paletteMessage;  // set when the colours are the grey ramp: why
};

// Decodes `filename` (file system bytes) strictly, at most `maxSide` pixels a
// side. The colours come from the palette file beside it (the save's naming
// rule); without a 256-byte one they are the grey ramp and `paletteMessage`
// says so. Only regular files are opened, the palette file too: a FIFO or a
// device is refused, never waited on. False with a one-line `error` that
// names the file.
bool LoadGrpFile(const char* filename, std::int64_t maxSide, LoadedGrp& picture, std::string& error);

}  // namespace gimp_grp
