#include "grp/byte_sink.h"

#include <algorithm>
#include <new>

namespace grp {

ByteSink::ByteSink(std::FILE* file)
    : owned_(new (std::nothrow) std::uint8_t[kBufferBytes]), file_(file) {
    buffer_ = owned_ ? owned_.get() : spare_;
    capacity_ = owned_ ? kBufferBytes : kMaxReserve;
    failed_ = owned_ == nullptr || file == nullptr;
}

// The memory form writes straight into the vector: its end is grown by a
// buffer's worth at a time, and Finish() trims what was not used.
ByteSink::ByteSink(std::vector<std::uint8_t>& memory) : memory_(&memory), kept_(memory.size()) {
    buffer_ = spare_;
    capacity_ = kMaxReserve;
    GrowMemory();
}

ByteSink::ByteSink(PixelBuffer& memory) : pixels_(&memory), kept_(memory.size()) {
    buffer_ = spare_;
    capacity_ = kMaxReserve;
    GrowMemory();
}

ByteSink::~ByteSink() {
    if (buffer_ == spare_) return;
    if (memory_ != nullptr) memory_->resize(kept_ + used_);  // drop the unused end
    if (pixels_ != nullptr) pixels_->SetSize(kept_ + used_);
}

void ByteSink::GrowMemory() {
    if (pixels_ != nullptr) {
        // Room left of a buffer's worth is used as it is; less grows the
        // block by half (geometric: each byte is moved a bounded number of times).
        pixels_->SetSize(kept_);
        const std::size_t capacity = pixels_->capacity();
        std::size_t want = capacity - kept_ >= kBufferBytes ? capacity : capacity + capacity / 2;
        if (want < kept_ + kBufferBytes) want = kept_ + kBufferBytes;
        if (!pixels_->Reserve(want)) {
            failed_ = true;
            buffer_ = spare_;
            capacity_ = kMaxReserve;
            return;
        }
        buffer_ = pixels_->data() + kept_;
        capacity_ = pixels_->capacity() - kept_;
        return;
    }
    try {
        memory_->resize(kept_ + kBufferBytes);
        buffer_ = memory_->data() + kept_;
        capacity_ = kBufferBytes;
    } catch (...) {
        failed_ = true;
        buffer_ = spare_;
        capacity_ = kMaxReserve;
    }
}

void ByteSink::Drain() {
    if (memory_ != nullptr || pixels_ != nullptr) {
        if (!failed_) {
            kept_ += used_;
            GrowMemory();
        }
    } else if (!failed_ && used_ > 0) {
        failed_ = std::fwrite(buffer_, 1, used_, file_) != used_;
    }
    used_ = 0;
}

void ByteSink::Append(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        if (used_ == capacity_) Drain();
        const std::size_t n = std::min(capacity_ - used_, count);
        std::copy(bytes, bytes + n, buffer_ + used_);
        used_ += n;
        bytes += n;
        count -= n;
    }
}

bool ByteSink::Finish() {
    if (memory_ != nullptr || pixels_ != nullptr) {
        if (!failed_) kept_ += used_;
        used_ = 0;
        if (memory_ != nullptr) memory_->resize(kept_);  // shrinking: never throws
        if (pixels_ != nullptr) pixels_->SetSize(kept_);
        buffer_ = spare_;
        capacity_ = kMaxReserve;
        return !failed_;
    }
    Drain();
    if (!failed_) failed_ = std::fflush(file_) != 0;
    return !failed_;
}

}  // namespace grp
