// JPEG through libjpeg(-turbo), from the file's bytes in memory: baseline
// and progressive, grey, YCbCr/RGB and CMYK/YCCK, all to 8-bit RGBA, decoded
// as libjpeg decodes by default (accurate integer IDCT, smooth chroma
// upsampling). A file that ends inside its pixels is refused; libjpeg's other
// warnings about damaged data become a note.
// jpeglib.h needs size_t and FILE declared before it.
#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "imageio/readers.h"

namespace grp_tool {

namespace {

// The most pixels a byte of Huffman-coded data stands for: every 8x8 block of
// every component costs at least a bit, and the component of the largest
// horizontal sampling factor has a block for every 8 x 32 pixels or fewer
// (vertical factors go up to 4): 8 blocks of 256 pixels a byte.
constexpr std::uint64_t kMaxPixelsPerByte = 8 * 256;

struct ErrorManager {
    jpeg_error_mgr base;  // first: libjpeg hands back a pointer to it
    std::jmp_buf jump;
    std::string message;
    bool outOfMemory = false;
    unsigned warnings = 0;
    std::string firstWarning;
};

std::string MessageOf(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    return text;
}

[[noreturn]] void OnError(j_common_ptr info) {
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    // Past its memory limit libjpeg asks for a backing store, which this build has not.
    errors->outOfMemory = info->err->msg_code == JERR_OUT_OF_MEMORY || info->err->msg_code == JERR_NO_BACKING_STORE;
    errors->message = MessageOf(info);
    std::longjmp(errors->jump, 1);
}

// Level -1: a warning about the data. The end of the file inside the pixels
// (libjpeg would fill the rest with grey) is an error; the rest are counted.
void OnMessage(j_common_ptr info, int level) {
    if (level >= 0) return;  // trace messages
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    const int code = info->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) {
        errors->message = "the file ends inside its pixels";
        std::longjmp(errors->jump, 1);
    }
    if (errors->warnings++ == 0) errors->firstWarning = MessageOf(info);
}

struct Decompressor {
    jpeg_decompress_struct info{};
    bool created = false;
    ~Decompressor() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

std::string KindOf(const jpeg_decompress_struct& info) {
    std::string kind = info.progressive_mode ? "progressive JPEG" : "JPEG";
    if (info.jpeg_color_space == JCS_GRAYSCALE) return "grey " + kind;
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) return "CMYK " + kind;
    return kind;
}

std::uint8_t Scale(unsigned a, unsigned b) { return static_cast<std::uint8_t>((a * b + 127) / 255); }

// CMYK rows (4 bytes a pixel) to RGBA in place. Files with an Adobe marker
// store the inks inverted (0 = full ink), as the programs that write CMYK
// JPEGs do; others store them plainly.
void CmykToRgba(std::uint8_t* row, std::size_t width, bool inverted) {
    for (std::size_t x = 0; x < width; ++x, row += 4) {
        unsigned c = row[0], m = row[1], y = row[2], k = row[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        row[0] = Scale(c, k), row[1] = Scale(m, k), row[2] = Scale(y, k), row[3] = 255;
    }
}

// libjpeg's own memory for a file whose header is read: a coefficient
// buffer of the whole picture (64 two-byte coefficients a block of every
// component) when the picture comes in several scans (progressive, or
// components in scans of their own), and its rows and tables.
std::uint64_t DecoderBytes(const jpeg_decompress_struct& info) {
    std::uint64_t bytes = (std::uint64_t{16} << 20) + std::uint64_t{128} * info.image_width * static_cast<unsigned>(info.num_components);
    if (info.progressive_mode || info.comps_in_scan < info.num_components) {
        for (int c = 0; c < info.num_components; ++c) {
            const jpeg_component_info& component = info.comp_info[c];
            // Rows of blocks are allocated in whole iMCU rows.
            const std::uint64_t rows = (component.height_in_blocks + static_cast<unsigned>(component.v_samp_factor) - 1) /
                                       static_cast<unsigned>(component.v_samp_factor) * static_cast<unsigned>(component.v_samp_factor);
            bytes += std::uint64_t{component.width_in_blocks + static_cast<unsigned>(component.h_samp_factor)} * rows *
                     sizeof(JBLOCK);
        }
    }
    return bytes;
}

}  // namespace

// What ReadJpeg allocates: the RGBA pixels and libjpeg's own memory.
ReadCost JpegReadCost(const std::uint8_t* data, std::size_t size, bool) {
    Decompressor d;
    ErrorManager errors;
    d.info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnError;
    errors.base.emit_message = OnMessage;
    if (setjmp(errors.jump)) return {};  // the reader says what is wrong
    jpeg_create_decompress(&d.info);
    d.created = true;
    jpeg_mem_src(&d.info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&d.info, TRUE);
    ReadCost cost;
    cost.pixels = std::uint64_t{d.info.image_width} * d.info.image_height;
    cost.trueColour = true;
    cost.kept = cost.pixels * 4;
    cost.working = DecoderBytes(d.info);
    return cost;
}

bool ReadJpeg(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Picture& picture, std::string& error) {
    // Everything with a destructor that lives past the setjmp is made before
    // it: jumping back must not skip one.
    Decompressor d;
    ErrorManager errors;
    picture.kind = "JPEG";
    d.info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnError;
    errors.base.emit_message = OnMessage;
    if (setjmp(errors.jump)) {
        error = errors.outOfMemory ? "out of memory" : "damaged " + picture.kind + ": " + errors.message;
        return false;
    }
    jpeg_create_decompress(&d.info);
    d.created = true;
    jpeg_mem_src(&d.info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&d.info, TRUE);
    picture.kind = KindOf(d.info);
    if (!WithinLimits(d.info.image_width, d.info.image_height, limits, picture.kind, error)) return false;
    // A file too small for the picture it claims is refused before room is
    // made for it. (Arithmetic coding can spend less than a bit a block, so
    // it is not bounded this way; the run reserved what it will cost, and
    // libjpeg is held to that.)
    const std::uint64_t pixels = std::uint64_t{d.info.image_width} * d.info.image_height;
    if (!d.info.arith_code && pixels / kMaxPixelsPerByte > size) {
        error = "damaged " + picture.kind + ": " + std::to_string(size) + " bytes cannot hold the " +
                std::to_string(d.info.image_width) + "x" + std::to_string(d.info.image_height) + " picture it claims";
        return false;
    }
    d.info.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(DecoderBytes(d.info), LONG_MAX));
    const bool cmyk = d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK;
    d.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&d.info);
    const std::size_t width = d.info.output_width, height = d.info.output_height;
    if (width == 0 || height == 0 || d.info.output_components != 4) {
        error = "damaged " + picture.kind + ": unexpected output";
        return false;
    }
    picture.width = static_cast<std::int32_t>(width);
    picture.height = static_cast<std::int32_t>(height);
    picture.indexed = false;
    picture.stride = width * 4;
    picture.storage = AllocatePixels(picture.stride * height);
    if (!picture.storage) {
        error = "out of memory";
        return false;
    }
    picture.pixels = picture.storage.get();
    while (d.info.output_scanline < height) {
        JSAMPROW row = picture.storage.get() + std::size_t{d.info.output_scanline} * picture.stride;
        jpeg_read_scanlines(&d.info, &row, 1);
        if (cmyk) CmykToRgba(row, width, d.info.saw_Adobe_marker);
    }
    jpeg_finish_decompress(&d.info);
    if (errors.warnings > 0) {
        picture.notes.push_back("damaged JPEG data (" + errors.firstWarning +
                                (errors.warnings > 1 ? ", and " + std::to_string(errors.warnings - 1) + " more" : "") +
                                "): saved as libjpeg decodes it");
    }
    return true;
}

}  // namespace grp_tool
