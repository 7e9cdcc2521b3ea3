// The few vector operations the kernels are written in, for one instruction
// set per translation unit: kernels_sse2.cpp sees Lanes = Sse2Lanes,
// kernels_avx2.cpp (built with -mavx2) Avx2Lanes. Everything here has
// internal linkage, so no function built for AVX2 can be picked by the
// linker for a caller on the SSE2 path. Internal to grp/.
#pragma once

#include <cstdint>

#if defined(__AVX2__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace grp::kernels {
namespace {

#if defined(__AVX2__)

struct Lanes {
    using V = __m256i;
    static constexpr int kWidth = 32;
    static constexpr std::uint32_t kAll = 0xFFFFFFFFu;
    static V Load(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void Store(std::uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static V Splat(std::uint8_t b) { return _mm256_set1_epi8(static_cast<char>(b)); }
    static V Zero() { return _mm256_setzero_si256(); }
    static V Equal(V a, V b) { return _mm256_cmpeq_epi8(a, b); }
    // Bytes compared as signed: 0x80..0xFF are below 0x00..0x7F.
    static V GreaterThan(V a, V b) { return _mm256_cmpgt_epi8(a, b); }
    static V And(V a, V b) { return _mm256_and_si256(a, b); }
    static V Or(V a, V b) { return _mm256_or_si256(a, b); }
    static V AndNot(V a, V b) { return _mm256_andnot_si256(a, b); }  // ~a & b
    // Bytes of `a` where `mask` is 0xFF, of `b` where it is 0.
    static V Select(V mask, V a, V b) { return _mm256_blendv_epi8(b, a, mask); }
    static std::uint32_t HighBits(V v) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(v)); }
    // Byte k of the result is byte k - 1 of `v`; byte 0 is the last byte of `before`.
    static V ShiftInOne(V v, V before) {
        return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, before, 0x03), 15);
    }
    static unsigned BitCount(std::uint32_t x) { return static_cast<unsigned>(_mm_popcnt_u32(x)); }
    // Trailing zeros; the width of the type for 0.
    static unsigned TrailingZeros(std::uint32_t x) { return _tzcnt_u32(x); }
#if defined(__x86_64__)
    static unsigned TrailingZeros(std::uint64_t x) { return static_cast<unsigned>(_tzcnt_u64(x)); }
#endif
    // Leading zeros of a mask that is not 0 (bsr: LZCNT is not assumed).
    static unsigned LeadingZeros(std::uint32_t x) { return static_cast<unsigned>(__builtin_clz(x)); }
#if defined(__x86_64__)
    static unsigned LeadingZeros(std::uint64_t x) { return static_cast<unsigned>(__builtin_clzll(x)); }
#endif
    static void Prefetch(const std::uint8_t* p) { _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0); }
};

#elif defined(__SSE2__)

struct Lanes {
    using V = __m128i;
    static constexpr int kWidth = 16;
    static constexpr std::uint32_t kAll = 0xFFFFu;
    static V Load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Store(std::uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static V Splat(std::uint8_t b) { return _mm_set1_epi8(static_cast<char>(b)); }
    static V Zero() { return _mm_setzero_si128(); }
    static V Equal(V a, V b) { return _mm_cmpeq_epi8(a, b); }
    // Bytes compared as signed: 0x80..0xFF are below 0x00..0x7F.
    static V GreaterThan(V a, V b) { return _mm_cmpgt_epi8(a, b); }
    static V And(V a, V b) { return _mm_and_si128(a, b); }
    static V Or(V a, V b) { return _mm_or_si128(a, b); }
    static V AndNot(V a, V b) { return _mm_andnot_si128(a, b); }  // ~a & b
    // Bytes of `a` where `mask` is 0xFF, of `b` where it is 0.
    static V Select(V mask, V a, V b) { return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b)); }
    static std::uint32_t HighBits(V v) { return static_cast<std::uint32_t>(_mm_movemask_epi8(v)); }
    // Byte k of the result is byte k - 1 of `v`; byte 0 is the last byte of `before`.
    static V ShiftInOne(V v, V before) { return _mm_or_si128(_mm_slli_si128(v, 1), _mm_srli_si128(before, 15)); }
    // Set bits of a 16-bit mask, without assuming a popcount instruction.
    static unsigned BitCount(std::uint32_t x) {
        x = x - ((x >> 1) & 0x5555u);
        x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
        x = (x + (x >> 4)) & 0x0F0Fu;
        return (x + (x >> 8)) & 0x1Fu;
    }
    static unsigned TrailingZeros(std::uint32_t x) { return x == 0 ? 32u : static_cast<unsigned>(__builtin_ctz(x)); }
#if defined(__x86_64__)
    static unsigned TrailingZeros(std::uint64_t x) { return x == 0 ? 64u : static_cast<unsigned>(__builtin_ctzll(x)); }
#endif
    // Leading zeros of a mask that is not 0.
    static unsigned LeadingZeros(std::uint32_t x) { return static_cast<unsigned>(__builtin_clz(x)); }
#if defined(__x86_64__)
    static unsigned LeadingZeros(std::uint64_t x) { return static_cast<unsigned>(__builtin_clzll(x)); }
#endif
    static void Prefetch(const std::uint8_t* p) { _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0); }
};

#endif

// Pixel masks of one encoder block: 64 bits where registers are 64 bits
// wide, 32 bits on 32-bit x86, where a 64-bit mask costs two registers and
// every shift and count of it a few instructions.
#if defined(__x86_64__)
using BlockMask = std::uint64_t;
#else
using BlockMask = std::uint32_t;
#endif

}  // namespace
}  // namespace grp::kernels
