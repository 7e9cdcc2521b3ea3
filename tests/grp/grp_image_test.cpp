/*
 * Pins down the byte format of a run-length coded picture from both ends, comparing encoder output
 * and decoder results with hand-written bytes, with a reference encoder and with each other. A
 * byte up to 0x7F is one pixel, a byte 0x80+n from 0x82 to 0xFE stretches the value just before it
 * to n pixels in total, and 0xFF closes a row, with one more 0xFF closing the picture. Encoded
 * bytes reach a vector through a ByteSink, which has to be finished before they are compared. The
 * tests on memory use decode in a forked child, so that a lowered address-space limit never
 * touches the test process.
 */
#include "grp/grp_image.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/support/cannot_run.h"
#include "tests/support/reference_encoder.h"
#include "tests/support/test_image.h"
#include "tests/support/token_table.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using grp_test::TestImage;

Bytes EncodeImage(const TestImage& image) {
    Bytes out;
    grp::ByteSink sink(out);
    grp::EncodeGrpImage(image.View(), sink);
    // Finish comes before `out` is read, since the sink may still be holding bytes; its result
    // also tells whether a write failed.
    EXPECT_TRUE(sink.Finish());
    return out;
}

Bytes EncodeRow(const Bytes& row) {
    Bytes out;
    grp::ByteSink sink(out);
    grp::EncodeGrpRow(row.data(), static_cast<std::int64_t>(row.size()), sink);
    EXPECT_TRUE(sink.Finish());
    return out;
}

TEST(EncodeGrpImage, WorkedExample) {
    // In memory the bottom row comes first; each row is padded to 8 bytes.
    const TestImage image = TestImage::Make(5, 2, {1, 1, 1, 2, 3, 0, 0, 0, 0, 0});
    EXPECT_EQ(image.bits.size(), 17u);
    // The top row 1 1 1 2 3 becomes 01 83 02 03: the count 3 includes the pixel already given by
    // 01. Five zeros become 00 85, each row adds FF, and the last FF ends the picture.
    EXPECT_EQ(EncodeImage(image), (Bytes{0x01, 0x83, 0x02, 0x03, 0xFF, 0x00, 0x85, 0xFF, 0xFF}));
}

TEST(EncodeGrpRow, TokenTable) {
    for (const grp_test::TokenCase& c : grp_test::TokenCases()) EXPECT_EQ(EncodeRow(c.row), c.tokens) << c.name;
}

TEST(EncodeGrpImage, LastPixelStaysLiteralWhateverFollowsInMemory) {
    // Width 3: the padding byte and the next memory row both hold the last
    // pixel's value; neither may be read into a run.
    const TestImage image = TestImage::Make(3, 2, {1, 2, 7, 7, 2, 7}, /*pad=*/7);
    // The top row must end in a plain 7 although the padding after it is also 7. Reading one byte
    // too far would turn that 7 into a run and make the row wider than 3.
    EXPECT_EQ(EncodeImage(image), (Bytes{1, 2, 7, 0xFF, 7, 2, 7, 0xFF, 0xFF}));
}

TEST(EncodeGrpImage, EmptyPictures) {
    // With no rows only the picture end is left. A width of zero or less still gives one FF for
    // each row, so two rows make three FF bytes.
    EXPECT_EQ(EncodeImage(TestImage::Make(4, 0, {})), (Bytes{0xFF}));
    EXPECT_EQ(EncodeImage(TestImage::Make(0, 2, {})), (Bytes{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(EncodeImage(TestImage::Make(-3, 2, {})), (Bytes{0xFF, 0xFF, 0xFF}));
}

TEST(EncodeGrpImage, TopDownDibIsReadTopRowFirst) {
    const Bytes pixels = {1, 1, 1, 2, 3, 0, 0, 0, 0, 0};
    const TestImage bottomUp = TestImage::Make(5, 2, pixels);
    const TestImage topDown = TestImage::Make(5, 2, pixels, 0, /*topDown=*/true);
    // Guards the comparison below: if both images had the same memory layout, equal output would
    // prove nothing about row order.
    EXPECT_NE(topDown.bits, bottomUp.bits);
    EXPECT_EQ(EncodeImage(topDown), EncodeImage(bottomUp));
}

TEST(CheckPixelRange, ReadsRealPixelsOnly) {
    // Width 5: three padding bytes per row, all 0xFF.
    TestImage image = TestImage::Make(5, 3, Bytes(15, 0x7F), /*pad=*/0xFF);
    EXPECT_TRUE(grp::CheckPixelRange(image.View()));
    // Index 0 and 4 are the two ends of the first row, 7 lies inside the second row and 14 is the
    // very last pixel, so a scan that stops short at an edge is caught. 0x80 is the smallest value
    // that is no longer a pixel.
    for (std::size_t pixel : {0u, 4u, 7u, 14u}) {
        Bytes pixels(15, 0);
        pixels[pixel] = 0x80;
        for (bool topDown : {false, true}) {
            EXPECT_FALSE(grp::CheckPixelRange(TestImage::Make(5, 3, pixels, 0, topDown).View()))
                << "pixel " << pixel << " topDown " << topDown;
        }
    }
    EXPECT_TRUE(grp::CheckPixelRange(TestImage::Make(0, 3, {}).View()));
    EXPECT_TRUE(grp::CheckPixelRange(TestImage::Make(3, 0, {}).View()));
}

// ---- Decoder ---------------------------------------------------------------

grp::DecodeResult Decode(const Bytes& file, grp::DecodedGrp& image) {
    return grp::DecodeGrpImage(file.data(), file.size(), image);
}

TEST(DecodeGrpImage, ReadsWhatTheEncoderWrites) {
    struct Case {
        Bytes file;
        std::int64_t width, height;
        Bytes pixels;
        // A value followed by a count is counted once, as a run and not as a literal: 01 83 02 03
        // FF 00 85 has two runs (three 1s, five 0s) and two literals (2 and 3).
        std::int64_t runs, literals;
    };
    // Rows without pixels are told from the picture end only by what follows: the last FF ends the
    // picture and each one before it is a row, so n FF bytes alone give a height of n - 1 and a
    // width of 0.
    const Case cases[] = {
        {{0x01, 0x83, 0x02, 0x03, 0xFF, 0x00, 0x85, 0xFF, 0xFF}, 5, 2, {1, 1, 1, 2, 3, 0, 0, 0, 0, 0}, 2, 2},
        {{0xFF}, 0, 0, {}, 0, 0},
        {{0xFF, 0xFF}, 0, 1, {}, 0, 0},
        {{0xFF, 0xFF, 0xFF}, 0, 2, {}, 0, 0},
        {{0x7F, 0xFF, 0x00, 0xFF, 0xFF}, 1, 2, {0x7F, 0}, 0, 2},
    };
    for (const Case& c : cases) {
        grp::DecodedGrp image;
        const grp::DecodeResult result = Decode(c.file, image);
        ASSERT_EQ(result.status, grp::GrpStatus::kOk) << grp::DescribeGrpStatus(result.status);
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_EQ(image.pixels, c.pixels);
        EXPECT_EQ(image.runs, c.runs);
        EXPECT_EQ(image.literals, c.literals);
    }
}

TEST(DecodeGrpImage, NamesEachFaultAndItsOffset) {
    using S = grp::GrpStatus;
    struct Case {
        const char* name;
        Bytes file;
        S status;
        // Where the fault is reported: the offending count byte, the first surplus byte, or the
        // file size when the picture end is missing. A row of the wrong width is reported at its
        // first byte, so 01 FF 01 02 FF FF gives 2, not the 3 where the extra pixel stands.
        std::size_t offset;
    };
    const Case cases[] = {
        {"empty file", {}, S::kMissingPictureEnd, 0},
        {"row not closed", {0x01, 0x02}, S::kMissingPictureEnd, 2},
        {"no picture end", {0x01, 0xFF}, S::kMissingPictureEnd, 2},
        {"bytes after the end", {0x01, 0xFF, 0xFF, 0x00}, S::kTrailingBytes, 3},
        {"count opens a row", {0x85, 0xFF, 0xFF}, S::kCountWithoutValue, 0},
        {"count after count", {0x01, 0x83, 0x83, 0xFF, 0xFF}, S::kCountAfterCount, 2},
        {"zero-length run", {0x01, 0x80, 0xFF, 0xFF}, S::kZeroLengthRun, 1},
        {"one-pixel run", {0x01, 0x81, 0xFF, 0xFF}, S::kOnePixelRun, 1},
        {"rows of different widths", {0x01, 0xFF, 0x01, 0x02, 0xFF, 0xFF}, S::kRowWidthMismatch, 2},
        {"pixels after empty rows", {0xFF, 0x01, 0xFF, 0xFF}, S::kRowWidthMismatch, 1},
    };
    for (const Case& c : cases) {
        grp::DecodedGrp image;
        // For the empty file data() may be a null pointer, so the decoder has to go by the size of
        // 0 before it reads.
        const grp::DecodeResult result = Decode(c.file, image);
        EXPECT_EQ(result.status, c.status) << c.name << ": " << grp::DescribeGrpStatus(result.status);
        EXPECT_EQ(result.offset, c.offset) << c.name;
        // Every status in the table needs a text of its own; a newly added one without it would
        // fall back to this string.
        EXPECT_STRNE(grp::DescribeGrpStatus(result.status), "unknown status");
    }
}

TEST(DecodeGrpImage, RefusesPicturesOverItsLimits) {
    Bytes file;
    // One row of 100 full runs, 12600 pixels in about 200 bytes: the file size says little about
    // the picture size, so the limits have to be checked against the pixels.
    for (int i = 0; i < 100; ++i) file.insert(file.end(), {0x00, 0xFE});
    file.insert(file.end(), {0xFF, 0xFF});
    grp::DecodedGrp image;
    grp::DecodeLimits limits;
    limits.maxPixels = 1000;
    EXPECT_EQ(grp::DecodeGrpImage(file.data(), file.size(), image, limits).status, grp::GrpStatus::kTooLarge);
    // Puts maxPixels back to its default, so that the next refusal can only come from the width.
    limits = {};
    limits.maxWidth = 126 * 99;
    EXPECT_EQ(grp::DecodeGrpImage(file.data(), file.size(), image, limits).status, grp::GrpStatus::kTooLarge);
    // The limit is inclusive: 12600 pixels pass a maxWidth of 12600, while 12474 above refused
    // them.
    limits.maxWidth = 126 * 100;
    EXPECT_EQ(grp::DecodeGrpImage(file.data(), file.size(), image, limits).status, grp::GrpStatus::kOk);
}

// A file of one row of `pixels` zeros, in runs of 126 and one shorter run.
Bytes OneLongRow(std::int64_t pixels) {
    Bytes file;
    // Each run of 126 takes two bytes, which is pixels / 63; the 8 extra bytes cover the shorter
    // run and the two closing FF bytes.
    file.reserve(static_cast<std::size_t>(pixels / 63 + 8));
    // 126 is the longest run, because a count of 127 would be 0xFF and read as a row end. For 2^27
    // pixels this makes 1065220 runs and leaves 8, written as 00 88.
    for (; pixels >= 126; pixels -= 126) file.insert(file.end(), {0x00, 0xFE});
    // A single pixel left over must be a literal, as the decoder refuses 0x81 as a one-pixel run.
    if (pixels == 1) file.push_back(0x00);
    if (pixels > 1) file.insert(file.end(), {0x00, static_cast<std::uint8_t>(0x80 + pixels)});
    file.insert(file.end(), {0xFF, 0xFF});
    return file;
}

// Decodes `file` (or with `measure`, only measures it) in a child process
// whose address space may grow by at most `headroom` bytes from what it has
// now; gives the status, or -1 when the child died.
int StatusUnderMemoryLimit(const Bytes& file, const grp::DecodeLimits& limits, std::size_t headroom, bool measure = false) {
    // The limit is set in the child only, as it would otherwise stay in force for the tests that
    // follow. `file` is already mapped at the fork, so it counts towards the current size and not
    // the headroom.
    const pid_t child = fork();
    if (child == 0) {
        std::size_t pages = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            // The first number in statm is the total virtual size in pages, the same quantity
            // RLIMIT_AS restricts in bytes, hence the multiplication by the page size below.
            if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        const rlimit limit{pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + headroom, RLIM_INFINITY};
        // 100 marks a failed setup, so that it isn't taken for a decoder result. _exit skips the
        // exit handlers and the stdio buffers inherited from the parent, which would otherwise be
        // run or written twice.
        if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(100);
        grp::DecodedGrp image;
        grp::GrpSize size;
        _exit(static_cast<int>(measure ? grp::MeasureGrpImage(file.data(), file.size(), size, limits).status
                                       : grp::DecodeGrpImage(file.data(), file.size(), image, limits).status));
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The exit code carries the status number. A child ended by a signal, for example by abort
    // after an uncaught bad_alloc, gives -1, which matches no expected status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#if defined(__SANITIZE_ADDRESS__)
// GTEST_SKIP returns from the function it stands in, so this has to be a macro used directly in
// the test body, ahead of any work.
#define GRP_SKIP_UNDER_ASAN() GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit"
#else
#define GRP_SKIP_UNDER_ASAN() (void)0
#endif

TEST(DecodeGrpImage, NeedsNoMoreMemoryThanItsLimitWhileTheWidthIsUnknown) {
    GRP_SKIP_UNDER_ASAN();
    // One row as long as the limit: its width is unknown until the row ends.
    grp::DecodeLimits limits;
    limits.maxPixels = std::int64_t{1} << 27;
    const Bytes file = OneLongRow(limits.maxPixels);
    // The picture takes 128 MiB and the headroom is 152 MiB. A buffer grown by doubling would hold
    // 64 and 128 MiB at once while copying, 192 MiB in all, and fail here.
    EXPECT_EQ(StatusUnderMemoryLimit(file, limits, (std::size_t{1} << 27) + (std::size_t{24} << 20)),
              static_cast<int>(grp::GrpStatus::kOk));
}

TEST(DecodeGrpImage, ReportsOutOfMemoryAsItsOwnStatus) {
    GRP_SKIP_UNDER_ASAN();
    grp::DecodeLimits limits;
    limits.maxPixels = std::int64_t{1} << 27;
    const Bytes file = OneLongRow(limits.maxPixels);
    // 16 MiB cannot hold the 128 MiB picture. The failed allocation has to come back as a status;
    // an exception that escaped would kill the child and give -1.
    EXPECT_EQ(StatusUnderMemoryLimit(file, limits, std::size_t{16} << 20), static_cast<int>(grp::GrpStatus::kOutOfMemory));
    EXPECT_STREQ(grp::DescribeGrpStatus(grp::GrpStatus::kOutOfMemory), "out of memory");
}

TEST(MeasureGrpImage, StoresNoPixels) {
    GRP_SKIP_UNDER_ASAN();
    // 2^27 pixels measured in 4 MiB more than the process has.
    grp::DecodeLimits limits;
    limits.maxPixels = std::int64_t{1} << 27;
    const Bytes file = OneLongRow(limits.maxPixels);
    // Passing true makes the child measure instead of decode, so success within 4 MiB shows that
    // no buffer grows with the pixel count.
    EXPECT_EQ(StatusUnderMemoryLimit(file, limits, std::size_t{4} << 20, true), static_cast<int>(grp::GrpStatus::kOk));
    // The child's result can't pass its sizes back, only its status, so the measurement is
    // repeated here to check them.
    grp::GrpSize size;
    ASSERT_EQ(grp::MeasureGrpImage(file.data(), file.size(), size, limits).status, grp::GrpStatus::kOk);
    EXPECT_EQ(size.width, limits.maxPixels);
    EXPECT_EQ(size.height, 1);
}

// The rows into caller memory report every few rows and stop when told:
// rows after the stop are not written.
TEST(DecodeGrpInto, ReportsRowsAndStopsWhenTold) {
    constexpr int kWidth = 5, kHeight = 40;
    Bytes pixels(kWidth * kHeight);
    // Every pixel holds its row number, 0 to 39, so a row written to the wrong place shows up and
    // no pixel can equal the 0xEE filler below.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i / kWidth);
    const Bytes file = grp_test::ReferenceEncode(pixels, kWidth, kHeight);
    struct Log {
        std::vector<std::int64_t> calls;
        // Row count at which the callback asks to stop; -1 matches no count, so the decode runs to
        // the end.
        std::int64_t stopAt = -1;
    };
    for (const std::int64_t stopAt : {std::int64_t{-1}, std::int64_t{16}, std::int64_t{32}}) {
        Log log;
        log.stopAt = stopAt;
        Bytes memory(pixels.size(), 0xEE);
        grp::RowTarget target;
        target.top = memory.data();
        target.stride = kWidth;
        target.width = kWidth;
        target.height = kHeight;
        target.rowsPerCall = 8;
        target.context = &log;
        // The lambda captures nothing and gets its log through `context`. It is given the total of
        // rows done so far, not the rows since the last call, and returning false stops the
        // decoding.
        target.rowsDone = [](std::int64_t rows, void* context) {
            auto* l = static_cast<Log*>(context);
            l->calls.push_back(rows);
            return rows != l->stopAt;
        };
        grp::GrpSize size;
        // Stopping on request is no error: the status stays kOk and only size.stopped tells the
        // two endings apart.
        ASSERT_EQ(grp::DecodeGrpInto(file.data(), file.size(), target, size).status, grp::GrpStatus::kOk);
        const std::int64_t rows = stopAt < 0 ? kHeight : stopAt;
        EXPECT_EQ(size.stopped, stopAt >= 0);
        std::vector<std::int64_t> expected;
        // For stopAt 16 the calls are 8 and 16, and nothing after the stop. Without a stop they
        // are 8, 16, 24, 32 and 40.
        for (std::int64_t r = 8; r <= rows; r += 8) expected.push_back(r);
        EXPECT_EQ(log.calls, expected);
        EXPECT_TRUE(std::equal(memory.begin(), memory.begin() + rows * kWidth, pixels.begin()));
        EXPECT_TRUE(std::all_of(memory.begin() + rows * kWidth, memory.end(), [](std::uint8_t b) { return b == 0xEE; }));
    }
}

// ---- Round trip against the reference encoder --------------------------------

TEST(EncodeGrpImage, MatchesReferenceAndDecodesBackOnRandomPictures) {
    // The fixed seed repeats the same pictures in every run, so a trial number in a failure
    // message is enough to find the case again.
    std::mt19937 rng(20261220u);
    for (int trial = 0; trial < 400; ++trial) {
        // Widths up to 299 leave room for rows of one colour longer than 126 pixels, which have to
        // be split into several runs. Zero widths and heights occur too.
        const auto width = static_cast<std::int32_t>(rng() % 300u);
        const auto height = static_cast<std::int32_t>(rng() % 6u);
        const auto colours = static_cast<unsigned>(1 + rng() % 4u);  // few colours: many runs of all lengths
        const auto stretch = static_cast<unsigned>(1 + rng() % 200u);
        Bytes pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        std::uint8_t value = 0;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            // The value changes on average once in `stretch` pixels, which sets the run lengths.
            // It is one of 0, 37, 74 and 111, so it stays within the pixel range.
            if (rng() % stretch == 0) value = static_cast<std::uint8_t>(rng() % colours * 37 % 128);
            pixels[i] = value;
        }
        // The padding repeats the last pixel's value, so reading past a row's end would lengthen a
        // run and show in the comparison. Odd trials use the top-down layout.
        const TestImage image = TestImage::Make(width, height, pixels, /*pad=*/value, trial % 2 == 1);
        const Bytes file = EncodeImage(image);
        ASSERT_EQ(file, grp_test::ReferenceEncode(pixels, width, height)) << "trial " << trial;

        grp::DecodedGrp decoded;
        ASSERT_EQ(Decode(file, decoded).status, grp::GrpStatus::kOk) << "trial " << trial;
        EXPECT_EQ(decoded.height, height);
        // A picture without rows is just one FF, so its width isn't in the file and can't be
        // compared.
        if (height > 0) {
            EXPECT_EQ(decoded.width, width);
        }
        EXPECT_EQ(decoded.pixels, pixels);
    }
}

// The memory forms give the same bytes, appended after what the target held,
// across many of the sink's steps, by every way of writing.
TEST(ByteSink, MemoryFormsAppendTheSameBytes) {
    std::mt19937 rng(99u);
    std::vector<std::uint8_t> vector = {1, 2, 3};
    grp::PixelBuffer buffer;
    ASSERT_TRUE(buffer.Assign(vector.data(), vector.size()));
    std::vector<std::uint8_t> expected = vector;
    {
        // Both sinks get the same calls in the same order, and `expected` is built alongside as
        // the plain result. The block ends their lifetime before the targets are compared.
        grp::ByteSink toVector(vector), toBuffer(buffer);
        while (expected.size() < 3 * grp::ByteSink::kBufferBytes) {
            const auto b = static_cast<std::uint8_t>(rng());
            switch (rng() % 4) {
                case 0:
                    toVector.Put(b), toBuffer.Put(b);
                    expected.push_back(b);
                    break;
                case 1:
                    toVector.Put2(b, 7), toBuffer.Put2(b, 7);
                    expected.insert(expected.end(), {b, 7});
                    break;
                case 2: {
                    const std::vector<std::uint8_t> many(rng() % 3000u, b);
                    toVector.Append(many.data(), many.size()), toBuffer.Append(many.data(), many.size());
                    expected.insert(expected.end(), many.begin(), many.end());
                    break;
                }
                default: {
                    // Reserve hands out room for n bytes to be written directly, and Commit takes
                    // the pointer just past the last one written. n stays below kMaxReserve and
                    // may be 0, where nothing must be added.
                    const std::size_t n = rng() % grp::ByteSink::kMaxReserve;
                    for (grp::ByteSink* sink : {&toVector, &toBuffer}) {
                        std::uint8_t* at = sink->Reserve(n);
                        std::fill(at, at + n, b);
                        sink->Commit(at + n);
                    }
                    expected.insert(expected.end(), n, b);
                }
            }
        }
        EXPECT_TRUE(toVector.Finish());
        EXPECT_TRUE(toBuffer.Finish());
    }
    EXPECT_EQ(vector, expected);
    EXPECT_TRUE(buffer == std::span<const std::uint8_t>(expected));
    // A buffer used again keeps its block: room enough is not grown.
    const std::size_t capacity = buffer.capacity();
    for (int round = 0; round < 20; ++round) {
        // Clear drops the contents but not the block, so refilling with the same number of bytes
        // must leave the capacity as it was after every round.
        buffer.Clear();
        grp::ByteSink again(buffer);
        again.Append(expected.data(), expected.size());
        EXPECT_TRUE(again.Finish());
    }
    EXPECT_EQ(buffer.capacity(), capacity);
}

TEST(ByteSink, ReportsAFailedFileWrite) {
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr) GRP_CANNOT_RUN("/dev/full is not available");
    grp::ByteSink sink(full);
    // /dev/full opens normally but refuses every write. Ten bytes fit into a stdio buffer, so the
    // error may not appear until Finish forces them out, which is why its result has to be
    // checked.
    for (int i = 0; i < 10; ++i) sink.Put(1);
    EXPECT_FALSE(sink.Finish());
    EXPECT_TRUE(sink.failed());
    // The sink leaves the stream open after Finish, so closing it is up to the caller.
    std::fclose(full);
}

}  // namespace
