/*
 * Reads a PNG or BMP file into a device-independent bitmap in memory: `info` gets a 40-byte header
 * and 256 colour entries, `bits` the rows padded to four bytes. ReadInputImage looks at the first
 * bytes, not at the file name, and hands over to ReadPng or ReadBmp. ReadPng decodes through
 * libpng, numbers the colours of a truecolour picture and lets MakeHostImage build the bitmap;
 * ReadBmp checks the sizes in the file and copies its parts. On failure the caller gets false and
 * a reason, and `image` is left as it was.
 */
#include "tools/image_input.h"

#include <png.h>

#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "tools/png_errors.h"

namespace grp_tool {

namespace {

constexpr const char* kNeed = "need an 8-bit palette image with at most 128 colours";

std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

void PutLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A bottom-up 8-bit DIB for `width` x `height` indices given top row first.
HostImage MakeHostImage(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& topFirst,
                        const std::vector<std::array<std::uint8_t, 3>>& rgb) {
    HostImage image;
    // Room for all 256 entries however few `rgb` holds; the rest stay black. Header fields not set
    // below stay zero, which in a DIB means uncompressed and a full colour table.
    image.info.assign(40 + 256 * 4, 0);
    PutLe32(&image.info[0], 40);
    PutLe32(&image.info[4], width);
    PutLe32(&image.info[8], height);
    image.info[12] = 1;  // planes
    image.info[14] = 8;  // bits per pixel
    for (std::size_t k = 0; k < rgb.size() && k < 256; ++k) {
        image.info[40 + 4 * k] = rgb[k][2];
        image.info[40 + 4 * k + 1] = rgb[k][1];
        image.info[40 + 4 * k + 2] = rgb[k][0];
    }
    // Rounds up to a multiple of four, as DIB rows need: width 5 gives 8, width 8 stays 8.
    const std::size_t stride = (std::size_t{width} + 3) & ~std::size_t{3};
    image.bits.assign(stride * height + 1, 0);
    for (std::size_t r = 0; r < height; ++r) {
        // Row 0 goes last: of three rows, it lands in place 2. The padding keeps its zeros.
        std::memcpy(&image.bits[(height - 1 - r) * stride], &topFirst[r * width], width);
    }
    return image;
}

std::string PngKind(int colorType, int bitDepth) {
    const char* kind = "PNG";
    switch (colorType) {
        case PNG_COLOR_TYPE_GRAY: kind = "grayscale"; break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: kind = "grayscale+alpha"; break;
        case PNG_COLOR_TYPE_RGB: kind = "RGB"; break;
        case PNG_COLOR_TYPE_RGB_ALPHA: kind = "RGBA"; break;
        case PNG_COLOR_TYPE_PALETTE: kind = "palette"; break;
        default: break;
    }
    return std::string(kind) + " " + std::to_string(bitDepth) + "-bit PNG";
}

// Frees the libpng structs and closes the file on each way out of ReadPng, also after a jump back.
// libpng accepts a null `png` here, so a failed creation needs no special case.
struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::FILE* file = nullptr;
    std::string libpngError;
    ~PngReader() {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        if (file) std::fclose(file);
    }
};

bool ReadPng(const std::string& path, HostImage& image, std::string& error) {
    PngReader r;
    r.file = std::fopen(path.c_str(), "rb");
    if (!r.file) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.libpngError, OnPngError, OnPngWarning);
    r.info = r.png ? png_create_info_struct(r.png) : nullptr;
    if (!r.info) {
        error = "out of memory";
        return false;
    }
    // Everything with a destructor that lives past the setjmp is made before
    // it: jumping back must not skip one.
    std::vector<std::uint8_t> pixels;
    std::vector<png_bytep> rows;
    std::string kind;
    // A fatal libpng error in the calls below jumps back to this point, and setjmp then returns
    // nonzero.
    if (setjmp(png_jmpbuf(r.png))) {
        error = "damaged PNG: " + r.libpngError;
        return false;
    }
    png_init_io(r.png, r.file);
    png_read_info(r.png, r.info);
    const png_uint_32 width = png_get_image_width(r.png, r.info), height = png_get_image_height(r.png, r.info);
    const int colorType = png_get_color_type(r.png, r.info), bitDepth = png_get_bit_depth(r.png, r.info);
    kind = PngKind(colorType, bitDepth);
    const bool palette = colorType == PNG_COLOR_TYPE_PALETTE;
    const bool truecolour = (colorType == PNG_COLOR_TYPE_RGB || colorType == PNG_COLOR_TYPE_RGB_ALPHA) && bitDepth == 8;
    if (!palette && !truecolour) {
        error = kind + ": " + kNeed;
        return false;
    }
    // Checked before any buffer is sized from it. The product is taken in 64 bits, since
    // 65536x65536 would wrap to 0 in 32; the width must also fit the signed field of a DIB.
    if (std::uint64_t{width} * height > kMaxInputPixels || width > 0x7FFFFFFF) {
        error = kind + " of " + std::to_string(width) + "x" + std::to_string(height) + ": larger than the tool reads";
        return false;
    }
    if (palette) png_set_packing(r.png);  // 1-, 2-, 4-bit indices to one byte each, values unchanged
    png_set_interlace_handling(r.png);
    // Has to follow the two settings above and precede the row size: with packing, a 4-bit row of
    // 10 pixels grows from 5 bytes to 10.
    png_read_update_info(r.png, r.info);
    const std::size_t rowBytes = png_get_rowbytes(r.png, r.info);
    pixels.resize(rowBytes * height);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + y * rowBytes;
    png_read_image(r.png, rows.data());
    png_read_end(r.png, nullptr);

    std::vector<std::array<std::uint8_t, 3>> rgb;
    if (palette) {
        png_colorp entries = nullptr;
        int count = 0;
        png_get_PLTE(r.png, r.info, &entries, &count);
        for (int k = 0; k < count; ++k) rgb.push_back({entries[k].red, entries[k].green, entries[k].blue});
        image = MakeHostImage(width, height, pixels, rgb);
        return true;
    }

    // Truecolour: index the colours in the order they are first met.
    const std::size_t channels = colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
    std::map<std::uint32_t, std::uint8_t> index;
    std::vector<std::uint8_t> indices(std::size_t{width} * height);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const std::uint8_t* p = &pixels[i * channels];
        if (channels == 4 && p[3] != 255) {
            error = kind + " with transparent pixels: " + kNeed;
            return false;
        }
        // Red, green and blue in one number: 18, 52, 86 give 0x123456.
        const std::uint32_t key = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
        // A colour already known keeps its index; a new one gets the next, which is its place in
        // `rgb`.
        auto [it, added] = index.try_emplace(key, static_cast<std::uint8_t>(rgb.size() & 0xFF));
        if (added) {
            // Indices run from 0 to 127: the 129th colour finds 128 in `rgb` and ends the read.
            if (rgb.size() == 128) {
                error = kind + " with more than 128 colours: " + kNeed;
                return false;
            }
            rgb.push_back({p[0], p[1], p[2]});
        }
        indices[i] = it->second;
    }
    image = MakeHostImage(width, height, indices, rgb);
    return true;
}

bool ReadBmp(const std::vector<std::uint8_t>& file, HostImage& image, std::string& error) {
    // A file header of 14 bytes and an info header of 40: the fixed offsets read below lie within
    // these 54.
    if (file.size() < 14 + 40) {
        error = "damaged BMP: too short";
        return false;
    }
    const std::uint32_t offBits = Le32(&file[10]);
    const std::uint32_t headerSize = Le32(&file[14]);
    if (headerSize < 40 || 14 + std::uint64_t{headerSize} > file.size()) {
        error = "BMP with an unsupported header: need an uncompressed 8-bit BMP";
        return false;
    }
    const auto width = static_cast<std::int32_t>(Le32(&file[18]));
    const auto height = static_cast<std::int32_t>(Le32(&file[22]));
    const std::uint16_t bitCount = Le16(&file[28]);
    const std::uint32_t compression = Le32(&file[30]);
    std::uint32_t colours = Le32(&file[46]);
    const std::string kind = std::to_string(bitCount) + "-bit BMP";
    if (bitCount != 8) {
        error = kind + ": " + kNeed;
        return false;
    }
    if (compression != 0) {
        error = "compressed 8-bit BMP: need an uncompressed 8-bit BMP";
        return false;
    }
    // A negative height means top row first. INT32_MIN is refused with the empty sizes, as its
    // positive counterpart does not fit the type.
    if (width <= 0 || height == 0 || height == INT32_MIN) {
        error = "8-bit BMP of " + std::to_string(width) + "x" + std::to_string(height) + ": no picture to save";
        return false;
    }
    const std::uint64_t rows = height < 0 ? static_cast<std::uint64_t>(-std::int64_t{height}) : static_cast<std::uint64_t>(height);
    if (std::uint64_t(width) * rows > kMaxInputPixels) {
        error = kind + ": larger than the tool reads";
        return false;
    }
    // 0 stands for the full table in a BMP. The cap keeps the copy below inside the 256 entries of
    // `info`.
    if (colours == 0 || colours > 256) colours = 256;
    const std::uint64_t tableEnd = 14 + std::uint64_t{headerSize} + std::uint64_t{colours} * 4;
    const std::uint64_t stride = (std::uint64_t(width) + 3) & ~std::uint64_t{3};
    // Both sums are made in 64 bits, so large header values cannot wrap past the test. A 40-byte
    // header with 256 colours puts the table's end at 14 + 40 + 1024 = 1078.
    if (tableEnd > file.size() || offBits + stride * rows > file.size()) {
        error = "damaged BMP: the file is shorter than its pixels";
        return false;
    }
    image.info.assign(40 + 256 * 4, 0);
    std::memcpy(image.info.data(), &file[14], 40);
    // A longer header is cut to its first 40 bytes, so its size is rewritten and the colour table
    // moves up: from byte 138 of a file with a 124-byte header to byte 40 here. The height keeps
    // its sign, and with it the row order.
    PutLe32(&image.info[0], 40);
    std::memcpy(&image.info[40], &file[14 + headerSize], colours * 4);
    image.bits.assign(file.begin() + offBits, file.begin() + static_cast<std::ptrdiff_t>(offBits + stride * rows));
    image.bits.push_back(0);
    return true;
}

}  // namespace

bool ReadInputImage(const std::string& path, HostImage& image, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    std::uint8_t magic[8] = {};
    in.read(reinterpret_cast<char*>(magic), sizeof magic);
    if (in.gcount() == 8 && png_sig_cmp(magic, 0, 8) == 0) return ReadPng(path, image, error);
    if (in.gcount() >= 2 && magic[0] == 'B' && magic[1] == 'M') {
        in.seekg(0, std::ios::end);
        // The pixel limit plus 1 MiB for headers and colour table, tested before the whole file is
        // loaded.
        if (static_cast<std::uint64_t>(in.tellg()) > kMaxInputPixels + (std::uint64_t{1} << 20)) {
            error = "BMP larger than the tool reads";
            return false;
        }
        in.seekg(0);
        const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), {});
        return ReadBmp(file, image, error);
    }
    error = std::string("neither PNG nor BMP: ") + kNeed;
    return false;
}

}  // namespace grp_tool
