#include "imageio/picture.h"

#include <cstring>

#include "grp/large_pages.h"
#include "imageio/readers.h"

namespace grp_tool {

// A large picture's block is made of large pages: a reader fills it once,
// from the top, and a fresh block's page faults cost as much as the filling.
PixelStorage AllocatePixels(std::size_t bytes) {
    return PixelStorage(static_cast<std::uint8_t*>(grp::AllocateLargeBlock(bytes)));
}

std::uint8_t OrOfBytes(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t words = 0;
    std::size_t k = 0;
    for (; k + 8 <= count; k += 8) {
        std::uint64_t w;
        std::memcpy(&w, bytes + k, 8);
        words |= w;
    }
    std::uint8_t all = 0;
    for (; k < count; ++k) all |= bytes[k];
    for (int i = 0; i < 8; ++i) all |= static_cast<std::uint8_t>(words >> (8 * i));
    return all;
}

std::string FormatCount(std::uint64_t n) {
    // Built front to back: inserting into the digits draws a false -Wrestrict
    // warning from GCC 12's inlined <string>.
    const std::string digits = std::to_string(n);
    std::string grouped;
    grouped.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where a multiple of three digits remains: 14212 gets one at i = 2, while
        // 212 gets none because i is 0.
        if (i != 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

bool WithinLimits(std::uint64_t width, std::uint64_t height, const ReadLimits& limits, const std::string& kind,
                  std::string& error) {
    // The sides are tested first: each then fits in 32 bits, so the 64-bit product cannot wrap
    // around and pass.
    if (width <= limits.maxSide && height <= limits.maxSide && width * height <= limits.maxPixels) return true;
    error = kind + " of " + std::to_string(width) + "x" + std::to_string(height) + ": larger than the tool reads (" +
            FormatCount(limits.maxPixels) + " pixels)";
    return false;
}

}  // namespace grp_tool
