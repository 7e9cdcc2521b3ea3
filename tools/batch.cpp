#include "tools/batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

#include "tools/names.h"
#include "tools/platform.h"

namespace grp_tool {

namespace {

using Clock = std::chrono::steady_clock;

// The progress line: drawn on standard error once the batch is older than
// a second, at most ten times a second; cleared before other output.
class ProgressLine {
public:
    ProgressLine(std::ostream& err, std::size_t total, bool wanted)
        : err_(err), total_(total), on_(wanted && IsTerminal(StdStream::kErr)), sharesOut_(on_ && IsTerminal(StdStream::kOut)) {}
    // `now`: at once (after other lines were printed), else at most ten times a second.
    void Show(std::size_t done, const std::string& name, bool now = false) {
        if (!on_) return;
        const Clock::time_point time = Clock::now();
        // `now` lifts only the 100 ms spacing: a batch younger than a second still draws nothing.
        if (time - start_ < std::chrono::seconds(1) || (!now && time - drawn_ < std::chrono::milliseconds(100))) return;
        drawn_ = time;
        std::string shown = QuoteName(name);
        // A long name keeps its tail: 80 quoted characters become "..." and the last 57, 60 in
        // all.
        if (shown.size() > 60) shown = "..." + shown.substr(shown.size() - 57);
        err_ << "\r\033[K" << done << "/" << total_ << " " << shown << std::flush;
        visible_ = true;
    }
    // Before `out` text (when standard output is the same terminal) or `err` text.
    void ClearFor(bool out, bool err) {
        if ((out && sharesOut_) || err) Clear();
    }
    bool visible() const { return visible_; }
    void Clear() {
        if (!visible_) return;
        err_ << "\r\033[K" << std::flush;
        visible_ = false;
    }

private:
    std::ostream& err_;
    std::size_t total_;
    bool on_;
    bool sharesOut_;
    bool visible_ = false;
    Clock::time_point start_ = Clock::now();
    Clock::time_point drawn_{};
};

struct Buffers {
    std::ostringstream out, err;
    bool done = false;
};

}  // namespace

unsigned DefaultJobs() {
    // hardware_concurrency may return 0 when the count cannot be told; the default is then one
    // thread.
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

void RunBatch(const Batch& batch) {
    std::ostream& out = *batch.out;
    std::ostream& err = *batch.err;
    if (batch.live) {
        for (std::size_t k = 0; k < batch.count; ++k) batch.work(k, out, err);
        return;
    }
    ProgressLine progress(err, batch.count, batch.progress);
    std::vector<Buffers> buffers(batch.count);
    std::mutex mutex;
    std::condition_variable allPrinted;
    std::atomic<std::size_t> next{0};
    std::size_t finished = 0, current = 0, printed = 0;
    bool printing = false;  // a thread prints or draws the progress line; the others leave it to that one
    // With `lock` held: prints the inputs that are done, in input order,
    // unless another thread is at it (it prints them then); writes with the
    // lock released. Whichever thread ends an input prints, so that no
    // thread wakes another for each input.
    const auto print = [&](std::unique_lock<std::mutex>& lock, bool draw) {
        if (printing) return;
        printing = true;
        if (draw) progress.Show(finished, batch.name(current));
        while (printed < batch.count && buffers[printed].done) {
            Buffers& done = buffers[printed];
            lock.unlock();
            const std::string text = done.out.str(), errors = done.err.str();
            const bool wasVisible = progress.visible();
            progress.ClearFor(!text.empty(), !errors.empty());
            // The report stream first, flushed, so that a terminal shows both in order.
            if (!text.empty()) out << text << std::flush;
            if (!errors.empty()) err << errors << std::flush;
            done.out.str({});
            done.err.str({});
            lock.lock();
            ++printed;
            if (wasVisible && !progress.visible()) progress.Show(finished, batch.name(current), true);
        }
        printing = false;
        if (printed == batch.count) allPrinted.notify_all();
    };
    const auto worker = [&] {
        for (;;) {
            const std::size_t k = next.fetch_add(1);
            if (k >= batch.count) return;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                current = std::max(current, k);
            }
            batch.work(k, buffers[k].out, buffers[k].err);
            std::unique_lock<std::mutex> lock(mutex);
            buffers[k].done = true;
            ++finished;
            print(lock, false);
        }
    };
    const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, batch.jobs), batch.count));
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
    {
        // This thread draws the progress line while the inputs are worked on.
        std::unique_lock<std::mutex> lock(mutex);
        while (printed < batch.count) {
            allPrinted.wait_for(lock, std::chrono::milliseconds(100));
            if (printed < batch.count) print(lock, true);
        }
    }
    for (std::thread& t : pool) t.join();
    progress.Clear();
}

}  // namespace grp_tool
