/*
 * Takes one picture to a PreparedPicture or to a one-line refusal. PreparePicture settles
 * transparency, derives the key options from the settled picture and hands it to the palette or
 * the true-colour path. The latter counts the visible colours, plans the keys and lets
 * ColourStages choose an exact, 5-bit or reduced palette from the counts. Notes and fixes gather
 * in the PreparedPicture on the way, and a strict refusal ends with those fixes.
 */
#include "tools/colour/stages.h"

namespace grp_tool {

namespace colour_stages {

// With 128 colours and one key the text begins "128 colours; GRP holds 128 less 1 key index",
// which shows why a count within 128 may still not fit.
std::string TooManyColours(std::uint64_t count, std::uint64_t count5, const Keys& keys) {
    std::string text = FormatCount(count) + " colours; GRP holds " + std::to_string(kGrpColours);
    if (keys.count > 0) text += " less " + Plural(static_cast<std::uint64_t>(keys.count), "key index", "key indices");
    return text + ": use --colors " + std::to_string(kGrpColours) + " (with --dither for photographs); " +
           FormatCount(count5) + " when kept to 5 bits a channel";
}

// Exact palette, kept to 5 bits, or reduced (or refused), by the counts.
bool ColourStages(const Picture& picture, const ColourOptions& options, const Keys& keys, const ColourCounter& counts,
                  const std::string& exactNote, PreparedPicture& prepared, std::string& error) {
    // True only when --colors asks for fewer than the picture has. With --colors 64, 40 colours
    // stay exact, while 100 skip the exact palette although 128 indices could hold them.
    const bool reduce = options.colours > 0 && counts.exact() > Budget(options, keys);
    if (!reduce && counts.exact() <= Room(keys)) {
        prepared.notes.push_back(exactNote);
        return ExactPalette(picture, keys, false, prepared, error);
    }
    // Tried before a reduction, because colours that become equal at 5 bits may already bring the
    // count within the limit.
    if (counts.fiveBits() <= (reduce ? Budget(options, keys) : Room(keys))) {
        prepared.notes.push_back(Plural(counts.exact(), "colour", "colours") + ", " + FormatCount(counts.fiveBits()) +
                                 " when kept to 5 bits a channel");
        return ExactPalette(picture, keys, true, prepared, error);
    }
    if (reduce) return Reduce(picture, options, keys, counts.exact(), prepared, error);
    if (!options.strict && options.colours == 0) {
        // More than a palette file holds: reduced to all of it.
        return Reduce(picture, options, keys, counts.exact(), prepared, error);
    }
    error = TooManyColours(counts.exact(), counts.fiveBits(), keys);
    prepared.fixes.push_back("--colors " + std::to_string(kGrpColours));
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
            // Transparent pixels are not counted and do not end a run. The check against `last` is
            // a shortcut only: a colour that returns later is added again, so the counter has to
            // cope with repeats.
            if (p[3] == 0 || key == last) continue;
            counts.Add(p[0], p[1], p[2]);
            last = key;
        }
    }
    // A true-colour picture has no key entries, so its key can come only from transparentIndex,
    // which the caller has filled in where a default applies.
    const Keys keys = PlanKeys(picture, nullptr, options);
    return ColourStages(picture, options, keys, counts, Plural(counts.exact(), "colour", "colours") + ": an exact palette",
                        prepared, error);
}

}  // namespace colour_stages

using namespace colour_stages;

Rgba FiveBitColour(const Rgba& c) {
    // The top bits are repeated in the low ones, so 0 stays 0 and 255 stays 255, while 200 becomes
    // 200 | 6 = 206. The upper five bits are unchanged, so a second pass changes nothing.
    auto widen = [](std::uint8_t v) { return static_cast<std::uint8_t>((v >> 3) << 3 | (v >> 3) >> 2); };
    return {widen(c.r), widen(c.g), widen(c.b), c.a};
}

namespace {

// The options a refusal names, each once, in the order found.
std::string FixesText(const std::vector<std::string>& fixes) {
    std::string text;
    std::vector<std::string> seen;
    for (const std::string& fix : fixes) {
        if (std::find(seen.begin(), seen.end(), fix) != seen.end()) continue;
        seen.push_back(fix);
        text += (text.empty() ? "" : " ") + fix;
    }
    return text;
}

}  // namespace

bool PreparePicture(Picture& picture, const ColourOptions& options, const FixedPalette* fixed,
                    PreparedPicture& prepared, std::string& error) {
    try {
        std::string transparencyError;
        if (!SettleTransparency(picture, options, prepared.notes, transparencyError, &prepared.fixes)) {
            if (!options.strict) {
                error = transparencyError;
                return false;
            }
            // --strict: the picture as the fixes would settle it, so that one
            // refusal names its colour problem too.
            ColourOptions settled = options;
            // Only strict is dropped; a background or threshold the user gave still applies.
            settled.strict = false;
            std::vector<std::string> ignored;
            std::string unused;
            if (!SettleTransparency(picture, settled, ignored, unused)) {
                error = transparencyError;
                return false;
            }
            // Kept apart from `prepared`, since this trial run serves the message: its fixes are
            // copied over and the rest is dropped.
            PreparedPicture rest;
            std::string colourError;
            // Keyed as the fixes would key it; the colours still under --strict.
            ColourOptions keyed = WithDefaultKey(picture, settled, fixed != nullptr);
            // Set back only after WithDefaultKey, which gives no default key under strict;
            // ColourStages needs it to refuse too many colours instead of reducing them.
            keyed.strict = true;
            const bool saves = picture.indexed ? PrepareIndexed(picture, keyed, fixed, rest, colourError)
                                               : PrepareTrueColour(picture, keyed, fixed, rest, colourError);
            error = transparencyError;
            if (!saves) {
                error += "; " + colourError;
                prepared.fixes.insert(prepared.fixes.end(), rest.fixes.begin(), rest.fixes.end());
            }
            if (!prepared.fixes.empty()) error += "; " + FixesText(prepared.fixes) + " saves it";
            // Refused even when the colours would fit, because the transparency problem remains.
            return false;
        }
        const ColourOptions keyed = WithDefaultKey(picture, options, fixed != nullptr);
        const bool saved = picture.indexed ? PrepareIndexed(picture, keyed, fixed, prepared, error)
                                           : PrepareTrueColour(picture, keyed, fixed, prepared, error);
        if (!saved && options.strict && !prepared.fixes.empty()) error += "; " + FixesText(prepared.fixes) + " saves it";
        return saved;
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
}

// Alpha is left out. Each channel gives its high four bits and then its low four, so 200, 16, 255
// becomes "#C810FF".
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
    // Checked before std::stoul, which would throw on text without digits and accept a sign or a
    // "0x" prefix. Short forms such as "#FFF" are refused.
    if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
    const unsigned long v = std::stoul(hex, nullptr, 16);
    // Each cast keeps the low 8 bits: for C810FF the shift by 8 leaves C810, and green becomes 10
    // in hex.
    return Rgba{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v), 255};
}

}  // namespace grp_tool
