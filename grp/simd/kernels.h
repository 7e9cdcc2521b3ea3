// The vector kernels behind the encoder and the decoder, one set per
// instruction set (kernels_sse2.cpp, kernels_avx2.cpp, each built with its
// own flags), chosen per call through code_path.h. Internal to grp/.
#pragma once

#include <cstddef>
#include <cstdint>

namespace grp::kernels {

// Where the decoder stands, handed to a kernel and taken back from it.
// A kernel decodes whole tokens of the current row while it can: it reads
// data[at - 1] up to data[end] (end + 1 <= the file's size, at >= 1) and
// writes pixels at `out`, taking a token only while out + its pixels <= stop;
// it may store up to kSpill bytes past `stop` (the buffer keeps that room).
// It stops before anything it does not take in one go: a row end, a fault,
// a limit. The caller goes on from there byte by byte.
struct DecodeCursor {
    const std::uint8_t* data;
    std::size_t at;
    std::size_t end;
    std::uint8_t* out;
    std::uint8_t* stop;
    std::int64_t runs;
    std::int64_t values;  // value bytes: literals and the values of runs
};
inline constexpr std::size_t kSpill = 160;

// Where the encoder stands in a row. A kernel encodes whole tokens from
// pixels[at] while more than one of its blocks is left and out < outEnd,
// writing at most kEncodeSpill bytes past outEnd; it stops at a token
// boundary, from which the plain loop can go on.
struct EncodeCursor {
    const std::uint8_t* pixels;
    std::int64_t at;
    std::int64_t width;
    std::uint8_t* out;
    std::uint8_t* outEnd;
    // The row encoded after this one, asked for ahead as this one is read (a
    // hint: never read; this row itself when there is none).
    const std::uint8_t* next;
};
inline constexpr std::size_t kEncodeSpill = 128;

using EncodeBlocksFn = void (*)(EncodeCursor& cursor);
using DecodeChunksFn = void (*)(DecodeCursor& cursor);
// True when none of `count` pixels has its high bit set.
using AllBelow128Fn = bool (*)(const std::uint8_t* pixels, std::int64_t count);

#if defined(GRP_HAVE_SSE2)
void EncodeBlocksSse2(EncodeCursor& cursor);
void DecodeChunksSse2(DecodeCursor& cursor);
bool AllBelow128Sse2(const std::uint8_t* pixels, std::int64_t count);
#endif
#if defined(GRP_HAVE_AVX2)
void EncodeBlocksAvx2(EncodeCursor& cursor);
void DecodeChunksAvx2(DecodeCursor& cursor);
bool AllBelow128Avx2(const std::uint8_t* pixels, std::int64_t count);
#endif

}  // namespace grp::kernels
