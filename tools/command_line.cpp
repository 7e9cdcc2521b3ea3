/*
 * Supplies what the command definitions share: help formatting, the footer with examples and exit
 * status, the --yes/--no pair and the parsing of memory sizes. Explanations go through Tr, while
 * example commands stay as typed.
 */
#include "tools/command_line.h"

#include <cctype>

#include "tools/messages.h"

namespace grp_tool {

std::string PlainFormatter::make_option_opts(const CLI::Option* option) const {
    const std::string& text = option->get_option_text();
    return text.empty() ? std::string() : " " + text;
}

std::shared_ptr<CLI::Formatter> MakePlainFormatter() {
    auto formatter = std::make_shared<PlainFormatter>();
    formatter->column_width(34);
    return formatter;
}

std::string ExitStatusText() { return Tr("Exit status: 0 all done, 1 some input failed, 2 usage."); }

void SetExamples(CLI::App& command, std::initializer_list<Example> examples) {
    std::string footer = Tr("Examples:") + "\n";
    for (const Example& e : examples) footer += std::string("  ") + e.command + "\n      " + Tr(e.what) + "\n";
    command.footer(footer + "\n" + ExitStatusText());
}

// The callbacks hold `answer` by reference, so it must outlive the parse; with neither flag given
// it keeps the value it had.
void AddAnswerFlags(CLI::App& command, Answer& answer, const std::string& what) {
    // Both flags write one answer; the parser refuses them together.
    auto* yes = command.add_flag_callback("--yes", [&answer] { answer = Answer::kYes; },
                                          Tr("Replace existing {1} without asking", {what}));
    command.add_flag_callback("--no", [&answer] { answer = Answer::kNo; }, Tr("Never replace existing {1}", {what}))
        ->excludes(yes);
}

std::optional<std::uint64_t> ParseMemorySize(const std::string& text) {
    std::size_t digits = 0;
    std::uint64_t count = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        // Bounds the count so that the largest shift, 30, cannot overflow: 16777219 still passes,
        // and a further digit returns nothing.
        if (count > (UINT64_MAX >> 40) / 10) return std::nullopt;
        count = count * 10 + static_cast<unsigned>(text[digits++] - '0');
    }
    if (digits == 0) return std::nullopt;
    std::string unit = text.substr(digits);
    for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // "GIB" becomes "G"; "GB" is left alone and refused below.
    if (unit.size() == 3 && unit.substr(1) == "IB") unit.resize(1);
    int shift = 20;
    if (unit == "K") {
        shift = 10;
    } else if (unit == "G") {
        shift = 30;
    } else if (!unit.empty() && unit != "M") {
        return std::nullopt;
    }
    const std::uint64_t bytes = count << shift;
    // 1024K is exactly one MiB and passes; 1023K or a count of 0 does not.
    if (bytes < (std::uint64_t{1} << 20)) return std::nullopt;
    return bytes;
}

}  // namespace grp_tool
