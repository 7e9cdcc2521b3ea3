/*
 * Converts between a DIB colour table and the 128-word palette file, and supplies a ramp that
 * needs neither. Decoding reverses the bit layout of EncodePaletteEntry, so a colour taken through
 * both changes by at most 7 per channel.
 */
#include "grp/palette.h"

namespace grp {

std::uint16_t EncodePaletteEntry(const std::uint8_t* rgbQuad) {
    const unsigned blue = rgbQuad[0] >> 3, green = rgbQuad[1] >> 3, red = rgbQuad[2] >> 3;
    // Blue 255, green 128, red 8 shrink to 31, 16, 1 and pack as 0x8000 | 0x40 | 0x3E = 0x807E.
    return static_cast<std::uint16_t>(green << 11 | red << 6 | blue << 1);
}

void WritePaletteFile(const ImageView& view, ByteSink& out) {
    std::uint8_t block[kPaletteFileBytes];
    for (std::size_t k = 0; k < kPaletteEntries; ++k) {
        const std::uint16_t word = k < view.colourCount ? EncodePaletteEntry(view.colours + k * kRgbQuadBytes) : 0;
        block[2 * k] = static_cast<std::uint8_t>(word >> 8);
        block[2 * k + 1] = static_cast<std::uint8_t>(word & 0xFF);
    }
    out.Append(block, sizeof block);
}

bool DecodePaletteFile(const std::uint8_t* data, std::size_t size, std::array<Rgb, kPaletteEntries>& colours) {
    // A wrong size returns before any colour is touched.
    if (size != kPaletteFileBytes) return false;
    // Repeating the top bits in the low ones makes 31 give 255, not 248; 16 gives 132.
    auto widen = [](unsigned v) { return static_cast<std::uint8_t>(v << 3 | v >> 2); };
    for (std::size_t k = 0; k < kPaletteEntries; ++k) {
        const unsigned word = unsigned{data[2 * k]} << 8 | data[2 * k + 1];
        colours[k].green = widen(word >> 11 & 0x1F);
        colours[k].red = widen(word >> 6 & 0x1F);
        colours[k].blue = widen(word >> 1 & 0x1F);
    }
    return true;
}

std::array<Rgb, kPaletteEntries> GreyRamp() {
    std::array<Rgb, kPaletteEntries> colours{};
    for (std::size_t k = 0; k < kPaletteEntries; ++k) {
        const auto v = static_cast<std::uint8_t>(k * 255 / (kPaletteEntries - 1));
        colours[k] = {v, v, v};
    }
    return colours;
}

}  // namespace grp
