// The input readers, one file each. Each takes a whole file's bytes, checks
// the dimensions it claims against `limits` before it allocates, and gives a
// Picture, or false with a one-line `error` saying what is wrong with the file.
// None of them throws: running out of memory is the error "out of memory".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "imageio/picture.h"

namespace grp_tool {

using ReadFunction = bool (*)(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Picture& picture,
                              std::string& error);

// Every colour type and depth; 16-bit channels scaled to 8. Palette PNGs keep
// their indices (tRNS as the entries' alpha); the rest become true colour.
bool ReadPng(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Picture& picture, std::string& error);

// The first frame, indices exact, with the transparent index of its graphic
// control block as that entry's alpha; a note when the file has more frames.
bool ReadGif(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Picture& picture, std::string& error);

// 1/4/8-bit (8-bit uncompressed viewed where it lies in `data`), RLE4, RLE8,
// 16/24/32-bit true colour with or without bit fields; 40- to 124-byte
// headers; bottom-up or top-down rows.
bool ReadBmp(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Picture& picture, std::string& error);

// Checks width x height against the limits; the error names the size.
bool WithinLimits(std::uint64_t width, std::uint64_t height, const ReadLimits& limits, const std::string& kind,
                  std::string& error);

}  // namespace grp_tool
