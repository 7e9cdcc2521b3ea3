#include "tools/colour/prepare_picture.h"

#include <algorithm>
#include <cstring>

#include "tools/colour/colour_reduction.h"
#include "tools/colour/colour_set.h"

namespace grp_tool {

namespace {

std::uint32_t Key(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return ColourKey(r, g, b); }
std::uint32_t Key(const Rgba& c) { return Key(c.r, c.g, c.b); }
// The colour as the palette file keeps it: 5 bits a channel, truncated.
std::uint32_t Key5(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return std::uint32_t(r >> 3) << 10 | std::uint32_t(g >> 3) << 5 | std::uint32_t(b >> 3);
}

std::string Hex(const Rgba& c) {
    static const char* digits = "0123456789ABCDEF";
    std::string s = "#";
    for (std::uint8_t v : {c.r, c.g, c.b}) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

std::string Plural(std::uint64_t n, const char* one, const char* many) { return FormatCount(n) + " " + (n == 1 ? one : many); }

// Colour -> index for at most a few hundred colours.
class SmallColourMap {
public:
    SmallColourMap() { slots_.fill(kEmpty); }
    // The index of `key`, adding it as `next` when new; -1 when full.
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
    std::unique_ptr<std::uint8_t[]> storage;
    std::size_t stride = 0;
    std::uint8_t* Row(std::int64_t y) { return storage.get() + static_cast<std::size_t>(y) * stride; }
};

bool AllocateOutput(const Picture& picture, Output& out, std::string& error) {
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

void Finish(PreparedPicture& prepared, const Picture& picture, Output& out, const std::vector<Rgba>& colours) {
    prepared.width = picture.width;
    prepared.height = picture.height;
    prepared.storage = std::move(out.storage);
    prepared.bits = prepared.storage.get();
    prepared.bottomUp = false;
    for (std::size_t k = 0; k < colours.size() && k < kGrpColours; ++k) prepared.colours[k] = colours[k];
}

bool Reduce(const RgbaRows& rows, const Picture& picture, const ColourOptions& options, std::uint64_t colourCount,
            PreparedPicture& prepared, std::string& error) {
    Output out;
    if (!AllocateOutput(picture, out, error)) return false;
    std::vector<Rgba> palette;
    if (!QuantizeRows(rows, options.colours, options.dither, out.storage.get(), out.stride, palette, error)) return false;
    prepared.notes.push_back(Plural(colourCount, "colour", "colours") + " reduced to " + std::to_string(palette.size()) +
                             " (--colors " + std::to_string(options.colours) + ", 5 bits a channel" +
                             (options.dither ? ", dithered)" : ")"));
    Finish(prepared, picture, out, palette);
    return true;
}

std::string TooManyColours(std::uint64_t count) {
    return FormatCount(count) + " colours; GRP holds " + std::to_string(kGrpColours) + ": use --colors " +
           std::to_string(kGrpColours);
}

// ---- a fixed palette ---------------------------------------------------------

bool MapOntoFixed(const Picture& picture, const std::array<std::uint64_t, 256>* histogram, const ColourOptions& options,
                  const FixedPalette& fixed, PreparedPicture& prepared, std::string& error) {
    std::vector<std::int16_t> byKey5(std::size_t{1} << 15, -1);
    for (std::size_t k = fixed.colours.size(); k-- > 0;) {
        const Rgba& c = fixed.colours[k];
        byKey5[Key5(c.r, c.g, c.b)] = static_cast<std::int16_t>(k);
    }
    // Pixels whose colour the palette lacks.
    std::uint64_t missing = 0;
    std::array<std::int16_t, 256> entryIndex{};
    if (picture.indexed) {
        for (std::size_t e = 0; e < 256; ++e) {
            const Rgba& c = picture.palette[e];
            entryIndex[e] = byKey5[Key5(c.r, c.g, c.b)];
            if (entryIndex[e] < 0) missing += (*histogram)[e];
        }
    } else {
        for (std::int64_t y = 0; y < picture.height; ++y) {
            const std::uint8_t* p = picture.Row(y);
            for (std::int32_t x = 0; x < picture.width; ++x, p += 4) missing += byKey5[Key5(p[0], p[1], p[2])] < 0;
        }
    }
    Output out;
    if (missing > 0 && options.colours == 0) {
        error = Plural(missing, "pixel has a colour", "pixels have colours") + " that " + fixed.origin +
                " lacks (compared at 5 bits a channel): use --colors " + std::to_string(kGrpColours) +
                " to map them to its nearest entries";
        return false;
    }
    if (!AllocateOutput(picture, out, error)) return false;
    if (missing > 0) {
        std::unique_ptr<std::uint8_t[]> rgba;
        RgbaRows rows;
        if (!PictureRgbaRows(picture, rgba, rows, error)) return false;
        if (!RemapRows(rows, fixed.colours, options.dither, out.storage.get(), out.stride, error)) return false;
        prepared.notes.push_back("mapped onto " + fixed.origin + ": " + Plural(missing, "pixel", "pixels") +
                                 " to the nearest entry" + (options.dither ? " (dithered)" : ""));
    } else {
        for (std::int64_t y = 0; y < picture.height; ++y) {
            const std::uint8_t* in = picture.Row(y);
            std::uint8_t* row = out.Row(y);
            if (picture.indexed) {
                for (std::int32_t x = 0; x < picture.width; ++x) row[x] = static_cast<std::uint8_t>(entryIndex[in[x]]);
            } else {
                for (std::int32_t x = 0; x < picture.width; ++x, in += 4) {
                    row[x] = static_cast<std::uint8_t>(byKey5[Key5(in[0], in[1], in[2])]);
                }
            }
        }
        prepared.notes.push_back("mapped onto " + fixed.origin + ", every colour found");
    }
    Finish(prepared, picture, out, fixed.colours);
    return true;
}

// ---- palette pictures ----------------------------------------------------------

// All pixel indices OR-ed together, eight at a time.
std::uint8_t OrOfIndices(const Picture& picture) {
    std::uint64_t words = 0;
    std::uint8_t tail = 0;
    const std::size_t width = static_cast<std::size_t>(picture.width);
    for (std::int64_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* row = picture.Row(y);
        std::size_t x = 0;
        for (; x + 8 <= width; x += 8) {
            std::uint64_t w;
            std::memcpy(&w, row + x, 8);
            words |= w;
        }
        for (; x < width; ++x) tail |= row[x];
    }
    for (int i = 0; i < 8; ++i) tail |= static_cast<std::uint8_t>(words >> (8 * i));
    return tail;
}

// Step 1: the indices as they are, saved where they lie.
void KeepIndices(Picture& picture, PreparedPicture& prepared) {
    prepared.width = picture.width;
    prepared.height = picture.height;
    prepared.bits = picture.pixels;
    prepared.bottomUp = picture.bottomUp;
    if (picture.storage && picture.pixels == picture.storage.get()) prepared.storage = std::move(picture.storage);
    for (std::size_t k = 0; k < kGrpColours; ++k) prepared.colours[k] = picture.palette[k];
}

bool PrepareIndexed(Picture& picture, const ColourOptions& options, const FixedPalette* fixed, PreparedPicture& prepared,
                    std::string& error) {
    picture.palette.resize(256, Rgba{0, 0, 0, 255});  // indices beyond the table: black
    const bool anyTransparent = std::any_of(picture.palette.begin(), picture.palette.end(), [](const Rgba& c) { return c.a < 255; });
    if (fixed == nullptr && options.colours == 0 && !anyTransparent && OrOfIndices(picture) < kGrpColours) {
        KeepIndices(picture, prepared);  // the common case needs no count of the indices
        return true;
    }
    std::array<std::uint64_t, 256> histogram{};
    for (std::int64_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* row = picture.Row(y);
        for (std::int32_t x = 0; x < picture.width; ++x) ++histogram[row[x]];
    }
    std::vector<int> used;
    for (int e = 0; e < 256; ++e) {
        if (histogram[static_cast<std::size_t>(e)] > 0) used.push_back(e);
    }
    std::string transparent;
    for (int e : used) {
        if (picture.palette[static_cast<std::size_t>(e)].a < 255) transparent += (transparent.empty() ? "" : ", ") + std::to_string(e);
    }
    if (fixed != nullptr) {
        if (!transparent.empty()) prepared.notes.push_back("transparent palette entries " + transparent + " are mapped by their colour");
        return MapOntoFixed(picture, &histogram, options, *fixed, prepared, error);
    }
    ColourSet colours;
    for (int e : used) colours.Add(Key(picture.palette[static_cast<std::size_t>(e)]));
    const int maxUsed = used.empty() ? 0 : used.back();
    const bool reduce = options.colours > 0 && colours.count() > static_cast<std::uint64_t>(options.colours);
    const std::string range = used.empty() ? "" : std::to_string(used.front()) + "–" + std::to_string(maxUsed);

    if (maxUsed < kGrpColours && !reduce) {
        // 1. Index-exact, the pixels saved where they lie.
        if (!transparent.empty()) {
            prepared.notes.push_back("palette entries " + transparent +
                                     " are transparent: kept as indices (the palette file holds no transparency)");
        }
        KeepIndices(picture, prepared);
        return true;
    }
    if (options.exact) {
        error = "uses " + Plural(used.size(), "index", "indices") + " (" + range +
                ") and --exact keeps them; GRP holds indices 0–127";
        if (reduce) error += "; --colors would change them";
        return false;
    }
    // 2., 3. A new index for each used entry; step 4 for the rest.
    std::array<std::uint8_t, 256> newIndex{};
    std::vector<Rgba> palette;
    if (!reduce && used.size() <= kGrpColours) {
        for (std::size_t k = 0; k < used.size(); ++k) {
            newIndex[static_cast<std::size_t>(used[k])] = static_cast<std::uint8_t>(k);
            palette.push_back(picture.palette[static_cast<std::size_t>(used[k])]);
        }
        prepared.notes.push_back("uses " + Plural(used.size(), "index", "indices") + " (" + range + "): renumbered 0–" +
                                 std::to_string(used.size() - 1) + " in their order");
    } else if (!reduce && colours.count() <= kGrpColours) {
        SmallColourMap map;
        for (int e : used) {
            const std::uint32_t key = Key(picture.palette[static_cast<std::size_t>(e)]);
            int index = map.Find(key);
            if (index < 0) {
                index = static_cast<int>(palette.size());
                map.Insert(key, index);
                palette.push_back(picture.palette[static_cast<std::size_t>(e)]);
            }
            newIndex[static_cast<std::size_t>(e)] = static_cast<std::uint8_t>(index);
        }
        prepared.notes.push_back("uses " + Plural(used.size(), "index", "indices") + " of " +
                                 Plural(colours.count(), "colour", "colours") + ": saved with an exact palette of " +
                                 std::to_string(palette.size()));
    } else {
        if (options.colours == 0) {
            error = TooManyColours(colours.count());
            return false;
        }
        std::unique_ptr<std::uint8_t[]> rgba;
        RgbaRows rows;
        if (!PictureRgbaRows(picture, rgba, rows, error)) return false;
        return Reduce(rows, picture, options, colours.count(), prepared, error);
    }
    if (!transparent.empty()) {
        std::string moved;
        for (int e : used) {
            if (picture.palette[static_cast<std::size_t>(e)].a < 255) {
                moved += (moved.empty() ? "" : ", ") + std::to_string(e) + " as " + std::to_string(newIndex[static_cast<std::size_t>(e)]);
            }
        }
        prepared.notes.push_back("transparent palette entries " + moved + " (the palette file holds no transparency)");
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

// ---- true colour ---------------------------------------------------------------

bool PrepareTrueColour(Picture& picture, const ColourOptions& options, const FixedPalette* fixed,
                       PreparedPicture& prepared, std::string& error) {
    if (!ApplyBackground(picture, options, prepared.notes, error)) return false;
    if (fixed != nullptr) return MapOntoFixed(picture, nullptr, options, *fixed, prepared, error);

    ColourSet colours;
    for (std::int64_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* p = picture.Row(y);
        for (std::int32_t x = 0; x < picture.width; ++x, p += 4) colours.Add(Key(p[0], p[1], p[2]));
    }
    const bool reduce = options.colours > 0 && colours.count() > static_cast<std::uint64_t>(options.colours);
    if (reduce) {
        std::unique_ptr<std::uint8_t[]> unused;
        RgbaRows rows;
        if (!PictureRgbaRows(picture, unused, rows, error)) return false;
        return Reduce(rows, picture, options, colours.count(), prepared, error);
    }
    if (colours.count() > kGrpColours) {
        error = TooManyColours(colours.count());
        return false;
    }
    // 3. An exact palette, colours in the order they are first met.
    Output out;
    if (!AllocateOutput(picture, out, error)) return false;
    SmallColourMap map;
    std::vector<Rgba> palette;
    for (std::int64_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* p = picture.Row(y);
        std::uint8_t* row = out.Row(y);
        std::uint32_t lastKey = 0xFFFFFFFF;
        int last = 0;
        for (std::int32_t x = 0; x < picture.width; ++x, p += 4) {
            const std::uint32_t key = Key(p[0], p[1], p[2]);
            if (key != lastKey) {
                last = map.Find(key);
                if (last < 0) {
                    last = static_cast<int>(palette.size());
                    map.Insert(key, last);
                    palette.push_back({p[0], p[1], p[2], 255});
                }
                lastKey = key;
            }
            row[x] = static_cast<std::uint8_t>(last);
        }
    }
    prepared.notes.push_back(Plural(palette.size(), "colour", "colours") + ": an exact palette");
    Finish(prepared, picture, out, palette);
    return true;
}

}  // namespace

bool ApplyBackground(Picture& picture, const ColourOptions& options, std::vector<std::string>& notes, std::string& error) {
    if (picture.indexed) return true;
    std::uint64_t translucent = 0;
    for (std::int64_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* p = picture.Row(y);
        for (std::int32_t x = 0; x < picture.width; ++x) translucent += p[4 * x + 3] != 255;
    }
    if (translucent > 0) {
        if (!options.background) {
            error = Plural(translucent, "pixel is", "pixels are") +
                    " not opaque and GRP has no transparency: use --background '#RRGGBB' to composite them";
            return false;
        }
        const Rgba bg = *options.background;
        // Readers always decode true colour into the picture's own storage.
        for (std::int64_t r = 0; picture.storage && r < picture.height; ++r) {
            std::uint8_t* p = picture.storage.get() + static_cast<std::size_t>(r) * picture.stride;
            for (std::int32_t x = 0; x < picture.width; ++x, p += 4) {
                const unsigned a = p[3];
                p[0] = static_cast<std::uint8_t>((p[0] * a + bg.r * (255 - a) + 127) / 255);
                p[1] = static_cast<std::uint8_t>((p[1] * a + bg.g * (255 - a) + 127) / 255);
                p[2] = static_cast<std::uint8_t>((p[2] * a + bg.b * (255 - a) + 127) / 255);
                p[3] = 255;
            }
        }
        notes.push_back(Plural(translucent, "pixel", "pixels") + " not opaque: composited over " + Hex(bg));
    }
    return true;
}

bool PictureRgbaRows(const Picture& picture, std::unique_ptr<std::uint8_t[]>& buffer, RgbaRows& rows, std::string& error) {
    rows.width = picture.width;
    rows.rows.resize(static_cast<std::size_t>(picture.height));
    if (!picture.indexed) {
        for (std::int64_t y = 0; y < picture.height; ++y) rows.rows[static_cast<std::size_t>(y)] = picture.Row(y);
        return true;
    }
    const std::size_t stride = std::size_t(picture.width) * 4;
    buffer = AllocatePixels(stride * static_cast<std::size_t>(picture.height));
    if (!buffer) {
        error = "out of memory";
        return false;
    }
    for (std::int64_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* in = picture.Row(y);
        std::uint8_t* out = buffer.get() + static_cast<std::size_t>(y) * stride;
        for (std::int32_t x = 0; x < picture.width; ++x) {
            const Rgba& c = picture.palette[in[x]];
            out[4 * x] = c.r, out[4 * x + 1] = c.g, out[4 * x + 2] = c.b, out[4 * x + 3] = 255;
        }
        rows.rows[static_cast<std::size_t>(y)] = out;
    }
    return true;
}

bool PreparePicture(Picture& picture, const ColourOptions& options, const FixedPalette* fixed,
                    PreparedPicture& prepared, std::string& error) {
    try {
        return picture.indexed ? PrepareIndexed(picture, options, fixed, prepared, error)
                               : PrepareTrueColour(picture, options, fixed, prepared, error);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
}

std::optional<Rgba> ParseHexColour(const std::string& text) {
    std::string hex = text.starts_with('#') ? text.substr(1) : text;
    if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
    const unsigned long v = std::stoul(hex, nullptr, 16);
    return Rgba{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v), 255};
}

}  // namespace grp_tool
