// The simulated kernel's own speed: timer expiries and thread hand-overs per wall second.
#include <benchmark/benchmark.h>

#include "platform/kernel/sim_kernel.h"

namespace {

void BM_TimerExpiries(benchmark::State& state) {
    kxsim::KernelStart(1);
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
    state.counters["expiries/s"] = benchmark::Counter(static_cast<double>(t.fired), benchmark::Counter::kIsRate);
    kxsim::KernelStop();
}
BENCHMARK(BM_TimerExpiries);

struct PingPong {
    KEVENT ping;
    KEVENT pong;
    bool stop = false;
};

void BM_ThreadHandOvers(benchmark::State& state) {
    kxsim::KernelStart(1);
    PingPong pp;
    KeInitializeEvent(&pp.ping, SynchronizationEvent, FALSE);
    KeInitializeEvent(&pp.pong, SynchronizationEvent, FALSE);
    HANDLE h;
    PsCreateSystemThread(
        &h, 0, nullptr, nullptr, nullptr,
        [](PVOID p) {
            auto* pp = static_cast<PingPong*>(p);
            for (;;) {
                KeWaitForSingleObject(&pp->ping, Executive, KernelMode, FALSE, nullptr);
                if (pp->stop) break;
                KeSetEvent(&pp->pong, 0, FALSE);
            }
        },
        &pp);
    PVOID obj;
    ObReferenceObjectByHandle(h, 0, nullptr, KernelMode, &obj, nullptr);
    ZwClose(h);
    uint64_t before = kxsim::HandOverCount();
    for (auto _ : state) {
        KeSetEvent(&pp.ping, 0, FALSE);
        KeWaitForSingleObject(&pp.pong, Executive, KernelMode, FALSE, nullptr);
    }
    state.counters["handovers/s"] =
        benchmark::Counter(static_cast<double>(kxsim::HandOverCount() - before), benchmark::Counter::kIsRate);
    pp.stop = true;
    KeSetEvent(&pp.ping, 0, FALSE);
    KeWaitForSingleObject(obj, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(obj);
    kxsim::KernelStop();
}
BENCHMARK(BM_ThreadHandOvers);

}  // namespace

BENCHMARK_MAIN();
