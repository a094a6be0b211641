// The bus-neutral USB names of the core over the fake bus (both word sizes): an adapter without a bus
// table refuses everything; the single-buffer entry keeps its accounting whatever the bus answers, and
// its gates stop a send before the bus is asked; the receive command and the vendor request have gates of
// their own.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/frame/port.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/tx_ring.h"
#include "driver/usb/usb_common.h"
#include "platform/kernel/sim_kernel.h"
#include "tests/support/fake_bus.h"

namespace test_usb_common {

class UsbCommon : public ::testing::Test {
  protected:
    void SetUp() override {
        kxsim::KernelStart(5);
        adapter_ = std::make_unique<ADAPTER>();
        hif_ = std::make_unique<HIF_CFG>();
        pAd = adapter_.get();
        pAd->pHifCfg = hif_.get();
        pAd->pHifCfg->UsbSpeed = 3;  // USB 2.0
        NdisCommonUsbAllocateBulkOutLocks(pAd);
    }
    void TearDown() override { kxsim::KernelStop(); }
    std::unique_ptr<ADAPTER> adapter_;
    std::unique_ptr<HIF_CFG> hif_;
    PADAPTER pAd = nullptr;
};

TEST_F(UsbCommon, WithoutBusTableEveryRequestIsRefused) {
    UCHAR buffer[4] = {};
    EXPECT_EQ(NdisCommonUsbXmitStart(pAd), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(NdisCommonUsbRecvStart(pAd), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(NdisCommonUsbInitTransmit(pAd), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(NdisCommonUsbInitRecv(pAd), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(NdisCommonUsbReceivePacket(pAd, 1, 0), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(NdisCommonUsbVendorRequest(pAd, USB_VENDOR_DIRECTION_IN, USB_VENDOR_REQUEST_TYPE_IN, 1, 0, 0, buffer,
                                         sizeof(buffer)),
              STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(NdisCommonUsbGetNumberOfPipes(pAd), 0);
    EXPECT_FALSE(NdisCommonUsbSendMlmeCmdPkt(pAd, MLME_CMD_PKT_COMMAND));
    EXPECT_EQ(pAd->pHifCfg->MlmePendingCnt, 0);
}

TEST_F(UsbCommon, RefusedSingleSendsGiveTheirCountBack) {
    kxtest::UseFakeBus(pAd, 8);
    for (UCHAR kind = MLME_CMD_PKT_FIRMWARE; kind <= MLME_CMD_PKT_PS_POLL; ++kind) {
        SCOPED_TRACE(kind);
        EXPECT_FALSE(NdisCommonUsbSendMlmeCmdPkt(pAd, kind));
        EXPECT_EQ(kxtest::g_FakeBus.LastSingleKind, kind);
        EXPECT_EQ(pAd->pHifCfg->MlmePendingCnt, 0);
        EXPECT_EQ(pAd->pHifCfg->BulkOut.bMgmtBulkOutPending, 0);
    }
    EXPECT_EQ(kxtest::g_FakeBus.SingleSends, 5u);
    // A kind the bus does not know never reaches it.
    EXPECT_FALSE(NdisCommonUsbSendMlmeCmdPkt(pAd, MLME_CMD_PKT_PS_POLL + 1));
    EXPECT_EQ(kxtest::g_FakeBus.SingleSends, 5u);
    EXPECT_EQ(pAd->pHifCfg->MlmePendingCnt, 0);
}

// The gates in front of the bus: the transfer recovery holds every kind, and a management frame waits
// while more than 6 single-buffer sends (1 at full speed) are in flight.
TEST_F(UsbCommon, GatesStopASendBeforeTheBus) {
    struct Case {
        const char* name;
        ULONG usbSpeed;
        LONG pending;
        UCHAR stopTx;
        UCHAR kind;
        bool reachesBus;
    } cases[] = {
        {"recovery holds commands", 3, 0, 1, MLME_CMD_PKT_COMMAND, false},
        {"management at the high-speed limit", 3, 6, 0, MLME_CMD_PKT_MANAGEMENT, true},
        {"management over the high-speed limit", 3, 7, 0, MLME_CMD_PKT_MANAGEMENT, false},
        {"management over the full-speed limit", 1, 2, 0, MLME_CMD_PKT_MANAGEMENT, false},
        {"commands ignore the management limit", 1, 7, 0, MLME_CMD_PKT_COMMAND, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::UseFakeBus(pAd, 8);
        pAd->pHifCfg->UsbSpeed = c.usbSpeed;
        pAd->pHifCfg->MlmePendingCnt = c.pending;
        pAd->pHifCfg->BulkOut.bPSEResetStopTx = c.stopTx;
        EXPECT_FALSE(NdisCommonUsbSendMlmeCmdPkt(pAd, c.kind));
        EXPECT_EQ(kxtest::g_FakeBus.SingleSends, c.reachesBus ? 1u : 0u);
        EXPECT_EQ(pAd->pHifCfg->MlmePendingCnt, c.pending);  // unchanged either way
    }
}

TEST_F(UsbCommon, ReceiveCommandPostsOnlyWhileThreadsRun) {
    kxtest::UseFakeBus(pAd);
    EXPECT_EQ(NdisCommonUsbBulkRxCmd(pAd), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(kxtest::g_FakeBus.Reads, 1u);
    pAd->TerminateThreads = 1;
    EXPECT_EQ(NdisCommonUsbBulkRxCmd(pAd), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(kxtest::g_FakeBus.Reads, 1u);
}

TEST_F(UsbCommon, SurpriseRemovedDeviceGetsNoVendorRequest) {
    kxtest::UseFakeBus(pAd);
    UCHAR buffer[4] = {};
    NdisCommonUsbVendorRequest(pAd, USB_VENDOR_DIRECTION_IN, USB_VENDOR_REQUEST_TYPE_IN, 1, 0, 0, buffer,
                               sizeof(buffer));
    EXPECT_EQ(kxtest::g_FakeBus.VendorRequests, 1u);
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_SURPRISE_REMOVED);
    EXPECT_EQ(NdisCommonUsbVendorRequest(pAd, USB_VENDOR_DIRECTION_IN, USB_VENDOR_REQUEST_TYPE_IN, 1, 0, 0, buffer,
                                         sizeof(buffer)),
              STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(kxtest::g_FakeBus.VendorRequests, 1u);
}

// The kicks wake the bulk-out threads whose bits are set: nobody while a scan runs on the connected station
// port (the port's data waits for the scan's end) or while a gate flag is set; the after-completion kick
// clears the bits it acted on, the plain kick leaves them.
TEST_F(UsbCommon, KicksWakeThePipesOfTheirBitsUnlessAScanHoldsTheConnectedPort) {
    auto port = std::make_unique<PORT>();
    pAd->PortList[0] = port.get();
    pAd->ucActivePortNum = 0;
    auto woken = [&] {
        std::vector<ULONG> v;
        for (ULONG p = 0; p < NUM_OF_TX_CONTEXT; ++p) {
            if (KeReadStateEvent(&pAd->pHifCfg->hBulkOutDataThread[p].WakeEvent.Event) != 0) v.push_back(p);
            NdisResetEvent(&pAd->pHifCfg->hBulkOutDataThread[p].WakeEvent);
        }
        return v;
    };
    for (auto& t : pAd->pHifCfg->hBulkOutDataThread) NdisInitializeEvent(&t.WakeEvent);

    pAd->pHifCfg->BulkFlags = 0x10000;  // new frames on pipe 0
    port->OpStatusFlags = fOP_STATUS_MEDIA_CONNECTED;
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
    NdisCommonUsbKickBulkOut(pAd);
    EXPECT_TRUE(woken().empty()) << "a scan on the connected port holds its data";
    port->OpStatusFlags = 0;
    NdisCommonUsbKickBulkOut(pAd);
    EXPECT_EQ(woken(), std::vector<ULONG>{0}) << "a port that is not connected is not held";
    port->OpStatusFlags = fOP_STATUS_MEDIA_CONNECTED;
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
    NdisCommonUsbKickBulkOut(pAd);
    EXPECT_EQ(woken(), std::vector<ULONG>{0});
    EXPECT_EQ(pAd->pHifCfg->BulkFlags, 0x10000u) << "the plain kick leaves the bits";

    pAd->pHifCfg->BulkFlags = 0x1000000 | 0x4000000 | 0x40;
    NdisCommonUsbKickBulkOutAfterComplete(pAd);
    EXPECT_EQ(woken(), (std::vector<ULONG>{0, 2}));
    EXPECT_EQ(pAd->pHifCfg->BulkFlags, 0x40u) << "only the bits acted on are cleared";
    // Each pipe's after-completion bit alone wakes that pipe and is cleared; none set wakes nothing.
    for (ULONG p = 0; p < NUM_OF_TX_CONTEXT; ++p) {
        SCOPED_TRACE(p);
        pAd->pHifCfg->BulkFlags = (0x1000000u << p) | 0x40;
        NdisCommonUsbKickBulkOutAfterComplete(pAd);
        EXPECT_EQ(woken(), std::vector<ULONG>{p});
        EXPECT_EQ(pAd->pHifCfg->BulkFlags, 0x40u);
    }
    pAd->pHifCfg->BulkFlags = 0x10040;  // new frames on pipe 0 only: not an after-completion bit
    NdisCommonUsbKickBulkOutAfterComplete(pAd);
    EXPECT_TRUE(woken().empty());
    EXPECT_EQ(pAd->pHifCfg->BulkFlags, 0x10040u);
    for (ULONG gate : {fZPMP_ADAPTER_NIC_NOT_EXIST, fZPMP_ADAPTER_HALT_IN_PROGRESS, fZPMP_ADAPTER_RESET_IN_PROGRESS,
                       fZPMP_ADAPTER_BULKOUT_RESET, fZPMP_ADAPTER_RADIO_OFF, fZPMP_ADAPTER_POWER_DOWN}) {
        SCOPED_TRACE(gate);
        pAd->Flags |= gate;
        pAd->pHifCfg->BulkFlags = 0x1000000 | 0x40;
        NdisCommonUsbKickBulkOut(pAd);
        NdisCommonUsbKickBulkOutAfterComplete(pAd);
        EXPECT_TRUE(woken().empty());
        EXPECT_EQ(pAd->pHifCfg->BulkFlags, 0x1000040u);
        pAd->Flags &= ~gate;
    }
    pAd->PortList[0] = nullptr;
}

}  // namespace test_usb_common
