// One memory budget for a run: every job reserves what reading and
// preparing its input will take before it allocates it, so that the jobs
// that run side by side (-j) stay within one total however large their
// pictures are. A job whose input needs more than the whole budget is
// refused; one that needs more than is free now waits for room.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace grp_tool {

// 2 GiB: room for the largest picture the tool reads (1 GiB of RGBA) and its
// preparation, one at a time, or many small ones side by side.
inline constexpr std::uint64_t kDefaultMemoryBudget = std::uint64_t{2} << 30;

class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t total) : total_(total) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    std::uint64_t total() const { return total_; }
    // The most that was reserved at once (for tests and reports).
    std::uint64_t peak() const;

private:
    friend class MemoryReservation;
    std::uint64_t total_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t used_ = 0;
    std::uint64_t peak_ = 0;
};

// What one job holds of a budget; given back when it goes. Without a budget
// (null) every request is granted.
class MemoryReservation {
public:
    explicit MemoryReservation(MemoryBudget* budget = nullptr) : budget_(budget) {}
    ~MemoryReservation() { Release(); }
    MemoryReservation(const MemoryReservation&) = delete;
    MemoryReservation& operator=(const MemoryReservation&) = delete;

    // Gives back what is held and takes from `budget` from now on.
    void Reset(MemoryBudget* budget) {
        Release();
        budget_ = budget;
    }

    enum class Result {
        kGranted,   // the reservation now holds at least `bytes`
        kTooLarge,  // `bytes` is more than the whole budget: it can never be granted
        kBusy,      // not free now (TryGrow only); what was held is still held
    };

    // Grows what is held to `bytes` if that fits now.
    Result TryGrow(std::uint64_t bytes);
    // Grows what is held to `bytes`, waiting for room while holding what it
    // has. Only for a job that cannot give its memory back (it reads a
    // stream, which cannot be read again); at most one such job may wait
    // at a time, or two could wait on each other.
    Result Grow(std::uint64_t bytes);
    // Gives back what is held, waits until `bytes` fit and takes them: a
    // job that waits holding nothing never blocks another.
    Result Acquire(std::uint64_t bytes);
    void Release();

    std::uint64_t held() const { return held_; }
    std::uint64_t total() const;
    bool limited() const { return budget_ != nullptr; }

private:
    void TakeLocked(std::uint64_t bytes);
    MemoryBudget* budget_;
    std::uint64_t held_ = 0;
};

}  // namespace grp_tool
