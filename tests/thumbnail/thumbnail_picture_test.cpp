// The thumbnail's picture: its size for each request, the pixels taken, the
// palette file or the grey ramp, and files that give no thumbnail.
#include "thumbnail/thumbnail_picture.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "grp/palette.h"
#include "tests/support/reference_encoder.h"

namespace grp_thumbnail {
namespace {

// A picture whose index at (x, y) is (x + 3 y) % 128, as a GRP file.
std::vector<std::uint8_t> Picture(std::int64_t width, std::int64_t height) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height));
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) pixels[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint8_t>((x + 3 * y) % 128);
    }
    return grp_test::ReferenceEncode(pixels, width, height);
}

TEST(ThumbnailPicture, FitsTheSquareKeepingTheProportions) {
    const struct {
        std::int64_t width, height;
        std::uint32_t side;
        std::int64_t expectedWidth, expectedHeight;
    } cases[] = {
        {160, 120, 256, 160, 120},      // smaller than asked: its own size
        {160, 120, 64, 64, 48},
        {300, 40, 100, 100, 13},
        {24, 200, 50, 6, 50},
        {1000, 1, 32, 32, 1},           // never less than one pixel
        {1, 1000, 32, 1, 32},
        {7, 5, 0, 1, 1},                // side 0 is taken as 1
        {3000, 30, 100000, 2560, 25},   // at most kMaxSide
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> grp = Picture(c.width, c.height);
        Thumbnail out;
        ASSERT_EQ(MakeThumbnail(grp.data(), grp.size(), nullptr, 0, c.side, out).status, grp::GrpStatus::kOk);
        EXPECT_EQ(out.width, c.expectedWidth) << c.width << "x" << c.height << " in " << c.side;
        EXPECT_EQ(out.height, c.expectedHeight) << c.width << "x" << c.height << " in " << c.side;
        EXPECT_EQ(out.bgra.size(), static_cast<std::size_t>(out.width * out.height * 4));
    }
}

TEST(ThumbnailPicture, TakesThePixelUnderEachCentreInThePalettesColours) {
    const std::vector<std::uint8_t> grp = Picture(10, 4);
    // A palette whose entry k is red k*2, green 255-k*2, blue 8 (bytes high first, 5 bits a channel).
    std::vector<std::uint8_t> palette;
    for (int k = 0; k < 128; ++k) {
        const int r = (k * 2) >> 3, g = (255 - k * 2) >> 3, b = 8 >> 3;
        const int word = g << 11 | r << 6 | b << 1;
        palette.push_back(static_cast<std::uint8_t>(word >> 8));
        palette.push_back(static_cast<std::uint8_t>(word & 0xFF));
    }
    std::array<grp::Rgb, 128> colours;
    ASSERT_TRUE(grp::DecodePaletteFile(palette.data(), palette.size(), colours));
    Thumbnail out;
    ASSERT_EQ(MakeThumbnail(grp.data(), grp.size(), palette.data(), palette.size(), 5, out).status, grp::GrpStatus::kOk);
    ASSERT_EQ(out.width, 5);
    ASSERT_EQ(out.height, 2);
    for (std::int64_t y = 0; y < 2; ++y) {
        for (std::int64_t x = 0; x < 5; ++x) {
            // Centres: x 1, 3, 5, 7, 9 of 10; y 1, 3 of 4.
            const auto index = static_cast<std::size_t>(((2 * x + 1) + 3 * (2 * y + 1)) % 128);
            const std::uint8_t* p = &out.bgra[static_cast<std::size_t>((y * 5 + x) * 4)];
            EXPECT_EQ(p[0], colours[index].blue);
            EXPECT_EQ(p[1], colours[index].green);
            EXPECT_EQ(p[2], colours[index].red);
            EXPECT_EQ(p[3], 0xFF);
        }
    }
    // A palette file of another size counts as none: the grey ramp.
    const std::array<grp::Rgb, 128> grey = grp::GreyRamp();
    for (const std::size_t size : {std::size_t{0}, std::size_t{255}}) {
        ASSERT_EQ(MakeThumbnail(grp.data(), grp.size(), palette.data(), size, 10, out).status, grp::GrpStatus::kOk);
        EXPECT_EQ(out.bgra[4 * 5 + 2], grey[5].red) << size;
    }
}

TEST(ThumbnailPicture, GivesNothingForWhatIsNotAPicture) {
    const std::vector<std::uint8_t> whole = Picture(20, 20);
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    const std::vector<std::uint8_t> empty;
    const std::vector<std::uint8_t> endOnly = {0xFF};
    const std::vector<std::uint8_t> countFirst = {0x85, 0x01, 0xFF, 0xFF};
    for (const auto* bytes : {&cut, &empty, &endOnly, &countFirst}) {
        Thumbnail out;
        out.width = 9;
        out.bgra.assign(12, 1);
        MakeThumbnail(bytes->data(), bytes->size(), nullptr, 0, 64, out);
        EXPECT_TRUE(out.bgra.empty());
        EXPECT_EQ(out.width, 0);
    }
}

}  // namespace
}  // namespace grp_thumbnail
