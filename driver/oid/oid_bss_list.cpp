// The network list: OID_DOT11_ENUM_BSS_LIST writes the networks seen as a DOT11_BYTE_ARRAY of packed
// DOT11_BSS_ENTRY records, OID_DOT11_FLUSH_BSS_LIST forgets them. The list comes from the repository in the
// NIC block (RepositBssTable, bss_repository.cpp), which keeps a network missed by the last scan for
// BssidRepositTime seconds. The station list merges the scan table into it once a scan, reset or
// reconnection has asked for it (bBssListRefresh, which stays set) or when the scan table's size differs from
// the last merge's (MergeCount), and lists it strongest first when ScanListByRssi is set. Without the
// repository arrays the list is the scan table alone. Everything runs in the OID request's context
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
#include "platform/ndis/dot11_records.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kFlushEntryTag = KxTag("26KX");
constexpr ULONG kHeavyTrafficFrames = 31;

void PutUlong(UCHAR* p, ULONG v) { std::memcpy(p, &v, sizeof(v)); }
void PutUshort(UCHAR* p, USHORT v) { std::memcpy(p, &v, sizeof(v)); }

ULONG ScanCount(PADAPTER pAd) {
    return pAd->ScanTab.BssNr < MAX_LEN_OF_BSS_TABLE ? pAd->ScanTab.BssNr : MAX_LEN_OF_BSS_TABLE;
}
// The repository's entries, never more than its table holds.
ULONG RepositCount(const NIC_CFG* pNic) {
    return pNic->RepositBssTable.BssNr < MAX_LEN_OF_BSS_TABLE ? pNic->RepositBssTable.BssNr : MAX_LEN_OF_BSS_TABLE;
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
    DOT11_BSS_ENTRY entry;
    PlatformZeroMemory(&entry, sizeof(entry));
    entry.uPhyId = MlmeInfoGetCurrentPhyIdx(pAd, e.Channel);
    entry.PhySpecificInfo.uChCenterFrequency = N6ChannelToFrequency(e.Channel);
    std::memcpy(entry.dot11BSSID, e.Bssid, MAC_ADDR_LEN);
    entry.dot11BSSType = e.BssType;
    entry.lRSSI = e.Rssi;
    entry.uLinkQuality = MlmeInfoRssiToPercent(pAd, e.Rssi);
    entry.bInRegDomain = e.bValid;
    entry.usBeaconPeriod = e.BeaconPeriod;
    entry.ullTimestamp = e.TimeStamp;
    entry.ullHostTimestamp = e.LastBeaconRxTime;
    entry.usCapabilityInformation = e.CapabilityInfo;
    entry.uBufferLength = BufferLengthOf(e);
    std::memcpy(p, &entry, sizeof(entry));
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
NDIS_STATUS ListEntries(PADAPTER pAd, const BSS_ENTRY* pEntries, ULONG Count, const UCHAR* pOrder, UCHAR* pOut,
                        ULONG OutLength, ULONG* pLastSize) {
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    ULONG room = OutLength - DOT11_BSS_LIST_HEADER_LEN;
    ULONG written = 0;
    ULONGLONG total = 0;
    *pLastSize = 0;
    for (ULONG i = 0; i < Count; i++) {
        const BSS_ENTRY& e = pEntries[pOrder != nullptr && pOrder[i] < Count ? pOrder[i] : i];
        const ULONG size = DOT11_BSS_ENTRY_FIXED_LEN + BufferLengthOf(e);
        total += size;
        *pLastSize = size;
        if (room < size) {
            status = NDIS_STATUS_BUFFER_OVERFLOW;
            room = 0;
            continue;
        }
        WriteEntry(pAd, e, pOut + DOT11_BSS_LIST_HEADER_LEN + written);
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
    NIC_CFG* pNic = pAd->pNicCfg;
    const BSS_ENTRY* pEntries = pAd->ScanTab.BssEntry;
    ULONG count = ScanCount(pAd);
    const BOOLEAN repository = NdisCommonBssRepositoryExists(pAd) && pPort != nullptr;
    if (repository) {
        // A scan, a reset or a reconnection forces the merge; otherwise a scan table whose size changed
        // since the last merge makes one, except in the certification-test mode.
        if (pNic->bBssListRefresh == 1 || (pAd->OnTestingWHQL == 0 && pAd->ScanTab.BssNr != pNic->MergeCount))
            pNic->MergeCount = static_cast<UCHAR>(NdisCommonMergeBssRepository(pAd, pPort));
        pEntries = pNic->RepositBssTable.pBssEntry;
        count = RepositCount(pNic);
    }
    // By signal strength (the network being joined first) when ScanListByRssi is set, else table order; the
    // index is the listed table's only when both agree on which table is listed.
    UCHAR order[MAX_LEN_OF_BSS_TABLE];
    for (ULONG i = 0; i < MAX_LEN_OF_BSS_TABLE; i++) order[i] = static_cast<UCHAR>(i);
    if (repository || pNic == nullptr || pNic->RepositBssTable.pBssEntry == nullptr)
        NdisCommonBuildBssIndexBySignal(pAd, order);
    ULONG last = 0;
    return ListEntries(pAd, pEntries, count, order, pOut, BufferLength, &last);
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
    if (NdisCommonBssRepositoryExists(pAd)) {
        NdisCommonMergeBssRepository(pAd, pPort);
        pEntries = pAd->pNicCfg->RepositBssTable.pBssEntry;
        count = RepositCount(pAd->pNicCfg);
    }
    ULONG last = 0;
    const NDIS_STATUS status = ListEntries(pAd, pEntries, count, nullptr, pOut, m.OutputBufferLength, &last);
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
