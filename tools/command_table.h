// The tool's commands, one row each (command_table.cpp). A row gives the
// name and the one-line summary that `grp --help` lists, and the function
// that adds the command's options, texts and examples to its parser entry
// and gives back how to run it once the command line is parsed. The help,
// the man page (cmake/grp_manpage.cmake reads `grp --help`) and the parser
// all come from this table: a new command is its file, its row and its
// line in tools/CMakeLists.txt.
#pragma once

#include <functional>
#include <span>

namespace CLI {
class App;
}

namespace grp_tool {

// Runs a parsed command; the exit status (0 all done, 1 some input failed, 2 usage).
using CommandRun = std::function<int()>;

struct Command {
    const char* name;
    const char* summary;  // English; shown through the message catalogue
    CommandRun (*define)(CLI::App& command);
};

std::span<const Command> Commands();

}  // namespace grp_tool
