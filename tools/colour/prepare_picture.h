// What becomes of an input picture before it is saved, in this order:
//  1. palette indices all below 128: kept as they are;
//  2. at most 128 distinct indices, some from 128 on: renumbered 0..N-1 in
//     their order (refused with --exact);
//  3. at most 128 distinct colours: an exact palette;
//  4. more: refused with the count, or reduced by --colors N.
// With a fixed palette (--palette, --shared-palette) every input is mapped
// onto it instead. Transparency is never dropped in silence: a palette
// picture keeps its indices and says which entries are transparent; a true
// colour one is refused unless a background is given to composite it over.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/colour/colour_reduction.h"
#include "imageio/picture.h"

namespace grp_tool {

inline constexpr int kGrpColours = 128;

struct ColourOptions {
    bool exact = false;             // never change a palette picture's indices
    int colours = 0;                // --colors N: reduce to at most N (2..128); 0: no reduction
    bool dither = false;            // dither when reducing or mapping
    std::optional<Rgba> background; // composite what is not opaque over this
};

// A palette for every input of a run.
struct FixedPalette {
    std::vector<Rgba> colours;  // at most 128; index k of the palette file
    std::string origin;         // for messages: "shared.pal", "the shared palette"
};

// Ready to save: indices below 128 in rows of IndexedStride(width) bytes and
// the colours of the palette file.
struct PreparedPicture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    const std::uint8_t* bits = nullptr;  // memory row 0
    bool bottomUp = false;
    std::unique_ptr<std::uint8_t[]> storage;
    std::array<Rgba, kGrpColours> colours{};
    std::vector<std::string> notes;  // what was done, for the user
};

// Applies the steps above. `picture` may be changed (composited, renumbered
// in place) and its storage taken over; `prepared` may view its pixels, so
// `picture` must outlive `prepared`. False with a one-line `error`.
bool PreparePicture(Picture& picture, const ColourOptions& options, const FixedPalette* fixed,
                    PreparedPicture& prepared, std::string& error);

// A true-colour picture with pixels less than opaque: composited over the
// background (with a note), or false with the count when none is given.
// Palette pictures are left as they are.
bool ApplyBackground(Picture& picture, const ColourOptions& options, std::vector<std::string>& notes, std::string& error);

// The picture as RGBA rows: its own rows, or (palette pictures) rows made in
// `buffer`. Indices beyond the colour table need it padded to 256 entries.
bool PictureRgbaRows(const Picture& picture, std::unique_ptr<std::uint8_t[]>& buffer, RgbaRows& rows, std::string& error);

// "#RRGGBB" (or "RRGGBB") to a colour.
std::optional<Rgba> ParseHexColour(const std::string& text);

}  // namespace grp_tool
