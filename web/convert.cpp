#include "web/convert.h"

#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "grp/byte_sink.h"
#include "grp/grp_image.h"
#include "grp/palette.h"
#include "imageio/input_formats.h"
#include "tools/encode_input.h"
#include "web/view.h"

namespace grp_web {

namespace {

using grp_tool::EncodeSettings;
using grp_tool::Picture;
using grp_tool::PreparedInput;

// The picture as its reader gives it, as RGBA for the canvas (palette
// pictures with their entries' alpha; indices beyond the table black).
std::vector<std::uint8_t> PictureRgba(const Picture& picture) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4);
    std::uint8_t* out = rgba.data();
    for (std::int64_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* row = picture.Row(y);
        for (std::int32_t x = 0; x < picture.width; ++x, out += 4) {
            if (picture.indexed) {
                const grp_tool::Rgba c = row[x] < picture.palette.size() ? picture.palette[row[x]] : grp_tool::Rgba{0, 0, 0, 255};
                out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = c.a;
            } else {
                out[0] = row[4 * x], out[1] = row[4 * x + 1], out[2] = row[4 * x + 2], out[3] = row[4 * x + 3];
            }
        }
    }
    return rgba;
}

// The tool's Report, into the JSON: every line in order for the run, and each
// input's own lines with it.
class Lines {
public:
    explicit Lines(nlohmann::ordered_json& run) : run_(run) { run_["lines"] = nlohmann::ordered_json::array(); }
    void Note(nlohmann::ordered_json* file, const std::string& input, const std::string& what) {
        Add(file, "note", (input.empty() ? "" : input + ": ") + what);
    }
    void Fail(nlohmann::ordered_json& file, const std::string& input, const std::string& reason) {
        ++failed_;
        file["ok"] = false;
        Add(&file, "error", input + ": " + reason);
    }
    void Done(nlohmann::ordered_json& file, const std::string& line) {
        ++done_;
        file["ok"] = true;
        Add(&file, "done", line);
    }
    void Summary(std::size_t inputs) {
        if (inputs >= 2) Add(nullptr, "summary", std::to_string(done_) + " saved, " + std::to_string(failed_) + " failed");
    }

private:
    void Add(nlohmann::ordered_json* file, const char* kind, const std::string& text) {
        const nlohmann::ordered_json line = {{"kind", kind}, {"text", text}};
        run_["lines"].push_back(line);
        if (file != nullptr) (*file)["lines"].push_back(line);
    }
    nlohmann::ordered_json& run_;
    std::size_t done_ = 0, failed_ = 0;
};

// Writes the pair into memory: the same bytes the tool's save writes.
bool EncodePair(const grp::ImageView& view, std::vector<std::uint8_t>& grpBytes, std::vector<std::uint8_t>& palBytes) {
    if (!grp::CheckPixelRange(view)) return false;
    grp::ByteSink grpSink(grpBytes);
    grp::EncodeGrpImage(view, grpSink);
    grp::ByteSink palSink(palBytes);
    grp::WritePaletteFile(view, palSink);
    return grpSink.Finish() && palSink.Finish();
}

// One input of the run, as the tool plans it.
struct Job {
    std::string input;
    std::string output;   // NAME.GRP
    std::string palette;  // NAME.pal
    bool refused = false;
};

// Saves one prepared picture as `output` + its palette file into the result.
void SavePair(const std::string& input, const grp::ImageView& view, const std::string& output, nlohmann::ordered_json& file,
              Lines& lines, WebResult& result) {
    const std::string palette = PaletteNameFor(output);
    std::vector<std::uint8_t> grpBytes, palBytes;
    if (!EncodePair(view, grpBytes, palBytes)) {
        lines.Fail(file, input, "out of memory; not saved");
        return;
    }
    // The pair as the View shows it.
    nlohmann::ordered_json pair = {{"grp_name", output}, {"pal_name", palette}};
    WebResult shown;
    const GrpFile grpFile{output, std::move(grpBytes)}, palFile{palette, std::move(palBytes)};
    if (ViewGrp(grpFile, &palFile, false, shown)) {
        shown.json["rgba"] = result.AddBlob(std::move(shown.blobs[0]));
        pair["result"] = std::move(shown.json);
    }
    pair["grp"] = result.AddBlob(grpFile.bytes);
    pair["pal"] = result.AddBlob(palFile.bytes);
    file["outputs"].push_back(std::move(pair));
    lines.Done(file, input + " -> " + output + " + " + palette);
}

// The picture as it was read (the first frame of an animation), for the page to show beside the results.
void AddOriginal(const std::string& input, const EncodeSettings& settings, nlohmann::ordered_json& file, WebResult& result) {
    grp_tool::InputFile again;
    Picture original;
    std::string error;
    if (grp_tool::ReadInputPicture(input, settings.limits, again, original, error)) {
        file["original"] = {{"width", original.width}, {"height", original.height}, {"kind", original.kind},
                            {"rgba", result.AddBlob(PictureRgba(original))}};
    }
}

// Saves one planned input (with frames, each frame as NAME_000.GRP, ...).
void SaveOne(const Job& job, const EncodeSettings& settings, nlohmann::ordered_json& file, Lines& lines, WebResult& result) {
    const std::string& input = job.input;
    std::string error;
    if (settings.frames) {
        grp_tool::PreparedFrames frames;
        if (!grp_tool::PrepareFrames(input, settings, frames, error)) {
            lines.Fail(file, input, error + "; nothing written");
            return;
        }
        for (const std::string& note : frames.notes) lines.Note(&file, input, note);
        const std::string base = job.output.substr(0, job.output.size() - 4);  // without ".GRP"
        for (std::size_t k = 0; k < frames.prepared.size(); ++k) {
            for (const std::string& note : frames.prepared[k].notes) lines.Note(&file, input, note);
            std::string number = std::to_string(k);
            number.insert(0, number.size() < 3 ? 3 - number.size() : 0, '0');
            const std::string output = frames.prepared.size() > 1 ? base + "_" + number + ".GRP" : job.output;
            SavePair(input, frames.View(k), output, file, lines, result);
        }
    } else {
        PreparedInput image;
        if (!grp_tool::PrepareInput(input, settings, image, error)) {
            lines.Fail(file, input, error + "; nothing written");
            return;
        }
        for (const std::string& note : image.prepared.notes) lines.Note(&file, input, note);
        SavePair(input, image.View(), job.output, file, lines, result);
    }
    AddOriginal(input, settings, file, result);
}

}  // namespace

void ConvertPictures(const nlohmann::json& request, WebResult& result) {
    nlohmann::ordered_json& j = result.json;
    Lines lines(j);
    j["files"] = nlohmann::ordered_json::array();
    EncodeSettings settings;
    settings.colours.exact = request.value("exact", false);
    settings.colours.colours = request.value("colors", 0);
    // "dither": true (error diffusion), or "diffusion" / "ordered" as --dither=KIND.
    if (const auto d = request.find("dither"); d != request.end()) {
        if (d->is_boolean() && d->get<bool>()) settings.colours.dither = grp_tool::Dither::kDiffusion;
        if (d->is_string()) settings.colours.dither = grp_tool::ParseDither(d->get<std::string>()).value_or(grp_tool::Dither::kNone);
    }
    settings.colours.strict = request.value("strict", false);
    settings.colours.alphaThreshold = request.value("alphaThreshold", 0);
    settings.colours.transparentIndex = request.value("transparentIndex", -1);
    const std::string background = request.value("background", std::string());
    if (!background.empty()) settings.colours.background = grp_tool::ParseHexColour(background);
    settings.frames = request.value("frames", false);

    // The plan: each input's outputs, and no file written from two inputs.
    std::vector<Job> jobs;
    std::vector<nlohmann::ordered_json> files;
    std::map<std::string, std::size_t> writers;  // an output's name -> the job that writes it
    for (const std::string& input : request.value("inputs", std::vector<std::string>{})) {
        Job job{input, std::filesystem::path(input).stem().string() + ".GRP", {}, false};
        job.palette = PaletteNameFor(job.output);
        files.push_back({{"input", input}, {"ok", false}, {"lines", nlohmann::ordered_json::array()},
                         {"outputs", nlohmann::ordered_json::array()}});
        for (const std::string* name : {&job.output, &job.palette}) {
            const auto [at, fresh] = writers.emplace(*name, jobs.size());
            if (!fresh) {
                job.refused = true;
                lines.Fail(files.back(), input, "this run writes " + *name + " from " + jobs[at->second].input + "; not saved twice");
                break;
            }
        }
        jobs.push_back(std::move(job));
    }
    std::vector<std::string> inputs;
    for (const Job& job : jobs) {
        if (!job.refused) inputs.push_back(job.input);
    }
    {
        std::vector<std::string> notes;
        std::string error;
        if (!grp_tool::BeginEncodeRun(inputs, request.value("palette", std::string()), request.value("shared", false),
                                      settings, notes, error)) {
            j["error"] = error + "; nothing written";
            j["lines"].push_back({{"kind", "error"}, {"text", error + "; nothing written"}});
            return;
        }
        for (const std::string& note : notes) lines.Note(nullptr, "", note);
    }
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        if (!jobs[k].refused) {
            try {
                SaveOne(jobs[k], settings, files[k], lines, result);
            } catch (const std::bad_alloc&) {
                lines.Fail(files[k], jobs[k].input, "out of memory");
            }
        }
        j["files"].push_back(std::move(files[k]));
    }
    lines.Summary(jobs.size());
}

}  // namespace grp_web
