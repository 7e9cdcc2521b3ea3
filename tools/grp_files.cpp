#include "tools/grp_files.h"

#include "grp/palette_name.h"
#include "saver/save_grp.h"
#include "tools/platform.h"

namespace grp_tool {

std::string DefaultPaletteName(const std::string& imageFile) {
    if (IsStdio(imageFile)) return "";
    return grp::MakePaletteName(imageFile, ToolSaveOptions().names);
}

PaletteState LoadPalette(const std::string& path, std::array<grp::Rgb, grp::kPaletteEntries>& colours) {
    if (path.empty()) return PaletteState::kMissing;
    if (KindOf(path) != FileKind::kRegular) return PaletteState::kMissing;
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!ReadWholeFile(path, grp::kPaletteFileBytes, bytes, error)) return PaletteState::kInvalid;
    return grp::DecodePaletteFile(bytes.data(), bytes.size(), colours) ? PaletteState::kValid : PaletteState::kInvalid;
}

bool ReadGrpFile(const std::string& file, GrpFile& loaded, std::string& error) {
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeFile(file, grp::kMaxGrpFileBytes, bytes, error)) return false;
    loaded.bytes = bytes.size();
    const grp::DecodeResult result = grp::DecodeGrpImage(bytes.data(), bytes.size(), loaded.image);
    if (result.status == grp::GrpStatus::kOutOfMemory) {
        error = "out of memory";
        return false;
    }
    if (result.status != grp::GrpStatus::kOk) {
        error = std::string("not a valid GRP image: ") + grp::DescribeGrpStatus(result.status) + " at byte offset " +
                std::to_string(result.offset);
        return false;
    }
    return true;
}

}  // namespace grp_tool
