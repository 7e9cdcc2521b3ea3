/*
 * Ties each command's name and summary to the function that defines it, in a constant table.
 * Commands() returns a view of that static array, so callers may keep the span for the whole run.
 */
#include "tools/command_table.h"

#include "tools/messages.h"

namespace grp_tool {

// Each command's definition lives in its own file.
CommandRun DefineEncode(CLI::App& command);
CommandRun DefineDecode(CLI::App& command);
CommandRun DefineInfo(CLI::App& command);
CommandRun DefinePalette(CLI::App& command);

namespace {

constexpr Command kCommands[] = {
    {"encode", N_("Save pictures as NAME.GRP and NAME.pal"), DefineEncode},
    {"decode", N_("Turn GRP files into 8-bit palette PNGs"), DefineDecode},
    {"info", N_("Describe GRP files"), DefineInfo},
    {"palette", N_("Write a palette file in another program's format, or read one"), DefinePalette},
};

}  // namespace

std::span<const Command> Commands() { return kCommands; }

}  // namespace grp_tool
