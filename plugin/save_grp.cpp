#include "plugin/save_grp.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "grp/byte_sink.h"
#include "grp/grp_image.h"
#include "grp/image_view.h"
#include "plugin/texts.h"

namespace plugin {

namespace {

// Opens `name` for writing ("wb", created or truncated), lets `write` fill it,
// and closes it. False when it cannot be opened, or when any write, the flush
// or the close fails; a file left half written is then removed.
template <typename Write>
bool WriteWholeFile(const char* name, Write write) {
    std::FILE* file = std::fopen(name, "wb");
    if (file == nullptr) return false;
    bool ok;
    {
        grp::ByteSink sink(file);
        write(sink);
        ok = sink.Finish();
    }
    ok = std::fclose(file) == 0 && ok;
    if (!ok) std::remove(name);
    return ok;
}

bool Exists(const char* name) {
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) return false;  // absent, or unreadable: both count as absent
    std::fclose(file);
    return true;
}

// Saving an image as *.pal would make it its own palette file.
bool SameNameIgnoringAsciiCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(*a) != fold(*b)) return false;
    }
    return *a == *b;
}

std::string FormatOverwriteQuestion(const char* paletteName) {
    const std::string question = kOverwriteQuestion;
    const std::size_t at = question.find("%s");
    return question.substr(0, at) + paletteName + question.substr(at + 2);
}

}  // namespace

int SaveGrp(const char* fileName, const DPEncodeParam* param, const UserDialogs& dialogs,
            grp::NameCharset charset) {
    // 1. The record must be the one this plug-in was built for.
    if (param == nullptr || param->cbSize != kDPEncodeParamSize || param->ppInfo == nullptr ||
        *param->ppInfo == nullptr || param->ppBits == nullptr) {
        dialogs.ShowMessage(kSizeMessage);
        return 0;
    }
    const grp::ImageView view = grp::MakeImageView(*param->ppInfo, *param->ppBits);
    if (view.bits == nullptr && grp::PictureWidth(view) > 0 && grp::PictureRowCount(view) > 0) {
        dialogs.ShowMessage(kSizeMessage);
        return 0;
    }

    // 2. Only indices 0..127 can be stored; checked before any file is touched.
    if (!grp::CheckPixelRange(view)) {
        dialogs.ShowMessage(kRangeMessage);
        return 0;
    }

    // 3. The palette file's name, which must be a file of its own.
    char paletteName[grp::kMaxPathBytes];
    if (fileName == nullptr || !grp::MakePaletteName(fileName, paletteName, charset) ||
        SameNameIgnoringAsciiCase(fileName, paletteName)) {
        dialogs.ShowMessage(kPaletteMessage);
        return 0;
    }

    // 4. An existing palette file is replaced only on Yes.
    if (Exists(paletteName) && !dialogs.AskYesNo(FormatOverwriteQuestion(paletteName).c_str())) return 0;

    // 5, 6. The palette file.
    if (!WriteWholeFile(paletteName, [&](grp::ByteSink& out) { grp::WritePaletteFile(view, out); })) {
        dialogs.ShowMessage(kPaletteMessage);
        return 0;
    }

    // 7, 8. The image file, replaced without a question.
    if (!WriteWholeFile(fileName, [&](grp::ByteSink& out) { grp::EncodeGrpImage(view, out); })) {
        dialogs.ShowMessage(kImageMessage);
        return 0;
    }
    return 1;
}

}  // namespace plugin
