// Which reader takes a file: chosen by the file's first bytes, from one
// table, never by its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "imageio/input_file.h"
#include "imageio/readers.h"

namespace grp_tool {

struct InputFormat {
    std::string_view signature;
    ReadFunction read;
};

// The format whose signature starts `data`, or null.
const InputFormat* FindInputFormat(const std::uint8_t* data, std::size_t size);

// Maps `path` and reads it with the reader its signature names. `file` keeps
// the bytes that `picture` may view; it must outlive the picture.
bool ReadInputPicture(const std::string& path, const ReadLimits& limits, InputFile& file, Picture& picture,
                      std::string& error);

}  // namespace grp_tool
