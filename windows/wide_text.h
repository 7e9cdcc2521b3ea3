// Text between a Windows code page (CP_UTF8, 932, the ANSI code page) and
// the wide (UTF-16) strings of Windows' wide functions: the one conversion
// of every Windows file (the saver's file system, the readers' input file,
// grp.exe's seam, the hosts). Header only, on <windows.h> alone, so that
// any floor may include it.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace grp_windows {

// `text` (code page `codePage`) as UTF-16; empty when it is empty or, with
// `flags` MB_ERR_INVALID_CHARS, when it holds bytes that are not text of
// that code page.
inline std::wstring ToWide(std::string_view text, UINT codePage, DWORD flags = 0) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// UTF-16 `wide` in code page `codePage` (characters it lacks as the code page's default character).
inline std::string FromWide(std::wstring_view wide, UINT codePage) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
    return text;
}

}  // namespace grp_windows
