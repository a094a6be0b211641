// The transmit path from the ring writer to the chip's parse: frames written into a data ring by the hard
// transmit, cut into aggregated transfers by the bulk-out sender, carried by the virtual USB bus and parsed
// by the emulated chip; in frames and bytes per second for 64, 512 and 1,500-byte frames. Beside it, a
// plain memcpy of the same bytes into a ring-sized buffer: the copy into the ring is the floor.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <cstring>
#include <memory>
#include <vector>

#include "driver/datapath/tx_unit.h"
#include "driver/usb/bulk_out.h"
#include "driver/usb/tx_ring.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/trace/trace.h"
#include "platform/trace/trace_host.h"
#include "tests/support/tx_stack.h"

namespace {

constexpr ULONG kBatch = 64;  // frames written before the pipe is drained

// An 802.11 data frame of the given length (header 24 bytes, the rest opaque).
std::vector<uint8_t> Frame(size_t length) {
    std::vector<uint8_t> f(length, 0x5A);
    const uint8_t header[24] = {0x08, 0x01, 0,    0,    2,    0xAA, 0xBB, 0xCC, 0xDD, 1,    2, 0x11,
                                0x22, 0x33, 0x44, 0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
    std::memcpy(f.data(), header, sizeof header);
    return f;
}

struct Rig : kxtest::TxStack {
    std::vector<XCU> units = std::vector<XCU>(kBatch);
    uint64_t framesParsed = 0;

    bool Start() {
        const uint8_t ap[6] = {2, 0xAA, 0xBB, 0xCC, 0xDD, 1};
        // Only errors are kept: a verbose message is counted, never formatted (the path, not the trace).
        kxsim::TraceSetKeepLevel(TRACE_LEVEL_ERROR);
        if (!StartTx(false, 1) || !LinkStation(ap)) return false;
        device_->Engine().SetLatency(0, 0);
        device_->SetFrameTap([this](const kxdev::TxFrameRecord&) { ++framesParsed; });
        GiveUnits(units.data(), kBatch);
        return true;
    }

    void Stop() { StopTx(); }

    // One batch: kBatch frames into ring 0, then the pipe drained into the chip.
    void Batch(const std::vector<uint8_t>& frame) {
        for (ULONG i = 0; i < kBatch; ++i) {
            PXCU u = XmitQueueRemoveHead(&pAd->pTxCfg->XcuIdelQueue);
            u->pAd = pAd;
            u->pPort = pPort;
            u->FrameLength = static_cast<ULONG>(frame.size());
            std::memcpy(u->HeaderBuf, frame.data(), XCU_HEADER_SIZE);
            u->BufList[0] = XCU_BUF{u->HeaderBuf, XCU_HEADER_SIZE, nullptr};
            u->BufList[1] = XCU_BUF{const_cast<PUCHAR>(frame.data()) + XCU_HEADER_SIZE,
                                    static_cast<ULONG>(frame.size() - XCU_HEADER_SIZE), nullptr};
            u->BufCount = frame.size() > XCU_HEADER_SIZE ? 2 : 1;
            u->BulkOutPipeId = 0;
            u->QueIdx = 0;
            XmitHardTransmit(pAd, u);
        }
        HT_TX_CONTEXT* c = &pAd->pHifCfg->TxContext[0];
        while (!TxRingIsEmpty(c->CurWritePosition, c->ENextBulkOutPosition) || c->IRPPending[0] || c->IRPPending[1]) {
            N6USBBulkOutDataPacket(pAd, 0, 0);
            kxsim::RunFor(kxsim::Us(1));
        }
    }
};

void BM_TxPath(benchmark::State& state) {
    const auto frame = Frame(static_cast<size_t>(state.range(0)));
    Rig rig;
    if (!rig.Start()) {
        state.SkipWithError("transmit path set-up failed");
        return;
    }
    for (auto _ : state) rig.Batch(frame);
    const uint64_t frames = static_cast<uint64_t>(state.iterations()) * kBatch;
    if (rig.framesParsed != frames) state.SkipWithError("frames lost on the way");
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.SetBytesProcessed(static_cast<int64_t>(frames * frame.size()));
    rig.Stop();
}
BENCHMARK(BM_TxPath)->Arg(64)->Arg(512)->Arg(1500)->Unit(benchmark::kMicrosecond);

// The floor: the same frames copied one after another into a ring-sized buffer.
void BM_MemcpyFloor(benchmark::State& state) {
    const auto frame = Frame(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> ring(TX_RING_SIZE);
    size_t at = 0;
    for (auto _ : state) {
        for (ULONG i = 0; i < kBatch; ++i) {
            if (at + frame.size() > ring.size()) at = 0;
            std::memcpy(ring.data() + at, frame.data(), frame.size());
            at += (frame.size() + 32 + 3) & ~size_t{3};
        }
        benchmark::DoNotOptimize(ring.data());
        benchmark::ClobberMemory();
    }
    const uint64_t frames = static_cast<uint64_t>(state.iterations()) * kBatch;
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.SetBytesProcessed(static_cast<int64_t>(frames * frame.size()));
}
BENCHMARK(BM_MemcpyFloor)->Arg(64)->Arg(512)->Arg(1500)->Unit(benchmark::kMicrosecond);

}  // namespace

KX_BENCHMARK_MAIN()
