// The MLME queue on the simulated kernel, each figure beside its floor from the same run.
//   BM_MemcpyFloor/N: copying an N-byte message into a queue slot (what queueing cannot go below).
//   BM_EnqueueToAction/N: MlmeEnqueue of an N-byte internal message until its action has run (the handler
//     runs in the caller's context: the enqueue-to-action latency of internal messages).
//   BM_RecvFramesPerSecond/N: N received beacons queued with MlmeEnqueueForRecv, then one hand-over to
//     MlmeThread, which runs them all (frames per wall second through the thread).
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <cstring>
#include <vector>

#include "driver/frame/internal_cmd.h"
#include "driver/mlme/mlme.h"
#include "driver/usb/hif_cfg.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/trace/trace.h"
#include "platform/trace/trace_host.h"
#include "tests/support/adapter_stack.h"

namespace {

ULONG g_actions = 0;
void CountAction(PADAPTER, const MLME_QUEUE_ELEM*) { g_actions++; }

PADAPTER g_threadAd = nullptr;
void ThreadBody(PVOID) { MlmeThread(g_threadAd); }

// One adapter with its MLME and an MLME thread for the whole run.
struct Bench : kxtest::AdapterStack {
    Bench() {
        StartAdapter(1);
        kxsim::TraceSetKeepLevel(TRACE_LEVEL_ERROR);
        KxInitInternalCmdQueues(pAd);
        MlmeInit(pAd);
        PORT_MLME& m = pPort->Mlme;
        MlmeStateMachineInit(&m.ActionMachine, m.ActionFunc, 1, 23, CountAction, 0, 0);
        MlmeStateMachineInit(&m.SyncMachine, m.SyncFunc, 4, 11, CountAction, 0, 0);
        NdisInitializeEvent(&pAd->pHifCfg->hMLMEThread.WakeEvent);
        g_threadAd = pAd;
        HANDLE h;
        PsCreateSystemThread(&h, 0, nullptr, nullptr, nullptr, &ThreadBody, nullptr);
        ZwClose(h);
        kxsim::RunFor(kxsim::Us(1));
    }
};

Bench& B() {
    static Bench* b = new Bench();
    return *b;
}

void BM_MemcpyFloor(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    std::vector<UCHAR> msg(n, 0x5A);
    static MLME_QUEUE_ELEM slot;
    for (auto _ : state) {
        std::memcpy(slot.Msg, msg.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemcpyFloor)->Arg(64)->Arg(2048);

void BM_EnqueueToAction(benchmark::State& state) {
    Bench& b = B();
    const auto n = static_cast<ULONG>(state.range(0));
    std::vector<UCHAR> msg(n, 0x5A);
    const ULONG before = g_actions;
    for (auto _ : state) MlmeEnqueue(b.pAd, b.pPort, MLME_MACHINE_ACTION, 3, n, msg.data());
    if (g_actions - before != state.iterations()) state.SkipWithError("an action did not run");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EnqueueToAction)->Arg(64)->Arg(2048);

void BM_RecvFramesPerSecond(benchmark::State& state) {
    Bench& b = B();
    const auto batch = static_cast<ULONG>(state.range(0));
    std::vector<UCHAR> beacon(120, 0);
    beacon[0] = 0x80;
    std::memset(&beacon[4], 0xFF, 6);
    const ULONG before = g_actions;
    for (auto _ : state) {
        for (ULONG i = 0; i < batch; ++i) {
            MlmeEnqueueForRecv(b.pAd, b.pPort, 1, -40, -41, -42, static_cast<ULONG>(beacon.size()), beacon.data());
        }
        kxsim::RunFor(kxsim::Us(1));  // MlmeThread wakes and drains
    }
    if (g_actions - before != state.iterations() * batch) state.SkipWithError("a frame did not run");
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_RecvFramesPerSecond)->Arg(1)->Arg(32)->Arg(190);

}  // namespace

KX_BENCHMARK_MAIN()
