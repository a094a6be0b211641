// The simulated kernel: hand-over at waits, virtual time, DPCs, IRQL rules, determinism.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/ndis.h"
#include "platform/trace/trace.h"
#include "platform/trace/trace_host.h"

namespace test_kernel {

class KernelTest : public ::testing::Test {
  protected:
    void SetUp() override { kxsim::KernelStart(42); }
    void TearDown() override { kxsim::KernelStop(); }
};

struct Ctx {
    KEVENT ev;
    std::vector<std::string>* log;
    int count = 0;
};

TEST_F(KernelTest, ThreadRunsOnlyWhenCreatorBlocks) {
    std::vector<std::string> log;
    Ctx c{{}, &log};
    KeInitializeEvent(&c.ev, SynchronizationEvent, FALSE);
    HANDLE h;
    PsCreateSystemThread(
        &h, 0, nullptr, nullptr, nullptr,
        [](PVOID p) {
            auto* c = static_cast<Ctx*>(p);
            c->log->push_back("thread start");
            KeWaitForSingleObject(&c->ev, Executive, KernelMode, FALSE, nullptr);
            c->log->push_back("thread woke");
        },
        &c);
    log.push_back("creator continues");
    kxsim::RunFor(kxsim::Ms(1));
    log.push_back("creator back");
    KeSetEvent(&c.ev, 0, FALSE);
    log.push_back("creator set event");
    PVOID obj;
    ASSERT_EQ(ObReferenceObjectByHandle(h, 0, nullptr, KernelMode, &obj, nullptr), STATUS_SUCCESS);
    ZwClose(h);
    KeWaitForSingleObject(obj, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(obj);
    std::vector<std::string> want = {"creator continues", "thread start", "creator back", "creator set event",
                                     "thread woke"};
    EXPECT_EQ(log, want);
}

// Starts a system thread on the routine and lets the caller go on (the thread runs when the caller blocks).
void StartThread(PKSTART_ROUTINE routine, PVOID context) {
    HANDLE h;
    ASSERT_EQ(PsCreateSystemThread(&h, 0, nullptr, nullptr, nullptr, routine, context), STATUS_SUCCESS);
    ZwClose(h);
}

// Threads blocked on one event, in the order they blocked: a notification event wakes them all in that
// order, a synchronization event one at a time from the first; a wait for all of two objects ends only when
// both are signalled (a lone waiter whose wait is not satisfied stays blocked).
struct Waiter {
    PVOID objects[2];
    ULONG count;
    std::vector<int>* woke;
    int id;
};

void StartWaiter(Waiter* w) {
    HANDLE h;
    ASSERT_EQ(PsCreateSystemThread(
                  &h, 0, nullptr, nullptr, nullptr,
                  [](PVOID p) {
                      auto* w = static_cast<Waiter*>(p);
                      if (w->count == 1) {
                          KeWaitForSingleObject(w->objects[0], Executive, KernelMode, FALSE, nullptr);
                      } else {
                          KeWaitForMultipleObjects(w->count, w->objects, WaitAll, Executive, KernelMode, FALSE,
                                                   nullptr);
                      }
                      w->woke->push_back(w->id);
                  },
                  w),
              STATUS_SUCCESS);
    ZwClose(h);
    kxsim::RunFor(kxsim::Ms(1));  // it runs until it blocks
}

TEST_F(KernelTest, AnEventWakesItsWaitersInTheOrderTheyBlocked) {
    struct Case {
        const char* name;
        EVENT_TYPE type;
        std::vector<std::vector<int>> wokeAfterEachSet;
    };
    const Case cases[] = {
        {"notification", NotificationEvent, {{0, 1, 2}}},
        {"synchronization", SynchronizationEvent, {{0}, {0, 1}, {0, 1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KEVENT ev;
        KeInitializeEvent(&ev, c.type, FALSE);
        std::vector<int> woke;
        Waiter w[3];
        for (int i = 0; i < 3; ++i) {
            w[i] = Waiter{{&ev, nullptr}, 1, &woke, i};
            StartWaiter(&w[i]);
        }
        EXPECT_TRUE(woke.empty());
        for (const auto& want : c.wokeAfterEachSet) {
            KeSetEvent(&ev, 0, FALSE);
            kxsim::RunFor(kxsim::Ms(1));
            EXPECT_EQ(woke, want);
        }
    }
    // One waiter for all of two events.
    KEVENT a, b;
    KeInitializeEvent(&a, NotificationEvent, FALSE);
    KeInitializeEvent(&b, SynchronizationEvent, FALSE);
    std::vector<int> woke;
    Waiter both{{&a, &b}, 2, &woke, 7};
    StartWaiter(&both);
    KeSetEvent(&a, 0, FALSE);
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_TRUE(woke.empty()) << "one of the two is not enough";
    KeSetEvent(&b, 0, FALSE);
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_EQ(woke, std::vector<int>{7});
    EXPECT_EQ(b.Header.SignalState, 0) << "the synchronization event was taken by the wait";
}

TEST_F(KernelTest, WaitTimesOutOnTheVirtualClock) {
    KEVENT ev;
    KeInitializeEvent(&ev, NotificationEvent, FALSE);
    uint64_t t0 = kxsim::Now();
    LARGE_INTEGER to;
    to.QuadPart = -static_cast<int64_t>(kxsim::Ms(250));
    EXPECT_EQ(KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, &to), STATUS_TIMEOUT);
    EXPECT_EQ(kxsim::Now() - t0, kxsim::Ms(250));
}

// Timed waits end at their own deadlines whichever of them ends first and however: the earliest one
// satisfied early (the kernel's earliest deadline must move on to the next), a later one satisfied, and a
// shorter one started after the earliest deadline was known.
TEST_F(KernelTest, TimedWaitsTimeOutAtTheirDeadlinesAsOthersEnd) {
    struct Timed {
        KEVENT ev;
        uint64_t ms;
        int64_t endedAtMs = -1;
        NTSTATUS status = STATUS_PENDING;
    };
    auto start = [](Timed* w) {
        KeInitializeEvent(&w->ev, NotificationEvent, FALSE);
        StartThread(
            [](PVOID p) {
                auto* w = static_cast<Timed*>(p);
                LARGE_INTEGER to;
                to.QuadPart = -static_cast<int64_t>(kxsim::Ms(w->ms));
                w->status = KeWaitForSingleObject(&w->ev, Executive, KernelMode, FALSE, &to);
                w->endedAtMs = static_cast<int64_t>(kxsim::Now() / kxsim::Ms(1));
            },
            w);
    };
    const uint64_t t0 = kxsim::Now();
    ASSERT_EQ(t0, 0u);
    Timed a{{}, 10}, b{{}, 30}, c{{}, 40}, d{{}, 0};
    start(&a);
    start(&b);
    start(&c);
    kxsim::RunFor(kxsim::Ms(5));
    KeSetEvent(&a.ev, 0, FALSE);  // the earliest deadline (10 ms) ends early
    kxsim::RunFor(kxsim::Ms(1));
    d.ms = 8;  // from 6 ms: a deadline at 14 ms, before b's
    start(&d);
    kxsim::RunFor(kxsim::Ms(19));  // to 25 ms
    KeSetEvent(&c.ev, 0, FALSE);   // a later deadline (40 ms) ends early
    kxsim::RunFor(kxsim::Ms(20));  // to 45 ms
    EXPECT_EQ(a.status, STATUS_SUCCESS);
    EXPECT_EQ(a.endedAtMs, 5);
    EXPECT_EQ(d.status, STATUS_TIMEOUT);
    EXPECT_EQ(d.endedAtMs, 14);
    EXPECT_EQ(b.status, STATUS_TIMEOUT);
    EXPECT_EQ(b.endedAtMs, 30);
    EXPECT_EQ(c.status, STATUS_SUCCESS);
    EXPECT_EQ(c.endedAtMs, 25);
}

// Time-outs that fall due in one step of the clock (a stall at PASSIVE_LEVEL passes both deadlines) wake
// their threads in deadline order, whatever order the threads began to wait in.
TEST_F(KernelTest, TimeOutsPassedInOneStallWakeInDeadlineOrder) {
    struct Timed {
        uint64_t ms;
        int id;
        std::vector<int>* woke;
    };
    std::vector<int> woke;
    Timed later{3, 1, &woke}, sooner{2, 2, &woke};
    for (Timed* w : {&later, &sooner}) {
        StartThread(
            [](PVOID p) {
                auto* w = static_cast<Timed*>(p);
                LARGE_INTEGER to;
                to.QuadPart = -static_cast<int64_t>(kxsim::Ms(w->ms));
                KeDelayExecutionThread(KernelMode, FALSE, &to);
                w->woke->push_back(w->id);
            },
            w);
    }
    kxsim::RunFor(kxsim::Ms(1));      // both threads wait, the later deadline first
    KeStallExecutionProcessor(5000);  // past both deadlines at once
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_EQ(woke, (std::vector<int>{2, 1}));
}

TEST_F(KernelTest, PeriodicTimerDpcRunsAtDispatchLevel) {
    struct T {
        KTIMER timer;
        KDPC dpc;
        int fired = 0;
        KIRQL irql = 0;
    } t;
    KeInitializeTimer(&t.timer);
    KeInitializeDpc(
        &t.dpc,
        [](KDPC*, PVOID p, PVOID, PVOID) {
            auto* t = static_cast<T*>(p);
            t->fired++;
            t->irql = KeGetCurrentIrql();
        },
        &t);
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<int64_t>(kxsim::Ms(100));
    KeSetTimerEx(&t.timer, due, 100, &t.dpc);
    kxsim::RunFor(kxsim::Ms(1050));
    EXPECT_EQ(t.fired, 10);
    EXPECT_EQ(t.irql, DISPATCH_LEVEL);
    EXPECT_TRUE(KeCancelTimer(&t.timer));
    kxsim::RunFor(kxsim::Sec(1));
    EXPECT_EQ(t.fired, 10);
}

// Timers and scheduled callbacks share one queue: at one due time they go in the order they were set (a
// timer set again goes behind the others), a cancelled one never runs, a periodic timer comes back behind
// whatever was set for its next due time before it fired, and a cancel after the run finds nothing.
TEST_F(KernelTest, TimersAndCallbacksExpireInDueThenSetOrder) {
    struct T {
        KTIMER timer;
        KDPC dpc;
        std::string name;
        std::vector<std::string>* log;
    };
    std::vector<std::string> log;
    T timers[4];
    const char* names[] = {"a", "b", "c", "p"};
    for (int i = 0; i < 4; ++i) {
        timers[i].name = names[i];
        timers[i].log = &log;
        KeInitializeTimer(&timers[i].timer);
        KeInitializeDpc(
            &timers[i].dpc,
            [](KDPC*, PVOID p, PVOID, PVOID) {
                auto* t = static_cast<T*>(p);
                t->log->push_back(t->name + "@" + std::to_string(kxsim::Now() / kxsim::Ms(1)));
            },
            &timers[i]);
    }
    auto set = [&](int i, uint64_t ms, LONG period = 0) {
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<int64_t>(kxsim::Ms(ms));
        return KeSetTimerEx(&timers[i].timer, due, period, &timers[i].dpc);
    };
    auto cb = [&](const std::string& name) {
        return [&log, name] { log.push_back(name + "@" + std::to_string(kxsim::Now() / kxsim::Ms(1))); };
    };
    const uint64_t t0 = kxsim::Now();
    EXPECT_FALSE(set(0, 20));                        // a at 20
    kxsim::ScheduleAt(t0 + kxsim::Ms(20), cb("x"));  // x at 20, after a
    EXPECT_FALSE(set(1, 20));                        // b at 20, after x
    kxsim::ScheduleAt(t0 + kxsim::Ms(20), cb("w"));  // w at 20, after b
    const uint64_t gone = kxsim::ScheduleAt(t0 + kxsim::Ms(10), cb("gone"));
    EXPECT_FALSE(set(2, 5));                         // c at 5 ...
    EXPECT_TRUE(set(0, 20));                         // a set again: behind b
    EXPECT_FALSE(set(3, 10, 10));                    // p at 10, 20, 30, ...
    kxsim::ScheduleAt(t0 + kxsim::Ms(30), cb("y"));  // y at 30, set before p's run at 20
    EXPECT_TRUE(kxsim::CancelScheduled(gone));
    EXPECT_FALSE(kxsim::CancelScheduled(gone));
    EXPECT_TRUE(KeCancelTimer(&timers[2].timer));  // ... cancelled
    EXPECT_FALSE(KeCancelTimer(&timers[2].timer));
    const uint64_t z = kxsim::ScheduleAt(t0 + kxsim::Ms(1), cb("z"));
    kxsim::RunFor(kxsim::Ms(35));
    EXPECT_FALSE(kxsim::CancelScheduled(z));  // it ran
    EXPECT_TRUE(KeCancelTimer(&timers[3].timer));
    EXPECT_FALSE(KeCancelTimer(&timers[0].timer));  // it fired
    // The DPCs of the timers due together run first, then the callbacks due with them, each in key order.
    const std::vector<std::string> want = {"z@1", "p@10", "b@20", "a@20", "p@20", "x@20", "w@20", "p@30", "y@30"};
    EXPECT_EQ(log, want);
    kxsim::RunFor(kxsim::Ms(50));
    EXPECT_EQ(log, want);
}

// A callback due together with a timer waits for the timer's DPC. Meanwhile its id cancels nothing (it is
// due: it runs), and what the DPC schedules takes another place: the waiting callback still runs itself,
// and so does each new one, in due order; one that schedules many while it runs still runs whole.
TEST_F(KernelTest, ADueCallbackWaitingForADpcKeepsItsPlace) {
    struct T {
        KTIMER timer;
        KDPC dpc;
        uint64_t waiting = 0;
        bool cancelled = true;
        std::vector<std::string> log;
    } t;
    auto note = [&t](const std::string& name) {
        return [&t, name] { t.log.push_back(name + "@" + std::to_string(kxsim::Now() / kxsim::Ms(1))); };
    };
    KeInitializeTimer(&t.timer);
    KeInitializeDpc(
        &t.dpc,
        [](KDPC*, PVOID p, PVOID, PVOID) {
            auto* self = static_cast<T*>(p);
            self->log.push_back("dpc");
            self->cancelled = kxsim::CancelScheduled(self->waiting);
            for (int i = 0; i < 3; ++i) {
                kxsim::ScheduleAfter(kxsim::Ms(5 + i), [self, i] {
                    self->log.push_back("new" + std::to_string(i) + "@" + std::to_string(kxsim::Now() / kxsim::Ms(1)));
                });
            }
        },
        &t);
    const uint64_t t0 = kxsim::Now();
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<int64_t>(kxsim::Ms(10));
    KeSetTimerEx(&t.timer, due, 0, &t.dpc);
    t.waiting = kxsim::ScheduleAt(t0 + kxsim::Ms(10), note("waiting"));
    // A callback that fills the queue while it runs (its own callable must stay whole to the end).
    std::string big(40, 'x');
    kxsim::ScheduleAt(t0 + kxsim::Ms(10), [&t, &note, big] {
        for (int i = 0; i < 64; ++i) kxsim::ScheduleAfter(kxsim::Ms(100), [] {});
        t.log.push_back("filler:" + std::to_string(big.size()));
        note("after")();
    });
    kxsim::RunFor(kxsim::Ms(30));
    EXPECT_FALSE(t.cancelled);
    const std::vector<std::string> want = {"dpc",     "waiting@10", "filler:40", "after@10",
                                           "new0@15", "new1@16",    "new2@17"};
    EXPECT_EQ(t.log, want);
}

// A callback that ran gives its queue slot back: a thousand run one after another keep reusing a few slots
// (an id's low half names its slot), where a slot never given back would grow the queue by one each time.
TEST_F(KernelTest, ARunCallbackGivesItsSlotBack) {
    uint64_t highest = 0;
    int ran = 0;
    for (int i = 0; i < 1000; ++i) {
        const uint64_t id = kxsim::ScheduleAfter(kxsim::Ms(1), [&ran] { ++ran; });
        highest = std::max<uint64_t>(highest, id & 0xFFFFFFFFu);
        kxsim::RunFor(kxsim::Ms(2));
    }
    EXPECT_EQ(ran, 1000);
    EXPECT_LT(highest, 64u);
}

TEST_F(KernelTest, OneHourOfA100msTimer) {
    struct T {
        KTIMER timer;
        KDPC dpc;
        uint64_t fired = 0;
    } t;
    KeInitializeTimer(&t.timer);
    KeInitializeDpc(
        &t.dpc, [](KDPC*, PVOID p, PVOID, PVOID) { static_cast<T*>(p)->fired++; }, &t);
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<int64_t>(kxsim::Ms(100));
    KeSetTimerEx(&t.timer, due, 100, &t.dpc);
    kxsim::RunFor(kxsim::Sec(3600));
    EXPECT_EQ(t.fired, 36000u);
    KeCancelTimer(&t.timer);
}

// Virtual time is 64-bit with no ceiling short of centuries: a daily timer fires through ten years, a
// thread sleeps for three hundred, and the system time moves with it.
TEST_F(KernelTest, VirtualTimeRunsForCenturies) {
    struct T {
        KTIMER timer;
        KDPC dpc;
        uint64_t fired = 0;
    } t;
    KeInitializeTimer(&t.timer);
    KeInitializeDpc(
        &t.dpc, [](KDPC*, PVOID p, PVOID, PVOID) { static_cast<T*>(p)->fired++; }, &t);
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<int64_t>(kxsim::Sec(86400));
    KeSetTimerEx(&t.timer, due, 86400 * 1000, &t.dpc);
    kxsim::RunFor(kxsim::Sec(3650ull * 86400));
    EXPECT_EQ(t.fired, 3650u);
    KeCancelTimer(&t.timer);

    LARGE_INTEGER before, after;
    KeQuerySystemTime(&before);
    const uint64_t span = kxsim::Sec(300ull * 365 * 86400);
    LARGE_INTEGER sleep;
    sleep.QuadPart = -static_cast<int64_t>(span);
    EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &sleep), STATUS_SUCCESS);
    KeQuerySystemTime(&after);
    EXPECT_EQ(static_cast<uint64_t>(after.QuadPart - before.QuadPart), span);
    EXPECT_EQ(kxsim::Now(), kxsim::Sec(3650ull * 86400) + span);
    EXPECT_TRUE(kxsim::Bugs().empty());
}

TEST_F(KernelTest, BlockingWaitAboveDispatchIsABug) {
    std::vector<std::string> bugs;
    kxsim::SetBugHandler([&](const std::string& b) { bugs.push_back(b); });
    KEVENT ev;
    KeInitializeEvent(&ev, NotificationEvent, FALSE);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    LARGE_INTEGER to;
    to.QuadPart = -10000;
    EXPECT_EQ(KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, &to), STATUS_TIMEOUT);
    KeLowerIrql(old);
    ASSERT_EQ(bugs.size(), 1u);
    EXPECT_NE(bugs[0].find("blocking wait at IRQL 2"), std::string::npos);
}

TEST_F(KernelTest, SpinLockTakenTwiceIsABugAndRaisesIrql) {
    std::vector<std::string> bugs;
    kxsim::SetBugHandler([&](const std::string& b) { bugs.push_back(b); });
    NDIS_SPIN_LOCK lock;
    NdisAllocateSpinLock(&lock);
    NdisAcquireSpinLock(&lock);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KIRQL old;
    KeAcquireSpinLock(&lock.SpinLock, &old);
    EXPECT_EQ(bugs.size(), 1u);
    KeReleaseSpinLock(&lock.SpinLock, old);
    NdisReleaseSpinLock(&lock);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

// An NDIS spin lock taken above DISPATCH_LEVEL keeps the processor's level (it is never lowered by an
// acquire) and gives it back on release; taken below, it raises to DISPATCH_LEVEL. No bug either way.
TEST_F(KernelTest, NdisSpinLockKeepsAHigherIrqlAndRestoresIt) {
    std::vector<std::string> bugs;
    kxsim::SetBugHandler([&](const std::string& b) { bugs.push_back(b); });
    NDIS_SPIN_LOCK lock;
    NdisAllocateSpinLock(&lock);
    for (const KIRQL start : {PASSIVE_LEVEL, APC_LEVEL, DISPATCH_LEVEL, static_cast<KIRQL>(DISPATCH_LEVEL + 1)}) {
        SCOPED_TRACE(static_cast<int>(start));
        KIRQL old;
        KeRaiseIrql(start, &old);
        NdisAcquireSpinLock(&lock);
        EXPECT_EQ(KeGetCurrentIrql(), start > DISPATCH_LEVEL ? start : DISPATCH_LEVEL);
        EXPECT_EQ(lock.OldIrql, start);
        EXPECT_NE(lock.SpinLock, 0u);
        NdisReleaseSpinLock(&lock);
        EXPECT_EQ(KeGetCurrentIrql(), start);
        EXPECT_EQ(lock.SpinLock, 0u);
        KeLowerIrql(old);
    }
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_TRUE(bugs.empty());
}

// The NDIS spin locks' inline fast paths hand every misuse to the kernel's checked paths, which report it:
// a lock taken twice (by this thread: its token is the running thread's), a free lock released, a DPC-level
// acquire below DISPATCH_LEVEL, a DPC-level release of a free lock. The IRQL is PASSIVE_LEVEL again after.
TEST_F(KernelTest, NdisSpinLockMisuseIsReportedByTheInlinePaths) {
    struct Case {
        const char* name;
        void (*misuse)(NDIS_SPIN_LOCK*);
        const char* bug;
    };
    const Case cases[] = {
        {"taken twice",
         [](NDIS_SPIN_LOCK* l) {
             NdisAcquireSpinLock(l);
             KIRQL first = l->OldIrql;
             NdisAcquireSpinLock(l);
             l->OldIrql = first;
             NdisReleaseSpinLock(l);
         },
         "spin lock acquired while already held by this thread"},
        {"free lock released",
         [](NDIS_SPIN_LOCK* l) {
             l->OldIrql = PASSIVE_LEVEL;
             NdisReleaseSpinLock(l);
         },
         "spin lock released while not held"},
        {"DPC-level acquire at PASSIVE_LEVEL",
         [](NDIS_SPIN_LOCK* l) {
             NdisDprAcquireSpinLock(l);
             l->SpinLock = 0;
         },
         "KeAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL"},
        {"DPC-level release of a free lock",
         [](NDIS_SPIN_LOCK* l) {
             KIRQL old;
             KeRaiseIrql(DISPATCH_LEVEL, &old);
             NdisDprReleaseSpinLock(l);
             KeLowerIrql(old);
         },
         "spin lock released while not held"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> bugs;
        kxsim::SetBugHandler([&](const std::string& b) { bugs.push_back(b); });
        NDIS_SPIN_LOCK lock;
        NdisAllocateSpinLock(&lock);
        c.misuse(&lock);
        ASSERT_EQ(bugs.size(), 1u);
        EXPECT_NE(bugs[0].find(c.bug), std::string::npos) << bugs[0];
        EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
        kxsim::SetBugHandler(nullptr);
    }
}

// A spin lock's release to PASSIVE_LEVEL runs the DPCs queued while it was held, before the releaser goes on;
// with switch points on, taking a spin lock at PASSIVE_LEVEL is one (at one in one, a ready thread runs first).
struct SpinLockOrder {
    std::vector<std::string> log;
    NDIS_SPIN_LOCK lock;
    KDPC dpc;
};

void RunSpinLockThreads(SpinLockOrder* o, PKSTART_ROUTINE first, PKSTART_ROUTINE second) {
    for (PKSTART_ROUTINE routine : {first, second}) {
        if (routine == nullptr) continue;
        HANDLE h;
        ASSERT_EQ(PsCreateSystemThread(&h, 0, nullptr, nullptr, nullptr, routine, o), STATUS_SUCCESS);
        ZwClose(h);
    }
    kxsim::RunFor(kxsim::Ms(1));
}

TEST_F(KernelTest, SpinLockReleaseToPassiveRunsTheDpcsQueuedMeanwhile) {
    SpinLockOrder o;
    NdisAllocateSpinLock(&o.lock);
    KeInitializeDpc(
        &o.dpc, [](PKDPC, PVOID c, PVOID, PVOID) { static_cast<SpinLockOrder*>(c)->log.push_back("dpc"); }, &o);
    RunSpinLockThreads(
        &o,
        [](PVOID p) {
            auto* o = static_cast<SpinLockOrder*>(p);
            NdisAcquireSpinLock(&o->lock);
            KeInsertQueueDpc(&o->dpc, nullptr, nullptr);
            o->log.push_back("queued");
            NdisReleaseSpinLock(&o->lock);
            o->log.push_back("released");
        },
        nullptr);
    EXPECT_EQ(o.log, (std::vector<std::string>{"queued", "dpc", "released"}));
}

TEST_F(KernelTest, SpinLockAcquireAtPassiveIsASwitchPoint) {
    // Thread a logs, takes the lock, logs; thread b logs once. Runs where b's entry falls between a's two
    // show the processor handed over inside the acquire: never with switch points off, in some of the
    // seeded runs with them at one in one (the thread that runs next is drawn among the ready ones).
    for (uint32_t oneIn : {0u, 1u}) {
        kxsim::SetSwitchPoints(oneIn);
        int handedOver = 0;
        for (int run = 0; run < 16; ++run) {
            SpinLockOrder o;
            NdisAllocateSpinLock(&o.lock);
            RunSpinLockThreads(
                &o,
                [](PVOID p) {
                    auto* o = static_cast<SpinLockOrder*>(p);
                    o->log.push_back("a before");
                    NdisAcquireSpinLock(&o->lock);
                    o->log.push_back("a holds");
                    NdisReleaseSpinLock(&o->lock);
                },
                [](PVOID p) { static_cast<SpinLockOrder*>(p)->log.push_back("b"); });
            ASSERT_EQ(o.log.size(), 3u);
            if (o.log[0] == "a before" && o.log[1] == "b") ++handedOver;
        }
        if (oneIn == 0) {
            EXPECT_EQ(handedOver, 0);
        } else {
            EXPECT_GT(handedOver, 0);
        }
    }
    kxsim::SetSwitchPoints(0);
}

TEST_F(KernelTest, DeadlockIsReported) {
    std::vector<std::string> bugs;
    kxsim::SetBugHandler([&](const std::string& b) { bugs.push_back(b); });
    KEVENT ev;
    KeInitializeEvent(&ev, NotificationEvent, FALSE);
    KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, nullptr);
    ASSERT_EQ(bugs.size(), 1u);
    EXPECT_NE(bugs[0].find("deadlock"), std::string::npos);
}

// A read/write lock lives no longer than the run of the context that took it: a DPC, a work item or a
// thread that returns to the model still holding one is a bug (the next writer would spin forever), as is a
// release of a lock nobody holds; the same contexts giving their locks back, in either mode, are not.
TEST_F(KernelTest, AReadWriteLockLeftHeldByItsContextIsABug) {
    enum class Where { Dpc, WorkItem, Thread };
    struct Case {
        const char* name;
        Where where;
        BOOLEAN write;
        bool release;
        const char* bug;  // nullptr: none
    };
    const Case cases[] = {
        {"DPC, read, given back", Where::Dpc, FALSE, true, nullptr},
        {"DPC, write, given back", Where::Dpc, TRUE, true, nullptr},
        {"DPC, read, left held", Where::Dpc, FALSE, false, "a DPC or device callback returned holding"},
        {"DPC, write, left held", Where::Dpc, TRUE, false, "a DPC or device callback returned holding"},
        {"work item, read, given back", Where::WorkItem, FALSE, true, nullptr},
        {"work item, read, left held", Where::WorkItem, FALSE, false, "a work item returned holding"},
        {"thread, write, given back", Where::Thread, TRUE, true, nullptr},
        {"thread, read, left held", Where::Thread, FALSE, false, "a thread returned holding"},
    };
    struct Run {
        NDIS_RW_LOCK lock;
        LOCK_STATE state;
        BOOLEAN write;
        bool release;
        static void Body(Run* r) {
            NdisAcquireReadWriteLock(&r->lock, r->write, &r->state);
            if (r->release) NdisReleaseReadWriteLock(&r->lock, &r->state);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> bugs;
        kxsim::SetBugHandler([&](const std::string& b) { bugs.push_back(b); });
        Run r{};
        NdisInitializeReadWriteLock(&r.lock);
        r.write = c.write;
        r.release = c.release;
        NDIS_HANDLE wi = nullptr;
        switch (c.where) {
            case Where::Dpc:
                kxsim::ScheduleAfter(kxsim::Us(10), [&r] { Run::Body(&r); });
                break;
            case Where::WorkItem:
                wi = NdisAllocateIoWorkItem(nullptr);
                NdisQueueIoWorkItem(
                    wi, [](PVOID p, NDIS_HANDLE) { Run::Body(static_cast<Run*>(p)); }, &r);
                break;
            case Where::Thread: {
                HANDLE h;
                ASSERT_EQ(PsCreateSystemThread(
                              &h, 0, nullptr, nullptr, nullptr, [](PVOID p) { Run::Body(static_cast<Run*>(p)); }, &r),
                          STATUS_SUCCESS);
                ZwClose(h);
                break;
            }
        }
        kxsim::RunFor(kxsim::Ms(5));
        if (wi != nullptr) NdisFreeIoWorkItem(wi);
        if (c.bug == nullptr) {
            EXPECT_TRUE(bugs.empty()) << ::testing::PrintToString(bugs);
        } else {
            EXPECT_TRUE(std::any_of(bugs.begin(), bugs.end(), [&](const std::string& b) {
                return b.find(c.bug) != std::string::npos;
            })) << ::testing::PrintToString(bugs);
        }
        kxsim::SetBugHandler(nullptr);
    }
    // A context that brings its IRQL down by hand while it holds a lock, then blocks.
    {
        std::vector<std::string> bugs;
        kxsim::SetBugHandler([&](const std::string& b) { bugs.push_back(b); });
        NDIS_RW_LOCK lock;
        NdisInitializeReadWriteLock(&lock);
        LOCK_STATE state{};
        NdisAcquireReadWriteLock(&lock, FALSE, &state);
        KeLowerIrql(PASSIVE_LEVEL);
        kxsim::RunFor(kxsim::Ms(1));
        ASSERT_EQ(bugs.size(), 1u);
        EXPECT_NE(bugs[0].find("blocking wait with a read/write lock held"), std::string::npos);
        kxsim::SetBugHandler(nullptr);
    }
    // A release of a lock no context holds.
    std::vector<std::string> bugs;
    kxsim::SetBugHandler([&](const std::string& b) { bugs.push_back(b); });
    NDIS_RW_LOCK lock;
    NdisInitializeReadWriteLock(&lock);
    LOCK_STATE state{};
    for (USHORT mode : {0, 1}) {
        state.LockState = mode;
        state.OldIrql = PASSIVE_LEVEL;
        NdisReleaseReadWriteLock(&lock, &state);
    }
    ASSERT_EQ(bugs.size(), 2u);
    EXPECT_NE(bugs[0].find("released while not held"), std::string::npos);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(KernelTest, WorkItemRunsAtPassiveOnAWorkerThread) {
    struct W {
        KIRQL irql = 99;
        PKTHREAD thread = nullptr;
        int runs = 0;
    } w;
    NDIS_HANDLE wi = NdisAllocateIoWorkItem(nullptr);
    NdisQueueIoWorkItem(
        wi,
        [](PVOID p, NDIS_HANDLE) {
            auto* w = static_cast<W*>(p);
            w->irql = KeGetCurrentIrql();
            w->thread = KeGetCurrentThread();
            w->runs++;
            NdisMSleep(1000);  // a work item may block
        },
        &w);
    EXPECT_EQ(w.runs, 0);
    kxsim::RunFor(kxsim::Ms(5));
    EXPECT_EQ(w.runs, 1);
    EXPECT_EQ(w.irql, PASSIVE_LEVEL);
    EXPECT_NE(w.thread, KeGetCurrentThread());
    NdisFreeIoWorkItem(wi);
}

TEST_F(KernelTest, StallAdvancesTheClockAndRunsDueDpcsAtPassive) {
    int fired = 0;
    uint64_t t0 = kxsim::Now();
    kxsim::ScheduleAfter(kxsim::Us(30), [&] { fired++; });
    KeStallExecutionProcessor(50);
    EXPECT_EQ(kxsim::Now() - t0, kxsim::Us(50));
    EXPECT_EQ(fired, 1);
    // Raised, the processor takes no DPC during a stall.
    kxsim::ScheduleAfter(kxsim::Us(10), [&] { fired++; });
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeStallExecutionProcessor(50);
    EXPECT_EQ(fired, 1);
    KeLowerIrql(old);
    kxsim::RunFor(1);
    EXPECT_EQ(fired, 2);
    // Due exactly at the end of a stall, after a stall that found it the next thing due: taken by that stall.
    kxsim::ScheduleAfter(kxsim::Us(100), [&] { fired++; });
    KeStallExecutionProcessor(50);
    KeStallExecutionProcessor(50);
    EXPECT_EQ(fired, 3);
    // The history keeps the first 4,096 stalls.
    kxsim::ClearStallHistory();
    for (int i = 0; i < 5000; ++i) KeStallExecutionProcessor(1 + i % 7);
    const std::vector<uint32_t> history = kxsim::StallHistory();
    ASSERT_EQ(history.size(), 4096u);
    EXPECT_EQ(history.front(), 1u);
    EXPECT_EQ(history.back(), 1u + 4095 % 7);
}

// A stall works out when the next thing falls due and skips the queue until then; whatever is queued after
// that (a timer, a DPC, a callback, a periodic callback) is still taken by the first stall past its time.
TEST_F(KernelTest, StallsAfterAQuietStallTakeWhatWasQueuedSince) {
    struct Case {
        const char* what;
        void (*queue)(int* fired);
    };
    static KTIMER timer;
    static KDPC dpc;
    const Case cases[] = {
        {"callback", [](int* fired) { kxsim::ScheduleAfter(kxsim::Us(120), [fired] { ++*fired; }); }},
        {"periodic callback",
         [](int* fired) {
             kxsim::SchedulePeriodic(
                 kxsim::Us(120), [fired] { ++*fired; }, nullptr);
         }},
        {"timer",
         [](int* fired) {
             KeInitializeDpc(
                 &dpc, [](PKDPC, PVOID c, PVOID, PVOID) { ++*static_cast<int*>(c); }, fired);
             KeInitializeTimer(&timer);
             LARGE_INTEGER due;
             due.QuadPart = -static_cast<int64_t>(kxsim::Us(120));
             KeSetTimerEx(&timer, due, 0, &dpc);
         }},
        {"DPC",
         [](int* fired) {
             KeInitializeDpc(
                 &dpc, [](PKDPC, PVOID c, PVOID, PVOID) { ++*static_cast<int*>(c); }, fired);
             KeInsertQueueDpc(&dpc, nullptr, nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kxsim::KernelStop();
        kxsim::KernelStart(42);
        int fired = 0;
        kxsim::ScheduleAfter(kxsim::Ms(10), [] {});  // the next thing due, far off
        KeStallExecutionProcessor(50);               // a quiet stall: nothing due before 10 ms
        c.queue(&fired);
        for (int i = 0; i < 3 && fired == 0; ++i) KeStallExecutionProcessor(50);
        EXPECT_EQ(fired, 1);
    }
}

// Messages above the keep level are counted but not kept; the kept ones are a ring of the newest 200,000.
TEST_F(KernelTest, TraceCountsEveryMessageAndKeepsTheNewest) {
    kxsim::TraceSetKeepLevel(TRACE_LEVEL_INFORMATION);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_PLATFORM, "not kept %d\n", 1);
    EXPECT_TRUE(kxsim::TraceRecords().empty());
    kxsim::TraceSetKeepLevel(TRACE_LEVEL_VERBOSE);
    constexpr int kMore = 25;
    for (int i = 0; i < 200000 + kMore; ++i) DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_PLATFORM, "message %d\n", i);
    auto records = kxsim::TraceRecords();
    ASSERT_EQ(records.size(), 200000u);
    EXPECT_EQ(records.front().text, "message " + std::to_string(kMore) + "\n");
    EXPECT_EQ(records.back().text, "message " + std::to_string(200000 + kMore - 1) + "\n");
    EXPECT_EQ(records.back().fileId, KxTraceFileId("test_kernel.cpp"));
    EXPECT_FALSE(kxsim::TraceContains("not kept"));
    EXPECT_NE(kxsim::TraceSummary().find("info=200025 verbose=1"), std::string::npos) << kxsim::TraceSummary();
}

// The pool keeps freed blocks of the sizes freed lately for the next allocations of those sizes: whatever
// mix of sizes and tags goes through it, its counts per tag and of blocks outstanding are those of the
// allocations and frees made, block by block.
TEST_F(KernelTest, PoolCountsStayExactWhileFreedBlocksAreTakenAgain) {
    struct Alloc {
        size_t bytes;
        char tag;  // the tag's first letter
    };
    // Three buffers of one size taken and given back round after round, among others of many sizes: more sizes
    // than the pool keeps at once, blocks above the largest it keeps, a block of no bytes, more blocks of one
    // size freed than it keeps of a size.
    std::vector<Alloc> allocs;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 3; ++i) allocs.push_back({1024, 'W'});
        for (size_t bytes : {16, 24, 40, 100, 200, 300, 500, 700, 900, 5000, 0, 24}) allocs.push_back({bytes, 'M'});
    }
    for (int i = 0; i < 20; ++i) allocs.push_back({64, 'S'});
    // Freed in another order than made: every other block, then the rest.
    std::vector<size_t> frees;
    for (size_t i = 0; i < allocs.size(); i += 2) frees.push_back(i);
    for (size_t i = 1; i < allocs.size(); i += 2) frees.push_back(i);

    struct Expected {
        uint64_t allocs = 0;
        uint64_t frees = 0;
        uint64_t bytes = 0;
    };
    std::map<uint32_t, Expected> expected;
    struct Made {
        PVOID p;
        size_t bytes;
        uint32_t tag;
    };
    std::vector<Made> made;
    auto check = [&](const char* when) {
        uint64_t live = 0;
        for (const Made& m : made) live += m.p != nullptr ? 1 : 0;
        EXPECT_EQ(kxsim::PoolOutstanding(), live) << when;
        for (const kxsim::TagCount& c : kxsim::PoolByTag()) {
            const Expected& e = expected[c.tag];
            EXPECT_EQ(c.allocs, e.allocs) << when << " " << kxsim::TagName(c.tag);
            EXPECT_EQ(c.frees, e.frees) << when << " " << kxsim::TagName(c.tag);
            EXPECT_EQ(c.bytesOutstanding, e.bytes) << when << " " << kxsim::TagName(c.tag);
        }
    };
    for (int pass = 0; pass < 2; ++pass) {
        made.clear();
        for (const Alloc& a : allocs) {
            const uint32_t tag = (KxTag("?PKX") & 0xFFFFFF00u) | static_cast<uint8_t>(a.tag);
            PVOID p = ExAllocatePoolWithTag(NonPagedPool, a.bytes, tag);
            ASSERT_NE(p, nullptr);
            std::memset(p, 0x5A, a.bytes);
            for (const Made& m : made) ASSERT_NE(m.p, p) << "a live block handed out twice";
            made.push_back({p, a.bytes, tag});
            expected[tag].allocs++;
            expected[tag].bytes += a.bytes;
            check("after an allocation");
        }
        for (size_t i : frees) {
            Made& m = made[i];
            ExFreePool(m.p);
            m.p = nullptr;
            expected[m.tag].frees++;
            expected[m.tag].bytes -= m.bytes;
            check("after a free");
        }
    }
    EXPECT_EQ(kxsim::PoolOutstanding(), 0u);
}

// A failure armed on the pool fails what it names and nothing after it is cleared (an allocation checks the
// armed failures only while one is).
TEST_F(KernelTest, PoolFailuresArmedAndClearedInTurn) {
    const ULONG tag = KxTag("FfKX");
    auto tryOne = [&] {
        PVOID p = ExAllocatePoolWithTag(NonPagedPool, 1024, tag);
        if (p != nullptr) ExFreePool(p);
        return p != nullptr;
    };
    EXPECT_TRUE(tryOne());
    kxsim::PoolFailAfter(2);
    EXPECT_TRUE(tryOne());
    EXPECT_TRUE(tryOne());
    EXPECT_FALSE(tryOne());
    kxsim::PoolClearFaults();
    EXPECT_TRUE(tryOne());
    kxsim::PoolFailTag(tag, true);
    EXPECT_FALSE(tryOne());
    kxsim::PoolFailTag(tag, false);
    EXPECT_TRUE(tryOne());
    kxsim::PoolFailNth(1);
    EXPECT_FALSE(tryOne());
    EXPECT_TRUE(tryOne());
    kxsim::PoolClearFaults();
    EXPECT_EQ(kxsim::PoolOutstanding(), 0u);
}

TEST_F(KernelTest, PoolFaultInjectionAndTags) {
    PVOID a = ExAllocatePoolWithTag(NonPagedPool, 10, KxTag("AAKX"));
    ASSERT_NE(a, nullptr);
    kxsim::PoolFailNth(2);
    PVOID b = ExAllocatePoolWithTag(NonPagedPool, 10, KxTag("BBKX"));
    PVOID c = ExAllocatePoolWithTag(NonPagedPool, 10, KxTag("BBKX"));
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    kxsim::PoolFailTag(KxTag("CCKX"), true);
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 10, KxTag("CCKX")), nullptr);
    kxsim::PoolClearFaults();
    EXPECT_EQ(kxsim::PoolOutstanding(), 2u);
    ExFreePool(a);
    ExFreePool(b);
    EXPECT_EQ(kxsim::PoolOutstanding(), 0u);
    EXPECT_EQ(kxsim::TagName(KxTag("17KX")), "17KX");
}

}  // namespace test_kernel

namespace test_kernel {

// Four threads hand a token around through events and trace every step; with switch points on, the
// interleaving depends on the seed, and only on the seed.
struct Ring {
    KEVENT go[4];
    KEVENT done;
    int steps = 0;
    int finished = 0;
};
Ring* g_ring = nullptr;

void RingThread(PVOID p) {
    int me = static_cast<int>(reinterpret_cast<intptr_t>(p));
    for (int i = 0; i < 50; ++i) {
        KeWaitForSingleObject(&g_ring->go[me], Executive, KernelMode, FALSE, nullptr);
        g_ring->steps++;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_PLATFORM, "thread %d step %d\n", me, g_ring->steps);
        NdisMSleep(static_cast<ULONG>(10 + me));
        KeSetEvent(&g_ring->go[(me + 1) % 4], 0, FALSE);
    }
    if (++g_ring->finished == 4) KeSetEvent(&g_ring->done, 0, FALSE);
}

uint64_t RunRing(uint64_t seed, uint32_t switchOneIn) {
    kxsim::KernelStart(seed);
    kxsim::SetSwitchPoints(switchOneIn);
    Ring ring;
    g_ring = &ring;
    for (auto& e : ring.go) KeInitializeEvent(&e, SynchronizationEvent, FALSE);
    KeInitializeEvent(&ring.done, NotificationEvent, FALSE);
    for (intptr_t i = 0; i < 4; ++i) {
        HANDLE h;
        PsCreateSystemThread(&h, 0, nullptr, nullptr, nullptr, &RingThread, reinterpret_cast<PVOID>(i));
        ZwClose(h);
    }
    KeSetEvent(&ring.go[0], 0, FALSE);
    KeWaitForSingleObject(&ring.done, Executive, KernelMode, FALSE, nullptr);
    kxsim::RunFor(kxsim::Ms(10));
    EXPECT_EQ(ring.steps, 200);
    uint64_t digest = kxsim::TraceDigest();
    kxsim::KernelStop();
    g_ring = nullptr;
    return digest;
}

TEST(KernelDeterminism, SameSeedSameTrace) {
    EXPECT_EQ(RunRing(5, 0), RunRing(5, 0));
    EXPECT_EQ(RunRing(9, 3), RunRing(9, 3));
}

TEST(KernelDeterminism, OtherSeedsWithSwitchPointsStillPass) {
    for (uint64_t seed = 100; seed < 104; ++seed) RunRing(seed, 2);
}

// The way threads hand over the processor (fibers, user contexts, OS threads) changes speed only: the same
// seed gives the same trace with each, with and without switch points.
class HandOverKinds : public ::testing::TestWithParam<kxsim::HandOver> {
  protected:
    void SetUp() override {
        saved_ = kxsim::CurrentHandOver();
        if (!kxsim::HandOverAvailable(GetParam())) GTEST_SKIP() << "not in this build";
    }
    void TearDown() override { kxsim::SetHandOver(saved_); }
    kxsim::HandOver saved_ = kxsim::HandOver::Fibers;
};

TEST_P(HandOverKinds, SameSeedSameTraceAsTheDefault) {
    kxsim::HandOver dflt = kxsim::CurrentHandOver();
    for (auto [seed, oneIn] : {std::pair<uint64_t, uint32_t>{5, 0}, {9, 3}, {101, 2}}) {
        kxsim::SetHandOver(dflt);
        uint64_t expected = RunRing(seed, oneIn);
        kxsim::SetHandOver(GetParam());
        EXPECT_EQ(RunRing(seed, oneIn), expected) << "seed " << seed << " switch points 1/" << oneIn;
    }
}

// Threads that end are released while the simulation runs (their stacks reused), and a thread may use a
// driver-sized stack.
TEST_P(HandOverKinds, ManyShortThreadsWithDeepStacks) {
    kxsim::SetHandOver(GetParam());
    kxsim::KernelStart(3);
    struct Deep {
        static uint64_t Fill(uint32_t depth) {
            volatile uint8_t frame[16 * 1024];
            for (size_t i = 0; i < sizeof(frame); i += 512) frame[i] = static_cast<uint8_t>(depth + i);
            return depth == 0 ? frame[512] : Fill(depth - 1) + frame[1024];
        }
    };
    static uint64_t sum;
    sum = 0;
    for (int i = 0; i < 120; ++i) {
        HANDLE h;
        PsCreateSystemThread(
            &h, 0, nullptr, nullptr, nullptr,
            [](PVOID p) {
                // 32 frames of 16 KiB: 512 KiB of stack.
                sum += Deep::Fill(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) % 2 == 0 ? 31 : 3));
            },
            reinterpret_cast<PVOID>(static_cast<uintptr_t>(i)));
        ZwClose(h);
        if (i % 10 == 0) kxsim::RunFor(kxsim::Ms(1));
    }
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_NE(sum, 0u);
    for (const auto& t : kxsim::Threads()) EXPECT_TRUE(t.name == "host" || t.finished) << t.name;
    kxsim::KernelStop();
}

// A thread still blocked at stop is reported and abandoned (never resumed), and the next simulation starts
// clean.
TEST_P(HandOverKinds, ThreadLeftBlockedAtStopIsReportedAndAbandoned) {
    kxsim::SetHandOver(GetParam());
    kxsim::KernelStart(4);
    std::vector<std::string> bugs;
    kxsim::SetBugHandler([&](const std::string& b) { bugs.push_back(b); });
    static KEVENT never;
    static bool resumed;
    resumed = false;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    HANDLE h;
    PsCreateSystemThread(
        &h, 0, nullptr, nullptr, nullptr,
        [](PVOID) {
            KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, nullptr);
            resumed = true;
        },
        nullptr);
    ZwClose(h);
    kxsim::RunFor(kxsim::Ms(1));
    kxsim::KernelStop();
    EXPECT_FALSE(resumed);
    ASSERT_EQ(bugs.size(), 1u);
    EXPECT_EQ(bugs[0], "threads still alive at stop: thread-1");
    kxsim::KernelStart(5);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_FALSE(resumed);
    kxsim::KernelStop();
}

// The host waits without limit for an event only an ended thread could have set: a deadlock, reported,
// and the host's wait comes back with a time-out instead of hanging.
TEST_P(HandOverKinds, DeadlockAfterTheLastThreadEndsWakesTheHost) {
    kxsim::SetHandOver(GetParam());
    kxsim::KernelStart(6);
    std::vector<std::string> bugs;
    kxsim::SetBugHandler([&](const std::string& b) { bugs.push_back(b); });
    KEVENT ev;
    KeInitializeEvent(&ev, NotificationEvent, FALSE);
    HANDLE h;
    PsCreateSystemThread(
        &h, 0, nullptr, nullptr, nullptr, [](PVOID) {}, nullptr);
    ZwClose(h);
    EXPECT_EQ(KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, nullptr), STATUS_TIMEOUT);
    ASSERT_EQ(bugs.size(), 1u);
    EXPECT_NE(bugs[0].find("deadlock"), std::string::npos);
    kxsim::KernelStop();
}

// Each thread keeps its own floating-point control state across hand-overs (a rounding mode set by one is
// not seen by the next to run, and is found again when it resumes: both in the mode the C library reports and
// in what a division gives), and starts on a stack aligned as the ABI asks (a 16-byte aligned local lies where
// the compiler put it, not misplaced by 8).
double Third() {
    volatile double one = 1.0, three = 3.0;
    return one / three;
}

TEST_P(HandOverKinds, EachThreadKeepsItsRoundingModeAndAnAlignedStack) {
    kxsim::SetHandOver(GetParam());
    kxsim::KernelStart(7);
    static KEVENT go;
    static int roundingAtStart, roundingAfter;
    static double upBefore, upAfter;
    static uintptr_t misalignment;
    roundingAtStart = roundingAfter = -1;
    upBefore = upAfter = 0;
    misalignment = 1;
    KeInitializeEvent(&go, NotificationEvent, FALSE);
    const int hostRounding = std::fegetround();
    const double nearest = Third();
    HANDLE h;
    PsCreateSystemThread(
        &h, 0, nullptr, nullptr, nullptr,
        [](PVOID) {
            alignas(16) volatile uint8_t local[16] = {};
            misalignment = reinterpret_cast<uintptr_t>(&local[0]) % 16;
            roundingAtStart = std::fegetround();
            std::fesetround(FE_UPWARD);
            upBefore = Third();
            KeWaitForSingleObject(&go, Executive, KernelMode, FALSE, nullptr);
            roundingAfter = std::fegetround();
            upAfter = Third();
            std::fesetround(FE_TONEAREST);
        },
        nullptr);
    ZwClose(h);
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_EQ(std::fegetround(), hostRounding) << "the thread's rounding mode leaked into the host";
    EXPECT_EQ(Third(), nearest) << "the host divides with the thread's rounding";
    EXPECT_EQ(misalignment, 0u);
    EXPECT_EQ(roundingAtStart, hostRounding) << "a new thread starts with another rounding mode";
    KeSetEvent(&go, 0, FALSE);
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_EQ(roundingAfter, FE_UPWARD) << "the thread lost its rounding mode while it waited";
    EXPECT_GT(upBefore, nearest);
    EXPECT_EQ(upAfter, upBefore) << "the thread divides with another rounding after a hand-over";
    EXPECT_EQ(std::fegetround(), hostRounding);
    kxsim::KernelStop();
}

INSTANTIATE_TEST_SUITE_P(Kernel, HandOverKinds,
                         ::testing::Values(kxsim::HandOver::Fibers, kxsim::HandOver::UserContexts,
                                           kxsim::HandOver::OsThreads),
                         [](const ::testing::TestParamInfo<kxsim::HandOver>& i) {
                             return std::string(kxsim::ctx::KindName(i.param));
                         });

}  // namespace test_kernel
