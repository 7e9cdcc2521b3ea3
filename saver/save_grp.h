// The save: a picture becomes a GRP image file and its palette file beside
// it, asking first when the palette file exists. The pair is replaced as a
// whole: both new files are written completely into temporaries in the
// image's folder before either is put in place, and the old palette is kept
// aside until the new image is in place. After a failure the old files are
// as they were and no temporary is left.
//
// SaveGrp shows nothing but the question; it says what happened, and each
// caller words it: SaveMessage() gives the plug-in's own message text,
// DescribeSaveOutcome() a line for a terminal.
#pragma once

#include <string>

#include "grp/image_view.h"
#include "grp/palette_name.h"
#include "saver/user_dialogs.h"

namespace plugin {

enum class SaveStatus {
    kSaved,          // both files are in place
    kDeclined,       // the user chose not to replace the palette file
    kBadRecord,      // the picture is not one this plug-in can save (size message)
    kPixelRange,     // a pixel index is 128 or above (range message)
    kPaletteFailed,  // the palette file cannot be written (palette message)
    kImageFailed,    // the image file cannot be written (image message)
};

// Where a failure arose, for DescribeSaveOutcome().
enum class SaveFault {
    kNone,
    kNoRecord,          // no request record of the right size, or no picture in it
    kHeader,            // not an 8-bit uncompressed picture with a colour table of up to 256 entries
    kBeyondReader,      // larger than the GRP reader takes (grp::DecodeLimits)
    kPixelRange,        // a pixel index above 127
    kNoPaletteName,     // no palette name can be made (no file name, or too long)
    kOwnPalette,        // the image's name is its own palette name
    kNotRegularFile,    // a folder, device or pipe in the file's place
    kNotReplaceable,    // read-only, or open elsewhere without sharing
    kCreate,            // the temporary cannot be created
    kWrite,             // writing, flushing or closing the temporary failed
    kPutInPlace,        // the temporary cannot be put in the file's place
};

struct SaveOutcome {
    SaveStatus status = SaveStatus::kSaved;
    std::string path;  // the file the failure concerns (the image's or the palette's name)
    int osError = 0;   // errno (Windows errors converted to errno values); 0 if none
    SaveFault fault = SaveFault::kNone;
};

struct SaveOptions {
    // How names are walked, how long they may be, and whether trailing dots
    // and spaces belong to them.
    grp::FileNameRules names;

    // The DLL: Shift_JIS names of at most MAX_PATH, as Windows stores them.
    static SaveOptions ForWindowsDll() { return {grp::FileNameRules::Windows()}; }
    // The POSIX tool: names as bytes, at most PATH_MAX.
    static SaveOptions ForPosixTool();
};

// Saves `picture` as `fileName` (the image file) and its palette file.
// Checked before any file is touched: the picture (colourCount at most 256,
// pixels present, within what the GRP reader takes), its pixel range, the
// palette name, and what stands in both files' places.
SaveOutcome SaveGrp(const grp::ImageView& picture, const char* fileName, const UserDialogs& dialogs,
                    const SaveOptions& options = {});

// The plug-in's message for an outcome (Shift_JIS), nullptr for kSaved and kDeclined.
const char* SaveMessage(const SaveOutcome& outcome);

// Plain words for a failed outcome, without the path: "cannot write: No
// space left on device". Empty for kSaved and kDeclined.
std::string DescribeSaveOutcome(const SaveOutcome& outcome);

}  // namespace plugin
