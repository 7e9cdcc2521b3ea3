#include "tools/terminal_dialogs.h"

#include <iconv.h>
#include <langinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include "saver/texts.h"

namespace grp_tool {

namespace {

std::string TerminalCharset() {
    const char* codeset = nl_langinfo(CODESET);
    // A plain ASCII locale (C, POSIX) cannot show Japanese: use UTF-8 then.
    if (codeset == nullptr || *codeset == '\0' || std::strcmp(codeset, "ANSI_X3.4-1968") == 0) return "UTF-8";
    return codeset;
}

}  // namespace

std::string FromCp932(const std::string& text) {
    iconv_t cd = iconv_open((TerminalCharset() + "//TRANSLIT").c_str(), "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return text;
    std::string in = text, out;
    char* src = in.data();
    std::size_t left = in.size();
    char buffer[1024];
    while (left > 0) {
        char* dst = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            out += '?';  // a byte that is not CP932: shown, not dropped silently
            ++src;
            --left;
        }
    }
    iconv_close(cd);
    return out;
}

void TerminalDialogs::ShowMessage(const char* text) const {
    std::cerr << "[" << FromCp932(plugin::kPluginTitle) << "]\n" << FromCp932(text) << "\n" << std::flush;
}

Answer TerminalDialogs::Preset() const {
    if (answer_ == Answer::kAsk && !isatty(STDIN_FILENO)) return Answer::kNo;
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
