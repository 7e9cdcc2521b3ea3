// Writes an uncompressed 8-bit BMP of SIDE x SIDE pixels of one of the
// benchmark's kinds (the pictures of grp_bench: noise, pixel art, flat),
// for timing the grp tool on a file.
//   make_bench_bmp KIND SIDE OUT.bmp
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_bench_bmp noise|pixel_art|flat SIDE OUT.bmp\n");
        return 2;
    }
    const std::string kind = argv[1];
    const long side = std::strtol(argv[2], nullptr, 10);
    if ((kind != "noise" && kind != "pixel_art" && kind != "flat") || side <= 0 || side > 65536) {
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
    std::mt19937 rng(7u + (kind == "noise" ? 0u : kind == "pixel_art" ? 1u : 2u));
    std::vector<std::uint8_t> row(stride, 0);
    std::uint8_t v = 0;
    std::size_t left = 0;  // of the current run
    for (std::size_t y = 0; y < w; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            if (left == 0) {
                v = static_cast<std::uint8_t>(rng() % 128u);
                left = kind == "pixel_art" ? 1 + rng() % 12u : kind == "flat" ? 300 + rng() % 1500u : 1;
            }
            row[x] = v;
            --left;
        }
        if (std::fwrite(row.data(), 1, stride, out) != stride) return 1;
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
