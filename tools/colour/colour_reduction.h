// Colour reduction and remapping through libimagequant. Palettes come out
// posterised to 5 bits a channel (liq_set_min_posterization 3), so that the
// 5-bit palette file holds every colour of them exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imageio/picture.h"

struct liq_attr;
struct liq_histogram;

namespace grp_tool {

// RGBA rows of one picture, top row first.
struct RgbaRows {
    std::vector<const std::uint8_t*> rows;
    int width = 0;
};

// Reduces to at most `maxColours` and writes one index a pixel into `out`
// (rows of `outStride` bytes, top row first).
bool QuantizeRows(const RgbaRows& in, int maxColours, bool dither, std::uint8_t* out, std::size_t outStride,
                  std::vector<Rgba>& palette, std::string& error);

// Maps each pixel to the nearest colour of `palette` (dithered on request);
// the indices written are indices of `palette`.
bool RemapRows(const RgbaRows& in, const std::vector<Rgba>& palette, bool dither, std::uint8_t* out,
               std::size_t outStride, std::string& error);

// One reduction over several pictures: add each, then make the palette.
class SharedHistogram {
public:
    SharedHistogram();
    ~SharedHistogram();
    SharedHistogram(const SharedHistogram&) = delete;
    SharedHistogram& operator=(const SharedHistogram&) = delete;
    bool Add(const RgbaRows& in, std::string& error);
    bool Quantize(int maxColours, std::vector<Rgba>& palette, std::string& error);

private:
    ::liq_attr* attr_;
    ::liq_histogram* histogram_;
};

}  // namespace grp_tool
