#include "grp/image_view.h"

namespace grp {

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
