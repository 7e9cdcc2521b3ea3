// The decoder on large pictures made from a small input, on every code path:
// pictures of some 17 million pixels, which the decoder writes past the
// caches (its guess of the picture's size is 16 Mi pixels or more), a size
// no input of the decode target reaches. The input's first row (its bytes up
// to the first 0xFF, repeated across to at least 1024 pixels) is tiled down
// the picture; the input's bytes after that row follow the tiled rows as they
// stand, faults and all. A header chooses a byte to change in the middle of
// the tiled rows and a limit that stops the read inside the picture. Each
// path must give exactly what the plain byte-at-a-time reader gives (status,
// offset, pixels, size, token counts), decoding into one reused buffer.
//
// Input: flags, the changed byte's value, its place in its row, the limit's
// place; then the rows.
//   flags bit 0: a picture end after the tiled rows when the input has no
//                bytes after its first row
//   flags bits 1-2: 1 a pixel limit inside the picture (the size guess stays
//                at or above the streaming threshold), 2 a row limit in the
//                middle of the picture; else none
//   flags bit 3: change one byte of a row in the middle of the tiled rows
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "grp/grp_image.h"
#include "tests/support/reference_decoder.h"

namespace {

constexpr std::int64_t kPicturePixels = 17'000'000;
constexpr std::int64_t kStreamedPixels = std::int64_t{16} << 20;  // the decoder's threshold, on its size guess
constexpr std::size_t kMostFileBytes = std::size_t{48} << 20;
constexpr std::size_t kMostRowBytes = std::size_t{32} << 10;
constexpr std::int64_t kLeastRowPixels = 1024;

// The pixels a row's bytes give as far as they are good (values one, counts
// n - 1 more, 0x80 and 0x81 none): the decoder's own size guess counts so.
std::int64_t RowPixels(const std::uint8_t* bytes, std::size_t size) {
    std::int64_t pixels = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = bytes[i];
        pixels += b <= grp::kMaxPixelIndex ? 1 : (b > grp::kRunFlag + 1 ? b - grp::kRunFlag - 1 : 0);
    }
    return pixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHeader = 4;
    if (size <= kHeader) return 0;
    const std::uint8_t flags = data[0], changed = data[1], changedAt = data[2], limitAt = data[3];
    const std::uint8_t* const body = data + kHeader;
    const std::size_t bodySize = size - kHeader;
    std::size_t rowSize = 0;
    while (rowSize < bodySize && body[rowSize] != grp::kRowEnd) ++rowSize;
    const std::size_t restAt = rowSize < bodySize ? rowSize + 1 : bodySize;  // after the row's 0xFF
    const std::int64_t pixels = RowPixels(body, rowSize);
    if (rowSize == 0 || rowSize > kMostRowBytes || pixels == 0) return 0;  // the decode target's ground

    // The row repeated across, then down.
    std::size_t across = static_cast<std::size_t>((kLeastRowPixels + pixels - 1) / pixels);
    if (across * rowSize > kMostRowBytes) across = kMostRowBytes / rowSize;
    const std::int64_t width = static_cast<std::int64_t>(across) * pixels;
    const std::size_t rowBytes = across * rowSize + 1;
    std::size_t rows = static_cast<std::size_t>((kPicturePixels + width - 1) / width);
    if (rows * rowBytes > kMostFileBytes) rows = kMostFileBytes / rowBytes;
    std::vector<std::uint8_t> file;
    file.reserve(rows * rowBytes + (bodySize - restAt) + 1);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t a = 0; a < across; ++a) file.insert(file.end(), body, body + rowSize);
        file.push_back(grp::kRowEnd);
    }
    file.insert(file.end(), body + restAt, body + bodySize);
    if (restAt == bodySize && (flags & 1u) != 0) file.push_back(grp::kRowEnd);
    if ((flags & 8u) != 0) {
        file[(rowBytes * (rows / 2 + (limitAt & 15u)) + changedAt % rowBytes) % file.size()] = changed;
    }

    grp::DecodeLimits limits;
    limits.maxPixels = std::int64_t{1} << 25;
    const std::int64_t picture = width * static_cast<std::int64_t>(rows);
    if ((flags & 6u) == 2u) limits.maxPixels = kStreamedPixels + (picture - kStreamedPixels) * limitAt / 256;
    if ((flags & 6u) == 4u) limits.maxRows = static_cast<std::int64_t>(rows / 2 + limitAt);

    grp::DecodedGrp plain;
    const grp::DecodeResult expected = grp_test::ReferenceDecode(file.data(), file.size(), plain, limits);
    grp::DecodedGrp image;  // one buffer for every path, as a caller reusing it
    for (const grp::CodePath path : grp::kAllCodePaths) {
        if (!grp::CodePathAvailable(path)) continue;
        const grp::DecodeResult result = grp::DecodeGrpImage(file.data(), file.size(), image, limits, path);
        if (result.status != expected.status || result.offset != expected.offset) std::abort();
        if (result.status != grp::GrpStatus::kOk) {
            if (!image.pixels.empty()) std::abort();
            continue;
        }
        if (!(image.pixels == plain.pixels) || image.width != plain.width || image.height != plain.height ||
            image.runs != plain.runs || image.literals != plain.literals) {
            std::abort();
        }
    }
    return 0;
}
