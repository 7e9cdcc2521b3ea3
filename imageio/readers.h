// What an input reader is. Each takes a whole file's bytes, checks the
// dimensions it claims against `limits` before it allocates, and gives a
// Picture, or false with a one-line `error` saying what is wrong with the file.
// None of them throws: running out of memory is the error "out of memory".
// The readers themselves are rows of the table in input_formats.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imageio/picture.h"

namespace grp_tool {

// The first (or only) picture of a file.
using ReadFunction = bool (*)(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Picture& picture,
                              std::string& error);

// Every frame of an animation, each as a viewer shows it (composited on the
// file's canvas), in order; all frames together within `limits.maxPixels`.
using ReadFramesFunction = bool (*)(const std::uint8_t* data, std::size_t size, const ReadLimits& limits,
                                    std::vector<Picture>& frames, std::string& error);

// Checks width x height against the limits; the error names the size.
bool WithinLimits(std::uint64_t width, std::uint64_t height, const ReadLimits& limits, const std::string& kind,
                  std::string& error);

}  // namespace grp_tool
