#include "tools/colour/stages.h"

namespace grp_tool {

namespace colour_stages {

std::string TooManyColours(std::uint64_t count, std::uint64_t count5, const Keys& keys) {
    std::string text = FormatCount(count) + " colours; GRP holds " + std::to_string(kGrpColours);
    if (keys.count > 0) text += " less " + Plural(static_cast<std::uint64_t>(keys.count), "key index", "key indices");
    return text + ": use --colors " + std::to_string(kGrpColours) + " (with --dither for photographs); " +
           FormatCount(count5) + " when kept to 5 bits a channel";
}

// Exact palette, kept to 5 bits, or reduced (or refused), by the counts.
bool ColourStages(const Picture& picture, const ColourOptions& options, const Keys& keys, const ColourCounter& counts,
                  const std::string& exactNote, PreparedPicture& prepared, std::string& error) {
    const bool reduce = options.colours > 0 && counts.exact() > Budget(options, keys);
    if (!reduce && counts.exact() <= Room(keys)) {
        prepared.notes.push_back(exactNote);
        return ExactPalette(picture, keys, false, prepared, error);
    }
    if (counts.fiveBits() <= (reduce ? Budget(options, keys) : Room(keys))) {
        prepared.notes.push_back(Plural(counts.exact(), "colour", "colours") + ", " + FormatCount(counts.fiveBits()) +
                                 " when kept to 5 bits a channel");
        return ExactPalette(picture, keys, true, prepared, error);
    }
    if (reduce) return Reduce(picture, options, keys, counts.exact(), prepared, error);
    error = TooManyColours(counts.exact(), counts.fiveBits(), keys);
    return false;
}

// ---- true colour ---------------------------------------------------------------

bool PrepareTrueColour(Picture& picture, const ColourOptions& options, const FixedPalette* fixed,
                       PreparedPicture& prepared, std::string& error) {
    if (fixed != nullptr) return MapOntoFixed(picture, options, *fixed, prepared, error);
    ColourCounter counts;
    for (std::int64_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* p = picture.Row(y);
        std::uint32_t last = 0xFFFFFFFF;  // a run of one colour is counted once
        for (std::int32_t x = 0; x < picture.width; ++x, p += 4) {
            const std::uint32_t key = Key(p[0], p[1], p[2]);
            if (p[3] == 0 || key == last) continue;
            counts.Add(p[0], p[1], p[2]);
            last = key;
        }
    }
    const Keys keys = PlanKeys(picture, nullptr, options);
    return ColourStages(picture, options, keys, counts, Plural(counts.exact(), "colour", "colours") + ": an exact palette",
                        prepared, error);
}

}  // namespace colour_stages

using namespace colour_stages;

Rgba FiveBitColour(const Rgba& c) {
    auto widen = [](std::uint8_t v) { return static_cast<std::uint8_t>((v >> 3) << 3 | (v >> 3) >> 2); };
    return {widen(c.r), widen(c.g), widen(c.b), c.a};
}

bool PreparePicture(Picture& picture, const ColourOptions& options, const FixedPalette* fixed,
                    PreparedPicture& prepared, std::string& error) {
    try {
        if (!SettleTransparency(picture, options, prepared.notes, error)) return false;
        return picture.indexed ? PrepareIndexed(picture, options, fixed, prepared, error)
                               : PrepareTrueColour(picture, options, fixed, prepared, error);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
}

std::string HexColour(const Rgba& c) {
    static const char* digits = "0123456789ABCDEF";
    std::string s = "#";
    for (std::uint8_t v : {c.r, c.g, c.b}) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

std::optional<Rgba> ParseHexColour(const std::string& text) {
    std::string hex = text.starts_with('#') ? text.substr(1) : text;
    if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
    const unsigned long v = std::stoul(hex, nullptr, 16);
    return Rgba{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v), 255};
}

}  // namespace grp_tool
