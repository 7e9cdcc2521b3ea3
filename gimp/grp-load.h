// Opening a GRP file in GIMP: the picture as an INDEXED image with the
// palette file's 128 colours.
#pragma once

#include <libgimp/gimp.h>

namespace gimp_grp {

// Decodes `filename` (file system bytes) strictly and makes a new image of
// it. The colours come from the palette file beside it (the save's naming
// rule); without a 256-byte one they are the grey ramp, and a message says
// so. On failure no image is made and `error` names the fault.
GimpPDBStatusType LoadGrpImage(const gchar* filename, gint32* image, GError** error);

}  // namespace gimp_grp
