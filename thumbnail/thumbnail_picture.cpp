#include "thumbnail/thumbnail_picture.h"

#include <algorithm>
#include <array>

#include "grp/palette.h"

namespace grp_thumbnail {

namespace {

// The source pixel for target pixel `k` of `target` when `source` pixels are
// scaled to `target`: the one under the target pixel's centre.
std::int64_t Nearest(std::int64_t k, std::int64_t source, std::int64_t target) { return (2 * k + 1) * source / (2 * target); }

}  // namespace

grp::DecodeResult MakeThumbnail(const std::uint8_t* grp, std::size_t grpSize, const std::uint8_t* palette,
                                std::size_t paletteSize, std::uint32_t side, Thumbnail& out) {
    out = {};
    grp::DecodedGrp image;
    const grp::DecodeResult result = grp::DecodeGrpImage(grp, grpSize, image);
    if (result.status != grp::GrpStatus::kOk || image.width == 0 || image.height == 0) return result;
    std::array<grp::Rgb, grp::kPaletteEntries> colours = grp::GreyRamp();
    if (palette != nullptr) {
        std::array<grp::Rgb, grp::kPaletteEntries> read;
        if (grp::DecodePaletteFile(palette, paletteSize, read)) colours = read;
    }
    // Fit into side x side, the proportions kept, never enlarged; at least
    // one pixel each way.
    const std::int64_t limit = std::clamp<std::int64_t>(side, 1, kMaxSide);
    std::int64_t width = image.width, height = image.height;
    if (width > limit || height > limit) {
        if (width >= height) {
            height = std::max<std::int64_t>(1, height * limit / width);
            width = limit;
        } else {
            width = std::max<std::int64_t>(1, width * limit / height);
            height = limit;
        }
    }
    out.width = width;
    out.height = height;
    out.bgra.resize(static_cast<std::size_t>(width * height * 4));
    const std::uint8_t* pixels = image.pixels.data();
    std::uint8_t* to = out.bgra.data();
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* row = pixels + Nearest(y, image.height, height) * image.width;
        for (std::int64_t x = 0; x < width; ++x) {
            // The reader gives indices below 0x80 only (higher bytes are
            // counts); the test keeps the table's bounds whatever it gives.
            const std::uint8_t index = row[Nearest(x, image.width, width)];
            const grp::Rgb colour = index < grp::kPaletteEntries ? colours[index] : grp::Rgb{};
            *to++ = colour.blue;
            *to++ = colour.green;
            *to++ = colour.red;
            *to++ = 0xFF;
        }
    }
    return result;
}

}  // namespace grp_thumbnail
