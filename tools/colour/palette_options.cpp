/*
 * Makes a FixedPalette either from the bytes of a palette file or from the colours of several
 * pictures. For the second, SharedPaletteBuilder gathers exact colours, 5-bit colours, key indices
 * and, where a reduction is possible, a histogram in its State, one Add per picture. Finish then
 * takes the first form that fits, exact before 5 bits before reduced, and lays the colours around
 * the keys. BuildSharedPalette runs this over a list of inputs and turns a failed allocation into
 * an error text.
 */
#include "tools/colour/palette_options.h"

#include <algorithm>
#include <array>
#include <new>

#include "grp/palette.h"
#include "palettes/palette_formats.h"
#include "tools/colour/colour_reduction.h"
#include "tools/colour/colour_set.h"
#include "imageio/input_file.h"
#include "imageio/input_formats.h"

namespace grp_tool {

namespace {

std::string Plural(std::uint64_t n, const char* one, const char* many) { return FormatCount(n) + " " + (n == 1 ? one : many); }

}  // namespace

// Both refusals come before the clear, so a failed call leaves the palette as it was.
bool PaletteFromBytes(const std::uint8_t* bytes, std::size_t size, const std::string& origin, FixedPalette& palette,
                      std::vector<std::string>& notes, std::string& error) {
    grp_palettes::ReadPalette read;
    if (!grp_palettes::ReadPaletteBytes(bytes, size, read, error)) return false;
    if (read.colours.size() > kGrpColours) {
        error = "a palette of " + FormatCount(read.colours.size()) + " colours; a palette file holds " +
                std::to_string(kGrpColours);
        return false;
    }
    palette.colours.clear();
    std::string changed;
    std::size_t changes = 0;
    for (const grp::Rgb& c : read.colours) {
        const Rgba colour{c.red, c.green, c.blue, 255};
        // Used for the message only: the palette stores the colour as read. For example #808080 is
        // reported as #848484, because 128 >> 3 is 16 and widening gives 128 | 4 = 132.
        const Rgba kept = FiveBitColour(colour);
        if (!(kept == colour)) {
            // The count goes on past eight while the list stops there, so ten changes give eight
            // pairs followed by ", ...".
            if (++changes <= 8) changed += (changed.empty() ? "" : ", ") + HexColour(colour) + " as " + HexColour(kept);
        }
        palette.colours.push_back(colour);
    }
    if (changes > 0) {
        notes.push_back(origin + ": " + Plural(changes, "colour changes", "colours change") +
                        " when kept to 5 bits a channel: " + changed + (changes > 8 ? ", ..." : ""));
    }
    palette.origin = origin;
    return true;
}

struct SharedPaletteBuilder::State {
    ColourSet colours;
    // One flag for each of the 32768 possible 15-bit colours, so fiveBits gets no duplicates
    // without a search.
    std::vector<bool> seen5 = std::vector<bool>(std::size_t{1} << 15, false);
    std::vector<Rgba> fiveBits;
    std::array<bool, kGrpColours> keys{};
    std::array<Rgba, kGrpColours> keyColours{};
    SharedHistogram histogram;
    std::size_t pictures = 0;

    void AddColour(const Rgba& c) {
        colours.Add(ColourKey(c.r, c.g, c.b));
        // Five bits a channel, red highest. Red 8 and red 15 both shift to 1, so with green and
        // blue 0 they share slot 1024 and only the first is pushed to fiveBits.
        const std::uint32_t k5 = std::uint32_t(c.r >> 3) << 10 | std::uint32_t(c.g >> 3) << 5 | std::uint32_t(c.b >> 3);
        if (!seen5[k5]) {
            seen5[k5] = true;
            fiveBits.push_back(FiveBitColour({c.r, c.g, c.b, 255}));
        }
    }
};

// The options are held by reference and the text by pointer, so both must outlive the builder.
SharedPaletteBuilder::SharedPaletteBuilder(const ColourOptions& options, const char* what)
    : options_(options), what_(what), state_(std::make_unique<State>()) {}
// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares that type.
SharedPaletteBuilder::~SharedPaletteBuilder() = default;

bool SharedPaletteBuilder::Add(Picture& picture, std::string& error) {
    State& s = *state_;
    std::string ignored;
    // Settling comes first because FixedPaletteKeys recognises a key entry by alpha 0. A picture
    // that fails either step returns true, so the run goes on without its colours and without
    // counting it.
    if (!SettleTransparency(picture, options_, picture.notes, ignored) ||
        !FixedPaletteKeys(picture, WithDefaultKey(picture, options_, true), s.keys, s.keyColours, ignored)) {
        return true;
    }
    // Pixels are bytes, so with 256 entries the lookups below stay in range; the added ones count
    // as opaque black.
    if (picture.indexed) picture.palette.resize(256, Rgba{0, 0, 0, 255});
    std::array<bool, 256> used{};
    for (std::int64_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* p = picture.Row(y);
        if (picture.indexed) {
            for (std::int32_t x = 0; x < picture.width; ++x) used[p[x]] = true;
        } else {
            for (std::int32_t x = 0; x < picture.width; ++x, p += 4) {
                if (p[3] != 0) s.AddColour({p[0], p[1], p[2], 255});
            }
        }
    }
    // A palette picture adds each used entry once rather than each pixel. Entries with alpha 0 are
    // left out, since their indices are already among the keys.
    for (std::size_t e = 0; picture.indexed && e < 256; ++e) {
        if (used[e] && picture.palette[e].a != 0) s.AddColour(picture.palette[e]);
    }
    // This has to cover every case in which Finish can reach Quantize. It is also the one step
    // that makes Add return false.
    if (options_.colours > 0 || !options_.strict) {  // without --strict more than fit are reduced
        PixelStorage buffer;
        RgbaRows rows;
        if (!VisibleRgbaRows(picture, buffer, rows, error) || !s.histogram.Add(rows, error)) return false;
    }
    ++s.pictures;
    return true;
}

bool SharedPaletteBuilder::Finish(FixedPalette& palette, std::string& note, std::string& error) {
    State& s = *state_;
    palette.origin = "the shared palette";
    const int keyCount = static_cast<int>(std::count(s.keys.begin(), s.keys.end(), true));
    // Keys count towards the limit: --colors 64 with two keys leaves 62 colours, and no --colors
    // leaves 126.
    const int limit = (options_.colours > 0 ? options_.colours : kGrpColours) - keyCount;
    const std::string ofPictures = FormatCount(s.pictures) + " " + what_ + (s.pictures == 1 ? "" : "s");
    std::string keyNote;
    for (int k = 0; k < kGrpColours; ++k) {
        if (s.keys[static_cast<std::size_t>(k)]) keyNote += (keyNote.empty() ? "" : ", ") + std::to_string(k);
    }
    if (!keyNote.empty()) keyNote = "; " + std::string(keyCount == 1 ? "index " : "indices ") + keyNote + " kept for transparent pixels only";
    std::vector<Rgba> visible;
    if (limit < 1) {
        error = "the inputs' transparent pixels keep " + std::to_string(keyCount) + " indices: none is left for their colours";
        return false;
    }
    if (s.colours.count() <= static_cast<std::uint64_t>(limit)) {
        visible = s.colours.Sorted();
        note = "shared palette: the " + FormatCount(s.colours.count()) + " colours of " + ofPictures + keyNote;
    } else if (s.fiveBits.size() <= static_cast<std::size_t>(limit)) {
        visible = s.fiveBits;
        // fiveBits is in order of first appearance; without the sort the palette would depend on
        // the order of the inputs.
        std::sort(visible.begin(), visible.end(),
                  [](const Rgba& a, const Rgba& b) { return ColourKey(a.r, a.g, a.b) < ColourKey(b.r, b.g, b.b); });
        note = "shared palette: the " + FormatCount(s.colours.count()) + " colours of " + ofPictures + ", " +
               FormatCount(s.fiveBits.size()) + " when kept to 5 bits a channel" + keyNote;
    } else if (options_.colours == 0 && options_.strict) {
        error = "the inputs have " + FormatCount(s.colours.count()) + " colours together (" + FormatCount(s.fiveBits.size()) +
                " when kept to 5 bits a channel); one palette holds " + std::to_string(limit) + ": use --colors " +
                std::to_string(kGrpColours) + " (with --dither for photographs)";
        return false;
    } else if (limit < 2) {
        error = options_.colours > 0
                    ? "--colors " + std::to_string(options_.colours) + " leaves no room for a reduction beside the key indices"
                    : "the inputs' transparent pixels keep " + std::to_string(keyCount) + " indices: too few are left for a reduction";
        return false;
    } else {
        if (!s.histogram.Quantize(limit, visible, error)) return false;
        const std::string why = options_.colours > 0 ? "--colors " + std::to_string(options_.colours)
                                                     : "GRP holds " + std::to_string(kGrpColours);
        note = "shared palette: " + FormatCount(s.colours.count()) + " colours of " + ofPictures + " reduced to " +
               std::to_string(visible.size()) + " (" + why + ", 5 bits a channel)" + keyNote;
        palette.reduced = true;
    }
    // The colours on the indices the keys leave.
    palette.keys = s.keys;
    palette.colours.assign(kGrpColours, Rgba{0, 0, 0, 255});
    // `next` walks the visible colours and `last` is one past the highest index filled. With keys
    // 0 and 5 and three colours, the colours take 1 to 3, index 4 stays black and the palette is
    // cut to 6 entries.
    std::size_t next = 0, last = 0;
    for (std::size_t k = 0; k < kGrpColours; ++k) {
        if (s.keys[k]) {
            palette.colours[k] = s.keyColours[k];
            last = k + 1;
        } else if (next < visible.size()) {
            palette.colours[k] = {visible[next].r, visible[next].g, visible[next].b, 255};
            ++next;
            last = k + 1;
        }
    }
    palette.colours.resize(last);
    return true;
}

bool BuildSharedPalette(const std::vector<std::string>& inputs, const ReadLimits& limits, const ColourOptions& options,
                        bool frames, FixedPalette& palette, std::string& note, std::string& error) {
    try {
        SharedPaletteBuilder builder(options);
        for (const std::string& input : inputs) {
            // The file and its pictures live for one turn of the loop, so the pixels of different
            // inputs are not held together; what lasts is the builder's totals.
            InputFile file;
            std::vector<Picture> pictures(1);
            std::string ignored;
            const bool read = frames ? ReadInputFrames(input, limits, file, pictures, ignored)
                                     : ReadInputPicture(input, limits, file, pictures.front(), ignored);
            if (!read) continue;
            for (Picture& picture : pictures) {
                if (!builder.Add(picture, error)) {
                    error = input + ": " + error;
                    return false;
                }
            }
        }
        return builder.Finish(palette, note, error);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
}

}  // namespace grp_tool
