#include "saver/save_grp.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "grp/byte_sink.h"
#include "grp/grp_image.h"
#include "grp/palette.h"
#include "saver/file_system.h"
#include "saver/texts.h"

namespace plugin {

namespace {

SaveOutcome Failure(SaveStatus status, SaveFault fault, const std::string& path, int osError = 0) {
    return {status, path, osError, fault};
}

// A picture that the GRP reader would take back, with every byte it names
// handed over: the table when there are colours, the rows when there are pixels.
SaveFault CheckPicture(const grp::ImageView& picture) {
    if (picture.colourCount > grp::kMaxColourCount) return SaveFault::kHeader;
    if (picture.colourCount > 0 && picture.colours == nullptr) return SaveFault::kNoRecord;
    const grp::DecodeLimits limits;
    const std::int64_t width = grp::PictureWidth(picture), rows = grp::PictureRowCount(picture);
    if (width > limits.maxWidth || rows > limits.maxRows || (width > 0 && rows > limits.maxPixels / width)) {
        return SaveFault::kBeyondReader;
    }
    if (width > 0 && rows > 0 && picture.bits == nullptr) return SaveFault::kNoRecord;
    return SaveFault::kNone;
}

struct Written {
    SaveFault fault = SaveFault::kNone;
    int error = 0;
    std::string temporary;  // the complete temporary when fault is kNone
};

// Writes a whole new file for `target` into a temporary beside it: every
// write, the flush to the disk and the close checked. On failure nothing is
// left behind.
template <typename Write>
Written WriteTemporary(const std::string& target, Write write) {
    TemporaryFile temp;
    if (const int error = CreateTemporaryBeside(target, "tmp", temp)) return {SaveFault::kCreate, error, {}};
    errno = 0;
    bool ok;
    {
        grp::ByteSink sink(temp.file);
        write(sink);
        ok = sink.Finish();
    }
    int error = ok ? 0 : (errno != 0 ? errno : EIO);
    const int finishError = FinishTemporary(temp);
    if (error == 0) error = finishError;
    if (error != 0) {
        RemoveFile(temp.path.c_str());
        return {SaveFault::kWrite, error, {}};
    }
    return {SaveFault::kNone, 0, temp.path};
}

void RemoveIfAny(const std::string& path) {
    if (!path.empty()) RemoveFile(path.c_str());
}

}  // namespace

SaveOptions SaveOptions::ForPosixTool() {
#ifdef PATH_MAX
    return {grp::FileNameRules::Posix(PATH_MAX)};
#else
    return {grp::FileNameRules::Posix(grp::kPosixFallbackMaxPath)};
#endif
}

SaveOutcome SaveGrp(const grp::ImageView& picture, const char* fileName, const UserDialogs& dialogs,
                    const SaveOptions& options) {
    // Names as the file system stores them ("pic.grp." is pic.grp on Windows).
    const std::string image = fileName != nullptr ? grp::StoredFileName(fileName, options.names) : std::string();

    // The picture: one the GRP reader takes back, indices 0..127 only.
    if (const SaveFault fault = CheckPicture(picture); fault != SaveFault::kNone) {
        return Failure(SaveStatus::kBadRecord, fault, image);
    }
    if (!grp::CheckPixelRange(picture)) return Failure(SaveStatus::kPixelRange, SaveFault::kPixelRange, image);

    // The palette file's name, which must be a file of its own.
    const std::string palette = grp::MakePaletteName(image, options.names);
    if (palette.empty()) return Failure(SaveStatus::kPaletteFailed, SaveFault::kNoPaletteName, image);
    if (grp::SameNameIgnoringAsciiCase(image, palette)) {
        return Failure(SaveStatus::kPaletteFailed, SaveFault::kOwnPalette, palette);
    }

    // What stands in the two places, looked at without opening anything. An
    // existing palette file is replaced only on Yes, whatever its permissions;
    // the image file is replaced without a question.
    const PathState paletteState = InspectPath(palette.c_str());
    if (paletteState.kind == PathKind::kOther) {
        return Failure(SaveStatus::kPaletteFailed, SaveFault::kNotRegularFile, palette, paletteState.error);
    }
    const bool paletteExists = paletteState.kind == PathKind::kRegularFile;
    if (paletteExists && !dialogs.AskOverwrite(palette.c_str())) return {SaveStatus::kDeclined, palette, 0};
    if (paletteExists) {
        if (const int error = CheckReplaceable(palette.c_str())) {
            return Failure(SaveStatus::kPaletteFailed, SaveFault::kNotReplaceable, palette, error);
        }
    }
    const PathState imageState = InspectPath(image.c_str());
    if (imageState.kind == PathKind::kOther) {
        return Failure(SaveStatus::kImageFailed, SaveFault::kNotRegularFile, image, imageState.error);
    }
    if (imageState.kind == PathKind::kRegularFile) {
        if (const int error = CheckReplaceable(image.c_str())) {
            return Failure(SaveStatus::kImageFailed, SaveFault::kNotReplaceable, image, error);
        }
    }

    // Both new files, complete, in temporaries. The image first: it is the
    // long part, and while it is written it is the only temporary. A palette
    // that cannot be written is reported before an image that cannot (the
    // order in which the files are named), so when the image fails, the
    // palette is tried all the same.
    auto writePalette = [&] {
        return WriteTemporary(palette, [&](grp::ByteSink& out) { grp::WritePaletteFile(picture, out); });
    };
    const Written newImage = WriteTemporary(image, [&](grp::ByteSink& out) { grp::EncodeGrpImage(picture, out); });
    if (newImage.fault != SaveFault::kNone) {
        const Written probe = writePalette();
        if (probe.fault != SaveFault::kNone) {
            return Failure(SaveStatus::kPaletteFailed, probe.fault, palette, probe.error);
        }
        RemoveFile(probe.temporary.c_str());
        return Failure(SaveStatus::kImageFailed, newImage.fault, image, newImage.error);
    }
    const Written newPalette = writePalette();
    if (newPalette.fault != SaveFault::kNone) {
        RemoveFile(newImage.temporary.c_str());
        return Failure(SaveStatus::kPaletteFailed, newPalette.fault, palette, newPalette.error);
    }

    // Into place: the old palette aside (moved onto a fresh empty file of
    // its own), the new palette, the new image. Should the image not go in,
    // the old palette goes back, or the new one is removed if there was none.
    std::string oldPalette;
    auto undo = [&](SaveStatus status, const std::string& path, int error) {
        RemoveIfAny(newImage.temporary);
        if (!oldPalette.empty()) MoveIntoPlace(oldPalette.c_str(), palette.c_str());
        return Failure(status, SaveFault::kPutInPlace, path, error);
    };
    if (paletteExists) {
        TemporaryFile aside;
        int error = CreateTemporaryBeside(palette, "old", aside);
        if (error == 0) error = FinishTemporary(aside);
        if (error == 0) {
            error = MoveIntoPlace(palette.c_str(), aside.path.c_str());
            if (error == 0) {
                oldPalette = aside.path;
            } else if (error == ENOENT) {
                error = 0;  // removed meanwhile: there is none to keep
            }
        }
        if (oldPalette.empty()) RemoveIfAny(aside.path);
        if (error != 0) {
            RemoveFile(newPalette.temporary.c_str());
            return undo(SaveStatus::kPaletteFailed, palette, error);
        }
    }
    if (const int error = MoveIntoPlace(newPalette.temporary.c_str(), palette.c_str())) {
        RemoveFile(newPalette.temporary.c_str());
        return undo(SaveStatus::kPaletteFailed, palette, error);
    }
    if (const int error = MoveIntoPlace(newImage.temporary.c_str(), image.c_str())) {
        if (oldPalette.empty()) RemoveFile(palette.c_str());
        return undo(SaveStatus::kImageFailed, image, error);
    }
    RemoveIfAny(oldPalette);
    return {SaveStatus::kSaved, image, 0};
}

const char* SaveMessage(const SaveOutcome& outcome) {
    switch (outcome.status) {
        case SaveStatus::kSaved:
        case SaveStatus::kDeclined: return nullptr;
        case SaveStatus::kBadRecord: return kSizeMessage;
        case SaveStatus::kPixelRange: return kRangeMessage;
        case SaveStatus::kPaletteFailed: return kPaletteMessage;
        case SaveStatus::kImageFailed: return kImageMessage;
    }
    return nullptr;
}

std::string DescribeSaveOutcome(const SaveOutcome& outcome) {
    if (outcome.status == SaveStatus::kSaved || outcome.status == SaveStatus::kDeclined) return {};
    std::string words;
    switch (outcome.fault) {
        case SaveFault::kNone: words = "not saved"; break;
        case SaveFault::kNoRecord: words = "no picture handed over"; break;
        case SaveFault::kHeader: words = "not an 8-bit uncompressed picture of at most 256 colours"; break;
        case SaveFault::kBeyondReader: words = "picture larger than a GRP reader takes"; break;
        case SaveFault::kPixelRange: words = "uses palette indices above 127"; break;
        case SaveFault::kNoPaletteName: words = "no palette file name can be made from this name"; break;
        case SaveFault::kOwnPalette: words = "the image would be its own palette file"; break;
        case SaveFault::kNotRegularFile: words = "not a regular file"; break;
        case SaveFault::kNotReplaceable: words = "cannot replace"; break;
        case SaveFault::kCreate: words = "cannot create a temporary file beside it"; break;
        case SaveFault::kWrite: words = "cannot write"; break;
        case SaveFault::kPutInPlace: words = "cannot put the new file in place"; break;
    }
    if (outcome.osError != 0) words += std::string(": ") + std::strerror(outcome.osError);
    return words;
}

}  // namespace plugin
