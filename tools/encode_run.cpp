/*
 * Turns a request into a list of jobs with their output names, settles the palette settings, then
 * encodes each job and counts what became of it. RunEncode drives this in a fixed order: PlanRun,
 * BeginEncodeRun, the sink's Work, then the totals. A refused job stays in the list, so job
 * numbers keep matching positions in it, but it is left out of the work. Work calls back into
 * EncodeOne, which prepares the pixels and hands each pair to SavePair, where a pair already on
 * disk is told from one to save. Jobs may run on several threads; what they share for writing is
 * the Counted object, which counts an outcome and passes the line on to the sink.
 */
#include "tools/encode_run.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "imageio/input_formats.h"
#include "tools/existing_pair.h"
#include "tools/messages.h"
#include "tools/names.h"

namespace grp_tool {

// Accepts the path without touching the disk, so by default a bad palette file shows up when
// BeginEncodeRun reads it.
bool EncodeSink::PaletteFileReadable(const std::string&, std::string&) { return true; }

void EncodeSink::Work(const std::vector<EncodeJob>&, const std::vector<std::size_t>& todo, const EncodeSettings&,
                      const std::function<void(std::size_t job)>& encode) {
    for (const std::size_t job : todo) encode(job);
}

void EncodeSink::Read(std::size_t, const Picture&) {}

void EncodeSink::Finished(std::size_t, const std::string&) {}

void EncodeSink::Output(std::size_t, const EncodeOutputFacts&) {}

// With false, SavePair skips both the count of indices and the call to Output.
bool EncodeSink::TakesOutputs() const { return false; }

// This calls the sink's own Fail, not the counting one, so the input is still counted as declined
// and not as failed.
void EncodeSink::Declined(std::size_t job, const std::string& file, const std::string& reason) { Fail(job, file, reason); }

// `output` must end in a four-character extension when there are several frames, since the last
// four characters are cut unchecked; the plan's names do. Frame 7 of 12 for "a/cat.GRP" pads "7"
// with two zeros and gives "a/cat_007.GRP". From frame 1000 on, the number is longer than three
// digits and gets no padding.
std::string FrameOutputName(const std::string& output, std::size_t frame, std::size_t frames) {
    if (frames <= 1) return output;
    std::string number = std::to_string(frame);
    number.insert(0, number.size() < 3 ? 3 - number.size() : 0, '0');
    return output.substr(0, output.size() - 4) + "_" + number + ".GRP";  // NAME.GRP without ".GRP"
}

// The test is on planned jobs, refused ones included, while the counts are of pairs and failures.
// One input with many frames therefore gives no summary, and with frames the saved count can
// exceed the number of inputs.
std::string EncodeSummary(const EncodeRunResult& result) {
    if (result.jobs.size() < 2) return "";
    if (result.unchanged + result.declined > 0) {
        return Tr(N_("{1} saved, {2} unchanged, {3} not replaced, {4} failed"),
                  {std::to_string(result.saved), std::to_string(result.unchanged), std::to_string(result.declined),
                   std::to_string(result.failed)});
    }
    return Tr(N_("{1} saved, {2} failed"), {std::to_string(result.saved), std::to_string(result.failed)});
}

std::string EncodeFixesLine(const EncodeRunResult& result) {
    if (result.jobs.size() < 2 || result.fixes.empty()) return "";
    std::string options;
    // The separator goes in before each option but the first, so the list has no leading or
    // trailing space.
    for (const std::string& fix : result.fixes) options += (options.empty() ? "" : " ") + fix;
    return Tr("the refused inputs save with {1}", {options});
}

namespace {

namespace fs = std::filesystem;

// The sink's lines, counted for the summary (from several threads).
class Counted {
public:
    // Keeps a reference, so the sink must outlive this object.
    explicit Counted(EncodeSink& sink) : sink_(sink) {}
    void Note(std::size_t job, const std::string& file, const std::string& what) { sink_.Note(job, file, what); }
    void Fail(std::size_t job, const std::string& file, const std::string& reason) {
        ++failed_;
        sink_.Fail(job, file, reason);
    }
    void Done(std::size_t job, const std::string& line) {
        ++saved_;
        sink_.Done(job, line);
    }
    // Reaches the sink as Done, like a saved pair; the separate count is what lets the summary
    // tell the two apart.
    void Unchanged(std::size_t job, const std::string& line) {
        ++unchanged_;
        sink_.Done(job, line);
    }
    void Declined(std::size_t job, const std::string& file, const std::string& reason) {
        ++declined_;
        sink_.Declined(job, file, reason);
    }
    // The options that would have saved a refused input.
    void Fixes(std::size_t job, const std::vector<std::string>& fixes) {
        // Jobs can fail on different threads at once, and inserting into the map is not safe
        // without the lock. A second call for the same job would replace its first list.
        const std::lock_guard<std::mutex> hold(fixesLock_);
        fixes_[job] = fixes;
    }
    // Each once, in input order (whatever order the jobs ended in).
    std::vector<std::string> fixes() {
        const std::lock_guard<std::mutex> hold(fixesLock_);
        std::vector<std::string> all;
        // The map runs by job number, which gives the input order. If job 4 stored B first and job
        // 1 later stored A and B, the result is A, B.
        for (const auto& [job, fixes] : fixes_) {
            for (const std::string& fix : fixes) {
                if (std::find(all.begin(), all.end(), fix) == all.end()) all.push_back(fix);
            }
        }
        return all;
    }
    EncodeSink& sink() { return sink_; }
    std::size_t saved() const { return saved_; }
    std::size_t unchanged() const { return unchanged_; }
    std::size_t declined() const { return declined_; }
    std::size_t failed() const { return failed_; }

private:
    EncodeSink& sink_;
    // Atomic because jobs on several threads add to them; RunEncode reads them once Work has
    // returned.
    std::atomic<std::size_t> saved_{0}, unchanged_{0}, declined_{0}, failed_{0};
    std::mutex fixesLock_;
    std::map<std::size_t, std::vector<std::string>> fixes_;
};

bool EndsWithGrp(const std::string& name) {
    // Guards the substr below, whose start would wrap round for a name shorter than four
    // characters.
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    // The cast to unsigned char matters: tolower is undefined for negative values, which bytes of
    // non-ASCII names can be where char is signed.
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".grp";
}

// True when the output names the image file itself: one input, a name
// ending in .GRP (any case), not a folder (an existing one, or one written DIR/).
bool NamesImage(const std::string& output) {
    std::error_code ec;
    // The empty test has to come first, as back() on an empty string is undefined. A path that
    // does not exist yet is not a directory, so a new FILE.GRP counts as an image name.
    return !output.empty() && !IsSeparator(output.back()) && EndsWithGrp(output) && !fs::is_directory(PathOf(output), ec);
}

// The pictures under `root` (the files whose names end as the reader
// table's formats' do), in name order, each with its path relative to it;
// the files it does not take are named, in name order, whatever order the
// folder lists them in.
// A folder that cannot be read is reported and left out.
void WalkFolder(const fs::path& root, std::vector<std::pair<fs::path, fs::path>>& found, Counted& lines) {
    std::error_code ec;
    std::vector<std::pair<fs::path, fs::path>> here;
    std::vector<std::pair<fs::path, std::string>> skipped;  // named in name order too, after the walk
    fs::recursive_directory_iterator it(root, ec), end;
    if (ec) {
        lines.Fail(EncodeSink::kNoJob, NameOf(root), Tr("cannot read the folder: {1}", {ec.message()}));
        return;
    }
    for (; it != end; it.increment(ec)) {
        if (ec) {
            lines.Fail(EncodeSink::kNoJob, NameOf(it->path()), Tr("cannot read the folder: {1}", {ec.message()}));
            ec.clear();
            it.disable_recursion_pending();
            continue;
        }
        // What is not taken is named, with why (notes, which -q drops).
        std::error_code typeError;
        // Folders get no line of their own; the iterator goes down into them by itself. It does
        // not follow links to folders, which keeps a link cycle from looping.
        if (it->is_directory(typeError)) continue;
        if (!HasInputExtension(NameOf(it->path().filename()))) {
            skipped.emplace_back(it->path(), Tr("skipped: not a picture by its name ({1})", {InputExtensionList()}));
            continue;
        }
        // This follows links, so a link to a regular file is taken as a picture.
        if (!it->is_regular_file(typeError)) {
            skipped.emplace_back(it->path(), Tr("skipped: not a regular file"));
            continue;
        }
        // The relative path lets PlanRun rebuild the same subfolders under the output folder.
        here.emplace_back(it->path(), it->path().lexically_relative(root));
    }
    std::sort(skipped.begin(), skipped.end());
    for (const auto& [path, why] : skipped) lines.Note(EncodeSink::kNoJob, NameOf(path), why);
    std::sort(here.begin(), here.end());
    found.insert(found.end(), here.begin(), here.end());
}

std::string PaletteNameOf(const std::string& output, const grp::FileNameRules& names) {
    return output == "-" ? std::string() : grp::MakePaletteName(output, names);
}

// The run's inputs and outputs; the refusals reported. False with `error`
// for a usage error.
bool PlanRun(const EncodeRequest& request, std::vector<EncodeJob>& jobs, Counted& lines, std::string& error) {
    // Works in two passes: first arguments become jobs with a tentative output, then each job gets
    // its final names and is checked against the earlier ones.
    const bool namedImage = NamesImage(request.output);
    std::size_t folders = 0;
    for (const std::string& argument : request.inputs) {
        std::error_code ec;
        if (argument != "-" && fs::is_directory(PathOf(argument), ec)) {
            ++folders;
            if (!request.recursive) {
                // jobs.size() is the number the refused job is about to get, so this has to run
                // before the push_back.
                lines.Fail(jobs.size(), argument, Tr("is a directory; nothing written (-r reads the pictures in it)"));
                jobs.push_back({argument, {}, {}, true});
                continue;
            }
            std::vector<std::pair<fs::path, fs::path>> found;
            WalkFolder(PathOf(argument), found, lines);
            for (const auto& [path, relative] : found) {
                EncodeJob job{NameOf(path), {}, {}, false};
                if (!request.output.empty()) {
                    // With output "out" and root "pics", "pics/a/cat.png" becomes "out/a/cat.GRP".
                    // With no output folder the name stays empty here and is filled in by the
                    // second pass.
                    job.output = NameOf((FolderPathOf(request.output) / relative.parent_path()) / path.stem()) + ".GRP";
                }
                jobs.push_back(std::move(job));
            }
            continue;
        }
        EncodeJob job{argument, {}, {}, false};
        if (namedImage) {
            job.output = request.output;
        } else if (!request.output.empty()) {
            job.output = NameOf(FolderPathOf(request.output) / PathOf(argument).stem()) + ".GRP";
        }
        jobs.push_back(std::move(job));
    }
    // A folder is refused even when it holds exactly one picture, so whether the command is valid
    // does not depend on the folder's contents.
    if (namedImage && (jobs.size() != 1 || folders != 0)) {
        error = Tr("-o {1} names one image file; several inputs need a folder (-o DIR/)", {QuoteName(request.output)});
        return false;
    }
    // An output's key: its folder's canonical path (looked up once a folder) and its name.
    std::map<fs::path, fs::path> canonicalFolders;
    // Makes different spellings of one folder compare equal, so "out/cat.GRP" and "./out/cat.GRP"
    // share a key. weakly_canonical accepts folders that do not exist yet; if it fails, the folder
    // is used as written.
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
        EncodeJob& job = jobs[k];
        if (job.refused) continue;
        if (job.input == "-") {
            if (!namedImage) {
                job.refused = true;
                lines.Fail(k, "-", Tr("standard input has no name for the GRP file; name it with -o FILE.GRP"));
                continue;
            }
            if (request.sharedPalette) {
                job.refused = true;
                lines.Fail(k, "-", Tr("--shared-palette reads every input twice; standard input can be read once"));
                continue;
            }
        }
        // Beside the input: "pics/cat.png" gives "pics/cat.GRP".
        if (job.output.empty()) job.output = NameOf(PathOf(job.input).parent_path() / PathOf(job.input).stem()) + ".GRP";
        job.palette = PaletteNameOf(job.output, request.names);
        // The first job to claim a name keeps it. With "a/cat.png" and "b/cat.bmp" both going to
        // "out", the second also maps to "out/cat.GRP" and is refused. The palette name is checked
        // too, since a shared palette file would be overwritten just the same.
        for (const std::string* name : {&job.output, &job.palette}) {
            if (name->empty()) continue;
            const auto [at, fresh] = writers.emplace(keyOf(*name), k);
            // A key already claimed by this same job is no clash.
            if (!fresh && at->second != k) {
                job.refused = true;
                lines.Fail(k, job.input,
                           Tr("this run writes {1} from {2}; not saved twice", {QuoteName(*name), QuoteName(jobs[at->second].input)}));
                break;
            }
        }
    }
    return true;
}

// The path the readers open for an input ("-": standard input).
std::string ReadPath(const std::string& input) { return input == "-" ? "/dev/stdin" : input; }

// The distinct indices of a prepared picture's pixels.
int IndicesUsed(const grp::ImageView& view) {
    // An index is one byte, so 256 flags cover any value without a range check. Pixels 3, 3, 7
    // give 2.
    std::array<bool, 256> used{};
    for (std::int64_t y = 0; y < grp::PictureRowCount(view); ++y) {
        const std::uint8_t* row = grp::PictureRow(view, y);
        for (std::int32_t x = 0; x < view.width; ++x) used[row[x]] = true;
    }
    return static_cast<int>(std::count(used.begin(), used.end(), true));
}

void SavePair(std::size_t k, const std::string& input, const grp::ImageView& view, const PreparedPicture& prepared,
              const std::string& output, const std::string& palette, Counted& lines) {
    // The false and 0 are placeholders for `unchanged` and `indices`, set below once the outcome
    // is known.
    EncodeOutputFacts facts{output, palette, false, 0, prepared.reduced, prepared.meanErrorHundredths, prepared.maxError};
    // A rerun: a pair that is what the save would write is left as it is.
    const ExistingPair existing = CompareWithSaved(view, output, palette);
    if (existing == ExistingPair::kSame) {
        lines.Unchanged(k, QuoteName(input) + " -> " + QuoteName(output) + " + " + QuoteName(palette) + " " + Tr("(unchanged)"));
        facts.unchanged = true;
        if (lines.sink().TakesOutputs()) {
            facts.indices = IndicesUsed(view);
            lines.sink().Output(k, facts);
        }
        return;
    }
    // The last argument is true only for kSamePalette, which tells the sink it can replace the
    // palette file without asking.
    const EncodeSaveResult result = lines.sink().Save(k, input, view, output, palette, existing == ExistingPair::kSamePalette);
    if (result.saved) {
        lines.Done(k, result.text);
        if (lines.sink().TakesOutputs()) {
            facts.indices = IndicesUsed(view);
            lines.sink().Output(k, facts);
        }
    } else if (result.declined) {
        lines.Declined(k, input, result.text);
    } else {
        lines.Fail(k, input, result.text);
    }
}

// Reads, prepares and saves one planned input (with frames, each of its
// frames as NAME_000.GRP, NAME_001.GRP, ...).
void EncodeOne(std::size_t k, const EncodeJob& job, const EncodeSettings& settings, const grp::FileNameRules& names,
               Counted& lines) {
    const std::string& input = job.input;
    try {
        std::string error;
        if (settings.frames) {
            PreparedFrames frames;
            if (!PrepareFrames(ReadPath(input), settings, frames, error)) {
                // Gathers the options for the frames together and those of the single frames;
                // repeats are dropped later, when Counted lists them. All frames are prepared
                // before the first is saved, so a failure here leaves no partial set.
                std::vector<std::string> fixes = frames.fixes;
                for (const PreparedPicture& frame : frames.prepared) fixes.insert(fixes.end(), frame.fixes.begin(), frame.fixes.end());
                lines.Fixes(k, fixes);
                lines.Fail(k, input, error + "; " + Tr("nothing written"));
                return;
            }
            for (const std::string& note : frames.notes) lines.Note(k, input, note);
            for (std::size_t f = 0; f < frames.prepared.size(); ++f) {
                for (const std::string& note : frames.prepared[f].notes) lines.Note(k, input, note);
                const std::string output = FrameOutputName(job.output, f, frames.prepared.size());
                // Each frame's palette name comes from its own numbered output, not from
                // job.palette.
                SavePair(k, input, frames.View(f), frames.prepared[f], output, PaletteNameOf(output, names), lines);
            }
        } else {
            // Has to live until SavePair returns, because the view points at pixels it holds.
            PreparedInput image;
            if (!PrepareInput(ReadPath(input), settings, image, error,
                              [&](const Picture& picture) { lines.sink().Read(k, picture); })) {
                lines.Fixes(k, image.prepared.fixes);
                lines.Fail(k, input, error + "; " + Tr("nothing written"));
                return;
            }
            for (const std::string& note : image.prepared.notes) lines.Note(k, input, note);
            SavePair(k, input, image.View(), image.prepared, job.output, job.palette, lines);
        }
        // Reached even if a save failed or was declined, but not when preparing failed or memory
        // ran out. By now the block above has ended and the input's memory reservation is given
        // back.
        lines.sink().Finished(k, input);
    } catch (const std::bad_alloc&) {
        // Caught per job, so one picture too large for memory does not stop the rest. Frames saved
        // before this point stay on disk.
        lines.Fail(k, input, Tr("out of memory"));
    }
}

}  // namespace

EncodeRunResult RunEncode(const EncodeRequest& request, EncodeSink& sink) {
    EncodeRunResult result;
    Counted lines(sink);
    if (!PlanRun(request, result.jobs, lines, result.error)) {
        result.status = EncodeRunStatus::kUsage;
        return result;
    }
    std::vector<std::size_t> todo;  // the jobs to save, in input order
    std::vector<std::string> inputs;
    for (std::size_t k = 0; k < result.jobs.size(); ++k) {
        if (result.jobs[k].refused) continue;
        todo.push_back(k);
        inputs.push_back(ReadPath(result.jobs[k].input));
    }
    // A copy, because BeginEncodeRun fills in the palette and the request is const.
    EncodeSettings settings = request.settings;
    {
        // A folder or FIFO is refused before it is opened: a FIFO would wait for a writer.
        std::string why;
        if (!request.paletteFile.empty() && !sink.PaletteFileReadable(request.paletteFile, why)) {
            result.status = EncodeRunStatus::kCannotStart;
            result.error = QuoteName(request.paletteFile) + ": " + Tr("cannot read the palette file: {1}", {why});
            return result;
        }
        std::vector<std::string> notes;
        if (!BeginEncodeRun(inputs, request.paletteFile, request.sharedPalette, settings, notes, result.error)) {
            result.status = EncodeRunStatus::kCannotStart;
            return result;
        }
        for (const std::string& note : notes) lines.Note(EncodeSink::kNoJob, "", note);
    }
    // Work must not return before its last encode call has ended: the lambda refers to locals of
    // this function, and the counts are read straight afterwards.
    sink.Work(result.jobs, todo, settings,
              [&](std::size_t k) { EncodeOne(k, result.jobs[k], settings, request.names, lines); });
    result.saved = lines.saved();
    result.unchanged = lines.unchanged();
    result.declined = lines.declined();
    result.failed = lines.failed();
    result.fixes = lines.fixes();
    return result;
}

}  // namespace grp_tool
