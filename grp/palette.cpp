#include "grp/palette.h"

#include <cstring>

namespace grp {

std::uint16_t EncodePaletteEntry(const std::uint8_t* rgbQuad) {
    const unsigned blue = rgbQuad[0] >> 3, green = rgbQuad[1] >> 3, red = rgbQuad[2] >> 3;
    return static_cast<std::uint16_t>(green << 11 | red << 6 | blue << 1);
}

void WritePaletteFile(const ImageView& view, ByteSink& out) {
    std::uint8_t block[kPaletteFileBytes];
    for (std::size_t k = 0; k < kPaletteEntries; ++k) {
        const std::uint16_t word = EncodePaletteEntry(view.colours + k * kRgbQuadBytes);
        block[2 * k] = static_cast<std::uint8_t>(word >> 8);
        block[2 * k + 1] = static_cast<std::uint8_t>(word & 0xFF);
    }
    out.Append(block, sizeof block);
}

namespace {

bool IsShiftJisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

}  // namespace

bool MakePaletteName(const char* imageName, char (&out)[kMaxPathBytes], NameCharset charset) {
    static constexpr char kExtension[] = ".pal";
    out[0] = '\0';
    if (imageName == nullptr) return false;
    const std::size_t length = std::strlen(imageName);

    // Walk whole characters, so that a trail byte 0x5C ('\') of a double-byte
    // character never counts as a separator.
    std::size_t componentStart = 0;
    std::size_t dot = length;  // last '.' of the last component, after its first character
    for (std::size_t i = 0; i < length;) {
        const auto c = static_cast<unsigned char>(imageName[i]);
        if (charset == NameCharset::kShiftJis && IsShiftJisLead(c) && i + 1 < length) {
            i += 2;
            continue;
        }
        if (c == '\\' || c == '/') {
            componentStart = i + 1;
            dot = length;
        } else if (c == '.' && i > componentStart) {
            dot = i;
        }
        ++i;
    }
    if (componentStart == length) return false;  // no file name at all
    if (dot + sizeof kExtension > kMaxPathBytes) return false;

    std::memcpy(out, imageName, dot);
    std::memcpy(out + dot, kExtension, sizeof kExtension);
    return true;
}

bool DecodePaletteFile(const std::uint8_t* data, std::size_t size, std::array<Rgb, kPaletteEntries>& colours) {
    if (size != kPaletteFileBytes) return false;
    auto widen = [](unsigned v) { return static_cast<std::uint8_t>(v << 3 | v >> 2); };
    for (std::size_t k = 0; k < kPaletteEntries; ++k) {
        const unsigned word = unsigned{data[2 * k]} << 8 | data[2 * k + 1];
        colours[k].green = widen(word >> 11 & 0x1F);
        colours[k].red = widen(word >> 6 & 0x1F);
        colours[k].blue = widen(word >> 1 & 0x1F);
    }
    return true;
}

}  // namespace grp
