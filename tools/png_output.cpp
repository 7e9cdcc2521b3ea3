/*
 * Encodes one picture through libpng into a stdio stream that stays the caller's to close. The
 * size is checked first, then the libpng structs are made and a jump point is set before the
 * stream is handed over. A libpng error while writing jumps back there and becomes a false return
 * with a reason in error. PngWriter frees the structs on every return after its creation.
 */
#include "tools/png_output.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

#include "tools/png_errors.h"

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
    // No object with a destructor may be created below this line, since a jump back would skip it.
    // A failed stream write is explained by errno, other errors by libpngError.
    if (setjmp(png_jmpbuf(w.png))) {
        error = std::ferror(file) ? std::strerror(errno) : w.libpngError;
        return false;
    }
    png_init_io(w.png, file);
    // Any size PNG allows; libpng's own default stops at 1,000,000 pixels a side.
    png_set_user_limits(w.png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_compression_level(w.png, level);
    png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(w.png, w.info, palette, grp::kPaletteEntries);
    png_write_info(w.png, w.info);
    for (std::int64_t y = 0; y < height; ++y) {
        // pixels must hold width * height bytes without row padding: with width 5, row 2 starts at
        // byte 10.
        png_write_row(w.png, pixels.data() + y * width);
    }
    png_write_end(w.png, nullptr);
    return true;
}

}  // namespace grp_tool
