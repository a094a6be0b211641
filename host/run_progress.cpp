/*
 * Runs a display thread that wakes on a timer or on the destructor's stop signal and rewrites one
 * terminal line; mutex_ guards stop_, and the join orders the thread's write of shown_ before the
 * destructor reads it.
 */
#include "host/run_progress.h"

#include <unistd.h>

#include <chrono>

#include "platform/kernel/sim_kernel.h"

namespace kxhost {

RunProgress::RunProgress(uint64_t start, uint64_t end, std::FILE* err, uint32_t afterMs, uint32_t everyMs,
                         std::function<uint64_t()> now)
    : start_(start),
      end_(end),
      err_(err),
      now_(now ? std::move(now) : std::function<uint64_t()>(kxsim::NowFromAnyThread)) {
    // Without a thread nothing is printed, and the destructor has nothing to stop.
    if (err_ == nullptr || isatty(fileno(err_)) == 0) return;
    thread_ = std::thread([this, afterMs, everyMs] { Loop(afterMs, everyMs); });
}

RunProgress::~RunProgress() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    // The line goes when the run ends: what follows starts on a clean line.
    if (shown_) {
        std::fprintf(err_, "\r\033[K");
        std::fflush(err_);
    }
}

void RunProgress::Loop(uint32_t afterMs, uint32_t everyMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before sleeping too, so an early stop is not missed.
    if (wake_.wait_for(lock, std::chrono::milliseconds(afterMs), [this] { return stop_; })) return;
    // 1e7 units of 100 ns make a second: 30,000,000 is 3.0 s.
    const double total = static_cast<double>(end_ > start_ ? end_ - start_ : 0) / 1e7;
    do {
        const uint64_t now = now_();
        const double reached = static_cast<double>(now > start_ ? now - start_ : 0) / 1e7;
        std::fprintf(err_, "\r\033[Kwlansim: %.1f s of %.0f s of virtual time", reached, total);
        std::fflush(err_);
        shown_ = true;
    } while (!wake_.wait_for(lock, std::chrono::milliseconds(everyMs), [this] { return stop_; }));
}

}  // namespace kxhost
