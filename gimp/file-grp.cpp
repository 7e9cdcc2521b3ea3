// file-grp: the GIMP 2.10 file plug-in for GRP images. This file registers
// the two procedures and puts GIMP 2.10's images, drawables and dialogs
// around the load (grp-load.cpp) and the export (grp-save.cpp) that the GIMP
// 3 plug-in (file-grp3.cpp) shares.
//
// GRP files have no header, so the load is found by the extension only: a
// magic would claim unrelated files.
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "gimp/gegl-bands.h"
#include "gimp/grp-load.h"
#include "gimp/grp-save.h"
#include "gimp/grp-texts.h"
#include "grp_version.h"
#include "saver/texts.h"

namespace {

// The procedure names tie three places together: Query registers under them, Run compares the
// called name with them, and kSaveProc is also the key under which SaveImage keeps the last export
// options. A name changed in one place alone would leave Run answering with a calling error.
constexpr char kLoadProc[] = "file-grp-load";
constexpr char kSaveProc[] = "file-grp-save";
constexpr char kBinary[] = "file-grp";

// libgimp's tables take non-const strings that it never changes.
gchar* Text(const char* text) { return const_cast<gchar*>(text); }

// ---- opening ------------------------------------------------------------------

GimpPDBStatusType LoadImage(const gchar* filename, gint32* image, std::string& error) {
    *image = -1;
    gimp_progress_init_printf("Opening '%s'", gimp_grp::DisplayName(filename).c_str());
    gimp_grp::LoadedGrp picture;
    // This returns before any GIMP image exists, so a refused file leaves nothing to delete, and
    // `*image` stays -1.
    if (!gimp_grp::LoadGrpFile(filename, GIMP_MAX_IMAGE_SIZE, picture, error)) return GIMP_PDB_EXECUTION_ERROR;
    // A palette message is told to the user but does not stop the load; the picture still opens
    // with the colours it was given.
    if (!picture.paletteMessage.empty()) g_message("%s", picture.paletteMessage.c_str());

    const gint32 newImage = gimp_image_new(picture.width, picture.height, GIMP_INDEXED);
    if (newImage == -1) {
        error = gimp_grp::DisplayName(filename) + ": GIMP could not make a new image";
        return GIMP_PDB_EXECUTION_ERROR;
    }
    gimp_image_set_filename(newImage, filename);
    // The count is in colours, not bytes: GIMP reads three bytes, red, green and blue, for each
    // one, so `colormap` must hold 3 * kPaletteEntries bytes.
    gimp_image_set_colormap(newImage, picture.colormap.data(), static_cast<gint>(grp::kPaletteEntries));
    const gint32 layer = gimp_layer_new(newImage, "Background", picture.width, picture.height, GIMP_INDEXED_IMAGE, 100,
                                        gimp_image_get_default_new_layer_mode(newImage));
    // Parent -1 means no layer group, and position 0 is the top of the stack.
    gimp_image_insert_layer(newImage, layer, -1, 0);
    // The indices go in as they are: the layer's own (indexed) format.
    GeglBuffer* buffer = gimp_drawable_get_buffer(layer);
    gimp_grp::PutIndices(buffer, nullptr, picture);
    // The reference is owned here. Releasing it lets GEGL write back the tiles it still holds, so
    // it comes before the image id is handed to the caller.
    g_object_unref(buffer);
    *image = newImage;
    return GIMP_PDB_SUCCESS;
}

// ---- exporting ----------------------------------------------------------------

// The save's one question: a GIMP dialog when someone is there to answer,
// else the replace-palette argument.
class GimpDialogs final : public plugin::UserDialogs {
public:
    // `choice` is read only when `interactive` is false. SaveImage counts a run with the last
    // values as interactive, so such a run can still open the dialog.
    GimpDialogs(bool interactive, gimp_grp::PaletteChoice choice) : interactive_(interactive), choice_(choice) {}

    // The saver's texts are converted from code page 932 to the UTF-8 that GIMP expects. They go
    // through "%s" so that a percent sign in a file name is not taken as a format.
    void ShowMessage(const char* text) const override { g_message("%s", gimp_grp::Utf8FromCp932(text).c_str()); }

    // True means the palette file may be replaced. Without a user, kReplace alone gives true; with
    // one, only the Replace button does. Closing the window or pressing Escape yields another
    // response and therefore counts as Keep.
    bool AskOverwrite(const char* paletteName) const override {
        if (!interactive_) return choice_ == gimp_grp::PaletteChoice::kReplace;
        const std::string title = gimp_grp::Utf8FromCp932(plugin::kPluginTitle);
        GtkWidget* dialog = gimp_dialog_new(title.c_str(), "file-grp-replace-palette", nullptr, GTK_DIALOG_MODAL,
                                            nullptr, nullptr, "_Keep", GTK_RESPONSE_NO, "_Replace", GTK_RESPONSE_YES,
                                            nullptr);
        // Return picks Keep, so a key pressed by habit cannot replace a palette file.
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
        // The plug-in is a process of its own, so its window has to be tied to GIMP's or it could
        // open behind it.
        gimp_window_set_transient(GTK_WINDOW(dialog));
        GtkWidget* box = gtk_hbox_new(FALSE, 12);
        gtk_container_set_border_width(GTK_CONTAINER(box), 12);
        gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_icon_name(GIMP_ICON_DIALOG_QUESTION, GTK_ICON_SIZE_DIALOG),
                           FALSE, FALSE, 0);
        const std::string text = gimp_grp::OverwriteQuestion(paletteName) +
                                 "\n\nKeep: the palette file stays as it is, and nothing is saved.";
        GtkWidget* label = gtk_label_new(text.c_str());
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.0);
        gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
        gtk_widget_show_all(dialog);
        const bool replace = gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_YES;
        gtk_widget_destroy(dialog);
        return replace;
    }

private:
    bool interactive_;
    gimp_grp::PaletteChoice choice_;
};

// Puts a label in column 0 and its widget in column 1 of the same row. The underscore in the label
// marks the Alt key that moves the focus to the widget. The widget is returned so that a caller
// can create, place and keep it in one expression.
GtkWidget* AddRow(GtkWidget* table, guint row, const char* label, GtkWidget* widget) {
    GtkWidget* text = gtk_label_new_with_mnemonic(label);
    gtk_misc_set_alignment(GTK_MISC(text), 0.0, 0.5);
    gtk_label_set_mnemonic_widget(GTK_LABEL(text), widget);
    gtk_table_attach(GTK_TABLE(table), text, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
    gtk_table_attach(GTK_TABLE(table), widget, 1, 2, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
    return widget;
}

// The position of an item is its value: AskOptions casts the active position straight to an enum
// and back. The items must therefore stand in the order of the enumerators, and a new one has to
// be added in both places.
GtkWidget* Combo(std::initializer_list<const char*> items, int active) {
    GtkWidget* combo = gtk_combo_box_text_new();
    for (const char* item : items) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), item);
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), active);
    return combo;
}

// The colour for compositing and keys, the threshold and the index for keys only.
struct TransparencyWidgets {
    // These pointers are borrowed: the dialog owns the widgets and destroys them with itself.
    GtkWidget* colour;
    GtkWidget* threshold;
    GtkWidget* key;
};

// Runs on each change of the transparency box, and once by hand before the dialog shows. Refusing
// transparency greys out all three fields, compositing leaves the colour usable, and a key index
// needs all three.
void TransparencyChanged(GtkComboBox* combo, gpointer data) {
    const auto* widgets = static_cast<const TransparencyWidgets*>(data);
    const auto choice = static_cast<gimp_grp::Transparency>(gtk_combo_box_get_active(combo));
    gtk_widget_set_sensitive(widgets->colour, choice != gimp_grp::Transparency::kNone);
    gtk_widget_set_sensitive(widgets->threshold, choice == gimp_grp::Transparency::kKey);
    gtk_widget_set_sensitive(widgets->key, choice == gimp_grp::Transparency::kKey);
}

// The export dialog for a picture that is not indexed or has alpha: how the
// tool's colour steps make it a GRP picture. False when cancelled.
bool AskOptions(gimp_grp::ExportOptions& options) {
    GtkWidget* dialog = gimp_export_dialog_new("GRP", kBinary, kSaveProc);
    GtkWidget* content = gimp_export_dialog_get_content_area(dialog);
    GtkWidget* box = gtk_vbox_new(FALSE, 12);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_pack_start(GTK_BOX(content), box, TRUE, TRUE, 0);
    GtkWidget* intro = gtk_label_new(
        "A GRP picture holds at most 128 colours and no transparency: this picture is made one as grp encode does, "
        "with these options.");
    gtk_label_set_line_wrap(GTK_LABEL(intro), TRUE);
    gtk_misc_set_alignment(GTK_MISC(intro), 0.0, 0.0);
    gtk_box_pack_start(GTK_BOX(box), intro, FALSE, FALSE, 0);
    GtkWidget* table = gtk_table_new(6, 2, FALSE);
    gtk_table_set_row_spacings(GTK_TABLE(table), 6);
    gtk_table_set_col_spacings(GTK_TABLE(table), 12);
    gtk_box_pack_start(GTK_BOX(box), table, FALSE, FALSE, 0);

    // The spin button clamps what it is given to 2..128. The procedure's value 0, no reduction,
    // cannot be shown here: set as it is, it would turn into 2.
    GtkWidget* colours = AddRow(table, 0, "Colo_urs:", gtk_spin_button_new_with_range(2, 128, 1));
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(colours), options.colors);
    GtkWidget* dither =
        AddRow(table, 1, "_Dither:", Combo({"None (pixel art)", "Ordered", "Error diffusion"}, static_cast<int>(options.dither)));
    GtkWidget* transparency =
        AddRow(table, 2, "_Transparency:",
               Combo({"Refuse them", "Composite over the colour", "Key index below the alpha threshold"},
                     static_cast<int>(options.transparency)));
    GimpRGB rgb;
    // GimpRGB holds each channel as a floating-point number from 0 to 1, so the 8-bit values are
    // converted here (255 becomes 1.0) and converted back after the dialog. The same variable
    // serves both ways.
    gimp_rgb_set_uchar(&rgb, options.background.r, options.background.g, options.background.b);
    GtkWidget* colour =
        AddRow(table, 3, "_Colour:", gimp_color_button_new("GRP background", 48, 20, &rgb, GIMP_COLOR_AREA_FLAT));
    // The range starts at 1 because 0 is not a threshold of its own: in the procedure's arguments,
    // Run turns it into 128.
    GtkWidget* threshold = AddRow(table, 4, "_Alpha threshold:", gtk_spin_button_new_with_range(1, 255, 1));
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(threshold), options.alphaThreshold);
    GtkWidget* key = AddRow(table, 5, "_Key index:", gtk_spin_button_new_with_range(0, 127, 1));
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(key), options.transparentIndex);

    // The signal handler keeps a pointer to this local struct. That holds because the dialog is
    // run and destroyed before this function returns; a dialog that outlived it would need the
    // struct on the heap.
    TransparencyWidgets widgets{colour, threshold, key};
    g_signal_connect(transparency, "changed", G_CALLBACK(TransparencyChanged), &widgets);
    // "changed" is not sent for the choice the box already had when the handler was connected, so
    // the fields are set once by hand to match it.
    TransparencyChanged(GTK_COMBO_BOX(transparency), &widgets);
    // Return in a number field exports, as the Export button does.
    for (GtkWidget* entry : {colours, threshold, key}) gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_widget_show_all(dialog);
    const bool ok = gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_OK;
    // The options are written only on OK, so a cancelled dialog leaves the caller's values as they
    // were. Greyed-out fields are read too, which keeps their numbers for the next time.
    if (ok) {
        options.colors = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(colours));
        options.dither = static_cast<gimp_grp::Dither>(gtk_combo_box_get_active(GTK_COMBO_BOX(dither)));
        options.transparency = static_cast<gimp_grp::Transparency>(gtk_combo_box_get_active(GTK_COMBO_BOX(transparency)));
        gimp_color_button_get_color(GIMP_COLOR_BUTTON(colour), &rgb);
        guchar r = 0, g = 0, b = 0;
        gimp_rgb_get_uchar(&rgb, &r, &g, &b);
        options.background = {r, g, b, 255};
        options.alphaThreshold = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(threshold));
        options.transparentIndex = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(key));
    }
    // The values must be read before this point, since destroying the dialog destroys its fields
    // as well.
    gtk_widget_destroy(dialog);
    return ok;
}

// The drawable as the tool's picture: its indices and colormap when it is
// indexed without alpha, else RGBA at 8 bits a channel (16-bit and
// floating-point channels converted by GIMP's own conversion).
bool ReadPicture(gint32 image, gint32 drawable, grp_tool::Picture& picture, std::string& note) {
    const gint width = gimp_drawable_width(drawable), height = gimp_drawable_height(drawable);
    // An indexed drawable with alpha does not count as indexed here: bare indices would lose its
    // transparency, so it takes the RGBA way and goes through the colour steps.
    const bool indexed = gimp_drawable_is_indexed(drawable) && !gimp_drawable_has_alpha(drawable);
    GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
    const bool read = gimp_grp::ReadPixels(buffer, gimp_drawable_get_format(drawable), width, height, indexed, picture, note);
    // Released before the result is looked at, so that a failed read does not leak the buffer.
    g_object_unref(buffer);
    if (!read) return false;
    if (picture.indexed) {
        gint count = 0;
        guchar* colormap = gimp_image_get_colormap(image, &count);
        for (gint k = 0; colormap != nullptr && k < count; ++k) {
            // The colormap is packed in threes: entry k = 2 takes bytes 6, 7 and 8. Its colours
            // have no alpha, so each entry is made opaque with 255.
            picture.palette.push_back({colormap[3 * k], colormap[3 * k + 1], colormap[3 * k + 2], 255});
        }
        // GIMP returns a fresh copy of the colormap, which the caller has to free; g_free accepts
        // null, so a missing colormap needs no case of its own.
        g_free(colormap);
    }
    return true;
}

// One save call's arguments, filled by Run. `filename` is borrowed from GIMP's parameters and is
// valid only while Run is working. The defaults are the cautious ones: no dialogs, and an existing
// palette file is kept.
struct SaveRequest {
    const gchar* filename = nullptr;  // file system bytes
    gint32 image = -1;
    gint32 drawable = -1;
    GimpRunMode runMode = GIMP_RUN_NONINTERACTIVE;
    gimp_grp::PaletteChoice existingPalette = gimp_grp::PaletteChoice::kKeep;  // batch mode only
    gimp_grp::ExportOptions options;                                           // batch mode, and the last values
};

// Takes the request by value because the stored options and the dialog's answers overwrite its
// copy. On failure `error` says why; on a cancel it stays empty, which lets Run return the bare
// status.
GimpPDBStatusType SaveImage(SaveRequest request, std::string& error) {
    gint32 image = request.image, drawable = request.drawable;
    // A run with the last values still has a user in front of it, so it gets the export flow and
    // the palette question. It skips the options dialog, which is tied to GIMP_RUN_INTERACTIVE
    // itself.
    const bool interactive = request.runMode == GIMP_RUN_INTERACTIVE || request.runMode == GIMP_RUN_WITH_LAST_VALS;
    GimpExportReturn exported = GIMP_EXPORT_IGNORE;
    if (interactive) {
        // Starts GTK for this process, so it must come before the first dialog. A batch run never
        // gets here and needs no display.
        gimp_ui_init(kBinary, FALSE);
        // Copies in the bytes stored by an earlier export in this GIMP session; with none stored,
        // the defaults stay. Since raw bytes are copied, ExportOptions must remain plain data
        // without pointers or strings.
        gimp_get_data(kSaveProc, &request.options);
        // Layers merged into one, on a copy; alpha and the mode stay for the colour steps.
        exported = gimp_export_image(&image, &drawable, "GRP",
                                     static_cast<GimpExportCapabilities>(GIMP_EXPORT_CAN_HANDLE_RGB |
                                                                         GIMP_EXPORT_CAN_HANDLE_GRAY |
                                                                         GIMP_EXPORT_CAN_HANDLE_INDEXED |
                                                                         GIMP_EXPORT_CAN_HANDLE_ALPHA));
        // Leaving at once is right here, as a cancelled export flow has made no copy to delete.
        if (exported == GIMP_EXPORT_CANCEL) return GIMP_PDB_CANCEL;
    }
    const std::string name = gimp_grp::DisplayName(request.filename);
    // Failure is the starting value, so the error branches below need only set their text.
    GimpPDBStatusType status = GIMP_PDB_EXECUTION_ERROR;
    // Asked of the drawable as it is after the export flow, which may have put a merged copy in
    // its place. An indexed drawable without alpha needs no options: its indices are kept.
    const bool needsOptions = !gimp_drawable_is_indexed(drawable) || gimp_drawable_has_alpha(drawable);
    bool asked = true;
    if (needsOptions && request.runMode == GIMP_RUN_INTERACTIVE) {
        request.options = gimp_grp::DialogDefaults(request.options, gimp_drawable_has_alpha(drawable));
        asked = AskOptions(request.options);
        // Stored only after OK, so a cancelled dialog does not change what the next export starts
        // from.
        if (asked) gimp_set_data(kSaveProc, &request.options, sizeof request.options);
    }
    grp_tool::Picture picture;
    std::string note;
    if (!asked) {
        // No early return here: the export flow's copy still has to be deleted at the end.
        status = GIMP_PDB_CANCEL;
    } else {
        gimp_progress_init_printf("Exporting '%s'", name.c_str());
        // The size is checked before the pixels are read, so a picture that is too large costs no
        // memory for them.
        const std::string tooLarge =
            gimp_grp::TooLargeMessage(request.filename, gimp_drawable_width(drawable), gimp_drawable_height(drawable));
        if (!tooLarge.empty()) {
            error = tooLarge;
        } else if (!ReadPicture(image, drawable, picture, note)) {
            error = name + ": out of memory. Nothing written.";
        } else {
            const GimpDialogs dialogs(interactive, request.existingPalette);
            gimp_grp::ExportResult outcome =
                gimp_grp::ExportGrp(request.filename, picture, request.options, dialogs, interactive);
            gimp_progress_update(1.0);
            // The note from reading the pixels goes first, since that step came before the ones
            // the export reports.
            if (!note.empty()) outcome.notes.insert(outcome.notes.begin(), note);
            if (outcome.status == gimp_grp::ExportStatus::kSaved) {
                if (!outcome.notes.empty()) {
                    std::string text = name + ":";
                    // Builds one message with a line for each note, such as "a.grp:" followed by
                    // "- first note" and "- second note", so that the user gets a single box.
                    for (const std::string& line : outcome.notes) text += "\n- " + line;
                    g_message("%s", text.c_str());
                }
                status = GIMP_PDB_SUCCESS;
            } else if (outcome.status == gimp_grp::ExportStatus::kDeclined && interactive) {
                status = GIMP_PDB_CANCEL;  // the answer in the dialog
            } else {
                // A declined replacement in a batch run ends here too: nobody pressed a button, so
                // the caller is told the reason as an error instead of a cancel.
                error = outcome.message;
            }
        }
    }
    // Only GIMP_EXPORT_EXPORT means that `image` was switched to a copy. With GIMP_EXPORT_IGNORE
    // it is still the user's own image and must not be deleted.
    if (exported == GIMP_EXPORT_EXPORT) gimp_image_delete(image);  // the export flow's copy
    return status;
}

// ---- the procedures -----------------------------------------------------------

void Query() {
    static const GimpParamDef loadArgs[] = {
        {GIMP_PDB_INT32, Text("run-mode"), Text("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
        {GIMP_PDB_STRING, Text("filename"), Text("The name of the file to load")},
        {GIMP_PDB_STRING, Text("raw-filename"), Text("The name entered")},
    };
    static const GimpParamDef loadReturns[] = {
        {GIMP_PDB_IMAGE, Text("image"), Text("Output image")},
    };
    // Run reads the arguments by position, so the order here is fixed: "replace-palette" is 5,
    // "background" 9, "transparent-index" 11. The first five are the standard ones that GIMP
    // demands of a save handler. A new argument belongs at the end, or existing scripts would pass
    // their values to the wrong one.
    static const GimpParamDef saveArgs[] = {
        {GIMP_PDB_INT32, Text("run-mode"), Text("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
        {GIMP_PDB_IMAGE, Text("image"), Text("Input image")},
        {GIMP_PDB_DRAWABLE, Text("drawable"), Text("Drawable to export")},
        {GIMP_PDB_STRING, Text("filename"), Text("The name of the GRP file; the palette file is saved beside it")},
        {GIMP_PDB_STRING, Text("raw-filename"), Text("The name entered")},
        {GIMP_PDB_INT32, Text("replace-palette"),
         Text("An existing palette file, when not interactive: keep it and save nothing (0, the default) or replace "
              "it (1)")},
        {GIMP_PDB_INT32, Text("colors"),
         Text("Reduce a picture of more colours to at most this many (2-128), 5 bits a channel; 0 (the default): no "
              "reduction, such a picture is refused")},
        {GIMP_PDB_INT32, Text("dither"), Text("Dither when reducing colours: none (0, the default), ordered (1), error diffusion (2)")},
        {GIMP_PDB_INT32, Text("transparency"),
         Text("Pixels that are not opaque: refused (0, the default), composited over background (1), or key "
              "index transparent-index where alpha is below alpha-threshold (2)")},
        {GIMP_PDB_COLOR, Text("background"), Text("The colour to composite over, or the key index's palette colour")},
        {GIMP_PDB_INT32, Text("alpha-threshold"), Text("Key index: alpha below this (1-255; 0: 128) is transparent, the rest opaque")},
        {GIMP_PDB_INT32, Text("transparent-index"), Text("Key index: the index (0-127) of every transparent pixel")},
    };

    gimp_install_procedure(kLoadProc, "Loads GRP images with their palette files",
                           "Opens a GRP image as an indexed image of 128 colours, taken from the palette file beside "
                           "it (NAME.pal); without one the colours are a grey ramp.",
                           "TARNO-GRP saver authors", "Copyright (C) 2026 TARNO-GRP saver authors", GRP_VERSION,
                           "GRP image", nullptr, GIMP_PLUGIN, G_N_ELEMENTS(loadArgs), G_N_ELEMENTS(loadReturns),
                           loadArgs, loadReturns);
    // A handler can be registered only for a procedure already installed, so this follows the
    // install call. The empty last argument means that no file name prefixes are claimed.
    gimp_register_load_handler(kLoadProc, "grp", "");

    // The star in each image type admits the kind with alpha as well, so GIMP offers the export
    // for such pictures and SaveImage decides what to do with the transparency.
    gimp_install_procedure(kSaveProc, "Exports GRP images with their palette files",
                           "Saves the image as a GRP image and its palette file (NAME.pal) beside it, the pair "
                           "replaced as a whole. An indexed image without alpha keeps its indices, which must all be "
                           "below 128. Any other picture is made a GRP picture by grp encode's colour steps with the "
                           "options, grp encode's own: without colors, a picture of more than 128 colours is "
                           "refused, and without a transparency, one with pixels that are not opaque.",
                           "TARNO-GRP saver authors", "Copyright (C) 2026 TARNO-GRP saver authors", GRP_VERSION,
                           "GRP image", "RGB*, GRAY*, INDEXED*", GIMP_PLUGIN, G_N_ELEMENTS(saveArgs), 0, saveArgs,
                           nullptr);
    gimp_register_save_handler(kSaveProc, "grp", "");
}

// An INT32 argument within [low, high], or false with `error`.
bool IntArgument(const GimpParam* param, gint nparams, gint at, const char* name, gint low, gint high, gint& value,
                 std::string& error) {
    // An argument the caller left out is no error: `value` keeps its default. One given out of
    // range fails, as colors = 200 does with "colors is 0 to 128".
    if (nparams <= at) return true;
    value = param[at].data.d_int32;
    if (value >= low && value <= high) return true;
    error = std::string(name) + " is " + std::to_string(low) + " to " + std::to_string(high);
    return false;
}

// Called by GIMP for both procedures. The status starts as a calling error and keeps that value
// for an unknown name, too few arguments or a number out of range; otherwise LoadImage or
// SaveImage decides it.
void Run(const gchar* name, gint nparams, const GimpParam* param, gint* nreturnVals, GimpParam** returnVals) {
    // libgimp reads the return values after Run has returned.
    static GimpParam values[2];
    // Static because the returned string points into it; a local string would be gone by the time
    // libgimp sends it.
    static std::string message;
    *nreturnVals = 1;
    *returnVals = values;
    values[0].type = GIMP_PDB_STATUS;
    values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
    // GEGL has to be started before the first drawable buffer is opened, and both the load and the
    // save open one.
    gegl_init(nullptr, nullptr);

    GimpPDBStatusType status = GIMP_PDB_CALLING_ERROR;
    message.clear();
    if (std::strcmp(name, kLoadProc) == 0 && nparams >= 3) {
        gint32 image = -1;
        status = LoadImage(param[1].data.d_string, &image, message);
        if (status == GIMP_PDB_SUCCESS) {
            *nreturnVals = 2;
            values[1].type = GIMP_PDB_IMAGE;
            values[1].data.d_image = image;
        }
    } else if (std::strcmp(name, kSaveProc) == 0 && nparams >= 5) {
        SaveRequest request;
        request.runMode = static_cast<GimpRunMode>(param[0].data.d_int32);
        request.image = param[1].data.d_int32;
        request.drawable = param[2].data.d_int32;
        request.filename = param[3].data.d_string;
        // Called with the five standard arguments (gimp-file-save), the palette
        // is kept and nothing is reduced or made opaque.
        gint replace = 0, dither = 0, transparency = 0;
        gimp_grp::ExportOptions& options = request.options;
        // The colour is argument 9, so ten arguments are needed before it may be read. It is no
        // INT32, which is why it is handled apart from the checks below.
        if (nparams >= 10) {
            guchar r = 255, g = 255, b = 255;
            gimp_rgb_get_uchar(&param[9].data.d_color, &r, &g, &b);
            options.background = {r, g, b, 255};
        }
        // The checks stop at the first bad argument, so the message names that one. Nothing is
        // saved unless they all pass.
        if (IntArgument(param, nparams, 5, "replace-palette", 0, 1, replace, message) &&
            IntArgument(param, nparams, 6, "colors", 0, 128, options.colors, message) &&
            IntArgument(param, nparams, 7, "dither", 0, 2, dither, message) &&
            IntArgument(param, nparams, 8, "transparency", 0, 2, transparency, message) &&
            IntArgument(param, nparams, 10, "alpha-threshold", 0, 255, options.alphaThreshold, message) &&
            IntArgument(param, nparams, 11, "transparent-index", 0, 127, options.transparentIndex, message)) {
            // GIMP's generic save passes 0 for each argument past the fifth.
            if (options.alphaThreshold == 0) options.alphaThreshold = 128;
            // The casts rest on the enumerators having the numbers that the argument texts in
            // Query promise, such as 0 for keep and 1 for replace. Renumbering an enum would
            // change what existing scripts do.
            request.existingPalette = static_cast<gimp_grp::PaletteChoice>(replace);
            options.dither = static_cast<gimp_grp::Dither>(dither);
            options.transparency = static_cast<gimp_grp::Transparency>(transparency);
            status = SaveImage(request, message);
        }
    }
    values[0].data.d_status = status;
    // A cancel arrives with an empty message, so GIMP gets the status alone and shows no error.
    if (status != GIMP_PDB_SUCCESS && !message.empty()) {
        // GIMP shows the message; it stays alive for it, as the return values must.
        *nreturnVals = 2;
        values[1].type = GIMP_PDB_STRING;
        values[1].data.d_string = Text(message.c_str());
    }
}

// The two nulls are the init and quit hooks, which are not used. GIMP calls Query when it
// registers the plug-in and Run for each call of a procedure.
const GimpPlugInInfo kPlugInInfo = {nullptr, nullptr, Query, Run};

}  // namespace

int main(int argc, char* argv[]) { return gimp_main(&kPlugInInfo, argc, argv); }
