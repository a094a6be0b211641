// Adapter-level controls of the station side on an adapter the host initialised over the emulated chip:
// monitor mode programs the chip's receive filter (the device passes every frame while its filter word is
// 0), the operation-mode switch rebuilds port 0, the power requests set the power-saving level, and the ad
// hoc peer list ages its peers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/chip/mac_ctrl.h"
#include "driver/chip/reg_access.h"
#include "driver/datapath/indicate.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/op_mode.h"
#include "driver/sta/sta_services.h"
#include "driver/usb/hif_cfg.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/nbl_host.h"
#include "sim/device/mac_regs.h"
#include "sim/device/tx_device.h"
#include "tests/support/host_fixture.h"

namespace test_op_mode {

constexpr NDIS_STATUS kDisassociationIndication = 0x40030008;

class StaOpMode : public kxtest::HostFixture {
  protected:
    StaOpMode() : HostFixture(23) {}
    uint32_t RxFilter() { return host_.Chip()->Mac().RxFilter(); }
    // Status indications of that code since `from`.
    static std::vector<kxsim::StatusIndicationRecord> Indications(size_t from, NDIS_STATUS code) {
        std::vector<kxsim::StatusIndicationRecord> out;
        const auto all = kxsim::NdisHostStatusIndications();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].code == code) out.push_back(all[i]);
        return out;
    }
};

// Monitor mode on and off through the command thread's two commands: the receive filter opens fully and
// closes again to the station filter, and the desired BSS type marks the mode.
TEST_F(StaOpMode, MonitorModeOpensAndClosesTheChipsReceiveFilter) {
    const uint32_t normal = RxFilter();
    ASSERT_NE(normal, 0u) << "a station filters frames for others";
    ASSERT_EQ(KXEnqueueInternalCmd(pAd, pPort, KX_CMD_ENABLE_PROMISCUOUS, nullptr, 0), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(10));
    EXPECT_EQ(RxFilter(), 0u);
    EXPECT_EQ(pAd->StaCfg.BssType, KX_NETWORK_MONITOR_BSS_TYPE);
    ASSERT_EQ(KXEnqueueInternalCmd(pAd, pPort, KX_CMD_DISABLE_PROMISCUOUS, nullptr, 0), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(10));
    EXPECT_EQ(RxFilter(), normal);
    EXPECT_EQ(pAd->StaCfg.BssType, 1u);
}

// Monitor mode first brings the radio back from an idle radio-off.
TEST_F(StaOpMode, MonitorModeLeavesTheIdleRadioOff) {
    pAd->Flags |= fZPMP_ADAPTER_IDLE_RADIO_OFF;
    MlmeInfoEnablePromiscuousMode(pAd);
    EXPECT_EQ(pAd->Flags & fZPMP_ADAPTER_IDLE_RADIO_OFF, 0u);
    EXPECT_EQ(RxFilter(), 0u);
    MlmeInfoDisablePromiscuousMode(pAd);
}

// The power-saving levels, with and without the lock on PowerMode, straight and through the command.
TEST_F(StaOpMode, PowerRequestsSetLevelListenIntervalAndStationMode) {
    struct Case {
        const char* name;
        ULONG level;
        bool locked;
        USHORT psmAfter;  // from a dozing station
        ULONG powerMode;  // PowerMode after (it starts at 99)
        USHORT listen;    // AssocListenInterval after (it starts at 1)
    };
    const Case cases[] = {
        {"none", 0, false, PWR_ACTIVE, 0, 1},           {"max PSP", 16, false, PWR_SAVE, 16, 5},
        {"fast PSP", 8, false, PWR_SAVE, 8, 3},         {"other", 5, false, PWR_ACTIVE, 5, 1},
        {"max PSP, locked", 16, true, PWR_SAVE, 99, 5}, {"none, locked", 0, true, PWR_ACTIVE, 99, 1},
    };
    for (bool queued : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (queued ? " (queued)" : ""));
            pAd->StaCfg.Psm = PWR_SAVE;
            pAd->PowerMode = 99;
            pAd->RequestedPowerMode = 99;
            pAd->bPowerModeLocked = c.locked;
            pAd->AssocListenInterval = 1;
            pAd->OpStatusFlags &= ~fOP_STATUS_RECEIVE_DTIM;
            if (queued) {
                ASSERT_EQ(KXEnqueueInternalCmd(pAd, pPort, KX_CMD_DOT11_POWER_MGMT_REQUEST, &c.level, 4),
                          NDIS_STATUS_SUCCESS);
                host_.Run(kxsim::Ms(10));
            } else {
                MlmeInfoPnpSetPowerMgmtMode(pAd, c.level);
            }
            EXPECT_EQ(pAd->StaCfg.Psm, c.psmAfter);
            EXPECT_EQ(pAd->PowerMode, c.powerMode);
            EXPECT_EQ(pAd->RequestedPowerMode, c.level);
            EXPECT_EQ(pAd->AssocListenInterval, c.listen);
            EXPECT_NE(pAd->OpStatusFlags & fOP_STATUS_RECEIVE_DTIM, 0u);
        }
    }
    pAd->bPowerModeLocked = 0;
}

// A Wi-Fi Direct group owner beside the station keeps the station awake whatever level is asked for.
TEST_F(StaOpMode, ConcurrentGroupOwnerKeepsTheStationAwake) {
    auto device = std::make_unique<PORT>();
    auto go = std::make_unique<PORT>();
    device->P2PCfg.P2PDiscoProvState = P2P_SEARCH;
    go->bActive = TRUE;
    go->PortNumber = 1;
    go->PortType = PORT_TYPE_EXT_AP;
    go->PortSubtype = PORTSUBTYPE_P2PGO;
    PPORT savedP2p = pAd->pP2pCtrll->pP2pDevicePort;
    pAd->pP2pCtrll->pP2pDevicePort = device.get();
    pAd->PortList[1] = go.get();
    pPort->P2PCfg.PortNumber = 1;
    const ULONG savedOpMode = pAd->OpMode;
    pAd->OpMode = OPMODE_STA_P2P_CONCURRENT;
    pAd->StaCfg.Psm = PWR_SAVE;
    pAd->PowerMode = 99;
    MlmeInfoPnpSetPowerMgmtMode(pAd, DOT11_POWER_SAVING_MAX_PSP);
    EXPECT_EQ(pAd->StaCfg.Psm, PWR_ACTIVE);
    EXPECT_EQ(pAd->PowerMode, 0u);
    EXPECT_EQ(pAd->RequestedPowerMode, 0u);
    // Without concurrent operation the same request is taken.
    pAd->OpMode = savedOpMode;
    MlmeInfoPnpSetPowerMgmtMode(pAd, DOT11_POWER_SAVING_MAX_PSP);
    EXPECT_EQ(pAd->PowerMode, DOT11_POWER_SAVING_MAX_PSP);
    pAd->PortList[1] = nullptr;
    pAd->pP2pCtrll->pP2pDevicePort = savedP2p;
    pPort->P2PCfg.PortNumber = 0;
}

// The ad hoc list: a peer silent for 7 s is probed and kept, one silent for 11 s and one whose
// deauthentication arrived are removed (entry reset, disassociation indicated); the rest keep their order.
TEST_F(StaOpMode, AdhocPeersAgeUnderTheListLock) {
    const ULONGLONG now = 500ULL * 10000000ULL;
    const ULONGLONG sec = 10000000ULL;
    struct Peer {
        UCHAR last;
        ULONGLONG silent;
    };
    const Peer peers[] = {{1, 7 * sec}, {2, 11 * sec}, {3, 1 * sec}, {4, 2 * sec}};
    pPort->OpStatusFlags |= fOP_STATUS_ADHOC_ON;
    pAd->Mlme.MlmeCurrentTime = now;
    ADHOC_PEER_RECORD* tail = nullptr;
    for (const Peer& p : peers) {
        ADHOC_PEER_RECORD* r = pAd->pAdhocPeerFree;
        ASSERT_NE(r, nullptr);
        pAd->pAdhocPeerFree = r->pNext;
        --pAd->AdhocPeerFreeCount;
        *r = ADHOC_PEER_RECORD{};
        const UCHAR addr[6] = {0x02, 0xAD, 0x00, 0x00, 0x00, p.last};
        std::memcpy(r->Addr, addr, 6);
        r->LastBeaconTime = now - p.silent;
        if (tail == nullptr)
            pAd->pAdhocPeerInUse = r;
        else
            tail->pNext = r;
        tail = r;
        ++pAd->AdhocPeerInUseCount;
        ASSERT_NE(MacTableInsertEntry(pAd, pPort, addr, TRUE), nullptr);
    }
    const ULONG freeBefore = pAd->AdhocPeerFreeCount;
    const uint64_t mgmt = host_.Chip()->BulkOutCount(kxdev::kEndpointMgmtAndData0);
    auto lookup = [&](UCHAR last) {
        const UCHAR addr[6] = {0x02, 0xAD, 0x00, 0x00, 0x00, last};
        return MacTableLookup(pAd, pPort, addr) != nullptr;
    };
    auto order = [&] {
        std::vector<UCHAR> v;
        for (ADHOC_PEER_RECORD* r = pAd->pAdhocPeerInUse; r != nullptr; r = r->pNext) v.push_back(r->Addr[5]);
        return v;
    };
    // One pass of the one-second work, then a deauthentication from peer 4; each removal is indicated to an
    // operating system that knows the IBSS (its connection was indicated before).
    const UCHAR deauthFrom[6] = {0x02, 0xAD, 0x00, 0x00, 0x00, 4};
    const struct {
        const UCHAR* from;
        UCHAR gone;
        std::vector<UCHAR> left;
    } passes[] = {{nullptr, 2, {1, 3, 4}}, {deauthFrom, 4, {1, 3}}};
    ULONG removed = 0;
    for (const auto& pass : passes) {
        SCOPED_TRACE(int(pass.gone));
        pAd->bConnectRequestPending = 1;
        PlatformIndicateConnectionStart(pAd, pPort, 2, nullptr, nullptr, 0, 1);
        PlatformIndicateAssociationStart(pAd, pPort, nullptr, 1, 2);
        PlatformIndicateAssociationCompletion(pAd, pPort, 0, 3);
        PlatformIndicateConnectionCompletion(pAd, pPort, 0, 4);
        const size_t statuses = kxsim::NdisHostStatusIndications().size();
        MlmeInfoMantainAdhcoList(pAd, pPort, pass.from);
        host_.Run(kxsim::Ms(10));
        ++removed;
        EXPECT_EQ(order(), pass.left);
        EXPECT_EQ(pAd->AdhocPeerInUseCount, pass.left.size());
        EXPECT_EQ(pAd->AdhocPeerFreeCount, freeBefore + removed);
        EXPECT_FALSE(lookup(pass.gone)) << "the peer's MAC entry is reset";
        const auto gone = Indications(statuses, kDisassociationIndication);
        ASSERT_EQ(gone.size(), 1u);
        ASSERT_GE(gone[0].buffer.size(), 16u);
        EXPECT_EQ(gone[0].buffer[4 + 5], pass.gone) << "DOT11_DISASSOCIATION_PARAMETERS: header, then the address";
    }
    EXPECT_TRUE(lookup(1));
    EXPECT_TRUE(lookup(3));
    // The 7-second peer was probed in each pass: a probe request each time on the management pipe.
    EXPECT_EQ(host_.Chip()->BulkOutCount(kxdev::kEndpointMgmtAndData0) - mgmt, 2u);
    // The list lock is free again.
    NdisAcquireSpinLock(&pAd->AdhocKeyLock);
    NdisReleaseSpinLock(&pAd->AdhocKeyLock);
}

// The operation-mode switch: refused with two ports; to the SoftAP it takes the station's link down and
// makes port 0 the driver's access point; back to station it restores a plain station port.
TEST_F(StaOpMode, OperationModeSwitchRebuildsPortZero) {
    const ULONG savedPorts = pAd->NumberOfPorts;
    pAd->NumberOfPorts = 2;
    pAd->OpMode = OPMODE_AP;
    EXPECT_EQ(MlmeInfoOPModeSwitching(pAd), NDIS_STATUS_FAILURE);
    EXPECT_EQ(pPort->PortSubtype, PORTSUBTYPE_STA);
    pAd->NumberOfPorts = savedPorts;

    // A connected station with a peer AP entry and a reconnect target.
    const UCHAR bssid[6] = {0x00, 0x0C, 0x43, 0x01, 0x02, 0x03};
    PMAC_TAB_ENTRY pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
    ASSERT_NE(pAp, nullptr);
    std::memcpy(pAp->Addr, bssid, 6);
    std::memcpy(pPort->PortCfg.Bssid, bssid, 6);
    pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
    pAd->StaCfg.bAutoReconnect = TRUE;
    pPort->MlmeAux.AutoReconnectSsidLen = 4;
    std::memcpy(pPort->MlmeAux.AutoReconnectSsid, "home", 4);
    pAd->pHifCfg->HangCheckRxOkCnt = 7;
    pAd->pHifCfg->NoDataInTick = 3;
    pAd->pHifCfg->PktHangTick = 16;
    pAd->pHifCfg->PSEResetTryCount = 5;
    pAd->pHifCfg->bReseted = 1;
    pAd->OpMode = OPMODE_AP;
    ASSERT_EQ(MlmeInfoOPModeSwitching(pAd), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->PortType, PORT_TYPE_EXT_STA);
    EXPECT_EQ(pPort->PortSubtype, PORTSUBTYPE_DRIVER_AP);
    EXPECT_EQ(pPort->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED), 0u);
    EXPECT_EQ(pAd->StaCfg.bAutoReconnect, FALSE);
    EXPECT_EQ(std::memcmp(pPort->MlmeAux.AutoReconnectSsid, "\0\0\0\0", 4), 0);
    // The hang check starts its episode afresh; its run of checks without frames goes on.
    EXPECT_EQ(pAd->pHifCfg->HangCheckRxOkCnt, 0u);
    EXPECT_EQ(pAd->pHifCfg->PktHangTick, 0);
    EXPECT_EQ(pAd->pHifCfg->PSEResetTryCount, 0);
    EXPECT_EQ(pAd->pHifCfg->bReseted, 0);
    EXPECT_EQ(pAd->pHifCfg->NoDataInTick, 3);
    EXPECT_EQ(MacTableLookup(pAd, pPort, bssid), nullptr) << "port 0's MAC table starts again";
    EXPECT_NE(MacTabFindEntryByRole(pPort, ROLE_WLANIDX_BSSID), nullptr);
    EXPECT_NE(MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP), nullptr);

    // Back to station: a plain station port with no cipher and no SoftAP configuration.
    pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_CCMP;
    pPort->SoftAP.bSoftApReady = 1;
    pAd->OpMode = OPMODE_STA;
    ASSERT_EQ(MlmeInfoOPModeSwitching(pAd), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->PortType, PORT_TYPE_EXT_STA);
    EXPECT_EQ(pPort->PortSubtype, PORTSUBTYPE_STA);
    EXPECT_EQ(pPort->PortCfg.WepStatus, DOT11_CIPHER_ALGO_NONE);
    EXPECT_EQ(pPort->SoftAP.bSoftApReady, 0);

    // AP client: a station port again; any other mode only clears the stopping bit and the configuration.
    pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
    pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_TKIP;
    pAd->OpMode = OPMODE_APCLIENT;
    ASSERT_EQ(MlmeInfoOPModeSwitching(pAd), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->PortSubtype, PORTSUBTYPE_STA);
    EXPECT_EQ(pPort->PortCfg.WepStatus, DOT11_CIPHER_ALGO_NONE);
    pPort->OpStatusFlags |= 0x4000;
    pPort->SoftAP.bSoftApReady = 1;
    pAd->OpMode = OPMODE_STA_P2P_CONCURRENT;
    ASSERT_EQ(MlmeInfoOPModeSwitching(pAd), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->OpStatusFlags & 0x4000, 0u);
    EXPECT_EQ(pPort->SoftAP.bSoftApReady, 0);
    pAd->OpMode = OPMODE_STA;
}

}  // namespace test_op_mode
