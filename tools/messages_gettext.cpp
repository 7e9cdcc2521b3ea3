// The message catalogue through gettext (glibc's libintl).
#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>

#include "tools/messages.h"

#ifndef GRP_LOCALEDIR
#error "GRP_LOCALEDIR must name the installed locale folder"
#endif

namespace grp_tool {

namespace {

constexpr const char* kDomain = "grp";

// The catalogue's folder: GRP_LOCALEDIR from the environment, the build
// tree's locale/ beside the binary, or the installed folder.
std::string LocaleFolder() {
    if (const char* dir = std::getenv("GRP_LOCALEDIR"); dir != nullptr && *dir != '\0') return dir;
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const std::filesystem::path beside = self.parent_path() / "locale";
        if (std::filesystem::is_directory(beside, ec)) return beside.string();
    }
    return GRP_LOCALEDIR;
}

}  // namespace

void StartMessages() {
    std::setlocale(LC_ALL, "");
    bindtextdomain(kDomain, LocaleFolder().c_str());
}

bool Translated() {
    // dgettext hands back the text it was given when the catalogue has no translation.
    static const char* const kProbe = "yes";
    return dgettext(kDomain, kProbe) != kProbe;
}

std::string Tr(const char* english, std::initializer_list<std::string_view> args) {
    return FillIn(dgettext(kDomain, english), args);
}

}  // namespace grp_tool
