// The page's View: a GRP file, with or without its palette file, as pixels
// and facts (size, runs, ratio, the palette's 5-bit entries).
#pragma once

#include <string>

#include "web/web_result.h"

namespace grp_web {

// The palette file's name that belongs to `imageName` (the tool's rule).
std::string PaletteNameFor(const std::string& imageName);

// Decodes `grpFile` with the colours of `paletteFile` (null: none given, a
// grey ramp as `grp decode` uses), and with `makePng` the PNG that `grp
// decode` writes. False with "error" (and the decoder's "fault" and
// "offset") in the JSON when the file is damaged.
bool ViewGrp(const GrpFile& grpFile, const GrpFile* paletteFile, bool makePng, WebResult& result);

}  // namespace grp_web
