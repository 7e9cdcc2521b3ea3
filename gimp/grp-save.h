// Exporting a picture from GIMP as a GRP file and its palette file, through
// the same save as the saver DLL and the grp tool, and through the tool's
// colour steps when the picture is not already indexed without alpha. Shared
// by both GIMPs' export code (file-grp.cpp, file-grp3.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imageio/picture.h"
#include "saver/user_dialogs.h"

namespace gimp_grp {

// What to do with a palette file that exists already, when nobody can be asked.
enum class PaletteChoice { kKeep = 0, kReplace = 1 };

enum class Dither { kNone = 0, kOrdered = 1, kDiffusion = 2 };

// What becomes of pixels that are not opaque: refused (grp encode without
// options), composited over `background`, or cut at `alphaThreshold` with
// the transparent ones on key index `transparentIndex` (its palette colour
// `background`).
enum class Transparency { kNone = 0, kComposite = 1, kKey = 2 };

// The export's options, grp encode's own under the same names: colors 0 is
// no --colors (a picture of more colours is refused).
struct ExportOptions {
    int colors = 0;
    Dither dither = Dither::kNone;
    Transparency transparency = Transparency::kNone;
    grp_tool::Rgba background{255, 255, 255, 255};
    int alphaThreshold = 128;
    int transparentIndex = 0;
};

// The defaults an export dialog opens with for a picture that needs them:
// 128 colours, no dither, and a picture with alpha composited over white.
ExportOptions DialogDefaults(const ExportOptions& last, bool hasAlpha);

enum class ExportStatus { kSaved, kDeclined, kFailed };

struct ExportResult {
    ExportStatus status = ExportStatus::kFailed;
    std::string message;             // kFailed (and kDeclined in batch): what and why, in UTF-8
    std::vector<std::string> notes;  // what was done to the picture, for GIMP's message area
};

// The refusal of a picture larger than a GRP reader takes (2^30 pixels),
// said before any of its pixels is read; empty when it fits.
std::string TooLargeMessage(const char* filename, std::int64_t width, std::int64_t height);

// Saves `picture` as `filename` (file system bytes) and its palette file.
// An indexed picture (its palette opaque) is saved with its indices as they
// are, refused when one is 128 or more. A true-colour one (RGBA, 8 bits a
// channel) goes through grp encode's colour steps with `options`: the same
// bytes as the tool for the same picture and options, refused with the
// tool's reason when the options do not allow what it needs. `dialogs`
// answers the palette question; `interactive` words a kept palette. Nothing
// is written unless the pair is saved whole.
ExportResult ExportGrp(const char* filename, grp_tool::Picture& picture, const ExportOptions& options,
                       const plugin::UserDialogs& dialogs, bool interactive);

}  // namespace gimp_grp
