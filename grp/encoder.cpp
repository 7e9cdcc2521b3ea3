// The GRP encoder: the pixel range rule and the row rule. The plain loop is
// the rule itself; the vector kernels (kernels.h) take whole blocks of a row
// and hand over at a token boundary; the plain row has none.
#include "grp/code_path.h"
#include "grp/grp_image.h"
#include "grp/simd/kernels.h"

namespace grp {

namespace {

// The row rule one token at a time, from pixel `i` to the end of the row.
// Every token boundary is a fresh start, so any boundary may hand over here.
void EncodeRowFrom(const std::uint8_t* p, std::int64_t i, std::int64_t width, ByteSink& out) {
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
}

// Rows of a bottom-up picture are read from the last in memory to the
// first, so the processor's own read-ahead stops at each row's end: the
// start of `nextRow` (may be null), encoded after this one, is asked for
// early (a hint: it never faults).
void PrefetchRow(const std::uint8_t* nextRow, std::int64_t width) {
    for (std::int64_t k = 0; k < width && k < 1024; k += 64) __builtin_prefetch(nextRow + k);
}

void EncodeRow(const std::uint8_t* pixels, const std::uint8_t* nextRow, std::int64_t width, kernels::EncodeBlocksFn blocks,
               ByteSink& out) {
    std::int64_t i = 0;
    if (blocks != nullptr) {
        kernels::EncodeCursor cursor{pixels, 0, width, nullptr, nullptr, nextRow != nullptr ? nextRow : pixels};
        for (;;) {
            // All the room the sink has: mostly a row or more in one call.
            std::uint8_t* const begin = out.Reserve(ByteSink::kMaxReserve);
            cursor.out = begin;
            cursor.outEnd = begin + out.Room() - kernels::kEncodeSpill;
            blocks(cursor);
            const bool full = cursor.out >= cursor.outEnd;
            out.Commit(cursor.out);
            if (!full) break;
        }
        i = cursor.at;
    }
    EncodeRowFrom(pixels, i, width, out);
    out.Put(kRowEnd);
}

}  // namespace

bool CheckPixelRange(const ImageView& view, CodePath path) {
    const std::int64_t width = PictureWidth(view);
    const std::int64_t rows = PictureRowCount(view);
    if (width == 0) return true;
    const kernels::AllBelow128Fn allBelow128 = kernels::KernelsFor(path).allBelow128;
    for (std::int64_t r = 0; r < rows; ++r) {
        if (!allBelow128(PictureRow(view, r), width)) return false;
    }
    return true;
}

void EncodeGrpRow(const std::uint8_t* pixels, std::int64_t width, ByteSink& out, CodePath path) {
    EncodeRow(pixels, nullptr, width, kernels::KernelsFor(path).encodeBlocks, out);
}

void EncodeGrpImage(const ImageView& view, ByteSink& out, CodePath path) {
    const std::int64_t width = PictureWidth(view);
    const std::int64_t rows = PictureRowCount(view);
    const kernels::EncodeBlocksFn blocks = kernels::KernelsFor(path).encodeBlocks;
    for (std::int64_t r = 0; r < rows; ++r) {
        const std::uint8_t* const next = r + 1 < rows ? PictureRow(view, r + 1) : nullptr;
        if (blocks != nullptr && next != nullptr) PrefetchRow(next, width);
        EncodeRow(PictureRow(view, r), next, width, blocks, out);
    }
    out.Put(kRowEnd);
}

}  // namespace grp
