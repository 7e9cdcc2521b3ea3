// grp encode's colour rules on sprites, through the real binary: which
// pixels are transparent, which indices they keep, colours counted at
// 5 bits a channel. One table of small inputs written here; each case
// gives the expected colour of every pixel (or "transparent"), computed
// here from the input's values.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>

#include "tests/support/cannot_run.h"
#include "tests/support/picture_files.h"

#ifndef GRP_TOOL_PATH
#error "GRP_TOOL_PATH must name the grp binary"
#endif

namespace {

using namespace grp_test;

using Pixel = std::optional<Colour>;  // nullopt: transparent
constexpr int kAnyKey = -1;

struct GifFrame {
    int left, top, width, height;
    int disposal;                // DISPOSE_* of giflib
    int transparent;             // or -1
    std::vector<Colour> local;   // a frame's own colour table, or none
    Bytes pixels;
};

// An animation on a screen of width x height with one colour table.
void WriteAnimatedGif(const fs::path& path, int width, int height, const std::vector<Colour>& palette,
                      const std::vector<GifFrame>& frames) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    ASSERT_NE(gif, nullptr);
    auto makeMap = [](const std::vector<Colour>& colours) {
        std::vector<GifColorType> c(256);
        for (std::size_t k = 0; k < colours.size(); ++k) c[k] = {colours[k].r, colours[k].g, colours[k].b};
        return GifMakeMapObject(256, c.data());
    };
    ColorMapObject* map = makeMap(palette);
    EGifSetGifVersion(gif, true);
    ASSERT_EQ(EGifPutScreenDesc(gif, width, height, 8, 0, map), GIF_OK);
    for (const GifFrame& f : frames) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = f.disposal;
        gcb.TransparentColor = f.transparent;
        gcb.DelayTime = 10;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        ASSERT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext), GIF_OK);
        ColorMapObject* local = f.local.empty() ? nullptr : makeMap(f.local);
        if (local == nullptr && gif->Image.ColorMap != nullptr) {  // giflib drops the last frame's own table unfreed
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
        ASSERT_EQ(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, local), GIF_OK);
        for (int y = 0; y < f.height; ++y) {
            auto* row = const_cast<GifPixelType*>(&f.pixels[static_cast<std::size_t>(y * f.width)]);
            ASSERT_EQ(EGifPutLine(gif, row, f.width), GIF_OK);
        }
        if (local) GifFreeMapObject(local);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
}

std::uint8_t Over(int c, int a, int bg) { return static_cast<std::uint8_t>((c * a + bg * (255 - a) + 127) / 255); }

class ColourRulesTest : public ScratchFolder {
protected:
    bool HasLine(const std::string& text) const {
        return out_.find(text) != std::string::npos || err_.find(text) != std::string::npos;
    }
    // STEM.GRP holds `expect`: visible pixels the colours given (at 5 bits) when
    // `exact`, transparent ones indices no visible pixel has (`key` when given,
    // of colour `keyColour` when given). At most `maxVisible` visible indices.
    void CheckSaved(const std::string& stem, const std::vector<Pixel>& expect, bool exact, int key,
                    std::optional<Colour> keyColour = std::nullopt, std::size_t maxVisible = 128) {
        int width = 0, height = 0;
        Bytes indices;
        std::vector<Colour> palette;
        ASSERT_TRUE(Decode(stem, width, height, indices, palette)) << err_;
        ASSERT_EQ(indices.size(), expect.size());
        std::set<std::uint8_t> visible, transparent;
        for (std::size_t i = 0; i < expect.size(); ++i) {
            (expect[i] ? visible : transparent).insert(indices[i]);
            if (expect[i] && exact) {
                EXPECT_EQ(palette[indices[i]], FiveBit(*expect[i])) << "pixel " << i;
            }
            if (!expect[i] && key != kAnyKey) {
                EXPECT_EQ(indices[i], key) << "pixel " << i;
            }
        }
        for (std::uint8_t k : transparent) EXPECT_EQ(visible.count(k), 0u) << "a visible pixel has key index " << int{k};
        EXPECT_LE(visible.size(), maxVisible);
        if (keyColour && !transparent.empty()) {
            EXPECT_EQ(palette[*transparent.begin()], FiveBit(*keyColour));
        }
    }
};

// The three wrong results once seen, and the rules that replace them.
TEST_F(ColourRulesTest, TransparencyAndFiveBitTable) {
    // ramp.png: one black colour in 255 entries of alpha 0..254 (16x16,
    // pixel p on entry p % 255).
    std::vector<Colour> black(255);
    Bytes ramp, rampAlpha;
    for (int k = 0; k < 255; ++k) rampAlpha.push_back(static_cast<std::uint8_t>(k));
    for (int p = 0; p < 256; ++p) ramp.push_back(static_cast<std::uint8_t>(p % 255));
    WritePng(dir_ / "ramp.png", 16, 16, PNG_COLOR_TYPE_PALETTE, 8, ramp, black, rampAlpha);
    std::vector<Pixel> rampOnWhite, rampCut;
    for (std::uint8_t e : ramp) {
        const std::uint8_t v = Over(0, e, 255);
        rampOnWhite.push_back(e == 0 ? Pixel{} : Pixel{Colour{v, v, v}});
        rampCut.push_back(e < 128 ? Pixel{} : Pixel{Colour{0, 0, 0}});
    }

    // keyed.gif: key 0 (green) in the top row, 240 colours (as many at 5 bits) below.
    std::vector<Colour> gifPalette(256);
    gifPalette[0] = {0, 255, 0};
    for (int k = 1; k < 256; ++k) gifPalette[static_cast<std::size_t>(k)] = {static_cast<std::uint8_t>((k & 15) << 4), static_cast<std::uint8_t>((k >> 4) << 4), 128};
    Bytes keyed;
    std::vector<Pixel> keyedPixels;
    for (int p = 0; p < 256; ++p) {
        keyed.push_back(static_cast<std::uint8_t>(p < 16 ? 0 : p % 255 + 1));
        keyedPixels.push_back(p < 16 ? Pixel{} : Pixel{gifPalette[keyed.back()]});
    }
    WriteGif(dir_ / "keyed.gif", 16, 16, {keyed}, gifPalette, 0);

    // two frames, key 0 and 100 colours each (together 200, as many at 5 bits).
    std::vector<Pixel> framePixels[2];
    for (int f = 0; f < 2; ++f) {
        std::vector<Colour> pal(101);
        for (int k = 1; k <= 100; ++k) {
            const int c = f * 100 + k;
            pal[static_cast<std::size_t>(k)] = {static_cast<std::uint8_t>((c & 15) << 4), static_cast<std::uint8_t>((c >> 4) << 4), 8};
        }
        Bytes idx;
        for (int p = 0; p < 128; ++p) {
            idx.push_back(static_cast<std::uint8_t>(p % 9 == 0 ? 0 : p % 100 + 1));
            framePixels[f].push_back(idx.back() == 0 ? Pixel{} : Pixel{pal[idx.back()]});
        }
        WritePng(dir_ / ("frame" + std::to_string(f) + ".png"), 16, 8, PNG_COLOR_TYPE_PALETTE, 8, idx, pal, Bytes{0});
    }

    // rgba.png: 16x1, alpha 0, 17, ..., 255, colour (200, 100, 50); small.gif: key 3.
    Bytes rgba;
    std::vector<Pixel> cut100, cut128, keyOnRed;
    for (int i = 0; i < 16; ++i) {
        const int a = i * 17;
        rgba.insert(rgba.end(), {200, 100, 50, static_cast<std::uint8_t>(a)});
        cut100.push_back(a < 100 ? Pixel{} : Pixel{Colour{200, 100, 50}});
        cut128.push_back(a < 128 ? Pixel{} : Pixel{Colour{200, 100, 50}});
        keyOnRed.push_back(a == 0 ? Pixel{} : Pixel{Colour{Over(200, a, 255), Over(100, a, 0), Over(50, a, 0)}});
    }
    WritePng(dir_ / "rgba.png", 16, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba);
    const std::vector<Colour> smallPalette = {{10, 20, 30}, {200, 0, 0}, {0, 0, 200}, {99, 88, 77}};
    const Bytes small = {3, 0, 1, 2, 3, 3, 2, 1};
    std::vector<Pixel> smallPixels;
    for (std::uint8_t i : small) smallPixels.push_back(i == 3 ? Pixel{} : Pixel{smallPalette[i]});
    WriteGif(dir_ / "small.gif", 8, 1, {small}, smallPalette, 3);

    // high.png: a key at entry 200, beyond the palette file.
    std::vector<Colour> highPalette(201, Colour{7, 7, 7});
    WritePng(dir_ / "high.png", 4, 1, PNG_COLOR_TYPE_PALETTE, 8, Bytes{200, 1, 2, 200}, highPalette, [] {
        Bytes alpha(201, 255);
        alpha[200] = 0;
        return alpha;
    }());

    // grey.png: the 256 levels of 8-bit grey.
    Bytes levels;
    std::vector<Pixel> greys;
    for (int v = 0; v < 256; ++v) {
        levels.push_back(static_cast<std::uint8_t>(v));
        greys.push_back(Colour{levels.back(), levels.back(), levels.back()});
    }
    WritePng(dir_ / "grey.png", 256, 1, PNG_COLOR_TYPE_GRAY, 8, levels);

    struct Case {
        const char* args;
        int status;
        const char* line;                // printed, or ""
        const char* stem;                // the GRP to check, or ""
        const std::vector<Pixel>* expect;
        bool exact;                      // the visible colours exactly, at 5 bits
        int key;                         // the transparent pixels' index, or kAnyKey
        std::optional<Colour> keyColour;
        std::size_t maxVisible = 128;
    };
    const Case cases[] = {
        // Wrong result 1: partly transparent entries were saved as opaque.
        // Without --strict alpha is cut at 128; with it, refused as before.
        {"--strict ramp.png", 1, "grp: ramp.png: 254 pixels are partly transparent and GRP has no transparency: use --background '#RRGGBB' to composite them or --alpha-threshold N to make each transparent (alpha below N) or opaque; --alpha-threshold 128 saves it", "", nullptr, false, kAnyKey, {}},
        {"ramp.png", 0, "ramp.png: 254 pixels partly transparent: alpha below 128 made transparent, the rest opaque", "ramp", &rampCut, true, 0, {}},
        {"ramp.png --background '#FFFFFF' --yes", 0, "ramp.png: 254 colours, 32 when kept to 5 bits a channel", "ramp", &rampOnWhite, true, 0, {}},
        {"--strict ramp.png --background '#FFFFFF' --yes", 0, "ramp.png: 254 colours, 32 when kept to 5 bits a channel", "ramp", &rampOnWhite, true, 0, {}},
        {"--strict ramp.png --alpha-threshold 128 --yes", 0, "ramp.png: 254 pixels partly transparent: alpha below 128 made transparent, the rest opaque", "ramp", &rampCut, true, 0, {}},
        // Wrong result 2: --colors put visible pixels on the key. Without
        // --strict more than 128 colours are reduced as --colors 128 does.
        {"--strict keyed.gif", 1, "grp: keyed.gif: 240 colours; GRP holds 128 less 1 key index: use --colors 128 (with --dither for photographs); 240 when kept to 5 bits a channel; --colors 128 saves it", "", nullptr, false, kAnyKey, {}},
        {"keyed.gif", 0, "keyed.gif: 240 colours reduced to 127 (GRP holds 128, 5 bits a channel); mean error ", "keyed", &keyedPixels, false, 0, {}, 127},
        {"keyed.gif --colors 128 --yes", 0, "keyed.gif: 240 colours reduced to 127 (--colors 128, 5 bits a channel); mean error ", "keyed", &keyedPixels, false, 0, {}, 127},
        {"--strict keyed.gif --colors 128 --yes", 0, "; index 0 kept for the transparent pixels only", "keyed", &keyedPixels, false, 0, {}, 127},
        {"keyed.gif --colors 16 --dither --transparent-index 9 --yes", 0, "index 9 kept for the transparent pixels only", "keyed", &keyedPixels, false, 9, Colour{0, 255, 0}, 15},
        {"keyed.gif --colors 16 --dither=ordered --transparent-index 9 --yes", 0, "(--colors 16, 5 bits a channel, ordered dither)", "keyed", &keyedPixels, false, 9, Colour{0, 255, 0}, 15},
        // Wrong result 3: --shared-palette --colors did the same.
        {"--shared-palette --colors 64 frame0.png frame1.png -o shared", 0, "shared palette: 184 colours of 2 pictures reduced to 63 (--colors 64, 5 bits a channel); index 0 kept for transparent pixels only", "shared/frame0", &framePixels[0], false, 0, {}, 63},
        {"--shared-palette --colors 64 frame0.png frame1.png -o shared --yes", 0, "frame1.png: 15 transparent pixels keep index 0, which no visible pixel gets", "shared/frame1", &framePixels[1], false, 0, {}, 63},
        {"--palette shared/frame0.pal --colors 128 --transparent-index 100 keyed.gif -o mapped", 0, "keyed.gif: 16 transparent pixels keep index 100", "mapped/keyed", &keyedPixels, false, 100, {}},
        // A key beyond the palette file: index 0 without --strict.
        {"--strict --palette shared/frame0.pal --colors 128 high.png -o mapped", 1, "grp: high.png: its transparent pixels use palette entry 200, beyond the palette file's 128: use --transparent-index N", "", nullptr, false, kAnyKey, {}},
        {"--palette shared/frame0.pal --colors 128 high.png -o mapped", 0, "high.png: 2 transparent pixels keep index 0, which no visible pixel gets", "", nullptr, false, kAnyKey, {}},
        // True colour: the threshold, a key for the transparent, the rest composited.
        {"--strict rgba.png", 1, "grp: rgba.png: 15 pixels are not opaque and GRP has no transparency: use --background '#RRGGBB' to composite them or --alpha-threshold N to make each transparent (alpha below N) or opaque; --transparent-index N keeps the transparent ones as a key; --alpha-threshold 128 --transparent-index 0 saves it", "", nullptr, false, kAnyKey, {}},
        {"rgba.png", 0, "rgba.png: 14 pixels partly transparent: alpha below 128 made transparent, the rest opaque", "rgba", &cut128, true, 0, Colour{0, 0, 0}},
        {"--strict rgba.png --alpha-threshold 100", 1, "grp: rgba.png: 6 pixels are not opaque and GRP has no transparency: use --background '#RRGGBB' to fill the transparent ones or --transparent-index N to keep them as a key; --transparent-index 0 saves it", "", nullptr, false, kAnyKey, {}},
        {"rgba.png --alpha-threshold 100 --yes", 0, "rgba.png: 1 colour: an exact palette", "rgba", &cut100, true, 0, Colour{0, 0, 0}},
        // Given a key, only the partly transparent pixels are the problem.
        {"--strict rgba.png --transparent-index 5", 1, "grp: rgba.png: 14 pixels are partly transparent and GRP has no transparency", "", nullptr, false, kAnyKey, {}},
        {"--strict rgba.png --alpha-threshold 100 --transparent-index 0 --yes", 0, "rgba.png: 1 colour: an exact palette", "rgba", &cut100, true, 0, Colour{0, 0, 0}},
        {"rgba.png --background '#FF0000' --transparent-index 127 --yes", 0, "rgba.png: 14 pixels not opaque: composited over #FF0000", "rgba", &keyOnRed, true, 127, Colour{255, 0, 0}},
        // A keyed GIF's key moved; kept where it is already.
        {"small.gif --transparent-index 0", 0, "small.gif: uses 4 indices (0–3): the transparent ones moved to 0", "small", &smallPixels, true, 0, Colour{99, 88, 77}},
        {"small.gif --transparent-index 3 --yes", 0, "small.gif: palette entries 3 are transparent: kept as indices", "small", &smallPixels, true, 3, {}},
        {"small.gif --yes", 0, "small.gif: palette entries 3 are transparent: kept as indices", "small", &smallPixels, true, 3, {}},
        {"small.gif --exact --transparent-index 1 --yes", 1, "grp: small.gif: its transparent pixels use 3 and --exact keeps them", "", nullptr, false, kAnyKey, {}},
        // 8-bit grey: 256 colours, 32 at 5 bits.
        {"grey.png", 0, "grey.png: 256 colours, 32 when kept to 5 bits a channel", "grey", &greys, true, kAnyKey, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(Run(std::string("encode ") + c.args), c.status) << out_ << err_;
        if (*c.line) {
            EXPECT_TRUE(HasLine(c.line)) << out_ << err_;
        }
        if (*c.stem) CheckSaved(c.stem, *c.expect, c.exact, c.key, c.keyColour, c.maxVisible);
    }
    EXPECT_EQ(ReadFile(dir_ / "shared/frame0.pal"), ReadFile(dir_ / "shared/frame1.pal"));
}

// --frames: each frame as ImageMagick's -coalesce shows it, one palette for
// all; the four disposal methods, on one table with one key (kept as
// indices) and with a frame's own table (composited in RGBA).
TEST_F(ColourRulesTest, FramesAsCoalescedWithEachDisposal) {
    const std::vector<Colour> palette = {{0, 0, 0}, {200, 40, 16}, {24, 160, 72}, {48, 64, 232}, {248, 208, 0}, {90, 90, 90}};
    auto block = [](int w, int h, std::uint8_t colour, std::uint8_t hole) {
        Bytes b(static_cast<std::size_t>(w * h), colour);
        for (std::size_t i = 0; i < b.size(); i += 3) b[i] = hole;  // every third pixel the key (or another colour)
        return b;
    };
    const std::vector<GifFrame> frames = {
        {0, 0, 8, 6, DISPOSAL_UNSPECIFIED, 0, {}, block(8, 6, 1, 0)},
        {2, 1, 4, 4, DISPOSE_DO_NOT, 0, {}, block(4, 4, 2, 5)},
        {1, 2, 5, 3, DISPOSE_BACKGROUND, 0, {}, block(5, 3, 3, 0)},
        {3, 0, 4, 5, DISPOSE_PREVIOUS, 0, {}, block(4, 5, 4, 0)},
        {0, 3, 3, 3, DISPOSAL_UNSPECIFIED, 0, {}, block(3, 3, 5, 1)},
    };
    WriteAnimatedGif(dir_ / "walk.gif", 8, 6, palette, frames);
    std::vector<GifFrame> ownTable = frames;
    ownTable[2].local = {{0, 0, 0}, {1, 2, 3}, {4, 5, 6}, {250, 100, 50}};
    WriteAnimatedGif(dir_ / "tables.gif", 8, 6, palette, ownTable);

    struct Case {
        const char* args;
        const char* stem;
        const char* line;
        int key;
    };
    const Case cases[] = {
        {"walk.gif --frames", "walk", "walk.gif: one palette: the 5 colours of 5 frames; index 0 kept for transparent pixels only", 0},
        {"tables.gif --frames --strict", "", "grp: tables.gif: frame 0: 16 pixels are not opaque and GRP has no transparency: use --background '#RRGGBB' to fill the transparent ones or --transparent-index N to keep them as a key", 0},
        {"tables.gif --frames --yes", "tables", "tables.gif: one palette: the 5 colours of 5 frames; index 0 kept for transparent pixels only", 0},
        {"tables.gif --frames --transparent-index 9 --yes", "tables", "tables.gif: one palette: the 5 colours of 5 frames; index 9 kept for transparent pixels only", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(Run(std::string("encode ") + c.args), *c.stem ? 0 : 1) << out_ << err_;
        EXPECT_TRUE(HasLine(c.line)) << out_ << err_;
        if (!*c.stem) continue;
        const std::string gif = std::string(c.args).substr(0, std::string(c.args).find(' '));
        ASSERT_EQ(Shell("convert " + gif + " -coalesce -depth 8 +adjoin rgba:" + c.stem + "_%d.rgba"), 0);
        const Bytes pal = ReadFile(dir_ / (std::string(c.stem) + "_000.pal"));
        for (int k = 0; k < 5; ++k) {
            SCOPED_TRACE(k);
            const Bytes rgba = ReadFile(dir_ / (std::string(c.stem) + "_" + std::to_string(k) + ".rgba"));
            ASSERT_EQ(rgba.size(), 8u * 6u * 4u);
            std::vector<Pixel> expect;
            for (std::size_t i = 0; i < rgba.size(); i += 4) {
                expect.push_back(rgba[i + 3] == 0 ? Pixel{} : Pixel{Colour{rgba[i], rgba[i + 1], rgba[i + 2]}});
            }
            const std::string stem = std::string(c.stem) + "_00" + std::to_string(k);
            CheckSaved(stem, expect, true, c.key);
            EXPECT_EQ(ReadFile(dir_ / (stem + ".pal")), pal);
        }
        EXPECT_FALSE(fs::exists(dir_ / (std::string(c.stem) + "_005.GRP")));
    }
    // Without --frames, the first frame and a note saying how to get them all.
    EXPECT_EQ(Run("encode walk.gif"), 0) << err_;
    EXPECT_TRUE(HasLine("walk.gif: GIF with 5 frames: the first is saved (--frames saves each)")) << out_;
}

// Every palette format written from a palette file and read back to the
// same 128 colours; the swatch as ImageMagick reads it; GIMP's own .gpl
// files read; too many colours refused with the count.
// --frames whose colours together are more than one palette holds: one
// reduction to 128 for all of them by default; --strict refuses the input,
// naming what saves it, and the batch's last line says it again.
TEST_F(ColourRulesTest, FramesOfManyColoursTogether) {
    ASSERT_EQ(Shell("convert -size 40x30 -seed 4 plasma:red-blue plasma:green-yellow -set delay 10 -loop 0 many.gif"), 0);
    EXPECT_EQ(Run("encode --frames many.gif -o out"), 0) << err_;
    EXPECT_TRUE(HasLine("colours of 2 frames reduced to 128 (GRP holds 128, 5 bits a channel)")) << out_;
    EXPECT_EQ(ReadFile(dir_ / "out/many_000.pal"), ReadFile(dir_ / "out/many_001.pal"));
    EXPECT_EQ(Run("encode --frames --strict many.gif -o strict"), 1);
    EXPECT_TRUE(HasLine("grp: many.gif: the inputs have ")) << err_;
    EXPECT_TRUE(HasLine("; --colors 128 saves it; nothing written")) << err_;
    EXPECT_FALSE(fs::exists(dir_ / "strict/many_000.GRP"));
    EXPECT_EQ(Run("encode --frames --strict many.gif many.gif -o strict"), 1);
    EXPECT_TRUE(HasLine("grp: the refused inputs save with --colors 128")) << err_;
    EXPECT_EQ(Run("encode --frames --strict --colors 128 many.gif -o strict"), 0) << err_;
}

TEST_F(ColourRulesTest, PaletteFormatsWrittenAndReadBack) {
    std::vector<Colour> colours;  // 128 colours the palette file keeps exactly
    Bytes pal;
    for (int k = 0; k < 128; ++k) {
        const Colour c = FiveBit({static_cast<std::uint8_t>(k * 2 * 8 % 256), static_cast<std::uint8_t>(255 - k * 2), static_cast<std::uint8_t>(k * 37 % 256)});
        colours.push_back(c);
        const unsigned word = unsigned(c.g >> 3) << 11 | unsigned(c.r >> 3) << 6 | unsigned(c.b >> 3) << 1;
        pal.insert(pal.end(), {static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)});
    }
    WriteFile(dir_ / "art.pal", pal);
    struct Case {
        const char* output;
        const char* args;
        const char* head;  // how the file starts
    };
    const Case cases[] = {
        {"art.gpl", "", "GIMP Palette\nName: art\n"},
        {"art.act", "", ""},
        {"art.hex", "", ""},
        {"art.jasc.pal", "", "JASC-PAL\r\n0100\r\n128\r\n"},
        {"jasc.txt", " --format jasc", "JASC-PAL\r\n"},
        {"art.png", " --cell 3", "\x89PNG"},
    };
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x", colours[5].r, colours[5].g, colours[5].b);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        ASSERT_EQ(Run(std::string("palette art.pal -o ") + c.output + c.args), 0) << err_;
        const Bytes written = ReadFile(dir_ / c.output);
        EXPECT_EQ(std::string(written.begin(), written.begin() + static_cast<long>(std::strlen(c.head))), c.head);
        if (std::string(c.output) == "art.act") {
            EXPECT_EQ(written.size(), 772u);
        }
        if (std::string(c.output) == "art.hex") {
            EXPECT_EQ(std::string(written.begin() + 35, written.begin() + 41), hex);  // the sixth line
        }
        ASSERT_EQ(Run(std::string("palette ") + c.output + " -o back.pal --yes"), 0) << err_;
        EXPECT_EQ(ReadFile(dir_ / "back.pal"), pal);
        // and as encode's --palette, told by content
        ASSERT_EQ(Run(std::string("encode --palette ") + c.output + " --colors 128 --yes -o mapped rgba.png --background '#000000'", "convert -size 4x4 xc:red rgba.png; "), 0) << err_;
        EXPECT_EQ(ReadFile(dir_ / "mapped/rgba.pal"), pal);
    }
    // The swatch: 16 x 8 cells of 3 pixels, each the colour of its index.
    ASSERT_EQ(Shell("convert art.png -depth 8 rgb:swatch.rgb"), 0);
    const Bytes swatch = ReadFile(dir_ / "swatch.rgb");
    ASSERT_EQ(swatch.size(), 48u * 24u * 3u);
    for (std::size_t i = 0; i < 48 * 24; ++i) {
        const Colour c = colours[(i / 48 / 3) * 16 + (i % 48) / 3];
        ASSERT_EQ((Colour{swatch[3 * i], swatch[3 * i + 1], swatch[3 * i + 2]}), c) << i;
    }
    // A 768-byte table whose entries from 128 on are black padding.
    Bytes act(768, 0);
    for (std::size_t k = 0; k < 128; ++k) act[3 * k] = colours[k].r, act[3 * k + 1] = colours[k].g, act[3 * k + 2] = colours[k].b;
    WriteFile(dir_ / "short.act", act);
    ASSERT_EQ(Run("palette short.act -o back.pal --yes"), 0) << err_;
    EXPECT_EQ(ReadFile(dir_ / "back.pal"), pal);

    // Colours that change at 5 bits are named; more than 128 are refused.
    WriteFile(dir_ / "odd.hex", {'#', '0', '1', '0', '2', '0', '3', '\n', 'f', 'f', '0', '8', '1', '0', '\n'});
    ASSERT_EQ(Run("palette odd.hex -o odd.pal"), 0) << err_;
    EXPECT_TRUE(HasLine("odd.hex: 1 colour changes when kept to 5 bits a channel: #010203 as #000000")) << out_;
    std::string many;
    for (int k = 0; k < 129; ++k) many += "102030\n";
    WriteFile(dir_ / "many.hex", Bytes(many.begin(), many.end()));
    EXPECT_EQ(Run("palette many.hex -o many.gpl"), 1);
    EXPECT_TRUE(HasLine("grp: many.hex: a palette of 129 colours; a palette file holds 128")) << err_;
    EXPECT_EQ(Run("encode --palette many.hex rgba.png"), 1);
    EXPECT_TRUE(HasLine("a palette of 129 colours; a palette file holds 128")) << err_;
    EXPECT_EQ(Run("palette art.pal -o art.xyz"), 2);
    EXPECT_TRUE(HasLine("give --format")) << err_;

    // GIMP's own palettes, as GIMP ships them: read with the colours a plain
    // reading of their "R G B" lines gives.
    for (const char* name : {"Tango.gpl", "Volcano.gpl"}) {
        // GIMP 2.10's folder (Debian 12), else GIMP 3's (Debian 13): the same files.
        fs::path gpl = fs::path("/usr/share/gimp/2.0/palettes") / name;
        if (!fs::exists(gpl)) gpl = fs::path("/usr/share/gimp/3.0/palettes") / name;
        if (!fs::exists(gpl)) GRP_CANNOT_RUN("GIMP's palettes are not installed (" << gpl << ")");
        std::ifstream in(gpl);
        std::string line;
        std::vector<Colour> expected;
        while (std::getline(in, line)) {
            int r, g, b;
            if (std::sscanf(line.c_str(), " %d %d %d", &r, &g, &b) == 3) {
                expected.push_back(FiveBit({static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)}));
            }
        }
        const int status = Run("palette '" + gpl.string() + "' -o gimp.hex --yes");
        if (expected.size() > 128) {
            EXPECT_EQ(status, 1);
            EXPECT_TRUE(HasLine("a palette of " + std::to_string(expected.size()) + " colours; a palette file holds 128")) << err_;
            continue;
        }
        ASSERT_EQ(status, 0) << err_;
        ASSERT_EQ(Run("palette gimp.hex -o gimp.pal --yes"), 0) << err_;
        int width, height;
        Bytes indices;
        std::vector<Colour> got;
        ASSERT_EQ(Shell("convert -size 1x1 xc:black one.png"), 0);
        ASSERT_EQ(Run("encode --palette gimp.pal one.png --colors 128 --yes"), 0) << err_;
        ASSERT_TRUE(Decode("one", width, height, indices, got));
        got.resize(expected.size());
        EXPECT_EQ(got, expected);
    }
}

// grp info: the indices used and the colours they have; pictures named as
// what they are; a JSON line for every input, failed ones too.
TEST_F(ColourRulesTest, InfoSaysWhatIsUsedAndWhatIsNotAGrp) {
    const std::vector<Colour> palette = {{0, 0, 0}, {255, 0, 0}, {255, 0, 0}, {0, 0, 255}, {9, 9, 9}, {9, 9, 9}, {9, 9, 9}};
    const Bytes indices = {2, 3, 3, 5, 2, 6, 5, 3};  // 4 indices (2-6), 3 colours
    WritePng(dir_ / "used.png", 8, 1, PNG_COLOR_TYPE_PALETTE, 8, indices, palette);
    ASSERT_EQ(Run("encode used.png"), 0) << err_;
    ASSERT_EQ(Shell("convert -size 4x4 xc:red pic.png && cp pic.png pic.GRP && convert pic.png pic.gif && convert pic.png "
                    "bmp3:pic.bmp && convert pic.png pic.jpg && convert pic.png pic.webp"),
              0);
    EXPECT_EQ(Run("info used.GRP"), 0) << err_;
    EXPECT_TRUE(HasLine("palette used.pal (valid), 4 indices used (2–6), 3 colours\n")) << out_;
    EXPECT_EQ(Run("info pic.GRP pic.gif pic.bmp pic.jpg pic.webp"), 1);
    for (const char* line : {"grp: pic.GRP: a PNG file, not a GRP file", "grp: pic.gif: a GIF file, not a GRP file",
                             "grp: pic.bmp: a BMP file, not a GRP file", "grp: pic.jpg: a JPEG file, not a GRP file",
                             "grp: pic.webp: a WebP file, not a GRP file"}) {
        EXPECT_TRUE(HasLine(line)) << line << "\n" << err_;
    }
    EXPECT_EQ(Run("info --json used.GRP pic.GRP"), 1);
    const std::string second = out_.substr(out_.find('\n') + 1);
    EXPECT_TRUE(out_.find("\"indices_used\":4,\"index_range\":[2,6],\"colours\":3}\n") != std::string::npos) << out_;
    EXPECT_EQ(second, "{\"file\":\"pic.GRP\",\"error\":\"a PNG file, not a GRP file\"}\n");
}

}  // namespace
