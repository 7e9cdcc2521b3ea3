/*
 * Turns a picture into rows of GRP indices with a palette of at most 128 colours, or explains in
 * `error` why it cannot. PreparePicture first settles partial transparency, then palette pictures
 * may keep or renumber their indices, a fixed palette takes either kind of picture, and the rest
 * goes through ColourStages: exact colours, 5-bit colours, then a reduction. Keys records which
 * output indices belong to transparent pixels, and IndexLayout deals the remaining ones to visible
 * colours. The stages after settling rely on alpha being 0 or 255, so that order must stay.
 */
#include "tools/colour/prepare_picture.h"

#include <algorithm>
#include <cstring>

#include "tools/colour/colour_reduction.h"
#include "tools/colour/colour_set.h"

namespace grp_tool {

namespace {

// The top byte of a key is 0. SmallColourMap stores an index there, and 0xFFFFFFFF can stand for
// no colour because no key equals it.
std::uint32_t Key(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return ColourKey(r, g, b); }
std::uint32_t Key(const Rgba& c) { return Key(c.r, c.g, c.b); }
// The colour as the palette file keeps it: 5 bits a channel, truncated.
std::uint32_t Key5(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // Colours that differ in the low three bits alone share a key: red 200 and red 207 both give
    // 25. The result is below 2^15, the size of the tables it indexes.
    return std::uint32_t(r >> 3) << 10 | std::uint32_t(g >> 3) << 5 | std::uint32_t(b >> 3);
}
std::uint32_t Key5(const Rgba& c) { return Key5(c.r, c.g, c.b); }

std::string Plural(std::uint64_t n, const char* one, const char* many) { return FormatCount(n) + " " + (n == 1 ? one : many); }

std::string JoinIndices(const std::vector<int>& indices) {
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
        // Probes slot by slot from the hash, wrapping with a mask because 512 is a power of two.
        // An empty slot ends the search, so the table must never fill up; its users here insert at
        // most 128 keys.
        for (std::size_t i = Hash(key);; i = (i + 1) & (kSlots - 1)) {
            if (slots_[i] == kEmpty) return -1;
            if ((slots_[i] & 0xFFFFFF) == key) return static_cast<int>(slots_[i] >> 24);
        }
    }
    void Insert(std::uint32_t key, int index) {
        // Does not look for the key first: callers use Find before it. A second entry for the same
        // key would never be found, since the earlier one is met first.
        std::size_t i = Hash(key);
        while (slots_[i] != kEmpty) i = (i + 1) & (kSlots - 1);
        // The index sits above the 24 colour bits: colour 0x102030 with index 5 is stored as
        // 0x05102030.
        slots_[i] = key | std::uint32_t(index) << 24;
    }

private:
    static constexpr std::size_t kSlots = 512;
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;  // index 255 of white: never stored (indices < 128)
    // The product wraps at 32 bits, and its top nine bits give 0 to 511, one for each slot. A
    // change of kSlots needs another shift.
    static std::size_t Hash(std::uint32_t key) { return (key * 2654435761u) >> 23; }
    std::array<std::uint32_t, kSlots> slots_;
};

// Index rows under construction, top row first. The buffer belongs to this struct until Finish or
// a failed return, so an abandoned attempt releases it.
struct Output {
    std::unique_ptr<std::uint8_t[]> storage;
    std::size_t stride = 0;
    std::uint8_t* Row(std::int64_t y) { return storage.get() + static_cast<std::size_t>(y) * stride; }
};

bool AllocateOutput(const Picture& picture, Output& out, std::string& error) {
    out.stride = IndexedStride(picture.width);
    // A failed allocation shows as null here rather than as an exception, so it is tested at once.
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
    // Holds a reference, not a copy: the array must outlive the layout and stay unchanged while
    // indices are dealt.
    explicit IndexLayout(const std::array<bool, kGrpColours>& reserved) : reserved_(reserved) {}
    // With 0 and 2 reserved, successive calls give 1, 3, 4. There is no stop at 128, so callers
    // check beforehand that their colours fit beside the keys.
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
    // -1 marks an entry that has no key index; the signed 16-bit type holds that beside 0 to 127.
    std::array<std::int16_t, 256> ofEntry;  // palette pictures: the index of each transparent entry
    std::int16_t trueColour = -1;           // true colour: the index of transparent pixels
    std::array<bool, kGrpColours> reserved{};
    std::array<Rgba, kGrpColours> colours{};
    int count = 0;

    Keys() { ofEntry.fill(-1); }
    void Reserve(int index, const Rgba& colour) {
        // The first colour given to an index stays, and a repeated index is not counted again.
        // `count` is therefore the number of indices lost to visible colours.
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
        // `pixel` points at one index byte or at four RGBA bytes, depending on the kind of
        // picture. True colour looks at alpha alone, so transparent pixels share one index
        // whatever colour lies beneath them.
        if (picture.indexed) return picture.palette[*pixel].a == 0 ? ofEntry[*pixel] : -1;
        return pixel[3] == 0 ? trueColour : -1;
    }
};

using Histogram = std::array<std::uint64_t, 256>;

Histogram CountIndices(const Picture& picture) {
    Histogram histogram{};
    for (std::int64_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* row = picture.Row(y);
        for (std::int32_t x = 0; x < picture.width; ++x) ++histogram[row[x]];
    }
    return histogram;
}

// Used transparent entries of a palette picture, in order.
std::vector<int> KeyEntries(const Picture& picture, const Histogram& histogram) {
    std::vector<int> entries;
    for (int e = 0; e < 256; ++e) {
        // An entry that is transparent but used by no pixel needs no index and is left out. The
        // palette must already have 256 entries, which settling sees to.
        if (histogram[static_cast<std::size_t>(e)] > 0 && picture.palette[static_cast<std::size_t>(e)].a == 0) entries.push_back(e);
    }
    return entries;
}

// The colour of --transparent-index's entry: the input's key colour, else the background, else black.
Rgba KeyColour(const Picture& picture, const std::vector<int>& keyEntries, const ColourOptions& options) {
    // Entries come in ascending order, so with several key colours that of the lowest entry is
    // taken.
    if (picture.indexed && !keyEntries.empty()) return picture.palette[static_cast<std::size_t>(keyEntries.front())];
    return options.background.value_or(Rgba{0, 0, 0, 255});
}

// Keys for the colour stages (exact palette, 5 bits, reduced): each key
// entry keeps its index where it is below 128, entries of one colour share
// one, and the others go to the lowest free indices.
Keys PlanKeys(const Picture& picture, const Histogram* histogram, const ColourOptions& options) {
    Keys keys;
    // True colour pictures pass a null histogram; it is dereferenced for palette pictures alone.
    const std::vector<int> entries = picture.indexed ? KeyEntries(picture, *histogram) : std::vector<int>{};
    if (options.transparentIndex >= 0) {
        // Reserved even when no pixel is transparent: the index the user named stays free of
        // visible colours, and all transparent entries are joined on it.
        keys.Reserve(options.transparentIndex, KeyColour(picture, entries, options));
        for (int e : entries) keys.ofEntry[static_cast<std::size_t>(e)] = static_cast<std::int16_t>(options.transparentIndex);
        keys.trueColour = static_cast<std::int16_t>(options.transparentIndex);
        return keys;
    }
    // Say the used transparent entries are 3 and 5 in one colour and 200 in another. Entry 3 keeps
    // index 3, entry 5 shares it, and 200 waits and then takes 0, the lowest free index, for a
    // count of 2.
    SmallColourMap byColour;
    std::vector<int> later;
    for (int e : entries) {
        const Rgba& c = picture.palette[static_cast<std::size_t>(e)];
        const int same = byColour.Find(Key(c));
        if (same >= 0) {
            // The map gives back a palette entry, not an output index; `ofEntry` turns it into the
            // index that entry received.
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
        // The lower entries have their own numbers by now, so a moved key cannot take one of
        // theirs.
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

void Finish(PreparedPicture& prepared, const Picture& picture, Output& out, const std::vector<Rgba>& colours) {
    prepared.width = picture.width;
    prepared.height = picture.height;
    // The pointer must be taken after the move, when `prepared` owns the buffer; `out` is empty
    // from here on.
    prepared.storage = std::move(out.storage);
    prepared.bits = prepared.storage.get();
    prepared.bottomUp = false;
    // A list longer than 128 is cut off; after a shorter one, the remaining entries of `prepared`
    // keep what they held.
    for (std::size_t k = 0; k < colours.size() && k < kGrpColours; ++k) prepared.colours[k] = colours[k];
}

// `visible` laid out on the indices the keys leave, the keys' colours at theirs.
std::vector<Rgba> LayOut(const std::vector<Rgba>& visible, const Keys& keys, std::array<std::uint8_t, kGrpColours>& at) {
    // `at[j]` becomes the output index of visible[j]. With keys on 0 and 2, three visible colours
    // get 1, 3 and 4; indices that nobody takes stay black.
    std::vector<Rgba> palette(kGrpColours, Rgba{0, 0, 0, 255});
    for (int k = 0; k < kGrpColours; ++k) {
        if (keys.reserved[static_cast<std::size_t>(k)]) palette[static_cast<std::size_t>(k)] = keys.colours[static_cast<std::size_t>(k)];
    }
    IndexLayout layout(keys.reserved);
    for (std::size_t j = 0; j < visible.size() && j < kGrpColours; ++j) {
        at[j] = static_cast<std::uint8_t>(layout.Next());
        palette[at[j]] = visible[j];
    }
    return palette;
}

// Rows of indices of a colour list to output indices: `at` for the
// visible pixels, the keys' own for the transparent ones.
void ToOutputIndices(const Picture& picture, const Keys& keys, const std::uint8_t* at, Output& out) {
    const std::size_t step = picture.indexed ? 1 : 4;
    for (std::int64_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* in = picture.Row(y);
        std::uint8_t* row = out.Row(y);
        for (std::int32_t x = 0; x < picture.width; ++x, in += step) {
            // The transparent test reads the input picture, since the index already in `out` for
            // such a pixel belongs to a fill colour and means nothing.
            const int key = keys.Of(picture, in);
            // `row[x]` is a position in the colour list before and an output index after, so
            // running this twice on a buffer would scramble it.
            row[x] = key >= 0 ? static_cast<std::uint8_t>(key) : at[row[x]];
        }
    }
}

// The text gives the 5-bit count as well, so that the user sees how far from fitting the picture
// is even then.
std::string TooManyColours(std::uint64_t count, std::uint64_t count5, const Keys& keys) {
    std::string text = FormatCount(count) + " colours; GRP holds " + std::to_string(kGrpColours);
    if (keys.count > 0) text += " less " + Plural(static_cast<std::uint64_t>(keys.count), "key index", "key indices");
    return text + ": use --colors " + std::to_string(kGrpColours) + " (with --dither for photographs); " +
           FormatCount(count5) + " when kept to 5 bits a channel";
}

// ---- reduced -------------------------------------------------------------------

bool Reduce(const Picture& picture, const ColourOptions& options, const Keys& keys, std::uint64_t colourCount,
            PreparedPicture& prepared, std::string& error) {
    // Keys are paid for out of the user's limit: --colors 16 with 3 key indices leaves 13 for the
    // reduction. Below 2 the library would refuse, so it is refused here with a clearer text.
    const int budget = options.colours - keys.count;
    if (budget < 2) {
        error = "--colors " + std::to_string(options.colours) + " leaves " + std::to_string(std::max(budget, 0)) +
                " colours beside " + Plural(static_cast<std::uint64_t>(keys.count), "key index", "key indices") +
                "; a reduction needs 2";
        return false;
    }
    std::unique_ptr<std::uint8_t[]> buffer;
    RgbaRows rows;
    // Transparent pixels are given a visible colour first, so that they bring no colour of their
    // own into the reduction.
    if (!VisibleRgbaRows(picture, buffer, rows, error)) return false;
    Output out;
    if (!AllocateOutput(picture, out, error)) return false;
    std::vector<Rgba> visible;
    // Writes positions in `visible`, counted from 0 without regard to keys. LayOut then finds each
    // position its free index, and ToOutputIndices rewrites the rows.
    if (!QuantizeRows(rows, budget, options.dither, out.storage.get(), out.stride, visible, error)) return false;
    std::array<std::uint8_t, kGrpColours> at{};
    const std::vector<Rgba> palette = LayOut(visible, keys, at);
    ToOutputIndices(picture, keys, at.data(), out);
    prepared.notes.push_back(Plural(colourCount, "colour", "colours") + " reduced to " + std::to_string(visible.size()) +
                             " (--colors " + std::to_string(options.colours) + ", 5 bits a channel" +
                             (options.dither ? ", dithered)" : ")") + (keys.count > 0 ? "; " + KeysNote(keys) : ""));
    Finish(prepared, picture, out, palette);
    return true;
}

// ---- exact palette, kept to 5 bits ------------------------------------------------

// Each visible colour (exact, or as its 5 bits) gets an index in the order
// it is first met; the keys keep theirs.
bool ExactPalette(const Picture& picture, const Keys& keys, bool fiveBits, PreparedPicture& prepared, std::string& error) {
    Output out;
    if (!AllocateOutput(picture, out, error)) return false;
    // For 5-bit colours a direct table of 32768 slots takes the place of the hash map; -1 means
    // the colour has not been met yet.
    std::vector<std::int16_t> byKey5;
    if (fiveBits) byKey5.assign(std::size_t{1} << 15, -1);
    SmallColourMap map;
    std::vector<Rgba> visible;
    // A new colour takes the next index the keys leave (as LayOut lays them out).
    IndexLayout layout(keys.reserved);
    // Gives the output index of a colour and takes a new one on first sight. Callers have checked
    // that the colours fit beside the keys, in the same precision as `fiveBits` asks for;
    // otherwise the layout would run past 127.
    auto indexOf = [&](const Rgba& c) {
        int index;
        if (fiveBits) {
            std::int16_t& slot = byKey5[Key5(c)];
            if (slot < 0) {
                slot = static_cast<std::int16_t>(layout.Next());
                // Stored widened again from its 5 bits, so the first of several merging colours
                // leaves no trace of its low bits.
                visible.push_back(FiveBitColour(c));
            }
            index = slot;
        } else {
            index = map.Find(Key(c));
            if (index < 0) {
                index = layout.Next();
                map.Insert(Key(c), index);
                visible.push_back({c.r, c.g, c.b, 255});
            }
        }
        return index;
    };
    // Palette pictures: one lookup an entry; true colour: one a run of a colour.
    std::array<std::int16_t, 256> ofEntry{};
    if (picture.indexed) {
        const Histogram histogram = CountIndices(picture);
        for (std::size_t e = 0; e < 256; ++e) {
            // Indices are dealt here in the order of the entries, not of the pixels. Two entries
            // of one colour end on the same index.
            if (histogram[e] > 0 && picture.palette[e].a != 0) ofEntry[e] = static_cast<std::int16_t>(indexOf(picture.palette[e]));
        }
    }
    for (std::int64_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* p = picture.Row(y);
        std::uint8_t* row = out.Row(y);
        if (picture.indexed) {
            for (std::int32_t x = 0; x < picture.width; ++x) {
                const int key = keys.Of(picture, p + x);
                row[x] = static_cast<std::uint8_t>(key >= 0 ? key : ofEntry[p[x]]);
            }
            continue;
        }
        // No 24-bit key has this value, so the first visible pixel of each row is looked up.
        std::uint32_t lastKey = 0xFFFFFFFF;
        int last = 0;
        for (std::int32_t x = 0; x < picture.width; ++x, p += 4) {
            if (p[3] == 0) {
                // `trueColour` is set here: without --transparent-index, settling leaves no
                // transparent pixel in a true colour picture.
                row[x] = static_cast<std::uint8_t>(keys.trueColour);
                continue;
            }
            const std::uint32_t key = Key(p[0], p[1], p[2]);
            if (key != lastKey) {
                last = indexOf({p[0], p[1], p[2], 255});
                lastKey = key;
            }
            row[x] = static_cast<std::uint8_t>(last);
        }
    }
    std::array<std::uint8_t, kGrpColours> at{};
    // LayOut deals the same free indices in the same order as `layout` did, so visible[j] lands on
    // the index its pixels already carry. The two walks must stay alike; the rows need no second
    // pass.
    const std::vector<Rgba> palette = LayOut(visible, keys, at);
    if (keys.count > 0) prepared.notes.push_back(KeysNote(keys));
    Finish(prepared, picture, out, palette);
    return true;
}

// ---- mapped onto a fixed palette -------------------------------------------------

bool MapOntoFixed(const Picture& picture, const ColourOptions& options, const FixedPalette& fixed,
                  PreparedPicture& prepared, std::string& error) {
    // The picture's own keys; visible pixels go to entries that neither
    // they nor the palette's keys hold.
    std::array<bool, kGrpColours> keys{};
    std::array<Rgba, kGrpColours> keyColours{};
    // Also refuses a used transparent entry of 128 or more, so the direct entry numbers put into
    // `plan` below fit wherever a pixel uses them.
    if (!FixedPaletteKeys(picture, options, keys, keyColours, error)) return false;
    Keys plan;
    std::vector<Rgba> targets;
    std::vector<std::uint8_t> targetIndex;
    for (std::size_t k = 0; k < fixed.colours.size() && k < kGrpColours; ++k) {
        // Both kinds of key are avoided: a visible pixel on the palette's own key index would look
        // transparent in the other pictures that share it.
        if (!keys[k] && !fixed.keys[k]) {
            targets.push_back(fixed.colours[k]);
            // `targets` is a compact list, so the real index of each entry is kept beside it. With
            // key 0 and a palette of 3, targets 0 and 1 stand for indices 1 and 2.
            targetIndex.push_back(static_cast<std::uint8_t>(k));
        }
    }
    if (picture.indexed) {
        for (std::size_t e = 0; e < 256; ++e) {
            if (picture.palette[e].a == 0) {
                // Without --transparent-index a key keeps its own number, because the fixed
                // palette leaves no freedom to move it.
                plan.ofEntry[e] = static_cast<std::int16_t>(options.transparentIndex >= 0 ? options.transparentIndex
                                                                                          : static_cast<int>(e));
            }
        }
    }
    plan.trueColour = static_cast<std::int16_t>(options.transparentIndex);
    std::vector<std::int16_t> byKey5(std::size_t{1} << 15, -1);
    // Runs backwards so that the lowest of several entries with the same 5-bit colour is written
    // last and wins.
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
            // Weighted by pixels: an entry that no pixel uses adds 0, even when the palette lacks
            // its colour.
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
    // Without --colors a missing colour is an error, so that no pixel changes its colour unasked;
    // with it, the nearest entry is accepted.
    if (missing > 0 && options.colours == 0) {
        error = Plural(missing, "pixel has a colour", "pixels have colours") + " that " + fixed.origin +
                " lacks (compared at 5 bits a channel): use --colors " + std::to_string(kGrpColours) +
                " to map them to its nearest entries";
        return false;
    }
    // With no targets and none missing, no visible pixel exists and the mapping can go on.
    if (targets.empty() && missing > 0) {
        error = fixed.origin + " has no entry left for the visible pixels beside the key indices";
        return false;
    }
    Output out;
    if (!AllocateOutput(picture, out, error)) return false;
    const std::size_t step = picture.indexed ? 1 : 4;
    if (missing > 0) {
        std::unique_ptr<std::uint8_t[]> rgba;
        RgbaRows rows;
        if (!VisibleRgbaRows(picture, rgba, rows, error)) return false;
        // Once one colour is missing, all visible pixels take this way, not just the missing ones.
        // RemapRows writes positions in `targets`, which still have to become palette indices.
        if (!RemapRows(rows, targets, options.dither, out.storage.get(), out.stride, error)) return false;
    ToOutputIndices(picture, plan, targetIndex.data(), out);
        prepared.notes.push_back("mapped onto " + fixed.origin + ": " + Plural(missing, "pixel", "pixels") +
                                 " to the nearest entry" + (options.dither ? " (dithered)" : ""));
    } else {
        for (std::int64_t y = 0; y < picture.height; ++y) {
            const std::uint8_t* in = picture.Row(y);
            std::uint8_t* row = out.Row(y);
            for (std::int32_t x = 0; x < picture.width; ++x, in += step) {
                const int key = plan.Of(picture, in);
                if (key >= 0) {
                    row[x] = static_cast<std::uint8_t>(key);
                } else {
                    // `j` cannot be -1 here: `missing` is 0, so each visible pixel has a target.
                    const int j = picture.indexed ? entryTarget[*in] : byKey5[Key5(in[0], in[1], in[2])];
                    row[x] = targetIndex[static_cast<std::size_t>(j)];
                }
            }
        }
        prepared.notes.push_back("mapped onto " + fixed.origin + ", every colour found");
    }
    if (transparent > 0) {
        // With --transparent-index this holds that one index; otherwise it lists the picture's
        // used transparent entries.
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
            // memcpy reads the eight bytes without asking for an aligned address. The byte order
            // does not matter, since the bytes are only OR-ed together in the end.
            std::uint64_t w;
            std::memcpy(&w, row + x, 8);
            words |= w;
        }
        for (; x < width; ++x) tail |= row[x];
    }
    // Folds the eight lanes into one byte. The result is an upper bound, not the largest index: 3
    // and 64 give 67. Bit 7 is set exactly when some index is 128 or more, which is what the
    // caller asks.
    for (int i = 0; i < 8; ++i) tail |= static_cast<std::uint8_t>(words >> (8 * i));
    return tail;
}

// Kept indices: saved where they lie.
void KeepIndices(Picture& picture, PreparedPicture& prepared) {
    prepared.width = picture.width;
    prepared.height = picture.height;
    // No pixel is copied. If the pixels are the picture's own buffer, ownership moves along below;
    // if not, `bits` points at memory that `prepared` does not own and that must outlive it.
    prepared.bits = picture.pixels;
    prepared.bottomUp = picture.bottomUp;
    // The address is compared because a picture may hold a buffer while its pixels start
    // elsewhere; only a buffer that begins at the pixels is taken over.
    if (picture.storage && picture.pixels == picture.storage.get()) prepared.storage = std::move(picture.storage);
    for (std::size_t k = 0; k < kGrpColours; ++k) prepared.colours[k] = picture.palette[k];
}

// Counts the visible colours, exact and as the palette file keeps them.
class ColourCounter {
public:
    ColourCounter() : seen5_(std::size_t{1} << 15, false) {}
    void Add(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        exact_.Add(Key(r, g, b));
        const std::uint32_t k5 = Key5(r, g, b);
        // Adds 1 on the first sight of a 5-bit colour; the flag must be read before it is set in
        // the next line.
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
std::uint64_t Room(const Keys& keys) { return static_cast<std::uint64_t>(kGrpColours - keys.count); }
std::uint64_t Budget(const ColourOptions& options, const Keys& keys) {
    // Clamped at 0 before the cast: 2 colours less 5 keys would otherwise turn into a huge
    // unsigned number and let any picture pass. Without a limit the whole room counts.
    return options.colours > 0 ? static_cast<std::uint64_t>(std::max(options.colours - keys.count, 0)) : Room(keys);
}

// Exact palette, kept to 5 bits, or reduced (or refused), by the counts.
bool ColourStages(const Picture& picture, const ColourOptions& options, const Keys& keys, const ColourCounter& counts,
                  const std::string& exactNote, PreparedPicture& prepared, std::string& error) {
    // A limit that the exact colours already meet changes nothing. With --colors 16 and 2 keys the
    // budget is 14: a picture of 14 colours stays exact, one of 15 goes on.
    const bool reduce = options.colours > 0 && counts.exact() > Budget(options, keys);
    if (!reduce && counts.exact() <= Room(keys)) {
        prepared.notes.push_back(exactNote);
        return ExactPalette(picture, keys, false, prepared, error);
    }
    // Rounding to 5 bits is tried before a reduction, as the palette file rounds anyway. With a
    // budget of 14, a picture of 200 exact colours that fall into 14 five-bit ones needs no
    // reduction.
    if (counts.fiveBits() <= (reduce ? Budget(options, keys) : Room(keys))) {
        prepared.notes.push_back(Plural(counts.exact(), "colour", "colours") + ", " + FormatCount(counts.fiveBits()) +
                                 " when kept to 5 bits a channel");
        return ExactPalette(picture, keys, true, prepared, error);
    }
    // Reached when even the 5-bit colours exceed the limit; with no limit given, the picture is
    // refused instead.
    if (reduce) return Reduce(picture, options, keys, counts.exact(), prepared, error);
    error = TooManyColours(counts.exact(), counts.fiveBits(), keys);
    return false;
}

bool PrepareIndexed(Picture& picture, const ColourOptions& options, const FixedPalette* fixed, PreparedPicture& prepared,
                    std::string& error) {
    picture.palette.resize(256, Rgba{0, 0, 0, 255});  // indices beyond the table: black
    const bool anyTransparent = std::any_of(picture.palette.begin(), picture.palette.end(), [](const Rgba& c) { return c.a < 255; });
    // Works because 128 is a power of two: an OR below it proves each index below it. The cheap
    // option tests come first, so the pixels are read only when the answer matters.
    if (fixed == nullptr && options.colours == 0 && options.transparentIndex < 0 && !anyTransparent &&
        OrOfIndices(picture) < kGrpColours) {
        KeepIndices(picture, prepared);  // the common case needs no count of the indices
        return true;
    }
    // Comes before --exact is looked at: with a fixed palette, the indices follow from its
    // entries.
    if (fixed != nullptr) return MapOntoFixed(picture, options, *fixed, prepared, error);
    const Histogram histogram = CountIndices(picture);
    // Both lists are filled in ascending order. `front` and `back` give the range, and the binary
    // search below depends on it.
    std::vector<int> used, visibleUsed;
    for (int e = 0; e < 256; ++e) {
        if (histogram[static_cast<std::size_t>(e)] == 0) continue;
        used.push_back(e);
        if (picture.palette[static_cast<std::size_t>(e)].a != 0) visibleUsed.push_back(e);
    }
    const std::vector<int> keyEntries = KeyEntries(picture, histogram);
    const int target = options.transparentIndex;
    ColourCounter counts;
    // Adds each used entry once, so the cost follows the palette rather than the number of pixels.
    for (int e : visibleUsed) {
        const Rgba& c = picture.palette[static_cast<std::size_t>(e)];
        counts.Add(c.r, c.g, c.b);
    }
    const Keys keys = PlanKeys(picture, &histogram, options);
    const bool reduce = options.colours > 0 && counts.exact() > Budget(options, keys);
    // 0 for a picture without pixels, which then counts as fitting.
    const int maxUsed = used.empty() ? 0 : used.back();
    const std::string range = used.empty() ? "" : std::to_string(used.front()) + "–" + std::to_string(maxUsed);
    // With --transparent-index N the indices stay only when the keys are N already and no visible pixel is.
    const bool keysInPlace = target < 0 || (std::all_of(keyEntries.begin(), keyEntries.end(), [&](int e) { return e == target; }) &&
                                            !std::binary_search(visibleUsed.begin(), visibleUsed.end(), target));

    // Indices may stay when all are below 128, no reduction is due and the keys already lie where
    // the user wants them. Gaps do not matter: used indices 0, 5 and 127 are kept as they are.
    if (maxUsed < kGrpColours && !reduce && keysInPlace) {
        if (!keyEntries.empty()) {
            prepared.notes.push_back("palette entries " + JoinIndices(keyEntries) +
                                     " are transparent: kept as indices (the palette file holds no transparency)");
        }
        KeepIndices(picture, prepared);
        // No pixel uses the wanted index, so its entry can take the key colour without changing
        // the picture.
        if (target >= 0 && keyEntries.empty()) prepared.colours[static_cast<std::size_t>(target)] = keys.colours[static_cast<std::size_t>(target)];
        return true;
    }
    // From here on each way changes the indices, so --exact must stop first. The more particular
    // reason replaces the range text, and a reduction is added to either.
    if (options.exact) {
        error = "uses " + Plural(used.size(), "index", "indices") + " (" + range +
                ") and --exact keeps them; GRP holds indices 0–127";
        if (!keysInPlace) error = "its transparent pixels use " + JoinIndices(keyEntries) + " and --exact keeps them; --transparent-index " + std::to_string(target) + " would change them";
        if (reduce) error += "; --colors would change them";
        return false;
    }
    // Renumbered indices: a new index for each used entry, in their order.
    const std::size_t renumbered = target < 0 ? used.size() : visibleUsed.size() + 1;
    // Renumbering keeps two entries of one colour apart, which the exact palette further on would
    // merge. It is therefore tried first, as long as the used entries fit.
    if (!reduce && renumbered <= kGrpColours) {
        std::array<std::uint8_t, 256> newIndex{};
        std::vector<Rgba> palette(kGrpColours, Rgba{0, 0, 0, 255});
        std::string moved;
        if (target < 0) {
            for (std::size_t k = 0; k < used.size(); ++k) {
                // Used entries 5, 130 and 200 become 0, 1 and 2. Transparent ones are renumbered
                // in the same run and still get no index in common with visible ones.
                newIndex[static_cast<std::size_t>(used[k])] = static_cast<std::uint8_t>(k);
                palette[k] = picture.palette[static_cast<std::size_t>(used[k])];
            }
            prepared.notes.push_back("uses " + Plural(used.size(), "index", "indices") + " (" + range + "): renumbered 0–" +
                                     std::to_string(used.size() - 1) + " in their order");
            for (int e : keyEntries) moved += (moved.empty() ? "" : ", ") + std::to_string(e) + " as " + std::to_string(newIndex[static_cast<std::size_t>(e)]);
            if (!moved.empty()) prepared.notes.push_back("transparent palette entries " + moved + " (the palette file holds no transparency)");
        } else {
            // Visible entries pass over the wanted index: with target 1, entries 5, 130 and 200
            // become 0, 2 and 3. All transparent entries then join on 1, which is why one place is
            // added to the count above.
            std::array<bool, kGrpColours> reserved{};
            reserved[static_cast<std::size_t>(target)] = true;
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
            // Entries that no pixel uses stay 0 in `newIndex`, but they are never looked up.
            for (std::int32_t x = 0; x < picture.width; ++x) row[x] = newIndex[in[x]];
        }
        Finish(prepared, picture, out, palette);
        return true;
    }
    // More used entries than indices can still fit when several hold the same colour: 200 entries
    // of 90 colours need 90 places, not 200.
    return ColourStages(picture, options, keys, counts,
                        "uses " + Plural(used.size(), "index", "indices") + " of " + Plural(counts.exact(), "colour", "colours") +
                            ": saved with an exact palette of " + std::to_string(counts.exact()),
                        prepared, error);
}

// ---- true colour ---------------------------------------------------------------

bool PrepareTrueColour(Picture& picture, const ColourOptions& options, const FixedPalette* fixed,
                       PreparedPicture& prepared, std::string& error) {
    if (fixed != nullptr) return MapOntoFixed(picture, options, *fixed, prepared, error);
    ColourCounter counts;
    for (std::int64_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* p = picture.Row(y);
        // No key equals this start value. Transparent pixels leave `last` alone, so a run that
        // they interrupt is still counted once.
        std::uint32_t last = 0xFFFFFFFF;  // a run of one colour is counted once
        for (std::int32_t x = 0; x < picture.width; ++x, p += 4) {
            const std::uint32_t key = Key(p[0], p[1], p[2]);
            if (p[3] == 0 || key == last) continue;
            counts.Add(p[0], p[1], p[2]);
            last = key;
        }
    }
    // There are no entries to plan for, so this reserves the index of --transparent-index or
    // nothing.
    const Keys keys = PlanKeys(picture, nullptr, options);
    return ColourStages(picture, options, keys, counts, Plural(counts.exact(), "colour", "colours") + ": an exact palette",
                        prepared, error);
}

// Adding 127 rounds to the nearest value. Channel 10 with alpha 128 over 20 gives 1280 + 2540 =
// 3820; with 127 added and divided by 255 that is 15, where plain division would give 14. Alpha 0
// returns the background exactly.
std::uint8_t Over(unsigned c, unsigned a, unsigned bg) { return static_cast<std::uint8_t>((c * a + bg * (255 - a) + 127) / 255); }

bool SettleIndexed(Picture& picture, const ColourOptions& options, std::vector<std::string>& notes, std::string& error) {
    // From here on any index byte finds an entry, so later lookups need no range check.
    picture.palette.resize(256, Rgba{0, 0, 0, 255});
    const bool anyPartial = std::any_of(picture.palette.begin(), picture.palette.end(), [](const Rgba& c) { return c.a != 0 && c.a != 255; });
    if (!anyPartial) return true;
    const Histogram histogram = CountIndices(picture);
    std::uint64_t partial = 0;
    for (std::size_t e = 0; e < 256; ++e) {
        // Counts pixels rather than entries, so that unused half-transparent entries neither
        // refuse a picture nor earn a note.
        if (picture.palette[e].a != 0 && picture.palette[e].a != 255) partial += histogram[e];
    }
    if (options.alphaThreshold > 0) {
        // With a threshold of 128, alpha 127 becomes 0 and 128 becomes 255. Opaque entries stay
        // opaque, and the threshold goes before a background if both are given.
        for (Rgba& c : picture.palette) c.a = c.a < options.alphaThreshold ? 0 : 255;
        if (partial > 0) {
            notes.push_back(Plural(partial, "pixel", "pixels") + " partly transparent: alpha below " +
                            std::to_string(options.alphaThreshold) + " made transparent, the rest opaque");
        }
        return true;
    }
    if (partial == 0) {
        for (Rgba& c : picture.palette) c.a = c.a == 0 ? 0 : 255;  // entries no pixel uses
        return true;
    }
    if (!options.background) {
        error = Plural(partial, "pixel is", "pixels are") +
                " partly transparent and GRP has no transparency: use --background '#RRGGBB' to composite them "
                "or --alpha-threshold N to make each transparent (alpha below N) or opaque";
        return false;
    }
    const Rgba bg = *options.background;
    for (Rgba& c : picture.palette) {
        // Fully transparent entries are left as keys even when a background is given, unlike the
        // transparent pixels of a true colour picture.
        if (c.a == 0 || c.a == 255) continue;
        // Changes the entry once for all its pixels; the rows themselves are not touched.
        c = {Over(c.r, c.a, bg.r), Over(c.g, c.a, bg.g), Over(c.b, c.a, bg.b), 255};
    }
    notes.push_back(Plural(partial, "pixel", "pixels") + " partly transparent: their palette entries composited over " + HexColour(bg));
    return true;
}

}  // namespace

bool SettleTransparency(Picture& picture, const ColourOptions& options, std::vector<std::string>& notes, std::string& error) {
    if (picture.indexed) return SettleIndexed(picture, options, notes, error);
    std::uint64_t partial = 0, transparent = 0;
    for (std::int64_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* p = picture.Row(y);
        for (std::int32_t x = 0; x < picture.width; ++x) {
            const std::uint8_t a = p[4 * x + 3];
            partial += a != 0 && a != 255;
            transparent += a == 0;
        }
    }
    // An opaque picture needs no option and is left unwritten.
    if (partial + transparent == 0) return true;
    // Readers always decode true colour into the picture's own storage.
    auto eachPixel = [&](auto f) {
        // Walks the buffer in the order it is stored. That may differ from the order of Row, which
        // does not matter because each pixel is changed on its own.
        for (std::int64_t r = 0; picture.storage && r < picture.height; ++r) {
            std::uint8_t* p = picture.storage.get() + static_cast<std::size_t>(r) * picture.stride;
            for (std::int32_t x = 0; x < picture.width; ++x, p += 4) f(p);
        }
    };
    if (options.alphaThreshold > 0) {
        // Counted anew, since pixels under the threshold join those that were transparent before.
        transparent = 0;
        eachPixel([&](std::uint8_t* p) {
            p[3] = p[3] < options.alphaThreshold ? 0 : 255;
            transparent += p[3] == 0;
        });
        if (partial > 0) {
            notes.push_back(Plural(partial, "pixel", "pixels") + " partly transparent: alpha below " +
                            std::to_string(options.alphaThreshold) + " made transparent, the rest opaque");
        }
        // No partial alpha is left after the threshold, so the tests below see transparent pixels
        // at most.
        partial = 0;
    }
    const bool keepKey = options.transparentIndex >= 0;
    if (options.background) {
        const Rgba bg = *options.background;
        std::uint64_t composited = 0;
        eachPixel([&](std::uint8_t* p) {
            const unsigned a = p[3];
            // With a key index the fully transparent pixels stay for it and only partial ones are
            // composited; without one they are filled with the plain background.
            if (a == 255 || (a == 0 && keepKey)) return;
            p[0] = Over(p[0], a, bg.r), p[1] = Over(p[1], a, bg.g), p[2] = Over(p[2], a, bg.b), p[3] = 255;
            ++composited;
        });
        if (composited > 0) notes.push_back(Plural(composited, "pixel", "pixels") + " not opaque: composited over " + HexColour(bg));
        return true;
    }
    // Without a background the picture passes only if nothing partial is left and the transparent
    // pixels, if there are any, have a key index to go to.
    if (partial == 0 && (transparent == 0 || keepKey)) return true;
    if (partial > 0) {
        error = Plural(partial + transparent, "pixel is", "pixels are") +
                " not opaque and GRP has no transparency: use --background '#RRGGBB' to composite them or "
                "--alpha-threshold N to make each transparent (alpha below N) or opaque";
        // Named as a further option, not as the cure: it keeps the fully transparent pixels but
        // does nothing for the partial ones.
        if (transparent > 0 && !keepKey) error += "; --transparent-index N keeps the transparent ones as a key";
    } else {
        error = Plural(transparent, "pixel is", "pixels are") +
                " not opaque and GRP has no transparency: use --background '#RRGGBB' to fill the transparent "
                "ones or --transparent-index N to keep them as a key";
    }
    return false;
}

bool FixedPaletteKeys(const Picture& picture, const ColourOptions& options, std::array<bool, kGrpColours>& keys,
                      std::array<Rgba, kGrpColours>& colours, std::string& error) {
    std::vector<int> entries;
    if (picture.indexed) entries = KeyEntries(picture, CountIndices(picture));
    if (options.transparentIndex >= 0) {
        const auto n = static_cast<std::size_t>(options.transparentIndex);
        // `keys` and `colours` may hold entries from earlier pictures. An index already taken
        // keeps the colour of the first picture that took it.
        if (!keys[n]) colours[n] = KeyColour(picture, entries, options);
        keys[n] = true;
        return true;
    }
    for (int e : entries) {
        // In a fixed palette a key must keep its own number, so it cannot be moved to a free index
        // as PlanKeys does.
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

bool VisibleRgbaRows(const Picture& picture, std::unique_ptr<std::uint8_t[]>& buffer, RgbaRows& rows, std::string& error) {
    rows.width = picture.width;
    rows.rows.resize(static_cast<std::size_t>(picture.height));
    // The colour transparent pixels are given: the first visible one.
    Rgba fill{0, 0, 0, 255};
    bool anyTransparent = false, found = false;
    // Stops at the first visible pixel, so `anyTransparent` so far covers just the pixels before
    // it. With no visible pixel at all, the fill stays black.
    for (std::int64_t y = 0; y < picture.height && !found; ++y) {
        const std::uint8_t* p = picture.Row(y);
        for (std::int32_t x = 0; x < picture.width && !found; ++x) {
            const Rgba c = picture.indexed ? picture.palette[p[x]] : Rgba{p[4 * x], p[4 * x + 1], p[4 * x + 2], p[4 * x + 3]};
            if (c.a == 0) {
                anyTransparent = true;
            } else {
                fill = {c.r, c.g, c.b, 255};
                found = true;
            }
        }
    }
    if (!picture.indexed && !anyTransparent) {
        // Looks for a transparent pixel in the part not yet seen, from the last row up, and stops
        // after the first row that has one.
        for (std::int64_t y = picture.height; y-- > 0 && !anyTransparent;) {
            const std::uint8_t* p = picture.Row(y);
            for (std::int32_t x = 0; x < picture.width; ++x) anyTransparent |= p[4 * x + 3] == 0;
        }
        if (!anyTransparent) {
            // Opaque true colour is handed over without a copy: the rows point into the picture,
            // which must outlive them, and `buffer` stays empty.
            for (std::int64_t y = 0; y < picture.height; ++y) rows.rows[static_cast<std::size_t>(y)] = picture.Row(y);
            return true;
        }
    }
    // Palette pictures and those with transparent pixels need rows of their own; `rows` then
    // points into `buffer`, which the caller must keep as long.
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
            Rgba c = picture.indexed ? picture.palette[in[x]] : Rgba{in[4 * x], in[4 * x + 1], in[4 * x + 2], in[4 * x + 3]};
            // Takes a colour the picture has already, so the copy holds no extra colour for a
            // reduction to spend an entry on.
            if (c.a == 0) c = fill;
            out[4 * x] = c.r, out[4 * x + 1] = c.g, out[4 * x + 2] = c.b, out[4 * x + 3] = 255;
        }
        rows.rows[static_cast<std::size_t>(y)] = out;
    }
    return true;
}

Rgba FiveBitColour(const Rgba& c) {
    // Fills the low three bits from the top ones: 200 is 25 in 5 bits, 25 * 8 = 200, plus 25 >> 2
    // = 6 gives 206. So 0 stays 0, 255 stays 255, and widening a second time changes nothing.
    auto widen = [](std::uint8_t v) { return static_cast<std::uint8_t>((v >> 3) << 3 | (v >> 3) >> 2); };
    return {widen(c.r), widen(c.g), widen(c.b), c.a};
}

bool PreparePicture(Picture& picture, const ColourOptions& options, const FixedPalette* fixed,
                    PreparedPicture& prepared, std::string& error) {
    try {
        // Settling also fills the palette of a palette picture up to 256 entries, which the stages
        // after it index without a check.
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
        // High digit first: 200 is 12 and 8, written C8. Alpha is left out.
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

std::optional<Rgba> ParseHexColour(const std::string& text) {
    std::string hex = text.starts_with('#') ? text.substr(1) : text;
    // Tested before stoul, which would also take a sign, spaces or a 0x prefix and would throw on
    // text without digits. "#FF8000" and "ff8000" pass; the short form "#FFF" does not.
    if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
    const unsigned long v = std::stoul(hex, nullptr, 16);
    // Six digits are red, green and blue from the top down; each cast keeps the low byte of the
    // shifted value.
    return Rgba{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v), 255};
}

}  // namespace grp_tool
