/*
 * Reads a compiled gettext catalogue out of bytes the caller holds, and works out from the locale
 * settings which languages to try. Load takes the byte order from the magic number, checks each
 * table entry and fills the map only when all are sound, so a failed Load leaves a catalogue that
 * finds nothing. The map points into the caller's bytes instead of copying them. StartMessages
 * goes through the list from MessageLanguages until an embedded catalogue loads; Tr then looks up
 * each text with Find.
 */
#include "tools/message_catalogue.h"

#include <cstring>

namespace grp_tool {

namespace {

constexpr std::uint32_t kMagic = 0x950412de;
constexpr std::size_t kHeaderSize = 28;

// A catalogue's 32-bit numbers, in the byte order its magic number gives.
class Words {
public:
    Words(std::span<const std::uint8_t> bytes, bool swapped) : bytes_(bytes), swapped_(swapped) {}
    // The word at `at`; false when it is not wholly inside the bytes.
    bool Read(std::size_t at, std::uint32_t& value) const {
        // The first test keeps the subtraction from wrapping, and adding 4 to `at` is avoided
        // because that could overflow. In 30 bytes a word may start at 26 but not at 27.
        if (at > bytes_.size() || bytes_.size() - at < 4) return false;
        const std::uint8_t* p = bytes_.data() + at;
        // Built byte by byte, so neither the machine's byte order nor alignment matters.
        // Unswapped, the bytes de 12 04 95 give 0x950412de.
        value = swapped_ ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3])
                         : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0]);
        return true;
    }

private:
    std::span<const std::uint8_t> bytes_;
    bool swapped_;
};

// The text of table entry `k` (length, offset): inside the bytes and ended
// by a NUL right after its length.
bool TextAt(std::span<const std::uint8_t> bytes, const Words& words, std::size_t table, std::size_t k, std::string_view& text) {
    std::uint32_t length = 0, offset = 0;
    // An entry is two words: in a table at 28, entry 2 has its length at 44 and its offset at 48.
    if (!words.Read(table + 8 * k, length) || !words.Read(table + 8 * k + 4, offset)) return false;
    // "<=" leaves room for the NUL: in 100 bytes, a text at 90 may have length 9, with its NUL at
    // 99, but not 10.
    if (offset > bytes.size() || bytes.size() - offset <= length || bytes[offset + length] != 0) return false;
    text = std::string_view(reinterpret_cast<const char*>(bytes.data()) + offset, length);
    return true;
}

}  // namespace

bool MessageCatalogue::Load(std::span<const std::uint8_t> bytes) {
    // Cleared first, so that a failure also drops what an earlier Load had put there.
    texts_.clear();
    if (bytes.size() < kHeaderSize) return false;
    std::uint32_t magic = 0;
    bool swapped = false;
    Words(bytes, false).Read(0, magic);
    if (magic != kMagic) {
        Words(bytes, true).Read(0, magic);
        if (magic != kMagic) return false;
        swapped = true;
    }
    const Words words(bytes, swapped);
    std::uint32_t revision = 0, count = 0, originals = 0, translations = 0;
    // These reads cannot fail after the size check above, so their results are not tested.
    words.Read(4, revision);
    words.Read(8, count);
    words.Read(12, originals);
    words.Read(16, translations);
    // Major revision 0 is the only layout there is; minor 1 adds system-dependent
    // texts, which msgfmt writes only for C format strings with <inttypes.h> macros.
    if ((revision >> 16) != 0) return false;
    // Each table entry takes 8 bytes: the count cannot exceed what fits.
    if (count > bytes.size() / 8) return false;
    // Filled apart from texts_, so a bad entry halfway leaves nothing half loaded.
    std::unordered_map<std::string_view, const char*> texts;
    texts.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        std::string_view original, translation;
        if (!TextAt(bytes, words, originals, k, original) || !TextAt(bytes, words, translations, k, translation)) return false;
        if (original.empty()) continue;  // the header entry
        // The bare pointer is enough because TextAt found the closing NUL. If an original occurs
        // twice, the first one stays.
        texts.emplace(original, translation.data());
    }
    texts_ = std::move(texts);
    return true;
}

const char* MessageCatalogue::Find(std::string_view original) const {
    const auto at = texts_.find(original);
    return at == texts_.end() ? nullptr : at->second;
}

std::vector<std::string_view> MessageCatalogue::Originals() const {
    std::vector<std::string_view> originals;
    originals.reserve(texts_.size());
    for (const auto& [original, translation] : texts_) originals.push_back(original);
    return originals;
}

std::string LanguageOfLocale(std::string_view locale) {
    // Without a separator `end` is npos and the whole name is taken; "sr@latin" gives "sr".
    const std::size_t end = locale.find_first_of("_.@");
    const std::string_view language = locale.substr(0, end);
    if (language.empty() || language == "C" || language == "POSIX") return {};
    return std::string(language);
}

std::vector<std::string> MessageLanguages(const char* (*get)(const char*), const std::string& system) {
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = get(name);
        // A variable set to nothing counts as not set, and the next one is tried.
        if (value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    const std::string localeLanguage = locale != nullptr ? LanguageOfLocale(locale) : system;
    // Returns before LANGUAGE is read, so LC_ALL=C gives English whatever that list says.
    if (localeLanguage.empty()) return {};
    std::vector<std::string> languages;
    if (const char* list = get("LANGUAGE"); list != nullptr && *list != '\0') {
        std::string_view rest(list);
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
            // "ja::de" gives "ja" and "de". A "C" entry is kept as an empty string, at which
            // StartMessages stops and stays with English.
            if (!entry.empty()) languages.push_back(LanguageOfLocale(entry));
        }
        // The list replaces the locale's language: LANG=de with LANGUAGE=ja tries only "ja".
        return languages;
    }
    languages.push_back(localeLanguage);
    return languages;
}

}  // namespace grp_tool
