// The colour steps in process: the 5-bit levels, the reduction's promises
// (5-bit colours, the budget used, the exact nearest entry), the two
// dithers, and the comparison that lets a rerun leave a pair alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "grp/byte_sink.h"
#include "grp/grp_image.h"
#include "grp/palette.h"
#include "tools/colour/colour_reduction.h"
#include "tools/existing_pair.h"

namespace {

namespace fs = std::filesystem;
using grp_tool::Dither;
using grp_tool::Rgba;

// A picture of RGBA pixels and its rows as the reduction takes them.
struct Rows {
    // The height isn't stored: View() works it out from the size of rgba, which must therefore
    // hold whole rows of width * 4 bytes.
    int width;
    std::vector<std::uint8_t> rgba;
    // Builds one pointer per row into rgba without copying, so the Rows object must outlive the
    // view and rgba must not grow while the view is in use.
    grp_tool::RgbaRows View() const {
        grp_tool::RgbaRows rows;
        rows.width = width;
        for (std::size_t y = 0; y * static_cast<std::size_t>(width) * 4 < rgba.size(); ++y) rows.rows.push_back(rgba.data() + y * static_cast<std::size_t>(width) * 4);
        return rows;
    }
};

// Calls `colour(x, y)` row by row, top row first. The alpha it returns is dropped and 255 stored,
// so these pictures are opaque throughout.
Rows Picture(int width, int height, auto colour) {
    Rows r{width, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgba c = colour(x, y);
            r.rgba.insert(r.rgba.end(), {c.r, c.g, c.b, 255});
        }
    }
    return r;
}

TEST(FiveBitLevels, TheNearestLevelAndItsWidenedValue) {
    struct Case {
        int value, level;
    };
    // Levels widen to 8l + l/4: 0, 8, 16, ..., 123, 132, ..., 247, 255.
    const Case cases[] = {{0, 0}, {3, 0}, {4, 0}, {5, 1}, {8, 1}, {127, 15}, {128, 16}, {251, 30}, {252, 31}, {255, 31}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(grp_tool::NearestLevel(static_cast<std::uint8_t>(c.value)), c.level);
    }
    // Neighbouring widened levels are 8 or 9 apart, so a whole value is at most 4 from the nearer
    // one, even in a gap of 9 such as 123 to 132.
    for (int v = 0; v < 256; ++v) {
        const int widened = grp_tool::WidenLevel(grp_tool::NearestLevel(static_cast<std::uint8_t>(v)));
        EXPECT_LE(std::abs(widened - v), 4) << v;  // rounding: half a level at most
    }
}

// Every colour of a reduction is a 5-bit colour; the budget is used where
// the picture has the colours; each pixel goes to its nearest entry.
TEST(Reduction, FiveBitColoursTheBudgetUsedAndTheNearestEntry) {
    const Rows photo = Picture(97, 61, [](int x, int y) {
        return Rgba{static_cast<std::uint8_t>(x * 255 / 96), static_cast<std::uint8_t>((x * y) % 256), static_cast<std::uint8_t>(y * 4), 255};
    });
    for (const Dither dither : {Dither::kNone, Dither::kDiffusion, Dither::kOrdered}) {
        for (int n : {2, 16, 100, 128}) {
            SCOPED_TRACE(std::to_string(n) + " colours, dither " + std::to_string(static_cast<int>(dither)));
            std::vector<std::uint8_t> out(97 * 61);
            std::vector<Rgba> palette;
            std::string error;
            ASSERT_TRUE(grp_tool::QuantizeRows(photo.View(), n, dither, out.data(), 97, palette, error)) << error;
            EXPECT_EQ(palette.size(), static_cast<std::size_t>(n));
            std::set<std::uint32_t> distinct;
            for (const Rgba& c : palette) {
                // A channel value that survives rounding to a level and widening again is exactly
                // one of the 32 widened values.
                for (const std::uint8_t v : {c.r, c.g, c.b}) EXPECT_EQ(grp_tool::WidenLevel(grp_tool::NearestLevel(v)), v);
                distinct.insert(std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b);
            }
            EXPECT_EQ(distinct.size(), palette.size()) << "two entries alike";
            const std::set<std::uint8_t> used(out.begin(), out.end());
            // Up to 8 entries may go without a pixel: with 100 colours at least 92 must appear in
            // the output. For a budget of 2 this check can't fail.
            EXPECT_GE(used.size() + 8, static_cast<std::size_t>(n)) << "the budget left unused";
            // A dither may put a pixel on an entry other than its nearest to get the right average
            // over an area, so the exact check below holds only without one.
            if (dither != Dither::kNone) continue;
            for (std::size_t p = 0; p < out.size(); ++p) {
                const std::uint8_t* c = &photo.rgba[4 * p];
                // Plain squared RGB distance from the original 8-bit pixel, not from its 5-bit
                // rounding, which could have another nearest entry.
                auto d = [&](const Rgba& e) { return (c[0] - e.r) * (c[0] - e.r) + (c[1] - e.g) * (c[1] - e.g) + (c[2] - e.b) * (c[2] - e.b); };
                int best = 0;
                for (std::size_t k = 1; k < palette.size(); ++k) {
                    // The strict comparison keeps the lowest index on a tie, so the output has to
                    // settle ties the same way.
                    if (d(palette[k]) < d(palette[static_cast<std::size_t>(best)])) best = static_cast<int>(k);
                }
                ASSERT_EQ(out[p], best) << "pixel " << p << " not on its nearest entry";
            }
        }
    }
}

// Fewer 5-bit colours than the budget: every one of them, and each pixel on its own.
TEST(Reduction, AllTheFiveBitColoursWhenTheyFit) {
    // One row with each grey once. The 256 values fall on 32 levels, well under the budget of 128,
    // so the palette must have exactly 32 entries.
    const Rows grey = Picture(256, 1, [](int x, int) { return Rgba{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x), 255}; });
    std::vector<std::uint8_t> out(256);
    std::vector<Rgba> palette;
    std::string error;
    ASSERT_TRUE(grp_tool::QuantizeRows(grey.View(), 128, Dither::kNone, out.data(), 256, palette, error)) << error;
    ASSERT_EQ(palette.size(), 32u);
    int worst = 0;
    long sum = 0;
    for (int x = 0; x < 256; ++x) {
        const int e = std::abs(palette[out[static_cast<std::size_t>(x)]].r - x);
        worst = std::max(worst, e);
        sum += e;
    }
    EXPECT_EQ(worst, 4) << "rounded to the nearest level (truncation gives 7)";
    // Rounding errors in a gap of 8 add up to 16 and in a gap of 9 to 20. With 24 and 7 such gaps
    // the sum is 524, a mean of about 2.05, just under the limit.
    EXPECT_LT(static_cast<double>(sum) / 256.0, 2.1) << "truncation gives 2.63";
}

// The ordered dither: a flat area on an entry stays flat; between two
// entries it mixes them in a fixed pattern that repeats every 8 pixels.
TEST(Reduction, OrderedDitherKeepsFlatAreasAndRepeatsItsPattern) {
    // 132 is an entry itself, so the flat picture has no error to spread. 66 is midway between
    // entries 0 and 1, so both must appear and entry 2 must not.
    const std::vector<Rgba> palette = {{0, 0, 0, 255}, {132, 132, 132, 255}, {255, 255, 255, 255}};
    const Rows flat = Picture(16, 16, [](int, int) { return Rgba{132, 132, 132, 255}; });
    const Rows between = Picture(16, 16, [](int, int) { return Rgba{66, 66, 66, 255}; });
    std::vector<std::uint8_t> out(16 * 16);
    std::string error;
    ASSERT_TRUE(grp_tool::RemapRows(flat.View(), palette, Dither::kOrdered, out.data(), 16, error)) << error;
    EXPECT_EQ(std::set<std::uint8_t>(out.begin(), out.end()), std::set<std::uint8_t>{1});
    ASSERT_TRUE(grp_tool::RemapRows(between.View(), palette, Dither::kOrdered, out.data(), 16, error)) << error;
    EXPECT_EQ(std::set<std::uint8_t>(out.begin(), out.end()), (std::set<std::uint8_t>{0, 1}));
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // Compares the top left 8x8 block with the one 8 pixels right and 8 down, so the
            // pattern is checked along both axes at once.
            EXPECT_EQ(out[static_cast<std::size_t>(y * 16 + x)], out[static_cast<std::size_t>((y + 8) * 16 + x + 8)]) << x << "," << y;
        }
    }
    std::vector<std::uint8_t> again(16 * 16);
    ASSERT_TRUE(grp_tool::RemapRows(between.View(), palette, Dither::kOrdered, again.data(), 16, error)) << error;
    EXPECT_EQ(again, out);
}

// Saves one small picture's GRP and palette bytes in memory, then lets the test place them, or
// altered copies, in a scratch folder and compare the folder with the same view.
class ExistingPairTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time apart, and the removal
        // below clears what an earlier process with the same id may have left.
        dir_ = fs::temp_directory_path() / ("grp-existing-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // A 3x2 picture, top-down, one colour an index.
        pixels_ = {1, 1, 2, 0, 0, 0, 3, 3, 3, 0, 0, 0};
        for (std::size_t k = 0; k < 4; ++k) {
            table_[4 * k] = static_cast<std::uint8_t>(k * 60), table_[4 * k + 1] = 200, table_[4 * k + 2] = 17;
        }
        // The view only points at pixels_ and table_, which are members so that they outlive SetUp
        // and are still there when Compare() runs.
        view_.width = 3;
        view_.height = -2;
        view_.bits = pixels_.data();
        view_.colours = table_.data();
        view_.colourCount = 128;
        // The expected bytes come from the library's own writers, so this test covers the
        // comparison, not the encoding.
        grp::ByteSink grp(grpBytes_);
        grp::EncodeGrpImage(view_, grp);
        ASSERT_TRUE(grp.Finish());
        grp::ByteSink pal(palBytes_);
        grp::WritePaletteFile(view_, pal);
        ASSERT_TRUE(pal.Finish());
    }
    // googletest calls this even when an ASSERT in SetUp fails, so the folder doesn't stay behind.
    void TearDown() override { fs::remove_all(dir_); }
    void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        // The temporary stream truncates an old file and closes at the end of the statement, so
        // the bytes are on hand for the next Compare(). It would also write through a symlink, so
        // the test removes a link before writing to its name.
        std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    grp_tool::ExistingPair Compare() { return grp_tool::CompareWithSaved(view_, (dir_ / "a.GRP").string(), (dir_ / "a.pal").string()); }

    fs::path dir_;
    std::vector<std::uint8_t> pixels_;
    std::array<std::uint8_t, 128 * 4> table_{};
    grp::ImageView view_;
    std::vector<std::uint8_t> grpBytes_, palBytes_;
};

// The palette decides first: unless it matches, the answer is kDifferent, even beside an identical
// image. With a matching palette, the image decides between kSame and kSamePalette.
TEST_F(ExistingPairTest, OnlyTheVeryBytesInPlainFilesAreTheSame) {
    using grp_tool::ExistingPair;
    EXPECT_EQ(Compare(), ExistingPair::kDifferent) << "nothing there";
    Write("a.pal", palBytes_);
    EXPECT_EQ(Compare(), ExistingPair::kSamePalette) << "no image";
    Write("a.GRP", grpBytes_);
    EXPECT_EQ(Compare(), ExistingPair::kSame);
    std::vector<std::uint8_t> longer = grpBytes_;
    // The saved file still begins with all the expected bytes, so comparing just that prefix would
    // wrongly find it the same.
    longer.push_back(0xFF);
    Write("a.GRP", longer);
    EXPECT_EQ(Compare(), ExistingPair::kSamePalette) << "a byte more";
    std::vector<std::uint8_t> changed = palBytes_;
    // Byte 255 is the low byte of the last of 128 two-byte entries, so a comparison that stops
    // early misses the change.
    changed[255] ^= 2;
    Write("a.GRP", grpBytes_);
    Write("a.pal", changed);
    EXPECT_EQ(Compare(), ExistingPair::kDifferent) << "one bit of the palette";
    // Links are never read through: the save refuses them.
    Write("real.pal", palBytes_);
    fs::remove(dir_ / "a.pal");
    fs::create_symlink(dir_ / "real.pal", dir_ / "a.pal");
    EXPECT_EQ(Compare(), ExistingPair::kDifferent) << "a link in the palette's place";
    fs::remove(dir_ / "a.pal");
    // A plain, matching palette is back in place, so the remaining cases turn on the image alone.
    Write("a.pal", palBytes_);
    Write("real.GRP", grpBytes_);
    fs::remove(dir_ / "a.GRP");
    fs::create_symlink(dir_ / "real.GRP", dir_ / "a.GRP");
    EXPECT_EQ(Compare(), ExistingPair::kSamePalette) << "a link in the image's place";
    fs::remove(dir_ / "a.GRP");
    // An ordinary blocking open of a FIFO for reading waits for a writer, and there is none here,
    // so a comparison that opened it that way would hang the test.
    ASSERT_EQ(::mkfifo((dir_ / "a.GRP").c_str(), 0600), 0);
    EXPECT_EQ(Compare(), ExistingPair::kSamePalette) << "a FIFO is never opened";
}

}  // namespace
