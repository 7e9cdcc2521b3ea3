/*
 * Keeps a DIB header and its colour table as one byte array, written and read byte by byte, so
 * neither the machine's byte order nor struct padding affects the layout. Setters and getters
 * share that array and no second copy of a field exists. A view copies size and colour count but
 * points into the array for colours, so this object must outlive it, and a later SetSize does not
 * reach it.
 */
#include "grp/picture_header.h"

namespace grp {

// The array starts zeroed, which already gives compression 0 and, through biClrUsed 0, 256
// colours.
PictureHeader::PictureHeader() {
    Set32(kBiSize, kInfoHeaderBytes);
    Set16(kBiPlanes, 1);
    Set16(kBiBitCount, 8);
}

void PictureHeader::Set16(std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PictureHeader::Set32(std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void PictureHeader::SetSize(std::int32_t width, std::int32_t height) {
    Set32(kBiWidth, static_cast<std::uint32_t>(width));
    // A height of -2 is stored as FE FF FF FF, and Height() turns it back into -2.
    Set32(kBiHeight, static_cast<std::uint32_t>(height));
}

void PictureHeader::SetColourCount(std::uint32_t count) { Set32(kBiClrUsed, count >= kMaxColourCount ? 0 : count); }

// The index must be below 256; the colour count stays as it was.
void PictureHeader::SetColour(std::size_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    std::uint8_t* quad = bytes + kInfoHeaderBytes + index * kRgbQuadBytes;
    quad[0] = blue;
    quad[1] = green;
    quad[2] = red;
}

namespace {

std::uint32_t Get32(const std::uint8_t* p) {
    // Widening each byte first keeps the shift by 24 out of a signed int's sign bit.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

std::int32_t PictureHeader::Width() const { return static_cast<std::int32_t>(Get32(bytes + kBiWidth)); }
std::int32_t PictureHeader::Height() const { return static_cast<std::int32_t>(Get32(bytes + kBiHeight)); }

std::uint32_t PictureHeader::ColourCount() const {
    const std::uint32_t used = Get32(bytes + kBiClrUsed);
    // Capping at 256 keeps Size() and views inside the array, whatever Set32 stored.
    return used == 0 || used > kMaxColourCount ? kMaxColourCount : used;
}

ImageView PictureHeader::View(const void* bits) const {
    ImageView view;
    view.width = Width();
    view.height = Height();
    view.colours = bytes + kInfoHeaderBytes;
    view.colourCount = ColourCount();
    view.bits = static_cast<const std::uint8_t*>(bits);
    return view;
}

}  // namespace grp
