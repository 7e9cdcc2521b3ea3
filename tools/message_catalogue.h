// A compiled message catalogue (msgfmt's .mo file) read from bytes that the
// caller holds, for builds without gettext (grp.exe): po/LANG.po compiled at
// build time and carried in the program.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace grp_tool {

class MessageCatalogue {
public:
    // Reads the catalogue in `bytes`, which must outlive it. False, holding
    // nothing, when they are not a whole, sound catalogue: every table entry
    // and every text must lie inside them, each text ended by its NUL.
    bool Load(std::span<const std::uint8_t> bytes);

    // The translation of `original` (the header entry excluded), or nullptr.
    const char* Find(std::string_view original) const;

    // The originals it translates, in no particular order.
    std::vector<std::string_view> Originals() const;

    std::size_t size() const { return texts_.size(); }

private:
    std::unordered_map<std::string_view, const char*> texts_;
};

// A catalogue compiled into the program: its language ("ja") and its bytes.
struct EmbeddedCatalogue {
    const char* language;
    std::span<const std::uint8_t> bytes;
};

// The program's catalogues (tools/CMakeLists.txt generates them from po/).
std::span<const EmbeddedCatalogue> EmbeddedCatalogues();

// The language a locale name or a LANGUAGE entry stands for: "ja" for
// "ja_JP.UTF-8" or "ja"; empty for "C", "POSIX" and "C.UTF-8", which keep
// the English texts.
std::string LanguageOfLocale(std::string_view locale);

// The languages to try in order, as gettext takes them from the
// environment: LANGUAGE's list (when the locale is not C), else the locale's
// (the first set of LC_ALL, LC_MESSAGES and LANG); where none of those is
// set, `system` (the user's Windows UI language). `get` reads one variable
// (nullptr: not set). Empty: the English texts.
std::vector<std::string> MessageLanguages(const char* (*get)(const char*), const std::string& system);

}  // namespace grp_tool
