// grp encode: pictures -> NAME.GRP + NAME.pal through the plug-in's own save.
// The run (tools/encode_run.h) plans every input's outputs before anything
// is saved; here its lines are printed, its pairs saved on disk and its
// inputs saved in parallel (-j), reported in input order.
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "grp/image_view.h"
#include "imageio/input_formats.h"
#include "saver/save_grp.h"
#include "tools/batch.h"
#include "tools/command_line.h"
#include "tools/command_table.h"
#include "tools/encode_input.h"
#include "tools/encode_run.h"
#include "tools/json_names.h"
#include "tools/grp_files.h"
#include "tools/messages.h"
#include "tools/names.h"
#include "tools/output_file.h"
#include "tools/platform.h"
#include "tools/report.h"

namespace grp_tool {

namespace {

namespace fs = std::filesystem;

struct EncodeOptions {
    std::vector<std::string> inputs;  // pictures, folders (-r), "-": standard input
    std::string output;               // -o: a folder, or FILE.GRP for one input; empty: beside each input
    bool recursive = false;
    unsigned jobs = 0;  // 0: one a processor
    std::uint64_t memory = kDefaultMemoryBudget;  // --memory: what the jobs hold together
    Answer answer = Answer::kAsk;
    bool quiet = false;
    bool json = false;        // --json: one JSON object per input and line instead of the report's lines
    EncodeSettings settings;  // limits and colour options
    std::string paletteFile;  // --palette
    bool sharedPalette = false;
};

// The tool's side of a run: lines through Report (one of its own for each
// input while the batch runs, printed in input order), pairs saved through
// the plug-in's save with the terminal's questions, inputs worked on in
// parallel (-j).
class ToolSink final : public EncodeSink {
public:
    explicit ToolSink(const EncodeOptions& options)
        : options_(options),
          answer_(options.answer),
          report_(options.quiet || options.json, options.json ? silent_ : std::cout, options.json ? silent_ : std::cerr) {}

    void Note(std::size_t job, const std::string& file, const std::string& what) override {
        if (options_.json) {
            if (job < json_.size()) {
                json_[job]["notes"].push_back(what);
            } else {  // about the run, or a file it did not take
                nlohmann::ordered_json j;
                if (!file.empty()) PutJsonName(j, "file", file);
                j["note"] = what;
                PrintJson(j);
            }
        }
        ReportOf(job).Note(file, what);
    }
    void Fail(std::size_t job, const std::string& file, const std::string& reason) override {
        if (options_.json) Failed(job, file, "error", reason);
        ReportOf(job).Fail(file, reason);
    }
    void Done(std::size_t job, const std::string& line) override {
        if (options_.json && job < json_.size()) json_[job]["ok"] = true;
        ReportOf(job).Done(line);
    }
    void Declined(std::size_t job, const std::string& file, const std::string& reason) override {
        if (options_.json) Failed(job, file, "declined", reason);
        ReportOf(job).Decline(file, reason);
    }
    void Output(std::size_t job, const EncodeOutputFacts& facts) override {
        if (!options_.json || job >= json_.size()) return;
        nlohmann::ordered_json out;
        PutJsonName(out, "grp", facts.image);
        PutJsonName(out, "pal", facts.palette);
        out["unchanged"] = facts.unchanged;
        out["indices"] = facts.indices;
        if (facts.reduced) {
            out["mean_error"] = static_cast<double>(facts.meanErrorHundredths) / 100.0;
            out["max_error"] = facts.maxError;
        }
        json_[job]["outputs"].push_back(std::move(out));
    }
    bool TakesOutputs() const override { return options_.json; }
    bool PaletteFileReadable(const std::string& path, std::string& why) override { return IsPaletteFileKind(path, why); }
    EncodeSaveResult Save(std::size_t job, const std::string& input, const grp::ImageView& view, const std::string& output,
                          const std::string& palette, bool paletteUnchanged) override;
    void Work(const std::vector<EncodeJob>& jobs, const std::vector<std::size_t>& todo, const EncodeSettings& settings,
              const std::function<void(std::size_t job)>& encode) override;

private:
    Report& ReportOf(std::size_t job) { return job < parts_.size() && parts_[job] ? *parts_[job] : report_; }
    static void PrintJson(const nlohmann::ordered_json& j, std::ostream& out = std::cout) {
        out << j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n" << std::flush;
    }
    // A failure or a refusal: in the input's object, or a line of its own
    // for an input refused while the run was planned.
    void Failed(std::size_t job, const std::string& file, const char* key, const std::string& reason) {
        if (job < json_.size()) {
            json_[job]["ok"] = false;
            json_[job][key] = reason;
            return;
        }
        nlohmann::ordered_json j;
        PutJsonName(j, "input", file);
        j["ok"] = false;
        j[key] = reason;
        PrintJson(j);
    }

    const EncodeOptions& options_;
    Answer answer_;  // the run's: --no where no question can be shown
    Report report_;
    std::vector<std::optional<Report>> parts_;  // each job's lines while the batch runs
    std::vector<std::ostream*> errs_;           // each job's stream for the plug-in's texts
    std::vector<nlohmann::ordered_json> json_;  // --json: each job's object while the batch runs
    std::ostream silent_{nullptr};               // --json: where the report's lines go
    CreatedFolders folders_;
};

EncodeSaveResult ToolSink::Save(std::size_t job, const std::string& input, const grp::ImageView& view,
                                const std::string& output, const std::string& palette, bool paletteUnchanged) {
    // Replacing a palette file with the same bytes loses nothing: no question.
    const TerminalDialogs dialogs(paletteUnchanged ? Answer::kYes : answer_, options_.quiet, *errs_[job]);
    std::string error;
    if (input != "-" && (SameFile(input, output) || SameFile(input, palette))) {
        return {false, Tr("the output {1} is this input; nothing written", {QuoteName(SameFile(input, output) ? output : palette)})};
    }
    const fs::path dir = PathOf(output).parent_path();
    if (!dir.empty() && !folders_.Make(dir, error)) return {false, error + "; " + Tr("nothing written")};
    dialogs.Forget();
    const plugin::SaveOutcome outcome = plugin::SaveGrp(view, output.c_str(), dialogs, ToolSaveOptions());
    if (outcome.status != plugin::SaveStatus::kSaved) {
        if (const char* message = plugin::SaveMessage(outcome)) dialogs.ShowMessage(message);
        if (outcome.status == plugin::SaveStatus::kDeclined) {
            return {false, Tr("{1} exists; not replaced (--yes replaces it)", {QuoteName(palette)}), true};
        }
        // The input, and the file the failure concerns where it is one of the outputs.
        const bool aboutOutput = !outcome.path.empty() && outcome.fault != plugin::SaveFault::kPixelRange &&
                                 outcome.fault != plugin::SaveFault::kHeader &&
                                 outcome.fault != plugin::SaveFault::kBeyondReader &&
                                 outcome.fault != plugin::SaveFault::kNoRecord;
        return {false, (aboutOutput ? QuoteName(outcome.path) + ": " : "") + plugin::DescribeSaveOutcome(outcome) + "; " +
                           Tr("not saved")};
    }
    std::string line = QuoteName(input) + " -> " + QuoteName(output) + " + " + QuoteName(palette);
    if (paletteUnchanged) {
        line += " " + Tr("({1} unchanged)", {QuoteName(palette)});
    } else if (dialogs.replaced()) {
        line += " " + Tr("(replaced {1})", {QuoteName(palette)});
    }
    return {true, line};
}

void ToolSink::Work(const std::vector<EncodeJob>& jobs, const std::vector<std::size_t>& todo, const EncodeSettings& settings,
                    const std::function<void(std::size_t job)>& encode) {
    // Questions are asked one at a time, in input order, in this thread: when
    // one may come, that is when a palette file of the run is there already
    // (with --frames the names are known only once the frames are read).
    bool live = MayAsk(options_.answer) && settings.frames;
    for (std::size_t k = 0; !live && MayAsk(options_.answer) && k < todo.size(); ++k) {
        std::error_code ec;
        live = fs::exists(jobs[todo[k]].palette, ec) || ec;
    }
    // Elsewhere a question cannot be shown: a palette file that appears while
    // the batch runs is kept, as with --no.
    if (!live && answer_ == Answer::kAsk) answer_ = Answer::kUnasked;
    parts_.resize(jobs.size());
    errs_.resize(jobs.size(), &std::cerr);
    Batch batch;
    batch.count = todo.size();
    batch.live = live;
    batch.progress = !options_.quiet;
    batch.jobs = options_.jobs == 0 ? DefaultJobs() : options_.jobs;
    batch.out = &std::cout;
    batch.err = &std::cerr;
    batch.name = [&](std::size_t k) { return jobs[todo[k]].input; };
    if (options_.json) json_.resize(jobs.size());
    batch.progress = batch.progress && !options_.json;
    batch.work = [&](std::size_t k, std::ostream& out, std::ostream& err) {
        const std::size_t job = todo[k];
        if (options_.json) {
            // The report counts; the object says it, one line when the input is done.
            parts_[job].emplace(true, silent_, silent_);
            errs_[job] = &err;
            nlohmann::ordered_json& j = json_[job];
            PutJsonName(j, "input", jobs[job].input);
            j["ok"] = false;
            j["outputs"] = nlohmann::ordered_json::array();
            j["notes"] = nlohmann::ordered_json::array();
            encode(job);
            PrintJson(j, out);
            return;
        }
        parts_[job].emplace(options_.quiet, out, err);
        errs_[job] = &err;
        encode(job);
    };
    RunBatch(batch);
}

int RunEncodeCommand(const EncodeOptions& options) {
    EncodeRequest request;
    request.inputs = options.inputs;
    request.output = options.output;
    request.recursive = options.recursive;
    request.paletteFile = options.paletteFile;
    request.sharedPalette = options.sharedPalette;
    request.settings = options.settings;
    request.names = ToolSaveOptions().names;
    MemoryBudget memory(options.memory);  // the jobs' reservations: outlives the run
    request.settings.memory = &memory;
    ToolSink sink(options);
    const EncodeRunResult result = RunEncode(request, sink);
    if (result.status == EncodeRunStatus::kUsage) {
        std::cerr << "grp: " << result.error << "\n";
        return 2;
    }
    if (result.status == EncodeRunStatus::kCannotStart) {
        std::cerr << "grp: " << result.error << "; " << Tr("nothing written") << "\n";
        return 1;
    }
    const std::string summary = EncodeSummary(result);
    if (!options.quiet && !options.json && !summary.empty()) std::cout << summary << "\n" << std::flush;
    if (const std::string fixes = EncodeFixesLine(result); !fixes.empty()) std::cerr << "grp: " << fixes << "\n";
    return result.failed > 0 ? 1 : result.declined > 0 ? kExitDeclined : 0;
}

}  // namespace

namespace {

// --dither alone (the flag's "true"): error diffusion; --dither=KIND names it.
std::optional<Dither> DitherOf(const std::string& flag) { return ParseDither(flag == "true" ? "diffusion" : flag); }

}  // namespace

CommandRun DefineEncode(CLI::App& command) {
    auto options = std::make_shared<EncodeOptions>();
    auto background = std::make_shared<std::string>();
    command.add_option("INPUT", options->inputs,
                       Tr("{1} pictures (told apart by their first bytes); folders with -r; '-': standard input",
                          {InputFormatNames(" or ")}))
        ->required();
    command.add_option("-o,--output,--output-dir", options->output,
                       Tr("The GRP file for one input (its palette file beside it), or a folder for the outputs "
                          "(several inputs, an existing folder, or a name ending in /); default: beside each input"))
        ->option_text("FILE.GRP|DIR");
    command.add_flag("-r,--recursive", options->recursive,
                     Tr("Read the pictures in folders and the folders in them; under -o the tree is kept"));
    command.add_option("-j,--jobs", options->jobs, Tr("Save N inputs at a time (default: one a processor)"))
        ->check(CLI::Range(1, 1024))
        ->option_text("N");
    command.add_option_function<std::string>(
               "--memory",
               [options](const std::string& text) { options->memory = *ParseMemorySize(text); },
               Tr("Memory the jobs may hold together, in MiB or with a unit (512M, 4G); a job waits for room, and an "
                  "input that needs more than all of it is refused (default: 2G)"))
        ->check([](const std::string& text) {
            return ParseMemorySize(text) ? std::string() : Tr("not a size in MiB or with K, M or G: {1}", {text});
        })
        ->option_text("SIZE");
    AddAnswerFlags(command, options->answer, Tr("palette files"));
    command.add_flag("-q,--quiet", options->quiet, Tr("Print errors only"));
    command.add_flag("--json", options->json,
                     Tr("One JSON object per input and line (JSON Lines): its outputs, the indices they use, a "
                        "reduction's mean and largest error, its notes, or its error"));
    ColourOptions& colours = options->settings.colours;
    auto* exactFlag =
        command.add_flag("--exact", colours.exact, Tr("Keep a palette picture's indices: refuse one that uses indices from 128 on"));
    command.add_option("--colors", colours.colours, Tr("Reduce a picture of more colours to at most N (2-128), 5 bits a channel"))
        ->check(CLI::Range(2, 128))
        ->excludes(exactFlag)
        ->option_text("N");
    auto dither = std::make_shared<std::string>();
    command.add_flag("--dither", *dither,
                     Tr("Dither when reducing or mapping colours: error diffusion (photographs), or --dither=ordered "
                        "(a Bayer 8x8 pattern, for pixel art); default off"))
        ->check([](const std::string& kind) {
            return DitherOf(kind) ? std::string() : Tr("not a dither: {1} (diffusion or ordered)", {kind});
        })
        ->option_text("[=KIND]");
    command.add_flag("--strict", colours.strict,
                     Tr("Refuse every lossy step not asked for: partly transparent or transparent pixels without "
                        "--alpha-threshold, --transparent-index or --background, more than 128 colours without --colors"));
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
        command.add_option("--palette", options->paletteFile,
                           Tr("Map every input onto this palette: a palette file, or a GIMP, JASC, hex, Adobe or PNG palette"))
            ->excludes(exactFlag)
            ->option_text("FILE");
    command.add_flag("--shared-palette", options->sharedPalette,
                     Tr("One palette for all inputs: their colours together, or one reduction with --colors"))
        ->excludes(paletteOption)
        ->excludes(exactFlag);
    command.add_flag("--frames", options->settings.frames,
                     Tr("Save every frame of an animation (GIF, WebP) as NAME_000.GRP, NAME_001.GRP, ... with one palette"));
    SetExamples(command, {
        {"grp encode sprite.png", N_("sprite.GRP and sprite.pal beside the picture")},
        {"grp encode -r art -o data/", N_("every picture under art, the folders kept: art/ui/x.png gives data/ui/x.GRP")},
        {"grp encode photo.jpg --colors 128 --dither -o data/BG.GRP",
         N_("a photo reduced to 128 colours, dithered, as data/BG.GRP with data/BG.pal")},
        {"grp encode --shared-palette walk*.png -o anim", N_("animation frames with one palette, into the folder anim")},
        {"grp encode --frames walk.gif -o anim", N_("every frame of an animated GIF, one palette: anim/walk_000.GRP, ...")},
        {"grp encode --strict -r art -o data/", N_("refuse every lossy step; the last line names the options that save the refused")},
        {"grp encode --json -r art -o data/", N_("one JSON object an input: outputs, indices, errors, notes")},
    });
    return [options, background, dither] {
        if (!background->empty()) options->settings.colours.background = ParseHexColour(*background);
        if (!dither->empty()) options->settings.colours.dither = *DitherOf(*dither);
        return RunEncodeCommand(*options);
    };
}

}  // namespace grp_tool
