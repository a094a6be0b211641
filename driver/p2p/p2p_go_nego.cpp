// Group-owner negotiation: the dispatcher of the P2P public action frames, the three negotiation frames
// (build and receive), and the two hooks of the management transmit path (which frames need a transmit
// report, what follows once the peer acknowledged one). Runs in the MLME handler (receive), on the P2P
// command thread (acknowledgements) and in the management transmit path; takes no lock of its own.
#include "driver/p2p/p2p_go_nego.h"
#include "driver/chip/bss_sync.h"
#include "driver/chip/channel_switch.h"
#include "driver/chip/mac_ctrl.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/p2p/p2p_group.h"
#include "driver/p2p/p2p_ie.h"
#include "driver/p2p/p2p_invite.h"
#include "platform/kernel/ke.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kLocationFile = 0x2D;  // MLME buffer owner tag of this file
// The extra byte holds the terminating zero that Parse writes after the list.
constexpr ULONG kChannelListBuf = P2P_MAX_CHANNEL_LIST_LEN + 1;
// Room the attribute writers may clear past the last attribute of a frame (2,048-byte MLME buffer).
constexpr ULONG kFrameBuf = 2048;
// Status of a confirmation without a Status attribute: anything but success.
constexpr UCHAR kConfirmNoStatus = 12;
// Index of user events 11 and 21 in P2PCfg.PendingEvent.
constexpr ULONG kPendingEvent11 = 16;
// Used by P2pRaiseErrorCode when the error event can't be signalled at once.
constexpr ULONG kPendingEvent21 = 13;
// Tested in port 0's OpStatusFlags by ConcurrentChannelConflict, to see whether its infrastructure
// link is up.
constexpr ULONG kConnectedFlag = 0x01;
// A device password ID, compared with the peer's in P2pDpidFitsMethod and with the user's own
// setting when a request arrives.
constexpr USHORT kDpidPushButton = 4;  // OpStatusFlags: the station port is joined

// What the negotiation handlers read from a received frame.
struct NEGO_FRAME {
    // Keeps this value when Parse gives up on the frame.
    USHORT Dpid = 0xFFFF;
    UCHAR GroupCap = 0;
    UCHAR DevCap = 0;
    UCHAR DeviceName[32] = {};
    UCHAR DeviceNameLen = 0;
    // Taken from the frame's attributes by Parse. The confirmation handler overwrites it with the
    // transmitter address from the frame header.
    UCHAR DevAddr[MAC_ADDR_LEN] = {};
    UCHAR InterfaceAddr[MAC_ADDR_LEN] = {};
    UCHAR GroupBssid[MAC_ADDR_LEN] = {};
    UCHAR SsidLen = 0;
    UCHAR Ssid[32] = {};
    USHORT ConfigMethods = 0;
    USHORT WscConfigMethods = 0;
    UCHAR PrimaryType[8] = {};
    UCHAR NumSecondary = 0;
    UCHAR SecondaryTypes[32] = {};
    UCHAR ListenChannel = 0;
    UCHAR OpChannel = 0;
    UCHAR ChannelList[kChannelListBuf] = {};
    // The raw attribute byte: intent in the upper bits, tie-breaker in bit 0. A value of 15
    // therefore means intent 7 with the tie-breaker set. P2pSetRule and P2PMakeGoNegoRsp take it
    // raw; comparisons with the own intent need it shifted right by one.
    UCHAR GoIntent = 0;
    // The handlers of the response and the confirmation preload a refusal before calling Parse,
    // because the default here would not tell a missing attribute from a zero status.
    UCHAR Status = 0;
    UCHAR InviteFlags = 0;
    UCHAR Token = 0;
    UCHAR GoConfigTime = 0;  // the sender's group-owner configuration time, in 10 ms (Configuration Timeout)
};

// Each GO Negotiation Request takes a fresh dialog token: the peer's running token, advanced (0 skipped); the
// peer's entry keeps it as the token of the negotiation in flight.
UCHAR NextNegoRequestToken(P2P_CLIENT_ENTRY& e) {
    // The byte wraps, so 255 advances to 0 and is moved on to 1. A token of 0 is thus left to mean
    // a frame that Parse could not read.
    e.GeneralToken = static_cast<UCHAR>(e.GeneralToken + 1);
    if (e.GeneralToken == 0) e.GeneralToken = 1;
    e.DialogToken = e.GeneralToken;
    return e.DialogToken;
}

// The byte the request's tie-breaker comes from: the adapter's shift register (seeded from the system time
// alone, the same in every run of one schedule) mixed with a byte of the kernel's random source, so that the
// bit is no function of the clock. The register is drawn either way: the discovery rounds' draws that follow
// stay as they were.
UCHAR NegoTieBreakerDraw(PADAPTER pAd) {
    UCHAR draw = RandomByte(pAd);
    UCHAR mixed = 0;
    // If the random source fails, the register's byte is used alone and the request still goes
    // out.
    if (NT_SUCCESS(KxGenRandom(&mixed, sizeof(mixed)))) draw = static_cast<UCHAR>(draw ^ mixed);
    return draw;
}

// Whether an answer's dialog token is the one of the request in flight to the peer: a response replayed
// from an earlier negotiation carries another.
bool NegoAnswerTokenMatches(const P2P_CLIENT_ENTRY& e, UCHAR Token) { return Token == e.DialogToken; }

// Turns a received frame into a NEGO_FRAME. It reports no failure: a message longer than its
// buffer counts as length 0, and one with nothing past the fixed header returns early, so the
// caller sees the values it had put into the structure. Callers must preset whatever they need to
// tell apart from a real answer.
void Parse(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem, NEGO_FRAME* f) {
    const ULONG len = Elem->MsgLen <= sizeof(Elem->Msg) ? Elem->MsgLen : 0;
    if (len <= P2P_ACTION_IE_OFFSET) return;
    // Read separately because P2pParseSubElmt has no output for the configuration time.
    f->GoConfigTime = P2pReadGoConfigTime(Elem->Msg + P2P_ACTION_IE_OFFSET, len - P2P_ACTION_IE_OFFSET);
    f->Token = Elem->Msg[P2P_ACTION_TOKEN_OFFSET];
    P2pParseSubElmt(pAd, Elem->Msg + P2P_ACTION_IE_OFFSET, len - P2P_ACTION_IE_OFFSET, FALSE, &f->Dpid, &f->GroupCap,
                    &f->DevCap, f->DeviceName, &f->DeviceNameLen, f->DevAddr, f->InterfaceAddr, f->GroupBssid,
                    &f->SsidLen, f->Ssid, &f->ConfigMethods, &f->WscConfigMethods, f->PrimaryType, &f->NumSecondary,
                    f->SecondaryTypes, &f->ListenChannel, &f->OpChannel, f->ChannelList, &f->GoIntent, &f->Status,
                    &f->InviteFlags);
    f->ChannelList[kChannelListBuf - 1] = 0;
    // The lengths come from the peer. Bounding them here keeps the handlers' later copies within
    // the 32-byte source arrays.
    if (f->SsidLen > sizeof(f->Ssid)) f->SsidLen = sizeof(f->Ssid);
    if (f->DeviceNameLen > sizeof(f->DeviceName)) f->DeviceNameLen = sizeof(f->DeviceName);
}

// Fallback for a user event that P2pKeSetEvent could not deliver: the mark stays in the
// configuration.
void SetPending(P2P_CFG& c, ULONG Index) { c.PendingEvent[Index] = 1; }

void RaiseErrorCode(PADAPTER pAd, PPORT pPort, UCHAR Code) { P2pRaiseErrorCode(pAd, pPort, Code); }

// Error code of a refusal status (rejected by the user, no channel, limit); 0 for any other.
UCHAR ErrorCodeOfStatus(UCHAR Status) {
    // Callers raise an error only for a nonzero result. A "passed" status gives 0, since there the
    // peer may still send its own request, and the "both intents 15" status is handled separately
    // by the response handler.
    switch (Status) {
        case P2P_ERRCODE_REJECTBYUSER:
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2P - P2P_ERRCODE_REJECTBYUSER  \n");
            return P2P_ERROR_REJECT_BY_USER;
        case P2PSTATUS_NO_CHANNEL:
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2P - P2PSTATUS_NO_CHANNEL  \n");
            return P2P_ERROR_NO_CHANNEL;
        case P2PSTATUS_LIMIT:
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2P - P2PSTATUS_LIMIT  \n");
            return P2P_ERROR_LIMIT;
        case P2PSTATUS_INCOMPATIBLE_PROVISIONING:
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2P - incompatible provisioning method  \n");
            return P2P_ERROR_INCOMPATIBLE_METHOD;
        default:
            return 0;
    }
}

// Returns the bytes written, which callers add to their running offset. It takes no limit on the
// room left, so the target must lie in a buffer with enough space, as SendBuilt provides.
ULONG PutAttr(PADAPTER pAd, PPORT pPort, UCHAR Id, const UCHAR* pIn, PUCHAR pOut) {
    return InsertP2PSubelmtTlv(pAd, pPort, Id, pIn, pOut);
}

// The channel-list attribute of the own channels (the input is only a marker for the writer).
ULONG PutChannelList(PADAPTER pAd, PPORT pPort, PUCHAR pOut) {
    const UCHAR none = 0;
    return PutAttr(pAd, pPort, SUBID_P2P_CHANNEL_LIST, &none, pOut);
}

// The WSC element of the request and the response; the bytes written.
ULONG PutNegoWscIe(PADAPTER pAd, USHORT Dpid, PUCHAR pOut) { return P2pMakeActionWscIe(pAd, 0x1012, Dpid, pOut); }

// The fixed part of a negotiation frame to pPeer (Address 1) with Address 3 pAddr3.
ULONG PutHeader(PADAPTER pAd, PPORT pPort, const UCHAR* pPeer, const UCHAR* pAddr3, UCHAR Subtype, UCHAR Token,
                PUCHAR pOut) {
    return P2pMakeActionHeader(pAd, pPort, pPeer, pAddr3, Subtype, Token, pOut);
}

// Closes the P2P element that starts at offset 32 and ends at End.
void CloseP2pIe(PUCHAR pOut, ULONG End) { pOut[P2P_ACTION_IE_OFFSET + 1] = static_cast<UCHAR>(End - 34); }

// Intra-BSS distribution of the group being formed, by the peer's rule.
void ApplyIntraBss(PPORT pPort, UCHAR Rule) {
    // Rule is the peer's role, so P2P_IS_CLIENT means this device will own the group. Only then,
    // and with the control flag set, may it forward between clients. The capability bit and
    // ApNoForwarding are changed together so that what is announced matches what the port does.
    // P2pSetRule has to run first.
    P2P_CFG& c = pPort->P2PCfg;
    if (Rule == P2P_IS_CLIENT && (pPort->CommonCfg.P2pControl & P2P_CONTROL_INTRA_BSS) != 0) {
        c.GrpCap |= GRPCAP_INTRA_BSS;
        pPort->ApNoForwarding = 0;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2PUpdateCapability  : Enable Intra BSS. \n");
    } else {
        c.GrpCap &= static_cast<UCHAR>(~GRPCAP_INTRA_BSS);
        pPort->ApNoForwarding = 1;
        if (Rule == P2P_IS_CLIENT)
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2PUpdateCapability  : Disable Intra BSS. \n");
    }
}

// A group of port 0 would run on another channel than port 0's infrastructure link.
bool ConcurrentChannelConflict(PADAPTER pAd, PPORT pPort, const P2P_CLIENT_ENTRY& e) {
    // Matters only when this device joins as client, because the peer then dictates the channel.
    // With GroupOpChannel 6 and the port on 11, the group would pull the radio away from port 0's
    // link. It reads the results of the role decision, so it belongs after P2pSetRule.
    PPORT p0 = pAd->PortList[0];
    return pAd->OpMode == 3 && pPort->bActive && pPort->PortNumber != 0 && p0 != nullptr &&
           (p0->OpStatusFlags & kConnectedFlag) != 0 &&
           pPort->P2PCfg.P2PConnectState == P2P_ANY_IN_FORMATION_AS_CLIENT && e.Rule == P2P_IS_GO &&
           pPort->P2PCfg.GroupOpChannel != pPort->Channel;
}

void ResetAfterChannelConflict(PADAPTER pAd, PPORT pPort) {
    // Call it only after the refusing frame has been handed over: it takes the port down and
    // deletes the known peers, so an entry pointer held by the caller must not be used afterwards.
    // The error is raised first, before that state is torn down.
    RaiseErrorCode(pAd, pPort, P2P_ERROR_NO_CHANNEL);
    P2pDown(pAd, pPort);
    for (UCHAR i = 0; i < MAX_P2P_GROUP_SIZE; ++i) {
        const P2P_CLIENT_ENTRY& e = pAd->pP2pCtrll->P2PTable.Client[i];
        if (e.P2pClientState > P2PSTATE_DISCOVERY_UNKNOWN) P2pGroupTabDelete(pAd, i, e.DevAddr);
    }
    P2pGotoScan(pAd, pPort, 0, 2);
}

// Takes an MLME buffer, builds with Build and sends; FALSE when no buffer could be had.
template <typename F>
bool SendBuilt(PADAPTER pAd, ULONG Line, F Build) {
    // Build runs only once a buffer exists, so state changes made inside it don't happen when
    // allocation fails. A length of 0 from Build sends nothing but still returns true. The buffer
    // is freed here after the send request, whatever that returned, and Build must not keep the
    // pointer.
    PUCHAR pFrame = nullptr;
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kLocationFile, Line), reinterpret_cast<PVOID*>(&pFrame)) !=
            NDIS_STATUS_SUCCESS ||
        pFrame == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, " MlmeAllocateMemory  failf -  . \n");
        return false;
    }
    PlatformZeroMemory(pFrame, kFrameBuf);
    const ULONG len = Build(pFrame);
    if (len != 0) NdisCommonMiniportMMRequest(pAd, pFrame, len, 0);
    MlmeFreeMemory(pAd, pFrame);
    return true;
}

// An index outside the table, such as the one left by a failed search or insertion, becomes
// nullptr, so callers test one thing.
PP2P_CLIENT_ENTRY Peer(PADAPTER pAd, UCHAR Index) {
    return Index < MAX_P2P_GROUP_SIZE ? &pAd->pP2pCtrll->P2PTable.Client[Index] : nullptr;
}

}  // namespace

void P2pPeerPublicAction(PADAPTER pAd, PPORT pPort, const MLME_QUEUE_ELEM* Elem) {
    (void)pPort;
    if (pAd == nullptr || Elem == nullptr || pAd->pP2pCtrll == nullptr) return;
    // Whether P2P is on is judged by the device port, while each negotiation handler finds its
    // working port from the element's PortNumber.
    PPORT pDev = pAd->pP2pCtrll->pP2pDevicePort;
    if (pDev == nullptr || pDev->P2PCfg.P2PDiscoProvState == P2P_DISABLE) return;
    // The negotiation handlers rely on this check: the subtype byte must be present, and the
    // length must not exceed the message buffer.
    if (Elem->MsgLen <= P2P_ACTION_SUBTYPE_OFFSET || Elem->MsgLen > sizeof(Elem->Msg)) return;
    const UCHAR subtype = Elem->Msg[P2P_ACTION_SUBTYPE_OFFSET];
    switch (subtype) {
        case GO_NEGOCIATION_REQ:
            P2pReceGoNegoReqAction(pAd, Elem);
            break;
        case GO_NEGOCIATION_RSP:
            P2pReceGoNegoRspAction(pAd, Elem);
            break;
        case GO_NEGOCIATION_CONFIRM:
            P2pReceGoNegoConfirmAction(pAd, Elem);
            break;
        case P2P_INVITE_REQ:
            P2pReceInviteReqAction(pAd, Elem);
            break;
        case P2P_INVITE_RSP:
            P2pReceInviteRspAction(pAd, Elem);
            break;
        case P2P_DEV_DIS_REQ:
            P2pReceDevDisReqAction(pAd, Elem);
            break;
        case P2P_DEV_DIS_RSP:
            P2pReceDevDisRspAction(pAd, Elem);
            break;
        case P2P_PROVISION_REQ:
            P2pReceProvisionReqAction(pAd, Elem);
            break;
        case P2P_PROVISION_RSP:
            P2pReceProvisionRspAction(pAd, Elem);
            break;
        default:
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P,
                     "Unknown Public action frames with Vendor specific OUI = WFAP2P.Subtype = %d \n", subtype);
            break;
    }
}

void P2pRaiseErrorCode(PADAPTER pAd, PPORT pPort, UCHAR Code) {
    P2P_CFG& c = pPort->P2PCfg;
    // Stored before the event is signalled, so that whoever it wakes finds the code in place.
    c.ErrorCode = Code;
    c.ConnectSearchLeft = 0;  // the attempt is over and told
    if (!P2pKeSetEvent(pAd, pPort, P2P_EVENT_ERROR)) SetPending(c, kPendingEvent21);
}

BOOLEAN P2pDpidFitsMethod(USHORT PeerDpid, BOOLEAN OwnPushButton) {
    // Fits when both sides use the push button or neither does. Peer ID 4 with an own push button
    // fits, 1 without one fits, and 4 without one does not. The different non-button IDs are not
    // told apart here.
    return (PeerDpid == kDpidPushButton) == (OwnPushButton != FALSE) ? TRUE : FALSE;
}

// Returns 0 when nothing is beaconed, which P2pTuneToPeer and P2pTuneHome read as leave to move
// the radio. Any one of the three flags is enough to hold the channel.
UCHAR P2pBeaconedChannel(PADAPTER pAd) {
    const PORT* pBcn = pAd->BeaconPort.pApGoPort;
    if (pBcn == nullptr || (!pBcn->bP2pGoStarted && !pBcn->SoftAP.bAPStart && !pBcn->bBeaconing)) return 0;
    return pBcn->Channel;
}

BOOLEAN P2pTuneToPeer(PPORT pPort, const P2P_CLIENT_ENTRY& e) {
    PADAPTER pAd = pPort->pAd;
    // TRUE means the frame may be sent now. An unknown listen channel (0) or a radio already on it
    // needs no switch, and testing this before the beacon check lets an owner reach a peer that
    // listens on the owner's own channel.
    if (e.ListenChannel == 0 || pAd->HwCfg.LatchRfRegs.Channel == e.ListenChannel) return TRUE;
    if (P2pBeaconedChannel(pAd) != 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2P - peer listens on channel %d: the owner stays on %d\n",
                 e.ListenChannel, pAd->HwCfg.LatchRfRegs.Channel);
        return FALSE;
    }
    AsicSwitchChannel(pPort, e.ListenChannel, e.ListenChannel, 0, FALSE);
    return TRUE;
}

void P2pTuneHome(PPORT pPort) {
    // An owner never left its channel for the peer (P2pTuneToPeer): it stays where it is.
    if (P2pBeaconedChannel(pPort->pAd) != 0) return;
    AsicSwitchChannel(pPort, pPort->P2PCfg.ListenChannel, pPort->P2PCfg.ListenChannel, 0, FALSE);
}

// Repeats the request for an entry still waiting for its answer; in any other state the
// negotiation has moved on and nothing is sent. P2PMakeGoNegoReq decides from the entry's
// StateCount whether the old token is kept.
void P2pResendGoNegoReq(PADAPTER pAd, PPORT pPort, UCHAR PeerIndex) {
    if (PeerIndex >= MAX_P2P_GROUP_SIZE || pAd->pP2pCtrll == nullptr) return;
    P2P_CLIENT_ENTRY& e = pAd->pP2pCtrll->P2PTable.Client[PeerIndex];
    if (e.P2pClientState != P2PSTATE_SENT_GO_NEG_REQ) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2P Table : idx=%d Go Nego Req sent again (%d). \n", PeerIndex,
             e.StateCount);
    // When a beaconing owner can't leave its channel, this repeat is skipped and the entry stays
    // as it was.
    if (!P2pTuneToPeer(pPort, e)) return;
    SendBuilt(pAd, __LINE__, [&](PUCHAR pFrame) {
        ULONG len = 0;
        P2PMakeGoNegoReq(pAd, pPort, PeerIndex, e.DevAddr, pFrame, &len);
        return len;
    });
}

// Ends an attempt on this side only: no frame is sent. The entry returns to discovery rather than
// being deleted, so the peer stays known and can be tried again.
void P2pEndUnansweredNego(PADAPTER pAd, PPORT pPort, UCHAR PeerIndex) {
    if (PeerIndex >= MAX_P2P_GROUP_SIZE || pAd->pP2pCtrll == nullptr) return;
    P2P_CFG& c = pPort->P2PCfg;
    P2P_CLIENT_ENTRY& e = pAd->pP2pCtrll->P2PTable.Client[PeerIndex];
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "P2P Table : idx=%d negotiation unanswered in %s: ends. \n", PeerIndex,
             P2pDecodeClientState(e.P2pClientState));
    e.P2pClientState = P2PSTATE_DISCOVERY;
    e.StateCount = 0;
    // Only a negotiation in formation is set back to idle; a connect state belonging to anything
    // else is left alone.
    if (c.P2PConnectState == P2P_ANY_IN_FORMATION_AS_GO || c.P2PConnectState == P2P_ANY_IN_FORMATION_AS_CLIENT)
        c.P2PConnectState = P2P_CONNECT_IDLE;
    P2pRaiseErrorCode(pAd, pPort, P2P_ERROR_NO_ANSWER);
    // Back to discovery as after a refused answer: the device listens on its own channel.
    c.P2pCounter.CounterAftrScanButton = 150;
    P2pTuneHome(pPort);
}

// Builds the request into a zeroed buffer. The length is set to 0 first, so a bad index makes
// SendBuilt send nothing. Attributes are appended at a running offset, the P2P element is closed,
// and the WSC element follows outside it.
void P2PMakeGoNegoReq(PADAPTER pAd, PPORT pPort, UCHAR PeerIndex, const UCHAR* pPeerAddr, PUCHAR pOutBuffer,
                      PULONG pLength) {
    *pLength = 0;
    if (PeerIndex >= MAX_P2P_GROUP_SIZE) return;
    P2P_CFG& c = pPort->P2PCfg;
    P2P_CLIENT_ENTRY& e = pAd->pP2pCtrll->P2PTable.Client[PeerIndex];
    // A request sent again while the first waits for its answer (StateCount already counting) keeps its
    // token, so that the answer to either is taken.
    const bool again = e.P2pClientState == P2PSTATE_SENT_GO_NEG_REQ && e.StateCount != 0;
    const UCHAR token = again ? e.DialogToken : NextNegoRequestToken(e);
    ULONG n = PutHeader(pAd, pPort, pPeerAddr, pPeerAddr, GO_NEGOCIATION_REQ, token, pOutBuffer);
    // The capability bytes are a local copy: unlike the response and the confirmation, the request
    // leaves c.GrpCap unchanged. The owner bit is cleared explicitly because c.GrpCap may still
    // carry it.
    UCHAR cap[2] = {c.Capability, static_cast<UCHAR>(c.GrpCap | GRPCAP_GROUP_FORMATION)};
    if (c.P2PConnectState == P2P_ANY_IN_FORMATION_AS_GO) {
        cap[1] |= GRPCAP_OWNER;
    } else {
        cap[1] &= static_cast<UCHAR>(~GRPCAP_OWNER);
    }
    n += PutAttr(pAd, pPort, SUBID_P2P_CAP, cap, pOutBuffer + n);
    UCHAR intent = static_cast<UCHAR>(c.GoIntent << 1);
    // The intent sits above the tie-breaker bit: intent 7 becomes 14 or 15 depending on the draw.
    // Intent 15 is sent as 30 with the bit clear, as two such devices fail the negotiation instead
    // of breaking a tie. The draw stands first in the condition, so it is made for intent 15 too.
    if ((NegoTieBreakerDraw(pAd) & 1) == 0 && c.GoIntent != 15) intent |= 1;
    n += PutAttr(pAd, pPort, SUBID_P2P_OWNER_INTENT, &intent, pOutBuffer + n);
    const UCHAR timeout[2] = {c.GoConfigTimeout, c.ClientConfigTimeout};
    n += PutAttr(pAd, pPort, SUBID_P2P_CONFIG_TIMEOUT, timeout, pOutBuffer + n);
    n += PutAttr(pAd, pPort, SUBID_P2P_LISTEN_CHANNEL, &c.ListenChannel, pOutBuffer + n);
    n += PutAttr(pAd, pPort, SUBID_P2P_INTERFACE_ADDR, pPort->CurrentAddress, pOutBuffer + n);
    n += PutChannelList(pAd, pPort, pOutBuffer + n);
    n += PutAttr(pAd, pPort, SUBID_P2P_DEVICE_INFO, pPort->CurrentAddress, pOutBuffer + n);
    n += PutAttr(pAd, pPort, SUBID_P2P_OP_CHANNEL, &c.OperatingChannel, pOutBuffer + n);
    // The timing attribute goes out only if both interval and period are set and the control flag
    // allows it; half a schedule is not announced.
    if (c.ExtListenInterval != 0 && c.ExtListenPeriod != 0 &&
        (pPort->CommonCfg.P2pControl & P2P_CONTROL_EXT_LISTEN) != 0) {
        const UCHAR none = 0;
        n += PutAttr(pAd, pPort, SUBID_P2P_EXT_LISTEN_TIMING, &none, pOutBuffer + n);
    }
    CloseP2pIe(pOutBuffer, n);
    USHORT dpid = c.Dpid;
    if ((e.P2pFlag & P2PFLAG_PROVISIONED) != 0) {
        // For a provisioned peer the password ID follows the method agreed with it instead of the
        // user's setting: 0x0004 or 0x0008 gives 1, and 0x0080 gives 4, the push button.
        dpid = (e.ConfigMethod == 0x0004 || e.ConfigMethod == 0x0008) ? 1 : e.ConfigMethod == 0x0080 ? 4 : 0;
    }
    n += PutNegoWscIe(pAd, dpid, pOutBuffer + n);
    *pLength = n;
}

// Builds an acceptance or a refusal, depending on Status. Settle the connect state before calling:
// it decides the owner bit and whether a group ID is added. PeerGoIntent must be the raw byte,
// tie-breaker included.
void P2PMakeGoNegoRsp(PADAPTER pAd, PPORT pPort, const UCHAR* pPeerAddr, USHORT Dpid, UCHAR Token, UCHAR PeerGoIntent,
                      UCHAR OpChannel, UCHAR Status, PUCHAR pOutBuffer, PULONG pLength) {
    (void)OpChannel;
    P2P_CFG& c = pPort->P2PCfg;
    ULONG n = PutHeader(pAd, pPort, pPeerAddr, pPort->CurrentAddress, GO_NEGOCIATION_RSP, Token, pOutBuffer);
    n += PutAttr(pAd, pPort, SUBID_P2P_STATUS, &Status, pOutBuffer + n);
    UCHAR cap[2] = {c.Capability, 0};
    // Besides the attribute, this updates c.GrpCap itself: the group-formation bit stays only for
    // an accepted negotiation in which this device is the owner. In every other case the group
    // capability byte is sent as 0.
    if (Status != P2PSTATUS_SUCCESS || c.P2PConnectState != P2P_ANY_IN_FORMATION_AS_GO) {
        c.GrpCap &= static_cast<UCHAR>(~GRPCAP_GROUP_FORMATION);
    } else {
        c.GrpCap |= GRPCAP_GROUP_FORMATION;
        cap[1] = static_cast<UCHAR>(c.GrpCap | GRPCAP_OWNER);
    }
    n += PutAttr(pAd, pPort, SUBID_P2P_CAP, cap, pOutBuffer + n);
    // With own intent 7 and a peer byte of 14 (tie-breaker 0), the answer is 15; with a peer byte
    // of 15 it is 14. Opposite bits let both sides reach the same owner when the intents are
    // equal.
    UCHAR intent = static_cast<UCHAR>(c.GoIntent << 1);
    // The tie-breaker answers the requester's with its opposite, whatever the intents.
    intent |= static_cast<UCHAR>((PeerGoIntent & 1) ^ 1);
    n += PutAttr(pAd, pPort, SUBID_P2P_OWNER_INTENT, &intent, pOutBuffer + n);
    const UCHAR timeout[2] = {c.GoConfigTimeout, c.ClientConfigTimeout};
    n += PutAttr(pAd, pPort, SUBID_P2P_CONFIG_TIMEOUT, timeout, pOutBuffer + n);
    n += PutAttr(pAd, pPort, SUBID_P2P_OP_CHANNEL, &c.OperatingChannel, pOutBuffer + n);
    n += PutAttr(pAd, pPort, SUBID_P2P_LISTEN_CHANNEL, &c.ListenChannel, pOutBuffer + n);
    n += PutAttr(pAd, pPort, SUBID_P2P_INTERFACE_ADDR, pPort->CurrentAddress, pOutBuffer + n);
    n += PutChannelList(pAd, pPort, pOutBuffer + n);
    n += PutAttr(pAd, pPort, SUBID_P2P_DEVICE_INFO, pPort->CurrentAddress, pOutBuffer + n);
    if (c.P2PConnectState == P2P_ANY_IN_FORMATION_AS_GO) {
        // An owner without a group name from its utility makes its own before it announces the group.
        P2pMakeGroupSsid(pPort);
        // The group ID is written before the P2P element is closed, so that its bytes are counted
        // in the element's length.
        n += PutAttr(pAd, pPort, SUBID_P2P_GROUP_ID, pPort->CurrentAddress, pOutBuffer + n);
    }
    CloseP2pIe(pOutBuffer, n);
    n += PutNegoWscIe(pAd, Dpid, pOutBuffer + n);
    *pLength = n;
}

// Allocates and sends by itself rather than through SendBuilt, so that the caller gets the status
// of the failed allocation or of the send. An index without an entry fails before a buffer is
// taken, so nothing has to be freed.
NDIS_STATUS P2PMakeGoNegoConfirm(PADAPTER pAd, PPORT pPort, UCHAR Token, UCHAR PeerIndex, const UCHAR* pPeerAddr,
                                 UCHAR Status) {
    PP2P_CLIENT_ENTRY e = Peer(pAd, PeerIndex);
    if (e == nullptr) return NDIS_STATUS_FAILURE;
    PUCHAR pFrame = nullptr;
    const NDIS_STATUS alloc =
        MlmeAllocateMemoryEx(pAd, MlmeLocation(kLocationFile, __LINE__), reinterpret_cast<PVOID*>(&pFrame));
    if (alloc != NDIS_STATUS_SUCCESS || pFrame == nullptr)
        return alloc != NDIS_STATUS_SUCCESS ? alloc : NDIS_STATUS_FAILURE;
    PlatformZeroMemory(pFrame, kFrameBuf);
    P2P_CFG& c = pPort->P2PCfg;
    ULONG n = 0;
    P2PMakePublicActionHeader(pAd, pPort, pPeerAddr, Token, pFrame, &n);
    n += PutAttr(pAd, pPort, SUBID_P2P_STATUS, &Status, pFrame + n);
    UCHAR cap[2] = {c.Capability, 0};
    // Same rule as in the response: the owner bit and the lasting group-formation bit go together
    // with success in the owner role.
    if (Status == P2PSTATUS_SUCCESS && c.P2PConnectState == P2P_ANY_IN_FORMATION_AS_GO) {
        c.GrpCap |= GRPCAP_GROUP_FORMATION;
        cap[1] = static_cast<UCHAR>(c.GrpCap | GRPCAP_OWNER);
    } else {
        c.GrpCap &= static_cast<UCHAR>(~GRPCAP_GROUP_FORMATION);
    }
    n += PutAttr(pAd, pPort, SUBID_P2P_CAP, cap, pFrame + n);
    // If the peer is the client, this device names its own operating channel and the group ID.
    // Otherwise it repeats the channel the peer announced, because the owner's channel is the one
    // that counts.
    if (e->Rule == P2P_IS_CLIENT) {
        n += PutAttr(pAd, pPort, SUBID_P2P_OP_CHANNEL, &c.OperatingChannel, pFrame + n);
        n += PutChannelList(pAd, pPort, pFrame + n);
        P2pMakeGroupSsid(pPort);
        n += PutAttr(pAd, pPort, SUBID_P2P_GROUP_ID, pPort->CurrentAddress, pFrame + n);
    } else {
        n += PutAttr(pAd, pPort, SUBID_P2P_OP_CHANNEL, &e->OpChannel, pFrame + n);
        n += PutChannelList(pAd, pPort, pFrame + n);
    }
    CloseP2pIe(pFrame, n);
    // Set before the send, because P2pAckReceivedHandle advances only entries already in this
    // state; set afterwards, a quick acknowledgement could find the entry unprepared and be lost.
    e->P2pClientState = P2PSTATE_WAIT_GO_COMFIRM_ACK;
    e->StateCount = 0;
    const NDIS_STATUS s = NdisCommonMiniportMMRequest(pAd, pFrame, n, 0);
    MlmeFreeMemory(pAd, pFrame);
    return s;
}

// Answers a peer's request in three stages: find or add the peer, choose a status, then build the
// response and, on success, change the state with it. A refusal is still answered with its status;
// the early returns below leave the peer without an answer.
void P2pReceGoNegoReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = Elem->PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[Elem->PortNumber] : nullptr;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
             "GOGOGOGO P2P - receive Go Neg Request. Request PortNum = %d. MsgLen = %d ", Elem->PortNumber,
             Elem->MsgLen);
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "%s:%d Error. pPort is NULL", __func__, __LINE__);
        return;
    }
    P2P_CFG& c = pPort->P2PCfg;
    // In these two states a group is already being joined or provisioned, so a new request is
    // dropped before the frame is even parsed.
    if (c.P2PConnectState == P2P_GO_ASSOC_AUTH || c.P2PConnectState == P2P_WPS_REGISTRA) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " GOGOGOGO P2P - receive Go Neg Request. return on %s",
                 c.P2PConnectState == P2P_GO_ASSOC_AUTH ? "P2P_GO_ASSOC_AUTH" : "P2P_WPS_REGISTRA");
        return;
    }
    NEGO_FRAME f;
    Parse(pAd, Elem, &f);
    const UCHAR peerIntent = static_cast<UCHAR>(f.GoIntent >> 1);
    P2pCheckAndUpdateGroupChannel(pAd, pPort, f.ChannelList);

    UCHAR status = P2PSTATUS_SUCCESS;
    UCHAR index = P2pGroupTabSearch(pAd, f.DevAddr);
    if (index == P2P_NO_ENTRY) {
        // An unknown peer is entered as merely discovered. If the insertion gives no valid index,
        // there is no entry to fill and Peer returns nullptr below.
        index = P2pGroupTabInsertHearsay(pAd, f.DevAddr, P2PSTATE_DISCOVERY, nullptr, 0);
        if (index < MAX_P2P_GROUP_SIZE) {
            c.PopUpIndex = index;
            P2P_CLIENT_ENTRY& e = pAd->pP2pCtrll->P2PTable.Client[index];
            PlatformMoveMemory(e.DeviceName, f.DeviceName, f.DeviceNameLen);
            e.DeviceNameLen = f.DeviceNameLen;
            e.ConfigMethod = f.ConfigMethods;
        }
    }
    PP2P_CLIENT_ENTRY e = Peer(pAd, index);
    if (e != nullptr) {
        // A method agreed in provision discovery wins over the one in the request; only a peer not
        // yet provisioned has it replaced, and not by 0.
        if ((e->P2pFlag & P2PFLAG_PROVISIONED) == 0 && f.ConfigMethods != 0) e->ConfigMethod = f.ConfigMethods;
        const ULONG st = e->P2pClientState;
        // The peer is past negotiation here. Handling a late or repeated request would throw its
        // entry back to waiting for a confirmation.
        if (st == P2PSTATE_GO_WPS || st == P2PSTATE_CLIENT_WPS || st >= P2PSTATE_CLIENT_AUTH) return;
        if (st == P2PSTATE_GO_AUTH || st == P2PSTATE_GO_ASSOC || st == P2PSTATE_CLIENT_WPS_DONE) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2P - Existing peer  state is %d . %s,. return.", st,
                     P2pDecodeClientState(st));
            return;
        }
        // Both sides sent a request. The one whose peer address is not lower ignores the request
        // and waits for its own answer: with own address ending in 01 and the peer's in 02, this
        // side drops it. A peer applying the same rule sees the lower address and answers, so one
        // negotiation remains.
        if (st == P2PSTATE_SENT_GO_NEG_REQ && P2pAddrNotLess(f.DevAddr, pPort->CurrentAddress)) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2P - Dual GO Req. Existing peer  state is %s. ",
                     P2pDecodeClientState(st));
            return;
        }
        if (c.P2PConnectState > P2P_I_AM_CLIENT_OP) {
            status = P2PSTATUS_INVALID_PARM;
        } else if (c.Dpid == P2P_DPID_NONE || c.LockNego == 1) {
            // Without a password ID from the user, or with the negotiation locked, no decision is
            // possible yet. The user is asked, the peer is told "passed", and it is remembered as
            // the one to connect to.
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Need setting first. Pop up setting windows. %d", index);
            c.PopUpIndex = index;
            PlatformMoveMemory(e->DeviceName, f.DeviceName, f.DeviceNameLen);
            e->DeviceNameLen = f.DeviceNameLen;
            // The user is not asked again when this same event was the last unsuccessful one; if
            // signalling fails, the event is kept as pending.
            if (c.LastUnsuccessfulEvent != P2P_EVENT_NEED_SETTING && !P2pKeSetEvent(pAd, pPort, P2P_EVENT_NEED_SETTING))
                SetPending(c, kPendingEvent11);
            if (e->P2pClientState == P2PSTATE_DISCOVERY_GO) {
                e->P2pClientState = P2PSTATE_DISCOVERY;
                e->Rule = P2P_IS_CLIENT;
            }
            status = P2PSTATUS_PASSED;
            e->P2pFlag |= P2PFLAG_PASSED_NEGO_REQ;
            c.bWaitGoNegReq = 0;
            // The whole list is cleared before the peer goes into slot 0, so no address from an
            // earlier attempt remains. The index is reset along with it.
            PlatformZeroMemory(c.ConnectingMAC, sizeof(c.ConnectingMAC));
            PlatformMoveMemory(c.ConnectingMAC[0], f.DevAddr, MAC_ADDR_LEN);
            c.ConnectingIndex = P2P_NO_ENTRY;
        }
    }
    // These three checks run whatever was decided above and may replace it: a request due for
    // "passed" is still refused when both intents are 15 or no channel is shared.
    if (peerIntent == 15 && c.GoIntent == 15) {
        status = P2PSTATUS_BOTH_INTENT15;
        c.LastNegoStatus = P2PSTATUS_BOTH_INTENT15;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                 " P2pReceGoNegoReqAction -Receive a peer that has the same Go Intent index as mine. ");
    } else if (!P2pCheckCommonChannel(pAd, f.ChannelList)) {
        status = P2PSTATUS_NO_CHANNEL;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                 " P2pReceGoNegoReqAction -Receive a peer that has no channel as mine. ");
    } else if (pAd->pP2pCtrll->pP2pDevicePort == nullptr ||
               pAd->pP2pCtrll->pP2pDevicePort->P2PCfg.P2PDiscoProvState == P2P_DISABLE) {
        status = P2P_ERRCODE_REJECTBYUSER;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2pReceGoNegoReqAction -   P2P Off. ");
    }
    // Tested last and only for a request that would otherwise be accepted, so it does not hide an
    // earlier refusal. A request naming no password ID is not judged.
    if (status == P2PSTATUS_SUCCESS && e != nullptr && f.Dpid != P2P_DPID_NONE) {
        // The peer's device password ID must fit the method this side will run WPS with: the one provision
        // discovery agreed, else the user's.
        const bool provisioned = (e->P2pFlag & P2PFLAG_PROVISIONED) != 0;
        const bool ownPushButton = provisioned ? c.ConfigMethod == 0x0080 : c.Dpid == kDpidPushButton;
        if (!P2pDpidFitsMethod(f.Dpid, ownPushButton ? TRUE : FALSE)) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                     " P2pReceGoNegoReqAction -Receive a peer whose password ID does not fit my method. ");
            status = P2PSTATUS_INCOMPATIBLE_PROVISIONING;
        }
    }

    // Set inside the builder and read after the send, because the cleanup must wait until the
    // response is out.
    bool conflict = false;
    const bool sent = SendBuilt(pAd, __LINE__, [&](PUCHAR pFrame) -> ULONG {
        if (status == P2PSTATUS_SUCCESS && e != nullptr) {
            // Set before the frame leaves, since ConfirmsOwnAnswer accepts a confirmation only in
            // this state and with the token stored next.
            e->P2pClientState = P2PSTATE_WAIT_GO_COMFIRM;
            e->DialogToken = f.Token;  // the confirmation echoes the token of the request answered
            e->StateCount = 0;
            P2pStopScan(pAd, pPort);
            e->ListenChannel = f.ListenChannel;
            e->OpChannel = f.OpChannel;
            c.PeerGoConfigTime = f.GoConfigTime;
            c.PassedWaitLeft = 0;  // the request waited for (or another) is being answered
            // The role comes first: the conflict check, the forwarding rule and the response
            // builder all read the peer's rule or the connect state.
            P2pSetRule(pAd, index, pPort, f.InterfaceAddr, f.GoIntent, f.OpChannel, f.DevAddr);
            if (ConcurrentChannelConflict(pAd, pPort, *e)) {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P,
                         "P2pReceGoNegoReqAction -Receive a peer that has the incompatible op channel as "
                         "Port0.(ch=%d %d) ",
                         c.GroupOpChannel, pPort->Channel);
                // Changing the status here, still inside the builder, makes the same frame go out
                // as a refusal.
                status = P2PSTATUS_NO_CHANNEL;
                conflict = true;
            } else {
                ApplyIntraBss(pPort, e->Rule);
                c.GrpCap |= GRPCAP_GROUP_FORMATION;
            }
        }
        USHORT dpid = 0;
        if (e != nullptr && (e->P2pFlag & P2PFLAG_PROVISIONED) != 0) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2P -   Go Negociation Responce to provisioned  ");
            // For a provisioned peer the ID comes from this device's own method: 0x0008 gives 5,
            // 0x0100 gives 1 and 0x0080 gives 4.
            dpid = c.ConfigMethod == 0x0008 ? 5 : c.ConfigMethod == 0x0100 ? 1 : c.ConfigMethod == 0x0080 ? 4 : 0;
        } else {
            // Without provisioning the peer's ID is mirrored: 1 is answered with 5 and 5 with 1,
            // as the two ends take opposite parts in entering the PIN. The push button's 4 is the
            // same on both sides, and anything else gives 0.
            dpid = f.Dpid == 1 ? 5 : f.Dpid == 5 ? 1 : f.Dpid == 4 ? 4 : 0;
        }
        ULONG len = 0;
        P2PMakeGoNegoRsp(pAd, pPort, f.DevAddr, dpid, f.Token, f.GoIntent, f.OpChannel, status, pFrame, &len);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                 " P2P - Make Go Negociation Responce Length = %d.RspStatus = %d ", len, status);
        return len;
    });
    // Cleanup runs only if a buffer was available and the builder found the conflict, and by then
    // the peer has been sent the reason.
    if (sent && conflict) ResetAfterChannelConflict(pAd, pPort);
}

namespace {

// A response answers this device's request only when a negotiation is being formed, the peer's entry waits
// for the answer to the request sent to it, the response echoes that request's token and comes from that
// peer's device address. Anything else (unsolicited, forged, a stale token) changes nothing.
bool AnswersOwnRequest(const P2P_CFG& c, const P2P_CLIENT_ENTRY* e, const NEGO_FRAME& f, const MLME_QUEUE_ELEM* Elem) {
    if (e == nullptr || e->P2pClientState != P2PSTATE_SENT_GO_NEG_REQ) return false;
    if (c.P2PConnectState != P2P_ANY_IN_FORMATION_AS_GO && c.P2PConnectState != P2P_ANY_IN_FORMATION_AS_CLIENT)
        return false;
    // Own requests don't use token 0, so a frame that Parse gave up on, whose token is still 0,
    // fails here. The length test covers bytes 10 to 15, the transmitter address compared below.
    if (!NegoAnswerTokenMatches(*e, f.Token) || Elem->MsgLen < 16) return false;
    return PlatformEqualMemory(Elem->Msg + 10, e->DevAddr, MAC_ADDR_LEN) == 1;
}

// A confirmation confirms this device's own answer only when a negotiation is being formed, the peer's entry
// (found by the frame's transmitter) waits for it after the response this device sent, and it echoes the token
// of the request answered. Anything else (unsolicited, forged, a stale token) changes nothing, its status
// included.
bool ConfirmsOwnAnswer(const P2P_CFG& c, const P2P_CLIENT_ENTRY& e, const NEGO_FRAME& f) {
    if (c.P2PConnectState != P2P_ANY_IN_FORMATION_AS_GO && c.P2PConnectState != P2P_ANY_IN_FORMATION_AS_CLIENT)
        return false;
    return e.P2pClientState == P2PSTATE_WAIT_GO_COMFIRM && f.Token == e.DialogToken;
}

}  // namespace

// Handles the answer to a request of this device: check that it belongs to the request, deal with
// a refusal, then settle the role and send the confirmation. An answer that fails the ownership
// check returns before any lasting state is changed.
void P2pReceGoNegoRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = Elem->PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[Elem->PortNumber] : nullptr;
    if (pPort == nullptr) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2P -  GOGOGO Recieve Response.Response MsgLen = %d.",
             Elem->MsgLen);
    P2P_CFG& c = pPort->P2PCfg;
    NEGO_FRAME f;
    // Preset so that a response without a Status attribute is treated as a refusal, not as an
    // acceptance.
    f.Status = P2PSTATUS_UNKNOWN_GROUP;
    Parse(pAd, Elem, &f);
    const UCHAR index = P2pGroupTabSearch(pAd, f.DevAddr);
    PP2P_CLIENT_ENTRY e = Peer(pAd, index);
    if (e == nullptr) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2P - Ignore Go Negociation Response from Unknown device. ");
        return;
    }
    if (!AnswersOwnRequest(c, e, f, Elem)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P,
                 " P2P - Ignore Go Negociation Response answering no request (state %d, token %d). ",
                 static_cast<int>(e->P2pClientState), f.Token);
        return;
    }
    // Only the answer to the request in flight may move the operating channel the group will use.
    P2pCheckAndUpdateGroupChannel(pAd, pPort, f.ChannelList);
    if (f.Status != P2PSTATUS_SUCCESS) {
        c.LastNegoStatus = f.Status;
        if (e != nullptr) {
            e->P2pClientState = P2PSTATE_DISCOVERY;
            if (c.P2PConnectState == P2P_ANY_IN_FORMATION_AS_GO || c.P2PConnectState == P2P_ANY_IN_FORMATION_AS_CLIENT)
                c.P2PConnectState = P2P_CONNECT_IDLE;
        }
        // Leaves at once: the waiting counter and the return to the listen channel below are for
        // refusals after which the peer may still call.
        if (f.Status == P2PSTATUS_BOTH_INTENT15) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                     " P2P - Receive Status Code that both Go Intent Value is 15.  = %x ", f.Status);
            RaiseErrorCode(pAd, pPort, P2P_ERROR_BOTH_INTENT15);
            return;
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                 " P2P -Go Negociation Response Status Code PASSED or being rejected  = %d ", f.Status);
        if (e != nullptr) {
            const UCHAR code = ErrorCodeOfStatus(f.Status);
            if (code != 0) RaiseErrorCode(pAd, pPort, code);
            // With own ID 1 and method 0x0100, "passed" makes this side ask its user again. The
            // entry's method becomes 0x0008, and LockNego makes P2pReceGoNegoReqAction answer
            // further requests with "passed" while it is set.
            if (f.Status == P2PSTATUS_PASSED && c.Dpid == 1 && c.ConfigMethod == 0x0100) {
                c.PopUpIndex = index;
                e->ConfigMethod = 0x0008;
                if (!P2pKeSetEvent(pAd, pPort, P2P_EVENT_NEED_SETTING)) SetPending(c, kPendingEvent11);
                e->P2pClientState = P2PSTATE_DISCOVERY;
                c.LockNego = 1;
            }
        }
        // The peer's user has not decided: its own request may still come, for a bounded time.
        if (f.Status == P2PSTATUS_PASSED) {
            c.PassedWaitLeft = P2P_PASSED_WAIT_PERIODS;
            c.ConnectSearchLeft = 0;  // the peer was reached: this wait is the attempt's now
        }
        // The peer's own request would arrive on the channel announced as this device's listen
        // channel, so the radio goes back there unless this device is beaconing.
        c.P2pCounter.CounterAftrScanButton = 150;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "stay the channel %d to wait Nego Req", c.ListenChannel);
        P2pTuneHome(pPort);
        return;
    }
    if (e == nullptr) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2P - Ignore Go Negociation Response from Unknown device. ");
        return;
    }
    e->ListenChannel = f.ListenChannel;
    e->OpChannel = f.OpChannel;
    // Stored without the tie-breaker, unlike the raw byte passed to P2pSetRule below.
    e->GoIntent = static_cast<UCHAR>(f.GoIntent >> 1);
    c.PeerGoConfigTime = f.GoConfigTime;
    e->StateCount = 0;
    if (f.SsidLen != 0) {
        PlatformMoveMemory(e->Ssid, f.Ssid, f.SsidLen);
        e->SsidLen = f.SsidLen;
    }
    // For a provisioned peer the password ID must match the agreed method: 0x0004 and 0x0008
    // accept 0 or 5, while 0x0100 accepts only 1. A mismatch returns before P2pSetRule, so no role
    // is taken and no confirmation is sent.
    if ((e->P2pFlag & P2PFLAG_PROVISIONED) != 0) {
        const USHORT m = e->ConfigMethod;
        if (m == 0x0004 && f.Dpid != 0 && f.Dpid != 5) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2P -2 Ignore Go Negociation Response with wrong dpid ");
            return;
        }
        if (m == 0x0008 && f.Dpid != 0 && f.Dpid != 5) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2P -1 Ignore Go Negociation Response with wrong dpid ");
            return;
        }
        if (m == 0x0100 && f.Dpid != 1) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2P -3 Ignore Go Negociation Response with wrong dpid ");
            return;
        }
    }
    P2pSetRule(pAd, index, pPort, f.InterfaceAddr, f.GoIntent, f.OpChannel, f.DevAddr);
    ApplyIntraBss(pPort, e->Rule);
    // The state was already checked at the start; it is tested again because P2pSetRule has worked
    // on the entry since then.
    if (c.P2PConnectState == P2P_ANY_IN_FORMATION_AS_GO && e->P2pClientState != P2PSTATE_SENT_GO_NEG_REQ) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2P -  Existing peer stay in another state. = %d. ",
                 e->P2pClientState);
        return;
    }
    UCHAR status = P2PSTATUS_SUCCESS;
    const bool conflict = ConcurrentChannelConflict(pAd, pPort, *e);
    if (conflict) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P,
                 "P2P - Error!!! Resume group due to incompatible channel as Port0.(ch=%d %d) ", c.GroupOpChannel,
                 pPort->Channel);
        status = P2PSTATUS_NO_CHANNEL;
    }
    e->DialogToken = f.Token;
    // Sent in case of conflict too, with "no channel" as status, so that the peer doesn't go on
    // forming the group. The entry then waits for the acknowledgement, which P2pAckReceivedHandle
    // records.
    P2PMakeGoNegoConfirm(pAd, pPort, f.Token, index, e->DevAddr, status);
    // Last, because the confirmation still needed the peer's entry and address.
    if (conflict) ResetAfterChannelConflict(pAd, pPort);
}

// Final step on the side that answered the request. It takes over the group's data and passes
// control to P2pGoNegoDone, which must come after the role, the state and the channels are set.
void P2pReceGoNegoConfirmAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = Elem->PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[Elem->PortNumber] : nullptr;
    if (pPort == nullptr) return;
    P2P_CFG& c = pPort->P2PCfg;
    NEGO_FRAME f;
    f.Status = kConfirmNoStatus;
    Parse(pAd, Elem, &f);
    // The confirmation built in this driver carries no device information attribute, so the peer
    // is identified by Address 2 of the header (offset 10) instead of a parsed address.
    PlatformMoveMemory(f.DevAddr, Elem->Msg + 10, MAC_ADDR_LEN);
    const UCHAR index = P2pGroupTabSearch(pAd, f.DevAddr);
    PP2P_CLIENT_ENTRY e = Peer(pAd, index);
    if (e == nullptr) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2P - Ignore Go Negociation Confirm from Unknown device. ");
        return;
    }
    if (!ConfirmsOwnAnswer(c, *e, f)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2P - Existing peer stay in another state. = %d. return.",
                 e->P2pClientState);
        return;
    }
    // A refusal leaves the role, the channels and the group name untouched. The user hears of it
    // only when ErrorCodeOfStatus knows the status.
    if (f.Status != P2PSTATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                 " P2P - Ignore Go Negociation Confirm Status Code not Success. = %d ", f.Status);
        const UCHAR code = ErrorCodeOfStatus(f.Status);
        if (code != 0) RaiseErrorCode(pAd, pPort, code);
        return;
    }
    // A confirmation without a group name keeps the one stored in the entry earlier.
    if (f.SsidLen != 0) {
        PlatformMoveMemory(e->Ssid, f.Ssid, f.SsidLen);
        e->SsidLen = f.SsidLen;
    }
    // As client, this device follows the owner: if the confirmation names channel 11, both the
    // operating and the group channel become 11, and the entry's name becomes the group name to
    // join.
    if (c.P2PConnectState == P2P_ANY_IN_FORMATION_AS_CLIENT) {
        e->Rule = P2P_IS_GO;
        e->P2pClientState = P2PSTATE_GO_WPS;
        e->OpChannel = f.OpChannel;
        c.OperatingChannel = f.OpChannel;
        c.GroupOpChannel = f.OpChannel;
        PlatformMoveMemory(c.SSID, e->Ssid, e->SsidLen);
        c.SsidLength = e->SsidLen;
        P2pGoNegoDone(pAd, pPort, e);
    } else {
        e->Rule = P2P_IS_CLIENT;
        // As owner, this device's own operating channel is the group's; the channel in the
        // confirmation is not used.
        c.GroupOpChannel = c.OperatingChannel;
        e->P2pClientState = P2PSTATE_GOT_GO_COMFIRM;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2P - I become Internal REGISTRA!!    REGISTRA. !! GOGOGO");
        P2pGoNegoDone(pAd, pPort, e);
    }
}

// Marks the frames whose acknowledgement moves a state machine on. The packet ID is written only
// for those, so the caller must have set a default. The length check covers the bytes up to and
// including the subtype.
void P2pAckRequiredCheck(PADAPTER pAd, PPORT pPort, const UCHAR* pFrame, ULONG Length, PUCHAR pPacketId) {
    (void)pAd;
    if (pFrame == nullptr || Length <= P2P_ACTION_SUBTYPE_OFFSET || pPacketId == nullptr) return;
    // Category 4 with action 9 is a vendor-specific public action frame; the four bytes after it
    // must be the P2P OUI and its type.
    const bool p2pPublic = pFrame[24] == 4 && pFrame[25] == 9 && pFrame[26] == P2P_OUI[0] && pFrame[27] == P2P_OUI[1] &&
                           pFrame[28] == P2P_OUI[2] && pFrame[29] == P2P_OUI[3];
    if (p2pPublic) {
        switch (pFrame[P2P_ACTION_SUBTYPE_OFFSET]) {
            case GO_NEGOCIATION_CONFIRM:
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                         "P2pAckRequiredCheck --> This is a Confirm Frame. Pid = RequireACK !!!\n");
                *pPacketId = PID_REQUIRE_ACK;
                return;
            case P2P_INVITE_REQ:
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                         "P2pAckRequiredCheck --> This is a Invite Req Frame. Pid = RequireACK !!!\n");
                *pPacketId = PID_REQUIRE_ACK;
                return;
            case P2P_INVITE_RSP: {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                         "P2pAckRequiredCheck --> This is a Invite Rsp Frame. Pid = RequireACK !!!\n");
                *pPacketId = PID_REQUIRE_ACK;
                // The invitation response also changes the connect state, before the frame is
                // acknowledged: only with persistent groups enabled and when the port named in the
                // configuration is a group owner.
                P2P_CFG& c = pPort->P2PCfg;
                PPORT pOwner = c.PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[c.PortNumber] : nullptr;
                if ((pPort->CommonCfg.P2pControl & P2P_CONTROL_ENABLE_PRESISTENT) != 0 && pOwner != nullptr &&
                    pOwner->PortSubtype == PORTSUBTYPE_P2PGO)
                    c.P2PConnectState = P2P_INVITE;
                return;
            }
            default:
                return;
        }
    }
    // Category 127 is the vendor-specific action frame. It has no action byte, so the type and
    // subtype sit at 28 and 29, one byte earlier for the type than in the public form.
    if (pFrame[24] == 127 && pFrame[28] == 9 && pFrame[29] == 3) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                 "P2pAckRequiredCheck --> This is a GO Discoverbility. Pid = RequireACK !!!\n");
        *pPacketId = PID_REQUIRE_ACK;
    }
}

// The report does not say which peer it belongs to, so the whole table is walked and each entry in
// a waiting state is advanced. The states set just before sending, as in P2PMakeGoNegoConfirm, are
// what link a report to its frame.
void P2pAckReceivedHandle(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pAd->pP2pCtrll == nullptr) return;
    for (UCHAR i = 0; i < MAX_P2P_GROUP_SIZE; ++i) {
        P2P_CLIENT_ENTRY& e = pAd->pP2pCtrll->P2PTable.Client[i];
        switch (e.P2pClientState) {
            case P2PSTATE_WAIT_GO_COMFIRM_ACK:
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "GO Negociation Confirm Sent!!!! \n");
                e.P2pClientState = P2PSTATE_GO_COMFIRM_ACK_SUCCESS;
                break;
            case P2PSTATE_WAIT_REVOKEINVITE_RSP_ACK:
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Reinvoke presistent Invite Rsp Sent!!!! \n");
                e.P2pClientState = P2PSTATE_REVOKEINVITE_RSP_ACK_SUCCESS;
                break;
            case P2PSTATE_WAIT_GO_DISCO_ACK:
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "GO Discoveribility Action Frame Sent!!!! \n");
                e.P2pClientState = P2PSTATE_WAIT_GO_DISCO_ACK_SUCCESS;
                break;
            // The entry keeps its state, since the invitation response is still to come; only the
            // radio's owner returns from the peer's channel.
            case P2PSTATE_SENT_INVITE_REQ:
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Invite Req Frame Sent!!!! \n");
                P2pBackToOpChannel(pAd, pPort);
                break;
            default:
                break;
        }
    }
}

BOOLEAN P2pIsP2pActionFrame(const UCHAR* pFrame, ULONG Length) {
    // Both layouts are covered by 30 bytes: the public form reads up to offset 29 and the vendor
    // form up to 28.
    if (pFrame == nullptr || Length < 30) return FALSE;
    const bool oui =
        pFrame[26] == P2P_OUI[0] && pFrame[27] == P2P_OUI[1] && pFrame[28] == P2P_OUI[2] && pFrame[29] == P2P_OUI[3];
    const bool p2pPublic = pFrame[24] == 4 && pFrame[25] == 9 && oui;
    // Without the public action byte, the OUI starts one byte earlier, at offset 25.
    const bool p2pVendor = pFrame[24] == 127 && pFrame[25] == P2P_OUI[0] && pFrame[26] == P2P_OUI[1] &&
                           pFrame[27] == P2P_OUI[2] && pFrame[28] == P2P_OUI[3];
    return p2pPublic || p2pVendor ? TRUE : FALSE;
}
