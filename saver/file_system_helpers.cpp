// The free functions of file_system.h over the platform's file system.
#include <cerrno>

#include "saver/file_system.h"
#include "saver/temporary_name.h"

namespace plugin {

// Each function uses a PlatformFileSystem of its own for the one call; an open temporary's state
// lives in the caller's TemporaryFile.
int CheckReplaceable(const char* path) { return PlatformFileSystem().CheckReplaceable(path); }

int CreateTemporaryBeside(const std::string& target, const char* tag, TemporaryFile& temp) {
    PlatformFileSystem files;
    int error = EEXIST;
    // Only a name already taken is tried again, with a new id; after 100 such names the result is
    // EEXIST.
    for (unsigned attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        error = files.Create(target + "." + tag + "-" + MakeSaveId(files.Seed(), attempt), temp);
    }
    return error;
}

int FinishTemporary(TemporaryFile& temp, bool toDisk) { return PlatformFileSystem().Finish(temp, toDisk); }

int MoveIntoPlace(const char* from, const char* to) { return PlatformFileSystem().Rename(from, to); }

int RemoveFile(const char* path) { return PlatformFileSystem().Remove(path); }

}  // namespace plugin
