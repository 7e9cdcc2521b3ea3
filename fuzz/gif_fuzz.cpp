// The GIF reader on arbitrary bytes: it must never crash, read outside the
// bytes or leave a picture that is inconsistent with what it claims.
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
    if (!grp_tool::ReadGif(data, size, limits, picture, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (!picture.indexed || picture.width <= 0 || picture.height <= 0 ||
        picture.stride != grp_tool::IndexedStride(picture.width) || picture.palette.empty()) {
        std::abort();
    }
    // Every pixel readable (the sanitizers check the bounds).
    unsigned sum = 0;
    for (std::int64_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* row = picture.Row(y);
        for (std::int32_t x = 0; x < picture.width; ++x) sum += row[x];
    }
    return sum == 0xFFFFFFFF;
}
