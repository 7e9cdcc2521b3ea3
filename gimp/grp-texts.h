// The plug-in's texts as GIMP shows them: the saver's Shift_JIS messages in
// UTF-8, and file names in the form GIMP's messages take.
#pragma once

#include <string>

namespace gimp_grp {

// Shift_JIS (code page 932) text in UTF-8; a byte that is not CP932 shows as '?'.
std::string Utf8FromCp932(const char* text);

// A file name (the file system's bytes) for a message, in UTF-8.
std::string DisplayName(const char* filename);

// The saver's palette question in UTF-8, with `paletteName` (file system
// bytes) shown in its place.
std::string OverwriteQuestion(const char* paletteName);

}  // namespace gimp_grp
