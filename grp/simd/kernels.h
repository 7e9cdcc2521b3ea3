// The kernels behind the encoder and the decoder: one `const Kernels` per
// instruction set (kernels_plain.cpp, kernels_sse2.cpp, kernels_avx2.cpp,
// each built with its own flags), rows of the table in code_path.cpp, looked
// up once per call by KernelsFor(). Internal to grp/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "grp/code_path.h"

namespace grp::kernels {

// Where the decoder stands, handed to a kernel and taken back from it.
// A kernel decodes whole tokens of the current row (and of the rows after
// it, where `width` allows) while it can: it reads
// data[at - 1] up to data[end] (end + 1 <= the file's size, at >= 1) and
// writes pixels at `out`, taking a token only while out + its pixels <= stop;
// it may store up to kDecodeSpill bytes past `stop` (the buffer keeps that room).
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
    // The output is large (a picture past the caches): whole lines of it may
    // be written with non-temporal stores, which the caller orders with the
    // row's fenceStores once the picture is done.
    bool stream = false;
    // The picture form once the first row's width is known: the kernel may
    // take a row's end and go on into the next row where the row has
    // `width` pixels, rowsLeft is above 0 and the byte after the end is no
    // 0xFF; each further row's stop is its first pixel + maxWidth or
    // rowsStop, whichever comes first. 0: it stops at every row's end.
    std::int64_t width = 0;
    std::int64_t maxWidth = 0;
    std::int64_t rowsLeft = 0;
    std::uint8_t* rowsStop = nullptr;
    // The current row's first pixel and first byte, and in the end those of
    // the row the kernel stopped in, and the row ends it took.
    std::uint8_t* rowOut = nullptr;
    std::size_t rowAt = 0;
    std::int64_t rowEnds = 0;
};
inline constexpr std::size_t kDecodeSpill = 160;

// Where the encoder stands in a row. A kernel encodes whole tokens from
// pixels[at] while out < outEnd, in blocks and the row's last block or less,
// writing at most kEncodeSpill bytes past outEnd; it stops at a token
// boundary (the row's end, or where the output is full), from which the
// plain loop can go on.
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
// Makes the non-temporal stores of earlier decodeChunks calls visible to
// other threads as ordinary stores are.
using FenceStoresFn = void (*)();

// One instruction set's kernels. A null block or chunk kernel leaves the
// whole row to the plain loop (the plain row has none).
struct Kernels {
    EncodeBlocksFn encodeBlocks;
    DecodeChunksFn decodeChunks;
    AllBelow128Fn allBelow128;
    FenceStoresFn fenceStores;  // null: the row's decodeChunks never streams
};

// The plain row, always built.
extern const Kernels kPlainKernels;

// The kernels of the path a call with `path` runs (ResolveCodePath()).
const Kernels& KernelsFor(CodePath path);

}  // namespace grp::kernels
