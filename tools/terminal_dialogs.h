// The plug-in's dialogs on a terminal: its own Japanese texts, converted from
// code page 932 to the terminal's encoding, on standard error, each with the
// tool's line about it. The overwrite question is answered by --yes (without
// showing it: the caller says in one line what was replaced) or --no, else
// asked on the terminal when standard input is one ("out/a.pal exists;
// replace it? [y/N]", in the user's language), else answered No (never
// overwrite silently). The tool's own outputs are asked about the same way.
#pragma once

#include <iosfwd>
#include <string>

#include "saver/user_dialogs.h"

namespace grp_tool {

// kUnasked: No, because no question can be shown while the inputs are
// saved in parallel (not --no, which the user said).
enum class Answer { kAsk, kYes, kNo, kUnasked };

// True when `answer` may have to be asked on the terminal.
bool MayAsk(Answer answer);

class TerminalDialogs final : public plugin::UserDialogs {
public:
    // `quiet`: a question answered No without asking is not shown. The texts
    // go to `messages` (standard error, or an input's buffer in a batch that
    // works in parallel, where no question is asked). The plug-in's own
    // Japanese texts come above the tool's lines only where the tool speaks
    // Japanese too (the locale's language).
    TerminalDialogs(Answer answer, bool quiet, std::ostream& messages) : answer_(answer), quiet_(quiet), messages_(&messages) {}
    void ShowMessage(const char* text) const override;
    bool AskOverwrite(const char* paletteName) const override;

    // "PATH exists; replace it?" for an output of the tool itself.
    bool AskReplace(const std::string& path) const;

    // Whether the last question was answered Yes, for the caller's line
    // about it; reset by Forget() before each file.
    bool replaced() const { return replaced_; }
    void Forget() const { replaced_ = false; }

private:
    // Yes or No without asking, or kAsk when the terminal must be asked.
    Answer Preset() const;
    bool Ask(const std::string& path) const;
    Answer answer_;
    bool quiet_;
    std::ostream* messages_;
    mutable bool replaced_ = false;
};

// FromCp932: tools/platform.h.

}  // namespace grp_tool
