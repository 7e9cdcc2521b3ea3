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

    // False with `error` ("cannot open: ...", "is a directory", "empty file",
    // "cannot read: ...", "out of memory", "larger than the tool reads ...")
    // when there are no bytes to read. Files above `maxBytes` are refused
    // before reading; a file that ends before the size it had when opened
    // is "cannot read: the file became shorter".
    bool Open(const std::string& path, std::uint64_t maxBytes, std::string& error);

    const std::uint8_t* data() const { return buffer_.get(); }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t size_ = 0;
};

}  // namespace grp_tool
