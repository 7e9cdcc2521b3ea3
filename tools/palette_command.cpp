// grp palette: a palette file in another format, or another program's
// palette as a palette file. The input's format is told by its content,
// the output's by --format or its name.
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <string>

#include "palettes/palette_formats.h"
#include "tools/colour/palette_options.h"
#include "tools/command_line.h"
#include "tools/command_table.h"
#include "tools/encode_input.h"
#include "tools/messages.h"
#include "tools/names.h"
#include "tools/output_file.h"
#include "tools/platform.h"
#include "tools/report.h"

namespace grp_tool {

namespace {

struct PaletteOptions {
    std::string input;
    std::string output;
    std::string format;  // empty: by the output's name
    // The range check on --cell sees a typed value alone; this default goes to the writer as it
    // is.
    int cell = grp_palettes::kDefaultSwatchCell;
    Answer answer = Answer::kAsk;
    bool quiet = false;
};

// Reads, converts and encodes the whole palette in memory, then examines the output, asks, and
// writes last, so a return before WriteOutput has left the output untouched. Returns 2 when the
// format is unknown, otherwise the report's status: 0 done, 1 failed, 3 an existing file kept.
int RunPalette(const PaletteOptions& options) {
    // With -o - standard output is the palette; the lines go with the errors.
    Report report(options.quiet, options.output == "-" ? std::cerr : std::cout, std::cerr);
    // --format wins over the name: -o x.gpl --format act writes act data into x.gpl.
    const std::optional<grp_palettes::PaletteFormat> format = options.format.empty()
                                                                  ? grp_palettes::FormatForFileName(options.output)
                                                                  : grp_palettes::FormatNamed(options.format);
    if (!format) {
        std::cerr << "grp: "
                  << (options.format.empty()
                          ? Tr("cannot tell the format of {1} by its name: end it in .gpl, .act, .hex, .jasc.pal, .png or .pal, "
                               "or give --format",
                               {QuoteName(options.output)})
                          : Tr("no palette format {1}: pal, gpl, act, hex, jasc or png", {QuoteName(options.format)}))
                  << "\n";
        return 2;
    }
    try {
        FixedPalette palette;
        std::vector<std::string> notes;
        std::string error;
        if (!ReadPaletteFile(options.input, palette, notes, error)) {
            report.Fail(options.input, error + "; " + Tr("nothing written"));
            return report.ExitStatus();
        }
        for (const std::string& note : notes) report.Note("", note);
        std::vector<grp::Rgb> colours;
        // Alpha is dropped here: the writer takes red, green and blue.
        for (const Rgba& c : palette.colours) colours.push_back({c.r, c.g, c.b});
        std::vector<std::uint8_t> bytes;
        // stem() removes just the last extension: art.gpl gives art, art.jasc.pal gives art.jasc.
        const std::string name = NameOf(PathOf(options.output).stem());
        // Encoding comes before the output is examined, so a failure here ends the run before the
        // user is asked to replace a file.
        if (!grp_palettes::WritePaletteBytes(*format, colours, name, options.cell, bytes, error)) {
            report.Fail(options.input, error + "; " + Tr("nothing written"));
            return report.ExitStatus();
        }
        const OutputTarget target = ExamineOutput(options.output);
        const TerminalDialogs dialogs(options.answer, options.quiet, std::cerr);
        if (target.kind == OutputTarget::Kind::kDirectory) {
            report.Fail(options.input, Tr("{1} is a folder; name the palette to write", {QuoteName(options.output)}));
            return report.ExitStatus();
        }
        // Must come before AskReplace, since --yes answers that without asking and would let the
        // input be overwritten. It compares files and not names, so a link to the input, or
        // ./a.pal for a.pal, is caught too; an output that does not exist yet does not match.
        if (options.output != "-" && SameFile(options.input, options.output)) {
            report.Fail(options.input, Tr("the output {1} is this input; nothing written", {QuoteName(options.output)}));
            return report.ExitStatus();
        }
        // An existing regular file is asked about; a new file, standard output or a device goes
        // straight on. Decline raises its own count, so a No ends with status 3 and not 1.
        if (target.kind == OutputTarget::Kind::kRegular && !dialogs.AskReplace(options.output)) {
            report.Decline(options.input, Tr("{1} exists; not replaced (--yes replaces it)", {QuoteName(options.output)}));
            return report.ExitStatus();
        }
        const bool written = WriteOutput(
            target,
            [&](std::FILE* file, std::string& writeError) {
                if (std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size()) return true;
                writeError = Tr("cannot write");
                return false;
            },
            error);
        if (!written) {
            report.Fail(options.input, error);
            return report.ExitStatus();
        }
        if (options.output != "-") {
            report.Done(QuoteName(options.input) + " -> " + QuoteName(options.output) + " (" +
                        std::to_string(colours.size()) + " colours, " + std::string(grp_palettes::FormatName(*format)) + ")");
        } else {
            report.Done();
        }
    } catch (const std::bad_alloc&) {
        // Counted as a failure, so the return below gives 1.
        report.Fail(options.input, Tr("out of memory"));
    }
    return report.ExitStatus();
}

}  // namespace

// Declares the options and returns the function that runs the command; RunPalette must not be
// called until the parse has filled the options.
CommandRun DefinePalette(CLI::App& command) {
    // The parser holds references to these fields, so they must outlive this function. The
    // returned lambda copies the shared pointer and so keeps them alive; a local struct would
    // leave the parser writing to a dead object.
    auto options = std::make_shared<PaletteOptions>();
    command.add_option("FILE", options->input,
                       Tr("A palette file, or a GIMP (.gpl), JASC, hex, Adobe (.act) or PNG palette (told by its content)"))
        ->required();
    command.add_option("-o,--output", options->output, Tr("The palette to write ('-': standard output)"))
        ->required()
        ->option_text("OUT");
    command.add_option("--format", options->format,
                       Tr("pal, gpl, act, hex, jasc or png (default: by the name of OUT; NAME.jasc.pal is jasc)"))
        ->option_text("FORMAT");
    // With --cell 8 the 16 x 8 cells make a swatch of 128 x 64 pixels; 0 or 65 is refused while
    // parsing, and RunPalette does not check again.
    command.add_option("--cell", options->cell, Tr("The size of each of a PNG swatch's 16 x 8 cells in pixels (1-64)"))
        ->check(CLI::Range(1, 64))
        ->option_text("N");
    AddAnswerFlags(command, options->answer, Tr("palettes"));
    command.add_flag("-q,--quiet", options->quiet, Tr("Print errors only"));
    SetExamples(command, {
        {"grp palette sprite.pal -o sprite.gpl", N_("the palette file as a GIMP palette")},
        {"grp palette sprite.pal -o sprite.png --cell 8", N_("a PNG swatch of 16 x 8 cells of 8 pixels")},
        {"grp palette art.gpl -o art.pal", N_("a GIMP palette as a palette file, for grp encode --palette")},
    });
    return [options] { return RunPalette(*options); };
}

}  // namespace grp_tool
