// Small picture files for the tool's tests, written and read with libpng and
// giflib, and the grp binary run on them in a scratch folder.
#pragma once

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/files.h"

namespace grp_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Colour {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Colour&) const = default;
    bool operator<(const Colour& o) const { return std::tie(r, g, b) < std::tie(o.r, o.g, o.b); }
};

using grp_test::ReadFile;
using grp_test::WriteFile;

// The colour a palette file gives back: 5 bits a channel, widened.
inline Colour FiveBit(Colour c) {
    auto widen = [](std::uint8_t v) { return static_cast<std::uint8_t>((v >> 3) << 3 | (v >> 3) >> 2); };
    return {widen(c.r), widen(c.g), widen(c.b)};
}

// A PNG of any colour type; `samples` holds the rows top first, packed as
// the PNG stores them. `alpha` becomes a tRNS chunk for palette PNGs.
inline void WritePng(const fs::path& path, int width, int height, int colorType, int bitDepth, const Bytes& samples,
                     const std::vector<Colour>& palette = {}, const Bytes& alpha = {}) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bitDepth, colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> plte;
    for (const Colour& c : palette) plte.push_back({c.r, c.g, c.b});
    if (!plte.empty()) png_set_PLTE(png, info, plte.data(), static_cast<int>(plte.size()));
    if (!alpha.empty()) png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
    png_write_info(png, info);
    const std::size_t rowBytes = samples.size() / static_cast<std::size_t>(height);
    for (int y = 0; y < height; ++y) png_write_row(png, &samples[static_cast<std::size_t>(y) * rowBytes]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// A GIF of one or more frames of the whole screen, with `transparent` (or -1)
// in a graphic control block before the first.
inline void WriteGif(const fs::path& path, int width, int height, const std::vector<Bytes>& frames,
                     const std::vector<Colour>& palette, int transparent) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    ASSERT_NE(gif, nullptr);
    std::vector<GifColorType> colours(256);
    for (std::size_t k = 0; k < palette.size(); ++k) colours[k] = {palette[k].r, palette[k].g, palette[k].b};
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    EGifSetGifVersion(gif, true);
    ASSERT_EQ(EGifPutScreenDesc(gif, width, height, 8, 0, map), GIF_OK);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        if (f == 0 && transparent >= 0) {
            GraphicsControlBlock gcb{};
            gcb.TransparentColor = transparent;
            GifByteType ext[4];
            EGifGCBToExtension(&gcb, ext);
            ASSERT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext), GIF_OK);
        }
        ASSERT_EQ(EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr), GIF_OK);
        for (int y = 0; y < height; ++y) {
            auto* row = const_cast<GifPixelType*>(&frames[f][static_cast<std::size_t>(y * width)]);
            ASSERT_EQ(EGifPutLine(gif, row, width), GIF_OK);
        }
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
}

// Reads an 8-bit palette PNG (what `grp decode` writes): indices and palette.
inline bool ReadPalettePng(const fs::path& path, int& width, int& height, Bytes& indices, std::vector<Colour>& palette) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    width = static_cast<int>(png_get_image_width(png, info));
    height = static_cast<int>(png_get_image_height(png, info));
    const bool ok = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE && png_get_bit_depth(png, info) == 8;
    if (ok) {
        indices.assign(static_cast<std::size_t>(width * height), 0);
        for (int y = 0; y < height; ++y) png_read_row(png, &indices[static_cast<std::size_t>(y * width)], nullptr);
        png_colorp plte;
        int count;
        png_get_PLTE(png, info, &plte, &count);
        palette.clear();
        for (int k = 0; k < count; ++k) palette.push_back({plte[k].red, plte[k].green, plte[k].blue});
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return ok;
}

// A scratch folder per test, and the grp binary run in it.
class ScratchFolder : public grp_test::ScratchDir {
protected:

    // Runs a shell command in the scratch folder; its exit status.
    int Shell(const std::string& command) {
        const int status = std::system(("cd '" + dir_.string() + "' && " + command).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Runs grp with `args`; stdin from /dev/null, its output in out_ and err_.
    int Run(const std::string& args, const std::string& prefix = "") {
        const int status = Shell(prefix + "LC_ALL=C.UTF-8 '" GRP_TOOL_PATH "' " + args + " </dev/null >out.txt 2>err.txt");
        const Bytes out = ReadFile(dir_ / "out.txt"), err = ReadFile(dir_ / "err.txt");
        out_.assign(out.begin(), out.end());
        err_.assign(err.begin(), err.end());
        fs::remove(dir_ / "out.txt");
        fs::remove(dir_ / "err.txt");
        return status;
    }
    // Decodes STEM.GRP (with STEM.pal) through grp: its indices and palette.
    bool Decode(const std::string& stem, int& width, int& height, Bytes& indices, std::vector<Colour>& palette) {
        if (Run("decode '" + stem + ".GRP' -o '" + stem + ".out.png' --yes") != 0) return false;
        return ReadPalettePng(dir_ / (stem + ".out.png"), width, height, indices, palette);
    }
    // The colour of each pixel of the decoded STEM.GRP, top row first.
    std::vector<Colour> DecodedColours(const std::string& stem) {
        int width = 0, height = 0;
        Bytes indices;
        std::vector<Colour> palette;
        std::vector<Colour> colours;
        if (!Decode(stem, width, height, indices, palette)) return colours;
        for (std::uint8_t i : indices) colours.push_back(palette[i]);
        return colours;
    }
    // The colours of a picture as ImageMagick reads it (its first frame, 8
    // bits a channel), top row first: an independent reader of the inputs.
    std::vector<Colour> MagickColours(const std::string& file) {
        std::vector<Colour> colours;
        if (Shell("convert '" + file + "[0]' -alpha off -depth 8 rgb:magick.rgb") != 0) return colours;
        const Bytes rgb = ReadFile(dir_ / "magick.rgb");
        for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) colours.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
        return colours;
    }

    std::string out_, err_;
};

}  // namespace grp_test
