#include "tools/colour/stages.h"

namespace grp_tool {

namespace colour_stages {

// Each visible colour (exact, or as its 5 bits) gets an index in the order
// it is first met; the keys keep theirs.
bool ExactPalette(const Picture& picture, const Keys& keys, bool fiveBits, PreparedPicture& prepared, std::string& error) {
    Output out;
    if (!AllocateOutput(picture, out, error)) return false;
    std::vector<std::int16_t> byKey5;
    if (fiveBits) byKey5.assign(std::size_t{1} << 15, -1);
    SmallColourMap map;
    std::vector<Rgba> visible;
    // A new colour takes the next index the keys leave (as LayOut lays them out).
    IndexLayout layout(keys.reserved);
    auto indexOf = [&](const Rgba& c) {
        int index;
        if (fiveBits) {
            std::int16_t& slot = byKey5[Key5(c)];
            if (slot < 0) {
                slot = static_cast<std::int16_t>(layout.Next());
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
        std::uint32_t lastKey = 0xFFFFFFFF;
        int last = 0;
        for (std::int32_t x = 0; x < picture.width; ++x, p += 4) {
            if (p[3] == 0) {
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
    const std::vector<Rgba> palette = LayOut(visible, keys, at);
    if (keys.count > 0) prepared.notes.push_back(KeysNote(keys));
    Finish(prepared, picture, out, palette);
    return true;
}

}  // namespace colour_stages

}  // namespace grp_tool
