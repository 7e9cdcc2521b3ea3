#include "saver/save_grp.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "grp/byte_sink.h"
#include "grp/grp_image.h"
#include "grp/palette.h"
#include "saver/leftovers.h"
#include "saver/temporary_name.h"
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

// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 (and COM or LPT with a
// superscript 1, 2 or 3), CONIN$, CONOUT$ in any case, with
// any extension and trailing dots and spaces: names Windows gives to devices
// in every folder.
bool IsWindowsDeviceName(std::string_view path) {
    const std::size_t cut = path.find_last_of("\\/:");
    std::string_view base = cut == std::string_view::npos ? path : path.substr(cut + 1);
    base = base.substr(0, base.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    std::string upper(base);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
        upper == "CONOUT$") {
        return true;
    }
    if (upper.size() < 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0)) return false;
    const std::string_view number = std::string_view(upper).substr(3);
    // Windows also takes the superscript digits ¹ ² ³ (UTF-8 C2 B9, C2 B2, C2 B3) for COM and LPT ports.
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

struct Written {
    SaveFault fault = SaveFault::kNone;
    int error = 0;
    bool leftBehind = false;  // a failed file that could not be removed
};

// Writes a whole new file at `path`, which must not exist: every write, the
// flush (to the disk when `toDisk`) and the close checked. On failure nothing
// is left behind; EEXIST when the name is taken.
template <typename Write>
Written WriteNewFile(FileSystem& files, const std::string& path, bool toDisk, Write write) {
    NewFile file;
    if (const int error = files.Create(path, file)) return {SaveFault::kCreate, error};
    errno = 0;
    bool ok;
    {
        grp::ByteSink sink(file.file);
        write(sink);
        ok = sink.Finish();
    }
    int error = ok ? 0 : (errno != 0 ? errno : EIO);
    const int finishError = files.Finish(file, toDisk);
    if (error == 0) error = finishError;
    if (error != 0) {
        const bool left = files.Remove(path) != 0 && files.Inspect(path).kind != PathKind::kAbsent;
        return {SaveFault::kWrite, error, left};
    }
    return {};
}

// An undo step, tried a few times: a scanner may hold a file for a moment.
template <typename Step>
int Retried(FileSystem& files, Step step) {
    int error = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        if ((error = step()) == 0) return 0;
        files.Pause(std::chrono::milliseconds(50));
    }
    return error;
}

// Removes the files of a save that did not commit. The new image goes
// first; should it stay, so do the others, the palette temporary saying that
// the save did not commit, so that the next save removes them all rather
// than take the image for a finished one.
void Abandon(FileSystem& files, const std::string& newImage, const std::string& newPalette,
             const std::string& oldPalette) {
    if (!newImage.empty() && files.Remove(newImage) != 0 && files.Inspect(newImage).kind != PathKind::kAbsent) return;
    if (!oldPalette.empty()) files.Remove(oldPalette);
    files.Remove(newPalette);
}

// The pair's lock, released at the end of the save. Its file goes with it,
// unless files of the save named in it are still there (a failed removal,
// an undo that failed): then it stays, for the next save to find them.
class LockGuard {
public:
    LockGuard(FileSystem& files, const std::string& image, const std::string& palette)
        : files_(files), image_(image), palette_(palette) {}
    ~LockGuard() {
        if (lock.handle == -1) return;
        if (!keep && !id.empty()) {
            for (const std::string& path :
                 {TemporaryName(palette_, id), TemporaryName(image_, id), AsideName(palette_, id)}) {
                keep = keep || files_.Inspect(path).kind != PathKind::kAbsent;
            }
        }
        files_.Unlock(lock, keep);
    }
    HeldLock lock;
    std::string id;     // the save named in the lock file
    bool keep = false;  // the lock file stays whatever is there (it could not be read)

private:
    FileSystem& files_;
    const std::string& image_;
    const std::string& palette_;
};

// What is wrong with a place that is not absent, a link or a file.
SaveFault OtherFault(int error) { return error == ENAMETOOLONG ? SaveFault::kNameTooLong : SaveFault::kNotRegularFile; }

// What may stand where a new file goes: nothing, or a regular file that may be replaced.
SaveOutcome CheckPlace(FileSystem& files, const std::string& path, SaveStatus status, bool& exists) {
    const PathState state = files.Inspect(path);
    exists = state.kind == PathKind::kRegularFile;
    if (state.kind == PathKind::kLink) return Failure(status, SaveFault::kLink, path);
    if (state.kind == PathKind::kOther) return Failure(status, OtherFault(state.error), path, state.error);
    if (exists) {
        if (const int error = files.CheckReplaceable(path)) return Failure(status, SaveFault::kNotReplaceable, path, error);
    }
    return {SaveStatus::kSaved, path, 0};
}

// 1 when `image` and `palette` both name one file, 0 when they do not (or
// the image is absent), or the errno why that cannot be told.
int SameFile(FileSystem& files, const std::string& image, const std::string& palette) {
    FileId a, b;
    if (const int error = files.Identify(image, a)) return error == ENOENT ? 0 : error;
    if (const int error = files.Identify(palette, b)) return error;
    return a == b ? 1 : 0;
}

SaveOutcome Folded(const std::string& image) {
    SaveOutcome failed = Failure(SaveStatus::kImageFailed, SaveFault::kNamesFolded, image);
    failed.message = kNamesFoldedMessage;
    return failed;
}

// The fault and error for a file that ReadOwnFile refused.
SaveFault FaultOfOwnFile(int error) {
    if (error == kIsLink) return SaveFault::kLink;
    if (error == kNotRegular) return SaveFault::kNotRegularFile;
    return SaveFault::kPutInPlace;
}
int OsErrorOfOwnFile(int error) { return error == kIsLink || error == kNotRegular ? 0 : error; }

// A file system that gives files no second name (FAT, exFAT, some shares;
// Wine reports the refusal as a denied access). A copy needs no more rights
// than the link did, and a folder that refuses new files refuses it too.
bool LinkRefused(int error) {
    return error == EPERM || error == EACCES || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK ||
           error == EXDEV;
}

// The most of an old palette that is set aside by copying.
constexpr std::size_t kMaxCopiedBytes = std::size_t{1} << 20;

// The old palette's bytes into a new file `copy`, flushed to the disk, when
// they are still the ones the note records (`bytes` gets them).
int CopyOldPalette(FileSystem& files, const std::string& palette, const std::string& copy, const SaveNote& note,
                   std::string& bytes) {
    FileFacts old;
    // A user's old palette may be another user's file (a shared folder).
    if (const int error = files.ReadOwnFile(palette, kMaxCopiedBytes + 1, old); error != 0 && error != kOtherOwner) {
        return error;
    }
    if (old.size > kMaxCopiedBytes) return EFBIG;
    if (old.size != note.oldSize || old.hash != note.oldHash) return EBUSY;  // changed meanwhile
    bytes = old.head;
    const Written written = WriteNewFile(files, copy, true, [&](grp::ByteSink& out) {
        out.Append(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    });
    return written.error;
}

// A file made without a name, closed when it goes out of scope (gone then,
// unless Name gave it one).
struct UnnamedFile {
    explicit UnnamedFile(FileSystem& files) : files_(files) {}
    ~UnnamedFile() { Close(); }
    UnnamedFile(const UnnamedFile&) = delete;
    UnnamedFile& operator=(const UnnamedFile&) = delete;
    int Close() { return file.file != nullptr ? files_.Finish(file, false) : 0; }
    NewFile file;

private:
    FileSystem& files_;
};

// Makes `file` without a name beside `path` and writes it whole. 0 or errno.
template <typename Write>
int WriteUnnamed(FileSystem& files, const std::string& path, UnnamedFile& file, Write write) {
    if (const int error = files.CreateUnnamed(path, file.file)) return error;
    errno = 0;
    grp::ByteSink sink(file.file.file);
    write(sink);
    return sink.Finish() ? 0 : (errno != 0 ? errno : EIO);
}

// Removes the name `path` when it still reaches `file` (what this save put there).
bool RemoveIfOurs(FileSystem& files, const std::string& path, const NewFile& file) {
    FileId at;
    return files.Identify(path, at) == 0 && at == file.id && files.Remove(path) == 0;
}

// What the save without names did: the pair is saved (or its names are
// folded); or it was not taken and the save takes the lock as it would
// have; or a name appeared meanwhile and the save begins again.
struct NewPairResult {
    enum class Next { kDone, kTakeTheLock, kBeginAgain } next = Next::kTakeTheLock;
    SaveOutcome outcome{};
};

// A pair where nothing stands yet and no save of it runs or was
// interrupted (there is no lock file): both files are written whole without
// names, then named, the palette first (so that a reader who finds the image
// finds its palette); a name is only ever added, never replaced, so a file
// that appears meanwhile stays. No lock file and no temporaries. Where the
// platform or the file system makes no unnamed files, or the lock file or
// the image is there, the save takes the lock. When a name is taken
// meanwhile (another save or program at work) or the image cannot be named,
// this save's palette name goes while it still reaches its file, and the
// save begins again, looking at both places and asking as it would have.
// Another save of the pair puts its palette in place before its image too,
// so a name found taken means a pair that is whole or on its way.
NewPairResult SaveNewPair(const grp::ImageView& picture, const std::string& image, const std::string& palette,
                          FileSystem& files) {
    using Next = NewPairResult::Next;
    // The unnamed palette first: where the platform makes none, nothing else is looked at.
    UnnamedFile newPalette(files), newImage(files);
    if (WriteUnnamed(files, palette, newPalette, [&](grp::ByteSink& out) { grp::WritePaletteFile(picture, out); }) != 0) {
        return {};
    }
    if (files.Inspect(LockName(palette)).kind != PathKind::kAbsent) return {};
    if (files.Inspect(image).kind != PathKind::kAbsent) return {};
    if (WriteUnnamed(files, image, newImage, [&](grp::ByteSink& out) { grp::EncodeGrpImage(picture, out); }) != 0) {
        return {};
    }
    if (const int error = files.Name(newPalette.file, palette)) return {error == EEXIST ? Next::kBeginAgain : Next::kTakeTheLock};
    const int imageError = files.Name(newImage.file, image);
    const int closeError = imageError == 0 ? newImage.Close() : 0;
    if (imageError == 0 && closeError == 0 && newPalette.Close() == 0) {
        return {Next::kDone, {SaveStatus::kSaved, image, 0}};
    }
    // The image is not in place (or a file did not close cleanly): this
    // save's names go, while they still reach its files.
    if (imageError == 0) RemoveIfOurs(files, image, newImage.file);
    FileId imageAt;
    // Two names that the file system folds into one: the image's reaches the new palette.
    const bool folded = imageError == EEXIST && files.Identify(image, imageAt) == 0 && imageAt == newPalette.file.id;
    const bool removed = RemoveIfOurs(files, palette, newPalette.file);
    if (folded) return {Next::kDone, removed ? Folded(image) : Failure(SaveStatus::kUndoFailed, SaveFault::kNamesFolded, image)};
    return {Next::kBeginAgain};
}

SaveOutcome SaveGrp(const grp::ImageView& picture, const char* fileName, const UserDialogs& dialogs,
                    const SaveOptions& options, FileSystem& files, bool mayName);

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
    PlatformFileSystem files;
    return SaveGrp(picture, fileName, dialogs, options, files);
}

SaveOutcome SaveGrp(const grp::ImageView& picture, const char* fileName, const UserDialogs& dialogs,
                    const SaveOptions& options, FileSystem& files) {
    return SaveGrp(picture, fileName, dialogs, options, files, true);
}

namespace {

// `mayName`: a new pair may be saved without names (SaveNewPair).
SaveOutcome SaveGrp(const grp::ImageView& picture, const char* fileName, const UserDialogs& dialogs,
                    const SaveOptions& options, FileSystem& files, bool mayName) {
    // Names as the file system stores them ("pic.grp." is pic.grp on Windows).
    const std::string image = fileName != nullptr ? grp::StoredFileName(fileName, options.names) : std::string();
    const bool windows = options.names.windowsNames;

    // The picture: one the GRP reader takes back, indices 0..127 only.
    if (const SaveFault fault = CheckPicture(picture); fault != SaveFault::kNone) {
        return Failure(SaveStatus::kBadRecord, fault, image);
    }
    if (!grp::CheckPixelRange(picture)) return Failure(SaveStatus::kPixelRange, SaveFault::kPixelRange, image);
    // A device's name is a device in every folder: nothing is looked at or asked.
    if (windows && IsWindowsDeviceName(image)) return Failure(SaveStatus::kImageFailed, SaveFault::kDeviceName, image);

    // The palette file's name, which must be a file of its own.
    const std::string palette = grp::MakePaletteName(image, options.names);
    if (palette.empty()) return Failure(SaveStatus::kPaletteFailed, SaveFault::kNoPaletteName, image);
    if (grp::SameNameIgnoringAsciiCase(image, palette)) {
        return Failure(SaveStatus::kPaletteFailed, SaveFault::kOwnPalette, palette);
    }

    // What stands in the two places, looked at without opening anything. An
    // existing palette file is replaced only on Yes, whatever its permissions;
    // the image file is replaced without a question.
    const PathState paletteState = files.Inspect(palette);
    if (paletteState.kind == PathKind::kLink) return Failure(SaveStatus::kPaletteFailed, SaveFault::kLink, palette);
    if (paletteState.kind == PathKind::kOther) {
        return Failure(SaveStatus::kPaletteFailed, OtherFault(paletteState.error), palette, paletteState.error);
    }
    if (paletteState.kind == PathKind::kRegularFile && !dialogs.AskOverwrite(palette.c_str())) {
        return {SaveStatus::kDeclined, palette, 0};
    }

    // A new pair: named in place without a lock where the platform can.
    if (mayName && paletteState.kind == PathKind::kAbsent) {
        const NewPairResult result = SaveNewPair(picture, image, palette, files);
        if (result.next == NewPairResult::Next::kDone) return result.outcome;
        if (result.next == NewPairResult::Next::kBeginAgain) return SaveGrp(picture, fileName, dialogs, options, files, false);
    }

    // One save of the pair at a time; what an interrupted one left is
    // finished or undone first, and the places are looked at again.
    LockGuard guard(files, image, palette);
    if (const int error = files.Lock(LockName(palette), options.lockWait, guard.lock)) {
        if (error == EWOULDBLOCK) return Failure(SaveStatus::kImageFailed, SaveFault::kBusy, image, error);
        if (error == kIsLink || error == kHasOtherNames || error == kNotRegular || error == kOtherOwner ||
            error == EACCES || error == ENOLCK) {
            SaveOutcome failed = Failure(SaveStatus::kImageFailed, SaveFault::kLockFile, LockName(palette), error);
            failed.message = FormatLockFileMessage(failed.path.c_str(), error == kIsLink          ? kLockIsLink
                                                                        : error == kHasOtherNames ? kLockHasOtherNames
                                                                        : error == kNotRegular    ? kLockNotRegular
                                                                        : error == kOtherOwner    ? kLockOtherOwner
                                                                        : error == ENOLCK         ? kLockNoLocks
                                                                                                  : kLockNotWritable);
            return failed;
        }
        return Failure(SaveStatus::kPaletteFailed, SaveFault::kCreate, palette, error);
    }
    // The lock file names a save that did not end cleanly. Should that not
    // be read, or not be finished or undone, this save stops: one made beside
    // another's leftovers could later be taken for that one's.
    {
        std::string text;
        if (const int error = files.ReadNote(guard.lock, text)) {
            guard.keep = true;
            return Failure(SaveStatus::kImageFailed, SaveFault::kPutInPlace, image, error);
        }
        SaveNote note;
        if (!ParseSaveNote(text, note)) {
            // An identifier alone (or a note cut short): its files, if any
            // are left, cannot be proved to be that save's.
            note = {};
            note.id = text.substr(0, text.find('\n'));
        }
        if (IsSaveId(note.id)) {
            guard.id = note.id;
            const Recovery recovery = RecoverInterruptedSave(image, palette, note, windows, files);
            if (!recovery.unproven.empty()) {
                guard.keep = true;
                SaveOutcome failed = Failure(SaveStatus::kImageFailed, SaveFault::kUnproven, recovery.unproven);
                failed.message = FormatUnprovenMessage(recovery.unproven.c_str());
                return failed;
            }
            if (recovery.error != 0) return Failure(SaveStatus::kImageFailed, SaveFault::kPutInPlace, image, recovery.error);
        }
    }
    bool paletteExists = false, imageExists = false;
    if (SaveOutcome bad = CheckPlace(files, palette, SaveStatus::kPaletteFailed, paletteExists);
        bad.status != SaveStatus::kSaved) {
        return bad;
    }
    if (SaveOutcome bad = CheckPlace(files, image, SaveStatus::kImageFailed, imageExists);
        bad.status != SaveStatus::kSaved) {
        return bad;
    }
    if (paletteExists && imageExists) {
        const int same = SameFile(files, image, palette);
        if (same == 1) return Folded(image);
        if (same != 0) return Failure(SaveStatus::kImageFailed, SaveFault::kPutInPlace, image, same);
    }

    // What the lock file records before any file of the save exists: what
    // the new palette and the old one hold.
    SaveNote note;
    std::vector<std::uint8_t> paletteBytes;
    {
        grp::ByteSink sink(paletteBytes);
        grp::WritePaletteFile(picture, sink);
        if (!sink.Finish()) return Failure(SaveStatus::kPaletteFailed, SaveFault::kWrite, palette, ENOMEM);
        ContentHash hash;
        hash.Add(paletteBytes.data(), paletteBytes.size());
        note.paletteSize = paletteBytes.size();
        note.paletteHash = hash.Value();
    }
    if (paletteExists) {
        FileFacts old;
        if (const int error = files.ReadOwnFile(palette, 0, old); error != 0 && error != kOtherOwner) {
            return Failure(SaveStatus::kPaletteFailed, FaultOfOwnFile(error), palette, OsErrorOfOwnFile(error));
        }
        note.replacesPalette = true;
        note.oldSize = old.size;
        note.oldHash = old.hash;
    }

    // Both new files, complete, under one new identifier: the palette first,
    // so that while it exists nothing has been replaced. A file is flushed
    // to the disk before its rename only when it replaces one: a new name
    // has nothing older to lose.
    std::string id, newPalette, newImage;
    for (unsigned attempt = 0;; ++attempt) {
        id = MakeSaveId(files.Seed(), attempt);
        note.id = id;
        // Named in the lock file before any of its files exists.
        if (const int error = files.WriteNote(guard.lock, FormatSaveNote(note))) {
            return Failure(SaveStatus::kPaletteFailed, SaveFault::kCreate, palette, error);
        }
        guard.id = id;
        newPalette = TemporaryName(palette, id);
        const Written written = WriteNewFile(files, newPalette, paletteExists, [&](grp::ByteSink& out) {
            out.Append(paletteBytes.data(), paletteBytes.size());
        });
        if (written.fault == SaveFault::kCreate && written.error == EEXIST && attempt < 100) continue;
        if (written.fault != SaveFault::kNone) {
            return Failure(SaveStatus::kPaletteFailed, written.fault, palette, written.error);
        }
        newImage = TemporaryName(image, id);
        const Written image_written = WriteNewFile(files, newImage, imageExists,
                                                   [&](grp::ByteSink& out) { grp::EncodeGrpImage(picture, out); });
        if (image_written.fault == SaveFault::kNone) break;
        Abandon(files, image_written.leftBehind ? newImage : std::string(), newPalette, {});
        if (image_written.fault == SaveFault::kCreate && image_written.error == EEXIST && attempt < 100) continue;
        return Failure(SaveStatus::kImageFailed, image_written.fault, image, image_written.error);
    }
    // The complete image, as it is on the disk, recorded before anything is replaced.
    {
        FileFacts written;
        int error = files.ReadOwnFile(newImage, 0, written);
        if (error == 0) {
            note.imageComplete = true;
            note.imageSize = written.size;
            note.imageHash = written.hash;
            error = files.WriteNote(guard.lock, FormatSaveNote(note));
        }
        if (error != 0) {
            Abandon(files, newImage, newPalette, {});
            return Failure(SaveStatus::kImageFailed, SaveFault::kWrite, image, error);
        }
    }

    // The old palette's second name (or, where the file system has no hard
    // links, a copy of it flushed to the disk), then the new palette in its
    // place (the save is committed), then the new image.
    std::string oldPalette, oldCopy;
    bool copied = false;
    if (paletteExists) {
        oldPalette = AsideName(palette, id);
        int error = files.Link(palette, oldPalette);
        if (LinkRefused(error)) {
            copied = true;
            error = CopyOldPalette(files, palette, oldPalette, note, oldCopy);
        }
        if (error != 0) {
            Abandon(files, newImage, newPalette, {});
            return Failure(SaveStatus::kPaletteFailed, SaveFault::kPutInPlace, palette, error);
        }
    }
    if (const int error = files.Rename(newPalette, palette)) {
        Abandon(files, newImage, newPalette, oldPalette);
        return Failure(SaveStatus::kPaletteFailed, SaveFault::kPutInPlace, palette, error);
    }
    // Two names that the file system folds into one (a name cut to its
    // longest, a case it ignores) would put the image over the new palette.
    SaveOutcome failed;
    if (const int same = SameFile(files, image, palette); same == 1) {
        failed = Folded(image);
    } else if (same != 0) {
        failed = Failure(SaveStatus::kImageFailed, SaveFault::kPutInPlace, image, same);
    } else if (const int error = files.Rename(newImage, image)) {
        failed = Failure(SaveStatus::kImageFailed, SaveFault::kPutInPlace, image, error);
    } else {
        if (!oldPalette.empty()) files.Remove(oldPalette);
        return {SaveStatus::kSaved, image, 0};
    }
    // Undone so that a save killed meanwhile is undone by the next one: the
    // palette temporary's name comes back first (a second name or a copy of
    // the old palette, or the new palette itself when there was none).
    if (!oldPalette.empty()) {
        bool marked = files.Link(oldPalette, newPalette) == 0;
        if (!marked && copied) {
            marked = WriteNewFile(files, newPalette, true, [&](grp::ByteSink& out) {
                         out.Append(reinterpret_cast<const std::uint8_t*>(oldCopy.data()), oldCopy.size());
                     }).fault == SaveFault::kNone;
        }
        if (!marked) files.Remove(newImage);
        if (Retried(files, [&] { return files.Rename(oldPalette, palette); }) != 0) {
            failed.status = SaveStatus::kUndoFailed;
            failed.oldPalette = oldPalette;
            failed.undoMessage = FormatUndoMessage(oldPalette.c_str());
            failed.message.clear();
            return failed;  // the next save of the pair puts it back
        }
        Abandon(files, marked ? newImage : std::string(), newPalette, {});
    } else {
        if (Retried(files, [&] { return files.Rename(palette, newPalette); }) != 0) {
            failed.status = SaveStatus::kUndoFailed;
            failed.message.clear();
            return failed;  // the next save of the pair puts the new image in place
        }
        Abandon(files, newImage, newPalette, {});
    }
    return failed;
}

}  // namespace

std::vector<std::string> InterruptedSaveFiles(const char* fileName, const SaveOptions& options) {
    std::vector<std::string> names;
    if (fileName == nullptr) return names;
    const std::string image = grp::StoredFileName(fileName, options.names);
    const std::string palette = grp::MakePaletteName(image, options.names);
    if (palette.empty()) return names;
    PlatformFileSystem files;
    std::vector<Leftover> found;
    FindLeftovers(image, palette, options.names.windowsNames, files, found);
    for (const Leftover& left : found) names.push_back(left.path);
    return names;
}

const char* SaveMessage(const SaveOutcome& outcome) {
    switch (outcome.status) {
        case SaveStatus::kSaved:
        case SaveStatus::kDeclined: return nullptr;
        case SaveStatus::kBadRecord: return outcome.fault == SaveFault::kHeader ? kPictureKindMessage : kSizeMessage;
        case SaveStatus::kPixelRange: return kRangeMessage;
        case SaveStatus::kPaletteFailed: return kPaletteMessage;
        case SaveStatus::kImageFailed: return outcome.message.empty() ? kImageKeptPaletteMessage : outcome.message.c_str();
        case SaveStatus::kUndoFailed:
            return outcome.undoMessage.empty() ? kUndoNewPaletteMessage : outcome.undoMessage.c_str();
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
        case SaveFault::kLink: words = "a symbolic link; links are not followed or replaced"; break;
        case SaveFault::kDeviceName: words = "a device name"; break;
        case SaveFault::kBusy: words = "another save of this file did not end in time"; break;
        case SaveFault::kNotReplaceable: words = "cannot replace"; break;
        case SaveFault::kCreate: words = "cannot create a temporary file beside it"; break;
        case SaveFault::kWrite: words = "cannot write"; break;
        case SaveFault::kPutInPlace: words = "cannot put the new file in place"; break;
        case SaveFault::kNameTooLong: words = "name too long for this file system"; break;
        case SaveFault::kLockFile:
            words = outcome.osError == kIsLink          ? "the lock file is a symbolic link (links are never followed)"
                    : outcome.osError == kHasOtherNames ? "the lock file has other names (hard links); it is not written"
                    : outcome.osError == kNotRegular    ? "the lock file is not a regular file"
                    : outcome.osError == kOtherOwner    ? "the lock file belongs to another user"
                    : outcome.osError == ENOLCK         ? "this file system cannot lock files"
                                                        : "the lock file cannot be written";
            if (outcome.osError != EACCES && outcome.osError != ENOLCK) return words + "; remove it if no save is running";
            break;
        case SaveFault::kUnproven:
            return "named as an interrupted save's file, but not what its lock file records; left as it is";
        case SaveFault::kNamesFolded:
            return "the file system gives this image and its palette file one name; nothing replaced (a shorter name "
                   "works)";
    }
    if (outcome.osError != 0) words += std::string(": ") + std::strerror(outcome.osError);
    if (outcome.status == SaveStatus::kUndoFailed) {
        words += outcome.oldPalette.empty() ? "; the new palette file could not be removed"
                                            : "; the old palette file could not be put back and is kept as " + outcome.oldPalette;
    }
    return words;
}

}  // namespace plugin
