// grp_matches_png FILE.grp FILE.pal PICTURE.png: exit 0 when every pixel of
// the GRP picture, in its palette file's colours, is the PNG's pixel kept to
// 5 bits a channel (and the sizes agree). Read the plain way: the reference
// decoder, the palette words taken apart here, the PNG by libpng.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/support/reference_decoder.h"

namespace {

// A file that cannot be opened reads as no bytes, so a missing palette is reported in main() as 0
// bytes, not 256.
std::vector<std::uint8_t> ReadBytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Exit code 2 means wrong usage; 1 covers unreadable input as well as a picture that differs.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: grp_matches_png FILE.grp FILE.pal PICTURE.png\n");
        return 2;
    }
    const std::vector<std::uint8_t> grpBytes = ReadBytes(argv[1]), palBytes = ReadBytes(argv[2]);
    grp::DecodedGrp image;
    if (grp_test::ReferenceDecode(grpBytes.data(), grpBytes.size(), image).status != grp::GrpStatus::kOk) {
        std::fprintf(stderr, "%s: not a valid GRP image\n", argv[1]);
        return 1;
    }
    // 256 bytes are 128 two-byte words, one for each index from 0 to 127.
    if (palBytes.size() != 256) {
        std::fprintf(stderr, "%s: %zu bytes, not 256\n", argv[2], palBytes.size());
        return 1;
    }
    // libpng's simplified reader needs the structure zeroed and its version set before the read
    // begins.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, argv[3])) {
        std::fprintf(stderr, "%s: %s\n", argv[3], png.message);
        return 1;
    }
    // Set before the buffer is sized, because PNG_IMAGE_SIZE depends on the format. libpng
    // converts whatever the PNG stores to three bytes a pixel, and the row stride of 0 below packs
    // the rows without gaps, so pixel i starts at 3 * i.
    png.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) {
        std::fprintf(stderr, "%s: %s\n", argv[3], png.message);
        return 1;
    }
    if (image.width != png.width || image.height != png.height) {
        std::fprintf(stderr, "sizes differ: GRP %lldx%lld, PNG %ux%u\n", static_cast<long long>(image.width),
                     static_cast<long long>(image.height), png.width, png.height);
        return 1;
    }
    std::size_t equal = 0;
    bool reported = false;
    const std::size_t pixels = image.pixels.size();
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t index = image.pixels.data()[i];
        // The high byte comes first. Green is in bits 11 to 15, red in 6 to 10, blue in 1 to 5,
        // and bit 0 is ignored: bytes 07 C0 give red 31, green 0, blue 0.
        const unsigned word = (unsigned{palBytes[2 * index]} << 8) | palBytes[2 * index + 1];
        const unsigned green = (word >> 11) & 31, red = (word >> 6) & 31, blue = (word >> 1) & 31;
        const std::uint8_t* want = &rgb[3 * i];
        // The shift drops the low three bits, so PNG values 248 to 255 all match 31.
        if (red == want[0] >> 3u && green == want[1] >> 3u && blue == want[2] >> 3u) {
            ++equal;
        } else if (!reported) {  // the first mismatch only
            reported = true;
            std::fprintf(stderr, "pixel %zu: index %u is 5-bit (%u,%u,%u), the PNG has (%u,%u,%u)\n", i, index, red,
                         green, blue, want[0], want[1], want[2]);
        }
    }
    std::printf("pixels of the PNG's colours at 5 bits: %zu of %zu\n", equal, pixels);
    return equal == pixels ? 0 : 1;
}
