// The sync machine's table, its three timer callbacks and its three requests: a scan (the walk itself is in
// scan.cpp), a join (tune to the chosen network and wait up to 12 s for its beacon) and the start of an
// IBSS. Every request is answered by one confirmation to the port's connection-control machine. Actions run
// inside the MLME handler; the timer callbacks run at DISPATCH_LEVEL and only queue.
#include "driver/chip/bss_sync.h"
#include "driver/chip/channel_switch.h"
#include "driver/chip/led_ctrl.h"
#include "driver/chip/radio_power.h"
#include "driver/datapath/datapath.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/noa_dequeue.h"
#include "driver/frame/user_cfg.h"
#include "driver/mlme/bss_table.h"
#include "driver/mlme/sync.h"
#include "driver/sta/phy_mode.h"
#include "driver/sta/sanity.h"
#include "driver/sta/sta_services.h"
#include "platform/ndis/dot11.h"
#include "platform/ndis/dot11_attrs.h"
#include "platform/trace/trace.h"

namespace {

// FirstScanChannel compares P2PConnectState with these two values. Either one, together with a
// non-zero GroupOpChannel, makes a scan begin on the group's own channel.
constexpr ULONG kP2pDoGoNegDoneClient = 18;
constexpr ULONG kP2pDoGoNegDoneGo = 19;
// Signal strength recorded for an IBSS this station starts itself, since there is no received
// beacon to measure one from.
constexpr CHAR kIbssRssi = -30;

// The three timer callbacks ask this before they hand work on. When it returns true they queue
// nothing and leave their timer unset.
bool Halting(const ADAPTER* pAd) {
    return KX_TEST_FLAGS(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_SURPRISE_REMOVED);
}

// The result of the cancel is dropped, so callers cannot tell whether the timer was still pending.
// A callback that has already run may have left its message in the queue, and that message is then
// dispatched by whatever state the machine is in when it is taken.
void CancelTimer(PLATFORM_TIMER* pTimer) {
    BOOLEAN cancelled = FALSE;
    PlatformCancelTimer(pTimer, &cancelled);
}

// Both the active and the passive P2P scan count, so the listen channel rule in FirstScanChannel
// covers either.
bool IsScanP2p(UCHAR ScanType) { return ScanType == SCAN_P2P || ScanType == SCAN_P2P_PASSIVE; }

// The first channel of a scan (the first rule that applies wins).
UCHAR FirstScanChannel(PADAPTER pAd, PPORT pPort, UCHAR ScanType) {
    const P2P_CFG& p2p = pPort->P2PCfg;
    // Once a carrier has been detected with carrier detection on, the scan begins on the channel
    // the port already uses. This comes first, so no P2P rule can move it elsewhere.
    if (pPort->CarrierDetect != 0 && pPort->bCarrierDetected != 0) return pPort->Channel;
    if (p2p.P2PDiscoProvState == P2P_SEARCH) return p2p.P2pProprietary.ListenChanel[0];
    if (p2p.P2PDiscoProvState == P2P_LISTEN) return p2p.ListenChannel;
    // A group channel of 0 means none is known. The rule is then passed over and the later ones
    // decide, instead of tuning to channel 0.
    if ((p2p.P2PConnectState == kP2pDoGoNegDoneGo || p2p.P2PConnectState == kP2pDoGoNegDoneClient) &&
        p2p.GroupOpChannel != 0) {
        return p2p.GroupOpChannel;
    }
    // The discovery state tested here belongs to the P2P port, which need not be the port that
    // scans, while the channel comes from the scanning port's own configuration. An ordinary scan
    // type skips this rule even while P2P is enabled.
    PPORT pP2p = MlmeSyncGetP2pPort(pAd, 0);
    if (pP2p != nullptr && pP2p->P2PCfg.P2PDiscoProvState != P2P_DISABLE && IsScanP2p(ScanType))
        return p2p.P2pProprietary.ListenChanel[0];
    return MlmeSyncFirstChannel(pAd);
}

// The request's SSIDs are usable: at most four, each of at most 32 bytes.
bool ScanRequestSsidsFit(const MLME_SCAN_REQ_STRUCT& req) {
    // The count comes from the message and bounds the loop below, so it is tested first: a count
    // of 5 is refused before a fifth entry is read. A count of 0 passes.
    if (req.NumOfSsids > MAX_NUM_OF_SCAN_SSIDS) return false;
    for (ULONG i = 0; i < req.NumOfSsids; ++i) {
        // A length of 32 passes and 33 refuses the whole request. A length of 0 passes too.
        if (req.Ssids[i].uSSIDLength > DOT11_SSID_MAX_LENGTH) return false;
    }
    return true;
}

}  // namespace

// Returns null both for a port number beyond the list and for an empty slot in it, so every action
// has to test the result before using the port.
PPORT MlmeSyncPortOfElem(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    return Elem->PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[Elem->PortNumber] : nullptr;
}

// The message body is the status alone. It is passed as the address of a parameter, which is gone
// once this function returns.
void MlmeSyncConfirm(PADAPTER pAd, PPORT pPort, ULONG MsgType, USHORT Status) {
    MlmeEnqueue(pAd, pPort, MLME_MACHINE_CNTL, MsgType, sizeof(Status), &Status);
}

void MlmeSyncStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]) {
    (void)pAd;
    // MlmeNullAction is the default for pairs the table below does not name, such as a
    // KX2_SCAN_TIMEOUT that arrives when the machine is back in SYNC_IDLE. A late timer message
    // therefore needs no row of its own.
    MlmeStateMachineInit(S, Trans, MAX_SYNC_STATE, MAX_SYNC_MSG, MlmeNullAction, SYNC_IDLE, 0);
    struct Row {
        ULONG State;
        ULONG Msg;
        STATE_MACHINE_FUNC Func;
    };
    // A scan request is taken in SCAN_LISTEN by the same action as in SYNC_IDLE, so a new scan
    // restarts the one under way. A join or start request gets an invalid-state handler in both
    // busy states. Beacons and probe responses share one handler within each state.
    static constexpr Row kRows[] = {
        {SYNC_IDLE, KX2_MLME_SCAN_REQ, MlmeSyncScanReqAction},
        {SYNC_IDLE, KX2_MLME_JOIN_REQ, MlmeSyncJoinReqAction},
        {SYNC_IDLE, KX2_MLME_START_REQ, MlmeSyncStartReqAction},
        {SYNC_IDLE, KX2_PEER_BEACON, MlmeSyncPeerBeacon},
        {SYNC_IDLE, KX2_PEER_PROBE_RSP, MlmeSyncPeerBeacon},
        {SYNC_IDLE, KX2_PEER_PROBE_REQ, MlmeSyncPeerProbeReqAction},
        {JOIN_WAIT_BEACON, KX2_MLME_SCAN_REQ, MlmeSyncInvalidStateWhenScan},
        {JOIN_WAIT_BEACON, KX2_MLME_JOIN_REQ, MlmeSyncInvalidStateWhenJoin},
        {JOIN_WAIT_BEACON, KX2_MLME_START_REQ, MlmeSyncInvalidStateWhenStart},
        {JOIN_WAIT_BEACON, KX2_PEER_BEACON, MlmeSyncPeerBeaconAtJoinAction},
        {JOIN_WAIT_BEACON, KX2_PEER_PROBE_RSP, MlmeSyncPeerBeaconAtJoinAction},
        {JOIN_WAIT_BEACON, KX2_BEACON_TIMEOUT, MlmeSyncBeaconTimeoutAtJoinAction},
        {SCAN_LISTEN, KX2_MLME_SCAN_REQ, MlmeSyncScanReqAction},
        {SCAN_LISTEN, KX2_MLME_JOIN_REQ, MlmeSyncInvalidStateWhenJoin},
        {SCAN_LISTEN, KX2_MLME_START_REQ, MlmeSyncInvalidStateWhenStart},
        {SCAN_LISTEN, KX2_PEER_BEACON, MlmeSyncPeerBeaconAtScanAction},
        {SCAN_LISTEN, KX2_PEER_PROBE_RSP, MlmeSyncPeerBeaconAtScanAction},
        {SCAN_LISTEN, KX2_SCAN_TIMEOUT, MlmeSyncScanTimeoutAction},
        {SCAN_LISTEN, KX2_PEER_PROBE_REQ, MlmeSyncPeerProbeReqAtScanAction},
        {SCAN_LISTEN, KX2_SCAN_RESUME, MlmeSyncScanResumeAction},
    };
    for (const Row& r : kRows) MlmeStateMachineSetAction(S, r.State, r.Msg, r.Func);
}

void MlmeSyncBeaconTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                        PVOID SystemSpecific3) {
    (void)SystemSpecific1;
    (void)SystemSpecific2;
    (void)SystemSpecific3;
    auto* pPort = static_cast<PPORT>(FunctionContext);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "SYNC - BeaconTimeout\n");
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s: pPort can't be NULL", __func__);
        return;
    }
    // MlmeSyncJoinReqAction sets this mark when it sends a probe request. It is cleared ahead of
    // the halt test, so it does not outlive the wait even when no message is queued.
    if (pPort->bStartJoin == 1) pPort->bStartJoin = 0;
    // A failed join moves to the next candidate, or starts an IBSS and brings its link up: on the MLME
    // thread, where the chip can be programmed.
    if (!Halting(pPort->pAd)) {
        MlmeEnqueueAtPassive(pPort->pAd, pPort, MLME_MACHINE_SYNC, KX2_BEACON_TIMEOUT, 0, nullptr);
    }
}

void MlmeSyncRestoreChannelTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                                PVOID SystemSpecific3) {
    (void)SystemSpecific1;
    (void)SystemSpecific2;
    (void)SystemSpecific3;
    auto* pPort = static_cast<PPORT>(FunctionContext);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "SYNC - Restore channel timeout \n");
    if (pPort == nullptr || Halting(pPort->pAd)) return;
    // Written before the message is queued, because the MLME handler may take KX2_SCAN_RESUME at
    // once and must find the channel to resume from. The table handles that message in SCAN_LISTEN
    // only.
    pPort->ScaningChannel = pPort->MlmeAux.Channel;
    MlmeEnqueue(pPort->pAd, pPort, MLME_MACHINE_SYNC, KX2_SCAN_RESUME, 0, nullptr);
}

// Unlike the other two callbacks, this one hands its work to a work item and not to the sync
// machine's queue.
void MlmeSyncScanTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                      PVOID SystemSpecific3) {
    (void)SystemSpecific1;
    (void)SystemSpecific2;
    (void)SystemSpecific3;
    auto* pPort = static_cast<PPORT>(FunctionContext);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "SYNC - Scan Timeout \n");
    // Returning here also ends the 30 ms retry, because the timer is not set again.
    if (pPort == nullptr || Halting(pPort->pAd)) return;
    // While the work item is still queued or running, the time-out comes back every 30 ms until it is taken.
    if (!PlatformShceduleWorktiem(&pPort->Mlme.MlmeSyncScanTimeoutActionWorkitem))
        PlatformSetTimer(pPort, &pPort->Mlme.ScanTimeoutTimer, SCAN_TIMEOUT_RETRY_MS);
}

// Checks the request, resets what an earlier scan left behind, picks the first channel and hands
// over to MlmeSyncScanNextChannel. A refused request is confirmed at once and changes neither
// timers nor state, so a scan already running goes on. An accepted one gets no confirmation from
// this function itself.
void MlmeSyncScanReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = MlmeSyncPortOfElem(pAd, Elem);
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s:%d Error. pPort is NULL\n", __func__, __LINE__);
        return;
    }
    MLME_SCAN_REQ_STRUCT req{};
    // A message longer than the structure is accepted and only its first sizeof(req) bytes are
    // used.
    if (Elem->MsgLen < sizeof(req)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s: scan request of %u bytes refused\n", __func__, Elem->MsgLen);
        MlmeSyncConfirm(pAd, pPort, KX2_SCAN_CONF, MLME_INVALID_FORMAT);
        return;
    }
    // The checks and the later copy both work on this local structure, so what was checked is what
    // gets used.
    PlatformMoveMemory(&req, Elem->Msg, sizeof(req));
    // SSIDs longer than an SSID can be are never put on the air: such a request is refused whole.
    if (!ScanRequestSsidsFit(req)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s: scan request with %u SSIDs or an SSID above 32 bytes refused\n",
                 __func__, req.NumOfSsids);
        MlmeSyncConfirm(pAd, pPort, KX2_SCAN_CONF, MLME_INVALID_FORMAT);
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "-----> %s \n", __func__);
    // Stays set until the first channel step has returned, so it spans the whole set-up of the
    // scan.
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_SCAN_REQ_STARTING);
    // A radio switched off for idleness has to be on again before the scan tunes it and listens.
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_IDLE_RADIO_OFF)) AsicRadioOn(pAd);
    MlmeSetScanInProgress(pAd);
    pAd->ScanPortNumber = pPort->PortNumber;
    LARGE_INTEGER now;
    NdisGetCurrentSystemTime(&now);
    // The system time counts in units of 100 ns, so anything compared with LastScanTime must use
    // the same unit.
    pAd->LastScanTime = static_cast<ULONGLONG>(now.QuadPart);
    // When this request restarts a scan, the old scan's timer may still be pending. Left alone, it
    // would end the new scan's first channel early.
    CancelTimer(&pPort->Mlme.BeaconTimeoutTimer);
    CancelTimer(&pPort->Mlme.ScanTimeoutTimer);

    MLME_AUX& aux = pPort->MlmeAux;
    aux.BssType = req.BssType;
    aux.ScanType = req.ScanType;
    aux.NumOfSsids = req.NumOfSsids;
    // The whole array is copied whatever the count, and NumOfSsids tells which entries hold. The
    // length is that of the destination, so both arrays must keep the same size.
    PlatformMoveMemory(aux.Ssids, req.Ssids, sizeof(aux.Ssids));
    pPort->ScaningChannel = FirstScanChannel(pAd, pPort, req.ScanType);
    // A port acting as access point or group owner has its BSS sync paused before the walk can
    // leave its channel.
    if (pPort->SoftAP.bAPStart || pPort->bP2pGoStarted) AsicPauseBssSync(pAd);
    // Set before the walk starts, because the scan handlers are reached only in this state.
    // Setting it after MlmeSyncScanNextChannel would overwrite any state that call had chosen.
    pPort->Mlme.SyncMachine.CurrState = SCAN_LISTEN;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s:: Set Port(%d)->Mlme.SyncMachine.CurrState = SCAN_LISTEN\n",
             __func__, pPort->PortNumber);
    // The records and the count are cleared before the first channel step, so a restarted scan
    // does not carry over results of the one it replaces.
    MlmeClearScanChannelRecords(pAd, pPort);
    pAd->ScanChannelCount = 0;
    MlmeSyncScanNextChannel(pAd, pPort);
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_SCAN_REQ_STARTING);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "<----- %s \n", __func__);
}

// The message holds an index into the port's candidate table, SsidBssTab. The chosen entry is
// copied to MlmeAux, the radio is tuned, a probe request is sent where allowed, and the machine
// then waits. Only a refusal is confirmed here; otherwise the outcome is settled in
// JOIN_WAIT_BEACON by a beacon, a probe response or the time-out.
void MlmeSyncJoinReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = MlmeSyncPortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    // A message too short to hold an index leaves this value in place, and the range check below
    // deals with it.
    ULONG BssIdx = BSS_NOT_FOUND;
    if (Elem->MsgLen >= sizeof(BssIdx)) PlatformMoveMemory(&BssIdx, Elem->Msg, sizeof(BssIdx));
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "SYNC - MlmeSyncJoinReqAction(BSS #%d) port(%d)\n", BssIdx,
             pPort->PortNumber);
    MLME_AUX& aux = pPort->MlmeAux;
    // An index outside the candidate table names no network: the join is refused.
    if (BssIdx >= aux.SsidBssTab.BssNr || BssIdx >= MAX_LEN_OF_BSS_TABLE) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "SYNC - join to BSS #%d of %d refused\n", BssIdx,
                 aux.SsidBssTab.BssNr);
        MlmeSyncConfirm(pAd, pPort, KX2_JOIN_CONF, MLME_INVALID_FORMAT);
        return;
    }
    CancelTimer(&pPort->Mlme.ScanTimeoutTimer);
    CancelTimer(&pPort->Mlme.BeaconTimeoutTimer);
    const BSS_ENTRY& bss = aux.SsidBssTab.BssEntry[BssIdx];
    PlatformMoveMemory(aux.Bssid, bss.Bssid, MAC_ADDR_LEN);
    // The length is capped before it serves as the copy length on the next line, so an overlong
    // table entry cannot write past aux.Ssid.
    aux.SsidLen = bss.SsidLen <= MAX_LEN_OF_SSID ? bss.SsidLen : MAX_LEN_OF_SSID;
    PlatformMoveMemory(aux.Ssid, bss.Ssid, aux.SsidLen);
    aux.BssType = bss.BssType;
    pPort->Channel = bss.Channel;
    pPort->CentralChannel = bss.CentralChannel;
    // The join listens at 20 MHz whatever width the network uses.
    AsicSwitchChannel(pPort, pPort->Channel, pPort->CentralChannel, BW_20, FALSE);

    bool send = true;
    // With 802.11h or carrier detection on, a visible network is probed only if the radar check
    // does not hit its channel and carrier detection is off. With CarrierDetect at 1, for example,
    // send becomes false and the join waits for a beacon alone. A hidden network is still probed.
    if (pPort->bIEEE80211H == 1 || pPort->CarrierDetect == 1) {
        if (bss.bHidden) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                     "SYNC - (802.11h and/or Carrier Detection is enabled.) Send ProbeReq packet for hidden AP  @ "
                     "MlmeSyncJoinReqAction() ...\n");
        } else {
            send = !RadarChannelCheck(pPort->bIEEE80211H, pPort->Channel) && pPort->CarrierDetect != 1;
        }
    }
    PUCHAR pOutBuffer = nullptr;
    // Sending the probe is optional. If it is not allowed or no memory is available, the join
    // carries on and relies on the network's own beacons.
    if (send && MlmeAllocateMemoryEx(pAd, MlmeLocation(31, __LINE__), reinterpret_cast<PVOID*>(&pOutBuffer)) ==
                    NDIS_STATUS_SUCCESS) {
        ULONG FrameLen = 0;
        MgntPktConstructProbeReqFrame(pPort, pOutBuffer, &FrameLen);
        // A length of 0 means no frame was built. Nothing is sent then and bStartJoin stays as it
        // was, but the buffer is still freed.
        if (FrameLen != 0) {
            NdisCommonMiniportMMRequest(pAd, pOutBuffer, FrameLen, 0);  // it keeps a copy of its own
            pPort->bStartJoin = 1;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "SYNC - send ProbeReq @ channel=%d, Len=%d\n",
                     pPort->Channel, FrameLen);
        }
        MlmeFreeMemory(pAd, pOutBuffer);
    }
    // Only an IBSS join reports its start to the operating system here. bStaCanRoam chooses the
    // form: a roaming start if an earlier connection set it, a connection start otherwise.
    if (aux.BssType == BSS_TYPE_INDEPENDENT) {
        if (aux.bStaCanRoam) {
            PlatformIndicateAdhocRoamingStart(pAd, pPort, aux.Bssid, aux.Ssid, aux.SsidLen, 85);
        } else {
            PlatformIndicateConnectionStart(pAd, pPort, aux.BssType, aux.Bssid, aux.Ssid, aux.SsidLen, 75);
            LedCtrlConnectionCompletion(pAd, pPort, TRUE);
        }
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "SYNC - Switch to ch %d, Wait BEACON from %02x:%02x:%02x:%02x:%02x:%02x\n", pPort->Channel, aux.Bssid[0],
             aux.Bssid[1], aux.Bssid[2], aux.Bssid[3], aux.Bssid[4], aux.Bssid[5]);
    // The expiry only queues KX2_BEACON_TIMEOUT, which the MLME handler takes after this action
    // has returned, so the message finds JOIN_WAIT_BEACON already set.
    PlatformSetTimer(pPort, &pPort->Mlme.BeaconTimeoutTimer, JOIN_BEACON_TIMEOUT_MS);
    pPort->Mlme.SyncMachine.CurrState = JOIN_WAIT_BEACON;
}

// Starting an IBSS waits for no other station, so this action runs to its end in one pass and
// leaves the machine in SYNC_IDLE. It describes the network in MlmeAux, tunes the chip, informs
// the operating system, adds a scan table entry and confirms. The channel is the one already in
// pPort->Channel, which must be set beforehand.
void MlmeSyncStartReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = MlmeSyncPortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    UCHAR Ssid[MAX_LEN_OF_SSID] = {};
    UCHAR SsidLen = 0;
    if (!MlmeStartReqSanity(pAd, Elem->Msg, Elem->MsgLen, Ssid, &SsidLen)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "SYNC - MlmeSyncStartReqAction() sanity check fail.\n");
        pPort->Mlme.SyncMachine.CurrState = SYNC_IDLE;
        MlmeSyncConfirm(pAd, pPort, KX2_START_CONF, MLME_INVALID_FORMAT);
        return;
    }
    CancelTimer(&pPort->Mlme.ScanTimeoutTimer);
    CancelTimer(&pPort->Mlme.BeaconTimeoutTimer);
    MLME_AUX& aux = pPort->MlmeAux;
    COMMON_CFG& cfg = pPort->CommonCfg;
    aux.BssType = BSS_TYPE_INDEPENDENT;
    PlatformMoveMemory(aux.Ssid, Ssid, SsidLen);
    aux.SsidLen = SsidLen;
    // A network of our own needs a BSSID. If any will do, a random one is generated; otherwise the
    // first address of the desired list is used.
    if (pPort->AcceptAnyBSSID)
        MlmeGenerateRandomMacAddress(pAd, aux.Bssid);
    else
        PlatformMoveMemory(aux.Bssid, pPort->PortCfg.DesiredBSSIDList[0], MAC_ADDR_LEN);

    const ULONG wep = pPort->PortCfg.WepStatus;
    bool privacy = wep == DOT11_CIPHER_ALGO_WEP40 || wep == DOT11_CIPHER_ALGO_TKIP || wep == DOT11_CIPHER_ALGO_CCMP ||
                   wep == DOT11_CIPHER_ALGO_WEP104 || wep == DOT11_CIPHER_ALGO_WEP;
    // With WSC active and this testbed bit set, the network is announced without the privacy bit
    // even if a cipher is configured.
    if (pPort->WscControl.WscState != 0 && (pAd->WSC20Testbed & 0x4) != 0) privacy = false;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s privacy:%d\n", __func__, privacy ? 1 : 0);
    // The base value is the IBSS bit (0x0002) plus short slot time (0x0400). Privacy adds 0x0010
    // and short preamble 0x0020, so a CCMP network with TxPreamble 1 announces 0x0432.
    aux.CapabilityInfo = 0x0402;
    if (privacy) aux.CapabilityInfo |= 0x0010;
    if (cfg.TxPreamble == 1) aux.CapabilityInfo |= 0x0020;
    aux.BeaconPeriod = cfg.BeaconPeriod;
    aux.AtimWin = pPort->AtimWindow;  // as the operating system set it (0 until set)

    PlatformMoveMemory(aux.SupRate, cfg.SupRate, MAX_LEN_OF_SUPPORTED_RATES);
    // The length is capped to the array size before the filter gets it, because the filter works
    // on the list through that length and may change it. The extended rates below follow the same
    // order.
    aux.SupRateLen = cfg.SupRateLen <= MAX_LEN_OF_SUPPORTED_RATES ? cfg.SupRateLen : MAX_LEN_OF_SUPPORTED_RATES;
    MlmeFilterSupportedRates(pAd, aux.SupRate, &aux.SupRateLen);
    PlatformMoveMemory(aux.ExtRate, cfg.ExtRate, MAX_LEN_OF_SUPPORTED_RATES);
    aux.ExtRateLen = cfg.ExtRateLen <= MAX_LEN_OF_SUPPORTED_RATES ? cfg.ExtRateLen : MAX_LEN_OF_SUPPORTED_RATES;
    MlmeFilterSupportedRates(pAd, aux.ExtRate, &aux.ExtRateLen);
    // On channel 14 with this setting, only the first four supported rates are kept and the
    // extended list is emptied. The same flag also turns HT off in the next test.
    const bool ch14BOnly = pPort->Ch14BOnly != 0 && pPort->Channel == 14;
    if (ch14BOnly) {
        aux.SupRateLen = 4;
        aux.ExtRateLen = 0;
    }

    // HT is used only for PHY modes from PHY_11ABGN_MIXED to PHY_11VHT5G_ONLY, both included.
    // Otherwise a capability length of 0 marks the network as having no HT, and the same length
    // goes into its scan table entry.
    if (cfg.PhyMode < PHY_11ABGN_MIXED || cfg.PhyMode > PHY_11VHT5G_ONLY || ch14BOnly) {
        aux.HtCapabilityLen = 0;
        pAd->StaActive.SupportedHtPhy.bHtEnable = FALSE;
    } else {
        if (cfg.DesiredVhtPhy.bVhtEnable)
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "%s, LINE_%d, to be implement !!\n", __func__, __LINE__);
        // Called before the width and offset are read below, so that any correction it makes to
        // them is taken up.
        MlmeSyncCheckBWOffset(pAd, pPort->Channel);
        const bool width40 = (cfg.HtCapability.HtCapInfo & HT_CAP_INFO_CHANNEL_WIDTH) != 0;
        const UCHAR offset = cfg.DesiredHtPhy.ExtChanOffset;
        // A 40 MHz network is centred between its two 20 MHz halves, two channel numbers from the
        // primary. Channel 6 with the extension above gives 8, and with any other offset 4;
        // channel 14 gives 13. At 20 MHz CentralChannel keeps its present value.
        if (width40) {
            if (offset == EXTCHA_ABOVE)
                pPort->CentralChannel = static_cast<UCHAR>(pPort->Channel + 2);
            else
                pPort->CentralChannel = static_cast<UCHAR>(pPort->Channel - (pPort->Channel == 14 ? 1 : 2));
        }
        // Fills both HT elements from the desired settings. It has to come first, because the
        // lines below replace single fields in them.
        MlmeInfoUpdateHtIe(&cfg.DesiredHtPhy, &aux.HtCapability, &aux.AddHtInfo);
        aux.HtCapabilityLen = SIZE_HT_CAP_IE;
        // Only the channel width bit is replaced by the configured one; the other capability bits
        // stay as just filled in.
        aux.HtCapability.HtCapInfo = static_cast<USHORT>((aux.HtCapability.HtCapInfo & ~HT_CAP_INFO_CHANNEL_WIDTH) |
                                                         (cfg.HtCapability.HtCapInfo & HT_CAP_INFO_CHANNEL_WIDTH));
        // Offset and width bits are cleared before the new ones are put in, since a plain OR would
        // mix them with old values.
        UCHAR info =
            static_cast<UCHAR>(aux.AddHtInfo.AddHtInfo & ~(ADD_HT_INFO_EXT_CHAN_OFFSET_MASK | ADD_HT_INFO_RECOM_WIDTH));
        info |= offset & ADD_HT_INFO_EXT_CHAN_OFFSET_MASK;
        if (width40) info |= ADD_HT_INFO_RECOM_WIDTH;
        aux.AddHtInfo.AddHtInfo = info;
        // This is the primary channel, not the centre: for channel 6 with the extension above it
        // holds 6 while CentralChannel is 8.
        aux.AddHtInfo.ControlChan = pPort->Channel;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "SYNC -pAd->StaActive.SupportedHtPhy.bHtEnable = TRUE\n");
    }
    // An IBSS has no access point, so QoS values left from an earlier join must not remain.
    PlatformZeroMemory(&aux.APEdcaParm, sizeof(aux.APEdcaParm));
    PlatformZeroMemory(aux.APQosCapability, sizeof(aux.APQosCapability));
    PlatformZeroMemory(&aux.APQbssLoad, sizeof(aux.APQbssLoad));
    // Comes after the HT branch, which may have moved CentralChannel.
    AsicSwitchChannel(pPort, pPort->Channel, pPort->CentralChannel, pPort->BBPCurrentBW, FALSE);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "MlmeSyncStartReqAction pAd->MlmeAux.CentralChannel = %d\n",
             pPort->CentralChannel);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "SYNC - MlmeSyncStartReqAction(ch= %d,sup rates= %d, ext rates=%d)\n", pPort->Channel, aux.SupRateLen,
             aux.ExtRateLen);

    // Start and completion of roaming are reported back to back, because there is no peer to wait
    // for.
    if (aux.bStaCanRoam) {
        PlatformIndicateAdhocRoamingStart(pAd, pPort, aux.Bssid, aux.Ssid, aux.SsidLen, 86);
        PlatformIndicateRoamingCompletion(pAd, pPort, 0, 96);
    } else {
        PlatformIndicateConnectionStart(pAd, pPort, aux.BssType, aux.Bssid, aux.Ssid, aux.SsidLen, 76);
        // Below NDIS 6.30 the connection is reported complete right here. From 6.30 on, or without
        // a NIC configuration, this function reports only the start.
        if (pAd->pNicCfg != nullptr && pAd->pNicCfg->NdisVersion < NDIS_VERSION_6_30) {
            PlatformIndicateConnectionCompletion(pAd, pPort, 0, 83);
            LedCtrlConnectionCompletion(pAd, pPort, TRUE);
        }
        // From now on a further start on this port is reported as roaming and not as a new
        // connection.
        aux.bStaCanRoam = TRUE;
    }
    // The search goes by BSSID and channel. A network already listed keeps its entry, so starting
    // the same one again adds no duplicate.
    if (BssTableSearch(pAd, pPort, &pAd->ScanTab, aux.Bssid, pPort->Channel) == BSS_NOT_FOUND) {
        ADD_HT_INFO_IE addHt = cfg.AddHtInfo;
        // The new entry is given empty VHT elements, as this function sets up HT at most.
        const VHT_CAP_IE noVhtCap{};
        const VHT_OP_IE noVhtOp{};
        BssTableSetEntry(pAd, pPort, &pAd->ScanTab, aux.Bssid, aux.Ssid, aux.SsidLen, BSS_TYPE_INDEPENDENT,
                         aux.BeaconPeriod, nullptr, aux.AtimWin, aux.CapabilityInfo, aux.SupRate, aux.SupRateLen,
                         aux.ExtRate, aux.ExtRateLen, &aux.HtCapability, &noVhtCap, &noVhtOp, &addHt,
                         aux.HtCapabilityLen, SIZE_ADD_HT_INFO_IE, aux.NewExtChannelOffset, pPort->Channel, kIbssRssi,
                         0, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 1);
    }
    // The two marks are set as a pair, so that a role left from an earlier IBSS does not remain
    // beside the new one.
    pAd->AdhocCreator = 1;
    pAd->AdhocJoiner = 0;
    pPort->Mlme.SyncMachine.CurrState = SYNC_IDLE;
    // Sent last, when MlmeAux, the channel and the table entry are in place for the
    // connection-control machine to build on.
    MlmeSyncConfirm(pAd, pPort, KX2_START_CONF, MLME_SUCCESS);
}
