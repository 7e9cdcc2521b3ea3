// The tool's commands. grp_main.cpp parses the command line into one of
// these records and runs the command; each returns the exit status
// (0 all done, 1 some input failed).
#pragma once

#include <string>
#include <vector>

#include "tools/encode_input.h"
#include "imageio/png_output.h"
#include "tools/terminal_dialogs.h"

namespace grp_tool {

struct EncodeOptions {
    std::vector<std::string> inputs;
    std::string outDir;  // empty: beside each input
    Answer answer = Answer::kAsk;
    bool quiet = false;
    EncodeSettings settings;  // limits and colour options
    std::string paletteFile;  // --palette
    bool sharedPalette = false;
};
int RunEncode(const EncodeOptions& options);

struct DecodeOptions {
    std::vector<std::string> files;  // "-": standard input
    std::string palette;             // empty: the one beside each file
    std::string output;              // file, "-", or folder; empty: FILE.png
    Answer answer = Answer::kAsk;
    int level = kFastPng;  // or a zlib level 0..9
    bool quiet = false;
};
int RunDecode(const DecodeOptions& options);

struct InfoOptions {
    std::vector<std::string> files;  // "-": standard input
    bool json = false;
    bool quiet = false;
};
int RunInfo(const InfoOptions& options);

}  // namespace grp_tool
