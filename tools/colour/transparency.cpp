/*
 * Brings a picture's alpha down to fully transparent or fully opaque, then decides whether
 * transparent pixels get a default key index. Palette pictures are settled through their palette
 * entries, true-colour ones pixel by pixel. In both, a threshold comes before a background, and
 * what neither settles is refused with suggested options. WithDefaultKey looks for alpha 0
 * exactly, so it finds pixels that a threshold made transparent only after SettleTransparency has
 * run.
 */
#include "tools/colour/stages.h"

namespace grp_tool {

using colour_stages::CountIndices;
using colour_stages::Histogram;
using colour_stages::Plural;

namespace {

// Adding 127 rounds to the nearest: 201 at alpha 128 over 0 is 25728 / 255 = 100.9 and gives 101.
// Alpha 255 returns c and alpha 0 returns bg exactly.
std::uint8_t Over(unsigned c, unsigned a, unsigned bg) { return static_cast<std::uint8_t>((c * a + bg * (255 - a) + 127) / 255); }

// The threshold in force: --alpha-threshold, else 128 unless --strict or
// --background asks otherwise.
int ThresholdOf(const ColourOptions& options) {
    // A given threshold wins even with --strict or --background. A result of 0 means that no
    // threshold applies.
    if (options.alphaThreshold > 0) return options.alphaThreshold;
    return options.strict || options.background ? 0 : kDefaultAlphaThreshold;
}

std::string ThresholdNote(std::uint64_t partial, int threshold) {
    return Plural(partial, "pixel", "pixels") + " partly transparent: alpha below " + std::to_string(threshold) +
           " made transparent, the rest opaque";
}

bool SettleIndexed(Picture& picture, const ColourOptions& options, std::vector<std::string>& notes, std::string& error,
                   std::vector<std::string>* fixes) {
    // With 256 entries, lookups by pixel value stay in range, here and in WithDefaultKey.
    picture.palette.resize(256, Rgba{0, 0, 0, 255});
    const bool anyPartial = std::any_of(picture.palette.begin(), picture.palette.end(), [](const Rgba& c) { return c.a != 0 && c.a != 255; });
    if (!anyPartial) return true;
    const Histogram histogram = CountIndices(picture);
    std::uint64_t partial = 0;
    for (std::size_t e = 0; e < 256; ++e) {
        // Weighs entries by use: a partly transparent entry that no pixel uses adds 0 and causes
        // neither a note nor a refusal.
        if (picture.palette[e].a != 0 && picture.palette[e].a != 255) partial += histogram[e];
    }
    if (const int threshold = ThresholdOf(options); threshold > 0) {
        // With a threshold of 128, alpha 127 becomes 0 and alpha 128 becomes 255, in unused
        // entries too.
        for (Rgba& c : picture.palette) c.a = c.a < threshold ? 0 : 255;
        if (partial > 0) notes.push_back(ThresholdNote(partial, threshold));
        return true;
    }
    if (partial == 0) {
        for (Rgba& c : picture.palette) c.a = c.a == 0 ? 0 : 255;  // entries no pixel uses
        return true;
    }
    // With neither a threshold nor a background, only --strict leads here.
    if (!options.background) {
        error = Plural(partial, "pixel is", "pixels are") +
                " partly transparent and GRP has no transparency: use --background '#RRGGBB' to composite them "
                "or --alpha-threshold N to make each transparent (alpha below N) or opaque";
        if (fixes) fixes->push_back("--alpha-threshold " + std::to_string(kDefaultAlphaThreshold));
        return false;
    }
    const Rgba bg = *options.background;
    for (Rgba& c : picture.palette) {
        // Entries already transparent stay so even with a background, unlike the true-colour path,
        // which fills such pixels unless a key index was asked for.
        if (c.a == 0 || c.a == 255) continue;
        c = {Over(c.r, c.a, bg.r), Over(c.g, c.a, bg.g), Over(c.b, c.a, bg.b), 255};
    }
    notes.push_back(Plural(partial, "pixel", "pixels") + " partly transparent: their palette entries composited over " + HexColour(bg));
    return true;
}


}  // namespace


bool SettleTransparency(Picture& picture, const ColourOptions& options, std::vector<std::string>& notes, std::string& error,
                        std::vector<std::string>* fixes) {
    if (picture.indexed) return SettleIndexed(picture, options, notes, error, fixes);
    std::uint64_t partial = 0, transparent = 0;
    for (std::int64_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* p = picture.Row(y);
        for (std::int32_t x = 0; x < picture.width; ++x) {
            const std::uint8_t a = p[4 * x + 3];
            partial += a != 0 && a != 255;
            transparent += a == 0;
        }
    }
    if (partial + transparent == 0) return true;
    // Readers always decode true colour into the picture's own storage.
    auto eachPixel = [&](auto f) {
        for (std::int64_t r = 0; picture.storage && r < picture.height; ++r) {
            std::uint8_t* p = picture.storage.get() + static_cast<std::size_t>(r) * picture.stride;
            for (std::int32_t x = 0; x < picture.width; ++x, p += 4) f(p);
        }
    };
    if (const int threshold = ThresholdOf(options); threshold > 0 && partial > 0) {
        // Counted again, because the threshold turns some partly transparent pixels into
        // transparent ones and the checks below rely on the new number.
        transparent = 0;
        eachPixel([&](std::uint8_t* p) {
            p[3] = p[3] < threshold ? 0 : 255;
            transparent += p[3] == 0;
        });
        notes.push_back(ThresholdNote(partial, threshold));
        partial = 0;
    }
    // Without --strict transparent pixels are kept for a key (WithDefaultKey gives it).
    const bool keepKey = options.transparentIndex >= 0 || (!options.strict && !options.background);
    if (options.background) {
        const Rgba bg = *options.background;
        std::uint64_t composited = 0;
        eachPixel([&](std::uint8_t* p) {
            const unsigned a = p[3];
            // With --background and --transparent-index together, pixels of alpha 0 are left for
            // their key while partly transparent ones are still blended.
            if (a == 255 || (a == 0 && keepKey)) return;
            p[0] = Over(p[0], a, bg.r), p[1] = Over(p[1], a, bg.g), p[2] = Over(p[2], a, bg.b), p[3] = 255;
            ++composited;
        });
        if (composited > 0) notes.push_back(Plural(composited, "pixel", "pixels") + " not opaque: composited over " + HexColour(bg));
        return true;
    }
    if (partial == 0 && (transparent == 0 || keepKey)) return true;
    if (partial > 0 && keepKey) {
        // The transparent ones have their key: only the partly transparent are the problem.
        error = Plural(partial, "pixel is", "pixels are") +
                " partly transparent and GRP has no transparency: use --background '#RRGGBB' to composite them or "
                "--alpha-threshold N to make each transparent (alpha below N) or opaque";
    } else if (partial > 0) {
        // Both kinds stand in the way here, so they are counted together: 5 partly and 3 fully
        // transparent pixels are reported as 8.
        error = Plural(partial + transparent, "pixel is", "pixels are") +
                " not opaque and GRP has no transparency: use --background '#RRGGBB' to composite them or "
                "--alpha-threshold N to make each transparent (alpha below N) or opaque";
        if (transparent > 0) error += "; --transparent-index N keeps the transparent ones as a key";
    } else {
        // Also reached when --strict comes with a threshold that made pixels transparent and no
        // key index was given.
        error = Plural(transparent, "pixel is", "pixels are") +
                " not opaque and GRP has no transparency: use --background '#RRGGBB' to fill the transparent "
                "ones or --transparent-index N to keep them as a key";
    }
    if (fixes) {
        if (partial > 0) fixes->push_back("--alpha-threshold " + std::to_string(kDefaultAlphaThreshold));
        // Suggested even when no pixel is transparent yet: the threshold suggested above can make
        // some, and --strict would then refuse them without a key.
        if (!keepKey) fixes->push_back("--transparent-index 0");
    }
    return false;
}

// Works on a copy and changes only transparentIndex, from none to 0; an index already asked for
// stays.
ColourOptions WithDefaultKey(const Picture& picture, const ColourOptions& options, bool fixedPalette) {
    ColourOptions out = options;
    if (options.strict || options.transparentIndex >= 0) return out;
    if (picture.indexed) {
        // A palette picture keeps its own keys; one beyond 127 cannot stay on a fixed palette.
        if (!fixedPalette) return out;
        const Histogram histogram = CountIndices(picture);
        for (std::size_t e = kGrpColours; e < 256; ++e) {
            // Only entries in use count: a used transparent entry 200 asks for key 0, while a
            // transparent entry 5 does not.
            if (histogram[e] > 0 && picture.palette[e].a == 0) out.transparentIndex = 0;
        }
        return out;
    }
    if (options.background) return out;  // filled by it
    for (std::int64_t y = 0; y < picture.height && out.transparentIndex < 0; ++y) {
        const std::uint8_t* p = picture.Row(y);
        for (std::int32_t x = 0; x < picture.width; ++x) {
            if (p[4 * x + 3] == 0) {
                out.transparentIndex = 0;
                break;
            }
        }
    }
    return out;
}

}  // namespace grp_tool
