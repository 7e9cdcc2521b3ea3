// The picture as the encoders read it: an 8-bit palette picture laid out as a
// Windows device-independent bitmap (DIB), the colour table and the pixel rows
// wherever their owner keeps them.
//
//   width        pixels per row (biWidth)
//   height       > 0: rows stored bottom-up, memory row 0 is the bottom row
//                < 0: rows stored top-down (|height| rows)
//   colours      RGBQUAD table (blue, green, red, reserved) of colourCount
//                entries; palette entries from colourCount up to 127 count
//                as colour 0 and are never read
//   bits         first pixel byte (memory row 0)
//
// Each memory row is (width + 3) & ~3 bytes; the padding bytes at the end of
// a row are never read. picture_header.h builds the header and table in memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace grp {

inline constexpr std::size_t kInfoHeaderBytes = 40;
inline constexpr std::size_t kRgbQuadBytes = 4;
inline constexpr std::uint32_t kMaxColourCount = 256;

struct ImageView {
    std::int32_t width = 0;                 // biWidth as stored
    std::int32_t height = 0;                // biHeight as stored (sign gives the row order)
    const std::uint8_t* colours = nullptr;  // RGBQUAD table
    const std::uint8_t* bits = nullptr;     // first pixel byte (memory row 0)
    std::uint32_t colourCount = 0;          // entries in the table, at most kMaxColourCount
};

// Picture rows: |height| (a negative height is a top-down DIB, not an empty one).
std::int64_t PictureRowCount(const ImageView& view);
// Pixels per row: width, or 0 when width is 0 or less (rows with no pixels).
std::int64_t PictureWidth(const ImageView& view);
// Bytes per memory row: (width + 3) rounded down to a multiple of 4.
std::int64_t RowStride(const ImageView& view);
// Pixels of picture row `row`, where row 0 is the top row of the picture.
const std::uint8_t* PictureRow(const ImageView& view, std::int64_t row);

}  // namespace grp
