#include "saver/temporary_name.h"

namespace plugin {

std::string TemporaryName(const std::string& target, const char* tag, std::uint64_t seed, unsigned attempt) {
    std::uint64_t x = seed ^ attempt * 0x9E3779B97F4A7C15u;
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDu;
    x ^= x >> 33;
    static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = target + "." + tag + "-";
    for (int i = 0; i < 6; ++i, x /= 36) name += kDigits[x % 36];
    return name;
}

}  // namespace plugin
