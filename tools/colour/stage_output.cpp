#include "tools/colour/stages.h"

namespace grp_tool {

namespace colour_stages {

void Finish(PreparedPicture& prepared, const Picture& picture, Output& out, const std::vector<Rgba>& colours) {
    prepared.width = picture.width;
    prepared.height = picture.height;
    prepared.storage = std::move(out.storage);
    prepared.bits = prepared.storage.get();
    prepared.bottomUp = false;
    for (std::size_t k = 0; k < colours.size() && k < kGrpColours; ++k) prepared.colours[k] = colours[k];
}

// `visible` laid out on the indices the keys leave, the keys' colours at theirs.
std::vector<Rgba> LayOut(const std::vector<Rgba>& visible, const Keys& keys, std::array<std::uint8_t, kGrpColours>& at) {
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
            const int key = keys.Of(picture, in);
            row[x] = key >= 0 ? static_cast<std::uint8_t>(key) : at[row[x]];
        }
    }
}

}  // namespace colour_stages

}  // namespace grp_tool
