// Device power by port, the radio switch and the NIC power-state and statistics requests on an adapter the
// host initialised over the emulated chip: what the firmware was told, what went out on the management
// pipe, the registry value "Radio", and the transfer state after each transition (with data frames
// going down through the send handler across sleep cycles).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver/byte_order.h"
#include "driver/chip/pse_queue.h"
#include "driver/datapath/indicate.h"
#include "driver/datapath/tx_cfg.h"
#include "driver/frame/device_power.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/n6_nic_power.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/nic_cfg.h"
#include "driver/mlme/mlme.h"
#include "driver/mlme/sync.h"
#include "driver/sta/op_mode.h"
#include "driver/usb/hif_cfg.h"
#include "host/native_wifi_os.h"
#include "host/os_scan.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/nbl_host.h"
#include "platform/ndis/ndis_host.h"
#include "platform/trace/trace_host.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/diag_regs.h"
#include "sim/device/firmware.h"
#include "sim/device/tx_device.h"
#include "tests/support/host_fixture.h"
#include "tests/support/send_nbl.h"
#include "tests/support/trace_probe.h"

namespace test_device_power {

constexpr uint8_t kMgmtEndpoint = 0x06;
constexpr NDIS_OID kOidDot11NicPowerState = 0x0D010311;
constexpr UCHAR kAp[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

class DevicePower : public kxtest::HostFixture {
  protected:
    DevicePower() : HostFixture(7) {}
    kxdev::FirmwareState Fw() { return host_.Firmware()->State(); }
    std::u16string Radio() {
        std::u16string v;
        return kxsim::NdisHostConfigString(host_.AdapterHandle(), u"Radio", &v) ? v : u"(none)";
    }
    // Disassociation frames to kAp among the management pipe's transfers.
    size_t DisassocFrames() {
        size_t n = 0;
        for (const auto& t : host_.Chip()->BulkOutData(kMgmtEndpoint)) {
            for (size_t i = 0; i + 10 <= t.size(); ++i) {
                if (t[i] == 0xA0 && std::equal(kAp, kAp + 6, t.begin() + i + 4)) ++n;
            }
        }
        return n;
    }
    void Connect() {
        pPort->bActive = TRUE;
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
        std::memcpy(pPort->PortCfg.Bssid, kAp, 6);
        pPort->Channel = 6;
        pPort->PortCfg.AuthMode = 6;  // WPA2-PSK: the group keys are forgotten
        pPort->SharedKey[1].CipherAlg = 4;
        pPort->SharedKey[1].KeyLen = 16;
    }
    LONG Reads() const { return pAd->pNicCfg->NumOfBulkInIRP == 2 ? 2 : 1; }
    ULONG IdleUnits() const { return pAd->pTxCfg->XcuIdelQueue.Number; }
    NDIS_STATUS SetNicPower(UCHAR on, NDIS_OID_REQUEST* pReq = nullptr) {
        static UCHAR value;
        value = on;
        NDIS_OID_REQUEST local{};
        NDIS_OID_REQUEST* r = pReq != nullptr ? pReq : &local;
        r->RequestType = NdisRequestSetInformation;
        r->DATA.SET_INFORMATION.InformationBuffer = &value;
        r->DATA.SET_INFORMATION.InformationBufferLength = 1;
        return Ndis6CommonPortSetNicPowerState(pAd, pPort, r);
    }
};

TEST_F(DevicePower, SleepWhileConnectedSendsOneDisassociationAndTakesTheLinkDown) {
    Connect();
    // The connection as the operating system was told of it.
    pAd->bConnectRequestPending = 1;
    PlatformIndicateConnectionStart(pAd, pPort, 1, nullptr, nullptr, 0, 1);
    PlatformIndicateAssociationStart(pAd, pPort, nullptr, 1, 2);
    PlatformIndicateAssociationCompletion(pAd, pPort, 0, 3);
    PlatformIndicateConnectionCompletion(pAd, pPort, 0, 4);
    host_.Run(kxsim::Ms(10));
    const size_t before = DisassocFrames();
    kxsim::NdisHostClearStatusIndications();
    // The state as the operating system names it.
    EXPECT_EQ(N6UsbSetPowerbyPort(pPort, NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(DisassocFrames(), before + 1);
    // The operating system learns of it as a disassociation from the access point with reason 3.
    std::vector<kxsim::StatusIndicationRecord> disassoc;
    for (const auto& r : kxsim::NdisHostStatusIndications()) {
        if (r.code == 0x40030008) disassoc.push_back(r);
    }
    ASSERT_EQ(disassoc.size(), 1u);
    ASSERT_EQ(disassoc[0].buffer.size(), 24u);
    EXPECT_TRUE(std::equal(kAp, kAp + 6, disassoc[0].buffer.begin() + 4));
    uint32_t reason = 0;
    std::memcpy(&reason, disassoc[0].buffer.data() + 12, 4);
    EXPECT_EQ(reason, 3u);
    EXPECT_EQ(pAd->DevicePowerState, static_cast<ULONG>(NdisDeviceStateD3));
    EXPECT_TRUE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_POWER_DOWN));
    EXPECT_TRUE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF));
    EXPECT_FALSE(pPort->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED));
    EXPECT_EQ(pPort->SharedKey[1].KeyLen, 0);
    EXPECT_FALSE(Fw().radioOn);  // the radio-off command reached the firmware
    EXPECT_EQ(pAd->pHifCfg->PendingRx, 0);
    EXPECT_EQ(pAd->pHifCfg->PendingRxMacStatus, 0);
    EXPECT_FALSE(pPort->bPortInitialized);

    // Back to D0 with the firmware still running: radio on, no download, reads posted, every unit free.
    const uint32_t runs = Fw().runs;
    EXPECT_EQ(N6UsbSetPowerbyPort(pPort, NDIS_DEVICE_STATE_D0), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->DevicePowerState, NDIS_DEVICE_STATE_D0);
    EXPECT_TRUE(Fw().radioOn);
    EXPECT_EQ(Fw().runs, runs);
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_POWER_DOWN | fZPMP_ADAPTER_RADIO_OFF));
    EXPECT_EQ(pAd->TrackInfo.CountDownFromS3S4, 4u) << "the resume count-down starts";
    EXPECT_EQ(pAd->pHifCfg->PendingRx, Reads());
    EXPECT_EQ(pAd->pHifCfg->PendingRxMacStatus, Reads());
    EXPECT_EQ(IdleUnits(), NUM_OF_XCU);
    EXPECT_TRUE(pPort->bPortInitialized);
    // No BSS was ever saved: the switch was asked for channel 0, which goes out as channel 1.
    EXPECT_EQ(Fw().controlChannel, 1);
    EXPECT_EQ(Fw().bandwidth, 0);
}

// Switching the radio off on a connected port disassociates from the access point first (reason 8, leaving),
// and the link is down afterwards; switching it on again brings no frame of its own.
TEST_F(DevicePower, RadioOffWhileConnectedDisassociatesFromTheAccessPoint) {
    Connect();
    host_.Run(kxsim::Ms(10));
    const size_t before = DisassocFrames();
    MlmeRadioOff(pAd, pPort);
    host_.Run(kxsim::Ms(10));
    EXPECT_EQ(DisassocFrames(), before + 1);
    EXPECT_TRUE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF));
    EXPECT_FALSE(pPort->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED));
    MlmeRadioOn(pAd, pPort);
    host_.Run(kxsim::Ms(10));
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF));
    EXPECT_EQ(DisassocFrames(), before + 1);
}

// MLME messages left queued when the device went to sleep are not carried into D0: the queue starts
// empty, its slots cleared.
TEST_F(DevicePower, ReturnToD0StartsTheMlmeQueueAfresh) {
    ASSERT_EQ(N6UsbSetPowerbyPort(pPort, NDIS_DEVICE_STATE_D3), NDIS_STATUS_SUCCESS);
    // Messages queued (and held, not run) just before the sleep.
    const ULONG flags = pAd->Flags;
    pAd->Flags = (flags & ~fZPMP_ADAPTER_POWER_DOWN) | fZPMP_ADAPTER_MLME_RESTARTING;
    const UCHAR body[4] = {0xA5, 0xA5, 0xA5, 0xA5};
    const ULONG head = pAd->Mlme.Queue.Tail;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(MlmeEnqueue(pAd, pPort, 14, 0, sizeof(body), body));
    pAd->Flags = flags;
    ASSERT_EQ(pAd->Mlme.Queue.Num, 3u);
    ASSERT_EQ(N6UsbSetPowerbyPort(pPort, NDIS_DEVICE_STATE_D0), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->Mlme.Queue.Num, 0u);
    EXPECT_EQ(pAd->Mlme.Queue.Head, pAd->Mlme.Queue.Tail);
    for (ULONG i = 0; i < 3; ++i) {
        const MLME_QUEUE_ELEM& e = pAd->Mlme.Queue.Entry[(head + i) % MAX_LEN_OF_MLME_QUEUE];
        EXPECT_FALSE(e.Occupied);
        EXPECT_EQ(e.Msg[0], 0) << i;
    }
}

// A transfer hang that had used up its recovery requests (dump-only) before an operation-mode switch or a
// sleep is not carried over: the next hang asks for a recovery again on its sixth check, and the chip's
// packet switch engine gets the reset request. The run of checks without frames keeps its count.
TEST_F(DevicePower, AnOperationModeSwitchOrAReturnToD0StartsTheHangCheckAfresh) {
    struct Case {
        const char* name;
        void (*change)(PPORT);
    } cases[] = {
        {"operation-mode switch",
         [](PPORT p) {
             p->pAd->OpMode = OPMODE_STA;
             ASSERT_EQ(MlmeInfoOPModeSwitching(p->pAd), NDIS_STATUS_SUCCESS);
         }},
        {"sleep and wake",
         [](PPORT p) {
             ASSERT_EQ(N6UsbSetPowerbyPort(p, NDIS_DEVICE_STATE_D3), NDIS_STATUS_SUCCESS);
             ASSERT_EQ(N6UsbSetPowerbyPort(p, NDIS_DEVICE_STATE_D0), NDIS_STATUS_SUCCESS);
         }},
    };
    HIF_CFG* h = pAd->pHifCfg;
    for (const Case& c : cases) {
        // Five requests made, the hang in its dump-only stretch.
        h->HangCheckRxOkCnt = 9;
        h->PktHangTick = 16;
        h->PSEResetTryCount = 5;
        h->bReseted = 1;
        h->NoDataInTick = 2;
        c.change(pPort);
        EXPECT_EQ(h->NoDataInTick, 2) << c.name;
        // A recovery that failed keeps the next hang alive; its sixth check asks for a recovery.
        const uint32_t before = host_.Chip()->Diag().ResetRequests();
        for (int check = 0; check < 6; ++check) {
            pAd->PSEResetFail = 1;
            PseHangCheck(pAd, pPort);
        }
        host_.Run(kxsim::Ms(50));
        EXPECT_EQ(host_.Chip()->Diag().ResetRequests(), before + 1) << c.name;
        pAd->PSEResetFail = 0;
        PseHangCheck(pAd, pPort);  // a quiet check ends that hang
    }
}

TEST_F(DevicePower, ReturnToD0AfterTheFirmwareWasLostDownloadsItFirst) {
    ASSERT_EQ(N6UsbSetPowerbyPort(pPort, NDIS_DEVICE_STATE_D3), NDIS_STATUS_SUCCESS);
    host_.Firmware()->LoseFirmware();  // 0x1134 bit 1 clear
    host_.Firmware()->ClearLog();
    const uint32_t runs = Fw().runs;
    ASSERT_EQ(N6UsbSetPowerbyPort(pPort, NDIS_DEVICE_STATE_D0), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Fw().runs, runs + 1);
    // Every download packet went before the efuse-buffer command and the channel switch that follows the
    // chip's re-initialisation.
    const auto packets = host_.Firmware()->Packets();
    uint64_t lastDownload = 0, firstSwitch = UINT64_MAX, efuse = 0;
    for (const auto& p : packets) {
        if (p.endpoint == kxdev::kFwCommandEndpoint && p.extCommand == 0x21) efuse = p.time;
        if (p.endpoint == kxdev::kFwDownloadEndpoint) lastDownload = std::max(lastDownload, p.time);
        if (p.endpoint == kxdev::kFwCommandEndpoint && p.extCommand == 0x08)
            firstSwitch = std::min(firstSwitch, p.time);
    }
    EXPECT_GT(lastDownload, 0u);
    EXPECT_LT(lastDownload, efuse);
    EXPECT_LT(efuse, firstSwitch);
    for (const auto& v : host_.Firmware()->Violations()) ADD_FAILURE() << v;
}

TEST_F(DevicePower, AFailedDownloadOnTheWayToD0IsReported) {
    ASSERT_EQ(N6UsbSetPowerbyPort(pPort, NDIS_DEVICE_STATE_D3), NDIS_STATUS_SUCCESS);
    host_.Firmware()->LoseFirmware();
    host_.Firmware()->SetNeverRun(true);
    const NDIS_STATUS status = N6UsbSetPowerbyPort(pPort, NDIS_DEVICE_STATE_D0);
    EXPECT_NE(status, NDIS_STATUS_SUCCESS);
    EXPECT_FALSE(NT_SUCCESS(status));
    host_.Firmware()->SetNeverRun(false);
}

TEST_F(DevicePower, D2OnlyRecordsTheStateAndItsReturnOnlyRepostsReads) {
    host_.Firmware()->ClearLog();
    EXPECT_EQ(N6UsbSetPowerbyPort(pPort, NDIS_DEVICE_STATE_D2), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->DevicePowerState, NDIS_DEVICE_STATE_D2);
    EXPECT_EQ(N6UsbSetPowerbyPort(pPort, NDIS_DEVICE_STATE_D0), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->DevicePowerState, NDIS_DEVICE_STATE_D0);
    EXPECT_TRUE(host_.Firmware()->Packets().empty());
    EXPECT_EQ(pAd->pHifCfg->PendingRx, Reads());
    // A state outside D0-D3 changes nothing.
    EXPECT_EQ(N6UsbSetPowerbyPort(pPort, 7), NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(pAd->DevicePowerState, NDIS_DEVICE_STATE_D0);
}

// Back in D0 each bulk-in pipe has as many reads in flight as the read count says (one, or two with
// several reads configured).
TEST_F(DevicePower, ReturnToD0PostsTheConfiguredNumberOfReads) {
    const UCHAR configured = pAd->pNicCfg->NumOfBulkInIRP;
    for (UCHAR count : {UCHAR{1}, UCHAR{2}, configured}) {
        SCOPED_TRACE(int(count));
        pAd->pNicCfg->NumOfBulkInIRP = count;
        ASSERT_EQ(N6UsbSetPowerbyPort(pPort, NDIS_DEVICE_STATE_D3), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(N6UsbSetPowerbyPort(pPort, NDIS_DEVICE_STATE_D0), NDIS_STATUS_SUCCESS);
        const LONG want = count == 2 ? 2 : 1;
        EXPECT_EQ(pAd->pHifCfg->PendingRx, want);
        EXPECT_EQ(pAd->pHifCfg->PendingRxMacStatus, want);
    }
}

TEST_F(DevicePower, TheBulkInDrainIsBoundedWhenACountNeverFalls) {
    const LONG real = pAd->pHifCfg->PendingRxMacStatus;
    pAd->pHifCfg->PendingRxMacStatus = real + 3;  // three reads that no completion will ever account for
    const size_t mark = kxtest::TraceMark();
    EXPECT_EQ(N6UsbSetPowerbyPort(pPort, NDIS_DEVICE_STATE_D3), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(kxtest::CountTraces(mark, "giving up the drain"), 1u);
    EXPECT_EQ(N6UsbSetPowerbyPort(pPort, NDIS_DEVICE_STATE_D0), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->pHifCfg->PendingRxMacStatus, Reads());
}

// Going to sleep takes back every timer of the port's connection, scan, antenna and direct-link work and the
// scan-request watchdog: none stays queued in the kernel to fire while the device sleeps.
TEST_F(DevicePower, SleepLeavesNoConnectionScanOrLinkTimerQueued) {
    PORT_MLME& m = pPort->Mlme;
    const struct {
        const char* name;
        PLATFORM_TIMER* timer;
    } timers[] = {
        {"assoc", &m.MlmeAssocTimeoutTimerCallbackTimer},
        {"reassoc", &m.MlmeAssocReAssocTimeoutTimerCallbackTimer},
        {"disassoc", &m.MlmeAssocDisAssocTimeoutTimerCallbackTimer},
        {"auth", &m.AuthTimeoutTimer},
        {"beacon", &m.BeaconTimeoutTimer},
        {"scan", &m.ScanTimeoutTimer},
        {"rx antenna", &m.AsicRxAntEvalTimeoutTimer},
        {"restore channel", &m.RestoreChannelTimeoutTimer},
        {"periodic", &pPort->MlmePeriodicExecTimer},
        {"scan request", &pAd->Mlme.N6PlatformScanRequestTimeoutTimer},
        {"dls 0", &m.DLSEntry[0].Timer},
        {"dls 3", &m.DLSEntry[MAX_NUM_OF_DLS_ENTRY - 1].Timer},
    };
    for (const auto& t : timers) {
        ASSERT_NE(t.timer->TimerObject, nullptr) << t.name;
        PlatformSetTimer(pPort, t.timer, 60000);
    }
    ASSERT_EQ(N6UsbSetPowerbyPort(pPort, NDIS_DEVICE_STATE_D3), NDIS_STATUS_SUCCESS);
    // Cancelling the kernel's timer object reports whether it was still queued.
    for (const auto& t : timers) EXPECT_FALSE(NdisCancelTimerObject(t.timer->TimerObject)) << t.name;
    ASSERT_EQ(N6UsbSetPowerbyPort(pPort, NDIS_DEVICE_STATE_D0), NDIS_STATUS_SUCCESS);
}

// A network to reconnect to that sends no beacon after the wake-up is searched for at once: a scan just
// before the sleep does not hold the search back for the scan interval.
TEST_F(DevicePower, AfterWakingTheReconnectSearchDoesNotWaitForTheScanBeforeTheSleep) {
    constexpr char kSsid[] = "kx-home";
    pAd->StaCfg.bAutoReconnect = TRUE;
    pPort->MlmeAux.AutoReconnectSsidLen = sizeof(kSsid) - 1;
    std::memcpy(pPort->MlmeAux.AutoReconnectSsid, kSsid, sizeof(kSsid) - 1);
    LARGE_INTEGER now;
    NdisGetCurrentSystemTime(&now);
    pAd->LastScanTime = static_cast<ULONGLONG>(now.QuadPart);  // a scan has just run
    ASSERT_EQ(N6UsbSetPowerbyPort(pPort, NDIS_DEVICE_STATE_D3), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(N6UsbSetPowerbyPort(pPort, NDIS_DEVICE_STATE_D0), NDIS_STATUS_SUCCESS);
    const size_t before = host_.Chip()->BulkOutData(kMgmtEndpoint).size();
    host_.Run(kxsim::Ms(3000));
    // Probe requests (to the broadcast address) among the management pipe's transfers since the wake-up.
    const auto transfers = host_.Chip()->BulkOutData(kMgmtEndpoint);
    size_t probes = 0;
    for (size_t n = before; n < transfers.size(); ++n) {
        const auto& t = transfers[n];
        for (size_t i = 0; i + 10 <= t.size(); ++i) {
            if (t[i] == 0x40 && t[i + 1] == 0 &&
                std::all_of(t.begin() + i + 4, t.begin() + i + 10, [](uint8_t b) { return b == 0xFF; })) {
                ++probes;
            }
        }
    }
    EXPECT_GT(probes, 0u);
}

TEST_F(DevicePower, TenSleepCyclesWithManagementAndDataFramesLeaveNothingBehind) {
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(10));
    kxsim::NdisHostTakeSendCompletions();
    const uint64_t pool = kxsim::PoolOutstanding();
    UCHAR probe[24] = {0x40, 0x00};
    std::memset(&probe[4], 0xFF, 6);
    kxtest::SendNbls nbls;
    uint16_t seq = 0;
    // A chain of three send packets as a protocol hands them down: one of two buffers, user priorities that
    // spread them over the access categories; each frame has its own sequence number.
    std::vector<kxtest::Bytes> headers;
    auto chain = [&](std::vector<PNET_BUFFER_LIST>* lists) {
        const int priorities[3] = {0, 5, 1};
        for (int l = 0; l < 3; ++l) {
            std::vector<kxtest::NbSpec> nbs;
            for (int n = 0; n < (l == 0 ? 2 : 1); ++n) {
                ++seq;
                const kxtest::Bytes f = kxtest::DataFrame(seq, 200 + 40 * n, seq);
                // What tells the frame apart in a transfer: its body (the driver writes its own sequence
                // number into the header).
                headers.emplace_back(f.begin() + 32, f.begin() + 64);
                nbs.push_back(kxtest::NbSpec{f, {}, 0, -1, 0});
            }
            lists->push_back(nbls.Make(nbs, priorities[l]));
        }
        return kxtest::SendNbls::Chain(std::vector<PNET_BUFFER_LIST>(lists->end() - 3, lists->end()));
    };
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        headers.clear();
        // Data goes down through the send handler while the link is up; the second chain is still on the
        // software queues when the adapter goes to sleep.
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
        std::vector<PNET_BUFFER_LIST> sent;
        N6XmitSendNetBufferLists(pAd, chain(&sent), 0, 0);
        host_.Run(kxsim::Ms(5));
        for (int f = 0; f < 3; ++f) NdisCommonMiniportMMRequest(pAd, probe, sizeof(probe), 0);
        N6XmitSendNetBufferLists(pAd, chain(&sent), 0, 0);
        const std::vector<kxtest::Bytes> dropped(headers.begin() + 4, headers.end());
        headers.resize(4);
        ASSERT_EQ(N6UsbSetPowerbyPort(pPort, NDIS_DEVICE_STATE_D3), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(N6UsbSetPowerbyPort(pPort, NDIS_DEVICE_STATE_D0), NDIS_STATUS_SUCCESS);
        // And again once the adapter is awake and linked.
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
        N6XmitSendNetBufferLists(pAd, chain(&sent), 0, 0);
        host_.Run(kxsim::Ms(20));
        // Waking up without a network to reconnect to starts a driver scan, which holds data until it ends.
        for (int wait = 0; wait < 200 && pPort->Mlme.SyncMachine.CurrState != SYNC_IDLE; ++wait)
            host_.Run(kxsim::Ms(50));

        // Every send packet came back to NDIS exactly once: the first and the last chain with success, the one
        // the sleep caught on the queues as dropped for the low-power state, never as sent.
        std::vector<PNET_BUFFER_LIST> completed;
        for (const auto& [nbl, status] : kxsim::NdisHostTakeSendCompletions()) {
            completed.push_back(nbl);
            const auto at = std::find(sent.begin(), sent.end(), nbl) - sent.begin();
            EXPECT_EQ(status, at >= 3 && at < 6 ? NDIS_STATUS_LOW_POWER_STATE : NDIS_STATUS_SUCCESS);
        }
        std::sort(completed.begin(), completed.end());
        std::sort(sent.begin(), sent.end());
        EXPECT_EQ(completed, sent);
        EXPECT_EQ(pAd->PendingSendNblCount, 0);
        // The frames of the first and the last chain reached the chip, each once; the dropped ones never.
        auto transfersWith = [&](const std::vector<kxtest::Bytes>& hs) {
            size_t n = 0;
            for (uint8_t ep = kxdev::kEndpointFirmwareAndData1; ep <= kxdev::kEndpointData45; ++ep) {
                for (const auto& t : host_.Chip()->BulkOutData(ep)) {
                    for (const kxtest::Bytes& h : hs)
                        n += std::search(t.begin(), t.end(), h.begin(), h.end()) != t.end();
                }
            }
            return n;
        };
        EXPECT_EQ(transfersWith(headers), 8u);
        EXPECT_EQ(transfersWith(dropped), 0u);
        EXPECT_EQ(IdleUnits(), NUM_OF_XCU);
        EXPECT_EQ(NUM_OF_XCU, 512u);
        EXPECT_EQ(pAd->pHifCfg->PendingRx, Reads());
        EXPECT_EQ(kxsim::PoolOutstanding(), pool);
    }
    EXPECT_TRUE(Fw().radioOn);
}

TEST_F(DevicePower, NicPowerStateFollowsBothSwitchesAndPersistsTheSoftwareOne) {
    NDIS_OID_REQUEST empty{};
    empty.DATA.SET_INFORMATION.InformationBufferLength = 0;
    EXPECT_EQ(Ndis6CommonPortSetNicPowerState(pAd, pPort, &empty), NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(empty.DATA.SET_INFORMATION.BytesNeeded, 1u);

    // Both on: the same value changes nothing.
    pAd->HwRadio = TRUE;
    pAd->SwRadio = TRUE;
    pAd->bRadioOn = TRUE;
    uint32_t commands = Fw().radioCommands;
    EXPECT_EQ(SetNicPower(1), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Fw().radioCommands, commands);
    // Software off: the radio goes off at the firmware, "Radio" = "1".
    EXPECT_EQ(SetNicPower(0), NDIS_STATUS_SUCCESS);
    EXPECT_FALSE(Fw().radioOn);
    EXPECT_EQ(Fw().radioCommands, commands + 1);
    EXPECT_TRUE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF));
    EXPECT_FALSE(pAd->bRadioOn);
    EXPECT_EQ(pAd->RadioStateMarker, KX_RADIO_STATE_OFF);
    EXPECT_EQ(Radio(), u"1");
    // Software on again.
    EXPECT_EQ(SetNicPower(1), NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(Fw().radioOn);
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF));
    EXPECT_EQ(pAd->RadioStateMarker, KX_RADIO_STATE_ON);
    EXPECT_EQ(Radio(), u"0");

    // Hardware radio off, software off then on: "Radio" = "0" is written, the radio stays off.
    pAd->HwRadio = FALSE;
    pAd->SwRadio = FALSE;
    pAd->bRadioOn = FALSE;
    commands = Fw().radioCommands;
    EXPECT_EQ(SetNicPower(1), NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(pAd->SwRadio);
    EXPECT_FALSE(pAd->bRadioOn);
    EXPECT_EQ(Fw().radioCommands, commands);
    EXPECT_EQ(Radio(), u"0");
    pAd->HwRadio = TRUE;
    pAd->bRadioOn = TRUE;
}

// Switching the software radio off while the operating system's scan runs completes that scan at once: the
// operating system is told its scan ended, once, and does not wait for the scan watchdog.
TEST_F(DevicePower, RadioOffDuringTheOperatingSystemsScanConfirmsItOnce) {
    kxhost::NativeWifiOs os(host_);
    const kxhost::OidResult scan = os.Set(kxhost::kOidDot11ScanRequest, kxhost::BuildScanRequest(3, 1, {""}));
    ASSERT_EQ(scan.status, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(30));
    ASSERT_TRUE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS)) << "the scan is walking the channels";
    pAd->HwRadio = TRUE;
    pAd->SwRadio = TRUE;
    pAd->bRadioOn = TRUE;
    ASSERT_EQ(os.Set(kOidDot11NicPowerState, kxhost::Bytes{0}).status, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(100));
    size_t confirmations = 0;
    for (const auto& i : os.Indications()) {
        if (i.code == NDIS_STATUS_DOT11_SCAN_CONFIRM && i.requestId == scan.requestId) ++confirmations;
    }
    EXPECT_EQ(confirmations, 1u);
}

// The operating system reads back the NIC power state it set: off after its request to switch the radio
// off (the firmware switched it off), on again after the request to switch it on. Radio on programs the chip
// afresh: its DMA configuration word goes from the initialize handler's low half 0x1580 to the re-initialisation's
// 0x1830.
TEST_F(DevicePower, NicPowerStateQueryAnswersWhatTheOperatingSystemSet) {
    constexpr uint32_t kU3DmaWlCfg = 0x50029018;
    EXPECT_EQ(host_.Chip()->Register(kU3DmaWlCfg) & 0xFFFF, 0x1580u);
    kxhost::NativeWifiOs os(host_);
    pAd->HwRadio = TRUE;
    pAd->SwRadio = TRUE;
    pAd->bRadioOn = TRUE;
    const struct {
        UCHAR set;
        bool radioOn;
    } steps[] = {{0, false}, {1, true}};
    for (const auto& step : steps) {
        SCOPED_TRACE(static_cast<int>(step.set));
        ASSERT_EQ(os.Set(kOidDot11NicPowerState, kxhost::Bytes{step.set}).status, NDIS_STATUS_SUCCESS);
        host_.Run(kxsim::Ms(100));
        EXPECT_EQ(Fw().radioOn, step.radioOn);
        const kxhost::OidResult q = os.Query(kOidDot11NicPowerState, 1);
        ASSERT_EQ(q.status, NDIS_STATUS_SUCCESS);
        ASSERT_EQ(q.bytesWritten, 1u);
        EXPECT_EQ(q.buffer.at(0), step.set);
    }
    EXPECT_EQ(host_.Chip()->Register(kU3DmaWlCfg) & 0xFFFF, 0x1830u);
}

TEST_F(DevicePower, NicPowerStateAtDispatchLevelRunsOnThePortsWorkItem) {
    pAd->HwRadio = TRUE;
    pAd->SwRadio = TRUE;
    pAd->bRadioOn = TRUE;
    NDIS_OID_REQUEST req{};
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    const NDIS_STATUS status = SetNicPower(0, &req);
    KeLowerIrql(old);
    EXPECT_EQ(status, NDIS_STATUS_PENDING);
    EXPECT_TRUE(Fw().radioOn);  // nothing done in place
    host_.Run(kxsim::Ms(500));
    EXPECT_FALSE(Fw().radioOn);
    EXPECT_EQ(Radio(), u"1");
    EXPECT_EQ(SetNicPower(1), NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(Fw().radioOn);
}

// The answers' lengths and the record's header; what the counts hold is shown end to end
// (tests/host/test_statistics_air.cpp).
TEST_F(DevicePower, StatisticsAnswersAndTheirLengths) {
    for (NDIS_OID oid : {0x00020101u, 0x00020102u, 0x00020103u, 0x00020104u, 0x00020105u, 0x0002020Du, 0x00020107u}) {
        UCHAR buf[8] = {};
        ULONG len = 0;
        EXPECT_EQ(Ndis6CommonQueryStatistics(pPort, oid, buf, sizeof(buf), &len), NDIS_STATUS_SUCCESS) << oid;
        EXPECT_EQ(len, 8u);
        EXPECT_EQ(Ndis6CommonQueryStatistics(pPort, oid, buf, 7, &len), NDIS_STATUS_BUFFER_TOO_SHORT);
        EXPECT_EQ(len, 8u);
    }
    std::vector<UCHAR> info(200, 0xEE);
    ULONG len = 0;
    EXPECT_EQ(Ndis6CommonQueryStatistics(pPort, 0x00020106, info.data(), 151, &len), NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(len, 152u);
    EXPECT_EQ(info[0], 0xEE);
    ASSERT_EQ(Ndis6CommonQueryStatistics(pPort, 0x00020106, info.data(), 200, &len), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(len, 152u);
    EXPECT_EQ(info[0], 0x80);
    EXPECT_EQ(info[1], 1);
    EXPECT_EQ(KxGetLe16(&info[2]), 152);
    EXPECT_EQ(KxGetLe32(&info[4]), 0x471u);
    EXPECT_EQ(KxGetLe32(&info[24]) | KxGetLe32(&info[28]), 0u);    // ifHCInOctets: not kept
    EXPECT_EQ(KxGetLe32(&info[144]) | KxGetLe32(&info[148]), 0u);  // the last counter: not kept
    EXPECT_EQ(info[152], 0xEE);                                    // nothing past the record
}

TEST_F(DevicePower, PhyTypesOfTheModeAndOfTheAdapter) {
    struct Case {
        UCHAR mode;
        std::vector<ULONG> types;
    } cases[] = {{0, {5, 6}},       {1, {5}},           {2, {4}},          {3, {5, 4, 6}}, {4, {6}},
                 {5, {5, 4, 6, 7}}, {6, {7}},           {7, {6, 7}},       {8, {4, 7}},    {9, {5, 6, 7}},
                 {10, {4, 6, 7}},   {11, {5, 4, 6, 7}}, {12, {5, 4, 6, 7}}};
    std::vector<ULONG> raw(2 + 8, 0);
    auto* out = reinterpret_cast<DOT11_SUPPORTED_PHY_TYPES*>(raw.data());
    for (const Case& c : cases) {
        pPort->CommonCfg.PhyMode = c.mode;
        EXPECT_EQ(Ndis6CommonPhyModeToDot11PhyTypes(pAd, pPort, 8, out), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(out->uNumOfEntries, c.types.size()) << int(c.mode);
        EXPECT_EQ(out->uTotalNumOfEntries, c.types.size());
        for (size_t i = 0; i < c.types.size(); ++i) EXPECT_EQ(ULONG(out->dot11PHYType[i]), c.types[i]) << int(c.mode);
    }
    pPort->CommonCfg.PhyMode = 13;
    out->uNumOfEntries = 99;
    Ndis6CommonPhyModeToDot11PhyTypes(pAd, pPort, 8, out);
    EXPECT_EQ(out->uNumOfEntries, 99u);
    // The adapter's list of 3 into room for 2: 2 copied, total 3, overflow.
    ASSERT_GE(pAd->pSupportedPhyTypes->uNumOfEntries, 2u);
    const ULONG held = pAd->pSupportedPhyTypes->uNumOfEntries;
    EXPECT_EQ(Ndis6CommonCopySupportedPhyTypes(pAd, held - 1, out), NDIS_STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(out->uNumOfEntries, held - 1);
    EXPECT_EQ(out->uTotalNumOfEntries, held);
    EXPECT_EQ(Ndis6CommonCopySupportedPhyTypes(pAd, held, out), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(out->uNumOfEntries, held);
}

TEST_F(DevicePower, ActiveStationPortOnlyWhenConnected) {
    ULONG number = 99;
    BOOLEAN found = TRUE;
    pPort->bActive = TRUE;
    pPort->OpStatusFlags &= ~fOP_STATUS_MEDIA_CONNECTED;
    Ndis6CommonGetActiveStaPort(pAd, &number, &found);
    EXPECT_FALSE(found);
    pPort->OpStatusFlags |= fOP_STATUS_MEDIA_CONNECTED;
    Ndis6CommonGetActiveStaPort(pAd, &number, &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(number, 0u);
    pPort->OpStatusFlags &= ~fOP_STATUS_MEDIA_CONNECTED;
}

}  // namespace test_device_power
