// The plug-in's dialogs on a terminal: its own Japanese texts, converted from
// code page 932 to the terminal's encoding, on standard error. The overwrite
// question is answered by --yes (without showing it: the caller says in one
// line what was replaced) or --no, else asked on the terminal when standard
// input is one, else answered No (never overwrite silently). The tool's own
// outputs are asked about the same way, in the tool's words.
#pragma once

#include <string>

#include "saver/user_dialogs.h"

namespace grp_tool {

enum class Answer { kAsk, kYes, kNo };

class TerminalDialogs final : public plugin::UserDialogs {
public:
    // `quiet`: a question answered No without asking is not shown.
    explicit TerminalDialogs(Answer answer, bool quiet = false) : answer_(answer), quiet_(quiet) {}
    void ShowMessage(const char* text) const override;
    bool AskOverwrite(const char* paletteName) const override;

    // "PATH exists; replace it?" for an output of the tool itself.
    bool AskReplace(const std::string& path) const;

    // What the last question got, for the caller's line about it; reset by
    // Forget() before each file.
    bool replaced() const { return replaced_; }
    bool declined() const { return declined_; }
    void Forget() const { replaced_ = declined_ = false; }

private:
    // Yes or No without asking, or kAsk when the terminal must be asked.
    Answer Preset() const;
    bool Ask() const;
    Answer answer_;
    bool quiet_;
    mutable bool replaced_ = false;
    mutable bool declined_ = false;
};

// FromCp932: tools/platform.h.

}  // namespace grp_tool
