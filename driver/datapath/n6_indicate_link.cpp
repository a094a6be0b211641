// pennoc's indications outside the connection sequence: link state with the link speed, link quality, the
// PHY (radio) state and the TKIP MIC failure. The link speed, link state, link quality and PHY state go to
// PlatformIndicateStatusEx directly (also while the adapter halts); the TKIP failure takes the status path
// with its halt filter.
//
// Callers: the one-second work, link up and the association machine, the SoftAP, the NIC power-state
// request and the radio switch, the receive checks (TKIP, at DISPATCH_LEVEL). No lock: the last indicated
// values are written without one, and a race only repeats or skips one indication.
#include "driver/chip/phy_cfg.h"
#include "driver/datapath/datapath.h"
#include "driver/frame/port.h"
#include "driver/linkext/vht.h"
#include "driver/security/cipher_key.h"
#include "driver/sta/link_metrics.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG64 kRateUnit = 500000;  // bit/s of one rate-table unit
constexpr ULONG64 k11Mbps = 11000000;
constexpr ULONG64 k54Mbps = 54000000;
constexpr ULONG64 k150Mbps = 150000000;
constexpr ULONG64 k300Mbps = 300000000;
constexpr ULONG64 k450Mbps = 450000000;
constexpr ULONG64 kRcvLinkSpeed = 600000000;
constexpr UCHAR kPhy11B = 1;
constexpr UCHAR kPhy11G = 4;
constexpr UCHAR kPhyFirstHt = 5;
constexpr UCHAR kPhyLastHt = 12;
constexpr ULONG kWep40 = 1, kWep104 = 5, kWep = 0x101;  // DOT11_CIPHER_ALGORITHM
constexpr ULONG kVhtMcs = 7;

// LinkSpeedHtTable is the HT part of LinkRateTable (entries 0-255), LinkSpeedVhtTable its VHT part.
ULONG64 LinkSpeedHtTable(ULONG Index) {
    return Index < LINK_RATE_TABLE_VHT_BASE ? kRateUnit * LinkRateTable[Index] : 0;
}
ULONG64 LinkSpeedVhtEntry(ULONG Index) {
    return Index < NUM_RATE_ENTRIES_OF_VHT_RATE_TABLE ? LinkRateTable[LINK_RATE_TABLE_VHT_BASE + Index] : 0;
}

ULONG TxPath(const ADAPTER* pAd) { return pAd->HwCfg.AntCfgNic.field.TxPath; }
ULONG RxPath(const ADAPTER* pAd) { return pAd->HwCfg.AntCfgNic.field.RxPath; }

// The VHT speed of the port's highest transmit rate (MCS 7; two streams when two receive paths are used).
ULONG64 VhtSpeed(PADAPTER pAd, const PORT* pPort) {
    const ULONG* pMax = &pPort->CommonCfg.MaxPhyCfg;
    ULONG idx = GetVhtRateTableIdx(pAd, READ_PHY_CFG_BW(pAd, pMax), RxPath(pAd) == 2 ? 1 : 0,
                                   READ_PHY_CFG_SHORT_GI(pAd, pMax), kVhtMcs);
    if (idx != 0 && LinkSpeedVhtEntry(idx) == 0) --idx;  // a rate the standard does not define: the one below
    return kRateUnit * LinkSpeedVhtEntry(idx);
}

// The HT speed of the port's highest transmit rate (MCS 15 with two or more receive paths, else MCS 7).
ULONG64 HtSpeedFromMax(PADAPTER pAd, const PORT* pPort) {
    const ULONG* pMax = &pPort->CommonCfg.MaxPhyCfg;
    const ULONG idx =
        16 + READ_PHY_CFG_BW(pAd, pMax) * 16 + READ_PHY_CFG_SHORT_GI(pAd, pMax) * 32 + (RxPath(pAd) >= 2 ? 15 : 7);
    return LinkSpeedHtTable(idx);
}

ULONG HtDesiredTerms(const PORT* pPort) {
    const DESIRED_HT_PHY& ht = pPort->CommonCfg.DesiredHtPhy;
    return (ht.HtChannelWidth & 0x3) * 16 + (ht.ShortGIfor40 & 0x1) * 32;
}

ULONG64 LegacySpeed(const PORT* pPort) { return pPort->CommonCfg.MaxTxRate < 4 ? k11Mbps : k54Mbps; }

// Group owner or driver SoftAP (subtypes 3 and 4): the best rate the port offers; Current when the transmit
// path count is not one the table has.
ULONG64 ApOfferedSpeed(PADAPTER pAd, const PORT* pPort, ULONG64 Current) {
    if (pPort->CommonCfg.DesiredVhtPhy.bVhtEnable == 1) return VhtSpeed(pAd, pPort);
    switch (TxPath(pAd)) {
        case 1:
            return k150Mbps;
        case 2:
            return LinkSpeedHtTable(31 + HtDesiredTerms(pPort));
        case 3:
            return LinkSpeedHtTable(87 + HtDesiredTerms(pPort));
        default:
            return Current;
    }
}

ULONG64 HtOrVhtFromMax(PADAPTER pAd, const PORT* pPort) {
    return pPort->CommonCfg.DesiredVhtPhy.bVhtEnable == 1 ? VhtSpeed(pAd, pPort) : HtSpeedFromMax(pAd, pPort);
}

bool LegacyOnlyAp(const PORT* pPort) {
    const bool wep =
        pPort->PortCfg.WepStatus == kWep40 || pPort->PortCfg.WepStatus == kWep104 || pPort->PortCfg.WepStatus == kWep;
    const bool tkip = pPort->PairCipherAlg == CIPHER_TKIP || pPort->PairCipherAlg == CIPHER_TKIP_NO_MIC;
    return (pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP && pPort->CommonCfg.PhyMode <= kPhy11G) ||
           (pPort->ProhibitTKIPonHT && (wep || tkip));
}

ULONG64 SpeedMode0(PADAPTER pAd, PPORT pPort) {
    ULONG64 s = 0;
    if (pPort->PortSubtype <= 1) {
        const ULONG word = pAd->StaCfg.BssType == 2 ? pPort->CommonCfg.TxPhyCfg : pPort->LastTxRate;
        s = MlmeInfoGetLinkSpeed(pAd, pPort, word);
    } else if (LegacyOnlyAp(pPort)) {
        s = pPort->CommonCfg.PhyMode == kPhy11B ? k11Mbps : k54Mbps;
    } else if (pPort->CommonCfg.DesiredVhtPhy.bVhtEnable == 1) {
        s = VhtSpeed(pAd, pPort);
    } else {
        const ULONG base = TxPath(pAd) == 1 ? 23 : TxPath(pAd) == 3 ? 87 : 31;
        s = LinkSpeedHtTable(base + HtDesiredTerms(pPort));
    }
    if (pPort->Ch14BOnly && pPort->Channel == 14) s = k11Mbps;
    return s;
}

bool IsApSubtype(const PORT* pPort) {
    return pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP || pPort->PortSubtype == PORTSUBTYPE_P2PGO;
}

ULONG64 SpeedMode1(PADAPTER pAd, PPORT pPort, ULONG64 Current) {
    if (IsApSubtype(pPort)) return ApOfferedSpeed(pAd, pPort, Current);
    if (pPort->PortType == PORT_TYPE_EXT_AP) {
        const UCHAR mode = pPort->CommonCfg.PhyMode;
        return mode >= kPhyFirstHt && mode <= kPhyLastHt ? HtSpeedFromMax(pAd, pPort) : LegacySpeed(pPort);
    }
    if (pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON) {
        if (pAd->StaCfg.bAdhocNMode && (pAd->StaActive.SupportedHtPhy.bHtEnable == 1 || pAd->AdhocCreator))
            return HtOrVhtFromMax(pAd, pPort);
        return pPort->bAdhocPeerCck && !pPort->bAdhocPeerOfdm ? k11Mbps : k54Mbps;
    }
    if (pAd->StaActive.SupportedHtPhy.bHtEnable == 1) return HtOrVhtFromMax(pAd, pPort);
    return LegacySpeed(pPort);
}

// NDIS_STATUS_LINK_STATE, always connected and full duplex, for the port number.
void IndicateLinkState(PADAPTER pAd, ULONG PortNumber, ULONG64 XmitSpeed, ULONG64 RcvSpeed) {
    NDIS_LINK_STATE state;
    PlatformZeroMemory(&state, sizeof(state));
    state.Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
    state.Header.Revision = NDIS_LINK_STATE_REVISION_1;
    state.Header.Size = sizeof(state);
    state.MediaConnectState = MediaConnectStateConnected;
    state.MediaDuplexState = MediaDuplexStateFull;
    state.XmitLinkSpeed = XmitSpeed;
    state.RcvLinkSpeed = RcvSpeed;
    NDIS_STATUS_INDICATION ind;
    N6InitStatusIndication(&ind, pAd, PortNumber, NDIS_STATUS_LINK_STATE, nullptr, &state, sizeof(state));
    PlatformIndicateStatusEx(pAd, &ind);
}

// The DOT11_PHY_TYPE at index Id of the supported-PHY list; unknown outside the list.
ULONG SupportedPhyType(const ADAPTER* pAd, ULONG Id) {
    const DOT11_SUPPORTED_PHY_TYPES* pList = pAd->pSupportedPhyTypes;
    const ULONG head = offsetof(DOT11_SUPPORTED_PHY_TYPES, dot11PHYType);
    if (pList == nullptr || pAd->SupportedPhyTypesSize < head) return dot11_phy_type_unknown;
    const ULONG room = (pAd->SupportedPhyTypesSize - head) / sizeof(DOT11_PHY_TYPE);
    if (Id >= pList->uNumOfEntries || Id >= room) return dot11_phy_type_unknown;
    return pList->dot11PHYType[Id];
}

// The RSSI the link quality reports: 0 for an access-point port, else the chains' average.
LONG LinkRssi(const ADAPTER* pAd, const PORT* pPort) {
    if (pPort->PortSubtype != PORTSUBTYPE_STA) return 0;
    const CHAR* avg = pPort->RssiSample.AvgRssi;
    switch (TxPath(pAd)) {
        case 3:
            return static_cast<CHAR>((avg[0] + avg[1] + avg[2]) / 3);
        case 2:
            return static_cast<CHAR>((avg[0] + avg[1]) >> 1);
        default:
            return avg[0];
    }
}

}  // namespace

void N6PlatformIndicateNewLinkSpeed(PADAPTER pAd, ULONG PortIndex, UCHAR Ignored) {
    (void)Ignored;
    PPORT pPort = PortIndex < MAX_NUM_OF_PORTS ? pAd->PortList[PortIndex] : nullptr;
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_LINK, "Link speed: no port %u\n", PortIndex);
        return;
    }
    ULONG64 s = pPort->LastIndicatedLinkSpeed;
    switch (pAd->LinkSpeedStatus) {
        case 0:
            s = SpeedMode0(pAd, pPort);
            break;
        case 1:
            s = SpeedMode1(pAd, pPort, s);
            break;
        case 2:
            s = IsApSubtype(pPort) ? ApOfferedSpeed(pAd, pPort, s)
                                   : MlmeInfoGetLinkSpeed(pAd, pPort, pPort->LinkPhyCfg);
            break;
        default:
            break;
    }
    if (s == pPort->LastIndicatedLinkSpeed) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "Link speed of port %u: %llu bit/s\n", PortIndex,
             static_cast<unsigned long long>(s));
    IndicateLinkState(pAd, PortIndex, s, kRcvLinkSpeed);
    pPort->LastIndicatedLinkSpeed = s;
}

void N6PlatformIndicateLinkState(PADAPTER pAd) {
    ULONG64 xmit = k11Mbps;
    switch (SupportedPhyType(pAd, pAd->ActivePhyId)) {
        case dot11_phy_type_ofdm:
        case dot11_phy_type_erp:
            xmit = k54Mbps;
            break;
        case dot11_phy_type_ht:
            xmit = TxPath(pAd) == 3 ? k450Mbps : TxPath(pAd) == 2 ? k300Mbps : k150Mbps;
            break;
        default:
            break;
    }
    IndicateLinkState(pAd, NDIS_DEFAULT_PORT_NUMBER, xmit, 0);
}

void N6PlatformIndicateLinkQuality(PADAPTER pAd, ULONG PortIndex) {
    PPORT pPort = PortIndex < MAX_NUM_OF_PORTS ? pAd->PortList[PortIndex] : nullptr;
    if (pPort == nullptr) return;
    const ULONG quality = MlmeInfoRssiToPercent(pAd, LinkRssi(pAd, pPort));
    if (MlmeInfoPercentToBars(pPort->LastLinkQuality) == MlmeInfoPercentToBars(quality)) return;

    constexpr ULONG kHead = sizeof(DOT11_LINK_QUALITY_PARAMETERS);
    constexpr ULONG kSize = kHead + sizeof(DOT11_LINK_QUALITY_ENTRY);
    static_assert(kSize == 19);
    UCHAR payload[kSize] = {};
    DOT11_LINK_QUALITY_PARAMETERS head{};
    head.Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
    head.Header.Revision = DOT11_STATUS_PARAMETERS_REVISION_1;
    head.Header.Size = sizeof(head);
    head.uLinkQualityListSize = 1;
    head.uLinkQualityListOffset = kHead;
    DOT11_LINK_QUALITY_ENTRY entry{};
    PlatformMoveMemory(entry.PeerMacAddr, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
    entry.ucLinkQuality = static_cast<UCHAR>(quality);
    PlatformMoveMemory(payload, &head, kHead);
    PlatformMoveMemory(payload + kHead, &entry, sizeof(entry));
    pPort->LastLinkQuality = static_cast<UCHAR>(quality);

    NDIS_STATUS_INDICATION ind;
    N6InitStatusIndication(&ind, pAd, PortIndex, NDIS_STATUS_DOT11_LINK_QUALITY, nullptr, payload, kSize);
    PlatformIndicateStatusEx(pAd, &ind);
}

void N6PlatformIndicateCurrentPhyPowerState(PADAPTER pAd, ULONG PortNumber, ULONG PhyId) {
    if (pAd->SwRadio == pAd->LastIndicatedSwRadio && pAd->HwRadio == pAd->LastIndicatedHwRadio &&
        pAd->OnTestingWHQL == 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "PHY state unchanged (sw %u hw %u)\n", pAd->SwRadio,
                 pAd->HwRadio);
        return;
    }
    DOT11_PHY_STATE_PARAMETERS p{};
    p.Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
    p.Header.Revision = DOT11_STATUS_PARAMETERS_REVISION_1;
    p.Header.Size = sizeof(p);
    p.uPhyId = PhyId;
    p.bHardwarePhyState = pAd->HwRadio;
    p.bSoftwarePhyState = pAd->SwRadio;
    pAd->LastIndicatedSwRadio = pAd->SwRadio;
    pAd->LastIndicatedHwRadio = pAd->HwRadio;
    NDIS_STATUS_INDICATION ind;
    N6InitStatusIndication(&ind, pAd, PortNumber, NDIS_STATUS_DOT11_PHY_STATE_CHANGED, nullptr, &p, sizeof(p));
    PlatformIndicateStatusEx(pAd, &ind);
}

void N6PlatformIndicateTkipMicFailure(PADAPTER pAd, const UCHAR* pPeer, ULONG KeyIndex, UCHAR bDefaultKey) {
    PPORT pPort = pAd->PortList[0];
    if (pPort == nullptr || pPeer == nullptr) return;
    DOT11_TKIP_MIC_FAILURE_PARAMETERS p{};
    p.Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
    p.Header.Revision = DOT11_STATUS_PARAMETERS_REVISION_1;
    p.Header.Size = sizeof(p);
    p.bDefaultKeyFailure = bDefaultKey;
    p.uKeyIndex = KeyIndex;
    PlatformMoveMemory(p.PeerMac, pPeer, MAC_ADDR_LEN);
    PlatformIndicateDot11Status(pAd, pPort, NDIS_STATUS_DOT11_TKIP_MIC_FAILURE, nullptr, &p, sizeof(p));
}
