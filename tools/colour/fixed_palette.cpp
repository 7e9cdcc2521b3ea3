/*
 * Maps a picture onto a palette whose colours and order are already settled, and passes that
 * palette on unchanged as the result. It first sets the key indices apart, then compares visible
 * pixels with the remaining entries at 5 bits a channel and counts those without a match. That
 * count picks the path: with none missing, a plain table lookup writes the indices; otherwise the
 * nearest-colour remapping runs, if the options or the palette allow it. Both refusals come before
 * the output is allocated.
 */
#include "tools/colour/stages.h"

#include "tools/colour/colour_reduction.h"

namespace grp_tool {

namespace colour_stages {

bool MapOntoFixed(const Picture& picture, const ColourOptions& options, const FixedPalette& fixed,
                  PreparedPicture& prepared, std::string& error) {
    // The picture's own keys; visible pixels go to entries that neither
    // they nor the palette's keys hold.
    std::array<bool, kGrpColours> keys{};
    std::array<Rgba, kGrpColours> keyColours{};
    if (!FixedPaletteKeys(picture, options, keys, keyColours, error)) return false;
    Keys plan;
    std::vector<Rgba> targets;
    std::vector<std::uint8_t> targetIndex;
    // Leaving the key entries out shifts the numbering, so targetIndex leads from a position in
    // targets back to the palette index. With 0 and 3 held as keys, targets 0, 1, 2 stand for
    // indices 1, 2, 4.
    for (std::size_t k = 0; k < fixed.colours.size() && k < kGrpColours; ++k) {
        if (!keys[k] && !fixed.keys[k]) {
            targets.push_back(fixed.colours[k]);
            targetIndex.push_back(static_cast<std::uint8_t>(k));
        }
    }
    if (picture.indexed) {
        for (std::size_t e = 0; e < 256; ++e) {
            if (picture.palette[e].a == 0) {
                plan.ofEntry[e] = static_cast<std::int16_t>(options.transparentIndex >= 0 ? options.transparentIndex
                                                                                          : static_cast<int>(e));
            }
        }
    }
    plan.trueColour = static_cast<std::int16_t>(options.transparentIndex);
    std::vector<std::int16_t> byKey5(std::size_t{1} << 15, -1);
    // Runs backwards so that the lowest target wins when several share a 5-bit colour: if 2 and 5
    // do, 5 is stored first and 2 then replaces it. Colours without a target stay at -1.
    for (std::size_t j = targets.size(); j-- > 0;) byKey5[Key5(targets[j])] = static_cast<std::int16_t>(j);

    // Visible pixels whose colour the palette lacks.
    std::uint64_t missing = 0, transparent = 0;
    std::array<std::int16_t, 256> entryTarget{};
    const Histogram histogram = picture.indexed ? CountIndices(picture) : Histogram{};
    if (picture.indexed) {
        for (std::size_t e = 0; e < 256; ++e) {
            if (picture.palette[e].a == 0) {
                transparent += histogram[e];
                continue;
            }
            entryTarget[e] = byKey5[Key5(picture.palette[e])];
            // Weighted by the histogram, so missing counts pixels, as in the true-colour branch,
            // and an entry no pixel uses adds nothing.
            if (entryTarget[e] < 0) missing += histogram[e];
        }
    } else {
        for (std::int64_t y = 0; y < picture.height; ++y) {
            const std::uint8_t* p = picture.Row(y);
            for (std::int32_t x = 0; x < picture.width; ++x, p += 4) {
                if (p[3] == 0) {
                    ++transparent;
                } else {
                    missing += byKey5[Key5(p[0], p[1], p[2])] < 0;
                }
            }
        }
    }
    if (missing > 0 && options.colours == 0 && !fixed.reduced) {
        error = Plural(missing, "pixel has a colour", "pixels have colours") + " that " + fixed.origin +
                " lacks (compared at 5 bits a channel): use --colors " + std::to_string(kGrpColours) +
                " to map them to its nearest entries";
        return false;
    }
    // Without a missing pixel an empty target list does no harm, since no lookup below then needs
    // a target.
    if (targets.empty() && missing > 0) {
        error = fixed.origin + " has no entry left for the visible pixels beside the key indices";
        return false;
    }
    Output out;
    if (!AllocateOutput(picture, out, error)) return false;
    const std::size_t step = picture.indexed ? 1 : 4;
    if (missing > 0) {
        PixelStorage rgba;
        RgbaRows rows;
        if (!VisibleRgbaRows(picture, rgba, rows, error)) return false;
        // One missing colour sends all visible pixels through here, not just the unmatched ones,
        // so dithering can also change pixels that had an exact match. The values written are
        // positions in targets, which ToOutputIndices must turn into palette indices afterwards.
        if (!RemapRows(rows, targets, options.dither, out.storage.get(), out.stride, error)) return false;
    ToOutputIndices(picture, plan, targetIndex.data(), out);
        prepared.notes.push_back("mapped onto " + fixed.origin + ": " + Plural(missing, "pixel", "pixels") +
                                 " to the nearest entry" + (options.dither == Dither::kDiffusion ? " (dithered)" : options.dither == Dither::kOrdered ? " (ordered dither)" : ""));
    } else {
        for (std::int64_t y = 0; y < picture.height; ++y) {
            const std::uint8_t* in = picture.Row(y);
            std::uint8_t* row = out.Row(y);
            for (std::int32_t x = 0; x < picture.width; ++x, in += step) {
                const int key = plan.Of(picture, in);
                if (key >= 0) {
                    row[x] = static_cast<std::uint8_t>(key);
                } else {
                    // j cannot be negative here: missing is 0, so each visible pixel's colour has
                    // a target. An entry still at -1 is one that no pixel uses.
                    const int j = picture.indexed ? entryTarget[*in] : byKey5[Key5(in[0], in[1], in[2])];
                    row[x] = targetIndex[static_cast<std::size_t>(j)];
                }
            }
        }
        prepared.notes.push_back("mapped onto " + fixed.origin + ", every colour found");
    }
    if (transparent > 0) {
        std::vector<int> used;
        for (int k = 0; k < kGrpColours; ++k) {
            if (keys[static_cast<std::size_t>(k)]) used.push_back(k);
        }
        prepared.notes.push_back(Plural(transparent, "transparent pixel keeps", "transparent pixels keep") +
                                 (used.size() == 1 ? " index " : " indices ") + JoinIndices(used) +
                                 ", which no visible pixel gets");
    }
    Finish(prepared, picture, out, fixed.colours);
    return true;
}

}  // namespace colour_stages

}  // namespace grp_tool
