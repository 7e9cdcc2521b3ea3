// `grp encode`'s side of an input: read it, prepare its colours, and hold
// what the save views until the save is done.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "grp/image_view.h"
#include "imageio/input_file.h"
#include "imageio/readers.h"
#include "imageio/memory_budget.h"
#include "imageio/picture.h"
#include "tools/colour/prepare_picture.h"

namespace grp_tool {

struct EncodeSettings {
    ReadLimits limits;
    ColourOptions colours;
    std::optional<FixedPalette> palette;  // --palette FILE.pal or --shared-palette
    bool frames = false;                  // --frames: every frame of an animation
    MemoryBudget* memory = nullptr;       // the run's budget (--memory), shared by its jobs; null: none
};

// Reads a palette file (--palette, grp palette's input) and takes its colours.
bool ReadPaletteFile(const std::string& path, FixedPalette& palette, std::vector<std::string>& notes, std::string& error);

// Loads the palette file or builds the shared palette (a first pass over
// `inputs`). False when the run cannot start; `notes` says what was built.
// The caller has made sure `paletteFile` is not a folder or a FIFO.
bool BeginEncodeRun(const std::vector<std::string>& inputs, const std::string& paletteFile, bool sharedPalette,
                    EncodeSettings& settings, std::vector<std::string>& notes, std::string& error);

// One input, read and prepared. The file's bytes stay while this lives,
// so that the save can view its pixels where they lie; what it holds of
// the run's memory budget is given back when it goes.
struct PreparedInput {
    MemoryReservation memory;  // first: given back after everything below is freed
    InputFile file;
    Picture picture;
    PreparedPicture prepared;
    // The colour table (RGBQUAD: blue, green, red, reserved) of the palette file's 128 entries.
    std::array<std::uint8_t, kGrpColours * grp::kRgbQuadBytes> colourTable{};

    grp::ImageView View() const;
};

// What preparing a picture read at `cost` takes beside it.
std::uint64_t PrepareCost(const ReadCost& cost);

// `read`, where given, sees the picture as its reader gave it, before the
// colour steps change it.
bool PrepareInput(const std::string& path, const EncodeSettings& settings, PreparedInput& input, std::string& error,
                  const std::function<void(const Picture&)>& read = nullptr);

// Every frame of an input (--frames), each prepared on one palette: the
// run's (--palette, --shared-palette), else the frames' own, built over all
// of them. A file of one picture gives one frame, prepared as PrepareInput
// does.
struct PreparedFrames {
    MemoryReservation memory;  // first: given back after everything below is freed
    InputFile file;
    std::vector<Picture> pictures;
    std::vector<PreparedPicture> prepared;
    std::vector<std::array<std::uint8_t, kGrpColours * grp::kRgbQuadBytes>> colourTables;
    std::vector<std::string> notes;  // about the frames together
    std::vector<std::string> fixes;  // refused with --strict: the options that save them together

    grp::ImageView View(std::size_t frame) const;
};

// False with an error when the frames cannot all be prepared (the error
// names the frame, from 0).
bool PrepareFrames(const std::string& path, const EncodeSettings& settings, PreparedFrames& frames, std::string& error);

}  // namespace grp_tool
