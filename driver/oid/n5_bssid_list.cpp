// The legacy BSSID list of OID_802_11_BSSID_LIST, as the NDIS 5.1 build answers it: the repository merged
// from the scan table (bss_repository.cpp), then an NDIS_802_11_BSSID_LIST_EX of at most 64
// NDIS_WLAN_BSSID_EX items in signal order when ScanListByRssi is set. Each item is the 116-byte fixed part,
// the 12 bytes of NDIS_802_11_FIXED_IEs and the network's other elements, its Length raised to a multiple of
// 4 (the padding zero); items follow one another without gaps. Runs in the request's context, no lock.
#include "driver/byte_order.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/mlme/bss_table.h"
#include "driver/oid/oid.h"
#include "driver/oid/oid_query_general.h"
#include "driver/sta/sanity.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kMaxItems = 64;
constexpr ULONG kItemFixedLen = 116;  // NDIS_WLAN_BSSID_EX up to IEs
constexpr ULONG kFixedIesLen = 12;    // Timestamp, BeaconInterval, Capabilities
constexpr ULONG kRatesLen = 16;       // NDIS_802_11_RATES_EX
constexpr ULONG kPortSecured = 1;     // WPA_802_1X_PORT_SECURED
constexpr ULONG kAuthModeWpa = 3;

ULONG IeLen(const BSS_ENTRY& e) { return e.IeDataLen <= MAX_VIE_LEN ? e.IeDataLen : MAX_VIE_LEN; }

ULONG ItemLength(const BSS_ENTRY& e) { return (kItemFixedLen + kFixedIesLen + IeLen(e) + 3) & ~3u; }

// The SSID shown for a hidden network: only while a WPA-class authentication has not yet secured the port.
UCHAR ShownSsidLen(PADAPTER pAd, const BSS_ENTRY& e) {
    const UCHAR len = e.SsidLen <= MAX_LEN_OF_SSID ? e.SsidLen : MAX_LEN_OF_SSID;
    if (e.bHidden == 0) return len;
    const PPORT pPort = pAd->PortList[0];
    const bool show =
        pPort != nullptr && pPort->PortCfg.AuthMode >= kAuthModeWpa && pAd->StaCfg.PortSecured != kPortSecured;
    return show ? len : 0;
}

void WriteItem(PADAPTER pAd, const BSS_ENTRY& e, ULONG Index, PUCHAR p) {
    const ULONG length = ItemLength(e);
    const UCHAR ssidLen = ShownSsidLen(pAd, e);
    KxPutLe32(p + 0, length);
    PlatformMoveMemory(p + 4, e.Bssid, MAC_ADDR_LEN);
    KxPutLe32(p + 12, ssidLen);
    PlatformMoveMemory(p + 16, e.Ssid, ssidLen);
    KxPutLe32(p + 48, e.Privacy != 0 ? 1 : 0);
    KxPutLe32(p + 52, static_cast<ULONG>(static_cast<LONG>(e.Rssi)));
    const UCHAR supLen = e.SupRateLen <= MAX_LEN_OF_SUPPORTED_RATES ? e.SupRateLen : MAX_LEN_OF_SUPPORTED_RATES;
    const UCHAR extLen = e.ExtRateLen <= MAX_LEN_OF_SUPPORTED_RATES ? e.ExtRateLen : MAX_LEN_OF_SUPPORTED_RATES;
    KxPutLe32(p + 56, Ndis5CommonBssNetworkType(e.Channel, e.SupRate, supLen, e.ExtRate, extLen));
    const ULONG khz = N5ChannelToDsConfig(e.Channel);
    KxPutLe32(p + 60, 32);  // Configuration.Length
    KxPutLe32(p + 64, e.BeaconPeriod);
    KxPutLe32(p + 68, e.AtimWin);
    KxPutLe32(p + 72, khz);  // the frequency-hopping part (16 bytes) stays zero
    KxPutLe32(p + 92, e.BssType == 1 ? 1 : 0);
    ULONG rates = 0;
    for (ULONG i = 0; i < supLen && rates < kRatesLen; i++) p[96 + rates++] = e.SupRate[i];
    for (ULONG i = 0; i < extLen && rates < kRatesLen; i++) p[96 + rates++] = e.ExtRate[i];
    KxPutLe32(p + 112, kFixedIesLen + IeLen(e));
    KxPutLe64(p + 116, e.TimeStamp);
    KxPutLe16(p + 124, e.BeaconPeriod);
    KxPutLe16(p + 126, e.CapabilityInfo);
    PlatformMoveMemory(p + kItemFixedLen + kFixedIesLen, e.IeData, IeLen(e));
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_OID,
             "BSS#%d - %.*s, Rssi=%d, Ch %d=%d Khz, Sup+Ext rate# = %d, BSSID = %02X:%02X:%02X:%02X:%02X:%02X\n", Index,
             ssidLen, reinterpret_cast<const char*>(e.Ssid), e.Rssi, e.Channel, khz, rates, e.Bssid[0], e.Bssid[1],
             e.Bssid[2], e.Bssid[3], e.Bssid[4], e.Bssid[5]);
}

}  // namespace

ULONG Ndis5CommonBssNetworkType(UCHAR Channel, const UCHAR* pSupRate, UCHAR SupRateLen, const UCHAR* pExtRate,
                                UCHAR ExtRateLen) {
    switch (MlmeSyncPeerRatesClassify(Channel, pSupRate, SupRateLen, pExtRate, ExtRateLen)) {
        case 2:
            return Channel > 14 ? 2 : 3;  // Ndis802_11OFDM5, Ndis802_11OFDM24
        case 3:
            return 3;
        default:
            return 1;  // Ndis802_11DS
    }
}

NDIS_STATUS Ndis5CommonBuildBssidList(PADAPTER pAd, PVOID pBuffer, ULONG BufferLength, ULONG* pBytesWritten,
                                      ULONG* pBytesNeeded) {
    *pBytesWritten = 0;
    *pBytesNeeded = 0;
    auto* pOut = static_cast<PUCHAR>(pBuffer);
    const PPORT pPort = pAd->PortList[0];
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_OID, "dwTimeExpired is %d\n",
             pPort != nullptr ? pPort->BssidRepositTime * 10000000u : 0);
    if (pOut != nullptr) PlatformZeroMemory(pOut, BufferLength);
    if (!NdisCommonBssRepositoryExists(pAd) || pPort == nullptr) return NDIS_STATUS_SUCCESS;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_OID, "Have newly Bss List!!!!!!!!!!!\n");
    NdisCommonMergeBssRepository(pAd, pPort);
    const BSS_REPOSIT_TABLE& repo = pAd->pNicCfg->RepositBssTable;
    UCHAR order[MAX_LEN_OF_BSS_TABLE];
    for (ULONG i = 0; i < MAX_LEN_OF_BSS_TABLE; i++) order[i] = static_cast<UCHAR>(i);
    NdisCommonBuildBssIndexBySignal(pAd, order);
    const ULONG stored = repo.BssNr < MAX_LEN_OF_BSS_TABLE ? repo.BssNr : MAX_LEN_OF_BSS_TABLE;
    const ULONG count = stored < kMaxItems ? stored : kMaxItems;
    if (pOut != nullptr && BufferLength >= 4) KxPutLe32(pOut, count);
    ULONG needed = 4;
    for (ULONG i = 0; i < count; i++) needed += ItemLength(repo.pBssEntry[order[i] < stored ? order[i] : i]);
    if (pOut == nullptr || BufferLength < needed) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_OID, "OutputBufferLength %d,  need length %d\n", BufferLength, needed);
        *pBytesNeeded = needed;
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    ULONG at = 4;
    for (ULONG i = 0; i < count; i++) {
        const BSS_ENTRY& e = repo.pBssEntry[order[i] < stored ? order[i] : i];
        WriteItem(pAd, e, i, pOut + at);
        at += ItemLength(e);
    }
    *pBytesWritten = needed;
    return NDIS_STATUS_SUCCESS;
}
