/*
 * Checks names for UTF-8 and writes them as hex or in shell quotes. IsUtf8 and QuoteName walk the
 * text one sequence at a time with Utf8Length, whose 0 means that no valid sequence starts at the
 * byte at hand: IsUtf8 stops there, while QuoteName escapes that one byte and tries again at the
 * next. The functions share no state.
 */
#include "tools/names.h"

#include <cstdint>

namespace grp_tool {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t Utf8Length(std::string_view s) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    // Reads the first byte unchecked, so `s` must not be empty; the callers' loop conditions see
    // to that.
    const std::uint8_t c = b(0);
    if (c < 0x80) return 1;
    std::size_t n = 0;
    std::uint32_t min = 0, code = 0;
    // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 and up would pass 0x10FFFF, so
    // neither range is accepted.
    if (c >= 0xC2 && c <= 0xDF) n = 2, min = 0x80, code = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, min = 0x800, code = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, min = 0x10000, code = c & 0x07;
    else return 0;
    if (s.size() < n) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        code = code << 6 | (b(k) & 0x3F);
    }
    // Catches what the lead byte lets through: E0 80 80 decodes to 0, below the 0x800 where three
    // bytes begin. Surrogates are refused too.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

bool IsControl(std::uint8_t c) { return c < 0x20 || c == 0x7F; }

// A byte as the shell's $'...' writes it.
std::string Escaped(std::uint8_t c) {
    switch (c) {
        case '\a': return "\\a";
        case '\b': return "\\b";
        case '\t': return "\\t";
        case '\n': return "\\n";
        case '\v': return "\\v";
        case '\f': return "\\f";
        case '\r': return "\\r";
        case 0x1B: return "\\E";
        default: break;
    }
    // Three octal digits of 2, 3 and 3 bits: 0xFF becomes \377.
    const char digits[] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + (c >> 3 & 7)),
                           static_cast<char>('0' + (c & 7))};
    return std::string(digits, 4);
}

}  // namespace

bool IsUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Utf8Length(text.substr(i));
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string HexBytes(std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(text.size() * 2);
    for (const char ch : text) {
        const auto c = static_cast<std::uint8_t>(ch);
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

std::string QuoteName(std::string_view name) {
    bool plain = IsUtf8(name);
    for (std::size_t i = 0; plain && i < name.size(); ++i) plain = !IsControl(static_cast<std::uint8_t>(name[i]));
    if (plain) return std::string(name);
    // Printable runs in '...'; a single quote as \'; each other byte as $'\n' or $'\ooo'.
    std::string out = "'";
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = Utf8Length(name.substr(i));
        const auto c = static_cast<std::uint8_t>(name[i]);
        if (n == 0 || (n == 1 && IsControl(c))) {
            // Closes the open quote, writes the byte in its own $'...' and opens a new quote, so
            // the loop is inside a quote again.
            out += "'$'" + Escaped(c) + "''";
            ++i;
        } else if (c == '\'') {
            out += "'\\''";
            ++i;
        } else {
            out.append(name.substr(i, n));
            i += n;
        }
    }
    out += "'";
    // 'a'$'\n''' ends in an empty quote: dropped, as GNU tools do.
    if (out.ends_with("'''")) out.resize(out.size() - 2);
    return out;
}

}  // namespace grp_tool
