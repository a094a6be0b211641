// The connection-control machine (machine 5): the dispatcher, one handler per state, the confirmation
// queue helper and the fillers of the worker machines' request records. The machine is not table driven:
// each handler tests the message type itself and drops what it does not expect. Every handler stores its
// next state before it queues the request whose confirmation that state waits for. Runs inside the MLME
// handler, one action at a time for the whole adapter.
#include "driver/chip/led_ctrl.h"
#include "driver/chip/radio_power.h"
#include "driver/datapath/datapath.h"
#include "driver/datapath/indicate.h"
#include "driver/datapath/recv.h"
#include "driver/datapath/xmit.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_memory.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/bss_table.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/cntl.h"
#include "driver/sta/phy_mode.h"
#include "platform/ndis/dot11.h"
#include "platform/ndis/dot11_attrs.h"
#include "platform/trace/trace.h"

namespace {

// The privacy bit of the 802.11 capability field. QueueAssocRequest clears it for one WPS case, so
// a capability of 0x0431 would go out as 0x0421.
constexpr USHORT kCapPrivacy = 0x0010;
// Floor for the A-MPDU spacing code used towards the peer. In the 802.11n coding, 5 stands for 4
// microseconds, and smaller codes ask for less spacing.
constexpr UCHAR kMinMpduDensity = 5;
// Two thresholds on WscState. After a failed join, authentication or association, 2 and above
// means reconnecting by BSSID. After a disassociation, exactly 2 does that, while 3 and above goes
// through the candidate list.
constexpr ULONG kWscStateReconnect = 2;
constexpr ULONG kWscStateFirstRetry = 3;
constexpr ULONG kAssocStatusDisassociatedByOs = 7;  // DOT11_ASSOC_STATUS_DISASSOCIATED_BY_OS
constexpr ULONG kTagSwitchDisassoc = 160;           // the indication tags of the network switch
constexpr ULONG kTagSwitchConnectionStart = 161;
constexpr ULONG kP2pIAmClientAssocAuth = 28;
constexpr ULONG kWpsTestbedNoPrivacy = 0x4;
constexpr UCHAR kLedStatusWpsSuccess = 11;

// The 16-bit status of a confirmation; a body too short to hold one counts as a refused request.
USHORT ConfirmStatus(const MLME_QUEUE_ELEM* Elem) {
    if (Elem->MsgLen < sizeof(USHORT)) return MLME_CONF_INVALID_FORMAT;
    // The status is put together byte by byte, low byte first, so the message body needs no
    // alignment: the bytes 01 00 give 1 and 00 01 give 256.
    return static_cast<USHORT>(Elem->Msg[0] | (Elem->Msg[1] << 8));
}

// Software and hardware radio both on; a device without a radio switch has its hardware radio on.
bool RadioOn(const ADAPTER* pAd) { return pAd->SwRadio != 0 && (pAd->HwRadio != 0 || pAd->bHwRadioSwitch == 0); }

// WEP has three cipher values, two for fixed key lengths and one for any length, and they must be
// treated alike. MlmeCntlWaitAssocProc uses this to decide whether an EAPOL-Start is held back
// until the link is up.
bool IsWepFamily(ULONG Cipher) {
    return Cipher == DOT11_CIPHER_ALGO_WEP40 || Cipher == DOT11_CIPHER_ALGO_WEP104 || Cipher == DOT11_CIPHER_ALGO_WEP;
}

// Asked after a failed join, second authentication or association, ahead of the other recovery
// paths: while it holds, the port stays with its WPS network and does not move to the next
// candidate. MlmeCntlWaitDisassocProc does not use it, because there states 2 and 3 part ways.
bool WpsReconnects(const PORT* pPort) { return pPort->WscControl.WscState >= static_cast<LONG>(kWscStateReconnect); }

// The authentication request for the target BSSID: shared key only when the port is set to it.
void QueueAuthRequest(PADAPTER pAd, PPORT pPort, ULONG NextState) {
    MLME_AUTH_REQ_STRUCT req{};
    // Shared key is the one special case. WPA and RSNA modes authenticate as open too, since their
    // real key exchange comes after the association.
    const USHORT alg =
        pPort->PortCfg.AuthMode == DOT11_AUTH_ALGO_80211_SHARED_KEY ? CNTL_AUTH_SHARED_KEY : CNTL_AUTH_OPEN;
    MlmeCntAuthParmFill(pPort, &req, pPort->MlmeAux.Bssid, alg);
    // The caller chooses the state because it decides what a refusal leads to: in CNTL_WAIT_AUTH
    // the request is sent again, in CNTL_WAIT_AUTH2 the network is given up.
    pPort->CntlMachine.CurrState = NextState;
    MlmeEnqueue(pAd, pPort, MLME_MACHINE_AUTH, KX2_MLME_AUTH_REQ, sizeof(req), &req);
}

// Authentication succeeded: the association request with the chosen BSS's capability information.
void QueueAssocRequest(PADAPTER pAd, PPORT pPort, bool bWpsPrivacyRule) {
    pAd->AssociationState = DOT11_ASSOC_STATE_AUTH_UNASSOC;
    pAd->AssocRetryCount = 0;
    // Work on a copy, so that clearing the privacy bit affects this one request and MlmeAux keeps
    // the capability of the chosen network.
    USHORT cap = pPort->MlmeAux.CapabilityInfo;
    // The privacy bit is dropped only if the caller asks for the rule, a WPS state is active and
    // the testbed bit is set. The first authentication attempt passes true and the retry passes
    // false, so a request sent after a retry keeps the bit.
    if (bWpsPrivacyRule && pPort->WscControl.WscState != 0 && (pAd->WSC20Testbed & kWpsTestbedNoPrivacy) != 0) {
        cap = static_cast<USHORT>(cap & ~kCapPrivacy);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s Privacy OFF in CapabilityInfo.\n", __func__);
    }
    MLME_ASSOC_REQ_STRUCT req{};
    MlmeCntAssocParmFill(pAd, &req, pPort->MlmeAux.Bssid, cap, CNTL_ASSOC_TIMEOUT_MS, pAd->AssocListenInterval);
    pPort->CntlMachine.CurrState = CNTL_WAIT_ASSOC;
    MlmeEnqueue(pAd, pPort, MLME_MACHINE_ASSOC, KX2_MLME_ASSOC_REQ, sizeof(req), &req);
}

// A Wi-Fi Direct client retries its group owner by BSSID.
void QueueBssidRequest(PADAPTER pAd, PPORT pPort, const UCHAR* pBssid) {
    // The scan count starts again from zero, because WaitScanForConnect compares it with
    // ScanCountLimit to decide when a connection attempt has failed.
    pAd->ScanCompleteCount = 0;
    // Idle is required here: CNTL_ZP_OID_802_11_BSSID is taken by MlmeCntlIdleProc alone, and a
    // machine still in a waiting state would drop the message and stop retrying.
    pPort->CntlMachine.CurrState = CNTL_IDLE;
    MlmeEnqueue(pAd, pPort, MLME_MACHINE_CNTL, CNTL_ZP_OID_802_11_BSSID, MAC_ADDR_LEN, pBssid);
}

void CancelTimer(PLATFORM_TIMER* pTimer) {
    BOOLEAN cancelled = FALSE;
    PlatformCancelTimer(pTimer, &cancelled);
}

// A successful association: the peer entry of the AP (or group owner) filled from the
// chosen BSS. nullptr when no entry could be had.
PMAC_TAB_ENTRY TakePeerEntry(PADAPTER pAd, PPORT pPort) {
    // Everything known about the new peer comes from MlmeAux, which describes the network being
    // joined, so this must run before another join or scan result replaces it. The caller brings
    // the link up only when an entry is returned.
    MLME_AUX& aux = pPort->MlmeAux;
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByRole(pPort, GetWlanRoleType(pPort));
    if (pEntry != nullptr) {
        UCHAR wcid = pEntry->Aid;
        MacTableDeleteAndResetEntry(pAd, pPort, wcid, pEntry->Addr, FALSE);
        // The reset queues the clear of the chip's entry, but the link up that follows fills that entry again at
        // once: a clear left to the command thread could land after the fill (the command thread busy) and empty
        // the entry the handshake's frames go out under. The clear runs here, before the fill, where the chip
        // can be programmed (else it stays with the command thread).
        if (KeGetCurrentIrql() == PASSIVE_LEVEL && KxWithdrawInternalCmd(pAd, KX_CMD_RESET_WTBL, &wcid, 1))
            KXUSBCmdHander(pAd, pPort, KX_CMD_RESET_WTBL, &wcid, 1);
        // The old entry is reused in place, so it must be given the new BSSID by hand after the
        // reset. In the other branch the insert receives the address as an argument.
        PlatformMoveMemory(pEntry->Addr, aux.Bssid, MAC_ADDR_LEN);
    } else {
        pEntry = MacTableInsertEntry(pAd, pPort, aux.Bssid, FALSE);
    }
    if (pEntry == nullptr) return nullptr;
    // A zero capability length means the network offered no HT. The capability record is still
    // handed over and copied below, so this flag is what tells MlmeInfoSetSupportMCS whether to
    // use it.
    const bool ht = aux.HtCapabilityLen != 0;
    MlmeInfoSetSupportMCS(pAd, pPort, 0, pEntry, aux.SupRate, aux.SupRateLen, aux.ExtRate, aux.ExtRateLen,
                          &aux.HtCapability, ht ? TRUE : FALSE);
    // The two fields have different types and are copied as raw bytes. This stops the build if
    // their sizes drift apart, where the copy would otherwise overrun or leave a part unset.
    static_assert(sizeof(pEntry->HtCapability) == sizeof(aux.HtCapability));
    PlatformMoveMemory(pEntry->HtCapability, &aux.HtCapability, sizeof(aux.HtCapability));
    // The AMPDU parameter byte holds the length exponent in bits 0 to 1 and the spacing code in
    // bits 2 to 4. A byte of 0x0B gives spacing 2, which is raised to 5; 0x1B gives 6, which is
    // kept.
    UCHAR density = static_cast<UCHAR>((aux.HtCapability.AmpduParm & HT_AMPDU_DENSITY_MASK) >> HT_AMPDU_DENSITY_SHIFT);
    if (density < kMinMpduDensity) density = kMinMpduDensity;
    pEntry->MpduDensity = density;
    // The aggregate length limit and the short guard interval flags come from this port's own
    // wanted HT settings, whereas the spacing above comes from the peer's capability.
    pEntry->MaxRAmpduFactor = pPort->CommonCfg.DesiredHtPhy.AmpduParm & HT_AMPDU_FACTOR_MASK;
    if (pPort->CommonCfg.DesiredHtPhy.ShortGIfor20) pEntry->ClientStatusFlags |= fCLIENT_STATUS_SGI20_CAPABLE;
    if (pPort->CommonCfg.DesiredHtPhy.ShortGIfor40) pEntry->ClientStatusFlags |= fCLIENT_STATUS_SGI40_CAPABLE;
    // The peer is named by its address here, so the entry must already carry the new BSSID.
    MlmeInfoInitCipherAttrib(pAd, pPort, pEntry->Addr);
    pEntry->Aid = static_cast<UCHAR>(aux.Aid);
    return pEntry;
}

// Waits for the end of a scan the operating system asked for. Work put off during the scan is done
// here: the completion report, the held transmissions, a pending LED change, the coexistence
// report and a connect request that came too early.
void WaitOidListScan(PADAPTER pAd, PPORT pPort, const MLME_QUEUE_ELEM* Elem, UCHAR Wcid) {
    // A connect request whose start comes while the operating system's scan runs is kept for the scan's end:
    // dropped, the connection would never start and the request would end in its start time-out.
    if (Elem->MsgType == CNTL_OID_DOT11_CONNECT_REQUEST) {
        // A flag and not a queue: several connect requests during one scan lead to a single one at
        // its end.
        pPort->bConnectAfterScan = TRUE;
        return;
    }
    if (Elem->MsgType != KX2_SCAN_CONF) return;
    pAd->bScanHiddenOnly = FALSE;
    pAd->bScanForConnect = FALSE;
    // The status carried by the confirmation is not read. However the scan ended, it is reported
    // as complete, and the networks found are fetched separately.
    PlatformIndicateScanStatus(pAd, pPort, NDIS_STATUS_SUCCESS, TRUE, 0);
    ZPMPResumeMsduTransmission(pAd);
    pPort->CntlMachine.CurrState = CNTL_IDLE;
    // A logo-test scan ran over the whole band: the adapter's channel list is put back.
    if (pAd->OnTestingWHQL != 0) BuildChannelList(pAd, pPort);
    // An LED change that came during the scan is applied now. The status for a secured connection
    // is shown only if the port is still connected, since the link may have gone down in the
    // meantime; other statuses are set unconditionally.
    if (pAd->bLedScanPending) {
        pAd->bLedScanPending = 0;
        if (pAd->LedScanPendingStatus == kLedStatusWpsSuccess) pPort->WscControl.WscSkipTurnOffLED = 0;
        const bool connected = (pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED) != 0;
        if (pAd->LedScanPendingStatus != LED_NORMAL_CONNECTION_WITH_SECURITY || connected)
            LedCtrlSetLed(pAd, pAd->LedScanPendingStatus);
    }
    // 20/40 coexistence report after the scan, to the AP (or the group owner of a Wi-Fi Direct client).
    constexpr ULONG kOpStatusCoexist = 0x00010000;  // the mark link up sets
    // The report needs four things at once: bit 27 of the port's BACapability, an infrastructure
    // link, and the coexistence mark on both the adapter and the port.
    const bool coexist = (pPort->CommonCfg.BACapability & (1u << 27)) != 0 &&
                         (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0 &&
                         (pAd->OpStatusFlags & kOpStatusCoexist) != 0 && (pPort->OpStatusFlags & kOpStatusCoexist) != 0;
    if (coexist) {
        // The index passed in was looked up for the access point role. A Wi-Fi Direct client talks
        // to its group owner, whose index has to be fetched separately.
        const UCHAR wcid = pPort->PortType == PORT_TYPE_P2P_CLIENT ? P2pGetClientWcid(pAd, pPort) : Wcid;
        Update2040CoexistFrameAndNotify(pAd, pPort, wcid, TRUE);
    }
    MlmeCntCheckPMKIDCandidate(pPort);
    pAd->bOsScanRequested = 0;
    if (pPort->bConnectAfterScan) {
        // Clear the flag before queuing, so the request is replayed once. The machine is already
        // idle by now, so the message reaches MlmeCntlIdleProc and is not caught by this handler
        // again.
        pPort->bConnectAfterScan = FALSE;
        MlmeEnqueue(pAd, pPort, MLME_MACHINE_CNTL, CNTL_OID_DOT11_CONNECT_REQUEST, 0, nullptr);
    }
}

void WaitOidDisassoc(PADAPTER pAd, PPORT pPort, const MLME_QUEUE_ELEM* Elem) {
    if (Elem->MsgType != KX2_DISASSOC_CONF) return;
    // While the adapter powers down, the link-down work is skipped, but the machine still returns
    // to idle so that it does not wait for a confirmation already consumed.
    if (!KX_TEST_FLAG(pAd, fZPMP_ADAPTER_POWER_DOWN)) MlmeCntLinkDown(pPort, FALSE);
    pPort->CntlMachine.CurrState = CNTL_IDLE;
}

// Waits for the end of a scan made to find the network to connect to. It then connects from the
// candidates found, scans on, or reports to the operating system that no candidate is left.
void WaitScanForConnect(PADAPTER pAd, PPORT pPort, const MLME_QUEUE_ELEM* Elem) {
    if (Elem->MsgType != KX2_SCAN_CONF) return;
    pAd->bScanHiddenOnly = FALSE;
    // The connect scan is over: the scans after it (the operating system's, the driver's own) drop a
    // channel's old entries again, or a network gone since would stay listed at its last signal.
    pAd->bScanForConnect = FALSE;
    PlatformIndicateScanStatus(pAd, pPort, NDIS_STATUS_SUCCESS, TRUE, 0);
    ZPMPResumeMsduTransmission(pAd);
    pPort->CntlMachine.CurrState = CNTL_IDLE;
    pAd->ScanCountLimit = CNTL_SCAN_COUNT_LIMIT;
    MLME_AUX& aux = pPort->MlmeAux;
    // Builds the list of networks matching the wanted SSID from the fresh scan results. The test
    // below and the later walk through BssIdx both rely on it.
    BssTableSsidSort(pAd, pPort, &aux.SsidBssTab, aux.Ssid, aux.SsidLen);
    // Ad hoc goes on even with an empty list, because a station may start the network itself.
    // Infrastructure needs at least one access point.
    if (aux.SsidBssTab.BssNr > 0 || pAd->StaCfg.BssType != CNTL_BSS_INFRA) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "[%s][LINE_%d]autoconnection debug, PortNum(%d)\n", __func__,
                 __LINE__, pPort->PortNumber);
        MlmeAutoReconnectLastSSID(pAd, pPort);
    } else {
        // Failure is reported only if the operating system still waits for a result and the
        // allowed number of scans is used up. With a limit of 3, empty scans counted 1 and 2 try
        // again and the third gives up.
        if (pAd->bConnectWaitCompletion && pAd->ScanCompleteCount >= pAd->ScanCountLimit) {
            PlatformZeroMemory(aux.AutoReconnectSsid, sizeof(aux.AutoReconnectSsid));
            aux.AutoReconnectSsidLen = MAX_LEN_OF_SSID;
            // Cleared so that the failure is reported once. A later empty scan then takes the
            // retry branch below.
            pAd->bConnectWaitCompletion = 0;
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "!ERROR! CNTL - No bss found indicate fail ");
            // The start is indicated just before the failed completion because the native 802.11
            // interface expects the two as a pair, and no connection attempt has announced itself
            // on this path.
            PlatformIndicateConnectionStart(pAd, pPort, pAd->StaCfg.BssType, nullptr, nullptr, 0, 10);
            PlatformIndicateConnectionCompletion(pAd, pPort, CNTL_ASSOC_STATUS_CANDIDATE_LIST_EXHAUSTED, 11);
        } else if (!pPort->SoftAP.bAPStart) {
            // Try again while scans remain or when nobody waits for a result, except while the
            // port runs an access point.
            MlmeAutoReconnectLastSSID(pAd, pPort);
        }
        LedCtrlConnectionCompletion(pAd, pPort, FALSE);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "[%s][LINE_%d]autoconnection debug\n", __func__, __LINE__);
    }
    pAd->bOsScanRequested = 0;
}

}  // namespace

// Only the state is set. The transition table that other machines fill in goes unused, since
// MlmeCntlMachinePerformAction dispatches with a switch.
void MlmeCntlMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]) {
    (void)pAd;
    (void)Trans;
    if (S != nullptr) S->CurrState = CNTL_IDLE;
}

// Forces the machine back to idle without touching queued messages or timers. A confirmation that
// arrives afterwards lands in MlmeCntlIdleProc, which logs and drops it.
void MlmeCntlResetState(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    if (pPort != nullptr) pPort->CntlMachine.CurrState = CNTL_IDLE;
}

// Sends a worker machine's result back to this machine. The body is the bare two-byte status that
// ConfirmStatus reads, and the message goes to the first port in the list. The return value is
// that of the queue, FALSE also for a missing adapter.
BOOLEAN MlmeCntlEnqueueConfirm(PADAPTER pAd, ULONG MsgType, USHORT Status) {
    if (pAd == nullptr) return FALSE;
    return MlmeEnqueue(pAd, pAd->PortList[0], MLME_MACHINE_CNTL, MsgType, sizeof(Status), &Status);
}

void MlmeCntlMachinePerformAction(PADAPTER pAd, STATE_MACHINE* S, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = MlmeSyncPortOfElem(pAd, Elem);
    if (pPort == nullptr || S == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s: no port %u\n", __func__, Elem->PortNumber);
        return;
    }
    const UCHAR wcid = MacTabGetWcidByRole(pPort, ROLE_WLANIDX_AP);
    if (Elem->MsgType == CNTL_OID_DOT11_SCAN_REQUEST) {
        // A scan the watchdog gave up on leaves the machine waiting for a confirmation that never comes.
        if (S->CurrState == CNTL_WAIT_OID_LIST_SCAN && pPort->Mlme.SyncMachine.CurrState == SYNC_IDLE)
            S->CurrState = CNTL_IDLE;
        // A scan request that comes while the machine is busy is answered at once as complete,
        // without scanning. Otherwise the operating system would wait for a completion that no
        // handler is going to send.
        if (S->CurrState != CNTL_IDLE) {
            PlatformIndicateScanStatus(pAd, pPort, NDIS_STATUS_SUCCESS, TRUE, 0);
            return;
        }
    }
    switch (S->CurrState) {
        case CNTL_IDLE:
            MlmeCntlIdleProc(pAd, Elem);
            break;
        case CNTL_WAIT_DISASSOC:
            MlmeCntlWaitDisassocProc(pAd, Elem);
            break;
        case CNTL_WAIT_JOIN:
            MlmeCntlWaitJoinProc(pAd, Elem);
            break;
        case CNTL_WAIT_REASSOC:
            break;
        case CNTL_WAIT_START:
            MlmeCntlWaitStartProc(pAd, Elem);
            break;
        case CNTL_WAIT_AUTH:
            MlmeCntlWaitAuthProc(pAd, Elem);
            break;
        case CNTL_WAIT_ASSOC:
            MlmeCntlWaitAssocProc(pAd, Elem);
            break;
        case CNTL_WAIT_AUTH2:
            MlmeCntlWaitAuthProc2(pAd, Elem);
            break;
        case CNTL_WAIT_OID_LIST_SCAN:
            WaitOidListScan(pAd, pPort, Elem, wcid);
            break;
        case CNTL_WAIT_OID_DISASSOC:
            WaitOidDisassoc(pAd, pPort, Elem);
            break;
        case CNTL_WAIT_SCAN_FOR_CONNECT:
            WaitScanForConnect(pAd, pPort, Elem);
            break;
        default:
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "!ERROR! CNTL - Illegal message type(=%d)", Elem->MsgType);
            break;
    }
}

// Entry point for new work: each accepted request either starts a worker machine and leaves idle,
// or is passed on to its own procedure. With the radio-off flag set, everything is dropped before
// any state changes.
void MlmeCntlIdleProc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = MlmeSyncPortOfElem(pAd, Elem);
    if (pPort == nullptr || KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF)) return;
    // Each message that gets this far restarts the countdown, including one the switch below
    // rejects.
    pAd->CountDowntoRadioOff = CNTL_RADIO_OFF_COUNTDOWN;
    switch (Elem->MsgType) {
        case CNTL_OID_DOT11_SCAN_REQUEST:
        case CNTL_OID_802_11_BSSID_LIST_SCAN:
            // Requests that need the air are dropped without an answer when either radio switch is
            // off. Disassociation, roaming and direct-link requests are not tested for this.
            if (RadioOn(pAd)) MlmeCntlOidScanProc(pAd, Elem);
            break;
        case CNTL_OID_DOT11_CONNECT_REQUEST:
            if (RadioOn(pAd)) MlmeCntlOidSsidProc(pAd, Elem);
            break;
        case CNTL_OID_802_11_BSSID:
        case CNTL_ZP_OID_802_11_BSSID:
            if (RadioOn(pAd)) MlmeCntlOidRTBssidProc(pAd, Elem);
            break;
        // Leaves the current network on request. Its own waiting state leads to WaitOidDisassoc,
        // which just takes the link down; CNTL_WAIT_DISASSOC would go on to connect to another
        // network.
        case CNTL_OID_802_11_DISASSOCIATE: {
            MLME_DISASSOC_REQ_STRUCT req{};
            MlmeCntDisassocParmFill(pAd, &req, pPort->PortCfg.Bssid, CNTL_REASON_STA_LEAVING);
            pPort->CntlMachine.CurrState = CNTL_WAIT_OID_DISASSOC;
            MlmeEnqueue(pAd, pPort, MLME_MACHINE_ASSOC, KX2_MLME_DISASSOC_REQ, sizeof(req), &req);
            break;
        }
        case KX2_MLME_ROAMING_REQ:
            MlmeCntlMlmeRoamingProc(pAd, Elem);
            break;
        // DirectMode selects the protocol, 0 for DLS and 1 for TDLS. Other values, and ports
        // without the capability, ignore the request.
        case CNTL_ZEV_OID_N6_SET_DLS_PARAM:
            if (pPort->DLSCapable == 0) break;
            if (pPort->DirectMode == 0)
                MlmeCntlOidDLSRequestProc(pAd, Elem);
            else if (pPort->DirectMode == 1)
                MlmeCntlOidTDLSRequestProc(pAd, Elem);
            break;
        default:
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "CNTL - Illegal message in MlmeCntlIdleProc(MsgType=%d)\n",
                     Elem->MsgType);
            break;
    }
}

// The old network has been left in order to join another. This takes the link down, tells the
// operating system where needed, and then starts on the candidate list or creates an ad hoc
// network.
void MlmeCntlWaitDisassocProc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = MlmeSyncPortOfElem(pAd, Elem);
    if (pPort == nullptr || Elem->MsgType != KX2_DISASSOC_CONF) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "CNTL - Dis-associate successful\n");
    UCHAR bssid[MAC_ADDR_LEN];
    // Copied before the link goes down, so that the indications below can still name the network
    // that was left, whatever link down does to the port's BSSID.
    PlatformMoveMemory(bssid, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
    MlmeCntLinkDown(pPort, FALSE);
    if (pAd->bCounterMeasureBlock) {
        PlatformIndicateDisassociation(pAd, pPort, bssid, CNTL_ASSOC_STATUS_UNREACHABLE, 12);
    } else if (pAd->bConnectRequestPending == 1 && pAd->StaCfg.BssType == CNTL_BSS_INFRA) {
        // A connect request of the operating system found the port associated (another network, or the same
        // one without its keys): the stack hears that the old association is gone and that a connection
        // starts, as for a request made while not associated, so that the new connection's indications
        // (under NDIS 5.1 its media connect) reach it.
        PlatformIndicateDisassociation(pAd, pPort, bssid, kAssocStatusDisassociatedByOs, kTagSwitchDisassoc);
        PlatformIndicateConnectionStart(pAd, pPort, pAd->StaCfg.BssType, nullptr, nullptr, 0,
                                        kTagSwitchConnectionStart);
    }
    MLME_AUX& aux = pPort->MlmeAux;
    // Any network type with candidates goes on to join, and infrastructure does so even with an
    // empty list. Only an ad hoc port with no match falls through to start its own network.
    if (aux.SsidBssTab.BssNr > 0 || pAd->StaCfg.BssType != CNTL_BSS_INDEPENDENT) {
        aux.BssIdx = 0;
        const LONG wsc = pPort->WscControl.WscState;
        // With WPS switched on, state 1 queues nothing here, state 2 reconnects by BSSID, and
        // state 3 or more walks the candidate list. With WPS off and a state other than 2, the
        // list is walked as well.
        if (wsc == static_cast<LONG>(kWscStateReconnect)) {
            MlmeCntWscReconnectByBssid(pAd, pPort);
        } else if (pPort->WscControl.WscMode == 0 || wsc >= static_cast<LONG>(kWscStateFirstRetry)) {
            MlmeCntIterateOnBssTab(pPort);
        }
        return;
    }
    // An SSID is counted bytes without a terminating zero, so the length must be given to the
    // format.
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "CNTL - No matching BSS, start a new ADHOC (Ssid=%.*s)...\n",
             static_cast<int>(aux.SsidLen), aux.Ssid);
    MLME_START_REQ_STRUCT req{};
    MlmeCntStartParmFill(pAd, &req, aux.Ssid, aux.SsidLen);
    pPort->CntlMachine.CurrState = CNTL_WAIT_START;
    MlmeEnqueue(pAd, pPort, MLME_MACHINE_SYNC, KX2_MLME_START_REQ, sizeof(req), &req);
}

// The chosen network was or was not found on its channel. Infrastructure continues with
// authentication; ad hoc has no such exchange, so its link is complete here.
void MlmeCntlWaitJoinProc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = MlmeSyncPortOfElem(pAd, Elem);
    if (pPort == nullptr || Elem->MsgType != KX2_JOIN_CONF) return;
    MLME_AUX& aux = pPort->MlmeAux;
    const USHORT status = ConfirmStatus(Elem);
    if (status != MLME_CONF_SUCCESS) {
        if (status == MLME_CONF_REFUSED) ZPMPResumeMsduTransmission(pAd);
        if (WpsReconnects(pPort)) {
            MlmeCntWscReconnectByBssid(pAd, pPort);
            return;
        }
        // Move past the network that failed before iterating, or the same one would be tried
        // again: a failure at index 0 of 3 goes on with index 1.
        aux.BssIdx++;
        if (aux.BssType == CNTL_BSS_INFRA)
            PlatformIndicateAssociationCompletion(pAd, pPort, CNTL_ASSOC_STATUS_UNREACHABLE, 13);
        MlmeCntIterateOnBssTab(pPort);
        return;
    }
    if (aux.BssType != CNTL_BSS_INDEPENDENT) {
        QueueAuthRequest(pAd, pPort, CNTL_WAIT_AUTH);
        return;
    }
    // Ad hoc join: a station that joins an RSNA-PSK CCMP IBSS keeps its first EAPOL frame until the link is up.
    const bool hold = pAd->AdhocJoiner && pPort->PortCfg.AuthMode == DOT11_AUTH_ALGO_RSNA_PSK &&
                      pPort->PortCfg.WepStatus == DOT11_CIPHER_ALGO_CCMP;
    if (hold) XmitSetEapolStartHold(pAd, TRUE);
    MlmeCntLinkUp(pPort, CNTL_BSS_INDEPENDENT);
    pPort->CntlMachine.CurrState = CNTL_IDLE;
    const UCHAR* b = pPort->PortCfg.Bssid;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "CNTL - join the IBSS = %02x:%02x:%02x:%02x:%02x:%02x ...\n", b[0],
             b[1], b[2], b[3], b[4], b[5]);
    pPort->OpStatusFlags |= fOP_STATUS_MEDIA_CONNECTED;
    UCHAR peer[MAC_ADDR_LEN] = {};
    // The peer's address follows the two-byte status, so a body needs at least 8 bytes to contain
    // it. With a shorter one the address stays all zero.
    if (Elem->MsgLen >= sizeof(USHORT) + MAC_ADDR_LEN)
        PlatformMoveMemory(peer, Elem->Msg + sizeof(USHORT), MAC_ADDR_LEN);
    PlatformIndicateAdhocAssociation(pAd, pPort, peer, 14);
    // The first successful ad hoc join completes a connection and sets the flag. Later joins are
    // then reported as completed roaming.
    if (aux.bStaCanRoam) {
        PlatformIndicateRoamingCompletion(pAd, pPort, CNTL_ASSOC_STATUS_SUCCESS, 15);
    } else {
        PlatformIndicateConnectionCompletion(pAd, pPort, CNTL_ASSOC_STATUS_SUCCESS, 16);
        aux.bStaCanRoam = TRUE;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "Adhoc can roam now!!\n");
    }
    // Held EAPOL frames move only now, after the link is up and the association has been
    // indicated: first the outgoing one, then the received one.
    if (hold && XmitReleaseHeldEapolStart(pAd, XMIT_HELD_QUEUE))
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s: Dequeue the queued EAPOL packet(Native Adhoc) \n",
                 __func__);
    if (RecvIndicateHeldEapol(pAd, pPort))
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s: Indicate the queued EAPOL packet(Native Adhoc)\n",
                 __func__);
}

// Outcome of creating an ad hoc network. A failure returns to idle without trying again, since
// there is no next candidate for a network of one's own.
void MlmeCntlWaitStartProc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = MlmeSyncPortOfElem(pAd, Elem);
    if (pPort == nullptr || Elem->MsgType != KX2_START_CONF) return;
    if (ConfirmStatus(Elem) != MLME_CONF_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "CNTL - Start IBSS fail. BUG!!!!!\n");
        pPort->CntlMachine.CurrState = CNTL_IDLE;
        return;
    }
    MlmeCntLinkUp(pPort, CNTL_BSS_INDEPENDENT);
    pPort->CntlMachine.CurrState = CNTL_IDLE;
    // On a channel that RadarChannelCheck picks out under 802.11h, the creator of the network has
    // to watch for radar, so detection starts with a fresh count.
    if (RadarChannelCheck(pPort->bIEEE80211H, pPort->Channel)) {
        pPort->RadarState = 2;
        pPort->RadarCount = 0;
        RadarDetectionStart(pAd);
    }
    // NDIS versions hold the major number in the high word and the minor in the low one: 0x6001D
    // is 6.29, so the test is true from 6.30 on, the version of Windows 8. There the creator
    // reports an association with its own BSSID.
    if (pAd->pNicCfg != nullptr && pAd->pNicCfg->NdisVersion > 0x6001D) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "For Win8: When self is a creator, it still needs to indicate Adhoc Association!\n");
        PlatformIndicateAdhocAssociation(pAd, pPort, pPort->PortCfg.Bssid, 17);
        PlatformIndicateConnectionCompletion(pAd, pPort, CNTL_ASSOC_STATUS_SUCCESS, 18);
    }
    const UCHAR* b = pPort->PortCfg.Bssid;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "CNTL - start a new IBSS = %02x:%02x:%02x:%02x:%02x:%02x ...\n",
             b[0], b[1], b[2], b[3], b[4], b[5]);
}

void MlmeCntlWaitAuthProc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = MlmeSyncPortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    if (pAd->AuthRetryCount >= 3) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "MlmeCntlWaitAuthProc - AuthRetryCount >= 3\n");
        return;
    }
    pAd->AuthRetryCount++;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "MlmeCntlWaitAuthProc - AuthRetryCount %d\n", pAd->AuthRetryCount);
    if (Elem->MsgType != KX2_AUTH_CONF) return;
    const USHORT status = ConfirmStatus(Elem);
    if (status != MLME_CONF_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "%s, MlmeCntlWaitAuthProc - AUTH FAIL, try again, Reason=%d...\n",
                 __func__, status);
        // The first refusal earns one more attempt with the same BSSID and algorithm. The new
        // state sends the next confirmation to MlmeCntlWaitAuthProc2, which does not repeat again.
        QueueAuthRequest(pAd, pPort, CNTL_WAIT_AUTH2);
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "MlmeCntlWaitAuthProc - AUTH OK\n");
    QueueAssocRequest(pAd, pPort, true);
}

// Result of the second and last authentication attempt. On failure the ways out are tried in
// order: WPS reconnect, the Wi-Fi Direct group owner, then the next candidate.
void MlmeCntlWaitAuthProc2(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = MlmeSyncPortOfElem(pAd, Elem);
    if (pPort == nullptr || Elem->MsgType != KX2_AUTH_CONF) return;
    if (ConfirmStatus(Elem) == MLME_CONF_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "CNTL - AUTH OK\n");
        QueueAssocRequest(pAd, pPort, false);
        return;
    }
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "CNTL - AUTH FAIL, give up; try next BSS\n");
    if (WpsReconnects(pPort)) {
        MlmeCntWscReconnectByBssid(pAd, pPort);
        return;
    }
    PPORT pP2p = MlmeSyncGetP2pPort(pAd, 0);
    // The adapter may have no Wi-Fi Direct port at all, so the pointer is tested first. The
    // connect state itself is read from the port that is authenticating.
    const bool p2pOn = pP2p != nullptr && pP2p->P2PCfg.P2PDiscoProvState != P2P_DISABLE;
    if (p2pOn && pPort->P2PCfg.P2PConnectState == kP2pIAmClientAssocAuth) {
        QueueBssidRequest(pAd, pPort, pPort->WscControl.WscAPBssid);
        return;
    }
    pPort->CntlMachine.CurrState = CNTL_IDLE;
    pPort->MlmeAux.BssIdx++;
    MlmeCntIterateOnBssTab(pPort);
}

// Ends the connection sequence. On success the order matters: stop the timer, indicate the
// association, prepare the peer entry, bring the link up, and only then let held EAPOL frames
// through.
void MlmeCntlWaitAssocProc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = MlmeSyncPortOfElem(pAd, Elem);
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s:%d Error. pPort is NULL\n", __func__, __LINE__);
        return;
    }
    if (Elem->MsgType != KX2_ASSOC_CONF) return;
    MLME_AUX& aux = pPort->MlmeAux;
    if (ConfirmStatus(Elem) != MLME_CONF_SUCCESS) {
        if (WpsReconnects(pPort)) {
            MlmeCntWscReconnectByBssid(pAd, pPort);
        } else if (pPort->PortType == PORT_TYPE_P2P_CLIENT && pPort->P2PCfg.P2PConnectState == kP2pIAmClientAssocAuth) {
            PlatformIndicateAssociationCompletion(pAd, pPort, CNTL_ASSOC_STATUS_UNREACHABLE, 19);
            // BssIdx can stand past the end after earlier candidates failed. With three entries,
            // index 3 falls back to 0, while index 2 is used as it is.
            const ULONG i = aux.BssIdx < aux.SsidBssTab.BssNr ? aux.BssIdx : 0;
            QueueBssidRequest(pAd, pPort, aux.SsidBssTab.BssEntry[i].Bssid);
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                     "P2P connection: After wpa want to wpa association fail and we will retry");
        } else {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "CNTL - Association fails on BSS #%d\n", aux.BssIdx);
            PlatformIndicateAssociationCompletion(pAd, pPort, CNTL_ASSOC_STATUS_UNREACHABLE, 20);
            // On to the next candidate, as after a failed join or authentication: iterating on the same index
            // would join the refusing network once more (and the first candidate only).
            if (pPort->PortType == PORT_TYPE_EXT_STA) aux.BssIdx++;
            MlmeCntIterateOnBssTab(pPort);
        }
        return;
    }
    // The answer has arrived, so the association time-out must not fire later and report a failure
    // for a finished association.
    CancelTimer(&pPort->Mlme.MlmeAssocTimeoutTimerCallbackTimer);
    pAd->AssocRetryCount = 0;
    // With a WEP cipher the supplicant may run 802.1X and send its EAPOL-Start as soon as it hears
    // of the association. The hold is set before that indication and released after link up, so
    // the frame does not go out too early.
    const bool wep8021x = IsWepFamily(pPort->PortCfg.WepStatus);
    if (wep8021x) XmitSetEapolStartHold(pAd, TRUE);
    PlatformIndicateAssociationCompletion(pAd, pPort, CNTL_ASSOC_STATUS_SUCCESS, 21);
    PMAC_TAB_ENTRY pGo = nullptr;
    if (pPort->PortType == PORT_TYPE_P2P_CLIENT) {
        // A Wi-Fi Direct client keeps its security state and association time in the group owner's
        // entry; other ports keep them in StaCfg. Without that entry the success cannot be
        // recorded.
        pGo = MacTabFindEntryByWcid(pPort, P2pGetClientWcid(pAd, pPort));
        if (pGo == nullptr) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s:%d Error. pEntry == NULL\n", __func__, __LINE__);
            return;
        }
    }
    // Another network than the previous link's (LastBssid, kept by link up and link down).
    const bool newBss = PlatformEqualMemory(pPort->LastBssid, aux.Bssid, MAC_ADDR_LEN) != 1;
    // Modes numbered above shared key are the WPA and RSNA ones, which need a handshake. Only a
    // different network resets PortSecured; associating again with the last one leaves it
    // unchanged.
    if (pPort->PortCfg.AuthMode > DOT11_AUTH_ALGO_80211_SHARED_KEY && newBss) {
        if (pGo != nullptr)
            pGo->PortSecured = 2;
        else
            pAd->StaCfg.PortSecured = 2;
    }
    // Must come before link up, which works with a peer entry already filled with the new
    // network's rates and capabilities.
    PMAC_TAB_ENTRY pEntry = TakePeerEntry(pAd, pPort);
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s:%d Error. pWcidMacTabEntry is NULL\n", __func__, __LINE__);
        return;
    }
    LARGE_INTEGER now;
    // NDIS system time counts units of 100 nanoseconds, so two association times one second apart
    // differ by 10,000,000.
    NdisGetCurrentSystemTime(&now);
    if (pGo != nullptr) {
        pGo->AssocTime = static_cast<ULONGLONG>(now.QuadPart);
    } else if (PMAC_TAB_ENTRY pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP); pAp != nullptr && pAp->ValidAsCLI) {
        pAd->StaCfg.AssocTime = static_cast<ULONGLONG>(now.QuadPart);
    }
    if (aux.QuorinIeFlags != 0) {
        if (PMAC_TAB_ENTRY pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP); pAp != nullptr)
            pAp->ClientStatusFlags |= fCLIENT_STATUS_QUORIN_IE;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "--->Assoc with Quorin Chipset \n");
    }
    const UCHAR* b = aux.Bssid;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "TONDIS:  MlmeCntlWaitAssocProc, NDIS_STATUS_DOT11_ASSOCIATION_COMPLETION "
             "SUCCESS[%02x:%02x:%02x:%02x:%02x:%02x]\n",
             b[0], b[1], b[2], b[3], b[4], b[5]);
    // From here on the port is connected, so a handshake message that overtook the association can
    // be passed up and answered.
    MlmeCntLinkUp(pPort, CNTL_BSS_INFRA);
    pPort->CntlMachine.CurrState = CNTL_IDLE;
    // The access point's first handshake message, when it came while the response was being taken in.
    if (RecvIndicateHeldEapol(pAd, pPort))
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s: Indicate the queued EAPOL packet.\n", __func__);
    if (wep8021x && XmitReleaseHeldEapolStart(pAd, XMIT_HELD_QUEUE))
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s: Dequeue the queued EAPOL-Satrt packet \n", __func__);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "CNTL - Association successful on BSS #%d\n", aux.BssIdx);
}

void MlmeCntStoreValue(PULONG pValue, ULONG Value) {
    if (pValue != nullptr) *pValue = Value;
}

void MlmeCntStartParmFill(PADAPTER pAd, MLME_START_REQ_STRUCT* pStartReq, const UCHAR* pSsid, UCHAR SsidLen) {
    (void)pAd;
    if (pStartReq == nullptr) return;
    // An overlong length is cut to the size of the field: with a limit of 32, a length of 40
    // copies and reports 32 bytes. Bytes after the name are left alone, so the caller passes a
    // zeroed record.
    const UCHAR len = SsidLen > MAX_LEN_OF_SSID ? static_cast<UCHAR>(MAX_LEN_OF_SSID) : SsidLen;
    if (pSsid != nullptr && len != 0) PlatformMoveMemory(pStartReq->Ssid, pSsid, len);
    pStartReq->SsidLen = len;
}

void MlmeCntAuthParmFill(PPORT pPort, MLME_AUTH_REQ_STRUCT* pAuthReq, const UCHAR* pAddr, USHORT Alg) {
    (void)pPort;
    // With a null argument the record is left untouched and the caller is not told, so callers
    // must pass a valid address. The same holds for the association and disassociation fillers
    // below.
    if (pAuthReq == nullptr || pAddr == nullptr) return;
    PlatformMoveMemory(pAuthReq->Addr, pAddr, MAC_ADDR_LEN);
    pAuthReq->Alg = Alg;
    pAuthReq->Timeout = CNTL_AUTH_TIMEOUT_MS;
}

void MlmeCntAssocParmFill(PADAPTER pAd, MLME_ASSOC_REQ_STRUCT* pAssocReq, const UCHAR* pAddr, USHORT CapabilityInfo,
                          ULONG Timeout, USHORT ListenIntv) {
    (void)pAd;
    if (pAssocReq == nullptr || pAddr == nullptr) return;
    PlatformMoveMemory(pAssocReq->Addr, pAddr, MAC_ADDR_LEN);
    // Only the capability bits in the mask may be sent. The value usually comes from the access
    // point's own capability field, which can carry bits that are not for a station to claim.
    pAssocReq->CapabilityInfo = CapabilityInfo & CNTL_ASSOC_CAP_MASK;
    pAssocReq->Timeout = Timeout;
    pAssocReq->ListenIntv = ListenIntv;
}

void MlmeCntDisassocParmFill(PADAPTER pAd, MLME_DISASSOC_REQ_STRUCT* pDisassocReq, const UCHAR* pAddr, USHORT Reason) {
    (void)pAd;
    if (pDisassocReq == nullptr || pAddr == nullptr) return;
    PlatformMoveMemory(pDisassocReq->Addr, pAddr, MAC_ADDR_LEN);
    pDisassocReq->Reason = Reason;
}

void MlmeCntDlsParmFill(PADAPTER pAd, TdlsMlmeRequest* pDlsReq, PVOID pDls, USHORT Reason) {
    (void)pAd;
    if (pDlsReq == nullptr) return;
    // Just the pointer is stored, so the object behind it must stay valid until the request has
    // been handled.
    pDlsReq->pDLS = pDls;
    pDlsReq->Reason = Reason;
}
