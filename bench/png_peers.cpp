// grp decode's PNG writer against its peers on one core, on the pictures of
// bench/pictures.h at 4096x4096: the same filtered rows (filter "none", "up"
// where a row repeats the one above) as one zlib stream by libdeflate at
// levels 6 and 12 and by zlib at level 9, each timed around its compression
// alone, beside WritePalettePng (all slices, the whole file) by default and
// at --level 9. Medians of interleaved rounds; "x" is a peer's median time
// over the writer's (above 1: the writer is faster), sizes in bytes. The
// size ratios compare files with files: a peer's stream counts with the
// PNG around it (signature, IHDR, PLTE, one IDAT chunk, IEND), as the
// writer's file does.
//   png_peers [ROUNDS]
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/pictures.h"
#include "imageio/png_output.h"
#include "imageio/png_slices.h"

namespace {

constexpr int kSide = 4096;

std::vector<std::uint8_t> Filtered(const std::vector<std::uint8_t>& pixels) {
    const std::size_t rowBytes = kSide + 1;
    std::vector<std::uint8_t> out(rowBytes * kSide);
    for (std::size_t y = 0; y < kSide; ++y) grp_tool::png::FilterRow(pixels.data(), kSide, y, out.data() + y * rowBytes);
    return out;
}

struct Entry {
    std::string name;
    std::function<std::size_t()> run;  // returns the size it made
    std::vector<double> times;
    std::size_t size = 0;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    std::array<grp::Rgb, grp::kPaletteEntries> colours{};
    std::printf("| picture | writer default | writer --level 9 | libdeflate 6 (PNG) | libdeflate 12 (PNG) | zlib 9 (PNG) | libdeflate 6 / default (time) | default / libdeflate 6 (size) | level 9 / smaller of zlib 9 and libdeflate 12 (size) |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (int k = 0; k < grp_bench::kKinds; ++k) {
        const auto kind = static_cast<grp_bench::Kind>(k);
        const std::vector<std::uint8_t> pixels = grp_bench::MakePicture(kind, kSide, kSide);
        const std::vector<std::uint8_t> filtered = Filtered(pixels);
        std::vector<std::uint8_t> out(filtered.size() + filtered.size() / 8 + 4096);
        auto writer = [&](int level) {
            return [&, level] {
                std::FILE* f = std::tmpfile();
                std::string error;
                if (f == nullptr || !grp_tool::WritePalettePng(f, kSide, kSide, pixels, colours, level, error)) {
                    std::fprintf(stderr, "png_peers: %s\n", error.c_str());
                    std::exit(1);
                }
                const long size = std::ftell(f);
                std::fclose(f);
                return static_cast<std::size_t>(size);
            };
        };
        auto libdeflate = [&](int level) {
            return [&, level] {
                libdeflate_compressor* c = libdeflate_alloc_compressor(level);
                const std::size_t n = libdeflate_zlib_compress(c, filtered.data(), filtered.size(), out.data(), out.size());
                libdeflate_free_compressor(c);
                return n;
            };
        };
        auto zlib9 = [&] {
            uLongf n = static_cast<uLongf>(out.size());
            compress2(out.data(), &n, filtered.data(), static_cast<uLong>(filtered.size()), 9);
            return static_cast<std::size_t>(n);
        };
        std::vector<Entry> entries = {{"default", writer(grp_tool::kFastPng), {}, 0}, {"level 9", writer(9), {}, 0},
                                      {"libdeflate 6", libdeflate(6), {}, 0}, {"libdeflate 12", libdeflate(12), {}, 0},
                                      {"zlib 9", zlib9, {}, 0}};
        for (int r = 0; r < rounds; ++r) {
            for (Entry& e : entries) {
                // The slow levels once only: their sizes, and a time of one run.
                if (r > 0 && (e.name == "libdeflate 12" || e.name == "zlib 9") && r >= 2) continue;
                const auto start = std::chrono::steady_clock::now();
                e.size = e.run();
                const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                e.times.push_back(took.count() * 1e3);
            }
        }
        // The writer's file has 8 + 25 + 396 + 12 bytes of signature, IHDR, PLTE,
        // IEND and 12 a IDAT chunk around its zlib stream; a peer's stream is
        // given the same, with one IDAT chunk.
        constexpr std::size_t kPngAround = 8 + 25 + 396 + 12 + 12;
        for (std::size_t e = 2; e < entries.size(); ++e) entries[e].size += kPngAround;
        auto cell = [](const Entry& e) { return std::to_string(e.size) + " B, " + std::to_string(Median(e.times)).substr(0, 6) + " ms"; };
        const double smaller = static_cast<double>(std::min(entries[3].size, entries[4].size));
        std::printf("| %s | %s | %s | %s | %s | %s | %.2f | %.4f | %.4f |\n", grp_bench::kKindNames[k], cell(entries[0]).c_str(),
                    cell(entries[1]).c_str(), cell(entries[2]).c_str(), cell(entries[3]).c_str(), cell(entries[4]).c_str(),
                    Median(entries[2].times) / Median(entries[0].times),
                    static_cast<double>(entries[0].size) / static_cast<double>(entries[2].size),
                    static_cast<double>(entries[1].size) / smaller);
        std::fflush(stdout);
    }
    return 0;
}
