// The kernel's scheduled callbacks: the callable holder (in place or on the heap, moved, destroyed once) and
// the queue of due callbacks (many due at once run in the order they were scheduled).
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/sim_callback.h"
#include "platform/kernel/sim_kernel.h"

namespace test_callback {

// Counts its live copies in `alive`, and its runs in `runs`; `pad` sets its size.
template <size_t kPad>
struct Probe {
    std::shared_ptr<int> alive;
    int* runs;
    std::array<char, kPad> pad{};
    void operator()() { ++*runs; }
};

// Both forms: one that fits in place and one that goes to the heap. Each runs, survives moves, and its
// capture is released exactly once (by the last holder, or by a reset).
TEST(Callback, HoldsRunsAndReleasesInPlaceAndOnTheHeap) {
    auto check = [](auto probe, const char* what) {
        SCOPED_TRACE(what);
        auto alive = std::make_shared<int>(0);
        int runs = 0;
        probe.alive = alive;
        probe.runs = &runs;
        {
            kxsim::Callback a(std::move(probe));
            probe.alive.reset();
            EXPECT_EQ(alive.use_count(), 2);
            ASSERT_TRUE(a);
            a();
            kxsim::Callback b(std::move(a));
            EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): a moved-from holder is empty
            b();
            kxsim::Callback c;
            c = std::move(b);
            c();
            EXPECT_EQ(runs, 3);
            EXPECT_EQ(alive.use_count(), 2);  // one capture, whatever the moves
            c = nullptr;
            EXPECT_FALSE(c);
            EXPECT_EQ(alive.use_count(), 1);  // released by the reset
            kxsim::Callback d(Probe<8>{alive, &runs});
            EXPECT_EQ(alive.use_count(), 2);
        }
        EXPECT_EQ(alive.use_count(), 1);  // released by the destructor
    };
    static_assert(sizeof(Probe<8>) <= kxsim::Callback::kInline);
    static_assert(sizeof(Probe<200>) > kxsim::Callback::kInline);
    check(Probe<8>{}, "in place");
    check(Probe<200>{}, "on the heap");
}

// An empty std::function or null function pointer is no callback; a set one is.
TEST(Callback, EmptyFunctionsAreEmpty) {
    EXPECT_FALSE(kxsim::Callback(std::function<void()>()));
    EXPECT_FALSE(kxsim::Callback(static_cast<void (*)()>(nullptr)));
    EXPECT_FALSE(kxsim::Callback(nullptr));
    EXPECT_FALSE(kxsim::Callback());
    int runs = 0;
    kxsim::Callback f(std::function<void()>([&runs] { ++runs; }));
    ASSERT_TRUE(f);
    f();
    static int plainRuns = 0;
    kxsim::Callback p(+[] { ++plainRuns; });
    ASSERT_TRUE(p);
    p();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(plainRuns, 1);
}

// More callbacks due at one time than the queue of due callbacks first holds, queued while others wait
// in it (its ring wraps and grows): they run in the order they were scheduled, each once.
TEST(Callback, ManyDueAtOnceRunInScheduleOrder) {
    kxsim::KernelStart(7);
    std::vector<int> order;
    std::vector<int> want;
    const uint64_t t0 = kxsim::Now();
    for (int round = 0; round < 3; ++round) {
        const int count = 10 + 25 * round;  // 10, 35, 60 at once
        for (int i = 0; i < count; ++i) {
            const int tag = round * 100 + i;
            kxsim::ScheduleAt(t0 + kxsim::Ms(1 + round), [&order, tag] { order.push_back(tag); });
            want.push_back(tag);
        }
    }
    // One due with the first round that queues more behind the ones already due.
    kxsim::ScheduleAt(t0 + kxsim::Ms(1), [&order] {
        for (int i = 0; i < 20; ++i) kxsim::ScheduleAfter(0, [&order, i] { order.push_back(1000 + i); });
    });
    kxsim::RunFor(kxsim::Ms(10));
    kxsim::KernelStop();
    // The first round, then the 20 queued by its last callback (due at once, behind it), then the others.
    std::vector<int> expect(want.begin(), want.begin() + 10);
    for (int i = 0; i < 20; ++i) expect.push_back(1000 + i);
    expect.insert(expect.end(), want.begin() + 10, want.end());
    EXPECT_EQ(order, expect);
}

// An id names its own callback only: once that one ran or was cancelled, a callback that took its place
// in the queue is not cancelled by it; a live id cancels once; 0 and unknown ids cancel nothing.
TEST(Callback, StaleIdsCancelNothing) {
    kxsim::KernelStart(8);
    std::vector<std::string> ran;
    const uint64_t first = kxsim::ScheduleAfter(kxsim::Ms(1), [&ran] { ran.push_back("first"); });
    kxsim::RunFor(kxsim::Ms(2));
    const uint64_t second = kxsim::ScheduleAfter(kxsim::Ms(1), [&ran] { ran.push_back("second"); });
    const uint64_t third = kxsim::ScheduleAfter(kxsim::Ms(1), [&ran] { ran.push_back("third"); });
    EXPECT_NE(first, second);
    EXPECT_FALSE(kxsim::CancelScheduled(first));  // ran: its place now holds another
    EXPECT_FALSE(kxsim::CancelScheduled(0));
    EXPECT_FALSE(kxsim::CancelScheduled(second ^ (uint64_t{1} << 40)));
    EXPECT_TRUE(kxsim::CancelScheduled(third));
    EXPECT_FALSE(kxsim::CancelScheduled(third));
    const uint64_t fourth = kxsim::ScheduleAfter(kxsim::Ms(1), [&ran] { ran.push_back("fourth"); });
    EXPECT_FALSE(kxsim::CancelScheduled(third));  // cancelled: its place now holds the fourth
    kxsim::RunFor(kxsim::Ms(2));
    EXPECT_FALSE(kxsim::CancelScheduled(fourth));
    kxsim::KernelStop();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "fourth"}));
}

}  // namespace test_callback
