// Beacons and probe responses heard while the sync machine waits to join: the frame of the chosen network
// ends the wait. Its parameters go into MlmeAux and the port (rates cut to ours, the HT and VHT channel
// and width of the link, the agreed capabilities, EDCA), and the join is confirmed with the frame's
// transmitter address. Frames of other networks, and a hidden network's beacon, resend the join's probe
// request so that a network hiding its SSID answers with a probe response.
#include "driver/chip/calibration.h"
#include "driver/chip/phy_cfg.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/user_cfg.h"
#include "driver/mlme/bss_table.h"
#include "driver/mlme/sync.h"
#include "driver/mlme/sync_work.h"
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/link_metrics.h"
#include "driver/sta/sanity.h"
#include "platform/trace/trace.h"

namespace {

constexpr USHORT kCapPrivacy = 0x0010;
constexpr USHORT kCapJoinMask = 0x0533;
constexpr USHORT kHtCapIntolerant40 = 0x4000;
constexpr ULONG kFeature11nIntolerant = 0x1;
constexpr ULONG kFeature11nForce20 = 0x2;
constexpr ULONG kBaCap2040CoexistScanSup = 1u << 27;
constexpr UCHAR kExtCap2040Coexist = 0x01;
constexpr UCHAR kAdhocRatesCckOnly = 1;
constexpr UCHAR kAdhocRatesOfdmOnly = 2;
constexpr UCHAR kAdhocPeerJoined = 3;

// The join's confirmation: status, then the transmitter address of the frame that ended the wait.
struct __attribute__((packed)) JOIN_CONF_BODY {
    USHORT Status;
    UCHAR Addr2[MAC_ADDR_LEN];
};
static_assert(sizeof(JOIN_CONF_BODY) == 8);

bool HtPhyMode(UCHAR PhyMode) { return PhyMode >= PHY_11ABGN_MIXED && PhyMode <= PHY_11VHT5G_ONLY; }

bool P2pOn(PADAPTER pAd) {
    PPORT pP2p = MlmeSyncGetP2pPort(pAd, 0);
    return pP2p != nullptr && pP2p->P2PCfg.P2PDiscoProvState > P2P_DISABLE;
}

void CancelTimer(PLATFORM_TIMER* pTimer) {
    BOOLEAN cancelled = FALSE;
    PlatformCancelTimer(pTimer, &cancelled);
}

// Ends the wait: back to idle, the control machine told, the join's probe-request mark cleared.
void EndJoin(PADAPTER pAd, PPORT pPort, USHORT Status, const UCHAR* pAddr2) {
    CancelTimer(&pPort->Mlme.BeaconTimeoutTimer);
    pPort->Mlme.SyncMachine.CurrState = SYNC_IDLE;
    JOIN_CONF_BODY body{};
    body.Status = Status;
    PlatformMoveMemory(body.Addr2, pAddr2, MAC_ADDR_LEN);
    MlmeEnqueue(pAd, pPort, MLME_MACHINE_CNTL, KX2_JOIN_CONF, sizeof(body), &body);
    if (pPort->bStartJoin == 1) pPort->bStartJoin = 0;
}

// The join's saved probe request goes out again (a hidden network answers it with its SSID).
void ResendJoinProbeRequest(PADAPTER pAd, PPORT pPort) {
    const NIC_CFG* pNic = pAd->pNicCfg;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME,
             "re-send probe req for Hidden SSID pPort->bStartJoin = %d, pAd->pNicCfg->OutBufferForSendProbeReq = %p, "
             "pAd->pNicCfg->OutBufferForSendProbeReqLen = %d",
             pPort->bStartJoin, pNic != nullptr ? static_cast<const void*>(pNic->OutBufferForSendProbeReq) : nullptr,
             pNic != nullptr ? pNic->OutBufferForSendProbeReqLen : 0);
    if (pPort->bStartJoin != 1 || pNic == nullptr || pNic->OutBufferForSendProbeReq == nullptr) return;
    const ULONG len = pNic->OutBufferForSendProbeReqLen;
    if (len == 0 || len > MLME_BUFFER_SIZE) return;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "2 re-send probe req for Hidden SSID \n");
    PUCHAR pOut = nullptr;
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(32, __LINE__), reinterpret_cast<PVOID*>(&pOut)) != NDIS_STATUS_SUCCESS)
        return;
    PlatformMoveMemory(pOut, pNic->OutBufferForSendProbeReq, len);
    NdisCommonMiniportMMRequest(pAd, pOut, len, 0);  // it keeps a copy of its own
    MlmeFreeMemory(pAd, pOut);
}

// A rate set of the frame, cut to ours.
void TakeRates(PADAPTER pAd, const UCHAR* pFrom, UCHAR FromLen, PUCHAR pTo, PUCHAR pToLen) {
    const UCHAR len = FromLen <= MAX_LEN_OF_SUPPORTED_RATES ? FromLen : MAX_LEN_OF_SUPPORTED_RATES;
    PlatformMoveMemory(pTo, pFrom, len);
    *pToLen = len;
    MlmeFilterSupportedRates(pAd, pTo, pToLen);
}

// The rates the link may use. When none of the Supported Rates element is ours but some extended rates
// are, those move up (at most eight), so that what the association request offers is never empty.
// FALSE when no rate at all is shared.
bool KeepSharedRates(MLME_AUX& aux) {
    if (aux.SupRateLen != 0) return true;
    if (aux.ExtRateLen == 0) return false;
    const UCHAR up = aux.ExtRateLen < 8 ? aux.ExtRateLen : 8;
    PlatformMoveMemory(aux.SupRate, aux.ExtRate, up);
    aux.SupRateLen = up;
    const UCHAR rest = static_cast<UCHAR>(aux.ExtRateLen - up);
    for (UCHAR i = 0; i < rest; ++i) aux.ExtRate[i] = aux.ExtRate[up + i];
    aux.ExtRateLen = rest;
    return true;
}

// The channel and width of an HT link: 40 MHz around the secondary channel the network announces when its
// HT capabilities allow 40 MHz (below only from channel 3 up), else 20 MHz on the control channel.
struct LinkChannel {
    UCHAR Central;
    UCHAR Bw;
};
LinkChannel HtRule(UCHAR Control, UCHAR ExtOffset, bool Cap40) {
    if (Cap40 && Control > 2 && ExtOffset == EXTCHA_BELOW) return {static_cast<UCHAR>(Control - 2), BW_40};
    if (Cap40 && ExtOffset == EXTCHA_ABOVE) return {static_cast<UCHAR>(Control + 2), BW_40};
    return {Control, BW_20};
}

void ClearVht(MLME_AUX& aux) {
    PlatformZeroMemory(&aux.VhtCapability, sizeof(aux.VhtCapability));
    PlatformZeroMemory(&aux.VhtOperation, sizeof(aux.VhtOperation));
    aux.bVhtValid = 0;
}

// The channel and width of the link from the network's HT and VHT operation (the width itself is set at
// link up), and the 40 MHz intolerance of the join.
void DecideChannel(PADAPTER pAd, PPORT pPort, const PEER_BEACON_FIELDS& f) {
    const UCHAR offset = f.AddHtInfo.AddHtInfo & ADD_HT_INFO_EXT_CHAN_OFFSET_MASK;
    const bool cap40 = (f.HtCapability.HtCapInfo & HT_CAP_INFO_CHANNEL_WIDTH) != 0;
    const UCHAR control = pPort->Channel;
    if (pPort->CommonCfg.DesiredVhtPhy.bVhtEnable == 1 && f.bVhtCapable) {
        LinkChannel link{control, BW_20};
        if (f.VhtOpInfo.ChannelWidth == 1) {
            link = {f.VhtOpInfo.ChannelCenterFreqSeg1, BW_80};
            UCHAR location = 0;
            GetPrimaryChannelLocation(pAd, control, BW_80, link.Central, &location);
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s: primary channel location %d\n", __func__, location);
        } else if (f.VhtOpInfo.ChannelWidth == 0) {
            link = HtRule(control, offset, cap40);
        } else {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "ERROR!! unsupported VhtOpInfo.ChannelWidth(=%d)\n",
                     f.VhtOpInfo.ChannelWidth);
        }
        pPort->CentralChannel = link.Central;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s, LINE%d, pAd->MlmeAux.CentralChannel = %d, bandwidth=%d\n",
                 __func__, __LINE__, link.Central, link.Bw);
        return;
    }
    if (f.AddHtInfoLen == 0) return;
    const LinkChannel link = HtRule(control, offset, cap40);
    pPort->CentralChannel = link.Central;
    MultiChannelSetCentralCh(pAd, pPort, link.Central, offset, link.Bw == BW_40 ? 1 : 0);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s, LINE%d, pAd->MlmeAux.CentralChannel = %d, bandwidth=%d\n",
             __func__, __LINE__, link.Central, link.Bw);
    // Networks known to misbehave at 40 MHz (or an intolerant setting) keep the link at 20 MHz.
    const MLME_AUX& aux = pPort->MlmeAux;
    const bool recom40 = (f.AddHtInfo.AddHtInfo & ADD_HT_INFO_RECOM_WIDTH) != 0;
    const bool oddRates = aux.SupRateLen == 0 || (aux.SupRateLen == 1 && aux.SupRate[0] == 0xFF);
    const ULONG bss = BssTableSearch(pAd, pPort, &pAd->ScanTab, f.Bssid, f.Channel);
    const UCHAR cisco = bss < MAX_LEN_OF_BSS_TABLE ? pAd->ScanTab.BssEntry[bss].bIsCiscoAP : 0;
    if (Bw40AllowedOnBand(pAd, control) && f.BssType == BSS_TYPE_INFRASTRUCTURE && recom40 &&
        ((pAd->Feature11n & kFeature11nIntolerant) || cisco != 0 || oddRates)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "%s==>bConnectedToCiscoAp = %d, SupRateLen = %d, SupRate[0] = 0x%02x\n", __func__, cisco,
                 aux.SupRateLen, aux.SupRate[0]);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "%s==>HtCapability.HtCapInfo.ChannelWidth = %d, AddHtInfo.AddHtInfo.RecomWidth = %d, Feature11n = "
                 "0x%x\n",
                 __func__, cap40 ? 1 : 0, recom40 ? 1 : 0, pAd->Feature11n);
        pAd->Feature11n |= kFeature11nForce20;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "MlmeSyncPeerBeaconAtJoinAction HT===>Central Channel = %d, Control Channel = %d,  .\n",
             pPort->CentralChannel, pPort->Channel);
}

// HT (and VHT) on the link: the network's elements kept, our capabilities agreed with the peer entry.
// FALSE when a Wi-Fi Direct client's group has to move (the join ends without success).
bool AgreeHt(PADAPTER pAd, PPORT pPort, UCHAR Wcid, PMAC_TAB_ENTRY pEntry, const PEER_BEACON_FIELDS& f) {
    MLME_AUX& aux = pPort->MlmeAux;
    COMMON_CFG& cfg = pPort->CommonCfg;
    PlatformZeroMemory(&aux.HtCapability, sizeof(aux.HtCapability));
    aux.AddHtInfo = f.AddHtInfo;
    PlatformMoveMemory(aux.ExtCapInfo, f.ExtCapInfo, sizeof(aux.ExtCapInfo));
    if (cfg.BACapability & kBaCap2040CoexistScanSup) cfg.ExtCapIe[0] |= kExtCap2040Coexist;

    HT_CAPABILITY_IE entryHt;
    PlatformMoveMemory(&entryHt, pEntry->HtCapability, sizeof(entryHt));
    PlatformMoveMemory(entryHt.MCSSet, f.HtCapability.MCSSet, sizeof(entryHt.MCSSet));
    PlatformMoveMemory(pEntry->HtCapability, &entryHt, sizeof(entryHt));
    const PORT* pPort0 = pAd->PortList[0];
    if (pPort0 == nullptr || (pPort0->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED) == 0)
        PlatformMoveMemory(pAd->StaActive.SupportedHtPhy.MCSSet, f.HtCapability.MCSSet, 16);
    aux.HtCapabilityLen = SIZE_HT_CAP_IE;
    pAd->StaActive.SupportedHtPhy.bHtEnable = TRUE;
    pAd->StaActive.SupportedHtPhy.bPreNHt = (f.HtCapabilityLen == 0 && f.PreNHtCapabilityLen != 0) ? 1 : 0;

    DecideChannel(pAd, pPort, f);
    if (pAd->Feature11n & kFeature11nIntolerant) {
        aux.HtCapability.HtCapInfo |= kHtCapIntolerant40;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "2009 PF#1: MlmeSyncPeerBeaconAtJoinAction HT===>Intolerant40 ON\n");
    }
    ZPMPCheckHt(pAd, pPort, Wcid, &f.HtCapability, &f.AddHtInfo, f.bVhtCapable, &f.VhtCapability);
    ClearVht(aux);
    if (cfg.DesiredVhtPhy.bVhtEnable == 1) {
        ZPMPCheckVht(pAd, pPort, Wcid, f.bVhtCapable ? &f.VhtCapability : nullptr,
                     f.bVhtCapable ? &f.VhtOpInfo : nullptr);
    } else {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s-%d: VHT Disable(Adhoc)\n", __func__, __LINE__);
    }
    if (pPort->PortType == PORT_TYPE_P2P_CLIENT && !P2pDecideHtBw(pAd, pPort)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "Case 2: Resume group due to different central channel(%d %d).\n",
                 pPort->CentralChannel, pAd->PortList[0] != nullptr ? pAd->PortList[0]->CentralChannel : 0);
        P2pDown(pAd, pPort);
        P2pGotoScan(pAd, pPort, 0, 0);
        return false;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s!!!  ( MpduDensity=%d, MaxRAmpduFactor=%d,)\n", __func__,
             pEntry->MpduDensity, pEntry->MaxRAmpduFactor);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s!!!  ( BW=%d, MaxRAmpduFactor=%d,)\n", __func__,
             (aux.HtCapability.HtCapInfo & HT_CAP_INFO_CHANNEL_WIDTH) ? 1 : 0, pEntry->MaxRAmpduFactor);
    return true;
}

// No HT on the link. When only the ad hoc HT switch refused it the station's HT settings of a link in force
// stay; otherwise they go as well.
void NoHt(PADAPTER pAd, PPORT pPort, bool bOnlyAdhocRefused) {
    MLME_AUX& aux = pPort->MlmeAux;
    pPort->CentralChannel = pPort->Channel;
    PlatformZeroMemory(&aux.HtCapability, sizeof(aux.HtCapability));
    PlatformZeroMemory(&aux.AddHtInfo, sizeof(aux.AddHtInfo));
    ClearVht(aux);
    // A zeroed HT capability is never announced.
    aux.HtCapabilityLen = 0;
    if (bOnlyAdhocRefused) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s: HT Disable(Adhoc)\n", __func__);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s: VHT Disable(Adhoc)\n", __func__);
        return;
    }
    PlatformZeroMemory(pAd->StaActive.SupportedHtPhy.MCSSet, sizeof(pAd->StaActive.SupportedHtPhy.MCSSet));
    pAd->StaActive.SupportedHtPhy.bHtEnable = FALSE;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s: HT Disable\n", __func__);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s: VHT Disable\n", __func__);
}

// The network's EDCA set, QBSS load and QoS capability are kept for a QoS link.
void TakeEdca(PPORT pPort, const PEER_BEACON_FIELDS& f) {
    MLME_AUX& aux = pPort->MlmeAux;
    COMMON_CFG& cfg = pPort->CommonCfg;
    const bool qos = HtPhyMode(cfg.PhyMode) || cfg.bWmmCapable;
    const bool safeNoQos = pPort->bSafeModeEnabled && pPort->QosParams == 0;
    if (qos && !safeNoQos) {
        aux.APEdcaParm = f.EdcaParm;
        aux.APQbssLoad = f.QbssLoad;
        PlatformMoveMemory(aux.APQosCapability, QosCapabilityBytes(f), sizeof(aux.APQosCapability));
    } else {
        PlatformZeroMemory(&aux.APEdcaParm, sizeof(aux.APEdcaParm));
        PlatformZeroMemory(&aux.APQbssLoad, sizeof(aux.APQbssLoad));
        PlatformZeroMemory(aux.APQosCapability, sizeof(aux.APQosCapability));
    }
    if (safeNoQos) {
        cfg.bWmmCapable = FALSE;
        pPort->OpStatusFlags &= ~fOP_STATUS_WMM_INUSED;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "SYNC - EdcaParm.bValid=%d\n", aux.APEdcaParm.bValid);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "SYNC - after JOIN, SupRateLen=%d, ExtRateLen=%d\n",
             aux.SupRateLen, aux.ExtRateLen);
}

// The transmitter joins the station's list of ad hoc peers.
void RecordAdhocPeer(PADAPTER pAd, const UCHAR* pAddr2) {
    NdisAcquireSpinLock(&pAd->AdhocKeyLock);
    ADHOC_PEER_RECORD* rec = pAd->pAdhocPeerFree;
    if (rec != nullptr) {
        pAd->pAdhocPeerFree = rec->pNext;
        if (pAd->AdhocPeerFreeCount > 0) --pAd->AdhocPeerFreeCount;
        LARGE_INTEGER now;
        NdisGetCurrentSystemTime(&now);
        PlatformMoveMemory(rec->Addr, pAddr2, MAC_ADDR_LEN);
        rec->LastSeen = static_cast<ULONG>(now.QuadPart);
        rec->pNext = nullptr;
        ADHOC_PEER_RECORD** pp = &pAd->pAdhocPeerInUse;
        while (*pp != nullptr) pp = &(*pp)->pNext;
        *pp = rec;
    }
    NdisReleaseSpinLock(&pAd->AdhocKeyLock);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s: peer state %d recorded(%d)\n", __func__, kAdhocPeerJoined,
             rec != nullptr ? 1 : 0);
}

}  // namespace

bool Bw40AllowedOnBand(const ADAPTER* pAd, UCHAR Channel) {
    return (Channel > 14 ? pAd->HwCfg.NicConfig2.field.bDisableBW40ForA
                         : pAd->HwCfg.NicConfig2.field.bDisableBW40ForG) == 0;
}

void MlmeSyncFollowPowerConstraint(PADAPTER pAd, PPORT pPort, const PEER_BEACON_FIELDS& f) {
    if (pAd->bTpcEnable == 1 && f.MaxTxPowerLevel != TX_POWER_UNKNOWN) {
        pAd->bTxPowerLimited = MDSMCalculateMaxTxPower(pAd, static_cast<CHAR>(f.MaxTxPowerLevel),
                                                       static_cast<CHAR>(f.LocalPowerConstraint))
                                   ? 1
                                   : 0;
    } else {
        pAd->bTxPowerLimited = 0;
        pPort->CommonCfg.TxPowerLevel = pPort->CommonCfg.TxPowerDefault;
    }
}

CHAR MlmeSyncCandidateRssi(const ADAPTER* pAd, CHAR Rssi) {
    const LONG sum = static_cast<LONG>(Rssi) + static_cast<CHAR>(pAd->HwCfg.RssiToDbmDelta);
    return static_cast<CHAR>(sum < -128 ? -128 : (sum > 127 ? 127 : sum));
}

void MlmeSyncPeerBeaconAtJoinAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = MlmeSyncPortOfElem(pAd, Elem);
    if (pPort == nullptr || Elem->MsgLen < LENGTH_802_11) return;
    SyncWorkBuffers work(pAd);
    if (!work.Ok()) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME,
                 "MlmeSyncPeerBeaconAtJoinAction::Allocate memory size(=1024) failed\n");
        return;
    }
    PEER_BEACON_FIELDS f{};
    f.pVarIE = work.p[0];
    f.pBcnWscIE = work.p[1];
    f.pProbeRspWscIE = work.p[2];
    if (!MlmeSyncPeerBeaconAndProbeRspSanity(pAd, pPort, Elem->Msg, Elem->MsgLen, Elem->Channel, &f)) return;
    if (!GreywingAccepts(pAd, f.Ssid, f.SsidLen)) return;
    if (pAd->GreywingEnable) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "The specific AP: %.*s , was found in MlmeSyncPeerBeaconAtJoinAction!!\n", f.SsidLen,
                 reinterpret_cast<const char*>(f.Ssid));
    }
    MLME_AUX& aux = pPort->MlmeAux;
    COMMON_CFG& cfg = pPort->CommonCfg;
    const UCHAR subtype = (Elem->Msg[0] >> 4) & 0xF;

    // An IBSS whose rates do not fit the station's ad hoc mode.
    if (f.BssType == BSS_TYPE_INDEPENDENT) {
        const UCHAR cls = MlmeSyncPeerRatesClassify(f.Channel, f.SupRate, f.SupRateLen, f.ExtRate, f.ExtRateLen);
        const ULONG mode = pAd->StaCfg.AdhocMode;
        if ((mode == ADHOC_11G_ONLY && cls == kAdhocRatesCckOnly) || (mode == 0 && cls == kAdhocRatesOfdmOnly)) return;
    }
    const bool fromJoined = PlatformEqualMemory(f.Bssid, aux.Bssid, MAC_ADDR_LEN) != 0;
    if (P2pOn(pAd) && fromJoined && !P2pCheckManagedApBeacon(pAd, Elem, f.Bssid, &f)) return;

    const bool desired = fromJoined && f.SsidLen == aux.SsidLen && f.SsidLen <= MAX_LEN_OF_SSID &&
                         PlatformEqualMemory(f.Ssid, aux.Ssid, f.SsidLen);
    if (!desired) {
        ResendJoinProbeRequest(pAd, pPort);
        return;
    }

    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "SYNC - receive desired BEACON at JoinWaitBeacon... Channel = %d\n", f.Channel);
    CancelTimer(&pPort->Mlme.BeaconTimeoutTimer);
    const CHAR rssi[3] = {Elem->Rssi0, Elem->Rssi1, Elem->Rssi2};
    for (ULONG i = 0; i < 3; ++i) {
        pPort->RssiSample.LastRssi[i] = rssi[i];
        pPort->RssiSample.AvgRssi[i] = rssi[i];
        pPort->RssiSample.AvgRssiX8[i] = static_cast<SHORT>(rssi[i] * 8);
    }
    pPort->bLimitTxRateTable = 0;

    ULONG idx = BssTableSearchWithSsid(&pAd->ScanTab, f.Bssid, f.Ssid, f.SsidLen, f.Channel);
    if (idx == BSS_NOT_FOUND) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "SYNC - JoinWaitBeacon ... Beacon is not in BssTab, BssNr = %d; Add this entry \n",
                 pAd->ScanTab.BssNr);
        MlmeSyncPeerBeaconAtScanAction(pAd, Elem);
        idx = BssTableSearchWithSsid(&pAd->ScanTab, f.Bssid, f.Ssid, f.SsidLen, f.Channel);
    }
    USHORT capability = f.CapabilityInfo;
    if (aux.SsidLen != 0 && idx < MAX_LEN_OF_BSS_TABLE) {
        BSS_ENTRY& e = pAd->ScanTab.BssEntry[idx];
        if ((f.CapabilityInfo & kCapPrivacy) && !(e.CapabilityInfo & kCapPrivacy)) e.CapabilityInfo |= kCapPrivacy;
        capability = e.CapabilityInfo;
        if (subtype == SUBTYPE_BEACON) e.bHidden = SsidNamesNetwork(f.Ssid, f.SsidLen) ? 0 : 1;
    } else if (aux.SsidLen == 0) {
        PlatformMoveMemory(aux.Ssid, f.Ssid, f.SsidLen);
        aux.SsidLen = f.SsidLen;
    }

    PlatformMoveMemory(aux.Bssid, f.Bssid, MAC_ADDR_LEN);
    aux.CapabilityInfo = capability & kCapJoinMask;
    aux.BssType = f.BssType;
    aux.BeaconPeriod = f.BeaconPeriod;
    aux.AtimWin = f.AtimWin;
    aux.CfpPeriod = f.CfParm.CfpPeriod;
    aux.CfpMaxDuration = f.CfParm.CfpMaxDuration;
    aux.QuorinIeFlags = f.QuorinIeFlags;
    pPort->Channel = f.Channel;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "[%s %d]Channel=%d\n", __func__, __LINE__, pPort->Channel);
    TakeRates(pAd, f.SupRate, f.SupRateLen, aux.SupRate, &aux.SupRateLen);
    TakeRates(pAd, f.ExtRate, f.ExtRateLen, aux.ExtRate, &aux.ExtRateLen);
    if (pPort->Ch14BOnly && f.Channel == 14) {
        aux.SupRateLen = aux.SupRateLen < 4 ? aux.SupRateLen : 4;
        aux.ExtRateLen = 0;
        f.HtCapabilityLen = 0;
        f.PreNHtCapabilityLen = 0;
    }
    if (!KeepSharedRates(aux)) {
        // Not one rate in common: an association request would carry an empty Supported Rates element.
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s: no rate shared with %02x:%02x:%02x:%02x:%02x:%02x\n", __func__,
                 f.Bssid[0], f.Bssid[1], f.Bssid[2], f.Bssid[3], f.Bssid[4], f.Bssid[5]);
        EndJoin(pAd, pPort, MLME_JOIN_FAILED, f.Addr2);
        return;
    }
    aux.NewExtChannelOffset = f.NewExtChannelOffset;
    aux.HtCapabilityLen = f.HtCapabilityLen;

    // The peer entry: the group owner's on a Wi-Fi Direct client port, else the port's peer-AP entry.
    const bool p2pClient = pPort->PortType == PORT_TYPE_P2P_CLIENT;
    const UCHAR wcid = p2pClient ? P2pGetClientWcid(pAd, pPort) : MacTabGetWcidByRole(pPort, ROLE_WLANIDX_AP);
    const PORT* pPort0 = pAd->PortList[0];
    const bool legacyForced = p2pClient && pPort0 != nullptr &&
                              (pPort0->OpStatusFlags & (fOP_STATUS_MEDIA_CONNECTED | fOP_STATUS_INFRA_ON)) ==
                                  (fOP_STATUS_MEDIA_CONNECTED | fOP_STATUS_INFRA_ON) &&
                              !pAd->StaActive.SupportedHtPhy.bHtEnable;
    if (legacyForced)
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s: P2pClient keeps legacy mode as the same as InfraSta\n",
                 __func__);
    PMAC_TAB_ENTRY pEntry = wcid < MAX_LEN_OF_MAC_TABLE ? MacTabFindEntryByWcid(pPort, wcid) : nullptr;
    if (pEntry == nullptr) {
        // Without the peer's entry the link cannot be set up: the join ends now instead of waiting.
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "Entry is NULL  Wcid = %d\n", wcid);
        EndJoin(pAd, pPort, MLME_JOIN_FAILED, f.Addr2);
        return;
    }

    const bool frameHt = f.HtCapabilityLen != 0 || f.PreNHtCapabilityLen != 0;
    const bool phyHt = HtPhyMode(cfg.PhyMode);
    const bool htAllowed = f.BssType != BSS_TYPE_INDEPENDENT || pAd->StaCfg.bAdhocNMode;
    if (frameHt && phyHt && htAllowed && !legacyForced) {
        if (!AgreeHt(pAd, pPort, wcid, pEntry, f)) {
            EndJoin(pAd, pPort, MLME_JOIN_FAILED, f.Addr2);
            return;
        }
    } else {
        NoHt(pAd, pPort, frameHt && phyHt && !legacyForced);
    }

    ZPMPUpdateMlmeRate(pAd, pPort->Channel);
    TakeEdca(pPort, f);
    if (f.BssType == BSS_TYPE_INDEPENDENT) {
        pAd->AdhocCreator = 0;
        pAd->AdhocJoiner = 1;
    }
    MlmeSyncFollowPowerConstraint(pAd, pPort, f);
    const ULONG bodyLen = Elem->MsgLen - LENGTH_802_11;
    pAd->AssocBeaconLen = static_cast<USHORT>(bodyLen < ASSOC_FRAME_BUFFER_SIZE ? bodyLen : ASSOC_FRAME_BUFFER_SIZE);
    PlatformMoveMemory(pAd->AssocBeaconBody, Elem->Msg + LENGTH_802_11, pAd->AssocBeaconLen);

    if (f.BssType == BSS_TYPE_INDEPENDENT) {
        RecordAdhocPeer(pAd, f.Addr2);
        pPort->OpStatusFlags =
            (pPort->OpStatusFlags | fOP_STATUS_ADHOC_ON | fOP_STATUS_MEDIA_CONNECTED) & ~fOP_STATUS_INFRA_ON;
        pPort->CurrentPhyId = MlmeInfoGetCurrentPhyIdx(pAd, pPort->Channel);
    }
    EndJoin(pAd, pPort, MLME_SUCCESS, f.Addr2);
}
