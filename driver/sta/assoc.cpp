// The station's association machine (machine 1 of a port): it sends the association request, resends it
// when the AP stays silent, takes the AP's response apart and records what the AP granted, sends
// disassociations on request and handles the AP's own. Every request ends in one confirmation to the
// connection-control machine. Actions run inside the MLME handler (one at a time); the timer callbacks run
// at DISPATCH_LEVEL and only queue messages or call the indication services.
#include "driver/chip/bss_sync.h"
#include "driver/datapath/indicate.h"
#include "driver/datapath/recv.h"
#include "driver/datapath/rx_cfg.h"
#include "driver/frame/ndis_common.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/mlme.h"
#include "driver/mlme/sync.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/auth.h"
#include "driver/sta/link_metrics.h"
#include "driver/sta/phy_mode.h"
#include "driver/sta/sanity.h"
#include "driver/sta/sta_services.h"
#include "platform/trace/trace.h"

namespace {

// Passed with __LINE__ to MlmeLocation at each buffer request here, so that an allocation carries
// the place it was made.
constexpr ULONG kLocationFile = 38;
// Values of pAd->AssociationState, which is separate from the machine's own CurrState: 3 is
// recorded after a successful association, 2 before a resend, 1 when the AP disassociates the
// station.
constexpr ULONG kAssocStateUnauthUnassoc = 1;
constexpr ULONG kAssocStateAuthUnassoc = 2;
constexpr ULONG kAssocStateAuthAssoc = 3;
// The machine's states are indices into its transition table, so they run from 0 without gaps and
// MAX_ASSOC_STATE is their count; the loop in MlmeAssocStateMachineInit depends on that. Only the
// idle state accepts a new request.
constexpr ULONG ASSOC_IDLE = 0;
constexpr ULONG ASSOC_WAIT_RSP = 1;
constexpr ULONG REASSOC_WAIT_RSP = 2;
constexpr ULONG DISASSOC_WAIT_RSP = 3;
constexpr ULONG MAX_ASSOC_STATE = 4;
constexpr ULONG MAX_ASSOC_MSG = 11;

constexpr UCHAR SUBTYPE_DISASSOC = 10;
constexpr UCHAR SUBTYPE_DEAUTH = 12;
// Bits 0, 1, 4, 5, 8 and 10 of the AP's capability field survive in MlmeAux. A field of 0x1431,
// for example, is stored as 0x0431.
constexpr USHORT kCapabilityMask = 0x0533;
constexpr USHORT kStatusSuccess = 0;
constexpr USHORT kStatusTryLater = 30;  // association refused for now; the AP names a comeback time
// Serves twice when the protection policies clash: as the status of the association confirmation
// and as the reason of the disassociation that is queued with it.
constexpr USHORT kStatusMfpViolation = 31;
constexpr USHORT kReasonOpModeSwitch = 7;
constexpr ULONG kRetryTimeoutMs = 1000;
// Counts resends, not transmissions: with AssocRetryCount at 0 the request goes out at most three
// times, the first one plus two from the timer callback.
constexpr UCHAR kAssocRetryLimit = 2;
constexpr UCHAR IE_TIMEOUT_INTERVAL = 56;
constexpr UCHAR kTimeoutIntervalComeback = 3;
// The longest association comeback the station waits for: well inside the connection watchdog (9,500 ms),
// so that an access point cannot hold an attempt past it. A longer one ends the attempt at once.
constexpr ULONG kMaxComebackMs = 5000;
// Bits 7 and 6 of the RSN capabilities field: management frame protection capable and required.
// Both together are 0x00C0.
constexpr USHORT RSN_MFPC = 0x0080;
constexpr USHORT RSN_MFPR = 0x0040;
// The high half marks the origin and the low 16 bits take the AP's reason code by OR: reason 8 is
// indicated as 0x00020008.
constexpr ULONG DOT11_DISASSOC_REASON_PEER_DISASSOCIATED = 0x00020000;
// Values of P2PConnectState that matter here: a successful response moves 13 or 14 on to 28, and
// 24 lets a disassociation time-out be delivered to another port.
constexpr ULONG kP2pClientAssocAuth = 28;
constexpr ULONG kP2pWaitAssoc1 = 13;
constexpr ULONG kP2pWaitAssoc2 = 14;
constexpr ULONG kP2pRedirectState = 24;
// The request's OID doubles as the message type with which the delay timer wakes the control
// machine.
constexpr ULONG OID_DOT11_CONNECT_REQUEST = 0x0E010181;
constexpr ULONG CONNECTION_START_TIMEOUT_MS = 9500;

// Asked at the head of the timer callbacks, because a timer can still expire while the adapter is
// being taken down, and a callback must then not queue work for it.
bool Halting(const ADAPTER* pAd) {
    return KX_TEST_FLAGS(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_SURPRISE_REMOVED);
}

// Whether the timer was really stopped is not reported. A callback that has already run may have
// left its time-out message in the queue, so the states have to cope with a late one.
void CancelTimer(PLATFORM_TIMER* pTimer) {
    BOOLEAN cancelled = FALSE;
    PlatformCancelTimer(pTimer, &cancelled);
}

// Turns the port number of a queued message into a port. A number past the list or an empty slot
// gives null, and the actions then return without a confirmation, since there is no port to send
// one for.
PPORT PortOfElem(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    if (pAd == nullptr || Elem == nullptr || Elem->PortNumber >= MAX_NUM_OF_PORTS) return nullptr;
    return pAd->PortList[Elem->PortNumber];
}

// The control machine gets a two-byte status: an AP status code or one of the MLME_ values.
// Callers set this machine's state first, so that a new request which follows from the
// confirmation finds the machine idle and is not refused.
void Confirm(PADAPTER pAd, PPORT pPort, ULONG MsgType, USHORT Status) {
    MlmeEnqueue(pAd, pPort, MLME_MACHINE_CNTL, MsgType, sizeof(Status), &Status);
}

void SetState(PPORT pPort, ULONG State) { pPort->Mlme.AssocMachine.CurrState = State; }

// Assembled byte by byte, so the source needs no alignment and the host's byte order does not
// matter: 10 27 00 00 reads as 0x2710, or 10000. The caller makes sure that four bytes are there.
ULONG ReadLe32(const UCHAR* p) {
    return static_cast<ULONG>(p[0]) | (static_cast<ULONG>(p[1]) << 8) | (static_cast<ULONG>(p[2]) << 16) |
           (static_cast<ULONG>(p[3]) << 24);
}

// A 26-byte disassociation or deauthentication: the header to pDA with pBssid as Addr3, then the reason.
ULONG BuildLeaveFrame(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, UCHAR SubType, const UCHAR* pDA, const UCHAR* pBssid,
                      USHORT Reason) {
    UCHAR hdr[LENGTH_802_11] = {};
    MlmeInitMgmtHeader(pAd, pPort, hdr, SubType, 0, pDA, pBssid);
    // The reason travels low byte first: 31 becomes 1F 00.
    const UCHAR reason[2] = {static_cast<UCHAR>(Reason & 0xFF), static_cast<UCHAR>(Reason >> 8)};
    ULONG len = 0;
    // The parts are given as pairs of length and pointer and MLME_END_OF_ARGS closes the list; a
    // further field would go in as another pair before it.
    MlmeBuildOutgoingFrame(pFrame, &len, LENGTH_802_11, hdr, 2UL, reason, MLME_END_OF_ARGS);
    // Zero means that no frame was built, and SendLeaveFrames then skips the send.
    return len;
}

// Takes the two frame buffers of a disassociation and a deauthentication; FALSE (nothing held) when either
// one cannot be had.
bool TakeTwoBuffers(PADAPTER pAd, PUCHAR* ppFirst, PUCHAR* ppSecond) {
    *ppFirst = nullptr;
    *ppSecond = nullptr;
    // Both buffers are obtained before anything is sent, so a shortage stops the pair as a whole
    // and never leaves a disassociation without its deauthentication.
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kLocationFile, __LINE__), reinterpret_cast<PVOID*>(ppFirst)) !=
        NDIS_STATUS_SUCCESS) {
        *ppFirst = nullptr;
        return false;
    }
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kLocationFile, __LINE__), reinterpret_cast<PVOID*>(ppSecond)) !=
        NDIS_STATUS_SUCCESS) {
        // The first buffer goes back here because the caller frees nothing after FALSE; without
        // this it would be lost.
        MlmeFreeMemory(pAd, *ppFirst);
        *ppFirst = nullptr;
        *ppSecond = nullptr;
        return false;
    }
    return true;
}

// Sends the disassociation and then the deauthentication in the two buffers; the send path keeps copies.
void SendLeaveFrames(PADAPTER pAd, PPORT pPort, PUCHAR pFirst, PUCHAR pSecond, const UCHAR* pDA, const UCHAR* pBssid,
                     USHORT Reason) {
    // This function takes over both buffers and frees each one even when its frame came out empty,
    // so the caller must not touch them afterwards.
    ULONG len = BuildLeaveFrame(pAd, pPort, pFirst, SUBTYPE_DISASSOC, pDA, pBssid, Reason);
    if (len != 0) NdisCommonMiniportMMRequest(pAd, pFirst, len, 0);
    MlmeFreeMemory(pAd, pFirst);
    len = BuildLeaveFrame(pAd, pPort, pSecond, SUBTYPE_DEAUTH, pDA, pBssid, Reason);
    if (len != 0) NdisCommonMiniportMMRequest(pAd, pSecond, len, 0);
    MlmeFreeMemory(pAd, pSecond);
}

// A disassociation request: direct links torn down, both frames sent. FALSE when the
// buffers could not be had (then the machine is idle and the control machine has its 82).
bool SendDisassocSteps(PADAPTER pAd, PPORT pPort, const MLME_DISASSOC_REQ_STRUCT& req) {
    // Direct links go first, while the association they were set up under still stands. They are
    // torn down even when the buffers then cannot be had and the function returns FALSE.
    if (pPort->DLSCapable != 0) {
        if (pPort->DirectMode != 1)
            DlsTearDownAllLinks(pAd, pPort);
        else
            TdlsTearDownAllLinks(pAd, pPort, FALSE);  // tells the peers; link down empties the slots
    }
    PUCHAR pFirst = nullptr;
    PUCHAR pSecond = nullptr;
    // On this path the caller must neither change the state nor confirm again, as both are done
    // here.
    if (!TakeTwoBuffers(pAd, &pFirst, &pSecond)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_STA, "ASSOC - MlmeDisassocReqAction() allocate memory failed\n");
        SetState(pPort, ASSOC_IDLE);
        Confirm(pAd, pPort, KX2_DISASSOC_CONF, MLME_DEVICE_GONE);
        return false;
    }
    // Stops the confirmation timer of an earlier disassociation, so that its expiry is not taken
    // for the end of this one. MlmeDisassocReqAction arms it anew after the frames are sent.
    CancelTimer(&pPort->Mlme.MlmeAssocDisAssocTimeoutTimerCallbackTimer);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
             "ASSOC - Send DISASSOC request [BSSID::%02x:%02x:%02x:%02x:%02x:%02x] (Reason=%d)\n", req.Addr[0],
             req.Addr[1], req.Addr[2], req.Addr[3], req.Addr[4], req.Addr[5], req.Reason);
    // The request's one address serves as both destination and BSSID, since the peer is the AP
    // itself.
    SendLeaveFrames(pAd, pPort, pFirst, pSecond, req.Addr, req.Addr, req.Reason);
    return true;
}

// The disassociation request record of an element (a short body gives a zero record).
MLME_DISASSOC_REQ_STRUCT DisassocRequestOf(const MLME_QUEUE_ELEM* Elem) {
    // Zeroed first, so that a short message yields address 00:00:00:00:00:00 and reason 0 rather
    // than stack contents.
    MLME_DISASSOC_REQ_STRUCT req{};
    if (Elem->MsgLen >= sizeof(req)) PlatformMoveMemory(&req, Elem->Msg, sizeof(req));
    return req;
}

// The station's and the AP's protection bits make the association impossible.
bool MfpPolicyViolated(USHORT ApCaps, USHORT OwnCaps) {
    // Only the two protection bits of the AP count. An AP that sets required without capable
    // (0x0040) contradicts itself and is refused by a station that is capable: own 0x0080 gives
    // true. An AP with 0x0080 or 0x00C0 passes both tests.
    const USHORT c = ApCaps & (RSN_MFPC | RSN_MFPR);
    if (c == RSN_MFPR && (OwnCaps & RSN_MFPC) != 0) return true;
    return c == 0 && OwnCaps == (RSN_MFPC | RSN_MFPR);
}

// The association comeback time of a status-30 response (0: none). The element after the fixed fields is
// the supported rates and is skipped; an element that would run past the frame ends the walk.
ULONG ComebackTimeOf(const UCHAR* pFrame, ULONG Len) {
    // Behind the 24-byte header come capability, status and association ID, two bytes each, so the
    // first element starts at offset 30.
    ULONG off = LENGTH_802_11 + 6;
    // The order of the tests matters: the first proves that the length byte exists before the
    // second reads it.
    if (off + 2 > Len || off + 2 + pFrame[off + 1] > Len) return 0;
    off += 2 + pFrame[off + 1];
    // The offset grows by at least 2 each round, so even zero-length elements cannot keep the loop
    // going. Example: rates of length 8 at offset 30 put the next element at 40; a timeout
    // interval there ends at 47, and its four value bytes start at 43.
    while (off + 2 <= Len) {
        const UCHAR id = pFrame[off];
        const UCHAR len = pFrame[off + 1];
        if (off + 2 + len > Len) break;
        // The length of exactly 5 (one type byte, four value bytes), together with the bounds test
        // above, is what makes the four-byte read stay inside the frame.
        if (id == IE_TIMEOUT_INTERVAL && len == 5 && pFrame[off + 2] == kTimeoutIntervalComeback)
            return ReadLe32(pFrame + off + 3);
        off += 2 + len;
    }
    return 0;
}

// The defaults an HT AP's EDCA set takes when its response carries none.
void FillDefaultEdca(EDCA_PARM* p) {
    // The whole set is cleared first, so that fields not listed here are zero and not left over
    // from the caller's copy.
    PlatformZeroMemory(p, sizeof(*p));
    p->bValid = TRUE;
    // The tables are indexed by access category in the order best effort, background, video,
    // voice. Contention windows are exponents, so 4 means 15 slots and 10 means 1023. Transmit
    // opportunities count units of 32 us, so 94 is 3,008 us and 0 means one frame at a time.
    static constexpr UCHAR kAifsn[4] = {3, 7, 2, 2};
    static constexpr UCHAR kCwmin[4] = {4, 4, 3, 2};
    static constexpr UCHAR kCwmax[4] = {10, 10, 4, 3};
    static constexpr USHORT kTxop[4] = {0, 0, 94, 47};
    for (int i = 0; i < 4; ++i) {
        p->Aifsn[i] = kAifsn[i];
        p->Cwmin[i] = kCwmin[i];
        p->Cwmax[i] = kCwmax[i];
        p->Txop[i] = kTxop[i];
    }
}

// A port counts as a P2P client either by its type or, with OpMode 3, as an additional port
// (number not 0) of a type below PORT_TYPE_P2P_DEVICE with subtype 1. An inactive port never does.
bool IsP2pClientPort(PADAPTER pAd, PPORT pPort) {
    if (!pPort->bActive) return false;
    if (pPort->PortType == PORT_TYPE_P2P_CLIENT) return true;
    return pPort->PortNumber != 0 && pPort->PortType < PORT_TYPE_P2P_DEVICE && pPort->PortSubtype == 1 &&
           pAd->OpMode == 3;
}

bool AnyP2pPortActive(PADAPTER pAd) { return MlmeSyncGetP2pPort(pAd, 0) != nullptr; }

// System time in units of 100 ns, so one second is 10,000,000. It follows the wall clock and can
// jump when the clock is set.
ULONGLONG Now() {
    LARGE_INTEGER t{};
    NdisGetCurrentSystemTime(&t);
    return static_cast<ULONGLONG>(t.QuadPart);
}

// What the two response actions share: the frame is checked, a success is recorded, a comeback time
// re-arms the association timer. TRUE when the caller is to confirm (*pStatus the AP's status).
bool TakeResponse(PADAPTER pAd, PPORT pPort, const MLME_QUEUE_ELEM* Elem, ULONG WaitState, USHORT* pStatus) {
    // Zeroed, so that what the check does not fill in reads as absent: lengths of 0 and an EDCA
    // set that is not valid.
    PEER_ASSOC_RSP_FIELDS f{};
    if (!PeerAssocRspSanity(pAd, pPort, Elem->Msg, Elem->MsgLen, &f)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "ASSOC - response dropped: it failed its check\n");
        return false;
    }
    MLME_AUX& aux = pPort->MlmeAux;
    // MlmeAux.Bssid is the address the request went to. A late answer from an AP tried earlier
    // ends here with FALSE, which leaves the state as it is and confirms nothing.
    if (!PlatformEqualMemory(f.Addr2, aux.Bssid, MAC_ADDR_LEN)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "ASSOC - response from another address dropped\n");
        return false;
    }
    *pStatus = f.Status;
    if (f.Status == kStatusSuccess) {
        // A P2P connection advances only when the response carries a P2P element, the port is
        // waiting for its association, and the network name starts with the Wi-Fi Direct prefix.
        // The length test comes before the comparison because that reads seven bytes.
        if (f.P2pIeLen != 0 && AnyP2pPortActive(pAd) &&
            (pPort->P2PCfg.P2PConnectState == kP2pWaitAssoc1 || pPort->P2PCfg.P2PConnectState == kP2pWaitAssoc2) &&
            aux.SsidLen >= 7 && PlatformEqualMemory(aux.Ssid, "DIRECT-", 7)) {
            pPort->P2PCfg.P2PConnectState = kP2pClientAssocAuth;
        }
        if (pAd->StaCfg.BssType == 1) {
            pPort->OpStatusFlags |= fOP_STATUS_MEDIA_CONNECTED;
            if (pAd->pRxCfg != nullptr) pAd->pRxCfg->bStaAssociated = 1;
            // Before the synchronisation start below, which waits for the chip: the access point's first
            // handshake message may arrive meanwhile, while the port still names its previous BSSID.
            RecvQueueNextEapol(pAd, f.Addr2);
            AsicEnableBssSync(pAd, pPort->CommonCfg.BeaconPeriod);
            // From here on the port names the new AP. MlmeAssocPeerDisassocAction compares the
            // sender of a disassociation with this address.
            PlatformMoveMemory(pPort->PortCfg.Bssid, aux.Bssid, MAC_ADDR_LEN);
        }
        // The eight extended-capability bytes become one 64-bit number with the first byte lowest,
        // so bit n of the element is bit n of the number. MlmeAssocPostProc tests bit 62, which is
        // bit 6 of the last byte.
        MlmeAssocPostProc(pAd, pPort, f.Addr2, f.CapabilityInfo, f.Aid, f.SupRate, f.SupRateLen, f.ExtRate,
                          f.ExtRateLen, &f.EdcaParm, &f.HtCapability, f.HtCapabilityLen, &f.AddHtInfo, f.bVhtCapable,
                          &f.VhtCapability, &f.VhtOpInfo,
                          ReadLe32(f.ExtCapInfo) | (static_cast<ULONGLONG>(ReadLe32(f.ExtCapInfo + 4)) << 32));
        return true;
    }
    if (f.Status == kStatusTryLater) {
        // The comeback time counts time units of 1,024 us.
        const ULONG tu = ComebackTimeOf(Elem->Msg, Elem->MsgLen);
        // Rounded up, so the station does not come back early: 100 units are 102,400 us and give
        // 103 ms. The product is taken in 64 bits because a large 32-bit count times 1,024 would
        // wrap and look short. The longest time accepted is 4,882 units (5,000 ms); 4,883 give
        // 5,001 ms.
        const ULONGLONG ms = (static_cast<ULONGLONG>(tu) * 1024 + 999) / 1000;
        // TRUE lets the caller confirm at once with status 30, so the control machine learns of
        // the refusal instead of waiting.
        if (ms > kMaxComebackMs) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "ASSOC - comeback time of %u TU too long: attempt ends\n", tu);
            return true;
        }
        // Zero means that the response named no comeback time; the refusal then falls through and
        // is confirmed like any other status.
        if (ms != 0) {
            const ULONG comeback = static_cast<ULONG>(ms);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "ASSOC - the AP asks to come back in %u ms\n", comeback);
            // This is the timer that also guards an unanswered request, and its callback does the
            // resending. Waiting out a comeback time therefore uses up one of the retries.
            PlatformSetTimer(pPort, &pPort->Mlme.MlmeAssocTimeoutTimerCallbackTimer, comeback);
            // The machine stays in its waiting state and FALSE holds the confirmation back,
            // because the attempt is still open.
            SetState(pPort, WaitState);
            return false;
        }
    }
    return true;
}

}  // namespace

void MlmeAssocReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeAssocPeerAssocRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeAssocPeerReassocRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeAssocPeerDisassocAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeAssocTimeoutTimerCallbackAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeAssocReAssocTimeoutTimerCallbackAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeAssocDisAssocTimeoutTimerCallbackAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeAssocInvalidStateWhenAssoc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeAssocInvalidStateWhenReassoc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void InvalidStateWhenDisassoc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);

void MlmeAssocStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]) {
    (void)pAd;
    // Each pair of state and message starts out with MlmeNullAction, and the calls below replace
    // only the pairs that mean something. A response or a time-out message that reaches an idle
    // machine therefore has no effect.
    MlmeStateMachineInit(S, Trans, MAX_ASSOC_STATE, MAX_ASSOC_MSG, MlmeNullAction, ASSOC_IDLE, 0);
    for (ULONG s = 0; s < MAX_ASSOC_STATE; ++s) {
        const bool idle = s == ASSOC_IDLE;
        // A request that arrives while another exchange is open is answered with a rejection and
        // not left unanswered, since the control machine waits for a confirmation of each one.
        MlmeStateMachineSetAction(S, s, KX2_MLME_ASSOC_REQ, idle ? MlmeAssocReqAction : MlmeAssocInvalidStateWhenAssoc);
        // In the idle state a reassociation request runs the association action: an association
        // request is sent, the machine waits in ASSOC_WAIT_RSP, and the result comes as
        // KX2_ASSOC_CONF.
        MlmeStateMachineSetAction(S, s, KX2_MLME_REASSOC_REQ,
                                  idle ? MlmeAssocReqAction : MlmeAssocInvalidStateWhenReassoc);
        MlmeStateMachineSetAction(S, s, KX2_MLME_DISASSOC_REQ, idle ? MlmeDisassocReqAction : InvalidStateWhenDisassoc);
        // The AP can end the association at any moment, so this action is set in all four states.
        MlmeStateMachineSetAction(S, s, KX2_PEER_DISASSOC_REQ, MlmeAssocPeerDisassocAction);
    }
    // While waiting, either kind of response is taken by the action of the request that was sent;
    // the response's own subtype does not decide which confirmation follows.
    MlmeStateMachineSetAction(S, ASSOC_WAIT_RSP, KX2_PEER_ASSOC_RSP, MlmeAssocPeerAssocRspAction);
    MlmeStateMachineSetAction(S, ASSOC_WAIT_RSP, KX2_PEER_REASSOC_RSP, MlmeAssocPeerAssocRspAction);
    MlmeStateMachineSetAction(S, ASSOC_WAIT_RSP, KX2_ASSOC_TIMEOUT, MlmeAssocTimeoutTimerCallbackAction);
    MlmeStateMachineSetAction(S, REASSOC_WAIT_RSP, KX2_PEER_ASSOC_RSP, MlmeAssocPeerReassocRspAction);
    MlmeStateMachineSetAction(S, REASSOC_WAIT_RSP, KX2_PEER_REASSOC_RSP, MlmeAssocPeerReassocRspAction);
    MlmeStateMachineSetAction(S, REASSOC_WAIT_RSP, KX2_REASSOC_TIMEOUT, MlmeAssocReAssocTimeoutTimerCallbackAction);
    MlmeStateMachineSetAction(S, DISASSOC_WAIT_RSP, KX2_DISASSOC_TIMEOUT, MlmeAssocDisAssocTimeoutTimerCallbackAction);
}

// The checks that can refuse the request come first, then the record for the operating system, the
// frame, the timer and the waiting state. Each refusal sets the machine idle and confirms a
// failure, so the control machine is never left waiting.
void MlmeAssocReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    UCHAR addr[MAC_ADDR_LEN] = {};
    USHORT capabilityInfo = 0;
    ULONG timeout = 0;
    USHORT listenIntv = 0;
    if (!MlmeAssocReqSanity(pAd, Elem->Msg, Elem->MsgLen, addr, &capabilityInfo, &timeout, &listenIntv)) {
        // A body shorter than the record: nothing to ask for.
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_STA, "ASSOC - request of %u bytes refused\n", Elem->MsgLen);
        SetState(pPort, ASSOC_IDLE);
        Confirm(pAd, pPort, KX2_ASSOC_CONF, MLME_INVALID_FORMAT);
        return;
    }

    // The block concerns only the AP the port was last on; a request for a different address goes
    // through while it lasts.
    if (pAd->bCounterMeasureBlock && PlatformEqualMemory(addr, pPort->LastBssid, MAC_ADDR_LEN)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "ASSOC - refused during the MIC-failure block period\n");
        SetState(pPort, ASSOC_IDLE);
        Confirm(pAd, pPort, KX2_ASSOC_CONF, MLME_STATE_MACHINE_REJECT);
        return;
    }

    // A reference, not a copy: clearing bits further down changes the adapter's own setting.
    USHORT& ownCaps = pAd->PmfCfg.RSNCapability;
    if (MfpPolicyViolated(pPort->PortCfg.ApRsnCapability, ownCaps)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "ASSOC - protection policy violation (AP 0x%x, own 0x%x)\n",
                 pPort->PortCfg.ApRsnCapability, ownCaps);
        // The machine must be idle before the disassociation is queued to it, because in any other
        // state that request would be rejected by InvalidStateWhenDisassoc.
        SetState(pPort, ASSOC_IDLE);
        MLME_DISASSOC_REQ_STRUCT req{};
        PlatformMoveMemory(req.Addr, addr, MAC_ADDR_LEN);
        req.Reason = kStatusMfpViolation;
        MlmeEnqueue(pAd, pPort, MLME_MACHINE_ASSOC, KX2_MLME_DISASSOC_REQ, sizeof(req), &req);
        // The association attempt has failed: the control machine waiting for it goes on at once (a
        // disassociation confirmation would wait for the connection watchdog).
        Confirm(pAd, pPort, KX2_ASSOC_CONF, kStatusMfpViolation);
        return;
    }
    // An AP without protection is joined without it: with AP bits 0 and own capabilities 0x0080,
    // the own value becomes 0. Other capability bits are kept.
    if ((pPort->PortCfg.ApRsnCapability & (RSN_MFPC | RSN_MFPR)) == 0 && (ownCaps & RSN_MFPC) != 0)
        ownCaps &= static_cast<USHORT>(~(RSN_MFPC | RSN_MFPR));

    MLME_AUX& aux = pPort->MlmeAux;
    // Recorded before the frame goes out: TakeResponse accepts an answer only from this address,
    // and the timer callback resends to it.
    PlatformMoveMemory(aux.Bssid, addr, MAC_ADDR_LEN);
    PUCHAR pFrame = nullptr;
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kLocationFile, __LINE__), reinterpret_cast<PVOID*>(&pFrame)) !=
        NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_STA, "ASSOC - MlmeAssocReqAction() allocate memory failed\n");
        SetState(pPort, ASSOC_IDLE);
        Confirm(pAd, pPort, KX2_ASSOC_CONF, MLME_DEVICE_GONE);
        return;
    }

    STA_CFG& sta = pAd->StaCfg;
    NDIS_802_11_ASSOCIATION_INFORMATION& ai = sta.AssocInfo;
    ai.Length = sizeof(ai);
    // A set of flags, not a count: 1 for the capabilities and 2 for the listen interval, the two
    // fields filled in below.
    ai.AvailableRequestFixedIEs = 3;
    ai.RequestFixedIEs.Capabilities = capabilityInfo;
    ai.RequestFixedIEs.ListenInterval = listenIntv;
    // The variable elements are reported as following directly behind the fixed structure,
    // although they are kept apart in ReqVarIEs.
    ai.OffsetRequestIEs = sizeof(ai);
    // An overlong name is cut to the maximum, while an overlong rate list is left out altogether,
    // so neither copy can run past its source array.
    const UCHAR ssidLen = aux.SsidLen <= MAX_LEN_OF_SSID ? aux.SsidLen : static_cast<UCHAR>(MAX_LEN_OF_SSID);
    const UCHAR rateLen = aux.SupRateLen <= sizeof(aux.SupRate) ? aux.SupRateLen : 0;
    // The elements are laid out as identifier, length and data. A name of 4 bytes and 8 rates give
    // n = 2 + 4 + 2 + 8 = 16, which becomes ReqVarIELen.
    ULONG n = 0;
    sta.ReqVarIEs[n++] = IE_SSID;
    sta.ReqVarIEs[n++] = ssidLen;
    PlatformMoveMemory(&sta.ReqVarIEs[n], aux.Ssid, ssidLen);
    n += ssidLen;
    sta.ReqVarIEs[n++] = IE_SUPP_RATES;
    sta.ReqVarIEs[n++] = rateLen;
    PlatformMoveMemory(&sta.ReqVarIEs[n], aux.SupRate, rateLen);
    n += rateLen;
    sta.ReqVarIELen = static_cast<USHORT>(n);

    ULONG frameLen = 0;
    MgntPktConstructAsscReqFrame(pAd, pPort, FALSE, capabilityInfo, addr, listenIntv, sta.ReqVarIELen, pFrame,
                                 &frameLen);
    ai.RequestIELength = sta.ReqVarIELen;
    if (frameLen == 0) {
        // Without a frame there is nothing to wait for: the attempt ends as without a buffer.
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_STA, "ASSOC - no association request was built\n");
        MlmeFreeMemory(pAd, pFrame);
        SetState(pPort, ASSOC_IDLE);
        Confirm(pAd, pPort, KX2_ASSOC_CONF, MLME_DEVICE_GONE);
        return;
    }
    NdisCommonMiniportMMRequest(pAd, pFrame, frameLen, 0);  // the send path keeps its own copy
    MlmeFreeMemory(pAd, pFrame);
    // The time comes from the request; requests that the timer callback makes itself carry
    // kRetryTimeoutMs.
    PlatformSetTimer(pPort, &pPort->Mlme.MlmeAssocTimeoutTimerCallbackTimer, timeout);
    SetState(pPort, ASSOC_WAIT_RSP);

    // Only the first transmission is indicated, so the operating system sees one association start
    // however often the request is resent. The index is checked against both the number of entries
    // in use and the size of the table before it is applied.
    if (sta.BssType == 1 && pAd->AssocRetryCount == 0 && aux.BssIdx < aux.SsidBssTab.BssNr &&
        aux.BssIdx < MAX_LEN_OF_BSS_TABLE) {
        const BSS_ENTRY* pBss = &aux.SsidBssTab.BssEntry[aux.BssIdx];
        PlatformMoveMemory(aux.Bssid, pBss->Bssid, MAC_ADDR_LEN);
        PlatformIndicateAssociationStart(pAd, pPort, pBss, 1, 40);
    }
}

void MlmeAssocTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                   PVOID SystemSpecific3) {
    (void)SystemSpecific1;
    (void)SystemSpecific2;
    (void)SystemSpecific3;
    auto* pPort = static_cast<PPORT>(FunctionContext);
    if (pPort == nullptr || pPort->pAd == nullptr || Halting(pPort->pAd)) return;
    PADAPTER pAd = pPort->pAd;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "ASSOC - association time-out (retry %u)\n", pAd->AssocRetryCount);
    // Each expiry with retries left raises the count and queues a fresh request: 0 becomes 1, 1
    // becomes 2, and the next expiry takes the path below. The count belongs to the adapter, not
    // to the port.
    if (pAd->AssocRetryCount < kAssocRetryLimit) {
        pAd->AssociationState = kAssocStateAuthUnassoc;
        ++pAd->AssocRetryCount;
        // The waiting state has to be left first, or the request queued below would meet
        // MlmeAssocInvalidStateWhenAssoc and be refused.
        SetState(pPort, ASSOC_IDLE);
        MLME_ASSOC_REQ_STRUCT req{};
        MlmeCntAssocParmFill(pAd, &req, pPort->MlmeAux.Bssid, pPort->MlmeAux.CapabilityInfo, kRetryTimeoutMs,
                             pAd->AssocListenInterval);
        // The control machine is set to expect an association confirmation, since the resent
        // request is queued here and does not come from it.
        pPort->CntlMachine.CurrState = CNTL_WAIT_ASSOC;
        MlmeEnqueue(pAd, pPort, MLME_MACHINE_ASSOC, KX2_MLME_ASSOC_REQ, sizeof(req), &req);
        return;
    }
    // With the retries used up, the failure goes through the queue, so that the state change and
    // the confirmation are made by an action and not inside the timer callback.
    MlmeEnqueue(pAd, pPort, MLME_MACHINE_ASSOC, KX2_ASSOC_TIMEOUT, 0, nullptr);
}

// Set for ASSOC_WAIT_RSP alone, so it ends an attempt that is still open and cannot disturb an
// idle machine.
void MlmeAssocTimeoutTimerCallbackAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "ASSOC - the AP never answered\n");
    SetState(pPort, ASSOC_IDLE);
    Confirm(pAd, pPort, KX2_ASSOC_CONF, MLME_JOIN_TIMEOUT);
}

void MlmeAssocReAssocTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                          PVOID SystemSpecific3) {
    (void)SystemSpecific1;
    (void)SystemSpecific2;
    (void)SystemSpecific3;
    auto* pPort = static_cast<PPORT>(FunctionContext);
    if (pPort == nullptr || pPort->pAd == nullptr || Halting(pPort->pAd)) return;
    // Unlike the association timer, this one resends nothing: a single expiry ends the
    // reassociation.
    MlmeEnqueue(pPort->pAd, pPort, MLME_MACHINE_ASSOC, KX2_REASSOC_TIMEOUT, 0, nullptr);
}

void MlmeAssocReAssocTimeoutTimerCallbackAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    SetState(pPort, ASSOC_IDLE);
    Confirm(pAd, pPort, KX2_REASSOC_CONF, MLME_JOIN_TIMEOUT);
}

void MlmeAssocPeerAssocRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    USHORT status = 0;
    // FALSE covers a dropped response as well as a comeback time that is being waited for. In both
    // cases the state is already right and no confirmation is due yet.
    if (!TakeResponse(pAd, pPort, Elem, ASSOC_WAIT_RSP, &status)) return;
    // The response is kept as received, header included, and for a refusal too. A frame longer
    // than the buffer is cut, and the stored length is that of the copy.
    const ULONG copy = Elem->MsgLen <= ASSOC_FRAME_BUFFER_SIZE ? Elem->MsgLen : ASSOC_FRAME_BUFFER_SIZE;
    PlatformMoveMemory(pAd->AssocRspFrame, Elem->Msg, copy);
    pAd->AssocRspFrameLen = static_cast<USHORT>(copy);
    pAd->ActivePhyId = MlmeInfoGetCurrentPhyIdx(pAd, pPort->Channel);
    SetState(pPort, ASSOC_IDLE);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "ASSOC - association response status %u\n", status);
    Confirm(pAd, pPort, KX2_ASSOC_CONF, status);
}

// The counterpart for REASSOC_WAIT_RSP: it shares TakeResponse but keeps no copy of the frame and
// confirms with KX2_REASSOC_CONF.
void MlmeAssocPeerReassocRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    CancelTimer(&pPort->Mlme.MlmeAssocReAssocTimeoutTimerCallbackTimer);
    USHORT status = 0;
    if (!TakeResponse(pAd, pPort, Elem, REASSOC_WAIT_RSP, &status)) return;
    SetState(pPort, ASSOC_IDLE);
    Confirm(pAd, pPort, KX2_REASSOC_CONF, status);
}

// Spreads what the AP granted over three places: the port's MlmeAux, the peer's MAC table entry,
// and the association information of the station configuration. It sends nothing and leaves the
// machine's state to its caller.
void MlmeAssocPostProc(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr2, USHORT CapabilityInfo, USHORT Aid,
                       const UCHAR* SupRate, UCHAR SupRateLen, const UCHAR* ExtRate, UCHAR ExtRateLen,
                       const EDCA_PARM* pEdcaParm, const HT_CAPABILITY_IE* pHtCapability, UCHAR HtCapabilityLen,
                       const ADD_HT_INFO_IE* pAddHtInfo, BOOLEAN bVhtCapable, const VHT_CAP_IE* pVhtCapability,
                       const VHT_OP_IE* pVhtOperation, ULONGLONG ExtCapInfo) {
    MLME_AUX& aux = pPort->MlmeAux;
    UCHAR wcid = MacTabGetWcidByRole(pPort, 1);
    aux.BssType = 1;
    PlatformMoveMemory(aux.Bssid, pAddr2, MAC_ADDR_LEN);
    aux.Aid = Aid;
    aux.CapabilityInfo = CapabilityInfo & kCapabilityMask;

    // Worked on as a copy because the caller's set is const. The defaults apply only when the AP
    // is an HT one and gave no valid set; otherwise a missing set is stored as not valid.
    EDCA_PARM edca = *pEdcaParm;
    if (HtCapabilityLen != 0 && !edca.bValid) FillDefaultEdca(&edca);
    aux.APEdcaParm = edca;

    // Cut to the array first and filtered afterwards. The filter gets the length by address, so it
    // can shorten the list in place.
    aux.SupRateLen = SupRateLen <= sizeof(aux.SupRate) ? SupRateLen : static_cast<UCHAR>(sizeof(aux.SupRate));
    PlatformMoveMemory(aux.SupRate, SupRate, aux.SupRateLen);
    MlmeFilterSupportedRates(pAd, aux.SupRate, &aux.SupRateLen);
    aux.ExtRateLen = ExtRateLen <= sizeof(aux.ExtRate) ? ExtRateLen : static_cast<UCHAR>(sizeof(aux.ExtRate));
    PlatformMoveMemory(aux.ExtRate, ExtRate, aux.ExtRateLen);
    MlmeFilterSupportedRates(pAd, aux.ExtRate, &aux.ExtRateLen);

    bool checkHt = true;
    // For a P2P client the peer's index comes from the P2P side and replaces the one looked up by
    // role, and its own switch can turn the HT check off.
    if (IsP2pClientPort(pAd, pPort)) {
        wcid = P2pGetClientWcid(pAd, pPort);
        if (!pPort->P2PCfg.bP2pHtEnable) checkHt = false;
    }
    // The index must be below both the table size and 32, or it cannot be used for the entry
    // below. On this return the MlmeAux values are already stored, but the association state and
    // time are not.
    if (wcid >= MAX_LEN_OF_MAC_TABLE || wcid >= 32) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_STA, "ASSOC - no peer entry (wcid %u)\n", wcid);
        return;
    }
    if (checkHt && HtCapabilityLen != 0)
        ZPMPCheckHt(pAd, pPort, wcid, pHtCapability, pAddHtInfo, bVhtCapable, pVhtCapability);
    const bool vhtOn = pPort->CommonCfg.DesiredVhtPhy.bVhtEnable != 0;
    if (vhtOn && bVhtCapable) ZPMPCheckVht(pAd, pPort, wcid, pVhtCapability, pVhtOperation);
    MAC_TAB_ENTRY& entry = pAd->MacTabPool.Entry[wcid];
    entry.ClientStatusFlags &= ~fCLIENT_STATUS_2G256QAM_CAPABLE;

    // The elements reported for the response are those of the AP's scan table entry, not those of
    // the response frame itself. If the AP is not in the table, the response part of the record
    // keeps its previous contents.
    const ULONG idx = BssTableSearch(pAd, pPort, &pAd->ScanTab, pAddr2, pPort->ScaningChannel);
    if (idx != BSS_NOT_FOUND && idx < MAX_LEN_OF_BSS_TABLE) {
        const BSS_ENTRY& bss = pAd->ScanTab.BssEntry[idx];
        STA_CFG& sta = pAd->StaCfg;
        NDIS_802_11_ASSOCIATION_INFORMATION& ai = sta.AssocInfo;
        ai.Length = sizeof(ai);
        // Flags again: 1 for the capabilities, 2 for the status code and 4 for the association ID,
        // all three set below.
        ai.AvailableResponseFixedIEs = 7;
        ai.ResponseFixedIEs.Capabilities = CapabilityInfo;
        ai.ResponseFixedIEs.StatusCode = 0;
        ai.ResponseFixedIEs.AssociationId = Aid;
        const USHORT len =
            bss.IeDataLen <= sizeof(sta.ResVarIEs) ? bss.IeDataLen : static_cast<USHORT>(sizeof(sta.ResVarIEs));
        PlatformMoveMemory(sta.ResVarIEs, bss.IeData, len);
        sta.ResVarIELen = len;
        ai.ResponseIELength = len;
    }
    pAd->AssociationState = kAssocStateAuthAssoc;
    pAd->AssociationUpTime = Now();
    // Bit 62 of the extended capabilities announces support for operating mode notification. It is
    // noted only when VHT is in use on both sides and the table entry belongs to a port.
    if (vhtOn && bVhtCapable && entry.pPort != nullptr)
        entry.bOperatingModeNotification = ((ExtCapInfo >> 62) & 1) != 0 ? 1 : 0;
}

void MlmeDisassocReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    const MLME_DISASSOC_REQ_STRUCT req = DisassocRequestOf(Elem);
    // On failure the helper has already set the machine idle and confirmed, so going on would
    // start a second confirmation.
    if (!SendDisassocSteps(pAd, pPort, req)) return;
    // An AP sends no answer to a disassociation, so a timer of 0 ms stands in for one. The state
    // has to be set before the timer is armed, because the time-out message has its action only in
    // DISASSOC_WAIT_RSP.
    SetState(pPort, DISASSOC_WAIT_RSP);
    PlatformSetTimer(pPort, &pPort->Mlme.MlmeAssocDisAssocTimeoutTimerCallbackTimer, 0);
}

// Sends the frames without starting an exchange: on success the state stays as it is, no timer
// runs and no confirmation follows.
void MlmeAssocSendDisassocFrame(PADAPTER pAd, const MLME_QUEUE_ELEM* pElem) {
    PPORT pPort = PortOfElem(pAd, pElem);
    if (pPort == nullptr) return;
    SendDisassocSteps(pAd, pPort, DisassocRequestOf(pElem));
}

// The same for callers that have no queued message; pBssid must point to a full address, as it is
// copied unchecked.
void MlmeAssocSendLeaveFrames(PADAPTER pAd, PPORT pPort, const UCHAR* pBssid, USHORT Reason) {
    MLME_DISASSOC_REQ_STRUCT req{};
    PlatformMoveMemory(req.Addr, pBssid, MAC_ADDR_LEN);
    req.Reason = Reason;
    SendDisassocSteps(pAd, pPort, req);
}

void MlmeAssocDisAssocTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                           PVOID SystemSpecific3) {
    (void)SystemSpecific1;
    (void)SystemSpecific2;
    (void)SystemSpecific3;
    auto* pPort = static_cast<PPORT>(FunctionContext);
    if (pPort == nullptr || pPort->pAd == nullptr || Halting(pPort->pAd)) return;
    PADAPTER pAd = pPort->pAd;
    PPORT pTarget = pPort;
    // Port number 0 means that no P2P port is linked. In the redirect state the time-out goes to
    // the linked port instead, provided that this port is an active client with its infrastructure
    // link up; otherwise it stays with the port whose timer expired.
    const UCHAR p2pPort = pPort->P2PCfg.PortNumber;
    if (p2pPort != 0 && p2pPort < MAX_NUM_OF_PORTS && pAd->PortList[p2pPort] != nullptr &&
        pPort->P2PCfg.P2PConnectState == kP2pRedirectState) {
        PPORT pCand = pAd->PortList[p2pPort];
        if (pCand->bActive && pCand->PortNumber != 0 && pCand->PortType < PORT_TYPE_P2P_DEVICE &&
            pCand->PortSubtype == 1 && (pCand->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0 && pAd->OpMode == 3) {
            pTarget = pCand;
        }
    }
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS)) return;
    // A disassociation that a connect request of the operating system started (another network asked for
    // while associated) goes on to the link down and the join, which program the chip through control
    // transfers and firmware commands: its confirmation runs on the MLME thread, not in this callback. Other
    // disassociations keep their confirmation here (the push button's is followed by a busy wait of the
    // command thread and a restart of the machines, which would drop a message left to the MLME thread).
    if (pAd->bConnectRequestPending == 1)
        MlmeEnqueueAtPassive(pAd, pTarget, MLME_MACHINE_ASSOC, KX2_DISASSOC_TIMEOUT, 0, nullptr);
    else
        MlmeEnqueue(pAd, pTarget, MLME_MACHINE_ASSOC, KX2_DISASSOC_TIMEOUT, 0, nullptr);
}

// Completes MlmeDisassocReqAction: the timer's message arrives here, and the control machine is
// told of success although the AP has said nothing.
void MlmeAssocDisAssocTimeoutTimerCallbackAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    SetState(pPort, ASSOC_IDLE);
    Confirm(pAd, pPort, KX2_DISASSOC_CONF, MLME_SUCCESS);
}

void MlmeAssocPeerDisassocAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    UCHAR addr2[MAC_ADDR_LEN] = {};
    USHORT reason = 0;
    if (!PeerDisassocSanity(pAd, Elem->Msg, Elem->MsgLen, addr2, &reason)) return;
    const UCHAR p2pPort = pPort->P2PCfg.PortNumber;
    if (AnyP2pPortActive(pAd) && pPort->P2PCfg.P2POperation != 0 && p2pPort < MAX_NUM_OF_PORTS &&
        pAd->PortList[p2pPort] != nullptr && pAd->PortList[p2pPort]->PortSubtype == 1) {
        pPort->P2PCfg.P2pCounter.CounterAutoReconnectForP2pClient = 10;
    }
    // Only the AP the port is associated with can end the association, and only while the
    // infrastructure link is up. A frame from a neighbouring AP, or a repeated one after the link
    // went down, is ignored.
    if ((pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) == 0 ||
        !PlatformEqualMemory(addr2, pPort->PortCfg.Bssid, MAC_ADDR_LEN)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "ASSOC - disassociation not from our AP ignored\n");
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "ASSOC - the AP disassociated us (reason %u)\n", reason);
    // The reports come before MlmeCntLinkDown, while PortCfg.Bssid still names the AP that left.
    StaTellUtilityApLeft(pAd, pPort, addr2, reason);
    pAd->AssociationState = kAssocStateUnauthUnassoc;
    PlatformIndicateDisassociation(pAd, pPort, pPort->PortCfg.Bssid, DOT11_DISASSOC_REASON_PEER_DISASSOCIATED | reason,
                                   41);
    StaSignalApLeftLed(pAd, pPort);
    MlmeCntLinkDown(pPort, TRUE);
    // An exchange that was open at this moment is dropped, and a response that still arrives for
    // it meets the idle state's empty action.
    SetState(pPort, ASSOC_IDLE);
    pAd->Mlme.MlmeCurrentTime = Now();
}

// Refusing the new request also gives up the one in progress: the machine becomes idle, so a late
// response to the earlier request is no longer acted on. The trace comes first because it prints
// the state being left.
void MlmeAssocInvalidStateWhenAssoc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "ASSOC - association request in state %u refused\n",
             pPort->Mlme.AssocMachine.CurrState);
    SetState(pPort, ASSOC_IDLE);
    Confirm(pAd, pPort, KX2_ASSOC_CONF, MLME_STATE_MACHINE_REJECT);
}

void MlmeAssocInvalidStateWhenReassoc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    SetState(pPort, ASSOC_IDLE);
    Confirm(pAd, pPort, KX2_REASSOC_CONF, MLME_STATE_MACHINE_REJECT);
}

// As for the other two refusals, the confirmation matches the kind of request, since the control
// machine tells them apart by the message type.
void InvalidStateWhenDisassoc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    SetState(pPort, ASSOC_IDLE);
    Confirm(pAd, pPort, KX2_DISASSOC_CONF, MLME_STATE_MACHINE_REJECT);
}

// Works outside the state machine on port 0: no state change, no timer and no confirmation. Here
// the destination and the BSSID can differ, so they are passed separately. If the buffers cannot
// be had, the frames are left out without a word.
void MlmeAssocOpModeSwitchDisassoc(PADAPTER pAd, const UCHAR* pAddr) {
    if (pAd == nullptr || pAddr == nullptr) return;
    PPORT pPort = pAd->PortList[0];
    if (pPort == nullptr) return;
    PUCHAR pFirst = nullptr;
    PUCHAR pSecond = nullptr;
    if (!TakeTwoBuffers(pAd, &pFirst, &pSecond)) return;
    SendLeaveFrames(pAd, pPort, pFirst, pSecond, pAddr, pPort->PortCfg.Bssid, kReasonOpModeSwitch);
}

// ---- the connection watchdogs and the connect request's delay ------------------------------------------

void MlmeAssocConnectionReqDelayTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                              PVOID SystemSpecific3) {
    (void)SystemSpecific1;
    (void)SystemSpecific2;
    (void)SystemSpecific3;
    auto* pPort = static_cast<PPORT>(FunctionContext);
    if (pPort == nullptr || pPort->pAd == nullptr || Halting(pPort->pAd)) return;
    // The watchdog is armed before the connection is queued, so that its 9.5 seconds also cover
    // the time the request waits for the MLME thread.
    PlatformSetTimer(pPort, &pPort->Mlme.ConnectionStartTimeoutTimer, CONNECTION_START_TIMEOUT_MS);
    // The connection runs on the MLME thread, not in this callback: with no network to join it starts an
    // IBSS and brings the link up at once, which programs the chip through control transfers and firmware
    // commands, none of which work at DISPATCH_LEVEL.
    MlmeEnqueueAtPassive(pPort->pAd, pPort, MLME_MACHINE_CNTL, OID_DOT11_CONNECT_REQUEST, 0, nullptr);
    pPort->PortConnectState = PORT_CONNECT_STATE_CONNECTING;
}

void MlmeAssocConnectionStartTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                                  PVOID SystemSpecific3) {
    (void)SystemSpecific1;
    (void)SystemSpecific2;
    (void)SystemSpecific3;
    auto* pPort = static_cast<PPORT>(FunctionContext);
    if (pPort == nullptr || pPort->pAd == nullptr || Halting(pPort->pAd)) return;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "Connection start time-out on port %u\n", pPort->PortNumber);
    // Unconditional once the adapter checks pass, so this timer has to be cancelled by whoever
    // brings the connection start to its end.
    PlatformIndicateResetAllStatus(pPort->pAd, pPort);
}

void MlmeAssocConnectionCompleteTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext,
                                                     PVOID SystemSpecific2, PVOID SystemSpecific3) {
    (void)SystemSpecific1;
    (void)SystemSpecific2;
    (void)SystemSpecific3;
    auto* pPort = static_cast<PPORT>(FunctionContext);
    if (pPort == nullptr || pPort->pAd == nullptr || Halting(pPort->pAd)) return;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "Connection completion time-out on port %u\n", pPort->PortNumber);
    // An expiry that comes after the connection was finished finds the flag cleared and does
    // nothing, so a late timer cannot reset a working link.
    if (pPort->pAd->bConnectionInProgress == 1) PlatformIndicateResetAllStatus(pPort->pAd, pPort);
}
