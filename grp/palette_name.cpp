#include "grp/palette_name.h"

namespace grp {

namespace {

bool IsShiftJisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

bool IsSeparator(unsigned char c) { return c == '\\' || c == '/'; }

// Start of the last component and the last '.' in it after its first
// character (`name.size()` when there is none). Whole characters are walked,
// so that a trail byte 0x5C ('\') of a double-byte character never counts.
struct LastComponent {
    std::size_t start = 0;
    std::size_t dot = 0;
};

LastComponent FindLastComponent(std::string_view name, NameCharset charset) {
    LastComponent last{0, name.size()};
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (charset == NameCharset::kShiftJis && IsShiftJisLead(c) && i + 1 < name.size()) {
            i += 2;
            continue;
        }
        if (IsSeparator(c)) {
            last.start = i + 1;
            last.dot = name.size();
        } else if (c == '.' && i > last.start) {
            last.dot = i;
        }
        ++i;
    }
    return last;
}

}  // namespace

std::string StoredFileName(std::string_view name, const FileNameRules& rules) {
    if (!rules.windowsNames) return std::string(name);
    const std::size_t start = FindLastComponent(name, rules.charset).start;
    std::size_t end = name.size();
    // Dots and spaces are single-byte characters and never trail bytes, so
    // cutting them from the end never splits a character.
    while (end > start && (name[end - 1] == '.' || name[end - 1] == ' ')) --end;
    return std::string(name.substr(0, end));
}

std::string MakePaletteName(std::string_view imageName, const FileNameRules& rules) {
    static constexpr std::string_view kExtension = ".pal";
    const std::string stored = StoredFileName(imageName, rules);
    const LastComponent last = FindLastComponent(stored, rules.charset);
    if (last.start == stored.size()) return {};                        // no file name at all
    if (last.dot + kExtension.size() + 1 > rules.maxPathBytes) return {};  // +1: the terminator
    return stored.substr(0, last.dot) + std::string(kExtension);
}

bool SameNameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

}  // namespace grp
