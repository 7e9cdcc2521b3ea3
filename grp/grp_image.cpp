#include "grp/grp_image.h"

#include <new>

namespace grp {

bool CheckPixelRange(const ImageView& view) {
    const std::int64_t width = PictureWidth(view);
    const std::int64_t rows = PictureRowCount(view);
    if (width == 0) return true;
    for (std::int64_t r = 0; r < rows; ++r) {
        const std::uint8_t* p = PictureRow(view, r);
        std::uint8_t any = 0;
        for (std::int64_t i = 0; i < width; ++i) any |= p[i];
        if (any > kMaxPixelIndex) return false;
    }
    return true;
}

void EncodeGrpRow(const std::uint8_t* p, std::int64_t width, ByteSink& out) {
    std::int64_t i = 0;
    while (i < width) {
        const std::uint8_t v = p[i];
        if (i == width - 1 || p[i + 1] != v) {
            out.Put(v);  // literal; the last pixel of a row always lands here
            ++i;
            continue;
        }
        std::int64_t n = 2;
        while (n < kMaxRunLength && i + n < width && p[i + n] == v) ++n;
        out.Put2(v, static_cast<std::uint8_t>(kRunFlag + n));
        i += n;
    }
    out.Put(kRowEnd);
}

void EncodeGrpImage(const ImageView& view, ByteSink& out) {
    const std::int64_t width = PictureWidth(view);
    const std::int64_t rows = PictureRowCount(view);
    for (std::int64_t r = 0; r < rows; ++r) EncodeGrpRow(PictureRow(view, r), width, out);
    out.Put(kRowEnd);
}

const char* DescribeGrpStatus(GrpStatus status) {
    switch (status) {
        case GrpStatus::kOk: return "valid GRP image";
        case GrpStatus::kMissingPictureEnd: return "file ends before the picture end byte 0xFF";
        case GrpStatus::kTrailingBytes: return "bytes after the picture end byte 0xFF";
        case GrpStatus::kCountWithoutValue: return "run count byte at the start of a row, with no pixel value before it";
        case GrpStatus::kCountAfterCount: return "run count byte right after another run count byte";
        case GrpStatus::kZeroLengthRun: return "run of zero pixels (count byte 0x80)";
        case GrpStatus::kOnePixelRun: return "run of one pixel (count byte 0x81); a single pixel is stored as a literal";
        case GrpStatus::kRowWidthMismatch: return "row covers a different number of pixels than the first row";
        case GrpStatus::kTooLarge: return "picture larger than the decoder's limit";
    }
    return "unknown status";
}

DecodeResult DecodeGrpImage(const std::uint8_t* data, std::size_t size, DecodedGrp& image,
                            const DecodeLimits& limits) {
    image = DecodedGrp{};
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
                    image.pixels.push_back(b);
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
                    image.pixels.insert(image.pixels.end(), static_cast<std::size_t>(n - 1), image.pixels.back());
                    count += n - 1;
                    --image.literals;
                    ++image.runs;
                    valueOpen = false;
                    afterCount = true;
                }
                if (count > limits.maxWidth ||
                    static_cast<std::int64_t>(image.pixels.size()) > limits.maxPixels) {
                    return {GrpStatus::kTooLarge, at};
                }
                ++at;
            }
            if (width < 0) width = count;
            if (count != width) return {GrpStatus::kRowWidthMismatch, rowStart};
            ++image.height;
            ++at;
        }
    } catch (const std::bad_alloc&) {
        return {GrpStatus::kTooLarge, at};
    }
}

}  // namespace grp
