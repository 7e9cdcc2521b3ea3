// What the PNG writer's two halves share (internal to imageio/): a slice of
// the filtered rows and what its compression gives. png_output.cpp cuts the
// rows into slices, compresses them at the same time (png_deflate.cpp) and
// joins the results into IDAT chunks: each slice's raw deflate data ends on
// a byte boundary and, but for the last slice's, without a final block, so
// that the slices' data make one stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace grp_tool::png {

// An allocator whose resize leaves new bytes as they are, so that room sized
// for a compressor's worst case costs only the pages it writes.
template <typename T>
struct NoInitAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = NoInitAllocator<U>;
    };
    NoInitAllocator() = default;
    template <typename U>
    NoInitAllocator(const NoInitAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using Bytes = std::vector<std::uint8_t, NoInitAllocator<std::uint8_t>>;

inline constexpr std::size_t kWindow = 32768;
// A slice gets at least this many filtered bytes: below it, starting a
// thread costs more than it saves.
inline constexpr std::size_t kMinSliceBytes = std::size_t{1} << 18;

struct Slice {
    std::size_t firstRow = 0, rows = 0;
    bool first = false, last = false;
    Bytes compressed;                      // this slice's IDAT data (the first's begins with the zlib header)
    std::vector<std::uint32_t> pieceCrcs;  // CRC-32 of "IDAT" and each piece of at most kMaxChunkBytes
    std::uint32_t adler = 1;               // of its filtered bytes
    std::size_t filteredBytes = 0;
    bool ok = false;
    bool outOfMemory = false;
};

// How a picture is compressed: libdeflate's level, the zlib level it
// compares to (the header's FLEVEL), whether zlib's level 9 with the window
// before each slice is tried too, and whether zlib's run lengths (level 1,
// Z_RLE) do it instead.
struct Method {
    int level;
    int zlibLevel;
    bool alsoZlib;
    bool runLengths;
};

// The method for a `level` of WritePalettePng (kFastPng: chosen from a sample
// of the rows).
Method ChooseMethod(const std::uint8_t* pixels, std::size_t width, std::size_t height, int level);

// Compresses the filtered rows of `slice` into slice.compressed (after the
// zlib header in the first slice) and sets its Adler-32, its size and ok;
// then FinishSlice. Never throws: a failure leaves ok false.
void DeflateSlice(const std::uint8_t* pixels, std::size_t width, Method method, Slice& slice) noexcept;

// The IDAT pieces' CRCs, computed in the slice's thread.
void FinishSlice(Slice& slice);

// The zlib header: deflate with a 32 KiB window, no dictionary, the level's
// class in FLEVEL, and the check bits that make it a multiple of 31.
inline void PutZlibHeader(int zlibLevel, std::uint8_t* out) {
    const unsigned flevel = zlibLevel <= 1 ? 0 : zlibLevel <= 5 ? 1 : zlibLevel == 6 ? 2 : 3;
    const unsigned cmf = 0x78;
    unsigned flg = flevel << 6;
    flg += 31 - (cmf * 256 + flg) % 31;
    out[0] = static_cast<std::uint8_t>(cmf);
    out[1] = static_cast<std::uint8_t>(flg);
}

// The filtered row of picture row `y` into `out` (1 + width bytes): filter
// "none", or "up" where the row repeats the one above (it becomes zeros).
inline void FilterRow(const std::uint8_t* pixels, std::size_t width, std::size_t y, std::uint8_t* out) {
    const std::uint8_t* row = pixels + y * width;
    if (y > 0 && std::memcmp(row, row - width, width) == 0) {
        out[0] = 2;
        std::memset(out + 1, 0, width);
    } else {
        out[0] = 0;
        std::memcpy(out + 1, row, width);
    }
}

}  // namespace grp_tool::png
