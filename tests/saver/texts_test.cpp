// Every text of the plug-in, byte for byte, against iconv's CP932 conversion.
#include "saver/texts.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "saver/dp_records.h"
#include "tests/support/expected_texts.h"

namespace {

// Converts UTF-8 to the CP932 bytes the plug-in's texts are compared with, so the expected side
// comes from iconv and not from the plug-in. The buffer of twice the input plus 4 is ample, since
// a three-byte kanji becomes two bytes and ASCII stays one. iconv lowers dstLeft as it writes, so
// the final resize keeps just the bytes produced.
std::string ToCp932(const std::string& utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string in = utf8, out(utf8.size() * 2 + 4, '\0');
    char* src = in.data();
    char* dst = out.data();
    std::size_t srcLeft = in.size(), dstLeft = out.size();
    EXPECT_NE(iconv(cd, &src, &srcLeft, &dst, &dstLeft), static_cast<std::size_t>(-1)) << utf8;
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return out;
}

// FillPluginInfo has to run first, because six of the compared pointers are read from info.
TEST(Texts, EveryByteIsTheCp932OfTheTable) {
    plugin::DPInfo info{};
    ASSERT_EQ(plugin::FillPluginInfo(&info), 1);
    const char* const actual[] = {
        plugin::kPluginTitle, plugin::kSizeMessage, plugin::kRangeMessage, plugin::kOverwriteQuestion,
        plugin::kPaletteMessage, plugin::kImageMessage, plugin::kPictureKindMessage,
        plugin::kImageKeptPaletteMessage, plugin::kUndoMessage, plugin::kUndoNewPaletteMessage, info.pszName, info.pszFileType,
        info.pszExtension, info.pszCopyright, info.pszVersion, info.pszDescription,
        plugin::kLockFileMessage, plugin::kLockIsLink, plugin::kLockHasOtherNames, plugin::kLockNotRegular,
        plugin::kLockOtherOwner, plugin::kLockNotWritable, plugin::kLockNoLocks, plugin::kSaveFailedLine,
        plugin::kUnprovenMessage, plugin::kNamesFoldedMessage,
    };
    // Proves equal lengths only. The order must match by hand: index 3 is kOverwriteQuestion here
    // and "question" in the table.
    static_assert(std::size(actual) == std::size(grp_test::kExpectedTexts));
    for (std::size_t i = 0; i < std::size(actual); ++i) {
        EXPECT_EQ(std::string(actual[i]), ToCp932(grp_test::kExpectedTexts[i].utf8)) << grp_test::kExpectedTexts[i].name;
    }
    // Spot checks of bytes that are easy to get wrong: 構 (8D 5C), ｴﾗｰ (B4 D7 B0), ～ (81 60).
    EXPECT_NE(std::string(plugin::kSizeMessage).find("\xB4\xD7\xB0:\x8D\x5C"), std::string::npos);
    // １～１ as literal bytes (82 50, 81 60, 82 50), a check that does not depend on iconv's mapping.
    EXPECT_NE(std::string(plugin::kRangeMessage).find("\x82\x50\x81\x60\x82\x50"), std::string::npos);
}

// The messages that name a file: the name where "%s" was, the reason on its own line.
TEST(Texts, MessagesThatNameAFile) {
    // The reason is passed already in CP932; the closing error line follows after a blank line.
    EXPECT_EQ(plugin::FormatLockFileMessage("d\\x.pal.lock", plugin::kLockIsLink),
              ToCp932("ロックファイル「d\\x.pal.lock」を使えません\nリンクになっています（リンクはたどりません）\n\nｴﾗｰ:保存は失敗しました"));
    EXPECT_EQ(plugin::FormatUnprovenMessage("x.pal.old-abcdef"),
              ToCp932("中断された保存のファイル「x.pal.old-abcdef」が記録と一致しません\nファイルはそのままにしました\n\nｴﾗｰ:保存は失敗しました"));
}

// The two different dwHost values show that filling keeps what the caller stored there.
TEST(PluginInfo, FillsOffsets4To28AndLeavesWord0) {
    plugin::DPInfo first{}, second{};
    first.dwHost = 0xDEADBEEF;
    second.dwHost = 7;
    ASSERT_EQ(plugin::FillPluginInfo(&first), 1);
    ASSERT_EQ(plugin::FillPluginInfo(&second), 1);
    EXPECT_EQ(first.dwHost, 0xDEADBEEFu);
    EXPECT_EQ(second.dwHost, 7u);
    EXPECT_EQ(first.dwCode, 0x2001u);
    // Compares addresses, not characters: both calls must hand out the same string.
    EXPECT_EQ(first.pszName, second.pszName);
    EXPECT_EQ(first.pszDescription, second.pszDescription);
    EXPECT_EQ(plugin::FillPluginInfo(nullptr), 0);
}

}  // namespace
