// The receive path from a completed bulk-in buffer to the NDIS indication, one thread: 64 frames of 100
// bytes and 17 frames of 1,500 bytes per buffer, in CPU time per frame (the "frames" counter). The NDIS
// model on the host copies every indicated frame into its record, which this figure includes. Beside it,
// memcpy of the same bytes: the copy into the indication records is the floor.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <cstring>
#include <vector>

#include "bench/bulk_in_frames.h"
#include "driver/datapath/recv_fw.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/n6_rx_indicate.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/hif_cfg.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/nbl_host.h"
#include "platform/trace/trace.h"
#include "platform/trace/trace_host.h"
#include "tests/support/adapter_stack.h"

namespace {

const uint8_t kSta[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kAp[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};

// Start and BM_Receive both call this with the same arguments, so the length measured by one
// matches the bytes loaded by the other.
std::vector<uint8_t> Buffer(size_t frames, size_t length) { return kxbench::BulkInFrames(frames, length, kSta, kAp); }

// Call order is Start, then Once and GiveBack in pairs, then Stop. The receive context borrows the
// memory of data, so data must not be resized or destroyed while TransferBuffer points into it.
struct Rig : kxtest::AdapterStack {
    std::vector<uint8_t> data;
    PRX_CONTEXT ctx = nullptr;
    bool Start(size_t frames, size_t length) {
        // Only errors are kept: a verbose message is counted, never formatted (the path, not the trace).
        kxsim::TraceSetKeepLevel(TRACE_LEVEL_ERROR);
        if (!StartAdapter(7)) return false;
        if (Ndis6CommonInitIndicateBuffers(pAd) != NDIS_STATUS_SUCCESS) return false;
        pAd->MiniportState = 2;
        pAd->bRadioOn = 1;
        pAd->StaCfg.BssType = 1;
        pPort->bActive = TRUE;
        // The port takes the same two addresses that Buffer passes to the frame builder: kSta as
        // its own address and kAp as its BSSID.
        std::memcpy(pPort->CurrentAddress, kSta, 6);
        std::memcpy(pPort->PortCfg.Bssid, kAp, 6);
        pPort->OpStatusFlags = fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
        pPort->PortCfg.PacketFilter = NDIS_PACKET_TYPE_DIRECTED;
        pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_CCMP;
        MacTabPoolInit(pAd);
        MlmeSyncInitMacTab(pPort);
        MacTableInsertEntry(pAd, pPort, kAp, TRUE);
        data = Buffer(frames, length);
        // Zero padding brings the vector up to the BufferSize set below. It has to come before
        // data.data() is taken, since growing a vector can move its storage.
        data.resize(RX_BUFFER_SIZE, 0);
        ctx = &pAd->pHifCfg->RxContext[0];
        ctx->Index = 0;
        ctx->TransferBuffer = data.data();
        ctx->BufferSize = RX_BUFFER_SIZE;
        return true;
    }
    // The context's length and flags are set again on each call, so the same buffer can be
    // processed repeatedly as if newly completed.
    void Once(ULONG length) {
        ctx->TransferBufferLength = length;
        ctx->Readable = 1;
        ctx->InUse = 0;
        RecvProcessRxContext(pAd, 0);
    }
    void GiveBack() {
        for (auto* n : kxsim::NdisHostTakeHeldNbls()) {
            // Each list is returned on its own, so its link is cleared first; the return handler
            // takes a chain and would otherwise follow Next.
            n->Next = nullptr;
            N6ReturnNetBufferLists(pAd, n, 0);
        }
        kxsim::NdisHostClearReceiveIndications();
    }
    // Held lists go back before their buffers are freed, and TransferBuffer is cleared before
    // FreeAdapter because the vector owns that memory.
    void Stop() {
        GiveBack();
        ctx->TransferBuffer = nullptr;
        Ndis6CommonFreeIndicateBuffers(pAd);
        FreeAdapter();
        kxsim::KernelStop();
    }
};

void BM_Receive(benchmark::State& state) {
    const size_t frames = static_cast<size_t>(state.range(0));
    const size_t length = static_cast<size_t>(state.range(1));
    Rig rig;
    if (!rig.Start(frames, length)) {
        state.SkipWithError("adapter");
        return;
    }
    // The length comes from a fresh build because rig.data has already been padded and its size no
    // longer tells where the frames end.
    const ULONG used = static_cast<ULONG>(Buffer(frames, length).size());
    for (auto _ : state) {
        rig.Once(used);
        // Returning the lists is kept out of the timing, but must happen in every iteration so
        // that held lists and records do not pile up.
        state.PauseTiming();
        rig.GiveBack();
        state.ResumeTiming();
    }
    // Inverting the rate gives seconds per frame: 1,000 iterations of 64 frames in 0.064 s are
    // 64,000 frames, shown as 1 us each.
    state.counters["frames"] = benchmark::Counter(static_cast<double>(state.iterations() * frames),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frames * length));
    rig.Stop();
}
BENCHMARK(BM_Receive)->Args({64, 100})->Args({17, 1500});

void BM_MemcpyFloor(benchmark::State& state) {
    const size_t frames = static_cast<size_t>(state.range(0));
    const size_t length = static_cast<size_t>(state.range(1));
    std::vector<uint8_t> src(frames * length, 0x5A), dst(frames * length);
    for (auto _ : state) {
        // One memcpy per frame, not one for the whole block, so the floor also pays the per-call
        // cost: 64 copies of 100 bytes or 17 of 1,500.
        for (size_t i = 0; i < frames; ++i) std::memcpy(dst.data() + i * length, src.data() + i * length, length);
        benchmark::DoNotOptimize(dst.data());
    }
    state.counters["frames"] = benchmark::Counter(static_cast<double>(state.iterations() * frames),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frames * length));
}
BENCHMARK(BM_MemcpyFloor)->Args({64, 100})->Args({17, 1500});

}  // namespace

KX_BENCHMARK_MAIN()
