// The records that the host and the plug-in exchange. The host is a 32-bit
// program and lays them out as below; a build with wider pointers keeps the
// same fields in its natural layout (the host never calls such a build).
//
// DPEncodeParam, the save request (read only):
//   offset  0  uint32   cbSize   must be kDPEncodeParamSize (28)
//   offset  4  16 bytes host fields, never read
//   offset 20  pointer  ppInfo   -> cell -> BITMAPINFOHEADER + colour table
//   offset 24  pointer  ppBits   -> cell -> first pixel byte
//
// DPInfo, the plug-in's identity (filled by _DPGetInfo):
//   offset  0  uint32   the host's own word, neither read nor written
//   offset  4  uint32   kPluginCode
//   offset  8..28       pointers to texts: name, file type, extension,
//                       copyright, version, description
#pragma once

#include <cstddef>
#include <cstdint>

namespace plugin {

inline constexpr std::uint32_t kDPEncodeParamSize = 28;
inline constexpr std::uint32_t kPluginCode = 0x2001;

struct DPEncodeParam {
    std::uint32_t cbSize;
    std::uint8_t hostFields[16];
    const void* const* ppInfo;
    const void* const* ppBits;
};

struct DPInfo {
    std::uint32_t dwHost;
    std::uint32_t dwCode;
    const char* pszName;
    const char* pszFileType;
    const char* pszExtension;
    const char* pszCopyright;
    const char* pszVersion;
    const char* pszDescription;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(DPEncodeParam) == kDPEncodeParamSize);
static_assert(offsetof(DPEncodeParam, ppInfo) == 20 && offsetof(DPEncodeParam, ppBits) == 24);
static_assert(sizeof(DPInfo) == 32 && offsetof(DPInfo, pszDescription) == 28);
#endif

// Writes the code and the six texts into `info` (offsets 4 to 28); offset 0
// is left alone. 1, or 0 for a null record.
int FillPluginInfo(DPInfo* info);

}  // namespace plugin
