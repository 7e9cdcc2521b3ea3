// File names in the tool's lines. A name is bytes; one that holds a control
// character or bytes that are not UTF-8 is quoted the way GNU tools quote
// for a shell ('a'$'\n''b'), so that every report stays one line and two
// names never print alike. Other names are printed as they are.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace grp_tool {

std::string QuoteName(std::string_view name);

// True when `text` is well-formed UTF-8.
bool IsUtf8(std::string_view text);

// The bytes of `text` in lower-case hexadecimal, two digits a byte.
std::string HexBytes(std::string_view text);

// A path for std::filesystem from a name of the tool (UTF-8 on Windows, where
// a narrow string would be taken in the ANSI code page), and back.
inline std::filesystem::path PathOf(std::string_view name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}
inline std::string NameOf(const std::filesystem::path& path) {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

// True for a character that separates folders in a name: '/', and also '\'
// where that is the platform's own separator.
inline bool IsSeparator(char c) { return c == '/' || c == static_cast<char>(std::filesystem::path::preferred_separator); }

// A folder the user named, for joining names to: without the separators
// that repeat at its end ("out//" is "out/"), so that a joined name has one.
inline std::filesystem::path FolderPathOf(std::string_view folder) {
    while (folder.size() >= 2 && IsSeparator(folder.back()) && IsSeparator(folder[folder.size() - 2])) folder.remove_suffix(1);
    return PathOf(folder);
}

}  // namespace grp_tool
