// The transparency and key rules of grp encode's colour steps, in-process:
// a pixel (or a palette entry) of alpha N-1, N and N+1 under
// --alpha-threshold N alone, with --transparent-index and with
// --background, on true-colour and palette pictures. Alpha below N is
// transparent, N and above opaque; a transparent pixel gets the key index
// and no visible pixel does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/colour/prepare_picture.h"

namespace {

using grp_tool::Rgba;

constexpr Rgba kProbe{10, 20, 30, 255};
constexpr Rgba kOthers[] = {{200, 100, 50, 255}, {8, 16, 248, 255}, {200, 100, 50, 255}};
constexpr Rgba kMagenta{255, 0, 255, 255};

// One row of four pixels: the probe (alpha `alpha`), then three opaque ones.
grp_tool::Picture TrueColour(int alpha) {
    grp_tool::Picture picture;
    picture.width = 4;
    picture.height = 1;
    picture.stride = 16;
    picture.storage = grp_tool::AllocatePixels(16);
    std::uint8_t* p = picture.storage.get();
    const Rgba pixels[] = {{kProbe.r, kProbe.g, kProbe.b, static_cast<std::uint8_t>(alpha)}, kOthers[0], kOthers[1], kOthers[2]};
    for (const Rgba& c : pixels) *p++ = c.r, *p++ = c.g, *p++ = c.b, *p++ = c.a;
    picture.pixels = picture.storage.get();
    picture.kind = "test RGBA";
    return picture;
}

// The same as a palette picture: entry 0 the probe, pixels 0 1 2 1.
grp_tool::Picture Indexed(int alpha) {
    grp_tool::Picture picture;
    picture.width = 4;
    picture.height = 1;
    picture.indexed = true;
    picture.stride = 4;
    picture.storage = grp_tool::AllocatePixels(4);
    const std::uint8_t indices[] = {0, 1, 2, 1};
    std::memcpy(picture.storage.get(), indices, 4);
    picture.pixels = picture.storage.get();
    picture.palette = {{kProbe.r, kProbe.g, kProbe.b, static_cast<std::uint8_t>(alpha)}, kOthers[0], kOthers[1]};
    picture.kind = "test palette";
    return picture;
}

struct Option {
    const char* name;
    int transparentIndex;  // -1: none
    bool background;       // --background '#FF00FF'
};
constexpr Option kOptions[] = {
    {"--alpha-threshold N", -1, false},
    {"--alpha-threshold N --transparent-index 5", 5, false},
    {"--alpha-threshold N --background '#FF00FF'", -1, true},
    {"--alpha-threshold N --transparent-index 5 --background '#FF00FF'", 5, true},
};

grp_tool::ColourOptions OptionsFor(const Option& option, int threshold) {
    grp_tool::ColourOptions options;
    options.alphaThreshold = threshold;
    options.transparentIndex = option.transparentIndex;
    if (option.background) options.background = kMagenta;
    return options;
}

// Each threshold at the alpha below it, at it and above it.
template <typename Each>
void ForEachAlphaAroundEachThreshold(Each each) {
    for (const int threshold : {1, 2, 128, 254, 255}) {
        for (const int alpha : {threshold - 1, threshold, threshold + 1}) {
            if (alpha > 255) continue;
            each(threshold, alpha);
        }
    }
}

bool SameColour(const Rgba& a, const Rgba& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

TEST(AlphaThreshold, BelowNIsTransparentFromNOnOpaque) {
    ForEachAlphaAroundEachThreshold([](int threshold, int alpha) {
        const bool transparent = alpha < threshold;
        for (const bool indexed : {false, true}) {
            SCOPED_TRACE((indexed ? "palette picture, alpha " : "true colour, alpha ") + std::to_string(alpha) +
                         ", --alpha-threshold " + std::to_string(threshold));
            grp_tool::Picture picture = indexed ? Indexed(alpha) : TrueColour(alpha);
            grp_tool::ColourOptions options;
            options.alphaThreshold = threshold;
            options.transparentIndex = 5;  // so that a transparent pixel is kept, not refused
            std::vector<std::string> notes;
            std::string error;
            ASSERT_TRUE(grp_tool::SettleTransparency(picture, options, notes, error)) << error;
            const int settled = indexed ? picture.palette[0].a : picture.pixels[3];
            EXPECT_EQ(settled, transparent ? 0 : 255);
            // Partly transparent pixels are named in a note; fully transparent or opaque ones are not.
            EXPECT_EQ(notes.size(), alpha != 0 && alpha != 255 ? 1u : 0u);
        }
    });
}

TEST(AlphaThreshold, EachOptionKeysOrFillsOrRefusesTheTransparentPixel) {
    ForEachAlphaAroundEachThreshold([](int threshold, int alpha) {
        const bool transparent = alpha < threshold;
        for (const Option& option : kOptions) {
            for (const bool indexed : {false, true}) {
                SCOPED_TRACE(std::string(option.name) + " with N " + std::to_string(threshold) + ", " +
                             (indexed ? "palette picture" : "true colour") + ", alpha " + std::to_string(alpha));
                grp_tool::Picture picture = indexed ? Indexed(alpha) : TrueColour(alpha);
                grp_tool::PreparedPicture prepared;
                std::string error;
                const bool ok = grp_tool::PreparePicture(picture, OptionsFor(option, threshold), nullptr, prepared, error);
                // A true-colour picture's transparent pixel needs a key or a
                // background; a palette picture's transparent entry is its own key.
                if (transparent && !indexed && option.transparentIndex < 0 && !option.background) {
                    EXPECT_FALSE(ok);
                    EXPECT_NE(error.find("not opaque"), std::string::npos) << error;
                    continue;
                }
                ASSERT_TRUE(ok) << error;
                ASSERT_EQ(prepared.width, 4);
                const std::uint8_t* row = prepared.bits;  // one row: memory row 0
                const std::uint8_t probe = row[0];
                for (int x = 1; x < 4; ++x) {
                    EXPECT_NE(row[x], probe) << "pixel " << x;
                    EXPECT_TRUE(SameColour(prepared.colours[row[x]], kOthers[x - 1])) << "pixel " << x;
                    if (option.transparentIndex >= 0) {
                        EXPECT_NE(row[x], option.transparentIndex) << "a visible pixel on the key";
                    }
                }
                if (!transparent) {
                    EXPECT_TRUE(SameColour(prepared.colours[probe], kProbe));
                    if (option.transparentIndex >= 0) {
                        EXPECT_NE(probe, option.transparentIndex);
                    }
                } else if (option.transparentIndex >= 0) {
                    EXPECT_EQ(probe, option.transparentIndex);
                } else if (option.background && !indexed) {
                    EXPECT_TRUE(SameColour(prepared.colours[probe], kMagenta));
                }
            }
        }
    });
}

}  // namespace
