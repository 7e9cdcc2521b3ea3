// grp encode: pictures -> NAME.GRP + NAME.pal through the plug-in's own save.
#include <filesystem>
#include <iostream>
#include <new>
#include <set>
#include <string>

#include "grp/image_view.h"
#include "imageio/input_formats.h"
#include "saver/save_grp.h"
#include "tools/command_line.h"
#include "tools/command_table.h"
#include "tools/encode_input.h"
#include "tools/grp_files.h"
#include "tools/messages.h"
#include "tools/output_file.h"
#include "tools/platform.h"
#include "tools/report.h"

namespace grp_tool {

namespace {

namespace fs = std::filesystem;

struct EncodeOptions {
    std::vector<std::string> inputs;
    std::string outDir;  // empty: beside each input
    Answer answer = Answer::kAsk;
    bool quiet = false;
    EncodeSettings settings;  // limits and colour options
    std::string paletteFile;  // --palette
    bool sharedPalette = false;
};

// The folders an -o makes, so that they can go again when nothing was saved in them.
class CreatedFolders {
public:
    bool Make(const fs::path& dir, std::string& error) {
        std::vector<fs::path> missing;
        std::error_code ec;
        for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
            missing.push_back(p);
            if (p == p.parent_path()) break;
        }
        if (!fs::create_directories(dir, ec) && ec) {
            error = "cannot create the folder " + NameOf(dir) + ": " + ec.message();
            return false;
        }
        made_.insert(made_.end(), missing.begin(), missing.end());
        return true;
    }
    // Removes each folder made here that is still empty, innermost first.
    ~CreatedFolders() {
        std::error_code ec;
        for (const fs::path& p : made_) {
            if (fs::is_empty(p, ec)) fs::remove(p, ec);
        }
    }

private:
    std::vector<fs::path> made_;
};

int RunEncode(const EncodeOptions& options) {
    const TerminalDialogs dialogs(options.answer, options.quiet);
    Report report(options.quiet, std::cout);
    EncodeSettings settings = options.settings;
    {
        std::vector<std::string> notes;
        std::string error;
        if (!BeginEncodeRun(options.inputs, options.paletteFile, options.sharedPalette, settings, notes, error)) {
            std::cerr << "grp: " << error << "; nothing written\n";
            return 1;
        }
        for (const std::string& note : notes) report.Note("", note);
    }
    CreatedFolders folders;
    std::set<std::string> written;  // outputs of this run
    for (const std::string& input : options.inputs) {
        try {
            PreparedInput image;
            std::string error;
            if (!PrepareInput(input, settings, image, error)) {
                report.Fail(input, error + "; nothing written");
                continue;
            }
            for (const std::string& note : image.prepared.notes) report.Note(input, note);
            const fs::path dir = options.outDir.empty() ? PathOf(input).parent_path() : PathOf(options.outDir);
            if (!dir.empty() && !folders.Make(dir, error)) {
                report.Fail(input, error + "; nothing written");
                continue;
            }
            const std::string output = NameOf(dir / PathOf(input).stem()) + ".GRP";
            const std::string palette = DefaultPaletteName(output);
            const OutputTarget grpTarget = ExamineOutput(output), paletteTarget = ExamineOutput(palette);
            if (SameFile(input, output) || SameFile(input, palette)) {
                report.Fail(input, "the output " + (SameFile(input, output) ? output : palette) +
                                       " is this input; nothing written");
                continue;
            }
            if (written.count(grpTarget.key) || written.count(paletteTarget.key)) {
                report.Fail(input, "this run already wrote " + output + " from another input; not saved again");
                continue;
            }

            dialogs.Forget();
            const plugin::SaveOutcome outcome =
                plugin::SaveGrp(image.View(), output.c_str(), dialogs, ToolSaveOptions());
            if (outcome.status != plugin::SaveStatus::kSaved) {
                if (const char* message = plugin::SaveMessage(outcome)) dialogs.ShowMessage(message);
                if (outcome.status == plugin::SaveStatus::kDeclined) {
                    report.Fail(input, palette + " exists; not replaced (--yes replaces it)");
                } else {
                    // The input, and the file the failure concerns where it is one of the outputs.
                    const bool aboutOutput = !outcome.path.empty() && outcome.fault != plugin::SaveFault::kPixelRange &&
                                             outcome.fault != plugin::SaveFault::kHeader &&
                                             outcome.fault != plugin::SaveFault::kBeyondReader &&
                                             outcome.fault != plugin::SaveFault::kNoRecord;
                    report.Fail(input, (aboutOutput ? outcome.path + ": " : "") + plugin::DescribeSaveOutcome(outcome) +
                                           "; not saved");
                }
                continue;
            }
            written.insert(grpTarget.key);
            written.insert(paletteTarget.key);
            report.Done(input + " -> " + output + " + " + palette + (dialogs.replaced() ? " (replaced " + palette + ")" : ""));
        } catch (const std::bad_alloc&) {
            report.Fail(input, "out of memory");
        }
    }
    report.Summary(options.inputs.size(), "saved");
    return report.ExitStatus();
}

}  // namespace

CommandRun DefineEncode(CLI::App& command) {
    auto options = std::make_shared<EncodeOptions>();
    auto background = std::make_shared<std::string>();
    command.add_option("INPUT", options->inputs, Tr("{1} pictures (told apart by their first bytes)", {InputFormatNames(" or ")}))
        ->required();
    command.add_option("-o,--output-dir", options->outDir, Tr("Folder for the GRP and palette files (default: beside each input)"))
        ->option_text("DIR");
    AddAnswerFlags(command, options->answer, Tr("palette files"));
    command.add_flag("-q,--quiet", options->quiet, Tr("Print errors only"));
    ColourOptions& colours = options->settings.colours;
    auto* exactFlag =
        command.add_flag("--exact", colours.exact, Tr("Keep a palette picture's indices: refuse one that uses indices from 128 on"));
    command.add_option("--colors", colours.colours, Tr("Reduce a picture of more colours to at most N (2-128), 5 bits a channel"))
        ->check(CLI::Range(2, 128))
        ->excludes(exactFlag)
        ->option_text("N");
    command.add_flag("--dither", colours.dither, Tr("Dither when reducing or mapping colours (default off: pixel art)"));
    command.add_option("--background", *background, Tr("Composite pixels that are not opaque over this colour"))
        ->check([](const std::string& text) {
            return ParseHexColour(text) ? std::string() : Tr("not a colour #RRGGBB: {1}", {text});
        })
        ->option_text("'#RRGGBB'");
    command.add_option("--alpha-threshold", colours.alphaThreshold,
                       Tr("Make pixels whose alpha is below N transparent and the rest opaque (1-255)"))
        ->check(CLI::Range(1, 255))
        ->option_text("N");
    command.add_option("--transparent-index", colours.transparentIndex,
                       Tr("Give every transparent pixel index N (0-127), which no visible pixel gets"))
        ->check(CLI::Range(0, 127))
        ->option_text("N");
    auto* paletteOption =
        command.add_option("--palette", options->paletteFile, Tr("Map every input onto this palette file"))
            ->excludes(exactFlag)
            ->option_text("FILE.pal");
    command.add_flag("--shared-palette", options->sharedPalette,
                     Tr("One palette for all inputs: their colours together, or one reduction with --colors"))
        ->excludes(paletteOption)
        ->excludes(exactFlag);
    SetExamples(command, {
        {"grp encode sprite.png", N_("sprite.GRP and sprite.pal beside the picture")},
        {"grp encode photo.png --colors 128 --dither", N_("a photo reduced to 128 colours, dithered")},
        {"grp encode --shared-palette walk*.png -o anim", N_("animation frames with one palette, into the folder anim")},
        {"grp encode logo.png --background '#000000' --yes", N_("transparent pixels over black; an old logo.pal is replaced")},
    });
    return [options, background] {
        if (!background->empty()) options->settings.colours.background = ParseHexColour(*background);
        return RunEncode(*options);
    };
}

}  // namespace grp_tool
