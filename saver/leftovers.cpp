#include "saver/leftovers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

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
    bool oldPartial = false;  // a copy of the old palette only begun: never put back
};

int Recover(const Save& save, const std::string& image, const std::string& palette, FileSystem& files) {
    int first = 0;
    const auto note = [&first](int error) {
        if (first == 0 && error != 0 && error != ENOENT) first = error;
        return error;
    };
    if (!save.newPalette.empty()) {
        // Not committed: the old palette back where it belongs (a second
        // name of the same file, or a whole copy of it, is no change),
        // everything else away; the palette temporary last: while it is
        // there, the image temporary is not taken for a finished one.
        if (!save.oldPalette.empty() && !save.oldPartial) {
            if (note(files.Rename(save.oldPalette, palette)) != 0) return first;
        }
        if (!save.oldPalette.empty() && files.Inspect(save.oldPalette).kind != PathKind::kAbsent) {
            note(files.Remove(save.oldPalette));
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

const char kHex[] = "0123456789abcdef";

std::string Number(std::uint64_t value, bool hex) {
    char text[24];
    std::snprintf(text, sizeof text, hex ? "%016llx" : "%llu", static_cast<unsigned long long>(value));
    return text;
}

bool ParseNumber(std::string_view text, bool hex, std::uint64_t& value) {
    if (text.empty() || text.size() > (hex ? 16u : 19u)) return false;
    value = 0;
    for (const char c : text) {
        const std::size_t digit = std::string_view(kHex).substr(0, hex ? 16 : 10).find(c);
        if (digit == std::string_view::npos) return false;
        value = value * (hex ? 16 : 10) + digit;
    }
    return true;
}

// The words of one line (split at single spaces).
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    for (std::size_t at = 0; at <= line.size();) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

}  // namespace

// Built by appending: `"literal" + std::string` draws a false -Wrestrict
// warning from GCC 12's inlined <string>.
std::string FormatSaveNote(const SaveNote& note) {
    std::string text = note.id;
    text.append("\npalette ").append(Number(note.paletteSize, false)).append(" ").append(Number(note.paletteHash, true));
    text.append("\n");
    if (note.replacesPalette) {
        text.append("old ").append(Number(note.oldSize, false)).append(" ").append(Number(note.oldHash, true));
        text.append("\n");
    }
    if (note.imageComplete) {
        text.append("image ").append(Number(note.imageSize, false)).append(" ").append(Number(note.imageHash, true));
        text.append("\n");
    }
    return text;
}

bool ParseSaveNote(const std::string& text, SaveNote& note) {
    note = {};
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) return false;  // cut short
        lines.push_back(std::string_view(text).substr(at, end - at));
        at = end + 1;
    }
    if (lines.size() < 2 || !IsSaveId(std::string(lines[0]))) return false;
    note.id = std::string(lines[0]);
    // "NAME SIZE HASH" lines, in this order, the first one required.
    const auto line = [&](std::size_t at, std::string_view name, std::uint64_t& size, std::uint64_t& hash) {
        if (at >= lines.size()) return false;
        const std::vector<std::string_view> words = Words(lines[at]);
        return words.size() == 3 && words[0] == name && ParseNumber(words[1], false, size) &&
               ParseNumber(words[2], true, hash);
    };
    std::size_t at = 1;
    if (!line(at++, "palette", note.paletteSize, note.paletteHash)) return false;
    if (line(at, "old", note.oldSize, note.oldHash)) note.replacesPalette = true, ++at;
    if (line(at, "image", note.imageSize, note.imageHash)) note.imageComplete = true, ++at;
    return at == lines.size();
}

bool IsSaveId(const std::string& text) { return !IdAfter(text, "", false).empty(); }

Recovery RecoverInterruptedSave(const std::string& image, const std::string& palette, const SaveNote& note,
                                bool ignoreCase, FileSystem& files) {
    Recovery result;
    const std::string newPalette = TemporaryName(palette, note.id), newImage = TemporaryName(image, note.id),
                      oldPalette = AsideName(palette, note.id);
    // The folder as it lists them: a name of this save that is not exactly
    // the expected one (another case, another normalisation) is not proved.
    std::vector<Leftover> found;
    if ((result.error = FindLeftovers(image, palette, ignoreCase, files, found)) != 0) return result;
    bool anyNewPalette = false, anyNewImage = false, anyOldPalette = false;
    for (const Leftover& left : found) {
        if (left.id != note.id) continue;
        const std::string& expected = left.kind == Leftover::Kind::kNewPalette ? newPalette
                                      : left.kind == Leftover::Kind::kNewImage ? newImage
                                                                               : oldPalette;
        if (left.path != expected) {
            result.unproven = left.path;
            return result;
        }
        (left.kind == Leftover::Kind::kNewPalette ? anyNewPalette
         : left.kind == Leftover::Kind::kNewImage ? anyNewImage
                                                  : anyOldPalette) = true;
    }
    if (!anyNewPalette && !anyNewImage && !anyOldPalette) return result;  // nothing of it is left
    if (note.paletteSize == 0) {  // an identifier alone (an older save's): nothing can be proved
        result.unproven = anyNewPalette ? newPalette : anyNewImage ? newImage : oldPalette;
        return result;
    }

    // Each file read without following a link: what cannot be read stops
    // the recovery (a guess could undo a finished save); what is not a
    // regular file of this user is not the save's.
    FileFacts pal, img, old;
    const auto read = [&](bool present, const std::string& path, FileFacts& facts) {
        if (!present || result.error != 0 || !result.unproven.empty()) return;
        const int error = files.ReadOwnFile(path, 0, facts);
        if (error == kIsLink || error == kNotRegular || error == kOtherOwner) {
            result.unproven = path;
        } else if (error != 0) {
            result.error = error;
        }
    };
    read(anyNewPalette, newPalette, pal);
    read(anyNewImage, newImage, img);
    read(anyOldPalette, oldPalette, old);
    if (result.error != 0 || !result.unproven.empty()) return result;

    Save save;
    // A file of the save holds what the note records, or nothing (made, and
    // killed before its one write).
    const auto holds = [](const FileFacts& facts, std::uint64_t size, std::uint64_t hash) {
        return (facts.size == size && facts.hash == hash);
    };
    // The old palette: its whole bytes, or none (a copy only begun, while
    // the new palette is not in place); another name only the palette's or
    // the palette temporary's (the undo's mark).
    if (anyOldPalette) {
        const bool whole = note.replacesPalette && holds(old, note.oldSize, note.oldHash);
        const bool begun = note.replacesPalette && old.size == 0 && anyNewPalette && old.links == 1;
        bool namesOk = old.links == 1;
        if (old.links == 2) {
            FileId other;
            const int error = files.Identify(palette, other);
            if (error != 0 && error != ENOENT) {
                result.error = error;
                return result;
            }
            namesOk = (error == 0 && other == old.id) || (anyNewPalette && pal.id == old.id);
        }
        if ((!whole && !begun) || !namesOk) {
            result.unproven = oldPalette;
            return result;
        }
        save.oldPalette = oldPalette;
        save.oldPartial = begun;
    }
    // The palette temporary: the new palette's bytes (or none), or (the
    // undo's mark) the old palette's, as a second name of it or a copy.
    if (anyNewPalette) {
        const bool ofNew = pal.links == 1 && (pal.size == 0 || holds(pal, note.paletteSize, note.paletteHash));
        const bool ofOld = note.replacesPalette && holds(pal, note.oldSize, note.oldHash);
        const bool markLink = anyOldPalette && ofOld && pal.links == 2 && pal.id == old.id;
        const bool markCopy = ofOld && pal.links == 1;
        bool markBack = false;
        if (!anyOldPalette && ofOld && pal.links == 2) {
            FileId placed;
            const int error = files.Identify(palette, placed);
            if (error != 0 && error != ENOENT) {
                result.error = error;
                return result;
            }
            markBack = error == 0 && placed == pal.id;
        }
        if (!ofNew && !markLink && !markBack && !markCopy) {
            result.unproven = newPalette;
            return result;
        }
        save.newPalette = newPalette;
    }
    // The image temporary: the complete image the note records, or, while
    // the palette temporary proves the save had not committed, one cut short.
    if (anyNewImage) {
        const bool complete = note.imageComplete && holds(img, note.imageSize, note.imageHash);
        if (img.links != 1 || (!complete && !(anyNewPalette && !note.imageComplete))) {
            result.unproven = newImage;
            return result;
        }
        save.newImage = newImage;
    }
    result.error = Recover(save, image, palette, files);
    return result;
}

}  // namespace plugin
