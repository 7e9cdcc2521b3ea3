// The tool's own words. The texts are written in English in the code; under
// a locale that has a translation (LC_MESSAGES or LANG ja_*) they are shown
// in that language, through the "grp" message catalogue (po/, built into
// .mo files by CMake). `{1}`, `{2}`, ... in a text stand for its arguments,
// so that a translation may put them in another order.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace grp_tool {

// Sets the locale from the environment and finds the catalogue: the folder
// named by GRP_LOCALEDIR, else the one beside the binary in the build tree,
// else the installed one.
void StartMessages();

// `english` in the user's language, with {1}, {2}, ... replaced by `args`.
std::string Tr(const char* english, std::initializer_list<std::string_view> args = {});

// True when the texts are shown translated (a catalogue for the locale's
// language was found), false when they are the English of the code.
bool Translated();

// Marks a text for the catalogue where it is defined; Tr() shows it.
constexpr const char* N_(const char* english) { return english; }

// Replaces {1}, {2}, ... in `text` by `args` (the part Tr() shares with every build).
std::string FillIn(std::string_view text, std::initializer_list<std::string_view> args);

}  // namespace grp_tool
