/*
 * Manages one malloc block whose capacity and used size are tracked apart. SetCapacity aims for an
 * exact capacity, Reserve only grows, and Assign replaces the contents; growth that must keep
 * bytes goes through Reallocate.
 */
#include "grp/pixel_buffer.h"

#include <cstring>

#include "grp/large_pages.h"

namespace grp {

bool PixelBuffer::SetCapacity(std::size_t capacity) {
    // Shrinking never cuts contents: with 100 bytes used, a request for 40 becomes 100.
    if (capacity < size_) capacity = size_;
    if (capacity == capacity_) return true;
    if (capacity == 0) {
        bytes_.reset();
        capacity_ = 0;
        return true;
    }
    if (size_ == 0) {  // nothing to keep: the old block goes first, nothing is copied
        bytes_.reset();
        capacity_ = 0;
        bytes_.reset(static_cast<std::uint8_t*>(std::malloc(capacity)));
        // On failure the old block is already gone and the buffer has capacity 0.
        if (!bytes_) return false;
        capacity_ = capacity;
        AdviseLargePages(bytes_.get(), capacity_);
        return true;
    }
    return Reallocate(capacity);
}

bool PixelBuffer::Reserve(std::size_t capacity) {
    if (capacity <= capacity_) return true;
    if (capacity_ == 0) return SetCapacity(capacity);
    // Even at size 0 this takes realloc, so bytes already written past size_ survive.
    return Reallocate(capacity);
}

bool PixelBuffer::Reallocate(std::size_t capacity) {
    void* moved = std::realloc(bytes_.get(), capacity);
    // A failed realloc leaves the old block valid and still owned by bytes_.
    if (moved == nullptr) return false;
    (void)bytes_.release();  // realloc has taken it over
    bytes_.reset(static_cast<std::uint8_t*>(moved));
    const bool grew = capacity > capacity_;
    capacity_ = capacity;
    if (grew) AdviseLargePages(bytes_.get(), capacity_);
    return true;
}

bool PixelBuffer::Assign(const std::uint8_t* bytes, std::size_t count) {
    // Zeroing the size first lets SetCapacity free before allocating, and leaves the buffer empty
    // on failure. The source must not lie inside this buffer.
    size_ = 0;
    if (count > capacity_ && !SetCapacity(count)) return false;
    if (count > 0) std::memcpy(data(), bytes, count);
    size_ = count;
    return true;
}

bool operator==(const PixelBuffer& a, std::span<const std::uint8_t> b) {
    return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace grp
