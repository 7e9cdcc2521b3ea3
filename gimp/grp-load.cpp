/*
 * Brings a GRP file and its palette file into a LoadedGrp. LoadGrpFile narrows the decoder's
 * limits to the side GIMP accepts, reads the file whole through ReadFile, decodes it in memory and
 * then asks PaletteFor for the colours. Trouble with the picture ends the load with `error`;
 * trouble with the palette file costs just the colours, a grey ramp taking their place. The
 * caller's LoadedGrp is first touched after the last check, so a refused file leaves it as it was.
 */
#include "gimp/grp-load.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "gimp/grp-texts.h"
#include "grp/grp_image.h"
#include "grp/palette_name.h"
#include "saver/save_grp.h"

namespace gimp_grp {

namespace {

using Colours = std::array<grp::Rgb, grp::kPaletteEntries>;

// The largest file a picture within `limits` can take: a byte a pixel at
// most, a row end a row, the picture end.
std::uint64_t MaxFileBytes(const grp::DecodeLimits& limits) {
    // Widened before adding, so the sum is taken in 64 bits. Limits of 6 pixels and 2 rows would
    // give 6 + 2 + 1 = 9 bytes.
    return static_cast<std::uint64_t>(limits.maxPixels) + static_cast<std::uint64_t>(limits.maxRows) + 1;
}

// Owns one descriptor and closes it on leaving the scope, which covers the early returns of
// ReadFile. A negative value, from a failed open, is held but not closed.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Two owners would close the same number twice, and the second close could hit a file opened
    // since.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// From ReadFile, kError comes with `osError` set. kTooLarge also stands for a file that grew
// during the read.
enum class ReadStatus { kOk, kNotRegular, kTooLarge, kError };

// The whole regular file `path`, at most `maxBytes` bytes; errno in `osError`.
// Opened without blocking, so that a FIFO (whose open waits for a writer)
// or a device is looked at and refused rather than waited on.
ReadStatus ReadFile(const char* path, std::uint64_t maxBytes, std::vector<std::uint8_t>& bytes, int& osError) {
    const Fd fd(g_open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0));
    if (fd.get() < 0) {
        osError = errno;
        return ReadStatus::kError;
    }
    struct stat st {};
    // Asked of the open descriptor, not of the path, so the file checked is the one read even if
    // the name is replaced in between.
    if (::fstat(fd.get(), &st) != 0) {
        osError = errno;
        return ReadStatus::kError;
    }
    if (!S_ISREG(st.st_mode)) return ReadStatus::kNotRegular;
    // Tested before the buffer is sized, so a huge file is refused without allocating for it.
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return ReadStatus::kTooLarge;
    // One byte more than its size, to see a file that grew meanwhile.
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t have = 0;
    // A read may return less than was asked, so it repeats until end of file or a full buffer. A
    // 100-byte file gets 101 bytes of room: 100 are read, then a read of 0 ends the loop.
    while (have < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            osError = errno;
            return ReadStatus::kError;
        }
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    // A file that grew is refused even when it is still under `maxBytes`; one that shrank is kept
    // at the bytes read.
    if (have > static_cast<std::size_t>(st.st_size)) return ReadStatus::kTooLarge;
    bytes.resize(have);
    return ReadStatus::kOk;
}

// The colours of the palette file beside `filename`, or the grey ramp and a
// message saying why.
Colours PaletteFor(const char* filename, std::string& message) {
    const std::string palette = grp::MakePaletteName(filename, plugin::SaveOptions::ForPosixTool().names);
    std::vector<std::uint8_t> bytes;
    int osError = 0;
    Colours colours{};
    // A longer palette file comes back as kTooLarge and a shorter one as kOk, for
    // DecodePaletteFile to judge. An empty name skips the read and leaves `osError` at 0.
    const ReadStatus status = palette.empty() ? ReadStatus::kError : ReadFile(palette.c_str(), grp::kPaletteFileBytes, bytes, osError);
    if (status == ReadStatus::kOk && grp::DecodePaletteFile(bytes.data(), bytes.size(), colours)) return colours;

    std::string why;
    // Tested first because an empty name shares kError with a failed read but has no errno to
    // report.
    if (palette.empty()) {
        why = "no palette file name can be made from its name";
    } else if (status == ReadStatus::kError && osError == ENOENT) {
        why = "there is no palette file " + DisplayName(palette.c_str());
    } else if (status == ReadStatus::kError) {
        why = "its palette file " + DisplayName(palette.c_str()) + " cannot be read: " + g_strerror(osError);
    } else if (status == ReadStatus::kNotRegular) {
        why = DisplayName(palette.c_str()) + " is not a regular file";
    } else {
        why = DisplayName(palette.c_str()) + " is not a 256-byte palette file";
    }
    message = DisplayName(filename) + ": " + why + "; the colours are a grey ramp.";
    return grp::GreyRamp();
}

}  // namespace

bool LoadGrpFile(const char* filename, std::int64_t maxSide, LoadedGrp& picture, std::string& error) {
    const std::string name = DisplayName(filename);
    grp::DecodeLimits limits;
    limits.maxWidth = std::min<std::int64_t>(limits.maxWidth, maxSide);
    limits.maxRows = std::min<std::int64_t>(limits.maxRows, maxSide);
    grp::DecodedGrp decoded;
    // The vector for the file's bytes may throw, while the decoder reports its own shortage as
    // kOutOfMemory; both give the same message. The file's bytes are freed at the end of this
    // block, before the palette is read.
    try {
        std::vector<std::uint8_t> bytes;
        int osError = 0;
        switch (ReadFile(filename, MaxFileBytes(limits), bytes, osError)) {
            case ReadStatus::kOk: break;
            case ReadStatus::kNotRegular: error = name + ": not a regular file"; return false;
            case ReadStatus::kTooLarge: error = name + ": larger than any GRP picture GIMP can hold"; return false;
            case ReadStatus::kError: error = name + ": cannot read: " + g_strerror(osError); return false;
        }
        const grp::DecodeResult result = grp::DecodeGrpImage(bytes.data(), bytes.size(), decoded, limits);
        switch (result.status) {
            case grp::GrpStatus::kOk: break;
            case grp::GrpStatus::kTooLarge:
                error = name + ": the picture is larger than GIMP holds (" + std::to_string(maxSide) +
                        " pixels a side, 2^30 pixels at most)";
                return false;
            case grp::GrpStatus::kOutOfMemory: error = name + ": out of memory"; return false;
            default:
                error = name + ": not a valid GRP image: " + grp::DescribeGrpStatus(result.status) + " at byte offset " +
                        std::to_string(result.offset);
                return false;
        }
    } catch (const std::bad_alloc&) {
        error = name + ": out of memory";
        return false;
    }
    if (decoded.width <= 0 || decoded.height <= 0) {
        error = name + ": a picture of " + std::to_string(decoded.width) + "x" + std::to_string(decoded.height) +
                " pixels; GIMP needs at least one pixel";
        return false;
    }

    const Colours colours = PaletteFor(filename, picture.paletteMessage);
    for (std::size_t k = 0; k < grp::kPaletteEntries; ++k) {
        // Three bytes a colour: colour 5 fills bytes 15, 16 and 17.
        picture.colormap[3 * k] = colours[k].red;
        picture.colormap[3 * k + 1] = colours[k].green;
        picture.colormap[3 * k + 2] = colours[k].blue;
    }
    // Within the limits above, so each side fits an int32.
    picture.width = static_cast<std::int32_t>(decoded.width);
    picture.height = static_cast<std::int32_t>(decoded.height);
    picture.indices = std::move(decoded.pixels);
    return true;
}

}  // namespace gimp_grp
