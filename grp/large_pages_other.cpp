// Systems without a large page hint of their own: nothing to ask for.
#include "grp/large_pages.h"

#include <cstdlib>

namespace grp {

void AdviseLargePages(void*, std::size_t) {}

void* AllocateLargeBlock(std::size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }

std::uint64_t LargeBlockBytes(std::uint64_t bytes) { return bytes; }

}  // namespace grp
