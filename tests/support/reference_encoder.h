// A second GRP encoder, written the simple way: split each row into maximal
// stretches of equal pixels, then cut each stretch into runs of at most 126,
// a leftover single pixel being a literal. Tests compare the library with it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace grp_test {

inline std::vector<std::uint8_t> ReferenceEncode(std::span<const std::uint8_t> topFirst, std::int64_t width,
                                                 std::int64_t height) {
    std::vector<std::uint8_t> out;
    for (std::int64_t r = 0; r < height; ++r) {
        const std::uint8_t* row = topFirst.data() + r * width;
        for (std::int64_t i = 0; i < width;) {
            std::int64_t same = 1;
            while (i + same < width && row[i + same] == row[i]) ++same;
            for (std::int64_t left = same; left > 0;) {
                const std::int64_t piece = left > 126 ? 126 : left;
                out.push_back(row[i]);
                if (piece > 1) out.push_back(static_cast<std::uint8_t>(0x80 + piece));
                left -= piece;
            }
            i += same;
        }
        out.push_back(0xFF);
    }
    out.push_back(0xFF);
    return out;
}

}  // namespace grp_test
