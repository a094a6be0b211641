// A periodic callback (SchedulePeriodic) runs as a callback that schedules itself anew at the end of each
// run would: the same runs at the same times, in the same order among the other callbacks, while the
// runs that would do nothing cost no event. The oracle is that self-scheduling form, run on the same
// seeded world of callbacks (many due exactly on the period's instants, stalls that make runs late,
// a periodic cancelled halfway).
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/kernel/sim_kernel.h"

namespace test_periodic {

constexpr uint64_t kTick = 10000;  // 1 ms

// A seeded world: callbacks that log, schedule more callbacks (often exactly on millisecond instants) and
// hand items to two tickers, which take every item they hold at each run and log its return 1-3 ms later.
struct World {
    bool periodic;
    std::mt19937_64 rng;
    std::vector<std::string> log;
    std::deque<int> held[2];
    int nextItem = 0;
    int events = 0;
    bool ticking[2] = {false, false};
    uint64_t ids[2] = {0, 0};

    World(bool periodicForm, uint64_t seed) : periodic(periodicForm), rng(seed) {}

    void Log(const std::string& what) { log.push_back(what + "@" + std::to_string(kxsim::Now())); }

    uint64_t Delay() {
        switch (rng() % 5) {
            case 0:
                return kTick * (rng() % 4);  // on an instant of the first ticker
            case 1:
                return kTick * (rng() % 3) + kTick * 4 / 10;  // on an instant of the second
            case 2:
                return 0;
            default:
                return rng() % (5 * kTick);
        }
    }

    void Event(int id) {
        Log("e" + std::to_string(id));
        const uint64_t r = rng() % 10;
        if (r < 3) held[rng() % 2].push_back(nextItem++);
        if (r == 3) KeStallExecutionProcessor(static_cast<ULONG>(rng() % 2500));  // the clock moves on
        const int more = events < 400 ? static_cast<int>(rng() % 3) : 0;
        for (int i = 0; i < more; ++i) Schedule();
    }

    void Schedule() {
        const int id = events++;
        kxsim::ScheduleAfter(Delay(), [this, id] { Event(id); });
    }

    void Tick(int which) {
        if (held[which].empty()) return;
        std::string took = "t" + std::to_string(which) + ":";
        while (!held[which].empty()) {
            const int item = held[which].front();
            held[which].pop_front();
            took += " " + std::to_string(item);
            kxsim::ScheduleAfter(kTick * (1 + item % 3), [this, item] { Log("r" + std::to_string(item)); });
        }
        Log(took);
    }

    void Start(int which) {
        ticking[which] = true;
        if (periodic) {
            ids[which] = kxsim::SchedulePeriodic(
                kTick, [this, which] { Tick(which); }, [this, which] { return held[which].empty(); });
            return;
        }
        auto tick = std::make_shared<std::function<void()>>();
        *tick = [this, which, weak = std::weak_ptr<std::function<void()>>(tick)] {
            Tick(which);
            if (auto t = weak.lock()) ids[which] = kxsim::ScheduleAfter(kTick, *t);
        };
        selfTicks.push_back(tick);
        ids[which] = kxsim::ScheduleAfter(kTick, *tick);
    }

    void Stop(int which) {
        ticking[which] = false;
        if (periodic)
            kxsim::CancelPeriodic(ids[which]);
        else
            kxsim::CancelScheduled(ids[which]);
    }

    std::vector<std::shared_ptr<std::function<void()>>> selfTicks;
};

// With `oneTicker` only the first ticker runs: the kernel has a single periodic callback from start to end
// (it passes idle runs over without its list of several).
std::vector<std::string> RunWorld(bool periodic, uint64_t seed, bool hostStalls, bool oneTicker) {
    kxsim::KernelStart(seed);
    World w(periodic, seed);
    w.Start(0);
    kxsim::RunFor(kTick * 4 / 10);
    if (!oneTicker) w.Start(1);
    for (int i = 0; i < 8; ++i) w.Schedule();
    for (int step = 0; step < 40; ++step) {
        kxsim::RunFor(kTick * 5 + (step % 3) * kTick / 2);
        if (hostStalls) KeStallExecutionProcessor(1700);  // at PASSIVE_LEVEL: due callbacks run late
        if (step == 20 && !oneTicker) w.Stop(1);
        if (step % 7 == 0) w.Schedule();
    }
    w.Stop(0);
    kxsim::RunFor(10 * kTick);  // the returns still due
    kxsim::KernelStop();
    return w.log;
}

struct Case {
    uint64_t seed;
    bool hostStalls;
    bool oneTicker;
};

TEST(SchedulePeriodic, RunsAsACallbackThatSchedulesItselfAnew) {
    const Case cases[] = {{1, false, false}, {2, false, false}, {3, true, false}, {4, true, false},
                          {5, false, false}, {6, true, false},  {7, false, true}, {8, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed) + (c.hostStalls ? ", host stalls" : "") +
                     (c.oneTicker ? ", one ticker" : ""));
        const auto oracle = RunWorld(false, c.seed, c.hostStalls, c.oneTicker);
        const auto periodic = RunWorld(true, c.seed, c.hostStalls, c.oneTicker);
        ASSERT_GT(oracle.size(), 100u);  // the world did run: events, takes and returns
        EXPECT_EQ(periodic, oracle);
    }
}

}  // namespace test_periodic

namespace test_periodic {

// A periodic callback's runs passed over while it was idle key its next run as the run before it would
// have: after a callback scheduled before that run, for the same instant. The callback, scheduled at
// 0.5 ms for 3 ms, runs before the periodic callback's run at 3 ms, which then finds the work it left.
TEST(SchedulePeriodic, APassedOverRunKeysTheNextAfterCallbacksScheduledBeforeIt) {
    for (const bool oneTicker : {true, false}) {
        SCOPED_TRACE(oneTicker ? "one periodic callback" : "two periodic callbacks");
        kxsim::KernelStart(1);
        std::vector<std::string> log;
        bool work = false;
        kxsim::SchedulePeriodic(
            kTick,
            [&] {
                log.push_back("tick" + std::string(work ? " with work" : "") + "@" + std::to_string(kxsim::Now()));
                work = false;
            },
            [&] { return !work; });
        if (!oneTicker)
            kxsim::SchedulePeriodic(
                100 * kTick, [] {}, [] { return true; });
        kxsim::RunFor(kTick / 2);
        kxsim::ScheduleAfter(3 * kTick - kTick / 2, [&] {
            log.push_back("work@" + std::to_string(kxsim::Now()));
            work = true;
        });
        kxsim::RunFor(5 * kTick);
        kxsim::KernelStop();
        const std::vector<std::string> expected = {"work@" + std::to_string(3 * kTick),
                                                   "tick with work@" + std::to_string(3 * kTick)};
        EXPECT_EQ(log, expected);
    }
}

}  // namespace test_periodic
