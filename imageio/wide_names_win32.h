// UTF-8 names as Windows' wide functions take them: the one conversion of the
// Windows files of the readers and the tool (grp.exe runs with UTF-8 names).
#pragma once

#include <windows.h>

#include <string>

namespace grp_tool {

inline std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

}  // namespace grp_tool
