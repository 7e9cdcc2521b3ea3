#include "imageio/png_output.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

#include "imageio/png_errors.h"

namespace grp_tool {

namespace {

struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string libpngError;
    ~PngWriter() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

}  // namespace

bool WritePalettePng(std::FILE* file, std::int64_t width, std::int64_t height, std::span<const std::uint8_t> pixels,
                     const std::array<grp::Rgb, grp::kPaletteEntries>& colours, int level, std::string& error) {
    if (width <= 0 || height <= 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) {
        error = "a PNG needs at least one pixel; this picture is " + std::to_string(width) + "x" + std::to_string(height);
        return false;
    }
    PngWriter w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w.libpngError, OnPngError, OnPngWarning);
    w.info = w.png ? png_create_info_struct(w.png) : nullptr;
    if (!w.info) {
        error = "out of memory";
        return false;
    }
    png_color palette[grp::kPaletteEntries];
    for (std::size_t k = 0; k < grp::kPaletteEntries; ++k) palette[k] = {colours[k].red, colours[k].green, colours[k].blue};
    if (setjmp(png_jmpbuf(w.png))) {
        error = std::ferror(file) ? std::strerror(errno) : w.libpngError;
        return false;
    }
    png_init_io(w.png, file);
    // Any size PNG allows; libpng's own default stops at 1,000,000 pixels a side.
    png_set_user_limits(w.png, 0x7FFFFFFF, 0x7FFFFFFF);
    // Palette indices are not numbers a filter can predict, so a row goes
    // unfiltered, except a row that repeats the one above: filtered "up" it
    // becomes zeros, which cost next to nothing. Both are announced first so
    // that the choice can change from row to row.
    png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE | PNG_FILTER_UP);
    png_set_compression_buffer_size(w.png, std::size_t{1} << 18);
    if (level == kFastPng) {
        png_set_compression_strategy(w.png, Z_RLE);
        png_set_compression_level(w.png, 1);
    } else {
        // Named, since libpng would take Z_FILTERED for a picture with filters allowed.
        png_set_compression_strategy(w.png, Z_DEFAULT_STRATEGY);
        png_set_compression_level(w.png, level);
    }
    png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(w.png, w.info, palette, grp::kPaletteEntries);
    png_write_info(w.png, w.info);
    const auto rowBytes = static_cast<std::size_t>(width);
    int filter = PNG_FILTER_NONE | PNG_FILTER_UP;
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * rowBytes;
        const int wanted = y > 0 && std::memcmp(row, row - rowBytes, rowBytes) == 0 ? PNG_FILTER_UP : PNG_FILTER_NONE;
        // The first row is written with both allowed (above it there are zeros,
        // so both give the same bytes): libpng keeps the row above only
        // when "up" is allowed as the writing starts.
        if (y > 0 && wanted != filter) png_set_filter(w.png, PNG_FILTER_TYPE_BASE, filter = wanted);
        png_write_row(w.png, row);
    }
    png_write_end(w.png, nullptr);
    return true;
}

}  // namespace grp_tool
