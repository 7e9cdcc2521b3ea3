// Writes an uncompressed 8-bit BMP of SIDE x SIDE pixels of one of the
// benchmarks' kinds (bench/pictures.h: noise, pixel art, flat, and the real
// sheets tiled), for timing the grp tool on a file.
//   make_bench_bmp KIND SIDE OUT.bmp
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/pictures.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_bench_bmp KIND SIDE OUT.bmp (KIND: noise, pixel_art, flat, player, floor, map_blocks)\n");
        return 2;
    }
    const std::string name = argv[1];
    int kind = 0;
    while (kind < grp_bench::kKinds && name != grp_bench::kKindNames[kind]) ++kind;
    const long side = std::strtol(argv[2], nullptr, 10);
    if (kind == grp_bench::kKinds || side <= 0 || side > 65536) {
        std::fprintf(stderr, "make_bench_bmp: bad kind or side\n");
        return 2;
    }
    const std::size_t w = static_cast<std::size_t>(side), stride = (w + 3) & ~std::size_t{3};
    const std::uint32_t offBits = 14 + 40 + 256 * 4;
    std::vector<std::uint8_t> head(offBits, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&head[at], &v, 4); };
    head[0] = 'B', head[1] = 'M';
    put32(2, static_cast<std::uint32_t>(offBits + stride * w));
    put32(10, offBits);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(w));
    put32(22, static_cast<std::uint32_t>(w));
    head[26] = 1, head[28] = 8;
    for (int k = 0; k < 256; ++k) {
        head[54 + 4 * k] = static_cast<std::uint8_t>(k * 2), head[55 + 4 * k] = static_cast<std::uint8_t>(255 - k),
                      head[56 + 4 * k] = static_cast<std::uint8_t>(k * 7);
    }
    std::FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr || std::fwrite(head.data(), 1, head.size(), out) != head.size()) return 1;
    // The picture's rows in the file's order, each padded to 4 bytes.
    const std::vector<std::uint8_t> pixels = grp_bench::MakePicture(static_cast<grp_bench::Kind>(kind), side, side);
    std::vector<std::uint8_t> row(stride, 0);
    for (std::size_t y = 0; y < w; ++y) {
        std::memcpy(row.data(), pixels.data() + y * w, w);
        if (std::fwrite(row.data(), 1, stride, out) != stride) return 1;
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
