// A GRP picture as a thumbnail: decoded with the colours of its palette file
// (the grey ramp without one), scaled to fit a square of a given side by
// taking the nearest pixel, as 32-bit blue, green, red, opaque pixels. No
// Windows here: the shell extension hands the file's bytes over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "grp/grp_image.h"

namespace grp_thumbnail {

struct Thumbnail {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<std::uint8_t> bgra;  // width * height * 4 bytes, top row first
};

// The largest side a thumbnail is asked for; larger requests get this.
inline constexpr std::uint32_t kMaxSide = 2560;

// Makes the thumbnail of the GRP file `grp` (its bytes) no larger than
// `side` x `side` pixels (a smaller picture keeps its size); `palette` is
// the palette file's bytes, or nullptr when there is none (a palette file
// that is not 256 bytes counts as none). The decode's status: on anything
// but kOk, `out` is left empty. A picture of no pixels is kOk with an empty
// `out`: there is nothing to show.
grp::DecodeResult MakeThumbnail(const std::uint8_t* grp, std::size_t grpSize, const std::uint8_t* palette,
                                std::size_t paletteSize, std::uint32_t side, Thumbnail& out);

}  // namespace grp_thumbnail
