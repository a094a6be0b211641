// The internal command queue on the simulated kernel, through the whole path: KXEnqueueInternalCmd on the
// host thread, the hand-over to KXUsbCmdThread, the dispatcher, the handler, the record's return.
//   BM_EnqueueToHandler: one command per round trip (wall latency of enqueue to handler and back).
//   BM_CommandsPerSecond/N: N commands queued, then one drain (commands per wall second).
//   BM_EnqueueRefused: the cost of a refusal when the pool is empty (no hand-over).
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include "driver/frame/cmd_thread.h"
#include "driver/frame/n6_driver.h"
#include "platform/trace/trace.h"
#include "platform/trace/trace_host.h"
#include "tests/support/driver_host.h"

namespace {

// One adapter, initialised through the NDIS 6 handlers, for the whole benchmark run.
struct Bench {
    kxtest::DriverHost host{1, &DriverEntry};
    PADAPTER pAd = nullptr;
    Bench() {
        kxsim::TraceSetKeepLevel(TRACE_LEVEL_WARNING);
        host.Start();
        pAd = host.Adapter();
        host.Run(kxsim::Ms(1));
    }
    ~Bench() { host.Stop(); }
    // Gives the processor away until every record is back in the pool: the command thread has run what was
    // queued, including a handler still waiting on the device's answer to its register access (virtual time
    // passes while it waits, so one fixed slice of it is not enough).
    void Drain() {
        kxsim::RunUntil([this] { return pAd->InternalCmdPool.FreeCount == static_cast<LONG>(INTERNAL_CMD_POOL_SIZE); },
                        kxsim::Ms(50));
    }
};

Bench& B() {
    static Bench* b = new Bench();
    return *b;
}

void BM_EnqueueToHandler(benchmark::State& state) {
    Bench& b = B();
    PPORT pPort = b.pAd->PortList[0];
    for (auto _ : state) {
        KXEnqueueInternalCmd(b.pAd, pPort, KX_CMD_ENABLE_PROMISCUOUS, nullptr, 0);
        b.Drain();
    }
    if (b.pAd->InternalCmdPool.FreeCount != static_cast<LONG>(INTERNAL_CMD_POOL_SIZE)) {
        state.SkipWithError("a command did not run");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EnqueueToHandler);

void BM_CommandsPerSecond(benchmark::State& state) {
    Bench& b = B();
    PPORT pPort = b.pAd->PortList[0];
    const auto batch = static_cast<ULONG>(state.range(0));
    UCHAR payload[64] = {};
    for (auto _ : state) {
        for (ULONG i = 0; i < batch; ++i) {
            KXEnqueueInternalCmd(b.pAd, pPort, KX_CMD_DOT11_POWER_MGMT_REQUEST, payload, sizeof(payload));
        }
        b.Drain();
    }
    if (b.pAd->InternalCmdPool.FreeCount != static_cast<LONG>(INTERNAL_CMD_POOL_SIZE)) {
        state.SkipWithError("a command did not run");
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_CommandsPerSecond)->Arg(1)->Arg(8)->Arg(32);

void BM_EnqueueRefused(benchmark::State& state) {
    Bench& b = B();
    PPORT pPort = b.pAd->PortList[0];
    for (ULONG i = 0; i < INTERNAL_CMD_POOL_SIZE; ++i) {
        KXEnqueueInternalCmd(b.pAd, pPort, KX_CMD_ENABLE_PROMISCUOUS, nullptr, 0);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(KXEnqueueInternalCmd(b.pAd, pPort, KX_CMD_ENABLE_PROMISCUOUS, nullptr, 0));
    }
    b.Drain();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EnqueueRefused);

}  // namespace

KX_BENCHMARK_MAIN()
