// What the command definitions share: the help's layout (plain option texts,
// no parser types or "Excludes" lists), the examples that end a command's
// help, and the --yes/--no pair.
#pragma once

#include <CLI/CLI.hpp>

#include <initializer_list>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tools/terminal_dialogs.h"

namespace grp_tool {

// Options shown as "-o,--output FILE.GRP|DIR": the name and its option_text only.
class PlainFormatter : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option* option) const override;
};
std::shared_ptr<CLI::Formatter> MakePlainFormatter();

struct Example {
    const char* command;  // as typed
    const char* what;     // what it does (English; through the catalogue)
};

// Ends the command's help with "Examples:" (these, each with its line of
// explanation) and the exit status. cmake/grp_manpage.cmake takes the
// examples from there into the man page.
void SetExamples(CLI::App& command, std::initializer_list<Example> examples);

// --yes and --no (one excludes the other); `what` names the files they concern.
void AddAnswerFlags(CLI::App& command, Answer& answer, const std::string& what);

// A memory size as --memory takes it: a count of MiB ("512"), or with a
// binary unit K, M or G, with or without "iB" ("64K", "512M", "4GiB");
// nothing for text that is not one, or for less than a MiB.
std::optional<std::uint64_t> ParseMemorySize(const std::string& text);

// The exit status, as the help and the man page state it.
std::string ExitStatusText();

}  // namespace grp_tool
