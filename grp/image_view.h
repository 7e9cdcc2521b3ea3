// The host's picture as the encoders read it: an 8-bit device-independent
// bitmap (DIB) with its 40-byte BITMAPINFOHEADER, the colour table right after
// it, and the pixel rows in a separate block.
//
//   header offset 4   int32  biWidth   pixels per row
//   header offset 8   int32  biHeight  > 0: rows stored bottom-up
//                                      < 0: rows stored top-down (|biHeight| rows)
//   header offset 40  RGBQUAD[]        blue, green, red, reserved; entries 0..127 used
//
// No other header field is read. Each memory row is (width + 3) & ~3 bytes;
// the padding bytes at the end of a row are never read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace grp {

inline constexpr std::size_t kInfoHeaderBytes = 40;
inline constexpr std::size_t kRgbQuadBytes = 4;

struct ImageView {
    std::int32_t width = 0;           // biWidth as stored
    std::int32_t height = 0;          // biHeight as stored (sign gives the row order)
    const std::uint8_t* colours = nullptr;  // RGBQUAD table
    const std::uint8_t* bits = nullptr;     // first pixel byte (memory row 0)
};

// Reads width and height from the header at `info` (the colour table follows
// at offset 40) and takes `bits` as the first pixel byte.
ImageView MakeImageView(const void* info, const void* bits);

// Picture rows: |height| (a negative height is a top-down DIB, not an empty one).
std::int64_t PictureRowCount(const ImageView& view);
// Pixels per row: width, or 0 when width is 0 or less (rows with no pixels).
std::int64_t PictureWidth(const ImageView& view);
// Bytes per memory row: (width + 3) rounded down to a multiple of 4.
std::int64_t RowStride(const ImageView& view);
// Pixels of picture row `row`, where row 0 is the top row of the picture.
const std::uint8_t* PictureRow(const ImageView& view, std::int64_t row);

}  // namespace grp
