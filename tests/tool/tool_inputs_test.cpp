// grp encode on the pictures people have: every input kind, the colour
// steps, transparency, reduction and shared palettes, through the real
// binary on real files. Inputs are written here or made by ImageMagick;
// ImageMagick also reads each input back as an independent reference.
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <span>

#include "imageio/input_formats.h"
#include "tests/support/cannot_run.h"
#include "tests/support/picture_files.h"

#ifndef GRP_TOOL_PATH
#error "GRP_TOOL_PATH must name the grp binary"
#endif

namespace {

using namespace grp_test;

std::vector<Colour> FiveBits(std::vector<Colour> colours) {
    for (Colour& c : colours) c = FiveBit(c);
    return colours;
}

// A BMP from its parts: header size 40, 108 or 124; rows given in file order.
struct BmpSpec {
    std::uint32_t headerSize = 40;
    std::int32_t width = 0, height = 0;
    std::uint16_t bitCount = 8;
    std::uint32_t compression = 0;
    std::vector<Colour> palette;
    std::vector<std::uint32_t> masks;  // after a 40-byte header, or in a longer one
    Bytes pixels;                      // exactly as stored
};

Bytes MakeBmp(const BmpSpec& s) {
    const std::uint32_t masksAfter = s.headerSize == 40 ? static_cast<std::uint32_t>(4 * s.masks.size()) : 0;
    const std::uint32_t offBits = 14 + s.headerSize + masksAfter + static_cast<std::uint32_t>(4 * s.palette.size());
    Bytes f(offBits, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&f[at], &v, 4); };
    f[0] = 'B', f[1] = 'M';
    put32(2, static_cast<std::uint32_t>(offBits + s.pixels.size()));
    put32(10, offBits);
    put32(14, s.headerSize);
    put32(18, static_cast<std::uint32_t>(s.width));
    put32(22, static_cast<std::uint32_t>(s.height));
    f[26] = 1;
    std::memcpy(&f[28], &s.bitCount, 2);
    put32(30, s.compression);
    put32(34, static_cast<std::uint32_t>(s.pixels.size()));
    put32(46, static_cast<std::uint32_t>(s.palette.size()));
    for (std::size_t k = 0; k < s.masks.size(); ++k) put32(54 + 4 * k, s.masks[k]);
    const std::size_t table = 14 + s.headerSize + masksAfter;
    for (std::size_t k = 0; k < s.palette.size(); ++k) {
        f[table + 4 * k] = s.palette[k].b, f[table + 4 * k + 1] = s.palette[k].g, f[table + 4 * k + 2] = s.palette[k].r;
    }
    f.insert(f.end(), s.pixels.begin(), s.pixels.end());
    return f;
}

// An OS/2 BMP: the 12-byte core header (16-bit sizes, rows bottom-up),
// colour entries of 3 bytes (blue, green, red); rows given in file order.
Bytes MakeCoreBmp(std::uint16_t width, std::uint16_t height, std::uint16_t bitCount, const std::vector<Colour>& palette,
                  const Bytes& pixels) {
    const auto offBits = static_cast<std::uint32_t>(14 + 12 + 3 * palette.size());
    Bytes f(offBits, 0);
    auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&f[at], &v, 2); };
    f[0] = 'B', f[1] = 'M';
    const auto fileSize = static_cast<std::uint32_t>(offBits + pixels.size());
    std::memcpy(&f[2], &fileSize, 4);
    std::memcpy(&f[10], &offBits, 4);
    f[14] = 12;
    put16(18, width);
    put16(20, height);
    put16(22, 1);
    put16(24, bitCount);
    for (std::size_t k = 0; k < palette.size(); ++k) {
        f[26 + 3 * k] = palette[k].b, f[27 + 3 * k] = palette[k].g, f[28 + 3 * k] = palette[k].r;
    }
    f.insert(f.end(), pixels.begin(), pixels.end());
    return f;
}

// How far two pictures' colours lie apart: the mean and the largest
// difference of a channel.
struct Distance {
    double mean = 0;
    int worst = 0;
};

Distance Compare(const std::vector<Colour>& a, const std::vector<Colour>& b) {
    Distance d;
    double sum = 0;
    for (std::size_t p = 0; p < a.size() && p < b.size(); ++p) {
        for (int diff : {a[p].r - b[p].r, a[p].g - b[p].g, a[p].b - b[p].b}) {
            sum += std::abs(diff);
            d.worst = std::max(d.worst, std::abs(diff));
        }
    }
    d.mean = a.empty() ? 0 : sum / (3.0 * static_cast<double>(a.size()));
    return d;
}

class InputsTest : public ScratchFolder {
protected:
    // A 12x8 sprite of six colours, with runs, single pixels and an outline.
    void SetUp() override {
        ScratchFolder::SetUp();
        palette_ = {{0, 0, 0}, {255, 255, 255}, {200, 40, 16}, {24, 160, 72}, {48, 64, 232}, {248, 208, 0}};
        const char* rows[] = {"000011110000", "000122221000", "001223322100", "012234432210",
                              "012234432210", "001223322100", "000155551000", "000011110000"};
        for (const char* row : rows) {
            for (const char* p = row; *p; ++p) sprite_.push_back(static_cast<std::uint8_t>(*p - '0'));
        }
        Bytes rgb;
        for (std::uint8_t i : sprite_) rgb.insert(rgb.end(), {palette_[i].r, palette_[i].g, palette_[i].b});
        WritePng(dir_ / "sprite.png", 12, 8, PNG_COLOR_TYPE_RGB, 8, rgb);
    }
    std::vector<Colour> SpriteColours(bool flopped = false) const {
        std::vector<Colour> c;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 12; ++x) c.push_back(palette_[sprite_[static_cast<std::size_t>(y * 12 + (flopped ? 11 - x : x))]]);
        }
        return c;
    }
    bool HasLine(const std::string& text) const {
        return out_.find(text) != std::string::npos || err_.find(text) != std::string::npos;
    }

    std::vector<Colour> palette_;
    Bytes sprite_;
};

// Each kind of input ImageMagick writes, saved and decoded back: the colours
// are ImageMagick's own reading of the input at 5 bits a channel.
TEST_F(InputsTest, EveryInputKindGivesItsColours) {
    struct Case {
        const char* file;
        const char* make;  // ImageMagick arguments after "convert sprite.png"
        const char* note;  // a line grp prints about it, or ""
    };
    const Case cases[] = {
        {"rgb.png", "png24:rgb.png", "6 colours: an exact palette"},
        {"rgb16.png", "-depth 16 png48:rgb16.png", "6 colours: an exact palette"},
        {"rgba.png", "-alpha on png32:rgba.png", ""},
        {"rgba16.png", "-alpha on -depth 16 png64:rgba16.png", ""},
        {"pal8.png", "-type palette png8:pal8.png", ""},
        {"pal4.png", "-type palette -define png:bit-depth=4 pal4.png", ""},
        {"first.gif", "first.gif", ""},
        {"frames.gif", "\\( sprite.png -flop \\) \\( sprite.png -flip \\) frames.gif", "GIF with 3 frames: the first is saved"},
        {"bmp4.bmp", "-type palette bmp3:bmp4.bmp", ""},
        {"bmp8.bmp", "-type palette -compress none bmp3:bmp8.bmp", ""},
        {"rle8.bmp", "-type palette -compress RLE bmp3:rle8.bmp", ""},
        {"rgb565.bmp", "-define bmp:subtype=RGB565 bmp:rgb565.bmp", ""},
        {"rgb555.bmp", "-define bmp:subtype=RGB555 bmp:rgb555.bmp", ""},
        {"rgb24.bmp", "-type truecolor bmp3:rgb24.bmp", ""},
        {"rgba32.bmp", "-alpha on bmp:rgba32.bmp", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (*c.make) {
            ASSERT_EQ(Shell(std::string("convert sprite.png ") + c.make), 0);
        }
        ASSERT_EQ(Run(std::string("encode ") + c.file), 0) << err_;
        if (*c.note) {
            EXPECT_TRUE(HasLine(std::string(c.file) + ": " + c.note)) << out_ << err_;
        }
        const std::string stem = fs::path(c.file).stem().string();
        const std::vector<Colour> magick = MagickColours(c.file);
        ASSERT_EQ(magick.size(), 96u);
        EXPECT_EQ(DecodedColours(stem), FiveBits(magick));
        if (!std::string(c.file).starts_with("rgb5")) {
            EXPECT_EQ(magick, SpriteColours());  // the input holds the sprite (16-bit BMPs keep 5 or 6 bits)
        }
    }
}

// Grey and 16-bit PNGs, which the tool once refused: their colours exactly.
TEST_F(InputsTest, GreyAndSixteenBitPngs) {
    Bytes levels;  // 74 grey levels
    for (int i = 0; i < 74; ++i) levels.push_back(static_cast<std::uint8_t>(i * 3 + 20));
    WritePng(dir_ / "grey74.png", 74, 1, PNG_COLOR_TYPE_GRAY, 8, levels);
    Bytes deep;  // 12 colours in 16-bit RGB, each channel v * 257
    for (int i = 0; i < 12; ++i) {
        for (int ch = 0; ch < 3; ++ch) {
            const auto v = static_cast<std::uint8_t>(i * 20 + ch * 5);
            deep.insert(deep.end(), {v, v});
        }
    }
    WritePng(dir_ / "deep.png", 12, 1, PNG_COLOR_TYPE_RGB, 16, deep);
    Bytes grey2;  // 2-bit grey: levels 0, 85, 170, 255, packed
    grey2 = {0b00011011};
    WritePng(dir_ / "grey2.png", 4, 1, PNG_COLOR_TYPE_GRAY, 2, grey2);

    ASSERT_EQ(Run("encode grey74.png deep.png grey2.png"), 0) << err_;
    EXPECT_TRUE(HasLine("grey74.png: 74 colours: an exact palette")) << out_;
    EXPECT_TRUE(HasLine("deep.png: 12 colours: an exact palette")) << out_;
    std::vector<Colour> expected;
    for (std::uint8_t v : levels) expected.push_back(FiveBit({v, v, v}));
    EXPECT_EQ(DecodedColours("grey74"), expected);
    expected.clear();
    for (int i = 0; i < 12; ++i) {
        expected.push_back(FiveBit({static_cast<std::uint8_t>(i * 20), static_cast<std::uint8_t>(i * 20 + 5),
                                    static_cast<std::uint8_t>(i * 20 + 10)}));
    }
    EXPECT_EQ(DecodedColours("deep"), expected);
    EXPECT_EQ(DecodedColours("grey2"), (std::vector<Colour>{FiveBit({0, 0, 0}), FiveBit({85, 85, 85}),
                                                            FiveBit({170, 170, 170}), FiveBit({255, 255, 255})}));
}

// What becomes of a palette picture's indices: kept, renumbered, an exact
// palette, or refused with --exact.
TEST_F(InputsTest, PaletteIndicesKeptRenumberedOrRefused) {
    std::vector<Colour> big(256);
    for (int k = 0; k < 256; ++k) big[static_cast<std::size_t>(k)] = {static_cast<std::uint8_t>(k), 0, static_cast<std::uint8_t>(255 - k)};
    Bytes high, many;  // 16 colours at 200..215; 200 indices of 100 colours
    for (std::size_t i = 0; i < 96; ++i) high.push_back(static_cast<std::uint8_t>(200 + sprite_[i] * 2 + (i % 2)));
    for (int i = 0; i < 200; ++i) many.push_back(static_cast<std::uint8_t>(i));
    std::vector<Colour> pairs(256);
    for (int k = 0; k < 256; ++k) pairs[static_cast<std::size_t>(k)] = {static_cast<std::uint8_t>(k / 2 * 2), 9, 9};
    WritePng(dir_ / "high.png", 12, 8, PNG_COLOR_TYPE_PALETTE, 8, high, big);
    WritePng(dir_ / "many.png", 200, 1, PNG_COLOR_TYPE_PALETTE, 8, many, pairs);

    EXPECT_EQ(Run("encode --exact high.png"), 1);
    EXPECT_TRUE(HasLine("grp: high.png: uses 12 indices (200–211) and --exact keeps them; GRP holds indices 0–127")) << err_;
    EXPECT_FALSE(fs::exists(dir_ / "high.GRP"));

    ASSERT_EQ(Run("encode high.png many.png"), 0) << err_;
    EXPECT_TRUE(HasLine("high.png: uses 12 indices (200–211): renumbered 0–11 in their order")) << out_;
    EXPECT_TRUE(HasLine("many.png: uses 200 indices of 100 colours: saved with an exact palette of 100")) << out_;
    int width, height;
    Bytes indices;
    std::vector<Colour> palette;
    ASSERT_TRUE(Decode("high", width, height, indices, palette));
    std::set<std::uint8_t> used(high.begin(), high.end());
    for (std::size_t i = 0; i < high.size(); ++i) {
        EXPECT_EQ(indices[i], std::distance(used.begin(), used.find(high[i])));
        EXPECT_EQ(palette[indices[i]], FiveBit(big[high[i]]));
    }
    EXPECT_EQ(DecodedColours("many").size(), 200u);
    std::vector<Colour> expected;
    for (int i = 0; i < 200; ++i) expected.push_back(FiveBit(pairs[static_cast<std::size_t>(i)]));
    EXPECT_EQ(DecodedColours("many"), expected);
}

// Index-exact readers: palette PNG with tRNS, GIF with a transparent index
// and more frames, BMP 1-bit, RLE4 and RLE8 with moves, 108/124-byte headers,
// both row orders. The GRP holds the very indices.
TEST_F(InputsTest, IndexExactReadersKeepIndicesAndNameTransparency) {
    const std::vector<Colour> pal(palette_.begin(), palette_.end());
    WritePng(dir_ / "trns.png", 12, 8, PNG_COLOR_TYPE_PALETTE, 8, sprite_, pal, Bytes{0, 255, 0});
    WriteGif(dir_ / "clear.gif", 12, 8, {sprite_, sprite_}, pal, 0);

    BmpSpec one{.width = 12, .height = -8, .bitCount = 1, .palette = {{0, 0, 0}, {255, 255, 255}}, .masks = {}, .pixels = {}};
    Bytes bits(96);
    for (std::size_t i = 0; i < 96; ++i) bits[i] = sprite_[i] % 2;
    for (int y = 0; y < 8; ++y) {  // top-down rows of 4 bytes
        std::uint16_t word = 0;
        for (int x = 0; x < 12; ++x) word = static_cast<std::uint16_t>(word | bits[static_cast<std::size_t>(y * 12 + x)] << (15 - x));
        one.pixels.insert(one.pixels.end(), {static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word), 0, 0});
    }
    WriteFile(dir_ / "one.bmp", MakeBmp(one));

    // RLE4, bottom-up, 6x3: row 0 "1212", a move of 1, its end; row 1 "345"
    // as literals; row 2 a run "55", then the picture's end.
    BmpSpec rle4{.headerSize = 108, .width = 6, .height = 3, .bitCount = 4, .compression = 2, .palette = pal, .masks = {},
                 .pixels = {4, 0x12, 0, 2, 1, 0, 0, 0, /* row 1 */ 0, 3, 0x34, 0x50, 0, 0, /* row 2 */ 2, 0x55, 0, 1}};
    WriteFile(dir_ / "rle4.bmp", MakeBmp(rle4));
    // RLE8, top-down with a 124-byte header, 5x2.
    BmpSpec rle8{.headerSize = 124, .width = 5, .height = -2, .bitCount = 8, .compression = 1, .palette = pal, .masks = {},
                 .pixels = {5, 3, 0, 0, 0, 3, 1, 2, 1, 0, 2, 5, 0, 0, 0, 1}};
    WriteFile(dir_ / "rle8.bmp", MakeBmp(rle8));

    ASSERT_EQ(Run("encode trns.png clear.gif one.bmp rle4.bmp rle8.bmp"), 0) << err_;
    EXPECT_TRUE(HasLine("trns.png: palette entries 0, 2 are transparent: kept as indices")) << out_;
    EXPECT_TRUE(HasLine("clear.gif: palette entries 0 are transparent: kept as indices")) << out_;
    EXPECT_TRUE(HasLine("clear.gif: GIF with 2 frames: the first is saved")) << out_;
    EXPECT_TRUE(HasLine("rle4.bmp: 9 pixels that the RLE4 BMP data skips or never reaches are given index 0")) << out_;

    struct Expect {
        const char* stem;
        Bytes indices;
    };
    const Expect expects[] = {
        {"trns", sprite_},
        {"clear", sprite_},
        {"one", bits},
        // rows top first: row 2, row 1, row 0 of the file
        {"rle4", {5, 5, 0, 0, 0, 0, /**/ 3, 4, 5, 0, 0, 0, /**/ 1, 2, 1, 2, 0, 0}},
        {"rle8", {3, 3, 3, 3, 3, /**/ 1, 2, 1, 5, 5}},
    };
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.stem);
        int width, height;
        Bytes indices;
        std::vector<Colour> palette;
        ASSERT_TRUE(Decode(e.stem, width, height, indices, palette)) << err_;
        EXPECT_EQ(indices, e.indices);
    }
    EXPECT_FALSE(HasLine("rle8.bmp: ")) << out_;
}

// Files that cannot be saved: each says why, and the batch goes on.
TEST_F(InputsTest, RefusalsNameTheReason) {
    WriteFile(dir_ / "empty.png", {});
    fs::create_directories(dir_ / "folder.png");
    WriteFile(dir_ / "bm.bmp", {'B', 'M'});
    BmpSpec into{.width = 2, .height = 1, .bitCount = 8, .palette = {{1, 2, 3}}, .masks = {}, .pixels = {0, 0, 0, 0}};
    Bytes overlap = MakeBmp(into);
    overlap[10] = 20;  // bfOffBits inside the info header
    WriteFile(dir_ / "overlap.bmp", overlap);
    Bytes shortBmp = MakeBmp(into);
    shortBmp.resize(shortBmp.size() - 2);
    WriteFile(dir_ / "short.bmp", shortBmp);
    Bytes os2v2 = MakeBmp(into);
    os2v2[14] = 64;  // the OS/2 2.x header, not read
    WriteFile(dir_ / "os2v2.bmp", os2v2);
    WriteFile(dir_ / "text.jpg", {'h', 'e', 'l', 'l', 'o'});
    ASSERT_EQ(Shell("convert sprite.png cutj.jpg && convert sprite.png cutw.webp"), 0);
    for (const char* name : {"cutj.jpg", "cutw.webp"}) {  // each ends inside its pixels
        Bytes cut = ReadFile(dir_ / name);
        cut.resize(cut.size() * 2 / 3);
        WriteFile(dir_ / name, cut);
    }
    Bytes rgba;  // 3 pixels not opaque of 4
    rgba = {255, 0, 0, 255, 255, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 1};
    WritePng(dir_ / "alpha.png", 4, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba);
    Bytes colours;  // 1,300 colours, as many at 5 bits a channel
    for (int i = 0; i < 1300; ++i) {
        colours.insert(colours.end(), {static_cast<std::uint8_t>((i & 31) << 3), static_cast<std::uint8_t>((i >> 5 & 31) << 3),
                                       static_cast<std::uint8_t>((i >> 10) << 3)});
    }
    WritePng(dir_ / "photo.png", 1300, 1, PNG_COLOR_TYPE_RGB, 8, colours);
    Bytes wide = ReadFile(dir_ / "alpha.png");  // claims 2^24 + 1 pixels a row
    wide[16] = 0x01, wide[17] = 0x00, wide[18] = 0x00, wide[19] = 0x01;
    WriteFile(dir_ / "wide.png", wide);

    // A GIF that claims a 16000x16000 frame in 35 bytes.
    WriteFile(dir_ / "claim.gif", {'G', 'I', 'F', '8', '9', 'a', 0x80, 0x3E, 0x80, 0x3E, 0x80, 0, 0, 0, 0, 0, 0, 0, 0,
                                   ',', 0, 0, 0, 0, 0x80, 0x3E, 0x80, 0x3E, 0, 2, 2, 0x44, 0x01, 0, ';'});

    // A JPEG whose frame header claims 16000x16000 (the rest is a 12x8 picture).
    ASSERT_EQ(Shell("convert sprite.png claimj.jpg"), 0);
    Bytes claimj = ReadFile(dir_ / "claimj.jpg");
    const std::uint8_t frameHeader[] = {0xFF, 0xC0};
    const auto sof = std::search(claimj.begin(), claimj.end(), std::begin(frameHeader), std::end(frameHeader));
    ASSERT_NE(sof, claimj.end());
    sof[5] = 0x3E, sof[6] = 0x80, sof[7] = 0x3E, sof[8] = 0x80;
    WriteFile(dir_ / "claimj.jpg", claimj);

    EXPECT_EQ(Run("encode empty.png folder.png bm.bmp overlap.bmp short.bmp os2v2.bmp alpha.png photo.png wide.png "
                  "claim.gif text.jpg cutj.jpg cutw.webp claimj.jpg sprite.png"),
              1);
    EXPECT_TRUE(HasLine("grp: claimj.jpg: damaged JPEG: " + std::to_string(claimj.size()) +
                        " bytes cannot hold the 16000x16000 picture it claims"))
        << err_;
    for (const char* line : {
             "grp: empty.png: empty file",
             "grp: folder.png: is a directory",
             "grp: bm.bmp: damaged BMP: shorter than its headers",
             "grp: overlap.bmp: damaged BMP: its pixels would start inside its headers (bfOffBits 20)",
             "grp: short.bmp: damaged 8-bit BMP: shorter than its pixels",
             "grp: os2v2.bmp: BMP with a 64-byte header: the tool reads 12-, 40-, 108- and 124-byte headers",
             "grp: text.jpg: not a PNG, GIF, BMP, JPEG or WebP file",
             "grp: cutj.jpg: damaged JPEG: the file ends inside its pixels",
             "grp: cutw.webp: damaged WebP",
             "grp: alpha.png: 3 pixels are not opaque and GRP has no transparency: use --background '#RRGGBB'",
             "grp: photo.png: 1,300 colours; GRP holds 128: use --colors 128",
             "grp: wide.png: damaged PNG",
             "grp: claim.gif: damaged GIF: 35 bytes cannot hold the 16000x16000 frame it claims",
         }) {
        EXPECT_TRUE(HasLine(line)) << line << "\n" << err_;
    }
    EXPECT_TRUE(fs::exists(dir_ / "sprite.GRP"));
    for (const char* stem : {"empty", "bm", "overlap", "short", "os2v2", "alpha", "photo", "wide", "claim", "text", "cutj", "cutw", "claimj"}) {
        EXPECT_FALSE(fs::exists(dir_ / (std::string(stem) + ".GRP"))) << stem;
    }
}

TEST_F(InputsTest, BackgroundCompositesWhatIsNotOpaque) {
    const Bytes rgba = {255, 0, 0, 255, 255, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 1};
    WritePng(dir_ / "alpha.png", 4, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba);
    EXPECT_EQ(Run("encode alpha.png --background '#FFFFFF'"), 0) << err_;
    EXPECT_TRUE(HasLine("alpha.png: 3 pixels not opaque: composited over #FFFFFF")) << out_;
    // c * a / 255 + 255 * (255 - a) / 255, rounded
    EXPECT_EQ(DecodedColours("alpha"), (std::vector<Colour>{FiveBit({255, 0, 0}), FiveBit({255, 255, 255}),
                                                            FiveBit({127, 255, 127}), FiveBit({254, 254, 255})}));
    EXPECT_EQ(Run("encode alpha.png --background pink"), 2);
}

// --colors N through libimagequant: at most N colours, each kept exactly by
// the palette file, close to the original.
TEST_F(InputsTest, ReductionStaysCloseAndFitsThePaletteFile) {
    ASSERT_EQ(Shell("convert rose: -resize 140x92 rose.png"), 0);  // a photograph, 140x92
    const std::vector<Colour> original = MagickColours("rose.png");
    ASSERT_EQ(original.size(), 140u * 92u);
    for (int n : {128, 16}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(Run("encode rose.png --yes --colors " + std::to_string(n)), 0) << err_;
        EXPECT_TRUE(HasLine("colours reduced to")) << out_;
        int width, height;
        Bytes indices;
        std::vector<Colour> palette;
        ASSERT_TRUE(Decode("rose", width, height, indices, palette));
        const std::set<std::uint8_t> used(indices.begin(), indices.end());
        std::set<Colour> colours;
        for (std::uint8_t i : used) colours.insert(palette[i]);
        EXPECT_LE(used.size(), static_cast<std::size_t>(n));
        // Posterised to 5 bits, no two entries of the reduction meet in the
        // palette file: as many colours come back as indices are used.
        EXPECT_EQ(colours.size(), used.size());
        std::vector<Colour> saved;
        for (std::uint8_t i : indices) saved.push_back(palette[i]);
        ASSERT_EQ(saved.size(), original.size());
        const auto [mean, worst] = Compare(original, saved);
        // Measured once on this picture (11,002 colours) with libimagequant
        // 2.17: mean 3.76 and worst 31 levels a channel at 128 colours, 8.55
        // and 74 at 16. Keeping 5 bits a channel alone costs a mean of 2.52
        // (worst 7), so at 128 colours most of the error is the palette
        // file's, not the reduction's. The bounds leave about 30 % for
        // another version's choices; a reduction that lost its way (entries
        // in the wrong order, pixels mapped to the wrong entry) gives means
        // of 30 and more.
        EXPECT_LT(mean, n == 128 ? 5.0 : 11.0);
        EXPECT_LT(worst, n == 128 ? 48 : 100);
    }
    EXPECT_EQ(Run("encode rose.png --yes --colors 129"), 2);
    EXPECT_EQ(Run("encode rose.png --yes --colors 16 --exact"), 2);
}

// Frames of one sprite (one flopped) get one palette file, and each frame
// its own colours back; over 128 colours together, one reduction.
TEST_F(InputsTest, SharedPaletteForFrames) {
    ASSERT_EQ(Shell("convert sprite.png -flop flopped.png && convert sprite.png -flip -fill '#102030' -draw 'point 0,0' "
                    "third.png"),
              0);
    ASSERT_EQ(Run("encode --shared-palette sprite.png flopped.png third.png -o out"), 0) << err_;
    EXPECT_TRUE(HasLine("shared palette: the 7 colours of 3 pictures")) << out_;
    const Bytes pal = ReadFile(dir_ / "out/sprite.pal");
    ASSERT_EQ(pal.size(), 256u);
    EXPECT_EQ(ReadFile(dir_ / "out/flopped.pal"), pal);
    EXPECT_EQ(ReadFile(dir_ / "out/third.pal"), pal);
    EXPECT_EQ(DecodedColours("out/sprite"), FiveBits(SpriteColours()));
    EXPECT_EQ(DecodedColours("out/flopped"), FiveBits(SpriteColours(true)));
    EXPECT_EQ(DecodedColours("out/third"), FiveBits(MagickColours("third.png")));
    // The same palette whatever order the frames come in.
    ASSERT_EQ(Run("encode --shared-palette third.png flopped.png sprite.png -o again"), 0) << err_;
    EXPECT_EQ(ReadFile(dir_ / "again/sprite.pal"), pal);

    ASSERT_EQ(Shell("convert rose: rose.png && convert rose: -flop rose2.png"), 0);
    EXPECT_EQ(Run("encode --shared-palette rose.png rose2.png -o big"), 1);
    EXPECT_TRUE(HasLine("grp: the inputs have")) << err_;
    EXPECT_TRUE(HasLine("use --colors 128")) << err_;
    ASSERT_EQ(Run("encode --shared-palette --colors 64 rose.png rose2.png -o big"), 0) << err_;
    EXPECT_EQ(ReadFile(dir_ / "big/rose.pal"), ReadFile(dir_ / "big/rose2.pal"));
    const std::vector<Colour> one = DecodedColours("big/rose"), two = DecodedColours("big/rose2");
    std::set<Colour> together(one.begin(), one.end());
    together.insert(two.begin(), two.end());
    EXPECT_LE(together.size(), 64u);
}

// --palette FILE.pal: every input onto that palette, exactly or (--colors)
// to the nearest entry; each output gets a copy of it.
TEST_F(InputsTest, GivenPaletteFile) {
    ASSERT_EQ(Shell("convert sprite.png -flop flopped.png && convert sprite.png -fill '#FF00FF' -draw 'point 3,3' "
                    "stranger.png"),
              0);
    ASSERT_EQ(Run("encode sprite.png"), 0) << err_;
    const Bytes pal = ReadFile(dir_ / "sprite.pal");
    ASSERT_EQ(Run("encode --palette sprite.pal flopped.png stranger.png -o out"), 1);
    EXPECT_TRUE(HasLine("grp: stranger.png: 1 pixel has a colour that sprite.pal lacks (compared at 5 bits a channel): "
                        "use --colors 128"))
        << err_;
    EXPECT_EQ(ReadFile(dir_ / "out/flopped.pal"), pal);
    EXPECT_EQ(DecodedColours("out/flopped"), FiveBits(SpriteColours(true)));
    ASSERT_EQ(Run("encode --palette sprite.pal --colors 128 stranger.png -o out"), 0) << err_;
    EXPECT_TRUE(HasLine("stranger.png: mapped onto sprite.pal: 1 pixel to the nearest entry")) << out_;
    EXPECT_EQ(ReadFile(dir_ / "out/stranger.pal"), pal);
    std::vector<Colour> expected = FiveBits(SpriteColours());
    expected[3 * 12 + 3] = FiveBit(palette_[4]);  // magenta's nearest of the six is the blue
    EXPECT_EQ(DecodedColours("out/stranger"), expected);
    WriteFile(dir_ / "bad.pal", {1, 2, 3});
    EXPECT_EQ(Run("encode --palette bad.pal sprite.png -o out2"), 1);
    EXPECT_TRUE(HasLine("grp: bad.pal: not a palette file: 3 bytes, not 256")) << err_;
}

// Out of memory while reading is that input's failure; the batch goes on.
TEST_F(InputsTest, OutOfMemoryFailsOneInput) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    // A PNG that claims 16384 x 16384 RGBA (1 GiB).
    Bytes rgba = {1, 2, 3, 255};
    WritePng(dir_ / "huge.png", 1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba);
    Bytes huge = ReadFile(dir_ / "huge.png");
    huge[16] = 0, huge[17] = 0, huge[18] = 0x40, huge[19] = 0;
    huge[20] = 0, huge[21] = 0, huge[22] = 0x40, huge[23] = 0;
    const std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, &huge[12], 17));
    for (int i = 0; i < 4; ++i) huge[29 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    huge.resize(huge.size() + (std::size_t{1} << 20) + 65536, 0);  // enough bytes to hold that (1 GiB / 1032)
    WriteFile(dir_ / "huge.png", huge);
    huge.resize(100);  // too few bytes for what it claims: refused without trying
    WriteFile(dir_ / "claims.png", huge);
    EXPECT_EQ(Run("encode claims.png"), 1);
    EXPECT_TRUE(HasLine("grp: claims.png: damaged PNG: 100 bytes cannot hold the 16384x16384 picture it claims")) << err_;
    EXPECT_EQ(Run("encode huge.png sprite.png", "ulimit -v 600000; "), 1);
    EXPECT_TRUE(HasLine("grp: huge.png: out of memory")) << err_;
    EXPECT_TRUE(fs::exists(dir_ / "sprite.GRP"));
#endif
}

// One memory budget for the run: a 366-byte arithmetic-coded progressive
// JPEG that decodes to 16384 x 16384 (1 GiB of RGBA and 768 MiB of
// coefficients) four times at -j 4 runs one at a time within the default
// 2 GiB instead of all at once (7 GB); --memory below what one needs refuses
// it by name; standard input stops at its bound, holding no more than it.
TEST_F(InputsTest, OneMemoryBudgetForTheRun) {
    for (int k = 0; k < 4; ++k) {
        fs::copy_file(GRP_TEST_DATA_DIR "/arithmetic-progressive-16384.jpg", dir_ / ("big" + std::to_string(k) + ".jpg"));
    }
    const std::string peak = "/usr/bin/time -o peak.txt -f %M env ";
    const auto text = [&](const char* name) {
        const Bytes b = ReadFile(dir_ / name);
        return std::string(b.begin(), b.end());
    };
    // The last line of time's report (a failed command's status comes before it).
    const auto peakKiB = [&] {
        std::string report = text("peak.txt");
        while (!report.empty() && report.back() == '\n') report.pop_back();
        return std::stoull(report.substr(report.rfind('\n') + 1));
    };
    ASSERT_EQ(Run("encode -q -j 4 big0.jpg big1.jpg big2.jpg big3.jpg -o out/", peak), 0) << err_;
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(fs::exists(dir_ / "out" / ("big" + std::to_string(k) + ".GRP")));
    // AddressSanitizer's shadow adds an eighth; two at once would be 3.7 GB.
    EXPECT_LT(peakKiB(), std::uint64_t{3} << 20);
    EXPECT_EQ(Run("encode --memory 1G big0.jpg sprite.png"), 1);
    EXPECT_TRUE(HasLine("grp: big0.jpg: needs 1,815 MiB of memory to read and prepare, more than the run's budget of "
                        "1,024 MiB (--memory raises it); nothing written")) << err_;
    EXPECT_TRUE(fs::exists(dir_ / "sprite.GRP"));
    EXPECT_EQ(Run("encode --memory 12 sprite.png -o small/"), 0) << err_;
    EXPECT_EQ(Run("encode --memory 1K sprite.png"), 2);
    EXPECT_TRUE(HasLine("not a size in MiB or with K, M or G: 1K")) << err_;
    EXPECT_EQ(Shell("head -c 1200M /dev/zero | /usr/bin/time -o peak.txt -f %M '" GRP_TOOL_PATH "' encode - -o stdin.GRP "
                    "2>err.txt"), 1);
#if !defined(__SANITIZE_ADDRESS__)
    // (AddressSanitizer's realloc copies, holding the old block beside the new.)
    EXPECT_LT(peakKiB(), (std::uint64_t{1} << 20) + (std::uint64_t{64} << 10));
#endif
    EXPECT_NE(text("err.txt").find("grp: -: larger than the tool reads"), std::string::npos);
}

// JPEG and WebP written by ImageMagick, against ImageMagick's own decoding
// of the same file: exactly where the file holds few colours (flat 8x8
// blocks without chroma subsampling decode to flat blocks; lossless WebP),
// close at 5 bits a channel after --colors for photographs.
TEST_F(InputsTest, JpegAndWebpGiveImageMagicksColours) {
    ASSERT_EQ(Shell("convert rose: -resize 140x92 rose.png && convert sprite.png -scale 800% blocks.png"), 0);
    struct Case {
        const char* file;
        const char* make;  // ImageMagick arguments after "convert"
        const char* args;  // grp encode's options
        const char* note;  // a line grp prints about it, or ""
    };
    const Case exact[] = {
        {"blocks.jpg", "blocks.png -sampling-factor 1x1 -quality 100 blocks.jpg", "", ""},
        {"lossless.webp", "sprite.png -define webp:lossless=true lossless.webp", "", "lossless.webp: 6 colours: an exact palette"},
        {"frames.webp", "sprite.png \\( sprite.png -flip \\) \\( sprite.png -negate \\) -define webp:lossless=true frames.webp",
         "", "frames.webp: WebP with 3 frames: the first is saved (--frames saves each)"},
    };
    const Case photos[] = {
        {"photo.jpg", "rose.png -quality 85 photo.jpg", "--colors 128", "colours reduced to 128"},
        {"progressive.jpg", "rose.png -quality 85 -interlace JPEG progressive.jpg", "--colors 128", "colours reduced to 128"},
        {"grey.jpg", "rose.png -colorspace Gray grey.jpg", "--colors 64", ""},
        {"cmyk.jpg", "rose.png -colorspace CMYK cmyk.jpg", "--colors 128", "colours reduced to 128"},
        {"photo.webp", "rose.png -quality 80 photo.webp", "--colors 128", "colours reduced to 128"},
        {"alpha.webp", "rose.png -alpha on -quality 80 alpha.webp", "--colors 128", "colours reduced to 128"},
    };
    for (const auto& [cases, isExact] : {std::pair{std::span<const Case>(exact), true}, std::pair{std::span<const Case>(photos), false}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.file);
            ASSERT_EQ(Shell(std::string("convert ") + c.make), 0);
            ASSERT_EQ(Run(std::string("encode --yes ") + c.args + " " + c.file), 0) << err_;
            if (*c.note) {
                EXPECT_TRUE(HasLine(c.note)) << out_ << err_;
            }
            const std::vector<Colour> magick = MagickColours(c.file), ours = DecodedColours(fs::path(c.file).stem());
            ASSERT_EQ(ours.size(), magick.size());
            if (isExact) {
                EXPECT_EQ(ours, FiveBits(magick));
                continue;
            }
            // Measured once (libjpeg-turbo 2.1.5, libwebp 1.2.4): means of
            // 1.2 to 3.6 levels a channel, worst 9 to 33, against
            // ImageMagick's reading at 5 bits. A JPEG reader that swaps red
            // and blue gives a mean of 49, one that takes the inks of a CMYK
            // file the wrong way round 88.
            const Distance d = Compare(ours, FiveBits(magick));
            EXPECT_LT(d.mean, 5.0);
            EXPECT_LT(d.worst, 48);
        }
    }
}

// Every frame of an animated WebP, as ImageMagick composites them
// (-coalesce): from the reader table's frames reader, and saved by
// grp encode --frames, each frame's colours at 5 bits.
TEST_F(InputsTest, AnimatedWebpFramesAsImageMagickCoalescesThem) {
    // Frames that differ in part only, so that the file holds sub-rectangles
    // to be blended onto the canvas.
    ASSERT_EQ(Shell("convert sprite.png \\( sprite.png -fill '#102030' -draw 'point 5,5' \\) "
                    "\\( sprite.png -flop \\) -define webp:lossless=true frames.webp && "
                    "convert frames.webp -coalesce -alpha on -depth 8 rgba:coalesced.rgba"),
              0);
    grp_tool::InputFile file;
    std::vector<grp_tool::Picture> frames;
    std::string error;
    ASSERT_TRUE(grp_tool::ReadInputFrames((dir_ / "frames.webp").string(), {}, file, frames, error)) << error;
    const Bytes coalesced = ReadFile(dir_ / "coalesced.rgba");
    ASSERT_EQ(frames.size(), 3u);
    ASSERT_EQ(coalesced.size(), 3u * 96 * 4);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE(k);
        const grp_tool::Picture& frame = frames[k];
        ASSERT_EQ(frame.width, 12);
        ASSERT_EQ(frame.height, 8);
        ASSERT_FALSE(frame.indexed);
        Bytes rgba;
        for (std::int64_t y = 0; y < 8; ++y) rgba.insert(rgba.end(), frame.Row(y), frame.Row(y) + 48);
        EXPECT_EQ(rgba, Bytes(coalesced.begin() + static_cast<std::ptrdiff_t>(k * 384),
                              coalesced.begin() + static_cast<std::ptrdiff_t>((k + 1) * 384)));
    }
    // A still picture is one frame.
    ASSERT_TRUE(grp_tool::ReadInputFrames((dir_ / "sprite.png").string(), {}, file, frames, error)) << error;
    EXPECT_EQ(frames.size(), 1u);

    ASSERT_EQ(Run("encode --frames frames.webp -o out"), 0) << err_;
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        std::vector<Colour> expected;
        for (std::size_t p = 0; p < 96; ++p) {
            const std::uint8_t* q = &coalesced[k * 384 + 4 * p];
            expected.push_back(FiveBit({q[0], q[1], q[2]}));
        }
        EXPECT_EQ(DecodedColours("out/frames_00" + std::to_string(k)), expected);
    }
}

// The OS/2 BMP of old game data: a 12-byte header, 3-byte colour entries.
// 8-bit keeps its indices (the rows are saved where they lie), 24-bit its
// colours; ImageMagick reads both the same.
TEST_F(InputsTest, Os2BmpWithItsCoreHeader) {
    Bytes bottomUp;  // the sprite's rows, bottom row first (12 bytes each: no padding)
    for (int y = 7; y >= 0; --y) bottomUp.insert(bottomUp.end(), sprite_.begin() + y * 12, sprite_.begin() + y * 12 + 12);
    std::vector<Colour> table(palette_);
    table.resize(256, Colour{9, 9, 9});
    WriteFile(dir_ / "os2_8.bmp", MakeCoreBmp(12, 8, 8, table, bottomUp));
    Bytes rgb;  // 5x3 in 24 bits, rows of 16 bytes (15 and a pad byte)
    std::vector<Colour> colours;
    for (int y = 2; y >= 0; --y) {
        for (int x = 0; x < 5; ++x) {
            const Colour c{static_cast<std::uint8_t>(40 * x), static_cast<std::uint8_t>(100 * y), 200};
            rgb.insert(rgb.end(), {c.b, c.g, c.r});
        }
        rgb.push_back(0);
    }
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) colours.push_back({static_cast<std::uint8_t>(40 * x), static_cast<std::uint8_t>(100 * y), 200});
    }
    WriteFile(dir_ / "os2_24.bmp", MakeCoreBmp(5, 3, 24, {}, rgb));

    ASSERT_EQ(Run("encode --exact os2_8.bmp"), 0) << err_;
    ASSERT_EQ(Run("encode os2_24.bmp"), 0) << err_;
    int width, height;
    Bytes indices;
    std::vector<Colour> palette;
    ASSERT_TRUE(Decode("os2_8", width, height, indices, palette));
    EXPECT_EQ(indices, sprite_);
    for (std::size_t k = 0; k < palette_.size(); ++k) EXPECT_EQ(palette[k], FiveBit(palette_[k])) << k;
    EXPECT_EQ(DecodedColours("os2_8"), FiveBits(MagickColours("os2_8.bmp")));
    EXPECT_EQ(DecodedColours("os2_24"), FiveBits(colours));
    EXPECT_EQ(MagickColours("os2_24.bmp"), colours);
}

// Inputs are read, not mapped: a FIFO to its end; a file that shrinks or
// fails while it is read is that input's error, and the batch goes on. The
// file's read() calls are made to end early or fail by strace's fault
// injection, so the case is the same on every run (a file mapped instead of
// read would end the process with SIGBUS here).
TEST_F(InputsTest, InputThatShrinksOrFailsWhileReadIsItsError) {
    // A FIFO is read to its end, whatever its writer gives: the whole sprite,
    // or half of it (a damaged PNG, not a read error).
    ASSERT_EQ(Shell("mkfifo whole.png half.png"), 0);
    const Bytes png = ReadFile(dir_ / "sprite.png");
    EXPECT_EQ(Run("encode --yes whole.png half.png",
                  "(cat sprite.png > whole.png &) && (head -c " + std::to_string(png.size() / 2) + " sprite.png > half.png &) && "),
              1);
    EXPECT_TRUE(HasLine("grp: half.png: damaged PNG")) << err_;
    EXPECT_EQ(DecodedColours("whole"), FiveBits(SpriteColours()));

    if (Shell("strace -o /dev/null -e inject=read:retval=0:when=1 -P /dev/null true >/dev/null 2>&1") != 0) {
        GRP_CANNOT_RUN("strace cannot trace here (no ptrace): the shrinking-input case is not run");
    }
    const std::vector<Colour> pal(palette_.begin(), palette_.end());
    BmpSpec big{.width = 1024, .height = 1100, .bitCount = 8, .palette = pal, .masks = {}, .pixels = Bytes(1024 * 1100, 1)};
    WriteFile(dir_ / "big.bmp", MakeBmp(big));
    const std::string path = (dir_ / "big.bmp").string();
    struct Case {
        const char* inject;  // strace's injection into big.bmp's read() calls
        const char* line;
    };
    const Case cases[] = {
        {"read:retval=0:when=1", "grp: big.bmp: cannot read: the file became shorter"},
        {"read:error=EIO:when=1", "grp: big.bmp: cannot read: Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inject);
        EXPECT_EQ(Run("encode --yes big.bmp sprite.png",
                      "LC_ALL=C.UTF-8 strace -o /dev/null -f -P '" + path + "' -e inject=" + c.inject + " env "),
                  1);
        EXPECT_TRUE(HasLine(c.line)) << err_;
        EXPECT_FALSE(fs::exists(dir_ / "big.GRP"));
        EXPECT_TRUE(fs::exists(dir_ / "sprite.GRP"));
        fs::remove(dir_ / "sprite.GRP");
    }
    // Unhindered, the same file is saved.
    EXPECT_EQ(Run("encode --yes big.bmp"), 0) << err_;
}

}  // namespace
