// The PNG reader on palette PNGs built here byte by byte: rows with every
// filter and random bytes, widths on each side of a multiple of 4 (the
// picture's rows are 4-byte aligned), the image data in one IDAT or cut
// into many, and files damaged one way each. libpng itself, reading the
// same bytes with its CRC checks, is the reference: the same pixels where it
// reads the file, its own words after "damaged PNG: " where it does not.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imageio/input_formats.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void PutBig32(Bytes& out, std::uint32_t v) {
    for (int k = 3; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

void PutChunk(Bytes& out, const char* type, const Bytes& data) {
    PutBig32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBig32(out, static_cast<std::uint32_t>(crc32(0L, out.data() + at, static_cast<uInt>(4 + data.size()))));
}

enum class Damage { kNone, kIdatCrc, kBadFilter, kStreamCut, kBytesAfterStream, kAdler, kTwoIdatRuns, kPlteAfterIdat, kSmallWindow };

struct Built {
    Bytes file;
    std::uint32_t width = 0, height = 0;
};

// An 8-bit palette PNG of random filtered rows (filter bytes 0..4 at
// random), deflated by zlib and cut into IDATs of `idatBytes` (0: one).
Built MakePalettePng(std::uint32_t width, std::uint32_t height, std::size_t idatBytes, Damage damage, unsigned seed) {
    std::mt19937 random(seed);
    Bytes rows;
    for (std::uint32_t y = 0; y < height; ++y) {
        rows.push_back(static_cast<std::uint8_t>(random() % 5));
        for (std::uint32_t x = 0; x < width; ++x) rows.push_back(static_cast<std::uint8_t>(random() % 4 == 0 ? random() : 7));
    }
    if (damage == Damage::kBadFilter) rows[(height / 2) * (width + 1)] = 5;
    Bytes stream(compressBound(static_cast<uLong>(rows.size())));
    uLongf n = static_cast<uLongf>(stream.size());
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, damage == Damage::kSmallWindow ? 9 : 15, 8, Z_DEFAULT_STRATEGY);
    z.next_in = rows.data();
    z.avail_in = static_cast<uInt>(rows.size());
    z.next_out = stream.data();
    z.avail_out = static_cast<uInt>(n);
    deflate(&z, Z_FINISH);
    n = z.total_out;
    deflateEnd(&z);
    stream.resize(n);
    if (damage == Damage::kStreamCut) stream.pop_back();
    if (damage == Damage::kBytesAfterStream) stream.insert(stream.end(), {1, 2, 3});
    if (damage == Damage::kAdler) stream.back() ^= 0x40;

    Built b{{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, width, height};
    Bytes ihdr;
    PutBig32(ihdr, width);
    PutBig32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0});
    PutChunk(b.file, "IHDR", ihdr);
    Bytes plte;
    for (int k = 0; k < 256; ++k) plte.insert(plte.end(), {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(255 - k), 9});
    PutChunk(b.file, "PLTE", plte);
    const std::size_t step = idatBytes == 0 ? stream.size() + 1 : idatBytes;
    for (std::size_t at = 0; at < stream.size(); at += step) {
        if (damage == Damage::kTwoIdatRuns && at > 0) PutChunk(b.file, "tEXt", Bytes{'a', 0, 'b'});
        PutChunk(b.file, "IDAT", Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                       stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + step))));
    }
    if (damage == Damage::kIdatCrc) b.file[8 + 25 + 12 + plte.size() + 8 + 3] ^= 0x10;  // a byte of the first IDAT's data
    if (damage == Damage::kPlteAfterIdat) PutChunk(b.file, "PLTE", plte);
    PutChunk(b.file, "tIME", Bytes{7, 234, 1, 2, 3, 4, 5});
    PutChunk(b.file, "IEND", {});
    return b;
}

struct Reference {
    bool ok = false;
    std::string error;
    Bytes pixels;  // width bytes a row
};

void OnError(png_structp png, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}

struct Source {
    const Bytes* bytes;
    std::size_t at;
};

// libpng alone, as the reader sets it up: CRC faults in critical chunks are errors.
Reference ReadWithLibpng(const Built& b) {
    Reference r;
    Source source{&b.file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.error, OnError, OnWarning);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    r.pixels.resize(std::size_t{b.width} * b.height);
    for (std::uint32_t y = 0; y < b.height; ++y) rows.push_back(r.pixels.data() + std::size_t{y} * b.width);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return r;
    }
    png_set_read_fn(png, &source, [](png_structp p, png_bytep out, png_size_t count) {
        auto* s = static_cast<Source*>(png_get_io_ptr(p));
        if (s->bytes->size() - s->at < count) png_error(p, "file ends early");
        std::memcpy(out, s->bytes->data() + s->at, count);
        s->at += count;
    });
    png_read_info(png, info);
    png_read_update_info(png, info);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    r.ok = true;
    return r;
}

// The reader on a file's own bytes, which it may rearrange while it reads:
// the same result as on bytes it may not touch, and every byte put back.
void ExpectSameInPlace(const Built& b, bool ok, const std::string& error, const grp_tool::Picture& picture,
                       const std::string& what) {
    Bytes own = b.file;
    grp_tool::Picture inPlace;
    std::string inPlaceError;
    EXPECT_EQ(grp_tool::ReadPictureBytesInPlace(own.data(), own.size(), {}, inPlace, inPlaceError), ok) << what << " in place";
    EXPECT_EQ(inPlaceError, error) << what << " in place";
    EXPECT_TRUE(own == b.file) << what << ": the file's bytes are not put back";
    if (!ok) return;
    for (std::int32_t y = 0; y < picture.height; ++y) {
        ASSERT_EQ(0, std::memcmp(inPlace.pixels + std::size_t(y) * inPlace.stride, picture.pixels + std::size_t(y) * picture.stride,
                                 picture.stride))
            << what << " in place, row " << y;
    }
}

void ExpectAsLibpng(const Built& b, const std::string& what) {
    const Reference want = ReadWithLibpng(b);
    grp_tool::Picture picture;
    std::string error;
    const bool ok = grp_tool::ReadPictureBytes(b.file.data(), b.file.size(), {}, picture, error);
    ExpectSameInPlace(b, ok, error, picture, what);
    ASSERT_EQ(ok, want.ok) << what << ": " << error << " / libpng: " << want.error;
    if (!ok) {
        EXPECT_EQ(error, "damaged PNG: " + want.error) << what;
        return;
    }
    ASSERT_TRUE(picture.indexed) << what;
    ASSERT_EQ(picture.width, static_cast<std::int32_t>(b.width)) << what;
    ASSERT_EQ(picture.height, static_cast<std::int32_t>(b.height)) << what;
    for (std::uint32_t y = 0; y < b.height; ++y) {
        const std::uint8_t* row = picture.pixels + std::size_t{y} * picture.stride;
        ASSERT_EQ(0, std::memcmp(row, want.pixels.data() + std::size_t{y} * b.width, b.width)) << what << " row " << y;
        for (std::size_t x = b.width; x < picture.stride; ++x) ASSERT_EQ(row[x], 0) << what << " padding of row " << y;
    }
}

TEST(ReadPng, PalettePngsOfEveryFilterWidthAndIdatSplit) {
    for (std::uint32_t width : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 61u, 62u, 63u, 64u, 255u, 1021u}) {
        for (std::size_t idatBytes : {std::size_t{0}, std::size_t{1}, std::size_t{97}, std::size_t{8192}}) {
            const std::uint32_t height = width < 16 ? 40 : 23;
            ExpectAsLibpng(MakePalettePng(width, height, idatBytes, Damage::kNone, width * 7 + static_cast<unsigned>(idatBytes)),
                           "width " + std::to_string(width) + " IDATs of " + std::to_string(idatBytes));
        }
    }
}

TEST(ReadPng, DamagedPalettePngsAreRefusedInLibpngsWords) {
    const struct {
        Damage damage;
        const char* name;
    } cases[] = {
        {Damage::kIdatCrc, "a wrong CRC in an IDAT"},
        {Damage::kBadFilter, "a filter byte of 5"},
        {Damage::kStreamCut, "the stream a byte short"},
        {Damage::kBytesAfterStream, "bytes after the stream"},
        {Damage::kAdler, "a wrong Adler-32"},
        {Damage::kTwoIdatRuns, "a chunk between IDATs"},
        {Damage::kPlteAfterIdat, "a PLTE after the IDATs"},
        {Damage::kSmallWindow, "a 512-byte window"},
    };
    for (const auto& c : cases) {
        for (std::size_t idatBytes : {std::size_t{0}, std::size_t{300}}) {
            ExpectAsLibpng(MakePalettePng(301, 37, idatBytes, c.damage, 11), std::string(c.name) + ", IDATs of " + std::to_string(idatBytes));
        }
    }
}

}  // namespace
