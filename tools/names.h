// File names in the tool's lines. A name is bytes; one that holds a control
// character or bytes that are not UTF-8 is quoted the way GNU tools quote
// for a shell ('a'$'\n''b'), so that every report stays one line and two
// names never print alike. Other names are printed as they are.
#pragma once

#include <string>
#include <string_view>

namespace grp_tool {

std::string QuoteName(std::string_view name);

// True when `text` is well-formed UTF-8.
bool IsUtf8(std::string_view text);

// The bytes of `text` in lower-case hexadecimal, two digits a byte.
std::string HexBytes(std::string_view text);

}  // namespace grp_tool
