// The network list: OID_DOT11_ENUM_BSS_LIST writes the networks seen as a DOT11_BYTE_ARRAY of packed
// DOT11_BSS_ENTRY records, OID_DOT11_FLUSH_BSS_LIST forgets them. The list comes from the repository in the
// NIC block (RepositBssTable), which keeps a network missed by the last scan for BssidRepositTime seconds:
// each refresh takes the scan table's networks stamped with the time now, then the older networks the scan
// no longer saw, with their stamps, while they are young enough and on a channel of the scan list. Without
// the repository arrays the list is the scan table alone. Everything runs in the OID request's context
// (the station builder also inside the scan confirmation, under the pending-request lock) and takes no
// lock of its own; the output is written byte by byte into the caller's buffer, within its length.
#include <cstring>

#include "driver/frame/n6_nic_power.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/mlme/bss_table.h"
#include "driver/oid/oid_scan_rules.h"
#include "driver/oid/oid_table.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/sta/link_metrics.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kFlushEntryTag = KxTag("26KX");
constexpr ULONGLONG k100nsPerSecond = 10000000;
constexpr ULONG kHeavyTrafficFrames = 31;

void PutUlong(UCHAR* p, ULONG v) { std::memcpy(p, &v, sizeof(v)); }
void PutUshort(UCHAR* p, USHORT v) { std::memcpy(p, &v, sizeof(v)); }
void PutUlonglong(UCHAR* p, ULONGLONG v) { std::memcpy(p, &v, sizeof(v)); }

// The 64-bit stamp of a repository entry, kept in its side pair (low word first).
ULONGLONG StampOf(const BSS_REPOSIT_TABLE& t, ULONG i) {
    return (static_cast<ULONGLONG>(t.SidePair[i][1]) << 32) | t.SidePair[i][0];
}
void SetStamp(BSS_REPOSIT_TABLE* t, ULONG i, ULONGLONG stamp) {
    t->SidePair[i][0] = static_cast<ULONG>(stamp);
    t->SidePair[i][1] = static_cast<ULONG>(stamp >> 32);
}

BOOLEAN ChannelInScanList(PADAPTER pAd, UCHAR Channel) {
    const ULONG n = pAd->HwCfg.ChannelListNum < MAX_NUM_OF_CHANNELS ? pAd->HwCfg.ChannelListNum : MAX_NUM_OF_CHANNELS;
    for (ULONG i = 0; i < n; i++)
        if (pAd->HwCfg.ChannelList[i].Channel == Channel) return TRUE;
    return FALSE;
}

BOOLEAN RepositoryExists(PADAPTER pAd) {
    const NIC_CFG* pNic = pAd->pNicCfg;
    return pNic != nullptr && pNic->RepositBssTable.pBssEntry != nullptr &&
           pNic->TempRepositBssTable.pBssEntry != nullptr;
}

ULONG ScanCount(PADAPTER pAd) {
    return pAd->ScanTab.BssNr < MAX_LEN_OF_BSS_TABLE ? pAd->ScanTab.BssNr : MAX_LEN_OF_BSS_TABLE;
}

// Rebuilds the repository: the scan table's networks stamped now, then the earlier ones the scan missed
// while younger than the port's BssidRepositTime (ages are 64-bit differences of the stamps) and on a
// channel of the scan list. A network seen again keeps the WPS elements it had when the new sighting has
// none.
void MergeRepository(PADAPTER pAd, PPORT pPort) {
    NIC_CFG* pNic = pAd->pNicCfg;
    BSS_REPOSIT_TABLE& repo = pNic->RepositBssTable;
    BSS_REPOSIT_TABLE& work = pNic->TempRepositBssTable;
    const ULONGLONG now = OidScanNow100ns();
    const ULONGLONG limit = static_cast<ULONGLONG>(pPort->BssidRepositTime) * k100nsPerSecond;
    PlatformZeroMemory(work.pBssEntry, sizeof(BSS_ENTRY) * MAX_LEN_OF_BSS_TABLE);
    PlatformZeroMemory(work.SidePair, sizeof(work.SidePair));
    const ULONG scanned = ScanCount(pAd);
    for (ULONG i = 0; i < scanned; i++) {
        PlatformMoveMemory(&work.pBssEntry[i], &pAd->ScanTab.BssEntry[i], sizeof(BSS_ENTRY));
        SetStamp(&work, i, now);
    }
    ULONG count = scanned;
    const ULONG kept = repo.BssNr < MAX_LEN_OF_BSS_TABLE ? repo.BssNr : MAX_LEN_OF_BSS_TABLE;
    for (ULONG j = 0; j < kept && count < MAX_LEN_OF_BSS_TABLE; j++) {
        const BSS_ENTRY& old = repo.pBssEntry[j];
        const ULONG seen = BssTableSearchByBssid(&pAd->ScanTab, old.Bssid);
        if (seen != BSS_NOT_FOUND && seen < scanned) {
            BSS_ENTRY& fresh = work.pBssEntry[seen];
            if (old.ProbeRspWscIeLen != 0 && fresh.ProbeRspWscIeLen == 0 && old.ProbeRspWscIeLen <= MAX_WSC_IE_LEN) {
                PlatformMoveMemory(fresh.ProbeRspWscIe, old.ProbeRspWscIe, old.ProbeRspWscIeLen);
                fresh.ProbeRspWscIeLen = old.ProbeRspWscIeLen;
            }
            if (old.BeaconWscIeLen != 0 && fresh.BeaconWscIeLen == 0 && old.BeaconWscIeLen <= MAX_WSC_IE_LEN) {
                PlatformMoveMemory(fresh.BeaconWscIe, old.BeaconWscIe, old.BeaconWscIeLen);
                fresh.BeaconWscIeLen = old.BeaconWscIeLen;
            }
            continue;
        }
        const ULONGLONG stamp = StampOf(repo, j);
        const ULONGLONG age = now >= stamp ? now - stamp : 0;
        if (age >= limit || !ChannelInScanList(pAd, old.Channel)) continue;
        PlatformMoveMemory(&work.pBssEntry[count], &old, sizeof(BSS_ENTRY));
        SetStamp(&work, count, stamp);
        count++;
    }
    PlatformZeroMemory(repo.pBssEntry, sizeof(BSS_ENTRY) * MAX_LEN_OF_BSS_TABLE);
    PlatformMoveMemory(repo.pBssEntry, work.pBssEntry, sizeof(BSS_ENTRY) * count);
    PlatformMoveMemory(repo.SidePair, work.SidePair, sizeof(repo.SidePair));
    repo.BssNr = static_cast<UCHAR>(count);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_OID, "Bssid list original count = %u, merged count = %u\n", scanned, count);
}

// Lengths of an entry's parts, each bounded by its buffer.
USHORT IeLen(const BSS_ENTRY& e) { return e.IeDataLen <= MAX_VIE_LEN ? e.IeDataLen : MAX_VIE_LEN; }
USHORT BeaconWscLen(const BSS_ENTRY& e) {
    return e.BeaconWscIeLen <= MAX_WSC_IE_LEN ? e.BeaconWscIeLen : MAX_WSC_IE_LEN;
}
USHORT ProbeWscLen(const BSS_ENTRY& e) {
    return e.ProbeRspWscIeLen <= MAX_WSC_IE_LEN ? e.ProbeRspWscIeLen : MAX_WSC_IE_LEN;
}
UCHAR SsidLen(const BSS_ENTRY& e) { return e.SsidLen <= MAX_LEN_OF_SSID ? e.SsidLen : MAX_LEN_OF_SSID; }

ULONG BufferLengthOf(const BSS_ENTRY& e) { return 2u + SsidLen(e) + IeLen(e) + BeaconWscLen(e) + ProbeWscLen(e); }

// Writes one DOT11_BSS_ENTRY at p (room checked by the caller).
void WriteEntry(PADAPTER pAd, const BSS_ENTRY& e, UCHAR* p) {
    const ULONG bufferLength = BufferLengthOf(e);
    PlatformZeroMemory(p, DOT11_BSS_ENTRY_FIXED_LEN);
    PutUlong(p + 0, MlmeInfoGetCurrentPhyIdx(pAd, e.Channel));
    PutUlong(p + 4, N6ChannelToFrequency(e.Channel));
    std::memcpy(p + 16, e.Bssid, MAC_ADDR_LEN);
    PutUlong(p + 24, e.BssType);
    PutUlong(p + 28, static_cast<ULONG>(static_cast<LONG>(e.Rssi)));
    PutUlong(p + 32, MlmeInfoRssiToPercent(pAd, e.Rssi));
    p[36] = e.bValid;
    PutUshort(p + 38, e.BeaconPeriod);
    PutUlonglong(p + 40, e.TimeStamp);
    PutUlonglong(p + 48, e.LastBeaconRxTime);
    PutUshort(p + 56, e.CapabilityInfo);
    PutUlong(p + 60, bufferLength);
    UCHAR* q = p + DOT11_BSS_ENTRY_FIXED_LEN;
    *q++ = 0;  // SSID element
    *q++ = SsidLen(e);
    std::memcpy(q, e.Ssid, SsidLen(e));
    q += SsidLen(e);
    std::memcpy(q, e.IeData, IeLen(e));
    q += IeLen(e);
    // The longer WPS element first; on equal lengths the probe response's.
    const bool beaconFirst = BeaconWscLen(e) > ProbeWscLen(e);
    const UCHAR* first = beaconFirst ? e.BeaconWscIe : e.ProbeRspWscIe;
    const USHORT firstLen = beaconFirst ? BeaconWscLen(e) : ProbeWscLen(e);
    const UCHAR* second = beaconFirst ? e.ProbeRspWscIe : e.BeaconWscIe;
    const USHORT secondLen = beaconFirst ? ProbeWscLen(e) : BeaconWscLen(e);
    std::memcpy(q, first, firstLen);
    q += firstLen;
    std::memcpy(q, second, secondLen);
}

// Lists entries into the DOT11_BYTE_ARRAY at pOut (at least the header's 12 bytes, zeroed by the caller).
// Once an entry does not fit, no later one is written; every entry counts in uTotalNumOfBytes. Returns
// NDIS_STATUS_BUFFER_OVERFLOW when an entry did not fit; *pLastSize is the size of the last entry
// considered.
NDIS_STATUS ListEntries(PADAPTER pAd, const BSS_ENTRY* pEntries, ULONG Count, UCHAR* pOut, ULONG OutLength,
                        ULONG* pLastSize) {
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    ULONG room = OutLength - DOT11_BSS_LIST_HEADER_LEN;
    ULONG written = 0;
    ULONGLONG total = 0;
    *pLastSize = 0;
    for (ULONG i = 0; i < Count; i++) {
        const ULONG size = DOT11_BSS_ENTRY_FIXED_LEN + BufferLengthOf(pEntries[i]);
        total += size;
        *pLastSize = size;
        if (room < size) {
            status = NDIS_STATUS_BUFFER_OVERFLOW;
            room = 0;
            continue;
        }
        WriteEntry(pAd, pEntries[i], pOut + DOT11_BSS_LIST_HEADER_LEN + written);
        written += size;
        room -= size;
    }
    pOut[0] = 0x80;  // NDIS_OBJECT_TYPE_DEFAULT
    pOut[1] = 1;     // revision
    PutUshort(pOut + 2, 16);
    PutUlong(pOut + 4, written);
    PutUlong(pOut + 8, total > 0xFFFFFFF0u ? 0xFFFFFFF0u : static_cast<ULONG>(total));
    return status;
}

ULONG ReadUlong(const UCHAR* p) {
    ULONG v = 0;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// The flush is skipped under the rules that throttle repeated scans, under heavy traffic, across a device
// power change and while Wi-Fi Direct may not be disturbed.
BOOLEAN FlushSkipped(PADAPTER pAd, PPORT pPort) {
    const UCHAR cpuTest = pAd->LogoTestCfg.WhckCpuUtilTestRunning;
    if ((pAd->SmartScan && OidScanPortLinked(pPort)) || pAd->SuppressScan != 0 || cpuTest == 1) {
        const ULONGLONG d = OidScanNow100ns() / 10000 - pAd->LastScanTimeFromNdis;
        if (OidScanRepeatWindow(d) || pAd->SuppressScan == 2 || cpuTest == 1) return TRUE;
    }
    const ULONG traffic = pAd->pHifCfg != nullptr ? pAd->pHifCfg->TenSecondTrafficCnt : 0;
    return traffic >= kHeavyTrafficFrames || pPort->PowerTransitionMark != 0 || !P2PIsScanAllowed(pAd, pPort);
}

}  // namespace

ULONG N6ChannelToFrequency(UCHAR Channel) {
    if (Channel >= 1 && Channel <= 13) return 2407 + 5u * Channel;
    if (Channel == 14) return 2484;
    if (Channel >= 32 && Channel <= 177) return 5000 + 5u * Channel;
    return 0;
}

NDIS_STATUS Ndis6CommonEnumBssList(PADAPTER pAd, PVOID pBuffer, ULONG BufferLength) {
    if (pBuffer == nullptr || BufferLength < DOT11_BSS_LIST_HEADER_LEN) return NDIS_STATUS_BUFFER_OVERFLOW;
    auto* pOut = static_cast<UCHAR*>(pBuffer);
    PlatformZeroMemory(pOut, BufferLength);
    PPORT pPort = pAd->PortList[0];
    const BSS_ENTRY* pEntries = pAd->ScanTab.BssEntry;
    ULONG count = ScanCount(pAd);
    if (RepositoryExists(pAd) && pPort != nullptr) {
        NIC_CFG* pNic = pAd->pNicCfg;
        if (pNic->bBssListRefresh) {
            MergeRepository(pAd, pPort);
            pNic->bBssListRefresh = 0;
        }
        pEntries = pNic->RepositBssTable.pBssEntry;
        count = pNic->RepositBssTable.BssNr < MAX_LEN_OF_BSS_TABLE ? pNic->RepositBssTable.BssNr : MAX_LEN_OF_BSS_TABLE;
    }
    ULONG last = 0;
    return ListEntries(pAd, pEntries, count, pOut, BufferLength, &last);
}

NDIS_STATUS N6SetOidDot11EnumBssList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    // Only a method request carries the output buffer this request needs.
    if (pNdisRequest->RequestType != NdisRequestMethod) return NDIS_STATUS_NOT_SUPPORTED;
    auto& m = pNdisRequest->DATA.METHOD_INFORMATION;
    m.BytesWritten = 0;
    m.BytesRead = 0;
    const ULONG portNumber = pNdisRequest->PortNumber;
    PPORT pPort = portNumber < MAX_NUM_OF_PORTS ? pAd->PortList[portNumber] : nullptr;
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    auto* pOut = static_cast<UCHAR*>(m.InformationBuffer);
    if (pOut == nullptr || m.OutputBufferLength < DOT11_BSS_LIST_HEADER_LEN) {
        m.BytesNeeded = 16;
        return NDIS_STATUS_BUFFER_OVERFLOW;
    }
    if (pPort->PortType == PORT_TYPE_EXT_STA || pPort->PortType > PORT_TYPE_EXT_AP) {
        const NDIS_STATUS status = Ndis6CommonEnumBssList(pAd, pOut, m.OutputBufferLength);
        if (status == NDIS_STATUS_BUFFER_OVERFLOW) {
            m.BytesWritten = 0;
            m.BytesNeeded = ReadUlong(pOut + 8) + DOT11_BSS_LIST_HEADER_LEN;
        } else {
            m.BytesWritten = ReadUlong(pOut + 4) + DOT11_BSS_LIST_HEADER_LEN;
            m.BytesNeeded = 0;
        }
        if (pPort->PortNumber == 0) pPort->LastEnumTime = OidScanNow100ns();
        return status;
    }
    // An access-point port lists what its scans saw, refreshing the repository at every request.
    PlatformZeroMemory(pOut, m.OutputBufferLength);
    const BSS_ENTRY* pEntries = pAd->ScanTab.BssEntry;
    ULONG count = ScanCount(pAd);
    if (RepositoryExists(pAd)) {
        MergeRepository(pAd, pPort);
        pEntries = pAd->pNicCfg->RepositBssTable.pBssEntry;
        count = pAd->pNicCfg->RepositBssTable.BssNr;
    }
    ULONG last = 0;
    const NDIS_STATUS status = ListEntries(pAd, pEntries, count, pOut, m.OutputBufferLength, &last);
    m.BytesWritten = ReadUlong(pOut + 4) + DOT11_BSS_LIST_HEADER_LEN;
    m.BytesNeeded = ReadUlong(pOut + 8) + DOT11_BSS_LIST_HEADER_LEN;
    if (status == NDIS_STATUS_BUFFER_OVERFLOW) m.BytesNeeded += last;
    return status;
}

NDIS_STATUS N6SetOidDot11FlushBssList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    auto& set = pNdisRequest->DATA.SET_INFORMATION;
    const ULONG portNumber = pNdisRequest->PortNumber;
    PPORT pPort = portNumber < MAX_NUM_OF_PORTS ? pAd->PortList[portNumber] : nullptr;
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    set.BytesRead = set.InformationBufferLength;
    if (pPort->PortType == 0 || pPort->PortType == PORT_TYPE_EXT_AP) return NDIS_STATUS_SUCCESS;
    if (FlushSkipped(pAd, pPort)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "%s: flush skipped\n", __func__);
        return NDIS_STATUS_SUCCESS;
    }
    NIC_CFG* pNic = pAd->pNicCfg;
    pNic->bBssListFlushed = 1;
    BSS_ENTRY* pSaved = nullptr;
    if (NT_SUCCESS(PlatformAllocateMemory(pAd, reinterpret_cast<PVOID*>(&pSaved), sizeof(BSS_ENTRY), kFlushEntryTag)) &&
        pSaved != nullptr) {
        BOOLEAN keep = FALSE;
        if ((pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED) != 0) {
            const ULONG joined = BssTableSearchWithSsid(&pAd->ScanTab, pPort->PortCfg.Bssid, pPort->PortCfg.Ssid,
                                                        pPort->PortCfg.SsidLen, pPort->Channel);
            if (joined != BSS_NOT_FOUND && joined < MAX_LEN_OF_BSS_TABLE) {
                PlatformMoveMemory(pSaved, &pAd->ScanTab.BssEntry[joined], sizeof(BSS_ENTRY));
                keep = TRUE;
            }
        }
        BssTableInit(&pAd->ScanTab);
        BssTableClearSecondary(pAd);
        pNic->RepositBssTable.BssNr = 0;
        if (keep) {
            PlatformMoveMemory(&pAd->ScanTab.BssEntry[0], pSaved, sizeof(BSS_ENTRY));
            pAd->ScanTab.BssNr = 1;
        }
        // The next list is built from what is left.
        pNic->bBssListRefresh = 1;
        PlatformFreeMemory(pSaved, sizeof(BSS_ENTRY));
    }
    if (pPort->PortNumber == 0) pPort->LastFlushTime = OidScanNow100ns();
    return NDIS_STATUS_SUCCESS;
}
