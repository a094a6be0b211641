// The simulated kernel's own speed, by wall time (the work runs on other simulated threads, so the host
// thread's CPU time would undercount it):
//  - thread hand-overs per second (two threads pass an event back and forth);
//  - timer expiries per second (a 100 ms periodic timer with a DPC, virtual time running free);
//  - frames per second on a data-path-shaped run: each frame crosses four threads (a DPC between the
//    second and the third, as a USB completion would), taking a spin lock and tracing at verbose level
//    on each (not kept, so never formatted).
// Each runs with every hand-over the build has: "threads" is the kernel's first design (an OS thread per
// simulated thread, a futex wake and wait per hand-over), measured in the same run as the floor to beat.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <chrono>
#include <cstdint>

#include "platform/kernel/sim_kernel.h"
#include "platform/trace/trace.h"
#include "platform/trace/trace_host.h"

namespace {

using kxsim::HandOver;

constexpr HandOver kKinds[] = {HandOver::Fibers, HandOver::UserContexts, HandOver::OsThreads};

// Starts a simulation with the benchmark's hand-over; false (and the benchmark skipped) when the build
// has no such hand-over.
bool Start(benchmark::State& state) {
    HandOver kind = kKinds[state.range(0)];
    state.SetLabel(kxsim::ctx::KindName(kind));
    if (!kxsim::HandOverAvailable(kind)) {
        state.SkipWithError("not in this build");
        return false;
    }
    kxsim::SetHandOver(kind);
    kxsim::KernelStart(1);
    return true;
}

void KindArgs(benchmark::internal::Benchmark* b) {
    for (int i = 0; i < 3; ++i) b->Arg(i);
    b->UseRealTime();
}

void BM_TimerExpiries(benchmark::State& state) {
    if (!Start(state)) return;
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
    for (auto _ : state) {
        kxsim::RunFor(kxsim::Sec(100));  // 1,000 expiries of a 100 ms timer
    }
    KeCancelTimer(&t.timer);
    state.SetItemsProcessed(static_cast<int64_t>(t.fired));  // the item is one expiry
    state.counters["expiries/s"] = benchmark::Counter(static_cast<double>(t.fired), benchmark::Counter::kIsRate);
    state.counters["virtual days"] = static_cast<double>(kxsim::Now()) / kxsim::Sec(86400);
    kxsim::KernelStop();
}
BENCHMARK(BM_TimerExpiries)->Arg(0)->UseRealTime();

struct PingPong {
    KEVENT ping;
    KEVENT pong;
    bool stop = false;
};

PVOID StartThread(PKSTART_ROUTINE routine, PVOID context) {
    HANDLE h;
    PsCreateSystemThread(&h, 0, nullptr, nullptr, nullptr, routine, context);
    PVOID obj;
    ObReferenceObjectByHandle(h, 0, nullptr, KernelMode, &obj, nullptr);
    ZwClose(h);
    return obj;
}

void JoinThread(PVOID obj) {
    KeWaitForSingleObject(obj, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(obj);
}

void BM_ThreadHandOvers(benchmark::State& state) {
    if (!Start(state)) return;
    PingPong pp;
    KeInitializeEvent(&pp.ping, SynchronizationEvent, FALSE);
    KeInitializeEvent(&pp.pong, SynchronizationEvent, FALSE);
    PVOID thread = StartThread(
        [](PVOID p) {
            auto* pp = static_cast<PingPong*>(p);
            for (;;) {
                KeWaitForSingleObject(&pp->ping, Executive, KernelMode, FALSE, nullptr);
                if (pp->stop) break;
                KeSetEvent(&pp->pong, 0, FALSE);
            }
        },
        &pp);
    uint64_t before = kxsim::HandOverCount();
    auto wallStart = std::chrono::steady_clock::now();
    for (auto _ : state) {
        KeSetEvent(&pp.ping, 0, FALSE);
        KeWaitForSingleObject(&pp.pong, Executive, KernelMode, FALSE, nullptr);
    }
    const double wallNs =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - wallStart).count();
    const double handOvers = static_cast<double>(kxsim::HandOverCount() - before);
    // One iteration is a ping-pong, two hand-overs: the item is one hand-over.
    state.SetItemsProcessed(static_cast<int64_t>(handOvers));
    state.counters["handovers/s"] = benchmark::Counter(handOvers, benchmark::Counter::kIsRate);
    state.counters["ns/handover"] = handOvers > 0 ? wallNs / handOvers : 0;
    pp.stop = true;
    KeSetEvent(&pp.ping, 0, FALSE);
    JoinThread(thread);
    kxsim::KernelStop();
}
BENCHMARK(BM_ThreadHandOvers)->Apply(KindArgs);

// Four stages, one thread each; a frame is a counter passed on with an event (a DPC between stages 1
// and 2). The host injects one frame and waits for it to leave the last stage.
struct Pipeline {
    KEVENT go[4];
    KEVENT done;
    KDPC completion;
    KSPIN_LOCK lock;
    uint64_t frames[5] = {};
    bool stop = false;
};
struct Stage {
    Pipeline* p;
    int index;
};

void StageThread(PVOID ctx) {
    auto* s = static_cast<Stage*>(ctx);
    Pipeline* p = s->p;
    for (;;) {
        KeWaitForSingleObject(&p->go[s->index], Executive, KernelMode, FALSE, nullptr);
        if (p->stop) break;
        KIRQL old;
        KeAcquireSpinLock(&p->lock, &old);
        p->frames[s->index + 1]++;
        KeReleaseSpinLock(&p->lock, old);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_TX, "stage %d frame %llu\n", s->index,
                 static_cast<unsigned long long>(p->frames[s->index + 1]));
        if (s->index == 1) {
            KeInsertQueueDpc(&p->completion, nullptr, nullptr);
        } else if (s->index == 3) {
            KeSetEvent(&p->done, 0, FALSE);
        } else {
            KeSetEvent(&p->go[s->index + 1], 0, FALSE);
        }
    }
}

void BM_DataPathFrames(benchmark::State& state) {
    if (!Start(state)) return;
    kxsim::TraceSetKeepLevel(TRACE_LEVEL_INFORMATION);
    Pipeline p;
    for (auto& e : p.go) KeInitializeEvent(&e, SynchronizationEvent, FALSE);
    KeInitializeEvent(&p.done, SynchronizationEvent, FALSE);
    KeInitializeSpinLock(&p.lock);
    KeInitializeDpc(
        &p.completion,
        [](KDPC*, PVOID ctx, PVOID, PVOID) { KeSetEvent(&static_cast<Pipeline*>(ctx)->go[2], 0, FALSE); }, &p);
    Stage stages[4];
    PVOID threads[4];
    for (int i = 0; i < 4; ++i) {
        stages[i] = Stage{&p, i};
        threads[i] = StartThread(&StageThread, &stages[i]);
    }
    uint64_t before = kxsim::HandOverCount();
    for (auto _ : state) {
        KeSetEvent(&p.go[0], 0, FALSE);
        KeWaitForSingleObject(&p.done, Executive, KernelMode, FALSE, nullptr);
    }
    state.SetItemsProcessed(static_cast<int64_t>(p.frames[4]));
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(p.frames[4]), benchmark::Counter::kIsRate);
    state.counters["handovers/frame"] =
        static_cast<double>(kxsim::HandOverCount() - before) / static_cast<double>(p.frames[4] ? p.frames[4] : 1);
    p.stop = true;
    for (int i = 0; i < 4; ++i) {
        KeSetEvent(&p.go[i], 0, FALSE);
        JoinThread(threads[i]);
    }
    kxsim::TraceSetKeepLevel(TRACE_LEVEL_VERBOSE);
    kxsim::KernelStop();
}
BENCHMARK(BM_DataPathFrames)->Apply(KindArgs);

}  // namespace

KX_BENCHMARK_MAIN()
