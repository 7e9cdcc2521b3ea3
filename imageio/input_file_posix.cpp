// InputFile on POSIX: open, fstat, then read() into one buffer. A regular
// file is read to the size fstat gave (a later growth is ignored, a
// shrink is the file's error); a pipe or other stream to its end, in
// blocks, up to the limit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "imageio/input_file.h"

namespace grp_tool {

namespace {

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

std::string ReadError(int error) { return std::string("cannot read: ") + std::strerror(error); }

// Up to `count` bytes into `out`; fewer only at the end of the file. -1 on
// an error (errno says which).
ssize_t ReadFully(int fd, std::uint8_t* out, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, out + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

bool InputFile::Open(const std::string& path, std::uint64_t maxBytes, std::string& error) {
    buffer_.reset();
    size_ = 0;
    Descriptor file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) {
        error = errno == EISDIR ? "is a directory" : std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) {
        error = ReadError(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "is a directory";
        return false;
    }
    if (S_ISREG(st.st_mode)) {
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
        const ssize_t got = ReadFully(file.fd, bytes.get(), expected);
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
            const ssize_t n = ReadFully(file.fd, bytes.data() + old, kBlock);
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
