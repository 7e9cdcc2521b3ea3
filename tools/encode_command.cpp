// grp encode: pictures -> NAME.GRP + NAME.pal through the plug-in's own save.
// A run is planned before anything is saved: the inputs (folders walked
// with -r), each one's outputs, and the inputs refused because another one
// writes the same file; then the inputs are saved in parallel (-j) and
// reported in input order.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <new>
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
    EncodeSettings settings;  // limits and colour options
    std::string paletteFile;  // --palette
    bool sharedPalette = false;
};

// One input of the run and what it becomes.
struct Job {
    std::string input;    // the path read ("-": standard input)
    std::string output;   // NAME.GRP
    std::string palette;  // its palette file
    bool refused = false;  // reported while planning; not saved
};

bool EndsWithGrp(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".grp";
}

// True when -o names the image file itself: one input, a name ending in
// .GRP (any case), not a folder (an existing one, or one written DIR/).
bool NamesImage(const std::string& output) {
    std::error_code ec;
    return !output.empty() && output.back() != '/' && EndsWithGrp(output) && !fs::is_directory(PathOf(output), ec);
}

// The pictures under `root` (the files whose names end as the reader
// table's formats' do), in name order, each with its path relative to it.
// A folder that cannot be read is reported and left out.
void WalkFolder(const fs::path& root, std::vector<std::pair<fs::path, fs::path>>& found, Report& report) {
    std::error_code ec;
    std::vector<std::pair<fs::path, fs::path>> here;
    fs::recursive_directory_iterator it(root, ec), end;
    if (ec) {
        report.Fail(NameOf(root), Tr("cannot read the folder: {1}", {ec.message()}));
        return;
    }
    for (; it != end; it.increment(ec)) {
        if (ec) {
            report.Fail(NameOf(it->path()), Tr("cannot read the folder: {1}", {ec.message()}));
            ec.clear();
            it.disable_recursion_pending();
            continue;
        }
        std::error_code typeError;
        if (!HasInputExtension(NameOf(it->path().filename())) || !it->is_regular_file(typeError)) continue;
        here.emplace_back(it->path(), it->path().lexically_relative(root));
    }
    std::sort(here.begin(), here.end());
    found.insert(found.end(), here.begin(), here.end());
}

// The run's inputs and outputs; the refusals printed. 2 for a usage error
// (already said), else 0.
int PlanRun(const EncodeOptions& options, std::vector<Job>& jobs, Report& report) {
    const bool namedImage = NamesImage(options.output);
    std::size_t folders = 0;
    for (const std::string& argument : options.inputs) {
        std::error_code ec;
        if (argument != "-" && fs::is_directory(PathOf(argument), ec)) {
            ++folders;
            if (!options.recursive) {
                jobs.push_back({argument, {}, {}, true});
                report.Fail(argument, Tr("is a directory; nothing written (-r reads the pictures in it)"));
                continue;
            }
            std::vector<std::pair<fs::path, fs::path>> found;
            WalkFolder(PathOf(argument), found, report);
            for (const auto& [path, relative] : found) {
                Job job{NameOf(path), {}, {}, false};
                if (!options.output.empty()) {
                    job.output = NameOf((PathOf(options.output) / relative.parent_path()) / path.stem()) + ".GRP";
                }
                jobs.push_back(std::move(job));
            }
            continue;
        }
        Job job{argument, {}, {}, false};
        if (namedImage) {
            job.output = options.output;
        } else if (!options.output.empty()) {
            job.output = NameOf(PathOf(options.output) / PathOf(argument).stem()) + ".GRP";
        }
        jobs.push_back(std::move(job));
    }
    if (namedImage && (jobs.size() != 1 || folders != 0)) {
        std::cerr << "grp: " << Tr("-o {1} names one image file; several inputs need a folder (-o DIR/)", {QuoteName(options.output)})
                  << "\n";
        return 2;
    }
    // An output's key: its folder's canonical path (looked up once a folder) and its name.
    std::map<fs::path, fs::path> canonicalFolders;
    const auto keyOf = [&](const std::string& name) {
        const fs::path path = PathOf(name);
        auto [at, fresh] = canonicalFolders.try_emplace(path.parent_path());
        if (fresh) {
            std::error_code ec;
            at->second = fs::weakly_canonical(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec);
            if (ec) at->second = path.parent_path();
        }
        return NameOf(at->second / path.filename());
    };
    std::map<std::string, std::size_t> writers;  // an output's key -> the job that writes it
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        Job& job = jobs[k];
        if (job.refused) continue;
        if (job.input == "-") {
            if (!namedImage) {
                job.refused = true;
                report.Fail("-", Tr("standard input has no name for the GRP file; name it with -o FILE.GRP"));
                continue;
            }
            if (options.sharedPalette) {
                job.refused = true;
                report.Fail("-", Tr("--shared-palette reads every input twice; standard input can be read once"));
                continue;
            }
        }
        if (job.output.empty()) job.output = NameOf(PathOf(job.input).parent_path() / PathOf(job.input).stem()) + ".GRP";
        job.palette = DefaultPaletteName(job.output);
        for (const std::string* name : {&job.output, &job.palette}) {
            if (name->empty()) continue;
            const auto [at, fresh] = writers.emplace(keyOf(*name), k);
            if (!fresh && at->second != k) {
                job.refused = true;
                report.Fail(job.input, Tr("this run writes {1} from {2}; not saved twice",
                                          {QuoteName(*name), QuoteName(jobs[at->second].input)}));
                break;
            }
        }
    }
    return 0;
}

// The path the readers open for an input ("-": standard input).
std::string ReadPath(const std::string& input) { return input == "-" ? "/dev/stdin" : input; }

// Saves one prepared picture as `output` + `palette`.
void SaveView(const std::string& input, const grp::ImageView& view, const std::string& output, const std::string& palette,
              const EncodeOptions& options, CreatedFolders& folders, Report& part, std::ostream& err) {
    const TerminalDialogs dialogs(options.answer, options.quiet, err);
    std::string error;
    if (input != "-" && (SameFile(input, output) || SameFile(input, palette))) {
        part.Fail(input, Tr("the output {1} is this input; nothing written", {QuoteName(SameFile(input, output) ? output : palette)}));
        return;
    }
    const fs::path dir = PathOf(output).parent_path();
    if (!dir.empty() && !folders.Make(dir, error)) {
        part.Fail(input, error + "; " + Tr("nothing written"));
        return;
    }
    dialogs.Forget();
    const plugin::SaveOutcome outcome = plugin::SaveGrp(view, output.c_str(), dialogs, ToolSaveOptions());
    if (outcome.status != plugin::SaveStatus::kSaved) {
        if (const char* message = plugin::SaveMessage(outcome)) dialogs.ShowMessage(message);
        if (outcome.status == plugin::SaveStatus::kDeclined) {
            part.Fail(input, Tr("{1} exists; not replaced (--yes replaces it)", {QuoteName(palette)}));
        } else {
            // The input, and the file the failure concerns where it is one of the outputs.
            const bool aboutOutput = !outcome.path.empty() && outcome.fault != plugin::SaveFault::kPixelRange &&
                                     outcome.fault != plugin::SaveFault::kHeader &&
                                     outcome.fault != plugin::SaveFault::kBeyondReader &&
                                     outcome.fault != plugin::SaveFault::kNoRecord;
            part.Fail(input, (aboutOutput ? QuoteName(outcome.path) + ": " : "") + plugin::DescribeSaveOutcome(outcome) + "; " +
                                 Tr("not saved"));
        }
        return;
    }
    std::string line = QuoteName(input) + " -> " + QuoteName(output) + " + " + QuoteName(palette);
    if (dialogs.replaced()) line += " " + Tr("(replaced {1})", {QuoteName(palette)});
    part.Done(line);
}

// Saves one planned input (with --frames, each of its frames as
// NAME_000.GRP, NAME_001.GRP, ...); its lines go to `part`, the plug-in's
// texts to `err`.
void SaveOne(const Job& job, const EncodeOptions& options, const EncodeSettings& settings, CreatedFolders& folders,
             Report& part, std::ostream& err) {
    const std::string& input = job.input;
    try {
        std::string error;
        if (settings.frames) {
            PreparedFrames frames;
            if (!PrepareFrames(ReadPath(input), settings, frames, error)) {
                part.Fail(input, error + "; " + Tr("nothing written"));
                return;
            }
            for (const std::string& note : frames.notes) part.Note(input, note);
            const std::string base = job.output.substr(0, job.output.size() - 4);  // without ".GRP"
            for (std::size_t k = 0; k < frames.prepared.size(); ++k) {
                for (const std::string& note : frames.prepared[k].notes) part.Note(input, note);
                std::string number = std::to_string(k);
                number.insert(0, number.size() < 3 ? 3 - number.size() : 0, '0');
                const std::string output = frames.prepared.size() > 1 ? base + "_" + number + ".GRP" : job.output;
                SaveView(input, frames.View(k), output, DefaultPaletteName(output), options, folders, part, err);
            }
            return;
        }
        PreparedInput image;
        if (!PrepareInput(ReadPath(input), settings, image, error)) {
            part.Fail(input, error + "; " + Tr("nothing written"));
            return;
        }
        for (const std::string& note : image.prepared.notes) part.Note(input, note);
        SaveView(input, image.View(), job.output, job.palette, options, folders, part, err);
    } catch (const std::bad_alloc&) {
        part.Fail(input, Tr("out of memory"));
    }
}

int RunEncode(const EncodeOptions& options) {
    Report report(options.quiet, std::cout, std::cerr);
    std::vector<Job> jobs;
    if (PlanRun(options, jobs, report) != 0) return 2;
    std::vector<std::size_t> saved;  // the jobs to save, in input order
    std::vector<std::string> inputs;
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        if (jobs[k].refused) continue;
        saved.push_back(k);
        inputs.push_back(ReadPath(jobs[k].input));
    }
    EncodeSettings settings = options.settings;
    MemoryBudget memory(options.memory);
    settings.memory = &memory;
    {
        std::vector<std::string> notes;
        std::string error;
        if (!BeginEncodeRun(inputs, options.paletteFile, options.sharedPalette, settings, notes, error)) {
            std::cerr << "grp: " << error << "; " << Tr("nothing written") << "\n";
            return 1;
        }
        for (const std::string& note : notes) report.Note("", note);
    }
    // Questions are asked one at a time, in input order, in this thread: when
    // one may come, that is when a palette file of the run is there already
    // (with --frames the names are known only once the frames are read).
    bool live = MayAsk(options.answer) && settings.frames;
    for (std::size_t k = 0; !live && MayAsk(options.answer) && k < saved.size(); ++k) {
        std::error_code ec;
        live = fs::exists(jobs[saved[k]].palette, ec) || ec;
    }
    // Elsewhere a question cannot be shown: a palette file that appears while
    // the batch runs is kept, as with --no.
    EncodeOptions run = options;
    if (!live && run.answer == Answer::kAsk) run.answer = Answer::kNo;
    CreatedFolders folders;
    std::vector<std::optional<Report>> parts(saved.size());
    Batch batch;
    batch.count = saved.size();
    batch.live = live;
    batch.progress = !options.quiet;
    batch.jobs = options.jobs == 0 ? DefaultJobs() : options.jobs;
    batch.out = &std::cout;
    batch.err = &std::cerr;
    batch.name = [&](std::size_t k) { return jobs[saved[k]].input; };
    batch.work = [&](std::size_t k, std::ostream& out, std::ostream& err) {
        parts[k].emplace(options.quiet, out, err);
        SaveOne(jobs[saved[k]], run, settings, folders, *parts[k], err);
    };
    RunBatch(batch);
    for (const std::optional<Report>& part : parts) report.Add(*part);
    report.Summary(jobs.size(), N_("{1} saved, {2} failed"));
    return report.ExitStatus();
}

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
    });
    return [options, background] {
        if (!background->empty()) options->settings.colours.background = ParseHexColour(*background);
        return RunEncode(*options);
    };
}

}  // namespace grp_tool
