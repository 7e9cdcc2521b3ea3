// InputFile's system calls on POSIX: open, fstat, read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "imageio/input_file.h"

namespace grp_tool::input_system {

int OpenForReading(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A directory usually opens without error when only reading is asked for; InputFile::Open then
    // refuses it by Describe's flag.
    if (fd < 0) error = errno == EISDIR ? "is a directory" : std::string("cannot open: ") + std::strerror(errno);
    return fd;
}

int StandardInput() { return STDIN_FILENO; }

void Close(int fd) { ::close(fd); }

bool Describe(int fd, Info& info) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    info.regular = S_ISREG(st.st_mode);
    info.directory = S_ISDIR(st.st_mode);
    info.size = info.regular ? static_cast<std::uint64_t>(st.st_size) : 0;
    return true;
}

// read() may return less than asked, as pipes often do, so it is repeated until `count` or the
// end. ReadStream depends on this: it takes a short block as the end of the stream.
long long ReadFully(int fd, std::uint8_t* out, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, out + got, count - got);
        // A signal came before any byte was read; nothing is lost by asking again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(got);
}

}  // namespace grp_tool::input_system
