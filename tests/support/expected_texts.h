// The plug-in's texts as UTF-8, kept apart from plugin/texts.cpp so that a
// change to either shows; the tests convert them to code page 932 on their
// own and compare every byte.
#pragma once

namespace grp_test {

// One expected text. The name is only a label, printed when a comparison fails so that the
// differing entry can be found; utf8 is what gets converted and compared.
struct ExpectedText {
    const char* name;
    const char* utf8;
};

// Matched by position with the array in the texts test, so an entry added, removed or moved here
// needs the same change there. For example, "info name" at index 10 is compared with info.pszName.
// A "%s" stays in the text because the templates are compared before a file name is put in. The
// literals must reach the test as UTF-8, the encoding its converter reads.
inline constexpr ExpectedText kExpectedTexts[] = {
    {"title", "TARNO-GRP セーバプラグイン"},
    {"size", "このプラグインは 使用されているアプリケーションに対応していません\nプラグインの新しいバージョンを取得してください\n\nｴﾗｰ:構造体のサイズが不正"},
    {"range", "ＧＲＰファイルはパレットインデックス１～１２８番目までです\n保存する画像はパレットインデックス１２８番目以降を使用しています\nパレット整理などでイパレットインデックス１２８番目以降を使用しないようにしてください\n\nｴﾗｰ:保存は失敗しました"},
    {"question", "パレットファイル「%s」がすでに存在します。\n上書きしますか？"},
    {"palette", "パレットファイルが書き込めません"},
    {"image", "ファイルが書き込めません\nパレットファイルは正常に書き込めました\n\nｴﾗｰ:整合性エラー"},
    {"picture kind", "保存できるのは２５６色（８ビット）の画像だけです"},
    {"image, palette kept", "ファイルが書き込めません\nパレットファイルは元のままです\n\nｴﾗｰ:整合性エラー"},
    {"undo", "ファイルが書き込めません\nパレットファイルを元に戻せませんでした\n元のパレットファイルは「%s」にあります\n\nｴﾗｰ:整合性エラー"},
    {"undo, new palette", "ファイルが書き込めません\n新しいパレットファイルを削除できませんでした\n\nｴﾗｰ:整合性エラー"},
    {"info name", "TARNO-GRP saver"},
    {"info file type", "TARNO-GRP File(*.GRP)"},
    {"info extension", "GRP"},
    {"info copyright", "Copyright (C) 2026 TARNO-GRP saver authors"},
    {"info version", "1.2"},
    {"info description", "TARNOのGRPファイルでセーブ"},
    {"lock file", "ロックファイル「%s」を使えません"},
    {"lock: a link", "リンクになっています（リンクはたどりません）"},
    {"lock: other names", "ほかの名前（ハードリンク）があります"},
    {"lock: not a regular file", "通常のファイルではありません"},
    {"lock: another user's", "ほかのユーザーのファイルです"},
    {"lock: not writable", "書き込みが許可されていません"},
    {"lock: no locks", "このファイルシステムはファイルのロックに対応していません"},
    {"save failed", "ｴﾗｰ:保存は失敗しました"},
    {"unproven", "中断された保存のファイル「%s」が記録と一致しません\nファイルはそのままにしました\n\nｴﾗｰ:保存は失敗しました"},
    {"names folded", "画像ファイルとパレットファイルが同じ名前になります\nファイル名を短くしてください\n\nｴﾗｰ:保存は失敗しました"},
};

}  // namespace grp_test
