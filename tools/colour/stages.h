// What the colour stages share: colour keys, the output rows, the key
// indices of a picture, and each stage's entry. PreparePicture
// (prepare_picture.cpp) runs them in order; nothing outside tools/colour
// includes this.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/colour/colour_set.h"
#include "tools/colour/prepare_picture.h"

namespace grp_tool::colour_stages {

inline std::uint32_t Key(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return ColourKey(r, g, b); }
inline std::uint32_t Key(const Rgba& c) { return Key(c.r, c.g, c.b); }
// The colour as the palette file keeps it: 5 bits a channel, truncated.
inline std::uint32_t Key5(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return std::uint32_t(r >> 3) << 10 | std::uint32_t(g >> 3) << 5 | std::uint32_t(b >> 3);
}
inline std::uint32_t Key5(const Rgba& c) { return Key5(c.r, c.g, c.b); }

inline std::string Plural(std::uint64_t n, const char* one, const char* many) { return FormatCount(n) + " " + (n == 1 ? one : many); }

inline std::string JoinIndices(const std::vector<int>& indices) {
    std::string s;
    for (int i : indices) s += (s.empty() ? "" : ", ") + std::to_string(i);
    return s;
}

// Colour -> index for at most a few hundred colours.
class SmallColourMap {
public:
    SmallColourMap() { slots_.fill(kEmpty); }
    // The index of `key`; -1 when absent.
    int Find(std::uint32_t key) const {
        for (std::size_t i = Hash(key);; i = (i + 1) & (kSlots - 1)) {
            if (slots_[i] == kEmpty) return -1;
            if ((slots_[i] & 0xFFFFFF) == key) return static_cast<int>(slots_[i] >> 24);
        }
    }
    void Insert(std::uint32_t key, int index) {
        std::size_t i = Hash(key);
        while (slots_[i] != kEmpty) i = (i + 1) & (kSlots - 1);
        slots_[i] = key | std::uint32_t(index) << 24;
    }

private:
    static constexpr std::size_t kSlots = 512;
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;  // index 255 of white: never stored (indices < 128)
    static std::size_t Hash(std::uint32_t key) { return (key * 2654435761u) >> 23; }
    std::array<std::uint32_t, kSlots> slots_;
};

struct Output {
    PixelStorage storage;
    std::size_t stride = 0;
    std::uint8_t* Row(std::int64_t y) { return storage.get() + static_cast<std::size_t>(y) * stride; }
};

inline bool AllocateOutput(const Picture& picture, Output& out, std::string& error) {
    out.stride = IndexedStride(picture.width);
    out.storage = AllocatePixels(out.stride * static_cast<std::size_t>(picture.height));
    if (!out.storage) {
        error = "out of memory";
        return false;
    }
    for (std::int64_t y = 0; y < picture.height; ++y) {  // the padding, which is never saved
        std::memset(out.Row(y) + picture.width, 0, out.stride - static_cast<std::size_t>(picture.width));
    }
    return true;
}

// Output indices 0..127 in order, passing over those kept for keys.
class IndexLayout {
public:
    explicit IndexLayout(const std::array<bool, kGrpColours>& reserved) : reserved_(reserved) {}
    int Next() {
        while (next_ < kGrpColours && reserved_[static_cast<std::size_t>(next_)]) ++next_;
        return next_++;
    }

private:
    const std::array<bool, kGrpColours>& reserved_;
    int next_ = 0;
};

// Where a picture's transparent pixels go, and which indices only they use.
struct Keys {
    std::array<std::int16_t, 256> ofEntry;  // palette pictures: the index of each transparent entry
    std::int16_t trueColour = -1;           // true colour: the index of transparent pixels
    std::array<bool, kGrpColours> reserved{};
    std::array<Rgba, kGrpColours> colours{};
    int count = 0;

    Keys() { ofEntry.fill(-1); }
    void Reserve(int index, const Rgba& colour) {
        if (!reserved[static_cast<std::size_t>(index)]) {
            reserved[static_cast<std::size_t>(index)] = true;
            colours[static_cast<std::size_t>(index)] = {colour.r, colour.g, colour.b, 255};
            ++count;
        }
    }
    std::vector<int> Indices() const {
        std::vector<int> out;
        for (int k = 0; k < kGrpColours; ++k) {
            if (reserved[static_cast<std::size_t>(k)]) out.push_back(k);
        }
        return out;
    }
    // The index of a transparent pixel, or -1 for a visible one.
    int Of(const Picture& picture, const std::uint8_t* pixel) const {
        if (picture.indexed) return picture.palette[*pixel].a == 0 ? ofEntry[*pixel] : -1;
        return pixel[3] == 0 ? trueColour : -1;
    }
};

using Histogram = std::array<std::uint64_t, 256>;

inline Histogram CountIndices(const Picture& picture) {
    Histogram histogram{};
    for (std::int64_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* row = picture.Row(y);
        for (std::int32_t x = 0; x < picture.width; ++x) ++histogram[row[x]];
    }
    return histogram;
}

// Counts the visible colours, exact and as the palette file keeps them.
class ColourCounter {
public:
    ColourCounter() : seen5_(std::size_t{1} << 15, false) {}
    void Add(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        exact_.Add(Key(r, g, b));
        const std::uint32_t k5 = Key5(r, g, b);
        fiveBits_ += !seen5_[k5];
        seen5_[k5] = true;
    }
    std::uint64_t exact() const { return exact_.count(); }
    std::uint64_t fiveBits() const { return fiveBits_; }

private:
    ColourSet exact_;
    std::vector<bool> seen5_;
    std::uint64_t fiveBits_ = 0;
};

// The output indices the visible colours may have: all but the keys', and
// with --colors N at most N less the keys.
inline std::uint64_t Room(const Keys& keys) { return static_cast<std::uint64_t>(kGrpColours - keys.count); }
inline std::uint64_t Budget(const ColourOptions& options, const Keys& keys) {
    return options.colours > 0 ? static_cast<std::uint64_t>(std::max(options.colours - keys.count, 0)) : Room(keys);
}

// ---- keys (keys.cpp) -------------------------------------------------------------

// Used transparent entries of a palette picture, in order.
std::vector<int> KeyEntries(const Picture& picture, const Histogram& histogram);
// The colour of --transparent-index's entry: the input's key colour, else the background, else black.
Rgba KeyColour(const Picture& picture, const std::vector<int>& keyEntries, const ColourOptions& options);
// Keys for the colour stages (exact palette, 5 bits, reduced): each key
// entry keeps its index where it is below 128, entries of one colour share
// one, and the others go to the lowest free indices.
Keys PlanKeys(const Picture& picture, const Histogram* histogram, const ColourOptions& options);
std::string KeysNote(const Keys& keys);

// ---- output rows (stage_output.cpp) ------------------------------------------------

void Finish(PreparedPicture& prepared, const Picture& picture, Output& out, const std::vector<Rgba>& colours);
// `visible` laid out on the indices the keys leave, the keys' colours at theirs.
std::vector<Rgba> LayOut(const std::vector<Rgba>& visible, const Keys& keys, std::array<std::uint8_t, kGrpColours>& at);
// Rows of indices of a colour list to output indices: `at` for the
// visible pixels, the keys' own for the transparent ones.
void ToOutputIndices(const Picture& picture, const Keys& keys, const std::uint8_t* at, Output& out);

// ---- the stages ------------------------------------------------------------------

// Kept or renumbered indices of a palette picture, else its colours through
// ColourStages (indexed.cpp).
bool PrepareIndexed(Picture& picture, const ColourOptions& options, const FixedPalette* fixed, PreparedPicture& prepared,
                    std::string& error);
// Exact palette, kept to 5 bits: each visible colour (exact, or as its
// 5 bits) an index in the order it is first met (exact_palette.cpp).
bool ExactPalette(const Picture& picture, const Keys& keys, bool fiveBits, PreparedPicture& prepared, std::string& error);
// Every input onto one palette (fixed_palette.cpp).
bool MapOntoFixed(const Picture& picture, const ColourOptions& options, const FixedPalette& fixed,
                  PreparedPicture& prepared, std::string& error);
// What a reduction cost, channel by channel, against the picture's visible pixels.
struct ReductionError {
    std::uint64_t sum = 0;      // of |input - output| over every channel of every visible pixel
    std::uint64_t samples = 0;  // channels measured (3 a pixel)
    int max = 0;
};
ReductionError MeasureError(const Picture& picture, const Output& out, const std::vector<Rgba>& palette);
std::string ErrorText(const ReductionError& e);
// Reduced to the budget --colors leaves beside the keys (reduction.cpp).
bool Reduce(const Picture& picture, const ColourOptions& options, const Keys& keys, std::uint64_t colourCount,
            PreparedPicture& prepared, std::string& error);
// Exact palette, kept to 5 bits, or reduced (or refused), by the counts (prepare_picture.cpp).
bool ColourStages(const Picture& picture, const ColourOptions& options, const Keys& keys, const ColourCounter& counts,
                  const std::string& exactNote, PreparedPicture& prepared, std::string& error);
bool PrepareTrueColour(Picture& picture, const ColourOptions& options, const FixedPalette* fixed, PreparedPicture& prepared,
                       std::string& error);

}  // namespace grp_tool::colour_stages
