// The simulated kernel: one logical processor shared by real OS threads, of which exactly one runs at a
// time; the processor is handed over only when the running thread blocks (or at a seeded switch point).
// DPCs run on the thread that gives up the processor, at DISPATCH_LEVEL. Time is virtual: when nothing
// is ready, the clock jumps to the next timer or wait deadline.
#include "platform/kernel/sim_kernel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>

#include "platform/kernel/sim_internal.h"
#include "platform/trace/trace.h"

struct KTHREAD {
    DISPATCHER_HEADER Header;  // signalled when the thread has ended
    int id = 0;
    std::string name;
    KPRIORITY priority = 8;
    enum class St { Ready, Running, Blocked, Done } st = St::Ready;
    // Current wait.
    std::vector<DISPATCHER_HEADER*> waitObjs;
    bool waitAll = false;
    uint64_t deadline = UINT64_MAX;
    uint64_t blockSeq = 0;
    NTSTATUS waitResult = STATUS_SUCCESS;
    // Hand-over.
    std::condition_variable cv;
    std::thread os;
    PKSTART_ROUTINE start = nullptr;
    PVOID context = nullptr;
    int refs = 1;  // the kernel's own reference until the thread ends
    bool handleOpen = false;
    bool abandoned = false;
    bool isHost = false;
    bool isWorker = false;
};

namespace {

using St = KTHREAD::St;

// Virtual system time starts at 2026-01-01 00:00:00 UTC (100 ns units since 1601).
constexpr int64_t kSystemTimeBase = (1767225600ll + 11644473600ll) * 10000000ll;
constexpr uint64_t kMaxVirtualTime = 100ull * 3600ull * 10000000ull;

struct TimerKey {
    uint64_t due;
    uint64_t seq;
    bool operator<(const TimerKey& o) const { return due != o.due ? due < o.due : seq < o.seq; }
};
struct TimerEntry {
    PKTIMER timer = nullptr;  // a kernel timer, or
    uint64_t cbId = 0;        // a scheduled callback
};

struct WorkItem {
    void (*routine)(PVOID);
    PVOID context;
};

struct Kernel {
    bool running = false;
    uint64_t now = 0;
    uint64_t seq = 0;
    std::mt19937_64 rng;
    uint32_t switchOneIn = 0;
    KTHREAD* current = nullptr;
    KTHREAD* host = nullptr;
    std::deque<KTHREAD*> ready;
    std::list<KTHREAD*> blocked;
    std::vector<KTHREAD*> all;
    int nextId = 1;
    std::map<TimerKey, TimerEntry> timers;
    std::unordered_map<uint64_t, std::pair<TimerKey, kxsim::Callback>> callbacks;
    uint64_t nextCbId = 1;
    std::deque<PKDPC> dpcs;
    std::deque<kxsim::Callback> cbQueue;  // due callbacks waiting to run at DISPATCH_LEVEL
    std::vector<std::string> bugs;
    std::function<void(const std::string&)> bugHandler;
    std::vector<uint32_t> stalls;
    uint64_t handOvers = 0;
    uint64_t timerExpiries = 0;
    // System worker threads for work items.
    std::deque<WorkItem> work;
    std::vector<KTHREAD*> workers;
    int idleWorkers = 0;
    KEVENT workEvent{};
    bool stopWorkers = false;
};

// The kernel lock is never destroyed: threads abandoned by an earlier simulation may still wait on it.
std::mutex& Mu() {
    static auto* m = new std::mutex;
    return *m;
}
Kernel* g_k = nullptr;
thread_local KIRQL t_irql = PASSIVE_LEVEL;
thread_local KTHREAD* t_self = nullptr;

KTHREAD* Self() { return t_self; }

void BugLocked(const std::string& what);

// --- wait satisfaction ---------------------------------------------------------------------------

bool IsSignalled(DISPATCHER_HEADER* h) { return h->SignalState > 0; }

void Consume(DISPATCHER_HEADER* h) {
    if (h->Type == SynchronizationEvent) h->SignalState = 0;
}

// Returns the wait result when the thread's wait is satisfied now (and consumes), else -1.
NTSTATUS TrySatisfy(KTHREAD* t) {
    auto& objs = t->waitObjs;
    if (objs.empty()) return -1;
    if (t->waitAll) {
        for (auto* h : objs)
            if (!IsSignalled(h)) return -1;
        for (auto* h : objs) Consume(h);
        return STATUS_SUCCESS;
    }
    for (size_t i = 0; i < objs.size(); ++i) {
        if (IsSignalled(objs[i])) {
            Consume(objs[i]);
            return static_cast<NTSTATUS>(i);
        }
    }
    return -1;
}

void MakeReady(KTHREAD* t, NTSTATUS result) {
    t->waitResult = result;
    t->waitObjs.clear();
    t->deadline = UINT64_MAX;
    t->st = St::Ready;
    g_k->blocked.remove(t);
    g_k->ready.push_back(t);
}

// An object became signalled: satisfy waiters in the order they blocked.
void WakeWaiters(DISPATCHER_HEADER* h) {
    for (auto it = g_k->blocked.begin(); it != g_k->blocked.end() && IsSignalled(h);) {
        KTHREAD* t = *it;
        ++it;
        if (std::find(t->waitObjs.begin(), t->waitObjs.end(), h) == t->waitObjs.end()) continue;
        NTSTATUS r = TrySatisfy(t);
        if (r >= 0) MakeReady(t, r);
    }
}

// --- timers --------------------------------------------------------------------------------------

void InsertTimerLocked(PKTIMER timer, uint64_t due) {
    timer->DueTime = due;
    timer->Sequence = ++g_k->seq;
    timer->Inserted = 1;
    g_k->timers[TimerKey{due, timer->Sequence}] = TimerEntry{timer, 0};
}

bool RemoveTimerLocked(PKTIMER timer) {
    if (!timer->Inserted) return false;
    g_k->timers.erase(TimerKey{timer->DueTime, timer->Sequence});
    timer->Inserted = 0;
    return true;
}

bool InsertDpcLocked(PKDPC dpc, PVOID a1, PVOID a2) {
    if (dpc->Inserted) return false;
    dpc->Inserted = 1;
    dpc->SystemArgument1 = a1;
    dpc->SystemArgument2 = a2;
    g_k->dpcs.push_back(dpc);
    return true;
}

// Moves everything due at or before now: timers queue their DPCs, callbacks queue, waits time out.
void ExpireDueLocked() {
    while (!g_k->timers.empty() && g_k->timers.begin()->first.due <= g_k->now) {
        auto node = g_k->timers.extract(g_k->timers.begin());
        TimerEntry e = node.mapped();
        g_k->timerExpiries++;
        if (e.timer) {
            PKTIMER t = e.timer;
            t->Inserted = 0;
            t->Header.SignalState = 1;
            WakeWaiters(&t->Header);
            if (t->Period > 0) InsertTimerLocked(t, t->DueTime + static_cast<uint64_t>(t->Period) * 10000ull);
            if (t->Dpc) InsertDpcLocked(t->Dpc, nullptr, nullptr);
        } else {
            auto it = g_k->callbacks.find(e.cbId);
            if (it != g_k->callbacks.end()) {
                g_k->cbQueue.push_back(std::move(it->second.second));
                g_k->callbacks.erase(it);
            }
        }
    }
    // Time-outs, in deadline order, then block order.
    std::vector<KTHREAD*> expired;
    for (auto* t : g_k->blocked)
        if (t->deadline <= g_k->now) expired.push_back(t);
    std::stable_sort(expired.begin(), expired.end(), [](KTHREAD* a, KTHREAD* b) {
        return a->deadline != b->deadline ? a->deadline < b->deadline : a->blockSeq < b->blockSeq;
    });
    for (auto* t : expired) MakeReady(t, STATUS_TIMEOUT);
}

// Runs queued DPCs and device callbacks on the calling OS thread at DISPATCH_LEVEL. Called with the lock
// held; releases it around each routine. Returns true when anything ran.
bool RunDpcsLocked(std::unique_lock<std::mutex>& lk) {
    bool ran = false;
    while (!g_k->dpcs.empty() || !g_k->cbQueue.empty()) {
        KIRQL saved = t_irql;
        t_irql = DISPATCH_LEVEL;
        if (!g_k->dpcs.empty()) {
            PKDPC d = g_k->dpcs.front();
            g_k->dpcs.pop_front();
            d->Inserted = 0;
            lk.unlock();
            d->DeferredRoutine(d, d->DeferredContext, d->SystemArgument1, d->SystemArgument2);
            lk.lock();
        } else {
            kxsim::Callback cb = std::move(g_k->cbQueue.front());
            g_k->cbQueue.pop_front();
            lk.unlock();
            cb();
            lk.lock();
        }
        t_irql = saved;
        ran = true;
    }
    return ran;
}

std::string DescribeThreadsLocked() {
    std::string s;
    for (auto* t : g_k->all) {
        if (t->st == St::Done) continue;
        s += "  " + t->name + (t->st == St::Blocked ? " blocked" : " ready") +
             (t->deadline == UINT64_MAX ? "" : " (with deadline)") + "\n";
    }
    return s;
}

// Picks the next thread to run; runs DPCs and advances the clock as needed.
KTHREAD* PickNextLocked(std::unique_lock<std::mutex>& lk) {
    for (;;) {
        if (RunDpcsLocked(lk)) continue;
        if (!g_k->ready.empty()) {
            size_t idx = 0;
            if (g_k->switchOneIn != 0 && g_k->ready.size() > 1) idx = g_k->rng() % g_k->ready.size();
            KTHREAD* t = g_k->ready[idx];
            g_k->ready.erase(g_k->ready.begin() + static_cast<long>(idx));
            return t;
        }
        uint64_t next = UINT64_MAX;
        if (!g_k->timers.empty()) next = g_k->timers.begin()->first.due;
        for (auto* t : g_k->blocked) next = std::min(next, t->deadline);
        if (next == UINT64_MAX) {
            BugLocked("deadlock: every thread waits without limit and no timer is set\n" + DescribeThreadsLocked());
            return nullptr;
        }
        if (next > g_k->now) g_k->now = next;
        if (g_k->now > kMaxVirtualTime) {
            BugLocked("virtual time ran past 100 hours: a wait that never ends while timers keep firing\n" +
                      DescribeThreadsLocked());
            return nullptr;
        }
        ExpireDueLocked();
    }
}

// The calling thread gives up the processor (its state is already Blocked, Ready or Done).
void SwitchAwayLocked(std::unique_lock<std::mutex>& lk) {
    KTHREAD* self = Self();
    if (self->st == St::Ready) g_k->ready.push_back(self);
    KTHREAD* next = PickNextLocked(lk);
    if (next == nullptr) {
        // Deadlock reported and the bug handler returned: wake the caller with a time-out.
        if (self->st == St::Blocked) MakeReady(self, STATUS_TIMEOUT);
        g_k->ready.erase(std::remove(g_k->ready.begin(), g_k->ready.end(), self), g_k->ready.end());
        next = self;
    }
    if (next == self) {
        self->st = St::Running;
        g_k->current = self;
        return;
    }
    g_k->handOvers++;
    next->st = St::Running;
    g_k->current = next;
    next->cv.notify_one();
    if (self->st == St::Done) return;
    self->cv.wait(lk, [&] { return g_k != nullptr && g_k->current == self && !self->abandoned; });
}

void BugLocked(const std::string& what) {
    g_k->bugs.push_back(what);
    std::fprintf(stderr, "KERNEL BUG: %s\n", what.c_str());
    if (g_k->bugHandler) {
        g_k->bugHandler(what);
        return;
    }
    std::fflush(stderr);
    std::abort();
}

// Blocks the current thread on objects with an optional deadline (UINT64_MAX = none).
NTSTATUS WaitLocked(std::unique_lock<std::mutex>& lk, std::vector<DISPATCHER_HEADER*> objs, bool waitAll,
                    uint64_t deadline) {
    KTHREAD* self = Self();
    self->waitObjs = std::move(objs);
    self->waitAll = waitAll;
    NTSTATUS r = TrySatisfy(self);
    if (r >= 0) {
        self->waitObjs.clear();
        return r;
    }
    if (deadline <= g_k->now) {
        self->waitObjs.clear();
        return STATUS_TIMEOUT;
    }
    if (t_irql > PASSIVE_LEVEL) {
        self->waitObjs.clear();
        BugLocked("blocking wait at IRQL " + std::to_string(t_irql) + " in thread " + self->name);
        return STATUS_TIMEOUT;
    }
    self->deadline = deadline;
    self->blockSeq = ++g_k->seq;
    self->st = St::Blocked;
    g_k->blocked.push_back(self);
    SwitchAwayLocked(lk);
    return self->waitResult;
}

uint64_t DeadlineFrom(PLARGE_INTEGER timeout) {
    if (timeout == nullptr) return UINT64_MAX;
    if (timeout->QuadPart < 0) return g_k->now + static_cast<uint64_t>(-timeout->QuadPart);
    int64_t abs = timeout->QuadPart - kSystemTimeBase;
    return abs <= 0 ? 0 : static_cast<uint64_t>(abs);
}

void MaybeSwitchLocked(std::unique_lock<std::mutex>& lk) {
    if (g_k == nullptr || g_k->switchOneIn == 0 || t_irql != PASSIVE_LEVEL || Self() == nullptr) return;
    if (g_k->rng() % g_k->switchOneIn != 0) return;
    Self()->st = St::Ready;
    SwitchAwayLocked(lk);
}

void ThreadMain(KTHREAD* t) {
    t_self = t;
    t_irql = PASSIVE_LEVEL;
    {
        std::unique_lock<std::mutex> lk(Mu());
        t->cv.wait(lk, [&] { return g_k != nullptr && g_k->current == t && !t->abandoned; });
    }
    t->start(t->context);
    std::unique_lock<std::mutex> lk(Mu());
    if (t_irql != PASSIVE_LEVEL) BugLocked("thread " + t->name + " ended above PASSIVE_LEVEL");
    t->st = St::Done;
    t->Header.SignalState = 1;
    WakeWaiters(&t->Header);
    t->refs--;
    SwitchAwayLocked(lk);
}

KTHREAD* CreateThreadLocked(PKSTART_ROUTINE start, PVOID ctx, const std::string& name) {
    auto* t = new KTHREAD();
    t->Header.Type = KxObjectThread;
    t->Header.SignalState = 0;
    t->id = g_k->nextId++;
    t->name = name.empty() ? "thread-" + std::to_string(t->id) : name;
    t->start = start;
    t->context = ctx;
    t->st = St::Ready;
    g_k->all.push_back(t);
    g_k->ready.push_back(t);
    t->os = std::thread(ThreadMain, t);
    return t;
}

// System worker thread: runs queued work items at PASSIVE_LEVEL.
void WorkerMain(PVOID ctx) {
    KTHREAD* self = Self();
    for (;;) {
        std::unique_lock<std::mutex> lk(Mu());
        while (g_k->work.empty() && !g_k->stopWorkers) {
            g_k->idleWorkers++;
            WaitLocked(lk, {&g_k->workEvent.Header}, false, UINT64_MAX);
            g_k->idleWorkers--;
        }
        if (g_k->work.empty() && g_k->stopWorkers) break;
        WorkItem w = g_k->work.front();
        g_k->work.pop_front();
        lk.unlock();
        w.routine(w.context);
        if (t_irql != PASSIVE_LEVEL) {
            std::unique_lock<std::mutex> lk2(Mu());
            BugLocked("work item returned above PASSIVE_LEVEL in " + self->name);
            t_irql = PASSIVE_LEVEL;
        }
    }
    (void)ctx;
}

}  // namespace

// ===== host control =================================================================================
namespace kxsim {

void KernelStart(uint64_t seed) {
    std::unique_lock<std::mutex> lk(Mu());
    if (g_k != nullptr) {
        std::fprintf(stderr, "KernelStart: a simulation is already running\n");
        std::abort();
    }
    g_k = new Kernel();
    g_k->running = true;
    g_k->rng.seed(seed);
    auto* h = new KTHREAD();
    h->Header.Type = KxObjectThread;
    h->name = "host";
    h->isHost = true;
    h->st = St::Running;
    h->id = 0;
    g_k->host = h;
    g_k->current = h;
    g_k->all.push_back(h);
    g_k->workEvent.Header.Type = SynchronizationEvent;
    t_self = h;
    t_irql = PASSIVE_LEVEL;
    lk.unlock();
    PoolReset();
    TraceReset();
}

void KernelStop() {
    std::unique_lock<std::mutex> lk(Mu());
    if (g_k == nullptr) return;
    // Stop the workers and wait for them to end.
    g_k->stopWorkers = true;
    for (size_t i = 0; i < g_k->workers.size(); ++i) {
        g_k->workEvent.Header.SignalState = 1;
        WakeWaiters(&g_k->workEvent.Header);
    }
    for (auto* w : g_k->workers) {
        while (w->st != St::Done) {
            g_k->workEvent.Header.SignalState = 1;
            WakeWaiters(&g_k->workEvent.Header);
            WaitLocked(lk, {&w->Header}, false, g_k->now + Ms(1000));
        }
    }
    RunDpcsLocked(lk);
    std::string left;
    for (auto* t : g_k->all) {
        if (t->isHost || t->st == St::Done) continue;
        left += " " + t->name;
    }
    std::vector<KTHREAD*> all = g_k->all;
    Kernel* k = g_k;
    if (!left.empty()) {
        auto handler = k->bugHandler;
        k->bugs.push_back("threads still alive at stop:" + left);
        std::fprintf(stderr, "KERNEL BUG: threads still alive at stop:%s\n", left.c_str());
        if (!handler) {
            std::fflush(stderr);
            std::abort();
        }
    }
    // Join the threads that ended; abandon (never wake) the others.
    g_k = nullptr;
    for (auto* t : all) {
        if (t->isHost) continue;
        if (t->st == St::Done) {
            lk.unlock();
            if (t->os.joinable()) t->os.join();
            lk.lock();
        } else {
            t->abandoned = true;
            t->os.detach();
        }
    }
    for (auto* t : all) {
        if (t->st == St::Done || t->isHost) delete t;  // abandoned threads keep their record forever
    }
    delete k;
    t_self = nullptr;
    t_irql = PASSIVE_LEVEL;
}

bool KernelRunning() {
    std::lock_guard<std::mutex> lk(Mu());
    return g_k != nullptr;
}

uint64_t Now() {
    std::lock_guard<std::mutex> lk(Mu());
    return g_k ? g_k->now : 0;
}

void RunFor(uint64_t span) {
    std::unique_lock<std::mutex> lk(Mu());
    WaitLocked(lk, {}, false, g_k->now + span);
    RunDpcsLocked(lk);
}

bool RunUntil(const std::function<bool()>& pred, uint64_t maxSpan) {
    uint64_t end = Now() + maxSpan;
    for (;;) {
        if (pred()) return true;
        uint64_t n = Now();
        if (n >= end) return false;
        RunFor(std::min<uint64_t>(Ms(1), end - n));
    }
}

void SetSwitchPoints(uint32_t oneIn) {
    std::lock_guard<std::mutex> lk(Mu());
    g_k->switchOneIn = oneIn;
}

uint64_t Random() {
    std::lock_guard<std::mutex> lk(Mu());
    return g_k->rng();
}

uint64_t ScheduleAt(uint64_t when, Callback cb) {
    std::lock_guard<std::mutex> lk(Mu());
    uint64_t id = g_k->nextCbId++;
    TimerKey key{std::max(when, g_k->now), ++g_k->seq};
    g_k->timers[key] = TimerEntry{nullptr, id};
    g_k->callbacks[id] = {key, std::move(cb)};
    return id;
}

uint64_t ScheduleAfter(uint64_t delay, Callback cb) { return ScheduleAt(Now() + delay, std::move(cb)); }

bool CancelScheduled(uint64_t id) {
    std::lock_guard<std::mutex> lk(Mu());
    auto it = g_k->callbacks.find(id);
    if (it == g_k->callbacks.end()) return false;
    g_k->timers.erase(it->second.first);
    g_k->callbacks.erase(it);
    return true;
}

void SetBugHandler(std::function<void(const std::string&)> handler) {
    std::lock_guard<std::mutex> lk(Mu());
    g_k->bugHandler = std::move(handler);
}

std::vector<std::string> Bugs() {
    std::lock_guard<std::mutex> lk(Mu());
    return g_k ? g_k->bugs : std::vector<std::string>{};
}

void ClearBugs() {
    std::lock_guard<std::mutex> lk(Mu());
    g_k->bugs.clear();
}

void ReportBug(const std::string& what) {
    std::lock_guard<std::mutex> lk(Mu());
    BugLocked(what);
}

void BugCheck(const std::string& what) {
    std::fprintf(stderr, "BUG CHECK: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

std::vector<uint32_t> StallHistory() {
    std::lock_guard<std::mutex> lk(Mu());
    return g_k->stalls;
}

void ClearStallHistory() {
    std::lock_guard<std::mutex> lk(Mu());
    g_k->stalls.clear();
}

std::vector<ThreadInfo> Threads() {
    std::lock_guard<std::mutex> lk(Mu());
    std::vector<ThreadInfo> v;
    for (auto* t : g_k->all) v.push_back({t->name, t->priority, t->st == St::Done});
    return v;
}

int ThreadId(PKTHREAD thread) {
    std::lock_guard<std::mutex> lk(Mu());
    return thread ? thread->id : -1;
}

uint64_t HandOverCount() {
    std::lock_guard<std::mutex> lk(Mu());
    return g_k->handOvers;
}

uint64_t TimerExpiryCount() {
    std::lock_guard<std::mutex> lk(Mu());
    return g_k->timerExpiries;
}

// Queues a work item for the system worker threads (used by the NDIS and framework models).
void QueueSystemWork(void (*routine)(PVOID), PVOID context) {
    std::unique_lock<std::mutex> lk(Mu());
    g_k->work.push_back(WorkItem{routine, context});
    if (g_k->idleWorkers > 0) {
        g_k->workEvent.Header.SignalState = 1;
        WakeWaiters(&g_k->workEvent.Header);
    } else if (g_k->workers.size() < 16) {
        g_k->workers.push_back(
            CreateThreadLocked(&WorkerMain, nullptr, "worker-" + std::to_string(g_k->workers.size())));
    }
    MaybeSwitchLocked(lk);
}

void SwitchPoint() {
    std::unique_lock<std::mutex> lk(Mu());
    MaybeSwitchLocked(lk);
}

}  // namespace kxsim

// ===== driver-facing kernel services =================================================================

KIRQL KeGetCurrentIrql() { return t_irql; }

void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql) {
    *OldIrql = t_irql;
    if (NewIrql < t_irql) kxsim::ReportBug("KeRaiseIrql to a lower IRQL");
    t_irql = NewIrql;
}

void KeLowerIrql(KIRQL NewIrql) {
    if (NewIrql > t_irql) kxsim::ReportBug("KeLowerIrql to a higher IRQL");
    t_irql = NewIrql;
    if (NewIrql == PASSIVE_LEVEL && g_k != nullptr) {
        // Work that became due while the processor was raised runs now.
        std::unique_lock<std::mutex> lk(Mu());
        if (g_k != nullptr && Self() != nullptr) RunDpcsLocked(lk);
    }
}

KIRQL KeRaiseIrqlToDpcLevel() {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

void KeInitializeSpinLock(PKSPIN_LOCK SpinLock) { *SpinLock = 0; }

static void TakeSpin(PKSPIN_LOCK SpinLock) {
    if (*SpinLock != 0) {
        // One processor: a held lock can only be ours (or leaked). Either way it would spin forever.
        std::string owner = *SpinLock == reinterpret_cast<ULONG_PTR>(Self()) ? "this thread" : "another context";
        kxsim::ReportBug("spin lock acquired while already held by " + owner);
    }
    *SpinLock = Self() ? reinterpret_cast<ULONG_PTR>(Self()) : 1;
}

void KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql) {
    kxsim::SwitchPoint();
    KeRaiseIrql(t_irql > DISPATCH_LEVEL ? t_irql : DISPATCH_LEVEL, OldIrql);
    TakeSpin(SpinLock);
}

KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock) {
    KIRQL old;
    KeAcquireSpinLock(SpinLock, &old);
    return old;
}

void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
    if (*SpinLock == 0) kxsim::ReportBug("spin lock released while not held");
    *SpinLock = 0;
    KeLowerIrql(NewIrql);
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
    if (t_irql < DISPATCH_LEVEL) kxsim::ReportBug("KeAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL");
    TakeSpin(SpinLock);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) {
    if (*SpinLock == 0) kxsim::ReportBug("spin lock released while not held");
    *SpinLock = 0;
}

void KeInitializeEvent(PKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
    Event->Header.Type = Type;
    Event->Header.SignalState = State ? 1 : 0;
}

LONG KeSetEvent(PKEVENT Event, KPRIORITY, BOOLEAN) {
    std::unique_lock<std::mutex> lk(Mu());
    LONG old = Event->Header.SignalState;
    Event->Header.SignalState = 1;
    if (g_k != nullptr) {
        WakeWaiters(&Event->Header);
        MaybeSwitchLocked(lk);
    }
    return old;
}

LONG KeResetEvent(PKEVENT Event) {
    std::lock_guard<std::mutex> lk(Mu());
    LONG old = Event->Header.SignalState;
    Event->Header.SignalState = 0;
    return old;
}

void KeClearEvent(PKEVENT Event) { KeResetEvent(Event); }

LONG KeReadStateEvent(PKEVENT Event) {
    std::lock_guard<std::mutex> lk(Mu());
    return Event->Header.SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Timeout) {
    std::unique_lock<std::mutex> lk(Mu());
    if (g_k == nullptr) kxsim::BugCheck("KeWaitForSingleObject without a running simulation");
    return WaitLocked(lk, {static_cast<DISPATCHER_HEADER*>(Object)}, false, DeadlineFrom(Timeout));
}

NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON, KPROCESSOR_MODE,
                                  BOOLEAN, PLARGE_INTEGER Timeout) {
    std::unique_lock<std::mutex> lk(Mu());
    if (g_k == nullptr) kxsim::BugCheck("KeWaitForMultipleObjects without a running simulation");
    std::vector<DISPATCHER_HEADER*> objs;
    for (ULONG i = 0; i < Count; ++i) objs.push_back(static_cast<DISPATCHER_HEADER*>(Object[i]));
    return WaitLocked(lk, std::move(objs), WaitType == WaitAll, DeadlineFrom(Timeout));
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Interval) {
    std::unique_lock<std::mutex> lk(Mu());
    if (g_k == nullptr) kxsim::BugCheck("KeDelayExecutionThread without a running simulation");
    WaitLocked(lk, {}, false, DeadlineFrom(Interval));
    return STATUS_SUCCESS;
}

void KeInitializeDpc(PKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext) {
    Dpc->DeferredRoutine = DeferredRoutine;
    Dpc->DeferredContext = DeferredContext;
    Dpc->SystemArgument1 = Dpc->SystemArgument2 = nullptr;
    Dpc->Inserted = 0;
}

BOOLEAN KeInsertQueueDpc(PKDPC Dpc, PVOID a1, PVOID a2) {
    std::lock_guard<std::mutex> lk(Mu());
    return InsertDpcLocked(Dpc, a1, a2) ? TRUE : FALSE;
}

BOOLEAN KeRemoveQueueDpc(PKDPC Dpc) {
    std::lock_guard<std::mutex> lk(Mu());
    if (!Dpc->Inserted) return FALSE;
    g_k->dpcs.erase(std::remove(g_k->dpcs.begin(), g_k->dpcs.end(), Dpc), g_k->dpcs.end());
    Dpc->Inserted = 0;
    return TRUE;
}

void KeFlushQueuedDpcs() {
    std::unique_lock<std::mutex> lk(Mu());
    if (t_irql != PASSIVE_LEVEL) {
        BugLocked("KeFlushQueuedDpcs above PASSIVE_LEVEL");
        return;
    }
    // One processor: no DPC can be running while this thread runs; the queued ones run now.
    RunDpcsLocked(lk);
}

void KeInitializeTimer(PKTIMER Timer) {
    std::memset(Timer, 0, sizeof(*Timer));
    Timer->Header.Type = KxObjectTimer;
}

BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc) {
    std::unique_lock<std::mutex> lk(Mu());
    bool was = RemoveTimerLocked(Timer);
    Timer->Header.SignalState = 0;
    Timer->Period = Period;
    Timer->Dpc = Dpc;
    InsertTimerLocked(Timer, DeadlineFrom(&DueTime));
    MaybeSwitchLocked(lk);
    return was ? TRUE : FALSE;
}

BOOLEAN KeCancelTimer(PKTIMER Timer) {
    std::lock_guard<std::mutex> lk(Mu());
    return RemoveTimerLocked(Timer) ? TRUE : FALSE;
}

NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG, POBJECT_ATTRIBUTES, HANDLE, PCLIENT_ID,
                              PKSTART_ROUTINE StartRoutine, PVOID StartContext) {
    std::unique_lock<std::mutex> lk(Mu());
    if (g_k == nullptr) kxsim::BugCheck("PsCreateSystemThread without a running simulation");
    KTHREAD* t = CreateThreadLocked(StartRoutine, StartContext, "");
    t->refs++;  // the handle
    t->handleOpen = true;
    *ThreadHandle = t;
    MaybeSwitchLocked(lk);
    return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS) {
    if (t_irql != PASSIVE_LEVEL) kxsim::ReportBug("PsTerminateSystemThread above PASSIVE_LEVEL");
    return STATUS_SUCCESS;
}

NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK, PVOID, KPROCESSOR_MODE, PVOID* Object, PVOID) {
    std::lock_guard<std::mutex> lk(Mu());
    auto* t = static_cast<KTHREAD*>(Handle);
    if (t == nullptr || !t->handleOpen) return STATUS_INVALID_PARAMETER;
    t->refs++;
    *Object = t;
    return STATUS_SUCCESS;
}

void ObDereferenceObject(PVOID Object) {
    std::lock_guard<std::mutex> lk(Mu());
    auto* t = static_cast<KTHREAD*>(Object);
    t->refs--;
}

NTSTATUS ZwClose(HANDLE Handle) {
    std::lock_guard<std::mutex> lk(Mu());
    auto* t = static_cast<KTHREAD*>(Handle);
    if (t == nullptr || !t->handleOpen) return STATUS_INVALID_PARAMETER;
    t->handleOpen = false;
    t->refs--;
    return STATUS_SUCCESS;
}

PKTHREAD KeGetCurrentThread() { return Self(); }

KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority) {
    std::lock_guard<std::mutex> lk(Mu());
    KPRIORITY old = Thread->priority;
    Thread->priority = Priority;
    return old;
}

KPRIORITY KeQueryPriorityThread(PKTHREAD Thread) {
    std::lock_guard<std::mutex> lk(Mu());
    return Thread->priority;
}

void KeStallExecutionProcessor(ULONG MicroSeconds) {
    std::unique_lock<std::mutex> lk(Mu());
    if (g_k == nullptr) return;
    if (g_k->stalls.size() < 4096) g_k->stalls.push_back(MicroSeconds);
    g_k->now += static_cast<uint64_t>(MicroSeconds) * 10ull;
    // At PASSIVE_LEVEL the processor takes the DPCs that became due during the stall.
    if (t_irql == PASSIVE_LEVEL && Self() != nullptr) {
        ExpireDueLocked();
        RunDpcsLocked(lk);
    }
}

void KeQuerySystemTime(PLARGE_INTEGER CurrentTime) {
    std::lock_guard<std::mutex> lk(Mu());
    CurrentTime->QuadPart = kSystemTimeBase + static_cast<int64_t>(g_k ? g_k->now : 0);
}

ULONGLONG KeQueryInterruptTime() {
    std::lock_guard<std::mutex> lk(Mu());
    return g_k ? g_k->now : 0;
}

// One processor and one running thread at a time: plain operations are atomic here, but the
// host's own threads may read counters, so use real atomics anyway.
LONG InterlockedIncrement(LONG volatile* a) { return __atomic_add_fetch(a, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(LONG volatile* a) { return __atomic_sub_fetch(a, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(LONG volatile* t, LONG v) { return __atomic_exchange_n(t, v, __ATOMIC_SEQ_CST); }
LONG InterlockedExchangeAdd(LONG volatile* a, LONG v) { return __atomic_fetch_add(a, v, __ATOMIC_SEQ_CST); }
LONG InterlockedCompareExchange(LONG volatile* d, LONG e, LONG c) {
    __atomic_compare_exchange_n(d, &c, e, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return c;
}

NTSTATUS KxGenRandom(PUCHAR Buffer, ULONG Length) {
    std::lock_guard<std::mutex> lk(Mu());
    if (g_k == nullptr) return STATUS_UNSUCCESSFUL;
    for (ULONG i = 0; i < Length; ++i) Buffer[i] = static_cast<UCHAR>(g_k->rng() >> 24);
    return STATUS_SUCCESS;
}
