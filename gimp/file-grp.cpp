// file-grp: the GIMP 2.10 file plug-in for GRP images. This file registers
// the two procedures and hands GIMP's calls to the load (grp-load.cpp) and
// the save (grp-save.cpp).
//
// GRP files have no header, so the load is found by the extension only: a
// magic would claim unrelated files.
#include <libgimp/gimp.h>

#include <cstring>

#include "gimp/grp-load.h"
#include "gimp/grp-save.h"
#include "grp_version.h"

namespace {

// Query registers the procedures under these names and Run tells calls apart by comparing with
// them, so both must use the same constants or a call ends as a calling error.
constexpr char kLoadProc[] = "file-grp-load";
constexpr char kSaveProc[] = "file-grp-save";

// libgimp's tables take non-const strings that it never changes.
gchar* Text(const char* text) { return const_cast<gchar*>(text); }

// Describes both procedures to GIMP. The order of the entries in the argument tables is the order
// in which Run receives the values, and Run reads them by bare index (the file name is param[1] in
// a load, param[3] in a save), so an entry put in the middle would shift what Run reads.
void Query() {
    static const GimpParamDef loadArgs[] = {
        {GIMP_PDB_INT32, Text("run-mode"), Text("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
        {GIMP_PDB_STRING, Text("filename"), Text("The name of the file to load")},
        {GIMP_PDB_STRING, Text("raw-filename"), Text("The name entered")},
    };
    static const GimpParamDef loadReturns[] = {
        {GIMP_PDB_IMAGE, Text("image"), Text("Output image")},
    };
    // replace-palette comes last, so that a call with just the five standard arguments still lines
    // up.
    static const GimpParamDef saveArgs[] = {
        {GIMP_PDB_INT32, Text("run-mode"), Text("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
        {GIMP_PDB_IMAGE, Text("image"), Text("Input image")},
        {GIMP_PDB_DRAWABLE, Text("drawable"), Text("Drawable to export (indexed, no alpha, indices 0..127)")},
        {GIMP_PDB_STRING, Text("filename"), Text("The name of the GRP file; the palette file is saved beside it")},
        {GIMP_PDB_STRING, Text("raw-filename"), Text("The name entered")},
        {GIMP_PDB_INT32, Text("replace-palette"),
         Text("An existing palette file, when not interactive: keep it and save nothing (0, the default) or replace "
              "it (1)")},
    };

    gimp_install_procedure(kLoadProc, "Loads GRP images with their palette files",
                           "Opens a GRP image as an indexed image of 128 colours, taken from the palette file beside "
                           "it (NAME.pal); without one the colours are a grey ramp.",
                           "TARNO-GRP saver authors", "Copyright (C) 2026 TARNO-GRP saver authors", GRP_VERSION,
                           "GRP image", nullptr, GIMP_PLUGIN, G_N_ELEMENTS(loadArgs), G_N_ELEMENTS(loadReturns),
                           loadArgs, loadReturns);
    // The handler refers to the procedure by name, so the install above must come first.
    gimp_register_load_handler(kLoadProc, "grp", "");

    // The image types include RGB and grey although a GRP holds indices: GIMP then offers the
    // export for them too, and an interactive save converts a copy. A non-interactive call with
    // such an image is refused in SaveDrawable.
    gimp_install_procedure(kSaveProc, "Exports GRP images with their palette files",
                           "Saves an indexed image without alpha whose palette indices are all below 128 as a GRP "
                           "image and its palette file (NAME.pal) beside it, the pair replaced as a whole.",
                           "TARNO-GRP saver authors", "Copyright (C) 2026 TARNO-GRP saver authors", GRP_VERSION,
                           "GRP image", "RGB*, GRAY*, INDEXED*", GIMP_PLUGIN, G_N_ELEMENTS(saveArgs), 0, saveArgs,
                           nullptr);
    gimp_register_save_handler(kSaveProc, "grp", "");
}

// Checks the argument count before it indexes param, hands the call on and packs the result:
// values[0] is the status, values[1] the new image after a successful load or the message after a
// failure.
void Run(const gchar* name, gint nparams, const GimpParam* param, gint* nreturnVals, GimpParam** returnVals) {
    // libgimp reads the return values after Run has returned.
    static GimpParam values[2];
    *nreturnVals = 1;
    *returnVals = values;
    values[0].type = GIMP_PDB_STATUS;
    values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
    // Load and save both move pixels through GeglBuffers, so GEGL must be up before either runs.
    gegl_init(nullptr, nullptr);

    // Keeps this value for an unknown name, too few arguments or a bad replace-palette, so these
    // come back as calling errors.
    GimpPDBStatusType status = GIMP_PDB_CALLING_ERROR;
    GError* error = nullptr;
    if (std::strcmp(name, kLoadProc) == 0 && nparams >= 3) {
        gint32 image = -1;
        status = gimp_grp::LoadGrpImage(param[1].data.d_string, &image, &error);
        if (status == GIMP_PDB_SUCCESS) {
            *nreturnVals = 2;
            values[1].type = GIMP_PDB_IMAGE;
            values[1].data.d_image = image;
        }
    } else if (std::strcmp(name, kSaveProc) == 0 && nparams >= 5) {
        gimp_grp::SaveRequest request;
        request.runMode = static_cast<GimpRunMode>(param[0].data.d_int32);
        request.image = param[1].data.d_int32;
        request.drawable = param[2].data.d_int32;
        request.filename = param[3].data.d_string;
        // Called with the five standard arguments (gimp-file-save), the palette is kept.
        if (nparams >= 6 && param[5].data.d_int32 == 1) request.existingPalette = gimp_grp::PaletteChoice::kReplace;
        // A value such as 2 is refused before SaveGrpImage runs, so no file is touched.
        if (nparams >= 6 && param[5].data.d_int32 != 0 && param[5].data.d_int32 != 1) {
            g_set_error_literal(&error, G_FILE_ERROR, G_FILE_ERROR_INVAL,
                                "replace-palette is 0 (keep an existing palette file) or 1 (replace it)");
        } else {
            status = gimp_grp::SaveGrpImage(request, &error);
        }
    }
    values[0].data.d_status = status;
    // A save cancelled by the user sets no error, so it returns the status alone.
    if (status != GIMP_PDB_SUCCESS && error != nullptr) {
        // GIMP shows the message; the GError stays alive for it, as the return values must.
        *nreturnVals = 2;
        values[1].type = GIMP_PDB_STRING;
        values[1].data.d_string = error->message;
    }
}

const GimpPlugInInfo kPlugInInfo = {nullptr, nullptr, Query, Run};

}  // namespace

int main(int argc, char* argv[]) { return gimp_main(&kPlugInInfo, argc, argv); }
