#include "grp/large_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// A large block holds every byte asked for, and what a memory budget counts
// for it (LargeBlockBytes) covers the block as made: whole large pages, on
// a large page's boundary, where the platform makes them; else the bytes.
TEST(LargeBlock, HoldsItsBytesAndCountsWhatItTakes) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    const std::uint64_t sizes[] = {0,        1,           4095,        kMiB - 1,        kMiB,
                                   kMiB + 1, 2 * kMiB,    2 * kMiB + 1, 5 * kMiB + 3, 16 * kMiB};
    for (const std::uint64_t bytes : sizes) {
        const std::uint64_t counted = grp::LargeBlockBytes(bytes);
        EXPECT_GE(counted, bytes) << bytes;
        if (bytes < grp::kWholeLargePagesBlock) {
            EXPECT_EQ(counted, bytes) << bytes;
        }
        auto* block = static_cast<std::uint8_t*>(grp::AllocateLargeBlock(static_cast<std::size_t>(bytes)));
        ASSERT_NE(block, nullptr) << bytes;
        if (counted != bytes) {
            EXPECT_EQ(counted % (2 * kMiB), 0u) << bytes;
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % (2 * kMiB), 0u) << bytes;
        }
        if (bytes != 0) {
            std::memset(block, 0x5A, static_cast<std::size_t>(bytes));  // the sanitizers check the end
            EXPECT_EQ(block[bytes - 1], 0x5A);
        }
        std::free(block);
    }
}

}  // namespace
