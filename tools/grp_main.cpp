// grp: make, check and view GRP files without the host application.
// This file reads the command line from the command table
// (command_table.cpp); each command lives in its own file.
// Exit status: 0 all done, 1 some input failed, 2 usage.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "grp_version.h"
#include "tools/command_line.h"
#include "tools/command_table.h"
#include "tools/messages.h"
#include "tools/platform.h"

namespace {

using grp_tool::Tr;

// The first word that is not an option, when it names no command.
const char* UnknownCommand(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') continue;
        for (const grp_tool::Command& c : grp_tool::Commands()) {
            if (std::strcmp(argv[i], c.name) == 0) return nullptr;
        }
        return argv[i];
    }
    return nullptr;
}

std::string CommandNames() {
    std::string names;
    const auto commands = grp_tool::Commands();
    for (std::size_t k = 0; k < commands.size(); ++k) {
        names += (k == 0 ? "" : k + 1 == commands.size() ? " " + Tr("and") + " " : ", ") + commands[k].name;
    }
    return names;
}

// True when every argument is a file or folder that exists and none is an
// option or a command: what dropping pictures onto the program (or sending
// them to it) passes.
bool DroppedPaths(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2 || !grp_tool::TakesDroppedPaths()) return false;
    for (std::size_t k = 1; k < arguments.size(); ++k) {
        const std::string& argument = arguments[k];
        if (argument.empty() || argument[0] == '-') return false;
        for (const grp_tool::Command& c : grp_tool::Commands()) {
            if (argument == c.name) return false;
        }
        int error = 0;
        const grp_tool::FileKind kind = grp_tool::KindOf(argument, error);
        if (kind != grp_tool::FileKind::kRegular && kind != grp_tool::FileKind::kDirectory) return false;
    }
    return true;
}

int Run(int argc, char** argv) {
    CLI::App app{Tr("grp: make, check and view GRP image files and their palette files"), "grp"};
    app.formatter(grp_tool::MakePlainFormatter());
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    app.get_formatter()->label("Positionals", "Arguments");
    app.require_subcommand(1);
    app.set_help_flag("-h,--help", Tr("Print this help and exit"));
    app.set_version_flag("--version", "grp " GRP_VERSION, Tr("Print the version and exit"));
    app.footer(grp_tool::ExitStatusText() + "\n" + Tr("Run 'grp COMMAND --help' for the options and examples of a command."));

    std::vector<std::pair<CLI::App*, grp_tool::CommandRun>> commands;
    for (const grp_tool::Command& c : grp_tool::Commands()) {
        CLI::App* command = app.add_subcommand(c.name, Tr(c.summary));
        command->group("Commands");
        command->set_help_flag("-h,--help", Tr("Print this help and exit"));
        commands.emplace_back(command, c.define(*command));
    }

    try {
        if (const char* unknown = UnknownCommand(argc, argv)) {
            std::cerr << "grp: " << Tr("unknown command '{1}' (the commands are {2})", {unknown, CommandNames()}) << "\n\n"
                      << app.help();
            return 2;
        }
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {  // --help, --version
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // The error, then the usage of the command it concerns.
        std::cerr << "grp: " << e.what() << "\n\n";
        const std::vector<CLI::App*> chosen = app.get_subcommands();
        std::cerr << (chosen.empty() ? app.help() : chosen.front()->help("grp"));
        return 2;
    }
    for (const auto& [command, run] : commands) {
        if (*command) return run();
    }
    return 2;
}

// Standard output is checked once at the end, as GNU tools do: output that
// could not be written (a full disk, a device that takes nothing) fails a
// run that went well otherwise. (A run that failed has said why already.)
int CheckStandardOutput(int status) {
    errno = 0;
    std::cout.flush();
    const bool streamFailed = !std::cout.good();
    const bool flushFailed = std::fflush(stdout) != 0;  // always flushed, whatever the stream said
    if ((!streamFailed && !flushFailed && std::ferror(stdout) == 0) || status != 0) return status;
    const int error = errno;
    std::cerr << "grp: " << Tr("cannot write to standard output") << (error != 0 ? ": " + std::string(std::strerror(error)) : "")
              << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Standard input and output as bytes, the arguments as the tool's names.
    const bool ownConsole = grp_tool::OwnsConsole();
    const grp_tool::StdStreams streams;
    grp_tool::StartMessages();
    std::vector<std::string> arguments = grp_tool::ProgramArguments(argc, argv);
    // Dropped pictures (or folders of them) are saved beside themselves, as
    // `grp encode -r` saves them with its defaults.
    if (DroppedPaths(arguments)) arguments.insert(arguments.begin() + 1, {"encode", "-r"});
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    const int status = CheckStandardOutput(Run(static_cast<int>(arguments.size()), pointers.data()));
    if (ownConsole) grp_tool::WaitForKey();
    return status;
}
