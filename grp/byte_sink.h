// Buffered, append-only byte output for the encoders, in three forms: over a
// FILE* opened "wb", into a std::vector (grown a zero-filled step at a time),
// or into a PixelBuffer (grown geometrically, never zero-filled: the output
// is written once). A failed write or flush is never
// hidden: it sets a sticky flag, later output is dropped, and Finish() reports
// it. Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "grp/pixel_buffer.h"

namespace grp {

class ByteSink {
public:
    static constexpr std::size_t kBufferBytes = std::size_t{1} << 18;
    // The most that one Reserve() may ask for.
    static constexpr std::size_t kMaxReserve = 1024;

    explicit ByteSink(std::FILE* file);
    explicit ByteSink(std::vector<std::uint8_t>& memory);
    // Appends to `memory` (from its size on).
    explicit ByteSink(PixelBuffer& memory);
    ByteSink(const ByteSink&) = delete;
    ByteSink& operator=(const ByteSink&) = delete;
    ~ByteSink();

    void Put(std::uint8_t b) {
        if (used_ == capacity_) Drain();
        buffer_[used_++] = b;
    }
    void Put2(std::uint8_t a, std::uint8_t b) {
        if (capacity_ - used_ < 2) Drain();
        buffer_[used_] = a;
        buffer_[used_ + 1] = b;
        used_ += 2;
    }
    void Append(const std::uint8_t* bytes, std::size_t count);

    // Room for at least `count` bytes (count <= kMaxReserve): write them at
    // the returned pointer, then hand the end of what was written to Commit().
    std::uint8_t* Reserve(std::size_t count) {
        if (capacity_ - used_ < count) Drain();
        return buffer_ + used_;
    }
    void Commit(const std::uint8_t* end) { used_ = static_cast<std::size_t>(end - buffer_); }
    // The bytes that may be written at Reserve()'s pointer: at least what
    // it was asked for, often the rest of the buffer.
    [[nodiscard]] std::size_t Room() const { return capacity_ - used_; }

    // Writes out what is buffered and, for a file, flushes the stream (a full
    // disk often shows only there). True when every byte reached its target.
    // Call it once, after the last output.
    [[nodiscard]] bool Finish();
    [[nodiscard]] bool failed() const { return failed_; }

private:
    void Drain();
    void GrowMemory();

    std::unique_ptr<std::uint8_t[]> owned_;
    // Where output collects: owned_ (file form), the vector's end (memory
    // form), or spare_ once the sink has failed, to keep writes in bounds.
    std::uint8_t* buffer_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    std::uint8_t spare_[kMaxReserve] = {};
    std::FILE* file_ = nullptr;
    std::vector<std::uint8_t>* memory_ = nullptr;
    PixelBuffer* pixels_ = nullptr;
    std::size_t kept_ = 0;  // memory forms: bytes of the vector or buffer that hold output
    bool failed_ = false;
};

}  // namespace grp
