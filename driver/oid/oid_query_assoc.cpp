// The association, statistics and link-speed queries: who the station is associated with, the 802.11
// frame counters, the speed of the link, the PHY in use and the port state. Each answers by writing the
// caller's buffer itself; the ad hoc peers are copied under the peer list's spin lock.
#include "driver/byte_order.h"
#include "driver/chip/phy_cfg.h"
#include "driver/chip/txd.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_memory.h"
#include "driver/linkext/vht.h"
#include "driver/oid/oid.h"
#include "driver/oid/oid_query.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/link_metrics.h"
#include "platform/ndis/dot11_records.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kBssTypeInfrastructure = 1;
constexpr ULONG kBssTypeIndependent = 2;
constexpr ULONG kPortStateConnected = 2;  // the port's State after a connect request was taken
constexpr USHORT kRoleApPeer = 1;

// NDIS_LINK_PARAMETERS values.
constexpr ULONG kMediaDuplexStateHalf = 1;
constexpr ULONG kAutoNegotiationFlags = 4;

// Link rates in units of 100 bit/s: CCK by MCS 0-3, OFDM by MCS 0-7; anything else 1 Mb/s.
constexpr ULONG kCckRate[4] = {10000, 20000, 55000, 110000};
constexpr ULONG kOfdmRate[8] = {60000, 90000, 120000, 180000, 240000, 360000, 480000, 540000};
constexpr ULONG kDefaultRate = 10000;
constexpr ULONG kRateTableUnit = 5000;  // one LinkRateTable unit (500 kb/s) in units of 100 bit/s

// Fills one association entry (the buffer was cleared); the association ID and up time are the caller's.
void PutAssociationEntry(DOT11_ASSOCIATION_INFO_EX* pEntry, const UCHAR* pPeer, const UCHAR* pBssid, USHORT Capability,
                         USHORT ListenInterval, ULONG State) {
    PlatformZeroMemory(pEntry, sizeof(*pEntry));
    PlatformMoveMemory(pEntry->PeerMacAddress, pPeer, MAC_ADDR_LEN);
    PlatformMoveMemory(pEntry->BSSID, pBssid, MAC_ADDR_LEN);
    pEntry->usCapabilityInformation = Capability;
    pEntry->usListenInterval = ListenInterval;
    pEntry->dot11AssociationState = static_cast<DOT11_ASSOCIATION_STATE>(State);
}

// The ad hoc peers into the entries after the list head; returns the status (overflow when some did not fit).
NDIS_STATUS PutAdhocPeers(N6_QUERY* pQuery, ULONG* pEntries, ULONG* pTotal) {
    PADAPTER pAd = pQuery->pAd;
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    ULONG room = pQuery->InformationBufferLength - DOT11_ASSOCIATION_INFO_LIST_HEADER_LEN;
    NdisAcquireSpinLock(&pAd->AdhocKeyLock);
    for (const ADHOC_PEER_RECORD* p = pAd->pAdhocPeerInUse; p != nullptr; p = p->pNext) {
        if (room >= DOT11_ASSOCIATION_INFO_EX_LEN) {
            PUCHAR pEntry = pQuery->InformationBuffer + DOT11_ASSOCIATION_INFO_LIST_HEADER_LEN +
                            DOT11_ASSOCIATION_INFO_EX_LEN * *pEntries;
            const ULONG state = p->AssocState == 0 ? DOT11_ASSOC_STATE_UNAUTH_UNASSOC : p->AssocState;
            DOT11_ASSOCIATION_INFO_EX entry;
            PutAssociationEntry(&entry, p->Addr, p->Bssid, p->CapabilityInfo, p->BeaconPeriod, state);
            PlatformMoveMemory(pEntry, &entry, sizeof(entry));
            ++*pEntries;
            room -= DOT11_ASSOCIATION_INFO_EX_LEN;
        } else {
            status = NDIS_STATUS_BUFFER_OVERFLOW;
            room = 0;
        }
        ++*pTotal;
    }
    NdisReleaseSpinLock(&pAd->AdhocKeyLock);
    return status;
}

// The HT or VHT rate of the port, as a LinkRateTable entry.
ULONG HtVhtRateEntry(PADAPTER pAd, PPORT pPort) {
    if (pPort->PortSubtype <= 1) {
        const ULONG* pCfg = &pPort->CommonCfg.TxPhyCfg;
        const ULONG bw = READ_PHY_CFG_BW(pAd, pCfg);
        const ULONG sgi = READ_PHY_CFG_SHORT_GI(pAd, pCfg);
        const ULONG mcs = READ_PHY_CFG_MCS(pAd, pCfg);
        if (READ_PHY_CFG_MODE(pAd, pCfg) == MODE_VHT) {
            const ULONG i = GetVhtRateTableIdx(pAd, bw, READ_PHY_CFG_NSS(pAd, pCfg), sgi, mcs);
            return LinkRateTable[LINK_RATE_TABLE_VHT_BASE + i];
        }
        const ULONG i = 16 * bw + 32 * sgi + mcs + (mcs <= 15 ? 16 : 64);
        return i < LINK_RATE_TABLE_VHT_BASE ? LinkRateTable[i] : 0;
    }
    // The driver's own access point or group owner: its own capabilities at their best rate.
    const USHORT cap = pPort->CommonCfg.HtCapability.HtCapInfo;
    const ULONG width = cap & 0x3;
    const ULONG sgi40 = (cap >> 6) & 0x1;
    const ULONG txPath = pAd->HwCfg.AntCfgNic.field.TxPath;
    if (pPort->CommonCfg.DesiredVhtPhy.bVhtEnable == 1) {
        const ULONG streams = pAd->HwCfg.AntCfgNic.field.RxPath == 2 ? 1 : 0;
        return LinkRateTable[LINK_RATE_TABLE_VHT_BASE + GetVhtRateTableIdx(pAd, width, streams, sgi40, 7)];
    }
    const ULONG base = txPath == 3 ? 87 : txPath == 2 ? 31 : 23;  // the entries of MCS 23, 15 and 7
    return LinkRateTable[base + 16 * width + 32 * sgi40];
}

}  // namespace

NDIS_STATUS N6QueryOidDot11EnumAssociationInfo(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    N6_QUERY q;
    if (!N6QueryStart(pAd, pNdisRequest, __func__, &q)) return N6QueryRefuse(&q);
    if (!N6QueryHasRoom(&q, DOT11_ASSOCIATION_INFO_LIST_HEADER_LEN + DOT11_ASSOCIATION_INFO_EX_LEN,
                        NDIS_STATUS_BUFFER_OVERFLOW)) {
        return N6QueryFinish(&q);
    }
    N6QueryBeginRecord(&q, DOT11_ASSOCIATION_INFO_LIST_HEADER_LEN + DOT11_ASSOCIATION_INFO_EX_LEN);
    PPORT pPort = q.pPort;
    ULONG entries = 0;
    ULONG total = 0;
    const ULONG bssType = pAd->StaCfg.BssType;
    if (bssType == kBssTypeInfrastructure && (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0) {
        PUCHAR pEntry = q.InformationBuffer + DOT11_ASSOCIATION_INFO_LIST_HEADER_LEN;
        DOT11_ASSOCIATION_INFO_EX entry;
        PutAssociationEntry(&entry, pPort->PortCfg.Bssid, pPort->PortCfg.Bssid, pPort->MlmeAux.CapabilityInfo,
                            pPort->MlmeAux.BeaconPeriod, pAd->AssociationState);
        entry.usAssociationID = pPort->MlmeAux.Aid;
        entry.liAssociationUpTime = static_cast<LONGLONG>(pAd->AssociationUpTime);
        PlatformMoveMemory(pEntry, &entry, sizeof(entry));
        entries = total = 1;
    } else if (bssType == kBssTypeIndependent && pAd->AdhocPeerInUseCount != 0) {
        q.Status = PutAdhocPeers(&q, &entries, &total);
    } else {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_OID, "%s: no association (BSS type %u, flags 0x%x)\n", __func__, bssType,
                 pPort->OpStatusFlags);
        q.Status = NDIS_STATUS_INVALID_STATE;
        return N6QueryFinish(&q);
    }
    KxPutLe32(q.InformationBuffer + 4, entries);
    KxPutLe32(q.InformationBuffer + 8, total);
    N6QuerySetBytesWritten(&q, DOT11_ASSOCIATION_INFO_LIST_HEADER_LEN + DOT11_ASSOCIATION_INFO_EX_LEN * entries);
    if (q.Status == NDIS_STATUS_BUFFER_OVERFLOW) {
        // The size for every peer walked (the count of the walk, not a second read of the list's counter).
        pNdisRequest->DATA.QUERY_INFORMATION.BytesNeeded =
            DOT11_ASSOCIATION_INFO_LIST_HEADER_LEN + DOT11_ASSOCIATION_INFO_EX_LEN * total;
    }
    return N6QueryFinish(&q);
}

NDIS_STATUS N6QueryOidDot11Statistics(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    N6_QUERY q;
    if (!N6QueryStart(pAd, pNdisRequest, __func__, &q)) N6QueryClearCounts(&q);
    if (N6QueryHasRoom(&q, DOT11_STATISTICS_MIN_LEN, NDIS_STATUS_BUFFER_OVERFLOW)) {
        ULONG written = 0;
        ULONG needed = 0;
        q.Status =
            MpFillDot11Statistics(pAd, q.pPort, q.InformationBuffer, q.InformationBufferLength, &written, &needed);
        N6QuerySetBytesWritten(&q, written);
        pNdisRequest->DATA.QUERY_INFORMATION.BytesNeeded = needed;
    }
    return N6QueryFinish(&q);
}

NDIS_STATUS N6QueryOidGenLinkParameters(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = pAd->PortList[pNdisRequest->PortNumber];
    const MAC_TAB_ENTRY* pEntry = MacTabFindEntryByRole(pPort, kRoleApPeer);
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_OID, "%s: no peer-AP entry\n", __func__);
        return NDIS_STATUS_INVALID_DATA;
    }
    N6_QUERY q;
    if (!N6QueryStart(pAd, pNdisRequest, __func__, &q)) return N6QueryRefuse(&q);
    if (!N6QueryHasRoom(&q, NDIS_LINK_PARAMETERS_LEN, NDIS_STATUS_BUFFER_OVERFLOW)) return N6QueryFinish(&q);

    const ULONG mode = READ_PHY_CFG_MODE(pAd, &pEntry->TxPhyCfg);
    const ULONG mcs = READ_PHY_CFG_MCS(pAd, &pEntry->TxPhyCfg);
    ULONG rate = kDefaultRate;
    if (mode == MODE_CCK) {
        if (mcs < 4) rate = kCckRate[mcs];
    } else if (mode == MODE_OFDM) {
        if (mcs < 8) rate = kOfdmRate[mcs];
    } else {
        rate = kRateTableUnit * HtVhtRateEntry(pAd, pPort);
    }
    const ULONG speed = 100 * rate;  // bit/s; at most 3,120,000,000 fits 32 bits
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_OID, "%s: mode %u MCS %u, %u bit/s\n", __func__, mode, mcs, speed);

    N6QueryBeginRecord(&q, NDIS_LINK_PARAMETERS_LEN);
    KxPutLe32(q.InformationBuffer + 4, kMediaDuplexStateHalf);
    KxPutLe64(q.InformationBuffer + 8, speed);
    KxPutLe64(q.InformationBuffer + 16, speed);
    KxPutLe32(q.InformationBuffer + 28, kAutoNegotiationFlags);
    N6QuerySetBytesWritten(&q, NDIS_LINK_PARAMETERS_LEN);
    return N6QueryFinish(&q);
}

NDIS_STATUS N6QueryOidDot11ActivePhyList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    N6_QUERY q;
    if (!N6QueryStart(pAd, pNdisRequest, __func__, &q)) return N6QueryRefuse(&q);
    if (q.pPort->State != kPortStateConnected) {
        q.Status = NDIS_STATUS_INVALID_STATE;
    } else if (N6QueryHasRoom(&q, DOT11_PHY_ID_LIST_ONE_ENTRY_LEN, NDIS_STATUS_INVALID_LENGTH)) {
        N6QueryBeginRecord(&q, DOT11_PHY_ID_LIST_ONE_ENTRY_LEN);
        KxPutLe32(q.InformationBuffer + 4, 1);
        KxPutLe32(q.InformationBuffer + offsetof(DOT11_PHY_ID_LIST, dot11PhyId), pAd->ActivePhyId);
        N6QuerySetBytesWritten(&q, DOT11_PHY_ID_LIST_ONE_ENTRY_LEN);
    }
    return N6QueryFinish(&q);
}

NDIS_STATUS N6QueryOidPortState(PADAPTER, PNDIS_OID_REQUEST) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_OID, "%s\n", __func__);
    return NDIS_STATUS_SUCCESS;
}
