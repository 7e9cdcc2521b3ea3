// Draws the bundled sample, a 160x120 title card of 64 colours, as an 8-bit
// palette PNG and the same picture as an 8-bit BMP (what the host hands the
// plug-in): a banded sky (long runs), stars and a dithered ground (single
// pixels), a sun, and the word GRP in block letters.
//   make_sample OUT.png OUT.bmp
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// main fills one array of palette indices, top row first, and both files are written from that
// array and the same 64 colours, so they show the same picture. Later layers overwrite earlier
// ones: sky and ground, then the sun, then the letters. The BMP is begun only after the PNG has
// been written and closed. The random seed is fixed, so the stars fall in the same places on every
// run.
constexpr int kWidth = 160, kHeight = 120;

// 5x7 block letters.
constexpr const char* kLetters[3][7] = {
    {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".###."},
    {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"},
    {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."},
};

// Overwrites bytes in place, lowest first, so the buffer must already reach at + bytes: 1078 in
// four bytes becomes 36 04 00 00 in hex.
void PutLe(std::vector<unsigned char>& out, std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

// Bottom-up 8-bit BMP with a 256-entry colour table (unused entries black).
bool WriteBmp(const char* path, const std::vector<png_byte>& pixels, const png_color (&palette)[64]) {
    // BMP rows are padded to a multiple of four bytes; 160 is one already. The pixels start at 14
    // + 40 + 1024 = 1078.
    const std::size_t stride = (kWidth + 3) & ~3, offBits = 14 + 40 + 256 * 4;
    // The zero fill also supplies the header fields not set below, such as compression 0 for plain
    // pixels.
    std::vector<unsigned char> bmp(offBits + stride * kHeight, 0);
    bmp[0] = 'B', bmp[1] = 'M';
    PutLe(bmp, 2, static_cast<std::uint32_t>(bmp.size()), 4);
    PutLe(bmp, 10, static_cast<std::uint32_t>(offBits), 4);
    PutLe(bmp, 14, 40, 4);
    PutLe(bmp, 18, kWidth, 4);
    PutLe(bmp, 22, kHeight, 4);
    PutLe(bmp, 26, 1, 2);
    PutLe(bmp, 28, 8, 2);
    PutLe(bmp, 46, 256, 4);
    for (std::size_t k = 0; k < 64; ++k) {
        bmp[54 + 4 * k] = palette[k].blue, bmp[55 + 4 * k] = palette[k].green, bmp[56 + 4 * k] = palette[k].red;
    }
    for (std::size_t y = 0; y < kHeight; ++y) {
        // A positive height means the bottom row comes first, so picture row 0 lands in file row
        // 119.
        std::memcpy(&bmp[offBits + (kHeight - 1 - y) * stride], &pixels[y * kWidth], kWidth);
    }
    std::FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    const bool ok = std::fwrite(bmp.data(), 1, bmp.size(), file) == bmp.size();
    // fclose stands first so that the file is closed even after a short write.
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_sample OUT.png OUT.bmp\n");
        return 2;
    }
    png_color palette[64];
    for (int k = 0; k < 32; ++k) palette[k] = {static_cast<png_byte>(20 + k * 3), static_cast<png_byte>(40 + k * 5), static_cast<png_byte>(120 + k * 4)};
    for (int k = 0; k < 16; ++k) palette[32 + k] = {static_cast<png_byte>(30 + k * 4), static_cast<png_byte>(90 + k * 8), static_cast<png_byte>(30 + k * 2)};
    palette[48] = {0, 0, 0};
    palette[49] = {255, 255, 255};
    palette[50] = {255, 220, 64};
    palette[51] = {248, 96, 32};
    palette[52] = {200, 40, 40};
    // No drawing step uses entries 53 to 63; they only fill up the palette.
    for (int k = 53; k < 64; ++k) palette[k] = {static_cast<png_byte>(k * 4), static_cast<png_byte>(k * 2), static_cast<png_byte>(k * 3)};

    std::vector<png_byte> pixels(kWidth * kHeight);
    auto at = [&](int x, int y) -> png_byte& { return pixels[static_cast<std::size_t>(y * kWidth + x)]; };
    unsigned seed = 12345;
    // The low bits of such a generator repeat after short periods, so only the upper 16 are used.
    auto random = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (y < 84) {
                // Row 2 gives band 0, row 3 band 1 and row 83 band 31, the last sky colour.
                at(x, y) = static_cast<png_byte>(y * 32 / 84);  // sky bands
                if (y < 40 && random() % 97 == 0) at(x, y) = 49;  // stars
            } else {
                const int shade = (y - 84) * 16 / 36;
                // Every other pixel takes the next shade, except in shade 15, where 32 + 16 would
                // be the black of entry 48.
                at(x, y) = static_cast<png_byte>(32 + (((x + y) & 1) != 0 && shade < 15 ? shade + 1 : shade));  // dithered ground
            }
        }
    }
    for (int y = 0; y < kHeight; ++y) {  // the sun
        for (int x = 0; x < kWidth; ++x) {
            const int dx = x - 128, dy = y - 26, d = dx * dx + dy * dy;
            if (d < 14 * 14) at(x, y) = d < 11 * 11 ? 50 : 51;
        }
    }
    for (int letter = 0; letter < 3; ++letter) {  // GRP, 4x scale with a drop shadow
        for (int row = 0; row < 7; ++row) {
            for (int col = 0; col < 5; ++col) {
                if (kLetters[letter][row][col] != '#') continue;
                for (int sy = 0; sy < 4; ++sy) {
                    for (int sx = 0; sx < 4; ++sx) {
                        const int x = 22 + letter * 26 + col * 4 + sx, y = 44 + row * 4 + sy;
                        // Cells run left to right and downwards while the shadow falls right and
                        // down, so it never covers a letter pixel already drawn.
                        at(x + 2, y + 2) = 48;
                        at(x, y) = 52;
                    }
                }
            }
        }
    }

    std::FILE* file = std::fopen(argv[1], "wb");
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so the writing calls must come after this point.
    if (setjmp(png_jmpbuf(png))) {
        std::fprintf(stderr, "make_sample: cannot write %s\n", argv[1]);
        return 1;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, palette, 64);
    png_write_info(png, info);
    for (int y = 0; y < kHeight; ++y) png_write_row(png, &pixels[static_cast<std::size_t>(y * kWidth)]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(file) != 0) return 1;
    return WriteBmp(argv[2], pixels, palette) ? 0 : 1;
}
