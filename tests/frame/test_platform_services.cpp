// The services layer on the virtual clock.
#include <gtest/gtest.h>

#include <vector>

#include "driver/frame/platform_services.h"
#include "platform/trace/trace_host.h"
#include "tests/support/adapter_fixture.h"

namespace test_platform_services {

using PlatformServices = kxtest::AdapterFixture;

// The timer callback is a plain function, so it reports through statics, and tests that count
// firings reset fired first. setSeen starts at 2, which is neither TRUE nor FALSE, so a 0 proves
// that a callback wrote it.
struct TimerLog {
    static inline int fired = 0;
    static inline BOOLEAN setSeen = 2;
};

// The third argument is the PLATFORM_TIMER itself. Its bTimerSet is copied while the callback
// runs, which shows whether the flag was cleared before the callback or after it.
void CountingTimer(PVOID, PVOID ctx, PVOID timer, PVOID) {
    TimerLog::fired++;
    TimerLog::setSeen = static_cast<PPLATFORM_TIMER>(timer)->bTimerSet;
    (void)ctx;
}

TEST_F(PlatformServices, StallIsCutInto50usPieces) {
    kxsim::ClearStallHistory();
    uint64_t t0 = kxsim::Now();
    PlatformStallExecution(120);
    // 120 us is cut into 50 + 50 + 20, and the clock still moves by the full 120.
    EXPECT_EQ(kxsim::StallHistory(), (std::vector<uint32_t>{50, 50, 20}));
    EXPECT_EQ(kxsim::Now() - t0, kxsim::Us(120));
    kxsim::ClearStallHistory();
    PlatformStallExecution(100);
    // An exact multiple ends on a full piece: 100 gives two stalls and no third one of length
    // zero.
    EXPECT_EQ(kxsim::StallHistory(), (std::vector<uint32_t>{50, 50}));
}

TEST_F(PlatformServices, PeriodicTimerClearsSetFlagAndKeepsFiring) {
    PLATFORM_TIMER t{};
    TimerLog::fired = 0;
    PlatformInitTimer(pPort, &t, &CountingTimer, TRUE, "periodic");
    ASSERT_EQ(t.bInited, 1);
    // The adapter counts its initialised timers. The count must be back at 0 once the timer is
    // freed.
    EXPECT_EQ(pAd->TimerCount, 1);
    PlatformSetTimer(pPort, &t, 100);
    EXPECT_EQ(t.bTimerSet, 1);
    // The first period ends at 100 ms, so 101 ms covers exactly one firing.
    kxsim::RunFor(kxsim::Ms(101));
    EXPECT_EQ(TimerLog::fired, 1);
    // The flag is already 0 inside the callback. For a periodic timer a clear bTimerSet therefore
    // does not mean that it has stopped firing.
    EXPECT_EQ(TimerLog::setSeen, 0);
    EXPECT_EQ(t.bTimerSet, 0);
    // The clock is now at 501 ms after arming, past the firings at 100, 200, 300, 400 and 500 ms,
    // which makes five.
    kxsim::RunFor(kxsim::Ms(400));
    EXPECT_EQ(TimerLog::fired, 5);
    PlatformFreeTimer(&t);
    EXPECT_EQ(t.bFreed, 1);
    EXPECT_EQ(t.bInited, 0);
    EXPECT_EQ(pAd->TimerCount, 0);
    // Three more periods would have passed here, so an unchanged count shows that the free also
    // ended the repetition.
    kxsim::RunFor(kxsim::Ms(300));
    EXPECT_EQ(TimerLog::fired, 5);
    // A freed timer is never armed again.
    PlatformSetTimer(pPort, &t, 100);
    EXPECT_EQ(t.bTimerSet, 0);
}

TEST_F(PlatformServices, HaltStopsTimers) {
    PLATFORM_TIMER t{};
    TimerLog::fired = 0;
    PlatformInitTimer(pPort, &t, &CountingTimer, FALSE, "oneshot");
    PlatformSetTimer(pPort, &t, 100);
    // The flag goes up after the timer was armed. The timer still expires, as the trace line
    // shows, but the driver's own callback stops there and does not call CountingTimer.
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS);
    kxsim::RunFor(kxsim::Ms(200));
    EXPECT_EQ(TimerLog::fired, 0);  // due after the halt flag: no callback
    EXPECT_TRUE(kxsim::TraceContains("PlatformTimerCallBackFunc(), halt ..........."));
    PlatformSetTimer(pPort, &t, 100);  // arms nothing while halting
    EXPECT_EQ(t.bTimerSet, 0);
    // With the flag down again, another 200 ms must stay silent: neither the dropped expiry nor
    // the refused arming was kept for later.
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS);
    kxsim::RunFor(kxsim::Ms(200));
    EXPECT_EQ(TimerLog::fired, 0);
    PlatformFreeTimer(&t);
}

TEST_F(PlatformServices, CancelTellsWhetherTheTimerWasQueued) {
    PLATFORM_TIMER t{};
    PlatformInitTimer(pPort, &t, &CountingTimer, FALSE, "cancel");
    PlatformSetTimer(pPort, &t, 100);
    // Starts as FALSE, so the TRUE checked below must have been written by the cancel.
    BOOLEAN cancelled = FALSE;
    PlatformCancelTimer(&t, &cancelled);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(t.bTimerSet, 0);
    cancelled = 7;  // not armed: the caller's value is left alone
    PlatformCancelTimer(&t, &cancelled);
    EXPECT_EQ(cancelled, 7);
    PlatformFreeTimer(&t);
}

TEST_F(PlatformServices, LongTimerNameIsCutTo40Characters) {
    PLATFORM_TIMER t{};
    const char* name = "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJXY";  // 42 characters
    PlatformInitTimer(pPort, &t, &CountingTimer, FALSE, name);
    // Both sides are built with an explicit length of 40, so the comparison does not depend on a
    // terminator inside Name.
    EXPECT_EQ(std::string(t.Name, 40), std::string(name, 40));
    PlatformInitTimer(pPort, &t, &CountingTimer, FALSE, name);  // already inited: left alone, traced
    EXPECT_TRUE(kxsim::TraceContains("already inited"));
    PlatformFreeTimer(&t);
}

// Shared with the work item body, which gets just a port. finishedAt holds the virtual time at
// which the body ended, so that a test can measure how long a waiting caller took to notice.
struct WorkCtx {
    static inline int runs = 0;
    static inline uint64_t finishedAt = 0;
};

// The sleep makes the body take virtual time. Without it, the free would have nothing to wait for
// in the test that frees a queued item.
void SlowWork(PPORT) {
    NdisMSleep(250000);  // 250 ms
    WorkCtx::runs++;
    WorkCtx::finishedAt = kxsim::Now();
}

TEST_F(PlatformServices, WorkItemScheduledTwiceRunsOnce) {
    PLATFORM_WORKITEM w{};
    WorkCtx::runs = 0;
    ASSERT_EQ(PlatformInitWorkitem(pPort, &w, &SlowWork, "work"), NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(PlatformShceduleWorktiem(&w));
    // The clock has not moved since the first call, so the item is still pending and the second
    // request is refused instead of being queued again.
    EXPECT_FALSE(PlatformShceduleWorktiem(&w));
    kxsim::RunFor(kxsim::Sec(1));
    EXPECT_EQ(WorkCtx::runs, 1);
    EXPECT_EQ(w.RunCount, 1u);
    // The count settles at 1 after the run, so neither the run nor the refused request leaves a
    // reference behind.
    EXPECT_EQ(w.RefCnt, 1);
    PlatformFreeWorkitem(&w);
}

TEST_F(PlatformServices, FreeWorkItemWaitsForTheQueuedBody) {
    PLATFORM_WORKITEM w{};
    WorkCtx::runs = 0;
    ASSERT_EQ(PlatformInitWorkitem(pPort, &w, &SlowWork, "work"), NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(PlatformShceduleWorktiem(&w));
    // There is no RunFor before this call. The free itself waits while the virtual clock runs, so
    // the body has finished when it returns.
    PlatformFreeWorkitem(&w);
    EXPECT_EQ(WorkCtx::runs, 1);
    EXPECT_EQ(w.bFreed, 1);
    // Returned at the first 100 ms poll after the body finished.
    EXPECT_GE(kxsim::Now(), WorkCtx::finishedAt);
    // With polls 100 ms apart, a body of 250 ms is noticed at about 300 ms, some 50 ms late. One
    // full poll interval is the upper limit.
    EXPECT_LE(kxsim::Now() - WorkCtx::finishedAt, kxsim::Ms(100));
    EXPECT_FALSE(PlatformShceduleWorktiem(&w));
    PlatformFreeWorkitem(&w);  // already freed: left alone
    EXPECT_EQ(kxsim::NdisHostWorkItems(), 0u);
}

TEST_F(PlatformServices, WorkItemRefusedWhileHalting) {
    PLATFORM_WORKITEM w{};
    ASSERT_EQ(PlatformInitWorkitem(pPort, &w, &SlowWork, "work"), NDIS_STATUS_SUCCESS);
    // Surprise removal refuses new work just as a halt does, and it is the flag this test uses.
    // The item was initialised before the flag went up.
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_SURPRISE_REMOVED);
    EXPECT_FALSE(PlatformShceduleWorktiem(&w));
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_SURPRISE_REMOVED);
    PlatformFreeWorkitem(&w);
}

TEST_F(PlatformServices, AllocateRetriesUpToSixTimes) {
    // The fixture has already allocated memory, so both counters are compared with a starting
    // value and not with zero.
    ULONG allocs = PlatformGetAllocCount();
    uint64_t blocks = kxsim::PoolOutstanding();
    kxsim::PoolFailNth(1);  // the first try fails, the second succeeds
    PVOID p = nullptr;
    EXPECT_EQ(PlatformAllocateMemory(pAd, &p, 64, KxTag("99KX")), NDIS_STATUS_SUCCESS);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(kxsim::PoolOutstanding(), blocks + 1);
    // The driver's count moves by one for the whole request, although two pool attempts were made.
    // It counts successes, not tries.
    EXPECT_EQ(PlatformGetAllocCount(), allocs + 1);
    PlatformFreeMemory(p, 64);

    // From here each allocation with this tag fails, so the retry loop runs to its end.
    kxsim::PoolFailTag(KxTag("99KX"), true);
    uint64_t attempts = kxsim::PoolAllocationCount();
    EXPECT_EQ(PlatformAllocateMemory(pAd, &p, 64, KxTag("99KX")), STATUS_UNSUCCESSFUL);
    // p still held the freed block's address from the first half, so a null pointer here shows
    // that a failed request clears the caller's pointer.
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(kxsim::PoolAllocationCount() - attempts, 6u);
    // Injected faults outlive the call that met them, so they are cleared before the fixture is
    // torn down.
    kxsim::PoolClearFaults();
}

TEST_F(PlatformServices, WaitEventAtDispatchBusyWaitsTheWholeTimeout) {
    NDIS_EVENT e;
    NdisInitializeEvent(&e);
    NdisSetEvent(&e);  // even a signalled event is not looked at
    uint64_t t0 = kxsim::Now();
    KIRQL old;
    // A thread cannot block at DISPATCH_LEVEL, so the wait turns into a stall for the full 1000 ms
    // and reports FALSE even though the event is set.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_FALSE(PlatformWaitEvent(&e, 1000));
    KeLowerIrql(old);
    EXPECT_EQ(kxsim::Now() - t0, kxsim::Sec(1));
    // At passive level a signalled event is seen and reset.
    EXPECT_TRUE(PlatformWaitEvent(&e, 1000));
    EXPECT_EQ(KeReadStateEvent(&e.Event), 0);
    t0 = kxsim::Now();
    // The successful wait above consumed the signal, so this one finds nothing and times out after
    // exactly 300 ms.
    EXPECT_FALSE(PlatformWaitEvent(&e, 300));
    EXPECT_EQ(kxsim::Now() - t0, kxsim::Ms(300));
}

TEST(PlatformMemory, CompareAndEqualEdgeCases) {
    const UCHAR a[] = {1, 2, 0x80};
    const UCHAR b[] = {1, 2, 0x7F};
    // order is 0 for equal, 1 when x is greater and 2 when y is greater. 0x80 against 0x7F must
    // give 1, which holds for unsigned bytes and would turn round if they were compared as signed.
    // A length of 2 stops before that byte, and a length of 0 counts as equal.
    struct Case {
        const UCHAR* x;
        const UCHAR* y;
        SIZE_T n;
        ULONG order;
        ULONG equal;
    } cases[] = {
        {a, a, 3, 0, 1}, {a, b, 3, 1, 0}, {b, a, 3, 2, 0}, {a, b, 2, 0, 1}, {a, b, 0, 0, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlatformCompareMemoryOrder(c.x, c.y, c.n), c.order);
        EXPECT_EQ(PlatformEqualMemory(c.x, c.y, c.n), c.equal);
    }
    UCHAR dst[3] = {9, 9, 9};
    // A null source, a null destination and a zero length each leave the memory untouched, so dst
    // keeps its 9.
    PlatformMoveMemory(dst, nullptr, 3);
    PlatformMoveMemory(nullptr, a, 3);
    PlatformMoveMemory(dst, a, 0);
    EXPECT_EQ(dst[0], 9);
    // Zeroing and freeing accept a null pointer together with a nonzero length. Returning from
    // these two calls is the check.
    PlatformZeroMemory(nullptr, 5);
    PlatformFreeMemory(nullptr, 5);
}

struct ThreadCtx {
    static inline int bodyRuns = 0;
};
// Returns at once, so a count of 1 means that the thread entered its body once and did not loop
// over it.
void ThreadBody(PADAPTER pAd) {
    ThreadCtx::bodyRuns++;
    (void)pAd;
}

TEST_F(PlatformServices, ThreadLifecycle) {
    PLATFORM_THREAD th{};
    ThreadCtx::bodyRuns = 0;
    PlatformInitThread(pAd, &th, &ThreadBody, "TestThread");
    EXPECT_EQ(th.State, PLATFORM_THREAD_STATE_INITED);
    EXPECT_EQ(th.InitCnt, 1);
    PlatformInitThread(pAd, &th, &ThreadBody, "TestThread");  // refused, traced
    EXPECT_EQ(th.InitCnt, 1);
    ASSERT_EQ(PlatformRunThread(pAd, &th), STATUS_SUCCESS);
    // No time is run between the start and the cancel. The cancel waits for the thread, so the
    // body has run by the time it returns.
    PlatformCancelThread(pAd, &th);
    EXPECT_EQ(ThreadCtx::bodyRuns, 1);
    EXPECT_EQ(pAd->TerminateThreads, 1);
    PlatformFreeThread(pAd, &th);
    EXPECT_EQ(th.State, PLATFORM_THREAD_STATE_NONE);
    // A reset record can be initialised again.
    PlatformInitThread(pAd, &th, &ThreadBody, "TestThread");
    // InitCnt went from 1 to 2, so the free puts State back but keeps this count over the record's
    // life.
    EXPECT_EQ(th.InitCnt, 2);
    // The thread was initialised but not run this time, and the record can still be freed.
    PlatformFreeThread(pAd, &th);
}

TEST_F(PlatformServices, ThreadStartedWhileHaltingDoesNotHangTheStop) {
    PLATFORM_THREAD th{};
    ThreadCtx::bodyRuns = 0;
    PlatformInitThread(pAd, &th, &ThreadBody, "Late");
    ASSERT_EQ(PlatformRunThread(pAd, &th), STATUS_SUCCESS);
    // The flag is raised after the start succeeded but before the new thread had a turn. The
    // thread then skips its body, and the cancel must still see it end.
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS);
    PlatformCancelThread(pAd, &th);
    PlatformFreeThread(pAd, &th);
    EXPECT_EQ(ThreadCtx::bodyRuns, 0);
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS);
}

TEST_F(PlatformServices, ReadWriteLockRecordsHowItWasTaken) {
    NDIS_RW_LOCK lock;
    NdisInitializeReadWriteLock(&lock);
    // Each acquisition has its own state record. The release takes no read or write argument, so
    // the record has to be passed back with the same lock.
    PLATFORM_RW_LOCK_STATE s1{}, s2{};
    PlatformAcquireReadLock(&lock, &s1);
    EXPECT_EQ(s1.bRead, 1);
    // Holding the lock raises the IRQL to DISPATCH_LEVEL, so code under it must not block. After
    // both releases the level is back at PASSIVE_LEVEL.
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    PlatformReleaseRWLock(&lock, &s1);
    PlatformAcquireWriteLock(&lock, &s2);
    EXPECT_EQ(s2.bRead, 0);
    PlatformReleaseRWLock(&lock, &s2);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

}  // namespace test_platform_services
