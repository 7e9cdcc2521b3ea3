// InputFile: the whole file read into one buffer. A regular file is read to
// the size it had when opened (a later growth is ignored, a shrink is the
// file's error); a pipe or other stream to its end, in blocks, up to the
// limit. The system calls are in input_file_posix.cpp / input_file_win32.cpp.
#include "imageio/input_file.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace grp_tool {

namespace {

std::string ReadError(int error) { return std::string("cannot read: ") + std::strerror(error); }

struct Descriptor {
    int fd = -1;
    bool owned = true;
    ~Descriptor() {
        if (fd >= 0 && owned) input_system::Close(fd);
    }
};

}  // namespace

bool InputFile::Open(const std::string& path, std::uint64_t maxBytes, std::string& error) {
    buffer_.reset();
    size_ = 0;
    Descriptor file;
    const bool standardInput = path == "-";
    if (standardInput) {
        file.fd = input_system::StandardInput();
        file.owned = false;
    } else {
        file.fd = input_system::OpenForReading(path, error);
        if (file.fd < 0) return false;
    }
    input_system::Info info;
    if (!input_system::Describe(file.fd, info)) {
        // Standard input whose kind cannot be told (a redirected file under
        // Wine) is read as a stream.
        if (!standardInput) {
            error = ReadError(errno);
            return false;
        }
        info = {};
    }
    if (info.directory) {
        error = "is a directory";
        return false;
    }
    if (!info.regular) return ReadStream(file.fd, maxBytes, error);
    if (info.size == 0) {
        error = "empty file";
        return false;
    }
    if (info.size > maxBytes) {
        error = "larger than the tool reads (" + std::to_string(info.size) + " bytes)";
        return false;
    }
    return ReadRegular(file.fd, info.size, error);
}

bool InputFile::ReadRegular(int fd, std::uint64_t size, std::string& error) {
    const auto expected = static_cast<std::size_t>(size);
    std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[expected]);
    if (!bytes) {
        error = "out of memory";
        return false;
    }
    const long long got = input_system::ReadFully(fd, bytes.get(), expected);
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

bool InputFile::ReadStream(int fd, std::uint64_t maxBytes, std::string& error) {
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
            const long long n = input_system::ReadFully(fd, bytes.data() + old, kBlock);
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
    if (bytes.size() > maxBytes) {
        error = "larger than the tool reads";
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
