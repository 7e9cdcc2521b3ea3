// The name of a temporary file beside its target, for both file systems.
#pragma once

#include <cstdint>
#include <string>

namespace plugin {

// target + "." + tag + "-" + six letters or digits mixed from `seed` (what
// differs between calls and processes) and `attempt`.
std::string TemporaryName(const std::string& target, const char* tag, std::uint64_t seed, unsigned attempt);

}  // namespace plugin
