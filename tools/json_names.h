// A name in a JSON object: the name (bytes that are not UTF-8 replaced when
// dumped), and beside it, for such a name, its bytes in hex ("file_bytes").
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/names.h"

namespace grp_tool {

inline void PutJsonName(nlohmann::ordered_json& j, const char* key, const std::string& name) {
    j[key] = name;
    if (!IsUtf8(name)) j[std::string(key) + "_bytes"] = HexBytes(name);
}

}  // namespace grp_tool
