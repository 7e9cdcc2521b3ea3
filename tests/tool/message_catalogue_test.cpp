// The catalogue reader that grp.exe carries, against gettext itself on the
// catalogue the build compiled from po/ja.po, and on damaged catalogues.
#include "tools/message_catalogue.h"

#include <gtest/gtest.h>
#include <libintl.h>

#include <clocale>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace grp_tool {
namespace {

std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The entries of a .po file (each translated), the header excluded.
std::size_t Entries(const std::string& po) {
    std::ifstream in(po);
    std::size_t count = 0;
    std::string line;
    while (std::getline(in, line)) count += line.rfind("msgid ", 0) == 0 ? 1 : 0;
    // The header is the entry with the empty msgid. An unreadable file leaves count at 0, and 0 -
    // 1 wraps to the largest size_t, so the comparison with the catalogue's size fails.
    return count - 1;
}

TEST(MessageCatalogue, TranslatesEveryTextAsGettextDoes) {
    // gettext does not translate in the C locale, so without this locale there would be nothing to
    // compare with.
    ASSERT_NE(std::setlocale(LC_ALL, "ja_JP.UTF-8"), nullptr) << "the ja_JP.UTF-8 locale is missing (scripts/setup.sh makes it)";
    bindtextdomain("grp", GRP_LOCALE_DIR);
    bind_textdomain_codeset("grp", "UTF-8");
    const std::vector<std::uint8_t> bytes = ReadAll(std::string(GRP_LOCALE_DIR) + "/ja/LC_MESSAGES/grp.mo");
    ASSERT_FALSE(bytes.empty());
    MessageCatalogue catalogue;
    ASSERT_TRUE(catalogue.Load(bytes));
    EXPECT_EQ(catalogue.size(), Entries(GRP_PO_DIR "/ja.po"));
    for (const std::string_view original : catalogue.Originals()) {
        const std::string key(original);
        const char* expected = dgettext("grp", key.c_str());
        // dgettext returns the very pointer it was given when it finds no translation, so this
        // compares addresses, not texts.
        ASSERT_NE(expected, key.c_str()) << "gettext has no translation of " << key;
        EXPECT_STREQ(catalogue.Find(original), expected) << key;
    }
    EXPECT_EQ(catalogue.Find("a text that no catalogue has"), nullptr);
    EXPECT_EQ(catalogue.Find(""), nullptr);  // the header entry is not a translation
    std::setlocale(LC_ALL, "C");
}

// A little catalogue made by hand: magic, revision, count, the two tables,
// then the texts, in either byte order.
std::vector<std::uint8_t> SmallCatalogue(bool bigEndian) {
    const std::vector<std::pair<std::string, std::string>> texts = {{"", "header"}, {"Describe", "説明"}, {"Yes", "はい"}};
    std::vector<std::uint8_t> out;
    const auto word = [&](std::uint32_t v) {
        // Big-endian puts the top byte first (shifts 24, 16, 8, 0), little-endian the lowest (0,
        // 8, 16, 24): the magic becomes 95 04 12 de or de 12 04 95.
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (bigEndian ? 24 - 8 * k : 8 * k)));
    };
    const auto n = static_cast<std::uint32_t>(texts.size());
    // The header is seven words, 28 bytes, and each table takes 8 bytes per entry. With n = 3 the
    // originals' table starts at 28, the translations' at 52 and the texts at 76.
    const std::uint32_t originals = 28, translations = 28 + 8 * n, strings = 28 + 16 * n;
    // The sixth word is the size of the hash table, 0 for none; the last is where it would start.
    word(0x950412de), word(0), word(n), word(originals), word(translations), word(0), word(strings);
    std::string pool;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> o, t;
    for (const auto& [a, b] : texts) {
        // The length leaves out the NUL, and the offset counts from the start of the catalogue:
        // the empty text is (0, 76), Describe (8, 77), Yes (3, 86).
        o.emplace_back(static_cast<std::uint32_t>(a.size()), strings + static_cast<std::uint32_t>(pool.size()));
        pool += a + '\0';
    }
    for (const auto& [a, b] : texts) {
        t.emplace_back(static_cast<std::uint32_t>(b.size()), strings + static_cast<std::uint32_t>(pool.size()));
        pool += b + '\0';
    }
    for (const auto& [length, offset] : o) word(length), word(offset);
    for (const auto& [length, offset] : t) word(length), word(offset);
    out.insert(out.end(), pool.begin(), pool.end());
    return out;
}

TEST(MessageCatalogue, ReadsBothByteOrders) {
    for (const bool bigEndian : {false, true}) {
        const std::vector<std::uint8_t> bytes = SmallCatalogue(bigEndian);
        MessageCatalogue catalogue;
        ASSERT_TRUE(catalogue.Load(bytes)) << bigEndian;
        EXPECT_STREQ(catalogue.Find("Yes"), "はい");
        EXPECT_STREQ(catalogue.Find("Describe"), "説明");
        EXPECT_EQ(catalogue.size(), 2u);
    }
}

TEST(MessageCatalogue, RefusesDamagedCatalogues) {
    const std::vector<std::uint8_t> good = SmallCatalogue(false);
    // Takes the bytes by value, so good stays whole for the next case. The word is written
    // little-endian, to match SmallCatalogue(false).
    const auto put = [](std::vector<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
        for (std::size_t k = 0; k < 4; ++k) bytes.at(at + k) = static_cast<std::uint8_t>(value >> (8 * k));
        return bytes;
    };
    const std::size_t translations = 28 + 8 * 3;
    // Entry 1, Describe, has its translation's length at byte 60 and its offset at 64. The
    // wrapping case sets them to 0xffffffff and 1, whose 32-bit sum is 0, so a check of that sum
    // alone would accept it. A length of 1 ends inside the first character of 説明, where no NUL
    // stands.
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"a header cut short", {good.begin(), good.begin() + 20}},
        {"the texts cut short", {good.begin(), good.end() - 3}},
        {"the last text without its NUL", {good.begin(), good.end() - 1}},
        {"not a catalogue's magic number", put(good, 0, 0x12345678)},
        {"a major revision that does not exist", put(good, 4, 0x00010000)},
        {"more entries than the bytes hold", put(good, 8, 0x7fffffff)},
        {"the originals' table outside the bytes", put(good, 12, 0xfffffff0)},
        {"the translations' table outside the bytes", put(good, 16, static_cast<std::uint32_t>(good.size()))},
        {"a text's offset outside the bytes", put(good, translations + 8 + 4, 0xffffffff)},
        {"a text's length past the end", put(good, translations + 8, 0xfffffffe)},
        {"a text's length that wraps", put(put(good, translations + 8, 0xffffffff), translations + 12, 1)},
        {"a text not ended by a NUL at its length", put(good, translations + 8, 1)},
    };
    for (const auto& c : cases) {
        MessageCatalogue catalogue;
        // Loaded whole first, so the checks below show that a refused Load also drops the entries
        // held before.
        ASSERT_TRUE(catalogue.Load(good));
        EXPECT_FALSE(catalogue.Load(c.bytes)) << c.what;
        EXPECT_EQ(catalogue.size(), 0u) << c.what << ": a refused catalogue holds nothing";
        EXPECT_EQ(catalogue.Find("Yes"), nullptr) << c.what;
    }
}

TEST(MessageCatalogue, ChoosesTheLanguageAsGettextDoes) {
    // LC_ALL and LC_MESSAGES each win over LANG; the system's language counts only when none of
    // them names a locale. A C or POSIX locale gives an empty list; otherwise LANGUAGE, when set,
    // replaces the locale's language. Region, codeset and modifier are cut: fr_FR:ja:en gives fr,
    // ja, en, and the empty part of ja::en is skipped.
    const struct {
        std::map<std::string, std::string> environment;
        std::string system;
        std::vector<std::string> languages;
    } cases[] = {
        {{{"LANG", "ja_JP.UTF-8"}}, "", {"ja"}},
        {{{"LC_ALL", "ja_JP.UTF-8"}, {"LANG", "C"}}, "", {"ja"}},
        {{{"LC_ALL", "C.UTF-8"}, {"LANG", "ja_JP.UTF-8"}}, "ja", {}},  // C keeps the English texts
        {{{"LC_MESSAGES", "ja_JP.eucJP"}, {"LANG", "de_DE.UTF-8"}}, "", {"ja"}},
        {{{"LANG", "POSIX"}}, "ja", {}},
        {{{"LANG", ""}}, "ja", {"ja"}},  // set but empty: as if not set
        {{}, "ja", {"ja"}},              // nothing set: Windows' UI language
        {{}, "", {}},
        {{{"LANG", "ja_JP.UTF-8"}, {"LANGUAGE", "en"}}, "", {"en"}},
        {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr_FR:ja:en"}}, "", {"fr", "ja", "en"}},
        {{{"LANG", "C"}, {"LANGUAGE", "ja"}}, "", {}},  // LANGUAGE counts only outside the C locale
        {{{"LANGUAGE", "ja::en"}}, "de", {"ja", "en"}},
        {{{"LANG", "ja_JP@cjknarrow"}}, "", {"ja"}},
    };
    for (const auto& c : cases) {
        static const std::map<std::string, std::string>* environment;
        // Assigned apart from the declaration, because a static's initialiser runs only once and
        // would leave every case with the first environment. Being static, the pointer can be used
        // in the lambda without a capture.
        environment = &c.environment;
        const auto get = [](const char* name) -> const char* {
            const auto at = environment->find(name);
            return at == environment->end() ? nullptr : at->second.c_str();
        };
        EXPECT_EQ(MessageLanguages(get, c.system), c.languages) << c.environment.size() << " variables, system " << c.system;
    }
}

}  // namespace
}  // namespace grp_tool
