#include "gimp/grp-texts.h"

#include <glib.h>

#include <string_view>

#include "saver/texts.h"

namespace gimp_grp {

std::string Utf8FromCp932(const char* text) {
    gchar* utf8 = g_convert_with_fallback(text, -1, "UTF-8", "CP932", "?", nullptr, nullptr, nullptr);
    if (utf8 == nullptr) return text;  // no CP932 converter: the bytes as they are
    std::string result = utf8;
    g_free(utf8);
    return result;
}

std::string DisplayName(const char* filename) {
    gchar* name = g_filename_display_name(filename);
    std::string result = name;
    g_free(name);
    return result;
}

std::string OverwriteQuestion(const char* paletteName) {
    // The frame is CP932, the name the file system's: each converted on its own.
    const std::string_view question = plugin::kOverwriteQuestion;
    const std::size_t at = question.find("%s");
    return Utf8FromCp932(std::string(question.substr(0, at)).c_str()) + DisplayName(paletteName) +
           Utf8FromCp932(std::string(question.substr(at + 2)).c_str());
}

}  // namespace gimp_grp
