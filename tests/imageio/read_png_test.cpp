// The PNG reader on palette PNGs built here byte by byte: rows with every
// filter and random bytes, widths on each side of a multiple of 4 (the
// picture's rows are 4-byte aligned), the image data in one IDAT or cut
// into many, and files damaged one way each. libpng itself, reading the
// same bytes with its CRC checks, is the reference: the same pixels where it
// reads the file, its own words after "damaged PNG: " where it does not.
// The slices of a PNG the tool wrote, inflated at the same time, are held to
// the same, and to the one-piece inflate's bytes, whole and damaged.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imageio/input_formats.h"
#include "imageio/png_inflate.h"
#include "imageio/png_output.h"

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

// The signature, an 8-bit palette IHDR and a PLTE of 256 colours.
Built PaletteHead(std::uint32_t width, std::uint32_t height, const Bytes& plte) {
    Built b{{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, width, height};
    Bytes ihdr;
    PutBig32(ihdr, width);
    PutBig32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0});
    PutChunk(b.file, "IHDR", ihdr);
    PutChunk(b.file, "PLTE", plte);
    return b;
}

// 256 colours: red k, and 255 - k in green (or in blue), 9 in the other.
Bytes Colours(bool fallingGreen) {
    Bytes plte;
    for (int k = 0; k < 256; ++k) {
        const auto falling = static_cast<std::uint8_t>(255 - k);
        plte.insert(plte.end(), {static_cast<std::uint8_t>(k), fallingGreen ? falling : std::uint8_t{9},
                                 fallingGreen ? std::uint8_t{9} : falling});
    }
    return plte;
}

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

    const Bytes plte = Colours(true);
    Built b = PaletteHead(width, height, plte);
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

// Every byte OR-ed together.
std::uint8_t OrOf(const Bytes& bytes) {
    std::uint8_t all = 0;
    for (const std::uint8_t v : bytes) all |= v;
    return all;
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
    // The pixels' OR where the reader gives it (libpng's road does not).
    if (picture.indexOr >= 0) {
        EXPECT_EQ(picture.indexOr, OrOf(want.pixels)) << what;
    }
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

// The file's header and palette, then `idats` as IDAT chunks, tIME, IEND.
Built WrapPalettePng(std::uint32_t width, std::uint32_t height, const std::vector<Bytes>& idats) {
    Built b = PaletteHead(width, height, Colours(false));
    for (const Bytes& idat : idats) PutChunk(b.file, "IDAT", idat);
    PutChunk(b.file, "tIME", Bytes{7, 234, 1, 2, 3, 4, 5});
    PutChunk(b.file, "IEND", {});
    return b;
}

// How a sliced stream is made or damaged.
enum class Slicing {
    kAlone,          // each slice after a full flush: it needs nothing before it
    kReachesBack,    // after a sync flush: slices refer to the rows before them
    kMiddleByte,     // a byte in the middle of the second slice changed
    kBadFilter,      // a filter byte of 5 in the last slice
    kIdatCrc,        // a wrong CRC on the second slice's IDAT
    kCutShort,       // the second slice a few bytes short, still ending as a slice does
    kWrongRows,      // the first boundary a row early: slices not where the writer puts them
    kFinalTooEarly,  // the second slice ends with a final block
    kRowShort,       // the second slice a row short, the Adler-32 that of every row
    kStrayByte,      // a byte after the first slice's last block
    kAdler,          // the Adler-32 wrong
    kBytesAfter,     // bytes between the stream's end and its Adler-32
    kBeforeStart,    // the first slice refers to a dictionary the stream does not have
    kOddIdats,       // sound slices, but the stream cut into IDATs of 1000 bytes
};

// An 8-bit palette PNG of random filtered rows (as MakePalettePng's), its
// stream deflated by zlib in `slices` parts at the writer's rows, each
// slice its own IDAT.
Built MakeSlicedPng(std::uint32_t width, std::uint32_t height, std::size_t slices, Slicing how, unsigned seed,
                    const Bytes* filteredRows = nullptr) {
    std::mt19937 random(seed);
    const std::size_t rowBytes = std::size_t{width} + 1;
    Bytes rows;
    for (std::uint32_t y = 0; filteredRows == nullptr && y < height; ++y) {
        rows.push_back(static_cast<std::uint8_t>(random() % 5));
        for (std::uint32_t x = 0; x < width; ++x) rows.push_back(static_cast<std::uint8_t>(random() % 4 == 0 ? random() : 7));
    }
    if (filteredRows != nullptr) rows = *filteredRows;
    if (how == Slicing::kBadFilter) rows[(height - 2) * rowBytes] = 5;
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (how == Slicing::kBeforeStart) {
        const Bytes dictionary(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(rowBytes * 8));
        deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size()));
    }
    std::vector<Bytes> parts(slices);
    parts[0] = {0x78, 0x9C};
    Bytes room(compressBound(static_cast<uLong>(rows.size())) + 64);
    for (std::size_t k = 0; k < slices; ++k) {
        std::size_t from = height * k / slices, to = height * (k + 1) / slices;
        if (how == Slicing::kWrongRows) {
            if (k == 0) --to;
            if (k == 1) --from;
        }
        if (how == Slicing::kRowShort && k == 1) --to;
        const bool last = k + 1 == slices;
        z.next_in = rows.data() + from * rowBytes;
        z.avail_in = static_cast<uInt>((to - from) * rowBytes);
        z.next_out = room.data();
        z.avail_out = static_cast<uInt>(room.size());
        deflate(&z, last ? Z_FINISH : how == Slicing::kReachesBack ? Z_SYNC_FLUSH : Z_FULL_FLUSH);
        parts[k].insert(parts[k].end(), room.data(), z.next_out);
    }
    deflateEnd(&z);
    const uLong adler = adler32(1L, rows.data(), static_cast<uInt>(rows.size()));
    PutBig32(parts.back(), static_cast<std::uint32_t>(adler));
    switch (how) {
        case Slicing::kMiddleByte: parts[1][parts[1].size() / 2] ^= 0x21; break;
        case Slicing::kCutShort: parts[1].erase(parts[1].end() - 7, parts[1].end() - 4); break;
        case Slicing::kFinalTooEarly: parts[1].insert(parts[1].end(), {0x01, 0x00, 0x00, 0xFF, 0xFF}); break;
        case Slicing::kStrayByte: parts[0].push_back(0x00); break;
        case Slicing::kAdler: parts.back().back() ^= 0x40; break;
        case Slicing::kBytesAfter: parts.back().insert(parts.back().end() - 4, {1, 2, 3}); break;
        case Slicing::kOddIdats: {
            Bytes stream;
            for (const Bytes& part : parts) stream.insert(stream.end(), part.begin(), part.end());
            parts.clear();
            for (std::size_t at = 0; at < stream.size(); at += 1000)
                parts.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                   stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + 1000)));
            break;
        }
        default: break;
    }
    Built b = WrapPalettePng(width, height, parts);
    if (how == Slicing::kIdatCrc) {
        // The second IDAT's CRC: after the signature, IHDR, PLTE and the first IDAT.
        const std::size_t second = 8 + 25 + 12 + 768 + 12 + parts[0].size();
        b.file[second + 8 + parts[1].size()] ^= 0x08;
    }
    return b;
}

// The IDATs' data of a built PNG, where they lie in it.
std::vector<grp_tool::png::ImageChunk> ImageChunks(const Bytes& file) {
    std::vector<grp_tool::png::ImageChunk> chunks;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::size_t length = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 | std::size_t{file[at + 2]} << 8 | file[at + 3];
        if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0) chunks.push_back({file.data() + at + 8, length});
        at += 12 + length;
    }
    return chunks;
}

// InflateSlices on every number of threads: libpng's pixels, each row's
// padding zeroed, where it `takes` the slices, else false. `rightPixels`
// (libpng's pixels of the same rows, sound), where given, are in its room
// to start with: a slice that gives fewer rows than its place must not pass
// for whole.
void ExpectSlicesAsLibpng(const Built& b, bool takes, const std::string& what, const Bytes& rightPixels = {}) {
    const auto chunks = ImageChunks(b.file);
    const Reference want = ReadWithLibpng(b);
    if (takes) {
        ASSERT_TRUE(want.ok) << what << ": the fixture: " << want.error;
    }
    const std::size_t stride = grp_tool::IndexedStride(b.width);
    for (unsigned threads : {1u, 3u, 16u}) {
        Bytes pixels(stride * b.height, 0xA5);
        if (!rightPixels.empty()) {
            for (std::uint32_t y = 0; y < b.height; ++y)
                std::memcpy(pixels.data() + y * stride, rightPixels.data() + std::size_t{y} * b.width, b.width);
        }
        std::uint8_t pixelOr = 0x5A;
        const bool ok = grp_tool::png::InflateSlices(chunks, b.width, b.height, stride, threads, pixels.data(), &pixelOr);
        ASSERT_EQ(ok, takes) << what << ", " << threads << " threads";
        if (!ok) continue;
        EXPECT_EQ(pixelOr, OrOf(want.pixels)) << what << ", " << threads << " threads";
        for (std::uint32_t y = 0; y < b.height; ++y) {
            const std::uint8_t* row = pixels.data() + y * stride;
            ASSERT_EQ(0, std::memcmp(row, want.pixels.data() + std::size_t{y} * b.width, b.width))
                << what << ", " << threads << " threads, row " << y;
            for (std::size_t x = b.width; x < stride; ++x) ASSERT_EQ(row[x], 0) << what << " padding of row " << y;
        }
    }
}

// Whether a slice of the stream after the first, inflated alone, refers to
// data before it (so that the fixture really has such a slice).
bool SomeSliceReachesBack(const Built& b) {
    const auto chunks = ImageChunks(b.file);
    for (std::size_t k = 1; k < chunks.size(); ++k) {
        z_stream z{};
        inflateInit2(&z, -15);
        Bytes out(std::size_t{b.width + 1} * b.height);
        z.next_in = const_cast<Bytef*>(chunks[k].data);
        z.avail_in = static_cast<uInt>(chunks[k].size);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int status = inflate(&z, Z_NO_FLUSH);
        const bool farBack = status == Z_DATA_ERROR && std::string(z.msg) == "invalid distance too far back";
        inflateEnd(&z);
        if (farBack) return true;
    }
    return false;
}

TEST(ReadPng, SlicedStreamsInflateAtOnceAsInOnePieceOrNotAtAll) {
    const struct {
        Slicing how;
        const char* name;
        bool takes;  // InflateSlices takes it
    } cases[] = {
        {Slicing::kAlone, "slices that stand alone", true},
        {Slicing::kReachesBack, "slices that refer to the rows before them", true},
        {Slicing::kMiddleByte, "a byte changed in a slice's middle", false},
        {Slicing::kBadFilter, "a filter byte of 5", false},
        {Slicing::kIdatCrc, "a wrong CRC on a slice's IDAT", false},
        {Slicing::kCutShort, "a slice cut short", false},
        {Slicing::kWrongRows, "slices not at the writer's rows", false},
        {Slicing::kFinalTooEarly, "a final block before the last slice", false},
        {Slicing::kRowShort, "a slice a row short", false},
        {Slicing::kStrayByte, "a byte after a slice's last block", false},
        {Slicing::kAdler, "a wrong Adler-32", false},
        {Slicing::kBytesAfter, "bytes between the stream and its Adler-32", false},
        {Slicing::kBeforeStart, "the first slice refers to a dictionary", false},
    };
    // Widths with a stride longer than, shorter than and as long as the
    // filtered row; 3 or 4 slices of 1024 rows, each over the writer's least
    // slice, so that the reader takes them as slices too.
    for (const auto& [width, slices] : {std::pair{1025u, std::size_t{3}}, std::pair{1024u, std::size_t{4}},
                                        std::pair{1023u, std::size_t{3}}}) {
        // The same rows, sound: what the room holds to start with.
        const unsigned seed = width + static_cast<unsigned>(slices);
        const Reference right = ReadWithLibpng(MakeSlicedPng(width, 1024, slices, Slicing::kAlone, seed));
        ASSERT_TRUE(right.ok) << right.error;
        for (const auto& c : cases) {
            const std::string what =
                std::string(c.name) + ", width " + std::to_string(width) + ", " + std::to_string(slices) + " slices";
            const Built b = MakeSlicedPng(width, 1024, slices, c.how, seed);
            if (c.how == Slicing::kReachesBack) {
                ASSERT_TRUE(SomeSliceReachesBack(b)) << what << ": the fixture";
            }
            ExpectSlicesAsLibpng(b, c.takes, what, right.pixels);
            ASSERT_TRUE(grp_tool::png::WorthSlicing(ImageChunks(b.file), width + 1, 1024, 4) ||
                        c.how == Slicing::kStrayByte)
                << what << ": the reader would not try the slices";
            ExpectAsLibpng(b, what);
        }
    }
}

TEST(ReadPng, TheReadersGiveThePixelsOrAsTheyAre) {
    // Rows of indices below 0x40 but for one pixel of 0x80 or more where
    // each road takes a row its own way: an ordinary row, the first row of a
    // slice that waits for the row above it (filter up), a slice's last
    // pixel, the picture's last pixel; and none. Slices alone and slices
    // that refer back; the same rows in IDATs of 1000 bytes (the one-call road).
    const std::uint32_t width = 1023, height = 1024;
    const std::size_t rowBytes = width + 1, slices = 4;
    const struct {
        std::size_t row, x;
        std::uint8_t filter;
        const char* name;
    } places[] = {
        {100, 5, 0, "an ordinary row"},
        {height / slices, 3, 2, "the first row of a slice, filtered up"},
        {height / slices - 1, width - 1, 0, "a slice's last pixel"},
        {height - 1, width - 1, 0, "the picture's last pixel"},
        {0, 0, 0, "nowhere"},
    };
    std::mt19937 random(7);
    for (const auto& place : places) {
        Bytes rows;
        for (std::uint32_t y = 0; y < height; ++y) {
            rows.push_back(y == place.row ? place.filter : 0);
            for (std::uint32_t x = 0; x < width; ++x) {
                rows.push_back(place.filter == 2 && y == place.row ? 0 : static_cast<std::uint8_t>(random() % 64));
            }
        }
        const bool high = std::string(place.name) != "nowhere";
        if (high) rows[place.row * rowBytes + 1 + place.x] = place.filter == 2 ? 0x80 : 0x87;
        for (const Slicing how : {Slicing::kAlone, Slicing::kReachesBack, Slicing::kOddIdats}) {
            const std::string what = std::string(place.name) + (how == Slicing::kAlone         ? ", slices alone"
                                                                : how == Slicing::kReachesBack ? ", slices that refer back"
                                                                                               : ", IDATs of 1000 bytes");
            const Built b = MakeSlicedPng(width, height, slices, how, 1, &rows);
            const Reference want = ReadWithLibpng(b);
            ASSERT_TRUE(want.ok) << what << ": " << want.error;
            const std::uint8_t all = OrOf(want.pixels);
            ASSERT_EQ(all >= 0x80, high) << what << ": the fixture";
            if (how != Slicing::kOddIdats) ExpectSlicesAsLibpng(b, true, what);
            grp_tool::Picture picture;
            std::string error;
            ASSERT_TRUE(grp_tool::ReadPictureBytes(b.file.data(), b.file.size(), {}, picture, error)) << what << ": " << error;
            EXPECT_EQ(picture.indexOr, all) << what;
        }
    }
}

TEST(ReadPng, ForeignStreamsAreNotTakenAsSlices) {
    // IDATs that split the stream anywhere, and a stream in one IDAT, go to
    // the one-piece inflate without a try.
    const Built odd = MakeSlicedPng(1024, 1024, 4, Slicing::kOddIdats, 5);
    EXPECT_FALSE(grp_tool::png::WorthSlicing(ImageChunks(odd.file), 1025, 1024, 16));
    ExpectAsLibpng(odd, "a sliced stream in IDATs of 1000 bytes");
    const Built one = MakePalettePng(1024, 1024, 0, Damage::kNone, 3);
    EXPECT_FALSE(grp_tool::png::WorthSlicing(ImageChunks(one.file), 1025, 1024, 16));
    const Built many = MakePalettePng(1024, 1024, 8192, Damage::kNone, 3);
    EXPECT_FALSE(grp_tool::png::WorthSlicing(ImageChunks(many.file), 1025, 1024, 16));
    ExpectAsLibpng(many, "zlib's stream in IDATs of 8192 bytes");
    // Slices the reader would take, but for a processor of fewer cores.
    const Built sliced = MakeSlicedPng(1024, 1024, 4, Slicing::kAlone, 5);
    EXPECT_TRUE(grp_tool::png::WorthSlicing(ImageChunks(sliced.file), 1025, 1024, 4));
    EXPECT_FALSE(grp_tool::png::WorthSlicing(ImageChunks(sliced.file), 1025, 1024, 3));
}

TEST(ReadPng, TheToolsOwnPngsReadAtOnceAsInOnePiece) {
    // The writer's slices by libdeflate (noise, drawn rows: its level 1 and
    // 7), by zlib's run lengths with the rows before as the window, and at
    // level 9 (libdeflate 12 or zlib 9 slice by slice).
    std::mt19937 random(29);
    const std::uint32_t width = 1021, height = 1200;
    Bytes noise(std::size_t{width} * height), drawn(noise.size()), runs(noise.size());
    for (auto& v : noise) v = static_cast<std::uint8_t>(random() % 128);
    for (std::size_t at = 0; at < drawn.size(); at += width) {
        // Rows from a small set of rows, so that matches reach far back.
        const std::uint8_t* from = noise.data() + (random() % 16) * width;
        std::copy(from, from + width, drawn.begin() + static_cast<std::ptrdiff_t>(at));
    }
    for (std::size_t at = 0; at < runs.size();) {
        const auto v = static_cast<std::uint8_t>(random() % 128);
        for (std::size_t n = 1 + random() % 30; n > 0 && at < runs.size(); --n) runs[at++] = v;
    }
    std::array<grp::Rgb, grp::kPaletteEntries> colours{};
    for (std::size_t k = 0; k < colours.size(); ++k) colours[k] = {static_cast<std::uint8_t>(k), 7, static_cast<std::uint8_t>(k * 3)};
    const struct {
        const Bytes* pixels;
        const char* name;
    } pictures[] = {{&noise, "noise"}, {&drawn, "drawn rows"}, {&runs, "runs"}};
    for (const auto& picture : pictures) {
        for (int level : {grp_tool::kFastPng, 1, 9}) {
            for (unsigned slices : {2u, 4u}) {
                const std::string what = std::string(picture.name) + ", level " + std::to_string(level) + ", " +
                                         std::to_string(slices) + " slices";
                std::FILE* f = std::tmpfile();
                ASSERT_NE(f, nullptr);
                std::string error;
                ASSERT_TRUE(grp_tool::WritePalettePng(f, width, height, *picture.pixels, colours, level, error, slices)) << error;
                Built b{Bytes(static_cast<std::size_t>(std::ftell(f))), width, height};
                std::rewind(f);
                ASSERT_EQ(std::fread(b.file.data(), 1, b.file.size(), f), b.file.size());
                std::fclose(f);
                ASSERT_EQ(ImageChunks(b.file).size(), slices) << what;
                ExpectSlicesAsLibpng(b, true, what);
                ExpectAsLibpng(b, what);
            }
        }
    }
}

}  // namespace
