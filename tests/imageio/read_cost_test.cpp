// The run's memory budget and what each reader says a read will cost
// before it runs: the budget never grants more than its total, jobs that
// wait never wait on each other, and each format's estimate covers the
// pictures its reader gives.
#include "imageio/memory_budget.h"

#include <gtest/gtest.h>
#include <gif_lib.h>
#include <png.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "imageio/input_formats.h"
#include "tests/support/picture_files.h"

namespace {

using grp_test::Bytes;
using grp_tool::MemoryBudget;
using grp_tool::MemoryReservation;
using Result = MemoryReservation::Result;

TEST(MemoryBudgetTest, GrantsWithinItsTotalAndRefusesWhatCanNeverFit) {
    MemoryBudget budget(100);
    MemoryReservation a(&budget), b(&budget);
    EXPECT_EQ(a.TryGrow(101), Result::kTooLarge);
    EXPECT_EQ(a.held(), 0u);
    EXPECT_EQ(a.TryGrow(60), Result::kGranted);
    EXPECT_EQ(b.TryGrow(50), Result::kBusy);
    EXPECT_EQ(b.held(), 0u);
    EXPECT_EQ(b.TryGrow(40), Result::kGranted);
    EXPECT_EQ(a.TryGrow(30), Result::kGranted);  // less than held: held stays
    EXPECT_EQ(a.held(), 60u);
    a.Release();
    EXPECT_EQ(b.TryGrow(100), Result::kGranted);
    EXPECT_EQ(budget.peak(), 100u);
    MemoryReservation unlimited;
    EXPECT_EQ(unlimited.TryGrow(UINT64_MAX), Result::kGranted);
}

// Jobs of random needs side by side, as -j runs them: some read a stream
// (grow while holding), the rest give back and wait. All finish, and what
// they held together never passed the total.
TEST(MemoryBudgetTest, JobsSideBySideStayWithinTheTotalAndAllFinish) {
    for (const unsigned jobs : {2u, 8u, 32u}) {
        MemoryBudget budget(1000);
        std::atomic<unsigned> finished{0};
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < jobs; ++t) {
            threads.emplace_back([&, t] {
                std::mt19937 random(t);
                for (int round = 0; round < 200; ++round) {
                    MemoryReservation memory(&budget);
                    const std::uint64_t file = 1 + random() % 300, need = file + random() % 700;
                    if (memory.TryGrow(file) == Result::kBusy) memory.Acquire(file);
                    Result result = memory.TryGrow(need);
                    if (result == Result::kBusy && t == 0) result = memory.Grow(need);  // the one stream
                    if (result == Result::kBusy) result = memory.Acquire(need);
                    ASSERT_EQ(result, Result::kGranted);
                    ASSERT_GE(memory.held(), need);
                    std::this_thread::yield();
                }
                ++finished;
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(finished, jobs);
        EXPECT_LE(budget.peak(), 1000u);
    }
}

Bytes Le(std::uint32_t v, int bytes) {
    Bytes out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
}

// A BMP of `bits` a pixel with a 40-byte info header; the pixels are zeros.
Bytes Bmp(std::int32_t width, std::int32_t height, int bits) {
    const std::uint32_t colours = bits <= 8 ? 1u << bits : 0;
    const std::uint32_t stride = (static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(bits) + 31) / 32 * 4;
    const std::uint32_t rows = static_cast<std::uint32_t>(height < 0 ? -height : height);
    const std::uint32_t offBits = 54 + 4 * colours;
    Bytes b = {'B', 'M'};
    for (const Bytes& part : {Le(offBits + stride * rows, 4), Le(0, 4), Le(offBits, 4), Le(40, 4),
                              Le(static_cast<std::uint32_t>(width), 4), Le(static_cast<std::uint32_t>(height), 4), Le(1, 2),
                              Le(static_cast<std::uint32_t>(bits), 2), Le(0, 4), Le(stride * rows, 4), Le(2835, 4),
                              Le(2835, 4), Le(colours, 4), Le(0, 4)}) {
        b.insert(b.end(), part.begin(), part.end());
    }
    b.resize(offBits + stride * rows, 0);
    return b;
}

class ReadCostTest : public grp_test::ScratchFolder {};

TEST_F(ReadCostTest, EachFormatCoversThePicturesItsReaderGives) {
    const std::vector<grp_test::Colour> grey = {{0, 0, 0}, {255, 255, 255}};
    grp_test::WritePng(dir_ / "palette.png", 300, 200, PNG_COLOR_TYPE_PALETTE, 8, Bytes(300 * 200, 1), grey);
    grp_test::WritePng(dir_ / "rgba.png", 301, 7, PNG_COLOR_TYPE_RGB_ALPHA, 8, Bytes(301 * 7 * 4, 9));
    grp_test::WriteGif(dir_ / "three.gif", 10, 10, {Bytes(100, 0), Bytes(100, 1), Bytes(100, 0)}, grey, -1);
    grp_test::WriteFile(dir_ / "eight.bmp", Bmp(33, -5, 8));
    grp_test::WriteFile(dir_ / "rgb.bmp", Bmp(33, 5, 24));
    grp_test::WriteFile(dir_ / "text.txt", Bytes{'h', 'e', 'l', 'l', 'o'});
    struct Case {
        const char* file;
        bool frames;
        std::uint64_t pixels;
        bool trueColour;
        std::uint64_t kept;  // at least
    };
    constexpr std::uint64_t kSide = 16384;
    const Case cases[] = {
        {"palette.png", false, 60000, false, 300 * 200},
        {"rgba.png", false, 301 * 7, true, 301 * 7 * 4},
        {"three.gif", false, 100, true, 400},
        {"three.gif", true, 300, true, 1200},
        {"eight.bmp", false, 33 * 5, false, 0},  // viewed where it lies in the file
        {"rgb.bmp", false, 33 * 5, true, 33 * 5 * 4},
        {GRP_TEST_DATA_DIR "/arithmetic-progressive-16384.jpg", false, kSide * kSide, true, kSide * kSide * 4},
        {"text.txt", false, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes bytes = grp_test::ReadFile(c.file[0] == '/' ? std::filesystem::path(c.file) : dir_ / c.file);
        const grp_tool::ReadCost cost = grp_tool::EstimateReadCost(bytes.data(), bytes.size(), c.frames);
        EXPECT_EQ(cost.pixels, c.pixels);
        EXPECT_EQ(cost.trueColour, c.trueColour);
        EXPECT_GE(cost.kept, c.kept);
        EXPECT_LE(cost.kept, c.kept * 2 + 4096);
    }
    // A progressive JPEG keeps every block's coefficients while it is read:
    // 4:2:0 at 16384 square, 1.5 components of 128 bytes a block of 64 pixels.
    const Bytes jpeg = grp_test::ReadFile(GRP_TEST_DATA_DIR "/arithmetic-progressive-16384.jpg");
    EXPECT_EQ(jpeg.size(), 366u);
    EXPECT_GE(grp_tool::EstimateReadCost(jpeg.data(), jpeg.size(), false).working, kSide * kSide * 3);
    // Damaged headers cost nothing: their readers refuse them.
    Bytes png = grp_test::ReadFile(dir_ / "rgba.png");
    png.resize(30);
    EXPECT_EQ(grp_tool::EstimateReadCost(png.data(), png.size(), false).kept, 0u);
}

}  // namespace
