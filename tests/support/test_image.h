// A picture built in memory as a host lays it out: a header with a 256-entry
// colour table (grp::PictureHeader), and bottom-up (or top-down) rows padded
// to 4 bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "grp/image_view.h"
#include "grp/picture_header.h"

namespace grp_test {

struct TestImage {
    grp::PictureHeader header;
    std::vector<std::uint8_t> bits;

    // `topFirst` holds width * height indices, top row first. Padding bytes
    // are filled with `pad`. A top-down image stores biHeight negated.
    static TestImage Make(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& topFirst,
                          std::uint8_t pad = 0, bool topDown = false) {
        TestImage image;
        image.header.SetSize(width, topDown ? -height : height);
        const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
        const std::size_t stride = (w + 3) & ~std::size_t{3};
        const std::size_t h = height > 0 ? static_cast<std::size_t>(height) : 0;
        image.bits.assign(stride * h + 1, pad);  // +1: a pointer past no row stays valid
        for (std::size_t r = 0; r < h; ++r) {
            const std::size_t memoryRow = topDown ? r : h - 1 - r;
            if (w > 0) std::memcpy(&image.bits[memoryRow * stride], &topFirst[r * w], w);
        }
        return image;
    }

    void SetColour(std::size_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
        header.SetColour(index, red, green, blue);
    }
    grp::ImageView View() const { return header.View(bits.data()); }
};

}  // namespace grp_test
