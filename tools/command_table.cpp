#include "tools/command_table.h"

namespace grp_tool {

// Each command's definition lives in its own file.
CommandRun DefineEncode(CLI::App& command);
CommandRun DefineDecode(CLI::App& command);
CommandRun DefineInfo(CLI::App& command);
CommandRun DefinePalette(CLI::App& command);

namespace {

constexpr Command kCommands[] = {
    {"encode", "Save pictures as NAME.GRP and NAME.pal", DefineEncode},
    {"decode", "Turn GRP files into 8-bit palette PNGs", DefineDecode},
    {"info", "Describe GRP files", DefineInfo},
    {"palette", "Write a palette file in another program's format, or read one", DefinePalette},
};

}  // namespace

std::span<const Command> Commands() { return kCommands; }

}  // namespace grp_tool
