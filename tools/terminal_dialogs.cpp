#include "tools/terminal_dialogs.h"

#include <cstdio>
#include <cstring>
#include <iostream>

#include "saver/texts.h"
#include "tools/platform.h"

namespace grp_tool {

void TerminalDialogs::ShowMessage(const char* text) const {
    std::cerr << "[" << FromCp932(plugin::kPluginTitle) << "]\n" << FromCp932(text) << "\n" << std::flush;
}

Answer TerminalDialogs::Preset() const {
    if (answer_ == Answer::kAsk && !IsTerminal(StdStream::kIn)) return Answer::kNo;
    return answer_;
}

bool TerminalDialogs::Ask() const {
    std::cerr << "[y/N] " << std::flush;
    std::string line;
    const bool yes = std::getline(std::cin, line) && (line == "y" || line == "Y" || line == "yes" || line == "YES" || line == "Yes");
    (yes ? replaced_ : declined_) = true;
    return yes;
}

bool TerminalDialogs::AskOverwrite(const char* paletteName) const {
    if (answer_ == Answer::kYes) {
        replaced_ = true;
        return true;
    }
    if (quiet_ && Preset() == Answer::kNo) {  // the caller's error line says it; nothing to show
        declined_ = true;
        return false;
    }
    // The question's frame is CP932; the palette name is the file system's, shown as it is.
    const std::string format = plugin::kOverwriteQuestion;
    const std::size_t at = format.find("%s");
    std::cerr << "[" << FromCp932(plugin::kPluginTitle) << "]\n"
              << FromCp932(format.substr(0, at)) << paletteName << FromCp932(format.substr(at + 2)) << "\n";
    switch (Preset()) {
        case Answer::kNo:
            std::cerr << (answer_ == Answer::kNo ? "-> no (--no)\n" : "-> no (standard input is not a terminal; --yes overwrites)\n");
            declined_ = true;
            return false;
        case Answer::kYes:
        case Answer::kAsk: break;
    }
    return Ask();
}

bool TerminalDialogs::AskReplace(const std::string& path) const {
    switch (Preset()) {
        case Answer::kYes: replaced_ = true; return true;
        case Answer::kNo: declined_ = true; return false;
        case Answer::kAsk: break;
    }
    std::cerr << "grp: " << path << " exists; replace it? ";
    return Ask();
}

}  // namespace grp_tool
