// CPU per frame of the station hard transmit: one queued unit prepared (receiver entry, classification,
// QoS, keys, durations) and written into its ring with its descriptor and control word, in one thread with
// no hand-over of the simulated kernel (no USB below the ring). 64, 512 and 1,500-byte frames, beside a
// memcpy of the same bytes measured in the same run: the copy into the ring is the floor. The aim is at
// most 250 ns per 1,500-byte frame.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <cstring>
#include <memory>
#include <vector>

#include "driver/datapath/tx_unit.h"
#include "driver/frame/port.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/tx_ring_layout.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/trace/trace.h"
#include "platform/trace/trace_host.h"

namespace {

constexpr UCHAR kPipe = 1;

// A data frame to the access point for a unicast destination: header of 24 bytes, the rest opaque.
std::vector<uint8_t> Frame(size_t length) {
    std::vector<uint8_t> f(length, 0x5A);
    const uint8_t header[24] = {0x08, 0x01, 0,    0,    2, 0xAA, 0xBB, 0xCC, 0xDD, 1,    2, 0x11,
                                0x22, 0x33, 0x44, 0x55, 2, 0x42, 0x42, 0x42, 0x42, 0x42, 0, 0};
    std::memcpy(f.data(), header, sizeof header);
    return f;
}

// The records the hard transmit touches, made directly (as the ring-writer tests make them).
struct Bare {
    Bare() {
        kxsim::KernelStart(1);
        // As a driver runs: messages below error level are neither kept nor formatted.
        kxsim::TraceSetKeepLevel(TRACE_LEVEL_ERROR);
        pAd->pTxCfg = tx.get();
        pAd->pHifCfg = hif.get();
        port->pAd = pAd;
        pAd->PortList[0] = port.get();
        pAd->NumberOfPorts = 1;
        port->PortType = PORT_TYPE_EXT_STA;
        port->OpStatusFlags = fOP_STATUS_INFRA_ON;
        port->CommonCfg.FragmentThreshold = MAX_FRAG_THRESHOLD;
        port->SifsTime = 10;
        XmitAllocateTxLocks(pAd);
        MacTabPoolInit(pAd);
        MlmeSyncInitMacTab(port.get());
        ring.assign(TX_RING_SIZE, 0);
        temp.resize(TX_RING_TEMP_BUF_SIZE);
        hif->TxContext[kPipe].TransferBuffer = ring.data();
        hif->TxContext[kPipe].pAd = pAd;
        hif->BulkOutTempBuf[kPipe] = temp.data();
        NdisInitializeEvent(&hif->hBulkOutDataThread[kPipe].WakeEvent);
        unit.SlotIndex = 0;
        XmitQueueInsertTail(&tx->XcuIdelQueue, &unit);
    }
    ~Bare() {
        XmitFreeTxLocks(pAd);
        kxsim::KernelStop();
    }
    // One frame from the idle queue into the ring; the ring is emptied (as a reader that sent everything)
    // when the writer nears its end.
    bool Write(const std::vector<uint8_t>& frame) {
        HT_TX_CONTEXT* c = &hif->TxContext[kPipe];
        if (c->CurWritePosition > TX_RING_SIZE - 2 * TX_RING_SEGMENT_SIZE || c->CurWritePosition == 8)
            c->CurWritePosition = c->ENextBulkOutPosition = c->NextBulkOutPosition = 0;
        PXCU u = XmitQueueRemoveHead(&tx->XcuIdelQueue);
        u->pAd = pAd;
        u->pPort = port.get();
        u->PortNumber = 0;
        u->FrameLength = static_cast<ULONG>(frame.size());
        u->FrameFormat = XCU_FORMAT_802_11;
        std::memcpy(u->HeaderBuf, frame.data(), XCU_HEADER_SIZE);
        u->BufList[0] = XCU_BUF{u->HeaderBuf, XCU_HEADER_SIZE, nullptr};
        u->BufList[1] = XCU_BUF{const_cast<PUCHAR>(frame.data()) + XCU_HEADER_SIZE,
                                static_cast<ULONG>(frame.size() - XCU_HEADER_SIZE), nullptr};
        u->BufCount = 2;
        u->QueIdx = kPipe;
        u->BulkOutPipeId = kPipe;
        return XmitHardTransmit(pAd, u) == NDIS_STATUS_SUCCESS;
    }

    std::unique_ptr<ADAPTER> adapter = std::make_unique<ADAPTER>();
    PADAPTER pAd = adapter.get();
    std::unique_ptr<TX_CFG> tx = std::make_unique<TX_CFG>();
    std::unique_ptr<HIF_CFG> hif = std::make_unique<HIF_CFG>();
    std::unique_ptr<PORT> port = std::make_unique<PORT>();
    std::vector<UCHAR> ring, temp;
    XCU unit{};
};

void BM_HardTransmitToRing(benchmark::State& state) {
    const auto frame = Frame(static_cast<size_t>(state.range(0)));
    Bare bare;
    for (auto _ : state) {
        if (!bare.Write(frame)) {
            state.SkipWithError("the hard transmit refused the frame");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HardTransmitToRing)->Arg(64)->Arg(512)->Arg(1500);

// The floor: the same bytes copied one frame after another into a ring-sized buffer.
void BM_MemcpyFloor(benchmark::State& state) {
    const auto frame = Frame(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> ring(TX_RING_SIZE);
    size_t at = 0;
    for (auto _ : state) {
        if (at + frame.size() + 64 > ring.size()) at = 0;
        std::memcpy(ring.data() + at, frame.data(), frame.size());
        at += (frame.size() + 32 + 3) & ~size_t{3};
        benchmark::DoNotOptimize(ring.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MemcpyFloor)->Arg(64)->Arg(512)->Arg(1500);

}  // namespace

KX_BENCHMARK_MAIN()
