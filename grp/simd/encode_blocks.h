// The encoder's vector kernel, written once over simd_lanes.h and built once
// per instruction set. A row is taken in blocks of BlockMask's width of
// pixels (64, or 32 on 32-bit x86): bit k of the block's mask says pixel k
// equals pixel k + 1. Internal to grp/; include only from kernels_*.cpp.
#pragma once

#include <cstdint>

#include "grp/grp_image.h"
#include "grp/simd/kernels.h"
#include "grp/simd/simd_lanes.h"

namespace grp::kernels {
namespace {

constexpr int kBlock = 8 * sizeof(BlockMask);
constexpr int kVectors = kBlock / Lanes::kWidth;
constexpr int kPrefetchAhead = 1024;  // how far ahead of the encoder to ask for pixels (a hint)

inline std::int64_t Smaller(std::int64_t a, std::int64_t b) { return a < b ? a : b; }

// Length of the run of v that starts at p[0], at most `limit` pixels.
// Reads p[0 .. limit - 1] only; asks for `ahead` (the same pixels of the
// next row) as it goes.
std::int64_t RunLength(const std::uint8_t* p, std::uint8_t v, std::int64_t limit, const std::uint8_t* ahead) {
    constexpr int w = Lanes::kWidth;
    const Lanes::V value = Lanes::Splat(v);
    std::int64_t n = 1;
    for (; limit - n >= 4 * w; n += 4 * w) {  // four vectors, one branch
        for (int k = 0; k < 4 * w; k += 64) Lanes::Prefetch(ahead + n + k);
        const Lanes::V e0 = Lanes::Equal(Lanes::Load(p + n), value), e1 = Lanes::Equal(Lanes::Load(p + n + w), value);
        const Lanes::V e2 = Lanes::Equal(Lanes::Load(p + n + 2 * w), value);
        const Lanes::V e3 = Lanes::Equal(Lanes::Load(p + n + 3 * w), value);
        if (Lanes::HighBits(Lanes::And(Lanes::And(e0, e1), Lanes::And(e2, e3))) != Lanes::kAll) {
            // The run ends in these four vectors: its pixels in each, w
            // where all are v, added up to the first that is short.
            const unsigned t0 = Lanes::TrailingZeros(~Lanes::HighBits(e0)), t1 = Lanes::TrailingZeros(~Lanes::HighBits(e1));
            const unsigned t2 = Lanes::TrailingZeros(~Lanes::HighBits(e2)), t3 = Lanes::TrailingZeros(~Lanes::HighBits(e3));
            const unsigned more = t2 == w ? t2 + t3 : t2;
            const unsigned rest = t1 == w ? t1 + more : t1;
            return n + (t0 == w ? t0 + rest : t0);
        }
    }
    for (; limit - n >= w; n += w) {
        const std::uint32_t equal = Lanes::HighBits(Lanes::Equal(Lanes::Load(p + n), value));
        if (equal != Lanes::kAll) return n + Lanes::TrailingZeros(~equal);
    }
    if (n == limit) return n;
    if (limit >= w) {  // the last few: one load that ends at p[limit - 1]
        const std::int64_t base = limit - w;
        const std::uint32_t equal = Lanes::HighBits(Lanes::Equal(Lanes::Load(p + base), value));
        // Bit limit - n of ~(equal >> (n - base)) is set: the count stops at limit.
        return n + Lanes::TrailingZeros(~(equal >> (n - base)));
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

// One block of pixels and, byte k of equal[], 0xFF where p[k] == p[k + 1].
// Reads p[0 .. kBlock].
struct Block {
    Lanes::V pixels[kVectors];
    Lanes::V equal[kVectors];
};

inline Block LoadBlock(const std::uint8_t* p) {
    Block b;
    for (int c = 0; c < kVectors; ++c) {
        b.pixels[c] = Lanes::Load(p + Lanes::kWidth * c);
        b.equal[c] = Lanes::Equal(b.pixels[c], Lanes::Load(p + Lanes::kWidth * c + 1));
    }
    return b;
}

inline BlockMask PairMask(const Block& b) {
    BlockMask mask = 0;
    for (int c = 0; c < kVectors; ++c) mask |= BlockMask{Lanes::HighBits(b.equal[c])} << (Lanes::kWidth * c);
    return mask;
}

// True when the block's runs are all pairs (no three equal neighbours) and
// none reaches past it.
inline bool PairsOnly(BlockMask mask) { return (mask & ((mask >> 1) | (BlockMask{1} << (kBlock - 1)))) == 0; }

// Such a block is written as its own bytes with a count 0x82 after each pair
// (v v becomes v 0x82, as long as the two literals it replaces), without a
// branch. Random pictures are almost all such blocks.
inline void PutPairsOnlyBlock(const Block& b, std::uint8_t* o) {
    const Lanes::V count = Lanes::Splat(kRunFlag + 2);
    for (int c = 0; c < kVectors; ++c) {
        // Byte k: is pixel k the second of a pair? (Pixel 0 never is: a block starts a token.)
        const Lanes::V second = Lanes::ShiftInOne(b.equal[c], c > 0 ? b.equal[c - 1] : Lanes::Zero());
        Lanes::Store(o + Lanes::kWidth * c, Lanes::Or(Lanes::And(second, count), Lanes::AndNot(second, b.pixels[c])));
    }
}

// The last pixel of each token of pixels [0, limit), from their starts:
// pixel k is one when pixel k + 1 starts a token or k + 1 == limit.
inline BlockMask TokenEnds(BlockMask starts, unsigned limit) { return (starts >> 1) | (BlockMask{1} << (limit - 1)); }

// The tokens of a block from its mask of token starts (bit `limit` of
// stopBit ends the last one; none: the block's end). One token per start,
// without a branch: n == 1 is a literal (its byte), n >= 2 a run (value and
// count); both write two bytes, and the step is computed, not branched on:
// in pixel art literals and runs come in no order a predictor could learn.
inline std::uint8_t* PutTokens(std::uint8_t* o, const std::uint8_t* q, BlockMask starts, BlockMask stopBit) {
    while (starts != 0) {
        const unsigned k = Lanes::TrailingZeros(starts);
        starts &= starts - 1;
        const unsigned n = Lanes::TrailingZeros(static_cast<BlockMask>(starts | stopBit)) - k;
        o[0] = q[k];
        o[1] = static_cast<std::uint8_t>(kRunFlag + n);
        unsigned step = 1u + ((1u - n) >> 31);  // 1 for n == 1, else 2
        __asm__("" : "+r"(step));               // keeps it arithmetic
        o += step;
    }
    return o;
}

#if defined(__AVX2__)
// Shuffles that pack the bytes of an 8-byte group whose keep mask is the
// index: the kept bytes' positions in order, then 0x80 (a zero byte).
struct PackTable {
    std::uint64_t shuffle[256];
    constexpr PackTable() : shuffle() {
        for (unsigned keep = 0; keep < 256; ++keep) {
            std::uint64_t s = 0;
            unsigned out = 0;
            for (unsigned k = 0; k < 8; ++k) {
                if ((keep >> k) & 1u) s |= std::uint64_t{k} << (8 * out++);
            }
            for (; out < 8; ++out) s |= std::uint64_t{0x80} << (8 * out);
            shuffle[keep] = s;
        }
    }
};
constexpr PackTable kPackTable;

// The tokens of a block, written as PutTokens writes them but without a
// step per token: every pixel gives at most one byte, its value where a
// token starts, its run's count where a run of two or more ends (the count
// is that pixel's distance from the last start, plus one), and nothing
// inside a run; the bytes of the pixels in `keep` (the starts and the ends)
// are packed left 8 at a time by a shuffle from a table. A run carried in
// (`carry` > 0, under 64: its pixels before the block) goes on at pixel 0,
// its start `carry` before it. Writes at most 8 bytes past what it returns.
inline std::uint8_t* PackTokens(const Block& b, std::uint8_t* o, BlockMask keep, std::uint64_t carry) {
    const __m256i last15 = _mm256_set1_epi8(15);
    const __m256i countBase = _mm256_set1_epi8(static_cast<char>(kRunFlag + 1));
    // Pixel k's position is 64 + k, so that the carried run's start is one too.
    __m256i index = _mm256_setr_epi8(64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84,
                                     85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95);
    __m256i before = _mm256_set1_epi8(static_cast<char>(64 - carry));  // the last start in the vectors before
    alignas(32) std::uint8_t bytes[kBlock];
    for (int c = 0; c < kVectors; ++c) {
        // Byte k: 0xFF where pixel k continues the run of pixel k - 1.
        const __m256i inRun = Lanes::ShiftInOne(
            b.equal[c], c > 0 ? b.equal[c - 1] : _mm256_set1_epi8(static_cast<char>(carry != 0 ? 0xFF : 0)));
        // The last start at or before each pixel: a running maximum of the
        // starts' positions, within each 16-byte lane, then across lanes.
        __m256i s = _mm256_andnot_si256(inRun, index);
        s = _mm256_max_epu8(s, _mm256_slli_si256(s, 1));
        s = _mm256_max_epu8(s, _mm256_slli_si256(s, 2));
        s = _mm256_max_epu8(s, _mm256_slli_si256(s, 4));
        s = _mm256_max_epu8(s, _mm256_slli_si256(s, 8));
        s = _mm256_max_epu8(s, _mm256_shuffle_epi8(_mm256_permute2x128_si256(s, s, 0x08), last15));
        s = _mm256_max_epu8(s, before);
        before = _mm256_shuffle_epi8(_mm256_permute2x128_si256(s, s, 0x11), last15);
        const __m256i count = _mm256_add_epi8(_mm256_sub_epi8(index, s), countBase);
        Lanes::Store(bytes + Lanes::kWidth * c, _mm256_blendv_epi8(b.pixels[c], count, inRun));
        index = _mm256_add_epi8(index, _mm256_set1_epi8(32));
    }
    for (int g = 0; g < kBlock / 8; ++g) {
        const unsigned k = static_cast<unsigned>(keep >> (8 * g)) & 0xFFu;
        const __m128i group = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 8 * g));
        const __m128i shuffle = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kPackTable.shuffle[k]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(group, shuffle));
        o += _mm_popcnt_u32(k);
    }
    return o;
}
#endif

#if defined(__AVX2__) && defined(__x86_64__)
// Blocks taken at fixed steps of 64 pixels (the AVX-512 and the 64-bit AVX2
// rows): a run that goes on past a block is carried into the next
// (`carry`: its pixels so far, fewer than 64; its value is the last byte
// written), so where a block lies never waits on the block before.

// True when a run goes on through the whole block, or when the carried run
// (none: carry 0) reaches 126 pixels in it; such a run is measured from its
// start instead. (Without a carried run the sum is at most 64.)
inline bool LongRun(std::uint64_t carry, std::uint64_t equal) {
    return carry + _tzcnt_u64(~equal) >= kMaxRunLength || equal == ~std::uint64_t{0};
}

// True when the block holds literals and pairs only (a pixel carried in
// makes pixel 0 a pair's second) and no run goes on past it. Random
// pictures are almost all such blocks and sheets almost none: the branch on
// it is well predicted on both.
inline bool PairsOnly(std::uint64_t carry, std::uint64_t equal) {
    const std::uint64_t second = (equal << 1) | carry;  // pixels that continue a run
    return ((second & (second >> 1)) | (equal >> 63) | (carry >> 1)) == 0;  // one test, one branch
}

// The run that goes on past the block (bit 63 of `equal`): its pixels so
// far, from its start, pixel 63 - leading zeros of the block's token starts
// (`fresh`, pixel 0 counted); else 0. It starts in this block: a block that
// one run fills is a long run. The next block waits on one add and an and of
// this; no branch: runs end where no predictor could learn.
inline std::uint64_t CarryOut(std::uint64_t equal, std::uint64_t fresh) {
    const std::uint64_t goingOn = static_cast<std::uint64_t>(static_cast<std::int64_t>(equal) >> 63);
    return (1 + static_cast<std::uint64_t>(__builtin_clzll(fresh))) & goingOn;
}
#endif

#if defined(__AVX512VBMI2__) && defined(__x86_64__)
// The AVX-512 row's blocks of 64 pixels: each block's tokens at once, its
// bytes packed by one vpcompressb.
struct WideBlocks {
    __m512i index = _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43,
                                    42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22,
                                    21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    __m512i countBase = _mm512_set1_epi8(static_cast<char>(kRunFlag + 1));
    __m512i pairCount = _mm512_set1_epi8(static_cast<char>(kRunFlag + 2));

    // Writes the tokens of the block's pixels (those `inside` the row; bit
    // k of `equal`: pixel k equals pixel k + 1, both inside) at `o`, 64
    // bytes stored, and returns the end of what counts; `carry` becomes the
    // run that goes on past the block. The carried run must not be too long.
    [[gnu::always_inline]] std::uint8_t* Put(__m512i pixels, std::uint64_t equal, std::uint64_t inside,
                                           std::uint64_t& carry, std::uint8_t* o) const {
        // Literals and pairs only: the pixels, with a count 0x82 at each
        // pair's second (as long as the literal it replaces).
        if (inside == ~std::uint64_t{0} && PairsOnly(carry, equal)) {
            _mm512_storeu_si512(o, _mm512_mask_mov_epi8(pixels, (equal << 1) | carry, pairCount));
            carry = 0;
            return o + kBlock;
        }
        // A token starts at each pixel unlike the one before (and at pixel
        // 0, unless a run is carried in) and ends at each pixel unlike the
        // next one.
        const std::uint64_t fresh = ~(equal << 1) & inside;  // the starts, with pixel 0
        const std::uint64_t starts = fresh & ~std::uint64_t{carry != 0};
        const std::uint64_t ends = ~equal & inside;
        const std::uint64_t keep = starts | ends;
        // Each token's end gets its start (the carried run's lies `carry`
        // before the block): the starts packed in order, spread over the
        // ends in order. A run's count is then end - start + 1, with the
        // flag; the byte kept at a start is its pixel.
        const __m512i startAt =
            _mm512_maskz_compress_epi8(fresh, _mm512_mask_set1_epi8(index, 1, static_cast<char>(-static_cast<int>(carry))));
        const __m512i count = _mm512_add_epi8(_mm512_sub_epi8(index, _mm512_maskz_expand_epi8(ends, startAt)), countBase);
        const __m512i bytes = _mm512_mask_mov_epi8(count, starts, pixels);
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, bytes));
        carry = CarryOut(equal, fresh);
        return o + _mm_popcnt_u64(keep);
    }
};

// The row from cursor.at in blocks of 64 pixels while the output has room,
// the row's last block or less read by masked loads (which read nothing
// past p[width - 1]). A long run is measured from its start up to
// kLongStretch and cut into runs (a carried run's value byte written again
// there). Stops at a token boundary.
void EncodeBlocks(EncodeCursor& cursor) {
    constexpr std::int64_t kLongStretch = 48 * kMaxRunLength;  // written as at most 96 bytes
    static_assert(kEncodeSpill >= 2 * 48 && kEncodeSpill >= kBlock && kBlock == 64);
    const WideBlocks blocks;
    const std::uint8_t* const p = cursor.pixels;
    const std::int64_t width = cursor.width;
    std::int64_t i = cursor.at;
    std::uint64_t carry = 0;
    std::uint8_t* o = cursor.out;
    std::uint8_t* const end = cursor.outEnd;
    const auto longRun = [&] {
        const std::int64_t at = i - static_cast<std::int64_t>(carry);
        const std::int64_t n = RunLength(p + at, p[at], Smaller(kLongStretch, width - at), cursor.next + at);
        o = PutStretch(o - (carry != 0 ? 1 : 0), p[at], n);  // a carried run's value again
        i = at + n;
        carry = 0;
    };
    while (o < end) {
        if (width - i > kBlock) {
            // The same pixels of the row encoded next, asked for a row
            // ahead: rows run downwards in memory, each often a page of its
            // own, where the processor's own read-ahead starts late.
            Lanes::Prefetch(cursor.next + i);
            const __m512i pixels = _mm512_loadu_si512(p + i);
            const std::uint64_t equal = _mm512_cmpeq_epi8_mask(pixels, _mm512_loadu_si512(p + i + 1));
            if (LongRun(carry, equal)) {
                longRun();
                continue;
            }
            o = blocks.Put(pixels, equal, ~std::uint64_t{0}, carry, o);
            i += kBlock;
            continue;
        }
        if (i >= width) break;
        // The row's last pixels; beyond them the lanes hold 0xFF, which no
        // pixel equals, and they are not counted.
        const std::uint64_t inside = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(width - i));
        const __m512i beyond = _mm512_set1_epi8(static_cast<char>(0xFF));
        const __m512i pixels = _mm512_mask_loadu_epi8(beyond, inside, p + i);
        const __m512i after = _mm512_mask_loadu_epi8(beyond, inside >> 1, p + i + 1);
        const std::uint64_t equal = _mm512_cmpeq_epi8_mask(pixels, after) & (inside >> 1);
        if (LongRun(carry, equal)) {
            longRun();
            continue;
        }
        o = blocks.Put(pixels, equal, inside, carry, o);  // no run goes on past the row
        i = width;
        break;
    }
    if (carry != 0) {  // the output is full inside a run: hand over at its start
        i -= static_cast<std::int64_t>(carry);
        --o;
    }
    cursor.at = i;
    cursor.out = o;
}
#elif defined(__AVX2__) && defined(__x86_64__)
// The tokens of a block (its pixels `inside` the row; bit k of `equal`:
// pixel k equals pixel k + 1, both inside) at `o`; `carry` becomes the run
// that goes on past the block. The carried run must not be a long one.
inline std::uint8_t* PutBlock(const Block& b, std::uint64_t equal, std::uint64_t inside, std::uint64_t& carry,
                              std::uint8_t* o) {
    // Literals and pairs only, nothing carried in. (Taking a pixel carried
    // in here too, as the AVX-512 row does, measured slower on every sheet.)
    if (inside == ~std::uint64_t{0} && carry == 0 && PairsOnly(equal)) {
        PutPairsOnlyBlock(b, o);
        return o + kBlock;
    }
    const std::uint64_t fresh = ~(equal << 1) & inside;  // the starts, with pixel 0
    const std::uint64_t starts = fresh & ~std::uint64_t{carry != 0};
    o = PackTokens(b, o, starts | (~equal & inside), carry);
    carry = CarryOut(equal, fresh);
    return o;
}

// The row from cursor.at in blocks of 64 pixels while the output has room,
// the row's last block or less from a copy that a byte no pixel equals
// ends. A long run is measured from its start up to kLongStretch and cut
// into runs (a carried run's value byte written again there). Stops at a
// token boundary. Reads nothing past p[width - 1].
void EncodeBlocks(EncodeCursor& cursor) {
    constexpr std::int64_t kLongStretch = 48 * kMaxRunLength;  // written as at most 96 bytes
    static_assert(kEncodeSpill >= 2 * 48 && kEncodeSpill >= kBlock + 8 && kBlock == 64);
    const std::uint8_t* const p = cursor.pixels;
    const std::int64_t width = cursor.width;
    std::int64_t i = cursor.at;
    std::uint64_t carry = 0;
    std::uint8_t* o = cursor.out;
    std::uint8_t* const end = cursor.outEnd;
    const auto longRun = [&] {
        const std::int64_t at = i - static_cast<std::int64_t>(carry);
        const std::int64_t n = RunLength(p + at, p[at], Smaller(kLongStretch, width - at), cursor.next + at);
        o = PutStretch(o - (carry != 0 ? 1 : 0), p[at], n);  // a carried run's value again
        i = at + n;
        carry = 0;
    };
    while (o < end) {
        if (width - i > kBlock) {
            Lanes::Prefetch(cursor.next + i);  // the next row's same pixels, a row ahead
            const Block block = LoadBlock(p + i);
            const std::uint64_t equal = PairMask(block);
            if (LongRun(carry, equal)) {
                longRun();
                continue;
            }
            o = PutBlock(block, equal, ~std::uint64_t{0}, carry, o);
            i += kBlock;
            continue;
        }
        if (i >= width) break;
        const auto t = static_cast<unsigned>(width - i);
        alignas(32) std::uint8_t tail[kBlock + Lanes::kWidth];
        for (int k = 0; k < kBlock + Lanes::kWidth; k += Lanes::kWidth) Lanes::Store(tail + k, Lanes::Splat(0xFF));
        for (unsigned k = 0; k < t; ++k) tail[k] = p[i + k];
        const Block block = LoadBlock(tail);
        const std::uint64_t inside = t == kBlock ? ~std::uint64_t{0} : (std::uint64_t{1} << t) - 1;
        const std::uint64_t equal = PairMask(block) & (inside >> 1);
        if (LongRun(carry, equal)) {
            longRun();
            continue;
        }
        o = PutBlock(block, equal, inside, carry, o);  // no run goes on past the row
        i = width;
        break;
    }
    if (carry != 0) {  // the output is full inside a run: hand over at its start
        i -= static_cast<std::int64_t>(carry);
        --o;
    }
    cursor.at = i;
    cursor.out = o;
}
#else
// Encodes the row from cursor.at in blocks while more than a block is left
// and the output has room, then the row's last block or less. Blocks of literals and pairs only are written in
// one go; in others, clear bits of the mask are literals and each stretch of
// set bits is a run. Stops at a token boundary. Reads nothing past
// p[width - 1].
void EncodeBlocks(EncodeCursor& cursor) {
    constexpr std::int64_t kLongStretch = 48 * kMaxRunLength;  // written as at most 96 bytes
    static_assert(kEncodeSpill >= 2 * 48 && kEncodeSpill >= kBlock + 1);
    const std::uint8_t* const p = cursor.pixels;
    const std::int64_t width = cursor.width;
    std::int64_t i = cursor.at;
    std::uint8_t* o = cursor.out;
    std::uint8_t* const end = cursor.outEnd;
    while (width - i > kBlock && o < end) {
        if (width - i > kPrefetchAhead) Lanes::Prefetch(p + i + kPrefetchAhead);
        Lanes::Prefetch(cursor.next + i);  // the next row's same pixels, a row ahead
        const Block block = LoadBlock(p + i);
        const BlockMask mask = PairMask(block);
        if (PairsOnly(mask)) {
            PutPairsOnlyBlock(block, o);
            o += kBlock;
            i += kBlock;
            continue;
        }
        // Pixel k starts a token unless it equals pixel k - 1; a token
        // that starts on a set bit is a run, on a clear bit a literal.
        BlockMask starts = static_cast<BlockMask>(~(mask << 1));
        unsigned limit = kBlock;  // tokens taken from this block end here
        BlockMask stopBit = 0;    // bit `limit` when it lies inside the mask
        if ((mask >> (kBlock - 1)) != 0) {  // the last token is a run that may go on past the block
            limit = kBlock - 1 - Lanes::LeadingZeros(starts);
            if (limit == 0) {
                // One stretch longer than the block: measure it, up to
                // kLongStretch, and cut it into runs. A longer one goes on
                // afresh after a cut.
                const std::int64_t n = RunLength(p + i, p[i], Smaller(kLongStretch, width - i), cursor.next + i);
                o = PutStretch(o, p[i], n);
                i += n;
                continue;
            }
            stopBit = BlockMask{1} << limit;
            starts &= stopBit - 1;  // the next block starts at that run
        }
#if defined(__AVX2__)
        o = PackTokens(block, o, starts | TokenEnds(starts, limit), 0);
#else
        o = PutTokens(o, p + i, starts, stopBit);
#endif
        i += limit;
    }
    if (i < width && width - i <= kBlock && o < end) {
        // The row's last pixels (a block or less) from a copy that a byte no
        // pixel can equal ends: each token is taken whole (no run goes past
        // the row), and the tokens beyond the row are left out.
        const auto t = static_cast<unsigned>(width - i);
        alignas(32) std::uint8_t tail[kBlock + Lanes::kWidth];
        for (int k = 0; k < kBlock + Lanes::kWidth; k += Lanes::kWidth) Lanes::Store(tail + k, Lanes::Splat(0xFF));
        for (unsigned k = 0; k < t; ++k) tail[k] = p[i + k];
        const Block block = LoadBlock(tail);
        const BlockMask inTail = t == kBlock ? ~BlockMask{0} : (BlockMask{1} << t) - 1;
        const BlockMask starts = static_cast<BlockMask>(~(PairMask(block) << 1)) & inTail;
#if defined(__AVX2__)
        o = PackTokens(block, o, starts | TokenEnds(starts, t), 0);
#else
        o = PutTokens(o, tail, starts, t == kBlock ? 0 : BlockMask{1} << t);
#endif
        i = width;
    }
    cursor.at = i;
    cursor.out = o;
}
#endif

// True when none of the `count` pixels from `p` has its high bit set.
bool AllBelow128(const std::uint8_t* p, std::int64_t count) {
    constexpr int w = Lanes::kWidth;
    std::int64_t i = 0;
    Lanes::V acc = Lanes::Zero();
    for (; count - i >= 4 * w; i += 4 * w) {
        acc = Lanes::Or(acc, Lanes::Or(Lanes::Or(Lanes::Load(p + i), Lanes::Load(p + i + w)),
                                       Lanes::Or(Lanes::Load(p + i + 2 * w), Lanes::Load(p + i + 3 * w))));
    }
    for (; count - i >= w; i += w) acc = Lanes::Or(acc, Lanes::Load(p + i));
    if (Lanes::HighBits(acc) != 0) return false;
    std::uint8_t any = 0;
    for (; i < count; ++i) any |= p[i];
    return any <= kMaxPixelIndex;
}

}  // namespace
}  // namespace grp::kernels
