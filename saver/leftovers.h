// What an interrupted save leaves beside a pair, and how the next save of
// that pair finishes or undoes it. The rules follow the order in which a
// save replaces the pair (save_grp.cpp):
//   1. the new palette into pic.pal.tmp-ID, then the new image into
//      pic.GRP.tmp-ID, each complete (and flushed when it replaces a file);
//   2. the old palette gets the second name pic.pal.old-ID;
//   3. pic.pal.tmp-ID becomes pic.pal: from here on the save is committed;
//   4. pic.GRP.tmp-ID becomes pic.GRP;
//   5. pic.pal.old-ID is removed.
// So, one identifier at a time:
//   - a palette temporary left: the save had not replaced anything (or was
//     undoing what it had): the old palette goes back from its second name
//     if there is one, and every file of that save is removed;
//   - an image temporary without a palette temporary: the new palette is in
//     place and the new image complete: the image is put in place and the
//     old palette's second name removed;
//   - only the old palette's second name: the save had finished; it is removed.
// Only the holder of the pair's lock may apply them. A save writes its
// identifier into the lock file before it makes any file, and removes the
// lock file when it ends with nothing left behind; so the lock file of a
// save that was killed (or could not remove its files) names what it left,
// and the next save looks at those names only, not at the whole folder.
#pragma once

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

// Finishes or undoes the interrupted save `id` of the pair, by the rules
// above. 0, or the errno of the first step that failed (its files are then
// kept, for a later attempt).
int RecoverInterruptedSave(const std::string& image, const std::string& palette, const std::string& id,
                           FileSystem& files);

// The same for every interrupted save of the pair found in its folder. 0 or
// the first errno (the others are still tried).
int RecoverInterruptedSaves(const std::string& image, const std::string& palette, bool ignoreCase,
                            FileSystem& files);

// True when `text` is a save's identifier (as a lock file holds it).
bool IsSaveId(const std::string& text);

}  // namespace plugin
