/*
 * Fills numbered placeholders in a single pass, so braces inside an argument are not expanded
 * again: "{2} {1}" with a and b gives "b a".
 */
#include "tools/messages.h"

namespace grp_tool {

std::string FillIn(std::string_view text, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(text.size() + 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{' && i + 2 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9' && text[i + 2] == '}') {
            const auto k = static_cast<std::size_t>(text[i + 1] - '1');
            // A number beyond the arguments leaves nothing in the output.
            if (k < args.size()) out += *(args.begin() + k);
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

}  // namespace grp_tool
