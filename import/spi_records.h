// The records and result codes of the import plug-in interface ("00IN") as
// hosts lay them out: 32-bit, packed to 1 byte, every function __stdcall.
#pragma once

#include <windows.h>

#include <cstdint>

namespace ifgrp {

// Results of GetPictureInfo, GetPicture and GetPreview.
enum SpiResult : int {
    kNotImplemented = -1,
    kSuccess = 0,
    kStopped = 1,        // the progress callback asked to stop
    kDamaged = 3,        // the bytes are not a valid GRP image
    kOutOfMemory = 4,
    kMemoryError = 5,    // a memory handle could not be locked
    kCannotRead = 6,     // the file cannot be opened or read
    kOtherError = 8,     // bad arguments, a picture with no pixels
};

// The low three bits of `flag`: what `buf` is. The other bits are reserved.
inline constexpr unsigned kInputMask = 7;
inline constexpr unsigned kInputFile = 0;    // buf: a file name; len: where the picture starts in it
inline constexpr unsigned kInputMemory = 1;  // buf: the file's bytes; len: their number

#pragma pack(push, 1)
struct PictureInfo {
    std::int32_t left, top;          // placement: always 0, 0
    std::int32_t width, height;      // pixels
    std::uint16_t xDensity, yDensity;  // 0: unknown
    std::int16_t colorDepth;         // bits per pixel: 8
    HLOCAL hInfo;                    // text in the picture: none (NULL)
};
#pragma pack(pop)
static_assert(sizeof(PictureInfo) == 26, "the host's layout");

// int __stdcall progress(int nNum, int nDenom, long lData): non-zero = stop.
using ProgressFn = int(__stdcall*)(int num, int denom, long data);

}  // namespace ifgrp
