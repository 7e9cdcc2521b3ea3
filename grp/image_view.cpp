#include "grp/image_view.h"

#include <cstring>

namespace grp {

namespace {

std::int32_t ReadInt32Le(const std::uint8_t* p) {
    const std::uint32_t v = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                            std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    std::int32_t s;
    std::memcpy(&s, &v, sizeof s);
    return s;
}

}  // namespace

ImageView MakeImageView(const void* info, const void* bits) {
    const auto* header = static_cast<const std::uint8_t*>(info);
    ImageView view;
    view.width = ReadInt32Le(header + 4);
    view.height = ReadInt32Le(header + 8);
    view.colours = header + kInfoHeaderBytes;
    view.bits = static_cast<const std::uint8_t*>(bits);
    return view;
}

std::int64_t PictureRowCount(const ImageView& view) {
    const std::int64_t h = view.height;
    return h < 0 ? -h : h;
}

std::int64_t PictureWidth(const ImageView& view) { return view.width > 0 ? view.width : 0; }

std::int64_t RowStride(const ImageView& view) { return (PictureWidth(view) + 3) & ~std::int64_t{3}; }

const std::uint8_t* PictureRow(const ImageView& view, std::int64_t row) {
    // Bottom-up (positive height): the top picture row is the last memory row.
    const std::int64_t memoryRow = view.height < 0 ? row : PictureRowCount(view) - 1 - row;
    return view.bits + static_cast<std::ptrdiff_t>(memoryRow * RowStride(view));
}

}  // namespace grp
