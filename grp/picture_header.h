// A BITMAPINFOHEADER (40 bytes, little-endian) and its colour table, laid out
// in memory as a host hands them over: for whoever makes a picture rather
// than receiving one (tests, benchmarks, a host of our own).
//
//   offset  0  uint32  biSize          40
//   offset  4  int32   biWidth
//   offset  8  int32   biHeight        > 0 bottom-up, < 0 top-down
//   offset 12  uint16  biPlanes        1
//   offset 14  uint16  biBitCount      8
//   offset 16  uint32  biCompression   0 (BI_RGB)
//   offset 32  uint32  biClrUsed       entries in the table (0 means 256)
//   offset 40  RGBQUAD[biClrUsed]      blue, green, red, reserved
#pragma once

#include <cstddef>
#include <cstdint>

#include "grp/image_view.h"

namespace grp {

inline constexpr std::size_t kBiSize = 0, kBiWidth = 4, kBiHeight = 8, kBiPlanes = 12, kBiBitCount = 14,
                             kBiCompression = 16, kBiClrUsed = 32;

struct PictureHeader {
    static constexpr std::size_t kMaxBytes = kInfoHeaderBytes + kMaxColourCount * kRgbQuadBytes;
    // An 8-bit uncompressed header of 0 x 0 pixels with 256 black colours.
    std::uint8_t bytes[kMaxBytes] = {};

    PictureHeader();
    void SetSize(std::int32_t width, std::int32_t height);
    // Entries in the colour table (1..256); 256 is stored as biClrUsed 0.
    void SetColourCount(std::uint32_t count);
    void SetColour(std::size_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
    // Any 16- or 32-bit field, for headers that are not what a saver takes.
    void Set16(std::size_t offset, std::uint16_t value);
    void Set32(std::size_t offset, std::uint32_t value);

    std::int32_t Width() const;
    std::int32_t Height() const;
    std::uint32_t ColourCount() const;  // biClrUsed, 0 read as 256
    // Header and table as stored: kInfoHeaderBytes + ColourCount() entries.
    std::size_t Size() const { return kInfoHeaderBytes + ColourCount() * kRgbQuadBytes; }
    // The picture over `bits` (rows of RowStride bytes, as the height's sign says).
    ImageView View(const void* bits) const;
};

}  // namespace grp
