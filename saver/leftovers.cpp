#include "saver/leftovers.h"

#include <cerrno>
#include <map>

#include "saver/temporary_name.h"

namespace plugin {

namespace {

// The longest start that `a` and `b` share.
std::string CommonStart(const std::string& a, const std::string& b) {
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return a.substr(0, n);
}

}  // namespace

int FindLeftovers(const std::string& image, const std::string& palette, bool ignoreCase, FileSystem& files,
                  std::vector<Leftover>& found) {
    found.clear();
    const std::string newPalette = TemporaryName(palette, ""), newImage = TemporaryName(image, ""),
                      oldPalette = AsideName(palette, "");
    // One listing of the folder for all three kinds (the names share their
    // folder, and their stem when the image has an extension).
    std::vector<std::string> names;
    if (const int error = files.List(CommonStart(CommonStart(newPalette, newImage), oldPalette), names)) return error;
    for (const std::string& name : names) {
        for (const auto& [prefix, kind] : {std::pair{&newPalette, Leftover::Kind::kNewPalette},
                                           std::pair{&newImage, Leftover::Kind::kNewImage},
                                           std::pair{&oldPalette, Leftover::Kind::kOldPalette}}) {
            std::string id = IdAfter(name, *prefix, ignoreCase);
            if (!id.empty()) found.push_back({kind, name, std::move(id)});
        }
    }
    return 0;
}

namespace {

struct Save {
    std::string newImage, newPalette, oldPalette;
};

int Recover(const Save& save, const std::string& image, const std::string& palette, FileSystem& files) {
    int first = 0;
    const auto note = [&first](int error) {
        if (first == 0 && error != 0 && error != ENOENT) first = error;
        return error;
    };
    if (!save.newPalette.empty()) {
        // Not committed: the old palette back where it belongs (a second
        // name of the same file is no change), everything else away; the
        // palette temporary last: while it is there, the image temporary is
        // not taken for a finished one.
        if (!save.oldPalette.empty()) {
            if (note(files.Rename(save.oldPalette, palette)) != 0) return first;
            if (files.Inspect(save.oldPalette).kind != PathKind::kAbsent) note(files.Remove(save.oldPalette));
        }
        if (!save.newImage.empty() && note(files.Remove(save.newImage)) != 0 &&
            files.Inspect(save.newImage).kind != PathKind::kAbsent) {
            return first;
        }
        note(files.Remove(save.newPalette));
    } else {
        if (!save.newImage.empty() && note(files.Rename(save.newImage, image)) != 0) return first;
        if (!save.oldPalette.empty()) note(files.Remove(save.oldPalette));
    }
    return first;
}

}  // namespace

bool IsSaveId(const std::string& text) { return !IdAfter(text, "", false).empty(); }

int RecoverInterruptedSave(const std::string& image, const std::string& palette, const std::string& id,
                           FileSystem& files) {
    Save save;
    int error = 0;
    // What cannot be looked at stops the recovery: a guess could undo a finished save.
    const auto present = [&files, &error](const std::string& path) {
        const PathState state = files.Inspect(path);
        if (state.kind == PathKind::kOther && error == 0) error = state.error != 0 ? state.error : EIO;
        return state.kind == PathKind::kAbsent ? std::string() : path;
    };
    save.newPalette = present(TemporaryName(palette, id));
    save.newImage = present(TemporaryName(image, id));
    save.oldPalette = present(AsideName(palette, id));
    return error != 0 ? error : Recover(save, image, palette, files);
}

int RecoverInterruptedSaves(const std::string& image, const std::string& palette, bool ignoreCase,
                            FileSystem& files) {
    std::map<std::string, Save> saves;
    std::vector<Leftover> found;
    if (const int error = FindLeftovers(image, palette, ignoreCase, files, found)) return error;
    for (const Leftover& left : found) {
        Save& save = saves[left.id];
        (left.kind == Leftover::Kind::kNewImage     ? save.newImage
         : left.kind == Leftover::Kind::kNewPalette ? save.newPalette
                                                    : save.oldPalette) = left.path;
    }
    int first = 0;
    for (const auto& [id, save] : saves) {
        const int error = Recover(save, image, palette, files);
        if (first == 0) first = error;
    }
    return first;
}

}  // namespace plugin
