// The lock of the model's own bookkeeping (pool blocks, framework handles, the bus, the medium, the chip's
// state): every context runs on the host's OS thread one at a time, so it is never contended in a run and
// costs an exchange to take and a store to give back (an OS mutex costs several times that on every call,
// thousands of times per virtual second). Where a test drives the model from more than one OS thread it
// still excludes: a contended lock yields until it is free. Not recursive, like std::mutex.
#pragma once

#include <sched.h>

#include <atomic>

namespace kxsim {

class ModelMutex {
  public:
    void lock() noexcept {
        while (held_.exchange(true, std::memory_order_acquire)) {
            while (held_.load(std::memory_order_relaxed)) sched_yield();
        }
    }
    bool try_lock() noexcept { return !held_.exchange(true, std::memory_order_acquire); }
    void unlock() noexcept { held_.store(false, std::memory_order_release); }

  private:
    std::atomic<bool> held_{false};
};

}  // namespace kxsim
