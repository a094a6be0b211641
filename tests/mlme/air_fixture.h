// The MLME over the simulated air (NDIS 6 build): the driver's transmit path on the emulated chip sends its
// management frames onto the medium, where simulated peers answer; their frames come back through the real
// receive path (the chip's radio following its channel, its receive side packing bulk-in buffers, the
// driver's posted frame-pipe reads and the bulk-in parser) to the MLME, whose handler the test runs. What
// the sync machine confirms to the connection-control machine (not built yet) is recorded instead.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "driver/frame/internal_cmd.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/bulk_in.h"
#include "driver/usb/n6_usb.h"
#include "sim/air/medium.h"
#include "sim/device/rx_device.h"
#include "sim/peers/access_point.h"
#include "tests/mlme/sync_fixture.h"
#include "tests/support/tx_path_fixture.h"

#include "tests/mlme/fw_cmd_recorder.h"

namespace kxtest {

class MlmeAirFixture : public TxPathFixture {
  protected:
    void SetUp() override {
        Start(false, 21);
        pPort = pAd->PortList[0];
        ASSERT_NE(pPort, nullptr);
        MlmeSyncInitMacTab(pPort);
        const UCHAR own[6] = {0x02, 0x00, 0x4C, 0x00, 0x00, 0x01};
        std::memcpy(pPort->CurrentAddress, own, 6);
        KxInitInternalCmdQueues(pAd);
        ASSERT_EQ(MlmeInit(pAd), NDIS_STATUS_SUCCESS);
        mlme_ = true;
        current_ = this;
        if (pAd->chipOps.SendFwMsg == nullptr) RecordFwCmds(pAd);  // link down programs slot time and EDCA
        pAd->chipOps.SwitchChannel = &OnSwitch;
        pAd->Mlme.HandlerRunning = TRUE;  // the test runs the handler's work
        pPort->bActive = TRUE;
        pPort->PortType = PORT_TYPE_EXT_STA;
        COMMON_CFG& cfg = pPort->CommonCfg;
        cfg.PhyMode = cfg.InitPhyMode = PHY_11ABGN_MIXED;
        const UCHAR sup[4] = {0x82, 0x84, 0x8B, 0x96};
        const UCHAR ext[8] = {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
        std::memcpy(cfg.SupRate, sup, 4);
        cfg.SupRateLen = 4;
        std::memcpy(cfg.ExtRate, ext, 8);
        cfg.ExtRateLen = 8;
        cfg.HtCapability.HtCapInfo = 0x000C;
        cfg.HtCapability.MCSSet[0] = 0xFF;
        cfg.BACapability |= 1u << 27;  // 20/40 coexistence scans: extended capabilities in probe requests
        cfg.ExtCapIe[0] = 0x01;
        cfg.CountryRegion = 0;       // 1 to 11
        cfg.CountryRegionABand = 6;  // 36 to 48
        pAd->HwCfg.ChannelMode = 1;
        BuildChannelList(pAd, pPort);
        pPort->Channel = pPort->CentralChannel = 6;
        // The receive side: the chip's radio hands what it hears to the chip, whose buffers fill the
        // driver's frame-pipe reads.
        ASSERT_NE(pAd->pRxCfg, nullptr);
        NdisAllocateSpinLock(&pHif->BulkInReadSpinLock);
        pAd->bRadioOn = 1;
        pAd->HwCfg.AntCfgNic.field.RxPath = 2;  // two receive chains: the stronger signal counts
        rxSide_ = std::make_shared<kxdev::RxDevice>(&device_->Chip());
        device_->SetAirReceiver([rx = rxSide_](const kxsim::AirFrame& f) { rx->Receive(f); });
        ASSERT_EQ(N6UsbInitRecv(pAd), STATUS_SUCCESS);
        ASSERT_EQ(N6UsbRecvStart(pAd), STATUS_SUCCESS);
        N6UsbBulkReceive(pAd);
        recv_ = true;
        ASSERT_EQ(pHif->PendingRx, 1);
    }
    void TearDown() override {
        if (mlme_) {
            PumpMlme(pAd, &confirms_);
            pAd->Mlme.HandlerRunning = FALSE;
            MlmeHalt(pAd, pPort);
            for (auto [q, lock] : {std::pair{&pAd->pHifCfg->CmdQ, &pAd->pHifCfg->CmdQLock},
                                   std::pair{&pAd->pP2pCtrll->CmdQ, &pAd->pP2pCtrll->CmdQLock}}) {
                for (;;) {
                    PINTERNAL_CMD p = nullptr;
                    NdisAcquireSpinLock(lock);
                    KxPopInternalCmd(q, &p);
                    NdisReleaseSpinLock(lock);
                    if (p == nullptr) break;
                    KxReturnInternalCmdBuffer(pAd, p);
                }
            }
            KxFreeInternalCmdPool(pAd);
            KxFreeMsgCmdPool(pAd);
        }
        current_ = nullptr;
        if (recv_) {
            N6USBWaitPendingRequest(pAd);
            N6UsbRecvStop(pAd);
            NdisFreeSpinLock(&pHif->BulkInReadSpinLock);
        }
        if (device_) device_->SetAirReceiver(nullptr);
        TxPathFixture::TearDown();
    }
    // The chip tunes: its radio (transmitter and receiver) follows.
    static void OnSwitch(ADAPTER*, const CHANNEL_SWITCH_REQ* pReq) {
        if (current_ == nullptr) return;
        const UCHAR ch = pReq->Bytes[0];
        current_->tunes_.push_back(ch);
        current_->device_->SetChannel(ch);
    }
    void RunMs(ULONG ms) {
        for (ULONG i = 0; i < ms; ++i) {
            kxsim::RunFor(kxsim::Ms(1));
            PumpMlme(pAd, &confirms_);
        }
    }
    const BSS_ENTRY* Find(uint8_t last) const {
        for (ULONG i = 0; i < pAd->ScanTab.BssNr; ++i)
            if (pAd->ScanTab.BssEntry[i].Bssid[5] == last) return &pAd->ScanTab.BssEntry[i];
        return nullptr;
    }

    PPORT pPort = nullptr;
    bool mlme_ = false;
    std::vector<CntlConfirm> confirms_;
    std::vector<UCHAR> tunes_;
    std::shared_ptr<kxdev::RxDevice> rxSide_;
    bool recv_ = false;
    static inline MlmeAirFixture* current_ = nullptr;
};

inline kxpeer::ApConfig Ap(const char* ssid, unsigned channel, uint8_t last, bool hidden = false) {
    kxpeer::ApConfig c;
    c.ssid = ssid;
    c.channel = channel;
    c.bssid = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, last};
    c.hidden = hidden;
    return c;
}

}  // namespace kxtest
