// The driver's per-frame cost on its two data paths, in one thread with no hand-over of the simulated
// kernel. The send path: a NET_BUFFER_LIST handed to the send handler, described and queued, written into
// its data ring by the dequeue's hard transmit and completed (both transmit stages together). The receive
// path: a bulk-in buffer of frames of the same size parsed, indicated and the indicated lists handed back to
// the return handler. 64, 512 and 1,500-byte frames, in CPU time per frame: each path alone (BM_SendPath,
// BM_ReceivePath, beside one copy of the frame) and both in one loop (BM_DriverPath, one frame sent and one
// received, beside the two copies). The second argument is the frames per call: 1 (a lightly loaded link: one
// list per send call, one frame per dequeue and per bulk-in buffer) or 8 (one send call with a chain of 8
// lists, one dequeue writing the 8, one bulk-in buffer of 8 frames). The OS side is the bench's own receiver in place
// of the host's records (the platform's NdisHostSetReceiver): the model's checks of each indication and completion are
// timed, the records a test would read (a copy of each frame, an allocation, a lock) are not there. The aim, at 1 and
// at 8 frames per call: at most 200 ns per frame on each path alone, at most 250 ns for one frame each way in one loop.
// The loop of both paths costs more than the two alone although it runs the same instructions (under callgrind the
// sum of the two, to the instruction): it runs fewer of them per cycle, 25-40 ns per pair. Cache misses explain
// little: a simulation of this machine's first-level caches (48 KB data, 64 KB instructions) counts about 10 misses
// per frame pair in the loop (1 data read, 7 data writes, 2 instruction lines), 2-3 more than the two paths alone,
// some 10 ns (the pair touches about 190 data lines on 47 pages and 380 lines of code on 37). Nor the buffers'
// places: moving the ring or the bulk-in buffer by 1 or 2 KB changes nothing. Fewer calls did help: when the receive
// path's per-frame steps were built into a few functions (from 35 calls per frame to 15) the loop gained 30-50 ns
// where the receive path alone gained 20, and the loss fell from about 60 to 40 ns per pair. Most of it stays when each
// path handles 8 frames before the other takes over, so the predictors warming up after each switch explain only a
// part; the machine the figures come from gives no hardware counters to tell the rest.
// Each case checks its work after its timed loop, on one more batch: every frame sent is in the ring (its
// addresses and body), every frame received is indicated with its bytes as the chip delivered them; a case
// that finds a frame missing or changed stops with an error.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "bench/bench_os_side.h"
#include "bench/bulk_in_frames.h"
#include "driver/datapath/recv_fw.h"
#include "driver/datapath/tx_unit.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/n6_rx_indicate.h"
#include "driver/frame/port.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/bulk_in.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/tx_ring.h"
#include "driver/usb/tx_ring_layout.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/nbl_host.h"
#include "platform/trace/trace.h"
#include "platform/trace/trace_host.h"
#include "tests/support/adapter_stack.h"
#include "tests/support/send_nbl.h"
#include "tests/support/test_frames.h"

namespace {

constexpr ULONG kFrames = 8;  // the most frames each way per iteration (one bulk-in buffer; a ring segment each)
constexpr UCHAR kQueue = 1;   // best effort: software queue and data ring 1

struct Rig : kxtest::AdapterStack, kxbench::OsSide {
    std::vector<uint8_t> rx;
    ULONG rxUsed = 0;
    PRX_CONTEXT ctx = nullptr;
    std::vector<UCHAR> ring, temp;
    std::vector<XCU> units = std::vector<XCU>(kFrames);
    kxtest::SendNbls nbls;
    std::vector<PNET_BUFFER_LIST> lists;
    bool locks = false;
    ULONG perCall = kFrames;  // frames per send call, per dequeue and per bulk-in buffer
    kxtest::Bytes sentFrame;

    bool Start(size_t length, ULONG framesPerCall) {
        perCall = framesPerCall;
        // Only errors are kept: a verbose message is counted, never formatted (the path, not the trace).
        kxsim::TraceSetKeepLevel(TRACE_LEVEL_ERROR);
        if (!StartAdapter(11)) return false;
        if (pAd->pTxCfg == nullptr || pAd->pHifCfg == nullptr) return false;
        if (Ndis6CommonInitIndicateBuffers(pAd) != NDIS_STATUS_SUCCESS) return false;
        XmitAllocateTxLocks(pAd);
        locks = true;
        pAd->MiniportState = 2;
        pAd->bRadioOn = 1;
        pAd->StaCfg.BssType = 1;
        pPort->bActive = TRUE;
        std::memcpy(pPort->CurrentAddress, kxtest::kStation.data(), 6);
        std::memcpy(pPort->PortCfg.Bssid, kxtest::kAccessPoint.data(), 6);
        pPort->OpStatusFlags = fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
        pPort->PortCfg.PacketFilter = NDIS_PACKET_TYPE_DIRECTED;
        pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_NONE;  // open: the chip would protect frames anyway
        pPort->CommonCfg.FragmentThreshold = MAX_FRAG_THRESHOLD;
        pPort->SifsTime = 10;
        MacTabPoolInit(pAd);
        MlmeSyncInitMacTab(pPort);
        MacTableInsertEntry(pAd, pPort, kxtest::kAccessPoint.data(), TRUE);
        // The data ring of queue 0 and its scratch, written from the start again when near its end.
        ring.assign(TX_RING_SIZE, 0);
        temp.resize(TX_RING_TEMP_BUF_SIZE);
        HIF_CFG* hif = pAd->pHifCfg;
        hif->TxContext[kQueue].TransferBuffer = ring.data();
        hif->TxContext[kQueue].pAd = pAd;
        hif->BulkOutTempBuf[kQueue] = temp.data();
        NdisInitializeEvent(&hif->hBulkOutDataThread[kQueue].WakeEvent);
        for (ULONG i = 0; i < kFrames; ++i) {
            units[i].SlotIndex = i;
            XmitQueueInsertTail(&pAd->pTxCfg->XcuIdelQueue, &units[i]);
        }
        // The sends: one list of one buffer (two MDLs) per frame, the frame as the OS hands it over.
        const kxtest::Bytes frame = kxtest::DataFrame(1, length - 32, 1);
        sentFrame = frame;
        for (ULONG i = 0; i < perCall; ++i)
            lists.push_back(nbls.Make(std::vector<kxtest::NbSpec>{kxtest::NbSpec{frame, {32}, 0, -1, 0}}));
        // The receives.
        rx = kxbench::BulkInFrames(perCall, length, kxtest::kStation.data(), kxtest::kAccessPoint.data());
        rxUsed = static_cast<ULONG>(rx.size());
        rx.resize(RX_BUFFER_SIZE, 0);
        ctx = &pAd->pHifCfg->RxContext[0];
        ctx->Index = 0;
        ctx->TransferBuffer = rx.data();
        ctx->BufferSize = RX_BUFFER_SIZE;
        held.reserve(4 * kFrames);
        Install();
        return true;
    }

    // One batch each way (SendBatch, then ReceiveBatch). Returns the lists returned.
    size_t Batch() {
        SendBatch();
        return ReceiveBatch();
    }

    // The sends go through the send handler and the dequeue into the ring (completed there: the ring holds
    // a copy).
    void SendBatch() {
        // The ring is empty again, as after a bulk-out that sent everything (the writer opens a segment per
        // frame when no transfer is pending).
        HT_TX_CONTEXT* c = &pAd->pHifCfg->TxContext[kQueue];
        c->CurWritePosition = c->ENextBulkOutPosition = c->NextBulkOutPosition = 0;
        // One send call with the lists chained, as a protocol hands over a burst.
        for (size_t i = 0; i < lists.size(); ++i) lists[i]->Next = i + 1 < lists.size() ? lists[i + 1] : nullptr;
        N6XmitSendNetBufferLists(pAd, lists[0], 0, 0);
        NdisCommonUsbDeQueuePacket(pAd, kQueue);  // what the dequeue thread does when woken
    }

    // The bulk-in buffer goes through the bulk-in completion's parse and indication, and the indicated
    // lists back through the return handler. Returns the lists returned.
    size_t ReceiveBatch() {
        ctx->TransferBufferLength = rxUsed;
        ctx->Readable = 1;
        ctx->InUse = 0;
        N6UsbRecvPacket(pAd, 0, 0);  // as the bulk-in completion: parse, indicate, no new read
        return ReturnHeld();
    }

    // The held lists back through the return handler, one by one; returns how many.
    size_t ReturnHeld() {
        const size_t returned = held.size();
        for (PNET_BUFFER_LIST n : held) {
            n->Next = nullptr;
            N6ReturnNetBufferLists(pAd, n, 0);
        }
        held.clear();
        return returned;
    }

    // The sends completed with success since the last call; failures stay counted.
    size_t TakeSendsOk() { return std::exchange(sendsOk, 0); }

    // The last send batch's frames in the ring: each frame's addresses (Address 1 to 3, which the driver
    // keeps) followed by its sequence control and its body, once per frame sent. True when all are there.
    bool RingHoldsSent() const {
        const HT_TX_CONTEXT* c = &pAd->pHifCfg->TxContext[kQueue];
        const auto end = ring.begin() + std::min<size_t>(c->CurWritePosition, ring.size());
        const auto body = sentFrame.begin() + 24;
        size_t found = 0;
        for (auto at = ring.begin(); (at = std::search(at, end, body, sentFrame.end())) != end; ++at)
            if (at - ring.begin() >= 20 && std::equal(sentFrame.begin() + 4, sentFrame.begin() + 22, at - 20)) ++found;
        return found == perCall;
    }

    // The last receive batch's indications: one per frame of the bulk-in buffer, each the frame the chip put
    // behind its descriptor. True when all are there.
    bool IndicatedAsReceived(size_t length) const {
        if (indicated.size() != perCall) return false;
        for (size_t i = 0; i < indicated.size(); ++i)
            if (indicated[i] != kxbench::BulkInFrame(i, length, kxtest::kStation.data(), kxtest::kAccessPoint.data()))
                return false;
        return true;
    }

    void Stop() {
        kxsim::NdisHostSetReceiver(kxsim::HostReceiver{});
        ReturnHeld();
        ctx->TransferBuffer = nullptr;
        pAd->pHifCfg->TxContext[kQueue].TransferBuffer = nullptr;
        pAd->pHifCfg->BulkOutTempBuf[kQueue] = nullptr;
        Ndis6CommonFreeIndicateBuffers(pAd);
        if (locks) XmitFreeTxLocks(pAd);
        FreeAdapter();
        kxsim::KernelStop();
    }
};

// Runs Step (one batch on the rig; the frames it carried, any other count when one was lost) and
// reports frames per second.
template <typename Step>
void RunPath(benchmark::State& state, bool sends, bool receives, Step step) {
    const size_t length = static_cast<size_t>(state.range(0));
    const ULONG perCall = static_cast<ULONG>(state.range(1));
    Rig rig;
    if (!rig.Start(length, perCall)) {
        state.SkipWithError("adapter set-up failed");
        rig.Stop();
        return;
    }
    size_t frames = 0;
    for (auto _ : state) {
        const size_t done = step(rig);
        if (done != perCall || rig.sendsFailed != 0) {
            state.SkipWithError("frames lost on the way");
            break;
        }
        frames += done;
    }
    // One more batch, checked.
    if (!state.error_occurred()) {
        rig.check = true;
        const bool ran = step(rig) == perCall;
        if (!ran || (sends && !rig.RingHoldsSent()) || (receives && !rig.IndicatedAsReceived(length)))
            state.SkipWithError("a frame is missing or changed in the ring or the indications");
    }
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.SetBytesProcessed(static_cast<int64_t>(frames * length));
    rig.Stop();
}

void BM_DriverPath(benchmark::State& state) {
    RunPath(state, true, true, [](Rig& rig) {
        const size_t received = rig.Batch();
        const size_t sent = rig.TakeSendsOk();
        return sent == received ? sent : 0;
    });
}
// Frame sizes and frames per call.
void SizesAndBatches(benchmark::internal::Benchmark* b) {
    for (int64_t perCall : {1, 8})
        for (int64_t size : {64, 512, 1500}) b->Args({size, perCall});
}
BENCHMARK(BM_DriverPath)->Apply(SizesAndBatches);

// Each path alone, per frame: the send handler through both transmit stages (the send handler's queueing
// and the dequeue's hard transmit into the ring, with the completion), and the bulk-in buffer to the
// indication and the return.
void BM_SendPath(benchmark::State& state) {
    RunPath(state, true, false, [](Rig& rig) {
        rig.SendBatch();
        return rig.TakeSendsOk();
    });
}
BENCHMARK(BM_SendPath)->Apply(SizesAndBatches);

void BM_ReceivePath(benchmark::State& state) {
    RunPath(state, false, true, [](Rig& rig) { return rig.ReceiveBatch(); });
}
BENCHMARK(BM_ReceivePath)->Apply(SizesAndBatches);

// The floor: each frame copied into a ring-sized buffer and, for both paths, out of a bulk-in-sized one.
void MemcpyFloor(benchmark::State& state, bool bothPaths) {
    const size_t length = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> frame(length, 0x5A), ring(TX_RING_SIZE), out(kFrames * length), in(kFrames * length, 0x5A);
    size_t at = 0;
    for (auto _ : state) {
        for (ULONG i = 0; i < kFrames; ++i) {
            if (at + length + 64 > ring.size()) at = 0;
            std::memcpy(ring.data() + at, frame.data(), length);
            at += (length + 32 + 3) & ~size_t{3};
            if (bothPaths) std::memcpy(out.data() + i * length, in.data() + i * length, length);
        }
        benchmark::DoNotOptimize(ring.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrames * length));
}
void BM_MemcpyFloor(benchmark::State& state) { MemcpyFloor(state, true); }
BENCHMARK(BM_MemcpyFloor)->Arg(64)->Arg(512)->Arg(1500);

// The floor of one path: each frame copied once (into the ring, or out of the bulk-in buffer).
void BM_MemcpyOnceFloor(benchmark::State& state) { MemcpyFloor(state, false); }
BENCHMARK(BM_MemcpyOnceFloor)->Arg(64)->Arg(512)->Arg(1500);

}  // namespace

KX_BENCHMARK_MAIN()
