// The sync machine's test world in the shared core: an adapter with its MLME (MlmeFixture) on the fake bus,
// whose MLME handler the test holds and runs itself (Pump), so that what the sync machine confirms to the
// connection-control machine (machine 5, not built yet) is recorded instead of handed on. The chip's channel
// hook records every tune; `OnTune` lets a test play the air (hand beacons to the MLME as the receive path
// does when the radio reaches a channel).
#pragma once

#include <cstring>
#include <functional>
#include <vector>

#include "driver/frame/nic_cfg.h"
#include "driver/frame/user_cfg.h"
#include "driver/mlme/bss_table.h"
#include "driver/mlme/sync.h"
#include "driver/sta/sanity.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/mgmt_ring.h"
#include "platform/kernel/sim_kernel.h"
#include "tests/mlme/mlme_fixture.h"
#include "tests/support/fake_bus.h"
#include "tests/support/scan_confirm_probe.h"

namespace kxtest {

struct CntlConfirm {
    ULONG MsgType;
    USHORT Status;
    std::vector<UCHAR> Body;  // the whole body, status first
};

struct Tune {
    UCHAR Channel;
    UCHAR Central;
    UCHAR Bw;
};

// Hands every queued MLME element to its machine, as the handler does; machine 5's (the connection-control
// machine's) are recorded with their status instead.
inline void PumpMlme(PADAPTER pAd, std::vector<CntlConfirm>* pConfirms) {
    MLME_QUEUE_ELEM* e = nullptr;
    while (MlmeDequeue(&pAd->Mlme.Queue, &e)) {
        PPORT p = e->PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[e->PortNumber] : nullptr;
        if (p != nullptr && e->Machine == MLME_MACHINE_CNTL) {
            USHORT status = 0xFFFF;
            if (e->MsgLen >= 2) status = static_cast<USHORT>(e->Msg[0] | (e->Msg[1] << 8));
            pConfirms->push_back({e->MsgType, status, std::vector<UCHAR>(e->Msg, e->Msg + e->MsgLen)});
        } else if (p != nullptr) {
            if (STATE_MACHINE* m = MlmeGetStateMachine(p, e->Machine)) MlmeStateMachinePerformAction(pAd, m, e);
        }
        e->Occupied = FALSE;
        e->MsgLen = 0;
    }
}

// A scan request of a type, with SSIDs to probe for (an empty string is the wildcard).
inline MLME_SCAN_REQ_STRUCT ScanRequest(UCHAR ScanType, std::initializer_list<const char*> ssids = {}) {
    MLME_SCAN_REQ_STRUCT r{};
    r.BssType = 3;
    r.ScanType = ScanType;
    for (const char* s : ssids) {
        DOT11_SSID& d = r.Ssids[r.NumOfSsids++];
        d.uSSIDLength = static_cast<ULONG>(std::strlen(s));
        std::memcpy(d.ucSSID, s, d.uSSIDLength);
    }
    return r;
}

class SyncFixture : public MlmeFixture {
  protected:
    void SetUp() override {
        MlmeFixture::SetUp();
        UseFakeBus(pAd);
        current_ = this;
        pAd->chipOps.SwitchChannel = &OnSwitch;
        pPort->bActive = TRUE;
        pPort->PortType = PORT_TYPE_EXT_STA;
        const UCHAR own[6] = {0x02, 0x00, 0x4C, 0x00, 0x00, 0x01};
        PlatformMoveMemory(pPort->CurrentAddress, own, 6);
        pPort->CommonCfg.PhyMode = PHY_11BG_MIXED;
        pPort->CommonCfg.InitPhyMode = PHY_11BG_MIXED;
        const UCHAR sup[4] = {0x82, 0x84, 0x8B, 0x96};
        const UCHAR ext[8] = {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
        PlatformMoveMemory(pPort->CommonCfg.SupRate, sup, 4);
        pPort->CommonCfg.SupRateLen = 4;
        PlatformMoveMemory(pPort->CommonCfg.ExtRate, ext, 8);
        pPort->CommonCfg.ExtRateLen = 8;
        pPort->Channel = 6;
        pPort->CentralChannel = 6;
        ScanConfirms().clear();
        pAd->Mlme.HandlerRunning = TRUE;  // the test runs the handler's work (Pump)
    }
    void TearDown() override {
        if (pAd != nullptr) {
            Pump();
            pAd->Mlme.HandlerRunning = FALSE;
            CleanUpMLMEWaitQueue(pAd);  // the frames the fake bus never took
        }
        current_ = nullptr;
        MlmeFixture::TearDown();
    }

    void Pump() { PumpMlme(pAd, &confirms_); }
    // Virtual time in steps of 1 ms, the handler's work done after each.
    void RunMs(ULONG ms) {
        for (ULONG i = 0; i < ms; ++i) {
            kxsim::RunFor(kxsim::Ms(1));
            Pump();
        }
    }
    void Enqueue(ULONG MsgType, const void* Msg, ULONG Len) {
        ASSERT_TRUE(MlmeEnqueue(pAd, pPort, MLME_MACHINE_SYNC, MsgType, Len, Msg));
        Pump();
    }
    void Scan(const MLME_SCAN_REQ_STRUCT& r) { Enqueue(KX2_MLME_SCAN_REQ, &r, sizeof(r)); }
    // Builds the channel list for a PHY mode, a 2.4 GHz and a 5 GHz region (both bands).
    void Channels(UCHAR phyMode, UCHAR region, UCHAR regionA = 6) {
        pPort->CommonCfg.PhyMode = phyMode;
        pPort->CommonCfg.CountryRegion = region;
        pPort->CommonCfg.CountryRegionABand = regionA;
        pAd->HwCfg.ChannelMode = 1;
        BuildChannelList(pAd, pPort);
    }
    std::vector<UCHAR> TunedChannels() const {
        std::vector<UCHAR> c;
        for (const Tune& t : tunes_) c.push_back(t.Channel);
        return c;
    }
    ULONG CountConfirms(ULONG MsgType) const {
        ULONG n = 0;
        for (const CntlConfirm& c : confirms_) n += c.MsgType == MsgType ? 1 : 0;
        return n;
    }
    ULONG State() const { return pPort->Mlme.SyncMachine.CurrState; }

    std::vector<CntlConfirm> confirms_;
    std::vector<Tune> tunes_;
    std::function<void(UCHAR)> OnTune;

  private:
    static void OnSwitch(ADAPTER*, const CHANNEL_SWITCH_REQ* pReq) {
        if (current_ == nullptr) return;
        current_->tunes_.push_back({pReq->Bytes[0], pReq->Bytes[1], pReq->Bytes[2]});
        if (current_->OnTune) current_->OnTune(pReq->Bytes[0]);
    }
    static inline SyncFixture* current_ = nullptr;
};

}  // namespace kxtest
