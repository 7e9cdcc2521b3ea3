#include "web/convert.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "grp/byte_sink.h"
#include "grp/grp_image.h"
#include "grp/palette.h"
#include "grp/palette_name.h"
#include "imageio/input_formats.h"
#include "tools/encode_input.h"
#include "tools/encode_run.h"
#include "web/view.h"

namespace grp_web {

namespace {

using grp_tool::EncodeSettings;
using grp_tool::Picture;

// The picture as its reader gives it, as RGBA for the canvas (palette
// pictures with their entries' alpha; indices beyond the table black).
std::vector<std::uint8_t> PictureRgba(const Picture& picture) {
    // Rows are packed without padding, since out runs on from one row into the next: a 2x3 picture
    // takes 2 * 3 * 4 = 24 bytes.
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

// The run's lines and pairs, into the JSON: every line in order for the
// run, and each input's own lines and outputs with it; the pairs written
// into memory, each as the View shows it.
class PageSink final : public grp_tool::EncodeSink {
public:
    PageSink(const EncodeSettings& settings, WebResult& result) : settings_(settings), result_(result) {
        result_.json["lines"] = nlohmann::ordered_json::array();
    }

    void Note(std::size_t job, const std::string& file, const std::string& what) override {
        Add(job == kNoJob ? nullptr : &File(job, file), "note", (file.empty() ? "" : file + ": ") + what);
    }
    void Fail(std::size_t job, const std::string& file, const std::string& reason) override {
        nlohmann::ordered_json* entry = job == kNoJob ? nullptr : &File(job, file);
        if (entry != nullptr) (*entry)["ok"] = false;
        Add(entry, "error", file + ": " + reason);
    }
    void Done(std::size_t job, const std::string& line) override {
        nlohmann::ordered_json& entry = files_.at(job);
        entry["ok"] = true;
        Add(&entry, "done", line);
    }
    grp_tool::EncodeSaveResult Save(std::size_t job, const std::string& input, const grp::ImageView& view,
                                    const std::string& output, const std::string& palette, bool paletteUnchanged) override;
    void Read(std::size_t job, const Picture& picture) override;
    void Finished(std::size_t job, const std::string& input) override;
    // The module's file system holds the files the page was handed; a folder is refused as the tool refuses it.
    bool PaletteFileReadable(const std::string& path, std::string& why) override {
        std::error_code ec;
        const std::filesystem::file_status status = std::filesystem::status(path, ec);
        if (std::filesystem::is_directory(status)) {
            why = std::strerror(EISDIR);
            return false;
        }
        if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
            why = "not a regular file";
            return false;
        }
        return true;
    }

    // Each planned input's entry, in input order.
    nlohmann::ordered_json Files(const std::vector<grp_tool::EncodeJob>& jobs) {
        nlohmann::ordered_json all = nlohmann::ordered_json::array();
        for (std::size_t k = 0; k < jobs.size(); ++k) all.push_back(std::move(File(k, jobs[k].input)));
        return all;
    }
    void Line(const char* kind, const std::string& text) { Add(nullptr, kind, text); }

private:
    nlohmann::ordered_json& File(std::size_t job, const std::string& input) {
        auto [at, fresh] = files_.try_emplace(job);
        if (fresh) {
            at->second = {{"input", input}, {"ok", false}, {"lines", nlohmann::ordered_json::array()},
                          {"outputs", nlohmann::ordered_json::array()}};
        }
        return at->second;
    }
    void Add(nlohmann::ordered_json* file, const char* kind, const std::string& text) {
        const nlohmann::ordered_json line = {{"kind", kind}, {"text", text}};
        result_.json["lines"].push_back(line);
        if (file != nullptr) (*file)["lines"].push_back(line);
    }

    const EncodeSettings& settings_;
    WebResult& result_;
    std::map<std::size_t, nlohmann::ordered_json> files_;
    struct Original {
        std::int32_t width, height;
        std::string kind;
        std::vector<std::uint8_t> rgba;
    };
    std::map<std::size_t, Original> originals_;  // each input's picture as read, shown once it is done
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

// The page asks nothing: its files are new downloads, so `paletteUnchanged` changes nothing.
grp_tool::EncodeSaveResult PageSink::Save(std::size_t job, const std::string& input, const grp::ImageView& view,
                                          const std::string& output, const std::string& palette, bool /*paletteUnchanged*/) {
    nlohmann::ordered_json& file = File(job, input);
    std::vector<std::uint8_t> grpBytes, palBytes;
    if (!EncodePair(view, grpBytes, palBytes)) return {false, "out of memory; not saved"};
    // The pair as the View shows it.
    nlohmann::ordered_json pair = {{"grp_name", output}, {"pal_name", palette}};
    WebResult shown;
    const GrpFile grpFile{output, std::move(grpBytes)}, palFile{palette, std::move(palBytes)};
    if (ViewGrp(grpFile, &palFile, false, shown)) {
        shown.json["rgba"] = result_.AddBlob(std::move(shown.blobs[0]));
        pair["result"] = std::move(shown.json);
    }
    pair["grp"] = result_.AddBlob(grpFile.bytes);
    pair["pal"] = result_.AddBlob(palFile.bytes);
    file["outputs"].push_back(std::move(pair));
    return {true, input + " -> " + output + " + " + palette};
}

// The picture as it was read, kept before the colour steps change it (the
// conversion's own read: no second one), up to a size; a larger one is read
// again once the conversion has given its memory back.
void PageSink::Read(std::size_t job, const Picture& picture) {
    constexpr std::uint64_t kMostKeptBytes = std::uint64_t{64} << 20;
    if (std::uint64_t(picture.width) * std::uint64_t(picture.height) * 4 > kMostKeptBytes) return;
    originals_[job] = {picture.width, picture.height, picture.kind, PictureRgba(picture)};
}

// The picture as it was read (the first frame of an animation, read again), for the page to show beside the results.
void PageSink::Finished(std::size_t job, const std::string& input) {
    if (const auto kept = originals_.find(job); kept != originals_.end()) {
        Original& o = kept->second;
        File(job, input)["original"] = {{"width", o.width}, {"height", o.height}, {"kind", o.kind},
                                        {"rgba", result_.AddBlob(std::move(o.rgba))}};
        originals_.erase(kept);
        return;
    }
    grp_tool::InputFile again;
    Picture original;
    std::string error;
    if (grp_tool::ReadInputPicture(input, settings_.limits, again, original, error)) {
        File(job, input)["original"] = {{"width", original.width}, {"height", original.height}, {"kind", original.kind},
                                        {"rgba", result_.AddBlob(PictureRgba(original))}};
    }
}

}  // namespace

void ConvertPictures(const nlohmann::json& request, WebResult& result) {
    grp_tool::EncodeRequest run;
    run.inputs = request.value("inputs", std::vector<std::string>{});
    run.paletteFile = request.value("palette", std::string());
    run.sharedPalette = request.value("shared", false);
    run.names = grp::FileNameRules::Posix(4096);
    EncodeSettings& settings = run.settings;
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

    PageSink sink(settings, result);
    result.json["files"] = nlohmann::ordered_json::array();
    const grp_tool::EncodeRunResult done = grp_tool::RunEncode(run, sink);
    if (done.status != grp_tool::EncodeRunStatus::kFinished) {
        // The page sets no -o, so the run's only refusal is one it cannot start.
        result.json["error"] = done.error + "; nothing written";
        sink.Line("error", done.error + "; nothing written");
        return;
    }
    result.json["files"] = sink.Files(done.jobs);
    if (const std::string summary = grp_tool::EncodeSummary(done); !summary.empty()) sink.Line("summary", summary);
    if (const std::string fixes = grp_tool::EncodeFixesLine(done); !fixes.empty()) sink.Line("error", fixes);
}

}  // namespace grp_web
