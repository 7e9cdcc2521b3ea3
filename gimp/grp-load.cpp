/*
 * Reads a GRP file into memory, decodes it and builds a one-layer indexed GIMP image from the
 * result. LoadGrpImage leads: the limits from GimpLimits bound both the file size ReadFile accepts
 * and the picture the decoder may produce, and GIMP is asked for an image once both have
 * succeeded. ReadFile also serves PaletteFor, which looks for the colours beside the picture. A
 * missing or bad palette does not fail the load; it costs a message and gives grey colours.
 */
#include "gimp/grp-load.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "gimp/grp-texts.h"
#include "grp/grp_image.h"
#include "grp/palette.h"
#include "grp/palette_name.h"
#include "saver/save_grp.h"

namespace gimp_grp {

namespace {

using Colours = std::array<grp::Rgb, grp::kPaletteEntries>;

// What GIMP can hold (GIMP_MAX_IMAGE_SIZE a side) and the decoder's pixel limit.
grp::DecodeLimits GimpLimits() {
    // Takes the tighter of the decoder's own limit and GIMP's for each side. The narrowing of
    // width and height to gint in LoadGrpImage rests on this.
    grp::DecodeLimits limits;
    limits.maxWidth = std::min<std::int64_t>(limits.maxWidth, GIMP_MAX_IMAGE_SIZE);
    limits.maxRows = std::min<std::int64_t>(limits.maxRows, GIMP_MAX_IMAGE_SIZE);
    return limits;
}

// The largest file a picture within `limits` can take: a byte a pixel at
// most, a row end a row, the picture end.
std::uint64_t MaxFileBytes(const grp::DecodeLimits& limits) {
    // Limits of 100 pixels and 10 rows give 100 + 10 + 1 = 111 bytes. The terms are widened before
    // they are added, so the sum is a 64-bit one.
    return static_cast<std::uint64_t>(limits.maxPixels) + static_cast<std::uint64_t>(limits.maxRows) + 1;
}

// Owns one file descriptor, so that each return from ReadFile closes it. It cannot be copied, as
// two owners would close the same number twice. A negative value, from a failed open, is held but
// not closed.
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

// ReadFile sets osError for kError alone; with the other values it must not be read. kTooLarge
// also covers a file that grew while it was being read.
enum class ReadStatus { kOk, kNotRegular, kTooLarge, kError };

// The whole regular file `path`, at most `maxBytes` bytes; errno in `osError`.
ReadStatus ReadFile(const char* path, std::uint64_t maxBytes, std::vector<std::uint8_t>& bytes, int& osError) {
    const Fd fd(g_open(path, O_RDONLY | O_CLOEXEC, 0));
    if (fd.get() < 0) {
        osError = errno;
        return ReadStatus::kError;
    }
    // Type and size are asked of the open descriptor, not of the path, so they belong to the very
    // file that is read even if the path is replaced meanwhile.
    GStatBuf st{};
    if (::fstat(fd.get(), &st) != 0) {
        osError = errno;
        return ReadStatus::kError;
    }
    if (!S_ISREG(st.st_mode)) return ReadStatus::kNotRegular;
    // Tested before the buffer is sized, so an oversized file costs no memory.
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return ReadStatus::kTooLarge;
    // One byte more than its size, to see a file that grew meanwhile.
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t have = 0;
    // A read may return less than was asked for, so it repeats until the end of the file or a full
    // buffer. For a file of 10 bytes the buffer is 11: normally 10 arrive, the next read gives 0
    // and the loop ends; if an 11th arrives, the file has grown and is refused below.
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
    if (have > static_cast<std::size_t>(st.st_size)) return ReadStatus::kTooLarge;
    // Drops the spare byte, and more if the file shrank after fstat.
    bytes.resize(have);
    return ReadStatus::kOk;
}

// The colours of the palette file beside `filename`, or the grey ramp and a
// message saying why.
Colours PaletteFor(const gchar* filename) {
    // The same naming options as in the save, so a pair written by the plug-in is found again. An
    // empty result means that no name could be made.
    const std::string palette = grp::MakePaletteName(filename, plugin::SaveOptions::ForPosixTool().names);
    std::vector<std::uint8_t> bytes;
    int osError = 0;
    Colours colours{};
    // An empty name counts as kError with osError still 0. A file longer than a palette ends as
    // kTooLarge without being read; a shorter one is left for DecodePaletteFile to judge.
    const ReadStatus status = palette.empty() ? ReadStatus::kError : ReadFile(palette.c_str(), grp::kPaletteFileBytes, bytes, osError);
    if (status == ReadStatus::kOk && grp::DecodePaletteFile(bytes.data(), bytes.size(), colours)) return colours;

    // The empty name must be tested first, since its status is kError too but there is no errno to
    // explain. The last branch takes what is left: not a regular file, too long, or read but
    // refused by the decoder.
    std::string why;
    if (palette.empty()) {
        why = "no palette file name can be made from its name";
    } else if (status == ReadStatus::kError && osError == ENOENT) {
        why = "there is no palette file " + DisplayName(palette.c_str());
    } else if (status == ReadStatus::kError) {
        why = "its palette file " + DisplayName(palette.c_str()) + " cannot be read: " + g_strerror(osError);
    } else {
        why = DisplayName(palette.c_str()) + " is not a 256-byte palette file";
    }
    g_message("%s: %s; the colours are a grey ramp.", DisplayName(filename).c_str(), why.c_str());
    return grp::GreyRamp();
}

void SetError(GError** error, const gchar* filename, const std::string& why) {
    // The name goes in through %s, so a percent sign in it is not taken as a format. GLib copies
    // the text, so the temporary strings may go.
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "%s: %s", DisplayName(filename).c_str(), why.c_str());
}

// Rows per step of the progress bar and of the copy into GIMP's buffer.
constexpr std::int64_t kBandRows = 256;

}  // namespace

// Each failure returns before gimp_image_new has made an image, so there is none to delete on the
// way out.
GimpPDBStatusType LoadGrpImage(const gchar* filename, gint32* image, GError** error) {
    *image = -1;
    gimp_progress_init_printf("Opening '%s'", DisplayName(filename).c_str());
    const grp::DecodeLimits limits = GimpLimits();
    grp::DecodedGrp picture;
    // The file's bytes live in this block alone: their memory is free again before GIMP makes its
    // image. The handler below turns a failed allocation into an ordinary error, as GIMP cannot
    // take a C++ exception.
    try {
        std::vector<std::uint8_t> bytes;
        int osError = 0;
        switch (ReadFile(filename, MaxFileBytes(limits), bytes, osError)) {
            case ReadStatus::kOk: break;
            case ReadStatus::kNotRegular: SetError(error, filename, "not a regular file"); return GIMP_PDB_EXECUTION_ERROR;
            case ReadStatus::kTooLarge:
                SetError(error, filename, "larger than any GRP picture GIMP can hold");
                return GIMP_PDB_EXECUTION_ERROR;
            case ReadStatus::kError:
                SetError(error, filename, std::string("cannot read: ") + g_strerror(osError));
                return GIMP_PDB_EXECUTION_ERROR;
        }
        const grp::DecodeResult result = grp::DecodeGrpImage(bytes.data(), bytes.size(), picture, limits);
        switch (result.status) {
            case grp::GrpStatus::kOk: break;
            case grp::GrpStatus::kTooLarge:
                SetError(error, filename,
                         "the picture is larger than GIMP holds (" + std::to_string(GIMP_MAX_IMAGE_SIZE) +
                             " pixels a side, 2^30 pixels at most)");
                return GIMP_PDB_EXECUTION_ERROR;
            case grp::GrpStatus::kOutOfMemory: SetError(error, filename, "out of memory"); return GIMP_PDB_EXECUTION_ERROR;
            default:
                SetError(error, filename,
                         std::string("not a valid GRP image: ") + grp::DescribeGrpStatus(result.status) + " at byte offset " +
                             std::to_string(result.offset));
                return GIMP_PDB_EXECUTION_ERROR;
        }
    } catch (const std::bad_alloc&) {
        SetError(error, filename, "out of memory");
        return GIMP_PDB_EXECUTION_ERROR;
    }
    // Tested before the palette is looked for, so a file that cannot be opened brings no message
    // about grey colours as well.
    if (picture.width <= 0 || picture.height <= 0) {
        SetError(error, filename,
                 "a picture of " + std::to_string(picture.width) + "x" + std::to_string(picture.height) +
                     " pixels; GIMP needs at least one pixel");
        return GIMP_PDB_EXECUTION_ERROR;
    }

    const Colours colours = PaletteFor(filename);
    guchar colormap[3 * grp::kPaletteEntries];
    // GIMP takes the colormap as packed red, green, blue bytes: colour 2 fills bytes 6, 7 and 8.
    for (std::size_t k = 0; k < grp::kPaletteEntries; ++k) {
        colormap[3 * k] = colours[k].red;
        colormap[3 * k + 1] = colours[k].green;
        colormap[3 * k + 2] = colours[k].blue;
    }

    // Within GimpLimits(), so each side fits a gint.
    const auto width = static_cast<gint>(picture.width), height = static_cast<gint>(picture.height);
    const gint32 newImage = gimp_image_new(width, height, GIMP_INDEXED);
    if (newImage == -1) {
        SetError(error, filename, "GIMP could not make a new image");
        return GIMP_PDB_EXECUTION_ERROR;
    }
    gimp_image_set_filename(newImage, filename);
    gimp_image_set_colormap(newImage, colormap, static_cast<gint>(grp::kPaletteEntries));
    const gint32 layer = gimp_layer_new(newImage, "Background", width, height, GIMP_INDEXED_IMAGE, 100,
                                        gimp_image_get_default_new_layer_mode(newImage));
    gimp_image_insert_layer(newImage, layer, -1, 0);

    // The indices go in as they are: the layer's own (indexed) format.
    GeglBuffer* buffer = gimp_drawable_get_buffer(layer);
    // A picture of 600 rows goes over in bands of 256, 256 and 88. The rows are packed without
    // padding, so a band starts at top * width, computed in 64 bits.
    for (std::int64_t top = 0; top < picture.height; top += kBandRows) {
        const auto rows = static_cast<gint>(std::min(kBandRows, picture.height - top));
        gegl_buffer_set(buffer, GEGL_RECTANGLE(0, static_cast<gint>(top), width, rows), 0, nullptr,
                        picture.pixels.data() + top * picture.width, GEGL_AUTO_ROWSTRIDE);
        gimp_progress_update(static_cast<gdouble>(top + rows) / static_cast<gdouble>(picture.height));
    }
    // Dropping the reference flushes the written pixels to GIMP, so it comes before the image is
    // handed back.
    g_object_unref(buffer);
    gimp_progress_update(1.0);
    *image = newImage;
    return GIMP_PDB_SUCCESS;
}

}  // namespace gimp_grp
