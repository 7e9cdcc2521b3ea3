#include "tools/command_line.h"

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

std::string ExitStatusText() { return Tr("Exit status: 0 all done, 1 some input failed, 2 usage, 3 existing files kept (--no, or the answer No) and nothing failed."); }

void SetExamples(CLI::App& command, std::initializer_list<Example> examples) {
    std::string footer = Tr("Examples:") + "\n";
    for (const Example& e : examples) footer += std::string("  ") + e.command + "\n      " + Tr(e.what) + "\n";
    command.footer(footer + "\n" + ExitStatusText());
}

void AddAnswerFlags(CLI::App& command, Answer& answer, const std::string& what) {
    // Both flags write one answer; the parser refuses them together.
    auto* yes = command.add_flag_callback("--yes", [&answer] { answer = Answer::kYes; },
                                          Tr("Replace existing {1} without asking", {what}));
    command.add_flag_callback("--no", [&answer] { answer = Answer::kNo; }, Tr("Never replace existing {1}", {what}))
        ->excludes(yes);
}

}  // namespace grp_tool
