// What the plug-ins for GIMP 2.10 (file-grp.cpp) and GIMP 3 (file-grp3.cpp)
// share around GIMP's pixel buffers: GEGL, babl and the progress bar are the
// same in both; only the calls that reach a drawable differ.
#pragma once

#include <libgimp/gimp.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "gimp/grp-load.h"
#include "imageio/picture.h"

namespace gimp_grp {

// Rows per step of the progress bar and of each copy between GIMP's buffer and ours.
inline constexpr gint kBandRows = 256;

// A loaded GRP's indices into an indexed layer's buffer as they are
// (`format`: the layer's own, or null for the buffer's), the progress bar
// going to its end.
inline void PutIndices(GeglBuffer* buffer, const Babl* format, const LoadedGrp& picture) {
    for (gint top = 0; top < picture.height; top += kBandRows) {
        const gint rows = std::min(kBandRows, picture.height - top);
        gegl_buffer_set(buffer, GEGL_RECTANGLE(0, top, picture.width, rows), 0, format,
                        picture.indices.data() + static_cast<std::size_t>(top) * static_cast<std::size_t>(picture.width),
                        GEGL_AUTO_ROWSTRIDE);
        gimp_progress_update(static_cast<gdouble>(top + rows) / picture.height);
    }
    gimp_progress_update(1.0);
}

// The channel type of a format that is not 8 bits a channel, in words
// ("16-bit integer"); empty for 8 bits.
inline std::string PrecisionName(const Babl* format) {
    const char* type = babl_get_name(babl_format_get_type(format, 0));
    if (std::strcmp(type, "u8") == 0) return {};
    if (std::strcmp(type, "u16") == 0) return "16-bit integer";
    if (std::strcmp(type, "u32") == 0) return "32-bit integer";
    if (std::strcmp(type, "half") == 0) return "16-bit floating-point";
    if (std::strcmp(type, "float") == 0) return "32-bit floating-point";
    if (std::strcmp(type, "double") == 0) return "64-bit floating-point";
    return type;
}

// A drawable of `width` x `height` in `own` format, whose pixels `buffer`
// holds, as the tool's picture: its indices when `indexed` (the caller adds
// the colormap), else RGBA at 8 bits a channel (16-bit and floating-point
// channels converted by GEGL, which `note` then says). The progress bar goes
// to its half. False when the memory cannot be had.
inline bool ReadPixels(GeglBuffer* buffer, const Babl* own, gint width, gint height, bool indexed,
                       grp_tool::Picture& picture, std::string& note) {
    picture.width = width;
    picture.height = height;
    picture.indexed = indexed;
    picture.stride = indexed ? grp_tool::IndexedStride(width) : static_cast<std::size_t>(width) * 4;
    picture.storage = grp_tool::AllocatePixels(picture.stride * static_cast<std::size_t>(height));
    if (!picture.storage) return false;
    picture.pixels = picture.storage.get();
    const Babl* format = indexed ? own : babl_format("R'G'B'A u8");
    if (!indexed) {
        const std::string precision = PrecisionName(own);
        if (!precision.empty()) note = "its " + precision + " channels converted to 8 bits a channel";
    }
    for (gint top = 0; top < height; top += kBandRows) {
        const gint rows = std::min(kBandRows, height - top);
        gegl_buffer_get(buffer, GEGL_RECTANGLE(0, top, width, rows), 1.0, format,
                        picture.storage.get() + static_cast<std::size_t>(top) * picture.stride,
                        static_cast<gint>(picture.stride), GEGL_ABYSS_NONE);
        gimp_progress_update(0.5 * (top + rows) / height);
    }
    return true;
}

}  // namespace gimp_grp
