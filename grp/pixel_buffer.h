// Storage for decoded pixels: an owning byte buffer whose capacity is not
// initialised, so a decoder writes each pixel once instead of zeroing the
// picture first; large blocks ask for large pages (large_pages.h). It grows in place where the allocator can (large blocks are
// remapped, not copied, on Linux) and reports a failed allocation as false
// instead of throwing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

namespace grp {

class PixelBuffer {
public:
    using value_type = std::uint8_t;
    using iterator = std::uint8_t*;
    using const_iterator = const std::uint8_t*;

    PixelBuffer() = default;
    PixelBuffer(PixelBuffer&&) noexcept = default;
    PixelBuffer& operator=(PixelBuffer&&) noexcept = default;

    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    iterator begin() { return data(); }
    iterator end() { return data() + size_; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size_; }

    // Makes the capacity exactly `capacity` bytes (at least size()), keeping
    // the first size() bytes; the rest is uninitialised. False when memory
    // runs out; the buffer is then unchanged.
    [[nodiscard]] bool SetCapacity(std::size_t capacity);
    // Makes the capacity at least `capacity`, never less: the block grows in
    // place or is moved with what it holds (the pages a former use touched
    // stay touched; large blocks are remapped, not copied, on Linux). False
    // when memory runs out; the buffer is then unchanged.
    [[nodiscard]] bool Reserve(std::size_t capacity);
    // size <= capacity(); bytes from the old size on are whatever was written there.
    void SetSize(std::size_t size) { size_ = size; }
    // A copy of `count` bytes. False when memory runs out (the buffer is then empty).
    [[nodiscard]] bool Assign(const std::uint8_t* bytes, std::size_t count);
    void Clear() { size_ = 0; }

    friend bool operator==(const PixelBuffer& a, std::span<const std::uint8_t> b);
    friend bool operator==(const PixelBuffer& a, const PixelBuffer& b) {
        return a == std::span<const std::uint8_t>(b.data(), b.size());
    }

private:
    [[nodiscard]] bool Reallocate(std::size_t capacity);

    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t, Free> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace grp
