// The connection-control machine's test world (NDIS 6 build): an adapter with its MLME whose handler the test
// holds and runs itself. Messages for machine 5 run on the control machine; the requests it queues for the
// worker machines (sync 4, authentication 2, association 1, DLS 7, TDLS 16) are recorded instead of run, and
// the test answers them with confirmations, as those machines would. The status indications reach the
// operating system's side of the platform model, where the test reads them back.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "driver/datapath/indicate.h"
#include "driver/mlme/bss_table.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/cntl.h"
#include "platform/ndis/dot11_attrs.h"
#include "platform/ndis/dot11_status.h"
#include "platform/ndis/nbl_host.h"
#include "tests/mlme/mlme_fixture.h"
#include "tests/support/fake_bus.h"

namespace kxtest {

struct WorkerRequest {
    ULONG Machine;
    ULONG MsgType;
    std::vector<UCHAR> Body;
};

struct Mac6 {
    UCHAR b[6];
};

inline uint32_t Le32(const std::vector<uint8_t>& v, size_t off) {
    uint32_t x = 0;
    if (off + 4 <= v.size()) std::memcpy(&x, v.data() + off, 4);
    return x;
}

class CntlFixture : public MlmeFixture {
  public:
    static constexpr UCHAR kApA[6] = {0x02, 0xAA, 0x00, 0x00, 0x00, 0x0A};
    static constexpr UCHAR kApB[6] = {0x02, 0xAA, 0x00, 0x00, 0x00, 0x0B};
    static constexpr UCHAR kApOther[6] = {0x02, 0xAA, 0x00, 0x00, 0x00, 0x0C};

  protected:
    void SetUp() override {
        MlmeFixture::SetUp();
        UseFakeBus(pAd);
        MlmeSyncInitMacTab(pPort);
        pAd->Mlme.HandlerRunning = TRUE;  // the test runs the handler's work
        pAd->bRadioOn = 1;
        pAd->SwRadio = pAd->HwRadio = 1;
        pPort->bActive = TRUE;
        pPort->PortType = PORT_TYPE_EXT_STA;
        const UCHAR own[6] = {0x02, 0x00, 0x4C, 0x00, 0x00, 0x01};
        std::memcpy(pPort->CurrentAddress, own, 6);
        pPort->AcceptAnyBSSID = TRUE;
        pPort->Channel = pPort->CentralChannel = 1;
        pAd->StaCfg.BssType = CNTL_BSS_INFRA;
        pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_80211_OPEN;
        pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_NONE;
        pPort->PortCfg.UnicastCipherAlgorithm = DOT11_CIPHER_ALGO_NONE;
        pPort->PortCfg.SavedCipher = DOT11_CIPHER_ALGO_NONE;
        Desire("kx-net");
        // As MLME initialisation leaves the port: every sequence closed; a connect request was made.
        PlatformIndicateResetAllStatus(pAd, pPort);
        pAd->bConnectRequestPending = 1;
        kxsim::NdisHostClearStatusIndications();
    }
    void TearDown() override {
        if (pAd != nullptr) {
            Pump();
            pAd->Mlme.HandlerRunning = FALSE;
        }
        MlmeFixture::TearDown();
    }

    void Desire(const char* ssid) {
        DOT11_SSID& d = pPort->PortCfg.DesiredSSID;
        d.uSSIDLength = static_cast<ULONG>(std::strlen(ssid));
        std::memcpy(d.ucSSID, ssid, d.uSSIDLength);
    }

    // A network in the scan table: open, infrastructure.
    BSS_ENTRY& AddBss(const UCHAR* bssid, const char* ssid, UCHAR channel, CHAR rssi) {
        BSS_ENTRY& e = pAd->ScanTab.BssEntry[pAd->ScanTab.BssNr++];
        e = BSS_ENTRY{};
        std::memcpy(e.Bssid, bssid, 6);
        e.Channel = e.CentralChannel = channel;
        e.BssType = CNTL_BSS_INFRA;
        e.SsidLen = static_cast<UCHAR>(std::strlen(ssid));
        std::memcpy(e.Ssid, ssid, e.SsidLen);
        e.Rssi = rssi;
        e.CapabilityInfo = 0x0421;  // ESS, short preamble, and a bit the request leaves out (0x0400)
        e.BeaconPeriod = 100;
        e.AuthMode = DOT11_AUTH_ALGO_80211_OPEN;
        e.WepStatus = DOT11_CIPHER_ALGO_NONE;
        e.bValid = 1;
        return e;
    }

    // Queues a message for the control machine and runs the handler's work.
    void Send(ULONG msgType, const void* body = nullptr, ULONG len = 0) {
        MlmeEnqueue(pAd, pPort, MLME_MACHINE_CNTL, msgType, len, body);
        Pump();
    }
    void Confirm(ULONG msgType, USHORT status) { Send(msgType, &status, sizeof(status)); }
    // The sync machine's join confirmation: on success with the BSS's address.
    void JoinConf(USHORT status) {
        UCHAR body[8] = {};
        std::memcpy(body, &status, 2);
        std::memcpy(body + 2, pPort->MlmeAux.Bssid, 6);
        Send(KX2_JOIN_CONF, body, status == 0 ? 8 : 2);
    }

    // Runs every queued element: machine 5's on the control machine, the others recorded. A join request is
    // taken as the sync machine takes it: the chosen candidate becomes MlmeAux's target.
    void Pump() {
        MLME_QUEUE_ELEM* e = nullptr;
        while (MlmeDequeue(&pAd->Mlme.Queue, &e)) {
            if (e->Machine == MLME_MACHINE_CNTL) {
                MlmeCntlMachinePerformAction(pAd, &pPort->CntlMachine, e);
            } else {
                requests_.push_back({e->Machine, e->MsgType, std::vector<UCHAR>(e->Msg, e->Msg + e->MsgLen)});
                if (e->Machine == MLME_MACHINE_SYNC && e->MsgType == KX2_MLME_JOIN_REQ && e->MsgLen >= 4) {
                    ULONG idx = 0;
                    std::memcpy(&idx, e->Msg, 4);
                    MLME_AUX& aux = pPort->MlmeAux;
                    if (idx < aux.SsidBssTab.BssNr) {
                        std::memcpy(aux.Bssid, aux.SsidBssTab.BssEntry[idx].Bssid, 6);
                        aux.CapabilityInfo = aux.SsidBssTab.BssEntry[idx].CapabilityInfo;
                    }
                }
            }
            e->Occupied = FALSE;
            e->MsgLen = 0;
        }
    }

    std::vector<WorkerRequest> TakeRequests() {
        auto v = requests_;
        requests_.clear();
        return v;
    }
    // The one request recorded since the last take.
    WorkerRequest OnlyRequest() {
        auto v = TakeRequests();
        EXPECT_EQ(v.size(), 1u);
        return v.empty() ? WorkerRequest{0xFFFF, 0xFFFF, {}} : v[0];
    }
    ULONG JoinIndexOf(const WorkerRequest& r) {
        EXPECT_EQ(r.Machine, MLME_MACHINE_SYNC);
        EXPECT_EQ(r.MsgType, KX2_MLME_JOIN_REQ);
        ULONG idx = 0xFFFFFFFF;
        if (r.Body.size() >= 4) std::memcpy(&idx, r.Body.data(), 4);
        return idx;
    }
    // The BSSID of the candidate a join request names.
    std::vector<UCHAR> JoinedBssid(const WorkerRequest& r) {
        const ULONG idx = JoinIndexOf(r);
        const BSS_TABLE& t = pPort->MlmeAux.SsidBssTab;
        if (idx >= t.BssNr) return {};
        return std::vector<UCHAR>(t.BssEntry[idx].Bssid, t.BssEntry[idx].Bssid + 6);
    }

    std::vector<kxsim::StatusIndicationRecord> TakeIndications() {
        auto v = kxsim::NdisHostStatusIndications();
        kxsim::NdisHostClearStatusIndications();
        return v;
    }
    std::vector<NDIS_STATUS> TakeCodes() {
        std::vector<NDIS_STATUS> codes;
        for (const auto& r : TakeIndications()) codes.push_back(r.code);
        return codes;
    }

    ULONG State() const { return pPort->CntlMachine.CurrState; }

    std::vector<WorkerRequest> requests_;
};

inline std::vector<UCHAR> V6(const UCHAR* p) { return std::vector<UCHAR>(p, p + 6); }

}  // namespace kxtest
