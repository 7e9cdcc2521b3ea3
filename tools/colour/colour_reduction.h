// Colour reduction and remapping in the palette file's own space: 5 bits a
// channel. Every colour chosen is a 5-bit level widened to 8 bits, so the
// palette file keeps it exactly; each channel goes to its nearest level
// (rounding, not the file's truncation). Integer arithmetic only and one
// thread: the same input gives the same bytes on every platform and build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imageio/picture.h"

namespace grp_tool {

// RGBA rows of one picture, top row first.
struct RgbaRows {
    std::vector<const std::uint8_t*> rows;
    int width = 0;
};

enum class Dither {
    kNone,       // each pixel its nearest colour (pixel art)
    kDiffusion,  // error diffusion (photographs)
    kOrdered,    // a Bayer 8x8 pattern: flat areas stay flat, no crawling noise
};

// "diffusion" or "ordered" (--dither=KIND); nothing for another word.
std::optional<Dither> ParseDither(const std::string& kind);

// The 5-bit level nearest to an 8-bit value, and a level widened to 8 bits.
std::uint8_t NearestLevel(std::uint8_t v);
inline std::uint8_t WidenLevel(std::uint8_t level) { return static_cast<std::uint8_t>(level << 3 | level >> 2); }

// The weighted colours of one or more pictures, binned at 5 bits a channel;
// pixels of alpha 0 are left out.
class ColourHistogram {
public:
    ColourHistogram();
    ~ColourHistogram();
    ColourHistogram(const ColourHistogram&) = delete;
    ColourHistogram& operator=(const ColourHistogram&) = delete;
    void Add(const RgbaRows& in);
    // At most `maxColours` colours, each a widened 5-bit colour, all of the
    // picture's 5-bit colours when they fit; in a fixed order.
    std::vector<Rgba> Palette(int maxColours) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Reduces to at most `maxColours` and writes one index a pixel into `out`
// (rows of `outStride` bytes, top row first).
bool QuantizeRows(const RgbaRows& in, int maxColours, Dither dither, std::uint8_t* out, std::size_t outStride,
                  std::vector<Rgba>& palette, std::string& error);

// Maps each pixel to the nearest colour of `palette` (dithered on request);
// the indices written are indices of `palette`.
bool RemapRows(const RgbaRows& in, const std::vector<Rgba>& palette, Dither dither, std::uint8_t* out,
               std::size_t outStride, std::string& error);

// One reduction over several pictures: add each, then make the palette.
class SharedHistogram {
public:
    bool Add(const RgbaRows& in, std::string& error);
    bool Quantize(int maxColours, std::vector<Rgba>& palette, std::string& error);

private:
    ColourHistogram histogram_;
};

}  // namespace grp_tool
