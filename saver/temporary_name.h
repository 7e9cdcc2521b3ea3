// The names of the files one save makes beside its targets. All of a save's
// files carry one identifier, so that a later save can tell which belong
// together:
//   pic.GRP.tmp-ID   the new image, complete once the new palette is in place
//   pic.pal.tmp-ID   the new palette; while it exists the save has not replaced anything
//   pic.pal.old-ID   a second name of the old palette while it is replaced
//   pic.pal.lock     the lock that one save of the pair holds at a time
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plugin {

inline constexpr std::size_t kSaveIdLength = 6;

// Six letters or digits mixed from `seed` (what differs between calls and
// processes) and `attempt`.
std::string MakeSaveId(std::uint64_t seed, unsigned attempt);

inline std::string TemporaryName(const std::string& target, const std::string& id) { return target + ".tmp-" + id; }
inline std::string AsideName(const std::string& palette, const std::string& id) { return palette + ".old-" + id; }
inline std::string LockName(const std::string& palette) { return palette + ".lock"; }

// The identifier when `name` is `prefix` followed by one ("" otherwise);
// with `ignoreCase`, ASCII letters of the prefix match in either case (as
// Windows compares names).
std::string IdAfter(std::string_view name, std::string_view prefix, bool ignoreCase);

}  // namespace plugin
