// InputFile: the whole file read into one buffer. A regular file is read to
// the size it had when opened (a later growth is ignored, a shrink is the
// file's error); a pipe or other stream to its end, in blocks, up to the
// limit. The system calls are in input_file_posix.cpp / input_file_win32.cpp.
#include "imageio/input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "grp/large_pages.h"

namespace grp_tool {

namespace {

std::string ReadError(int error) { return std::string("cannot read: ") + std::strerror(error); }

std::string BudgetError(std::uint64_t bytes) {
    return "larger than the memory budget (" + std::to_string(bytes) + " bytes)";
}

struct Descriptor {
    int fd = -1;
    bool owned = true;
    ~Descriptor() {
        if (fd >= 0 && owned) input_system::Close(fd);
    }
};

}  // namespace

void InputFile::Free::operator()(std::uint8_t* p) const { std::free(p); }

void InputFile::Close() {
    buffer_.reset();
    size_ = 0;
}

bool InputFile::Open(const std::string& path, std::uint64_t maxBytes, std::string& error, MemoryReservation* memory) {
    Close();
    stream_ = false;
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
    if (!info.regular) {
        stream_ = true;
        return ReadStream(file.fd, maxBytes, memory, error);
    }
    if (info.size == 0) {
        error = "empty file";
        return false;
    }
    if (info.size > maxBytes) {
        error = "larger than the tool reads (" + std::to_string(info.size) + " bytes)";
        return false;
    }
    return ReadRegular(file.fd, info.size, memory, error);
}

bool InputFile::ReadRegular(int fd, std::uint64_t size, MemoryReservation* memory, std::string& error) {
    if (memory != nullptr) {
        // Nothing is allocated yet, so waiting here holds nothing another job needs.
        // The block the bytes are read into, as AllocateLargeBlock makes it.
        const std::uint64_t block = grp::LargeBlockBytes(size);
        MemoryReservation::Result result = memory->TryGrow(block);
        if (result == MemoryReservation::Result::kBusy) result = memory->Acquire(block);
        if (result == MemoryReservation::Result::kTooLarge) {
            error = BudgetError(size);
            return false;
        }
    }
    const auto expected = static_cast<std::size_t>(size);
    // Filled once, front to back: large pages take most of the page faults away.
    std::unique_ptr<std::uint8_t, Free> bytes(static_cast<std::uint8_t*>(grp::AllocateLargeBlock(expected)));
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

bool InputFile::ReadStream(int fd, std::uint64_t maxBytes, MemoryReservation* memory, std::string& error) {
    // One buffer grown in place (realloc moves large blocks without copying
    // on most systems), by doubling up to the limit and one block past it,
    // so that a stream longer than the limit costs no more than the limit.
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    const std::uint64_t most = maxBytes + kBlock;
    std::unique_ptr<std::uint8_t, Free> bytes;
    std::size_t capacity = 0, have = 0;
    for (;;) {
        if (have == capacity) {
            if (capacity >= most) {
                error = "larger than the tool reads";
                return false;
            }
            const std::size_t grown = static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(2 * std::uint64_t{capacity}, kBlock), most));
            // The stream cannot be read again: this job waits for room holding what it has read.
            if (memory != nullptr && memory->Grow(grown) == MemoryReservation::Result::kTooLarge) {
                error = BudgetError(grown);
                return false;
            }
            auto* larger = static_cast<std::uint8_t*>(std::realloc(bytes.get(), grown));
            if (larger == nullptr) {
                error = "out of memory";
                return false;
            }
            static_cast<void>(bytes.release());
            bytes.reset(larger);
            capacity = grown;
        }
        const std::size_t want = std::min(kBlock, capacity - have);
        const long long n = input_system::ReadFully(fd, bytes.get() + have, want);
        if (n < 0) {
            error = ReadError(errno);
            return false;
        }
        have += static_cast<std::size_t>(n);
        if (static_cast<std::size_t>(n) < want) break;
    }
    if (have == 0) {
        error = "empty file";
        return false;
    }
    if (have > maxBytes) {
        error = "larger than the tool reads";
        return false;
    }
    buffer_ = std::move(bytes);
    size_ = have;
    return true;
}

}  // namespace grp_tool
