// The input formats the tool reads: one table whose rows carry a format's
// name, its signature test and its reader. A file's reader is chosen by the
// file's first bytes, never by its name. The help text, the "not a ... file"
// message and the imageio fuzz target all take the formats from this table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imageio/input_file.h"
#include "imageio/readers.h"

namespace grp_tool {

struct InputFormat {
    std::string_view name;        // "PNG": in help texts and messages
    std::string_view extensions;  // the names such files usually have, lower case, space-separated: ".jpg .jpeg"
    bool (*matches)(const std::uint8_t* data, std::size_t size);  // the signature test on the first bytes
    ReadFunction read;
    ReadFramesFunction readFrames;  // null when the format holds one picture
    ReadCostFunction cost;          // what `read` or `readFrames` will allocate
    ReadInPlaceFunction readInPlace;  // `read` on writable bytes; null where `read` serves
};

// Every row, in the order the help text names them.
std::span<const InputFormat> InputFormats();

// The format whose signature starts `data`, or null.
const InputFormat* FindInputFormat(const std::uint8_t* data, std::size_t size);

// The formats' names: "PNG, GIF, BMP, JPEG, WebP" (`lastSeparator` ", "), or
// with " or " for a sentence: "PNG, GIF, BMP, JPEG or WebP".
std::string InputFormatNames(std::string_view lastSeparator = ", ");

// Whether a file name ends in an extension of one of the formats (any case),
// for walking folders: ".PNG", "x.jpeg" yes, "x.txt" no.
bool HasInputExtension(std::string_view fileName);

// Those extensions, in the table's order: ".png .gif .bmp ...".
std::string InputExtensionList();

// What reading `data` (a whole file) will allocate, by the reader its
// signature names; nothing for a file no reader takes.
ReadCost EstimateReadCost(const std::uint8_t* data, std::size_t size, bool frames);

// The largest file the tool reads for `limits`: no file holds a picture of
// the largest size in fewer than a byte a pixel and a megabyte of headers.
std::uint64_t MaxInputFileBytes(const ReadLimits& limits);

// Reads `path` into `file` and reads it with the reader its signature names.
// `picture` may view the bytes in `file`, which must then outlive it.
bool ReadInputPicture(const std::string& path, const ReadLimits& limits, InputFile& file, Picture& picture,
                      std::string& error);

// The same for every frame of an animation; a file of one picture gives
// one frame.
bool ReadInputFrames(const std::string& path, const ReadLimits& limits, InputFile& file, std::vector<Picture>& frames,
                     std::string& error);

// The same as ReadInputPicture on bytes already in memory (the fuzz target).
bool ReadPictureBytes(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Picture& picture,
                      std::string& error);
bool ReadFrameBytes(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, std::vector<Picture>& frames,
                    std::string& error);
// ReadPictureBytes on bytes the reader may rearrange while it reads (an
// InputFile's own); they are as they were when it returns.
bool ReadPictureBytesInPlace(std::uint8_t* data, std::size_t size, const ReadLimits& limits, Picture& picture,
                             std::string& error);

}  // namespace grp_tool
