#include "imageio/input_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace grp_tool {

namespace {

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

InputFile::~InputFile() {
    if (mapped_ != nullptr) ::munmap(mapped_, size_);
}

bool InputFile::Open(const std::string& path, std::uint64_t maxBytes, std::string& error) {
    Descriptor file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) {
        error = errno == EISDIR ? "is a directory" : std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) {
        error = std::string("cannot read: ") + std::strerror(errno);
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
        size_ = static_cast<std::size_t>(st.st_size);
        void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file.fd, 0);
        if (at != MAP_FAILED) {
            ::madvise(at, size_, MADV_SEQUENTIAL | MADV_WILLNEED);
            mapped_ = at;
            data_ = static_cast<const std::uint8_t*>(at);
            return true;
        }
        // A file system that cannot map: one read into a buffer of the file's size.
        buffer_.reset(new (std::nothrow) std::uint8_t[size_]);
        if (!buffer_) {
            error = "out of memory";
            return false;
        }
        std::size_t got = 0;
        while (got < size_) {
            const ssize_t n = ::read(file.fd, buffer_.get() + got, size_ - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = n == 0 ? "cannot read: the file became shorter" : std::string("cannot read: ") + std::strerror(errno);
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        data_ = buffer_.get();
        return true;
    }
    // A stream: read it to its end, in blocks, up to the limit.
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
            const ssize_t n = ::read(file.fd, bytes.data() + old, kBlock);
            if (n < 0 && errno == EINTR) {
                bytes.resize(old);
                continue;
            }
            if (n < 0) {
                error = std::string("cannot read: ") + std::strerror(errno);
                return false;
            }
            bytes.resize(old + static_cast<std::size_t>(n));
            if (n == 0) break;
        }
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
    if (bytes.empty()) {
        error = "empty file";
        return false;
    }
    size_ = bytes.size();
    buffer_.reset(new (std::nothrow) std::uint8_t[size_]);
    if (!buffer_) {
        error = "out of memory";
        return false;
    }
    std::memcpy(buffer_.get(), bytes.data(), size_);
    data_ = buffer_.get();
    return true;
}

}  // namespace grp_tool
