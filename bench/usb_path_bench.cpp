// Both data paths of the driver through the USB model, one frame each way per round, on an open link and
// under WPA2: the send handler, the dequeue's hard transmit into the data ring, the bulk-out sender cutting
// the ring into a transfer, the virtual bus carrying it to the emulated chip's transmit engine and the
// transfer's completion; then a frame the access point sent on the air taken by the chip's receive side into
// a bulk-in buffer of one frame, handed to the read the driver keeps posted, the read's completion, the
// parse and indication, the lists returned and the read posted again. Under WPA2 the pairwise and group
// CCMP keys are installed as a connect installs them (the station's add-key entry, programming the chip's
// client table over the bus); the chip encrypts the frame sent and decrypts the frame received with them in
// its own code (OpenSSL), and the access point's frame is sealed with a fresh packet number every round.
// 64, 512 and 1,500-byte frames, CPU time per frame pair, beside the floor of one copy of the frame each way
// in the same run. The time includes the platform's framework and bus models, the chip (its parse of each
// transfer, its CCMP) and the access point's sealing (what an operating system's USB stack, the device and
// the air cost); the driver's own instructions and its sampled share of the time per frame pair through
// the same rig are what scripts/usb_path_share.sh prints. For the median of interleaved rounds, with the
// machine's load in the header:
//   usb_path_bench --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
//                  --benchmark_report_aggregates_only=true
// Each case checks its work after its loop: the chip sent the frame with its body (under WPA2: opened with
// the pairwise key as the access point opens it), and the frame received was indicated with its bytes.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bench/bench_os_side.h"
#include "bench/bulk_in_frames.h"
#include "driver/chip/bss_sync.h"
#include "driver/chip/mac_ctrl.h"
#include "driver/datapath/tx_unit.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/n6_rx_indicate.h"
#include "driver/frame/port.h"
#include "driver/sta/sta_services.h"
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
#include "sim/device/rx_device.h"
#include "sim/peers/peer_crypto.h"
#include "tests/support/send_nbl.h"
#include "tests/support/test_frames.h"
#include "tests/support/tx_stack.h"

namespace {

constexpr UCHAR kQueue = 1;  // best effort: software queue, data ring and bulk-out pipe 1
constexpr uint8_t kFramePipe = 0x84;
const kxpeer::Bytes kPairwiseKey = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                    0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
const kxpeer::Bytes kGroupKey = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87,
                                 0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F};
const uint8_t kBroadcastAddress[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The operating system's CCMP key block: the 6-byte counter (zero) padded to 8, the key's length, the key.
std::vector<uint8_t> CcmpKeyBlock(const kxpeer::Bytes& key) {
    std::vector<uint8_t> b(12, 0);
    b[8] = static_cast<uint8_t>(key.size());
    b.insert(b.end(), key.begin(), key.end());
    return b;
}

struct UsbRig : kxtest::TxStack, kxbench::OsSide {
    std::vector<XCU> units = std::vector<XCU>(8);
    kxtest::SendNbls nbls;
    PNET_BUFFER_LIST list = nullptr;
    kxtest::Bytes sentFrame;
    std::vector<uint8_t> rx;
    size_t parsed = 0;
    bool sentSeen = false;
    bool recvStarted = false, indicateBuffers = false;
    bool wpa2 = false;
    size_t length = 0;
    std::unique_ptr<kxdev::RxDevice> chipRx;  // the chip's receive side (WPA2)
    uint64_t apPn = 0;                        // the access point's packet number
    kxsim::AirFrame airFrame;

    // The access point's frame of this round: sealed with the next packet number.
    void SealNext() {
        const std::vector<uint8_t> plain =
            kxbench::BulkInFrame(0, length, kxtest::kStation.data(), kxtest::kAccessPoint.data());
        airFrame.bytes = kxpeer::CcmpEncrypt(kPairwiseKey, kxpeer::Bytes(plain.begin(), plain.begin() + 24),
                                             kxpeer::Bytes(plain.begin() + 24, plain.end()), ++apPn, 0);
    }

    bool Start(size_t frameLength, bool secured) {
        length = frameLength;
        wpa2 = secured;
        kxsim::TraceSetKeepLevel(TRACE_LEVEL_ERROR);
        if (!StartTx(false, 11) || !LinkStation(kxtest::kAccessPoint.data())) return false;
        device_->Engine().SetLatency(0, 0);
        device_->SetFrameTap([this](const kxdev::TxFrameRecord& r) {
            ++parsed;
            if (!check) return;
            std::vector<uint8_t> body = r.frame;
            if (wpa2) {
                // The access point's view: the frame must open under the pairwise key.
                const std::optional<kxpeer::Bytes> plain = kxpeer::CcmpDecrypt(kPairwiseKey, r.frame);
                if (!plain) return;
                body.assign(plain->begin(), plain->end());
                body.insert(body.begin(), r.frame.begin(), r.frame.begin() + 24);
            }
            if (body.size() >= sentFrame.size() &&
                std::equal(sentFrame.begin() + 24, sentFrame.end(), body.end() - (sentFrame.size() - 24)))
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
        pPort->PortCfg.WepStatus = wpa2 ? DOT11_CIPHER_ALGO_CCMP : DOT11_CIPHER_ALGO_NONE;
        if (wpa2) {
            pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_RSNA_PSK;
            pPort->PortCfg.PairCipher = DOT11_CIPHER_ALGO_CCMP;
            pPort->PortCfg.GroupCipher = DOT11_CIPHER_ALGO_CCMP;
            // The keys as a connect installs them: the pairwise key-mapping key of the access point, then the
            // group key at index 1 (which opens the port).
            const std::vector<uint8_t> pairwise = CcmpKeyBlock(kPairwiseKey), group = CcmpKeyBlock(kGroupKey);
            if (MlmeInfoAddKey(pAd, pPort, kxtest::kAccessPoint.data(), 0, DOT11_CIPHER_ALGO_CCMP,
                               static_cast<ULONG>(pairwise.size()), pairwise.data(), FALSE, TRUE,
                               TRUE) != NDIS_STATUS_SUCCESS ||
                MlmeInfoAddKey(pAd, pPort, kBroadcastAddress, 1, DOT11_CIPHER_ALGO_CCMP,
                               static_cast<ULONG>(group.size()), group.data(), FALSE, FALSE,
                               TRUE) != NDIS_STATUS_SUCCESS)
                return false;
            // The station's address in the chip's first own-address slot (as the adapter's start writes it),
            // so that the chip takes the access point's frames to it.
            if (!KxAsicSetOwnMacAddr(pAd, kxtest::kStation.data(), 0)) return false;
            AsicSetBssid(pAd, kxtest::kAccessPoint.data(), 0);
            kxsim::RunFor(kxsim::Ms(1));  // the client table's programming and read-back
            chipRx = std::make_unique<kxdev::RxDevice>(&device_->Chip());
            airFrame.channel = 11;
            airFrame.rate = 108;
            airFrame.signalDbm = -40;
        }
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
    [[gnu::noinline]] size_t Round() {  // not inlined: scripts/usb_path_share.sh collects inside it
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
        if (wpa2) {
            SealNext();
            chipRx->Receive(airFrame);
        } else {
            device_->Chip().QueueBulkIn(kFramePipe, rx);
        }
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
        chipRx.reset();
        StopTx();
    }
};

void BM_UsbPath(benchmark::State& state) {
    const size_t length = static_cast<size_t>(state.range(0));
    UsbRig rig;
    if (!rig.Start(length, state.range(1) != 0)) {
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
        // The frame indicated: the access point's, in the clear (under WPA2 the Protected bit may stay set).
        std::vector<uint8_t> want =
            kxbench::BulkInFrame(0, length, kxtest::kStation.data(), kxtest::kAccessPoint.data());
        bool same = rig.indicated.size() == 1 && rig.indicated[0].size() == want.size();
        if (same) {
            std::vector<uint8_t> got = rig.indicated[0];
            got[1] &= static_cast<uint8_t>(~0x40);
            got[22] = want[22];  // the sequence number: the access point's frame of that round
            got[23] = want[23];
            same = got == want;
        }
        if (!whole || !rig.sentSeen || !same)
            state.SkipWithError("a frame is missing or changed at the chip or the OS");
    }
    state.SetItemsProcessed(pairs);
    state.counters["virtual_us_per_pair"] =
        benchmark::Counter(static_cast<double>(kxsim::Now()) / 10.0 / static_cast<double>(std::max<int64_t>(pairs, 1)));
    rig.Stop();
}
BENCHMARK(BM_UsbPath)->ArgNames({"bytes", "wpa2"})->ArgsProduct({{64, 512, 1500}, {0, 1}});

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

KX_BENCHMARK_MAIN()
