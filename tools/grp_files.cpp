/*
 * Reads a GRP file and the palette file beside it, and turns what goes wrong into a short reason
 * for the user. LoadPalette checks what kind of file the path names before it opens it, then reads
 * and decodes, and sorts the outcome into a PaletteState. ReadGrpFile opens the file under a size
 * limit, decodes it and words the failure. The functions share no state; results and reasons go
 * out through reference parameters.
 */
#include "tools/grp_files.h"

#include <cerrno>
#include <cstring>

#include "grp/palette_name.h"
#include "imageio/input_file.h"
#include "imageio/input_formats.h"
#include "saver/save_grp.h"
#include "tools/messages.h"
#include "tools/platform.h"

namespace grp_tool {

std::string DefaultPaletteName(const std::string& imageFile) {
    if (IsStdio(imageFile)) return "";
    return grp::MakePaletteName(imageFile, ToolSaveOptions().names);
}

bool IsPaletteFileKind(const std::string& path, std::string& why) {
    int error = 0;
    switch (KindOf(path, error)) {
        case FileKind::kDirectory: why = std::strerror(EISDIR); return false;
        // A FIFO or device is not read: it could block or never end.
        case FileKind::kFifo: why = Tr("not a regular file (a FIFO)"); return false;
        case FileKind::kOther: why = Tr("not a regular file"); return false;
        case FileKind::kAbsent:
        case FileKind::kUnknown:
        case FileKind::kRegular: break;
    }
    return true;
}

PaletteState LoadPalette(const std::string& path, std::array<grp::Rgb, grp::kPaletteEntries>& colours, std::string& why) {
    // An empty path is what DefaultPaletteName gives for standard input.
    if (path.empty()) {
        why = Tr("standard input has no palette file beside it");
        return PaletteState::kMissing;
    }
    int error = 0;
    const FileKind kind = KindOf(path, error);
    // These two are settled first, because IsPaletteFileKind lets them through as true and their
    // reason is in `error`.
    if (kind == FileKind::kAbsent || kind == FileKind::kUnknown) {
        why = std::strerror(error);
        return kind == FileKind::kAbsent ? PaletteState::kMissing : PaletteState::kUnreadable;
    }
    if (!IsPaletteFileKind(path, why)) return PaletteState::kUnreadable;
    // One byte more than a valid file has, so that a longer one shows without being read whole:
    // 300 bytes on disk stop at 257 here, while 255 are reported as "255 bytes, not 256".
    std::uint8_t bytes[grp::kPaletteFileBytes + 1];
    std::size_t have = 0;
    if (const int failed = ReadAtMost(path, bytes, sizeof bytes, have)) {
        why = std::strerror(failed);
        return PaletteState::kUnreadable;
    }
    if (!grp::DecodePaletteFile(bytes, have, colours)) {
        why = have > grp::kPaletteFileBytes ? Tr("longer than 256 bytes") : Tr("{1} bytes, not 256", {std::to_string(have)});
        return PaletteState::kInvalid;
    }
    return PaletteState::kValid;
}

bool ReadGrpFile(const std::string& file, GrpFile& loaded, std::string& error) {
    InputFile bytes;
    if (!bytes.Open(file, grp::kMaxGrpFileBytes, error)) return false;
    loaded.bytes = bytes.size();
    const grp::DecodeResult result = grp::DecodeGrpImage(bytes.data(), bytes.size(), loaded.image);
    // Tested before the other failures: it says nothing about the file, which would otherwise be
    // called invalid.
    if (result.status == grp::GrpStatus::kOutOfMemory) {
        error = Tr("out of memory");
        return false;
    }
    if (result.status != grp::GrpStatus::kOk) {
        // A picture given where a GRP file belongs is named as what it is.
        if (const InputFormat* format = FindInputFormat(bytes.data(), bytes.size())) {
            error = Tr("a {1} file, not a GRP file", {std::string(format->name)});
            return false;
        }
        error = Tr("not a valid GRP image: {1} at byte offset {2}", {grp::DescribeGrpStatus(result.status), std::to_string(result.offset)});
        return false;
    }
    return true;
}

}  // namespace grp_tool
