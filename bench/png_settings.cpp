// Size and time of an 8-bit palette PNG, as grp decode writes it, for each
// filter, zlib level and strategy, on the sample drawing (scaled 8x) and the
// benchmark's three 4096x4096 kinds. Prints one table; the PNG goes to memory.
//   png_settings samples/title.png          the table (tab-separated)
//   png_settings samples/title.png DIR      the four pictures as PNG files in DIR
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Holds one palette index per byte, top row first, with no padding between rows: row y starts at y
// * width, and pixels must hold width * height bytes, because Write reads that many. The name
// labels the table's rows and also becomes the PNG's file name.
struct Picture {
    std::string name;
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

// Fills the picture with runs of one value that carry on across row ends. Run lengths go from
// runMin to runMin + runSpread - 1: (300, 1500) gives 300 to 1799. A spread of 0 means single
// pixels and also avoids a modulo by zero. The seed depends on runMin alone, so every run of the
// program gets the same pictures.
Picture Synthetic(const char* name, int runMin, int runSpread) {
    Picture p{name, 4096, 4096, {}};
    std::mt19937 rng(7u + static_cast<unsigned>(runMin));
    p.pixels.resize(std::size_t{4096} * 4096);
    std::size_t i = 0;
    while (i < p.pixels.size()) {
        // Values stay below 128, the number of palette entries Write declares.
        const auto v = static_cast<std::uint8_t>(rng() % 128u);
        std::size_t n = runSpread == 0 ? 1 : static_cast<std::size_t>(runMin) + rng() % static_cast<unsigned>(runSpread);
        // The check on i cuts the last run off where the picture ends.
        for (; n > 0 && i < p.pixels.size(); --n) p.pixels[i++] = v;
    }
    return p;
}

// The sample drawing, each pixel made an 8x8 block (pixel art shown large).
bool Sample(const char* path, Picture& p) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_read_info(png, info);
    const int w = static_cast<int>(png_get_image_width(png, info)), h = static_cast<int>(png_get_image_height(png, info));
    std::vector<std::uint8_t> small(static_cast<std::size_t>(w * h));
    // No libpng transformations are set, so the sample must be a non-interlaced image with one
    // 8-bit channel: a row then fills exactly the w bytes it has in small.
    for (int y = 0; y < h; ++y) png_read_row(png, &small[static_cast<std::size_t>(y * w)], nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    p = {"sample x8", w * 8, h * 8, {}};
    // Integer division picks the source pixel: with w = 10, the output pixel x = 17, y = 9 comes
    // from index 9 / 8 * 10 + 17 / 8 = 12.
    for (int y = 0; y < h * 8; ++y)
        for (int x = 0; x < w * 8; ++x) p.pixels.push_back(small[static_cast<std::size_t>(y / 8 * w + x / 8)]);
    return true;
}

// libpng delivers the PNG in pieces, and the io pointer is the vector Write registered. Each piece
// goes at the end, so Write has to clear the vector first.
void Append(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}
// Does nothing, but has to be passed: given a null flush function, libpng's default would treat
// the io pointer as a FILE*.
void Flush(png_structp) {}

std::size_t Write(const Picture& p, int filters, int level, int strategy, std::vector<std::uint8_t>& out) {
    out.clear();
    // Room for the raw pixels plus a sixteenth and 4096 bytes, so that growing the vector hardly
    // enters the timing. Clearing keeps the capacity, so later calls with the same vector reuse
    // it.
    out.reserve(p.pixels.size() + (p.pixels.size() >> 4) + 4096);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, Append, Flush);
    png_set_compression_buffer_size(png, std::size_t{1} << 18);
    png_set_compression_level(png, level);
    png_set_compression_strategy(png, strategy);
    // filters is a bit mask: with one bit every row uses that filter, with several libpng chooses
    // among them row by row.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height), 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color plte[128] = {};
    png_set_PLTE(png, info, plte, 128);
    png_write_info(png, info);
    for (int y = 0; y < p.height; ++y) png_write_row(png, p.pixels.data() + std::size_t(y) * std::size_t(p.width));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out.size();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Picture> pictures;
    Picture sample;
    // A sample that is not given or cannot be opened is left out, and the synthetic pictures still
    // run.
    if (argc > 1 && Sample(argv[1], sample)) pictures.push_back(sample);
    pictures.push_back(Synthetic("noise", 1, 0));
    pictures.push_back(Synthetic("pixel art", 1, 12));
    pictures.push_back(Synthetic("flat", 300, 1500));

    // With a folder as the second argument: write each picture there as a
    // palette PNG (for timing `grp decode` on their GRP files) and stop.
    if (argc > 2) {
        std::vector<std::uint8_t> out;
        for (const Picture& p : pictures) {
            Write(p, PNG_FILTER_NONE, 1, Z_DEFAULT_STRATEGY, out);
            std::string name = p.name;
            for (char& c : name) c = c == ' ' ? '_' : c;
            std::FILE* f = std::fopen((std::string(argv[2]) + "/" + name + ".png").c_str(), "wb");
            if (!f) return 1;
            std::fwrite(out.data(), 1, out.size(), f);
            std::fclose(f);
        }
        return 0;
    }
    struct Filter { const char* name; int bits; };
    const Filter filters[] = {{"none", PNG_FILTER_NONE}, {"sub", PNG_FILTER_SUB}, {"up", PNG_FILTER_UP},
                              {"paeth", PNG_FILTER_PAETH}, {"none+up", PNG_FILTER_NONE | PNG_FILTER_UP},
                              {"all", PNG_ALL_FILTERS}};
    struct Strategy { const char* name; int value; };
    const Strategy strategies[] = {{"default", Z_DEFAULT_STRATEGY}, {"filtered", Z_FILTERED}, {"rle", Z_RLE},
                                   {"huffman", Z_HUFFMAN_ONLY}};
    const int levels[] = {1, 3, 4, 6, 9};
    std::printf("picture\tfilter\tlevel\tstrategy\tbytes\tms\n");
    std::vector<std::uint8_t> out;
    for (const Picture& p : pictures) {
        // Three strategies at five levels plus Huffman at one make 16 settings, so each picture
        // gets 6 * 16 = 96 rows.
        for (const Filter& f : filters)
            for (const int level : levels)
                for (const Strategy& s : strategies) {
                    if (s.value == Z_HUFFMAN_ONLY && level != 1) continue;  // the level does not matter there
                    double best = 1e9;
                    std::size_t bytes = 0;
                    // Slow settings once: they are there for their size.
                    const int repeats = p.pixels.size() > (std::size_t{1} << 22) && level == 9 ? 1 : 3;
                    // The single run applies above 4194304 pixels: the 4096x4096 pictures have
                    // 16777216, while the sample gets there only if it had more than 65536 before
                    // scaling.
                    for (int r = 0; r < repeats; ++r) {
                        const auto t0 = std::chrono::steady_clock::now();
                        bytes = Write(p, f.bits, level, s.value, out);
                        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
                    }
                    std::printf("%s\t%s\t%d\t%s\t%zu\t%.1f\n", p.name.c_str(), f.name, level, s.name, bytes, best);
                    std::fflush(stdout);
                }
    }
}
