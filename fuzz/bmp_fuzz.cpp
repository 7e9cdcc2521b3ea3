// The BMP reader (RLE4, RLE8 and every other kind) on arbitrary bytes: it
// must never crash or read outside the bytes, and what it accepts must be a
// whole picture: every row readable, within the bytes when viewed in place.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "imageio/readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    grp_tool::ReadLimits limits;
    limits.maxPixels = std::uint64_t{1} << 18;
    grp_tool::Picture picture;
    std::string error;
    if (!grp_tool::ReadBmp(data, size, limits, picture, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (picture.width <= 0 || picture.height <= 0) std::abort();
    const std::size_t rowBytes = picture.indexed ? static_cast<std::size_t>(picture.width) : 4u * static_cast<std::size_t>(picture.width);
    if (picture.stride < rowBytes) std::abort();
    if (picture.storage == nullptr) {  // viewed where it lies: inside the input
        const std::uint8_t* end = picture.pixels + picture.stride * static_cast<std::size_t>(picture.height);
        if (picture.pixels < data || end > data + size) std::abort();
    }
    unsigned sum = 0;
    for (std::int64_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* row = picture.Row(y);
        for (std::size_t x = 0; x < rowBytes; ++x) sum += row[x];
    }
    return sum == 0xFFFFFFFF;
}
