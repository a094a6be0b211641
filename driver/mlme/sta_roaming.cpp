// Keeping the station connected without the operating system asking: a driver scan (MlmeAutoScan), a
// reconnection to the network last asked for (MlmeAutoReconnectLastSSID), and the two roaming checks that
// fill MlmeAux.RoamTab and ask the connection-control machine to roam: after the access point
// deauthenticated the station (MlmeCheckForRoaming, every candidate of the SSID) and when the link weakens
// (MlmeCheckForFastRoaming, candidates better than the link by the roaming margin). Every request goes to
// the control machine (machine 5) through MlmeEnqueue; a new driver scan needs the last one to be more
// than 10 s old. Runs on the command thread (the one-second work) or in the MLME context.
#include "driver/frame/nic_cfg.h"
#include "driver/mlme/bss_table.h"
#include "driver/mlme/mlme.h"
#include "driver/mlme/p2p_hold.h"
#include "driver/mlme/sync.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/sta/sanity.h"
#include "driver/sta/sta_services.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kP2pStateGoAssocAuth = 27;
constexpr ULONG kP2pStateFormationLast = 23;
constexpr ULONG kP2pStateGoOp = 30;
constexpr ULONG kP2pMsProvisioning = 45;
constexpr ULONG kP2pStateConnectListen = 14;
constexpr ULONG kOpModeConcurrent = 3;
constexpr ULONG kPortSubtypeP2pSta = 1;  // a station port in a Wi-Fi Direct role
// Minor reasons of a Wi-Fi Direct managed AP's deauthentication that hold the reconnection.
constexpr LONG kWscStateFirst = 2;
constexpr LONG kWscStateLast = 17;
constexpr CHAR kFastRoamFloorDbm = -85;
constexpr ULONG kDeadChannelQuality = 5;

// The operating system's scan request as the control machine takes it: DOT11_SCAN_REQUEST_V2 without its
// variable buffer (60 bytes), little-endian.
constexpr ULONG kScanRequestLen = 60;
constexpr ULONG kScanTypeOffset = 12;
constexpr ULONG kScanTypeActiveForced = 0x80000001;

bool CntlIdle(const PORT* pPort) { return pPort->CntlMachine.CurrState == CNTL_IDLE; }

void SetBssListRefresh(PADAPTER pAd) {
    if (pAd->pNicCfg != nullptr) pAd->pNicCfg->bBssListRefresh = 1;
}

void WakeMlmeThread(PADAPTER pAd) {
    if (pAd->pHifCfg != nullptr) NdisSetEvent(&pAd->pHifCfg->hMLMEThread.WakeEvent);
}

bool SameSsid(const BSS_ENTRY& b, const PORT* pPort) {
    return b.SsidLen == pPort->PortCfg.SsidLen && b.SsidLen <= MAX_LEN_OF_SSID &&
           PlatformEqualMemory(b.Ssid, pPort->PortCfg.Ssid, b.SsidLen) == 1;
}

// Appends a copy of the entry to RoamTab; FALSE when the table is full (the walk stops).
bool RoamTabAppend(BSS_TABLE* pRoam, const BSS_ENTRY& b) {
    if (pRoam->BssNr >= MAX_LEN_OF_BSS_TABLE) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "%s BssNr overflow %d\n", __func__, pRoam->BssNr);
        return false;
    }
    pRoam->BssEntry[pRoam->BssNr++] = b;
    return true;
}

PPORT P2pDevicePort(PADAPTER pAd) { return pAd->pP2pCtrll != nullptr ? pAd->pP2pCtrll->pP2pDevicePort : nullptr; }

bool ScanIsOld(const PADAPTER pAd, ULONGLONG Now) { return Now > pAd->LastScanTime + MLME_SCAN_INTERVAL_100NS; }

// Reconnection: Wi-Fi Direct holds the device.
bool P2pHoldsReconnect(PADAPTER pAd, const PORT* pPort) {
    const ULONG cs = pPort->P2PCfg.P2PConnectState;
    if ((cs == kP2pStateFormationLast || cs == kP2pStateGoAssocAuth || cs >= kP2pStateGoOp) &&
        pAd->OpMode == OPMODE_STA)
        return true;
    return false;
}

}  // namespace

BOOLEAN MlmeValidSsid(const UCHAR* pSsid, UCHAR SsidLen) {
    if (SsidLen > MAX_LEN_OF_SSID) return FALSE;
    if (SsidLen != 0 && pSsid == nullptr) return FALSE;
    for (UCHAR i = 0; i < SsidLen; ++i) {
        if (pSsid[i] < 0x20) return FALSE;
    }
    return TRUE;
}

BOOLEAN MlmeP2pDiscoveryHoldsDevice(PADAPTER pAd) {
    const PPORT pDev = P2pDevicePort(pAd);
    return pDev != nullptr && pDev->P2PCfg.P2PDiscoProvState > P2P_IDLE ? TRUE : FALSE;
}

BOOLEAN MlmeP2pFormationHoldsDevice(PADAPTER pAd) {
    const PPORT pDev = P2pDevicePort(pAd);
    if (pDev == nullptr) return FALSE;
    const ULONG cs = pDev->P2PCfg.P2PConnectState;
    return cs == P2P_ANY_IN_FORMATION_AS_GO || cs == P2P_ANY_IN_FORMATION_AS_CLIENT ||
                   pDev->P2PCfg.P2pMsState == P2pMs_STATE_FORMATION
               ? TRUE
               : FALSE;
}

void MlmeAutoScan(PADAPTER pAd) {
    PPORT p0 = pAd->PortList[0];
    if (p0 == nullptr) return;
    if (pAd->OnTestingWHQL && ((p0->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0 || MlmeP2pDiscoveryHoldsDevice(pAd) ||
                               MlmeP2pFormationHoldsDevice(pAd) || p0->P2PCfg.P2pMsState == kP2pMsProvisioning)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s - OnTestingWHQL, reject this scan\n", __func__);
        return;
    }
    if (!CntlIdle(p0)) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "MMCHK - Driver auto scan\n");
    SetBssListRefresh(pAd);
    UCHAR request[kScanRequestLen] = {};
    for (ULONG i = 0; i < 4; ++i) request[kScanTypeOffset + i] = static_cast<UCHAR>(kScanTypeActiveForced >> (8 * i));
    MlmeEnqueue(pAd, p0, MLME_MACHINE_CNTL, MLME_CNTL_OID_SCAN_REQ, kScanRequestLen, request);
    WakeMlmeThread(pAd);
}

void MlmeAutoReconnectLastSSID(PADAPTER pAd, PPORT pPort) {
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s:%d Error. pPort is NULL\n", __func__, __LINE__);
        return;
    }
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s(%d): Ignore Auto Reconnect.\n", __func__, __LINE__);
        return;
    }
    if (P2pHoldsReconnect(pAd, pPort)) return;
    const PPORT pDev = P2pDevicePort(pAd);
    const bool p2pDiscovery = pDev != nullptr && pDev->P2PCfg.P2PDiscoProvState >= P2P_ENABLE_LISTEN_ONLY;
    if (const UCHAR managed = P2pManagedApHoldOff(pAd, pPort); managed != 0) {
        const UCHAR* s = pPort->MlmeAux.AutoReconnectSsid;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "  Don't auto-reconnect to the Managed AP too much. Reason=%d. Wait count down = %d. "
                 "SSID=%c%c%c....\n",
                 managed, pPort->P2PCfg.P2pCounter.CounterManagedDeauth, s[0], s[1], s[2]);
        return;
    }
    const LONG wsc = pPort->WscControl.WscState;
    if (wsc >= kWscStateFirst && wsc <= kWscStateLast) {
        const ULONG cs = pPort->P2PCfg.P2PConnectState;
        // The WPS work of a Wi-Fi Direct device belongs to its WPS port; this driver runs every role on
        // port 0, so that is the port itself.
        if (p2pDiscovery && pAd->OpMode == kOpModeConcurrent &&
            (cs == P2P_CONNECT_IDLE || cs == kP2pStateConnectListen || cs == P2P_DO_WPS_ENROLLEE) &&
            pPort->PortSubtype == kPortSubtypeP2pSta && !CntlIdle(pPort)) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                     "%s(%d): Ignore Auto Reconnect due to WscPort is busy.(state=%d)\n", __func__, __LINE__,
                     pPort->CntlMachine.CurrState);
            return;
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s: MlmeCntlWscIterate - PortNumber= %d\n", __func__,
                 pPort->PortNumber);
        MlmeCntWscReconnectByBssid(pAd, pPort);
        return;
    }
    // A connected port needs nothing, unless its channel quality says the link is dead (beacons lost while
    // frames still arrive): then it reconnects as a lost link would.
    if ((pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0 && pPort->ChannelQuality >= kDeadChannelQuality) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s: port %d is connected\n", __func__, pPort->PortNumber);
        return;
    }
    if (!CntlIdle(pPort)) return;
    const bool client = pPort->PortType == PORT_TYPE_P2P_CLIENT;
    const UCHAR* pSsid = client ? pPort->MlmeAux.Ssid : pPort->MlmeAux.AutoReconnectSsid;
    const UCHAR len = client ? pPort->MlmeAux.SsidLen : pPort->MlmeAux.AutoReconnectSsidLen;
    if (!MlmeValidSsid(pSsid, len)) return;
    pPort->MlmeAux.bAutoReconnectInProgress = TRUE;
    pPort->PortConnectState = PORT_CONNECT_STATE_CONNECTING;
    SetBssListRefresh(pAd);
    // Counted here, so that the one-second work stops after KeepReconnectCnt requests of one loss.
    pAd->AutoReconnectCount++;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "Driver auto reconnect to last OID_802_11_SSID setting - %.*s, len = %d\n", static_cast<int>(len), pSsid,
             len);
    MlmeEnqueue(pAd, pPort, MLME_MACHINE_CNTL, MLME_CNTL_OID_CONNECT_REQ, 0, nullptr);
}

BOOLEAN MlmeCheckForRoaming(PADAPTER pAd, PPORT pPort, ULONGLONG Now) {
    if (pPort == nullptr) return FALSE;
    const UCHAR* b = pPort->PortCfg.Bssid;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "==> MlmeCheckForRoaming , scanNUM= %d,BSSID=%x:%x:%x:%x:%x:%x\n",
             pAd->ScanTab.BssNr, b[0], b[1], b[2], b[3], b[4], b[5]);
    BSS_TABLE* pRoam = &pPort->MlmeAux.RoamTab;
    BssTableInit(pRoam);
    if (pAd->ScanTab.BssNr > MAX_LEN_OF_BSS_TABLE) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s, Error!!! BssNr > MAX_LEN_OF_BSS_TABLE\n", __func__);
    }
    const ULONG n = pAd->ScanTab.BssNr > MAX_LEN_OF_BSS_TABLE ? 0 : pAd->ScanTab.BssNr;
    for (ULONG i = 0; i < n; ++i) {
        const BSS_ENTRY& e = pAd->ScanTab.BssEntry[i];
        if (e.BssType == BSS_TYPE_INDEPENDENT) continue;
        if (e.AuthMode != pPort->PortCfg.AuthMode && e.AuthModeAux != pPort->PortCfg.AuthMode) continue;
        if (PlatformEqualMemory(e.Bssid, pPort->PortCfg.Bssid, MAC_ADDR_LEN) == 1 && e.Channel == pPort->Channel)
            continue;
        if (!SameSsid(e, pPort)) continue;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "LastRssi = %d, pBss->Rssi = %d\n", pPort->RssiSample.LastRssi[0],
                 e.Rssi);
        if (!RoamTabAppend(pRoam, e)) break;
    }
    if (pRoam->BssNr > 0) {
        if (!CntlIdle(pPort)) return FALSE;
        pAd->RoamingAttemptCount++;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "MMCHK - Roaming attempt #%d\n", pAd->RoamingAttemptCount);
        MlmeEnqueue(pAd, pPort, MLME_MACHINE_CNTL, MLME_CNTL_ROAMING_REQ, 0, nullptr);
        return TRUE;
    }
    if (ScanIsOld(pAd, Now)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "MMCHK - Roaming, No eligable entry, try new scan!\n");
        pAd->LastScanTime = Now;
        MlmeAutoScan(pAd);
    } else {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "Can't Roaming\n");
    }
    return FALSE;
}

void MlmeCheckForFastRoaming(PADAPTER pAd, ULONGLONG Now) {
    PPORT pPort = pAd->PortList[0];
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "==> MlmeCheckForFastRoaming, ScanTab.BssNr=%d\n",
             pAd->ScanTab.BssNr);
    if (pPort == nullptr) return;
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "<== Quit MlmeCheckForFastRoaming\n");
        return;
    }
    if (pAd->bOsScanRequested && (pAd->FastRoamingSetting & FAST_ROAMING_DURING_OS_SCAN) == 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "<== Quit MlmeCheckForFastRoaming, Fast-Roaming Scan in Progress\n");
        return;
    }
    if (pPort->Mlme.SyncMachine.CurrState != SYNC_IDLE) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "<== Quit MlmeCheckForFastRoaming, Not SYNC_IDLE\n");
        return;
    }
    const bool fresh = !ScanIsOld(pAd, Now);
    if (CntlIdle(pPort) && fresh) {
        BSS_TABLE* pRoam = &pPort->MlmeAux.RoamTab;
        BssTableInit(pRoam);
        const RSSI_SAMPLE& r = pPort->RssiSample;
        const LONG current = MlmeStrongestRssi(pAd, r.LastRssi[0], r.LastRssi[1], r.LastRssi[2]);
        const bool beaconsArrive = Now < pAd->LastBeaconRxTime + MLME_ONE_SECOND_100NS;
        const ULONG n = pAd->ScanTab.BssNr > MAX_LEN_OF_BSS_TABLE ? 0 : pAd->ScanTab.BssNr;
        for (ULONG i = 0; i < n; ++i) {
            const BSS_ENTRY& e = pAd->ScanTab.BssEntry[i];
            if (PlatformEqualMemory(e.Bssid, pPort->PortCfg.Bssid, MAC_ADDR_LEN) == 1) continue;
            if (!SameSsid(e, pPort)) continue;
            if (beaconsArrive && e.Rssi < current + pAd->FastRoamingDelta) continue;
            if (e.Rssi <= kFastRoamFloorDbm && e.Channel == pPort->Channel) continue;
            const UCHAR* a = e.Bssid;
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME,
                     "BSSID = %02X:%02X:%02X:%02X:%02X:%02X, LastRssi = %d, pBss->Rssi = %d\n", a[0], a[1], a[2], a[3],
                     a[4], a[5], static_cast<int>(current), e.Rssi);
            if (!RoamTabAppend(pRoam, e)) break;
        }
        if (pRoam->BssNr > 0 && CntlIdle(pPort)) {
            pAd->RoamingAttemptCount++;
            // The roaming request itself indicates the roaming start and marks it: marked here first, the
            // request would be dropped as a roam already under way (and the start never indicated).
            MlmeEnqueue(pAd, pPort, MLME_MACHINE_CNTL, MLME_CNTL_ROAMING_REQ, 0, nullptr);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "<== MlmeCheckForFastRoaming\n");
            return;
        }
    }
    if (ScanIsOld(pAd, Now)) {
        pAd->bFastRoamingScan = 1;
        pAd->FastRoamingScanStep = 0;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "MlmeCheckForFastRoaming - Roaming, No eligable entry, try new scan!\n");
        pAd->LastScanTime = Now;
        MlmeAutoScan(pAd);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "<== MlmeCheckForFastRoaming\n");
}
