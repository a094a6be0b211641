// The scan walk of the sync machine: one channel step (tune, decide passive or active, arm the dwell, send
// the probe requests), the dwell end and the second pass for hidden networks, the returns to the operating
// channel of a running access point, the scan end (channel restored, operating system and control machine
// confirmed, data transmission woken), the small actions of the machine's error paths and the operating
// system's 10 s watchdog. Actions run inside the MLME handler; the dwell end reaches it as KX2_SCAN_TIMEOUT
// from the scan-timeout work item, so it runs only while the machine is still in SCAN_LISTEN.
#include "driver/chip/bss_sync.h"
#include "driver/chip/channel_switch.h"
#include "driver/chip/phy_cfg.h"
#include "driver/chip/radio_power.h"
#include "driver/datapath/datapath.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/user_cfg.h"
#include "driver/mlme/bss_table.h"
#include "driver/mlme/sync.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/usb_common.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kP2pConnectIdle = 13;
constexpr ULONG kP2pConnectState14 = 14;
constexpr ULONG kP2pDoGoNegDoneClient = 18;
constexpr ULONG kP2pDoGoNegDoneGo = 19;
constexpr ULONG kP2pGroupOperating = 30;
constexpr ULONG kP2pMsStateProvisioning = 45;
constexpr UCHAR kP2pEnableListenOnly = 1;
constexpr ULONG kP2pScanEarlyStage = 10;
constexpr ULONG kReturnPeriod = 4;
constexpr ULONG kReturnPeriodP2pEarly = 11;
constexpr ULONG kMaxListenChanelIndex = 62;
// The shortest dwell a group owner's absence must still hold for a channel to be scanned in it, and the time
// kept for the way back to the operating channel before the absence ends.
constexpr ULONG kMinAbsenceDwellMs = 20;
constexpr ULONG kChannelSwitchMarginMs = 20;

void CancelTimer(PLATFORM_TIMER* pTimer) {
    BOOLEAN cancelled = FALSE;
    PlatformCancelTimer(pTimer, &cancelled);
}

bool IsP2pScan(UCHAR t) { return t == SCAN_P2P || t == SCAN_P2P_PASSIVE; }

bool RunsApOrGo(const PORT* pPort) { return pPort->SoftAP.bAPStart || pPort->bP2pGoStarted; }

PPORT PortNumbered(PADAPTER pAd, ULONG n) { return n < MAX_NUM_OF_PORTS ? pAd->PortList[n] : nullptr; }

// One beacon of the beaconing port, when it runs an access point or a group owner. FALSE: no beacon port.
BOOLEAN SendBeaconOfBeaconPort(PADAPTER pAd) {
    PPORT pBcn = pAd->BeaconPort.pApGoPort;
    if (pBcn == nullptr) return FALSE;
    PPORT pGo = MlmeSyncGetP2pPort(pAd, 1);
    const bool ap = pBcn->SoftAP.bAPStart && pBcn->PortSubtype == PORTSUBTYPE_OS_AP;
    const bool go = pGo != nullptr && pGo->bActive && pGo->PortType == PORT_TYPE_P2P_GO && pGo->bP2pGoStarted;
    if (ap || go) MgntPktSendBeacon(pBcn);
    return TRUE;
}

// Sends one probe request for each requested SSID on the channel just tuned to.
void SendScanProbeRequests(PADAPTER pAd, PPORT pPort, UCHAR ScanType) {
    const ULONG n = pPort->MlmeAux.NumOfSsids <= MAX_NUM_OF_SCAN_SSIDS ? pPort->MlmeAux.NumOfSsids : 0;
    for (ULONG i = 0; i < n; ++i) {
        PUCHAR pOutBuffer = nullptr;
        if (MlmeAllocateMemoryEx(pAd, MlmeLocation(32, __LINE__), reinterpret_cast<PVOID*>(&pOutBuffer)) !=
            NDIS_STATUS_SUCCESS) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "SYNC - MlmeSyncScanNextChannel() allocate memory fail\n");
            continue;
        }
        ULONG FrameLen = 0;
        MlmeSyncMakeScanProbeReq(pAd, pPort, i, ScanType, pOutBuffer, &FrameLen);
        if (FrameLen != 0) NdisCommonMiniportMMRequest(pAd, pOutBuffer, FrameLen, 0);  // it keeps a copy
        MlmeFreeMemory(pAd, pOutBuffer);
    }
}

// Back to the operating channel for 300 ms (a running access point or group owner beacons meanwhile).
void ReturnToOperatingChannel(PADAPTER pAd, PPORT pPort) {
    if (pPort->BBPCurrentBW == BW_40) BbSetTxRxBwCtrl(pAd, 1);
    AsicSwitchChannel(pPort, pPort->Channel, pPort->CentralChannel, pPort->BBPCurrentBW, FALSE);
    if (!SendBeaconOfBeaconPort(pAd))
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "[%s %d] Error: pAd->BeaconPort.pApGoPort = NULL\n", __func__,
                 __LINE__);
    AsicResumeBssSync(pAd);
    PlatformSetTimer(pPort, &pPort->Mlme.RestoreChannelTimeoutTimer, RESTORE_CHANNEL_TIMEOUT_MS);
}

// Refreshes the beacon-loss clocks after a Wi-Fi Direct scan, so that the time away is not beacon loss.
void RefreshBeaconClocksAfterP2pScan(PADAPTER pAd) {
    LARGE_INTEGER now;
    NdisGetCurrentSystemTime(&now);
    PPORT p0 = pAd->PortList[0];
    if (p0 != nullptr && (p0->OpStatusFlags & fOP_STATUS_INFRA_ON)) pAd->LastBeaconRxTime = now.QuadPart;
    for (ULONG i = 0; i < 2; ++i) {
        PPORT p = MlmeSyncGetP2pPort(pAd, i);
        if (p == nullptr || !p->bActive || !(p->OpStatusFlags & fOP_STATUS_INFRA_ON)) continue;
        PMAC_TAB_ENTRY pGo = MacTabFindEntryByRole(p, ROLE_WLANIDX_P2P_GO);
        if (pGo == nullptr) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s(), Line:%d, Mac Entry is NULL\n", __func__, __LINE__);
            continue;
        }
        // The client's beacon-loss check reads its group owner's clock: the time away does not count.
        pGo->LastBeaconRxTime = static_cast<ULONGLONG>(now.QuadPart);
    }
}

}  // namespace

BOOLEAN MlmeSyncHasHiddenAPAtThisChannel(PADAPTER pAd, UCHAR Channel) {
    const BSS_TABLE& tab = pAd->ScanTab;
    for (ULONG i = 0; i < tab.BssNr && i < MAX_LEN_OF_BSS_TABLE; ++i) {
        const BSS_ENTRY& e = tab.BssEntry[i];
        if (e.Channel == Channel && e.bHidden == 1) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME,
                     "%s: This is a hidden AP (Channel = %d; BSSID = %02X:%02X:%02X:%02X:%02X:%02X)", __func__, Channel,
                     e.Bssid[0], e.Bssid[1], e.Bssid[2], e.Bssid[3], e.Bssid[4], e.Bssid[5]);
            return TRUE;
        }
    }
    return FALSE;
}

BOOLEAN MlmeSyncHasWscAPAtThisChannel(PADAPTER pAd, UCHAR Channel) {
    PPORT p0 = pAd->PortList[0];
    if (p0 == nullptr || (!p0->bIEEE80211H && !p0->CarrierDetect)) return FALSE;
    const BSS_TABLE& tab = pAd->ScanTab;
    for (ULONG i = 0; i < tab.BssNr && i < MAX_LEN_OF_BSS_TABLE; ++i) {
        if (tab.BssEntry[i].Channel == Channel && tab.BssEntry[i].bWscIeSeen == 1) return TRUE;
    }
    return FALSE;
}

UCHAR MlmeSyncChannelScanType(PADAPTER pAd, PPORT pPort, UCHAR Channel) {
    const UCHAR requested = pPort->MlmeAux.ScanType;
    UCHAR t = requested;
    if (Channel > 14 && RadarChannelCheck(pPort->bIEEE80211H, Channel)) t = SCAN_PASSIVE;
    const UCHAR region = pPort->CommonCfg.CountryRegion & 0x7F;
    if ((region == 31 && Channel >= 12 && Channel <= 14) || (region == 32 && (Channel == 12 || Channel == 13))) {
        if (region == 31)
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "SYNC - global domain, passive scan (ch=%d)\n", Channel);
        t = MlmeSyncHasHiddenAPAtThisChannel(pAd, Channel) && requested == SCAN_ACTIVE_FAST ? SCAN_ACTIVE_FAST
                                                                                            : SCAN_PASSIVE;
    }
    if (pPort->CarrierDetect) t = SCAN_PASSIVE;
    if ((pPort->bIEEE80211H == 1 || pPort->CarrierDetect == 1) &&
        (requested == SCAN_ACTIVE_FAST || requested == SCAN_ACTIVE)) {
        if (MlmeSyncHasHiddenAPAtThisChannel(pAd, Channel) || MlmeSyncHasWscAPAtThisChannel(pAd, Channel))
            t = SCAN_ACTIVE_FAST;
    }
    return t;
}

ULONG MlmeSyncChannelDwellTime(PADAPTER pAd, PPORT pPort, UCHAR Channel, UCHAR ScanType) {
    const P2P_CFG& p2p = pPort->P2PCfg;
    if (ScanType == SCAN_ACTIVE_FAST) return 30;
    if (IsP2pScan(ScanType)) {
        PPORT pP2p = MlmeSyncGetP2pPort(pAd, 0);
        const ULONG subtype = pP2p != nullptr ? pP2p->PortSubtype : pPort->PortSubtype;
        if (p2p.P2PConnectState == kP2pConnectState14 && p2p.ConnectingListenChannel == Channel &&
            subtype != PORTSUBTYPE_P2PGO && p2p.P2pConfigMode < 32) {
            return 5000;
        }
        if (p2p.ConnectingListenChannel == Channel) return 1500;
        if (p2p.ConnectingListenChannel != 0) return 50;
        return p2p.P2pProprietary.ListenChanelCount > 11 ? 90 : 140;
    }
    if (p2p.GroupOpChannel != 0) {
        if (p2p.P2PConnectState == kP2pDoGoNegDoneGo) return 1500;
        if (p2p.P2PConnectState == kP2pDoGoNegDoneClient) return 420;
    }
    const UCHAR mode = pPort->CommonCfg.PhyMode;
    if (mode == PHY_11ABG_MIXED || mode == PHY_11ABGN_MIXED || mode == PHY_11AGN_MIXED || mode == PHY_11VHT) {
        if (Channel >= 1 && Channel <= 14) return 110;
        if (Channel >= 36 && Channel <= 156) return 90;
        if (Channel >= 157) return 180;
    }
    return 140;
}

ULONG MlmeSyncChannelsBetweenReturns(const PORT* pPort, UCHAR ScanType) {
    if (IsP2pScan(ScanType) && pPort->P2PCfg.P2pCounter.CounterAftrScanButton <= kP2pScanEarlyStage &&
        pPort->bP2pGoStarted) {
        return kReturnPeriodP2pEarly - 1;
    }
    return kReturnPeriod - 1;
}

UCHAR MlmeSyncNextChannel(PADAPTER pAd, PPORT pPort, UCHAR Channel) {
    P2P_CFG& p2p = pPort->P2PCfg;
    auto& lc = p2p.P2pProprietary;
    const UCHAR listenCount = lc.ListenChanelCount <= sizeof(lc.ListenChanel) ? lc.ListenChanelCount : 0;
    const UCHAR type = pPort->MlmeAux.ScanType;
    if (type == SCAN_ACTIVE_FAST && p2p.P2pMsState == kP2pMsStateProvisioning) {
        const UCHAR next = lc.ListenChanelIndex < listenCount ? lc.ListenChanel[lc.ListenChanelIndex] : 0;
        if (lc.ListenChanelIndex < kMaxListenChanelIndex) lc.ListenChanelIndex++;
        return next;
    }
    if (type == SCAN_P2P) {
        if (p2p.P2PDiscoProvState == P2P_LISTEN ||
            (p2p.P2PDiscoProvState == kP2pEnableListenOnly && p2p.P2PConnectState == 0)) {
            return 0;
        }
        UCHAR next = 0;
        for (ULONG i = 0; i + 1 < listenCount; ++i) {
            if (lc.ListenChanel[i] == Channel) {
                next = lc.ListenChanel[i + 1];
                break;
            }
        }
        lc.ListenChanelIndex =
            static_cast<UCHAR>(lc.ListenChanelIndex + 1 >= listenCount ? 0 : lc.ListenChanelIndex + 1);
        if (next == Channel) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "%s: next channel %d is the current one\n", __func__, next);
            next = 0;
        }
        return next;
    }
    if ((p2p.P2PConnectState == kP2pDoGoNegDoneGo || p2p.P2PConnectState == kP2pDoGoNegDoneClient) &&
        p2p.GroupOpChannel != 0) {
        return 0;
    }
    const ULONG n = pAd->HwCfg.ChannelListNum < MAX_NUM_OF_CHANNELS ? pAd->HwCfg.ChannelListNum : MAX_NUM_OF_CHANNELS;
    for (ULONG i = 0; i + 1 < n; ++i) {
        if (pAd->HwCfg.ChannelList[i].Channel != Channel) continue;
        // An empty entry never ends the walk: the entry after it is next.
        ULONG j = i + 1;
        while (j < n && pAd->HwCfg.ChannelList[j].Channel == 0) ++j;
        if (j == n) return 0;
        const UCHAR next = pAd->HwCfg.ChannelList[j].Channel;
        pPort->CurrentChannelIndex = static_cast<UCHAR>(j);
        if (type == SCAN_2040_BSS_COEXIST && next > 14) return 0;
        return next;
    }
    return 0;
}

void MlmeSyncScanNextChannel(PADAPTER pAd, PPORT pPort) {
    if (KX_TEST_FLAGS(pAd, fZPMP_ADAPTER_RADIO_OFF | fZPMP_ADAPTER_NIC_NOT_EXIST | fZPMP_ADAPTER_POWER_DOWN))
        pPort->ScaningChannel = 0;
    MLME_AUX& aux = pPort->MlmeAux;
    if (pPort->ScaningChannel == 0) {
        MlmeSyncScanDoneAction(pAd, pPort);
        // The discovery takes over with the random gap of its rounds before the next search. A search or
        // listen round of the Wi-Fi Direct period is left to it: the scan-done step marks it complete and the
        // next period's round end plans the next round's channels, keeping the round count.
        const ULONG disco = pPort->P2PCfg.P2PDiscoProvState;
        if (IsP2pScan(aux.ScanType) && (disco < P2P_SEARCH_COMMAND || disco > P2P_LISTEN_COMPLETE))
            P2pGotoScan(pAd, pPort, pPort->P2PCfg.DiscoverType, P2pRandomSearchRound(pAd, pPort));
        return;
    }
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST)) {
        pPort->Mlme.SyncMachine.CurrState = SYNC_IDLE;
        PPORT pScan = PortNumbered(pAd, pAd->ScanPortNumber);
        if (pScan != nullptr) PlatformIndicateScanStatus(pAd, pScan, NDIS_STATUS_SUCCESS, 1, 0);
        if (pAd->PortList[0] != nullptr) MlmeSyncConfirm(pAd, pAd->PortList[0], KX2_SCAN_CONF, MLME_DEVICE_GONE);
        return;
    }
    const UCHAR ch = pPort->ScaningChannel;
    if (pAd->bScanHiddenOnly && aux.ScanType != SCAN_P2P && !MlmeSyncHasWscAPAtThisChannel(pAd, ch) &&
        !MlmeSyncHasHiddenAPAtThisChannel(pAd, ch)) {
        PlatformSetTimer(pPort, &pPort->Mlme.ScanTimeoutTimer, SCAN_SKIP_DWELL_MS);
        pPort->Mlme.SyncMachine.CurrState = SCAN_LISTEN;
        return;
    }
    pAd->ScanChannelCount++;
    LeavePM4(pAd);
    const ULONG period = MlmeSyncChannelsBetweenReturns(pPort, aux.ScanType) + 1;
    if (pAd->ScanChannelCount % period == 0 && RunsApOrGo(pPort)) {
        ReturnToOperatingChannel(pAd, pPort);
        return;
    }
    // A group owner whose scan leaves its channel only inside announced absences: the channel is scanned
    // only while the absence that runs has room for a dwell and the way back, and its dwell ends in time for
    // the way back; else the owner goes back now and the channel is scanned after the return.
    const ULONG left = RunsApOrGo(pPort) ? P2pOneTimeAbsenceLeftMs(pAd, pPort) : P2P_ABSENCE_UNBOUNDED;
    if (left != P2P_ABSENCE_UNBOUNDED && left < kMinAbsenceDwellMs + kChannelSwitchMarginMs) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "SYNC - no absence left for channel %d, back to %d\n", ch,
                 pPort->Channel);
        ReturnToOperatingChannel(pAd, pPort);
        return;
    }
    if (!pAd->bScanHiddenOnly && !pAd->bScanForConnect && aux.ScanType != SCAN_P2P)
        BssTableDeleteEntryByChannel(pAd, &pAd->ScanTab, ch);
    AsicSwitchChannel(pPort, ch, ch, BW_20, TRUE);
    aux.Channel = ch;
    const UCHAR type = MlmeSyncChannelScanType(pAd, pPort, ch);
    ULONG dwell = MlmeSyncChannelDwellTime(pAd, pPort, ch, type);
    if (left != P2P_ABSENCE_UNBOUNDED && dwell > left - kChannelSwitchMarginMs) dwell = left - kChannelSwitchMarginMs;
    PlatformSetTimer(pPort, &pPort->Mlme.ScanTimeoutTimer, dwell);
    pPort->Mlme.SyncMachine.CurrState = SCAN_LISTEN;
    if (type == SCAN_P2P && pPort->P2PCfg.P2PDiscoProvState == P2P_LISTEN) return;
    if (pPort->PortSubtype == PORTSUBTYPE_P2PGO && pAd->OpMode == OPMODE_STA && type != SCAN_P2P) return;
    if (type == SCAN_ACTIVE || type == SCAN_ACTIVE_FAST || type == SCAN_WSC_ACTIVE || type == SCAN_2040_BSS_COEXIST ||
        type == SCAN_P2P) {
        SendScanProbeRequests(pAd, pPort, type);
    }
}

void MlmeSyncScanTimeoutAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = MlmeSyncPortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    if (KX_TEST_FLAGS(pAd, fZPMP_ADAPTER_MLME_RESTARTING | fZPMP_ADAPTER_RESET_IN_PROGRESS |
                               fZPMP_ADAPTER_NIC_NOT_EXIST | fZPMP_ADAPTER_POWER_DOWN) &&
        !KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BULKIN_RESET)) {
        pPort->Mlme.SyncMachine.CurrState = SYNC_IDLE;
        return;
    }
    // No scanning channel left: the operating system's watchdog stopped the walk, which ends now.
    if (pPort->ScaningChannel == 0) {
        MlmeSyncScanNextChannel(pAd, pPort);
        return;
    }
    pPort->ScaningChannel = MlmeSyncNextChannel(pAd, pPort, pPort->ScaningChannel);
    if (pPort->ScaningChannel == 0 && !pAd->bScanHiddenOnly && pPort->MlmeAux.ScanType != SCAN_P2P &&
        !pPort->SoftAP.bAPStart) {
        if (pAd->OpMode != OPMODE_STA || pPort->PortSubtype != PORTSUBTYPE_P2PGO) {
            pAd->bScanHiddenOnly = TRUE;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s - Active scan for hidden APs only\n", __func__);
            pPort->ScaningChannel = MlmeSyncFirstChannel(pAd);
        } else {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "SYNC - GO doesn't scan hidden \n");
        }
    }
    MlmeSyncScanNextChannel(pAd, pPort);
}

void MlmeSyncScanTimeoutActionWorkitemCallBack(PPORT pPort) {
    if (pPort == nullptr) return;
    MlmeEnqueue(pPort->pAd, pPort, MLME_MACHINE_SYNC, KX2_SCAN_TIMEOUT, 0, nullptr);
}

void MlmeSyncScanResumeAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = MlmeSyncPortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    if (KX_TEST_FLAGS(pAd, fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_NIC_NOT_EXIST | fZPMP_ADAPTER_POWER_DOWN |
                               fZPMP_ADAPTER_MLME_RESTARTING)) {
        pPort->Mlme.SyncMachine.CurrState = SYNC_IDLE;
        return;
    }
    if (pPort->ScaningChannel == 0) {  // stopped by the watchdog after the return was due: the scan ends
        MlmeSyncScanNextChannel(pAd, pPort);
        return;
    }
    P2P_CFG& p2p = pPort->P2PCfg;
    if (p2p.bOneTimeNoAScan && p2p.P2PConnectState < kP2pGroupOperating) {
        // The owner is serving a device that joins its group (WPS as registrar, then the four-way handshake):
        // no further absence may be announced for it, and it stays on its channel for the joining device. The
        // walk ends here; the next discovery round scans again once the device is in.
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "SYNC - group owner serves a joining device, scan ends\n");
        pPort->ScaningChannel = 0;
        MlmeSyncScanNextChannel(pAd, pPort);
        return;
    }
    pPort->ScaningChannel = MlmeSyncNextChannel(pAd, pPort, pPort->MlmeAux.Channel);
    if (p2p.P2PConnectState >= kP2pGroupOperating && p2p.bOneTimeNoAScan && !p2p.bOneTimeNoAAnnounced &&
        p2p.GONoASchedule.Duration != 0) {
        // The absence of the last stretch is over: the next stretch leaves with an absence of its own. The
        // Wi-Fi Direct periodic work announces it (the TSF is read at passive level) and the walk goes on
        // when it begins. While the last absence still runs, the walk goes on in it.
        p2p.OneTimeNoAState = P2P_ONE_TIME_NOA_STRETCH_DUE;
        return;
    } else if (RunsApOrGo(pPort)) {
        AsicPauseBssSync(pAd);
    }
    BbSetTxRxBwCtrl(pAd, 0);
    MlmeSyncScanNextChannel(pAd, pPort);
}

void MlmeSyncScanDoneAction(PADAPTER pAd, PPORT pPort) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "SYNC - Scan done, back to channel %d (central %d, bw %d)\n",
             pPort->Channel, pPort->CentralChannel, pPort->BBPCurrentBW);
    AsicSwitchChannel(pPort, pPort->Channel, pPort->CentralChannel, pPort->BBPCurrentBW, FALSE);
    if (pAd->CountDowntoRadioOff < 5) pAd->CountDowntoRadioOff = 5;
    if (RunsApOrGo(pPort)) AsicResumeBssSync(pAd);
    if (pPort->AdditionalIEData != nullptr && pPort->AdditionalIEDataLength != 0) {
        PlatformFreeMemory(pPort->AdditionalIEData, pPort->AdditionalIEDataLength);
        pPort->AdditionalIEData = nullptr;
        pPort->AdditionalIEDataLength = 0;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "Clear AdditionalIEData buffer!!\n");
    }
    if (pPort->MlmeAux.ScanType == SCAN_P2P) RefreshBeaconClocksAfterP2pScan(pAd);
    pPort->P2PCfg.bOneTimeNoAScan = 0;
    pAd->ScanCompleteCount++;
    pPort->Mlme.SyncMachine.CurrState = SYNC_IDLE;
    PlatformIndicateScanStatus(pAd, pPort, NDIS_STATUS_SUCCESS, 1, 0);
    MlmeSyncConfirm(pAd, pPort, KX2_SCAN_CONF, MLME_SUCCESS);
    if (!SendBeaconOfBeaconPort(pAd))
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "[%s %d] Warn: pAd->BeaconPort.pApGoPort = NULL\n", __func__,
                 __LINE__);
    PPORT pBcn = pAd->BeaconPort.pApGoPort;
    if (pBcn != nullptr && pBcn->ApStartPending) {
        if (pBcn->pPendingApStartPort != nullptr) ApStartApRequestHandler(pAd, pBcn->pPendingApStartPort);
        pBcn->ApStartPending = 0;
    }
    if (!KX_TEST_FLAGS(pAd,
                       fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_RADIO_OFF)) {
        if (pAd->pHifCfg != nullptr) NdisSetEvent(&pAd->pHifCfg->hDequeueDataThread.WakeEvent);
        NdisCommonUsbKickBulkOut(pAd);
    }
}

void MlmeSyncPeerProbeReqAtScanAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = MlmeSyncPortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    const P2P_CFG& p2p = pPort->P2PCfg;
    PPORT p0 = pAd->PortList[0];
    if (p2p.P2PDiscoProvState == P2P_LISTEN) {
        PeerP2pProbeReq(pAd, Elem, TRUE);
    } else if (p2p.P2PDiscoProvState == P2P_SEARCH) {
        PeerP2pProbeReq(pAd, Elem, FALSE);
    } else if (pPort->PortType < PORT_TYPE_P2P_DEVICE && p2p.P2PDiscoProvState == kP2pEnableListenOnly &&
               pAd->HwCfg.LatchRfRegs.Channel == p2p.ListenChannel) {
        PeerP2pProbeReq(pAd, Elem, TRUE);
    } else if (p0 != nullptr && (p0->OpStatusFlags & fOP_STATUS_INFRA_ON) &&
               (p2p.P2PConnectState == kP2pConnectIdle || p2p.P2PConnectState == kP2pConnectState14)) {
        PeerP2pProbeReq(pAd, Elem, TRUE);
    }
}

void MlmeSyncBeaconTimeoutAtJoinAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = MlmeSyncPortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    pPort->Mlme.SyncMachine.CurrState = SYNC_IDLE;
    MlmeSyncConfirm(pAd, pPort, KX2_JOIN_CONF, MLME_JOIN_TIMEOUT);
}

namespace {

// A request the current state refuses: confirmed with 83. A join or start refused while a scan walks
// leaves the walk running (its dwell end only acts in SCAN_LISTEN), so that it still ends and confirms.
void RefuseInState(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem, ULONG ConfMsg, const char* Text) {
    PPORT pPort = MlmeSyncPortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    ULONG& state = pPort->Mlme.SyncMachine.CurrState;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, Text, state);
    if (ConfMsg == KX2_SCAN_CONF) {
        state = SYNC_IDLE;
        PPORT pScan = PortNumbered(pAd, pAd->ScanPortNumber);
        if (pScan != nullptr) PlatformIndicateScanStatus(pAd, pScan, NDIS_STATUS_SUCCESS, 1, 0);
    } else if (state != SCAN_LISTEN) {
        state = SYNC_IDLE;
    }
    MlmeSyncConfirm(pAd, pPort, ConfMsg, MLME_STATE_MACHINE_REJECT);
    if (state != SCAN_LISTEN && KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS))
        KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
}

}  // namespace

void MlmeSyncInvalidStateWhenScan(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    RefuseInState(pAd, Elem, KX2_SCAN_CONF, "AYNC - MlmeSyncInvalidStateWhenScan(state=%d). Reset SYNC machine\n");
}

void MlmeSyncInvalidStateWhenJoin(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    RefuseInState(pAd, Elem, KX2_JOIN_CONF, "MlmeSyncInvalidStateWhenJoin(state=%d). Reset SYNC machine\n");
}

void MlmeSyncInvalidStateWhenStart(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    RefuseInState(pAd, Elem, KX2_START_CONF, "MlmeSyncInvalidStateWhenStart(state=%d). Reset SYNC machine\n");
}

void MlmeSyncScanRequestTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                             PVOID SystemSpecific3) {
    (void)SystemSpecific1;
    (void)SystemSpecific2;
    (void)SystemSpecific3;
    auto* pTimerPort = static_cast<PPORT>(FunctionContext);
    if (pTimerPort == nullptr) return;
    PADAPTER pAd = pTimerPort->pAd;
    if (KX_TEST_FLAGS(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_SURPRISE_REMOVED)) return;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
             "%s: Make the NDIS_STATUS_DOT11_SCAN_CONFIRM indication before timeout\n", __func__);
    PPORT pPort = PortNumbered(pAd, pAd->ScanPortNumber);
    if (pPort == nullptr) return;
    if (pPort->Mlme.SyncMachine.CurrState != SCAN_LISTEN) {
        PlatformIndicateScanStatus(pAd, pPort, NDIS_STATUS_REQUEST_ABORTED, 1, 1);
        return;
    }
    // The walk stops here and ends in the MLME handler as every scan ends (channel back, scan counted,
    // the control machine confirmed), so that the driver's own reconnection, scans and roaming go on: no
    // scanning channel left, and a dwell end (or a resume already queued) then runs the scan end.
    CancelTimer(&pPort->Mlme.ScanTimeoutTimer);
    CancelTimer(&pPort->Mlme.RestoreChannelTimeoutTimer);
    pPort->ScaningChannel = 0;
    PlatformIndicateScanStatus(pAd, pPort, NDIS_STATUS_REQUEST_ABORTED, 1, 0);
    if (!MlmeEnqueue(pAd, pPort, MLME_MACHINE_SYNC, KX2_SCAN_TIMEOUT, 0, nullptr))
        PlatformSetTimer(pPort, &pPort->Mlme.ScanTimeoutTimer, SCAN_TIMEOUT_RETRY_MS);
}

PPORT MlmeSyncGetApPort(PADAPTER pAd) {
    PPORT p0 = pAd->PortList[0];
    if (p0 != nullptr && p0->bActive &&
        (p0->PortSubtype == PORTSUBTYPE_DRIVER_AP || p0->PortSubtype == PORTSUBTYPE_OS_AP)) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "[%s %d] AP Port=%d \n", __func__, __LINE__, p0->PortNumber);
        return p0;
    }
    return nullptr;
}

PPORT MlmeSyncGetP2pPort(PADAPTER pAd, ULONG Index) {
    if (pAd->pP2pCtrll == nullptr || Index != 0) return nullptr;
    return pAd->pP2pCtrll->pP2pDevicePort;
}
