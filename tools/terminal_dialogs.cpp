#include "tools/terminal_dialogs.h"

#include <iconv.h>
#include <langinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include "saver/texts.h"
#include "tools/messages.h"
#include "tools/names.h"

namespace grp_tool {

namespace {

std::string TerminalCharset() {
    const char* codeset = nl_langinfo(CODESET);
    // A plain ASCII locale (C, POSIX) cannot show Japanese: use UTF-8 then.
    if (codeset == nullptr || *codeset == '\0' || std::strcmp(codeset, "ANSI_X3.4-1968") == 0) return "UTF-8";
    return codeset;
}

// "y", "yes" in any case, or the translation's own word for yes.
bool IsYes(const std::string& line) {
    std::string word;
    for (const char c : line) word += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return word == "y" || word == "yes" || (!line.empty() && line == Tr("yes"));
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

bool MayAsk(Answer answer) { return answer == Answer::kAsk && isatty(STDIN_FILENO); }

void TerminalDialogs::ShowMessage(const char* text) const {
    *messages_ << "[" << FromCp932(plugin::kPluginTitle) << "]\n" << FromCp932(text) << "\n" << std::flush;
}

Answer TerminalDialogs::Preset() const {
    if (answer_ == Answer::kAsk && !isatty(STDIN_FILENO)) return Answer::kNo;
    return answer_;
}

bool TerminalDialogs::Ask(const std::string& path) const {
    *messages_ << "grp: " << Tr("{1} exists; replace it? [y/N] ", {QuoteName(path)}) << std::flush;
    std::string line;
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
    const std::string format = plugin::kOverwriteQuestion;
    const std::size_t at = format.find("%s");
    *messages_ << "[" << FromCp932(plugin::kPluginTitle) << "]\n"
               << FromCp932(format.substr(0, at)) << paletteName << FromCp932(format.substr(at + 2)) << "\n";
    if (preset == Answer::kNo) {
        *messages_ << "grp: " << Tr("{1} exists; replace it? [y/N] ", {QuoteName(paletteName)})
                   << (answer_ == Answer::kNo ? Tr("no (--no)") : Tr("no (standard input is not a terminal; --yes replaces it)"))
                   << "\n";
        return false;
    }
    return Ask(paletteName);
}

bool TerminalDialogs::AskReplace(const std::string& path) const {
    switch (Preset()) {
        case Answer::kYes: replaced_ = true; return true;
        case Answer::kNo: return false;
        case Answer::kAsk: break;
    }
    return Ask(path);
}

}  // namespace grp_tool
