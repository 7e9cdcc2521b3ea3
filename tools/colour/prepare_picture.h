// What becomes of an input picture before it is saved, stage by stage:
//  transparency settled: every pixel made opaque or transparent (composited
//    over --background, cut at --alpha-threshold, or refused with its count);
//  kept indices: a palette picture whose indices are all below 128, saved
//    where they lie;
//  renumbered indices: at most 128 distinct indices, some from 128 on,
//    renumbered 0..N-1 in their order (refused with --exact);
//  exact palette: at most 128 distinct colours;
//  kept to 5 bits: at most 128 colours as the palette file keeps them;
//  reduced: more, refused with the count, or reduced by --colors N.
// With a fixed palette (--palette, --shared-palette) every input is mapped
// onto it instead. Transparent pixels keep key indices that no visible
// pixel gets: a palette picture's own keys, or --transparent-index N.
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
    int colours = 0;                // --colors N: reduce to at most N (2..128); 0: to 128 when needed (none with strict)
    Dither dither = Dither::kNone;  // when reducing or mapping
    std::optional<Rgba> background; // composite what is not opaque over this
    int alphaThreshold = 0;         // --alpha-threshold N: alpha below N transparent, the rest opaque; 0: 128 (none with strict)
    int transparentIndex = -1;      // --transparent-index N (0..127): the index of every transparent pixel; -1: a key of
                                    // the picture's own, else 0 (refused with strict)
    bool strict = false;            // --strict: refuse every lossy step that was not asked for
};

// Without --strict and --background, alpha below this is transparent.
inline constexpr int kDefaultAlphaThreshold = 128;

// A palette for every input of a run.
struct FixedPalette {
    std::vector<Rgba> colours;  // at most 128; index k of the palette file
    std::string origin;         // for messages: "shared.pal", "the shared palette"
    std::array<bool, kGrpColours> keys{};  // entries kept for transparent pixels only
    bool reduced = false;  // made by a reduction: every input is mapped onto its nearest entries
};

// Ready to save: indices below 128 in rows of IndexedStride(width) bytes and
// the colours of the palette file.
struct PreparedPicture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    const std::uint8_t* bits = nullptr;  // memory row 0
    bool bottomUp = false;
    PixelStorage storage;
    std::array<Rgba, kGrpColours> colours{};
    std::vector<std::string> notes;  // what was done, for the user
    // Reduced: what it cost a channel against the visible pixels, in 8-bit levels.
    bool reduced = false;
    std::uint64_t meanErrorHundredths = 0;
    int maxError = 0;
    // Refused: the options that would save the picture ("--colors 128").
    std::vector<std::string> fixes;
};

// Applies the stages above. Without --strict every picture that can be
// saved is: partly transparent pixels are cut at alpha 128, transparent
// pixels get a key index (the picture's own, else 0), and more than 128
// colours are reduced to 128. With --strict each of those is refused, and
// the one error names every problem and the options that save it. `picture` may be changed (composited, renumbered
// in place) and its storage taken over; `prepared` may view its pixels, so
// `picture` must outlive `prepared`. False with a one-line `error`.
bool PreparePicture(Picture& picture, const ColourOptions& options, const FixedPalette* fixed,
                    PreparedPicture& prepared, std::string& error);

// The first stage: afterwards every pixel (a palette picture: every entry)
// has alpha 0 or 255. Partly transparent pixels are composited over the
// background or cut at the threshold, else refused with their count; a
// true-colour picture's transparent pixels are filled with the background
// unless --transparent-index keeps them, else refused.
// Without --strict it never refuses: alpha is cut at 128 and transparent
// pixels are kept for a key. `fixes` gains the options a refusal needs.
bool SettleTransparency(Picture& picture, const ColourOptions& options, std::vector<std::string>& notes, std::string& error,
                        std::vector<std::string>* fixes = nullptr);

// The options after transparency is settled: a true-colour picture with
// transparent pixels and no key of the user's gets index 0 (not with
// --strict or --background, which refuse or fill them); a palette picture
// whose key lies beyond 127 does too when it goes onto a fixed palette.
ColourOptions WithDefaultKey(const Picture& picture, const ColourOptions& options, bool fixedPalette);

// The indices a picture's transparent pixels get on a fixed palette: its own
// key entries (each below 128) or --transparent-index; false with an error
// when a key lies beyond the palette file. `keys` gains them, `colours`
// their colours (the input's key colour, else the background, else black).
bool FixedPaletteKeys(const Picture& picture, const ColourOptions& options, std::array<bool, kGrpColours>& keys,
                      std::array<Rgba, kGrpColours>& colours, std::string& error);

// The picture's visible pixels as RGBA rows, for a reduction: its own rows,
// or rows made in `buffer` (palette pictures, and transparent pixels, which
// are given the first visible colour and alpha 0: a histogram leaves them
// out, a mapping gives them an index that the key replaces).
bool VisibleRgbaRows(const Picture& picture, PixelStorage& buffer, RgbaRows& rows, std::string& error);

// The colour as the palette file keeps it: 5 bits a channel, widened again.
Rgba FiveBitColour(const Rgba& c);

// The colour as "#RRGGBB".
std::string HexColour(const Rgba& c);

// "#RRGGBB" (or "RRGGBB") to a colour.
std::optional<Rgba> ParseHexColour(const std::string& text);

}  // namespace grp_tool
