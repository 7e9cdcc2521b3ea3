// The DLL's two entry points, exported by name through grp_saver.def:
//   _DPEncode  -> PluginEncode  (ordinal 1)
//   _DPGetInfo -> PluginGetInfo (ordinal 2)
// and the message boxes that the save shows.
#include <windows.h>

#include "saver/dp_records.h"
#include "saver/host_record.h"
#include "saver/texts.h"

namespace {

class MessageBoxDialogs final : public plugin::UserDialogs {
public:
    void ShowMessage(const char* text) const override { MessageBoxA(nullptr, text, plugin::kPluginTitle, MB_OK); }
    bool AskOverwrite(const char* paletteName) const override {
        const std::string question = plugin::FormatOverwriteQuestion(paletteName);
        return MessageBoxA(nullptr, question.c_str(), plugin::kPluginTitle, MB_YESNO | MB_ICONQUESTION) == IDYES;
    }
};

}  // namespace

extern "C" int __cdecl PluginEncode(const char* fileName, const plugin::DPEncodeParam* param) {
    try {
        const MessageBoxDialogs dialogs;
        return plugin::SaveFromHost(fileName, param, dialogs, plugin::SaveOptions::ForWindowsDll());
    } catch (...) {
        return 0;  // nothing is thrown into the host
    }
}

extern "C" int __cdecl PluginGetInfo(plugin::DPInfo* info) { return plugin::FillPluginInfo(info); }
