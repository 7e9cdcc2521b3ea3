// The page's Convert: pictures become NAME.GRP + NAME.pal through the steps
// of `grp encode` (tools/encode_input.h: the readers, the colour steps, the
// shared palette or a palette file), with its notes and refusals in its own
// words. The pictures are files in the module's file system, named as the
// user's files are, in the current folder.
#pragma once

#include <nlohmann/json.hpp>

#include "web/web_result.h"

namespace grp_web {

// request: {"inputs": [names], "exact": bool, "colors": N (0: none), "dither": bool,
//           "background": "#RRGGBB" or "", "alphaThreshold": N (0: none), "transparentIndex": N (-1: none),
//           "palette": name of a palette file or "", "shared": bool}
// The JSON gets "lines" (the tool's lines for the whole run, in order), "error"
// when the run cannot start, and "files": one entry an input with its own
// "lines", and, when saved, the "grp" and "pal" names and blocks, the
// "original" picture and the "result" as the View shows it.
void ConvertPictures(const nlohmann::json& request, WebResult& result);

}  // namespace grp_web
