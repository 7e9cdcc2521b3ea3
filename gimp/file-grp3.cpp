// file-grp for GIMP 3: a GimpPlugIn with a load procedure and an export
// procedure for GRP images, over the load and export shared with the GIMP
// 2.10 plug-in (grp-load.cpp, grp-save.cpp).
//
// GRP files have no header, so the load is found by the extension only: a
// magic would claim unrelated files.
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "gimp/gegl-bands.h"
#include "gimp/grp-load.h"
#include "gimp/grp-save.h"
#include "gimp/grp-texts.h"
#include "grp_version.h"
#include "saver/texts.h"

namespace {

// The two procedure names serve three times: grp_query_procedures announces them,
// grp_create_procedure compares against them, and each is its procedure's help id. Both functions
// must use the same strings, or GIMP asks for a name that gets null.
constexpr char kLoadProc[] = "file-grp-load";
constexpr char kExportProc[] = "file-grp-export";
constexpr char kBinary[] = "file-grp";
constexpr char kAuthors[] = "TARNO-GRP saver authors";
constexpr char kCopyright[] = "Copyright (C) 2026 TARNO-GRP saver authors";

// Gives GIMP a failed run with `text` as its message. The GError holds its own copy of the text,
// so a temporary string may be passed, and the returned values take over the GError.
GimpValueArray* Failure(GimpProcedure* procedure, const std::string& text) {
    return gimp_procedure_new_return_values(procedure, GIMP_PDB_EXECUTION_ERROR,
                                            g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_FAILED, text.c_str()));
}

// ---- opening ------------------------------------------------------------------

GimpValueArray* Load(GimpProcedure* procedure, GimpRunMode, GFile* file, GimpMetadata*, GimpMetadataLoadFlags* flags,
                     GimpProcedureConfig*, gpointer) {
    // The babl formats and GEGL buffers below need GEGL set up; a repeated call does nothing.
    gegl_init(nullptr, nullptr);
    // The path belongs to `file` and is not freed here. It is null when the file has no local
    // path, as with some remote locations.
    const char* path = g_file_peek_path(file);
    if (path == nullptr) return Failure(procedure, "GRP images are opened from local files only");
    gimp_progress_init_printf("Opening '%s'", gimp_grp::DisplayName(path).c_str());
    gimp_grp::LoadedGrp picture;
    std::string error;
    // The file is decoded in full before any GIMP image is made, so a failure here leaves no
    // half-built image to delete.
    if (!gimp_grp::LoadGrpFile(path, GIMP_MAX_IMAGE_SIZE, picture, error)) return Failure(procedure, error);
    // A palette message does not stop the load: it is shown and the picture still opens. The "%s"
    // keeps percent signs in the text from being read as format codes.
    if (!picture.paletteMessage.empty()) g_message("%s", picture.paletteMessage.c_str());

    GimpImage* image = gimp_image_new(picture.width, picture.height, GIMP_INDEXED);
    if (image == nullptr) return Failure(procedure, gimp_grp::DisplayName(path) + ": GIMP could not make a new image");
    // The last argument counts bytes, not colours: at three bytes each, 128 colours are 384. The
    // colormap is set before the layer's format is asked for below, since an indexed format
    // carries the image's palette.
    gimp_palette_set_colormap(gimp_image_get_palette(image), babl_format("R'G'B' u8"), picture.colormap.data(),
                              picture.colormap.size());
    GimpLayer* layer = gimp_layer_new(image, "Background", picture.width, picture.height, GIMP_INDEXED_IMAGE, 100,
                                      gimp_image_get_default_new_layer_mode(image));
    gimp_image_insert_layer(image, layer, nullptr, 0);
    // The indices go in as they are: the layer's own (indexed) format.
    GeglBuffer* buffer = gimp_drawable_get_buffer(GIMP_DRAWABLE(layer));
    const Babl* format = gimp_drawable_get_format(GIMP_DRAWABLE(layer));
    // Writing through an RGB format instead would look up each pixel's colour in the palette
    // again, and an index whose colour appears twice could come back as the other one.
    gimp_grp::PutIndices(buffer, format, picture);
    // Dropping the buffer hands its remaining changed tiles to GIMP, so this must come before the
    // image is returned.
    g_object_unref(buffer);
    *flags = GIMP_METADATA_LOAD_NONE;  // a GRP file has none

    GimpValueArray* values = gimp_procedure_new_return_values(procedure, GIMP_PDB_SUCCESS, nullptr);
    // Slot 0 of the return values is the status; the image is the first value after it.
    GIMP_VALUES_SET_IMAGE(values, 1, image);
    return values;
}

// ---- exporting ----------------------------------------------------------------

// The save's one question: a GIMP dialog when someone is there to answer,
// else the replace-palette argument.
class GimpDialogs final : public plugin::UserDialogs {
public:
    // `replace` counts only when `interactive` is false; otherwise the user's answer decides.
    GimpDialogs(bool interactive, bool replace) : interactive_(interactive), replace_(replace) {}

    // The saver's texts are in code page 932, while GIMP expects UTF-8, so they are converted
    // before they are shown.
    void ShowMessage(const char* text) const override { g_message("%s", gimp_grp::Utf8FromCp932(text).c_str()); }

    // True means the existing palette file may be replaced. Only the Replace button gives true;
    // with a false answer the save is declined.
    bool AskOverwrite(const char* paletteName) const override {
        // This return must come before any widget is made: Export calls gimp_ui_init only for
        // interactive runs, so GTK is not set up in the others.
        if (!interactive_) return replace_;
        const std::string title = gimp_grp::Utf8FromCp932(plugin::kPluginTitle);
        GtkWidget* dialog = gimp_dialog_new(title.c_str(), "file-grp-replace-palette", nullptr, GTK_DIALOG_MODAL,
                                            nullptr, nullptr, "_Keep", GTK_RESPONSE_NO, "_Replace", GTK_RESPONSE_YES,
                                            nullptr);
        // Enter picks Keep, so a hasty key press does not replace a palette file.
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
        gimp_window_set_transient(GTK_WINDOW(dialog));
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
        gtk_container_set_border_width(GTK_CONTAINER(box), 12);
        gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_icon_name(GIMP_ICON_DIALOG_QUESTION, GTK_ICON_SIZE_DIALOG),
                           FALSE, FALSE, 0);
        const std::string text = gimp_grp::OverwriteQuestion(paletteName) +
                                 "\n\nKeep: the palette file stays as it is, and nothing is saved.";
        GtkWidget* label = gtk_label_new(text.c_str());
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_xalign(GTK_LABEL(label), 0.0);
        gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
        gtk_widget_show_all(dialog);
        // Closing the window or pressing Escape gives a response other than YES and so counts as
        // Keep.
        const bool replace = gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_YES;
        // The dialog outlives its run; destroying it also destroys the box, icon and label packed
        // into it.
        gtk_widget_destroy(dialog);
        return replace;
    }

private:
    bool interactive_;
    bool replace_;
};

// Turns the procedure's arguments into export options. AskOptions calls it for the dialog's
// starting values, and Export calls it again after the dialog, so that the user's edits are the
// ones used.
gimp_grp::ExportOptions OptionsOf(GimpProcedureConfig* config) {
    gimp_grp::ExportOptions options;
    GeglColor* colour = nullptr;
    // g_object_get writes through untyped pointers: each name must be an argument added in
    // MakeExport, and each target must have that argument's type. The colour comes back as a new
    // reference, released below.
    g_object_get(config, "colors", &options.colors, "background", &colour, "alpha-threshold", &options.alphaThreshold,
                 "transparent-index", &options.transparentIndex, nullptr);
    // The choice ids are cast straight to the enums, so the ids in MakeExport must equal the enum
    // values: "diffusion" has id 2 and must be the Dither of value 2.
    options.dither = static_cast<gimp_grp::Dither>(gimp_procedure_config_get_choice_id(config, "dither"));
    options.transparency = static_cast<gimp_grp::Transparency>(gimp_procedure_config_get_choice_id(config, "transparency"));
    // GIMP 3.0 keeps a plug-in's default colour as transparent black (its
    // plug-in registry loses the default's bytes): a colour without alpha
    // is the default, white.
    if (colour != nullptr) {
        guint8 rgba[4] = {255, 255, 255, 255};
        gegl_color_get_pixel(colour, babl_format("R'G'B'A u8"), rgba);
        // Any other alpha is dropped and the colour made opaque: {255, 128, 0, 40} becomes {255,
        // 128, 0, 255}. With alpha 0, the background `options` was built with stays.
        if (rgba[3] != 0) options.background = {rgba[0], rgba[1], rgba[2], 255};
        g_object_unref(colour);
    }
    return options;
}

// Both tables are indexed by enum value and must follow the order of the ids in MakeExport. A new
// choice needs its entry here too, or SetOptions reads past the end.
const char* kDitherNicks[] = {"none", "ordered", "diffusion"};
const char* kTransparencyNicks[] = {"none", "composite", "key"};

// The reverse of OptionsOf for four of the arguments. The alpha threshold and the key index are
// not written, so they keep the values `config` already has.
void SetOptions(GimpProcedureConfig* config, const gimp_grp::ExportOptions& options) {
    GeglColor* colour = gegl_color_new(nullptr);
    // Alpha must be 255 here: OptionsOf takes a colour of alpha 0 for an unset one and would
    // ignore it.
    const guint8 rgba[4] = {options.background.r, options.background.g, options.background.b, 255};
    gegl_color_set_pixel(colour, babl_format("R'G'B'A u8"), rgba);
    g_object_set(config, "colors", options.colors, "dither", kDitherNicks[static_cast<int>(options.dither)],
                 "transparency", kTransparencyNicks[static_cast<int>(options.transparency)], "background", colour,
                 nullptr);
    // g_object_set does not take over the caller's reference, so it is released here.
    g_object_unref(colour);
}

// `property`'s widget sensitive only while transparency is one of `choices`.
void SensitiveIf(GtkWidget* dialog, const char* property, std::initializer_list<const char*> choices) {
    GimpValueArray* values = gimp_value_array_new(static_cast<gint>(choices.size()));
    for (const char* choice : choices) {
        GValue value = G_VALUE_INIT;
        g_value_init(&value, G_TYPE_STRING);
        g_value_set_string(&value, choice);
        // The array stores a copy of the value, so the local one is unset on each round to free
        // its string.
        gimp_value_array_append(values, &value);
        g_value_unset(&value);
    }
    // The null stands for the dialog's own config, and TRUE makes the widget sensitive when the
    // value is in the list; FALSE would turn the rule round.
    gimp_procedure_dialog_set_sensitive_if_in(GIMP_PROCEDURE_DIALOG(dialog), property, nullptr, "transparency", values, TRUE);
}

// The export dialog for a picture that is not indexed or has alpha: how the
// tool's colour steps make it a GRP picture. False when cancelled.
bool AskOptions(GimpProcedure* procedure, GimpProcedureConfig* config, GimpImage* image, bool hasAlpha) {
    // The defaults go into `config` before the dialog is made, because the widgets show and edit
    // that object's properties. No result is passed back: Export reads the choices from the same
    // `config`.
    SetOptions(config, gimp_grp::DialogDefaults(OptionsOf(config), hasAlpha));
    GtkWidget* dialog = gimp_export_procedure_dialog_new(GIMP_EXPORT_PROCEDURE(procedure), config, image);
    // The label is registered under the id "grp-intro", which the fill call below lists like an
    // argument, so it must exist by then. The two FALSE values make it plain text, without markup
    // or mnemonic.
    GtkWidget* label = gimp_procedure_dialog_get_label(
        GIMP_PROCEDURE_DIALOG(dialog), "grp-intro",
        "A GRP picture holds at most 128 colours and no transparency: this picture is made one as grp encode "
        "does, with these options.",
        FALSE, FALSE);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 48);
    // The names give the order on screen. "replace-palette" is left out because an interactive
    // export asks that question through GimpDialogs::AskOverwrite, and only when it comes up.
    gimp_procedure_dialog_fill(GIMP_PROCEDURE_DIALOG(dialog), "grp-intro", "colors", "dither", "transparency",
                               "background", "alpha-threshold", "transparent-index", nullptr);
    // The colour for compositing and keys, the threshold and the index for keys only.
    SensitiveIf(dialog, "background", {"composite", "key"});
    // With "composite" chosen, for example, the background can be edited while the threshold and
    // the key index are greyed out.
    SensitiveIf(dialog, "alpha-threshold", {"key"});
    SensitiveIf(dialog, "transparent-index", {"key"});
    const bool ok = gimp_procedure_dialog_run(GIMP_PROCEDURE_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return ok;
}

// The drawable as the tool's picture: its indices and colormap when it is
// indexed without alpha, else RGBA at 8 bits a channel (16-bit and
// floating-point channels converted by GIMP's own conversion).
bool ReadPicture(GimpImage* image, GimpDrawable* drawable, grp_tool::Picture& picture, std::string& note) {
    const gint width = gimp_drawable_get_width(drawable), height = gimp_drawable_get_height(drawable);
    // An indexed layer with alpha does not count as indexed here: its pixels are read as RGBA, so
    // the transparency option can deal with them.
    const bool indexed = gimp_drawable_is_indexed(drawable) && !gimp_drawable_has_alpha(drawable);
    GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
    const bool read = gimp_grp::ReadPixels(buffer, gimp_drawable_get_format(drawable), width, height, indexed, picture, note);
    // Released before the result is looked at, so the failing path does not leak the buffer.
    g_object_unref(buffer);
    if (!read) return false;
    if (picture.indexed) {
        gint count = 0;
        gsize bytes = 0;
        // The colormap is a new block that must be freed here; `count` is in colours, `bytes` in
        // bytes.
        guint8* colormap = gimp_palette_get_colormap(gimp_image_get_palette(image), babl_format("R'G'B' u8"), &count, &bytes);
        // A null colormap leaves the palette empty. Entry k starts at byte 3 * k, so colour 2 is
        // bytes 6, 7 and 8. The whole colormap is copied, without a cut at 128 colours.
        for (gint k = 0; colormap != nullptr && k < count; ++k) {
            picture.palette.push_back({colormap[3 * k], colormap[3 * k + 1], colormap[3 * k + 2], 255});
        }
        g_free(colormap);
    }
    return true;
}

// Runs one export. `result` stays null while all goes well; the first step that fails or is
// cancelled sets it, and the later steps check it and are skipped. From the point where the image
// may be a copy there is a single way out, so that the copy is deleted on failure too.
GimpValueArray* Export(GimpProcedure* procedure, GimpRunMode runMode, GimpImage* image, GFile* file,
                       GimpExportOptions* exportOptions, GimpMetadata*, GimpProcedureConfig* config, gpointer) {
    gegl_init(nullptr, nullptr);
    const char* path = g_file_peek_path(file);
    if (path == nullptr) return Failure(procedure, "GRP images are exported to local files only");
    // Runs with the last values count as not interactive, like scripted ones: no dialog opens and
    // the arguments decide.
    const bool interactive = runMode == GIMP_RUN_INTERACTIVE;
    if (interactive) gimp_ui_init(kBinary);

    // Layers merged into one, on a copy (the image in GIMP stays as it is).
    const GimpExportReturn exported = gimp_export_options_get_image(exportOptions, &image);
    GimpLayer** layers = gimp_image_get_layers(image);
    // The layer list ends with a null, so an image without layers gives an empty list and a null
    // drawable. Freeing the list leaves the layers themselves alone.
    GimpDrawable* drawable = layers != nullptr && layers[0] != nullptr ? GIMP_DRAWABLE(layers[0]) : nullptr;
    g_free(layers);
    const std::string name = gimp_grp::DisplayName(path);
    GimpValueArray* result = nullptr;
    if (drawable == nullptr) {
        result = Failure(procedure, name + ": the image has no layer. Nothing written.");
    } else {
        // An indexed picture without alpha keeps its indices, so there is nothing to ask and the
        // dialog is skipped.
        const bool needsOptions = !gimp_drawable_is_indexed(drawable) || gimp_drawable_has_alpha(drawable);
        if (needsOptions && interactive && !AskOptions(procedure, config, image, gimp_drawable_has_alpha(drawable))) {
            result = gimp_procedure_new_return_values(procedure, GIMP_PDB_CANCEL, nullptr);
        }
        // Read into a gboolean, which is as wide as an int; g_object_get would write past the end
        // of a C++ bool.
        gboolean replace = FALSE;
        g_object_get(config, "replace-palette", &replace, nullptr);
        grp_tool::Picture picture;
        std::string note;
        gimp_progress_init_printf("Exporting '%s'", name.c_str());
        // The size is checked before ReadPicture, so the pixels of an oversized picture are not
        // read into memory first.
        const std::string tooLarge =
            gimp_grp::TooLargeMessage(path, gimp_drawable_get_width(drawable), gimp_drawable_get_height(drawable));
        if (result == nullptr && !tooLarge.empty()) result = Failure(procedure, tooLarge);
        if (result == nullptr && !ReadPicture(image, drawable, picture, note)) {
            result = Failure(procedure, name + ": out of memory. Nothing written.");
        }
        if (result == nullptr) {
            const GimpDialogs dialogs(interactive, replace != FALSE);
            // The options are read from `config` only now, after the dialog has had its chance to
            // change them.
            gimp_grp::ExportResult outcome = gimp_grp::ExportGrp(path, picture, OptionsOf(config), dialogs, interactive);
            gimp_progress_update(1.0);
            // The note from reading the pixels goes first, as that step came before the save.
            // Notes are shown only when the picture was saved.
            if (!note.empty()) outcome.notes.insert(outcome.notes.begin(), note);
            if (outcome.status == gimp_grp::ExportStatus::kSaved) {
                if (!outcome.notes.empty()) {
                    std::string text = name + ":";
                    // The notes share one message, each on its own line: "a.grp:" and then "- "
                    // with the first note.
                    for (const std::string& line : outcome.notes) text += "\n- " + line;
                    g_message("%s", text.c_str());
                }
                result = gimp_procedure_new_return_values(procedure, GIMP_PDB_SUCCESS, nullptr);
            } else if (outcome.status == gimp_grp::ExportStatus::kDeclined && interactive) {
                result = gimp_procedure_new_return_values(procedure, GIMP_PDB_CANCEL, nullptr);  // the answer in the dialog
            } else {
                // This also covers a palette kept because "replace-palette" is false: nobody saw a
                // question, so a script gets an error rather than a silent cancel.
                result = Failure(procedure, outcome.message);
            }
        }
    }
    // Only a copy may be deleted. With any other return value, `image` is still the one open in
    // GIMP.
    if (exported == GIMP_EXPORT_EXPORT) gimp_image_delete(image);  // the export's copy
    return result;
}

// ---- the procedures -----------------------------------------------------------

GimpProcedure* MakeLoad(GimpPlugIn* plugIn) {
    GimpProcedure* procedure = gimp_load_procedure_new(plugIn, kLoadProc, GIMP_PDB_PROC_TYPE_PLUGIN, Load, nullptr, nullptr);
    gimp_procedure_set_menu_label(procedure, "GRP image");
    gimp_procedure_set_documentation(procedure, "Loads GRP images with their palette files",
                                     "Opens a GRP image as an indexed image of 128 colours, taken from the palette "
                                     "file beside it (NAME.pal); without one the colours are a grey ramp.",
                                     kLoadProc);
    gimp_procedure_set_attribution(procedure, kAuthors, kCopyright, "2026");
    gimp_file_procedure_set_format_name(GIMP_FILE_PROCEDURE(procedure), "GRP");
    // Extensions are given without a dot. No magic is registered, so a GRP file under another
    // extension is not recognised by itself.
    gimp_file_procedure_set_extensions(GIMP_FILE_PROCEDURE(procedure), "grp");
    return procedure;
}

// Each argument added here becomes a property of the config object. Its name is repeated as a
// plain string in OptionsOf, SetOptions, AskOptions and Export, so a renamed argument must be
// changed there too; the compiler will not notice.
GimpProcedure* MakeExport(GimpPlugIn* plugIn) {
    GimpProcedure* procedure =
        gimp_export_procedure_new(plugIn, kExportProc, GIMP_PDB_PROC_TYPE_PLUGIN, FALSE, Export, nullptr, nullptr);
    // The star admits each type with or without alpha.
    gimp_procedure_set_image_types(procedure, "RGB*, GRAY*, INDEXED*");
    gimp_procedure_set_menu_label(procedure, "GRP image");
    gimp_procedure_set_documentation(
        procedure, "Exports GRP images with their palette files",
        "Saves the image as a GRP image and its palette file (NAME.pal) beside it, the pair replaced as a whole. An "
        "indexed image without alpha keeps its indices, which must all be below 128. Any other picture is made a "
        "GRP picture by grp encode's colour steps with the options below, grp encode's own: without colors, a "
        "picture of more than 128 colours is refused, and without a transparency, one with pixels that are not "
        "opaque.",
        kExportProc);
    gimp_procedure_set_attribution(procedure, kAuthors, kCopyright, "2026");
    gimp_file_procedure_set_format_name(GIMP_FILE_PROCEDURE(procedure), "GRP");
    gimp_file_procedure_set_extensions(GIMP_FILE_PROCEDURE(procedure), "grp");
    // Layers are not among the capabilities, so GIMP merges them before Export takes the first
    // one. Alpha is listed so that it reaches the transparency option instead of being flattened
    // away.
    gimp_export_procedure_set_capabilities(GIMP_EXPORT_PROCEDURE(procedure),
                                           static_cast<GimpExportCapabilities>(
                                               GIMP_EXPORT_CAN_HANDLE_RGB | GIMP_EXPORT_CAN_HANDLE_GRAY |
                                               GIMP_EXPORT_CAN_HANDLE_INDEXED | GIMP_EXPORT_CAN_HANDLE_ALPHA),
                                           nullptr, nullptr, nullptr);

    // The default is the cautious one: a script that does not set this cannot replace an existing
    // palette file.
    gimp_procedure_add_boolean_argument(procedure, "replace-palette", "Replace palette",
                                        "An existing palette file, when not interactive: keep it and save nothing "
                                        "(the default) or replace it",
                                        FALSE, G_PARAM_READWRITE);
    gimp_procedure_add_int_argument(procedure, "colors", "Colo_urs",
                                    "Reduce a picture of more colours to at most this many (2-128), 5 bits a "
                                    "channel; 0: no reduction (such a picture is refused)",
                                    0, 128, 0, G_PARAM_READWRITE);
    // The nicks and ids must match kDitherNicks and the Dither enum, as SetOptions writes the nick
    // and OptionsOf reads the id. The transparency choice below is tied to its own table and enum
    // in the same way.
    gimp_procedure_add_choice_argument(
        procedure, "dither", "_Dither", "Dither when reducing colours",
        gimp_choice_new_with_values("none", 0, "None (pixel art)", nullptr, "ordered", 1, "Ordered", nullptr,
                                    "diffusion", 2, "Error diffusion", nullptr, nullptr),
        "none", G_PARAM_READWRITE);
    gimp_procedure_add_choice_argument(
        procedure, "transparency", "_Transparency", "Pixels that are not opaque",
        gimp_choice_new_with_values("none", 0, "Refuse them", nullptr, "composite", 1, "Composite over the colour",
                                    nullptr, "key", 2, "Key index below the alpha threshold", nullptr, nullptr),
        "none", G_PARAM_READWRITE);
    // The FALSE means the colour is chosen without alpha.
    gimp_procedure_add_color_from_string_argument(procedure, "background", "_Background",
                                                  "The colour to composite over, or the key index's palette colour",
                                                  FALSE, "#FFFFFF", G_PARAM_READWRITE);
    // At the default of 128, alpha 127 is transparent and 128 opaque; at the lowest value, 1, only
    // alpha 0 is transparent.
    gimp_procedure_add_int_argument(procedure, "alpha-threshold", "_Alpha threshold",
                                    "Key index: pixels whose alpha is below this are transparent, the rest opaque",
                                    1, 255, 128, G_PARAM_READWRITE);
    // The range ends at 127, the last index of a 128-colour palette.
    gimp_procedure_add_int_argument(procedure, "transparent-index", "_Key index",
                                    "Key index: the index of every transparent pixel, which no visible pixel gets",
                                    0, 127, 0, G_PARAM_READWRITE);
    return procedure;
}

}  // namespace

// The plug-in type, as GObject wants it.
struct GrpPlugIn {
    // The parent must be the first member: GObject casts between pointers to this struct and to
    // its parent.
    GimpPlugIn parent_instance;
};
struct GrpPlugInClass {
    // First member for the same reason, here for the class struct and its function table.
    GimpPlugInClass parent_class;
};
// The macro defines grp_plug_in_get_type, used at the end, and expects functions named
// grp_plug_in_init and grp_plug_in_class_init.
G_DEFINE_TYPE(GrpPlugIn, grp_plug_in, GIMP_TYPE_PLUG_IN)

static GList* grp_query_procedures(GimpPlugIn*) {
    // GIMP frees the list together with its strings, so it gets copies instead of the constants.
    return g_list_append(g_list_append(nullptr, g_strdup(kLoadProc)), g_strdup(kExportProc));
}

// GIMP calls this with a name from grp_query_procedures to get the procedure itself, both when
// registering the plug-in and when running it. Any other name gets null.
static GimpProcedure* grp_create_procedure(GimpPlugIn* plugIn, const gchar* name) {
    gegl_init(nullptr, nullptr);  // the export's default colour is a GeglColor
    if (std::strcmp(name, kLoadProc) == 0) return MakeLoad(plugIn);
    if (std::strcmp(name, kExportProc) == 0) return MakeExport(plugIn);
    return nullptr;
}

// The texts are English; there is no catalogue to look for.
static gboolean grp_set_i18n(GimpPlugIn*, const gchar*, gchar**, gchar**) { return FALSE; }

// Hooks the three functions into the class; GIMP reaches the rest of the code through them.
static void grp_plug_in_class_init(GrpPlugInClass* klass) {
    GimpPlugInClass* plugInClass = GIMP_PLUG_IN_CLASS(klass);
    plugInClass->query_procedures = grp_query_procedures;
    plugInClass->create_procedure = grp_create_procedure;
    plugInClass->set_i18n = grp_set_i18n;
}

// There is no state per instance, but the type macro needs the function to exist.
static void grp_plug_in_init(GrpPlugIn*) {}

// Supplies the program's main function, which makes the plug-in object from this type and talks to
// GIMP.
GIMP_MAIN(grp_plug_in_get_type())
