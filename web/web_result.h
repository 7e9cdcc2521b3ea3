// What one call of the page's module gives back: JSON for the page (facts,
// notes, refusals) and numbered byte blocks (files, pixels) that the script
// copies out of the module's memory before it frees the result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace grp_web {

struct WebResult {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    std::string text;  // json, dumped once the call is done
    std::vector<std::vector<std::uint8_t>> blobs;

    // Keeps `bytes` as the next block; its number, for the JSON.
    std::int64_t AddBlob(std::vector<std::uint8_t> bytes) {
        blobs.push_back(std::move(bytes));
        return static_cast<std::int64_t>(blobs.size()) - 1;
    }
};

// A file the page was handed: its name and bytes.
struct GrpFile {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

}  // namespace grp_web
