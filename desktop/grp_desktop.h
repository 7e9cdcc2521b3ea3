// What the desktop readers share (the Qt image plug-in and the gdk-pixbuf
// loader): the palette found beside a GRP file by the saver's naming rule,
// or the grey ramp and why; the two-pass read (measure, then decode into
// the reader's own picture memory); and the words of each failure, the
// same as `grp decode` and the GIMP plug-in use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "grp/grp_image.h"
#include "grp/palette.h"

namespace grp_desktop {

using Colours = std::array<grp::Rgb, grp::kPaletteEntries>;

enum class PaletteSource {
    kFile,           // the palette file beside the image
    kNoFileName,     // the reader was handed bytes without a file name
    kNoPaletteName,  // no palette name can be made from the image's name
    kMissing,        // no file of the palette's name
    kUnreadable,     // it is there but cannot be read (osError), or it is not a regular file
    kNotPalette,     // it is not a 256-byte palette file
};

struct Palette {
    Colours colours{};
    PaletteSource source = PaletteSource::kNoFileName;
    std::string path;  // the palette file's name (file system bytes), "" without one
    int osError = 0;
};

// Reads the whole regular file `path` if it is at most `maxBytes` long.
// 0, or an errno value (EFBIG for a longer file, EINVAL for a folder, a
// pipe or a device, which is never opened for blocking reads).
using ReadWholeFile = int (*)(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& bytes);
int ReadRegularFile(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& bytes);

// The colours for the GRP file `imageName` (file system bytes; "" when the
// reader does not know it): its palette file's, else the grey ramp.
Palette PaletteBeside(std::string_view imageName, ReadWholeFile read = ReadRegularFile);
// The grey ramp, for a reader that knows no file name.
Palette GreyPalette();

// For a text key on the picture: the palette file's name, or "grey ramp: "
// and why ("grey ramp: no palette file title.pal").
std::string DescribePalette(const Palette& palette);

// The size of the picture in `bytes`, with the same strict reading as the
// decoder; a fault is described by DescribeReadFault().
grp::DecodeResult MeasurePicture(const std::uint8_t* data, std::size_t size, grp::GrpSize& measured,
                                 const grp::DecodeLimits& limits);

// Decodes `bytes`, measured before, into the caller's rows.
grp::DecodeResult DecodePicture(const std::uint8_t* data, std::size_t size, const grp::GrpSize& measured,
                                std::uint8_t* top, std::ptrdiff_t stride, const grp::DecodeLimits& limits);

// "not a valid GRP image: count byte 0x81 ... at byte offset 1", "out of
// memory", or the limits the picture exceeds.
std::string DescribeReadFault(const grp::DecodeResult& result, const grp::DecodeLimits& limits);

// "a picture of 0x3 pixels; it needs at least one pixel" for an empty one.
std::string DescribeEmptyPicture(const grp::GrpSize& measured);

}  // namespace grp_desktop
