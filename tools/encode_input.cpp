#include "tools/encode_input.h"

#include <cstring>

#include "imageio/input_formats.h"
#include "tools/colour/palette_options.h"

namespace grp_tool {

bool BeginEncodeRun(const std::vector<std::string>& inputs, const std::string& paletteFile, bool sharedPalette,
                    EncodeSettings& settings, std::vector<std::string>& notes, std::string& error) {
    if (!paletteFile.empty()) {
        FixedPalette palette;
        if (!LoadPaletteFile(paletteFile, palette, error)) {
            error = paletteFile + ": " + error;
            return false;
        }
        settings.palette = std::move(palette);
    } else if (sharedPalette) {
        FixedPalette palette;
        std::string note;
        if (!BuildSharedPalette(inputs, settings.limits, settings.colours, palette, note, error)) return false;
        notes.push_back(note);
        settings.palette = std::move(palette);
    }
    return true;
}

grp::ImageView PreparedInput::View() const {
    grp::ImageView view;
    view.width = prepared.width;
    view.height = prepared.bottomUp ? prepared.height : -prepared.height;
    view.colours = colourTable.data();
    view.colourCount = kGrpColours;
    view.bits = prepared.bits;
    return view;
}

bool PrepareInput(const std::string& path, const EncodeSettings& settings, PreparedInput& input, std::string& error) {
    if (!ReadInputPicture(path, settings.limits, input.file, input.picture, error)) return false;
    input.prepared.notes = std::move(input.picture.notes);
    if (!PreparePicture(input.picture, settings.colours, settings.palette ? &*settings.palette : nullptr, input.prepared,
                        error)) {
        return false;
    }
    const PreparedPicture& p = input.prepared;
    for (std::size_t k = 0; k < kGrpColours; ++k) {
        std::uint8_t* q = input.colourTable.data() + grp::kRgbQuadBytes * k;
        q[0] = p.colours[k].b, q[1] = p.colours[k].g, q[2] = p.colours[k].r;
    }
    return true;
}

}  // namespace grp_tool
