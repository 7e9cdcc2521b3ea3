// One palette for many pictures: a palette file given by the user
// (--palette FILE.pal), or one built over every input of the run
// (--shared-palette).
#pragma once

#include <string>
#include <vector>

#include "imageio/picture.h"
#include "tools/colour/prepare_picture.h"

namespace grp_tool {

// The 128 colours of a 256-byte palette file, each 5-bit channel widened.
bool LoadPaletteFile(const std::string& path, FixedPalette& palette, std::string& error);

// Reads every input once: the union of their colours when it fits in 128
// (sorted, so the same inputs in any order give the same palette), else,
// with --colors N, one reduction over all of them. Inputs that cannot be
// read or prepared are left out here (they are refused when saved).
// `note` says what the palette is made of.
bool BuildSharedPalette(const std::vector<std::string>& inputs, const ReadLimits& limits, const ColourOptions& options,
                        FixedPalette& palette, std::string& note, std::string& error);

}  // namespace grp_tool
