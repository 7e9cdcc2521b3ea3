// InputFile's system calls on Windows: a UTF-8 name opened by _wopen (the C
// runtime sets errno, so the messages read as on POSIX), its size by
// _fstat64, _read() at most 1 GiB a call (_read counts in an unsigned int:
// a file over 4 GiB takes several calls).
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "imageio/input_file.h"
#include "windows/wide_text.h"

namespace grp_tool::input_system {

namespace {

constexpr std::size_t kReadStep = std::size_t{1} << 30;

}  // namespace

int OpenForReading(const std::string& path, std::string& error) {
    const std::wstring name = grp_windows::ToWide(path, CP_UTF8);
    const int fd = _wopen(name.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        // Windows does not open a folder as a file: EACCES, as for a file the user may not read.
        const int why = errno;
        const DWORD attributes = GetFileAttributesW(name.c_str());
        const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        error = folder ? "is a directory" : std::string("cannot open: ") + std::strerror(why);
    }
    return fd;
}

int StandardInput() {
    const int fd = _fileno(stdin);
    _setmode(fd, _O_BINARY);
    return fd;
}

void Close(int fd) { _close(fd); }

bool Describe(int fd, Info& info) {
    struct _stat64 st {};
    if (_fstat64(fd, &st) != 0) return false;
    info.regular = (st.st_mode & _S_IFMT) == _S_IFREG;
    info.directory = (st.st_mode & _S_IFMT) == _S_IFDIR;
    info.size = info.regular ? static_cast<std::uint64_t>(st.st_size) : 0;
    return true;
}

long long ReadFully(int fd, std::uint8_t* out, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const std::size_t step = count - got < kReadStep ? count - got : kReadStep;
        const int n = _read(fd, out + got, static_cast<unsigned>(step));
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(got);
}

}  // namespace grp_tool::input_system
