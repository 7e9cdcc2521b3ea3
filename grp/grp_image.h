// GRP image file: a picture's palette indices, run-length encoded, no header.
//
//   image    = row* 0xFF                 rows top to bottom, then the picture end
//   row      = token* 0xFF               tokens cover exactly `width` pixels
//   literal  = v                         0x00..0x7F: one pixel of index v
//   run      = v, 0x80 + n               n pixels of index v, 2 <= n <= 126
//                                        (count byte 0x82..0xFE, after its value)
//
// Byte classes: 0x00..0x7F are always pixel indices, 0x80..0xFE always counts
// for the byte before them, 0xFF always a row end or the picture end. The
// width, height and colours are not stored; the colours travel in the palette
// file (palette.h). Only indices below 128 can be stored.
//
// Encoding is fixed, so one picture has exactly one file: a run is taken
// wherever two neighbours in a row are equal and is cut at 126 pixels; the
// pixel after a cut starts afresh. The last pixel of a row is a literal unless
// it ends a run. Example, 5x2, top row 1 1 1 2 3, bottom row 0 0 0 0 0:
//   01 83 02 03 FF   00 85 FF   FF
#pragma once

#include <cstddef>
#include <cstdint>

#include "grp/limits.h"
#include "grp/byte_sink.h"
#include "grp/code_path.h"
#include "grp/image_view.h"
#include "grp/pixel_buffer.h"

namespace grp {

inline constexpr std::uint8_t kRowEnd = 0xFF;        // ends a row, and the picture
inline constexpr std::uint8_t kRunFlag = 0x80;       // count byte = kRunFlag + n
inline constexpr int kMaxRunLength = 126;            // n of the longest run (0xFE)
inline constexpr std::uint8_t kMaxPixelIndex = 0x7F; // indices 0..127 only

// True when every pixel of the picture is below 0x80. Reads `width` pixels of
// each row, never the padding. A width or height of 0 gives true.
bool CheckPixelRange(const ImageView& view, CodePath path = CodePath::kBest);

// Appends the tokens of one row and its 0xFF. Every pixel must be below 0x80.
void EncodeGrpRow(const std::uint8_t* pixels, std::int64_t width, ByteSink& out,
                  CodePath path = CodePath::kBest);

// Appends every row, top row first, then the picture end.
// CheckPixelRange(view) must hold.
void EncodeGrpImage(const ImageView& view, ByteSink& out, CodePath path = CodePath::kBest);

// ---- Reading a GRP file back --------------------------------------------

enum class GrpStatus {
    kOk = 0,
    kMissingPictureEnd,   // the file ends inside a row or before the picture end
    kTrailingBytes,       // bytes after the picture end
    kCountWithoutValue,   // a count byte at the start of a row
    kCountAfterCount,     // a count byte right after another count byte
    kZeroLengthRun,       // count byte 0x80
    kOnePixelRun,         // count byte 0x81: a single pixel is always a literal
    kRowWidthMismatch,    // a row covers another number of pixels than the first
    kTooLarge,            // the picture exceeds DecodeLimits
    kOutOfMemory,         // memory for the pixels ran out within the limits
};

// Words for a status, for messages ("count byte without a pixel value before it").
const char* DescribeGrpStatus(GrpStatus status);

// What a decode takes at the most (the reasons are in grp/limits.h).
struct DecodeLimits {
    std::int64_t maxWidth = kMaxGrpWidth;
    std::int64_t maxPixels = kMaxGrpPixels;
    std::int64_t maxRows = kMaxGrpRows;  // also rows of width 0
};

struct DecodedGrp {
    std::int64_t width = 0;
    std::int64_t height = 0;
    PixelBuffer pixels;                // width * height indices, top row first
    std::int64_t runs = 0;             // run tokens in the file
    std::int64_t literals = 0;         // literal tokens in the file
};

struct DecodeResult {
    GrpStatus status = GrpStatus::kOk;
    std::size_t offset = 0;  // byte offset of the fault in the file
};

// Strict reader: accepts every file that follows the grammar above (which
// includes all that EncodeGrpImage writes, and also files from writers that
// split runs differently) and names the first fault with its offset.
// Count 0x81 is refused: the encoder writes a lone pixel as a literal.
// Picture end vs. empty row: a 0xFF at the start of a row ends the picture
// when earlier rows have pixels or when it is the last byte of the file;
// otherwise it is a row of width 0 ("FF FF FF" is two such rows).
// Memory: at most the limit's pixels and a small constant, reserved from the
// first row's width and the rows its row ends tell; `image`'s storage is
// reused (and grown in place when it is short). A failed read leaves `image`
// empty.
DecodeResult DecodeGrpImage(const std::uint8_t* data, std::size_t size, DecodedGrp& image,
                            const DecodeLimits& limits = {}, CodePath path = CodePath::kBest);

// What the two forms below found: the picture's size and tokens (all 0 after
// a failed read), and whether the target's progress call stopped the read.
struct GrpSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t runs = 0;
    std::int64_t literals = 0;
    bool stopped = false;
};

// The count-only pass: the same reading, status and offset as DecodeGrpImage,
// and the same size and tokens, with no pixel stored anywhere (a window of
// 64 KiB is all it allocates). For a viewer's question "how large is it?"
// and for sizing memory before DecodeGrpInto().
DecodeResult MeasureGrpImage(const std::uint8_t* data, std::size_t size, GrpSize& measured,
                             const DecodeLimits& limits = {}, CodePath path = CodePath::kBest);

// Caller memory for DecodeGrpInto(): room for `height` rows of `width`
// pixels, the top row at `top`, each next row `stride` bytes further
// (negative for rows stored bottom row first, as in a DIB: then `top` is the
// last row in memory). Exactly the pixels of each row are written, never
// the bytes between rows. `rowsDone`, when set, is called after every
// `rowsPerCall` rows with the rows written so far; false stops the read.
struct RowTarget {
    std::uint8_t* top = nullptr;
    std::ptrdiff_t stride = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool (*rowsDone)(std::int64_t rows, void* context) = nullptr;
    void* context = nullptr;
    std::int64_t rowsPerCall = 16;
};

// Decodes straight into caller memory: one row buffer of the target's width
// besides it, nothing picture-sized. The target's width and height are
// limits like DecodeLimits' (a wider row or a row more is kTooLarge, at the
// byte DecodeGrpImage would name with those limits); a narrower picture
// fills the left of each row, as `decoded` tells. After a failure the
// target may hold some rows.
DecodeResult DecodeGrpInto(const std::uint8_t* data, std::size_t size, const RowTarget& target, GrpSize& decoded,
                           const DecodeLimits& limits = {}, CodePath path = CodePath::kBest);

}  // namespace grp
