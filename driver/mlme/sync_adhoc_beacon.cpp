// The ad hoc half of the idle beacon action: a beacon of our SSID under a larger BSSID merges the port
// into that IBSS; a beacon of our own IBSS brings the ad hoc link up on the first peer and admits each new
// peer (MAC-table entry, receive entry, default WEP key, the adapter's ad hoc peer list, HT facts, a first
// block-ack session, the operating system's association indication). Runs inside the MLME handler; the
// ad hoc peer list is walked under its spin lock (AdhocKeyLock), MAC-table entries are written under the
// write side of the MAC-table lock.
#include "driver/chip/bss_sync.h"
#include "driver/chip/key_install.h"
#include "driver/chip/phy_cfg.h"
#include "driver/chip/wtbl.h"
#include "driver/datapath/indicate.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/user_cfg.h"
#include "driver/linkext/ba_table.h"
#include "driver/mlme/bss_table.h"
#include "driver/mlme/sync.h"
#include "driver/mlme/sync_work.h"
#include "driver/oid/oid.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/link_metrics.h"
#include "driver/sta/sanity.h"
#include "platform/ndis/dot11_attrs.h"
#include "platform/trace/trace.h"

namespace {

constexpr USHORT kCapEss = 0x0001;
constexpr USHORT kCapIbss = 0x0002;
constexpr ULONG kAdhocPeerActive = 3;  // DOT11_ASSOCIATION_STATE of an admitted peer
constexpr UCHAR kEarlyBeaconLimit = 10;
constexpr ULONG kEarlyMarginMs = 10;
constexpr ULONGLONG kRefreshAge = 50000000;  // 5 s in 100 ns units
constexpr ULONG kNdisVersion640 = 0x00060028;
constexpr ULONG kAssocCodeNdis630 = 120;
constexpr ULONG kAssocCodeBefore630 = 121;
constexpr ULONG kMacVersionBaLimit7 = 0x5510;
constexpr UCHAR kUnknownWcid = 255;

ULONGLONG Now() {
    LARGE_INTEGER now;
    NdisGetCurrentSystemTime(&now);
    return static_cast<ULONGLONG>(now.QuadPart);
}

bool IsWep(ULONG Cipher) {
    return Cipher == DOT11_CIPHER_ALGO_WEP40 || Cipher == DOT11_CIPHER_ALGO_WEP104 || Cipher == DOT11_CIPHER_ALGO_WEP;
}

// The port's cipher and a network's are the same; every WEP key length counts as WEP, since a network's
// beacon tells privacy, not the key length.
bool SameCipher(ULONG Ours, ULONG Theirs) { return Ours == Theirs || (IsWep(Ours) && IsWep(Theirs)); }

// The frame's entry in the port's candidate table, entered first when it is missing.
const BSS_ENTRY* CandidateEntry(PADAPTER pAd, PPORT pPort, const PEER_BEACON_FIELDS* f, CHAR Rssi) {
    BSS_TABLE* pTab = &pPort->MlmeAux.SsidBssTab;
    ULONG idx = BssTableSearch(pAd, pPort, pTab, f->Bssid, f->Channel);
    if (idx == BSS_NOT_FOUND) {
        const UCHAR htLen = (f->HtCapabilityLen != 0 || f->PreNHtCapabilityLen != 0) ? SIZE_HT_CAP_IE : 0;
        idx = BssTableSetEntry(pAd, pPort, pTab, f->Bssid, f->Ssid, f->SsidLen, f->BssType, f->BeaconPeriod, &f->CfParm,
                               f->AtimWin, f->CapabilityInfo, f->SupRate, f->SupRateLen, f->ExtRate, f->ExtRateLen,
                               &f->HtCapability, &f->VhtCapability, &f->VhtOpInfo, &f->AddHtInfo, htLen,
                               f->AddHtInfoLen, f->NewExtChannelOffset, f->Channel, Rssi, f->TimeStamp, &f->EdcaParm,
                               QosCapabilityBytes(*f), &f->QbssLoad, f->BcnWscIELen, f->pBcnWscIE, f->ProbeRspWscIELen,
                               f->pProbeRspWscIE, f->VarIELen, f->pVarIE, 1);
    }
    return idx < MAX_LEN_OF_BSS_TABLE && idx < pTab->BssNr ? &pTab->BssEntry[idx] : nullptr;
}

// A group address (or none at all) names no station and no IBSS.
bool IsIndividual(const UCHAR* a) { return (a[0] & 0x01) == 0 && (a[0] | a[1] | a[2] | a[3] | a[4] | a[5]) != 0; }

// The IBSS merge for a beacon of our SSID under another BSSID. TRUE when the port moved to that IBSS.
// A group-addressed BSSID is never merged into: FF:FF:FF:FF:FF:FF would be the largest, and the port would
// never merge back.
bool MergeIfLarger(PADAPTER pAd, PPORT pPort, const PEER_BEACON_FIELDS* f, CHAR Rssi, bool* pDrop) {
    *pDrop = false;
    if (!IsIndividual(f->Bssid) || !IsIndividual(f->Addr2)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "SYNC - IBSS beacon with a group BSSID or sender dropped\n");
        *pDrop = true;
        return false;
    }
    const BSS_ENTRY* pBss = CandidateEntry(pAd, pPort, f, Rssi);
    const ULONG theirs = pBss != nullptr ? pBss->WepStatus : DOT11_CIPHER_ALGO_NONE;
    if (pBss == nullptr || !SameCipher(pPort->PortCfg.WepStatus, theirs)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "SYNC - Not matched wep status %s != %s\n",
                 GetDot11CipherAlgoName(theirs), GetDot11CipherAlgoName(pPort->PortCfg.WepStatus));
        *pDrop = true;
        return false;
    }
    for (ULONG i = 0; i < MAC_ADDR_LEN; ++i) {
        if (f->Bssid[i] == pPort->PortCfg.Bssid[i]) continue;
        if (f->Bssid[i] < pPort->PortCfg.Bssid[i]) return false;
        break;
    }
    if (PlatformEqualMemory(f->Bssid, pPort->PortCfg.Bssid, MAC_ADDR_LEN)) return false;
    const UCHAR* b = f->Bssid;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "SYNC - merge to the IBSS with bigger BSSID=%02x:%02x:%02x:%02x:%02x:%02x\n", b[0], b[1], b[2], b[3], b[4],
             b[5]);
    KxAsicDisableSync(pAd);
    PlatformMoveMemory(pPort->PortCfg.Bssid, f->Bssid, MAC_ADDR_LEN);
    AsicSetBssid(pAd, pPort->PortCfg.Bssid, pPort->OwnMACAddressIdx);
    MgntPktSendBeacon(pPort);
    // The port is ad hoc: its synchronisation is the IBSS's (the station's infrastructure mode would stop
    // the chip from beaconing).
    AsicEnableIbssSync(pAd);
    PlatformIndicateAdhocRoamingStart(pAd, pPort, pPort->PortCfg.Bssid, pPort->PortCfg.Ssid, pPort->PortCfg.SsidLen,
                                      87);
    PlatformIndicateRoamingCompletion(pAd, pPort, 0, 98);
    return true;
}

// The ad hoc link comes up with the first beacon of our IBSS; the IBSS enters the scan table and the frame
// body is kept for the association indications.
void AdhocLinkUp(PADAPTER pAd, PPORT pPort, const MLME_QUEUE_ELEM* Elem, const PEER_BEACON_FIELDS* f, CHAR Rssi,
                 bool bMerged) {
    if ((pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED) == 0) {
        pPort->OpStatusFlags |= fOP_STATUS_MEDIA_CONNECTED;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "adhoc connect now\n");
        WRITE_PHY_CFG_DOUBLE_WORD(pAd, &pPort->LinkPhyCfg, READ_PHY_CFG_DOUBLE_WORD(pAd, &pPort->CommonCfg.TxPhyCfg));
    }
    if (bMerged) {
        PlatformIndicateAdhocRoamingStart(pAd, pPort, pPort->PortCfg.Bssid, pPort->PortCfg.Ssid, pPort->PortCfg.SsidLen,
                                          88);
        PlatformIndicateLinkQuality(pAd, pPort->PortNumber);
    }
    if (BssTableSearch(pAd, pPort, &pAd->ScanTab, f->Bssid, f->Channel) == BSS_NOT_FOUND) {
        const UCHAR htLen = (f->HtCapabilityLen != 0 || f->PreNHtCapabilityLen != 0) ? SIZE_HT_CAP_IE : 0;
        BssTableSetEntry(pAd, pPort, &pAd->ScanTab, f->Bssid, f->Ssid, f->SsidLen, f->BssType, f->BeaconPeriod,
                         &f->CfParm, f->AtimWin, f->CapabilityInfo, f->SupRate, f->SupRateLen, f->ExtRate,
                         f->ExtRateLen, &f->HtCapability, &f->VhtCapability, &f->VhtOpInfo, &f->AddHtInfo, htLen,
                         f->AddHtInfoLen, f->NewExtChannelOffset, f->Channel, MlmeSyncCandidateRssi(pAd, Rssi),
                         f->TimeStamp, &f->EdcaParm, QosCapabilityBytes(*f), &f->QbssLoad, f->BcnWscIELen, f->pBcnWscIE,
                         f->ProbeRspWscIELen, f->pProbeRspWscIE, f->VarIELen, f->pVarIE, 1);
    }
    if (Elem->MsgLen > LENGTH_802_11) {
        ULONG body = Elem->MsgLen - LENGTH_802_11;
        if (body > ASSOC_FRAME_BUFFER_SIZE) body = ASSOC_FRAME_BUFFER_SIZE;
        PlatformMoveMemory(pAd->AssocBeaconBody, Elem->Msg + LENGTH_802_11, body);
        pAd->AssocBeaconLen = static_cast<USHORT>(body);
    }
}

// The highest and lowest rate (500 kb/s units) of the peer's two rate sets.
void PeerRateRange(const PEER_BEACON_FIELDS* f, UCHAR* pMax, UCHAR* pMin) {
    UCHAR hi = 0, lo = 108;
    const UCHAR n1 = f->SupRateLen <= MAX_LEN_OF_SUPPORTED_RATES ? f->SupRateLen : MAX_LEN_OF_SUPPORTED_RATES;
    const UCHAR n2 = f->ExtRateLen <= MAX_LEN_OF_SUPPORTED_RATES ? f->ExtRateLen : MAX_LEN_OF_SUPPORTED_RATES;
    for (UCHAR i = 0; i < n1 + n2; ++i) {
        const UCHAR r = (i < n1 ? f->SupRate[i] : f->ExtRate[i - n1]) & 0x7F;
        if (r > hi) hi = r;
        if (r < lo) lo = r;
    }
    *pMax = hi;
    *pMin = lo;
}

// A known peer's beacon: the early-beacon count (beacons sooner than a beacon period plus 10 ms after the
// last one, while the port has two or more peers), and its beacon times.
void KnownPeerBeacon(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, USHORT BeaconPeriod, ULONGLONG now) {
    if (pPort->MacTab.Size >= 2) {
        const ULONGLONG due =
            pEntry->LastBeaconRxTime + (static_cast<ULONGLONG>(BeaconPeriod) + kEarlyMarginMs) * 10000;
        if (now < due) {
            if (pAd->AdhocEarlyBeaconCount < kEarlyBeaconLimit) ++pAd->AdhocEarlyBeaconCount;
            if (pAd->AdhocEarlyBeaconCount == kEarlyBeaconLimit) pAd->bAdhocEarlyBeacon = 1;
        } else if (pAd->AdhocEarlyBeaconCount > 0) {
            --pAd->AdhocEarlyBeaconCount;
        }
    } else if (pAd->bAdhocEarlyBeacon) {
        pAd->bAdhocEarlyBeacon = 0;
        pAd->AdhocEarlyBeaconCount = 0;
    }
    PLATFORM_RW_LOCK_STATE st;
    PlatformAcquireWriteLock(&pAd->MacTabPool.MacTabLock, &st);
    pEntry->LastBeaconRxTime = now;
    PlatformReleaseRWLock(&pAd->MacTabPool.MacTabLock, &st);
    NdisAcquireSpinLock(&pAd->AdhocKeyLock);
    for (ADHOC_PEER_RECORD* p = pAd->pAdhocPeerInUse; p != nullptr; p = p->pNext) {
        if (PlatformEqualMemory(p->Addr, pEntry->Addr, MAC_ADDR_LEN)) p->LastBeaconTime = now;
    }
    NdisReleaseSpinLock(&pAd->AdhocKeyLock);
}

// The peer's record on the adapter's ad hoc list: TRUE when it was already there; otherwise a free record
// (when there is one) is filled and appended.
bool AddToPeerList(PADAPTER pAd, const PEER_BEACON_FIELDS* f, ULONGLONG now) {
    NdisAcquireSpinLock(&pAd->AdhocKeyLock);
    ADHOC_PEER_RECORD* pLast = nullptr;
    for (ADHOC_PEER_RECORD* p = pAd->pAdhocPeerInUse; p != nullptr; p = p->pNext) {
        if (PlatformEqualMemory(p->Addr, f->Addr2, MAC_ADDR_LEN)) {
            NdisReleaseSpinLock(&pAd->AdhocKeyLock);
            return true;
        }
        pLast = p;
    }
    ADHOC_PEER_RECORD* pRec = pAd->pAdhocPeerFree;
    if (pRec != nullptr) {
        pAd->pAdhocPeerFree = pRec->pNext;
        --pAd->AdhocPeerFreeCount;
        pRec->pNext = nullptr;
        pRec->AssocState = kAdhocPeerActive;
        pRec->BeaconPeriod = f->BeaconPeriod;
        pRec->CapabilityInfo = f->CapabilityInfo;
        PlatformMoveMemory(pRec->Bssid, f->Bssid, MAC_ADDR_LEN);
        PlatformMoveMemory(pRec->Addr, f->Addr2, MAC_ADDR_LEN);
        pRec->LastBeaconTime = now;
        pRec->bKeyed = 0;
        if (pLast == nullptr)
            pAd->pAdhocPeerInUse = pRec;
        else
            pLast->pNext = pRec;
        ++pAd->AdhocPeerInUseCount;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "Increase adhoclist count =%d\n", pAd->AdhocPeerInUseCount);
    }
    NdisReleaseSpinLock(&pAd->AdhocKeyLock);
    return false;
}

// A peer new to the MAC table: its entry, receive entry and WEP key, its place on the ad hoc list, the HT
// facts of the link and the operating system's association indication. nullptr when no entry can be had.
PMAC_TAB_ENTRY AdmitNewPeer(PADAPTER pAd, PPORT pPort, const PEER_BEACON_FIELDS* f, ULONGLONG now, bool bMerged) {
    PMAC_TAB_ENTRY pEntry = MacTableInsertEntry(pAd, pPort, f->Addr2, TRUE);
    if (pEntry == nullptr) return nullptr;
    AsicUpdateRxWCIDTable(pAd, pEntry->wcid, f->Addr2);
    const UCHAR keyIdx = pPort->PortCfg.DefaultKeyId;
    if (IsWep(pPort->PortCfg.WepStatus) && keyIdx < SHARE_KEY_NUM) {
        AsicAddRemoveKey(pAd, pPort, 1, 0, keyIdx, pEntry->wcid, 0, &pPort->SharedKey[keyIdx], f->Addr2);
    }
    const bool known = AddToPeerList(pAd, f, now);
    PLATFORM_RW_LOCK_STATE st;
    PlatformAcquireWriteLock(&pAd->MacTabPool.MacTabLock, &st);
    pEntry->LastBeaconRxTime = now;
    PlatformReleaseRWLock(&pAd->MacTabPool.MacTabLock, &st);

    const COMMON_CFG& cfg = pPort->CommonCfg;
    const bool htPhy = cfg.PhyMode >= PHY_11ABGN_MIXED && cfg.PhyMode <= PHY_11VHT5G_ONLY;
    if (f->HtCapabilityLen != 0 && htPhy && pAd->StaCfg.bAdhocNMode == 1) {
        const UCHAR apWcid = MacTabGetWcidByRole(pPort, ROLE_WLANIDX_AP);
        ZPMPCheckHt(pAd, pPort, apWcid, &f->HtCapability, &f->AddHtInfo, f->bVhtCapable, &f->VhtCapability);
        if (cfg.DesiredVhtPhy.bVhtEnable && f->bVhtCapable)
            ZPMPCheckVht(pAd, pPort, apWcid, &f->VhtCapability, &f->VhtOpInfo);
        PlatformMoveMemory(pAd->StaActive.SupportedHtPhy.MCSSet, f->HtCapability.MCSSet,
                           sizeof(pAd->StaActive.SupportedHtPhy.MCSSet));
        pAd->StaActive.SupportedHtPhy.bHtEnable = TRUE;
    } else {
        BbSetTxDacCtrl(pAd, 0);
    }
    pAd->ActivePhyId = MlmeInfoGetCurrentPhyIdx(pAd, pPort->Channel);

    const ULONG ndis = pAd->pNicCfg != nullptr ? pAd->pNicCfg->NdisVersion : 0;
    if (!known && ndis < kNdisVersion640) {
        if (ndis >= NDIS_VERSION_6_30) {
            if (pAd->AdhocCreator == 0) PlatformIndicateAdhocAssociation(pAd, pPort, f->Addr2, kAssocCodeNdis630);
        } else {
            PlatformIndicateAdhocAssociation(pAd, pPort, f->Addr2, kAssocCodeBefore630);
        }
        if (bMerged) PlatformIndicateRoamingCompletion(pAd, pPort, 0, 99);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "%s: pAd->StaActive.SupportedHtPhy.MCSSet[0] = %x,  HtCapabilityLen = %d, pPort->CommonCfg.PhyMode = %d, "
             "pAd->StaCfg.bAdhocNMode = %d\n",
             __func__, pAd->StaActive.SupportedHtPhy.MCSSet[0], f->HtCapabilityLen, cfg.PhyMode,
             pAd->StaCfg.bAdhocNMode);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "ADHOC %x:%x:%x:%x:%x:%x  join in Entry #%d\n", f->Addr2[0],
             f->Addr2[1], f->Addr2[2], f->Addr2[3], f->Addr2[4], f->Addr2[5], pEntry->wcid);
    return pEntry;
}

// What a peer new to the hardware gets once its rates are set: the vendor-element mark, a first block-ack
// session on TID 0 under automatic block-ack, and the port's block-ack limit.
void NewHardwarePeer(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, const PEER_BEACON_FIELDS* f) {
    PLATFORM_RW_LOCK_STATE st;
    PlatformAcquireWriteLock(&pAd->MacTabPool.MacTabLock, &st);
    if (f->QuorinIeFlags != 0)
        pEntry->ClientStatusFlags |= fCLIENT_STATUS_QUORIN_IE;
    else
        pEntry->ClientStatusFlags &= ~fCLIENT_STATUS_QUORIN_IE;
    bool hasMcs = false;
    for (ULONG i = 3; i < 3 + 16 && !hasMcs; ++i) hasMcs = pEntry->HtCapability[i] != 0;  // the MCS bitmap
    const ULONG ba = pPort->CommonCfg.BACapability;
    const bool startBa = (ba & BA_CAP_AUTO_BA) != 0 && READ_PHY_CFG_MODE(pAd, &pEntry->TxPhyCfg) > MODE_OFDM && hasMcs;
    if (startBa) pEntry->BaSizeInUse = static_cast<UCHAR>((ba >> 8) & 0xFF);
    const UCHAR factor = pEntry->MaxRAmpduFactor <= 3 ? pEntry->MaxRAmpduFactor : 3;
    PlatformReleaseRWLock(&pAd->MacTabPool.MacTabLock, &st);
    if (startBa) {
        BATableInsertEntry(pAd, pPort, pEntry->wcid, 0, 0, 0, static_cast<UCHAR>(8u << factor), Originator_Established,
                           FALSE);
        PlatformAcquireWriteLock(&pAd->MacTabPool.MacTabLock, &st);
        pEntry->TXBAbitmap |= 0x1;
        PlatformReleaseRWLock(&pAd->MacTabPool.MacTabLock, &st);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "ADHOC - BA BaSizeInUse = %d, TXBAbitmap=%x, RXBAbitmap=%x \n",
                 pEntry->BaSizeInUse, pEntry->TXBAbitmap, pEntry->RXBAbitmap);
    }
    pPort->CommonCfg.BaLimit = (pAd->MACVersion >> 16) == kMacVersionBaLimit7 ? 7 : 14;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s: A new entry joins BaLimit = %d\n", __func__,
             pPort->CommonCfg.BaLimit);
}

}  // namespace

BOOLEAN MlmeSyncAdhocPeerBeacon(PADAPTER pAd, PPORT pPort, const MLME_QUEUE_ELEM* Elem,
                                const PEER_BEACON_FIELDS* pFields, BOOLEAN bMyBssid) {
    if (pAd == nullptr || pPort == nullptr || Elem == nullptr || pFields == nullptr) return FALSE;
    if ((pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON) == 0) return TRUE;
    const PEER_BEACON_FIELDS* f = pFields;
    const CHAR rssi = MlmeStrongestRssi(pAd, Elem->Rssi0, Elem->Rssi1, Elem->Rssi2);
    if (!bMyBssid) {
        // The merge alone: the caller goes on with the frame as one of our BSSID when the port moved.
        if (f->BssType != BSS_TYPE_INDEPENDENT) return TRUE;
        bool drop = false;
        if (MergeIfLarger(pAd, pPort, f, rssi, &drop)) pPort->bAdhocMerged = 1;
        return drop ? FALSE : TRUE;
    }
    const bool merged = pPort->bAdhocMerged != 0;
    pPort->bAdhocMerged = 0;
    // A group-addressed sender is no peer: no entry, no receive entry, no indication.
    if (!IsIndividual(f->Addr2)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "ADHOC - beacon from a group address dropped\n");
        return FALSE;
    }
    const ULONGLONG now = Now();
    AdhocLinkUp(pAd, pPort, Elem, f, rssi, merged);
    if ((f->CapabilityInfo & kCapIbss) == 0 && (f->CapabilityInfo & kCapEss) != 0) return TRUE;

    UCHAR maxRate = 0, minRate = 0;
    PeerRateRange(f, &maxRate, &minRate);
    PMAC_TAB_ENTRY pEntry = MacTableLookup(pAd, pPort, f->Addr2);
    if (pEntry != nullptr && pEntry->ValidAsCLI) KnownPeerBeacon(pAd, pPort, pEntry, f->BeaconPeriod, now);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s  %d  ADHOC_ON %d Elem->Wcid = %d\n", __func__, __LINE__,
             (pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON) != 0 ? 1 : 0, Elem->Wcid);
    if (pEntry == nullptr) {
        pEntry = AdmitNewPeer(pAd, pPort, f, now, merged);
        if (pEntry == nullptr) return FALSE;  // no free entry: tried again at its next beacon
    }
    if (Elem->Wcid != kUnknownWcid && now - pEntry->LastRefreshTime > kRefreshAge) {
        PLATFORM_RW_LOCK_STATE st;
        PlatformAcquireWriteLock(&pAd->MacTabPool.MacTabLock, &st);
        pEntry->LastRefreshTime = now;
        PlatformReleaseRWLock(&pAd->MacTabPool.MacTabLock, &st);
    }
    const UCHAR htLen = (f->HtCapabilityLen != 0 || f->PreNHtCapabilityLen != 0) ? SIZE_HT_CAP_IE : 0;
    if (!MlmeSyncStaAdhocUpdateMacTableEntry(pAd, pPort, pEntry, maxRate, minRate, &f->HtCapability, htLen,
                                             &f->AddHtInfo, f->CapabilityInfo)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "ADHOC - Add Entry failed.\n");
        return TRUE;
    }
    if (Elem->Wcid == kUnknownWcid) NewHardwarePeer(pAd, pPort, pEntry, f);
    return TRUE;
}
