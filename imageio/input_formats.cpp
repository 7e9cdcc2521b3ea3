#include "imageio/input_formats.h"

#include <new>

namespace grp_tool {

namespace {

using namespace std::string_view_literals;

constexpr InputFormat kInputFormats[] = {
    {"\x89PNG\r\n\x1A\n"sv, ReadPng},
    {"GIF87a"sv, ReadGif},
    {"GIF89a"sv, ReadGif},
    {"BM"sv, ReadBmp},
};

}  // namespace

const InputFormat* FindInputFormat(const std::uint8_t* data, std::size_t size) {
    const std::string_view head(reinterpret_cast<const char*>(data), size);
    for (const InputFormat& format : kInputFormats) {
        if (head.starts_with(format.signature)) return &format;
    }
    return nullptr;
}

bool ReadInputPicture(const std::string& path, const ReadLimits& limits, InputFile& file, Picture& picture,
                      std::string& error) {
    // No file holds a picture of the largest size in fewer than a byte a pixel
    // and a megabyte of headers (compressed ones are far smaller).
    const std::uint64_t maxBytes = limits.maxPixels * 4 + (std::uint64_t{1} << 20);
    if (!file.Open(path, maxBytes, error)) return false;
    const InputFormat* format = FindInputFormat(file.data(), file.size());
    if (format == nullptr) {
        error = "not a PNG, GIF or BMP file";
        return false;
    }
    try {
        return format->read(file.data(), file.size(), limits, picture, error);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
}

}  // namespace grp_tool
