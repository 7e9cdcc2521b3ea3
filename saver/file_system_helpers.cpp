// The free functions of file_system.h over the platform's file system.
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "saver/file_system.h"
#include "saver/temporary_name.h"

namespace plugin {

namespace {
constexpr std::uint64_t kMultiplier = 0x9FB21C651E98DF25u;
std::uint64_t Mix(std::uint64_t state, std::uint64_t word) {
    state ^= word * kMultiplier;
    return (state << 29 | state >> 35) * 0xC2B2AE3D27D4EB4Fu;
}
}  // namespace

// Eight bytes at a time, little-endian, whatever the pieces: bytes that do
// not fill a word wait in `pending_`.
void ContentHash::Add(const void* data, std::size_t count) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    total_ += count;
    while (count > 0 && pendingBytes_ != 0) {
        pending_ |= std::uint64_t{*bytes++} << (8 * pendingBytes_);
        --count;
        if (++pendingBytes_ == 8) {
            state_ = Mix(state_, pending_);
            pending_ = 0;
            pendingBytes_ = 0;
        }
    }
    for (; count >= 8; bytes += 8, count -= 8) {
        // One load a word (the byte loop was not made one, and halved the speed).
        std::uint64_t word;
        std::memcpy(&word, bytes, sizeof word);
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
        state_ = Mix(state_, word);
    }
    for (; count > 0; --count) pending_ |= std::uint64_t{*bytes++} << (8 * pendingBytes_++);
}

std::uint64_t ContentHash::Value() const {
    std::uint64_t x = Mix(Mix(state_, pending_ | std::uint64_t{pendingBytes_} << 56), total_);
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDu;
    return x ^ x >> 33;
}

// Each function uses a PlatformFileSystem of its own for the one call; an open temporary's state
// lives in the caller's TemporaryFile.
int CheckReplaceable(const char* path) { return PlatformFileSystem().CheckReplaceable(path); }

int CreateTemporaryBeside(const std::string& target, const char* tag, TemporaryFile& temp) {
    PlatformFileSystem files;
    int error = EEXIST;
    // Only a name already taken is tried again, with a new id; after 100 such names the result is
    // EEXIST.
    for (unsigned attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        error = files.Create(target + "." + tag + "-" + MakeSaveId(files.Seed(), attempt), temp);
    }
    return error;
}

int FinishTemporary(TemporaryFile& temp, bool toDisk) { return PlatformFileSystem().Finish(temp, toDisk); }

int MoveIntoPlace(const char* from, const char* to) { return PlatformFileSystem().Rename(from, to); }

int RemoveFile(const char* path) { return PlatformFileSystem().Remove(path); }

}  // namespace plugin
