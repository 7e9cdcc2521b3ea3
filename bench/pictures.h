// The benchmark pictures, the same in every benchmark program: indices of
// three synthetic kinds, from fixed seeds, and real sheets (bench/data/,
// GRP_BENCH_DATA), at their own size or tiled to any size.
//   noise      random indices 0..127: nearly all literals
//   pixel_art  runs of 1 to 12 pixels of random values
//   flat       rows of a few long stretches
//   player, floor, map_blocks   real sprite sheets and a tile set, 128 colours
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "grp/grp_image.h"

namespace grp_bench {

enum Kind { kNoise, kPixelArt, kFlat, kPlayer, kFloor, kMapBlocks };
inline constexpr int kKinds = 6;
inline constexpr int kSyntheticKinds = 3;
inline const char* const kKindNames[kKinds] = {"noise", "pixel_art", "flat", "player", "floor", "map_blocks"};
inline bool IsSheet(Kind kind) { return kind >= kSyntheticKinds; }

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

struct Sheet {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<std::uint8_t> pixels;  // top row first
};

// A real sheet at its own size, decoded from bench/data; exits with a
// message when the file is missing or damaged (a benchmark without its
// pictures measures nothing).
inline Sheet LoadSheet(Kind kind) {
    const std::string name = std::string(GRP_BENCH_DATA) + "/" + kKindNames[kind] + ".grp";
    std::vector<std::uint8_t> bytes;
    if (std::FILE* f = std::fopen(name.c_str(), "rb")) {
        std::uint8_t block[1 << 16];
        std::size_t n;
        while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + n);
        std::fclose(f);
    }
    grp::DecodedGrp image;
    if (bytes.empty() || grp::DecodeGrpImage(bytes.data(), bytes.size(), image).status != grp::GrpStatus::kOk) {
        std::fprintf(stderr, "benchmark: cannot read the picture %s\n", name.c_str());
        std::exit(2);
    }
    return {image.width, image.height, std::vector<std::uint8_t>(image.pixels.begin(), image.pixels.end())};
}

// width x height pixels of `kind`, top row first: a synthetic kind made
// afresh, a sheet repeated across and down from its top left corner.
inline std::vector<std::uint8_t> MakePicture(Kind kind, std::int64_t width, std::int64_t height) {
    const auto count = static_cast<std::size_t>(width * height);
    if (!IsSheet(kind)) return MakePixels(kind, count);
    const Sheet sheet = LoadSheet(kind);
    std::vector<std::uint8_t> p(count);
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* from = sheet.pixels.data() + (y % sheet.height) * sheet.width;
        std::uint8_t* to = p.data() + y * width;
        for (std::int64_t x = 0; x < width; x += sheet.width) {
            const std::int64_t n = width - x < sheet.width ? width - x : sheet.width;
            std::copy(from, from + n, to + x);
        }
    }
    return p;
}

}  // namespace grp_bench
