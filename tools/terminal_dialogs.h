// The plug-in's dialogs on a terminal: its own Japanese texts, converted from
// code page 932 to the terminal's encoding, on standard error. The overwrite
// question is answered by --yes / --no, else asked on the terminal when
// standard input is one, else answered No (never overwrite silently).
#pragma once

#include <string>

#include "plugin/user_dialogs.h"

namespace grp_tool {

enum class Answer { kAsk, kYes, kNo };

class TerminalDialogs final : public plugin::UserDialogs {
public:
    explicit TerminalDialogs(Answer answer) : answer_(answer) {}
    void ShowMessage(const char* text) const override;
    bool AskOverwrite(const char* paletteName) const override;

private:
    Answer answer_;
};

// Code page 932 text in the terminal's encoding (UTF-8 where the locale
// names none or only ASCII).
std::string FromCp932(const std::string& text);

}  // namespace grp_tool
