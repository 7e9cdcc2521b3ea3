// A rerun over its own outputs: what already stands where a save would put
// its pair, compared with what the save would write, reading only. A pair
// that is the same byte for byte needs no save at all; a palette file that
// is the same needs no question, since nothing is lost by replacing it with
// itself.
#pragma once

#include <string>

#include "grp/image_view.h"

namespace grp_tool {

enum class ExistingPair {
    kDifferent,    // either file is missing, differs, or is not a plain file (a link, a folder, ...)
    kSamePalette,  // the palette file is what the save would write; the image is not
    kSame,         // both files are what the save would write
};

// `view` as the save would write it, against `image` and `palette`. Links
// are never read through: a link stands for a difference (the save refuses it).
ExistingPair CompareWithSaved(const grp::ImageView& view, const std::string& image, const std::string& palette);

}  // namespace grp_tool
