#include "grp/grp_image.h"

#include <algorithm>
#include <cstring>
#include <new>

// SSE2 is on every x86-64 target and on the 32-bit Windows targets this is
// built for (-msse2); elsewhere the plain loop does all the work.
#if defined(__SSE2__)
#include <emmintrin.h>
#define GRP_HAVE_SSE2 1
#else
#define GRP_HAVE_SSE2 0
#endif

namespace grp {

namespace {

#if GRP_HAVE_SSE2
inline __m128i Load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
#endif

// True when none of the `count` pixels from `p` has its high bit set.
bool AllBelow128(const std::uint8_t* p, std::int64_t count) {
    std::int64_t i = 0;
    std::uint8_t any = 0;
#if GRP_HAVE_SSE2
    __m128i acc = _mm_setzero_si128();
    for (; count - i >= 64; i += 64) {
        acc = _mm_or_si128(acc, _mm_or_si128(_mm_or_si128(Load16(p + i), Load16(p + i + 16)),
                                             _mm_or_si128(Load16(p + i + 32), Load16(p + i + 48))));
    }
    for (; count - i >= 16; i += 16) acc = _mm_or_si128(acc, Load16(p + i));
    if (_mm_movemask_epi8(acc) != 0) return false;
#endif
    for (; i < count; ++i) any |= p[i];
    return any <= kMaxPixelIndex;
}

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

#if GRP_HAVE_SSE2

// How far ahead of the encoder to ask for pixels (a hint: never faults).
constexpr int kPrefetchAhead = 1024;
inline unsigned CountTrailingZeros(unsigned x) { return static_cast<unsigned>(__builtin_ctz(x)); }

// Set bits of a 16-bit mask (no popcount instruction is assumed).
inline unsigned BitCount16(unsigned x) {
    x = x - ((x >> 1) & 0x5555u);
    x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
    x = (x + (x >> 4)) & 0x0F0Fu;
    return (x + (x >> 8)) & 0x1Fu;
}

// Length of the run of v that starts at p[0], at most `limit` pixels.
// Reads p[0 .. limit - 1] only.
std::int64_t RunLength(const std::uint8_t* p, std::uint8_t v, std::int64_t limit) {
    const __m128i value = _mm_set1_epi8(static_cast<char>(v));
    std::int64_t n = 1;
    for (; limit - n >= 64; n += 64) {  // four blocks, one branch
        const __m128i all = _mm_and_si128(
            _mm_and_si128(_mm_cmpeq_epi8(Load16(p + n), value), _mm_cmpeq_epi8(Load16(p + n + 16), value)),
            _mm_and_si128(_mm_cmpeq_epi8(Load16(p + n + 32), value), _mm_cmpeq_epi8(Load16(p + n + 48), value)));
        if (_mm_movemask_epi8(all) != 0xFFFF) break;
    }
    for (; limit - n >= 16; n += 16) {
        const auto equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load16(p + n), value)));
        if (equal != 0xFFFF) return n + CountTrailingZeros(~equal);
    }
    if (n == limit) return n;
    if (limit >= 16) {  // the last few: one load that ends at p[limit - 1]
        const std::int64_t base = limit - 16;
        const auto equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load16(p + base), value)));
        // Bit limit - n of (equal >> (n - base)) is clear: the count stops at limit.
        return n + CountTrailingZeros(~(equal >> (n - base)));
    }
    while (n < limit && p[n] == v) ++n;
    return n;
}

// A stretch of `length` pixels of v, cut into runs of 126 as the row rule
// cuts it: full runs, then a last run of 2..125 or a lone literal.
std::uint8_t* PutStretch(std::uint8_t* o, std::uint8_t v, std::int64_t length) {
    for (; length >= kMaxRunLength; length -= kMaxRunLength) {
        o[0] = v;
        o[1] = kRunFlag + kMaxRunLength;
        o += 2;
    }
    if (length == 1) {
        *o++ = v;
    } else if (length > 1) {
        o[0] = v;
        o[1] = static_cast<std::uint8_t>(kRunFlag + length);
        o += 2;
    }
    return o;
}

inline unsigned CountTrailingZeros64(std::uint64_t x) { return static_cast<unsigned>(__builtin_ctzll(x)); }

// 64 pixels and, byte k of equal[], 0xFF where p[k] == p[k + 1]. Reads p[0 .. 64].
struct Block64 {
    __m128i pixels[4];
    __m128i equal[4];
};

inline Block64 LoadBlock(const std::uint8_t* p) {
    Block64 b;
    for (int c = 0; c < 4; ++c) {
        b.pixels[c] = Load16(p + 16 * c);
        b.equal[c] = _mm_cmpeq_epi8(b.pixels[c], Load16(p + 16 * c + 1));
    }
    return b;
}

// Bit k set: p[k] == p[k + 1], for k = 0..63.
inline std::uint64_t PairMask(const Block64& b) {
    std::uint64_t mask = 0;
    for (int c = 0; c < 4; ++c) {
        mask |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(b.equal[c]))} << (16 * c);
    }
    return mask;
}

// True when the block's runs are all pairs (no three equal neighbours) and
// none reaches past it.
inline bool PairsOnly(std::uint64_t mask) { return (mask & ((mask >> 1) | (std::uint64_t{1} << 63))) == 0; }

// Such a block is written as its own 64 bytes with a count 0x82 after each
// pair (v v becomes v 0x82, as long as the two literals it replaces), here
// without a branch. Random pictures are almost all such blocks.
inline void PutPairsOnlyBlock(const Block64& b, std::uint8_t* o) {
    const __m128i count = _mm_set1_epi8(static_cast<char>(kRunFlag + 2));
    for (int c = 0; c < 4; ++c) {
        // Byte k: is pixel k the second of a pair? (Pixel 0 never is: a block starts a token.)
        const __m128i before = c > 0 ? _mm_srli_si128(b.equal[c - 1], 15) : _mm_setzero_si128();
        const __m128i second = _mm_or_si128(_mm_slli_si128(b.equal[c], 1), before);
        const __m128i bytes = _mm_or_si128(_mm_and_si128(second, count), _mm_andnot_si128(second, b.pixels[c]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16 * c), bytes);
    }
}

// Encodes the row from pixel 0 in blocks of 64 while 65 pixels are left.
// Blocks of literals and pairs only are written in one go; in others, bit k
// of the block's mask says pixel k equals pixel k + 1, so clear bits are
// literals (copied in one go) and each stretch of set bits is a run. Returns
// where it stopped, a token boundary; EncodeRowFrom does the rest. Reads
// nothing past p[width - 1].
std::int64_t EncodeRowFast(const std::uint8_t* p, std::int64_t width, ByteSink& out) {
    constexpr std::size_t kSlack = 160;  // a block writes at most 65 bytes (64 and a spare count byte)
    constexpr std::int64_t kLongStretch = 8 * kMaxRunLength;  // written as at most 16 bytes
    std::int64_t i = 0;
    while (width - i > 64) {
        std::uint8_t* const begin = out.Reserve(ByteSink::kMaxReserve);
        std::uint8_t* o = begin;
        std::uint8_t* const end = begin + ByteSink::kMaxReserve - kSlack;
        while (width - i > 64 && o < end) {
            if (width - i > kPrefetchAhead) _mm_prefetch(reinterpret_cast<const char*>(p + i + kPrefetchAhead), _MM_HINT_T0);
            const Block64 block = LoadBlock(p + i);
            const std::uint64_t mask = PairMask(block);
            if (PairsOnly(mask)) {
                PutPairsOnlyBlock(block, o);
                o += 64;
                i += 64;
                continue;
            }
            // Pixel k starts a token unless it equals pixel k - 1; a token
            // that starts on a set bit is a run, on a clear bit a literal.
            std::uint64_t starts = ~(mask << 1);
            unsigned limit = 64;  // tokens taken from this block end here
            if ((mask >> 63) != 0) {  // the last token is a run that may go on past the block
                limit = 63 - static_cast<unsigned>(__builtin_clzll(starts));
                if (limit == 0) {
                    // One stretch of at least 65: measure it, up to kLongStretch, and
                    // cut it into runs. A longer one goes on afresh after a cut.
                    const std::int64_t n = RunLength(p + i, p[i], std::min<std::int64_t>(kLongStretch, width - i));
                    o = PutStretch(o, p[i], n);
                    i += n;
                    continue;
                }
                starts &= (std::uint64_t{1} << limit) - 1;  // the next block starts at that run
            }
            // One token per start, without a branch: n == 1 is a literal (its
            // byte), n >= 2 a run (value and count); both write two bytes.
            while (starts != 0) {
                const unsigned k = CountTrailingZeros64(starts);
                starts &= starts - 1;
                const unsigned n = (starts != 0 ? CountTrailingZeros64(starts) : limit) - k;
                o[0] = p[i + k];
                o[1] = static_cast<std::uint8_t>(kRunFlag + n);
                o += 1 + (n > 1);
            }
            i += limit;
        }
        out.Commit(o);
    }
    return i;
}

#endif

}  // namespace

bool CheckPixelRange(const ImageView& view) {
    const std::int64_t width = PictureWidth(view);
    const std::int64_t rows = PictureRowCount(view);
    if (width == 0) return true;
    for (std::int64_t r = 0; r < rows; ++r) {
        if (!AllBelow128(PictureRow(view, r), width)) return false;
    }
    return true;
}

namespace {

// `nextRow` (may be null) is the row encoded after this one. Rows of a
// bottom-up picture are read from the last in memory to the first, so the
// processor's own read-ahead stops at each row's end: ask for the start of
// the next row early (a hint: it never faults).
void EncodeRow(const std::uint8_t* pixels, std::int64_t width, const std::uint8_t* nextRow, ByteSink& out) {
#if GRP_HAVE_SSE2
    if (nextRow != nullptr) {
        for (std::int64_t k = 0; k < width && k < kPrefetchAhead; k += 64) {
            _mm_prefetch(reinterpret_cast<const char*>(nextRow + k), _MM_HINT_T0);
        }
    }
    EncodeRowFrom(pixels, EncodeRowFast(pixels, width, out), width, out);
#else
    (void)nextRow;
    EncodeRowFrom(pixels, 0, width, out);
#endif
    out.Put(kRowEnd);
}

}  // namespace

void EncodeGrpRow(const std::uint8_t* pixels, std::int64_t width, ByteSink& out) {
    EncodeRow(pixels, width, nullptr, out);
}

void EncodeGrpImage(const ImageView& view, ByteSink& out) {
    const std::int64_t width = PictureWidth(view);
    const std::int64_t rows = PictureRowCount(view);
    for (std::int64_t r = 0; r < rows; ++r) {
        EncodeRow(PictureRow(view, r), width, r + 1 < rows ? PictureRow(view, r + 1) : nullptr, out);
    }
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

namespace {

// Number of 0xFF bytes: the row ends plus the picture end, in a valid file.
std::size_t CountRowEnds(const std::uint8_t* data, std::size_t size) {
    std::size_t count = 0, at = 0;
#if GRP_HAVE_SSE2
    // Each byte lane counts its 0xFF bytes (a match is -1, so subtract it),
    // for at most 255 chunks before the lanes are summed.
    const __m128i rowEnd = _mm_set1_epi8(-1);
    while (size - at >= 16) {
        __m128i lanes = _mm_setzero_si128();
        for (int chunk = 0; chunk < 255 && size - at >= 16; ++chunk, at += 16) {
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(Load16(data + at), rowEnd));
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    for (; at < size; ++at) count += data[at] == kRowEnd;
    return count;
}

// Pixels that a valid file holds: the first row's width times the rows.
std::int64_t EstimatePixels(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits) {
    std::int64_t width = 0;
    for (std::size_t at = 0; at < size && data[at] != kRowEnd; ++at) {
        width += data[at] <= kMaxPixelIndex ? 1 : std::max(0, data[at] - kRunFlag - 1);
    }
    const auto rows = static_cast<std::int64_t>(CountRowEnds(data, size)) - 1;
    if (width == 0 || rows <= 0) return 0;
    // No valid file holds more than 63 pixels a byte (126 in a two-byte run),
    // so a damaged one cannot make this reserve more than that.
    const std::int64_t most = std::min(limits.maxPixels, 63 * static_cast<std::int64_t>(size));
    if (width > most / rows) return most;
    return width * rows;
}

// Writes `count` pixels of v at o (count <= 126; may write up to 15 bytes
// more, which the caller's spare room takes).
inline void FillRun(std::uint8_t* o, std::uint8_t v, int count) {
#if GRP_HAVE_SSE2
    const __m128i fill = _mm_set1_epi8(static_cast<char>(v));
    for (int k = 0; k < count; k += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(o + k), fill);
#else
    std::memset(o, v, static_cast<std::size_t>(count));
#endif
}

// Reads one file into `image`, which starts empty. The pixels are written
// through a raw pointer `o` into the vector, kept kSlack bytes larger than
// what is written (room for a whole chunk of values or the longest run at
// once), and cut to size at the end. Limits and positions live in locals:
// every byte store could alias a member.
DecodeResult Decode(const std::uint8_t* data, std::size_t size, DecodedGrp& image, const DecodeLimits& limits) {
    constexpr std::size_t kSlack = 256;
    const std::int64_t maxWidth = limits.maxWidth, maxPixels = limits.maxPixels;
    std::vector<std::uint8_t>& pixels = image.pixels;
    std::int64_t width = -1;  // unknown until the first row ends
    std::int64_t values = 0;  // value bytes: literals, and the values of runs
    std::int64_t runs = 0;
    std::size_t at = 0;
    std::size_t used = 0;  // pixels written, across reallocations
    try {
        // Memory for the whole picture at once, but zeroed (as a vector must)
        // only a row ahead of the writing, while it is still in the cache.
        pixels.reserve(static_cast<std::size_t>(EstimatePixels(data, size, limits)) + kSlack);
        pixels.resize(kSlack);
        for (;;) {
            if (at == size) return {GrpStatus::kMissingPictureEnd, at};
            // Start of a row, or the picture end.
            if (data[at] == kRowEnd && (width > 0 || at + 1 == size)) {
                if (width < 0) width = 0;
                if (at + 1 != size) return {GrpStatus::kTrailingBytes, at + 1};
                pixels.resize(used);
                image.width = width;
                image.runs = runs;
                image.literals = values - runs;
                return {GrpStatus::kOk, 0};
            }
            const std::size_t rowStart = at;
            const std::size_t rowFirst = used;
            if (width > 0 && pixels.size() < used + static_cast<std::size_t>(width) + kSlack) {
                pixels.resize(used + static_cast<std::size_t>(width) + kSlack);
            }
            bool valueOpen = false;  // the byte before is a value that a count may follow
            bool afterCount = false;
            for (;;) {
                if (pixels.size() - used < kSlack) pixels.resize(used + kSlack + (std::size_t{1} << 16));
                std::uint8_t* const base = pixels.data();
                std::uint8_t* o = base + used;
                [[maybe_unused]] std::uint8_t* const roomEnd = base + pixels.size() - kSlack;
                std::uint8_t* const rowBase = base + rowFirst;
#if GRP_HAVE_SSE2
                // A chunk of 16 bytes at a time while one is left: in one go when
                // it holds values and lone pairs only, else token by token.
                while (size - at >= 16 && o <= roomEnd) {
                    const __m128i chunk = Load16(data + at);
                    const auto high = static_cast<unsigned>(_mm_movemask_epi8(chunk));
                    if (at > 0 && o - rowBase + 16 <= maxWidth && o - base + 16 <= maxPixels) {
                        // Values, and counts 0x82 only, each right after a value: a
                        // pair v 0x82 is two pixels v v, so the chunk gives 16 pixels,
                        // the count bytes replaced by the byte before them. Random
                        // pictures are made of such chunks, and taking all-value
                        // chunks here too keeps the branch predictable. Any other
                        // chunk goes the long way, which also names its faults.
                        const __m128i pairCount = _mm_cmpeq_epi8(chunk, _mm_set1_epi8(static_cast<char>(kRunFlag + 2)));
                        const __m128i before = Load16(data + at - 1);
                        const auto counts = static_cast<unsigned>(_mm_movemask_epi8(pairCount));
                        if (counts == high && _mm_movemask_epi8(_mm_and_si128(pairCount, before)) == 0) {
                            _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                                             _mm_or_si128(_mm_and_si128(pairCount, before), _mm_andnot_si128(pairCount, chunk)));
                            const unsigned pairs = BitCount16(counts);
                            o += 16;
                            at += 16;
                            runs += pairs;
                            values += 16 - pairs;
                            afterCount = (counts >> 15) != 0;
                            valueOpen = !afterCount;
                            continue;
                        }
                    }
                    // Otherwise tokens one at a time, each a value and the count
                    // after it or a lone value, over about one chunk; a count or
                    // an end where a token should start, or a limit, is left to
                    // the byte-at-a-time path below, which also names the faults.
                    const std::size_t stop = at + 15;  // keeps data[at + 1] inside
                    const std::size_t from = at;
                    while (at < stop && o <= roomEnd) {
                        const std::uint8_t v = data[at], next = data[at + 1];
                        if (v > kMaxPixelIndex) break;
                        const std::int64_t inRow = o - rowBase, inPicture = o - base;
                        if (next <= kMaxPixelIndex || next == kRowEnd) {  // a literal
                            if (inRow + 1 > maxWidth || inPicture + 1 > maxPixels) break;
                            *o++ = v;
                            ++at;
                            ++values;
                            valueOpen = true;
                            afterCount = false;
                            if (next == kRowEnd) break;
                            continue;
                        }
                        const int n = next - kRunFlag;
                        if (n < 2 || inRow + n > maxWidth || inPicture + n > maxPixels) break;
                        FillRun(o, v, n);
                        o += n;
                        at += 2;
                        ++values;
                        ++runs;
                        valueOpen = false;
                        afterCount = true;
                    }
                    if (at == from) break;
                }
                used = static_cast<std::size_t>(o - base);
                if (o > roomEnd) continue;  // make room first
#endif
                if (at == size) return {GrpStatus::kMissingPictureEnd, at};
                const std::uint8_t b = data[at];
                if (b == kRowEnd) break;
                const std::int64_t inRow = o - rowBase, inPicture = o - base;
                if (b <= kMaxPixelIndex) {
                    if (inRow + 1 > maxWidth || inPicture + 1 > maxPixels) return {GrpStatus::kTooLarge, at};
                    *o = b;
                    ++used;
                    ++values;
                    valueOpen = true;
                    afterCount = false;
                } else {
                    if (!valueOpen) {
                        return {afterCount ? GrpStatus::kCountAfterCount : GrpStatus::kCountWithoutValue, at};
                    }
                    const int n = b - kRunFlag;
                    if (n == 0) return {GrpStatus::kZeroLengthRun, at};
                    if (n == 1) return {GrpStatus::kOnePixelRun, at};
                    if (inRow + n - 1 > maxWidth || inPicture + n - 1 > maxPixels) return {GrpStatus::kTooLarge, at};
                    FillRun(o, o[-1], n - 1);
                    used += static_cast<std::size_t>(n - 1);
                    ++runs;
                    valueOpen = false;
                    afterCount = true;
                }
                ++at;
            }
            const auto count = static_cast<std::int64_t>(used - rowFirst);
            if (width < 0) width = count;
            if (count != width) return {GrpStatus::kRowWidthMismatch, rowStart};
            if (++image.height > limits.maxRows) return {GrpStatus::kTooLarge, rowStart};
            ++at;
        }
    } catch (const std::bad_alloc&) {
        return {GrpStatus::kTooLarge, at};
    }
}

}  // namespace

DecodeResult DecodeGrpImage(const std::uint8_t* data, std::size_t size, DecodedGrp& image,
                            const DecodeLimits& limits) {
    // Start afresh, but keep the pixel buffer's memory for reuse.
    auto clear = [&image] {
        image.width = image.height = image.runs = image.literals = 0;
        image.pixels.clear();
    };
    clear();
    const DecodeResult result = Decode(data, size, image, limits);
    if (result.status != GrpStatus::kOk) clear();  // nothing half read is handed out
    return result;
}

}  // namespace grp
