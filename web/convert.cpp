#include "web/convert.h"

#include <filesystem>
#include <new>
#include <set>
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

}  // namespace

void ConvertPictures(const nlohmann::json& request, WebResult& result) {
    nlohmann::ordered_json& j = result.json;
    Lines lines(j);
    j["files"] = nlohmann::ordered_json::array();
    std::vector<std::string> inputs = request.value("inputs", std::vector<std::string>{});

    EncodeSettings settings;
    settings.colours.exact = request.value("exact", false);
    settings.colours.colours = request.value("colors", 0);
    settings.colours.dither = request.value("dither", false);
    settings.colours.alphaThreshold = request.value("alphaThreshold", 0);
    settings.colours.transparentIndex = request.value("transparentIndex", -1);
    const std::string background = request.value("background", std::string());
    if (!background.empty()) settings.colours.background = grp_tool::ParseHexColour(background);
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
    std::set<std::string> written;  // outputs of this run
    for (const std::string& input : inputs) {
        nlohmann::ordered_json file = {{"input", input}, {"ok", false}, {"lines", nlohmann::ordered_json::array()}};
        try {
            PreparedInput image;
            std::string error;
            if (!grp_tool::PrepareInput(input, settings, image, error)) {
                lines.Fail(file, input, error + "; nothing written");
            } else {
                for (const std::string& note : image.prepared.notes) lines.Note(&file, input, note);
                const std::string output = std::filesystem::path(input).stem().string() + ".GRP";
                const std::string palette = PaletteNameFor(output);
                std::vector<std::uint8_t> grpBytes, palBytes;
                if (written.count(output) || written.count(palette)) {
                    lines.Fail(file, input, "this run already wrote " + output + " from another input; not saved again");
                } else if (!EncodePair(image.View(), grpBytes, palBytes)) {
                    lines.Fail(file, input, "out of memory; not saved");
                } else {
                    written.insert(output);
                    written.insert(palette);
                    // The pair as the View shows it, and the picture as it was read.
                    WebResult shown;
                    const GrpFile grpFile{output, std::move(grpBytes)}, palFile{palette, std::move(palBytes)};
                    if (ViewGrp(grpFile, &palFile, shown)) {
                        shown.json["rgba"] = result.AddBlob(std::move(shown.blobs[0]));
                        file["result"] = std::move(shown.json);
                    }
                    file["grp_name"] = output;
                    file["grp"] = result.AddBlob(grpFile.bytes);
                    file["pal_name"] = palette;
                    file["pal"] = result.AddBlob(palFile.bytes);
                    grp_tool::InputFile again;
                    Picture original;
                    if (grp_tool::ReadInputPicture(input, settings.limits, again, original, error)) {
                        file["original"] = {{"width", original.width}, {"height", original.height},
                                            {"kind", original.kind}, {"rgba", result.AddBlob(PictureRgba(original))}};
                    }
                    lines.Done(file, input + " -> " + output + " + " + palette);
                }
            }
        } catch (const std::bad_alloc&) {
            lines.Fail(file, input, "out of memory");
        }
        j["files"].push_back(std::move(file));
    }
    lines.Summary(inputs.size());
}

}  // namespace grp_web
