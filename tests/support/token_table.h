// The encoder's token table: rows of pixels and the tokens each must give
// (a run of 2..126 as value and count 0x80 + n, longer runs cut at 126, a
// lone pixel as a literal), with the row end 0xFF. Shared by the row test
// and the test of every code path, which plants each row at every position
// of a vector block.
#pragma once

#include <cstdint>
#include <vector>

namespace grp_test {

struct TokenCase {
    const char* name;
    std::vector<std::uint8_t> row;
    std::vector<std::uint8_t> tokens;  // with the row end
};

inline std::vector<TokenCase> TokenCases() {
    const auto repeat = [](std::uint8_t v, std::size_t n) { return std::vector<std::uint8_t>(n, v); };
    return {
        {"pair then literal", {5, 5, 7}, {0x05, 0x82, 0x07, 0xFF}},
        {"literal then pair ending the row", {5, 7, 7}, {0x05, 0x07, 0x82, 0xFF}},
        {"one pixel", {0x7F}, {0x7F, 0xFF}},
        {"empty row", {}, {0xFF}},
        {"run of 2", repeat(9, 2), {9, 0x82, 0xFF}},
        {"run of 3", repeat(9, 3), {9, 0x83, 0xFF}},
        {"run of 125", repeat(9, 125), {9, 0xFD, 0xFF}},
        {"run of 126", repeat(9, 126), {9, 0xFE, 0xFF}},
        {"127: cut, then a literal", repeat(9, 127), {9, 0xFE, 9, 0xFF}},
        {"128: cut, then a pair", repeat(9, 128), {9, 0xFE, 9, 0x82, 0xFF}},
        {"252", repeat(0, 252), {0, 0xFE, 0, 0xFE, 0xFF}},
        {"253", repeat(0, 253), {0, 0xFE, 0, 0xFE, 0, 0xFF}},
        {"alternating", {1, 2, 1, 2}, {1, 2, 1, 2, 0xFF}},
        {"index 127 in a run", repeat(0x7F, 4), {0x7F, 0x84, 0xFF}},
        {"pairs back to back", {3, 3, 4, 4, 3, 3}, {3, 0x82, 4, 0x82, 3, 0x82, 0xFF}},
    };
}

}  // namespace grp_test
