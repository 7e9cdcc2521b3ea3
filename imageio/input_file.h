// An input file's bytes, mapped read-only (a regular file) or read once into
// a buffer (a pipe or other stream), for the readers to view where they lie.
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
    ~InputFile();

    // False with `error` ("cannot open: ...", "is a directory", "empty file",
    // "out of memory", "larger than the tool reads ...") when there are no
    // bytes to read. Files above `maxBytes` are refused before reading.
    bool Open(const std::string& path, std::uint64_t maxBytes, std::string& error);

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    void* mapped_ = nullptr;
    std::unique_ptr<std::uint8_t[]> buffer_;
};

}  // namespace grp_tool
