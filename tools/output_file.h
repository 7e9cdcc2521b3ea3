// Where the tool's own outputs go, and how they are written so that a user's
// file is replaced only by a complete new one and nothing else is replaced:
//   "-"                      standard output
//   a missing or regular file  a uniquely named temporary in its folder,
//                            put in place when complete (the save's own
//                            file-system seam, plugin/file_system.h)
//   a device, a FIFO, ...    written directly, never replaced (-o /dev/null)
//   a symlink                followed: its target is what is written
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tools/platform.h"

namespace grp_tool {

struct OutputTarget {
    enum class Kind { kStdout, kNew, kRegular, kSpecial, kDirectory };
    Kind kind = Kind::kNew;
    std::string path;  // what is written: the name given, with symlinks followed
    std::string key;   // the same file for any spelling of its name (for batches)
};

OutputTarget ExamineOutput(const std::string& name);

// SameFile (both names exist and are one file): tools/platform.h.

// Writes `target` with `write`, which fills the stream and returns false
// with `error` set on failure. False with `error` naming the path and the
// system's reason; a temporary is removed and the target left as it was.
using StreamWriter = std::function<bool(std::FILE*, std::string& error)>;
bool WriteOutput(const OutputTarget& target, const StreamWriter& write, std::string& error);

// The folders a run makes for its outputs, made when the first file goes
// in them, and removed again at the end of the run if they are still empty
// (a run that wrote nothing leaves no folder). Safe to share between threads.
class CreatedFolders {
public:
    CreatedFolders() = default;
    CreatedFolders(const CreatedFolders&) = delete;
    CreatedFolders& operator=(const CreatedFolders&) = delete;
    ~CreatedFolders();
    // False with `error` ("cannot create the folder DIR: reason").
    bool Make(const std::filesystem::path& dir, std::string& error);

private:
    std::mutex mutex_;
    std::vector<std::filesystem::path> made_;   // outermost first
    std::vector<std::filesystem::path> known_;  // folders seen to exist (a batch asks about one folder many times)
};

}  // namespace grp_tool
