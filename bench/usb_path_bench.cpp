// Both data paths of the driver through the USB model, one frame each way per round (WPA2 aside: the link is
// open): the send handler, the dequeue's hard transmit into the data ring, the bulk-out sender cutting the
// ring into a transfer, the virtual bus carrying it to the emulated chip's transmit engine and the transfer's
// completion; then a bulk-in buffer of one frame handed by the chip to the read the driver keeps posted, the
// read's completion, the parse and indication, the lists returned and the read posted again. 64, 512 and
// 1,500-byte frames, CPU time per frame pair, beside the floor of one copy of the frame each way in the same
// run. The time includes the platform's framework and bus models and the chip's parse of each transfer (what
// an operating system's USB stack and the device cost); the driver's own instructions per frame pair through
// the same models (WPA2, one frame per call) are what scripts/stack_share.sh prints last. For the median of
// interleaved rounds, with the machine's load in the header:
//   usb_path_bench --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
//                  --benchmark_report_aggregates_only=true
// Each case checks its work after its loop: the chip parsed the frame sent, with its body, and the frame
// received was indicated with its bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "bench/bench_os_side.h"
#include "bench/bulk_in_frames.h"
#include "driver/datapath/tx_unit.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/n6_rx_indicate.h"
#include "driver/frame/port.h"
#include "driver/usb/bulk_in.h"
#include "driver/usb/bulk_out.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/tx_ring.h"
#include "driver/usb/tx_ring_layout.h"
#include "driver/usb/usb_common.h"
#include "driver/usb/usb_context.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/nbl_host.h"
#include "platform/trace/trace.h"
#include "platform/trace/trace_host.h"
#include "tests/support/send_nbl.h"
#include "tests/support/test_frames.h"
#include "tests/support/tx_stack.h"

namespace {

constexpr UCHAR kQueue = 1;  // best effort: software queue, data ring and bulk-out pipe 1
constexpr uint8_t kFramePipe = 0x84;

struct UsbRig : kxtest::TxStack, kxbench::OsSide {
    std::vector<XCU> units = std::vector<XCU>(8);
    kxtest::SendNbls nbls;
    PNET_BUFFER_LIST list = nullptr;
    kxtest::Bytes sentFrame;
    std::vector<uint8_t> rx;
    size_t parsed = 0;
    bool sentSeen = false;
    bool recvStarted = false, indicateBuffers = false;

    bool Start(size_t length) {
        kxsim::TraceSetKeepLevel(TRACE_LEVEL_ERROR);
        if (!StartTx(false, 11) || !LinkStation(kxtest::kAccessPoint.data())) return false;
        device_->Engine().SetLatency(0, 0);
        device_->SetFrameTap([this](const kxdev::TxFrameRecord& r) {
            ++parsed;
            if (check && r.frame.size() >= sentFrame.size() &&
                std::equal(sentFrame.begin() + 24, sentFrame.end(), r.frame.end() - (sentFrame.size() - 24)))
                sentSeen = true;
        });
        if (NdisCommonUsbInitRecv(pAd) != STATUS_SUCCESS) return false;
        if (Ndis6CommonInitIndicateBuffers(pAd) != NDIS_STATUS_SUCCESS) return false;
        indicateBuffers = true;
        pAd->MiniportState = 2;
        pAd->bRadioOn = 1;
        pAd->StaCfg.BssType = 1;
        std::memcpy(pPort->CurrentAddress, kxtest::kStation.data(), 6);
        pPort->PortCfg.PacketFilter = NDIS_PACKET_TYPE_DIRECTED;
        pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_NONE;
        GiveUnits(units.data(), static_cast<ULONG>(units.size()));
        if (NdisCommonUsbRecvStart(pAd) != STATUS_SUCCESS) return false;
        recvStarted = true;
        NdisCommonUsbBulkReceive(pAd);  // the frame pipe's read, kept posted from now on
        sentFrame = kxtest::DataFrame(1, length - 32, 1);
        list = nbls.Make(std::vector<kxtest::NbSpec>{kxtest::NbSpec{sentFrame, {32}, 0, -1, 0}});
        rx = kxbench::BulkInFrames(1, length, kxtest::kStation.data(), kxtest::kAccessPoint.data());
        Install();
        return true;
    }

    // One frame each way; returns the frames that made it (2 for a whole round). `lost` names what was missing.
    const char* lost = "";
    size_t Round() {
        const size_t okBefore = sendsOk, parsedBefore = parsed;
        list->Next = nullptr;
        N6XmitSendNetBufferLists(pAd, list, 0, 0);
        NdisCommonUsbDeQueuePacket(pAd, kQueue);
        HT_TX_CONTEXT* c = &pAd->pHifCfg->TxContext[kQueue];
        for (int spins = 0; spins < 100; ++spins) {
            if (TxRingIsEmpty(c->CurWritePosition, c->ENextBulkOutPosition) && !c->IRPPending[0] && !c->IRPPending[1])
                break;
            N6USBBulkOutDataPacket(pAd, kQueue, 0);
            kxsim::RunFor(kxsim::Us(1));
        }
        device_->Chip().QueueBulkIn(kFramePipe, rx);
        for (int spins = 0; spins < 100 && held.empty(); ++spins) kxsim::RunFor(kxsim::Us(1));
        const size_t received = held.size();
        for (PNET_BUFFER_LIST n : held) {
            n->Next = nullptr;
            N6ReturnNetBufferLists(pAd, n, 0);
        }
        held.clear();
        if (sendsOk - okBefore != 1)
            lost = "the send was not completed with success";
        else if (parsed - parsedBefore != 1)
            lost = "the chip did not parse the frame sent";
        else if (received != 1)
            lost = "the frame received was not indicated";
        return (sendsOk - okBefore == 1 && parsed - parsedBefore == 1 ? 1 : 0) + received;
    }

    void Stop() {
        kxsim::NdisHostSetReceiver(kxsim::HostReceiver{});
        if (recvStarted) NdisCommonUsbRecvStop(pAd);
        if (indicateBuffers) Ndis6CommonFreeIndicateBuffers(pAd);
        StopTx();
    }
};

void BM_UsbPath(benchmark::State& state) {
    const size_t length = static_cast<size_t>(state.range(0));
    UsbRig rig;
    if (!rig.Start(length)) {
        state.SkipWithError("USB stack set-up failed");
        rig.Stop();
        return;
    }
    int64_t pairs = 0;
    for (auto _ : state) {
        if (rig.Round() != 2 || rig.sendsFailed != 0) {
            state.SkipWithError(rig.lost);
            break;
        }
        ++pairs;
    }
    if (!state.error_occurred()) {
        rig.check = true;
        const bool whole = rig.Round() == 2;
        const bool same =
            rig.indicated.size() == 1 &&
            rig.indicated[0] == kxbench::BulkInFrame(0, length, kxtest::kStation.data(), kxtest::kAccessPoint.data());
        if (!whole || !rig.sentSeen || !same)
            state.SkipWithError("a frame is missing or changed at the chip or the OS");
    }
    state.SetItemsProcessed(pairs);
    state.counters["virtual_us_per_pair"] =
        benchmark::Counter(static_cast<double>(kxsim::Now()) / 10.0 / static_cast<double>(std::max<int64_t>(pairs, 1)));
    rig.Stop();
}
BENCHMARK(BM_UsbPath)->Arg(64)->Arg(512)->Arg(1500);

// The floor: the frame copied into a ring-sized buffer and out of a bulk-in-sized one, once each per round.
void BM_MemcpyPairFloor(benchmark::State& state) {
    const size_t length = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> frame(length, 0x5A), ring(TX_RING_SIZE), in(RX_BUFFER_SIZE, 0x5A), out(length);
    size_t at = 0;
    for (auto _ : state) {
        if (at + length + 64 > ring.size()) at = 0;
        std::memcpy(ring.data() + at, frame.data(), length);
        at += (length + 32 + 3) & ~size_t{3};
        std::memcpy(out.data(), in.data() + 16, length);
        benchmark::DoNotOptimize(ring.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemcpyPairFloor)->Arg(64)->Arg(512)->Arg(1500);

}  // namespace

BENCHMARK_MAIN();
