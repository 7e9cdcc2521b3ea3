// Every input reader, through the reader table, on arbitrary bytes: none may
// crash or read outside the bytes, a refusal always says why, and what a
// reader accepts is a whole picture: every row readable, within the bytes
// when viewed where it lies. Formats with frames are read both ways. The
// read on bytes a reader may rearrange gives the same result, and puts
// every byte back. A palette PNG's IDATs inflated as slices at the same
// time give, where they are taken at all, the reader's own pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/input_formats.h"
#include "imageio/png_inflate.h"

namespace {

unsigned CheckPicture(const grp_tool::Picture& picture, const std::uint8_t* data, std::size_t size) {
    if (picture.width <= 0 || picture.height <= 0 || picture.pixels == nullptr) std::abort();
    const auto width = static_cast<std::size_t>(picture.width);
    const std::size_t rowBytes = picture.indexed ? width : 4 * width;
    if (picture.indexed ? picture.stride != grp_tool::IndexedStride(picture.width) : picture.stride != rowBytes) {
        std::abort();
    }
    if (picture.indexed && picture.palette.size() > 256) std::abort();
    const std::size_t bytes = picture.stride * static_cast<std::size_t>(picture.height);
    if (picture.storage == nullptr) {  // viewed where it lies: inside the input
        if (picture.pixels < data || picture.pixels + bytes > data + size) std::abort();
    } else if (picture.pixels != picture.storage.get()) {
        std::abort();
    }
    unsigned sum = 0;  // every pixel read: the sanitizers check the bounds
    unsigned indexOr = 0;
    for (std::int64_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* row = picture.Row(y);
        for (std::size_t x = 0; x < rowBytes; ++x) {
            sum += row[x];
            indexOr |= row[x];
        }
    }
    // A reader that hands on its pixels' OR hands on the true one: the
    // palette step trusts it instead of looking.
    if (picture.indexOr >= 0 && (!picture.indexed || static_cast<unsigned>(picture.indexOr) != indexOr)) std::abort();
    return sum;
}

std::uint32_t Big32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The IDATs of an 8-bit palette PNG without interlace as slices: where
// they are taken and the reader read the file (by its one-piece inflate or
// libpng: these pictures are too small for it to take slices), the pixels
// must be the reader's.
void CheckSlices(const std::uint8_t* data, std::size_t size, bool read, const grp_tool::Picture& picture,
                 const grp_tool::ReadLimits& limits) {
    if (!read || size < 33 || std::memcmp(data + 12, "IHDR", 4) != 0 || data[24] != 8 || data[25] != 3 || data[28] != 0) {
        return;
    }
    const std::uint32_t width = Big32(data + 16), height = Big32(data + 20);
    if (width == 0 || height == 0 || std::uint64_t{width} * height > limits.maxPixels) return;
    std::vector<grp_tool::png::ImageChunk> chunks;
    for (std::size_t at = 8; size - at >= 12;) {
        const std::uint32_t length = Big32(data + at);
        if (length > size - at - 12 || std::memcmp(data + at + 4, "IEND", 4) == 0) break;
        if (std::memcmp(data + at + 4, "IDAT", 4) == 0) chunks.push_back({data + at + 8, length});
        at += 12 + std::size_t{length};
    }
    const std::size_t stride = grp_tool::IndexedStride(width);
    std::vector<std::uint8_t> pixels(stride * height);
    if (!grp_tool::png::InflateSlices(chunks, width, height, stride, 3, pixels.data())) return;
    if (!picture.indexed || picture.width != static_cast<std::int32_t>(width) ||
        picture.height != static_cast<std::int32_t>(height)) {
        std::abort();
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        if (std::memcmp(pixels.data() + y * stride, picture.Row(y), stride) != 0) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    grp_tool::ReadLimits limits;
    limits.maxPixels = std::uint64_t{1} << 18;
    grp_tool::Picture picture;
    std::string error;
    unsigned sum = 0;
    const bool read = grp_tool::ReadPictureBytes(data, size, limits, picture, error);
    if (read) {
        sum += CheckPicture(picture, data, size);
    } else if (error.empty()) {
        std::abort();
    }
    {
        std::vector<std::uint8_t> own(data, data + size);
        grp_tool::Picture inPlace;
        std::string inPlaceError;
        if (grp_tool::ReadPictureBytesInPlace(own.data(), own.size(), limits, inPlace, inPlaceError) != read ||
            inPlaceError != error || (size > 0 && std::memcmp(own.data(), data, size) != 0)) {
            std::abort();
        }
        if (read) {
            if (inPlace.width != picture.width || inPlace.height != picture.height || inPlace.stride != picture.stride) std::abort();
            // The pixels; a row's padding is the reader's own.
            const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * (picture.indexed ? 1 : 4);
            for (std::int64_t y = 0; y < picture.height; ++y) {
                if (std::memcmp(inPlace.Row(y), picture.Row(y), rowBytes) != 0) std::abort();
            }
        }
    }
    CheckSlices(data, size, read, picture, limits);
    const grp_tool::InputFormat* format = grp_tool::FindInputFormat(data, size);
    if (format != nullptr && format->readFrames != nullptr) {
        std::vector<grp_tool::Picture> frames;
        error.clear();
        if (grp_tool::ReadFrameBytes(data, size, limits, frames, error)) {
            if (frames.empty()) std::abort();
            std::uint64_t pixels = 0;
            for (const grp_tool::Picture& frame : frames) {
                sum += CheckPicture(frame, data, size);
                pixels += std::uint64_t(frame.width) * std::uint64_t(frame.height);
            }
            if (pixels > limits.maxPixels) std::abort();
        } else if (error.empty()) {
            std::abort();
        }
    }
    return sum == 0xFFFFFFFF;
}
