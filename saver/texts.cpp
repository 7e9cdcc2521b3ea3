// Compiled with -fexec-charset=CP932: every literal below becomes Shift_JIS.
// The tests compare each one with an independent conversion of this text.
#include "saver/texts.h"

#include <string>
#include <string_view>

#include "grp_version.h"  // GRP_VERSION, from the project version

namespace plugin {

// Defines the message texts as constant arrays and builds the few that carry a file name. Those
// hold one "%s", which WithName swaps for the name as plain text; no printf runs over them. The
// pieces are joined byte for byte without conversion, so a name has to arrive in the same encoding
// as the text around it.
const char kPluginTitle[] = "TARNO-GRP セーバプラグイン";

const char kSizeMessage[] =
    "このプラグインは 使用されているアプリケーションに対応していません\n"
    "プラグインの新しいバージョンを取得してください\n"
    "\n"
    "ｴﾗｰ:構造体のサイズが不正";

const char kPictureKindMessage[] = "保存できるのは２５６色（８ビット）の画像だけです";

const char kRangeMessage[] =
    "ＧＲＰファイルはパレットインデックス１～１２８番目までです\n"
    "保存する画像はパレットインデックス１２８番目以降を使用しています\n"
    "パレット整理などでイパレットインデックス１２８番目以降を使用しないようにしてください\n"
    "\n"
    "ｴﾗｰ:保存は失敗しました";

const char kOverwriteQuestion[] = "パレットファイル「%s」がすでに存在します。\n上書きしますか？";

const char kPaletteMessage[] = "パレットファイルが書き込めません";

const char kImageMessage[] =
    "ファイルが書き込めません\n"
    "パレットファイルは正常に書き込めました\n"
    "\n"
    "ｴﾗｰ:整合性エラー";

const char kImageKeptPaletteMessage[] =
    "ファイルが書き込めません\n"
    "パレットファイルは元のままです\n"
    "\n"
    "ｴﾗｰ:整合性エラー";

const char kUndoMessage[] =
    "ファイルが書き込めません\n"
    "パレットファイルを元に戻せませんでした\n"
    "元のパレットファイルは「%s」にあります\n"
    "\n"
    "ｴﾗｰ:整合性エラー";

const char kUndoNewPaletteMessage[] =
    "ファイルが書き込めません\n"
    "新しいパレットファイルを削除できませんでした\n"
    "\n"
    "ｴﾗｰ:整合性エラー";

const char kLockFileMessage[] = "ロックファイル「%s」を使えません";
// This and the next five are bare lines without line breaks, because FormatLockFileMessage puts
// the breaks around the reason.
const char kLockIsLink[] = "リンクになっています（リンクはたどりません）";
const char kLockHasOtherNames[] = "ほかの名前（ハードリンク）があります";
const char kLockNotRegular[] = "通常のファイルではありません";
const char kLockOtherOwner[] = "ほかのユーザーのファイルです";
const char kLockNotWritable[] = "書き込みが許可されていません";
const char kLockNoLocks[] = "このファイルシステムはファイルのロックに対応していません";
// The range, unproven and folded-name messages spell out the same line in their own literals, so a
// change of wording has to be made there too.
const char kSaveFailedLine[] = "ｴﾗｰ:保存は失敗しました";

const char kUnprovenMessage[] =
    "中断された保存のファイル「%s」が記録と一致しません\n"
    "ファイルはそのままにしました\n"
    "\n"
    "ｴﾗｰ:保存は失敗しました";

const char kNamesFoldedMessage[] =
    "画像ファイルとパレットファイルが同じ名前になります\n"
    "ファイル名を短くしてください\n"
    "\n"
    "ｴﾗｰ:保存は失敗しました";

const char kInfoName[] = "TARNO-GRP saver";
const char kInfoFileType[] = "TARNO-GRP File(*.GRP)";
const char kInfoExtension[] = "GRP";
const char kInfoCopyright[] = "Copyright (C) 2026 TARNO-GRP saver authors";
// GRP_VERSION has to expand to a string literal, as nothing else can initialise a char array here.
const char kInfoVersion[] = GRP_VERSION;
const char kInfoDescription[] = "TARNOのGRPファイルでセーブ";

namespace {

// `text` with `name` in the place of its "%s". Built by appending: replace()
// on a copy of the constant draws a false -Wrestrict warning from GCC 12's
// inlined <string>.
std::string WithName(const char* pattern, const char* name) {
    const std::string_view question = pattern;
    // Only the pattern is searched, so a "%s" inside the name stays as it is. The byte search
    // cannot match inside a two-byte Shift_JIS character, whose second byte is 0x40 or above,
    // while '%' is 0x25. The pattern must contain "%s", since the position is used unchecked.
    const std::size_t at = question.find("%s");
    std::string text;
    text.reserve(question.size() + std::string_view(name).size());
    // For "a%sb" and "x.pal", `at` is 1: "a", then the name, then the rest from index 3, giving
    // "ax.palb".
    text.append(question.substr(0, at)).append(name).append(question.substr(at + 2));
    return text;
}

}  // namespace

std::string FormatOverwriteQuestion(const char* paletteName) { return WithName(kOverwriteQuestion, paletteName); }

std::string FormatUndoMessage(const char* oldPaletteName) { return WithName(kUndoMessage, oldPaletteName); }

std::string FormatLockFileMessage(const char* lockName, const char* reason) {
    return WithName(kLockFileMessage, lockName) + "\n" + reason + "\n\n" + kSaveFailedLine;
}

std::string FormatUnprovenMessage(const char* fileName) { return WithName(kUnprovenMessage, fileName); }

}  // namespace plugin
