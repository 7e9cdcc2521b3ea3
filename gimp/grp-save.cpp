/*
 * Copies an indexed drawable out of GIMP, hands it to the saver as a bitmap view and turns the
 * outcome into a GIMP status and message. SaveGrpImage is the outer step: when interactive it
 * first makes converted copies, so the user's image stays unchanged, and deletes them afterwards.
 * SaveDrawable then runs the same checks in both modes, gathers pixels and colours with
 * ReadIndices and ColourTable, and calls plugin::SaveGrp. The saver asks back through GimpDialogs
 * when it needs a decision about an existing palette file.
 */
#include "gimp/grp-save.h"

#include <libgimp/gimpui.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "gimp/grp-texts.h"
#include "grp/grp_image.h"
#include "grp/image_view.h"
#include "saver/save_grp.h"
#include "saver/texts.h"

namespace gimp_grp {

namespace {

constexpr char kBinary[] = "file-grp";

// The save's one question: a GIMP dialog when someone is there to answer,
// else the caller's choice.
class GimpDialogs final : public plugin::UserDialogs {
public:
    // The choice counts only when not interactive; otherwise the dialog decides.
    GimpDialogs(bool interactive, PaletteChoice choice) : interactive_(interactive), choice_(choice) {}

    void ShowMessage(const char* text) const override { g_message("%s", Utf8FromCp932(text).c_str()); }

    // Returns true to replace the palette file. Without a user it answers before any GTK call,
    // which matters because SaveGrpImage initialises the GIMP user interface only in interactive
    // runs.
    bool AskOverwrite(const char* paletteName) const override {
        if (!interactive_) return choice_ == PaletteChoice::kReplace;
        const std::string title = Utf8FromCp932(plugin::kPluginTitle);
        GtkWidget* dialog = gimp_dialog_new(title.c_str(), "file-grp-replace-palette", nullptr, GTK_DIALOG_MODAL,
                                            nullptr, nullptr, "_Keep", GTK_RESPONSE_NO, "_Replace", GTK_RESPONSE_YES,
                                            nullptr);
        // Enter picks Keep, the answer that changes nothing on disk.
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
        gimp_window_set_transient(GTK_WINDOW(dialog));
        GtkWidget* box = gtk_hbox_new(FALSE, 12);
        gtk_container_set_border_width(GTK_CONTAINER(box), 12);
        gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_icon_name(GIMP_ICON_DIALOG_QUESTION, GTK_ICON_SIZE_DIALOG),
                           FALSE, FALSE, 0);
        const std::string text = OverwriteQuestion(paletteName) +
                                 "\n\nKeep: the palette file stays as it is, and nothing is saved.";
        GtkWidget* label = gtk_label_new(text.c_str());
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.0);
        gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
        gtk_widget_show_all(dialog);
        // Closing the window or pressing Escape gives another response than YES, so it counts as
        // Keep.
        const bool replace = gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_YES;
        gtk_widget_destroy(dialog);
        return replace;
    }

private:
    bool interactive_;
    PaletteChoice choice_;
};

void SetError(GError** error, const std::string& text) {
    // The literal form is needed because the text holds file names, in which a percent sign would
    // otherwise be read as a format.
    g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, text.c_str());
}

// Rows per step of the progress bar and of the copy out of GIMP's buffer.
constexpr gint kBandRows = 256;

// The drawable's indices, top row first, in rows of `stride` bytes.
bool ReadIndices(gint32 drawable, gint width, gint height, std::int64_t stride, std::vector<std::uint8_t>& bits) {
    // The only failure reported here is a lack of memory, and it comes before the buffer is
    // fetched, so nothing needs releasing. Filling with zeros also gives the padding at the end of
    // each row a fixed value.
    try {
        bits.assign(static_cast<std::size_t>(stride * height), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
    // Asking for the drawable's own format keeps GEGL from converting; another format would
    // deliver colours instead of indices.
    const Babl* format = gimp_drawable_get_format(drawable);  // the indices themselves
    for (gint top = 0; top < height; top += kBandRows) {
        const gint rows = std::min(kBandRows, height - top);
        gegl_buffer_get(buffer, GEGL_RECTANGLE(0, top, width, rows), 1.0, format, bits.data() + top * stride,
                        static_cast<gint>(stride), GEGL_ABYSS_NONE);
        // Reading fills the first half of the bar: with 600 rows the first band brings it to 0.5 *
        // 256 / 600, about 0.21. SaveDrawable sets it to 1 after the save.
        gimp_progress_update(0.5 * (top + rows) / height);
    }
    g_object_unref(buffer);
    return true;
}

// The image's colormap as the save's colour table (blue, green, red, 0).
std::vector<std::uint8_t> ColourTable(gint32 image) {
    gint count = 0;
    guchar* colormap = gimp_image_get_colormap(image, &count);
    // Bounds the count before it sizes the table, so that the entry count given to the saver stays
    // within its maximum.
    count = std::clamp(count, 0, static_cast<gint>(grp::kMaxColourCount));
    std::vector<std::uint8_t> table(static_cast<std::size_t>(count) * grp::kRgbQuadBytes + grp::kRgbQuadBytes, 0);
    // Reverses the channel order: colour 3 is read from bytes 9, 10, 11 (red, green, blue) and
    // written to 14, 13, 12, while byte 15 keeps its 0. Without a colormap the loop does not run.
    for (gint k = 0; k < count && colormap != nullptr; ++k) {
        table[4 * k] = colormap[3 * k + 2];
        table[4 * k + 1] = colormap[3 * k + 1];
        table[4 * k + 2] = colormap[3 * k];
    }
    // GIMP returns a newly allocated copy, which the caller must free; g_free accepts null.
    g_free(colormap);
    table.resize(static_cast<std::size_t>(count) * grp::kRgbQuadBytes);
    return table;
}

// Expects the image and drawable as they are to be saved and converts nothing. Each refusal before
// the call to SaveGrp leaves the disk untouched. The interactive flag decides who answers the
// palette question and how a refusal to replace is reported.
GimpPDBStatusType SaveDrawable(const SaveRequest& request, gint32 image, gint32 drawable, bool interactive,
                               GError** error) {
    const std::string name = DisplayName(request.filename);
    // An interactive save has been through the conversion by now; a script's drawable arrives as
    // it is and is refused rather than changed silently.
    if (!gimp_drawable_is_indexed(drawable)) {
        SetError(error, name +
                            ": a GRP file holds palette indices, and this image is not indexed; make it indexed with at "
                            "most 128 colours (Image > Mode > Indexed). Nothing written.");
        return GIMP_PDB_EXECUTION_ERROR;
    }
    if (gimp_drawable_has_alpha(drawable)) {
        SetError(error, name +
                            ": a GRP file has no transparency, and this layer has an alpha channel; remove it (Layer > "
                            "Transparency > Remove Alpha Channel). Nothing written.");
        return GIMP_PDB_EXECUTION_ERROR;
    }
    const gint width = gimp_drawable_width(drawable), height = gimp_drawable_height(drawable);
    const grp::DecodeLimits limits;
    // The product is taken in 64 bits: 65536 x 65536 is 2^32, which a gint cannot hold.
    if (width > limits.maxWidth || height > limits.maxRows || std::int64_t{width} * height > limits.maxPixels) {
        SetError(error, name + ": the picture is larger than a GRP reader takes (2^30 pixels at most). Nothing written.");
        return GIMP_PDB_EXECUTION_ERROR;
    }

    gimp_progress_init_printf("Exporting '%s'", name.c_str());
    // Rounds the row length up to a multiple of 4, as in a Windows bitmap: a width of 5 gives 8,
    // and 8 stays 8. The view gets no stride of its own, so this must agree with what the saver
    // derives from the width.
    const std::int64_t stride = (std::int64_t{width} + 3) & ~std::int64_t{3};
    std::vector<std::uint8_t> bits;
    if (!ReadIndices(drawable, width, height, stride, bits)) {
        SetError(error, name + ": out of memory. Nothing written.");
        return GIMP_PDB_EXECUTION_ERROR;
    }
    const std::vector<std::uint8_t> table = ColourTable(image);
    // The view only points into bits and table, so both vectors must stay alive and unchanged
    // until SaveGrp has returned.
    grp::ImageView view;
    view.width = width;
    view.height = -height;  // top row first
    view.bits = bits.data();
    view.colours = table.data();
    view.colourCount = static_cast<std::uint32_t>(table.size() / grp::kRgbQuadBytes);

    const GimpDialogs dialogs(interactive, request.existingPalette);
    const plugin::SaveOutcome outcome =
        plugin::SaveGrp(view, request.filename, dialogs, plugin::SaveOptions::ForPosixTool());
    gimp_progress_update(1.0);
    switch (outcome.status) {
        case plugin::SaveStatus::kSaved: return GIMP_PDB_SUCCESS;
        case plugin::SaveStatus::kDeclined:
            // No error is set here: the user has just chosen this, and Run then returns the bare
            // status without a message.
            if (interactive) return GIMP_PDB_CANCEL;  // the answer in the dialog
            SetError(error, DisplayName(outcome.path.c_str()) +
                                " exists and is kept (replace-palette 0); nothing saved. Pass replace-palette 1 to "
                                "replace it.");
            return GIMP_PDB_EXECUTION_ERROR;
        default: break;
    }
    // The plug-in's own message, then where and why in plain words.
    std::string text;
    // SaveMessage may have no text for an outcome; the message then starts with the path.
    if (const char* message = plugin::SaveMessage(outcome)) text = Utf8FromCp932(message) + "\n\n";
    text += DisplayName(outcome.path.c_str()) + ": " + plugin::DescribeSaveOutcome(outcome);
    // An indexed image can have up to 256 colours, so a pixel of index 200 passes the checks above
    // and is stopped by the saver; hence the hint.
    if (outcome.status == plugin::SaveStatus::kPixelRange) {
        text += " (make the image indexed with at most 128 colours: Image > Mode > Indexed)";
    }
    SetError(error, text + ". Nothing written.");
    return GIMP_PDB_EXECUTION_ERROR;
}

}  // namespace

// Prepares the image, saves it and cleans up. A non-interactive call skips the preparation and
// passes the caller's own image and drawable straight to SaveDrawable.
GimpPDBStatusType SaveGrpImage(const SaveRequest& request, GError** error) {
    gint32 image = request.image, drawable = request.drawable;
    // A repeat with the last values counts as interactive too, so the palette question is still
    // put to the user.
    const bool interactive = request.runMode == GIMP_RUN_INTERACTIVE || request.runMode == GIMP_RUN_WITH_LAST_VALS;
    GimpExportReturn exported = GIMP_EXPORT_IGNORE;
    gint32 indexedCopy = -1;
    if (interactive) {
        // Must come before the export dialog and the palette question, as both need GTK.
        gimp_ui_init(kBinary, FALSE);
        if (gimp_image_base_type(image) != GIMP_INDEXED) {
            // GIMP's export flow would make up to 256 colours, of which a GRP
            // keeps 128: a copy is made indexed with 128 first, undithered,
            // so that pixel art keeps its pixels and colours.
            indexedCopy = gimp_image_duplicate(image);
            // Asks for at most 128 colours, the highest pixel index plus one, so the indices fit a
            // GRP.
            gimp_image_convert_indexed(indexedCopy, GIMP_CONVERT_DITHER_NONE, GIMP_CONVERT_PALETTE_GENERATE,
                                       static_cast<gint>(grp::kMaxPixelIndex) + 1, FALSE, FALSE, "");
            image = indexedCopy;
            // The caller's drawable belongs to the original image, so the copy's own must be
            // fetched.
            drawable = gimp_image_get_active_drawable(indexedCopy);
        }
        // Flattening and removing alpha (and the conversion, if still needed), on a copy.
        exported = gimp_export_image(&image, &drawable, "GRP", GIMP_EXPORT_CAN_HANDLE_INDEXED);
    }
    // Stands if the user cancels the export dialog: SaveDrawable is then skipped and no error is
    // set.
    GimpPDBStatusType status = GIMP_PDB_CANCEL;
    if (exported != GIMP_EXPORT_CANCEL) status = SaveDrawable(request, image, drawable, interactive, error);
    // Only with this result has gimp_export_image put a new copy's ID into image. Otherwise image
    // is still the user's own or indexedCopy, and deleting it here would destroy the user's image
    // or delete the copy twice.
    if (exported == GIMP_EXPORT_EXPORT) gimp_image_delete(image);  // the export flow's copy
    // Kept under its own ID because image may have moved on to the export's copy; it is deleted
    // after success, failure and cancel alike.
    if (indexedCopy != -1) gimp_image_delete(indexedCopy);
    return status;
}

}  // namespace gimp_grp
