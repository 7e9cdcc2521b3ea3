/*
 * Finds the colours for a GRP image and passes the image's bytes to the grp decoder for the
 * desktop readers. PaletteBeside derives the palette's path from the image's name, fetches the
 * file through a callback and records the outcome as a PaletteSource, which DescribePalette turns
 * into text. A picture takes two calls: MeasurePicture gives the size, the caller provides rows to
 * fit, and DecodePicture fills them. Nothing is kept between calls, so the caller carries the size
 * and the palette.
 */
#include "desktop/grp_desktop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "grp/palette_name.h"
#include "saver/save_grp.h"

namespace grp_desktop {

namespace {

// Closes the descriptor on every way out of ReadRegularFile. Copying is deleted because two owners
// would close the same number twice, the second time perhaps on a descriptor opened since.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

int ReadRegularFile(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    // Non-blocking, so that a pipe or a device of that name cannot hold the
    // reader; it is refused below without a read.
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return errno;
    struct stat st {};
    // The return value is taken from errno before fd's destructor runs, so its close cannot change
    // the error reported.
    if (::fstat(fd.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return EFBIG;
    try {
        // One byte more than its size, to see a file that grew meanwhile.
        bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    // A read may give fewer bytes than asked, so the loop runs until the buffer is full or the
    // file ends. For a file of 10 bytes the buffer is 11: have reaches 10, and the next read gets
    // 0.
    std::size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    // The size passed this limit above, so only growth gets here: with maxBytes 257, a file of 257
    // bytes that gains one fills the spare byte, and have is 258.
    if (have > maxBytes) return EFBIG;
    bytes.resize(have);
    return 0;
}

Palette GreyPalette() {
    Palette palette;
    palette.colours = grp::GreyRamp();
    return palette;
}

Palette PaletteBeside(std::string_view imageName, ReadWholeFile read) {
    Palette palette = GreyPalette();
    if (imageName.empty()) return palette;
    palette.path = grp::MakePaletteName(imageName, plugin::SaveOptions::ForPosixTool().names);
    if (palette.path.empty()) {
        palette.source = PaletteSource::kNoPaletteName;
        return palette;
    }
    std::vector<std::uint8_t> bytes;
    // A byte more than a palette file, so that a longer file is told apart.
    const int error = read(palette.path, grp::kPaletteFileBytes + 1, bytes);
    // EFBIG is kept apart from the other errors: a file that is too long was found and is
    // readable, so it counts as no palette. The || then skips the decoder, and bytes is used only
    // after a read that returned 0.
    if (error == ENOENT || error == ENOTDIR) {
        palette.source = PaletteSource::kMissing;
    } else if (error != 0 && error != EFBIG) {
        palette.source = PaletteSource::kUnreadable;
        palette.osError = error;
    } else if (error == EFBIG || !grp::DecodePaletteFile(bytes.data(), bytes.size(), palette.colours)) {
        palette.source = PaletteSource::kNotPalette;
        // The decoder was given this array to fill, so the ramp is restored whatever a refused
        // file left in it.
        palette.colours = grp::GreyRamp();
    } else {
        palette.source = PaletteSource::kFile;
    }
    return palette;
}

std::string DescribePalette(const Palette& palette) {
    switch (palette.source) {
        case PaletteSource::kFile: return palette.path;
        case PaletteSource::kNoFileName: return "grey ramp: the reader was given no file name";
        case PaletteSource::kNoPaletteName: return "grey ramp: no palette file name can be made from the file's name";
        case PaletteSource::kMissing: return "grey ramp: no palette file " + palette.path;
        case PaletteSource::kUnreadable:
            if (palette.osError == EINVAL) return "grey ramp: " + palette.path + " is not a regular file";
            return "grey ramp: " + palette.path + " cannot be read: " + std::strerror(palette.osError);
        case PaletteSource::kNotPalette: return "grey ramp: " + palette.path + " is not a 256-byte palette file";
    }
    return "grey ramp";
}

grp::DecodeResult MeasurePicture(const std::uint8_t* data, std::size_t size, grp::GrpSize& measured,
                                 const grp::DecodeLimits& limits) {
    return grp::MeasureGrpImage(data, size, measured, limits);
}

grp::DecodeResult DecodePicture(const std::uint8_t* data, std::size_t size, const grp::GrpSize& measured,
                                std::uint8_t* top, std::ptrdiff_t stride, const grp::DecodeLimits& limits) {
    grp::RowTarget target;
    target.top = top;
    target.stride = stride;
    target.width = measured.width;
    target.height = measured.height;
    grp::GrpSize decoded;
    return grp::DecodeGrpInto(data, size, target, decoded, limits);
}

std::string DescribeReadFault(const grp::DecodeResult& result, const grp::DecodeLimits& limits) {
    switch (result.status) {
        case grp::GrpStatus::kOk: return {};
        case grp::GrpStatus::kOutOfMemory: return "out of memory";
        case grp::GrpStatus::kTooLarge:
            return "the picture is larger than this reader takes (" + std::to_string(limits.maxWidth) +
                   " pixels a row, " + std::to_string(limits.maxRows) + " rows, " + std::to_string(limits.maxPixels) +
                   " pixels at most)";
        default:
            return std::string("not a valid GRP image: ") + grp::DescribeGrpStatus(result.status) + " at byte offset " +
                   std::to_string(result.offset);
    }
}

std::string DescribeEmptyPicture(const grp::GrpSize& measured) {
    return "a picture of " + std::to_string(measured.width) + "x" + std::to_string(measured.height) +
           " pixels; an image needs at least one pixel";
}

}  // namespace grp_desktop
