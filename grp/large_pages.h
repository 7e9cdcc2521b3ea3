// Asks the operating system to back a large block with large pages where it
// offers them (fewer page faults and TLB misses when a decoder fills a
// picture). A hint only: nothing changes in what the block holds. One file
// per platform, chosen by CMake.
#pragma once

#include <cstddef>

namespace grp {

// Blocks smaller than this are left alone.
inline constexpr std::size_t kLargePageBlock = std::size_t{4} << 20;

void AdviseLargePages(void* block, std::size_t bytes);

}  // namespace grp
