/*
 * Supplies helpers for pictures: a pixel allocation that reports failure by null instead of
 * throwing, a count with thousands separators, and a size check that uses that count in its
 * message.
 */
#include "tools/picture.h"

#include <new>

#include "tools/readers.h"

namespace grp_tool {

std::unique_ptr<std::uint8_t[]> AllocatePixels(std::size_t bytes) {
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[bytes == 0 ? 1 : bytes]);
}

std::string FormatCount(std::uint64_t n) {
    std::string digits = std::to_string(n);
    // Works from the right, so insertions do not shift the places still to come: 1234567 gets
    // commas at 4, then 1, giving 1,234,567.
    for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

bool WithinLimits(std::uint64_t width, std::uint64_t height, const ReadLimits& limits, const std::string& kind,
                  std::string& error) {
    // The sides are tested first, so the product is formed only from bounded factors.
    if (width <= limits.maxSide && height <= limits.maxSide && width * height <= limits.maxPixels) return true;
    error = kind + " of " + std::to_string(width) + "x" + std::to_string(height) + ": larger than the tool reads (" +
            FormatCount(limits.maxPixels) + " pixels)";
    return false;
}

}  // namespace grp_tool
