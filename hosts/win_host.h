// What our Windows hosts of the real DLLs share: texts converted by Windows
// itself, the DLLs found beside the program, the records they are called
// with, and whole files read and written at once.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "windows/wide_text.h"

namespace win_host {

// `text` from code page `from` to code page `to`; `flags` go to the first
// conversion (MB_ERR_INVALID_CHARS: "" for bytes that are not text of `from`).
inline std::string Convert(const char* text, UINT from, DWORD flags, UINT to) {
    return grp_windows::FromWide(grp_windows::ToWide(text, from, flags), to);
}

// A UTF-8 text in Shift_JIS, as the DLLs write their texts.
inline std::string Cp932(const char* utf8) { return Convert(utf8, CP_UTF8, MB_ERR_INVALID_CHARS, 932); }

// A Shift_JIS text as UTF-8, for the terminal.
inline std::string Utf8(const char* cp932) { return Convert(cp932, 932, 0, CP_UTF8); }

// The path of `file` in this program's folder.
inline std::string BesideThisProgram(const char* file) {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string self(path);
    return self.substr(0, self.find_last_of('\\') + 1) + file;
}

template <typename Fn>
Fn Find(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The import plug-in's picture record and entry points.
#pragma pack(push, 1)
struct PictureInfo {
    std::int32_t left, top, width, height;
    std::uint16_t xDensity, yDensity;
    std::int16_t colorDepth;
    HLOCAL hInfo;
};
#pragma pack(pop)
static_assert(sizeof(PictureInfo) == 26);

using GetPluginInfoFn = int(__stdcall*)(int, char*, int);
using IsSupportedFn = int(__stdcall*)(const char*, DWORD);
using GetPictureInfoFn = int(__stdcall*)(const char*, long, unsigned, PictureInfo*);
using GetPictureFn = int(__stdcall*)(const char*, long, unsigned, HANDLE*, HANDLE*, FARPROC, long);

// The saver's request record as the host lays it: 28 bytes, the picture's two
// cells handed over through double pointers. `hostFields` fills bytes 4 to 19,
// which the plug-in never reads. Never copied: the record points into it.
struct SaveRequest {
    std::uint8_t record[28] = {};
    const void* infoCell = nullptr;
    const void* bitsCell = nullptr;

    SaveRequest(const void* info, const void* bits, std::uint32_t cbSize = 28, std::uint8_t hostFields = 0) {
        infoCell = info;
        bitsCell = bits;
        const auto infoAddress = reinterpret_cast<std::uintptr_t>(&infoCell);
        const auto bitsAddress = reinterpret_cast<std::uintptr_t>(&bitsCell);
        std::memcpy(record, &cbSize, 4);
        std::memset(record + 4, hostFields, 16);
        std::memcpy(record + 20, &infoAddress, 4);
        std::memcpy(record + 24, &bitsAddress, 4);
    }
    SaveRequest(const SaveRequest&) = delete;
    SaveRequest& operator=(const SaveRequest&) = delete;
};

// The whole file; empty if it cannot be read.
inline std::vector<std::uint8_t> ReadBytes(const std::string& name) {
    std::vector<std::uint8_t> bytes;
    if (std::FILE* f = std::fopen(name.c_str(), "rb")) {
        std::uint8_t block[65536];
        std::size_t n;
        while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + n);
        std::fclose(f);
    }
    return bytes;
}

// Writes the whole file; false if it cannot be opened.
inline bool WriteBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr) return false;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return true;
}

}  // namespace win_host
