// The message catalogues compiled into the program (grp.exe, which has no
// gettext): the user's language chosen as gettext chooses it, then, where
// the environment names none, the user's Windows UI language.
#include <clocale>
#include <cstdlib>

#include "tools/message_catalogue.h"
#include "tools/messages.h"
#include "tools/platform.h"

namespace grp_tool {

namespace {

// The catalogue of the run: chosen once by StartMessages, before any thread
// starts; read only after that.
MessageCatalogue& Active() {
    static MessageCatalogue catalogue;
    return catalogue;
}

const char* Environment(const char* name) { return std::getenv(name); }

}  // namespace

void StartMessages() {
    std::setlocale(LC_ALL, "");
    for (const std::string& language : MessageLanguages(Environment, SystemUiLanguage())) {
        if (language.empty()) return;  // "C" in the list: English
        for (const EmbeddedCatalogue& catalogue : EmbeddedCatalogues()) {
            if (language == catalogue.language && Active().Load(catalogue.bytes)) return;
        }
    }
}

std::string Tr(const char* english, std::initializer_list<std::string_view> args) {
    const char* translated = Active().Find(english);
    return FillIn(translated != nullptr ? translated : english, args);
}

}  // namespace grp_tool
