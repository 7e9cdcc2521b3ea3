// The save: a picture becomes a GRP image file and its palette file beside
// it, asking first when the palette file exists. The pair is replaced as a
// whole: one save of a pair at a time (a lock beside it); both new files are
// written completely into temporaries in the image's folder before either is
// put in place; the old palette keeps a second name (or a copy, where the
// file system has no hard links) until the new image is in place, so that
// no moment is without a palette file. After a failure
// the old files are as they were and no temporary is left; what a save that
// was killed leaves, the next save of the pair finishes or undoes
// (saver/leftovers.h). A new pair (neither file, nor a lock file, there)
// is, where the platform makes files without names, written whole without
// names and then named, the palette first, never replacing a name: no lock,
// no temporaries. Links and Windows device names are refused.
//
// SaveGrp shows nothing but the question; it says what happened, and each
// caller words it: SaveMessage() gives the plug-in's own message text,
// DescribeSaveOutcome() a line for a terminal.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "grp/image_view.h"
#include "grp/palette_name.h"
#include "saver/file_system.h"
#include "saver/user_dialogs.h"

namespace plugin {

enum class SaveStatus {
    kSaved,          // both files are in place
    kDeclined,       // the user chose not to replace the palette file
    kBadRecord,      // the picture is not one this plug-in can save (size message)
    kPixelRange,     // a pixel index is 128 or above (range message)
    kPaletteFailed,  // the palette file cannot be written (palette message)
    kImageFailed,    // the image file cannot be written; the old pair is as it was (image message)
    kUndoFailed,     // the image cannot be put in place, nor the old palette put back (undo message)
};

// Where a failure arose, for DescribeSaveOutcome().
enum class SaveFault {
    kNone,
    kNoRecord,          // no request record of the right size, or no picture in it (size message)
    kHeader,            // not an 8-bit uncompressed picture with a colour table of up to 256 entries
                        // (the message for pictures of another kind)
    kBeyondReader,      // larger than the GRP reader takes (grp::DecodeLimits)
    kPixelRange,        // a pixel index above 127
    kNoPaletteName,     // no palette name can be made (no file name, or too long)
    kOwnPalette,        // the image's name is its own palette name
    kNotRegularFile,    // a folder, device or pipe in the file's place
    kLink,              // a symbolic link or junction in the file's place (never followed)
    kDeviceName,        // a Windows device name (NUL, CON, COM1, ...)
    kBusy,              // another save of the pair held its lock for longer than SaveOptions::lockWait
    kNotReplaceable,    // read-only, or open elsewhere without sharing
    kCreate,            // the temporary cannot be created
    kWrite,             // writing, flushing or closing the temporary failed
    kPutInPlace,        // the temporary cannot be put in the file's place
    kNameTooLong,       // the name is longer than the file system holds
    kLockFile,          // the lock file (`path`) cannot be used: a link, a file with other names, not a
                        // regular file, another user's, not writable, or no locks on this file system
    kUnproven,          // a file named as an interrupted save's (`path`) that its lock file does not
                        // prove to be that save's; it is left alone, and so is the pair
    kNamesFolded,       // the file system gives the image and the palette one file
};

struct SaveOutcome {
    SaveStatus status = SaveStatus::kSaved;
    std::string path;  // the file the failure concerns (the image's or the palette's name)
    int osError = 0;   // errno (Windows errors converted to errno values); 0 if none
    SaveFault fault = SaveFault::kNone;
    // With kUndoFailed: where the old palette is kept (its second name), or
    // "" when there was none and the new palette could not be removed; and
    // the message that says so, with that name (Shift_JIS).
    std::string oldPalette{};
    std::string undoMessage{};
    // The plug-in's message when it names a file (kLockFile, kUnproven) or
    // is its own (kNamesFolded) (Shift_JIS); "" for the others.
    std::string message{};
};

struct SaveOptions {
    // How names are walked, how long they may be, and whether trailing dots
    // and spaces belong to them.
    grp::FileNameRules names;
    // How long a save waits for another save of the same pair to end.
    std::chrono::milliseconds lockWait{20000};

    // The DLL: Shift_JIS names of at most MAX_PATH, as Windows stores them.
    static SaveOptions ForWindowsDll() { return {grp::FileNameRules::Windows(), std::chrono::milliseconds{20000}}; }
    // The POSIX tool: names as bytes, at most PATH_MAX.
    static SaveOptions ForPosixTool();
};

// Saves `picture` as `fileName` (the image file) and its palette file.
// Checked before any file is touched: the picture (colourCount at most 256,
// pixels present, within what the GRP reader takes), its pixel range, the
// palette name, and what stands in both files' places. Through the
// operating system's file system, or through `files`.
SaveOutcome SaveGrp(const grp::ImageView& picture, const char* fileName, const UserDialogs& dialogs,
                    const SaveOptions& options = {});
SaveOutcome SaveGrp(const grp::ImageView& picture, const char* fileName, const UserDialogs& dialogs,
                    const SaveOptions& options, FileSystem& files);

// The plug-in's message for an outcome (Shift_JIS), nullptr for kSaved and
// kDeclined; valid as long as the outcome.
const char* SaveMessage(const SaveOutcome& outcome);

// The files that interrupted saves left beside the image `fileName` and its
// palette (see saver/leftovers.h), for a listing; empty when there are none.
std::vector<std::string> InterruptedSaveFiles(const char* fileName, const SaveOptions& options);

// Plain words for a failed outcome, without the path: "cannot write: No
// space left on device". Empty for kSaved and kDeclined.
std::string DescribeSaveOutcome(const SaveOutcome& outcome);

}  // namespace plugin
