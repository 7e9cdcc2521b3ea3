#include "tools/terminal_dialogs.h"

#include <cstdio>
#include <cstring>
#include <iostream>

#include "saver/texts.h"
#include "tools/messages.h"
#include "tools/names.h"
#include "tools/platform.h"

namespace grp_tool {

namespace {

// "y", "yes" in any case, or the translation's own word for yes.
bool IsYes(const std::string& line) {
    std::string word;
    for (const char c : line) word += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    // The line is not trimmed, so "yes" with a space after it counts as No. The translated word is
    // compared with the line as typed, so its case must match.
    return word == "y" || word == "yes" || (!line.empty() && line == Tr("yes"));
}

}  // namespace

bool MayAsk(Answer answer) { return answer == Answer::kAsk && IsTerminal(StdStream::kIn); }

void TerminalDialogs::ShowMessage(const char* text) const {
    if (!Translated()) return;  // the tool's own line says it in the user's language
    *messages_ << "[" << FromCp932(plugin::kPluginTitle) << "]\n" << FromCp932(text) << "\n" << std::flush;
}

Answer TerminalDialogs::Preset() const {
    if (answer_ == Answer::kAsk && !IsTerminal(StdStream::kIn)) return Answer::kNo;
    if (answer_ == Answer::kUnasked) return Answer::kNo;
    return answer_;
}

bool TerminalDialogs::Ask(const std::string& path) const {
    *messages_ << "grp: " << Tr("{1} exists; replace it? [y/N] ", {QuoteName(path)}) << std::flush;
    std::string line;
    // End of input makes getline fail, which counts as No.
    const bool yes = std::getline(std::cin, line) && IsYes(line);
    replaced_ = yes;
    return yes;
}

bool TerminalDialogs::AskOverwrite(const char* paletteName) const {
    if (answer_ == Answer::kYes) {
        replaced_ = true;
        return true;
    }
    const Answer preset = Preset();
    if (quiet_ && preset == Answer::kNo) return false;  // the caller's error line says it; nothing to show
    // The plug-in's question as it words it (CP932 frame, the palette name as
    // the file system has it), then the tool's.
    if (Translated()) {
        const std::string format = plugin::kOverwriteQuestion;
        const std::size_t at = format.find("%s");
        *messages_ << "[" << FromCp932(plugin::kPluginTitle) << "]\n"
                   << FromCp932(format.substr(0, at)) << paletteName << FromCp932(format.substr(at + 2)) << "\n";
    }
    if (preset == Answer::kNo) {
        const std::string why = answer_ == Answer::kNo ? Tr("no (--no)")
                                : IsTerminal(StdStream::kIn)
                                    ? Tr("no (it appeared while the inputs were saved in parallel; --yes replaces it)")
                                    : Tr("no (standard input is not a terminal; --yes replaces it)");
        *messages_ << "grp: " << Tr("{1} exists; replace it? [y/N] ", {QuoteName(paletteName)}) << why << "\n";
        return false;
    }
    return Ask(paletteName);
}

bool TerminalDialogs::AskReplace(const std::string& path) const {
    switch (Preset()) {
        case Answer::kYes: replaced_ = true; return true;
        case Answer::kNo:
        case Answer::kUnasked: return false;
        case Answer::kAsk: break;
    }
    return Ask(path);
}

}  // namespace grp_tool
