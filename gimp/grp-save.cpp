/*
 * Hands a picture to the GRP save by one of two routes. ExportGrp first refuses a size past the
 * decoder's limits; an indexed picture then goes to Save with its own indices, while an RGBA one
 * has its options checked by ToolOptions and passes through PreparePicture. Both routes use
 * ViewWithColours, which points at the rows and the colour table without copying them, so both
 * must outlive the Save call. Outcomes, a failed allocation among them, come back as an
 * ExportResult, which stays kFailed until the save reports otherwise.
 */
#include "gimp/grp-save.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <vector>

#include "gimp/grp-texts.h"
#include "grp/grp_image.h"
#include "grp/image_view.h"
#include "saver/save_grp.h"
#include "tools/colour/prepare_picture.h"

namespace gimp_grp {

namespace {

// The colour steps' dither: a flag (error diffusion or none), or a kind
// that also has an ordered dither. False when the kind is not there.
template <typename Field>
bool SetDither(Field& field, Dither dither) {
    // The branch not taken is dropped at compile time; Field::kNone would not compile for a bool.
    // With a bool, an ordered dither stores false and returns false, so the caller can refuse it
    // rather than export without dither.
    if constexpr (std::is_same_v<Field, bool>) {
        field = dither == Dither::kDiffusion;
        return dither != Dither::kOrdered;
    } else {
        field = dither == Dither::kNone ? Field::kNone : dither == Dither::kOrdered ? Field::kOrdered : Field::kDiffusion;
        return true;
    }
}

// Where the colour steps reduce, cut alpha and key transparent pixels by
// default, an export asks for each of them: nothing lossy is done that its
// options do not name.
template <typename Options>
void RefuseWhatIsNotAsked(Options& tool) {
    // Sets the member where the options type has one and does nothing where it has none. This has
    // to be a template: outside one, naming a missing member in the requires expression would be
    // an error.
    if constexpr (requires { tool.strict; }) tool.strict = true;
}

// Checks the export's options and copies them into the colour steps' own. On false `tool` may be
// half filled and must not be used.
bool ToolOptions(const ExportOptions& options, grp_tool::ColourOptions& tool, std::string& error) {
    tool.colours = options.colors;
    RefuseWhatIsNotAsked(tool);
    // 0 passes as no reduction and 2 to 128 as a count; 1, 129 and negative values are refused.
    if (options.colors == 1 || options.colors < 0 || options.colors > grp_tool::kGrpColours) {
        error = "colors is 2 to 128, or 0 for no reduction";
        return false;
    }
    if (!SetDither(tool.dither, options.dither)) {
        error = "the ordered dither is not in this build's colour steps; choose none or error diffusion";
        return false;
    }
    switch (options.transparency) {
        // The background stays unset here, so the colour steps are given nothing to composite
        // over.
        case Transparency::kNone: break;
        case Transparency::kComposite: tool.background = options.background; break;
        case Transparency::kKey:
            // The threshold and the index are checked under kKey alone, so out-of-range values
            // left in them do not stop a composite export.
            if (options.alphaThreshold < 1 || options.alphaThreshold > 255 || options.transparentIndex < 0 ||
                options.transparentIndex >= grp_tool::kGrpColours) {
                error = "alpha-threshold is 1 to 255 and transparent-index 0 to 127";
                return false;
            }
            tool.background = options.background;
            tool.alphaThreshold = options.alphaThreshold;
            tool.transparentIndex = options.transparentIndex;
            break;
    }
    // The background counts as opaque whatever alpha it came with: 10, 20, 30 with alpha 0 becomes
    // 10, 20, 30 with alpha 255.
    if (tool.background) tool.background->a = 255;
    return true;
}

// `text` comes without its final full stop, which is added here. The status is the default,
// kFailed.
ExportResult Failed(std::string text) {
    ExportResult result;
    result.message = std::move(text) + ". Nothing written.";
    return result;
}

ExportResult Save(const char* filename, const grp::ImageView& view, const plugin::UserDialogs& dialogs, bool interactive) {
    const plugin::SaveOutcome outcome = plugin::SaveGrp(view, filename, dialogs, plugin::SaveOptions::ForPosixTool());
    ExportResult result;
    switch (outcome.status) {
        case plugin::SaveStatus::kSaved: result.status = ExportStatus::kSaved; return result;
        case plugin::SaveStatus::kDeclined:
            result.status = ExportStatus::kDeclined;
            // In a dialog the user has just answered the question, so the message stays empty; in
            // batch it is the one sign of why no file appeared.
            if (!interactive) {
                result.message = DisplayName(outcome.path.c_str()) +
                                 " exists and is kept (replace-palette 0); nothing saved. Pass replace-palette 1 to "
                                 "replace it.";
            }
            return result;
        default: break;
    }
    // The plug-in's own message, then where and why in plain words.
    std::string text;
    // Some outcomes may have no message of the plug-in's; the path and the description then stand
    // alone.
    if (const char* message = plugin::SaveMessage(outcome)) text = Utf8FromCp932(message) + "\n\n";
    text += DisplayName(outcome.path.c_str()) + ": " + plugin::DescribeSaveOutcome(outcome);
    if (outcome.status == plugin::SaveStatus::kPixelRange) {
        text += " (make the image indexed with at most 128 colours: Image > Mode > Indexed)";
    }
    return Failed(text);
}

// The save's view of the rows at `bits` with `count` of `colours` as its
// colour table (blue, green, red, 0), which `table` holds while the view is
// in use.
grp::ImageView ViewWithColours(std::int32_t width, std::int32_t height, bool bottomUp, const std::uint8_t* bits,
                               const grp_tool::Rgba* colours, std::size_t count, std::vector<std::uint8_t>& table) {
    // At least one entry, so the view has a real table to point at even with no colours. Filling
    // with zeros also sets each entry's fourth byte.
    table.assign(std::max<std::size_t>(count, 1) * grp::kRgbQuadBytes, 0);
    for (std::size_t k = 0; k < count; ++k) {
        // Colour 3 goes to bytes 12 to 14 as blue, green, red, and byte 15 stays 0.
        table[4 * k] = colours[k].b;
        table[4 * k + 1] = colours[k].g;
        table[4 * k + 2] = colours[k].r;
    }
    grp::ImageView view;
    view.width = width;
    // The sign carries the row order: 100 rows stored bottom row first give 100, stored top row
    // first give -100.
    view.height = bottomUp ? height : -height;
    view.bits = bits;
    view.colours = table.data();
    view.colourCount = static_cast<std::uint32_t>(count);
    return view;
}

}  // namespace

// Keeps the last choices and changes just the two that would leave the picture refused: 0 colours
// becomes 128 while 16 stays, and kNone with alpha becomes kComposite while kKey stays.
ExportOptions DialogDefaults(const ExportOptions& last, bool hasAlpha) {
    ExportOptions options = last;
    if (options.colors == 0) options.colors = grp_tool::kGrpColours;
    if (hasAlpha && options.transparency == Transparency::kNone) options.transparency = Transparency::kComposite;
    return options;
}

std::string TooLargeMessage(const char* filename, std::int64_t width, std::int64_t height) {
    const grp::DecodeLimits limits;
    // The product is reached only when both sides are within their limits. These are the decoder's
    // defaults, which LoadGrpFile starts from too.
    if (width <= limits.maxWidth && height <= limits.maxRows && width * height <= limits.maxPixels) return {};
    return DisplayName(filename) + ": the picture is larger than a GRP reader takes (2^30 pixels at most). Nothing written.";
}

ExportResult ExportGrp(const char* filename, grp_tool::Picture& picture, const ExportOptions& options,
                       const plugin::UserDialogs& dialogs, bool interactive) {
    const std::string name = DisplayName(filename);
    // This message already ends in "Nothing written.", so it goes into the result directly and not
    // through Failed.
    if (std::string tooLarge = TooLargeMessage(filename, picture.width, picture.height); !tooLarge.empty()) {
        ExportResult result;
        result.message = std::move(tooLarge);
        return result;
    }
    try {
        // `options` has no part in this route: no reduction, dither or compositing is applied to
        // indices.
        if (picture.indexed) {
            // The indices as they are, with the colormap as the save's colour
            // table (blue, green, red, 0); the save refuses indices from 128 on.
            const std::size_t count = std::min<std::size_t>(picture.palette.size(), grp::kMaxColourCount);
            // Declared outside the call because the view points into it until Save returns.
            std::vector<std::uint8_t> table;
            return Save(filename,
                        ViewWithColours(picture.width, picture.height, picture.bottomUp, picture.pixels,
                                        picture.palette.data(), count, table),
                        dialogs, interactive);
        }

        grp_tool::ColourOptions tool;
        std::string error;
        // Options are judged before PreparePicture, so a bad value is refused before any work on
        // the pixels.
        if (!ToolOptions(options, tool, error)) return Failed(name + ": " + error);
        grp_tool::PreparedPicture prepared;
        if (!grp_tool::PreparePicture(picture, tool, nullptr, prepared, error)) return Failed(name + ": " + error);
        std::vector<std::uint8_t> table;
        // The table takes all 128 entries, so `prepared.colours` must hold that many however few
        // the picture uses. `prepared` must stay alive as well, since the view points at its rows.
        ExportResult result = Save(filename,
                                   ViewWithColours(prepared.width, prepared.height, prepared.bottomUp, prepared.bits,
                                                   prepared.colours.data(), grp_tool::kGrpColours, table),
                                   dialogs, interactive);
        // The notes tell of changes to the picture as done, so a declined or failed save passes
        // none on.
        if (result.status == ExportStatus::kSaved) result.notes = std::move(prepared.notes);
        return result;
    } catch (const std::bad_alloc&) {
        return Failed(name + ": out of memory");
    }
}

}  // namespace gimp_grp
