// Transparent huge pages: the part of the block that covers whole 2 MiB
// pages is marked; the kernel fills it with huge pages on first touch when
// its setting is "madvise" or "always".
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "grp/large_pages.h"

namespace grp {

void AdviseLargePages(void* block, std::size_t bytes) {
    if (bytes < kLargePageBlock) return;
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(kHuge - 1);
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;

bool WholeLargePages(std::uint64_t bytes) { return bytes >= kWholeLargePagesBlock && bytes <= SIZE_MAX - kHuge; }

}  // namespace

void* AllocateLargeBlock(std::size_t bytes) {
    if (!WholeLargePages(bytes)) return std::malloc(bytes == 0 ? 1 : bytes);
    const std::size_t whole = (bytes + kHuge - 1) & ~(kHuge - 1);
    void* block = std::aligned_alloc(kHuge, whole);
    if (block != nullptr) (void)madvise(block, whole, MADV_HUGEPAGE);
    return block;
}

std::uint64_t LargeBlockBytes(std::uint64_t bytes) {
    return WholeLargePages(bytes) ? (bytes + kHuge - 1) & ~std::uint64_t{kHuge - 1} : bytes;
}

}  // namespace grp
