// Adapter-level controls of the station side: the operation-mode switch of port 0 (station, SoftAP on the
// station port, AP client), network-monitor mode on and off (the command thread's promiscuous commands),
// the power-saving level of OID_DOT11_POWER_MGMT_REQUEST, and the ageing of the ad hoc peer list that the
// one-second work and a peer's deauthentication run. The switch, monitor mode and the power requests run in
// OID or command-thread context without locks; the ad hoc list is changed only under AdhocKeyLock, held
// for the whole ageing walk.
#include "driver/sta/op_mode.h"

#include "driver/chip/led_ctrl.h"
#include "driver/chip/mac_ctrl.h"
#include "driver/chip/pse_queue.h"
#include "driver/chip/radio_power.h"
#include "driver/chip/wtbl.h"
#include "driver/datapath/indicate.h"
#include "driver/frame/port.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/mlme.h"
#include "driver/mlme/sync.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/sta_services.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace.h"

namespace {

// Doubles as the address given to the hardware for port 0's group entry after each table reset.
constexpr UCHAR kBroadcastAddr[MAC_ADDR_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Cleared from port 0's flags only in the default case of the switch, when OpMode is none of the
// three handled modes.
constexpr ULONG kOpStatusApStopping = 0x00004000;
constexpr ULONG kBssTypeInfrastructure = 1;
constexpr UCHAR kLedStationMode = 9;
constexpr ULONG kDirectModeTdls = 1;  // DirectMode: 1 TDLS, any other value DLS
// The connection completion of a switch to the SoftAP, and the disassociation of an aged-out ad hoc peer.
constexpr ULONG kOpSwitchCompletionStatus = 1;
constexpr ULONG kOpSwitchCompletionTag = 2;
constexpr ULONG kAdhocPeerGoneReason = 2;
constexpr ULONG kAdhocPeerGoneTag = 116;

// The slot may be null, so each caller has to check the result before using it.
PPORT Port0(PADAPTER pAd) { return pAd->PortList[0]; }

// Port 0 back to a plain station port without a cipher.
void MakeStationPort(PPORT pPort) {
    // Overwrites the subtype that tells a running SoftAP from a station, so anything that depends
    // on the old role, such as APStop, has to run before this.
    pPort->PortType = PORT_TYPE_EXT_STA;
    pPort->PortSubtype = PORTSUBTYPE_STA;
    pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_NONE;
}

// What every switch does first: port 0's MAC table starts again and the periodic hang check forgets its
// counts.
void OpSwitchCommonReset(PADAPTER pAd, PPORT pPort) {
    // Without a port 0 there is no table to rebuild, and only the hang check is restarted.
    if (pPort != nullptr) {
        pPort->P2PCfg.PortNumberOfP2pClient = 0;
        MacTableReset(pAd, 0);
        MlmeSyncInitMacTab(pPort);
        // The lookup must follow the rebuild, because the reset discards earlier entries and the
        // hardware needs the wcid of the new one. If no such entry exists, the hardware write is
        // skipped.
        const PMAC_TAB_ENTRY pBcast = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_BSSID);
        if (pBcast != nullptr) AsicUpdateRxWCIDTable(pAd, pBcast->wcid, kBroadcastAddr);
    }
    PseHangCheckRestart(pAd);
}

// Expects OpSwitchCommonReset to have run. Works from the old link outwards: power saving ends,
// direct links and the association are taken down, the system is told, reconnecting is disabled,
// and only then does the port change its role.
void SwitchToSoftAp(PADAPTER pAd, PPORT pPort) {
    // Both power states are left before the null check, so this happens even when port 0 is
    // missing.
    LeavePM4(pAd);
    LeavePM5(pAd);
    if (pPort == nullptr) return;
    if (pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED) {
        // Direct links belong to the infrastructure association, so they are torn down while it
        // still stands, before the disassociation below.
        if ((pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) && pPort->DLSCapable != 0) {
            if (pPort->DirectMode != kDirectModeTdls) DlsTearDownAllLinks(pAd, pPort);
            if (pPort->DirectMode == kDirectModeTdls) TdlsTearDownAllLinks(pAd, pPort, TRUE);
        }
        MlmeAssocOpModeSwitchDisassoc(pAd, pPort->PortCfg.Bssid);
    }
    // Runs whether or not a link was up, as does the completion that follows. Only the teardown
    // frames depend on the connected flag.
    MlmeCntLinkDown(pPort, FALSE);
    PlatformIndicateConnectionCompletion(pAd, pPort, kOpSwitchCompletionStatus, kOpSwitchCompletionTag);
    // Reconnecting is switched off and the remembered SSID wiped, so the station side does not go
    // back to its old network while the port serves as a SoftAP.
    pAd->StaCfg.bAutoReconnect = FALSE;
    MLME_AUX& aux = pPort->MlmeAux;
    // The stored length is capped at the array size, so a length of 5 clears 5 bytes and one
    // larger than the array clears just the array.
    const ULONG len = aux.AutoReconnectSsidLen < sizeof(aux.AutoReconnectSsid) ? aux.AutoReconnectSsidLen
                                                                               : sizeof(aux.AutoReconnectSsid);
    PlatformZeroMemory(aux.AutoReconnectSsid, len);
    // The port type stays that of a station. Only the subtype marks the SoftAP, and the switch
    // back to station mode tests it. Both are set before the state machine restarts, so it starts
    // in the new role.
    pPort->PortType = PORT_TYPE_EXT_STA;
    pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
    MlmeRestartStateMachine(pAd, pPort);
}

// A port 0 that runs Wi-Fi Direct beside the station refuses power saving (the power request refuses it).
bool ConcurrentP2pKeepsAwake(PADAPTER pAd, PPORT pPort0) {
    const P2P_CTRL* pP2p = pAd->pP2pCtrll;
    if (pP2p == nullptr || pP2p->pP2pDevicePort == nullptr ||
        pP2p->pP2pDevicePort->P2PCfg.P2PDiscoProvState <= P2P_DISABLE) {
        return false;
    }
    // Port 0 holds the index of its Wi-Fi Direct partner in PortList. Zero would point back at
    // port 0 itself, and the upper check keeps the index inside the array.
    const ULONG n = pPort0->P2PCfg.PortNumber;
    if (n == 0 || n >= MAX_NUM_OF_PORTS) return false;
    const PPORT pP2pRole = pAd->PortList[n];
    if (pP2pRole == nullptr || !pP2pRole->bActive || pP2pRole->PortNumber == 0 ||
        pP2pRole->PortType > PORT_TYPE_EXT_AP || pAd->OpMode != OPMODE_STA_P2P_CONCURRENT) {
        return false;
    }
    // A group owner blocks power saving by its mere presence. A port of subtype 1 does so only
    // while both it and port 0 have an infrastructure link.
    if (pP2pRole->PortSubtype == PORTSUBTYPE_P2PGO) return true;
    return pP2pRole->PortSubtype == 1 && (pP2pRole->OpStatusFlags & fOP_STATUS_INFRA_ON) &&
           (pPort0->OpStatusFlags & fOP_STATUS_INFRA_ON);
}

// While the mode is locked, PowerMode keeps its value but the request is still recorded in
// RequestedPowerMode, so the two can differ.
void SetPowerLevel(PADAPTER pAd, ULONG Level) {
    if (!pAd->bPowerModeLocked) pAd->PowerMode = Level;
    pAd->RequestedPowerMode = Level;
}

// An ad hoc peer that is no longer there: its MAC entry goes, the operating system learns it is gone.
void DropAdhocPeer(PADAPTER pAd, PPORT pPort, const ADHOC_PEER_RECORD* pNode) {
    // A peer without a MAC entry is dropped silently: with nothing to delete, no disassociation is
    // indicated either.
    const PMAC_TAB_ENTRY pEntry = MacTableLookup(pAd, pPort, pNode->Addr);
    if (pEntry == nullptr) return;
    // The delete call gets FALSE for the BSSID entry, and for an AP entry on port 0, and TRUE for
    // other peers. The indication is sent in both cases.
    const bool keepEntry =
        pEntry->WlanIdxRole == ROLE_WLANIDX_BSSID || (pEntry->WlanIdxRole == ROLE_WLANIDX_AP && pPort->PortNumber == 0);
    MacTableDeleteAndResetEntry(pAd, pPort, pEntry->Aid, pNode->Addr, keepEntry ? FALSE : TRUE);
    PlatformIndicateDisassociation(pAd, pPort, pNode->Addr, kAdhocPeerGoneReason, kAdhocPeerGoneTag);
}

// The caller must hold AdhocKeyLock and must have saved pNext, which is overwritten here.
void AppendFree(PADAPTER pAd, ADHOC_PEER_RECORD* pNode) {
    pNode->pNext = nullptr;
    pNode->bKeyed = 0;
    // Walks the links rather than the nodes, so an empty list needs no special case: pp then still
    // points at the list head, and the node becomes the first one.
    ADHOC_PEER_RECORD** pp = &pAd->pAdhocPeerFree;
    while (*pp != nullptr) pp = &(*pp)->pNext;
    *pp = pNode;
    ++pAd->AdhocPeerFreeCount;
}

}  // namespace

// The caller stores the wanted mode in pAd->OpMode first; this only carries it out. A missing port
// 0 still ends in success, with little more than the common reset done.
NDIS_STATUS MlmeInfoOPModeSwitching(PADAPTER pAd) {
    if (pAd == nullptr) return NDIS_STATUS_FAILURE;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "[%s][LINE_%d] Switch to pAd->OpMode = %d\n", __func__, __LINE__,
             pAd->OpMode);
    // Checked before anything is touched, so a refused switch leaves the adapter as it was. One
    // port passes, two are refused.
    if (pAd->NumberOfPorts >= 2) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_STA, "%s(), pAd->NumberOfPorts:%d is out of range \n", __func__,
                 pAd->NumberOfPorts);
        return NDIS_STATUS_FAILURE;
    }
    PPORT pPort = Port0(pAd);
    OpSwitchCommonReset(pAd, pPort);
    switch (pAd->OpMode) {
        case OPMODE_AP:
            SwitchToSoftAp(pAd, pPort);
            break;
        case OPMODE_STA:
            if (pPort == nullptr) break;
            // Has to be read before MakeStationPort replaces the subtype, or a running SoftAP
            // would not be stopped.
            if (pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP) {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "Stop Quorin-SoftAP\n");
                APStop(pAd, pPort);
            }
            MakeStationPort(pPort);
            LedCtrlSetLed(pAd, kLedStationMode);
            pPort->SoftAP.bSoftApReady = 0;
            break;
        case OPMODE_APCLIENT:
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "[%s][LINE_%d] OpMode = APCLIENT, Stop SoftAP ...\n",
                     __func__, __LINE__);
            if (pPort == nullptr) break;
            // Unlike the station case, the stop is not conditional on the subtype.
            APStop(pAd, pPort);
            pPort->SoftAP.bSoftApReady = 0;
            MakeStationPort(pPort);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, " Start AP without new VWiFi Port\n");
            break;
        default:
            if (pPort == nullptr) break;
            pPort->OpStatusFlags &= ~kOpStatusApStopping;
            pPort->SoftAP.bSoftApReady = 0;
            break;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "Switch to (=%d) mode\n", pAd->OpMode);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS MlmeInfoEnablePromiscuousMode(PADAPTER pAd) {
    if (pAd == nullptr) return NDIS_STATUS_FAILURE;
    LeavePM5(pAd);
    // The filter call receives only pAd, so the new BSS type has to be stored before it.
    pAd->StaCfg.BssType = KX_NETWORK_MONITOR_BSS_TYPE;
    AsicSetDefaultRxFilter(pAd);
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_STA, "MlmeInfoEnablePromiscuousMode -->\n");
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS MlmeInfoDisablePromiscuousMode(PADAPTER pAd) {
    if (pAd == nullptr) return NDIS_STATUS_FAILURE;
    LeavePM5(pAd);
    // The type becomes infrastructure whatever it was before monitor mode, as the earlier value is
    // not saved.
    pAd->StaCfg.BssType = kBssTypeInfrastructure;
    AsicSetDefaultRxFilter(pAd);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "MlmeInfoDisablePromiscuousMode -->\n");
    return NDIS_STATUS_SUCCESS;
}

void MlmeInfoPnpSetPowerMgmtMode(PADAPTER pAd, ULONG Mode) {
    if (pAd == nullptr) return;
    PPORT pPort = Port0(pAd);
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_STA, "%s:%d Error. pPort is NULL\n", __func__, __LINE__);
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "MlmeInfoPnpSetPowerMgmtMode, PowerMode = %u\n", Mode);
    pAd->OpStatusFlags |= fOP_STATUS_RECEIVE_DTIM;
    // The requested level is discarded here: both SetPowerLevel and the caller's later view of the
    // request show no power saving.
    if (ConcurrentP2pKeepsAwake(pAd, pPort)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
                 "MlmeInfoPnpSetPowerMgmtMode, use PWR_ACTIVE in STA+P2P mode.\n");
        MlmeSetPsm(pAd, PWR_ACTIVE);
        SetPowerLevel(pAd, DOT11_POWER_SAVING_NO_POWER_SAVING);
        return;
    }
    switch (Mode) {
        case DOT11_POWER_SAVING_NO_POWER_SAVING:
            MlmeSetPsm(pAd, PWR_ACTIVE);
            SetPowerLevel(pAd, Mode);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
                     "MlmeInfoPnpSetPowerMgmtMode, DOT11_POWER_SAVING_NO_POWER_SAVING\n");
            break;
        case DOT11_POWER_SAVING_MAX_PSP:
            // The two power-saving levels only record the level and a listen interval, 5 for
            // maximum and 3 for fast saving. MlmeSetPsm is not called here, unlike in the other
            // cases.
            SetPowerLevel(pAd, Mode);
            pAd->AssocListenInterval = 5;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
                     "MlmeInfoPnpSetPowerMgmtMode, DOT11_POWER_SAVING_MAX_PSP\n");
            break;
        case DOT11_POWER_SAVING_FAST_PSP:
            SetPowerLevel(pAd, Mode);
            pAd->AssocListenInterval = 3;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
                     "MlmeInfoPnpSetPowerMgmtMode, DOT11_POWER_SAVING_FAST_PSP\n");
            break;
        default:
            MlmeSetPsm(pAd, PWR_ACTIVE);
            // An unknown level keeps the radio awake, yet is stored unchanged as the power mode.
            SetPowerLevel(pAd, Mode);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "MlmeInfoPnpSetPowerMgmtMode, PWR_ACTIVE\n");
            break;
    }
}

// Detaches the whole in-use list and rebuilds it from the peers that stay, moving the others to
// the free list. A null pAddr means ageing only; otherwise the peer with that address goes too,
// whatever its age. The result is 0 in every case.
ULONG MlmeInfoMantainAdhcoList(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr) {
    if (pAd == nullptr || pPort == nullptr) return 0;
    const ULONGLONG now = pAd->Mlme.MlmeCurrentTime;
    NdisAcquireSpinLock(&pAd->AdhocKeyLock);
    ADHOC_PEER_RECORD* pNode = pAd->pAdhocPeerInUse;
    pAd->pAdhocPeerInUse = nullptr;
    pAd->AdhocPeerInUseCount = 0;
    ADHOC_PEER_RECORD* pTail = nullptr;
    while (pNode != nullptr) {
        // Saved first, because both the free list and the rebuilt list overwrite pNext.
        ADHOC_PEER_RECORD* pNext = pNode->pNext;
        // The subtraction is unsigned, so a beacon stamped after now counts as age 0 instead of
        // wrapping: now 1000 and beacon 1005 give 0, while beacon 400 gives 600.
        const ULONGLONG age = now > pNode->LastBeaconTime ? now - pNode->LastBeaconTime : 0;
        bool drop = false;
        if (pAddr != nullptr && PlatformEqualMemory(pAddr, pNode->Addr, MAC_ADDR_LEN)) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "Deauth received from adhoc entry...\n");
            drop = true;
        } else if (age > ADHOC_PEER_DROP_AGE) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "no beacon...\n");
            drop = true;
        } else if (age > ADHOC_PEER_PROBE_AGE) {
            // The peer stays listed, and is probed again on each later walk until a newer beacon
            // time lowers its age or it passes the drop age.
            MlmeSyncProbeInactiveStation(pAd, pPort, pNode->Addr);
        }
        if (drop) {
            // Must precede AppendFree, since the node's address is still needed for the table
            // lookup and the indication.
            DropAdhocPeer(pAd, pPort, pNode);
            AppendFree(pAd, pNode);
        } else {
            // Survivors keep their order. With A, B, C and B dropped, A links to C, the in-use
            // count ends at 2 and the free count rises by one. Clearing pNext keeps the last
            // survivor from pointing at a freed node.
            pNode->pNext = nullptr;
            if (pTail == nullptr)
                pAd->pAdhocPeerInUse = pNode;
            else
                pTail->pNext = pNode;
            pTail = pNode;
            ++pAd->AdhocPeerInUseCount;
        }
        pNode = pNext;
    }
    NdisReleaseSpinLock(&pAd->AdhocKeyLock);
    return 0;
}
