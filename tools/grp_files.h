// The files decode and info read: a GRP file (or standard input for "-"),
// and the palette file beside it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "grp/grp_image.h"
#include "grp/palette.h"
#include "tools/platform.h"

namespace grp_tool {

// "-" as a file name: standard input (decode, info) or standard output (decode -o).
inline bool IsStdio(const std::string& name) { return name == "-"; }

// The palette file a save of `imageFile` writes, under this system's path
// limit; empty when there is none (also for standard input).
std::string DefaultPaletteName(const std::string& imageFile);

// False with the reason ("Is a directory", "not a regular file (a FIFO)")
// when `path` exists and is not a regular file; true otherwise (a missing
// file is the reader's to report).
bool IsPaletteFileKind(const std::string& path, std::string& why);

// What became of reading a palette file. `why` says it for all but kValid:
// the OS reason for kMissing and kUnreadable ("Permission denied", "Is a
// directory", "not a regular file (a FIFO)"), the size for kInvalid.
enum class PaletteState { kMissing, kUnreadable, kInvalid, kValid };
PaletteState LoadPalette(const std::string& path, std::array<grp::Rgb, grp::kPaletteEntries>& colours, std::string& why);

// A GRP file as the tool read it (the import plug-in's LoadGrp is its own).
struct GrpFile {
    std::uint64_t bytes = 0;  // size of the file
    grp::DecodedGrp image;
};

// Reads and decodes a GRP file ("-": standard input); false with a one-line `error`.
bool ReadGrpFile(const std::string& file, GrpFile& loaded, std::string& error);

}  // namespace grp_tool
