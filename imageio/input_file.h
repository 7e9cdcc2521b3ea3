// An input file's bytes, read once into memory for the readers to view where
// they lie. Read, not mapped: a file that shrinks or fails while it is read
// is that file's error, never a signal that ends the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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
    bool Open(const std::string& path, std::uint64_t maxBytes, std::string& error);

    const std::uint8_t* data() const { return buffer_.get(); }
    std::size_t size() const { return size_; }

private:
    bool ReadRegular(int fd, std::uint64_t size, std::string& error);
    bool ReadStream(int fd, std::uint64_t maxBytes, std::string& error);

    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t size_ = 0;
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
