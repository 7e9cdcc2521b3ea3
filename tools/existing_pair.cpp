#include "tools/existing_pair.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <new>
#include <span>
#include <vector>

#include "grp/byte_sink.h"
#include "grp/grp_image.h"
#include "grp/limits.h"
#include "grp/palette.h"
#include "grp/pixel_buffer.h"
#include "imageio/input_file.h"
#include "tools/names.h"

namespace grp_tool {

namespace {

// True when `path` is a plain file (not through a link) holding exactly `bytes`.
bool Holds(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::symlink_status(PathOf(path), ec);
    if (ec || status.type() != std::filesystem::file_type::regular) return false;
    if (std::filesystem::file_size(PathOf(path), ec) != bytes.size() || ec) return false;
    InputFile file;
    std::string error;
    if (!file.Open(path, bytes.size(), error) || file.size() != bytes.size()) return false;
    return std::equal(bytes.begin(), bytes.end(), file.data());
}

}  // namespace

ExistingPair CompareWithSaved(const grp::ImageView& view, const std::string& image, const std::string& palette) {
    // No palette file (a new pair): nothing to compare, nothing to build.
    std::error_code ec;
    if (std::filesystem::symlink_status(PathOf(palette), ec).type() != std::filesystem::file_type::regular) {
        return ExistingPair::kDifferent;
    }
    try {
        std::vector<std::uint8_t> paletteBytes;
        {
            grp::ByteSink out(paletteBytes);
            grp::WritePaletteFile(view, out);
            if (!out.Finish()) return ExistingPair::kDifferent;
        }
        if (!Holds(palette, paletteBytes)) return ExistingPair::kDifferent;
        // The image into a block that is never zero-filled, with room for the
        // file there (a rerun's is the same size), so that it grows at most once.
        grp::PixelBuffer imageBytes;
        {
            std::error_code sizeError;
            const std::uintmax_t there = std::filesystem::file_size(PathOf(image), sizeError);
            if (!sizeError && there < grp::kMaxGrpFileBytes) static_cast<void>(imageBytes.Reserve(static_cast<std::size_t>(there) + 1));
            grp::ByteSink out(imageBytes);
            grp::EncodeGrpImage(view, out);
            if (!out.Finish()) return ExistingPair::kSamePalette;
        }
        return Holds(image, {imageBytes.data(), imageBytes.size()}) ? ExistingPair::kSame : ExistingPair::kSamePalette;
    } catch (const std::bad_alloc&) {
        return ExistingPair::kDifferent;  // the save then says what it can
    }
}

}  // namespace grp_tool
