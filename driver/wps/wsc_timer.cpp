// The WPS timers of a port (walk time, receive time-outs, the search periods, the LED patterns), the stop
// of a session from outside the exchange, and the credential a registrar makes up when it has none.
#include <initializer_list>

#include "driver/chip/led_ctrl.h"
#include "driver/frame/platform_memory.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/p2p/p2p_group.h"
#include "driver/softap/ap_mlme.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/cntl.h"
#include "driver/wps/wps.h"
#include "driver/wps/wsc_msg_build.h"
#include "platform/trace/trace.h"

namespace {

// Periods are in milliseconds, as Arm takes them. They add up along a chain of callbacks: after a
// receive time-out a push-button enrollee rescans 1000 ms later and decides on a partner 15000 ms
// after that, so about 16 seconds pass before the next attempt.
constexpr ULONG kLedPatternMs = 15000;
constexpr ULONG kSkipTurnOffMs = 2000;
constexpr ULONG kRescanMs = 1000;
constexpr ULONG kPbcDecisionMs = 15000;
constexpr ULONG kPinDecisionMs = 10000;
constexpr UCHAR kLedOff = 0;
constexpr UCHAR kLedScanning = 8;
constexpr UCHAR kLedWpsError = 9;
constexpr UCHAR kLedWpsSuccess = 11;
constexpr UCHAR kLedTurnOff = 12;
constexpr USHORT kReasonLeaving = 8;
constexpr ULONG kP2pDoWpsEnrollee = 24;
// Used as a threshold, not as a single state: a connect state below 29, such as the enrollee's 24,
// still gets the failure LED when the walk time ends, while 29 and above do not.
constexpr ULONG kP2pConnectedStates = 29;
constexpr ULONG kPortSubtypeP2pGo = 3;
constexpr ULONG kPortSubtypeP2pClient = 1;
constexpr USHORT kReasonDeauthLeaving = 3;

bool Halting(const ADAPTER* pAd) {
    return KX_TEST_FLAGS(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_SURPRISE_REMOVED);
}

// The port a callback was armed for; null while the adapter halts or is gone.
PPORT PortOf(PVOID FunctionContext) {
    auto* pPort = static_cast<PPORT>(FunctionContext);
    // The order matters: Halting reads the adapter's flags, so both pointers must be checked
    // before it runs. Callbacks that get null back return without touching the session.
    if (pPort == nullptr || pPort->pAd == nullptr || Halting(pPort->pAd)) return nullptr;
    return pPort;
}

// Drops bit 7 of the configured value, so 0x89 and 0x09 both compare as mode 9.
UCHAR LedMode(const ADAPTER* pAd) { return static_cast<UCHAR>(pAd->LedMode & 0x7F); }

// Cancels before setting, so a timer that is already pending starts its full period again from now
// instead of firing at the earlier time.
void Arm(PPORT pPort, PPLATFORM_TIMER pTimer, ULONG Ms) {
    PlatformCancelTimer(pTimer, nullptr);
    PlatformSetTimer(pPort, pTimer, Ms);
}

bool PinMode(ULONG mode) {
    return mode == WSC_PIN_MODE || mode == WSC_PIN_MODE_USER_SPEC || mode == WSC_PIN_MODE_REGISTRA_SPEC;
}

bool Connected(const PORT* pPort) { return (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0; }

}  // namespace

void WscLeaveAp(PADAPTER pAd, PPORT pPort) {
    // Without a link there is nothing to leave, so neither the state machine nor the queue is
    // touched and callers need not check first.
    if (!Connected(pPort)) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "Disassociate with current WPS AP...\n");
    MLME_DISASSOC_REQ_STRUCT req{};
    MlmeCntDisassocParmFill(pAd, &req, pPort->PortCfg.Bssid, kReasonLeaving);
    // The control machine is put into its waiting state before the request is queued, so it is
    // already waiting when the association machine takes the request up. The disassociation itself
    // happens later, not during this call.
    pPort->CntlMachine.CurrState = CNTL_WAIT_DISASSOC;
    MlmeEnqueue(pAd, pPort, MLME_MACHINE_ASSOC, KX2_MLME_DISASSOC_REQ, sizeof(req), &req);
}

void WscStartLedPattern(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    // Two periods run side by side: the pattern lasts 15 seconds, while the flag set below holds
    // the LED for the first 2 seconds, until WscSkipTurnOffLEDTimerCallback clears it.
    Arm(pPort, &pPort->Mlme.WscLEDTimerTimer, kLedPatternMs);
    pPort->WscControl.WscSkipTurnOffLED = 1;
    Arm(pPort, &pPort->Mlme.WscSkipTurnOffLEDTimerTimer, kSkipTurnOffMs);
}

void WscConnectTimeoutTimerCallback(PVOID, PVOID FunctionContext, PVOID, PVOID) {
    PPORT pPort = PortOf(FunctionContext);
    if (pPort == nullptr) return;
    PADAPTER pAd = pPort->pAd;
    WSC_CTRL& wsc = pPort->WscControl;
    // Set on success as well as on failure; within this code WscStop is what clears it again.
    wsc.WscWalkTimeExpired = 1;
    WscCancelExchangeTimers(pPort);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS,
             "WscConnectTimeoutTimerCallback --> WscState = %d. WscStatus = %u. \n", static_cast<int>(wsc.WscState),
             wsc.WscStatus);
    // All three must hold for the walk time to count as a success. A link that is up while the
    // exchange has not returned to WSC_STATE_OFF is still handled as a failure below.
    if (wsc.WscLinkedUp == 1 && wsc.WscState == WSC_STATE_OFF && wsc.WscStatus == STATUS_WSC_CONFIGURED) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "WscConnectTimeoutTimerCallback --> Connection OK\n");
        return;
    }
    wsc.WscStatus = STATUS_WSC_EAP_FAILED;
    wsc.WscState = WSC_STATE_OFF;
    // The WPS element is withdrawn from association and probe requests, so later frames no longer
    // announce a session that has ended.
    wsc.WscEnAssociateIE = 0;
    wsc.WscEnProbeReqIE = 0;
    LedCtrlSetEvent(pAd, kLedOff);
    P2PStopWpsTimerCallback(nullptr, pPort, nullptr, nullptr);  // the Wi-Fi Direct WPS run ends with it
    if (pPort->P2PCfg.P2PConnectState < kP2pConnectedStates) {
        const UCHAR mode = LedMode(pAd);
        if (mode == 7 || mode == 8 || mode == 12 || mode == 15) {
            // The hold that WscStartLedPattern may have set is dropped before the turn-off event,
            // because here the LED is meant to go dark without waiting for the 2 seconds.
            wsc.WscSkipTurnOffLED = 0;
            LedCtrlSetEvent(pAd, kLedTurnOff);
        } else if (mode == 9 && (wsc.WscMode == WSC_PIN_MODE || wsc.WscMode == WSC_PBC_MODE)) {
            LedCtrlSetEvent(pAd, kLedWpsError);
            // Restarts the pattern period after the error event, so the error display gets a full
            // 15 seconds even if an earlier pattern was still being timed.
            WscStartLedPattern(pAd, pPort);
        }
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "WscConnectTimeoutTimerCallback --> Fail to connect\n");
}

void WscMlmeSyncScanTimeoutTimerCallback(PVOID, PVOID FunctionContext, PVOID, PVOID) {
    PPORT pPort = PortOf(FunctionContext);
    if (pPort == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    WscScanExec(pPort->pAd, pPort);
    // The state is read after the scan has been started. A session that is off gets no decision
    // timer, which ends the search here; otherwise push-button waits 15 seconds and the PIN modes
    // wait 10.
    if (wsc.WscState != WSC_STATE_OFF) {
        if (wsc.WscMode == WSC_PBC_MODE) {
            Arm(pPort, &pPort->Mlme.WscPBCTimeoutTimer, kPbcDecisionMs);
        } else if (PinMode(wsc.WscMode)) {
            Arm(pPort, &pPort->Mlme.WscPINTimeoutTimer, kPinDecisionMs);
        }
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "!!! WscMlmeSyncScanTimeoutTimerCallback !!!\n");
}

void WscPBCTimeoutTimerCallback(PVOID, PVOID FunctionContext, PVOID, PVOID) {
    PPORT pPort = PortOf(FunctionContext);
    if (pPort == nullptr) return;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "!!! WscPBCTimeoutTimerCallback !!!\n");
    // An external registrar looks for an enrollee, whereas every other configuration mode takes
    // the ordinary push-button path.
    if (pPort->WscControl.WscConfigMode == WSC_EXTERNAL_REGISTRAR) {
        WscExtregPBCExec(pPort->pAd, pPort);
    } else {
        WscPBCExec(pPort->pAd, pPort);
    }
}

void WscPINTimeoutTimerCallback(PVOID, PVOID FunctionContext, PVOID, PVOID) {
    if (PortOf(FunctionContext) == nullptr) return;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "!!! WscPINTimeoutTimerCallback !!!\n");
}

namespace {

// A group owner's registrar drops the first client whose WPS exchange stalled (peer state 29): it is
// deauthenticated and leaves the MAC table, and the connect state follows what remains of the group.
void DropStalledWpsClient(PADAPTER pAd, PPORT pPort) {
    P2P_CTRL* pCtrl = pAd->pP2pCtrll;
    if (pCtrl == nullptr) return;
    // The MAC table lookup and the deauthentication go through the port the group runs on; when
    // there is no such port, the caller's own port stands in.
    PPORT pRun = P2pRunPort(pAd, pPort);
    if (pRun == nullptr) pRun = pPort;
    for (UCHAR i = 0; i < MAX_P2P_GROUP_SIZE; ++i) {
        P2P_CLIENT_ENTRY& e = pCtrl->P2PTable.Client[i];
        if (e.P2pClientState != P2PSTATE_CLIENT_WPS) continue;
        // The station is known to the MAC table by its interface address, or by its device address.
        const UCHAR* pAddr = P2pIsZeroAddr(e.InterfaceAddr) ? e.DevAddr : e.InterfaceAddr;
        PMAC_TAB_ENTRY pEntry = MacTableLookup(pAd, pRun, pAddr);
        // This compares pointers, not address bytes: the second lookup runs only if the first used
        // the interface address. If the first already used the device address, repeating it would
        // give the same answer.
        if (pEntry == nullptr && pAddr != e.DevAddr) {
            pAddr = e.DevAddr;
            pEntry = MacTableLookup(pAd, pRun, pAddr);
        }
        if (pEntry != nullptr) {
            // The address is copied out of the client entry first, so the frame and the table
            // removal both work on bytes that do not depend on that entry.
            UCHAR addr[MAC_ADDR_LEN];
            PlatformMoveMemory(addr, pAddr, MAC_ADDR_LEN);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "P2pGroupTab  Disconnect  ==>..%x \n", addr[5]);
            // The station is told before its entry is removed, while the table still describes it.
            ApSendReasonFrame(pAd, pRun, AP_SUBTYPE_DEAUTH, addr, kReasonDeauthLeaving);
            MacTableDeleteAndResetEntry(pAd, pRun, pEntry->wcid, addr, TRUE);
        }
        // Done even if the MAC table did not know the client, otherwise the same slot would be
        // picked again at the next time-out. Only one client goes per call: with slots 0 and 2
        // stalled, this run handles 0 and the next one handles 2.
        e.P2pClientState = P2PSTATE_DISCOVERY;
        break;
    }
    // Runs even when no client was stalled, and on the caller's port rather than the group's,
    // since the connect state belongs to the caller.
    P2pConnectStateUpdate(pAd, pPort);
}

}  // namespace

void WscEAPRxTimeoutTimerCallback(PVOID, PVOID FunctionContext, PVOID, PVOID) {
    PPORT pPort = PortOf(FunctionContext);
    if (pPort == nullptr) return;
    PADAPTER pAd = pPort->pAd;
    // A Wi-Fi Direct enrollee whose exchange runs on the operating system's connected client port.
    if (pPort->P2PCfg.P2PConnectState == kP2pDoWpsEnrollee) {
        PPORT pRun = P2pRunPort(pAd, pPort);
        // The switch needs a different port that is the system's client port and has a link. If
        // one condition fails, the time-out is handled on the port the timer was armed for.
        if (pRun != nullptr && pRun != pPort && P2pMsPort(pAd, pRun, kPortSubtypeP2pClient) && Connected(pRun)) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "change to virtual#2 (P2PCfg.PortNumber = %d) \n",
                     pPort->P2PCfg.PortNumber);
            // From here on the session, the connect state, the disassociation and the rescan timer
            // are those of the client port.
            pPort = pRun;
        }
    }
    // Taken only after the possible switch of port; a reference bound earlier would reset the
    // session of the wrong port.
    WSC_CTRL& wsc = pPort->WscControl;
    wsc.WscState = WSC_STATE_CONN_AP;
    wsc.WscStatus = STATUS_WSC_START_ASSOC;
    LedCtrlSetEvent(pAd, kLedScanning);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "!!! WscEAPRxTimeoutTimerCallback !!!\n");
    // A registrar is not joined to an access point for the exchange, so it drops its stalled
    // client; the other roles leave the access point they were talking to.
    if (pPort->P2PCfg.P2PConnectState == P2P_WPS_REGISTRA) {
        DropStalledWpsClient(pAd, pPort);
    } else {
        WscLeaveAp(pAd, pPort);
    }
    // The rescan is delayed by a second instead of started here, because WscLeaveAp has only
    // queued its request at this point.
    Arm(pPort, &pPort->Mlme.WscRxTimeOuttoScanTimer, kRescanMs);
    const PORT* pP2p = P2pRunPort(pAd, pPort);
    // A group owner keeps its own network running, so its state ends as WSC_STATE_LINK_UP and
    // replaces the WSC_STATE_CONN_AP set above. The status stays STATUS_WSC_START_ASSOC in both
    // cases.
    if (pP2p != nullptr && pP2p->PortSubtype == kPortSubtypeP2pGo) wsc.WscState = WSC_STATE_LINK_UP;
}

void WscRxTimeOuttoScanTimerCallback(PVOID, PVOID FunctionContext, PVOID, PVOID) {
    PPORT pPort = PortOf(FunctionContext);
    if (pPort == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "!!! WscRxTimeOuttoScanTimerCallback !!!\n");
    // Only an enrollee with a push-button or PIN session searches again. For a registrar the timer
    // that WscEAPRxTimeoutTimerCallback armed ends here without effect.
    if (wsc.WscConfigMode != WSC_ENROLLEE || (wsc.WscMode != WSC_PBC_MODE && !PinMode(wsc.WscMode))) return;
    WscScanExec(pPort->pAd, pPort);
    // Only push-button arms a decision timer after this scan. PIN sessions get none here, nor does
    // a Wi-Fi Direct enrollee in state 24.
    if (wsc.WscMode == WSC_PBC_MODE && pPort->P2PCfg.P2PConnectState != kP2pDoWpsEnrollee) {
        Arm(pPort, &pPort->Mlme.WscPBCTimeoutTimer, kPbcDecisionMs);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "%s set PBCTimer\n", __func__);
    }
}

void WscEapM2TimeoutTimerCallback(PVOID, PVOID FunctionContext, PVOID, PVOID) {
    PPORT pPort = PortOf(FunctionContext);
    if (pPort == nullptr) return;
    const LONG state = pPort->WscControl.WscState;
    // The test relies on the numeric order of the states: from the start up to waiting for M3 the
    // exchange counts as stuck. The zero delay hands recovery to the receive time-out callback, so
    // both time-outs share one path. Beyond WSC_STATE_WAIT_M3 nothing is done.
    if (state >= WSC_STATE_START && state <= WSC_STATE_WAIT_M3) Arm(pPort, &pPort->Mlme.WscEAPRxTimeoutTimer, 0);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "!!! WscEapM2TimeoutTimerCallback !!!\n");
}

void WscM8WaitEapFailTimeoutTimerCallback(PVOID, PVOID FunctionContext, PVOID, PVOID) {
    PPORT pPort = PortOf(FunctionContext);
    if (pPort == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    // No EAP-Fail arrived after M8, yet the credential has been delivered by then, so the session
    // closes as a success. An off state with STATUS_WSC_CONFIGURED is also what
    // WscConnectTimeoutTimerCallback expects, together with the link, to report a good connection.
    wsc.WscState = WSC_STATE_OFF;
    wsc.WscStatus = STATUS_WSC_CONFIGURED;
    wsc.WscEnAssociateIE = 0;
    wsc.WscEnProbeReqIE = 0;
    wsc.WscProfileReady = 1;
    LedCtrlSetEvent(pPort->pAd, kLedWpsSuccess);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "!!! WscM8WaitEapFailTimeoutTimerCallback !!!\n");
}

void WscExtregCallPBCExecTimerCallback(PVOID, PVOID FunctionContext, PVOID, PVOID) {
    PPORT pPort = PortOf(FunctionContext);
    if (pPort != nullptr) WscExtregPBCExec(pPort->pAd, pPort);
}

void WscExtregCallScanExecTimerCallback(PVOID, PVOID FunctionContext, PVOID, PVOID) {
    PPORT pPort = PortOf(FunctionContext);
    if (pPort != nullptr) WscExtregScanExec(pPort->pAd, pPort);
}

void WscLEDTimerTimerCallback(PVOID, PVOID FunctionContext, PVOID, PVOID) {
    PPORT pPort = PortOf(FunctionContext);
    if (pPort == nullptr) return;
    const UCHAR mode = LedMode(pPort->pAd);
    if (mode == 7 || mode == 8 || mode == 12) {
        LedCtrlSetEvent(pPort->pAd, kLedTurnOff);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "%s: Turn off the WPS successful LED pattern.\n", __func__);
    } else if (mode == 15) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "LED7731 check: %s %d ;Not Support WscLEDMode\n", __func__,
                 __LINE__);
    } else if (mode == 9) {
        // The mode's patterns follow the last recorded LED statuses; none is recorded.
        const WSC_CTRL& wsc = pPort->WscControl;
        if (wsc.WscLastLedStatus == 0 && wsc.WscLastLedStatus2 == 0) return;
    }
}

void WscSkipTurnOffLEDTimerCallback(PVOID, PVOID FunctionContext, PVOID, PVOID) {
    // PortOf is not used here because the flags must be cleared even while the adapter halts;
    // otherwise the LED hold would stay set. The halt test further down guards only the log line.
    auto* pPort = static_cast<PPORT>(FunctionContext);
    if (pPort == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    wsc.WscSkipTurnOffLED = 0;
    wsc.WscLedHoldOverlap = 0;
    wsc.WscLedHoldError = 0;
    wsc.WscOverlapLedOn = 0;
    if (pPort->pAd == nullptr || Halting(pPort->pAd)) return;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "%s: Allow the NIC to turn off the WPS LED again.\n", __func__);
}

void WscStop(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    // Every timer but the one that lets the LED be switched off again.
    WscCancelExchangeTimers(pPort);
    // WscSkipTurnOffLEDTimerTimer keeps running on purpose: WscSkipTurnOffLED is not reset in this
    // function, so that timer's callback has to release it.
    PlatformCancelTimer(&pPort->Mlme.WscLEDTimerTimer, nullptr);
    wsc.WscWalkTimeExpired = 0;
    wsc.WscLedHoldOverlap = 0;
    wsc.WscLedHoldError = 0;
    wsc.WscState = WSC_STATE_OFF;
    wsc.WscStatus = STATUS_WSC_NOTUSED;
    wsc.WscEnAssociateIE = 0;
    wsc.WscEnProbeReqIE = 0;
    wsc.EapId = 1;
    // No credential, and no M1 left waiting for a PIN.
    PlatformZeroMemory(&wsc.WscProfile, sizeof(wsc.WscProfile));
    wsc.bPinWaitM1 = 0;
    // The default port accepts any access point again.
    pAd->bSetDesiredBSSIDListFromQuorinUI = 0;
    if (PPORT pDefault = pAd->PortList[0]; pDefault != nullptr) {
        // One entry of FF:FF:FF:FF:FF:FF is the broadcast address, used as a wildcard. This is
        // done on the first port in the list, whichever port's session is being stopped.
        PlatformFillMemory(pDefault->PortCfg.DesiredBSSIDList[0], MAC_ADDR_LEN, 0xFF);
        pDefault->PortCfg.DesiredBSSIDCount = 1;
        pDefault->AcceptAnyBSSID = TRUE;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS,
             "%s: Clear the desired BSSID list and reset the bSetDesiredBSSIDListFromQuorinUI.\n", __func__);
    // The table and its count are cleared together, so the count never covers rows that have been
    // wiped.
    PlatformZeroMemory(wsc.PbcEnrTab, sizeof(wsc.PbcEnrTab));
    wsc.PbcEnrCnt = 0;
    if (LedMode(pAd) == 6) LedCtrlSetEvent(pAd, kLedOff);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "!!!  WscStop !!! \n");
}

void WscTimerStop(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    if (pPort == nullptr) return;
    PORT_MLME& m = pPort->Mlme;
    // Teardown, unlike WscStop: the timers are released as well, including the LED hold timer that
    // WscStop spares. Each is cancelled before it is freed so that no pending timer is released,
    // and none may be armed afterwards until it has been set up again.
    for (PPLATFORM_TIMER t :
         {&m.WscConnectTimeoutTimer, &m.WscScanTimeoutTimer, &m.WscPBCTimeoutTimer, &m.WscPINTimeoutTimer,
          &m.WscEAPRxTimeoutTimer, &m.WscM8WaitEapFailTimeoutTimer, &m.WscEapM2TimeoutTimer, &m.WscLEDTimerTimer,
          &m.WscSkipTurnOffLEDTimerTimer, &m.WscRxTimeOuttoScanTimer, &m.WscExtregCallPBCExecTimer,
          &m.WscExtregCallScanExecTimer}) {
        PlatformCancelTimer(t, nullptr);
        PlatformFreeTimer(t);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "!!!  %s !!! \n", t->Name);
    }
}

void WscAutoGenProfile(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    WSC_PROFILE_TABLE& t = wsc.WscProfile;
    // Starts from an empty table, so no part of an earlier credential survives, and bytes past the
    // stored lengths stay zero.
    PlatformZeroMemory(&t, sizeof(t));
    t.ProfileCount = 1;
    WSC_PROFILE& e = t.Profile[0];
    static constexpr char kHex[] = "0123456789ABCDEF";
    static constexpr char kPrefix[] = "ExRegNW";
    // The bound leaves out the terminating null, so the seven letters fill positions 0 to 6 and
    // the address digits follow from 7.
    for (ULONG i = 0; i < sizeof(kPrefix) - 1; ++i) e.SSID.Ssid[i] = static_cast<UCHAR>(kPrefix[i]);
    for (ULONG i = 0; i < 3; ++i) {
        // Uses the last three bytes of the port's address, two digits each. An address ending in
        // 0A:1B:2C gives ExRegNW0A1B2C, which is 7 + 6 = 13 characters, the length set below.
        const UCHAR b = pPort->CurrentAddress[3 + i];
        e.SSID.Ssid[7 + 2 * i] = static_cast<UCHAR>(kHex[b >> 4]);
        e.SSID.Ssid[8 + 2 * i] = static_cast<UCHAR>(kHex[b & 0x0F]);
    }
    e.SSID.SsidLength = 13;
    e.AuthType = 0x0020;
    e.EncrType = 0x0008;
    // A group owner hands out its own group's name, for the enrollee that joins it.
    const bool groupOwner = pPort->P2PCfg.P2PConnectState == P2P_WPS_REGISTRA;
    if (groupOwner) {
        const P2P_CFG& p2p = pPort->P2PCfg;
        PlatformMoveMemory(e.SSID.Ssid, p2p.SSID, sizeof(e.SSID.Ssid));
        // The generated name is fully overwritten by the copy above, and the length is capped at
        // the size of the buffer so that it can never point past the name.
        e.SSID.SsidLength = p2p.SsidLength <= sizeof(e.SSID.Ssid) ? p2p.SsidLength : sizeof(e.SSID.Ssid);
        PlatformMoveMemory(e.MacAddr, wsc.RegData.EnrolleeInfo.MacAddr, MAC_ADDR_LEN);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "WscAutoGenProfile: P2P SSID= %.*s  \n",
                 static_cast<int>(e.SSID.SsidLength), reinterpret_cast<const char*>(e.SSID.Ssid));
    }
    e.KeyIndex = 0;
    // The group owner's authenticator knows one key for its group, the group's passphrase: an enrollee that
    // got any other key could never finish the four-way handshake, so that is the key it hands out.
    if (groupOwner && pPort->P2PCfg.GoPassphraseLen >= 8 && pPort->P2PCfg.GoPassphraseLen <= sizeof(e.Key)) {
        PlatformMoveMemory(e.Key, pPort->P2PCfg.GoPassphrase, pPort->P2PCfg.GoPassphraseLen);
        e.KeyLength = pPort->P2PCfg.GoPassphraseLen;
        // The mark is set only once the key and its length are in place, here as in the random key
        // path below.
        e.ProfileMark = 1;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "WscAutoGenProfile group passphrase KeyLength = %u.  \n",
                 e.KeyLength);
        return;
    }
    // The key from the cryptographic generator: 32 bytes as 64 hexadecimal digits.
    UCHAR raw[32];
    // The function returns nothing, so a failed generator shows only in the table: everything is
    // wiped, including the name and ProfileCount, which is back at 0.
    if (!WscRandomBytes(raw, sizeof(raw))) {
        PlatformSecureZeroMemory(&t, sizeof(t));  // no key that anyone could guess
        return;
    }
    for (ULONG i = 0; i < sizeof(raw); ++i) {
        // The high half of a byte goes first: 0x3F as byte 0 becomes '3' and 'F' at positions 0
        // and 1, and byte 31 fills positions 62 and 63.
        e.Key[2 * i] = static_cast<UCHAR>(kHex[raw[i] >> 4]);
        e.Key[2 * i + 1] = static_cast<UCHAR>(kHex[raw[i] & 0x0F]);
    }
    // The raw bytes are the same secret as the digits just written, so the stack copy is wiped as
    // soon as it has been encoded.
    PlatformSecureZeroMemory(raw, sizeof(raw));
    // The length counts digits, not raw bytes, and no terminator is stored. In WPA-PSK, 64
    // hexadecimal digits are the 256-bit key itself, while a passphrase has at most 63 characters.
    e.KeyLength = 64;
    e.ProfileMark = 1;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "WscAutoGenProfile Random Key  KeyLength = %u.  \n", e.KeyLength);
}
