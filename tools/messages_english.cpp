// The tool's texts where no message catalogue is built: English only.
#include <clocale>

#include "tools/messages.h"

namespace grp_tool {

void StartMessages() { std::setlocale(LC_ALL, ""); }

bool Translated() { return false; }

std::string Tr(const char* english, std::initializer_list<std::string_view> args) { return FillIn(english, args); }

}  // namespace grp_tool
