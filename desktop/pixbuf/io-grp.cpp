// The gdk-pixbuf loader module for GRP files. gdk-pixbuf chooses it by the
// MIME type image/x-grp (the glob *.grp of share/mime/packages/grp.xml),
// since GRP has no signature. It gives an RGB pixbuf in the colours of the
// palette file beside the image where the loader learns the file's name,
// else in the grey ramp; the option "palette" says which ("title.pal", or
// "grey ramp: " and why). A damaged file is a GError with the decoder's words.
//
// The name: gdk-pixbuf hands a module either an open FILE (the whole-file
// load of gdk_pixbuf_new_from_file) or bytes (the incremental load of
// GdkPixbufLoader, which every scaled or streamed load uses), never a name.
// The FILE's descriptor tells the name where the system can say it
// (open_file_name.h); bytes tell nothing, so those loads are grey.
// The module interface (GdkPixbufModule and its callbacks).
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "desktop/grp_desktop.h"
#include "desktop/pixbuf/open_file_name.h"

namespace {

// What a pixbuf holds: an int a side, and rows of three bytes a pixel whose
// stride is an int too.
grp::DecodeLimits PixbufLimits() {
    grp::DecodeLimits limits;
    limits.maxWidth = std::min<std::int64_t>(limits.maxWidth, (std::numeric_limits<int>::max() - 3) / 3);
    limits.maxRows = std::min<std::int64_t>(limits.maxRows, std::numeric_limits<int>::max());
    return limits;
}

std::uint64_t MaxFileBytes(const grp::DecodeLimits& limits) {
    return static_cast<std::uint64_t>(limits.maxPixels) + static_cast<std::uint64_t>(limits.maxRows) + 1;
}

void SetError(GError** error, GdkPixbufError code, const std::string& why) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, code, why.c_str());
}

// The picture in `bytes` as an RGB pixbuf in `palette`'s colours; nullptr
// with `error` set when the bytes are not a GRP picture or memory runs out.
// `size`, when given, is asked for the size first (GdkPixbufModuleSizeFunc);
// a size of 0 there means the caller wants no pixels, and nothing is made.
GdkPixbuf* MakePixbuf(const std::vector<std::uint8_t>& bytes, const grp_desktop::Palette& palette,
                      GdkPixbufModuleSizeFunc size, gpointer user_data, bool& skipped, GError** error) {
    skipped = false;
    const grp::DecodeLimits limits = PixbufLimits();
    grp::GrpSize measured;
    grp::DecodeResult result = grp_desktop::MeasurePicture(bytes.data(), bytes.size(), measured, limits);
    if (result.status != grp::GrpStatus::kOk) {
        SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, grp_desktop::DescribeReadFault(result, limits));
        return nullptr;
    }
    if (measured.width <= 0 || measured.height <= 0) {
        SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, grp_desktop::DescribeEmptyPicture(measured));
        return nullptr;
    }
    const int width = static_cast<int>(measured.width), height = static_cast<int>(measured.height);
    if (size != nullptr) {
        int askedWidth = width, askedHeight = height;
        size(&askedWidth, &askedHeight, user_data);
        if (askedWidth == 0 || askedHeight == 0) {
            skipped = true;
            return nullptr;
        }
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    if (pixbuf == nullptr) {
        SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory");
        return nullptr;
    }
    const auto stride = static_cast<std::ptrdiff_t>(gdk_pixbuf_get_rowstride(pixbuf));
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    // The indices go into the last third of each RGB row, and are widened
    // to colours from the left: pixel i's three bytes end at 3i + 2, before
    // the index of pixel i + 1 at 2 * width + i + 1, so nothing unread is
    // overwritten and no second picture-sized buffer is needed.
    const std::ptrdiff_t indexAt = 2 * static_cast<std::ptrdiff_t>(width);
    result = grp_desktop::DecodePicture(bytes.data(), bytes.size(), measured, pixels + indexAt, stride, limits);
    if (result.status != grp::GrpStatus::kOk) {
        g_object_unref(pixbuf);
        SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, grp_desktop::DescribeReadFault(result, limits));
        return nullptr;
    }
    for (int y = 0; y < height; ++y) {
        guchar* row = pixels + y * stride;
        for (std::ptrdiff_t x = 0; x < width; ++x) {
            const grp::Rgb& colour = palette.colours[row[indexAt + x]];
            row[3 * x] = colour.red;
            row[3 * x + 1] = colour.green;
            row[3 * x + 2] = colour.blue;
        }
    }
    gdk_pixbuf_set_option(pixbuf, "palette", grp_desktop::DescribePalette(palette).c_str());
    return pixbuf;
}

// ---- Whole-file load ---------------------------------------------------------

GdkPixbuf* ReadFile(FILE* file, GError** error) {
    const std::uint64_t maxBytes = MaxFileBytes(PixbufLimits());
    std::vector<std::uint8_t> bytes;
    try {
        std::uint8_t chunk[64 * 1024];
        for (;;) {
            const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
            if (got == 0) break;
            if (bytes.size() + got > maxBytes) {
                SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "larger than any GRP picture this loader takes");
                return nullptr;
            }
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
    } catch (const std::bad_alloc&) {
        SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory");
        return nullptr;
    }
    if (std::ferror(file)) {
        SetError(error, GDK_PIXBUF_ERROR_FAILED, "cannot read the file");
        return nullptr;
    }
    const std::string name = grp_desktop::NameOfOpenFile(fileno(file));
    const grp_desktop::Palette palette = grp_desktop::PaletteBeside(name);
    bool skipped = false;
    return MakePixbuf(bytes, palette, nullptr, nullptr, skipped, error);
}

// Nothing is thrown into gdk-pixbuf's C: memory that runs out is an error.
GdkPixbuf* LoadFile(FILE* file, GError** error) {
    try {
        return ReadFile(file, error);
    } catch (const std::bad_alloc&) {
        SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory");
        return nullptr;
    }
}

// ---- Incremental load ---------------------------------------------------------

struct Context {
    GdkPixbufModuleSizeFunc size = nullptr;
    GdkPixbufModulePreparedFunc prepared = nullptr;
    GdkPixbufModuleUpdatedFunc updated = nullptr;
    gpointer user_data = nullptr;
    std::vector<std::uint8_t> bytes;
    bool tooLarge = false;
};

gpointer BeginLoad(GdkPixbufModuleSizeFunc size, GdkPixbufModulePreparedFunc prepared,
                   GdkPixbufModuleUpdatedFunc updated, gpointer user_data, GError** error) {
    auto* context = new (std::nothrow) Context;
    if (context == nullptr) {
        SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory");
        return nullptr;
    }
    context->size = size;
    context->prepared = prepared;
    context->updated = updated;
    context->user_data = user_data;
    return context;
}

// GRP stores no size: the height is known only at the picture's end, so the
// bytes are gathered and the picture is made when the load stops.
gboolean LoadIncrement(gpointer data, const guchar* buffer, guint size, GError** error) {
    auto* context = static_cast<Context*>(data);
    if (context->bytes.size() + size > MaxFileBytes(PixbufLimits())) {
        SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "larger than any GRP picture this loader takes");
        context->tooLarge = true;
        return FALSE;
    }
    try {
        context->bytes.insert(context->bytes.end(), buffer, buffer + size);
    } catch (const std::bad_alloc&) {
        SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory");
        return FALSE;
    }
    return TRUE;
}

gboolean FinishLoad(Context* context, GError** error) {
    gboolean ok = FALSE;
    if (!context->tooLarge) {
        bool skipped = false;
        GdkPixbuf* pixbuf =
            MakePixbuf(context->bytes, grp_desktop::GreyPalette(), context->size, context->user_data, skipped, error);
        if (pixbuf != nullptr) {
            if (context->prepared != nullptr) context->prepared(pixbuf, nullptr, context->user_data);
            if (context->updated != nullptr)
                context->updated(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                                 context->user_data);
            g_object_unref(pixbuf);
            ok = TRUE;
        } else if (skipped) {
            ok = TRUE;  // the caller asked for the size only
        }
    } else {
        SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "larger than any GRP picture this loader takes");
    }
    return ok;
}

gboolean StopLoad(gpointer data, GError** error) {
    auto* context = static_cast<Context*>(data);
    gboolean ok = FALSE;
    try {
        ok = FinishLoad(context, error);
    } catch (const std::bad_alloc&) {
        SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory");
    }
    delete context;
    return ok;
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

void fill_vtable(GdkPixbufModule* module) {
    module->load = LoadFile;
    module->begin_load = BeginLoad;
    module->load_increment = LoadIncrement;
    module->stop_load = StopLoad;
}

void fill_info(GdkPixbufFormat* info) {
    // No signature: the MIME type chooses this loader.
    static GdkPixbufModulePattern signature[] = {{nullptr, nullptr, 0}};
    static gchar* mime_types[] = {const_cast<gchar*>("image/x-grp"), nullptr};
    static gchar* extensions[] = {const_cast<gchar*>("grp"), nullptr};
    info->name = const_cast<gchar*>("grp");
    info->signature = signature;
    info->description = const_cast<gchar*>("GRP image (palette indices; colours from the .pal file beside it)");
    info->mime_types = mime_types;
    info->extensions = extensions;
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = const_cast<gchar*>("MIT");
}

}  // extern "C"
