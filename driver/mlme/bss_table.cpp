// The BSS table: searches, insertion and refresh of a network from a beacon or probe response, removal.
#include "driver/mlme/bss_table.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_memory.h"
#include "driver/sta/ie_parse.h"
#include "driver/sta/sanity.h"
#include "driver/wps/wps.h"
#include "platform/trace/trace.h"

namespace {

bool SameBand(UCHAR a, UCHAR b) { return (a <= 14) == (b <= 14); }

bool SameMac(const UCHAR* a, const UCHAR* b) { return PlatformEqualMemory(a, b, 6) == 1; }

bool AllZero(const UCHAR* p, ULONG len) {
    for (ULONG i = 0; i < len; ++i)
        if (p[i] != 0) return false;
    return true;
}

bool SameSsid(const UCHAR* a, UCHAR aLen, const UCHAR* b, UCHAR bLen) {
    return aLen == bLen && aLen <= MAX_LEN_OF_SSID && PlatformEqualMemory(a, b, aLen) == 1;
}

constexpr UCHAR kDirectPrefix[7] = {'D', 'I', 'R', 'E', 'C', 'T', '-'};

// A full table: at most this many entries per filling are taken over by a stronger network, which must be
// heard at least this much above the weakest entry.
constexpr UCHAR kBssShareSlots = 32;
constexpr LONG kBssShareMarginDb = 3;

bool IsZeroMac(const UCHAR* p) { return AllZero(p, 6); }

ULONG ValidCount(const BSS_TABLE* pTab) {
    return pTab->BssNr < MAX_LEN_OF_BSS_TABLE ? pTab->BssNr : MAX_LEN_OF_BSS_TABLE;
}

// The first entry with this BSSID on the band of the channel.
ULONG SearchSameBand(BSS_TABLE* pTab, const UCHAR* pBssid, UCHAR Channel) {
    const ULONG n = ValidCount(pTab);
    for (ULONG i = 0; i < n; ++i) {
        const BSS_ENTRY& e = pTab->BssEntry[i];
        if (SameBand(e.Channel, Channel) && SameMac(e.Bssid, pBssid)) return i;
    }
    return BSS_NOT_FOUND;
}

template <size_t N>
void CopyBounded(UCHAR (&dst)[N], const void* pSrc, ULONG len) {
    if (pSrc == nullptr) return;
    PlatformMoveMemory(dst, pSrc, len < N ? len : N);
}

// The 40 MHz centre channel from the HT Operation element's primary channel and secondary offset.
UCHAR CentralChannelOf(const BSS_ENTRY& e, UCHAR Channel) {
    const UCHAR c = e.AddHtInfo.ControlChan;
    const UCHAR s = e.AddHtInfo.AddHtInfo & 0x03;
    const bool w = (reinterpret_cast<const UCHAR*>(&e.HtCapability)[0] & HT_CAP_INFO_CHANNEL_WIDTH) != 0;
    UCHAR central = Channel;
    if (c > 2 && s == EXTCHA_BELOW && w)
        central = static_cast<UCHAR>(c - 2);
    else if (s == EXTCHA_ABOVE && w)
        central = static_cast<UCHAR>(c + 2);
    if (w && (c == 13 || c == 12)) {
        central = c == 13 ? 11 : 10;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME,
                 "--> ControlChannel = %d, ExtChanOffset = %d, CentralChannel = %d.\n", c, s, central);
    }
    return central;
}

// What the port wants of a network: the one it is joined to, the one it is joining (MlmeAux), the one it last
// joined, or a network of the operating system's desired SSID.
struct PortWants {
    const UCHAR* Joined;  // null while no link is up
    const UCHAR* JoiningBssid;
    const UCHAR* JoiningSsid;
    UCHAR JoiningSsidLen;
    const UCHAR* LastBssid;
    const UCHAR* DesiredSsid;
    UCHAR DesiredSsidLen;
};

PortWants WantsOf(PPORT pPort) {
    const MLME_AUX& aux = pPort->MlmeAux;
    PortWants w{};
    if ((pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED) != 0) w.Joined = pPort->PortCfg.Bssid;
    if (!IsZeroMac(aux.Bssid)) w.JoiningBssid = aux.Bssid;
    if (aux.SsidLen != 0 && aux.SsidLen <= MAX_LEN_OF_SSID) {
        w.JoiningSsid = aux.Ssid;
        w.JoiningSsidLen = aux.SsidLen;
    }
    if (!IsZeroMac(pPort->LastBssid)) w.LastBssid = pPort->LastBssid;
    const DOT11_SSID& d = pPort->PortCfg.DesiredSSID;
    if (d.uSSIDLength != 0 && d.uSSIDLength <= MAX_LEN_OF_SSID) {
        w.DesiredSsid = d.ucSSID;
        w.DesiredSsidLen = static_cast<UCHAR>(d.uSSIDLength);
    }
    return w;
}

// The network the port is joined to or joining, by its BSSID.
bool IsOwnNetwork(const PortWants& w, const UCHAR* pBssid) {
    return (w.Joined != nullptr && SameMac(pBssid, w.Joined)) ||
           (w.JoiningBssid != nullptr && SameMac(pBssid, w.JoiningBssid));
}

// A network some profile of the port asks for.
bool MatchesProfile(const PortWants& w, const UCHAR* pBssid, const UCHAR* pSsid, UCHAR SsidLen) {
    if (IsOwnNetwork(w, pBssid) || (w.LastBssid != nullptr && SameMac(pBssid, w.LastBssid))) return true;
    if (pSsid == nullptr || SsidLen == 0) return false;
    return (w.JoiningSsid != nullptr && SameSsid(pSsid, SsidLen, w.JoiningSsid, w.JoiningSsidLen)) ||
           (w.DesiredSsid != nullptr && SameSsid(pSsid, SsidLen, w.DesiredSsid, w.DesiredSsidLen));
}

// The weakest entry that matches no profile; with bOwnOnly, failing that, the weakest that is not the
// port's own network (a flood under the desired SSID never keeps the network being joined out).
ULONG WeakestStranger(const BSS_TABLE* pTab, const PortWants& w, bool bOwnOnly) {
    ULONG weakest = BSS_NOT_FOUND;
    for (ULONG i = 0; i < MAX_LEN_OF_BSS_TABLE; ++i) {
        const BSS_ENTRY& e = pTab->BssEntry[i];
        if (MatchesProfile(w, e.Bssid, e.Ssid, e.SsidLen)) continue;
        if (weakest == BSS_NOT_FOUND || e.Rssi < pTab->BssEntry[weakest].Rssi) weakest = i;
    }
    if (weakest != BSS_NOT_FOUND || !bOwnOnly) return weakest;
    for (ULONG i = 0; i < MAX_LEN_OF_BSS_TABLE; ++i) {
        const BSS_ENTRY& e = pTab->BssEntry[i];
        if (IsOwnNetwork(w, e.Bssid)) continue;
        if (weakest == BSS_NOT_FOUND || e.Rssi < pTab->BssEntry[weakest].Rssi) weakest = i;
    }
    return weakest;
}

// The slot a new network takes in a full table, or BSS_NOT_FOUND:
// - a network a profile of the port asks for (joined, being joined, last joined, or of the desired SSID)
//   takes the slot of the weakest entry that matches no profile; the network joined or being joined, when
//   every entry matches a profile, the weakest other one's. A table filled by strangers (forged beacons
//   too) never keeps the wanted network out;
// - otherwise a network heard on its own channel at least kBssShareMarginDb above the weakest stranger
//   takes that entry's slot, at most kBssShareSlots times per filling of the table, so that a table filled
//   by many networks still lets the strongest in without turning over completely.
// An entry a profile asks for is never taken over by a stranger.
ULONG FullTableSlot(PPORT pPort, BSS_TABLE* pTab, const UCHAR* pBssid, const UCHAR* pSsid, UCHAR SsidLen, CHAR Rssi,
                    UCHAR Trusted) {
    const PortWants w = WantsOf(pPort);
    if (MatchesProfile(w, pBssid, pSsid, SsidLen)) {
        const ULONG slot = WeakestStranger(pTab, w, IsOwnNetwork(w, pBssid));
        if (slot < MAX_LEN_OF_BSS_TABLE) pTab->BssOverwriteIdx = static_cast<UCHAR>(slot);
        return slot;
    }
    if (Trusted != 1 || pTab->BssShareTaken >= kBssShareSlots) return BSS_NOT_FOUND;
    const ULONG weakest = WeakestStranger(pTab, w, false);
    if (weakest == BSS_NOT_FOUND || static_cast<LONG>(Rssi) < pTab->BssEntry[weakest].Rssi + kBssShareMarginDb)
        return BSS_NOT_FOUND;
    pTab->BssShareTaken++;
    return weakest;
}

}  // namespace

void BssTableInit(BSS_TABLE* pTab) {
    if (pTab == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s(), null pointer \n", __func__);
        return;
    }
    pTab->BssNr = 0;
    pTab->BssOverwriteIdx = 0;
    pTab->BssShareTaken = 0;
    PlatformZeroMemory(pTab->BssEntry, sizeof(pTab->BssEntry));
}

void BssTableClearSecondary(PADAPTER pAd) {
    if (pAd == nullptr || pAd->pNicCfg == nullptr) return;
    BSS_REPOSIT_TABLE& reposit = pAd->pNicCfg->RepositBssTable;
    if (reposit.pBssEntry == nullptr) return;
    PlatformZeroMemory(reposit.pBssEntry, sizeof(BSS_ENTRY) * MAX_LEN_OF_BSS_TABLE);
    PlatformZeroMemory(reposit.SidePair, sizeof(reposit.SidePair));
}

ULONG BssTableSearchByBssid(BSS_TABLE* pTab, const UCHAR* pBssid) {
    if (pTab == nullptr || pBssid == nullptr) return BSS_NOT_FOUND;
    const ULONG n = ValidCount(pTab);
    for (ULONG i = 0; i < n; ++i)
        if (SameMac(pTab->BssEntry[i].Bssid, pBssid)) return i;
    return BSS_NOT_FOUND;
}

ULONG BssTableSearchWithSsid(BSS_TABLE* pTab, const UCHAR* pBssid, const UCHAR* pSsid, UCHAR SsidLen, UCHAR Channel) {
    if (pTab == nullptr || pBssid == nullptr || SsidLen > MAX_LEN_OF_SSID) return BSS_NOT_FOUND;
    const ULONG n = ValidCount(pTab);
    for (ULONG i = 0; i < n; ++i) {
        const BSS_ENTRY& e = pTab->BssEntry[i];
        if (SameBand(e.Channel, Channel) && SameMac(e.Bssid, pBssid) && SameSsid(e.Ssid, e.SsidLen, pSsid, SsidLen))
            return i;
    }
    return BSS_NOT_FOUND;
}

ULONG BssTableSearchForUpdate(BSS_TABLE* pTab, const UCHAR* pBssid, const UCHAR* pSsid, UCHAR SsidLen, UCHAR Channel) {
    if (pTab == nullptr || pBssid == nullptr || SsidLen > MAX_LEN_OF_SSID) return BSS_NOT_FOUND;
    const bool offeredHidden = pSsid == nullptr || AllZero(pSsid, SsidLen);
    const bool offeredDirect = pSsid != nullptr && SsidLen >= sizeof(kDirectPrefix) &&
                               PlatformEqualMemory(pSsid, kDirectPrefix, sizeof(kDirectPrefix)) == 1;
    const ULONG n = ValidCount(pTab);
    for (ULONG i = 0; i < n; ++i) {
        const BSS_ENTRY& e = pTab->BssEntry[i];
        if (!SameBand(e.Channel, Channel) || !SameMac(e.Bssid, pBssid)) continue;
        const UCHAR storedLen = e.SsidLen <= MAX_LEN_OF_SSID ? e.SsidLen : MAX_LEN_OF_SSID;
        if ((pSsid != nullptr && SameSsid(e.Ssid, e.SsidLen, pSsid, SsidLen)) || offeredHidden || offeredDirect ||
            AllZero(e.Ssid, storedLen))
            return i;
    }
    return BSS_NOT_FOUND;
}

ULONG BssTableSearch(PADAPTER pAd, PPORT pPort, BSS_TABLE* pTab, const UCHAR* pBssid, UCHAR Channel) {
    if (pTab == nullptr || pBssid == nullptr) return BSS_NOT_FOUND;
    if (pPort != nullptr && pPort->WscControl.WscState == 2 && pPort->WscControl.WscStatus == 3) {
        const ULONG mode = pPort->WscControl.WscMode;
        ULONG index = BSS_NOT_FOUND;
        bool searched = true;
        if (mode == WSC_PBC_MODE)
            WscPBCModeAPSearch(pAd, pPort, pTab, &index);
        else if (mode == WSC_PIN_MODE || mode == WSC_PIN_MODE_USER_SPEC || mode == WSC_PIN_MODE_REGISTRA_SPEC)
            WscPINModeAPSearch(pAd, pPort, pTab, &index);
        else
            searched = false;
        if (searched && pPort->WscControl.WscBssTab.BssNr == 1 && index < MAX_LEN_OF_BSS_TABLE) {
            const BSS_ENTRY& e = pTab->BssEntry[index];
            return index < ValidCount(pTab) && SameBand(e.Channel, Channel) && SameMac(e.Bssid, pBssid) ? index
                                                                                                        : BSS_NOT_FOUND;
        }
    }
    return SearchSameBand(pTab, pBssid, Channel);
}

ULONG BssTableSetEntry(PADAPTER pAd, PPORT pPort, BSS_TABLE* pTab, const UCHAR* pBssid, const UCHAR* pSsid,
                       UCHAR SsidLen, UCHAR BssType, USHORT BeaconPeriod, const CF_PARM* pCfParm, USHORT AtimWin,
                       USHORT CapabilityInfo, const UCHAR* pSupRate, UCHAR SupRateLen, const UCHAR* pExtRate,
                       UCHAR ExtRateLen, const HT_CAPABILITY_IE* pHtCapability, const VHT_CAP_IE* pVhtCapability,
                       const VHT_OP_IE* pVhtOperation, const ADD_HT_INFO_IE* pAddHtInfo, UCHAR HtCapabilityLen,
                       UCHAR AddHtInfoLen, UCHAR NewExtChanOffset, UCHAR Channel, CHAR Rssi, ULONGLONG TimeStamp,
                       const EDCA_PARM* pEdcaParm, const UCHAR* pQosCapability, const QBSS_LOAD_PARM* pQbssLoad,
                       USHORT BeaconWscIeLen, const UCHAR* pBeaconWscIe, USHORT ProbeRspWscIeLen,
                       const UCHAR* pProbeRspWscIe, USHORT IeDataLen, const UCHAR* pIeData, UCHAR UpdateRssi) {
    // An SSID longer than 32 bytes is never stored, nor a group-addressed BSSID (no network has one, and none
    // may be merged into or joined).
    if (pPort == nullptr || pTab == nullptr || pBssid == nullptr || SsidLen > MAX_LEN_OF_SSID) return BSS_NOT_FOUND;
    if ((pBssid[0] & 0x01) != 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "%s: group-addressed BSSID not stored\n", __func__);
        return BSS_NOT_FOUND;
    }
    ULONG idx = BssTableSearchForUpdate(pTab, pBssid, pSsid, SsidLen, Channel);
    if (idx == BSS_NOT_FOUND) {
        // The same BSSID with another SSID on this band: the entry takes the new name. An entry of the
        // other band is another network and stays as it is.
        idx = SearchSameBand(pTab, pBssid, Channel);
        if (idx != BSS_NOT_FOUND && pSsid != nullptr) {
            BSS_ENTRY& e = pTab->BssEntry[idx];
            PlatformZeroMemory(e.Ssid, e.SsidLen <= MAX_LEN_OF_SSID ? e.SsidLen : MAX_LEN_OF_SSID);
            PlatformMoveMemory(e.Ssid, pSsid, SsidLen);
        }
    }
    if (idx == BSS_NOT_FOUND) {
        if (pTab->BssNr < MAX_LEN_OF_BSS_TABLE) {
            idx = pTab->BssNr;
        } else {
            idx = FullTableSlot(pPort, pTab, pBssid, pSsid, SsidLen, Rssi, UpdateRssi);
            if (idx >= MAX_LEN_OF_BSS_TABLE) return BSS_NOT_FOUND;
            // Nothing of the network that held the slot stays (SSID, security and WPS elements).
            PlatformZeroMemory(&pTab->BssEntry[idx], sizeof(BSS_ENTRY));
        }
    }
    if (idx >= MAX_LEN_OF_BSS_TABLE) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s: BSS entry not found %d\n", __func__, idx);
        return BSS_NOT_FOUND;
    }
    BssEntrySet(pAd, pPort, &pTab->BssEntry[idx], pBssid, pSsid, SsidLen, BssType, BeaconPeriod, pCfParm, AtimWin,
                CapabilityInfo, pSupRate, SupRateLen, pExtRate, ExtRateLen, pHtCapability, pVhtCapability,
                pVhtOperation, pAddHtInfo, HtCapabilityLen, AddHtInfoLen, NewExtChanOffset, Channel, Rssi, TimeStamp,
                pEdcaParm, pQosCapability, pQbssLoad, BeaconWscIeLen, pBeaconWscIe, ProbeRspWscIeLen, pProbeRspWscIe,
                IeDataLen, pIeData, UpdateRssi);
    if (idx == pTab->BssNr) pTab->BssNr++;
    return idx;
}

void BssEntrySet(PADAPTER, PPORT pPort, BSS_ENTRY* pBss, const UCHAR* pBssid, const UCHAR* pSsid, UCHAR SsidLen,
                 UCHAR BssType, USHORT BeaconPeriod, const CF_PARM* pCfParm, USHORT AtimWin, USHORT CapabilityInfo,
                 const UCHAR* pSupRate, UCHAR SupRateLen, const UCHAR* pExtRate, UCHAR ExtRateLen,
                 const HT_CAPABILITY_IE* pHtCapability, const VHT_CAP_IE* pVhtCapability,
                 const VHT_OP_IE* pVhtOperation, const ADD_HT_INFO_IE* pAddHtInfo, UCHAR HtCapabilityLen,
                 UCHAR AddHtInfoLen, UCHAR NewExtChanOffset, UCHAR Channel, CHAR Rssi, ULONGLONG TimeStamp,
                 const EDCA_PARM* pEdcaParm, const UCHAR* pQosCapability, const QBSS_LOAD_PARM* pQbssLoad,
                 USHORT BeaconWscIeLen, const UCHAR* pBeaconWscIe, USHORT ProbeRspWscIeLen, const UCHAR* pProbeRspWscIe,
                 USHORT IeDataLen, const UCHAR* pIeData, UCHAR UpdateRssi) {
    if (pBss == nullptr || pPort == nullptr || pBssid == nullptr) return;
    PlatformMoveMemory(pBss->Bssid, pBssid, 6);
    // A hidden SSID never erases a known one.
    if (pSsid != nullptr && SsidLen >= 1 && SsidLen <= MAX_LEN_OF_SSID && !AllZero(pSsid, SsidLen)) {
        PlatformZeroMemory(pBss->Ssid, sizeof(pBss->Ssid));
        PlatformMoveMemory(pBss->Ssid, pSsid, SsidLen);
        pBss->SsidLen = SsidLen;
    }
    pBss->BssType = BssType;
    pBss->BeaconPeriod = BeaconPeriod;
    if (BssType == BSS_TYPE_INFRASTRUCTURE) {
        if (pCfParm != nullptr && pCfParm->bValid) {
            pBss->CfpCount = pCfParm->CfpCount;
            pBss->CfpPeriod = pCfParm->CfpPeriod;
            pBss->CfpMaxDuration = pCfParm->CfpMaxDuration;
            pBss->CfpDurRemaining = pCfParm->CfpDurRemaining;
        }
    } else {
        pBss->AtimWin = AtimWin;
    }
    pBss->CapabilityInfo = CapabilityInfo;
    pBss->Privacy = (CapabilityInfo & 0x0010) ? 1 : 0;
    const UCHAR supLen = SupRateLen <= MAX_LEN_OF_SUPPORTED_RATES ? SupRateLen : MAX_LEN_OF_SUPPORTED_RATES;
    const UCHAR extLen = ExtRateLen <= MAX_LEN_OF_SUPPORTED_RATES ? ExtRateLen : MAX_LEN_OF_SUPPORTED_RATES;
    CopyBounded(pBss->SupRate, pSupRate, supLen);
    pBss->SupRateLen = supLen;
    CopyBounded(pBss->ExtRate, pExtRate, extLen);
    pBss->ExtRateLen = extLen;
    const UCHAR htLen = HtCapabilityLen <= SIZE_HT_CAP_IE ? HtCapabilityLen : SIZE_HT_CAP_IE;
    const UCHAR addHtLen = AddHtInfoLen <= SIZE_ADD_HT_INFO_IE ? AddHtInfoLen : SIZE_ADD_HT_INFO_IE;
    if (pHtCapability != nullptr) PlatformMoveMemory(&pBss->HtCapability, pHtCapability, htLen);
    if (pAddHtInfo != nullptr) PlatformMoveMemory(&pBss->AddHtInfo, pAddHtInfo, addHtLen);
    pBss->NewExtChanOffset = NewExtChanOffset;
    pBss->Channel = Channel;
    pBss->CentralChannel = Channel;
    pBss->bWscApSetupLocked = 0;
    if (UpdateRssi == 1 || pBss->Rssi == 0) pBss->Rssi = Rssi;
    pBss->TimeStamp = TimeStamp;
    LARGE_INTEGER now;
    NdisGetCurrentSystemTime(&now);
    pBss->LastBeaconRxTime = static_cast<ULONGLONG>(now.QuadPart);
    pBss->bValid = 1;

    // The WSC elements: a frame without one leaves the stored element as it was.
    if (BeaconWscIeLen != 0 && pBeaconWscIe != nullptr) {
        pBss->BeaconWscIeLen = BeaconWscIeLen <= MAX_WSC_IE_LEN ? BeaconWscIeLen : MAX_WSC_IE_LEN;
        PlatformMoveMemory(pBss->BeaconWscIe, pBeaconWscIe, pBss->BeaconWscIeLen);
    }
    if (ProbeRspWscIeLen != 0 && pProbeRspWscIe != nullptr) {
        pBss->ProbeRspWscIeLen = ProbeRspWscIeLen <= MAX_WSC_IE_LEN ? ProbeRspWscIeLen : MAX_WSC_IE_LEN;
        PlatformMoveMemory(pBss->ProbeRspWscIe, pProbeRspWscIe, pBss->ProbeRspWscIeLen);
    }
    if (pBss->ProbeRspWscIeLen != 0)
        WscReadApAttributes(pBss->ProbeRspWscIe, pBss->ProbeRspWscIeLen, &pBss->WscApVersion2,
                            &pBss->bWscApSetupLocked);
    else if (pBss->BeaconWscIeLen != 0)
        WscReadApAttributes(pBss->BeaconWscIe, pBss->BeaconWscIeLen, &pBss->WscApVersion2, &pBss->bWscApSetupLocked);

    // The element block: a shorter block of a later frame leaves the longer one, except during WPS.
    if (IeDataLen == 0 || pIeData == nullptr) {
        pBss->IeDataLen = 0;
    } else if (IeDataLen > pBss->IeDataLen || pPort->WscControl.WscState != 0) {
        pBss->IeDataLen = IeDataLen <= MAX_VIE_LEN ? IeDataLen : MAX_VIE_LEN;
        PlatformMoveMemory(pBss->IeData, pIeData, pBss->IeDataLen);
    }

    if (IsHtPhyMode(pPort->CommonCfg.PhyMode) && htLen != 0 && pHtCapability != nullptr) {
        pBss->HtCapabilityLen = htLen;
        PlatformMoveMemory(&pBss->HtCapability, pHtCapability, htLen);
        if (addHtLen != 0 && pAddHtInfo != nullptr) {
            pBss->AddHtInfoLen = addHtLen;
            PlatformMoveMemory(&pBss->AddHtInfo, pAddHtInfo, addHtLen);
            pBss->CentralChannel = CentralChannelOf(*pBss, Channel);
        } else {
            pBss->AddHtInfoLen = 0;
        }
    } else {
        pBss->HtCapabilityLen = 0;
    }

    if (pPort->CommonCfg.DesiredVhtPhy.bVhtEnable == 1) {
        PlatformZeroMemory(&pBss->VhtCapability, sizeof(pBss->VhtCapability));
        PlatformZeroMemory(&pBss->VhtOperation, sizeof(pBss->VhtOperation));
        if (pVhtCapability != nullptr) PlatformMoveMemory(&pBss->VhtCapability, pVhtCapability, SIZE_OF_VHT_CAP_IE);
        if (pVhtOperation != nullptr) PlatformMoveMemory(&pBss->VhtOperation, pVhtOperation, SIZE_OF_VHT_OP_IE);
        const bool none = AllZero(reinterpret_cast<const UCHAR*>(&pBss->VhtCapability), SIZE_OF_VHT_CAP_IE) ||
                          AllZero(reinterpret_cast<const UCHAR*>(&pBss->VhtOperation), SIZE_OF_VHT_OP_IE);
        pBss->bVhtCapable = none ? 0 : 1;
    }

    BssCipherParse(pBss);

    if (pEdcaParm != nullptr)
        PlatformMoveMemory(&pBss->EdcaParm, pEdcaParm, sizeof(pBss->EdcaParm));
    else
        pBss->EdcaParm.bValid = FALSE;
    if (pQosCapability != nullptr)
        PlatformMoveMemory(pBss->QosCapability, pQosCapability, sizeof(pBss->QosCapability));
    else
        pBss->QosCapability[0] = 0;
    if (pQbssLoad != nullptr)
        PlatformMoveMemory(&pBss->QbssLoad, pQbssLoad, sizeof(pBss->QbssLoad));
    else
        pBss->QbssLoad.bValid = FALSE;
    if (BeaconWscIeLen != 0 || ProbeRspWscIeLen != 0) pBss->bWscIeSeen = 1;
}

void BssTableRemoveEntry(BSS_TABLE* pTab, const UCHAR* pBssid, UCHAR Channel) {
    if (pTab == nullptr || pBssid == nullptr) return;
    const ULONG n = ValidCount(pTab);
    for (ULONG i = 0; i < n; ++i) {
        if (pTab->BssEntry[i].Channel != Channel || !SameMac(pTab->BssEntry[i].Bssid, pBssid)) continue;
        for (ULONG j = i; j + 1 < n; ++j)
            PlatformMoveMemory(&pTab->BssEntry[j], &pTab->BssEntry[j + 1], sizeof(BSS_ENTRY));
        PlatformZeroMemory(&pTab->BssEntry[n - 1], sizeof(BSS_ENTRY));
        pTab->BssNr = static_cast<UCHAR>(n - 1);
        pTab->BssShareTaken = 0;  // no longer full: the share starts again at the next filling
        return;
    }
}

void BssTableDeleteEntryByChannel(PADAPTER pAd, BSS_TABLE* pTab, UCHAR Channel) {
    if (pAd == nullptr || pTab == nullptr) return;
    const PPORT pPort0 = pAd->PortList[0];
    const bool connected = pPort0 != nullptr && (pPort0->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED) != 0;
    ULONG i = 0;
    while (i < ValidCount(pTab)) {
        BSS_ENTRY& e = pTab->BssEntry[i];
        if (connected && SameBand(e.Channel, Channel) && SameMac(e.Bssid, pPort0->PortCfg.Bssid) &&
            SameSsid(e.Ssid, e.SsidLen, pPort0->PortCfg.Ssid, pPort0->PortCfg.SsidLen)) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME,
                     "%s: Skip the associated BSS entry, BSSID = %02X:%02X:%02X:%02X:%02X:%02X, SSID = %c%c%c..., "
                     "Channel = %d\n",
                     __func__, e.Bssid[0], e.Bssid[1], e.Bssid[2], e.Bssid[3], e.Bssid[4], e.Bssid[5], e.Ssid[0],
                     e.Ssid[1], e.Ssid[2], e.Channel);
            ++i;
        } else if (e.Channel == Channel) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME,
                     "%s: Remove BSS entry, BSSID = %02X:%02X:%02X:%02X:%02X:%02X, SSID = %c%c%c..., Channel = %d\n",
                     __func__, e.Bssid[0], e.Bssid[1], e.Bssid[2], e.Bssid[3], e.Bssid[4], e.Bssid[5], e.Ssid[0],
                     e.Ssid[1], e.Ssid[2], e.Channel);
            UCHAR bssid[6];
            PlatformMoveMemory(bssid, e.Bssid, 6);
            BssTableRemoveEntry(pTab, bssid, Channel);
        } else {
            ++i;
        }
    }
}
