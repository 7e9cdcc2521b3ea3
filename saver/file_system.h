// The file-system operations of a save that never leaves a user's file half
// written: what a path is, a temporary beside a target, putting it in place.
// One implementation per platform (file_system_posix.cpp, file_system_win32.cpp),
// chosen by the build. Paths are byte strings as the platform takes them.
// Errors are errno values on every platform (Windows errors are converted),
// so one strerror() describes them.
#pragma once

#include <cstdio>
#include <string>

namespace plugin {

enum class PathKind {
    kAbsent,       // nothing of that name
    kRegularFile,  // a file that may be replaced
    kOther,        // a folder, a device, a pipe, or what could not be looked at
};

struct PathState {
    PathKind kind = PathKind::kAbsent;
    int error = 0;  // with kOther: why it could not be looked at (0 if it could)
};

// What `path` is, from its attributes (stat / GetFileAttributesA); the path
// is never opened, so a pipe or a device cannot block or be touched.
PathState InspectPath(const char* path);

// 0 when the regular file `path` may be replaced (or is gone meanwhile);
// EACCES when it is read-only (no write permission bit, whoever asks) or, on
// Windows, open in another program without sharing; another errno when it
// cannot be checked.
int CheckReplaceable(const char* path);

// A file created exclusively beside `target`, in its folder, named
// target + "." + tag + "-" + six letters or digits (pic.GRP.tmp-k3x9q2),
// open for binary writing.
struct TemporaryFile {
    std::FILE* file = nullptr;
    std::string path;
};

// 0 with `temp` open, or the errno why no such file could be created.
int CreateTemporaryBeside(const std::string& target, const char* tag, TemporaryFile& temp);

// Flushes the file to the disk and closes it (whatever happens, the file is
// closed afterwards). 0, or the errno of the first step that failed.
int FinishTemporary(TemporaryFile& temp);

// Puts `from` in the place of `to` in one step, replacing `to` when it
// exists (rename; MoveFileExA with MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH). 0 or errno.
int MoveIntoPlace(const char* from, const char* to);

// Removes the file `path`. 0 or errno.
int RemoveFile(const char* path);

}  // namespace plugin
