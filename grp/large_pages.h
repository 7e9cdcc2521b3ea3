// Asks the operating system to back a large block with large pages where it
// offers them (fewer page faults and TLB misses when a decoder fills a
// picture). A hint only: nothing changes in what the block holds. One file
// per platform, chosen by CMake.
#pragma once

#include <cstddef>
#include <cstdint>

namespace grp {

// Blocks smaller than this are left alone.
inline constexpr std::size_t kLargePageBlock = std::size_t{4} << 20;

void AdviseLargePages(void* block, std::size_t bytes);

// Blocks from this size on are made of whole large pages by AllocateLargeBlock.
inline constexpr std::size_t kWholeLargePagesBlock = std::size_t{1} << 20;

// A block of at least `bytes` (at least 1) that is filled once, front to
// back: from kWholeLargePagesBlock on, where the platform offers large
// pages, it starts and ends on a large page and asks for them, so that
// every page fault is a large one (the last page's unused end costs at
// most one large page); else what std::malloc gives. Free it with
// std::free. Null when memory runs out.
void* AllocateLargeBlock(std::size_t bytes);

// The bytes AllocateLargeBlock(bytes) takes: what a memory budget counts
// for such a block (the whole last large page, which its filling touches).
std::uint64_t LargeBlockBytes(std::uint64_t bytes);

}  // namespace grp
