// What an interrupted save leaves beside a pair, and how the next save of
// that pair finishes or undoes it. The rules follow the order in which a
// save replaces the pair (save_grp.cpp):
//   1. the new palette into pic.pal.tmp-ID, then the new image into
//      pic.GRP.tmp-ID, each complete (and flushed when it replaces a file);
//   2. the old palette gets the second name pic.pal.old-ID (where the file
//      system has no hard links, a copy of it flushed to the disk);
//   3. pic.pal.tmp-ID becomes pic.pal: from here on the save is committed;
//   4. pic.GRP.tmp-ID becomes pic.GRP;
//   5. pic.pal.old-ID is removed.
// (A new pair saved without names leaves nothing of this kind: killed
// between its two names, the new palette alone, a palette like any other.)
// So, one identifier at a time:
//   - a palette temporary left: the save had not replaced anything (or was
//     undoing what it had): the old palette goes back from its second name
//     if there is one, and every file of that save is removed;
//   - an image temporary without a palette temporary: the new palette is in
//     place and the new image complete: the image is put in place and the
//     old palette's second name removed;
//   - only the old palette's second name: the save had finished; it is removed.
// Only the holder of the pair's lock may apply them, and only to files it
// can prove are that save's. Before a save makes any file, its lock file
// holds its note (SaveNote): its identifier, the new palette's size and
// hash and, when it replaces a palette, the old palette's; once the image
// temporary is complete, its size and hash too. A save that ends with nothing left behind removes the lock file;
// so the lock file of a save that was killed names what it left, and the
// next save looks at those names only, not at the whole folder. Each is read
// without following a link and must be a regular file of this user whose
// bytes the note proves (or empty: made, and killed before its one write);
// its other names, if any, must be the save's own or the palette. A
// name that the note does not prove, or that differs from the expected one
// in anything but nothing (the folder's listing is compared byte for byte),
// is left alone and named, and the save stops without touching the pair.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "saver/file_system.h"

namespace plugin {

struct Leftover {
    enum class Kind { kNewImage, kNewPalette, kOldPalette };
    Kind kind;
    std::string path;
    std::string id;
};

// The leftovers of saves of the pair (image, palette), in the order of the
// listing. `ignoreCase`: names compare as Windows compares them. 0 or the
// errno why the folder could not be listed.
int FindLeftovers(const std::string& image, const std::string& palette, bool ignoreCase, FileSystem& files,
                  std::vector<Leftover>& found);

// What a save records in its lock file (see above).
struct SaveNote {
    std::string id;
    std::uint64_t paletteSize = 0, paletteHash = 0;  // the new palette file
    bool replacesPalette = false;
    std::uint64_t oldSize = 0, oldHash = 0;  // the old palette file
    bool imageComplete = false;
    std::uint64_t imageSize = 0, imageHash = 0;
};

std::string FormatSaveNote(const SaveNote& note);
// False when `text` is not a whole note (an older save's bare identifier is
// not one: nothing of it can be proved).
bool ParseSaveNote(const std::string& text, SaveNote& note);

struct Recovery {
    int error = 0;           // 0, or the errno of the first step that failed (its files are kept)
    std::string unproven{};  // a file named as the save's that its note does not prove: nothing was touched
};

// Finishes or undoes the interrupted save that `note` describes, by the
// rules above. `ignoreCase`: the folder is listed as Windows compares names
// (and a name that differs in case is not proved).
Recovery RecoverInterruptedSave(const std::string& image, const std::string& palette, const SaveNote& note,
                                bool ignoreCase, FileSystem& files);

// True when `text` is a save's identifier (as a lock file holds it).
bool IsSaveId(const std::string& text);

}  // namespace plugin
