// InputFile on Windows: a UTF-8 name opened by _wopen (the C runtime sets
// errno, so the messages read as on POSIX), its size by _fstat64, then
// _read() into one buffer, at most 1 GiB a call (_read counts in an
// unsigned int: a file over 4 GiB takes several calls). A regular file is
// read to the size it had when opened (a shrink is the file's error); a
// pipe or other stream to its end, in blocks, up to the limit.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "imageio/input_file.h"

namespace grp_tool {

namespace {

constexpr std::size_t kReadStep = std::size_t{1} << 30;

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) _close(fd);
    }
};

std::string ReadError(int error) { return std::string("cannot read: ") + std::strerror(error); }

std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// Up to `count` bytes into `out`; fewer only at the end of the file. -1 on
// an error (errno says which).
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

}  // namespace

bool InputFile::Open(const std::string& path, std::uint64_t maxBytes, std::string& error) {
    buffer_.reset();
    size_ = 0;
    const std::wstring name = Wide(path);
    Descriptor file;
    file.fd = _wopen(name.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (file.fd < 0) {
        // Windows does not open a folder as a file: EACCES, as for a file the user may not read.
        const int why = errno;
        const DWORD attributes = GetFileAttributesW(name.c_str());
        const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        error = folder ? "is a directory" : std::string("cannot open: ") + std::strerror(why);
        return false;
    }
    struct _stat64 st {};
    if (_fstat64(file.fd, &st) != 0) {
        error = ReadError(errno);
        return false;
    }
    if ((st.st_mode & _S_IFMT) == _S_IFREG) {
        if (st.st_size == 0) {
            error = "empty file";
            return false;
        }
        if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
            error = "larger than the tool reads (" + std::to_string(st.st_size) + " bytes)";
            return false;
        }
        const auto expected = static_cast<std::size_t>(st.st_size);
        std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[expected]);
        if (!bytes) {
            error = "out of memory";
            return false;
        }
        const long long got = ReadFully(file.fd, bytes.get(), expected);
        if (got < 0) {
            error = ReadError(errno);
            return false;
        }
        if (static_cast<std::size_t>(got) < expected) {
            error = "cannot read: the file became shorter";
            return false;
        }
        buffer_ = std::move(bytes);
        size_ = expected;
        return true;
    }
    // A stream: read to its end, in blocks, up to the limit.
    std::vector<std::uint8_t> bytes;
    try {
        constexpr std::size_t kBlock = std::size_t{1} << 20;
        for (;;) {
            if (bytes.size() > maxBytes) {
                error = "larger than the tool reads";
                return false;
            }
            const std::size_t old = bytes.size();
            bytes.resize(old + kBlock);
            const long long n = ReadFully(file.fd, bytes.data() + old, kBlock);
            if (n < 0) {
                error = ReadError(errno);
                return false;
            }
            bytes.resize(old + static_cast<std::size_t>(n));
            if (static_cast<std::size_t>(n) < kBlock) break;
        }
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
    if (bytes.empty()) {
        error = "empty file";
        return false;
    }
    buffer_.reset(new (std::nothrow) std::uint8_t[bytes.size()]);
    if (!buffer_) {
        error = "out of memory";
        return false;
    }
    std::memcpy(buffer_.get(), bytes.data(), bytes.size());
    size_ = bytes.size();
    return true;
}

}  // namespace grp_tool
