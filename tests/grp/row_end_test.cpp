// Every code path of the encoder reads nothing past a row's last pixel: each
// row ends where an unreadable page begins (a read of the next byte kills the
// test), for every width up to three 64-pixel blocks and beyond, with the
// row's last tokens of every kind. A path this build or machine lacks is
// skipped.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "grp/byte_sink.h"
#include "grp/grp_image.h"
#include "grp/picture_header.h"
#include "tests/support/each_code_path.h"
#include "tests/support/guarded_bytes.h"
#include "tests/support/reference_encoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class RowEnds : public grp_test::OnEachCodePath {};

INSTANTIATE_TEST_SUITE_P(EachPath, RowEnds, ::testing::ValuesIn(grp_test::NativeCodePaths()), grp_test::CodePathTestName);

// Rows of `width` pixels whose ends differ: literals, pairs, a run to the
// end (as long as the row, or of 126 or 127 pixels), pixel art.
std::vector<Bytes> RowsEnding(std::size_t width, std::mt19937& rng) {
    std::vector<Bytes> rows;
    Bytes literals(width), pairs(width), art;
    for (std::size_t k = 0; k < width; ++k) literals[k] = static_cast<std::uint8_t>(k % 2 == 0 ? 10 : 11);
    for (std::size_t k = 0; k < width; ++k) pairs[k] = static_cast<std::uint8_t>(k / 2 % 2 == 0 ? 20 : 21);
    rows.push_back(literals);
    rows.push_back(pairs);
    rows.push_back(Bytes(width, 0x7F));
    for (const std::size_t run : {std::size_t{126}, std::size_t{127}}) {
        Bytes tail = literals;
        for (std::size_t k = width > run ? width - run : 0; k < width; ++k) tail[k] = 30;
        rows.push_back(tail);
    }
    std::uint8_t last = 0xFF;
    while (art.size() < width) {
        std::uint8_t v;
        do v = static_cast<std::uint8_t>(rng() % 4u); while (v == last);
        last = v;
        art.insert(art.end(), 1 + rng() % 12u, v);
    }
    art.resize(width);
    rows.push_back(art);
    return rows;
}

TEST_P(RowEnds, NoPathReadsPastARowsLastPixel) {
    std::mt19937 rng(99u);
    std::vector<std::size_t> widths;
    for (std::size_t w = 1; w <= 200; ++w) widths.push_back(w);
    for (const std::size_t w : {255u, 256u, 257u, 1023u, 1024u, 1025u, 4096u, 6049u}) widths.push_back(w);
    for (const std::size_t width : widths) {
        for (const Bytes& row : RowsEnding(width, rng)) {
            const grp_test::GuardedBytes pixels(width);
            ASSERT_NE(pixels.data(), nullptr);
            std::memcpy(pixels.data(), row.data(), width);
            Bytes out;
            grp::ByteSink sink(out);
            grp::EncodeGrpRow(pixels.data(), static_cast<std::int64_t>(width), sink, GetParam());
            sink.Put(grp::kRowEnd);  // the picture end, as the reference writes it
            ASSERT_TRUE(sink.Finish());
            ASSERT_EQ(out, grp_test::ReferenceEncode(row, static_cast<std::int64_t>(width), 1)) << "width " << width;
        }
    }
}

// A whole picture, top-down, its last row (encoded last) at the page's edge:
// width a multiple of 4, so no padding follows it.
TEST_P(RowEnds, NoPathReadsPastAPicturesLastRow) {
    for (const std::int32_t width : {64, 128, 132}) {
        const std::int32_t height = 3;
        Bytes topFirst(static_cast<std::size_t>(width * height), 5);
        for (std::size_t k = 0; k < topFirst.size(); k += 3) topFirst[k] = 6;
        const grp_test::GuardedBytes bits(topFirst.size());
        ASSERT_NE(bits.data(), nullptr);
        std::memcpy(bits.data(), topFirst.data(), topFirst.size());
        grp::PictureHeader header;
        header.SetSize(width, -height);
        Bytes out;
        grp::ByteSink sink(out);
        grp::EncodeGrpImage(header.View(bits.data()), sink, GetParam());
        ASSERT_TRUE(sink.Finish());
        ASSERT_EQ(out, grp_test::ReferenceEncode(topFirst, width, height)) << "width " << width;
    }
}

}  // namespace
