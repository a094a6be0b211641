// A long run's progress on a terminal: the virtual time reached, rewritten in place on one line of stderr
// while the run goes on, and wiped when it ends. Only where stderr is a terminal: a report captured to a
// file or a pipe never holds it, and nothing of the run depends on it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

namespace kxhost {

class RunProgress {
  public:
    // A run from virtual time `start` to `end` (100 ns units); the line shows once the run has taken
    // `afterMs` of wall time, and then every `everyMs`. `now` reads the virtual time from the display's own
    // thread (the kernel's, by default).
    RunProgress(uint64_t start, uint64_t end, std::FILE* err = stderr, uint32_t afterMs = 3000, uint32_t everyMs = 500,
                std::function<uint64_t()> now = {});
    ~RunProgress();
    RunProgress(const RunProgress&) = delete;
    RunProgress& operator=(const RunProgress&) = delete;

    // Whether it shows anything (stderr is a terminal).
    bool Active() const { return thread_.joinable(); }

  private:
    void Loop(uint32_t afterMs, uint32_t everyMs);

    uint64_t start_, end_;
    std::FILE* err_;
    std::function<uint64_t()> now_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool shown_ = false;
    std::thread thread_;
};

}  // namespace kxhost
