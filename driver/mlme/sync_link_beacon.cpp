// Beacons and probe responses while the sync machine is idle: how a station follows the network it belongs
// to. A frame of the port's BSSID or SSID refreshes the candidate table and the time of the last beacon; a
// frame of the joined access point also carries the link's settings (short slot, b/g and HT protection,
// EDCA, the 20/40 MHz width, a channel switch) and its traffic indication, which decides between a PS-Poll,
// staying awake for group frames and dozing until the next DTIM. Frames of other networks are ignored here
// (only a scan records them); the ad hoc half runs in MlmeSyncAdhocPeerBeacon.
//
// A channel switch is taken only from the joined access point's own frames: the link goes down, the port's
// queued MLME work and the scan tables are dropped, and the move to the announced channel runs from the
// port's ChannelSwitchTimer a second later, so that the MLME handler never stalls.
#include "driver/chip/calibration.h"
#include "driver/chip/channel_switch.h"
#include "driver/chip/edca.h"
#include "driver/chip/phy_cfg.h"
#include "driver/chip/protection.h"
#include "driver/chip/radio_power.h"
#include "driver/datapath/datapath.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/bss_table.h"
#include "driver/mlme/sync.h"
#include "driver/mlme/sync_beacon_memo.h"
#include "driver/mlme/sync_work.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/ie_parse.h"
#include "driver/sta/sta_services.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace.h"

namespace {

constexpr USHORT kCapShortSlot = 0x0400;
constexpr UCHAR kErpNonErpPresent = 0x01;
constexpr UCHAR kErpUseProtection = 0x02;
constexpr UCHAR kErpBarkerPreamble = 0x04;
constexpr UCHAR kProtectMaskAll = 63;            // b/g and HT protection kinds
constexpr UCHAR kProtectMaskHt = 60;             // HT protection kinds only
constexpr UCHAR kHighestCckRate = 3;             // legacy rate index 11 Mb/s
constexpr ULONG kP2pConnectStateOperating = 29;  // an operating Wi-Fi Direct client
constexpr ULONG kP2pStatusClientUp = 0x4;        // bit of the Wi-Fi Direct status word
constexpr ULONG kDrasticRoamingOn = 1u << 28;    // bit of the fast-roaming settings word
constexpr ULONG kDrasticRoamingMinTransfers = 50;
constexpr ULONG kChannelSwitchDelayMs = 1000;

ULONGLONG Now() {
    LARGE_INTEGER t;
    KeQuerySystemTime(&t);
    return static_cast<ULONGLONG>(t.QuadPart);
}

bool SameMac(const UCHAR* a, const UCHAR* b) { return PlatformEqualMemory(a, b, MAC_ADDR_LEN) == 1; }

bool IsP2pClientPort(const PORT* pPort) { return pPort->PortType == PORT_TYPE_P2P_CLIENT; }

// The port belongs to a BSS: linked (or in an IBSS) under an individual, non-zero BSSID.
bool HasOwnBss(const PORT* pPort) {
    const UCHAR* b = pPort->PortCfg.Bssid;
    const bool zero = (b[0] | b[1] | b[2] | b[3] | b[4] | b[5]) == 0;
    const ULONG linked = fOP_STATUS_INFRA_ON | fOP_STATUS_ADHOC_ON | fOP_STATUS_MEDIA_CONNECTED;
    return (pPort->OpStatusFlags & linked) != 0 && !zero && (b[0] & 0x01) == 0;
}

// The entry of the port's access point (the group owner's on a Wi-Fi Direct client port).
PMAC_TAB_ENTRY ApEntryOf(PADAPTER pAd, PPORT pPort) {
    if (IsP2pClientPort(pPort)) return MacTabFindEntryByWcid(pPort, P2pGetClientWcid(pAd, pPort));
    return MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
}

// A power-state change left the port reconnecting to the network it had (the saved BSS is its target) and
// the resume count-down still runs: beacons only tell when the target was last heard.
bool ResumeReconnectPending(const ADAPTER* pAd, const PORT* pPort) {
    return pPort->bSavedBssValid && pAd->TrackInfo.CountDownFromS3S4 != 0 &&
           (pPort->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_ADHOC_ON)) == 0;
}

ULONG SetEntry(PADAPTER pAd, PPORT pPort, BSS_TABLE* pTab, const PEER_BEACON_FIELDS& f, UCHAR Channel, CHAR Rssi,
               UCHAR HtLen, UCHAR Trusted) {
    return BssTableSetEntry(
        pAd, pPort, pTab, f.Bssid, f.Ssid, f.SsidLen, f.BssType, f.BeaconPeriod, &f.CfParm, f.AtimWin, f.CapabilityInfo,
        f.SupRate, f.SupRateLen, f.ExtRate, f.ExtRateLen, &f.HtCapability, &f.VhtCapability, &f.VhtOpInfo, &f.AddHtInfo,
        HtLen, f.AddHtInfoLen, f.NewExtChannelOffset, Channel, Rssi, f.TimeStamp, &f.EdcaParm, QosCapabilityBytes(f),
        &f.QbssLoad, f.BcnWscIELen, f.pBcnWscIE, f.ProbeRspWscIELen, f.pProbeRspWscIE, f.VarIELen, f.pVarIE, Trusted);
}

void ResumeReconnectBeacon(PADAPTER pAd, PPORT pPort, const PEER_BEACON_FIELDS& f, UCHAR Channel, CHAR Rssi,
                           UCHAR HtLen) {
    BSS_ENTRY& target = pPort->SavedBssEntry;
    if (SameMac(f.Bssid, target.Bssid)) {
        target.LastBeaconRxTime = Now();
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "[080821]%s, receive beacon for roaming...\n", __func__);
        return;
    }
    if (f.SsidLen != pPort->PortCfg.SsidLen || !PlatformEqualMemory(f.Ssid, pPort->PortCfg.Ssid, f.SsidLen)) return;
    // Another access point of the network becomes the target: the saved entry describes it from now on.
    BssEntrySet(pAd, pPort, &target, f.Bssid, f.Ssid, f.SsidLen, f.BssType, f.BeaconPeriod, &f.CfParm, f.AtimWin,
                f.CapabilityInfo, f.SupRate, f.SupRateLen, f.ExtRate, f.ExtRateLen, &f.HtCapability, &f.VhtCapability,
                &f.VhtOpInfo, &f.AddHtInfo, HtLen, f.AddHtInfoLen, f.NewExtChannelOffset, Channel, Rssi, f.TimeStamp,
                &f.EdcaParm, QosCapabilityBytes(f), &f.QbssLoad, f.BcnWscIELen, f.pBcnWscIE, f.ProbeRspWscIELen,
                f.pProbeRspWscIE, f.VarIELen, f.pVarIE, 1);
    target.LastBeaconRxTime = Now();
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "[080821]MlmeSyncPeerBeacon, receive same ssid beacon for roaming...\n");
}

// The joined access point announced a channel switch: the link ends here and the port moves later.
void ChannelSwitchAnnounced(PADAPTER pAd, PPORT pPort, UCHAR NewChannel) {
    AsicSwitchChannel(pPort, pPort->Channel, pPort->CentralChannel, pPort->BBPCurrentBW, FALSE);
    MlmeCntLinkDown(pPort, FALSE);
    // The port's queued work belongs to the old link; other ports' work stays queued in its order.
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_MLME_RESTARTING);
    MlmeQueueDropPortElements(pAd, pPort);
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_MLME_RESTARTING);
    BssTableInit(&pAd->ScanTab);
    BssTableClearSecondary(pAd);
    pPort->Mlme.CsaNewChannel = NewChannel;
    PlatformSetTimer(pPort, &pPort->Mlme.ChannelSwitchTimer, kChannelSwitchDelayMs);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s - link down, moving to channel %d in %u ms\n", __func__,
             NewChannel, kChannelSwitchDelayMs);
}

// Short slot, b/g protection and the non-ERP mark from the access point's capability and ERP byte.
void FollowErp(PADAPTER pAd, PPORT pPort, const PEER_BEACON_FIELDS& f) {
    const BOOLEAN shortSlot =
        (pPort->CommonCfg.bUseShortSlotTime && (f.CapabilityInfo & kCapShortSlot) != 0) ? TRUE : FALSE;
    const BOOLEAN shortSlotInUse = (pPort->OpStatusFlags & fOP_STATUS_SHORT_SLOT_INUSED) ? TRUE : FALSE;
    if (shortSlot != shortSlotInUse) AsicSetSlotTime(pAd, pPort, shortSlot, pPort->Channel);

    const ULONG policy = pPort->CommonCfg.UseBGProtection;
    const bool bgWanted = pPort->Channel <= 14 && (policy == 1 || (policy == 0 && (f.Erp & kErpUseProtection) != 0));
    const bool bgInUse = (pAd->OpStatusFlags & fOP_STATUS_BG_PROTECTION_INUSED) != 0;
    if (pPort->CommonCfg.MaxTxRate > kHighestCckRate && bgWanted != bgInUse) {
        const USHORT htInfo2 = pPort->MlmeAux.AddHtInfo.AddHtInfo2;
        const USHORT mode = htInfo2 & ADD_HT_INFO2_OPERATION_MODE_MASK;
        const UCHAR nonGf = (htInfo2 & ADD_HT_INFO2_NON_GF_PRESENT) ? 1 : 0;
        if (bgWanted) {
            pAd->OpStatusFlags |= fOP_STATUS_BG_PROTECTION_INUSED;
            AsicUpdateProtect(pAd, mode, kProtectMaskAll, FALSE, nonGf);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "SYNC - Turn On BG Protection \n");
        } else {
            pAd->OpStatusFlags &= ~(fOP_STATUS_BG_PROTECTION_INUSED | fOP_STATUS_NON_ERP_PRESENT);
            AsicUpdateProtect(pAd, mode, kProtectMaskAll, TRUE, nonGf);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "SYNC - Turn Off BG Protection \n");
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "SYNC - AP changed B/G protection to %d\n", bgWanted ? 1 : 0);
    }
    if ((pAd->OpStatusFlags & fOP_STATUS_BG_PROTECTION_INUSED) && (f.Erp & kErpNonErpPresent))
        pAd->OpStatusFlags |= fOP_STATUS_NON_ERP_PRESENT;
}

// HT protection: the operation mode and non-greenfield bit of the access point's HT operation.
void FollowHtProtection(PADAPTER pAd, PPORT pPort, const PEER_BEACON_FIELDS& f) {
    if (f.AddHtInfoLen == 0) return;
    constexpr USHORT kBits = ADD_HT_INFO2_OPERATION_MODE_MASK | ADD_HT_INFO2_NON_GF_PRESENT;
    ADD_HT_INFO_IE& mine = pPort->MlmeAux.AddHtInfo;
    const USHORT theirs = f.AddHtInfo.AddHtInfo2 & kBits;
    if ((mine.AddHtInfo2 & kBits) == theirs) return;
    mine.AddHtInfo2 = static_cast<USHORT>((mine.AddHtInfo2 & ~kBits) | theirs);
    const USHORT mode = theirs & ADD_HT_INFO2_OPERATION_MODE_MASK;
    const UCHAR nonGf = (theirs & ADD_HT_INFO2_NON_GF_PRESENT) ? 1 : 0;
    AsicUpdateProtect(pAd, mode, kProtectMaskHt, FALSE, nonGf);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "SYNC - AP change to OperaionMode = %d,  NonGfPresent = %d\n",
             mode, nonGf);
}

// EDCA: a new parameter set is taken only when its update count moved; the QBSS load and the QoS capability
// are taken from every beacon.
void FollowEdca(PADAPTER pAd, PPORT pPort, const PEER_BEACON_FIELDS& f) {
    if ((pPort->OpStatusFlags & fOP_STATUS_WMM_INUSED) && f.EdcaParm.bValid &&
        f.EdcaParm.EdcaUpdateCount != pPort->EdcaParm.EdcaUpdateCount) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "SYNC - AP change EDCA parameters(from %d to %d)\n",
                 pPort->EdcaParm.EdcaUpdateCount, f.EdcaParm.EdcaUpdateCount);
        AsicSetEdcaParm(pAd, pPort, &f.EdcaParm, TRUE);
    }
    // The link's copies (link up took them from the join) follow the access point's latest beacon.
    pPort->APQbssLoad = f.QbssLoad;
    PlatformMoveMemory(pPort->APQosCapability, QosCapabilityBytes(f), sizeof(pPort->APQosCapability));
}

// The limited transmit-rate table was built for the access point's MCS set: when the first two bytes of
// the set it announces change, the mark goes so that the table is built again.
void FollowMcsSet(PPORT pPort, const PEER_BEACON_FIELDS& f) {
    if (!pPort->bLimitTxRateTable || f.HtCapabilityLen == 0) return;
    const UCHAR* link = pPort->pAd->StaActive.SupportedHtPhy.MCSSet;
    if (f.HtCapability.MCSSet[0] == link[0] && f.HtCapability.MCSSet[1] == link[1]) return;
    pPort->bLimitTxRateTable = 0;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s: if Supported MCS change, should re-create LimitTxRateTable\n",
             __func__);
}

// After a width change: the 20/40 coexistence state starts again and a concurrent SoftAP restarts on the
// new settings.
void AfterWidthChange(PADAPTER pAd, PPORT pPort) {
    pPort->CommonCfg.BSSCoexist2040 &= ~0xFFu;
    MlmeClearScanChannelRecords(pAd, pPort);
    MlmeSyncMarkBgChannels(pAd);
    PPORT pP2p = MlmeSyncGetP2pPort(pAd, 0);
    const bool discoveryOff = pP2p == nullptr || pP2p->P2PCfg.P2PDiscoProvState == P2P_DISABLE;
    if (!pPort->SoftAP.bAPStart || pAd->NumberOfPorts < 2 || !discoveryOff) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "SYNC - -bChangeBW. Prepare to restart AP\n");
    PPORT pAp = MlmeSyncGetApPort(pAd);
    if (pAp == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "AP port is NULL\n");
        return;
    }
    APStop(pAd, pAp);
    APStartUp(pAd, pAp);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "[%s][LINE_%d] Parameters are changed, restart SoftAP @ port %d...\n", __func__, __LINE__,
             pAp->PortNumber);
}

// The link's width follows the access point's HT operation: 40 → 20 MHz without re-tuning, 20 → 40 MHz
// onto the announced secondary channel; not while the port holds its width (bBwChangeLocked).
void FollowWidth(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, const PEER_BEACON_FIELDS& f, UCHAR Control) {
    if (f.AddHtInfoLen == 0 || !(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) ||
        !IsHtPhyMode(pPort->CommonCfg.PhyMode) || pPort->Mlme.bBwChangeLocked)
        return;
    DESIRED_HT_PHY& link = pAd->StaActive.SupportedHtPhy;
    const UCHAR offset = f.AddHtInfo.AddHtInfo & ADD_HT_INFO_EXT_CHAN_OFFSET_MASK;
    const bool recom40 = (f.AddHtInfo.AddHtInfo & ADD_HT_INFO_RECOM_WIDTH) != 0;
    if (link.HtChannelWidth == BW_40 && offset == EXTCHA_NONE && !recom40) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "SYNC -%d concha = %d. Bssid Last 3 bytes= %x %x %x\n",
                 __LINE__, offset, f.Bssid[3], f.Bssid[4], f.Bssid[5]);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "SYNC - case 1 bChangeBW 40->20.  NewExtChannelOffset= %x\n",
                 f.NewExtChannelOffset);
        pPort->CentralChannel = pPort->Channel;
        WRITE_PHY_CFG_BW(pAd, &pEntry->TxPhyCfg, BW_20);
        link.HtChannelWidth = BW_20;
        link.ExtChanOffset = EXTCHA_NONE;
        AfterWidthChange(pAd, pPort);
        return;
    }
    // A new secondary offset announced for a 40 MHz link counts only when it differs from the link's.
    const bool offsetNamed = f.NewExtChannelOffset != EXTCHA_UNCHANGED && f.NewExtChannelOffset != link.ExtChanOffset;
    const bool apCan40 = f.HtCapabilityLen != 0 && (f.HtCapability.HtCapInfo & HT_CAP_INFO_CHANNEL_WIDTH) != 0;
    if (!(link.HtChannelWidth == BW_20 || offsetNamed) || pPort->CommonCfg.DesiredHtPhy.HtChannelWidth != BW_40 ||
        offset == EXTCHA_NONE || !recom40 || !apCan40)
        return;
    UCHAR central = 0;
    UCHAR secondary = 0;
    if (offset == EXTCHA_BELOW && Control > 2) {
        central = static_cast<UCHAR>(Control - 2);
        secondary = static_cast<UCHAR>(Control - 4);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "SYNC - case 2  bChangeBW. 20->40. Secondary below \n");
    } else if (offset == EXTCHA_ABOVE) {
        central = static_cast<UCHAR>(Control + 2);
        secondary = static_cast<UCHAR>(Control + 4);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "SYNC - case 3  bChangeBW. 20->40. Secondary above\n");
    } else {
        return;
    }
    // Both halves of the 40 MHz channel must be channels the adapter may use.
    if (!MlmeChannelInList(pAd, secondary)) return;
    pPort->CentralChannel = central;
    pPort->Channel = Control;
    link.ExtChanOffset = offset;
    AsicSwitchChannel(pPort, pPort->Channel, pPort->CentralChannel, BW_40, FALSE);
    WRITE_PHY_CFG_BW(pAd, &pEntry->TxPhyCfg, BW_40);
    link.HtChannelWidth = BW_40;
    AfterWidthChange(pAd, pPort);
}

// The poll woke a dozing station and left power save (LeavePM4): the access point still holds it dozing and
// would keep the rest of its backlog until the station's next power-save decision, more than a second away.
// A null frame with the power-management bit clear (the station's mode is now active) tells it, so that it
// sends the rest at once; the station returns to power save with its next decision's null frame. A plain
// null frame, even under U-APSD: it only carries the bit, and is never taken for a trigger.
void TellApAwake(PADAPTER pAd, PPORT pPort) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "SYNC - awake after ps-poll, tell the AP with a NULL frame\n");
    XmitSendNullFrame(pAd, pPort, pPort->CommonCfg.TxRate, FALSE);
}

// The traffic indication of a station in power save: poll for buffered unicast frames, stay awake for
// buffered group frames, or doze until the next DTIM once the power-save null frame was acknowledged.
void FollowTim(PADAPTER pAd, PPORT pPort, const PEER_BEACON_FIELDS& f) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME,
             "SYNC - run here ...3, INFRA_ON(pPort) = %d, (pAd->StaCfg.Psm == PWR_SAVE) = %d, MessageToMe  =%d, "
             "BcastFlag = %d, DtimCount = %d, OPSTATUS_TEST_FLAG(pAd, fOP_STATUS_RECEIVE_DTIM) = %d\n",
             (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) ? 1 : 0, pAd->StaCfg.Psm == PWR_SAVE ? 1 : 0, f.MessageToMe,
             f.BcastFlag, f.DtimCount, (pAd->OpStatusFlags & fOP_STATUS_RECEIVE_DTIM) ? 1 : 0);
    if (!(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) || pAd->StaCfg.Psm != PWR_SAVE) return;
    if (f.MessageToMe) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "SYNC - AP backlog unicast-to-me, stay AWAKE, send PSPOLL\n");
        const COMMON_CFG& c = pPort->CommonCfg;
        const bool uapsdAll = c.bAPSDCapable && pPort->EdcaParm.bAPSDCapable && c.bAPSDAC_BE && c.bAPSDAC_BK &&
                              c.bAPSDAC_VI && c.bAPSDAC_VO;
        if (!uapsdAll) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "SYNC - need send ps-poll.\n");
            XmitSendPsPollFrame(pAd, pPort);
            if (pAd->StaCfg.Psm == PWR_ACTIVE) TellApAwake(pAd, pPort);
        }
        return;
    }
    if (f.BcastFlag && f.DtimCount == 0 && (pAd->OpStatusFlags & fOP_STATUS_RECEIVE_DTIM)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "SYNC - AP backlog broadcast/multicast, stay AWAKE\n");
        return;
    }
    if (pAd->bCanEnterPM4 == 1) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "Enter AsicSleepThenAutoWakeup.....1 DtimCount = %d, DtimPeriod = %d\n", f.DtimCount, f.DtimPeriod);
        EnterPM4(pAd, f.DtimPeriod);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "pAd->bCanEnterPM4 = %d\n", pAd->bCanEnterPM4);
    }
}

// What a frame of the joined access point changes on an infrastructure link; FALSE when its entry is gone.
bool FollowAccessPoint(PADAPTER pAd, PPORT pPort, const PEER_BEACON_FIELDS& f, UCHAR Control) {
    PMAC_TAB_ENTRY pEntry = ApEntryOf(pAd, pPort);
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "%s(), Line:%d, Mac Entry is NULL\n", __func__, __LINE__);
        return false;
    }
    FollowErp(pAd, pPort, f);
    FollowHtProtection(pAd, pPort, f);
    if ((pAd->OpStatusFlags & fOP_STATUS_SHORT_PREAMBLE_INUSED) && (f.Erp & kErpBarkerPreamble))
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "SYNC - AP forced to use LONG preamble\n");
    FollowEdca(pAd, pPort, f);
    FollowMcsSet(pPort, f);
    FollowWidth(pAd, pPort, pEntry, f, Control);
    return true;
}

// The frame of the port's own BSS: the last-beacon time, the peer's VHT operating mode and the 20/40 MHz
// scan parameters.
void OwnBssBeacon(PADAPTER pAd, PPORT pPort, const MLME_QUEUE_ELEM* Elem, const PEER_BEACON_FIELDS& f) {
    UCHAR obss[OVERLAP_BSS_SCAN_PARM_LEN] = {};
    UCHAR regClass = 0;
    if (MlmeSyncPeerBeaconAndProbeRspSanity2(pAd, Elem->Msg, Elem->MsgLen, obss, &regClass))
        UpdateBssScanParm(pAd, obss);
    PMAC_TAB_ENTRY pGo = IsP2pClientPort(pPort) && MacTabGetRoleByWcid(pPort, Elem->Wcid) == ROLE_WLANIDX_P2P_GO
                             ? MacTabFindEntryByWcid(pPort, Elem->Wcid)
                             : nullptr;
    if (pGo != nullptr) {
        pGo->LastBeaconRxTime = Now();
    } else {
        pAd->LastBeaconRxTime = Now();
    }
    if (pPort->CommonCfg.DesiredVhtPhy.bVhtEnable && f.bOperatingModeNotify &&
        (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON)) {
        PMAC_TAB_ENTRY pAp = ApEntryOf(pAd, pPort);
        if (pAp != nullptr && pAp->bVhtCapable) {
            const UCHAR b = f.OperatingModeNotify;
            PeerVHTOperatingModeNotificationAction(pAd, pAp->wcid, b & 0x3, (b >> 4) & 0x7, (b >> 7) & 0x1);
        }
    }
    MlmeSyncFollowPowerConstraint(pAd, pPort, f);
    if (pAd->RegistryCfg.EnduranceTest == 1) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "Rx My BEACON\n");
        ++pPort->Mlme.EnduranceOwnBeaconCount;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "[%s %d]SYNC - run here ...2: Got Beacon\n", __func__, __LINE__);
}

// Another access point of the port's network: the scan table keeps it, and under heavy traffic a strong one
// counts as a fresh scan for drastic roaming.
void SameSsidOtherBss(PADAPTER pAd, PPORT pPort, const MLME_QUEUE_ELEM* Elem, const PEER_BEACON_FIELDS& f,
                      UCHAR Channel, CHAR Rssi, UCHAR HtLen) {
    const UCHAR trusted = f.Channel == Elem->Channel ? 1 : 0;
    const ULONG idx = SetEntry(pAd, pPort, &pAd->ScanTab, f, Channel, Rssi, HtLen, trusted);
    const ULONG threshold = (pAd->FastRoamingSetting >> 8) & 0xFF;
    const ULONG transfers = pAd->pHifCfg != nullptr ? pAd->pHifCfg->BulkLastOneSecCount : 0;
    if ((pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) && (pAd->FastRoamingSetting & kDrasticRoamingOn) &&
        transfers >= kDrasticRoamingMinTransfers && Rssi > -static_cast<LONG>(threshold)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "Drastic Roaming Case: Update the last scan time \n");
        pAd->LastScanTime = Now();
    }
    if (idx < MAX_LEN_OF_BSS_TABLE) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME,
                 "%s - AP added to ScanTab[%d], RSSI=%d, MAC=%02x:%02x:%02x:%02x:%02x:%02x\n", __func__, idx, Rssi,
                 f.Bssid[0], f.Bssid[1], f.Bssid[2], f.Bssid[3], f.Bssid[4], f.Bssid[5]);
    }
}

// A Wi-Fi Direct client (or a port under a running one) hands the frame to its own beacon handling first.
// A Wi-Fi Direct client port: of type Wi-Fi Direct client, or a client-subtype port of the concurrent mode.
bool P2pClientPort(const ADAPTER* pAd, const PORT* pPort) {
    if (pPort->bActive == 0) return false;
    return pPort->PortType == PORT_TYPE_P2P_CLIENT ||
           (pPort->PortNumber != 0 && pPort->PortType < PORT_TYPE_P2P_DEVICE && pPort->PortSubtype == 1 &&
            pAd->OpMode == 3);
}

bool P2pClientUp(const ADAPTER* pAd, const PORT* pPort) {
    return (pPort->P2PCfg.P2PConnectState == kP2pConnectStateOperating ||
            (pAd->pP2pCtrll != nullptr && (pAd->pP2pCtrll->P2pMsFlags & kP2pStatusClientUp))) &&
           (pPort->PortSubtype == 1 || pPort->PortSubtype == PORTSUBTYPE_P2PGO);
}

// Only a port in a network has one: an unconnected station (whose BSSID link down zeroed) or a port without
// an SSID takes no frame as its own network's, whatever address or name it carries.
bool OwnBssid(const PORT* pPort, const UCHAR* pBssid) {
    return HasOwnBss(pPort) && PlatformEqualMemory(pBssid, pPort->PortCfg.Bssid, MAC_ADDR_LEN) == 1;
}
bool OwnSsid(const PORT* pPort, const UCHAR* pSsid, UCHAR SsidLen) {
    return pPort->PortCfg.SsidLen != 0 && SsidLen == pPort->PortCfg.SsidLen &&
           PlatformEqualMemory(pSsid, pPort->PortCfg.Ssid, SsidLen) == 1;
}

// The frame repeats the one the port last parsed and passed over, and it would be passed over again: no
// Wi-Fi Direct client takes it, no resume waits for beacons, and it names neither the port's BSSID nor its
// SSID (the kept frame's, which are this one's).
bool RepeatPassedOver(PADAPTER pAd, PPORT pPort, const MLME_QUEUE_ELEM* Elem) {
    if (!SyncBeaconMemoRepeats(pAd, pPort, Elem)) return false;
    const SYNC_BEACON_MEMO& m = pPort->Mlme.BeaconMemo;
    return !P2pClientUp(pAd, pPort) && !ResumeReconnectPending(pAd, pPort) && !OwnBssid(pPort, m.Bssid) &&
           !OwnSsid(pPort, m.Ssid, m.SsidLen);
}

}  // namespace

void MlmeSyncPeerBeacon(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = MlmeSyncPortOfElem(pAd, Elem);
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s:%d Error. pPort is NULL\n", __func__, __LINE__);
        return;
    }
    if (pPort->PortType == PORT_TYPE_EXT_AP) return;
    SyncWorkBuffers work(pAd);
    if (!work.Ok()) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s::Allocate memory size(=1024) failed\n", __func__);
        return;
    }
    // A frame already parsed and passed over, repeated: passed over again, its parse's messages counted.
    if (RepeatPassedOver(pAd, pPort, Elem)) {
        SyncBeaconMemoRecount(&pPort->Mlme.BeaconMemo);
        if (pAd->RegistryCfg.EnduranceTest == 1) ++pPort->Mlme.EnduranceOtherBeaconCount;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s --->  ignore BEACON not for my SSID\n", __func__);
        return;
    }
    PEER_BEACON_FIELDS f{};
    work.Lend(&f);
    ULONG64 traces[SYNC_BEACON_MEMO_LEVELS];
    SyncBeaconTraceCounts(traces);
    if (!MlmeSyncPeerBeaconAndProbeRspSanity(pAd, pPort, Elem->Msg, Elem->MsgLen, Elem->Channel, &f)) return;
    const CHAR rssi = MlmeStrongestRssi(pAd, Elem->Rssi0, Elem->Rssi1, Elem->Rssi2);

    const bool p2pClient = P2pClientUp(pAd, pPort);
    if (p2pClient) PeerP2pBeacon(pAd, pPort, f.Addr2, Elem);
    const UCHAR htLen = (f.HtCapabilityLen != 0 || f.PreNHtCapabilityLen != 0) ? SIZE_HT_CAP_IE : 0;
    // The HT operation's primary channel, when it is one the adapter may use, names the channel.
    UCHAR channel = f.Channel;
    if (f.AddHtInfoLen != 0 && MlmeChannelInList(pAd, f.AddHtInfo.ControlChan)) channel = f.AddHtInfo.ControlChan;

    if (ResumeReconnectPending(pAd, pPort)) {
        ResumeReconnectBeacon(pAd, pPort, f, channel, rssi, htLen);
        return;
    }
    BOOLEAN bMyBssid = OwnBssid(pPort, f.Bssid) ? TRUE : FALSE;
    if (!bMyBssid && !OwnSsid(pPort, f.Ssid, f.SsidLen)) {
        if (!p2pClient) SyncBeaconMemoKeep(pAd, pPort, Elem, f, traces);
        if (pAd->RegistryCfg.EnduranceTest == 1) ++pPort->Mlme.EnduranceOtherBeaconCount;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s --->  ignore BEACON not for my SSID\n", __func__);
        return;
    }

    // A Wi-Fi Direct client port takes its owner's HT operation only with its Wi-Fi Direct HT permission; without
    // it the frame is taken as a non-HT one, on its DS parameter's channel.
    if (f.AddHtInfoLen != 0 && P2pClientPort(pAd, pPort) && pPort->P2PCfg.bP2pHtEnable == 0) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s - no HT permission: HT operation ignored\n", __func__);
        f.AddHtInfoLen = 0;
        channel = f.Channel;
    }

    BSS_TABLE& ssidTab = pPort->MlmeAux.SsidBssTab;
    ULONG bssIdx = BssTableSearch(pAd, pPort, &ssidTab, f.Bssid, channel);
    const CHAR candidateRssi = MlmeSyncCandidateRssi(pAd, rssi);
    if (bssIdx == BSS_NOT_FOUND) {
        bssIdx = SetEntry(pAd, pPort, &ssidTab, f, channel, candidateRssi, htLen, 1);
        if (bssIdx >= MAX_LEN_OF_BSS_TABLE) return;  // the table is full
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "SYNC - New AP added to SsidBssTab[%d], RSSI=%d, MAC=%02x:%02x:%02x:%02x:%02x:%02x\n", bssIdx, rssi,
                 f.Bssid[0], f.Bssid[1], f.Bssid[2], f.Bssid[3], f.Bssid[4], f.Bssid[5]);
    }

    // A channel switch counts only from the joined access point itself, never from a frame that merely
    // carries the network's name.
    if (pPort->bIEEE80211H == 1 && bMyBssid && f.NewChannel != 0 && f.NewChannel != channel) {
        ChannelSwitchAnnounced(pAd, pPort, f.NewChannel);
        return;
    }
    if (!bMyBssid && (pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON) && f.BssType == BSS_TYPE_INDEPENDENT) {
        if (!MlmeSyncAdhocPeerBeacon(pAd, pPort, Elem, &f, FALSE)) return;
        bMyBssid = SameMac(f.Bssid, pPort->PortCfg.Bssid) ? TRUE : FALSE;  // merged into the frame's IBSS
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME,
             "SYNC - %s from %02x:%02x:%02x:%02x:%02x:%02x - Dtim=%d/%d, Rssi=%02x\n",
             (Elem->Msg[0] >> 4) == SUBTYPE_BEACON ? "BEACON" : "PROBE_RSP", f.Bssid[0], f.Bssid[1], f.Bssid[2],
             f.Bssid[3], f.Bssid[4], f.Bssid[5], f.DtimCount, f.DtimPeriod, static_cast<UCHAR>(rssi));
    ssidTab.BssEntry[bssIdx].Rssi = candidateRssi;
    ssidTab.BssEntry[bssIdx].LastBeaconRxTime = Now();
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "SYNC - run here ...1\n");

    if (!bMyBssid) {
        SameSsidOtherBss(pAd, pPort, Elem, f, channel, rssi, htLen);
        return;
    }
    OwnBssBeacon(pAd, pPort, Elem, f);
    if (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) {
        if (!FollowAccessPoint(pAd, pPort, f, channel)) return;
        FollowTim(pAd, pPort, f);
    }
    if (pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON) MlmeSyncAdhocPeerBeacon(pAd, pPort, Elem, &f, TRUE);
}

void MlmeSyncChannelSwitchTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                        PVOID SystemSpecific3) {
    (void)SystemSpecific1;
    (void)SystemSpecific2;
    (void)SystemSpecific3;
    auto* pPort = static_cast<PPORT>(FunctionContext);
    if (pPort == nullptr || pPort->pAd == nullptr) return;
    PADAPTER pAd = pPort->pAd;
    const UCHAR newChannel = pPort->Mlme.CsaNewChannel;
    pPort->Mlme.CsaNewChannel = 0;
    if (newChannel == 0 || KX_TEST_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS)) return;
    // A scan or join started since, or a new link, owns the radio now: the move is dropped.
    if (pPort->Mlme.SyncMachine.CurrState != SYNC_IDLE ||
        (pPort->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_ADHOC_ON))) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s - the port moved on, channel %d not taken\n", __func__,
                 newChannel);
        return;
    }
    if (!MlmeChannelInList(pAd, newChannel)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "%s(can not find New Channel=%d in ChannelList[%d]\n", __func__,
                 newChannel, pAd->HwCfg.ChannelListNum);
        return;
    }
    BSS_TABLE& ssidTab = pPort->MlmeAux.SsidBssTab;
    // Link down kept the departed network's address.
    const ULONG idx = BssTableSearch(pAd, pPort, &ssidTab, pPort->LastBssid, pPort->Channel);
    if (idx < MAX_LEN_OF_BSS_TABLE) {
        ssidTab.BssEntry[idx].Channel = newChannel;
        ssidTab.BssEntry[idx].CentralChannel = newChannel;
    }
    pPort->Channel = newChannel;
    pPort->CentralChannel = newChannel;
    pPort->BBPCurrentBW = BW_20;
    AsicSwitchChannel(pPort, newChannel, newChannel, BW_20, FALSE);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "%s - STA receive channel switch announcement IE (New Channel =%d)\n", __func__, newChannel);
}
