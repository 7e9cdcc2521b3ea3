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

int RecoverInterruptedSaves(const std::string& image, const std::string& palette, bool ignoreCase,
                            FileSystem& files) {
    struct Save {
        std::string newImage, newPalette, oldPalette;
    };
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
    const auto note = [&first](int error) {
        if (first == 0 && error != 0 && error != ENOENT) first = error;
    };
    for (const auto& [id, save] : saves) {
        // A step that fails leaves that save's files as they are, for a later save.
        if (!save.newPalette.empty()) {
            // Not committed: the old palette back where it belongs (a second
            // name of the same file is no change), everything else away.
            if (!save.oldPalette.empty()) {
                const int error = files.Rename(save.oldPalette, palette);
                note(error);
                if (error != 0) continue;
                if (files.Inspect(save.oldPalette).kind != PathKind::kAbsent) note(files.Remove(save.oldPalette));
            }
            // The palette temporary goes last: while it is there, the image
            // temporary is not taken for a finished one.
            if (!save.newImage.empty()) {
                const int error = files.Remove(save.newImage);
                note(error);
                if (error != 0 && files.Inspect(save.newImage).kind != PathKind::kAbsent) continue;
            }
            note(files.Remove(save.newPalette));
        } else {
            if (!save.newImage.empty()) {
                const int error = files.Rename(save.newImage, image);
                note(error);
                if (error != 0) continue;
            }
            if (!save.oldPalette.empty()) note(files.Remove(save.oldPalette));
        }
    }
    return first;
}

}  // namespace plugin
