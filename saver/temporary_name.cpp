#include "saver/temporary_name.h"

namespace plugin {

namespace {
constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
}

std::string MakeSaveId(std::uint64_t seed, unsigned attempt) {
    // The product is formed before the XOR, so attempt 0 leaves the seed unchanged.
    std::uint64_t x = seed ^ attempt * 0x9E3779B97F4A7C15u;
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDu;
    x ^= x >> 33;
    std::string id;
    for (std::size_t i = 0; i < kSaveIdLength; ++i, x /= 36) id += kDigits[x % 36];
    return id;
}

std::string Beside(const std::string& target, const std::string& suffix) {
    const std::size_t cut = target.find_last_of("\\/");
    const std::size_t start = cut == std::string::npos ? 0 : cut + 1;
    // Decided by the longest suffix of its kind (an identifier's full length), so that
    // the prefix without an identifier is the same one.
    const std::size_t suffixBytes = suffix.size() < 5 + kSaveIdLength ? 5 + kSaveIdLength : suffix.size();
    if (target.size() - start + suffixBytes <= kMaxComponentBytes) return target + suffix;
    std::uint64_t hash = 14695981039346656037u;  // FNV-1a over the whole name
    for (std::size_t i = start; i < target.size(); ++i) hash = (hash ^ static_cast<unsigned char>(target[i])) * 1099511628211u;
    // Cut before a UTF-8 character that the 200th byte would split (before
    // its continuation bytes), so that the name stays valid text.
    std::size_t cut200 = start + 200;
    while (cut200 > start && (static_cast<unsigned char>(target[cut200]) & 0xC0) == 0x80) --cut200;
    return target.substr(0, cut200) + "~" + MakeSaveId(hash, 0) + suffix;
}

std::string IdAfter(std::string_view name, std::string_view prefix, bool ignoreCase) {
    // This exact length keeps the indexing below in bounds.
    if (name.size() != prefix.size() + kSaveIdLength) return {};
    const auto lower = [ignoreCase](char c) { return ignoreCase && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(name[i]) != lower(prefix[i])) return {};
    }
    const std::string_view id = name.substr(prefix.size());
    // Identifiers must be lower case even with `ignoreCase`.
    for (const char c : id) {
        if (std::string_view(kDigits).find(c) == std::string_view::npos) return {};
    }
    return std::string(id);
}

}  // namespace plugin
