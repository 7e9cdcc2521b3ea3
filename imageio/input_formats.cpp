/*
 * Matches a file's leading bytes to a reader and runs it. The read functions pass the result of
 * FindInputFormat to ReadWith, which picks among the functions in that row of kInputFormats: in
 * place, single picture or frames. The path versions first load the file into the caller's
 * InputFile, and EstimateReadCost makes the same choice of row without reading the picture. Names,
 * extensions and signatures come from that one constant table, so a new format needs its functions
 * declared, a signature test and a row.
 */
#include "imageio/input_formats.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace grp_tool {

// The readers, one file each (read_*.cpp, where each says what it reads).
bool ReadPng(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Picture& picture, std::string& error);
bool ReadPngInPlace(std::uint8_t* data, std::size_t size, const ReadLimits& limits, Picture& picture, std::string& error);
bool ReadGif(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Picture& picture, std::string& error);
bool ReadGifFrames(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, std::vector<Picture>& frames,
                   std::string& error);
bool ReadBmp(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Picture& picture, std::string& error);
bool ReadJpeg(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Picture& picture, std::string& error);
bool ReadWebp(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Picture& picture, std::string& error);
bool ReadWebpFrames(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, std::vector<Picture>& frames,
                    std::string& error);
ReadCost PngReadCost(const std::uint8_t* data, std::size_t size, bool frames);
ReadCost GifReadCost(const std::uint8_t* data, std::size_t size, bool frames);
ReadCost BmpReadCost(const std::uint8_t* data, std::size_t size, bool frames);
ReadCost JpegReadCost(const std::uint8_t* data, std::size_t size, bool frames);
ReadCost WebpReadCost(const std::uint8_t* data, std::size_t size, bool frames);

namespace {

// The size test comes first, so memcmp never runs past a short or empty buffer. A signature given
// as a plain literal ends at its first zero byte, so one containing a zero would need an explicit
// length.
bool StartsWith(const std::uint8_t* data, std::size_t size, std::string_view signature, std::size_t at = 0) {
    return size >= at + signature.size() && std::memcmp(data + at, signature.data(), signature.size()) == 0;
}

bool IsPng(const std::uint8_t* data, std::size_t size) { return StartsWith(data, size, "\x89PNG\r\n\x1A\n"); }
bool IsGif(const std::uint8_t* data, std::size_t size) {
    return StartsWith(data, size, "GIF87a") || StartsWith(data, size, "GIF89a");
}
// These two bytes are the whole test, and ReadWith tries no other row if ReadBmp then refuses the
// data.
bool IsBmp(const std::uint8_t* data, std::size_t size) { return StartsWith(data, size, "BM"); }
bool IsJpeg(const std::uint8_t* data, std::size_t size) { return StartsWith(data, size, "\xFF\xD8\xFF"); }
// RIFF is a container that other kinds of file use too, so the form name at byte 8 must match as
// well. Bytes 4 to 7 hold a length and are not compared; fewer than 12 bytes never match.
bool IsWebp(const std::uint8_t* data, std::size_t size) {
    return StartsWith(data, size, "RIFF") && StartsWith(data, size, "WEBP", 8);
}

// The first matching row wins, but the signatures differ in their first byte, so the order shows
// only in the texts built from the table. Extensions must be lower case with single spaces between
// them, because HasInputExtension compares them as they stand.
constexpr InputFormat kInputFormats[] = {
    {"PNG", ".png", IsPng, ReadPng, nullptr, PngReadCost, ReadPngInPlace},
    {"GIF", ".gif", IsGif, ReadGif, ReadGifFrames, GifReadCost, nullptr},
    {"BMP", ".bmp .dib", IsBmp, ReadBmp, nullptr, BmpReadCost, nullptr},
    {"JPEG", ".jpg .jpeg .jpe .jfif", IsJpeg, ReadJpeg, nullptr, JpegReadCost, nullptr},
    {"WebP", ".webp", IsWebp, ReadWebp, ReadWebpFrames, WebpReadCost, nullptr},
};

// `writable`, where given, is `data`, for a reader that reads in place.
bool ReadWith(const InputFormat* format, const std::uint8_t* data, std::uint8_t* writable, std::size_t size,
              const ReadLimits& limits, Picture* picture, std::vector<Picture>* frames, std::string& error) {
    // Callers pass FindInputFormat's result unchecked, so empty or unknown data ends here with
    // "not a PNG, GIF, BMP, JPEG or WebP file".
    if (format == nullptr) {
        error = "not a " + InputFormatNames(" or ") + " file";
        return false;
    }
    // Readers may throw when an allocation fails; that becomes an ordinary error of this file.
    // Other exceptions pass through.
    try {
        if (picture != nullptr && writable != nullptr && format->readInPlace != nullptr) {
            return format->readInPlace(writable, size, limits, *picture, error);
        }
        if (picture != nullptr) return format->read(data, size, limits, *picture, error);
        // Reached only with a null `picture`, so the caller must have given `frames`, which is
        // used without a test.
        if (format->readFrames != nullptr) return format->readFrames(data, size, limits, *frames, error);
        // A format without a frame reader yields a single frame. Earlier contents go first, and
        // the new element stays in the vector even when the read fails, so callers must go by the
        // returned value.
        frames->clear();
        frames->emplace_back();
        return format->read(data, size, limits, frames->back(), error);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
}

}  // namespace

// Four bytes a pixel plus 1 MiB: a limit of 1,000,000 pixels admits files up to 5,048,576 bytes.
std::uint64_t MaxInputFileBytes(const ReadLimits& limits) { return limits.maxPixels * 4 + (std::uint64_t{1} << 20); }

ReadCost EstimateReadCost(const std::uint8_t* data, std::size_t size, bool frames) {
    const InputFormat* format = FindInputFormat(data, size);
    if (format == nullptr) return {};
    try {
        // Frames are asked for only where the row has a frame reader, as ReadWith falls back to
        // `read` otherwise; the estimate thus describes the reader that will run.
        return format->cost(data, size, frames && format->readFrames != nullptr);
    } catch (const std::bad_alloc&) {
        return {};  // the read itself then runs out of memory and says so
    }
}

std::span<const InputFormat> InputFormats() { return kInputFormats; }

// The result points into the static table, so it stays valid for the whole run and is not the
// caller's to free.
const InputFormat* FindInputFormat(const std::uint8_t* data, std::size_t size) {
    for (const InputFormat& format : kInputFormats) {
        if (format.matches(data, size)) return &format;
    }
    return nullptr;
}

std::string InputFormatNames(std::string_view lastSeparator) {
    std::string names;
    const std::size_t count = std::size(kInputFormats);
    for (std::size_t k = 0; k < count; ++k) {
        // With five rows, k = 1 to 3 put ", " before the name and k = 4 puts `lastSeparator`; the
        // first name gets nothing.
        if (k > 0) names += k + 1 == count ? lastSeparator : std::string_view(", ");
        names += kInputFormats[k].name;
    }
    return names;
}

std::string InputExtensionList() {
    std::string list;
    for (const InputFormat& format : kInputFormats) {
        if (!list.empty()) list += ' ';
        list += format.extensions;
    }
    return list;
}

bool HasInputExtension(std::string_view fileName) {
    // Only the last dot counts: "a.png.txt" gives ".txt" and is refused, while a name without a
    // dot is refused at once.
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string extension(fileName.substr(dot));
    // Only A to Z are changed, whatever the locale, so the bytes of a UTF-8 name stay intact.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    for (const InputFormat& format : kInputFormats) {
        for (std::string_view rest = format.extensions; !rest.empty();) {
            // Cuts one extension off the front each round: ".bmp .dib" compares ".bmp", then
            // ".dib", then ends. Without a space, substr takes all that is left. Whole extensions
            // are compared, so ".jp" does not match ".jpg".
            const std::size_t space = rest.find(' ');
            if (rest.substr(0, space) == extension) return true;
            rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        }
    }
    return false;
}

bool ReadPictureBytes(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Picture& picture,
                      std::string& error) {
    // The null writable pointer keeps ReadWith from the in-place reader, so const bytes are never
    // handed out as writable.
    return ReadWith(FindInputFormat(data, size), data, nullptr, size, limits, &picture, nullptr, error);
}

bool ReadPictureBytesInPlace(std::uint8_t* data, std::size_t size, const ReadLimits& limits, Picture& picture,
                             std::string& error) {
    return ReadWith(FindInputFormat(data, size), data, data, size, limits, &picture, nullptr, error);
}

bool ReadFrameBytes(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, std::vector<Picture>& frames,
                    std::string& error) {
    return ReadWith(FindInputFormat(data, size), data, nullptr, size, limits, nullptr, &frames, error);
}

bool ReadInputPicture(const std::string& path, const ReadLimits& limits, InputFile& file, Picture& picture,
                      std::string& error) {
    // Open drops the file's previous buffer before anything else, so a picture still viewing bytes
    // from an earlier read into the same `file` must no longer be used. No reservation is passed,
    // so these bytes count against no memory budget.
    if (!file.Open(path, MaxInputFileBytes(limits), error)) return false;
    return ReadPictureBytesInPlace(file.writableData(), file.size(), limits, picture, error);
}

bool ReadInputFrames(const std::string& path, const ReadLimits& limits, InputFile& file, std::vector<Picture>& frames,
                     std::string& error) {
    if (!file.Open(path, MaxInputFileBytes(limits), error)) return false;
    return ReadFrameBytes(file.data(), file.size(), limits, frames, error);
}

}  // namespace grp_tool
