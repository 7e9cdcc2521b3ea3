#include "import/grp_head.h"

#include <string>

#include "grp/grp_image.h"
#include "grp/palette_name.h"

namespace ifgrp {

bool HasGrpExtension(const char* fileName) {
    if (fileName == nullptr) return false;
    const std::string stored = grp::StoredFileName(fileName, grp::FileNameRules::Windows());
    if (stored.size() < 4) return false;
    const char* ext = stored.data() + stored.size() - 4;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return ext[0] == '.' && lower(ext[1]) == 'g' && lower(ext[2]) == 'r' && lower(ext[3]) == 'p';
}

namespace {

bool OnlyZeros(const std::uint8_t* from, const std::uint8_t* end) {
    for (; from < end; ++from) {
        if (*from != 0) return false;
    }
    return true;
}

}  // namespace

// The decoder's grammar, walked without storing pixels. A 0xFF at a row
// start ends the picture once rows have pixels; before that it is an empty
// row unless only the zero fill follows it (the one-byte file "FF", or the
// last 0xFF of "FF FF FF").
bool IsGrpHead(const std::uint8_t* head, std::size_t size) {
    const std::uint8_t* const end = head + size;
    std::int64_t width = -1;  // unknown until the first row ends
    std::int64_t inRow = 0;   // pixels of the current row so far
    bool rowStart = true;
    bool valueOpen = false;   // the byte before is a value that a count may follow
    for (const std::uint8_t* at = head; at < end; ++at) {
        const std::uint8_t b = *at;
        if (b == grp::kRowEnd) {
            if (rowStart) {
                if (width > 0 || OnlyZeros(at + 1, end)) return OnlyZeros(at + 1, end);
                width = 0;  // an empty row
                continue;
            }
            if (width < 0) width = inRow;
            if (inRow != width) return false;
            inRow = 0;
            rowStart = true;
            valueOpen = false;
            continue;
        }
        if (b <= grp::kMaxPixelIndex) {
            ++inRow;
            valueOpen = true;
        } else {
            const int n = b - grp::kRunFlag;
            if (!valueOpen || n < 2) return false;  // at a row start, after a count, 0x80, 0x81
            inRow += n - 1;
            valueOpen = false;
        }
        rowStart = false;
        if (width >= 0 && inRow > width) return false;
    }
    return true;
}

}  // namespace ifgrp
