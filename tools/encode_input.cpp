#include "tools/encode_input.h"

#include <cstring>

#include "imageio/input_formats.h"
#include "tools/colour/palette_options.h"
#include "tools/messages.h"
#include "tools/names.h"

namespace grp_tool {

bool ReadPaletteFile(const std::string& path, FixedPalette& palette, std::vector<std::string>& notes, std::string& error) {
    InputFile file;
    if (!file.Open(path, kMaxPaletteFileBytes, error)) {
        if (error.starts_with("larger")) error = "not a palette file: larger than any palette";
        return false;
    }
    return PaletteFromBytes(file.data(), file.size(), path, palette, notes, error);
}

bool BeginEncodeRun(const std::vector<std::string>& inputs, const std::string& paletteFile, bool sharedPalette,
                    EncodeSettings& settings, std::vector<std::string>& notes, std::string& error) {
    if (!paletteFile.empty()) {
        FixedPalette palette;
        if (!ReadPaletteFile(paletteFile, palette, notes, error)) {
            error = QuoteName(paletteFile) + ": " + error;
            return false;
        }
        settings.palette = std::move(palette);
    } else if (sharedPalette) {
        FixedPalette palette;
        std::string note;
        if (!BuildSharedPalette(inputs, settings.limits, settings.colours, settings.frames, palette, note, error)) return false;
        notes.push_back(note);
        settings.palette = std::move(palette);
    }
    return true;
}

namespace {

grp::ImageView ViewOf(const PreparedPicture& prepared, const std::uint8_t* colourTable) {
    grp::ImageView view;
    view.width = prepared.width;
    view.height = prepared.bottomUp ? prepared.height : -prepared.height;
    view.colours = colourTable;
    view.colourCount = kGrpColours;
    view.bits = prepared.bits;
    return view;
}

void FillColourTable(const PreparedPicture& p, std::uint8_t* table) {
    for (std::size_t k = 0; k < kGrpColours; ++k) {
        std::uint8_t* q = table + grp::kRgbQuadBytes * k;
        q[0] = p.colours[k].b, q[1] = p.colours[k].g, q[2] = p.colours[k].r;
    }
}

}  // namespace

grp::ImageView PreparedInput::View() const { return ViewOf(prepared, colourTable.data()); }

grp::ImageView PreparedFrames::View(std::size_t frame) const { return ViewOf(prepared[frame], colourTables[frame].data()); }

bool PrepareFrames(const std::string& path, const EncodeSettings& settings, PreparedFrames& frames, std::string& error) {
    if (!ReadInputFrames(path, settings.limits, frames.file, frames.pictures, error)) return false;
    const FixedPalette* fixed = settings.palette ? &*settings.palette : nullptr;
    FixedPalette own;
    if (frames.pictures.size() > 1 && fixed == nullptr) {
        SharedPaletteBuilder builder(settings.colours, "frame");
        for (Picture& picture : frames.pictures) {
            if (!builder.Add(picture, error)) return false;
        }
        std::string note;
        if (!builder.Finish(own, note, error)) return false;
        frames.notes.push_back("one palette: " + note.substr(note.find(':') + 2));
        own.origin = "the frames' palette";
        fixed = &own;
    }
    frames.prepared.resize(frames.pictures.size());
    frames.colourTables.resize(frames.pictures.size());
    for (std::size_t k = 0; k < frames.pictures.size(); ++k) {
        PreparedPicture& prepared = frames.prepared[k];
        prepared.notes = std::move(frames.pictures[k].notes);
        if (!PreparePicture(frames.pictures[k], settings.colours, fixed, prepared, error)) {
            if (frames.pictures.size() > 1) error = "frame " + std::to_string(k) + ": " + error;
            return false;
        }
        FillColourTable(prepared, frames.colourTables[k].data());
    }
    return true;
}

bool PrepareInput(const std::string& path, const EncodeSettings& settings, PreparedInput& input, std::string& error) {
    if (!ReadInputPicture(path, settings.limits, input.file, input.picture, error)) return false;
    input.prepared.notes = std::move(input.picture.notes);
    if (!PreparePicture(input.picture, settings.colours, settings.palette ? &*settings.palette : nullptr, input.prepared,
                        error)) {
        return false;
    }
    FillColourTable(input.prepared, input.colourTable.data());
    return true;
}

}  // namespace grp_tool
