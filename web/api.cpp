// The module's entry points for the page's script. Each call makes one
// WebResult; the script reads its JSON and blocks, then frees it. Nothing is
// kept between calls, and nothing is thrown out of the module.
#include <emscripten/emscripten.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "web/convert.h"
#include "web/view.h"
#include "web/web_result.h"

using grp_web::GrpFile;
using grp_web::WebResult;

namespace {

GrpFile FileOf(const char* name, const std::uint8_t* data, std::size_t size) {
    return GrpFile{name, std::vector<std::uint8_t>(data, data + size)};
}

// The JSON dumped; names that are not UTF-8 come out with U+FFFD.
WebResult* Finish(WebResult* result) {
    result->text = result->json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return result;
}

}  // namespace

extern "C" {

// Decodes a GRP file with its palette file (hasPalette 0: none).
EMSCRIPTEN_KEEPALIVE WebResult* grp_web_view(const char* grpName, const std::uint8_t* grp, std::size_t grpSize,
                                             const char* paletteName, const std::uint8_t* palette,
                                             std::size_t paletteSize, int hasPalette) {
    try {
        auto* result = new WebResult;
        const GrpFile grpFile = FileOf(grpName, grp, grpSize);
        const GrpFile paletteFile = hasPalette ? FileOf(paletteName, palette, paletteSize) : GrpFile{};
        result->json["ok"] = grp_web::ViewGrp(grpFile, hasPalette ? &paletteFile : nullptr, true, *result);
        return Finish(result);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}


// Converts the pictures a request names (see convert.h), in the module's
// current folder, where the script has put them.
EMSCRIPTEN_KEEPALIVE WebResult* grp_web_convert(const char* requestJson) {
    try {
        auto* result = new WebResult;
        const nlohmann::json request = nlohmann::json::parse(requestJson, nullptr, false);
        if (request.is_discarded() || !request.is_object()) {
            result->json["error"] = "the page's request is not JSON";
        } else {
            grp_web::ConvertPictures(request, *result);
        }
        return Finish(result);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}


// The palette file's name for an image file's name (malloc'ed; the caller frees it).
EMSCRIPTEN_KEEPALIVE char* grp_web_palette_name(const char* imageName) {
    try {
        const std::string name = grp_web::PaletteNameFor(imageName);
        char* out = static_cast<char*>(std::malloc(name.size() + 1));
        if (out != nullptr) std::memcpy(out, name.c_str(), name.size() + 1);
        return out;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

EMSCRIPTEN_KEEPALIVE const char* grp_web_json(const WebResult* result) { return result->text.c_str(); }

EMSCRIPTEN_KEEPALIVE int grp_web_blob_count(const WebResult* result) { return static_cast<int>(result->blobs.size()); }

EMSCRIPTEN_KEEPALIVE const std::uint8_t* grp_web_blob(const WebResult* result, int k) {
    return result->blobs[static_cast<std::size_t>(k)].data();
}

EMSCRIPTEN_KEEPALIVE std::size_t grp_web_blob_size(const WebResult* result, int k) {
    return result->blobs[static_cast<std::size_t>(k)].size();
}

EMSCRIPTEN_KEEPALIVE void grp_web_free(WebResult* result) { delete result; }

}  // extern "C"
