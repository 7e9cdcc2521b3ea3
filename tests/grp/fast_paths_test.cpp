// Every code path of the encoder and the decoder (grp::kAllCodePaths) against
// the plain references, on pictures made to hit their edges: runs across
// 16-, 32- and 64-pixel blocks, runs of 125..127 and 252..253, rows of pairs
// only, widths 1..67 and wider. A path this build or machine lacks is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "grp/grp_image.h"
#include "tests/support/decode_forms.h"
#include "tests/support/each_code_path.h"
#include "tests/support/reference_decoder.h"
#include "tests/support/reference_encoder.h"
#include "tests/support/test_image.h"
#include "tests/support/token_table.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class FastPaths : public grp_test::OnEachCodePath {};

INSTANTIATE_TEST_SUITE_P(EachPath, FastPaths, ::testing::ValuesIn(grp_test::NativeCodePaths()), grp_test::CodePathTestName);

// The kernel table: every path has its own name and, where this machine runs
// it, is run as asked; kBest is the widest of them, and a path this machine
// lacks falls back to a narrower one that it has.
TEST(CodePaths, EachPathHasItsRow) {
    std::set<std::string> names;
    grp::CodePath widest = grp::CodePath::kPlain;
    for (std::size_t k = 0; k < std::size(grp::kAllCodePaths); ++k) {
        const grp::CodePath path = grp::kAllCodePaths[k];
        EXPECT_TRUE(names.insert(grp::CodePathName(path)).second) << grp::CodePathName(path);
        EXPECT_STRNE(grp::CodePathName(path), "unknown");
        const grp::CodePath resolved = grp::ResolveCodePath(path);
        EXPECT_TRUE(grp::CodePathAvailable(resolved));
        if (grp::CodePathAvailable(path)) {
            EXPECT_EQ(resolved, path);
            widest = path;
        } else {
            const auto at = std::find(std::begin(grp::kAllCodePaths), std::end(grp::kAllCodePaths), resolved);
            EXPECT_LT(at - std::begin(grp::kAllCodePaths), static_cast<std::ptrdiff_t>(k)) << grp::CodePathName(path);
        }
    }
    EXPECT_EQ(grp::ResolveCodePath(grp::CodePath::kBest), widest);
    EXPECT_TRUE(grp::CodePathAvailable(grp::CodePath::kPlain));
}

Bytes Encode(const grp_test::TestImage& image, grp::CodePath path) {
    Bytes out;
    grp::ByteSink sink(out);
    grp::EncodeGrpImage(image.View(), sink, path);
    EXPECT_TRUE(sink.Finish());
    return out;
}

// A row of stretches whose lengths come from `lengths`, values from few colours.
Bytes Stretches(std::mt19937& rng, std::size_t count, const std::vector<int>& lengths, unsigned colours) {
    Bytes pixels;
    std::uint8_t last = 0xFF;
    while (pixels.size() < count) {
        std::uint8_t v;
        do v = static_cast<std::uint8_t>(rng() % colours); while (v == last);  // stretches stay apart
        last = v;
        pixels.insert(pixels.end(), static_cast<std::size_t>(lengths[rng() % lengths.size()]), v);
    }
    pixels.resize(count);
    return pixels;
}

TEST_P(FastPaths, EncoderMatchesTheReference) {
    std::mt19937 rng(4242u);
    const std::vector<std::vector<int>> lengthSets = {
        {1},                                       // noise-like: literals and chance pairs
        {1, 2},                                    // pairs only blocks
        {1, 2, 3},                                 // pairs and a few triples
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},   // pixel art
        {15, 16, 17, 31, 32, 33, 63, 64, 65},      // across block edges
        {125, 126, 127, 128},                      // around the cut
        {252, 253, 254, 1007, 1008, 1009, 2017},   // several cuts, long stretches
    };
    for (const auto& lengths : lengthSets) {
        for (int width = 1; width <= 67; ++width) {
            for (int trial = 0; trial < 3; ++trial) {
                const int height = 1 + static_cast<int>(rng() % 4u);
                const auto colours = static_cast<unsigned>(2 + rng() % 127u);
                const Bytes pixels = Stretches(rng, static_cast<std::size_t>(width * height), lengths, colours);
                const grp_test::TestImage image = grp_test::TestImage::Make(width, height, pixels, 0, trial == 2);
                ASSERT_EQ(Encode(image, GetParam()), grp_test::ReferenceEncode(pixels, width, height))
                    << "width " << width << " lengths[0] " << lengths[0];
            }
        }
        for (int width : {128, 129, 191, 255, 1000, 4099}) {
            const Bytes pixels = Stretches(rng, static_cast<std::size_t>(width * 3), lengths, static_cast<unsigned>(2 + rng() % 127u));
            ASSERT_EQ(Encode(grp_test::TestImage::Make(width, 3, pixels), GetParam()), grp_test::ReferenceEncode(pixels, width, 3))
                << "width " << width << " lengths[0] " << lengths[0];
        }
    }
}

// A picture of a few MiB of output: the sink's buffer fills many times in
// the middle of a row, often inside a run that goes on past a block, where
// a kernel hands over to the plain loop at the run's start.
TEST_P(FastPaths, EncoderMatchesTheReferenceWhereTheSinkFillsMidRow) {
    std::mt19937 rng(777u);
    const int width = 4096, height = 2048;
    const Bytes pixels =
        Stretches(rng, static_cast<std::size_t>(width) * height, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 128);
    const Bytes expected = grp_test::ReferenceEncode(pixels, width, height);
    ASSERT_GT(expected.size(), 8 * grp::ByteSink::kBufferBytes);  // the buffer fills 8 times or more
    ASSERT_EQ(Encode(grp_test::TestImage::Make(width, height, pixels), GetParam()), expected);
}

// The token table on every path, each row planted after 0..70 literals and
// before 0, 1, 17 or 64 more: every token starts at every position of a 16-,
// 32- and 64-pixel block, and ends a row or not.
TEST_P(FastPaths, TokenTableAtEveryPositionOfABlock) {
    for (const grp_test::TokenCase& c : grp_test::TokenCases()) {
        for (std::size_t before = 0; before <= 70; ++before) {
            for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{17}, std::size_t{64}}) {
                Bytes pixels, expected;
                for (std::size_t k = 0; k < before; ++k) pixels.push_back(static_cast<std::uint8_t>(100 + k % 2));
                expected = pixels;
                pixels.insert(pixels.end(), c.row.begin(), c.row.end());
                expected.insert(expected.end(), c.tokens.begin(), c.tokens.end() - 1);
                for (std::size_t k = 0; k < after; ++k) pixels.push_back(static_cast<std::uint8_t>(50 + k % 2));
                expected.insert(expected.end(), pixels.end() - static_cast<std::ptrdiff_t>(after), pixels.end());
                expected.insert(expected.end(), {0xFF, 0xFF});
                if (pixels.empty()) continue;  // a picture of no pixels: EmptyPictures
                const auto width = static_cast<int>(pixels.size());
                ASSERT_EQ(Encode(grp_test::TestImage::Make(width, 1, pixels), GetParam()), expected)
                    << c.name << " after " << before << " literals, before " << after;
            }
        }
    }
}

TEST_P(FastPaths, DecoderMatchesTheReferenceOnGoodAndDamagedFiles) {
    std::mt19937 rng(777u);
    // Literal-heavy files run through the chunk path, long stretches through the token loop.
    const std::vector<std::vector<int>> lengthSets = {{1}, {1, 2}, {1, 1, 2, 3, 17, 64, 126, 127, 300}, {1, 2, 3, 5, 8, 12}};
    for (int trial = 0; trial < 1200; ++trial) {
        const int width = 1 + static_cast<int>(rng() % 300u);
        const int height = static_cast<int>(rng() % 5u);
        const auto colours = static_cast<unsigned>(2 + rng() % 127u);
        const Bytes pixels = Stretches(rng, static_cast<std::size_t>(width * height), lengthSets[static_cast<std::size_t>(trial % 4)], colours);
        Bytes file = grp_test::ReferenceEncode(pixels, width, height);
        // Three files in four are damaged: a byte changed, dropped or added.
        const int damage = (trial / 4) % 4;
        if (damage == 1) file[rng() % file.size()] = static_cast<std::uint8_t>(rng());
        if (damage == 2) file.erase(file.begin() + static_cast<std::ptrdiff_t>(rng() % file.size()));
        if (damage == 3) file.insert(file.begin() + static_cast<std::ptrdiff_t>(rng() % (file.size() + 1)), 0xFF);

        grp::DecodedGrp fast, plain;
        const grp::DecodeResult a = grp::DecodeGrpImage(file.data(), file.size(), fast, {}, GetParam());
        const grp::DecodeResult b = grp_test::ReferenceDecode(file.data(), file.size(), plain);
        ASSERT_EQ(a.status, b.status) << "trial " << trial;
        ASSERT_EQ(a.offset, b.offset) << "trial " << trial;
        if (a.status == grp::GrpStatus::kOk) {
            EXPECT_EQ(fast.pixels, plain.pixels);
            EXPECT_EQ(fast.width, plain.width);
            EXPECT_EQ(fast.height, plain.height);
            EXPECT_EQ(fast.runs, plain.runs);
            EXPECT_EQ(fast.literals, plain.literals);
        } else {
            EXPECT_TRUE(fast.pixels.empty()) << "a failed read hands out no pixels";
        }
    }
}

TEST_P(FastPaths, DecoderMatchesTheReferenceWhereverARowEndsInAChunk) {
    // Rows of every byte length from 1 to about 200: a row end falls on each
    // byte of a 16- or 32-byte chunk, and right after one. Pictures of at
    // least 10000 pixels: the kernels take a chunk of runs only with room
    // for its most pixels left before the end of the picture's buffer. Runs
    // of 10..15 give chunks of up to 240 pixels (four 64-pixel blocks of the
    // AVX-512 expansion).
    std::mt19937 rng(4711u);
    for (const std::vector<int>& lengths :
         std::vector<std::vector<int>>{{1}, {1, 2}, {1, 2, 3, 5, 8, 12}, {10, 12, 14, 15}, {126, 130}}) {
        for (int width = 1; width <= 200; ++width) {
            const int height = 10000 / width + 2;
            const Bytes pixels = Stretches(rng, static_cast<std::size_t>(width * height), lengths, 100);
            const Bytes file = grp_test::ReferenceEncode(pixels, width, height);
            grp::DecodedGrp fast;
            const grp::DecodeResult result = grp::DecodeGrpImage(file.data(), file.size(), fast, {}, GetParam());
            ASSERT_EQ(result.status, grp::GrpStatus::kOk) << "width " << width;
            ASSERT_EQ(fast.pixels, pixels) << "width " << width << " lengths[0] " << lengths[0];
        }
    }
}

// Chunks of runs of every pixel count: the length sets give 32-byte chunks
// of about 40 to 300 pixels (one to four 64-pixel blocks of the AVX-512
// expansion and past its most; runs of 15 to 17 many of 254 to 256 pixels,
// around it), and 16-byte chunks half that. Each picture
// decoded whole, counted and into rows, and once more with one byte of a
// middle row changed to a fault (anywhere, or in the chunk that holds a
// row's end), which every form names at the same byte.
TEST_P(FastPaths, ChunksOfAnyPixelCountMatchTheReference) {
    std::mt19937 rng(2029u);
    const std::vector<std::vector<int>> lengthSets = {
        {1, 2, 3, 4},  {2, 3, 4, 5, 6, 7, 8}, {4, 6, 8, 10, 12}, {6, 9, 12, 16}, {8, 12, 16, 20},
        {10, 16, 20, 24}, {1, 40, 60},     {1, 1, 1, 64, 65},  {1, 2, 126},    {3, 4, 5},
        {15, 16, 17},     {16},
    };
    const Bytes faults = {0x80, 0x81, 0xFF, 0x83};
    for (int trial = 0; trial < 288; ++trial) {
        const std::vector<int>& lengths = lengthSets[static_cast<std::size_t>(trial) % lengthSets.size()];
        const int width = trial % 3 == 0 ? 4096 : 200 + static_cast<int>(rng() % 1800u);
        const int height = 12000 / width + 3;
        const Bytes pixels = Stretches(rng, static_cast<std::size_t>(width * height), lengths, static_cast<unsigned>(2 + rng() % 127u));
        Bytes file = grp_test::ReferenceEncode(pixels, width, height);
        SCOPED_TRACE("trial " + std::to_string(trial) + " width " + std::to_string(width));
        grp::DecodedGrp fast;
        ASSERT_EQ(grp::DecodeGrpImage(file.data(), file.size(), fast, {}, GetParam()).status, grp::GrpStatus::kOk);
        ASSERT_EQ(fast.pixels, pixels);
        ASSERT_EQ(grp_test::CheckMeasure(file.data(), file.size(), GetParam()), "");
        ASSERT_EQ(grp_test::CheckDecodeInto(file.data(), file.size(), width, height, 0, false, GetParam()), "");
        // A fault in the middle third of the file, where the chunk loop runs;
        // in every other trial within 32 bytes before a row's end.
        std::size_t at = file.size() / 3 + rng() % (file.size() / 3);
        if (trial % 2 == 1) {
            while (file[at] != 0xFF) ++at;
            at -= 1 + rng() % 32u;
        }
        file[at] = faults[static_cast<std::size_t>(trial / 10) % faults.size()];
        grp::DecodedGrp plain;
        const grp::DecodeResult a = grp::DecodeGrpImage(file.data(), file.size(), fast, {}, GetParam());
        const grp::DecodeResult b = grp_test::ReferenceDecode(file.data(), file.size(), plain);
        ASSERT_EQ(a.status, b.status) << "byte " << at << " made " << int{file[at]};
        ASSERT_EQ(a.offset, b.offset) << "byte " << at << " made " << int{file[at]};
        if (a.status == grp::GrpStatus::kOk) {
            ASSERT_EQ(fast.pixels, plain.pixels);
        }
        ASSERT_EQ(grp_test::CheckMeasure(file.data(), file.size(), GetParam()), "");
        ASSERT_EQ(grp_test::CheckDecodeInto(file.data(), file.size(), width, height, 0, false, GetParam()), "");
    }
}

// Rows of short runs and literals (some runs of 12 and 16 pixels, so that
// few pairs of chunks are of runs up to 9 pixels only), with four long runs
// of 40 to 126 pixels every 300 pixels between them: chunks of fewer and of
// more than the 255 pixels a chunk gives when it is expanded whole.
Bytes ShortRunsWithLongGroups(std::mt19937& rng, std::size_t count) {
    Bytes pixels;
    while (pixels.size() < count) {
        const Bytes shortRuns = Stretches(rng, 300, {1, 1, 2, 3, 4, 6, 12, 16}, 90);
        pixels.insert(pixels.end(), shortRuns.begin(), shortRuns.end());
        for (std::uint8_t value = 100; value < 104; ++value) pixels.insert(pixels.end(), 40 + rng() % 87u, value);
    }
    pixels.resize(count);
    return pixels;
}

// Long stretches of chunks of values and runs one after another (rows 8192
// wide of short runs and literals, 40 to 120 pixels a 32-byte chunk, runs up
// to 8 pixels or some of 12 and 16; and the same with chunks of long runs
// among them), which the kernels take two at once or a chunk ahead of its
// stores: each fault planted at every byte of three chunks deep inside such
// a stretch (around a chunk of long runs where there are such), and the
// pixel and width limits at every pixel of 300 (800) deep inside one (more
// than the 4158 pixels a chunk loop keeps room for after where it starts),
// are named at the same byte as by the plain rule, in every form; the good
// rows give the same pixels.
TEST_P(FastPaths, StretchesOfMixedChunksStopAtEachFaultAndLimit) {
    std::mt19937 rng(4096u);
    const int width = 8192, height = 3;
    struct Picture {
        const char* what;
        Bytes pixels;
        bool longRuns;  // faults from 40 bytes before the first count of a run of 100 pixels or more
        std::int64_t limitsTo;
    };
    const std::size_t count = static_cast<std::size_t>(width * height);
    Picture pictures[3];
    pictures[0] = {"runs up to 8 pixels", Stretches(rng, count, {1, 1, 2, 3, 4, 5, 6, 8}, 90), false, 6300};
    pictures[1] = {"with long runs", ShortRunsWithLongGroups(rng, count), true, 6800};
    pictures[2] = {"runs up to 16 pixels", Stretches(rng, count, {1, 1, 2, 3, 4, 6, 12, 16}, 90), false, 6300};
    for (const Picture& picture : pictures) {
        SCOPED_TRACE(picture.what);
        const Bytes& pixels = picture.pixels;
        const Bytes good = grp_test::ReferenceEncode(pixels, width, height);
        grp::DecodedGrp fast, plain;
        ASSERT_EQ(grp::DecodeGrpImage(good.data(), good.size(), fast, {}, GetParam()).status, grp::GrpStatus::kOk);
        ASSERT_EQ(fast.pixels, pixels);
        const std::size_t rowTwo =
            static_cast<std::size_t>(std::find(good.begin() + 1, good.end(), 0xFF) - good.begin()) + 1;
        std::size_t from = rowTwo + 2500;
        if (picture.longRuns) {
            while (good[from] < 0x80 + 100) ++from;
            from -= 40;
        }
        // A count after a value, a count after a count or opening a token, a
        // zero- and a one-pixel run, a row end, and a literal in place of a count.
        const Bytes faults = {0x85, 0x80, 0x81, 0xFF, 0x07, 0xFE};
        for (const std::uint8_t fault : faults) {
            for (std::size_t k = 0; k < 96; ++k) {
                Bytes file = good;
                const std::size_t at = from + k;
                file[at] = fault;
                SCOPED_TRACE("byte " + std::to_string(at) + " made " + std::to_string(int{fault}));
                const grp::DecodeResult a = grp::DecodeGrpImage(file.data(), file.size(), fast, {}, GetParam());
                const grp::DecodeResult b = grp_test::ReferenceDecode(file.data(), file.size(), plain);
                ASSERT_EQ(a.status, b.status);
                ASSERT_EQ(a.offset, b.offset);
                if (a.status == grp::GrpStatus::kOk) {
                    ASSERT_EQ(fast.pixels, plain.pixels);
                }
                ASSERT_EQ(grp_test::CheckMeasure(file.data(), file.size(), GetParam()), "");
                ASSERT_EQ(grp_test::CheckDecodeInto(file.data(), file.size(), width, height, 0, false, GetParam()), "");
            }
        }
        // The limits 6000 pixels and more into the first and the second row.
        for (std::int64_t inRow = 6000; inRow < picture.limitsTo; ++inRow) {
            SCOPED_TRACE("limit " + std::to_string(inRow) + " pixels into a row");
            for (const std::int64_t most : {inRow, width + inRow}) {
                grp::DecodeLimits limits;
                limits.maxPixels = most;
                const grp::DecodeResult a = grp::DecodeGrpImage(good.data(), good.size(), fast, limits, GetParam());
                const grp::DecodeResult b = grp_test::ReferenceDecode(good.data(), good.size(), plain, limits);
                ASSERT_EQ(a.status, b.status);
                ASSERT_EQ(a.offset, b.offset);
                ASSERT_EQ(grp_test::CheckMeasure(good.data(), good.size(), GetParam(), limits), "");
            }
            grp::DecodeLimits narrow;
            narrow.maxWidth = inRow;
            ASSERT_EQ(grp::DecodeGrpImage(good.data(), good.size(), fast, narrow, GetParam()).offset,
                      grp_test::ReferenceDecode(good.data(), good.size(), plain, narrow).offset);
            ASSERT_EQ(grp_test::CheckDecodeInto(good.data(), good.size(), inRow, height, 0, false, GetParam()), "");
        }
    }
}

// Chunks taken two at a time: runs of up to 9 pixels only (counts up to
// 0x89), runs of 9 beside runs of 10 and longer, chunks of more than 255
// pixels, run values that end one chunk with their count first in the next.
// Each picture decoded whole (pixels and token counts), counted and into
// rows; then once with a fault at each of 96 bytes of a middle row, and once
// with a pixel limit at each of 64 pixels of it.
TEST_P(FastPaths, ChunkPairsOfShortAndLongRunsMatchTheReference) {
    std::mt19937 rng(6464u);
    const std::vector<std::vector<int>> lengthSets = {{1, 2, 3, 9}, {1, 9, 10},     {2, 8, 9, 10, 11},
                                                      {9},          {10},           {1, 1, 1, 2, 9, 64, 65, 126},
                                                      {1, 2, 125, 126}};
    const Bytes faults = {0x80, 0x81, 0xFF, 0x83};
    for (int trial = 0; trial < 28; ++trial) {
        const std::vector<int>& lengths = lengthSets[static_cast<std::size_t>(trial) % lengthSets.size()];
        const int width = trial % 2 == 0 ? 4096 : 300 + static_cast<int>(rng() % 1500u);
        const int height = 12000 / width + 3;
        const Bytes pixels = Stretches(rng, static_cast<std::size_t>(width * height), lengths, static_cast<unsigned>(2 + rng() % 127u));
        const Bytes file = grp_test::ReferenceEncode(pixels, width, height);
        SCOPED_TRACE("trial " + std::to_string(trial) + " width " + std::to_string(width));
        grp::DecodedGrp fast, plain;
        ASSERT_EQ(grp::DecodeGrpImage(file.data(), file.size(), fast, {}, GetParam()).status, grp::GrpStatus::kOk);
        ASSERT_EQ(grp_test::ReferenceDecode(file.data(), file.size(), plain).status, grp::GrpStatus::kOk);
        ASSERT_EQ(fast.pixels, pixels);
        EXPECT_EQ(fast.runs, plain.runs);
        EXPECT_EQ(fast.literals, plain.literals);
        ASSERT_EQ(grp_test::CheckMeasure(file.data(), file.size(), GetParam()), "");
        ASSERT_EQ(grp_test::CheckDecodeInto(file.data(), file.size(), width, height, 0, false, GetParam()), "");
        // The middle row's first byte.
        std::size_t row = 0;
        for (int ends = 0; ends < height / 2; ++row) ends += file[row] == 0xFF;
        const std::size_t from = row + static_cast<std::size_t>(trial) % 32u;
        for (std::size_t k = 0; k < 96 && file[from + k] != 0xFF; ++k) {
            Bytes damaged = file;
            damaged[from + k] = faults[k % faults.size()];
            const grp::DecodeResult a = grp::DecodeGrpImage(damaged.data(), damaged.size(), fast, {}, GetParam());
            const grp::DecodeResult b = grp_test::ReferenceDecode(damaged.data(), damaged.size(), plain);
            ASSERT_EQ(a.status, b.status) << "byte " << from + k << " made " << int{damaged[from + k]};
            ASSERT_EQ(a.offset, b.offset) << "byte " << from + k << " made " << int{damaged[from + k]};
            ASSERT_EQ(grp_test::CheckMeasure(damaged.data(), damaged.size(), GetParam()), "");
        }
        for (std::int64_t k = 0; k < 64; ++k) {
            grp::DecodeLimits limits;
            limits.maxPixels = static_cast<std::int64_t>(width) * (height / 2) + (trial * 37) % 512 + k;
            const grp::DecodeResult a = grp::DecodeGrpImage(file.data(), file.size(), fast, limits, GetParam());
            const grp::DecodeResult b = grp_test::ReferenceDecode(file.data(), file.size(), plain, limits);
            ASSERT_EQ(a.status, b.status) << "limit " << limits.maxPixels;
            ASSERT_EQ(a.offset, b.offset) << "limit " << limits.maxPixels;
            ASSERT_EQ(grp_test::CheckMeasure(file.data(), file.size(), GetParam(), limits), "");
        }
    }
}

// Rows after the first one, whose ends a kernel may take and go on from:
// pictures of literals and pairs, of long runs and of short ones, rows of
// widths around a chunk's, decoded against the reference whole, with a row
// or pixel limit at each of several rows, and with a row's end changed:
// dropped (two rows joined), a pixel more or less before it, an empty row
// after it (the picture's end, then bytes after it), a count right after
// it, each also with the width as a limit. Every fault is named at the
// reference's byte.
TEST_P(FastPaths, RowEndsAfterTheFirstRowMatchTheReference) {
    std::mt19937 rng(2718u);
    const std::vector<std::vector<int>> lengthSets = {{1, 1, 2}, {126, 130, 300}, {1, 2, 3, 5, 8, 12}};
    for (const int width : {1, 31, 32, 33, 64, 100, 257, 4096}) {
        for (const std::vector<int>& lengths : lengthSets) {
            const int height = 24000 / width + 5;
            const Bytes pixels = Stretches(rng, static_cast<std::size_t>(width) * static_cast<std::size_t>(height), lengths, 100);
            const Bytes file = grp_test::ReferenceEncode(pixels, width, height);
            SCOPED_TRACE("width " + std::to_string(width) + " lengths[0] " + std::to_string(lengths[0]));
            std::vector<std::size_t> ends;  // each row's 0xFF
            for (std::size_t k = 0; k + 1 < file.size(); ++k) {
                if (file[k] == 0xFF) ends.push_back(k);
            }
            ASSERT_EQ(ends.size(), static_cast<std::size_t>(height));
            const auto expectSame = [&](const Bytes& bytes, const grp::DecodeLimits& limits, const std::string& what) {
                grp::DecodedGrp fast, plain;
                const grp::DecodeResult a = grp::DecodeGrpImage(bytes.data(), bytes.size(), fast, limits, GetParam());
                const grp::DecodeResult b = grp_test::ReferenceDecode(bytes.data(), bytes.size(), plain, limits);
                ASSERT_EQ(a.status, b.status) << what;
                ASSERT_EQ(a.offset, b.offset) << what;
                if (a.status == grp::GrpStatus::kOk) {
                    ASSERT_TRUE(fast.pixels == plain.pixels) << what;
                    ASSERT_EQ(fast.height, plain.height) << what;
                    ASSERT_EQ(fast.runs, plain.runs) << what;
                    ASSERT_EQ(fast.literals, plain.literals) << what;
                }
            };
            expectSame(file, {}, "whole");
            for (const int rows : {1, 2, 3, height / 2, height - 1}) {
                grp::DecodeLimits limits;
                limits.maxRows = rows;
                expectSame(file, limits, "at most " + std::to_string(rows) + " rows");
                limits = {};
                limits.maxPixels = static_cast<std::int64_t>(rows) * width + static_cast<std::int64_t>(rng() % static_cast<unsigned>(width));
                expectSame(file, limits, "at most " + std::to_string(limits.maxPixels) + " pixels");
            }
            for (int trial = 0; trial < 10; ++trial) {
                const std::size_t row = 1 + rng() % static_cast<std::size_t>(height - 2);
                const std::size_t end = ends[row];
                Bytes bytes = file;
                const auto at = [&](std::size_t k) { return bytes.begin() + static_cast<std::ptrdiff_t>(k); };
                std::string what;
                switch (trial % 5) {
                    case 0: bytes.erase(at(end)), what = "a row end dropped"; break;
                    case 1: bytes.insert(at(end), 7), what = "a pixel more"; break;
                    case 2: bytes.erase(at(end - 1)), what = "a byte less"; break;
                    case 3: bytes.insert(at(end + 1), 0xFF), what = "an empty row after"; break;
                    default: bytes.insert(at(end + 1), 0x85), what = "a count after"; break;
                }
                expectSame(bytes, {}, what + " in row " + std::to_string(row));
                grp::DecodeLimits limits;
                limits.maxWidth = width;  // a longer row is then too large where it passes the width
                expectSame(bytes, limits, what + " in row " + std::to_string(row) + ", the width a limit");
            }
        }
    }
}

// Pictures of values and lone pairs larger and smaller than the size from
// which the decoder writes whole lines of a picture past the caches (about
// 14 million pixels): rows 4100 pixels wide (each row's pixels start 4 bytes
// further off a 64-byte line than the row before), decoded whole into a
// reused buffer and counted against the reference; then, one at a time, a
// fault planted anywhere in the middle rows (so at every offset from a line
// boundary) and a limit that ends the picture inside a row or at a row (its
// last pixels, its last rows, a width), each named at the byte the
// reference names. The larger picture also through the
// count and row forms.
TEST_P(FastPaths, LargePicturesOfValuesAndPairsMatchTheReference) {
    std::mt19937 rng(1414u);
    const Bytes faults = {0x80, 0x81, 0xFF, 0x83, 0x82, 0x05};
    for (const int height : {4100, 2600}) {
        constexpr int kWidth = 4100;
        const Bytes pixels = Stretches(rng, static_cast<std::size_t>(kWidth) * static_cast<std::size_t>(height), {1, 1, 1, 2}, 128);
        const Bytes file = grp_test::ReferenceEncode(pixels, kWidth, height);
        SCOPED_TRACE("height " + std::to_string(height));
        grp::DecodedGrp fast, plain;
        for (int again = 0; again < 2; ++again) {
            ASSERT_EQ(grp::DecodeGrpImage(file.data(), file.size(), fast, {}, GetParam()).status, grp::GrpStatus::kOk);
            ASSERT_TRUE(fast.pixels == pixels);
        }
        ASSERT_EQ(grp_test::ReferenceDecode(file.data(), file.size(), plain).status, grp::GrpStatus::kOk);
        EXPECT_EQ(fast.runs, plain.runs);
        EXPECT_EQ(fast.literals, plain.literals);
        if (height == 4100) {
            ASSERT_EQ(grp_test::CheckMeasure(file.data(), file.size(), GetParam()), "");
            ASSERT_EQ(grp_test::CheckDecodeInto(file.data(), file.size(), kWidth, height, 3, true, GetParam()), "");
        }
        for (int trial = 0; trial < 12; ++trial) {
            Bytes damaged = file;
            const std::size_t at = file.size() / 4 + rng() % (file.size() / 2);
            damaged[at] = faults[static_cast<std::size_t>(trial) % faults.size()];
            grp::DecodeLimits limits;
            if (trial % 4 == 3) {  // the file as it was, and a limit inside a row
                damaged = file;
                // Limits that leave the picture large: within its last rows, on
                // the rows, or on the width.
                if (trial % 12 == 3) {
                    limits.maxPixels = static_cast<std::int64_t>(pixels.size() - 1 - rng() % (5u * kWidth));
                } else if (trial % 12 == 7) {
                    limits.maxRows = height - 1 - static_cast<std::int64_t>(rng() % 5u);
                } else {
                    limits.maxWidth = 64 + static_cast<std::int64_t>(rng() % (kWidth - 64u));
                }
            }
            const grp::DecodeResult a = grp::DecodeGrpImage(damaged.data(), damaged.size(), fast, limits, GetParam());
            const grp::DecodeResult b = grp_test::ReferenceDecode(damaged.data(), damaged.size(), plain, limits);
            ASSERT_EQ(a.status, b.status) << "trial " << trial << ", byte " << at;
            ASSERT_EQ(a.offset, b.offset) << "trial " << trial << ", byte " << at;
            if (a.status == grp::GrpStatus::kOk) {
                ASSERT_TRUE(fast.pixels == plain.pixels) << "trial " << trial;
                EXPECT_EQ(fast.runs, plain.runs);
            }
        }
    }
}

// Flat pictures: stretches of hundreds of pixels split into runs of 126
// (their runs across chunks and rows, a run of 126 ending a chunk with its
// count the byte after it), runs just over and under 64 pixels (four of more
// than 64 make a chunk too long for the AVX-512 row's mixed loop), a literal
// now and then (a chunk of runs starting at its count). 32 widths in a row
// for each, so that the row's last chunk holds every number of tokens before
// the row's end. Each picture decoded whole, counted and into rows; then in
// a middle row a fault at each of the 40 bytes before its end and the 8
// after it, and a pixel limit at each of its last 40 pixels and at the
// next row's first, each named at the byte the reference names.
TEST_P(FastPaths, FlatRowsMatchTheReferenceAtEachFaultAndLimit) {
    std::mt19937 rng(1260u);
    const std::vector<std::vector<int>> lengthSets = {
        {300, 700, 1000, 1800}, {126, 252, 378}, {125, 127, 253}, {1, 126, 2000}, {64, 65, 66, 126}, {63, 64, 65}};
    const Bytes faults = {0x80, 0x81, 0xFF, 0x83, 0x05};
    for (std::size_t set = 0; set < lengthSets.size(); ++set) {
        for (int k = 0; k < 32; ++k) {
            const int width = (set % 2 == 0 ? 4096 : 1000) + k;
            const int height = 16000 / width + 4;
            const Bytes pixels = Stretches(rng, static_cast<std::size_t>(width * height), lengthSets[set], 2 + static_cast<unsigned>(rng() % 126u));
            const Bytes file = grp_test::ReferenceEncode(pixels, width, height);
            SCOPED_TRACE("lengths[0] " + std::to_string(lengthSets[set][0]) + " width " + std::to_string(width));
            grp::DecodedGrp fast, plain;
            ASSERT_EQ(grp::DecodeGrpImage(file.data(), file.size(), fast, {}, GetParam()).status, grp::GrpStatus::kOk);
            ASSERT_EQ(grp_test::ReferenceDecode(file.data(), file.size(), plain).status, grp::GrpStatus::kOk);
            ASSERT_EQ(fast.pixels, pixels);
            ASSERT_EQ(fast.runs, plain.runs);
            ASSERT_EQ(fast.literals, plain.literals);
            ASSERT_EQ(grp_test::CheckMeasure(file.data(), file.size(), GetParam()), "");
            ASSERT_EQ(grp_test::CheckDecodeInto(file.data(), file.size(), width, height, 0, false, GetParam()), "");
            // The middle row's end.
            std::size_t end = 0;
            for (int ends = 0; ends <= height / 2; ++end) ends += file[end] == 0xFF;
            --end;
            for (std::size_t back = 0; back < 48; ++back) {
                Bytes damaged = file;
                const std::size_t at = end + 8 - back;
                damaged[at] = faults[(back + static_cast<std::size_t>(k)) % faults.size()];
                const grp::DecodeResult a = grp::DecodeGrpImage(damaged.data(), damaged.size(), fast, {}, GetParam());
                const grp::DecodeResult b = grp_test::ReferenceDecode(damaged.data(), damaged.size(), plain);
                ASSERT_EQ(a.status, b.status) << "byte " << at << " made " << int{damaged[at]};
                ASSERT_EQ(a.offset, b.offset) << "byte " << at << " made " << int{damaged[at]};
                if (a.status == grp::GrpStatus::kOk) {
                    ASSERT_EQ(fast.pixels, plain.pixels) << "byte " << at << " made " << int{damaged[at]};
                }
            }
            for (std::int64_t back = -1; back < 40; ++back) {
                grp::DecodeLimits limits;
                limits.maxPixels = static_cast<std::int64_t>(width) * (height / 2 + 1) - back;
                const grp::DecodeResult a = grp::DecodeGrpImage(file.data(), file.size(), fast, limits, GetParam());
                const grp::DecodeResult b = grp_test::ReferenceDecode(file.data(), file.size(), plain, limits);
                ASSERT_EQ(a.status, b.status) << "limit " << limits.maxPixels;
                ASSERT_EQ(a.offset, b.offset) << "limit " << limits.maxPixels;
                ASSERT_EQ(grp_test::CheckMeasure(file.data(), file.size(), GetParam(), limits), "");
            }
        }
    }
}

// The count-only pass and the rows into caller memory, on good and damaged
// files: targets of the picture's size, one narrower or shorter (a limit),
// one larger; rows top-down and bottom-up with bytes between them; rows up
// to 150000 pixels, longer than the count pass's window.
TEST_P(FastPaths, MeasureAndDecodeIntoMatchTheReference) {
    std::mt19937 rng(31337u);
    const std::vector<std::vector<int>> lengthSets = {{1}, {1, 2}, {1, 2, 3, 5, 8, 12}, {1, 1, 2, 3, 17, 64, 126, 127, 300}};
    for (int trial = 0; trial < 800; ++trial) {
        const bool longRows = trial % 50 == 49;
        const int width = longRows ? 100000 + static_cast<int>(rng() % 50000u) : 1 + static_cast<int>(rng() % 300u);
        const int height = longRows ? 2 : static_cast<int>(rng() % 40u);
        const Bytes pixels = Stretches(rng, static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                                       lengthSets[static_cast<std::size_t>(trial % 4)], static_cast<unsigned>(2 + rng() % 127u));
        Bytes file = grp_test::ReferenceEncode(pixels, width, height);
        const int damage = (trial / 4) % 4;
        if (damage == 1) file[rng() % file.size()] = static_cast<std::uint8_t>(rng());
        if (damage == 2) file.erase(file.begin() + static_cast<std::ptrdiff_t>(rng() % file.size()));
        if (damage == 3) file.insert(file.begin() + static_cast<std::ptrdiff_t>(rng() % (file.size() + 1)), 0xFF);
        SCOPED_TRACE("trial " + std::to_string(trial));
        ASSERT_EQ(grp_test::CheckMeasure(file.data(), file.size(), GetParam()), "");
        if (trial % 8 == 0) {
            grp::DecodeLimits limits;
            limits.maxPixels = 1 + static_cast<std::int64_t>(rng() % (pixels.size() + 2));
            limits.maxWidth = 1 + static_cast<std::int64_t>(rng() % static_cast<unsigned>(width + 2));
            ASSERT_EQ(grp_test::CheckMeasure(file.data(), file.size(), GetParam(), limits), "");
        }
        const std::int64_t sizes[][2] = {{width, height}, {width - 1, height}, {width, height - 1}, {width + 2, height + 1}};
        for (const auto& size : sizes) {
            if (size[0] < 0 || size[1] < 0) continue;
            ASSERT_EQ(grp_test::CheckDecodeInto(file.data(), file.size(), size[0], size[1], static_cast<std::int64_t>(rng() % 4u),
                                                (trial & 1) != 0, GetParam()),
                      "")
                << "target " << size[0] << " x " << size[1];
        }
    }
}

// A row of `lead` literals (cycling 1, 2, 3), then the value 5 with the count
// byte 0x85 at byte `lead + 1`, then a mixed tail of runs and literals long
// enough that the kernels take the chunks around it as chunks of runs: runs
// of 3 and 4 (`tailCount` 0x84), or of 3 and 32 (0xA0), which the AVX-512
// row takes by different roads.
Bytes MixedRow(std::size_t lead, std::uint8_t tailCount = 0x84) {
    Bytes row;
    for (std::size_t k = 0; k < lead; ++k) row.push_back(static_cast<std::uint8_t>(1 + k % 3));
    row.insert(row.end(), {5, 0x85});
    for (int k = 0; k < 24; ++k) row.insert(row.end(), {7, tailCount, 8, 9, 0x83, 10});
    return row;
}

// The targeted damage table: each fault a kernel must refuse, planted at
// every byte of a 16-, 32- and 64-byte chunk, in a row that follows good
// ones (so that the kernels reach it in their chunk loops). Every path
// names the fault and its byte as the plain rule does.
TEST_P(FastPaths, DamageAtEveryPositionOfAChunkIsNamedAtItsByte) {
    using S = grp::GrpStatus;
    struct Damage {
        const char* name;
        S status;
        // Changes the row whose count byte is at `count`; the offset in the row the fault is at.
        std::size_t (*plant)(Bytes& row, std::size_t count);
    };
    const Damage damages[] = {
        {"zero-length run (count 0x80)", S::kZeroLengthRun,
         [](Bytes& row, std::size_t count) { return row[count] = 0x80, count; }},
        {"one-pixel run (count 0x81)", S::kOnePixelRun,
         [](Bytes& row, std::size_t count) { return row[count] = 0x81, count; }},
        {"a count after a count", S::kCountAfterCount,
         [](Bytes& row, std::size_t count) { return row.insert(row.begin() + static_cast<std::ptrdiff_t>(count) + 1, 0x83), count + 1; }},
        {"a count at the row start", S::kCountWithoutValue,
         [](Bytes& row, std::size_t) { return row.insert(row.begin(), 0x85), std::size_t{0}; }},
        {"a count where a token starts", S::kCountAfterCount,
         [](Bytes& row, std::size_t count) { return row[count - 1] = 0x83, count; }},
    };
    for (const Damage& damage : damages) {
        for (const std::uint8_t tailCount : {std::uint8_t{0x84}, std::uint8_t{0xA0}}) {
            for (std::size_t lead = 0; lead < 130; ++lead) {
                const Bytes good = MixedRow(lead, tailCount);
                std::size_t width = 0;
                for (std::size_t k = 0; k < good.size(); ++k) width += good[k] < 0x80 ? 1 : good[k] - 0x81;
                // At least 12000 pixels after the damaged row: the kernels take a
                // chunk of runs only with room for its most pixels.
                const std::size_t rows = 12000 / width + 4;
                Bytes row = good;
                const std::size_t count = lead + 1;
                if (damage.status == S::kCountAfterCount && std::string(damage.name) == "a count where a token starts" && lead == 0) {
                    continue;  // the count would open the row: the case above
                }
                const std::size_t inRow = damage.plant(row, count);
                Bytes file;
                for (std::size_t r = 0; r < 3; ++r) {
                    file.insert(file.end(), good.begin(), good.end());
                    file.push_back(0xFF);
                }
                const std::size_t at = file.size() + inRow;
                file.insert(file.end(), row.begin(), row.end());
                file.push_back(0xFF);
                for (std::size_t r = 4; r < rows; ++r) {
                    file.insert(file.end(), good.begin(), good.end());
                    file.push_back(0xFF);
                }
                file.push_back(0xFF);
                SCOPED_TRACE(std::string(damage.name) + ", count byte at " + std::to_string(count) + " of the row, tail count " +
                             std::to_string(tailCount));
                grp::DecodedGrp fast, plain;
                const grp::DecodeResult a = grp::DecodeGrpImage(file.data(), file.size(), fast, {}, GetParam());
                const grp::DecodeResult b = grp_test::ReferenceDecode(file.data(), file.size(), plain);
                ASSERT_EQ(b.status, damage.status) << "the plain rule";
                ASSERT_EQ(b.offset, at) << "the plain rule";
                ASSERT_EQ(a.status, damage.status) << grp::DescribeGrpStatus(a.status);
                ASSERT_EQ(a.offset, at);
                ASSERT_EQ(grp_test::CheckMeasure(file.data(), file.size(), GetParam()), "");
            }
        }
    }
}

TEST_P(FastPaths, DecoderLimitsNameTheSameByte) {
    // 40 literals a row: the limit falls inside a 16-byte chunk.
    Bytes file;
    for (int r = 0; r < 3; ++r) {
        for (int i = 0; i < 40; ++i) file.push_back(static_cast<std::uint8_t>(i % 2));
        file.push_back(0xFF);
    }
    file.push_back(0xFF);
    for (std::int64_t limit : {1, 15, 16, 17, 39, 40, 41, 100, 119, 120}) {
        grp::DecodeLimits limits;
        limits.maxPixels = limit;
        grp::DecodedGrp fast, plain;
        const grp::DecodeResult a = grp::DecodeGrpImage(file.data(), file.size(), fast, limits, GetParam());
        const grp::DecodeResult b = grp_test::ReferenceDecode(file.data(), file.size(), plain, limits);
        EXPECT_EQ(a.status, b.status) << limit;
        EXPECT_EQ(a.offset, b.offset) << limit;
        limits = {};
        limits.maxWidth = limit;
        EXPECT_EQ(grp::DecodeGrpImage(file.data(), file.size(), fast, limits, GetParam()).offset,
                  grp_test::ReferenceDecode(file.data(), file.size(), plain, limits).offset)
            << limit;
    }
}

TEST_P(FastPaths, RangeCheckFindsAHighPixelAnywhere) {
    for (int width : {1, 15, 16, 17, 63, 64, 65, 200}) {
        for (int at = 0; at < width * 2; ++at) {
            Bytes pixels(static_cast<std::size_t>(width * 2), 0x7F);
            pixels[static_cast<std::size_t>(at)] = 0x80;
            EXPECT_FALSE(grp::CheckPixelRange(grp_test::TestImage::Make(width, 2, pixels, 0xFF).View(), GetParam()))
                << width << " " << at;
        }
        EXPECT_TRUE(grp::CheckPixelRange(
            grp_test::TestImage::Make(width, 2, Bytes(static_cast<std::size_t>(width * 2), 0x7F), 0xFF).View(), GetParam()));
    }
}

}  // namespace
