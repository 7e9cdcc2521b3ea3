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

// The longest file name (one path component) most file systems hold: 255
// bytes on POSIX systems (NAME_MAX), 255 UTF-16 units on Windows.
inline constexpr std::size_t kMaxComponentBytes = 255;

// `target` + `suffix`, in the folder of `target`. When that name would be
// longer than kMaxComponentBytes, the target's name is cut to its first 200
// bytes (fewer when that would split a UTF-8 character) and marked with six letters or digits mixed from the whole of it
// ("<first 200 bytes>~k3x9q2.tmp-ID"), so that every target the system
// holds has companions it holds too, and two targets never share them.
std::string Beside(const std::string& target, const std::string& suffix);

inline std::string TemporaryName(const std::string& target, const std::string& id) {
    return Beside(target, ".tmp-" + id);
}
inline std::string AsideName(const std::string& palette, const std::string& id) { return Beside(palette, ".old-" + id); }
inline std::string LockName(const std::string& palette) { return Beside(palette, ".lock"); }

// The identifier when `name` is `prefix` followed by one ("" otherwise;
// `prefix` as TemporaryName(target, "") or AsideName(palette, "") gives it);
// with `ignoreCase`, ASCII letters of the prefix match in either case (as
// Windows compares names).
std::string IdAfter(std::string_view name, std::string_view prefix, bool ignoreCase);

}  // namespace plugin
