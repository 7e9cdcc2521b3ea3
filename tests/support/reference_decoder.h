// The GRP reader written the plain way, a byte at a time: the tests and the
// fuzz target hold the library's fast reader to exactly its results.
#pragma once

#include <cstdint>
#include <new>
#include <vector>

#include "grp/grp_image.h"

namespace grp_test {

inline grp::DecodeResult ReferenceDecode(const std::uint8_t* data, std::size_t size, grp::DecodedGrp& image,
                                         const grp::DecodeLimits& limits = {}) {
    using grp::GrpStatus;
    using grp::kMaxPixelIndex;
    using grp::kRowEnd;
    using grp::kRunFlag;
    image = grp::DecodedGrp{};
    std::vector<std::uint8_t> pixels;
    std::int64_t width = -1;  // unknown until the first row ends
    std::size_t at = 0;
    try {
        for (;;) {
            if (at == size) return {GrpStatus::kMissingPictureEnd, at};
            // Start of a row, or the picture end.
            if (data[at] == kRowEnd && (width > 0 || at + 1 == size)) {
                if (width < 0) width = 0;
                if (at + 1 != size) return {GrpStatus::kTrailingBytes, at + 1};
                image.width = width;
                if (!image.pixels.Assign(pixels.data(), pixels.size())) return {GrpStatus::kOutOfMemory, at};
                return {GrpStatus::kOk, 0};
            }
            const std::size_t rowStart = at;
            std::int64_t count = 0;  // pixels in this row so far
            bool valueOpen = false;  // the byte before is a value that a count may follow
            bool afterCount = false;
            for (;;) {
                if (at == size) return {GrpStatus::kMissingPictureEnd, at};
                const std::uint8_t b = data[at];
                if (b == kRowEnd) break;
                if (b <= kMaxPixelIndex) {
                    pixels.push_back(b);
                    ++count;
                    ++image.literals;  // becomes a run if a count follows
                    valueOpen = true;
                    afterCount = false;
                } else {
                    if (!valueOpen) {
                        return {afterCount ? GrpStatus::kCountAfterCount : GrpStatus::kCountWithoutValue, at};
                    }
                    const int n = b - kRunFlag;
                    if (n == 0) return {GrpStatus::kZeroLengthRun, at};
                    if (n == 1) return {GrpStatus::kOnePixelRun, at};
                    pixels.insert(pixels.end(), static_cast<std::size_t>(n - 1), pixels.back());
                    count += n - 1;
                    --image.literals;
                    ++image.runs;
                    valueOpen = false;
                    afterCount = true;
                }
                if (count > limits.maxWidth ||
                    static_cast<std::int64_t>(pixels.size()) > limits.maxPixels) {
                    return {GrpStatus::kTooLarge, at};
                }
                ++at;
            }
            if (width < 0) width = count;
            if (count != width) return {GrpStatus::kRowWidthMismatch, rowStart};
            if (++image.height > limits.maxRows) return {GrpStatus::kTooLarge, rowStart};
            ++at;
        }
    } catch (const std::bad_alloc&) {
        image = grp::DecodedGrp{};
        return {GrpStatus::kOutOfMemory, at};
    }
}


}  // namespace grp_test
