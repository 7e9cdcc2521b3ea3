// The palette file's name for an image file name: the file-name rule shared
// by the saver, the tool and the importer.
//
// The extension of the last path component ('\' and '/' separate components)
// is replaced by ".pal", or ".pal" is appended when that component has no '.'
// after its first character: C:\pics\title.GRP gives C:\pics\title.pal,
// C:\d.x\pic gives C:\d.x\pic.pal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "grp/limits.h"

namespace grp {

// How the bytes of a file name are to be walked.
enum class NameCharset {
    kShiftJis,  // code page 932: a lead byte 0x81..0x9F or 0xE0..0xFC takes the next byte with it
    kUtf8,      // every byte of a multi-byte character is 0x80 or above
};


struct FileNameRules {
    NameCharset charset = NameCharset::kUtf8;
    // Longest path a name may have, terminator included.
    std::size_t maxPathBytes = 4096;
    // Names as Windows stores them: trailing dots and spaces of the last
    // component are not part of the name ("x.pal." is x.pal).
    bool windowsNames = false;

    // The saver and importer DLLs: Shift_JIS, MAX_PATH, Windows names.
    static FileNameRules Windows() { return {NameCharset::kShiftJis, kWindowsMaxPath, true}; }
    // A POSIX program: UTF-8 (bytewise), the platform's own path limit.
    static FileNameRules Posix(std::size_t maxPathBytes) { return {NameCharset::kUtf8, maxPathBytes, false}; }
};

// `name` as the file system stores it: with windowsNames, without the
// trailing dots and spaces of its last component; otherwise unchanged.
std::string StoredFileName(std::string_view name, const FileNameRules& rules);

// The palette file's name for the stored form of `imageName`; "" when the
// name is empty, ends in a separator (no file name), or the palette name
// would not fit in rules.maxPathBytes.
std::string MakePaletteName(std::string_view imageName, const FileNameRules& rules);

// True when a and b are the same name apart from the case of ASCII letters
// (as Windows compares names, and a file "self.PAL" would be its own palette).
bool SameNameIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace grp
