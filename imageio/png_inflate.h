// The filtered rows of a palette PNG whose image data is in slices that
// each inflate on their own (internal to imageio/): the PNGs png_output.cpp
// writes hold one IDAT a slice, each slice's deflate data ending on a byte
// boundary between two blocks and needing none of the data before it. Such
// slices are inflated at the same time, each unfiltered into its rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "imageio/png_slices.h"

namespace grp_tool::png {

// An IDAT chunk's data where it lies in a PNG file's bytes: its type is
// the 4 bytes before it, its CRC the 4 after.
struct ImageChunk {
    const std::uint8_t* data;
    std::size_t size;
};

// The rows of the zlib stream that `chunks` (the IDATs' data, in order)
// hold, inflated and unfiltered into `pixels` (`rows` rows of `width`
// indices, `stride` bytes apart, each row's padding zeroed) on up to
// `threads` threads (at most kMostSliceThreads), when the stream shows
// that it can: no more than kMostSlices chunks, each chunk's CRC right
// (checked in its slice's thread), of which chunk k of n gives
// rows rows * k / n up to rows * (k + 1) / n (the writer's slices), each
// chunk but the last ends exactly between two blocks (none of them final)
// and the last with the final block and the Adler-32, which matches the
// filtered rows, whose filters are all known. A slice that refers to data
// before it is inflated again once the slice before is done, with that
// slice's last 32 KiB as its window. False where any of this does not hold
// (`pixels` then holds nothing of use): the caller inflates the stream in
// one piece. Where it returns true and `pixelOr` is given, *pixelOr is every
// pixel OR-ed together (taken from each row while it is in the cache, so that
// no one scans the picture again for its range). Never throws.
bool InflateSlices(std::span<const ImageChunk> chunks, std::size_t width, std::size_t rows, std::size_t stride,
                   unsigned threads, std::uint8_t* pixels, std::uint8_t* pixelOr = nullptr) noexcept;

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

// What InflateSlices allocates at most for `filteredBytes` of rows: for
// each slice (no more than kMostSlices) the first rows that wait and a
// window, for each thread (no more than kMostSliceThreads) a buffer and
// zlib's state.
inline constexpr std::size_t kMostSlices = 64;
inline constexpr unsigned kMostSliceThreads = 16;
std::uint64_t SlicesWorkingBytes(std::uint64_t filteredBytes);

}  // namespace grp_tool::png
