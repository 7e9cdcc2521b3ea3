// The filtered rows of a palette PNG whose image data is in slices that
// each inflate on their own (internal to imageio/): the PNGs png_output.cpp
// writes hold one IDAT a slice, each slice's deflate data ending on a byte
// boundary between two blocks and needing none of the data before it. Such
// slices are inflated at the same time, each straight into its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace grp_tool::png {

struct ImageChunk {
    const std::uint8_t* data;
    std::size_t size;
};

// Inflates the zlib stream that `chunks` (the IDATs' data, in order) hold
// into `out`, exactly `rows` filtered rows of `rowBytes`, on up to `threads`
// threads, when the stream shows that it can: chunk k of n gives rows
// rows * k / n up to rows * (k + 1) / n (the writer's slices), each chunk
// but the last ends exactly between two blocks (none of them final) and the
// last with the final block and the Adler-32, which matches the rows. A
// slice that refers to data before it is inflated again once the slice
// before is in place, with that data as its window. False where any of
// this does not hold (`out` then holds nothing of use): the caller inflates
// the stream in one piece. Never throws.
bool InflateSlices(std::span<const ImageChunk> chunks, std::size_t rowBytes, std::size_t rows, unsigned threads,
                   std::uint8_t* out) noexcept;

// Whether InflateSlices is worth a try, before any work: the processor has
// at least kSliceCores cores; the rows are at most kSliceRatio times the
// image data (zlib, which can tell that a slice stands alone, inflates noise
// about 1.4 times and a sheet, 12-14 times smaller than its rows, about
// three times slower than libdeflate, but long runs 30 times slower: it
// copies a match a few bytes at a time); and the chunks look like the
// writer's slices: at least two, no more than it would cut `rows` rows of
// `rowBytes` into, and each but the last ending as a slice does (an empty
// stored block). Foreign PNGs, whose IDATs split the stream anywhere, go
// straight to the one-piece inflate.
inline constexpr unsigned kSliceCores = 4;
inline constexpr std::size_t kSliceRatio = 16;
bool WorthSlicing(std::span<const ImageChunk> chunks, std::size_t rowBytes, std::size_t rows, unsigned cores);

}  // namespace grp_tool::png
