// The send entry of pennoc: NET_BUFFER_LISTs of 1 or 8 NET_BUFFERs (512-byte frames over two MDLs) handed
// to the send handler by one or four sender threads, described and queued, then completed the way the ring
// writer completes them; in lists per second accepted and completed. Beside it, the floor: a memcpy of the
// same frame bytes (the copy the entry avoids), measured in the same run.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <cstring>
#include <vector>

#include "driver/datapath/tx_unit.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/port.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/nbl_host.h"
#include "platform/trace/trace.h"
#include "platform/trace/trace_host.h"
#include "tests/support/driver_host.h"
#include "tests/support/send_nbl.h"

namespace {

constexpr size_t kFrame = 512;
constexpr size_t kListsPerBatch = 32;

struct Batch {
    PADAPTER pAd = nullptr;
    std::vector<std::vector<PNET_BUFFER_LIST>> perSender;
    KEVENT done;
    LONG finished = 0;
};
Batch* g_batch = nullptr;

void Sender(PVOID ctx) {
    const auto me = static_cast<size_t>(reinterpret_cast<uintptr_t>(ctx));
    for (PNET_BUFFER_LIST nbl : g_batch->perSender[me]) {
        nbl->Next = nullptr;
        N6XmitSendNetBufferLists(g_batch->pAd, nbl, 0, 0);
    }
    if (InterlockedIncrement(&g_batch->finished) == static_cast<LONG>(g_batch->perSender.size()))
        KeSetEvent(&g_batch->done, 0, FALSE);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

// Every queued unit completes as written into its ring.
size_t CompleteQueued(PADAPTER pAd) {
    size_t n = 0;
    for (ULONG q = 0; q < NUM_OF_TX_SW_QUEUE; ++q) {
        for (;;) {
            NdisAcquireSpinLock(&pAd->pTxCfg->TxSwQueueLock[q]);
            PXCU u = XmitQueueRemoveHead(&pAd->pTxCfg->TxSwQueue[q]);
            NdisReleaseSpinLock(&pAd->pTxCfg->TxSwQueueLock[q]);
            if (u == nullptr) break;
            PlatformCompleteTxPacket(pAd, u, NDIS_STATUS_SUCCESS);
            ++n;
        }
    }
    return n;
}

void BM_SendEntry(benchmark::State& state) {
    const size_t buffers = static_cast<size_t>(state.range(0));
    const size_t senders = static_cast<size_t>(state.range(1));
    kxsim::TraceSetKeepLevel(TRACE_LEVEL_ERROR);  // verbose messages counted, never formatted
    kxtest::DriverHost host(5, &DriverEntry);
    if (host.Start() != NDIS_STATUS_SUCCESS || host.Restart() != NDIS_STATUS_SUCCESS) {
        state.SkipWithError("adapter did not start");
        return;
    }
    PADAPTER pAd = host.Adapter();
    pAd->PortList[0]->OpStatusFlags |= fOP_STATUS_INFRA_ON;
    // Keep the driver's own dequeue out of the measurement: the benchmark completes the units itself.
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
    kxtest::SendNbls nbls;
    const kxtest::Bytes frame = kxtest::DataFrame(1, kFrame - 32, 1);
    Batch batch;
    batch.pAd = pAd;
    batch.perSender.resize(senders);
    for (size_t i = 0; i < kListsPerBatch; ++i) {
        std::vector<kxtest::NbSpec> nbs(buffers, kxtest::NbSpec{frame, {64}, 0, -1, 0});
        batch.perSender[i % senders].push_back(nbls.Make(nbs));
    }
    g_batch = &batch;
    size_t lists = 0;
    for (auto _ : state) {
        KeInitializeEvent(&batch.done, NotificationEvent, FALSE);
        batch.finished = 0;
        for (uintptr_t t = 0; t < senders; ++t) {
            HANDLE h;
            PsCreateSystemThread(&h, 0, nullptr, nullptr, nullptr, &Sender, reinterpret_cast<PVOID>(t));
            ZwClose(h);
        }
        KeWaitForSingleObject(&batch.done, Executive, KernelMode, FALSE, nullptr);
        CompleteQueued(pAd);
        lists += kxsim::NdisHostTakeSendCompletions().size();
    }
    g_batch = nullptr;
    if (lists != kListsPerBatch * static_cast<size_t>(state.iterations())) state.SkipWithError("lists were lost");
    state.SetItemsProcessed(static_cast<int64_t>(lists));
    state.SetBytesProcessed(static_cast<int64_t>(lists * buffers * kFrame));
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
    host.Stop();
}
BENCHMARK(BM_SendEntry)
    ->ArgsProduct({{1, 8}, {1, 4}})
    ->ArgNames({"buffers", "senders"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The floor: copying the frames of one batch (what a send path that copies would do at least).
void BM_MemcpyFloor(benchmark::State& state) {
    const size_t buffers = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> src(kFrame, 0x5A);
    std::vector<uint8_t> dst(kFrame * buffers * kListsPerBatch);
    for (auto _ : state) {
        for (size_t i = 0; i < buffers * kListsPerBatch; ++i) std::memcpy(dst.data() + i * kFrame, src.data(), kFrame);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kListsPerBatch));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kListsPerBatch * buffers * kFrame));
}
BENCHMARK(BM_MemcpyFloor)->Arg(1)->Arg(8)->ArgName("buffers")->Unit(benchmark::kMicrosecond);

}  // namespace

KX_BENCHMARK_MAIN()
