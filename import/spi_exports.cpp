// The plug-in's five entry points, __stdcall, exported by their plain names
// through ifgrp.def:
//   GetPluginInfo  -> SpiGetPluginInfo   (ordinal 1)
//   IsSupported    -> SpiIsSupported     (ordinal 2)
//   GetPictureInfo -> SpiGetPictureInfo  (ordinal 3)
//   GetPicture     -> SpiGetPicture      (ordinal 4)
//   GetPreview     -> SpiGetPreview      (ordinal 5)
// Nothing is thrown into the host, and nothing is kept between calls.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "import/grp_head.h"
#include "import/load_picture.h"
#include "import/spi_records.h"
#include "import/texts.h"

namespace {

// The head of an open file from its current position, zero-filled past its
// end; the position is put back. False when the handle cannot be read.
bool ReadHead(HANDLE file, std::uint8_t (&head)[ifgrp::kHeadBytes]) {
    std::memset(head, 0, sizeof head);
    LARGE_INTEGER zero{}, here;
    if (!SetFilePointerEx(file, zero, &here, FILE_CURRENT)) return false;
    DWORD total = 0;
    bool ok = true;
    while (total < sizeof head) {
        DWORD got = 0;
        if (!::ReadFile(file, head + total, static_cast<DWORD>(sizeof head - total), &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        total += got;
    }
    return SetFilePointerEx(file, here, nullptr, FILE_BEGIN) && ok;
}

}  // namespace

extern "C" int __stdcall SpiGetPluginInfo(int infoNo, char* buf, int bufLen) {
    return ifgrp::CopyInfoText(ifgrp::PluginInfoText(infoNo), buf, bufLen);
}

extern "C" int __stdcall SpiIsSupported(const char* fileName, DWORD dw) {
    try {
        if (!ifgrp::HasGrpExtension(fileName)) return 0;
    } catch (...) {
        return 0;
    }
    std::uint8_t head[ifgrp::kHeadBytes];
    if ((dw & 0xFFFF0000u) == 0) {
        if (!ReadHead(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(dw)), head)) return 0;
    } else {
        std::memcpy(head, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(dw)), sizeof head);
    }
    return ifgrp::IsGrpHead(head, sizeof head) ? 1 : 0;
}

extern "C" int __stdcall SpiGetPictureInfo(const char* buf, long len, unsigned int flag, ifgrp::PictureInfo* info) {
    if (info == nullptr) return ifgrp::kOtherError;
    try {
        return ifgrp::ReadPictureInfo(buf, len, flag, *info).result;
    } catch (const std::bad_alloc&) {
        return ifgrp::kOutOfMemory;
    } catch (...) {
        return ifgrp::kOtherError;
    }
}

extern "C" int __stdcall SpiGetPicture(const char* buf, long len, unsigned int flag, HANDLE* pHBInfo, HANDLE* pHBm,
                                       FARPROC progress, long lData) {
    try {
        return ifgrp::ReadPicture(buf, len, flag, reinterpret_cast<HLOCAL*>(pHBInfo), reinterpret_cast<HLOCAL*>(pHBm),
                                  reinterpret_cast<ifgrp::ProgressFn>(reinterpret_cast<void*>(progress)), lData)
            .result;
    } catch (const std::bad_alloc&) {
        return ifgrp::kOutOfMemory;
    } catch (...) {
        return ifgrp::kOtherError;
    }
}

extern "C" int __stdcall SpiGetPreview(const char*, long, unsigned int, HANDLE*, HANDLE*, FARPROC, long) {
    return ifgrp::kNotImplemented;
}
