/*
 * Keeps the sum of all reservations within the budget's total, making jobs wait on freed_ until a
 * Release makes room. The budget's mutex guards used_ and peak_, while total_ is read without it
 * because it never changes. A reservation's own held_ is also read outside the lock, so one
 * reservation must not be used by two threads at once.
 */
#include "imageio/memory_budget.h"

#include <algorithm>

namespace grp_tool {

std::uint64_t MemoryBudget::peak() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return peak_;
}

std::uint64_t MemoryReservation::total() const { return budget_ == nullptr ? UINT64_MAX : budget_->total_; }

// With the budget's mutex held: held_ becomes `bytes` (never less).
void MemoryReservation::TakeLocked(std::uint64_t bytes) {
    budget_->used_ += bytes - held_;
    held_ = bytes;
    budget_->peak_ = std::max(budget_->peak_, budget_->used_);
}

MemoryReservation::Result MemoryReservation::TryGrow(std::uint64_t bytes) {
    if (budget_ == nullptr || bytes <= held_) return Result::kGranted;
    if (bytes > budget_->total_) return Result::kTooLarge;
    const std::lock_guard<std::mutex> lock(budget_->mutex_);
    // used_ already includes held_, so that is taken out first: with total 100, used 70 and held
    // 20, growing to 50 just fits and 60 is busy.
    if (budget_->used_ - held_ + bytes > budget_->total_) return Result::kBusy;
    TakeLocked(bytes);
    return Result::kGranted;
}

MemoryReservation::Result MemoryReservation::Grow(std::uint64_t bytes) {
    if (budget_ == nullptr || bytes <= held_) return Result::kGranted;
    if (bytes > budget_->total_) return Result::kTooLarge;
    std::unique_lock<std::mutex> lock(budget_->mutex_);
    budget_->freed_.wait(lock, [&] { return budget_->used_ - held_ + bytes <= budget_->total_; });
    TakeLocked(bytes);
    return Result::kGranted;
}

MemoryReservation::Result MemoryReservation::Acquire(std::uint64_t bytes) {
    if (budget_ == nullptr) return Result::kGranted;
    if (bytes > budget_->total_) return Result::kTooLarge;
    // Must come before the lock, since Release takes the same mutex. It leaves held_ at 0, so the
    // wait below need not subtract it.
    Release();
    std::unique_lock<std::mutex> lock(budget_->mutex_);
    budget_->freed_.wait(lock, [&] { return budget_->used_ + bytes <= budget_->total_; });
    TakeLocked(bytes);
    return Result::kGranted;
}

void MemoryReservation::Release() {
    if (budget_ == nullptr || held_ == 0) return;
    {
        const std::lock_guard<std::mutex> lock(budget_->mutex_);
        budget_->used_ -= held_;
        held_ = 0;
    }
    // Waiters want different amounts, so all are woken and each tests its own condition again.
    budget_->freed_.notify_all();
}

}  // namespace grp_tool
