/*
 * Decides which palette indices transparent pixels will hold. Both routes start from the used
 * palette entries with alpha 0, and a transparentIndex of 0 or more overrides those entries.
 * PlanKeys serves pictures that get a palette of their own, so it may move a key to another index;
 * FixedPaletteKeys adds to arrays its caller owns and refuses an entry from kGrpColours on instead
 * of moving it.
 */
#include "tools/colour/stages.h"

namespace grp_tool {

namespace colour_stages {

// An unused entry is no key, and neither is one with partial alpha, so transparency has to be
// settled first. The palette must reach every index the pixels use. The result is in ascending
// order, which makes front() the lowest key.
std::vector<int> KeyEntries(const Picture& picture, const Histogram& histogram) {
    std::vector<int> entries;
    for (int e = 0; e < 256; ++e) {
        if (histogram[static_cast<std::size_t>(e)] > 0 && picture.palette[static_cast<std::size_t>(e)].a == 0) entries.push_back(e);
    }
    return entries;
}

// The colour of --transparent-index's entry: the input's key colour, else the background, else black.
Rgba KeyColour(const Picture& picture, const std::vector<int>& keyEntries, const ColourOptions& options) {
    if (picture.indexed && !keyEntries.empty()) return picture.palette[static_cast<std::size_t>(keyEntries.front())];
    return options.background.value_or(Rgba{0, 0, 0, 255});
}

// Keys for the colour stages (exact palette, 5 bits, reduced): each key
// entry keeps its index where it is below 128, entries of one colour share
// one, and the others go to the lowest free indices.
Keys PlanKeys(const Picture& picture, const Histogram* histogram, const ColourOptions& options) {
    Keys keys;
    // The histogram is read for palette pictures only, so a true-colour caller may pass null.
    const std::vector<int> entries = picture.indexed ? KeyEntries(picture, *histogram) : std::vector<int>{};
    if (options.transparentIndex >= 0) {
        keys.Reserve(options.transparentIndex, KeyColour(picture, entries, options));
        for (int e : entries) keys.ofEntry[static_cast<std::size_t>(e)] = static_cast<std::int16_t>(options.transparentIndex);
        keys.trueColour = static_cast<std::int16_t>(options.transparentIndex);
        return keys;
    }
    SmallColourMap byColour;
    // Keys that cannot stay wait here until those below 128 have claimed their own indices. Take
    // keys 5, 9, 130 and 200, where 9 has the colour of 5 and 200 that of 130: 5 stays, 9 shares
    // index 5, 130 takes index 0 in the second pass and 200 shares it.
    std::vector<int> later;
    for (int e : entries) {
        const Rgba& c = picture.palette[static_cast<std::size_t>(e)];
        const int same = byColour.Find(Key(c));
        if (same >= 0) {
            // The map holds entry numbers, so the index comes from ofEntry; the two differ once an
            // entry has moved.
            keys.ofEntry[static_cast<std::size_t>(e)] = keys.ofEntry[static_cast<std::size_t>(same)];
        } else if (e < kGrpColours && !keys.reserved[static_cast<std::size_t>(e)]) {
            keys.Reserve(e, c);
            keys.ofEntry[static_cast<std::size_t>(e)] = static_cast<std::int16_t>(e);
            byColour.Insert(Key(c), e);
        } else {
            later.push_back(e);
        }
    }
    for (int e : later) {
        const Rgba& c = picture.palette[static_cast<std::size_t>(e)];
        const int same = byColour.Find(Key(c));
        if (same >= 0) {
            keys.ofEntry[static_cast<std::size_t>(e)] = keys.ofEntry[static_cast<std::size_t>(same)];
            continue;
        }
        int free = 0;
        while (free < kGrpColours && keys.reserved[static_cast<std::size_t>(free)]) ++free;
        if (free == kGrpColours) break;  // more keys than indices: the count refuses the picture
        keys.Reserve(free, c);
        keys.ofEntry[static_cast<std::size_t>(e)] = static_cast<std::int16_t>(free);
        byColour.Insert(Key(c), e);
    }
    return keys;
}

std::string KeysNote(const Keys& keys) {
    const std::vector<int> indices = keys.Indices();
    return (indices.size() == 1 ? "index " : "indices ") + JoinIndices(indices) + " kept for the transparent pixels only";
}

}  // namespace colour_stages

using namespace colour_stages;

bool FixedPaletteKeys(const Picture& picture, const ColourOptions& options, std::array<bool, kGrpColours>& keys,
                      std::array<Rgba, kGrpColours>& colours, std::string& error) {
    std::vector<int> entries;
    if (picture.indexed) entries = KeyEntries(picture, CountIndices(picture));
    if (options.transparentIndex >= 0) {
        const auto n = static_cast<std::size_t>(options.transparentIndex);
        // The arrays may already hold keys of earlier pictures, and the first to claim an index
        // sets its colour: if entry 3 is red in one picture and blue in the next, index 3 stays
        // red.
        if (!keys[n]) colours[n] = KeyColour(picture, entries, options);
        keys[n] = true;
        return true;
    }
    for (int e : entries) {
        if (e >= kGrpColours) {
            error = "its transparent pixels use palette entry " + std::to_string(e) +
                    ", beyond the palette file's 128: use --transparent-index N to give them index N";
            return false;
        }
        if (!keys[static_cast<std::size_t>(e)]) colours[static_cast<std::size_t>(e)] = picture.palette[static_cast<std::size_t>(e)];
        keys[static_cast<std::size_t>(e)] = true;
    }
    return true;
}

}  // namespace grp_tool
