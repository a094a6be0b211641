// Software control on an adapter the host initialised: port-0 allocation retries, the 802.11w word, the
// BSS repository, and the station reset handler: the state it clears on an infrastructure link, an idle
// port, an ad hoc link, a non-default port on NDIS 6.20, and the multicast policy that keeps the list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/datapath/indicate.h"
#include "driver/datapath/tx_cfg.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/frame/sw_ctrl.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/hif_cfg.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/nbl_host.h"
#include "platform/trace/trace_host.h"
#include "sim/device/tx_device.h"
#include "sim/device/wtbl_model.h"
#include "tests/support/host_fixture.h"
#include "tests/support/trace_probe.h"

namespace test_sw_ctrl {

using kxtest::CountTraces;
using kxtest::TraceMark;

// What the reset did since the probe was made: management frames the chip took on the management pipe, and
// the disassociation and roaming-completion indications the operating system received.
struct ResetProbe {
    explicit ResetProbe(kxdev::ChipUsbDevice* chip)
        : chip_(chip),
          bulkOut_(chip->BulkOutCount(kxdev::kEndpointMgmtAndData0)),
          statuses_(kxsim::NdisHostStatusIndications().size()) {}
    // Lets the transfers in flight reach the chip first.
    ULONG Frames() const {
        kxsim::RunFor(kxsim::Ms(5));
        return static_cast<ULONG>(chip_->BulkOutCount(kxdev::kEndpointMgmtAndData0) - bulkOut_);
    }
    kxdev::ChipUsbDevice* chip_;
    uint64_t bulkOut_;
    size_t statuses_;
    // The indications of that code since the probe was made.
    std::vector<kxsim::StatusIndicationRecord> Of(NDIS_STATUS code) const {
        std::vector<kxsim::StatusIndicationRecord> out;
        const auto all = kxsim::NdisHostStatusIndications();
        for (size_t i = statuses_; i < all.size(); ++i) {
            if (all[i].code == code) out.push_back(all[i]);
        }
        return out;
    }
    ULONG Disassociations() const { return static_cast<ULONG>(Of(0x40030008).size()); }
    ULONG Roamings() const { return static_cast<ULONG>(Of(0x40030007).size()); }
    // The reason of the last disassociation indicated (DOT11_DISASSOCIATION_PARAMETERS.uReason at offset 12).
    uint32_t LastDisassociationReason() const {
        const auto v = Of(0x40030008);
        uint32_t reason = 0;
        if (!v.empty() && v.back().buffer.size() >= 16) std::memcpy(&reason, v.back().buffer.data() + 12, 4);
        return reason;
    }
};

// A connection as the connection code indicates it (start, association, completion): afterwards the
// operating system may be told of a disassociation or a roaming start.
void ConnectIndicated(PADAPTER pAd, PPORT pPort) {
    pAd->bConnectRequestPending = 1;
    PlatformIndicateConnectionStart(pAd, pPort, 1, nullptr, nullptr, 0, 1);
    PlatformIndicateAssociationStart(pAd, pPort, nullptr, 1, 2);
    PlatformIndicateAssociationCompletion(pAd, pPort, 0, 3);
    PlatformIndicateConnectionCompletion(pAd, pPort, 0, 4);
}

class SwCtrlTest : public kxtest::HostFixture {
  protected:
    SwCtrlTest() : HostFixture(7) {}
    void TearDown() override {
        kxsim::PoolFailTag(KxTag("21KX"), false);
        kxsim::PoolFailTag(KxTag("19KX"), false);
        HostFixture::TearDown();
    }
};

// Every spin lock of the adapter's fixed set is created by NdisCommonInitSpinLocksAndEvents: each lock,
// left in a held state beforehand, is free afterwards. (Nothing runs in between: no wait is made.)
TEST_F(SwCtrlTest, EveryLockOfTheFixedSetIsCreated) {
    HIF_CFG* pHif = pAd->pHifCfg;
    TX_CFG* pTx = pAd->pTxCfg;
    struct Row {
        std::string name;
        NDIS_SPIN_LOCK* lock;
    };
    std::vector<Row> rows = {
        {"pause (adapter state)", &pAd->AdapterStateLock},
        {"send list", &pAd->SendListLock},
        {"parked EAPOL frame", &pAd->EapolParkLock},
        {"BBP access", &pAd->BbpAccessLock},
        {"hard transmit", &pAd->HardTransmitLock},
        {"ad hoc and key", &pAd->AdhocKeyLock},
        {"radio switch", &pAd->RadioSwitchLock},
        {"U-APSD", &pAd->UAPSD.UapsdLock},
        {"free transmit unit", &pTx->XcuIdelQueueLock},
        {"single-context bulk-out", &pHif->BulkOut.MlmePendingLock},
        {"management transmit context", &pHif->BulkOut.PrioRingLock},
        {"management ring", &pHif->MgmtRingLock},
        {"management dequeue flag", &pHif->DeMGMTQueueLock},
        {"absence-period list", &pAd->pP2pCtrll->TxSwNoAMgmtQueue.Lock},
        {"bulk-in data", &pHif->BulkInReadLock},
        {"bulk-in status", &pHif->MacStatusLock},
        {"receive packet", &pHif->BulkInReadSpinLock},
        {"pending OID", &pAd->pNicCfg->PendingOidLock},
    };
    for (ULONG i = 0; i < NUM_OF_UAPSD_AC; ++i)
        rows.push_back({"U-APSD queue " + std::to_string(i), &pAd->UapsdQueueLock[i]});
    for (ULONG i = 0; i < NUM_OF_TX_SW_QUEUE; ++i) {
        rows.push_back({"software transmit queue " + std::to_string(i), &pTx->TxSwQueueLock[i]});
        rows.push_back({"transmit ring " + std::to_string(i), &pTx->TxRingLock[i]});
        rows.push_back({"dequeue " + std::to_string(i), &pTx->DeQueueRunningLock[i]});
    }
    // The pending-OID record is reset with its lock: keep what the running adapter holds.
    PVOID pending = pAd->pNicCfg->PendingOidRequest;
    const ULONG power = pAd->pNicCfg->DevicePowerState;
    for (Row& r : rows) r.lock->SpinLock = 0x5A5A;
    NdisCommonInitSpinLocksAndEvents(pAd);
    pAd->pNicCfg->PendingOidRequest = pending;
    pAd->pNicCfg->DevicePowerState = power;
    for (const Row& r : rows) EXPECT_EQ(r.lock->SpinLock, 0u) << r.name;
}

TEST_F(SwCtrlTest, PortAllocationRetriesOnceThenSucceeds) {
    PPORT saved = pAd->PortList[0];
    const ULONG savedCount = pAd->NumberOfPorts;
    pAd->PortList[0] = nullptr;
    pAd->NumberOfPorts = 0;
    pAd->RegistryCfg.MFPC = 1;
    pAd->RegistryCfg.MFPR = 0;
    pAd->PmfCfg.RSNCapability = 0x0041;  // bit 6 from an earlier value, bit 0 not ours
    kxsim::PoolFailNth(1);
    const uint64_t t0 = kxsim::Now();
    EXPECT_EQ(NdisCommonPortInitandCfg(pAd), NDIS_STATUS_SUCCESS);
    const uint64_t elapsed = kxsim::Now() - t0;
    EXPECT_GE(elapsed, 20000000u);  // one 2 s stall
    EXPECT_LT(elapsed, 40000000u);
    ASSERT_NE(pAd->PortList[0], nullptr);
    EXPECT_EQ(pAd->NumberOfPorts, 1u);
    EXPECT_TRUE(pAd->PortList[0]->bActive);
    EXPECT_EQ(pAd->PmfCfg.RSNCapability, 0x0081);  // capable set, required cleared, others kept
    N6FreePortWorkItem(pAd->PortList[0]);
    N6FreePort(pAd->PortList[0]);
    pAd->PortList[0] = saved;
    pAd->NumberOfPorts = savedCount;
}

TEST_F(SwCtrlTest, ThreeFailedAllocationsLeaveNoPort) {
    PPORT saved = pAd->PortList[0];
    const ULONG savedCount = pAd->NumberOfPorts;
    pAd->PortList[0] = nullptr;
    pAd->NumberOfPorts = 0;
    kxsim::PoolFailTag(KxTag("21KX"), true);
    const uint64_t t0 = kxsim::Now();
    EXPECT_NE(NdisCommonPortInitandCfg(pAd), NDIS_STATUS_SUCCESS);
    const uint64_t elapsed = kxsim::Now() - t0;
    kxsim::PoolFailTag(KxTag("21KX"), false);
    EXPECT_GE(elapsed, 40000000u);  // two 2 s stalls
    EXPECT_LT(elapsed, 60000000u);
    EXPECT_EQ(pAd->PortList[0], nullptr);
    EXPECT_EQ(pAd->NumberOfPorts, 0u);
    pAd->PortList[0] = saved;
    pAd->NumberOfPorts = savedCount;
}

TEST_F(SwCtrlTest, ResetOnInfrastructureLinkDisassociatesClearsPeerAndKeys) {
    const UCHAR bssid[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(pPort->PortCfg.Bssid, bssid, 6);
    pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
    MAC_TAB_ENTRY& peer = pAd->MacTabPool.Entry[2];
    peer.pPort = pPort;
    peer.WlanIdxRole = 1;
    std::memcpy(peer.Addr, bssid, 6);
    peer.PairwiseKey.CipherAlg = CIPHER_AES;
    peer.PairwiseKey.KeyLen = 16;
    pPort->SharedKey[1].CipherAlg = CIPHER_AES;
    pPort->SharedKey[1].KeyLen = 16;
    ConnectIndicated(pAd, pPort);
    const ResetProbe probe(host_.Chip().get());
    EXPECT_EQ(NdisCommonInfoResetHandler(pPort), NDIS_STATUS_SUCCESS);
    // A disassociation and a deauthentication handed to the management send path, one disassociation
    // indicated (reason 9).
    EXPECT_EQ(probe.Frames(), 2u);
    EXPECT_EQ(probe.Disassociations(), 1u);
    EXPECT_EQ(probe.LastDisassociationReason(), 9u);
    // The AP's chip entry holds no key (the key removal that follows the cleared receive entry names the
    // BSSID, so the entry carries that address again, with an empty key area).
    const auto apEntry = host_.Chip()->Wtbl().FindPeer(bssid);
    if (apEntry.has_value()) {
        EXPECT_FALSE(host_.Chip()->Wtbl().KeyOf(*apEntry).has_value());
    }
    EXPECT_EQ(pPort->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED), 0u);
    EXPECT_EQ(pPort->State, INIT_STATE);
    EXPECT_EQ(peer.PairwiseKey.KeyLen, 0);
    for (const auto& k : pPort->SharedKey) EXPECT_EQ(k.KeyLen, 0);
    peer.pPort = nullptr;
    peer.WlanIdxRole = WLAN_IDX_ROLE_NONE;
}

// A reset of a connected port without a peer entry (WCID 255 names none) asks the WTBL for nothing.
TEST_F(SwCtrlTest, ResetWithoutAPeerEntryLeavesTheWtblAlone) {
    pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
    MAC_TAB_ENTRY* peer = MacTabFindEntryByRole(pPort, 1);
    ASSERT_NE(peer, nullptr);
    peer->WlanIdxRole = WLAN_IDX_ROLE_NONE;  // the peer entry is gone
    ASSERT_EQ(MacTabGetWcidByRole(pPort, 1), 0xFF);
    const size_t mark = kxtest::TraceMark();
    EXPECT_EQ(NdisCommonInfoResetHandler(pPort), NDIS_STATUS_SUCCESS);
    peer->WlanIdxRole = 1;
    EXPECT_EQ(kxtest::CountTraces(mark, "AsicUpdateRxWCIDTable"), 0u);
}

// The BSS tables that software control made are the ones NdisFreeBssTables frees (each once).
TEST_F(SwCtrlTest, TheBssTablesSoftwareControlMadeAreTheOnesFreed) {
    auto blocks19 = [] {
        for (const auto& t : kxsim::PoolByTag())
            if (t.tag == KxTag("19KX")) return t.allocs - t.frees;
        return uint64_t{0};
    };
    NIC_CFG* nic = pAd->pNicCfg;
    ASSERT_NE(nic->RepositBssTable.pBssEntry, nullptr);
    ASSERT_NE(nic->TempRepositBssTable.pBssEntry, nullptr);
    const uint64_t before = blocks19();
    NdisFreeBssTables(pAd);
    EXPECT_EQ(nic->RepositBssTable.pBssEntry, nullptr);
    EXPECT_EQ(nic->TempRepositBssTable.pBssEntry, nullptr);
    EXPECT_EQ(before - blocks19(), 2u);
    NdisFreeBssTables(pAd);  // nothing left to free
    EXPECT_EQ(before - blocks19(), 2u);
}

TEST_F(SwCtrlTest, ResetOfIdlePortSendsNoFrameButRemovesKeys) {
    pPort->OpStatusFlags &= ~(fOP_STATUS_INFRA_ON | fOP_STATUS_ADHOC_ON);
    pPort->SharedKey[0].KeyLen = 5;
    const ResetProbe probe(host_.Chip().get());
    EXPECT_EQ(NdisCommonInfoResetHandler(pPort), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(probe.Frames(), 0u);
    EXPECT_EQ(probe.Disassociations(), 0u);
    EXPECT_EQ(pPort->SharedKey[0].KeyLen, 0);
}

// Puts every piece of connection state the reset clears into a non-reset value.
void DirtyConnectionState(PADAPTER pAd, PPORT pPort) {
    pPort->CntlMachine.CurrState = 10;  // waiting for a scan before a connect
    pPort->Statistics.ullTransmittedFragmentCount = 11;
    pPort->Statistics.ullMcastTransmittedFrameCount = 3;
    pPort->Statistics.ullTransmittedFrameCount = 4;
    pPort->MulticastAddressCount = 2;
    std::memset(pPort->MulticastAddressList, 0x01, sizeof(pPort->MulticastAddressList));
    pPort->MlmeAux.AutoReconnectSsidLen = 4;
    std::memcpy(pPort->MlmeAux.AutoReconnectSsid, "home", 4);
    pPort->MlmeAux.AutoReconnectSsidTail = 0x5A;
    pAd->StaCfg.Psm = 1;
    pAd->bConnectionInProgress = 1;
    pAd->AssociationState = 3;
    pAd->pHifCfg->ScanCount = 7;
    pPort->bScanStart = 0;
    std::memset(pPort->PMKIDCandidate, 0xAB, sizeof(pPort->PMKIDCandidate));
    pAd->PmkidCount = 2;
    std::memset(pAd->PmkidList, 0xCD, sizeof(pAd->PmkidList));
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_ADDKEY_IN_PROGRESS);
    pPort->bDHCPSeen = 1;
    pPort->PortCfg.DefaultKeyId = 2;
}

bool AllZero(const void* p, size_t n) {
    const auto* b = static_cast<const UCHAR*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

TEST_F(SwCtrlTest, ResetOnInfrastructureLinkReturnsConnectionStateToItsStart) {
    const UCHAR bssid[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(pPort->PortCfg.Bssid, bssid, 6);
    pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
    DirtyConnectionState(pAd, pPort);
    pPort->MPolicy = 0;
    // Connected, then a roaming start indicated and not completed.
    ConnectIndicated(pAd, pPort);
    PlatformIndicateRoamingStart(pAd, pPort, 5, 5);
    ASSERT_EQ(pPort->MlmeAux.bRoamStartIndicated, 1);
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_SCAN_REQ_STARTING);
    const size_t mark = TraceMark();
    const ResetProbe probe(host_.Chip().get());
    EXPECT_EQ(NdisCommonInfoResetHandler(pPort), NDIS_STATUS_SUCCESS);
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_SCAN_REQ_STARTING);
    pPort->MlmeAux.bRoamStartIndicated = 0;

    EXPECT_EQ(pPort->CntlMachine.CurrState, CNTL_IDLE);
    EXPECT_TRUE(AllZero(&pPort->Statistics, sizeof(pPort->Statistics)));
    EXPECT_TRUE(pPort->bStopScanForNextConnect);
    EXPECT_EQ(CountTraces(mark, "inforeset :: bStopScanForNextConnect is true"), 1u);
    EXPECT_EQ(pPort->MulticastAddressCount, 0u);
    EXPECT_TRUE(AllZero(pPort->MulticastAddressList, sizeof(pPort->MulticastAddressList)));
    EXPECT_EQ(pPort->PortCfg.DefaultKeyId, 0);
    // No auto-reconnect target: a 32-byte SSID of zeros, and the byte after it cleared.
    EXPECT_EQ(pPort->MlmeAux.AutoReconnectSsidLen, 32);
    EXPECT_TRUE(AllZero(pPort->MlmeAux.AutoReconnectSsid, 32));
    EXPECT_EQ(pPort->MlmeAux.AutoReconnectSsidTail, 0);
    EXPECT_EQ(probe.Roamings(), 1u);
    EXPECT_EQ(pAd->StaCfg.Psm, 0);
    EXPECT_EQ(pAd->bConnectionInProgress, 0);
    EXPECT_EQ(pAd->AssociationState, 1u);
    EXPECT_EQ(pAd->pHifCfg->ScanCount, 0u);
    EXPECT_EQ(pPort->bScanStart, 1);
    EXPECT_TRUE(AllZero(pPort->PMKIDCandidate, sizeof(pPort->PMKIDCandidate)));
    EXPECT_EQ(pAd->PmkidCount, 0u);
    EXPECT_TRUE(AllZero(pAd->PmkidList, sizeof(pAd->PmkidList)));
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_ADDKEY_IN_PROGRESS));
    EXPECT_EQ(pPort->bDHCPSeen, 0);
    EXPECT_EQ(pPort->State, INIT_STATE);

    // A second reset with no scan request being taken and no roaming outstanding.
    const ResetProbe probe2(host_.Chip().get());
    EXPECT_EQ(NdisCommonInfoResetHandler(pPort), NDIS_STATUS_SUCCESS);
    EXPECT_FALSE(pPort->bStopScanForNextConnect);
    EXPECT_EQ(probe2.Roamings(), 0u);
}

TEST_F(SwCtrlTest, ResetEndsSafeModeAndRestoresThePhyModeOnlyWithoutQosParameters) {
    struct Case {
        UCHAR safeMode;
        ULONG qosParams;
        UCHAR phyAfter;
        ULONG qosAfter;
    };
    // Saved mode 9 (b/g/n), lowered mode 0 (b/g).
    const Case cases[] = {{1, 0, 9, 0xFF}, {1, 1, 0, 0xFF}, {0, 0, 0, 0}};
    for (const Case& c : cases) {
        pPort->OpStatusFlags &= ~(fOP_STATUS_INFRA_ON | fOP_STATUS_ADHOC_ON);
        pPort->bSafeModeEnabled = c.safeMode;
        pPort->QosParams = c.qosParams;
        pPort->SafeModeSavedPhyMode = 9;
        pPort->CommonCfg.PhyMode = 0;
        EXPECT_EQ(NdisCommonInfoResetHandler(pPort), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(pPort->CommonCfg.PhyMode, c.phyAfter) << int(c.safeMode) << " " << c.qosParams;
        EXPECT_EQ(pPort->bSafeModeEnabled, 0);
        EXPECT_EQ(pPort->QosParams, c.qosAfter);
    }
}

TEST_F(SwCtrlTest, MulticastPolicyTwoKeepsTheMulticastList) {
    pPort->MPolicy = 2;
    pPort->MulticastAddressCount = 1;
    const UCHAR group[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
    std::memcpy(pPort->MulticastAddressList[0], group, 6);
    EXPECT_EQ(NdisCommonInfoResetHandler(pPort), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->MulticastAddressCount, 1u);
    EXPECT_EQ(std::memcmp(pPort->MulticastAddressList[0], group, 6), 0);
    pPort->MPolicy = 0;
}

TEST_F(SwCtrlTest, AdhocResetIndicatesDisassociationUnlessWhqlOnNdis630) {
    struct Case {
        ULONG ndisVersion;
        UCHAR whql;
        size_t indications;
    };
    const Case cases[] = {{0x6001E, 1, 0}, {0x6001E, 0, 1}, {0x60014, 1, 1}, {0x60032, 1, 0}};
    const ULONG savedVersion = pAd->pNicCfg->NdisVersion;
    const UCHAR savedWhql = pAd->OnTestingWHQL;
    for (const Case& c : cases) {
        pAd->pNicCfg->NdisVersion = c.ndisVersion;
        pAd->OnTestingWHQL = c.whql;
        pPort->OpStatusFlags |= fOP_STATUS_ADHOC_ON;
        ConnectIndicated(pAd, pPort);
        const ResetProbe probe(host_.Chip().get());
        EXPECT_EQ(NdisCommonInfoResetHandler(pPort), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(probe.Disassociations(), c.indications) << std::hex << c.ndisVersion << " whql " << int(c.whql);
        if (c.indications != 0) {
            EXPECT_EQ(probe.LastDisassociationReason(), 7u);
        }
        EXPECT_EQ(probe.Frames(), 0u);
        EXPECT_EQ(pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON, 0u);
    }
    pAd->pNicCfg->NdisVersion = savedVersion;
    pAd->OnTestingWHQL = savedWhql;
}

TEST_F(SwCtrlTest, ResetOfActiveNonDefaultPortOnNdis620StopsAfterKeyRemoval) {
    PPORT pOther = nullptr;
    ASSERT_EQ(NdisInitAllocPort(pAd->AdapterHandle, PORT_TYPE_EXT_STA, 1, &pOther), NDIS_STATUS_SUCCESS);
    pOther->pAd = pAd;
    pOther->PortNumber = 1;
    pOther->bActive = TRUE;
    pOther->SharedKey[0].KeyLen = 5;
    DirtyConnectionState(pAd, pOther);
    pPort->MlmeAux.bRoamStartIndicated = 1;
    const ULONG savedVersion = pAd->pNicCfg->NdisVersion;
    pAd->pNicCfg->NdisVersion = 0x60014;
    const size_t mark = TraceMark();
    const ResetProbe probe(host_.Chip().get());
    EXPECT_EQ(NdisCommonInfoResetHandler(pOther), NDIS_STATUS_SUCCESS);
    pAd->pNicCfg->NdisVersion = savedVersion;
    pPort->MlmeAux.bRoamStartIndicated = 0;
    EXPECT_EQ(CountTraces(mark, "<== ZPMPInfoResetRequest on not ndis default port"), 1u);
    // Reset up to the keys...
    EXPECT_EQ(pOther->SharedKey[0].KeyLen, 0);
    EXPECT_EQ(pOther->PortCfg.DefaultKeyId, 0);
    EXPECT_EQ(pOther->State, INIT_STATE);
    EXPECT_EQ(pOther->MulticastAddressCount, 0u);
    EXPECT_TRUE(AllZero(&pOther->Statistics, sizeof(pOther->Statistics)));
    // ...and nothing after them.
    EXPECT_EQ(pOther->MlmeAux.AutoReconnectSsidLen, 4);
    EXPECT_EQ(std::memcmp(pOther->MlmeAux.AutoReconnectSsid, "home", 4), 0);
    EXPECT_EQ(probe.Roamings(), 0u);
    EXPECT_EQ(pAd->PmkidCount, 2u);
    EXPECT_EQ(pAd->PmkidList[0].BSSID[0], 0xCD);
    EXPECT_EQ(pAd->AssociationState, 3u);
    EXPECT_EQ(pOther->bDHCPSeen, 1);
    EXPECT_TRUE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_ADDKEY_IN_PROGRESS));
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_ADDKEY_IN_PROGRESS);
    pAd->PmkidCount = 0;
    N6FreePort(pOther);
}

}  // namespace test_sw_ctrl
