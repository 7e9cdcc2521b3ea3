/*
 * Prepares palette pictures with as little change to their indices as the options allow.
 * PrepareIndexed tries the cheapest outcome first: keep the pixel bytes as they are, then renumber
 * the used entries, and only then hand over to ColourStages for a new palette. A fixed palette
 * leaves this path early for MapOntoFixed. The decisions rest on which entries occur in the
 * pixels, not on the size of the table.
 */
#include "tools/colour/stages.h"

namespace grp_tool {

namespace colour_stages {

// ---- palette pictures ----------------------------------------------------------

// All pixel indices OR-ed together, eight at a time.
std::uint8_t OrOfIndices(const Picture& picture) {
    // Bit 7 of the result is set exactly when some index is 128 or more, which is all the caller
    // needs. The value is not the largest index: 5 and 66 give 71.
    std::uint8_t all = 0;
    const std::size_t width = static_cast<std::size_t>(picture.width);
    for (std::int64_t y = 0; y < picture.height; ++y) all |= OrOfBytes(picture.Row(y), width);
    return all;
}

// Kept indices: saved where they lie.
void KeepIndices(Picture& picture, PreparedPicture& prepared) {
    prepared.width = picture.width;
    prepared.height = picture.height;
    prepared.bits = picture.pixels;
    prepared.bottomUp = picture.bottomUp;
    // Ownership moves only when the pixels start at the picture's own buffer. Otherwise bits still
    // points to memory that prepared does not own, which must outlive it. No pixel is copied in
    // either case.
    if (picture.storage && picture.pixels == picture.storage.get()) prepared.storage = std::move(picture.storage);
    // Needs at least kGrpColours palette entries; PrepareIndexed has resized the table to 256
    // before it calls this.
    for (std::size_t k = 0; k < kGrpColours; ++k) prepared.colours[k] = picture.palette[k];
}

bool PrepareIndexed(Picture& picture, const ColourOptions& options, const FixedPalette* fixed, PreparedPicture& prepared,
                    std::string& error) {
    picture.palette.resize(256, Rgba{0, 0, 0, 255});  // indices beyond the table: black
    const bool anyTransparent = std::any_of(picture.palette.begin(), picture.palette.end(), [](const Rgba& c) { return c.a < 255; });
    // Uses the OR already stored in the picture when there is one (not negative) and scans the
    // pixels only without it. Any alpha below 255, even in an unused entry, leads to the full
    // analysis below.
    if (fixed == nullptr && options.colours == 0 && options.transparentIndex < 0 && !anyTransparent &&
        (picture.indexOr >= 0 ? picture.indexOr : OrOfIndices(picture)) < kGrpColours) {
        KeepIndices(picture, prepared);  // the common case needs no count of the indices
        return true;
    }
    if (fixed != nullptr) return MapOntoFixed(picture, options, *fixed, prepared, error);
    const Histogram histogram = CountIndices(picture);
    std::vector<int> used, visibleUsed;
    for (int e = 0; e < 256; ++e) {
        if (histogram[static_cast<std::size_t>(e)] == 0) continue;
        used.push_back(e);
        // Both lists are filled in ascending order; front(), back() and the binary search below
        // depend on that.
        if (picture.palette[static_cast<std::size_t>(e)].a != 0) visibleUsed.push_back(e);
    }
    const std::vector<int> keyEntries = KeyEntries(picture, histogram);
    const int target = options.transparentIndex;
    ColourCounter counts;
    for (int e : visibleUsed) {
        const Rgba& c = picture.palette[static_cast<std::size_t>(e)];
        // Added once for each used entry, whatever its number of pixels, because only the number
        // of distinct colours matters for the budget.
        counts.Add(c.r, c.g, c.b);
    }
    const Keys keys = PlanKeys(picture, &histogram, options);
    const bool reduce = options.colours > 0 && counts.exact() > Budget(options, keys);
    const int maxUsed = used.empty() ? 0 : used.back();
    const std::string range = used.empty() ? "" : std::to_string(used.front()) + "–" + std::to_string(maxUsed);
    // With --transparent-index N the indices stay only when the keys are N already and no visible pixel is.
    const bool keysInPlace = target < 0 || (std::all_of(keyEntries.begin(), keyEntries.end(), [&](int e) { return e == target; }) &&
                                            !std::binary_search(visibleUsed.begin(), visibleUsed.end(), target));

    // The highest used index counts here, not how many are used: a picture with only indices 0 and
    // 200 cannot stay as it is, though two entries would fit easily.
    if (maxUsed < kGrpColours && !reduce && keysInPlace) {
        if (!keyEntries.empty()) {
            prepared.notes.push_back("palette entries " + JoinIndices(keyEntries) +
                                     " are transparent: kept as indices (the palette file holds no transparency)");
        }
        KeepIndices(picture, prepared);
        // No pixel uses the target index here, so giving it the key colour changes the palette but
        // not the picture.
        if (target >= 0 && keyEntries.empty()) prepared.colours[static_cast<std::size_t>(target)] = keys.colours[static_cast<std::size_t>(target)];
        return true;
    }
    if (options.exact) {
        error = "uses " + Plural(used.size(), "index", "indices") + " (" + range +
                ") and --exact keeps them; GRP holds indices 0–127";
        if (!keysInPlace) error = "its transparent pixels use " + JoinIndices(keyEntries) + " and --exact keeps them; --transparent-index " + std::to_string(target) + " would change them";
        if (reduce) error += "; --colors would change them";
        return false;
    }
    // Renumbered indices: a new index for each used entry, in their order.
    const std::size_t renumbered = target < 0 ? used.size() : visibleUsed.size() + 1;
    if (!reduce && renumbered <= kGrpColours) {
        std::array<std::uint8_t, 256> newIndex{};
        std::vector<Rgba> palette(kGrpColours, Rgba{0, 0, 0, 255});
        std::string moved;
        if (target < 0) {
            for (std::size_t k = 0; k < used.size(); ++k) {
                // Used entries 3, 130 and 200 become 0, 1 and 2. Entries of equal colour stay
                // apart, so the picture keeps its index structure.
                newIndex[static_cast<std::size_t>(used[k])] = static_cast<std::uint8_t>(k);
                palette[k] = picture.palette[static_cast<std::size_t>(used[k])];
            }
            prepared.notes.push_back("uses " + Plural(used.size(), "index", "indices") + " (" + range + "): renumbered 0–" +
                                     std::to_string(used.size() - 1) + " in their order");
            for (int e : keyEntries) moved += (moved.empty() ? "" : ", ") + std::to_string(e) + " as " + std::to_string(newIndex[static_cast<std::size_t>(e)]);
            if (!moved.empty()) prepared.notes.push_back("transparent palette entries " + moved + " (the palette file holds no transparency)");
        } else {
            std::array<bool, kGrpColours> reserved{};
            reserved[static_cast<std::size_t>(target)] = true;
            // The target is reserved before any index is given out, so no visible entry can land
            // on it.
            IndexLayout layout(reserved);
            for (int e : visibleUsed) {
                newIndex[static_cast<std::size_t>(e)] = static_cast<std::uint8_t>(layout.Next());
                palette[newIndex[static_cast<std::size_t>(e)]] = picture.palette[static_cast<std::size_t>(e)];
            }
            for (int e : keyEntries) newIndex[static_cast<std::size_t>(e)] = static_cast<std::uint8_t>(target);
            palette[static_cast<std::size_t>(target)] = keys.colours[static_cast<std::size_t>(target)];
            prepared.notes.push_back("uses " + Plural(used.size(), "index", "indices") + " (" + range +
                                     "): the transparent ones moved to " + std::to_string(target) +
                                     " (--transparent-index), the others renumbered in their order");
        }
        Output out;
        if (!AllocateOutput(picture, out, error)) return false;
        for (std::int64_t y = 0; y < picture.height; ++y) {
            const std::uint8_t* in = picture.Row(y);
            std::uint8_t* row = out.Row(y);
            for (std::int32_t x = 0; x < picture.width; ++x) row[x] = newIndex[in[x]];
        }
        Finish(prepared, picture, out, palette);
        return true;
    }
    // Reached when the colours exceed the budget or the used entries do not fit even after
    // renumbering. Here colours count rather than entries: 200 used entries may hold only 90
    // distinct colours.
    return ColourStages(picture, options, keys, counts,
                        "uses " + Plural(used.size(), "index", "indices") + " of " + Plural(counts.exact(), "colour", "colours") +
                            ": saved with an exact palette of " + std::to_string(counts.exact()),
                        prepared, error);
}

}  // namespace colour_stages

}  // namespace grp_tool
