#include "tools/colour/palette_options.h"

#include <array>
#include <new>

#include "grp/palette.h"
#include "tools/colour/colour_reduction.h"
#include "tools/colour/colour_set.h"
#include "imageio/input_file.h"
#include "imageio/input_formats.h"

namespace grp_tool {

bool LoadPaletteFile(const std::string& path, FixedPalette& palette, std::string& error) {
    InputFile file;
    if (!file.Open(path, grp::kPaletteFileBytes, error)) {
        if (error.starts_with("larger")) error = "not a palette file: longer than 256 bytes";
        return false;
    }
    std::array<grp::Rgb, grp::kPaletteEntries> colours;
    if (!grp::DecodePaletteFile(file.data(), file.size(), colours)) {
        error = "not a palette file: " + std::to_string(file.size()) + " bytes, not 256";
        return false;
    }
    palette.colours.clear();
    for (const grp::Rgb& c : colours) palette.colours.push_back({c.red, c.green, c.blue, 255});
    palette.origin = path;
    return true;
}

bool BuildSharedPalette(const std::vector<std::string>& inputs, const ReadLimits& limits, const ColourOptions& options,
                        FixedPalette& palette, std::string& note, std::string& error) {
    try {
        ColourSet colours;
        SharedHistogram histogram;
        std::size_t pictures = 0;
        for (const std::string& input : inputs) {
            InputFile file;
            Picture picture;
            std::string ignored;
            std::vector<std::string> notes;
            if (!ReadInputPicture(input, limits, file, picture, ignored) || !ApplyBackground(picture, options, notes, ignored)) {
                continue;
            }
            if (picture.indexed) picture.palette.resize(256, Rgba{0, 0, 0, 255});
            std::array<bool, 256> used{};
            for (std::int64_t y = 0; y < picture.height; ++y) {
                const std::uint8_t* p = picture.Row(y);
                if (picture.indexed) {
                    for (std::int32_t x = 0; x < picture.width; ++x) used[p[x]] = true;
                } else {
                    for (std::int32_t x = 0; x < picture.width; ++x, p += 4) colours.Add(ColourKey(p[0], p[1], p[2]));
                }
            }
            for (std::size_t e = 0; picture.indexed && e < 256; ++e) {
                if (used[e]) colours.Add(ColourKey(picture.palette[e].r, picture.palette[e].g, picture.palette[e].b));
            }
            if (options.colours > 0) {
                std::unique_ptr<std::uint8_t[]> buffer;
                RgbaRows rows;
                if (!PictureRgbaRows(picture, buffer, rows, error) || !histogram.Add(rows, error)) {
                    error = input + ": " + error;
                    return false;
                }
            }
            ++pictures;
        }
        palette.origin = "the shared palette";
        const std::uint64_t limit = options.colours > 0 ? static_cast<std::uint64_t>(options.colours) : kGrpColours;
        if (colours.count() <= limit) {
            palette.colours = colours.Sorted();
            note = "shared palette: the " + FormatCount(colours.count()) + " colours of " + FormatCount(pictures) +
                   (pictures == 1 ? " picture" : " pictures");
            return true;
        }
        if (options.colours == 0) {
            error = "the inputs have " + FormatCount(colours.count()) + " colours together; one palette holds " +
                    std::to_string(kGrpColours) + ": use --colors " + std::to_string(kGrpColours);
            return false;
        }
        if (!histogram.Quantize(options.colours, palette.colours, error)) return false;
        note = "shared palette: " + FormatCount(colours.count()) + " colours of " + FormatCount(pictures) +
               " pictures reduced to " + std::to_string(palette.colours.size()) + " (--colors " +
               std::to_string(options.colours) + ", 5 bits a channel)";
        return true;
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
}

}  // namespace grp_tool
