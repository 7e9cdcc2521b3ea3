// Exporting a GIMP image as a GRP file and its palette file, through the
// same save as the saver DLL and the grp tool.
#pragma once

#include <libgimp/gimp.h>

namespace gimp_grp {

// What to do with a palette file that exists already, when nobody can be asked.
enum class PaletteChoice { kKeep = 0, kReplace = 1 };

struct SaveRequest {
    const gchar* filename = nullptr;  // file system bytes
    gint32 image = -1;
    gint32 drawable = -1;
    GimpRunMode runMode = GIMP_RUN_NONINTERACTIVE;
    PaletteChoice existingPalette = PaletteChoice::kKeep;  // batch mode only
};

// Interactive (and with last values): on copies, an RGB or grey image made
// indexed with at most 128 colours, then GIMP's export flow (merging layers,
// removing alpha); an existing palette file is asked about in a dialog. Non-interactive: the drawable as it is, and
// `existingPalette` decides. Only an indexed drawable without alpha whose
// indices are all below 128 is saved; anything else is refused with `error`
// and no file is written.
GimpPDBStatusType SaveGrpImage(const SaveRequest& request, GError** error);

}  // namespace gimp_grp
