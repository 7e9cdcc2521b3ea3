#include "tools/encode_input.h"

#include <algorithm>
#include <cstring>

#include "grp/large_pages.h"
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

std::string Mebibytes(std::uint64_t bytes) { return FormatCount((bytes + (std::uint64_t{1} << 20) - 1) >> 20); }

// Reads `path` into `file` within the run's memory budget: the file's bytes,
// then all that reading and preparing it will take, reserved in `memory`
// before it is allocated. A job that must wait for room gives back what it
// holds and reads the file again once there is room for the whole, so
// that no two jobs wait on each other; standard input, which cannot be read
// again, waits holding its bytes.
bool ReadWithinBudget(const std::string& path, const EncodeSettings& settings, MemoryReservation& memory, InputFile& file,
                      std::string& error) {
    for (;;) {
        if (!file.Open(path, MaxInputFileBytes(settings.limits), error, &memory)) return false;
        ReadCost cost = EstimateReadCost(file.data(), file.size(), settings.frames);
        if (cost.pixels > settings.limits.maxPixels) cost = {};  // the reader refuses it in its own words
        // The file's bytes and the picture are large blocks (whole large pages).
        const std::uint64_t need = grp::LargeBlockBytes(file.size()) + grp::LargeBlockBytes(cost.kept) +
                                   std::max(cost.working, PrepareCost(cost));
        MemoryReservation::Result result = memory.TryGrow(need);
        if (result == MemoryReservation::Result::kBusy && file.stream()) result = memory.Grow(need);
        if (result == MemoryReservation::Result::kGranted) return true;
        if (result == MemoryReservation::Result::kTooLarge) {
            error = Tr("needs {1} MiB of memory to read and prepare, more than the run's budget of {2} MiB (--memory raises it)",
                       {Mebibytes(need), Mebibytes(memory.total())});
            return false;
        }
        file.Close();
        memory.Acquire(need);
    }
}

grp::ImageView ViewOf(const PreparedPicture& prepared, const std::uint8_t* colourTable) {
    grp::ImageView view;
    view.width = prepared.width;
    // The sign carries the row order, as in a DIB: 480 rows stored top row first give -480, stored
    // bottom row first 480.
    view.height = prepared.bottomUp ? prepared.height : -prepared.height;
    view.colours = colourTable;
    view.colourCount = kGrpColours;
    view.bits = prepared.bits;
    return view;
}

void FillColourTable(const PreparedPicture& p, std::uint8_t* table) {
    for (std::size_t k = 0; k < kGrpColours; ++k) {
        std::uint8_t* q = table + grp::kRgbQuadBytes * k;
        // The fourth byte of each entry is not written; it is zero because both callers pass a
        // table that was value-initialised.
        q[0] = p.colours[k].b, q[1] = p.colours[k].g, q[2] = p.colours[k].r;
    }
}

}  // namespace

grp::ImageView PreparedInput::View() const { return ViewOf(prepared, colourTable.data()); }

grp::ImageView PreparedFrames::View(std::size_t frame) const { return ViewOf(prepared[frame], colourTables[frame].data()); }

// Measured on pictures of 4096 and 8192 pixels square: the indices (a byte
// a pixel, rows padded), a palette picture's RGBA when it is reduced, and
// the reduction's tables, which grow with the colours (at most one a
// pixel) to about 40 MiB.
std::uint64_t PrepareCost(const ReadCost& cost) {
    const std::uint64_t tables = std::min(cost.pixels * 32, std::uint64_t{64} << 20) + (std::uint64_t{1} << 20);
    return cost.pixels * (cost.trueColour ? 1 : 5) + 4 * cost.pixels / 1024 + tables;
}

bool PrepareFrames(const std::string& path, const EncodeSettings& settings, PreparedFrames& frames, std::string& error) {
    frames.memory.Reset(settings.memory);
    if (!ReadWithinBudget(path, settings, frames.memory, frames.file, error) ||
        !ReadFrameBytes(frames.file.data(), frames.file.size(), settings.limits, frames.pictures, error)) {
        return false;
    }
    const FixedPalette* fixed = settings.palette ? &*settings.palette : nullptr;
    FixedPalette own;
    if (frames.pictures.size() > 1 && fixed == nullptr) {
        SharedPaletteBuilder builder(settings.colours, "frame");
        for (Picture& picture : frames.pictures) {
            if (!builder.Add(picture, error)) return false;
        }
        std::string note;
        if (!builder.Finish(own, note, error)) {
            // --strict: more colours together than one palette holds.
            if (settings.colours.strict && settings.colours.colours == 0 && error.find("--colors") != std::string::npos) {
                frames.fixes.push_back("--colors " + std::to_string(kGrpColours));
                error += "; --colors " + std::to_string(kGrpColours) + " saves it";
            }
            return false;
        }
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

bool PrepareInput(const std::string& path, const EncodeSettings& settings, PreparedInput& input, std::string& error,
                  const std::function<void(const Picture&)>& read) {
    input.memory.Reset(settings.memory);
    if (!ReadWithinBudget(path, settings, input.memory, input.file, error) ||
        !ReadPictureBytesInPlace(input.file.writableData(), input.file.size(), settings.limits, input.picture, error)) {
        return false;
    }
    if (read) read(input.picture);
    input.prepared.notes = std::move(input.picture.notes);
    if (!PreparePicture(input.picture, settings.colours, settings.palette ? &*settings.palette : nullptr, input.prepared,
                        error)) {
        return false;
    }
    FillColourTable(input.prepared, input.colourTable.data());
    return true;
}

}  // namespace grp_tool
