// An input file's bytes, read once into memory for the readers to view where
// they lie. Read, not mapped: a file that shrinks or fails while it is read
// is that file's error, never a signal that ends the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "imageio/memory_budget.h"

namespace grp_tool {

class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Reads the whole of `path` ("-": standard input). False with `error`
    // ("cannot open: ...", "is a directory", "empty file", "cannot read:
    // ...", "out of memory", "larger than the tool reads ...") when there
    // are no bytes to read. Files above `maxBytes` are refused before
    // reading; a file that ends before the size it had when opened is
    // "cannot read: the file became shorter".
    // With `memory`, the bytes are reserved there before they are
    // allocated: a regular file's size at once (waiting for room), a
    // stream's as it grows; "larger than the memory budget" when they
    // cannot fit in it at all. A stream holds at most maxBytes + 1 MiB.
    bool Open(const std::string& path, std::uint64_t maxBytes, std::string& error, MemoryReservation* memory = nullptr);

    const std::uint8_t* data() const { return buffer_.get(); }
    // The same bytes, for a reader that may rearrange them while it reads
    // and puts them back (ReadPictureBytesInPlace).
    std::uint8_t* writableData() { return buffer_.get(); }
    std::size_t size() const { return size_; }
    // Whether Open read standard input or another stream, which cannot be read twice.
    bool stream() const { return stream_; }
    void Close();

private:
    struct Free {
        void operator()(std::uint8_t* p) const;
    };
    bool ReadRegular(int fd, std::uint64_t size, MemoryReservation* memory, std::string& error);
    bool ReadStream(int fd, std::uint64_t maxBytes, MemoryReservation* memory, std::string& error);

    std::unique_ptr<std::uint8_t, Free> buffer_;
    std::size_t size_ = 0;
    bool stream_ = false;
};

// The system calls InputFile stands on, one file a platform
// (input_file_posix.cpp, input_file_win32.cpp); errors are errno values.
namespace input_system {

// A descriptor of `path` opened for reading, or -1 with `error`
// ("is a directory", "cannot open: ...").
int OpenForReading(const std::string& path, std::string& error);
// Standard input's descriptor, in binary mode.
int StandardInput();
void Close(int fd);

struct Info {
    bool regular = false, directory = false;
    std::uint64_t size = 0;  // of a regular file
};
// What `fd` is; false with errno set when it cannot be told.
bool Describe(int fd, Info& info);
// Up to `count` bytes into `out`, fewer only at the end of the file; -1
// with errno set on an error.
long long ReadFully(int fd, std::uint8_t* out, std::size_t count);

}  // namespace input_system

}  // namespace grp_tool
