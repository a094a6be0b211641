// The simulated kernel: one logical processor shared by the simulated threads, of which exactly one runs
// at a time; the processor is handed over only when the running thread blocks (or at a seeded switch
// point). DPCs run on the thread that gives up the processor, at DISPATCH_LEVEL. Time is virtual: when
// nothing is ready, the clock jumps to the next timer or wait deadline.
//
// The threads are execution contexts (sim_context.h): user-level stacks switched in a few nanoseconds
// where the build has Boost.Context. Since only the running context touches the kernel's state, and every
// switch is a plain call, no lock guards it; the fast paths (IRQL changes, an event set with no waiter, a
// switch point that is not due) are a few loads and stores.
#include "platform/kernel/sim_kernel.h"
#include "platform/kernel/thread_fault.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <random>

#include "platform/kernel/sim_context.h"
#include "platform/kernel/sim_internal.h"
#include "platform/kernel/timer_queue.h"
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
    // The processor's IRQL while this thread does not run.
    KIRQL irql = PASSIVE_LEVEL;
    // Hand-over.
    kxsim::ctx::Context* context = nullptr;
    PKSTART_ROUTINE start = nullptr;
    PVOID startContext = nullptr;
    int refs = 1;  // the kernel's own reference until the thread ends
    bool handleOpen = false;
    bool isHost = false;
};

namespace {

using St = KTHREAD::St;

// Virtual system time starts at 2026-01-01 00:00:00 UTC (100 ns units since 1601).
constexpr int64_t kSystemTimeBase = (1767225600ll + 11644473600ll) * 10000000ll;
// A wait that never ends while timers keep firing would run the clock for ever: stop at 1,000 years
// (64-bit 100 ns units reach 58,000 years; the system time stays within a signed 64-bit value).
constexpr uint64_t kMaxVirtualTime = 1000ull * 366ull * 24ull * 3600ull * 10000000ull;

uint64_t AddSat(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

using kxsim::TimerKey;
struct TimerEntry {
    PKTIMER timer = nullptr;  // a kernel timer, or
    uint64_t cbId = 0;        // a scheduled callback
    kxsim::Callback cb;       // (the callback's function)
};
using TimerHandle = kxsim::TimerQueue<TimerEntry>::Handle;

// A periodic callback (SchedulePeriodic), kept beside the timer queue with the key that its next run
// would have there.
struct Periodic {
    uint64_t id = 0;
    uint64_t period = 1;
    TimerKey key{};
    bool queued = false;  // its run waits in the callback queue
    std::shared_ptr<kxsim::Callback> cb;
    std::function<bool()> idle;
};

// A periodic callback whose idle runs are passed over: its last run passed and its next due time.
struct PeriodicPass {
    Periodic* p;
    uint64_t lastRun;
    uint64_t nextDue;
};

// A due callback waiting to run: a periodic callback's run (by its id), or a scheduled callback, which
// stays in its timer queue slot (taken out of the queue's order, its slot kept) until it runs, so that
// its callable is moved once into the slot when scheduled and once out of it when run.
struct DueCallback {
    uint64_t periodicId;  // 0 for a scheduled callback
    TimerHandle slot;     // a scheduled callback's detached slot
};

// The due callbacks in the order they run: a ring over one array that grows to the run's longest queue and
// is then used round (a double-ended queue takes and gives back a block every few callbacks).
class CallbackRing {
  public:
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    [[gnu::always_inline]] void push_back(const DueCallback& due) {
        if (__builtin_expect(count_ == slots_.size(), 0)) Grow();
        slots_[(head_ + count_) & (slots_.size() - 1)] = due;
        ++count_;
    }
    // Takes the first callback out of the ring.
    DueCallback pop_front() {
        const DueCallback due = slots_[head_];
        head_ = (head_ + 1) & (slots_.size() - 1);
        --count_;
        return due;
    }

  private:
    [[gnu::noinline]] void Grow() {
        std::vector<DueCallback> bigger(slots_.empty() ? 16 : slots_.size() * 2);
        for (size_t i = 0; i < count_; ++i) bigger[i] = slots_[(head_ + i) & (slots_.size() - 1)];
        slots_ = std::move(bigger);
        head_ = 0;
    }
    std::vector<DueCallback> slots_;  // a power of two in size
    size_t head_ = 0;
    size_t count_ = 0;
};

struct WorkItem {
    void (*routine)(PVOID);
    PVOID context;
};

struct Kernel {
    uint64_t now = 0;
    uint64_t seq = 0;
    std::mt19937_64 rng;
    uint32_t switchOneIn = 0;
    kxsim::HandOver kind = kxsim::HandOver::Fibers;
    pthread_t osThread{};  // the OS thread every context runs on (all but the OS-thread hand-over)
    KTHREAD* host = nullptr;
    KTHREAD* zombie = nullptr;  // ended; its context is released by the next context that runs
    std::deque<KTHREAD*> ready;
    std::vector<KTHREAD*> blocked;  // in the order they blocked
    std::vector<KTHREAD*> timed;    // the blocked threads with a deadline
    std::vector<KTHREAD*> all;
    std::vector<KTHREAD*> expired;  // scratch for ExpireDue
    int nextId = 1;
    // Kernel timers and scheduled callbacks by due time (a steady run sets and expires hundreds of them per
    // virtual second and allocates none). A kernel timer keeps its entry's handle in its own record; a
    // scheduled callback's id carries it (CallbackId).
    kxsim::TimerQueue<TimerEntry> timers;
    uint64_t nextCbId = 1;
    std::vector<Periodic> periodics;
    std::vector<PeriodicPass> passes;  // scratch for PassIdlePeriodicsLocked
    uint64_t nextPeriodicId = 1;
    // The earliest deadline of `timed` and the earliest due time of a periodic callback not queued, kept
    // for the stall's check that nothing is due (a driver polling a register stalls in 50 us steps, a
    // hundred thousand of them at a time). A change of the periodic set marks its bound stale; a new timed
    // wait lowers its bound in place, and the end of one marks it stale only when it held the bound.
    bool timedMinStale = true;
    uint64_t timedMin = UINT64_MAX;
    bool periodicMinStale = true;
    uint64_t periodicMin = UINT64_MAX;
    // Before this time nothing is due unless something was queued since it was worked out: the stall's
    // check in O(1) (a firmware poll stalls 100 ms in 50 us steps, a hundred times over). Everything that
    // queues a timer, DPC, callback, timed wait or periodic callback sets it back to 0.
    uint64_t quietUntil = 0;
    std::deque<PKDPC> dpcs;
    CallbackRing cbQueue;  // due callbacks waiting to run at DISPATCH_LEVEL
    std::vector<std::string> bugs;
    std::function<void(const std::string&)> bugHandler;
    // The first stalls since the history was cleared (a fixed record: the stall itself allocates nothing).
    std::array<uint32_t, 4096> stalls{};
    size_t stallCount = 0;
    uint64_t handOvers = 0;
    uint64_t timerExpiries = 0;
    // System worker threads for work items.
    std::deque<WorkItem> work;
    std::vector<KTHREAD*> workers;
    int idleWorkers = 0;
    KEVENT workEvent{};
    bool stopWorkers = false;
};

Kernel* g_k = nullptr;
// Virtual time as the kernel last moved it, for a reader on another thread (a progress display).
std::atomic<uint64_t> g_nowSeen{0};
// The running thread (none without a simulation) and the processor's IRQL.
KTHREAD* g_self = nullptr;
// The processor's IRQL, the queued DPCs and callbacks (dpcs plus cbQueue) and whether switch points are on
// live in KxProcessor (ke.h), which the spin locks' inline fast paths read.
kxsim::HandOver g_nextKind = kxsim::ctx::DefaultKind();
bool g_kindSet = false;

KTHREAD* Self() { return g_self; }

// The running thread, and the token a spin lock it takes holds.
void SetSelf(KTHREAD* t) {
    g_self = t;
    KxProcessor.Owner = t != nullptr ? reinterpret_cast<ULONG_PTR>(t) : 1;
}

void BugLocked(const std::string& what);

// --- wait satisfaction ---------------------------------------------------------------------------

// Header.Spare[0] counts the threads blocked on the object: setting an object nobody waits on wakes
// nobody without looking through the blocked threads.
UCHAR& Waiters(DISPATCHER_HEADER* h) { return h->Spare[0]; }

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

// `at`, when known, is the thread's index in the blocked list.
void MakeReady(KTHREAD* t, NTSTATUS result, size_t at = SIZE_MAX) {
    t->waitResult = result;
    for (auto* h : t->waitObjs) Waiters(h)--;
    t->waitObjs.clear();
    if (t->deadline != UINT64_MAX) {
        auto& tb = g_k->timed;
        tb.erase(std::find(tb.begin(), tb.end(), t));
        // Only the wait that held the earliest deadline moves it (the others leave it as it was).
        if (t->deadline == g_k->timedMin) g_k->timedMinStale = true;
        g_k->quietUntil = 0;
    }
    t->deadline = UINT64_MAX;
    t->st = St::Ready;
    auto& b = g_k->blocked;
    b.erase(at < b.size() && b[at] == t ? b.begin() + static_cast<long>(at) : std::find(b.begin(), b.end(), t));
    g_k->ready.push_back(t);
}

// An object became signalled: satisfy waiters in the order they blocked.
void WakeWaiters(DISPATCHER_HEADER* h) {
    if (Waiters(h) == 0) return;
    auto& b = g_k->blocked;
    if (Waiters(h) == 1) {
        // One wait on the object: the order among waiters does not arise, and the thread that waits is most
        // often one that blocked lately (the list starts with those that wait for long).
        for (size_t i = b.size(); i-- > 0;) {
            KTHREAD* t = b[i];
            if (std::find(t->waitObjs.begin(), t->waitObjs.end(), h) == t->waitObjs.end()) continue;
            NTSTATUS r = TrySatisfy(t);
            if (r >= 0) MakeReady(t, r, i);
            return;
        }
        return;
    }
    // The scan ends once every wait on the object was looked at (each counts in the header).
    size_t unseen = Waiters(h);
    for (size_t i = 0; i < b.size() && unseen != 0 && IsSignalled(h);) {
        KTHREAD* t = b[i];
        const size_t waits = static_cast<size_t>(std::count(t->waitObjs.begin(), t->waitObjs.end(), h));
        if (waits != 0) {
            unseen -= std::min(unseen, waits);
            NTSTATUS r = TrySatisfy(t);
            if (r >= 0) {
                MakeReady(t, r);  // removes b[i]
                continue;
            }
        }
        ++i;
    }
}

// --- timers --------------------------------------------------------------------------------------
// The callback is moved once, into the entry's slot (a callable in place moves by an indirect call).
TimerHandle InsertEntryLocked(const TimerKey& key, PKTIMER timer, uint64_t cbId, kxsim::Callback&& cb) {
    return g_k->timers.InsertWith(key, [&](TimerEntry& e) {
        e.timer = timer;
        e.cbId = cbId;
        if (cb) e.cb = std::move(cb);
    });
}

// A scheduled callback's id: the count of callbacks scheduled (from 1, never 0) above its entry's handle, so
// that a cancel finds the entry from the id alone, and an id whose callback ran or was cancelled names no
// entry (the entry of its handle holds another id, or none).
uint64_t CallbackId(uint64_t count, TimerHandle h) { return count << 32 | h; }
TimerHandle HandleOfCallback(uint64_t id) { return static_cast<TimerHandle>(id & 0xFFFFFFFFu); }

void InsertTimerLocked(PKTIMER timer, uint64_t due) {
    timer->DueTime = due;
    timer->Inserted = 1;
    timer->QueueEntry = InsertEntryLocked(TimerKey{due, ++g_k->seq}, timer, 0, nullptr);
    g_k->quietUntil = 0;
}

bool RemoveTimerLocked(PKTIMER timer) {
    if (!timer->Inserted) return false;
    // A timer left inserted by an earlier simulation names no entry of this one's queue.
    const auto h = static_cast<TimerHandle>(timer->QueueEntry);
    if (timer->QueueEntry == h && g_k->timers.Holds(h) && g_k->timers.At(h).timer == timer) g_k->timers.Remove(h);
    timer->Inserted = 0;
    return true;
}

bool InsertDpcLocked(PKDPC dpc, PVOID a1, PVOID a2) {
    if (dpc->Inserted) return false;
    dpc->Inserted = 1;
    dpc->SystemArgument1 = a1;
    dpc->SystemArgument2 = a2;
    g_k->dpcs.push_back(dpc);
    ++KxProcessor.QueuedWork;
    g_k->quietUntil = 0;
    return true;
}

Periodic* FindPeriodicLocked(uint64_t id) {
    for (auto& p : g_k->periodics)
        if (p.id == id) return &p;
    return nullptr;
}

// One run of a periodic callback, from the callback queue; then its next run is keyed as a callback
// scheduled at the end of this one.
void RunPeriodicLocked(uint64_t id) {
    Periodic* p = FindPeriodicLocked(id);
    if (p == nullptr || !p->queued) return;  // cancelled after it was queued
    p->queued = false;
    g_k->periodicMinStale = true;
    g_k->quietUntil = 0;
    std::shared_ptr<kxsim::Callback> cb = p->cb;
    (*cb)();
    p = FindPeriodicLocked(id);  // the run may have cancelled it
    if (p != nullptr) p->key = TimerKey{AddSat(g_k->now, p->period), ++g_k->seq};
    g_k->periodicMinStale = true;
    g_k->quietUntil = 0;
}

// The periodic callback due at or before now with the smallest key, not queued yet.
Periodic* EarliestDuePeriodicLocked() {
    Periodic* best = nullptr;
    for (auto& p : g_k->periodics)
        if (!p.queued && p.key.due <= g_k->now && (best == nullptr || p.key < best->key)) best = &p;
    return best;
}

// The earliest due time of the periodic callbacks not queued (UINT64_MAX when there is none), worked out
// again only after one of them changed.
[[gnu::noinline]] void RecomputePeriodicMinLocked() {
    g_k->periodicMin = UINT64_MAX;
    for (const auto& p : g_k->periodics)
        if (!p.queued) g_k->periodicMin = std::min(g_k->periodicMin, p.key.due);
    g_k->periodicMinStale = false;
}
inline uint64_t PeriodicMinLocked() {
    if (g_k->periodicMinStale) RecomputePeriodicMinLocked();
    return g_k->periodicMin;
}

// The earliest deadline of the timed waits (UINT64_MAX when there is none), worked out again only after the
// set changed.
[[gnu::noinline]] void RecomputeTimedMinLocked() {
    g_k->timedMin = UINT64_MAX;
    for (auto* t : g_k->timed) g_k->timedMin = std::min(g_k->timedMin, t->deadline);
    g_k->timedMinStale = false;
}
inline uint64_t TimedMinLocked() {
    if (g_k->timedMinStale) RecomputeTimedMinLocked();
    return g_k->timedMin;
}

// Moves everything due at or before now: timers queue their DPCs, callbacks queue (periodic ones in their
// key order among the others), waits time out.
void ExpireDueLocked() {
    auto& timers = g_k->timers;
    for (;;) {
        const bool timerDue = !timers.Empty() && timers.TopKey().due <= g_k->now;
        if (!g_k->periodics.empty() && PeriodicMinLocked() <= g_k->now) {
            Periodic* p = EarliestDuePeriodicLocked();
            if (p != nullptr && (!timerDue || p->key < timers.TopKey())) {
                p->queued = true;
                g_k->periodicMinStale = true;
                g_k->quietUntil = 0;
                g_k->timerExpiries++;
                const uint64_t id = p->id;
                g_k->cbQueue.push_back(DueCallback{id, 0});
                ++KxProcessor.QueuedWork;
                g_k->quietUntil = 0;
                continue;
            }
        }
        if (!timerDue) break;
        const TimerHandle h = timers.Top();
        TimerEntry& e = timers.At(h);
        g_k->timerExpiries++;
        if (e.timer) {
            PKTIMER t = e.timer;
            t->Inserted = 0;
            t->Header.SignalState = 1;
            WakeWaiters(&t->Header);
            if (t->Period > 0) {
                // The periodic timer goes back in the queue in the same entry.
                t->DueTime = AddSat(t->DueTime, static_cast<uint64_t>(t->Period) * 10000ull);
                t->Inserted = 1;
                timers.Rekey(h, TimerKey{t->DueTime, ++g_k->seq});
            } else {
                timers.Remove(h);
            }
            if (t->Dpc) InsertDpcLocked(t->Dpc, nullptr, nullptr);
        } else {
            // The callback waits in its slot, out of the queue's order (its id names no entry from now on:
            // too late to cancel).
            e.cbId = 0;
            g_k->cbQueue.push_back(DueCallback{0, timers.DetachTop()});
            ++KxProcessor.QueuedWork;
            g_k->quietUntil = 0;
        }
    }
    // Time-outs, in deadline order, then block order.
    if (TimedMinLocked() > g_k->now) return;
    auto& expired = g_k->expired;
    expired.clear();
    for (auto* t : g_k->timed)
        if (t->deadline <= g_k->now) expired.push_back(t);
    if (expired.empty()) return;
    if (expired.size() > 1)  // one time-out, the usual case, needs no order (nor the sort's buffer)
        std::stable_sort(expired.begin(), expired.end(), [](KTHREAD* a, KTHREAD* b) {
            return a->deadline != b->deadline ? a->deadline < b->deadline : a->blockSeq < b->blockSeq;
        });
    for (auto* t : expired) MakeReady(t, STATUS_TIMEOUT);
}

bool DpcsPending() { return KxProcessor.QueuedWork != 0; }

// True when ExpireDueLocked and RunDpcsLocked would do nothing now: no DPC or callback queued, no timer,
// timed wait or periodic callback (not queued) due.
bool NothingDueLocked() {
    if (DpcsPending()) return false;
    if (!g_k->timers.Empty() && g_k->timers.TopKey().due <= g_k->now) return false;
    if (TimedMinLocked() <= g_k->now) return false;
    return PeriodicMinLocked() > g_k->now;
}

// A read/write lock is taken and given back within one run of a context (its holder sits at
// DISPATCH_LEVEL and cannot give the processor up): one still held when a DPC, a device callback, a work
// item or a thread returns to the model was left behind, and the next writer would spin forever.
[[gnu::noinline, gnu::cold]] void HoldLeftBug(LONG atEntry, const char* who) {
    KxProcessor.RwLockHolds = atEntry;
    BugLocked(std::string(who) + " returned holding a read/write lock");
}
inline void CheckNoHoldLeft(LONG atEntry, const char* who) {
    if (__builtin_expect(KxProcessor.RwLockHolds != atEntry, 0)) HoldLeftBug(atEntry, who);
}

// Runs queued DPCs and device callbacks on the running thread at DISPATCH_LEVEL (at least one is queued).
[[gnu::noinline]] void RunQueuedDpcsLocked() {
    while (g_k != nullptr && DpcsPending()) {
        KIRQL saved = KxProcessor.Irql;
        const LONG holds = KxProcessor.RwLockHolds;
        KxProcessor.Irql = DISPATCH_LEVEL;
        if (!g_k->dpcs.empty()) {
            PKDPC d = g_k->dpcs.front();
            g_k->dpcs.pop_front();
            --KxProcessor.QueuedWork;
            d->Inserted = 0;
            d->DeferredRoutine(d, d->DeferredContext, d->SystemArgument1, d->SystemArgument2);
        } else {
            const DueCallback due = g_k->cbQueue.pop_front();
            --KxProcessor.QueuedWork;
            if (due.periodicId != 0) {
                RunPeriodicLocked(due.periodicId);
            } else {
                // Out of its slot before it runs: what it schedules may take the slot or grow the queue's
                // slots.
                kxsim::Callback cb = std::move(g_k->timers.At(due.slot).cb);
                g_k->timers.Release(due.slot);
                cb();
            }
        }
        CheckNoHoldLeft(holds, "a DPC or device callback");
        KxProcessor.Irql = saved;
    }
}

// Runs queued DPCs and device callbacks on the running thread at DISPATCH_LEVEL. Returns true when
// anything ran (most calls find nothing queued: that costs a load).
inline bool RunDpcsLocked() {
    if (!DpcsPending() || g_k == nullptr) return false;
    RunQueuedDpcsLocked();
    return true;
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

// Nothing runs before `next` but periodic callbacks: the runs of those that would do nothing (idle) are
// passed over up to the first other event, each as if it had run alone at its times (so a run passed
// over keys the next one after everything scheduled before it). Returns the time of the next event,
// periodic runs included.
uint64_t PassIdlePeriodicsLocked(uint64_t next) {
    auto& ps = g_k->periodics;
    uint64_t bound = std::min(next, kMaxVirtualTime + 1);
    // None due before the next event (most often the last pass keyed them past it): none to pass.
    if (PeriodicMinLocked() >= bound) return std::min(next, PeriodicMinLocked());
    if (ps.size() == 1) {
        // One periodic callback (the run's usual count), not queued and due before the bound (or the bound
        // above would have returned): passed over as the loops below would, without their list, and its due
        // time is the earliest.
        Periodic& p = ps.front();
        if (p.key.due > g_k->now && p.idle()) {
            const uint64_t runs = (bound - p.key.due + p.period - 1) / p.period;
            const uint64_t lastRun = p.key.due + (runs - 1) * p.period;
            p.key = TimerKey{AddSat(lastRun, p.period), ++g_k->seq};
        }
        g_k->periodicMin = p.key.due;
        g_k->periodicMinStale = false;
        g_k->quietUntil = 0;
        return std::min(next, p.key.due);
    }
    for (auto& p : ps) {
        if (p.queued || p.key.due >= bound) continue;
        // One due now (the clock moved past it in a stall) or with work to do runs first: nothing passes it.
        if (p.key.due <= g_k->now || !p.idle()) bound = std::max(p.key.due, g_k->now);
    }
    using Pass = PeriodicPass;
    auto& passes = g_k->passes;
    passes.clear();
    for (auto& p : ps) {
        if (p.queued || p.key.due >= bound || p.key.due <= g_k->now) continue;
        const uint64_t runs = (bound - p.key.due + p.period - 1) / p.period;  // at due, due + period, ... < bound
        const uint64_t lastRun = p.key.due + (runs - 1) * p.period;
        passes.push_back(Pass{&p, lastRun, AddSat(lastRun, p.period)});
    }
    if (passes.size() > 1) {
        std::sort(passes.begin(), passes.end(), [](const Pass& a, const Pass& b) {
            return a.lastRun != b.lastRun ? a.lastRun < b.lastRun : a.p->key.seq < b.p->key.seq;
        });
    }
    for (const Pass& x : passes) x.p->key = TimerKey{x.nextDue, ++g_k->seq};
    g_k->periodicMinStale = true;
    g_k->quietUntil = 0;
    return std::min(next, PeriodicMinLocked());
}

// Picks the next thread to run; runs DPCs and advances the clock as needed.
KTHREAD* PickNextLocked() {
    for (;;) {
        if (RunDpcsLocked()) continue;
        if (!g_k->ready.empty()) {
            size_t idx = 0;
            if (g_k->switchOneIn != 0 && g_k->ready.size() > 1) idx = g_k->rng() % g_k->ready.size();
            KTHREAD* t = g_k->ready[idx];
            if (idx == 0) {
                g_k->ready.pop_front();
            } else {
                g_k->ready.erase(g_k->ready.begin() + static_cast<long>(idx));
            }
            return t;
        }
        uint64_t next = UINT64_MAX;
        if (!g_k->timers.Empty()) next = g_k->timers.TopKey().due;
        next = std::min(next, TimedMinLocked());
        if (!g_k->periodics.empty()) next = PassIdlePeriodicsLocked(next);
        if (next == UINT64_MAX) {
            BugLocked("deadlock: every thread waits without limit and no timer is set\n" + DescribeThreadsLocked());
            return nullptr;
        }
        if (next > g_k->now) {
            g_k->now = next;
            g_nowSeen.store(next, std::memory_order_relaxed);
        }
        if (g_k->now > kMaxVirtualTime) {
            BugLocked("virtual time ran past 1,000 years: a wait that never ends while timers keep firing\n" +
                      DescribeThreadsLocked());
            return nullptr;
        }
        ExpireDueLocked();
    }
}

// Releases the context of a thread that ended (never from that context itself).
void ReapZombie() {
    if (g_k == nullptr || g_k->zombie == nullptr) return;
    KTHREAD* z = g_k->zombie;
    g_k->zombie = nullptr;
    kxsim::ctx::Destroy(z->context, true);
    z->context = nullptr;
}

// The calling thread gives up the processor (its state is already Blocked, Ready or Done).
void SwitchAwayLocked() {
    KTHREAD* self = Self();
    if (g_k->kind != kxsim::HandOver::OsThreads && !pthread_equal(pthread_self(), g_k->osThread)) {
        kxsim::BugCheck("the simulated kernel was entered from an OS thread that is not the simulation's");
    }
    if (self->st == St::Ready) g_k->ready.push_back(self);
    KTHREAD* next = PickNextLocked();
    if (next == nullptr) {
        // Deadlock reported and the bug handler returned: wake the caller with a time-out (or, when the
        // caller has ended, the host, which is then blocked without limit).
        KTHREAD* wake = self->st == St::Done ? g_k->host : self;
        if (wake->st == St::Blocked) MakeReady(wake, STATUS_TIMEOUT);
        g_k->ready.erase(std::remove(g_k->ready.begin(), g_k->ready.end(), wake), g_k->ready.end());
        next = wake;
    }
    if (next == self) {
        self->st = St::Running;
        return;
    }
    g_k->handOvers++;
    next->st = St::Running;
    self->irql = KxProcessor.Irql;
    SetSelf(next);
    KxProcessor.Irql = next->irql;
    if (self->st == St::Done) {
        g_k->zombie = self;
        kxsim::ctx::SwitchFinal(self->context, next->context);
    }
    kxsim::ctx::Switch(self->context, next->context);
    ReapZombie();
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
NTSTATUS WaitLocked(DISPATCHER_HEADER* const* objs, size_t count, bool waitAll, uint64_t deadline) {
    KTHREAD* self = Self();
    self->waitObjs.assign(objs, objs + count);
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
    if (KxProcessor.Irql > PASSIVE_LEVEL) {
        self->waitObjs.clear();
        BugLocked("blocking wait at IRQL " + std::to_string(KxProcessor.Irql) + " in thread " + self->name);
        return STATUS_TIMEOUT;
    }
    if (__builtin_expect(KxProcessor.RwLockHolds != 0, 0)) {
        KxProcessor.RwLockHolds = 0;
        BugLocked("blocking wait with a read/write lock held in thread " + self->name);
    }
    for (auto* h : self->waitObjs) Waiters(h)++;
    self->deadline = deadline;
    self->blockSeq = ++g_k->seq;
    self->st = St::Blocked;
    g_k->blocked.push_back(self);
    if (deadline != UINT64_MAX) {
        g_k->timed.push_back(self);
        // A new deadline can only bring the earliest one forward.
        if (!g_k->timedMinStale) g_k->timedMin = std::min(g_k->timedMin, deadline);
        g_k->quietUntil = 0;
    }
    SwitchAwayLocked();
    return self->waitResult;
}

NTSTATUS WaitOne(DISPATCHER_HEADER* obj, uint64_t deadline) { return WaitLocked(&obj, obj ? 1 : 0, false, deadline); }

uint64_t DeadlineFrom(PLARGE_INTEGER timeout) {
    if (timeout == nullptr) return UINT64_MAX;
    if (timeout->QuadPart < 0) return AddSat(g_k->now, 0ull - static_cast<uint64_t>(timeout->QuadPart));
    int64_t abs = timeout->QuadPart - kSystemTimeBase;
    return abs <= 0 ? 0 : static_cast<uint64_t>(abs);
}

// A seeded switch point that is on: the draw, and the switch when it says so.
[[gnu::noinline]] void SwitchPointDraw() {
    if (KxProcessor.Irql != PASSIVE_LEVEL || Self() == nullptr) return;
    if (g_k->rng() % g_k->switchOneIn != 0) return;
    Self()->st = St::Ready;
    SwitchAwayLocked();
}

// A seeded switch point: nothing to do (and no lock to take) unless switch points are on.
inline void MaybeSwitchLocked() {
    if (__builtin_expect(KxProcessor.SwitchesOn == 0, 1) || g_k == nullptr) return;
    SwitchPointDraw();
}

void ThreadMain(void* p) {
    auto* t = static_cast<KTHREAD*>(p);
    ReapZombie();
    t->start(t->startContext);
    CheckNoHoldLeft(0, "a thread");
    if (KxProcessor.Irql != PASSIVE_LEVEL) {
        BugLocked("thread " + t->name + " ended above PASSIVE_LEVEL");
        KxProcessor.Irql = PASSIVE_LEVEL;
    }
    t->st = St::Done;
    t->Header.SignalState = 1;
    WakeWaiters(&t->Header);
    t->refs--;
    SwitchAwayLocked();  // never returns
}

KTHREAD* NewThreadRecord(const std::string& name) {
    auto* t = new KTHREAD();
    t->Header.Type = KxObjectThread;
    t->Header.SignalState = 0;
    t->name = name;
    t->waitObjs.reserve(4);
    return t;
}

KTHREAD* CreateThreadLocked(PKSTART_ROUTINE start, PVOID ctx, const std::string& name) {
    KTHREAD* t = NewThreadRecord(name);
    t->id = g_k->nextId++;
    if (t->name.empty()) t->name = "thread-" + std::to_string(t->id);
    t->start = start;
    t->startContext = ctx;
    t->st = St::Ready;
    t->context = kxsim::ctx::Create(g_k->kind, &ThreadMain, t);
    g_k->all.push_back(t);
    g_k->ready.push_back(t);
    return t;
}

// System worker thread: runs queued work items at PASSIVE_LEVEL.
void WorkerMain(PVOID) {
    KTHREAD* self = Self();
    for (;;) {
        while (g_k->work.empty() && !g_k->stopWorkers) {
            g_k->idleWorkers++;
            WaitOne(&g_k->workEvent.Header, UINT64_MAX);
            g_k->idleWorkers--;
        }
        if (g_k->work.empty() && g_k->stopWorkers) break;
        WorkItem w = g_k->work.front();
        g_k->work.pop_front();
        w.routine(w.context);
        CheckNoHoldLeft(0, "a work item");
        if (KxProcessor.Irql != PASSIVE_LEVEL) {
            BugLocked("work item returned above PASSIVE_LEVEL in " + self->name);
            KxProcessor.Irql = PASSIVE_LEVEL;
        }
    }
}

void SignalWorkEvent() {
    g_k->workEvent.Header.SignalState = 1;
    WakeWaiters(&g_k->workEvent.Header);
}

}  // namespace

// ===== host control =================================================================================
namespace kxsim {

void SetHandOver(HandOver kind) {
    g_nextKind = ctx::Available(kind) ? kind : ctx::DefaultKind();
    g_kindSet = true;
}

bool HandOverAvailable(HandOver kind) { return ctx::Available(kind); }

namespace {
// The hand-over a new simulation uses: the one set by SetHandOver, else KX_HANDOVER from the environment
// (fibers, ucontext, threads), else the build's fastest.
HandOver KindForStart() {
    if (g_kindSet) return g_nextKind;
    const char* env = std::getenv("KX_HANDOVER");
    if (env != nullptr) {
        for (HandOver k : {HandOver::Fibers, HandOver::UserContexts, HandOver::OsThreads}) {
            if (std::strcmp(env, ctx::KindName(k)) == 0 && ctx::Available(k)) return k;
        }
    }
    return ctx::DefaultKind();
}
}  // namespace

HandOver CurrentHandOver() { return g_k != nullptr ? g_k->kind : KindForStart(); }

void KernelStart(uint64_t seed) {
    if (g_k != nullptr) {
        std::fprintf(stderr, "KernelStart: a simulation is already running\n");
        std::abort();
    }
    g_k = new Kernel();
    g_nowSeen.store(0, std::memory_order_relaxed);
    KxProcessor.QueuedWork = 0;
    KxProcessor.SwitchesOn = 0;
    KxProcessor.RwLockHolds = 0;
    g_k->rng.seed(seed);
    g_k->kind = KindForStart();
    g_k->osThread = pthread_self();
    KTHREAD* h = NewThreadRecord("host");
    h->isHost = true;
    h->st = St::Running;
    h->id = 0;
    h->context = ctx::CreateMain(g_k->kind);
    g_k->host = h;
    g_k->all.push_back(h);
    g_k->workEvent.Header.Type = SynchronizationEvent;
    SetSelf(h);
    KxProcessor.Irql = PASSIVE_LEVEL;
    PoolReset();
    TraceReset();
    CryptoRandomReset(seed);
}

void KernelStop() {
    if (g_k == nullptr) return;
    // Stop the workers and wait for them to end.
    g_k->stopWorkers = true;
    for (size_t i = 0; i < g_k->workers.size(); ++i) SignalWorkEvent();
    for (auto* w : g_k->workers) {
        while (w->st != St::Done) {
            SignalWorkEvent();
            WaitOne(&w->Header, AddSat(g_k->now, Ms(1000)));
        }
    }
    RunDpcsLocked();
    ReapZombie();
    if (KxProcessor.RwLockHolds != 0) BugLocked("a read/write lock still held at stop");
    std::string left;
    for (auto* t : g_k->all) {
        if (t->isHost || t->st == St::Done) continue;
        left += " " + t->name;
    }
    Kernel* k = g_k;
    if (!left.empty()) {
        BugLocked("threads still alive at stop:" + left);
    }
    // Release the contexts: those that ended, and those abandoned (never resumed, never unwound).
    g_k = nullptr;
    KxProcessor.QueuedWork = 0;
    KxProcessor.SwitchesOn = 0;
    KxProcessor.RwLockHolds = 0;
    for (auto* t : k->all) {
        ctx::Destroy(t->context, t->st == St::Done || t->isHost);
        delete t;
    }
    delete k;
    SetSelf(nullptr);
    KxProcessor.Irql = PASSIVE_LEVEL;
}

bool KernelRunning() { return g_k != nullptr; }

uint64_t Now() { return g_k ? g_k->now : 0; }

uint64_t NowFromAnyThread() { return g_nowSeen.load(std::memory_order_relaxed); }

void RunFor(uint64_t span) {
    WaitOne(nullptr, AddSat(g_k->now, span));
    RunDpcsLocked();
}

bool RunUntil(const std::function<bool()>& pred, uint64_t maxSpan) {
    uint64_t end = AddSat(Now(), maxSpan);
    for (;;) {
        if (pred()) return true;
        uint64_t n = Now();
        if (n >= end) return false;
        RunFor(std::min<uint64_t>(Ms(1), end - n));
    }
}

void SetSwitchPoints(uint32_t oneIn) {
    g_k->switchOneIn = oneIn;
    KxProcessor.SwitchesOn = oneIn != 0 ? 1 : 0;
}

uint64_t Random() { return g_k->rng(); }

namespace {
uint64_t ScheduleCallbackLocked(uint64_t when, Callback&& cb) {
    TimerKey key{std::max(when, g_k->now), ++g_k->seq};
    const TimerHandle h = InsertEntryLocked(key, nullptr, 0, std::move(cb));
    const uint64_t id = CallbackId(g_k->nextCbId++, h);
    g_k->timers.At(h).cbId = id;
    g_k->quietUntil = 0;
    return id;
}
}  // namespace

uint64_t ScheduleAt(uint64_t when, Callback cb) { return ScheduleCallbackLocked(when, std::move(cb)); }

uint64_t ScheduleAfter(uint64_t delay, Callback cb) {
    return ScheduleCallbackLocked(AddSat(Now(), delay), std::move(cb));
}

uint64_t SchedulePeriodic(uint64_t period, Callback cb, std::function<bool()> idle) {
    Periodic p;
    p.id = g_k->nextPeriodicId++;
    p.period = std::max<uint64_t>(period, 1);
    p.key = TimerKey{AddSat(g_k->now, p.period), ++g_k->seq};
    p.cb = std::make_shared<Callback>(std::move(cb));
    p.idle = std::move(idle);
    g_k->periodics.push_back(std::move(p));
    g_k->periodicMinStale = true;
    g_k->quietUntil = 0;
    return g_k->periodics.back().id;
}

bool CancelPeriodic(uint64_t id) {
    if (g_k == nullptr) return false;
    auto& ps = g_k->periodics;
    for (size_t i = 0; i < ps.size(); ++i) {
        if (ps[i].id != id) continue;
        ps.erase(ps.begin() + static_cast<long>(i));
        g_k->periodicMinStale = true;
        g_k->quietUntil = 0;
        return true;
    }
    return false;
}

bool CancelScheduled(uint64_t id) {
    const TimerHandle h = HandleOfCallback(id);
    if (id == 0 || !g_k->timers.Holds(h) || g_k->timers.At(h).cbId != id) return false;
    g_k->timers.Remove(h);
    return true;
}

void SetBugHandler(std::function<void(const std::string&)> handler) { g_k->bugHandler = std::move(handler); }

std::vector<std::string> Bugs() { return g_k ? g_k->bugs : std::vector<std::string>{}; }

void ClearBugs() { g_k->bugs.clear(); }

void ReportBug(const std::string& what) { BugLocked(what); }

namespace {
// The front end's last word on a bug check (process-wide: a bug check may come without a simulation).
std::function<void(const std::string&)>& BugCheckHandler() {
    static std::function<void(const std::string&)> handler;
    return handler;
}
}  // namespace

void SetBugCheckHandler(std::function<void(const std::string&)> handler) { BugCheckHandler() = std::move(handler); }

void BugCheck(const std::string& what) {
    std::fprintf(stderr, "BUG CHECK: %s\n", what.c_str());
    std::fflush(stderr);
    if (BugCheckHandler()) BugCheckHandler()(what);
    std::abort();
}

std::vector<uint32_t> StallHistory() {
    return std::vector<uint32_t>(g_k->stalls.begin(), g_k->stalls.begin() + static_cast<long>(g_k->stallCount));
}

void ClearStallHistory() { g_k->stallCount = 0; }

std::vector<ThreadInfo> Threads() {
    std::vector<ThreadInfo> v;
    for (auto* t : g_k->all) v.push_back({t->name, t->priority, t->st == St::Done});
    return v;
}

int ThreadId(PKTHREAD thread) { return thread ? thread->id : -1; }

uint64_t HandOverCount() { return g_k->handOvers; }

uint64_t TimerExpiryCount() { return g_k->timerExpiries; }

// Queues a work item for the system worker threads (used by the NDIS and framework models).
void QueueSystemWork(void (*routine)(PVOID), PVOID context) {
    g_k->work.push_back(WorkItem{routine, context});
    if (g_k->idleWorkers > 0) {
        SignalWorkEvent();
    } else if (g_k->workers.size() < 16) {
        g_k->workers.push_back(
            CreateThreadLocked(&WorkerMain, nullptr, "worker-" + std::to_string(g_k->workers.size())));
    }
    MaybeSwitchLocked();
}

void SwitchPoint() { MaybeSwitchLocked(); }

}  // namespace kxsim

// ===== driver-facing kernel services =================================================================

KX_PROCESSOR KxProcessor{PASSIVE_LEVEL, 0, 1, 0, 0};

// The checks' reports are out of line: the fast paths below are a few loads, compares and stores.
namespace {
[[gnu::noinline, gnu::cold]] void IrqlBug(const char* what) { kxsim::ReportBug(what); }

[[gnu::noinline, gnu::cold]] void SpinHeldBug(PKSPIN_LOCK SpinLock) {
    // One processor: a held lock can only be ours (or leaked). Either way it would spin forever.
    std::string owner = *SpinLock == reinterpret_cast<ULONG_PTR>(Self()) ? "this thread" : "another context";
    kxsim::ReportBug("spin lock acquired while already held by " + owner);
}

[[gnu::noinline]] void LowerToPassiveWithWork() { RunDpcsLocked(); }

inline void RaiseTo(KIRQL NewIrql, PKIRQL OldIrql) {
    *OldIrql = KxProcessor.Irql;
    if (__builtin_expect(NewIrql < KxProcessor.Irql, 0)) IrqlBug("KeRaiseIrql to a lower IRQL");
    KxProcessor.Irql = NewIrql;
}

inline void LowerTo(KIRQL NewIrql) {
    if (__builtin_expect(NewIrql > KxProcessor.Irql, 0)) IrqlBug("KeLowerIrql to a higher IRQL");
    KxProcessor.Irql = NewIrql;
    // Work that became due while the processor was raised runs now.
    if (NewIrql == PASSIVE_LEVEL && __builtin_expect(KxProcessor.QueuedWork != 0, 0) && g_k != nullptr &&
        Self() != nullptr)
        LowerToPassiveWithWork();
}

inline void TakeSpin(PKSPIN_LOCK SpinLock) {
    if (__builtin_expect(*SpinLock != 0, 0)) SpinHeldBug(SpinLock);
    KTHREAD* self = Self();
    *SpinLock = self ? reinterpret_cast<ULONG_PTR>(self) : 1;
}

inline void DropSpin(PKSPIN_LOCK SpinLock) {
    if (__builtin_expect(*SpinLock == 0, 0)) IrqlBug("spin lock released while not held");
    *SpinLock = 0;
}
}  // namespace

void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql) { RaiseTo(NewIrql, OldIrql); }

void KeLowerIrql(KIRQL NewIrql) { LowerTo(NewIrql); }

KIRQL KeRaiseIrqlToDpcLevel() {
    KIRQL old;
    RaiseTo(DISPATCH_LEVEL, &old);
    return old;
}

void KeInitializeSpinLock(PKSPIN_LOCK SpinLock) { *SpinLock = 0; }

namespace {
// The acquire with its checks and the seeded switch point, out of line: the common case below is a leaf
// that touches no callee-saved register (no frame set up and torn down for each of the many acquires a
// frame takes).
[[gnu::noinline]] void AcquireSpinChecked(PKSPIN_LOCK SpinLock, PKIRQL OldIrql) {
    MaybeSwitchLocked();
    RaiseTo(KxProcessor.Irql > DISPATCH_LEVEL ? KxProcessor.Irql : DISPATCH_LEVEL, OldIrql);
    TakeSpin(SpinLock);
}

// The release with its checks (a lock not held, a lower IRQL that is higher) and the work due at
// PASSIVE_LEVEL, out of line as above.
[[gnu::noinline]] void ReleaseSpinChecked(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
    DropSpin(SpinLock);
    LowerTo(NewIrql);
}
}  // namespace

void KxAcquireSpinLockChecked(PKSPIN_LOCK SpinLock, PKIRQL OldIrql) { AcquireSpinChecked(SpinLock, OldIrql); }

void KxReleaseSpinLockChecked(PKSPIN_LOCK SpinLock, KIRQL NewIrql) { ReleaseSpinChecked(SpinLock, NewIrql); }

void KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql) {
    // Switch points off and the lock free: raise to DISPATCH_LEVEL and take it. Anything else (a held lock
    // is a bug to report) takes the checked path, which does the same with its reports.
    if (__builtin_expect(KxProcessor.SwitchesOn != 0 || *SpinLock != 0, 0))
        return AcquireSpinChecked(SpinLock, OldIrql);
    const KIRQL old = KxProcessor.Irql;
    KxProcessor.Irql = old > DISPATCH_LEVEL ? old : DISPATCH_LEVEL;
    *OldIrql = old;
    KTHREAD* self = Self();
    *SpinLock = self ? reinterpret_cast<ULONG_PTR>(self) : 1;
}

KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock) {
    KIRQL old;
    KeAcquireSpinLock(SpinLock, &old);
    return old;
}

void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
    // A held lock, an IRQL not above the one restored and nothing due at PASSIVE_LEVEL: drop it and lower.
    // Anything else takes the checked path (its reports, the DPCs and callbacks that became due).
    if (__builtin_expect(
            *SpinLock == 0 || NewIrql > KxProcessor.Irql ||
                (NewIrql == PASSIVE_LEVEL && KxProcessor.QueuedWork != 0 && g_k != nullptr && Self() != nullptr),
            0))
        return ReleaseSpinChecked(SpinLock, NewIrql);
    *SpinLock = 0;
    KxProcessor.Irql = NewIrql;
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
    if (__builtin_expect(KxProcessor.Irql < DISPATCH_LEVEL, 0))
        IrqlBug("KeAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL");
    TakeSpin(SpinLock);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) { DropSpin(SpinLock); }

void KeInitializeEvent(PKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
    Event->Header.Type = Type;
    Event->Header.Spare[0] = Event->Header.Spare[1] = Event->Header.Spare[2] = 0;
    Event->Header.SignalState = State ? 1 : 0;
}

LONG KeSetEvent(PKEVENT Event, KPRIORITY, BOOLEAN) {
    LONG old = Event->Header.SignalState;
    Event->Header.SignalState = 1;
    if (g_k != nullptr) {
        // No waiter (the common case of a wake-up event set while its thread runs): nothing to satisfy.
        if (Waiters(&Event->Header) != 0) WakeWaiters(&Event->Header);
        MaybeSwitchLocked();
    }
    return old;
}

LONG KeResetEvent(PKEVENT Event) {
    LONG old = Event->Header.SignalState;
    Event->Header.SignalState = 0;
    return old;
}

void KeClearEvent(PKEVENT Event) { KeResetEvent(Event); }

LONG KeReadStateEvent(PKEVENT Event) { return Event->Header.SignalState; }

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Timeout) {
    if (g_k == nullptr) kxsim::BugCheck("KeWaitForSingleObject without a running simulation");
    return WaitOne(static_cast<DISPATCHER_HEADER*>(Object), DeadlineFrom(Timeout));
}

NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON, KPROCESSOR_MODE,
                                  BOOLEAN, PLARGE_INTEGER Timeout) {
    if (g_k == nullptr) kxsim::BugCheck("KeWaitForMultipleObjects without a running simulation");
    return WaitLocked(reinterpret_cast<DISPATCHER_HEADER* const*>(Object), Count, WaitType == WaitAll,
                      DeadlineFrom(Timeout));
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Interval) {
    if (g_k == nullptr) kxsim::BugCheck("KeDelayExecutionThread without a running simulation");
    WaitOne(nullptr, DeadlineFrom(Interval));
    return STATUS_SUCCESS;
}

void KeInitializeDpc(PKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext) {
    Dpc->DeferredRoutine = DeferredRoutine;
    Dpc->DeferredContext = DeferredContext;
    Dpc->SystemArgument1 = Dpc->SystemArgument2 = nullptr;
    Dpc->Inserted = 0;
}

BOOLEAN KeInsertQueueDpc(PKDPC Dpc, PVOID a1, PVOID a2) { return InsertDpcLocked(Dpc, a1, a2) ? TRUE : FALSE; }

BOOLEAN KeRemoveQueueDpc(PKDPC Dpc) {
    if (!Dpc->Inserted) return FALSE;
    g_k->dpcs.erase(std::remove(g_k->dpcs.begin(), g_k->dpcs.end(), Dpc), g_k->dpcs.end());
    KxProcessor.QueuedWork = g_k->dpcs.size() + g_k->cbQueue.size();
    Dpc->Inserted = 0;
    return TRUE;
}

void KeFlushQueuedDpcs() {
    if (KxProcessor.Irql != PASSIVE_LEVEL) {
        BugLocked("KeFlushQueuedDpcs above PASSIVE_LEVEL");
        return;
    }
    // One processor: no DPC can be running while this thread runs; the queued ones run now.
    RunDpcsLocked();
}

void KeInitializeTimer(PKTIMER Timer) {
    std::memset(Timer, 0, sizeof(*Timer));
    Timer->Header.Type = KxObjectTimer;
}

BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc) {
    bool was = RemoveTimerLocked(Timer);
    Timer->Header.SignalState = 0;
    Timer->Period = Period;
    Timer->Dpc = Dpc;
    InsertTimerLocked(Timer, DeadlineFrom(&DueTime));
    MaybeSwitchLocked();
    return was ? TRUE : FALSE;
}

BOOLEAN KeCancelTimer(PKTIMER Timer) { return RemoveTimerLocked(Timer) ? TRUE : FALSE; }

NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG, POBJECT_ATTRIBUTES, HANDLE, PCLIENT_ID,
                              PKSTART_ROUTINE StartRoutine, PVOID StartContext) {
    if (kxsim::ThreadCreateFaultDue()) return STATUS_INSUFFICIENT_RESOURCES;
    if (g_k == nullptr) kxsim::BugCheck("PsCreateSystemThread without a running simulation");
    KTHREAD* t = CreateThreadLocked(StartRoutine, StartContext, "");
    t->refs++;  // the handle
    t->handleOpen = true;
    *ThreadHandle = t;
    MaybeSwitchLocked();
    return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS) {
    if (KxProcessor.Irql != PASSIVE_LEVEL) kxsim::ReportBug("PsTerminateSystemThread above PASSIVE_LEVEL");
    return STATUS_SUCCESS;
}

NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK Access, PVOID ObjectType, KPROCESSOR_MODE Mode,
                                   PVOID* Object, PVOID) {
    if (ObjectType == ExEventObjectType) return kxsim::UserEventReference(Handle, Access, Mode, Object);
    auto* t = static_cast<KTHREAD*>(Handle);
    if (t == nullptr || !t->handleOpen) return STATUS_INVALID_PARAMETER;
    t->refs++;
    *Object = t;
    return STATUS_SUCCESS;
}

void ObDereferenceObject(PVOID Object) {
    if (kxsim::UserEventDereference(Object)) return;
    auto* t = static_cast<KTHREAD*>(Object);
    t->refs--;
}

NTSTATUS ZwClose(HANDLE Handle) {
    auto* t = static_cast<KTHREAD*>(Handle);
    if (t == nullptr || !t->handleOpen) return STATUS_INVALID_PARAMETER;
    t->handleOpen = false;
    t->refs--;
    return STATUS_SUCCESS;
}

PKTHREAD KeGetCurrentThread() { return Self(); }

KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority) {
    KPRIORITY old = Thread->priority;
    Thread->priority = Priority;
    return old;
}

KPRIORITY KeQueryPriorityThread(PKTHREAD Thread) { return Thread->priority; }

namespace {
// The end of a stall at PASSIVE_LEVEL past the quiet horizon: takes what became due, or works out the next
// horizon when nothing did (kept out of the stall itself, whose common path is a compare and an add).
__attribute__((noinline)) void StallTakeDueWorkLocked() {
    if (NothingDueLocked()) {
        const uint64_t timer = g_k->timers.Empty() ? UINT64_MAX : g_k->timers.TopKey().due;
        g_k->quietUntil = std::min(timer, std::min(g_k->timedMin, g_k->periodicMin));
        return;
    }
    ExpireDueLocked();
    RunDpcsLocked();
}
}  // namespace

void KeStallExecutionProcessor(ULONG MicroSeconds) {
    if (g_k == nullptr) return;
    if (g_k->stallCount < g_k->stalls.size()) g_k->stalls[g_k->stallCount++] = MicroSeconds;
    g_k->now += static_cast<uint64_t>(MicroSeconds) * 10ull;
    g_nowSeen.store(g_k->now, std::memory_order_relaxed);
    // At PASSIVE_LEVEL the processor takes the DPCs that became due during the stall.
    if (KxProcessor.Irql == PASSIVE_LEVEL && g_k->now >= g_k->quietUntil && Self() != nullptr) StallTakeDueWorkLocked();
}

void KeQuerySystemTime(PLARGE_INTEGER CurrentTime) {
    CurrentTime->QuadPart = kSystemTimeBase + static_cast<int64_t>(g_k ? g_k->now : 0);
}

ULONGLONG KeQueryInterruptTime() { return g_k ? g_k->now : 0; }

namespace {
kxsim::InterlockedHook& ExchangeHook() {
    static kxsim::InterlockedHook hook;
    return hook;
}
thread_local bool tInExchangeHook = false;
}  // namespace

void kxsim::SetInterlockedExchangeHook(InterlockedHook hook) { ExchangeHook() = std::move(hook); }

LONG InterlockedExchange(LONG volatile* t, LONG v) {
    if (ExchangeHook() && !tInExchangeHook) {
        tInExchangeHook = true;
        ExchangeHook()(t, v);
        tInExchangeHook = false;
    }
    return __atomic_exchange_n(t, v, __ATOMIC_SEQ_CST);
}
LONG InterlockedCompareExchange(LONG volatile* d, LONG e, LONG c) {
    __atomic_compare_exchange_n(d, &c, e, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return c;
}
