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

// The same on bytes the reader may rearrange while it reads (a file's own
// buffer, to spare a new block); they are as they were when it returns.
using ReadInPlaceFunction = bool (*)(std::uint8_t* data, std::size_t size, const ReadLimits& limits, Picture& picture,
                                     std::string& error);

// Every frame of an animation, each as a viewer shows it (composited on the
// file's canvas), in order; all frames together within `limits.maxPixels`.
using ReadFramesFunction = bool (*)(const std::uint8_t* data, std::size_t size, const ReadLimits& limits,
                                    std::vector<Picture>& frames, std::string& error);

// What reading a file will allocate, told from its headers before the
// reader runs, so that a run can reserve it first (imageio/memory_budget.h).
struct ReadCost {
    std::uint64_t kept = 0;     // the pictures given (beyond the file's bytes)
    std::uint64_t working = 0;  // the reader's own memory, given back when the read ends
    std::uint64_t pixels = 0;  // of the pictures given, all frames together
    bool trueColour = false;   // RGBA pictures, which the colour steps then map onto a palette
};

// The cost of `read` (frames false) or `readFrames` (true). A file whose
// headers cannot be told costs nothing here: its reader refuses it.
using ReadCostFunction = ReadCost (*)(const std::uint8_t* data, std::size_t size, bool frames);

// Checks width x height against the limits; the error names the size.
bool WithinLimits(std::uint64_t width, std::uint64_t height, const ReadLimits& limits, const std::string& kind,
                  std::string& error);

}  // namespace grp_tool
