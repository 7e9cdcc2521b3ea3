#include "saver/temporary_name.h"

namespace plugin {

namespace {
constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
}

std::string MakeSaveId(std::uint64_t seed, unsigned attempt) {
    std::uint64_t x = seed ^ attempt * 0x9E3779B97F4A7C15u;
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDu;
    x ^= x >> 33;
    std::string id;
    for (std::size_t i = 0; i < kSaveIdLength; ++i, x /= 36) id += kDigits[x % 36];
    return id;
}

std::string IdAfter(std::string_view name, std::string_view prefix, bool ignoreCase) {
    if (name.size() != prefix.size() + kSaveIdLength) return {};
    const auto lower = [ignoreCase](char c) { return ignoreCase && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(name[i]) != lower(prefix[i])) return {};
    }
    const std::string_view id = name.substr(prefix.size());
    for (const char c : id) {
        if (std::string_view(kDigits).find(c) == std::string_view::npos) return {};
    }
    return std::string(id);
}

}  // namespace plugin
