// Palette file: the colours of palette indices 0..127, written beside the
// GRP image under the same name with the extension ".pal".
//
//   256 bytes = 128 words, index order, each word high byte first
//   word bits 15..11  green >> 3
//             10..6   red   >> 3
//              5..1   blue  >> 3
//              0      always 0
//
// The source of word k is colour-table entry k of the picture (RGBQUAD:
// blue, green, red, reserved), or colour 0 (black) when the table holds
// fewer than k + 1 entries. Entries 128..255 are never read. The file's name
// is palette_name.h's rule.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "grp/byte_sink.h"
#include "grp/image_view.h"

namespace grp {

inline constexpr std::size_t kPaletteEntries = 128;
inline constexpr std::size_t kPaletteFileBytes = 2 * kPaletteEntries;

// The 16-bit word of one RGBQUAD (blue, green, red, reserved); the low three
// bits of each channel are dropped.
std::uint16_t EncodePaletteEntry(const std::uint8_t* rgbQuad);

// Builds the 256-byte block from colour-table entries 0..127 (those the
// table has) and appends it with one write.
void WritePaletteFile(const ImageView& view, ByteSink& out);

struct Rgb {
    std::uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const Rgb&) const = default;
};

// Reads a palette file: exactly kPaletteFileBytes bytes, else false. Each
// 5-bit channel is widened to 8 bits as (v << 3) | (v >> 2); bit 0 is ignored.
bool DecodePaletteFile(const std::uint8_t* data, std::size_t size, std::array<Rgb, kPaletteEntries>& colours);

// The colours shown for a GRP picture without its palette file: a grey ramp
// from black (index 0) to white (index 127), the same in every reader.
std::array<Rgb, kPaletteEntries> GreyRamp();

}  // namespace grp
