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
#include <functional>
#include <string>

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

}  // namespace grp_tool
