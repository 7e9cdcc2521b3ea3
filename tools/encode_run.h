// One `grp encode` run, the same for every front end (the tool, the web
// page): the plan (each input's outputs, folders walked with `recursive`,
// and the inputs refused because another one writes the same file), the
// palette the run maps onto, each input read and prepared, its frames and
// their names (NAME_000.GRP, ...), and the counts for the summary. Where the
// lines go, how a pair is saved and how the inputs are scheduled is the
// front end's: an EncodeSink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "grp/image_view.h"
#include "grp/limits.h"
#include "grp/palette_name.h"
#include "tools/encode_input.h"

namespace grp_tool {

struct EncodeRequest {
    std::vector<std::string> inputs;  // pictures, folders (with `recursive`), "-": standard input
    std::string output;               // a folder, or FILE.GRP for one input; empty: beside each input
    bool recursive = false;
    std::string paletteFile;  // map every input onto this palette file
    bool sharedPalette = false;
    EncodeSettings settings;  // limits, colour options, frames
    grp::FileNameRules names = grp::FileNameRules::Posix(grp::kPosixFallbackMaxPath);  // for the palette files' names
};

// One input of the run and what it becomes.
struct EncodeJob {
    std::string input;     // the path read ("-": standard input)
    std::string output;    // NAME.GRP
    std::string palette;   // its palette file
    bool refused = false;  // reported while planning; not saved
};

// What a sink's save did: the line that says so, or why not.
struct EncodeSaveResult {
    bool saved = false;
    std::string text;       // saved: "IN -> OUT + PAL ..."; else the reason
    bool declined = false;  // not saved because the palette file was not to be replaced (--no, No)
};

// What one saved (or unchanged) pair holds, for a front end that reports it
// as data (grp encode --json).
struct EncodeOutputFacts {
    std::string image, palette;
    bool unchanged = false;
    int indices = 0;  // distinct palette indices the pixels use
    bool reduced = false;
    std::uint64_t meanErrorHundredths = 0;  // reduced: per channel, in 8-bit levels
    int maxError = 0;
};

// Where a run's lines and pairs go. Calls about one job come from one
// thread at a time (the one Work gives it); calls with kNoJob, and the
// plan's, from the thread that runs.
class EncodeSink {
public:
    static constexpr std::size_t kNoJob = static_cast<std::size_t>(-1);
    virtual ~EncodeSink() = default;

    // What was done on the way: "FILE: what", or just `what` (about the run) when `file` is empty.
    virtual void Note(std::size_t job, const std::string& file, const std::string& what) = 0;
    // An input (or a folder) refused or failed.
    virtual void Fail(std::size_t job, const std::string& file, const std::string& reason) = 0;
    // A pair saved, or found as the save would write it; `line` says so.
    virtual void Done(std::size_t job, const std::string& line) = 0;
    // An input not saved because its palette file was not to be replaced:
    // not a failure. By default as Fail says it.
    virtual void Declined(std::size_t job, const std::string& file, const std::string& reason);
    // Writes `view` as `output` + `palette`. `paletteUnchanged`: the palette
    // file there is the one the save writes, so replacing it needs no question.
    virtual EncodeSaveResult Save(std::size_t job, const std::string& input, const grp::ImageView& view,
                                  const std::string& output, const std::string& palette, bool paletteUnchanged) = 0;
    // True when the palette file `path` may be read (false with `why`: a
    // folder, a FIFO that would wait for a writer); a missing file is the
    // reader's to report.
    virtual bool PaletteFileReadable(const std::string& path, std::string& why);
    // Every job of `todo` is done by calling `encode(job)` once; by default
    // one after the other, in order.
    virtual void Work(const std::vector<EncodeJob>& jobs, const std::vector<std::size_t>& todo,
                      const EncodeSettings& settings, const std::function<void(std::size_t job)>& encode);
    // An input's picture as its reader gave it, before the colour steps
    // change it (not with --frames); nothing by default.
    virtual void Read(std::size_t job, const Picture& picture);
    // An input was read and its pairs saved (or tried); nothing by default.
    virtual void Finished(std::size_t job, const std::string& input);
    // A pair saved or found unchanged, after Done; nothing by default.
    virtual void Output(std::size_t job, const EncodeOutputFacts& facts);
    // Whether Output wants the facts: counting the indices reads every
    // pixel again, so a sink that drops them says no (the default).
    virtual bool TakesOutputs() const;
};

enum class EncodeRunStatus {
    kFinished,     // every input saved or reported
    kUsage,        // a usage error (`error`); nothing was read
    kCannotStart,  // the palette file or the shared palette failed (`error`); nothing written
};

struct EncodeRunResult {
    EncodeRunStatus status = EncodeRunStatus::kFinished;
    std::string error;
    std::vector<EncodeJob> jobs;  // the plan, in input order
    std::size_t saved = 0;        // pairs saved
    std::size_t unchanged = 0;    // pairs found as the save would write them, left as they are
    std::size_t declined = 0;     // pairs not saved: the palette file was not to be replaced
    std::size_t failed = 0;       // refusals and failures
    // The options that would save the inputs refused for a lossy step
    // (--strict), each once, in the order first met.
    std::vector<std::string> fixes;
};

EncodeRunResult RunEncode(const EncodeRequest& request, EncodeSink& sink);

// The summary's words ("{1} saved, {2} failed"; with the unchanged and the
// not replaced when there are any) when the run had more than one input; else empty.
std::string EncodeSummary(const EncodeRunResult& result);

// "the refused inputs save with --alpha-threshold 128 --colors 128" when a
// run of several inputs refused some for a lossy step; else empty.
std::string EncodeFixesLine(const EncodeRunResult& result);

// The name of frame `frame` of `frames` for an input saved as `output`
// (NAME.GRP): NAME_000.GRP, NAME_001.GRP, ...; `output` itself for one frame.
std::string FrameOutputName(const std::string& output, std::size_t frame, std::size_t frames);

}  // namespace grp_tool
