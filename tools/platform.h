// What the tool does differently on POSIX and on Windows, behind one header:
// platform_posix.cpp or platform_win32.cpp, chosen by CMake. Names and text
// are the locale's bytes on POSIX; UTF-8 on Windows, where grp.exe runs with
// the UTF-8 code page (windows/grp.manifest) and calls the wide functions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "saver/save_grp.h"
#include "tools/names.h"

namespace grp_tool {

enum class StdStream { kIn, kOut, kErr };

// The standard streams for one run: standard input and output carry bytes
// as they are (binary mode on Windows), and text for a console is shown in
// the console's characters. Put back as they were when it goes.
class StdStreams {
public:
    StdStreams();
    ~StdStreams();
    StdStreams(const StdStreams&) = delete;
    StdStreams& operator=(const StdStreams&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The program's arguments (on Windows from the wide command line, as UTF-8).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The user's display language as Windows gives it ("ja"); empty on POSIX,
// where the locale alone says it.
std::string SystemUiLanguage();

// True where a command line of paths and no command means pictures dropped
// onto the program or sent to it from the file manager (Windows): they are
// then saved beside themselves.
bool TakesDroppedPaths();

// True when the program's console window is its own (started from
// Explorer, not from a shell, whose console also lists the shell); asked
// when the program starts, before anything else may attach to it. False on
// POSIX.
bool OwnsConsole();

// Asks for a key on the console and waits for it, so that the messages can
// be read before a console of the program's own closes. Nothing on POSIX.
void WaitForKey();

// True when `stream` is an interactive terminal (on Windows a console: the
// NUL device is a character device but not one).
bool IsTerminal(StdStream stream);

// Code page 932 text in the encoding the tool writes text in: the locale's
// on POSIX (UTF-8 in a plain ASCII locale), UTF-8 on Windows.
std::string FromCp932(const std::string& text);

// True when both names exist and are one file (device and inode; volume
// serial number and file index on Windows).
bool SameFile(const std::string& a, const std::string& b);

// How the tool's saves take names: UTF-8 bytes up to the platform's path
// limit; on Windows also without trailing dots and spaces.
plugin::SaveOptions ToolSaveOptions();

enum class FileKind {
    kAbsent,     // nothing of that name (`error`: ENOENT or ENOTDIR)
    kRegular,
    kDirectory,
    kFifo,
    kOther,      // a device, a socket, ...
    kUnknown,    // could not be looked at (`error` says why)
};
// What `path` is, following symlinks; a device or pipe is never opened for
// reading or writing, so nothing blocks.
FileKind KindOf(const std::string& path, int& error);

// Up to `size` bytes from the start of the regular file `path` into `out`
// (`have`: how many); 0 or the errno why not.
int ReadAtMost(const std::string& path, std::uint8_t* out, std::size_t size, std::size_t& have);

// A stream of its own on standard output, for binary writing; closing it
// leaves standard output open. nullptr with errno set on failure.
std::FILE* OpenStdoutStream();

// An existing device or FIFO opened for writing as it is: never created,
// never truncated. nullptr with errno set on failure.
std::FILE* OpenDeviceForWriting(const std::string& path);

// PathOf and NameOf (a name of the tool as a std::filesystem path and back): tools/names.h.

}  // namespace grp_tool
