// The decoder's vector kernel, written once over simd_lanes.h and built once
// per instruction set. Internal to grp/; include only from kernels_*.cpp.
#pragma once

#include <cstdint>

#include "grp/grp_image.h"
#include "grp/simd/kernels.h"
#include "grp/simd/simd_lanes.h"

namespace grp::kernels {
namespace {

// Bytes that may stand in a row: values 0x00..0x7F and counts 0x82..0xFE
// (as signed bytes: above -127, and not -1).
inline std::uint32_t RowByteMask(Lanes::V chunk) {
    const Lanes::V aboveBadCounts = Lanes::GreaterThan(chunk, Lanes::Splat(0x81));
    const Lanes::V rowEnds = Lanes::Equal(chunk, Lanes::Splat(kRowEnd));
    return Lanes::HighBits(Lanes::AndNot(rowEnds, aboveBadCounts));
}

// Pixels of a token whose value is followed by `next`: its count (0x82..0xFE)
// or the next token's value. Arithmetic, not a branch: in pixel art literals
// and runs come in no order a predictor could learn.
inline unsigned TokenPixels(unsigned next) {
    const unsigned isCount = next >> 7;
    return 1u + ((next - (kRunFlag + 1u)) & (0u - isCount));
}

// The value `v` `n` times at o (n <= 126), in whole vectors.
inline void PutRun(std::uint8_t* o, std::uint8_t v, unsigned n) {
    const Lanes::V fill = Lanes::Splat(v);
    Lanes::Store(o, fill);
    if (n > Lanes::kWidth) {
        for (int k = Lanes::kWidth; k < 128; k += Lanes::kWidth) Lanes::Store(o + k, fill);
    }
}

// The pixels of a token starting at byte k of p, for every k of a chunk at
// once, at pixels[k]: the byte after it is its count (n = count & 0x7F) or
// the next value (n = 1). Bytes from the chunk's width on: 0 pixels, for
// the steps past the last token (TrailingZeros(0) is 32).
inline void TokenTable(const std::uint8_t* p, std::uint8_t* pixels) {
    const Lanes::V next = Lanes::Load(p + 1);
    const Lanes::V isCount = Lanes::GreaterThan(Lanes::Zero(), next);
    Lanes::Store(pixels, Lanes::Or(Lanes::And(isCount, Lanes::And(next, Lanes::Splat(0x7F))),
                                   Lanes::AndNot(isCount, Lanes::Splat(1))));
    for (int k = Lanes::kWidth; k < 64; k += Lanes::kWidth) Lanes::Store(pixels + k, Lanes::Zero());
}

// The tokens starting at the bytes of p that `starts` marks, each of its
// pixels[k] pixels, two a step: no branch on whether a token is a literal
// or a run, and no token waits for the one before it.
inline void FillTokens(const std::uint8_t* p, const std::uint8_t* pixels, std::uint32_t starts, std::uint8_t*& o) {
    do {
        const unsigned k0 = Lanes::TrailingZeros(starts);
        starts &= starts - 1;
        const unsigned k1 = Lanes::TrailingZeros(starts);
        starts &= starts - 1;
        const unsigned n0 = pixels[k0];
        PutRun(o, p[k0 & (Lanes::kWidth - 1)], n0);
        o += n0;
        const unsigned n1 = pixels[k1];
        PutRun(o, p[k1 & (Lanes::kWidth - 1)], n1);  // 0 pixels past the last token: a store the next one overwrites
        o += n1;
    } while (starts != 0);
}

// The tokens of a row's last chunk before its end (`length` bytes from p,
// the chunk's high bytes `high`), when they are values and good counts, the
// first a value and no count after a count, and any chunk's pixels fit
// before `stop`: each token filled by PutRun, without a check a token (a
// flat row's last runs of 126). The token before the end takes one pixel
// when it is a value. False, with nothing written, when they are not such.
inline bool PutRowTail(const std::uint8_t* p, Lanes::V chunk, std::uint32_t high, unsigned length, std::uint8_t*& o,
                       std::uint8_t* stop) {
    constexpr std::size_t kMostPixels = (Lanes::kWidth + 1) * kMaxRunLength;
    const std::uint32_t take = (std::uint32_t{1} << length) - 1;
    const std::uint32_t taken = high & take;
    const std::uint32_t badCounts =
        Lanes::HighBits(Lanes::Equal(Lanes::And(chunk, Lanes::Splat(0xFE)), Lanes::Splat(kRunFlag))) & take;
    if ((badCounts | (taken & 1u) | (taken & (taken >> 1))) != 0 || static_cast<std::size_t>(stop - o) < kMostPixels) {
        return false;
    }
    // The token before the end takes one pixel; four tokens a step, so that
    // a row's few last tokens take one step, whose end the branch predictor
    // knows.
    alignas(32) std::uint8_t pixels[64];
    TokenTable(p, pixels);
    pixels[length - 1] = 1;
    std::uint32_t starts = ~high & take;
    do {
        for (int step = 0; step < 4; ++step) {
            const unsigned k = Lanes::TrailingZeros(starts);
            starts &= starts - 1;
            const unsigned n = pixels[k];
            PutRun(o, p[k & (Lanes::kWidth - 1)], n);  // 0 pixels past the last token: a store the next one overwrites
            o += n;
        }
    } while (starts != 0);
    return true;
}

#if defined(__AVX512VBMI2__) && defined(__AVX512BITALG__) && defined(__AVX512VPOPCNTDQ__) && defined(__GFNI__)
// The most pixels of a chunk that ExpandBytes takes, in up to four 64-pixel
// blocks: the starts are bytes. A third of a sheet's chunks give 65 to 255
// pixels; the token loop takes the few longer ones.
constexpr unsigned kMostExpandedPixels = 255;

// The pixels of the bytes of `chunk` that `take` marks (the low ones), each
// byte a token of its own: a value one pixel of itself, a count n - 1 pixels
// of the byte before it (`before`: the chunk one byte earlier), so that no
// byte is packed away and a run's value may end the chunk before. Every byte
// gives at least one pixel, so the bytes' starts rise: each pixel of a
// 64-pixel block takes the last byte that starts at or before it, found by
// a binary search of the starts for the whole block at once. Returns the
// end of the pixels written (it stores whole 64-byte blocks, up to 256 bytes
// from o), or null for more than kMostExpandedPixels pixels.
inline std::uint8_t* ExpandBytes(__m256i chunk, __m256i before, std::uint32_t take, std::uint8_t* o) {
    const __m256i countsLess1 = _mm256_subs_epu8(chunk, _mm256_set1_epi8(static_cast<char>(kRunFlag + 1)));
    const __m256i lengths = _mm256_maskz_max_epu8(take, countsLess1, _mm256_set1_epi8(1));
    // The pixels of each 8-byte quarter (exact), and before each quarter;
    // the chunk's pixels first: a chunk of more goes the token loop's way at once.
    const __m256i quarters = _mm256_sad_epu8(lengths, _mm256_setzero_si256());
    __m256i upTo = _mm256_maskz_permutexvar_epi64(0xE, _mm256_set_epi64x(2, 1, 0, 0), quarters);
    upTo = _mm256_add_epi64(quarters, upTo);
    upTo = _mm256_add_epi64(upTo, _mm256_maskz_permutexvar_epi64(0xC, _mm256_set_epi64x(1, 0, 0, 0), upTo));
    const auto total = static_cast<unsigned>(_mm256_extract_epi64(upTo, 3));
    const __m256i before4 = _mm256_sub_epi64(upTo, quarters);
    if (total > kMostExpandedPixels) return nullptr;
    const __m256i values = _mm256_mask_blend_epi8(_mm256_movepi8_mask(chunk), chunk, before);
    // Where each byte starts: the lengths before it in its quarter (byte
    // sums in each 64-bit lane: none above 255 here) and before its quarter.
    __m256i sum = _mm256_slli_epi64(lengths, 8);
    sum = _mm256_add_epi8(sum, _mm256_slli_epi64(sum, 8));
    sum = _mm256_add_epi8(sum, _mm256_slli_epi64(sum, 16));
    sum = _mm256_add_epi8(sum, _mm256_slli_epi64(sum, 32));
    const __m256i firstByte = _mm256_set_epi8(24, 24, 24, 24, 24, 24, 24, 24, 16, 16, 16, 16, 16, 16, 16, 16, 8, 8, 8,
                                              8, 8, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i at = _mm256_add_epi8(sum, _mm256_permutexvar_epi8(firstByte, before4));
    // Pixel j takes the last byte that starts at or before it: a binary
    // search of the starts (32, rising) for every pixel of a block at once,
    // five steps of a lookup (vpermb), a compare and a masked move.
    const __m512i starts = _mm512_castsi256_si512(at);  // indices below 32 only
    const __m512i at16 = _mm512_permutexvar_epi8(_mm512_set1_epi8(16), starts);
    const __m512i wide = _mm512_castsi256_si512(values);  // indices below 32 only
    __m512i pixel = _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43,
                                    42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22,
                                    21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    for (unsigned block = 0; block * 64 < total; ++block) {
        __m512i index = _mm512_maskz_mov_epi8(_mm512_cmple_epu8_mask(at16, pixel), _mm512_set1_epi8(16));
        for (const int by : {8, 4, 2, 1}) {
            const __m512i further = _mm512_add_epi8(index, _mm512_set1_epi8(static_cast<char>(by)));
            index = _mm512_mask_mov_epi8(
                index, _mm512_cmple_epu8_mask(_mm512_permutexvar_epi8(further, starts), pixel), further);
        }
        _mm512_storeu_si512(o + 64 * block, _mm512_permutexvar_epi8(index, wide));
        pixel = _mm512_add_epi8(pixel, _mm512_set1_epi8(64));
    }
    return o + total;
}

// Two chunks (64 bytes from p) of values and counts of runs up to 9 pixels,
// no count after a count, a count first only after a value: each byte
// spread over 8 bytes (vpermb) and as many of them kept as it gives pixels
// (vpcompressb), 8 bytes of input a store, no prefix sum and no search.
// Returns the end of the pixels written (it stores 64 bytes from each
// group's first pixel, up to 512 bytes from o).
inline std::uint8_t* ExpandShortRuns(const std::uint8_t* p, std::uint8_t* o) {
    const __m512i chunk = _mm512_loadu_si512(p);
    const __m512i countsLess1 = _mm512_subs_epu8(chunk, _mm512_set1_epi8(static_cast<char>(kRunFlag + 1)));
    const __m512i lengths = _mm512_max_epu8(countsLess1, _mm512_set1_epi8(1));
    const __m512i before = _mm512_loadu_si512(p - 1);
    const __m512i values = _mm512_mask_blend_epi8(_mm512_movepi8_mask(chunk), chunk, before);
    // Byte i of the input keeps the low lengths[i] of its 8 bytes.
    const __m512i lowBits =
        _mm512_broadcast_i32x4(_mm_set_epi8(0, 0, 0, 0, 0, 0, 0, -1, 127, 63, 31, 15, 7, 3, 1, 0));
    alignas(64) std::uint64_t keep[8];
    _mm512_store_si512(keep, _mm512_shuffle_epi8(lowBits, lengths));
    // Byte j of a group's vector: input byte j / 8 of the group.
    __m512i spread = _mm512_set_epi8(7, 7, 7, 7, 7, 7, 7, 7, 6, 6, 6, 6, 6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 5, 5, 4, 4, 4, 4,
                                     4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1,
                                     0, 0, 0, 0, 0, 0, 0, 0);
    for (const std::uint64_t bits : keep) {
        const __m512i spreadValues = _mm512_permutexvar_epi8(spread, values);
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(_cvtu64_mask64(bits), spreadValues));
        o += __builtin_popcountll(bits);
        spread = _mm512_add_epi8(spread, _mm512_set1_epi8(8));
    }
    return o;
}

// The start bits of a 64-pixel block (bits 1 << (s - 64 * block) for the
// starts s of the chunk in it), in every qword, as products of 8x8 bit
// matrices (gf2p8affineqb): for each 8 bytes of the chunk, row r of one
// matrix is the one-hot of byte r's start byte in the block (0 when it
// starts in another block), row r of the other (`bitRows`, transposed) the
// one-hot of its bit in that byte; bit c of byte m of the product of the
// first's transpose with the second is the parity of the rows that start at
// byte m, bit c: the or, as no two bytes start at one pixel. The four
// products (8 bytes each) xor-ed together. `byteAt`: each byte's start byte
// (its start >> 3) less 8 for each block before this one, in its low 5
// bits: 0 to 7 in the block, 8 to 31 (mod 32) before or after it.
inline __m512i BitsAtEach(__m256i byteAt, __m256i bitRows) {
    const auto oneHot = static_cast<long long>(0x8040201008040201ull);  // byte k: 1 << k
    const __m256i eachBit = _mm256_set1_epi64x(oneHot);
    const __m256i byteRows = _mm256_permutexvar_epi8(byteAt, _mm256_set_epi64x(0, 0, 0, oneHot));
    const __m256i byteColumns = _mm256_gf2p8affine_epi64_epi8(eachBit, byteRows, 0);
    __m256i bits = _mm256_gf2p8affine_epi64_epi8(byteColumns, bitRows, 0);
    bits = _mm256_xor_si256(bits, _mm256_permute4x64_epi64(bits, _MM_SHUFFLE(1, 0, 3, 2)));
    bits = _mm256_xor_si256(bits, _mm256_shuffle_epi32(bits, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm512_broadcast_i64x4(bits);
}

// One 64-pixel block of output, the start bits in every qword of `bits`:
// pixel j takes the value of the last byte whose pixels start at or before
// it, numbered `before` (the starts before the block) plus the start bits up
// to j, less one. The bits up to j are counted whole (vpopcntq over the bytes
// before j's own byte) and in part (vpopcntb over j's byte, masked to bits
// 0..j), so no step waits for another.
inline __m512i ExpandBlockEach(__m512i bits, int before, __m512i values) {
    const __m512i ownByte = _mm512_set_epi8(7, 7, 7, 7, 7, 7, 7, 7, 6, 6, 6, 6, 6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 5, 5, 4, 4,
                                            4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1,
                                            1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m512i upTo = _mm512_set1_epi64(static_cast<long long>(0xFF7F3F1F0F070301ull));
    const __m512i partial = _mm512_popcnt_epi8(_mm512_and_si512(_mm512_shuffle_epi8(bits, ownByte), upTo));
    const __m512i below = _mm512_set_epi64(0x00FFFFFFFFFFFFFFll, 0x0000FFFFFFFFFFFFll, 0x000000FFFFFFFFFFll,
                                           0x00000000FFFFFFFFll, 0x0000000000FFFFFFll, 0x000000000000FFFFll,
                                           0x00000000000000FFll, 0);
    const __m512i whole = _mm512_popcnt_epi64(_mm512_and_si512(bits, below));
    const __m512i lowByte = _mm512_set_epi64(0x0808080808080808ll, 0, 0x0808080808080808ll, 0, 0x0808080808080808ll, 0,
                                             0x0808080808080808ll, 0);
    const __m512i counted = _mm512_add_epi8(_mm512_shuffle_epi8(whole, lowByte), partial);
    const __m512i at = _mm512_add_epi8(counted, _mm512_set1_epi8(static_cast<char>(before - 1)));
    return _mm512_permutexvar_epi8(at, values);
}

// A mixed chunk made ready for its stores, without packing its tokens:
// every byte stands for pixels of its own, a value for itself (one), a
// count for the rest of its run (its length less one) in the value before
// it, and the last value also for the rest of a run whose count is the byte
// after the chunk. Pixel j takes the byte whose pixels start last at or
// before it.
struct ReadyChunk {
    __m256i at;      // where each byte's pixels start
    __m256i values;  // each byte's pixel value
    unsigned total;  // the chunk's pixels
};

// Makes the chunk ready (`before`: the chunk's bytes one earlier; `after`:
// the byte after it). False for a chunk of 255 pixels or more.
inline bool MakeReady(__m256i chunk, __m256i before, std::uint8_t after, ReadyChunk& ready) {
    const auto counts = static_cast<__mmask32>(_mm256_movemask_epi8(chunk));
    // Pixels of each byte: 1 for a value, n - 1 for a count n (0x82..0xFE).
    __m256i pixels = _mm256_mask_sub_epi8(_mm256_set1_epi8(1), counts, _mm256_and_si256(chunk, _mm256_set1_epi8(0x7F)),
                                          _mm256_set1_epi8(1));
    const unsigned afterPixels = (after >> 7) * ((after & 0x7Fu) - 1u);
    pixels = _mm256_mask_add_epi8(pixels, static_cast<__mmask32>(1u << 31), pixels,
                                  _mm256_set1_epi8(static_cast<char>(afterPixels)));
    ready.values = _mm256_mask_blend_epi8(counts, chunk, before);
    // Inclusive prefix sum within each 16-byte lane, the low lane's total
    // carried to the high lane, less each byte's own: where it starts. The
    // sums saturate, so each is exact or 255: the last is the chunk's pixels
    // when it is below 255, and then so is every other.
    __m256i sum = pixels;
    sum = _mm256_adds_epu8(sum, _mm256_slli_si256(sum, 1));
    sum = _mm256_adds_epu8(sum, _mm256_slli_si256(sum, 2));
    sum = _mm256_adds_epu8(sum, _mm256_slli_si256(sum, 4));
    sum = _mm256_adds_epu8(sum, _mm256_slli_si256(sum, 8));
    const __m256i lowTotal = _mm256_shuffle_epi8(sum, _mm256_set1_epi8(15));
    sum = _mm256_adds_epu8(sum, _mm256_permute2x128_si256(lowTotal, lowTotal, 0x08));
    ready.total = static_cast<std::uint8_t>(_mm256_extract_epi8(sum, 31));
    ready.at = _mm256_sub_epi8(sum, pixels);
    return ready.total < 255;
}

// A ready chunk's pixels at o, in whole 64-byte blocks (up to 256 bytes).
// No block waits for the count of starts in the block before it.
inline void PutReady(const ReadyChunk& ready, std::uint8_t* o) {
    const __m512i values = _mm512_castsi256_si512(ready.values);
    // BitsAtEach's rows: a 16-bit shift leaves each byte's own start >> 3 in
    // its low 5 bits; the one-hot of each start's bit, 8 bytes transposed.
    __m256i byteAt = _mm256_srli_epi16(ready.at, 3);
    const __m256i eachBit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));  // byte k: 1 << k
    const __m256i bitOf = _mm256_permutexvar_epi8(ready.at, eachBit);
    const __m256i bitRows = _mm256_gf2p8affine_epi64_epi8(_mm256_set1_epi64x(0x0102040810204080ll), bitOf, 0);
    // Every chunk has a first block (32 bytes give at least 32 pixels), and
    // no byte starts before it.
    _mm512_storeu_si512(o, ExpandBlockEach(BitsAtEach(byteAt, bitRows), 0, values));
    __m256i seen = _mm256_setzero_si256();
    for (unsigned block = 1; block * 64 < ready.total; ++block) {
        seen = _mm256_add_epi8(seen, _mm256_set1_epi8(64));
        byteAt = _mm256_sub_epi8(byteAt, _mm256_set1_epi8(8));
        const __m512i bits = BitsAtEach(byteAt, bitRows);
        // Bytes that start in earlier blocks (all of them start below 256).
        const auto earlier = static_cast<int>(__builtin_popcount(_mm256_cmplt_epu8_mask(ready.at, seen)));
        _mm512_storeu_si512(o + 64 * block, ExpandBlockEach(bits, earlier, values));
    }
}

// Mixed chunks one after another from `at` (the caller has checked the
// first: values and good counts, no count after a count, also not the byte
// after it, which is no row end, the first byte a value or a count after
// one), each made ready one chunk ahead of its stores: the next chunk's
// prefix sum and the stores of this one wait on nothing of each other.
// Goes on while the next chunk is such (and not one of values and lone
// pairs, which the caller takes faster), fits before `end`, and has room
// for 256 bytes before `stop`; it does not stop for chunks of short runs,
// which the caller spreads only where a stretch begins (leaving the loop
// for them measured slower). False, with nothing taken, when the first
// chunk gives 255 pixels or more.
inline bool PutMixedChunks(const std::uint8_t* data, std::size_t& at, std::size_t end, std::uint8_t*& o,
                           std::uint8_t* stop, std::int64_t& runs) {
    constexpr int w = Lanes::kWidth;
    const Lanes::V pairCount = Lanes::Splat(kRunFlag + 2);
    Lanes::V chunk = Lanes::Load(data + at);
    std::uint8_t after = data[at + w];
    ReadyChunk ready;
    if (!MakeReady(chunk, Lanes::Load(data + at - 1), after, ready)) return false;
    for (;;) {
        const unsigned afterIsCount = after >> 7;
        runs += Lanes::BitCount(Lanes::HighBits(chunk)) + afterIsCount;
        const std::size_t nextAt = at + w + afterIsCount;
        std::uint8_t* const nextO = o + ready.total;
        ReadyChunk next;
        bool more = false;
        if (nextAt + w <= end && nextO + 256 <= stop) {
            chunk = Lanes::Load(data + nextAt);
            after = data[nextAt + w];
            const std::uint32_t high = Lanes::HighBits(chunk);
            const std::uint32_t pairs = Lanes::HighBits(Lanes::Equal(chunk, pairCount));
            const bool nextAfterIsCount = static_cast<std::uint8_t>(after + 1) > 0x80;
            const std::uint64_t counts = std::uint64_t{high} | std::uint64_t{nextAfterIsCount} << w;
            // The first byte is a value, so the byte before it does not matter
            // for the values-and-lone-pairs test.
            const bool lonePairs = ((pairs ^ high) | (high & (high << 1))) == 0;
            more = RowByteMask(chunk) == Lanes::kAll && (high & 1u) == 0 && (counts & (counts >> 1)) == 0 &&
                   (after & 0xFEu) != kRunFlag && after != kRowEnd && !lonePairs &&
                   MakeReady(chunk, Lanes::Load(data + nextAt - 1), after, next);
        }
        PutReady(ready, o);
        o = nextO;
        at = nextAt;
        if (!more) return true;
        ready = next;
    }
}
#endif

// Stretches of values and lone pairs, two chunks a step, from `at` on while
// both chunks are such and fit before `end` and `stop`: each chunk stored
// with its counts replaced by the bytes before them. A count 0x82 is good
// right after a value (also the last byte before the stretch); any other
// high byte ends the stretch. Returns the lone pairs taken.
inline std::int64_t PutLiteralStretch(const std::uint8_t* data, std::size_t& at, std::size_t end, std::uint8_t*& o,
                                      std::uint8_t* stop) {
    constexpr std::size_t step = 2 * Lanes::kWidth;
    const Lanes::V pairCount = Lanes::Splat(kRunFlag + 2);
    std::size_t steps = (end - at) / step;
    const auto room = static_cast<std::size_t>(stop - o) / step;
    if (room < steps) steps = room;
    const std::uint8_t* p = data + at;
    std::uint8_t* q = o;
    std::int64_t pairs = 0;
    for (; steps > 0; --steps) {
        const Lanes::V c0 = Lanes::Load(p), c1 = Lanes::Load(p + Lanes::kWidth);
        const Lanes::V b0 = Lanes::Load(p - 1), b1 = Lanes::Load(p + Lanes::kWidth - 1);
        const Lanes::V pair0 = Lanes::Equal(c0, pairCount), pair1 = Lanes::Equal(c1, pairCount);
        // High bit set: a high byte that is not a pair right after a value.
        const Lanes::V bad =
            Lanes::Or(Lanes::AndNot(Lanes::AndNot(b0, pair0), c0), Lanes::AndNot(Lanes::AndNot(b1, pair1), c1));
        if (Lanes::HighBits(bad) != 0) break;
        Lanes::Store(q, Lanes::Select(pair0, b0, c0));
        Lanes::Store(q + Lanes::kWidth, Lanes::Select(pair1, b1, c1));
        // Every high byte is a pair here.
        pairs += Lanes::BitCount(Lanes::HighBits(c0)) + Lanes::BitCount(Lanes::HighBits(c1));
        p += step;
        q += step;
    }
    at = static_cast<std::size_t>(p - data);
    o = q;
    return pairs;
}

#if defined(__AVX2__)
// PutLiteralStretch into a large picture: each 64-byte line of output from
// the first line boundary on written once, whole, by non-temporal stores,
// which do not read the line first and leave the caches to the file. The
// bytes before that boundary are the first step's, with ordinary stores;
// that step checks 64 bytes as every step does and takes only as many as
// reach the boundary (each byte of such a stretch is one pixel, so it may
// end anywhere). Returns the lone pairs taken.
inline std::int64_t StreamLiteralStretch(const std::uint8_t* data, std::size_t& at, std::size_t end, std::uint8_t*& o,
                                         std::uint8_t* stop) {
    constexpr std::size_t step = 2 * Lanes::kWidth;
    const Lanes::V pairCount = Lanes::Splat(kRunFlag + 2);
    std::size_t room = end - at;
    if (static_cast<std::size_t>(stop - o) < room) room = static_cast<std::size_t>(stop - o);
    const std::uint8_t* p = data + at;
    std::uint8_t* q = o;
    std::int64_t pairs = 0;
    // The lone pairs among the first `take` bytes of a step whose counts are
    // high0 and high1.
    const auto pairsIn = [](std::uint32_t high0, std::uint32_t high1, std::size_t take) {
        const std::uint64_t both = std::uint64_t{high0} | std::uint64_t{high1} << 32;
        const std::uint64_t taken = take == step ? both : both & ((std::uint64_t{1} << take) - 1);
        return static_cast<std::int64_t>(__builtin_popcountll(taken));
    };
    std::size_t take = (0u - reinterpret_cast<std::uintptr_t>(q)) & (step - 1);
    if (take == 0) take = step;
    for (; room >= step; take = step) {
        const Lanes::V c0 = Lanes::Load(p), c1 = Lanes::Load(p + Lanes::kWidth);
        const Lanes::V b0 = Lanes::Load(p - 1), b1 = Lanes::Load(p + Lanes::kWidth - 1);
        const Lanes::V pair0 = Lanes::Equal(c0, pairCount), pair1 = Lanes::Equal(c1, pairCount);
        const Lanes::V bad =
            Lanes::Or(Lanes::AndNot(Lanes::AndNot(b0, pair0), c0), Lanes::AndNot(Lanes::AndNot(b1, pair1), c1));
        if (Lanes::HighBits(bad) != 0) break;
        const Lanes::V out0 = Lanes::Select(pair0, b0, c0), out1 = Lanes::Select(pair1, b1, c1);
        if (take == step) {
            _mm256_stream_si256(reinterpret_cast<__m256i*>(q), out0);
            _mm256_stream_si256(reinterpret_cast<__m256i*>(q + Lanes::kWidth), out1);
        } else {
            Lanes::Store(q, out0);
            Lanes::Store(q + Lanes::kWidth, out1);
        }
        pairs += pairsIn(Lanes::HighBits(c0), Lanes::HighBits(c1), take);
        p += take;
        q += take;
        room -= take;
    }
    at = static_cast<std::size_t>(p - data);
    o = q;
    return pairs;
}

void FenceStores() { _mm_sfence(); }
#endif

// Decodes the current row from cursor.at as far as kernels.h allows, one
// chunk of Lanes::kWidth bytes at a time. `at` is where a token starts (a
// value), or the count of a run whose value ended the chunk before (0x82
// only, but any count on the AVX-512 row):
// - a chunk of values and lone pairs (count 0x82 right after a value) is 16
//   (or 32) pixels, the chunk itself with each count replaced by the byte
//   before it: one check, one store. Noise is made of such chunks.
// - a chunk of values and counts 0x82..0xFE, no count after another, is
//   taken token by token from its mask of values: each token one store of
//   its value (more for runs longer than a vector), no branch on whether it
//   is a literal or a run, and no token waits for the one before it. On the
//   AVX-512 row such chunks are expanded whole, a count first allowed: two
//   of short runs at once (ExpandShortRuns), others one after another, each
//   made ready a chunk ahead (PutMixedChunks), but for chunks of long runs
//   (a flat row's), which go token by token there too.
// - any other chunk (a row end, a fault, near a limit) token by token with
//   every check, up to what it cannot take: a count where a token starts, a
//   count 0x80 or 0x81, the row end, a limit. That ends the call.
void DecodeChunks(DecodeCursor& cursor) {
    constexpr int w = Lanes::kWidth;
    constexpr unsigned kMostChunkPixels = (w + 1) * kMaxRunLength;  // w tokens and a spare
    const std::uint8_t* const data = cursor.data;
    const std::size_t first = cursor.at;
    std::size_t at = first;
    const std::size_t end = cursor.end;
    std::uint8_t* o = cursor.out;
    std::uint8_t* stop = cursor.stop;
    std::int64_t runs = 0;  // every byte taken here is a value, a count or a row end: the rest are values
    std::uint8_t* rowOut = cursor.rowOut;
    std::size_t rowAt = cursor.rowAt;
    std::int64_t rowsLeft = cursor.rowsLeft, rowEnds = 0;
    // At a row's end (data[at]): true when the row may be closed here and the
    // next one begun (DecodeCursor's width), which it then is.
    const auto nextRow = [&] {
        if (cursor.width == 0 || o - rowOut != cursor.width || rowsLeft <= 0 || at >= end || data[at + 1] == kRowEnd) {
            return false;
        }
        rowAt = ++at;
        rowOut = o;
        --rowsLeft;
        ++rowEnds;
        stop = cursor.rowsStop - o > cursor.maxWidth ? o + cursor.maxWidth : cursor.rowsStop;
        return true;
    };
    const Lanes::V pairCount = Lanes::Splat(kRunFlag + 2);

    while (at + w <= end) {  // the chunk and the byte after it
        const Lanes::V chunk = Lanes::Load(data + at);
        const Lanes::V isPair = Lanes::Equal(chunk, pairCount);
        const std::uint32_t high = Lanes::HighBits(chunk);
        const std::uint32_t pairs = Lanes::HighBits(isPair);
        // 1 when the byte before the chunk is a count or a row end: then the
        // chunk's first byte may not be a count.
        const std::uint32_t carry = data[at - 1] >> 7;
        // Values and lone pairs: every high byte is 0x82 and comes after a
        // value (of this chunk, or the one before it). A pair may straddle
        // two chunks: its value is taken with the first, its count with the
        // second. Noise is made of such chunks.
        if (((pairs ^ high) | (high & ((high << 1) | carry))) == 0 && o + w <= stop) {
            Lanes::Store(o, Lanes::Or(Lanes::And(isPair, Lanes::Load(data + at - 1)), Lanes::AndNot(isPair, chunk)));
            o += w;
            at += w;
            runs += Lanes::BitCount(pairs);
#if defined(__AVX2__)
            if (cursor.stream) {
                runs += StreamLiteralStretch(data, at, end, o, stop);
                continue;
            }
#endif
            runs += PutLiteralStretch(data, at, end, o, stop);
            continue;
        }
        const std::uint32_t ends = Lanes::HighBits(Lanes::Equal(chunk, Lanes::Splat(kRowEnd)));
        if (ends != 0) {
            // The row ends in the chunk: the bytes before the end may still be
            // values and lone pairs.
            const unsigned length = Lanes::TrailingZeros(ends);
            if (length == 0) {
                if (nextRow()) continue;
                break;
            }
            const std::uint32_t take = (std::uint32_t{1} << length) - 1;
            const std::uint32_t taken = high & take;
            if ((((pairs & take) ^ taken) | (taken & ((taken << 1) | carry))) == 0 && o + w <= stop) {
                Lanes::Store(o, Lanes::Or(Lanes::And(isPair, Lanes::Load(data + at - 1)), Lanes::AndNot(isPair, chunk)));
                o += length;
                at += length;
                runs += Lanes::BitCount(pairs & take);
                if (nextRow()) continue;
                break;  // at the row end
            }
#if defined(__AVX512VBMI2__) && defined(__AVX512BITALG__) && defined(__AVX512VPOPCNTDQ__) && defined(__GFNI__)
            // Values and good counts of runs up to 7 pixels before the end (a
            // flat row's last runs of 126 go the token loop's way at once), no
            // count after a count or where the row starts: expanded like a
            // mixed chunk.
            const std::uint32_t badCounts =
                Lanes::HighBits(Lanes::Equal(Lanes::And(chunk, Lanes::Splat(0xFE)), Lanes::Splat(kRunFlag))) |
                _mm256_cmpgt_epu8_mask(chunk, Lanes::Splat(kRunFlag + 7));
            if (((badCounts & take) | (taken & ((taken << 1) | carry))) == 0 && o + kMostChunkPixels <= stop) {
                if (std::uint8_t* const filled = ExpandBytes(chunk, Lanes::Load(data + at - 1), take, o)) {
                    o = filled;
                    at += length;
                    runs += Lanes::BitCount(taken);
                    if (nextRow()) continue;
                    break;  // at the row end
                }
            }
#endif
            if (PutRowTail(data + at, chunk, high, length, o, stop)) {
                at += length;
                runs += Lanes::BitCount(taken);
                if (nextRow()) continue;
                break;  // at the row end
            }
        } else {
#if defined(__AVX512VBMI2__) && defined(__AVX512BITALG__) && defined(__AVX512VPOPCNTDQ__) && defined(__GFNI__)
            // This chunk and the next of runs up to 9 pixels only (counts
            // 0x82..0x89; most of a floor's chunks), values and good counts,
            // no count after a count or where the row starts: spread and
            // packed at once. A chunk of longer runs (a flat row's) is not
            // looked at twice.
            if (_mm256_cmpgt_epu8_mask(chunk, Lanes::Splat(kRunFlag + 9)) == 0 && at + 2 * w <= end &&
                o + kMostChunkPixels <= stop) {
                const __m512i two = _mm512_loadu_si512(data + at);
                const std::uint64_t counts = _mm512_movepi8_mask(two);
                const std::uint64_t faults =
                    _mm512_cmplt_epu8_mask(_mm512_sub_epi8(two, _mm512_set1_epi8(static_cast<char>(kRunFlag))),
                                           _mm512_set1_epi8(2)) |
                    _mm512_cmpeq_epi8_mask(two, _mm512_set1_epi8(static_cast<char>(kRowEnd))) |
                    (counts & ((counts << 1) | carry));
                if (faults == 0 && _mm512_cmpgt_epu8_mask(two, _mm512_set1_epi8(static_cast<char>(kRunFlag + 9))) == 0) {
                    o = ExpandShortRuns(data + at, o);
                    runs += __builtin_popcountll(counts);
                    at += 2 * w;
                    continue;
                }
            }
#endif
            const std::uint8_t after = data[at + w];
            // Values and good counts only, no count after a count (also not the
            // byte after the chunk, which the last token reads and which is no
            // row end), room for any chunk.
            const bool afterIsCount = static_cast<std::uint8_t>(after + 1) > 0x80;
            const std::uint64_t counts = std::uint64_t{high} | std::uint64_t{afterIsCount} << w;
            const bool tokens = RowByteMask(chunk) == Lanes::kAll && (counts & (counts >> 1)) == 0 &&
                                (after & 0xFEu) != kRunFlag && after != kRowEnd && o + kMostChunkPixels <= stop;
#if defined(__AVX512VBMI2__) && defined(__AVX512BITALG__) && defined(__AVX512VPOPCNTDQ__) && defined(__GFNI__)
            // Mixed chunks, one made ready ahead of the next, the first byte a
            // value or a count after one; not a chunk of four runs of more than
            // 64 pixels (a flat row's): it gives more pixels than the loop
            // takes, and goes the token loop's way at once.
            if (tokens && (high & carry) == 0 &&
                Lanes::BitCount(_mm256_cmpgt_epu8_mask(chunk, Lanes::Splat(kRunFlag + 64))) < 4 &&
                PutMixedChunks(data, at, end, o, stop, runs)) {
                continue;
            }
#endif
            // The first byte a value: token by token.
            if (tokens && (high & 1u) == 0) {
                alignas(32) std::uint8_t pixels[64];
                TokenTable(data + at, pixels);
                FillTokens(data + at, pixels, ~high & Lanes::kAll, o);
                runs += Lanes::BitCount(high) + afterIsCount;
                at += w + afterIsCount;
                continue;
            }
        }
        // Tokens that start in this chunk, each with every check;
        // data[at + 1] <= data[end] stays inside.
        const std::size_t chunkEnd = at + w;
        while (at < chunkEnd) {
            const std::uint8_t v = data[at], next = data[at + 1];
            if (v > kMaxPixelIndex) goto done;  // a count or an end where a token starts
            if (next == kRowEnd || (next & 0xFEu) == kRunFlag) {
                // A literal that ends the row, or a count 0x80/0x81 (a fault).
                if (next == kRowEnd && o + 1 <= stop) {
                    *o++ = v;
                    ++at;
                }
                goto done;
            }
            const unsigned isRun = next >> 7;
            const unsigned n = TokenPixels(next);
            if (o + n > stop) goto done;
            PutRun(o, v, n);
            o += n;
            at += 1 + isRun;
            runs += isRun;
        }
    }
done:
    cursor.runs += runs;
    cursor.values += static_cast<std::int64_t>(at - first) - runs - rowEnds;
    cursor.rowOut = rowOut;
    cursor.rowAt = rowAt;
    cursor.rowEnds = rowEnds;
    cursor.at = at;
    cursor.out = o;
}

}  // namespace
}  // namespace grp::kernels
