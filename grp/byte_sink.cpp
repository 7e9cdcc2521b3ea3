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

ByteSink::ByteSink(std::vector<std::uint8_t>& memory)
    : owned_(new (std::nothrow) std::uint8_t[kBufferBytes]), memory_(&memory) {
    buffer_ = owned_ ? owned_.get() : spare_;
    capacity_ = owned_ ? kBufferBytes : kMaxReserve;
    failed_ = owned_ == nullptr;
}

void ByteSink::Drain() {
    if (!failed_ && used_ > 0) {
        if (file_ != nullptr) {
            failed_ = std::fwrite(buffer_, 1, used_, file_) != used_;
        } else {
            try {
                memory_->insert(memory_->end(), buffer_, buffer_ + used_);
            } catch (...) {
                failed_ = true;
            }
        }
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
    Drain();
    if (!failed_ && file_ != nullptr) failed_ = std::fflush(file_) != 0;
    return !failed_;
}

}  // namespace grp
