// grp decode: GRP files -> 8-bit palette PNGs.
#include <filesystem>
#include <iostream>
#include <new>
#include <set>
#include <string>

#include "imageio/png_output.h"
#include "tools/command_line.h"
#include "tools/command_table.h"
#include "tools/grp_files.h"
#include "tools/messages.h"
#include "tools/names.h"
#include "tools/output_file.h"
#include "tools/platform.h"
#include "tools/report.h"

namespace grp_tool {

namespace {

namespace fs = std::filesystem;

// Turns GRP files into 8-bit palette PNGs, one file after another, so that a file that fails costs
// only its own PNG. DefineDecode binds the command line to a shared DecodeOptions and returns the
// closure that later passes it to RunDecode. RunDecode settles once whether output goes to
// standard output, a folder or a single name. For each file it then reads the image, finds a
// palette, checks the output name, asks before replacing and writes last. The files share the
// report, the set of outputs written, the folders made and the dialogs.
struct DecodeOptions {
    std::vector<std::string> files;  // "-": standard input
    std::string palette;             // empty: the one beside each file
    std::string output;              // file, "-", or folder; empty: FILE.png
    Answer answer = Answer::kAsk;
    int level = kFastPng;  // or a level 0..9
    bool quiet = false;
};

using Colours = std::array<grp::Rgb, grp::kPaletteEntries>;

// The PNG's name: -o as given for one file, else in the -o folder (or beside
// the file) as FILE.png; standard input goes to standard output.
std::string OutputName(const DecodeOptions& options, const std::string& file, bool intoFolder) {
    // filename() drops the input's own folders, so with -o pngs both a/x.GRP and b/x.GRP become
    // pngs/x.GRP.png; the set of written outputs in RunDecode turns the second one away.
    if (intoFolder) return NameOf(FolderPathOf(options.output) / PathOf(file).filename()) + ".png";
    if (!options.output.empty()) return options.output;
    return IsStdio(file) ? "-" : file + ".png";
}

int RunDecode(const DecodeOptions& options) {
    const bool toStdout = IsStdio(options.output) || (options.output.empty() && options.files.size() == 1 && IsStdio(options.files[0]));
    // The lines about each file go to standard error when standard output carries the PNG.
    Report report(options.quiet, toStdout ? std::cerr : std::cout, std::cerr);
    // Tested once, before any file is read: the PNG's bytes would otherwise land on the user's
    // screen.
    if (toStdout && IsTerminal(StdStream::kOut)) {
        report.Fail("-", Tr("standard output is a terminal; name a PNG file with -o"));
        return 1;
    }
    std::error_code ec;
    // Several files make -o a folder even if nothing of that name exists yet, but for one file it
    // must be a folder already: "a.GRP -o pngs" with no folder pngs writes a file called pngs. The
    // error_code overload keeps is_directory from throwing, and a failed look-up counts as no
    // folder.
    const bool intoFolder = !options.output.empty() && !toStdout &&
                            (options.files.size() > 1 || fs::is_directory(PathOf(options.output), ec));
    // The -o folder is made when the first PNG goes in it, and goes again if none did.
    CreatedFolders folders;
    const TerminalDialogs dialogs(options.answer, false, std::cerr);
    std::set<std::string> written;
    for (const std::string& file : options.files) {
        // The try block sits inside the loop, so a picture too large for memory fails alone:
        // unwinding frees what it held and the next file gets its turn.
        try {
            if (intoFolder && IsStdio(file)) {
                report.Fail(file, Tr("standard input has no name for a PNG in {1}; decode it alone with -o",
                                     {QuoteName(options.output)}));
                continue;
            }
            GrpFile loaded;
            std::string error;
            if (!ReadGrpFile(file, loaded, error)) {
                report.Fail(file, error);
                continue;
            }
            const std::string palettePath = options.palette.empty() ? DefaultPaletteName(file) : options.palette;
            Colours colours{};
            std::string reason;
            const PaletteState state = LoadPalette(palettePath, colours, reason);
            if (state != PaletteState::kValid) {
                const std::string shown = QuoteName(palettePath);
                std::string why;
                switch (state) {
                    case PaletteState::kMissing:
                        why = palettePath.empty() ? Tr("no palette file") : Tr("no palette file {1}: {2}", {shown, reason});
                        break;
                    case PaletteState::kUnreadable: why = Tr("cannot read the palette file {1}: {2}", {shown, reason}); break;
                    case PaletteState::kInvalid: why = Tr("not a 256-byte palette file: {1} ({2})", {shown, reason}); break;
                    case PaletteState::kValid: break;
                }
                // A palette named with -p must load or the file fails; one looked up by default
                // may be missing, unreadable or invalid, and then costs only a warning and the
                // picture's colours.
                if (!options.palette.empty()) {
                    report.Fail(file, why + "; " + Tr("no output"));
                    continue;
                }
                report.Warn(file, why + "; " + Tr("using a grey ramp"));
                colours = grp::GreyRamp();
            }

            const std::string out = OutputName(options, file, intoFolder);
            const OutputTarget target = ExamineOutput(out);
            // Writing here would destroy the image or the palette the picture was just read from.
            // An unreadable or invalid palette file is still protected; a missing one has nothing
            // to lose.
            if (SameFile(target.path, file) || (state != PaletteState::kMissing && SameFile(target.path, palettePath))) {
                report.Fail(file, Tr(SameFile(target.path, file) ? N_("the output {1} is this file; no output")
                                                                 : N_("the output {1} is its palette file; no output"),
                                     {QuoteName(out)}));
                continue;
            }
            // Comes before the question below, so that nobody is asked to replace a PNG this same
            // run made, and so that --yes does not let a later file overwrite an earlier one's
            // output.
            if (target.kind != OutputTarget::Kind::kStdout && written.count(target.key)) {
                report.Fail(file, Tr("this run already wrote {1} from another file; not written again", {QuoteName(out)}));
                continue;
            }
            dialogs.Forget();
            if (target.kind == OutputTarget::Kind::kRegular && !dialogs.AskReplace(out)) {
                report.Decline(file, Tr("{1} exists; not replaced (--yes replaces it)", {QuoteName(out)}));
                continue;
            }
            const grp::DecodedGrp& image = loaded.image;
            // Tested before the folder is made, so an empty picture does not create the -o folder.
            if (image.width <= 0 || image.height <= 0) {
                report.Fail(file, Tr("a PNG needs at least one pixel; this picture is {1}x{2}; no output",
                                     {std::to_string(image.width), std::to_string(image.height)}));
                continue;
            }
            if (intoFolder && !folders.Make(PathOf(options.output), error)) {
                report.Fail(file, error + "; " + Tr("no output"));
                continue;
            }
            // The callback is handed an open stream instead of a name, so the same code serves a
            // file and standard output. It puts the output's name in front of the PNG writer's
            // reason.
            const bool ok = WriteOutput(
                target,
                [&](std::FILE* stream, std::string& why) {
                    if (WritePalettePng(stream, image.width, image.height, image.pixels, colours, options.level, why)) return true;
                    why = Tr("cannot write {1}: {2}", {QuoteName(out), why});
                    return false;
                },
                error);
            if (!ok) {
                report.Fail(file, error + "; " + Tr("no output"));
                continue;
            }
            // Recorded only after a successful write, so a file that failed does not block a later
            // one with the same output name.
            written.insert(target.key);
            report.Done(QuoteName(file) + " -> " + QuoteName(out) + " (" + std::to_string(image.width) + "x" +
                        std::to_string(image.height) + ")" + (dialogs.replaced() ? " " + Tr("(replaced)") : ""));
        } catch (const std::bad_alloc&) {
            report.Fail(file, Tr("out of memory"));
        }
    }
    report.Summary(options.files.size(), N_("{1} decoded, {2} failed"));
    return report.ExitStatus();
}

}  // namespace

CommandRun DefineDecode(CLI::App& command) {
    // The parser keeps references to these fields and fills them after this function has returned;
    // the copy of the pointer in the returned closure keeps them alive until the run.
    auto options = std::make_shared<DecodeOptions>();
    command.add_option("FILE", options->files, Tr("GRP image files ('-': standard input)"))->required();
    command.add_option("-p,--palette", options->palette, Tr("Palette file (default: the one saved beside each FILE)"))
        ->option_text("FILE.pal");
    command.add_option("-o,--output", options->output,
                       Tr("PNG to write, or a folder for several ('-': standard output; default: FILE.png)"))
        ->option_text("OUT.png|DIR|-");
    command.add_option("-l,--level", options->level,
                       Tr("deflate level 0 (stored) to 9 (smallest, slowest); default: run lengths, or level 7 "
                          "where a sample of the rows shows that matches pay, or level 1 where it is smaller than run "
                          "lengths (--level 9 is about a tenth smaller on tile sheets and drawings, at many times the "
                          "time)"))
        ->check(CLI::Range(0, 9))
        ->option_text("N");
    AddAnswerFlags(command, options->answer, Tr("PNG files"));
    command.add_flag("-q,--quiet", options->quiet, Tr("Print errors only"));
    SetExamples(command, {
        {"grp decode title.GRP", N_("title.GRP.png, in the colours of title.pal beside it")},
        {"grp decode title.GRP -o title.png --level 9", N_("a named PNG, compressed as small as the tool can")},
        {"grp decode *.GRP -p shared.pal -o pngs", N_("every GRP file into the folder pngs, with one palette file")},
        {"grp decode - -p title.pal -o - <title.GRP >title.png", N_("standard input to standard output")},
    });
    return [options] {
        // Refused as a usage error before any work. RunDecode relies on this: it exempts standard
        // output from its duplicate check, so several PNGs would follow one another in one stream.
        if (options->files.size() > 1 && options->output == "-") {
            std::cerr << "grp: " << Tr("-o - takes one file: several PNGs cannot share standard output") << "\n";
            return 2;
        }
        return RunDecode(*options);
    };
}

}  // namespace grp_tool
