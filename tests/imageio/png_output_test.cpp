// The PNG writer of grp decode: whatever the number of slices compressed at
// once, the file is a valid PNG (chunk CRCs, the zlib stream and its
// Adler-32 all checked by libpng) with the picture's indices and palette, and
// ImageMagick reads the same colours.
#include "imageio/png_output.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace {

using grp_test::Bytes;
using Colours = std::array<grp::Rgb, grp::kPaletteEntries>;

struct Picture {
    std::int64_t width = 0, height = 0;
    Bytes pixels;
};

// Rows of runs, noise and repeats of the row above, so that both filters and
// runs across slice boundaries occur.
Picture MakePicture(std::int64_t width, std::int64_t height, unsigned seed) {
    std::mt19937 random(seed);
    Picture p{width, height, Bytes(static_cast<std::size_t>(width * height))};
    for (std::int64_t y = 0; y < height; ++y) {
        std::uint8_t* row = p.pixels.data() + y * width;
        const unsigned kind = random() % 4;
        if (y > 0 && kind == 0) {
            std::copy(row - width, row, row);
            continue;
        }
        for (std::int64_t x = 0; x < width;) {
            const auto v = static_cast<std::uint8_t>(random() % 128);
            const std::int64_t n = kind == 1 ? 1 : 1 + static_cast<std::int64_t>(random() % 40);
            for (std::int64_t k = 0; k < n && x < width; ++k) row[x++] = v;
        }
    }
    return p;
}

Colours MakeColours() {
    Colours c{};
    for (std::size_t k = 0; k < c.size(); ++k)
        c[k] = {static_cast<std::uint8_t>(k * 2), static_cast<std::uint8_t>(255 - k), static_cast<std::uint8_t>(k * 37)};
    return c;
}

struct Read {
    bool ok = false;
    std::string error;
    std::int64_t width = 0, height = 0;
    Bytes pixels;
    Colours colours{};
};

void OnError(png_structp png, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}

// libpng, strictly: a bad CRC or Adler-32 is an error.
Read ReadWithLibpng(const std::string& path) {
    Read r;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return r;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.error, OnError, OnWarning);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        r.ok = false;
        return r;
    }
    png_init_io(png, f);
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_read_info(png, info);
    r.width = png_get_image_width(png, info);
    r.height = png_get_image_height(png, info);
    EXPECT_EQ(png_get_color_type(png, info), PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(png_get_bit_depth(png, info), 8);
    png_colorp plte = nullptr;
    int entries = 0;
    png_get_PLTE(png, info, &plte, &entries);
    EXPECT_EQ(entries, 128);
    for (int k = 0; k < entries && k < 128; ++k) r.colours[static_cast<std::size_t>(k)] = {plte[k].red, plte[k].green, plte[k].blue};
    r.pixels.resize(static_cast<std::size_t>(r.width * r.height));
    for (std::int64_t y = 0; y < r.height; ++y) rows.push_back(r.pixels.data() + y * r.width);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    r.ok = true;
    return r;
}

class PngOutput : public grp_test::ScratchDir {
protected:
    std::string Write(const Picture& p, int level, unsigned slices, const std::string& name) {
        const std::string path = (dir_ / name).string();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::string error;
        EXPECT_TRUE(grp_tool::WritePalettePng(f, p.width, p.height, p.pixels, colours_, level, error, slices)) << error;
        std::fclose(f);
        return path;
    }
    void ExpectSame(const std::string& path, const Picture& p) {
        const Read r = ReadWithLibpng(path);
        ASSERT_TRUE(r.ok) << path << ": " << r.error;
        EXPECT_EQ(r.width, p.width);
        EXPECT_EQ(r.height, p.height);
        EXPECT_TRUE(r.pixels == p.pixels) << path;
        EXPECT_EQ(r.colours, colours_);
    }
    const Colours colours_ = MakeColours();
};

TEST_F(PngOutput, EverySliceCountGivesThePictureBack) {
    for (unsigned slices : {1u, 2u, 7u, 64u}) {
        for (std::int64_t width = 1; width <= 70; ++width) {
            const Picture p = MakePicture(width, 67, static_cast<unsigned>(width * 131 + slices));
            const std::string name = "w" + std::to_string(width) + "_s" + std::to_string(slices) + ".png";
            ExpectSame(Write(p, grp_tool::kFastPng, slices, name), p);
        }
        // One row: every slice count comes down to one.
        const Picture row = MakePicture(300, 1, slices);
        ExpectSame(Write(row, grp_tool::kFastPng, slices, "row.png"), row);
    }
}

TEST_F(PngOutput, LevelsAndTheLz77ChoiceGiveThePictureBack) {
    // A tiled picture (a drawn sheet's repeats) makes the default choose LZ77;
    // the levels take the same slices.
    Picture tiles{1024, 512, Bytes(1024 * 512)};
    const Picture tile = MakePicture(32, 32, 7);
    for (std::int64_t y = 0; y < tiles.height; ++y)
        for (std::int64_t x = 0; x < tiles.width; ++x) tiles.pixels[y * tiles.width + x] = tile.pixels[(y % 32) * 32 + x % 32];
    for (int level : {grp_tool::kFastPng, 0, 1, 6, 9}) {
        for (unsigned slices : {1u, 7u}) {
            ExpectSame(Write(tiles, level, slices, "l" + std::to_string(level) + "_" + std::to_string(slices) + ".png"), tiles);
        }
    }
    // Slicing costs next to nothing in size: each slice starts with the 32 KiB before it.
    const auto one = std::filesystem::file_size(dir_ / "l9_1.png"), seven = std::filesystem::file_size(dir_ / "l9_7.png");
    EXPECT_LT(seven, one + one / 100 + 256);
}

// Slices large enough that the compressor ends several blocks in each (the
// final bit is then not in a slice's first block), of noise (blocks of
// literals, or stored ones at level 0), runs and a drawn sheet's repeats, at
// every level the writer maps differently: each join is found and made.
TEST_F(PngOutput, SlicesOfManyBlocksJoin) {
    struct Case {
        const char* name;
        std::int64_t width, height;
        int level;
        unsigned slices;
    };
    const Case cases[] = {
        {"noise default", 1021, 1200, grp_tool::kFastPng, 2}, {"noise stored", 1021, 700, 0, 3},
        {"noise fastest", 777, 1500, 1, 5},                    {"noise smallest", 1021, 600, 9, 2},
        {"runs default", 2048, 900, grp_tool::kFastPng, 3},   {"runs smallest", 2048, 400, 9, 4},
    };
    for (const Case& c : cases) {
        Picture p = MakePicture(c.width, c.height, static_cast<unsigned>(c.width + c.level));
        if (std::string(c.name).rfind("noise", 0) == 0) {
            std::mt19937 random(5);
            for (auto& v : p.pixels) v = static_cast<std::uint8_t>(random() % 128);
        }
        ExpectSame(Write(p, c.level, c.slices, "blocks.png"), p);
    }
}

// The default against libdeflate's level 6 over the same filtered rows as
// one stream, file against file (the peer's stream in the same PNG, one
// IDAT): no larger on noise and runs, in several slices.
TEST_F(PngOutput, TheDefaultIsNoLargerThanLibdeflatesLevel6) {
    const std::int64_t side = 1024;
    Picture noise{side, side, Bytes(side * side)};
    std::mt19937 random(9);
    for (auto& v : noise.pixels) v = static_cast<std::uint8_t>(random() % 128);
    const struct {
        const char* name;
        Picture picture;
    } cases[] = {{"noise", noise}, {"runs", MakePicture(side, side, 4)}};
    for (const auto& c : cases) {
        const Picture& p = c.picture;
        const std::string path = Write(p, grp_tool::kFastPng, 4, std::string(c.name) + ".png");
        ExpectSame(path, p);
        Bytes filtered;
        for (std::int64_t y = 0; y < p.height; ++y) {
            const std::uint8_t* row = p.pixels.data() + y * p.width;
            const bool up = y > 0 && std::equal(row, row + p.width, row - p.width);
            filtered.push_back(up ? 2 : 0);
            for (std::int64_t x = 0; x < p.width; ++x) filtered.push_back(up ? 0 : row[x]);
        }
        libdeflate_compressor* six = libdeflate_alloc_compressor(6);
        ASSERT_NE(six, nullptr);
        Bytes stream(libdeflate_zlib_compress_bound(six, filtered.size()));
        const std::size_t n = libdeflate_zlib_compress(six, filtered.data(), filtered.size(), stream.data(), stream.size());
        libdeflate_free_compressor(six);
        ASSERT_GT(n, 0u);
        // Signature, IHDR, PLTE of 128 entries, one IDAT chunk, IEND.
        const std::size_t peer = n + 8 + 25 + 12 + 3 * grp::kPaletteEntries + 12 + 12;
        EXPECT_LE(std::filesystem::file_size(path), peer) << c.name;
    }
}

TEST_F(PngOutput, ABadChecksumIsNoticed) {
    // The reader above is one that would notice a wrong Adler-32 or CRC: the
    // writer's checksums are right because a damaged one is refused.
    const Picture p = MakePicture(64, 64, 1);
    const std::string path = Write(p, grp_tool::kFastPng, 3, "bad.png");
    Bytes bytes = grp_test::ReadFile(path);
    // The last IDAT's Adler-32 sits before its CRC, before IEND's 12 bytes.
    const std::size_t adler = bytes.size() - 12 - 4 - 4;
    bytes[adler] ^= 0x01;
    // Its CRC made right again, so that only the Adler-32 is wrong.
    std::size_t chunkStart = 8;
    while (true) {
        const std::size_t n = std::size_t{bytes[chunkStart]} << 24 | std::size_t{bytes[chunkStart + 1]} << 16 |
                              std::size_t{bytes[chunkStart + 2]} << 8 | bytes[chunkStart + 3];
        if (chunkStart + 12 + n == bytes.size() - 12) {
            const uLong crc = crc32(0L, bytes.data() + chunkStart + 4, static_cast<uInt>(4 + n));
            for (int k = 0; k < 4; ++k) bytes[chunkStart + 8 + n + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
            break;
        }
        chunkStart += 12 + n;
    }
    grp_test::WriteFile(dir_ / "bad_adler.png", bytes);
    EXPECT_FALSE(ReadWithLibpng((dir_ / "bad_adler.png").string()).ok);
    bytes[bytes.size() - 13] ^= 0x01;  // and now the CRC of that chunk is wrong too
    grp_test::WriteFile(dir_ / "bad_crc.png", bytes);
    EXPECT_FALSE(ReadWithLibpng((dir_ / "bad_crc.png").string()).ok);
}

TEST_F(PngOutput, ImageMagickReadsTheSameColours) {
    const Picture p = MakePicture(61, 45, 3);
    for (unsigned slices : {1u, 7u}) {
        const std::string path = Write(p, grp_tool::kFastPng, slices, "magick" + std::to_string(slices) + ".png");
        const std::string rgb = (dir_ / "magick.rgb").string();
        ASSERT_EQ(std::system(("convert '" + path + "' -depth 8 rgb:'" + rgb + "'").c_str()), 0);
        const Bytes got = grp_test::ReadFile(rgb);
        ASSERT_EQ(got.size(), p.pixels.size() * 3);
        for (std::size_t i = 0; i < p.pixels.size(); ++i) {
            const grp::Rgb c = colours_[p.pixels[i]];
            ASSERT_EQ(got[3 * i], c.red) << i;
            ASSERT_EQ(got[3 * i + 1], c.green) << i;
            ASSERT_EQ(got[3 * i + 2], c.blue) << i;
        }
    }
}

}  // namespace
