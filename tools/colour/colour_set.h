// The set of distinct 24-bit colours of one or more pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imageio/picture.h"

namespace grp_tool {

inline std::uint32_t ColourKey(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | b;
}

// Which of the 2^24 colours occur: 2 MiB, however large the picture.
class ColourSet {
public:
    ColourSet() : bits_(std::size_t{1} << 18, 0) {}
    void Add(std::uint32_t key) {
        std::uint64_t& word = bits_[key >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (key & 63);
        count_ += (word & bit) == 0;
        word |= bit;
    }
    std::uint64_t count() const { return count_; }
    // The colours in ascending order of their key.
    std::vector<Rgba> Sorted() const {
        std::vector<Rgba> out;
        for (std::size_t w = 0; w < bits_.size(); ++w) {
            for (std::uint64_t word = bits_[w]; word != 0; word &= word - 1) {
                const auto key = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(word)));
                out.push_back({static_cast<std::uint8_t>(key >> 16), static_cast<std::uint8_t>(key >> 8),
                               static_cast<std::uint8_t>(key), 255});
            }
        }
        return out;
    }

private:
    std::vector<std::uint64_t> bits_;
    std::uint64_t count_ = 0;
};

}  // namespace grp_tool
