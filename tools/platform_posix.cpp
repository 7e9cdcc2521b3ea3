// The tool's platform seam on POSIX (tools/platform.h).
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/messages.h"
#include "tools/platform.h"

namespace grp_tool {

namespace {

// Owns a descriptor for one scope, so that ReadAtMost closes its file on each return path.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        // Leaves 0 to 2, the standard streams, open, and also skips the -1 of a failed open.
        if (fd_ > STDERR_FILENO) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string TerminalCharset() {
    const char* codeset = nl_langinfo(CODESET);
    // A plain ASCII locale (C, POSIX) cannot show Japanese: use UTF-8 then.
    if (codeset == nullptr || *codeset == '\0' || std::strcmp(codeset, "ANSI_X3.4-1968") == 0) return "UTF-8";
    return codeset;
}

}  // namespace

std::string SystemUiLanguage() { return {}; }

bool TakesDroppedPaths() { return false; }

bool OwnsConsole() { return false; }

void WaitForKey() {}

// Nothing is switched here, so state_ stays null; the type is still defined because unique_ptr's
// destructor needs it complete.
struct StdStreams::State {};
StdStreams::StdStreams() = default;
StdStreams::~StdStreams() = default;

std::vector<std::string> ProgramArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

bool IsTerminal(StdStream stream) {
    const int fd = stream == StdStream::kIn ? STDIN_FILENO : stream == StdStream::kOut ? STDOUT_FILENO : STDERR_FILENO;
    return isatty(fd) != 0;
}

std::string FromCp932(const std::string& text) {
    iconv_t cd = iconv_open((TerminalCharset() + "//TRANSLIT").c_str(), "CP932");
    // Without such a conversion in iconv the text comes back unchanged.
    if (cd == reinterpret_cast<iconv_t>(-1)) return text;
    std::string in = text, out;
    char* src = in.data();
    std::size_t left = in.size();
    char buffer[1024];
    // iconv moves src and left itself; a full buffer (E2BIG) is no error, as the next pass goes on
    // with an empty one.
    while (left > 0) {
        char* dst = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        // Other errors skip one byte, so the loop still ends: a lone lead byte 0x83 at the end
        // gives one '?' and left falls from 1 to 0.
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            out += '?';  // a byte that is not CP932: shown, not dropped silently
            ++src;
            --left;
        }
    }
    iconv_close(cd);
    return out;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    // "-" means a standard stream, so it is no file here even where one of that name exists. stat
    // follows symlinks, so a link and its target match.
    if (a == "-" || b == "-" || ::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

plugin::SaveOptions ToolSaveOptions() { return plugin::SaveOptions::ForPosixTool(); }

FileKind KindOf(const std::string& path, int& error) {
    struct stat st {};
    error = 0;
    if (::stat(path.c_str(), &st) != 0) {
        error = errno;
        // ENOTDIR is a name below a file, such as a.txt/b; a refused permission gives kUnknown.
        return errno == ENOENT || errno == ENOTDIR ? FileKind::kAbsent : FileKind::kUnknown;
    }
    if (S_ISREG(st.st_mode)) return FileKind::kRegular;
    if (S_ISDIR(st.st_mode)) return FileKind::kDirectory;
    return S_ISFIFO(st.st_mode) ? FileKind::kFifo : FileKind::kOther;
}

int ReadAtMost(const std::string& path, std::uint8_t* out, std::size_t size, std::size_t& have) {
    have = 0;
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return errno;
    // read may return less than asked, so it is repeated until the buffer is full or the file
    // ends: a 10-byte file with size 16 gives have = 10 and returns 0.
    while (have < size) {
        const ssize_t got = ::read(fd.get(), out + have, size - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    return 0;
}

namespace {

// A stream for writing on `fd` (the stream then owns it); nullptr with errno
// set, and `fd` closed, when there is none.
std::FILE* WritingStream(int fd) {
    std::FILE* out = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (out == nullptr && fd >= 0) {
        // close may change errno, so fdopen's reason is kept across it.
        const int why = errno;
        ::close(fd);
        errno = why;
    }
    return out;
}

}  // namespace

std::FILE* OpenStdoutStream() { return WritingStream(::dup(STDOUT_FILENO)); }

// Opening a FIFO waits until a reader has it open.
std::FILE* OpenDeviceForWriting(const std::string& path) {
    // Without O_TRUNC or O_CREAT: a device or FIFO stays what it is.
    return WritingStream(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
}

}  // namespace grp_tool
