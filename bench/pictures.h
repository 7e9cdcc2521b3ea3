// The benchmark pictures, the same in every benchmark program: side x side
// indices of three kinds, from fixed seeds.
//   noise      random indices 0..127: nearly all literals
//   pixel_art  runs of 1 to 12 pixels of random values
//   flat       rows of a few long stretches
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace grp_bench {

enum Kind { kNoise, kPixelArt, kFlat };
inline const char* const kKindNames[] = {"noise", "pixel_art", "flat"};

inline std::vector<std::uint8_t> MakePixels(Kind kind, std::size_t count) {
    std::mt19937 rng(7u + static_cast<unsigned>(kind));
    std::vector<std::uint8_t> p(count);
    std::size_t i = 0;
    while (i < count) {
        const auto v = static_cast<std::uint8_t>(rng() % 128u);
        std::size_t n = 1;
        if (kind == kPixelArt) n = 1 + rng() % 12u;
        if (kind == kFlat) n = 300 + rng() % 1500u;
        for (; n > 0 && i < count; --n) p[i++] = v;
    }
    return p;
}

}  // namespace grp_bench
