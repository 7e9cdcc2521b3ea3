// A picture as the tool's input readers give it: palette indices with their
// colour table, or true colour (RGBA, 8 bits a channel), with the notes a
// reader has for the user (more frames in the file, and the like).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "grp/limits.h"

namespace grp_tool {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};

// The largest picture the tool reads (the reasons are in grp/limits.h).
// Readers check a file's dimensions against these before they allocate
// anything for its pixels.
struct ReadLimits {
    std::uint64_t maxPixels = grp::kMaxInputPixels;
    std::uint32_t maxSide = grp::kMaxInputSide;  // width or height
};

// A block of pixels (freed with std::free).
struct FreePixels {
    void operator()(std::uint8_t* block) const { std::free(block); }
};
using PixelStorage = std::unique_ptr<std::uint8_t[], FreePixels>;

// Room for pixels, not zeroed (a reader fills every byte it hands on).
// Null when memory runs out.
PixelStorage AllocatePixels(std::size_t bytes);

// Every byte of [bytes, bytes + count) OR-ed together: a row's indices'
// OR, whose range a palette step needs.
std::uint8_t OrOfBytes(const std::uint8_t* bytes, std::size_t count);

struct Picture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Indexed: one byte a pixel, rows of (width + 3) & ~3 bytes (the stride
    // an 8-bit DIB has, so the rows can be saved where they lie).
    // True colour: four bytes a pixel (r, g, b, a), rows of width * 4 bytes.
    bool indexed = false;
    std::size_t stride = 0;
    // Memory row 0; the bottom row of the picture when `bottomUp`, else the
    // top row. Points into `storage`, or into the input file's bytes when a
    // reader views them where they lie (the file must then outlive this).
    const std::uint8_t* pixels = nullptr;
    bool bottomUp = false;
    PixelStorage storage;
    std::vector<Rgba> palette;  // indexed: the colour table, alpha from the file's transparency
    // Indexed: every pixel's index OR-ed together where the reader took it
    // on its way (so the range needs no scan of its own); -1: not known.
    int indexOr = -1;
    std::string kind;           // "8-bit palette PNG", "RLE8 BMP", ...
    std::vector<std::string> notes;

    // Picture row y, 0 being the top row.
    const std::uint8_t* Row(std::int64_t y) const {
        const std::int64_t memoryRow = bottomUp ? height - 1 - y : y;
        return pixels + static_cast<std::size_t>(memoryRow) * stride;
    }
};

inline std::size_t IndexedStride(std::int64_t width) { return (static_cast<std::size_t>(width) + 3) & ~std::size_t{3}; }

// A count with thousands separators: 14212 -> "14,212".
std::string FormatCount(std::uint64_t n);

}  // namespace grp_tool
