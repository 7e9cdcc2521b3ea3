// Every size limit of the project in one place, each with its reason. Readers
// check what a file or a caller claims against these before they allocate
// anything for it; nothing is sized by a claim alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace grp {

// --- GRP pictures (the decoder, the save, the import plug-in) --------------

// The widest row: biWidth of the DIB a picture is handed over in is a signed
// 32-bit number.
inline constexpr std::int64_t kMaxGrpWidth = 0x7FFFFFFF;
// The most pixels of one picture: 1 GiB of indices, which a 32-bit process
// (the host, a viewer) can still hold once.
inline constexpr std::int64_t kMaxGrpPixels = std::int64_t{1} << 30;
// The most rows: 2^24 (16,777,216), also for rows of width 0, so that a file
// or a header of empty rows is bounded like any other picture (each row still
// costs one byte on the disk).
inline constexpr std::int64_t kMaxGrpRows = std::int64_t{1} << 24;
// The largest GRP file a reader takes: every pixel a literal (one byte), one
// end byte a row, the picture's end byte. Anything longer cannot be a picture
// within the limits above.
inline constexpr std::uint64_t kMaxGrpFileBytes =
    static_cast<std::uint64_t>(kMaxGrpPixels) + static_cast<std::uint64_t>(kMaxGrpRows) + 1;

// --- The host's request record (the saver DLL) -----------------------------

// The longest DIB header the save accepts: BITMAPINFOHEADER is 40 bytes, the
// V4 and V5 forms 108 and 124; anything past a KiB is not a header.
inline constexpr std::uint32_t kMaxHostHeaderBytes = 1024;

// --- The import plug-in ----------------------------------------------------

// The most bytes of pixels of the DIB handed to a viewer: its size field
// (biSizeImage) and the viewer's allocation are 32-bit signed.
inline constexpr std::uint64_t kMaxDibBitsBytes = 0x7FFFFFFF;

// --- Pictures the tool reads (PNG, GIF, BMP, ...) --------------------------

// The most pixels of an input picture: 2^28, e.g. 16384 x 16384; a
// true-colour one is then 1 GiB in memory.
inline constexpr std::uint64_t kMaxInputPixels = std::uint64_t{1} << 28;
// The longest side of an input picture: 2^24, so that a strip such as
// 16,777,216 x 16 is still read; the pixel count above bounds its area.
inline constexpr std::uint32_t kMaxInputSide = std::uint32_t{1} << 24;
// An input file is read up to four bytes a pixel of that count plus a MiB of
// headers, palettes and metadata (imageio/input_formats.cpp): no file of a
// picture within the limits is larger.

// --- File names ------------------------------------------------------------

// Windows' path limit (MAX_PATH), terminator included: the DLLs take names of
// at most this many bytes, as the host's own buffers hold them.
inline constexpr std::size_t kWindowsMaxPath = 260;
// A POSIX system's path limit where <limits.h> gives no PATH_MAX.
inline constexpr std::size_t kPosixFallbackMaxPath = 4096;

}  // namespace grp
