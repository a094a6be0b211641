// Wi-Fi Direct service discovery over GAS public action frames: the query asks for all service protocols,
// the answer carries an empty service list, and a received answer is checked for its status and comeback
// delay. The responder answers with the dialog token of the frame it answers.
#include "driver/frame/ndis_common.h"
#include "driver/frame/port.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/p2p/p2p_table.h"
#include "platform/trace/trace.h"

namespace {

// Asks peers for their services and answers such queries with GAS frames. Sending takes two steps:
// a command or a received request queues a message with the peer's index and address, and the
// matching P2pActionGas function later builds the frame from it. Received frames are checked at
// fixed offsets that mirror the bodies built here, so a change to a body must be matched in the
// parser. The peer's entry ties an answer to its query through its state, ServiceToken and
// GeneralToken, and EndQuery closes the query.
constexpr ULONG kFileNumber = 132;
// Length of the management header. An offset in a received frame is this value plus the index in
// the body: the token, body[2], stands at 26.
constexpr ULONG kHdr = 24;
constexpr UCHAR kCategoryPublic = 4;
constexpr UCHAR kGasInitialReq = 10;
constexpr UCHAR kGasInitialRsp = 11;
constexpr UCHAR kGasComebackReq = 12;
constexpr UCHAR kGasComebackRsp = 13;
constexpr UCHAR kAdvProtoElement = 108;
constexpr UCHAR kAnqpVendor = 0xDD;
constexpr UCHAR kWfaP2p[4] = {0x50, 0x6F, 0x9A, 0x09};
// The callers test for index >= kNoPeer, so MAX_P2P_GROUP_SIZE must not be larger than this value,
// or valid entries would be taken for missing ones.
constexpr UCHAR kNoPeer = 30;
constexpr UCHAR kServiceAnswerWait = 30;  // periods a query waits for its answer

// The query of this device that a GAS response from the peer answers: the peer is waiting in the query's
// state (12 for the Initial Response, 13 for a Comeback Response) and the frame echoes the query's token.
bool AnswersOwnQuery(const P2P_CLIENT_ENTRY& e, ULONG State, UCHAR Token, UCHAR FrameToken) {
    // ServiceToken marks an open query in both states, so it is tested for non-zero even when the
    // token to compare is GeneralToken.
    return e.P2pClientState == State && e.ServiceToken != 0 && FrameToken == Token;
}

// The peer's query is over (answered, refused or given up): it is a discovered device again.
void EndQuery(P2P_CLIENT_ENTRY& e) {
    // State and token are cleared together: with either one gone, a late or repeated answer fails
    // AnswersOwnQuery.
    e.P2pClientState = P2PSTATE_DISCOVERY;
    e.ServiceToken = 0;
}

// The byte at Off of a received frame, or -1 past its end.
int At(const UCHAR* p, ULONG len, ULONG off) { return off < len ? p[off] : -1; }

bool WfaAt(const UCHAR* p, ULONG len, ULONG off) {
    return off + 4 <= len && PlatformEqualMemory(p + off, kWfaP2p, sizeof(kWfaP2p));
}

// Reads low byte first: the bytes 0x2C 0x01 give 300. Past the end it gives 0, which is also the
// value for success and for no delay, so a caller must check the length itself where that
// difference matters.
USHORT Le16At(const UCHAR* p, ULONG len, ULONG off) {
    return off + 2 <= len ? static_cast<USHORT>(p[off] | (p[off + 1] << 8)) : 0;
}

void TraceAddr(const char* fmt, const UCHAR* a) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, fmt, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// Queues a GAS answer to machine 17: the peer index, its device address and the dialog token of the frame
// being answered.
void QueueGas(PADAPTER pAd, PPORT pPort, ULONG Msg, UCHAR Index, UCHAR Token) {
    // The sending side reads this message back by position: index at 0, address from 1, token at
    // 7. Index must be below MAX_P2P_GROUP_SIZE, as the table is read without a test.
    P2pActionEnqueue(pAd, pPort, Msg, Index, pAd->pP2pCtrll->P2PTable.Client[Index].DevAddr, &Token);
}

// Finds the sender (Address 2) in the peer table, inserting it in state 1 when Insert; kNoPeer when none.
UCHAR FindSender(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem, bool Insert) {
    // Address 2 takes up bytes 10 to 15, so the caller must have checked that the frame holds at
    // least the 24-byte header.
    const UCHAR* pAddr2 = Elem->Msg + 10;
    TraceAddr("From Addr2 = %x %x %x %x %x %x  \n", pAddr2);
    UCHAR index = P2pGroupTabSearch(pAd, pAddr2);
    // Requests insert an unknown sender because the answer is queued by table index. Responses do
    // not, so an unasked frame cannot fill the table. An insert that finds no room ends as
    // kNoPeer.
    if (index >= MAX_P2P_GROUP_SIZE && Insert)
        index = P2pGroupTabInsertHearsay(pAd, pAddr2, P2PSTATE_DISCOVERY, nullptr, 0);
    return index < MAX_P2P_GROUP_SIZE ? index : kNoPeer;
}

// Builds and sends one GAS frame of the machine's message: the 24-byte header, then Body.
void SendGas(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem, bool PeerAsBssid, const UCHAR* pBody, ULONG BodyLen,
             const char* toFmt) {
    // GasMsgOk must have passed before this call: neither the port nor the message length is
    // tested again here.
    PPORT pPort = P2pElemPort(pAd, Elem);
    PVOID p = nullptr;
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kFileNumber, __LINE__), &p) != NDIS_STATUS_SUCCESS) return;
    PUCHAR pFrame = static_cast<PUCHAR>(p);
    const UCHAR* pDa = Elem->Msg + 1;
    TraceAddr(toFmt, pDa);
    UCHAR hdr[kHdr];
    // PeerAsBssid puts the peer's address into the last address field; otherwise this port's own
    // address goes there. Only the initial query uses the peer's.
    ActionFrameHeaderInit(pAd, pPort, hdr, pDa, PeerAsBssid ? pDa : pPort->CurrentAddress);
    ULONG len = 0;
    MlmeBuildOutgoingFrame(pFrame, &len, kHdr, hdr, BodyLen, pBody, MLME_END_OF_ARGS);
    NdisCommonMiniportMMRequest(pAd, pFrame, len, 0);  // the management ring keeps a copy of its own
    MlmeFreeMemory(pAd, pFrame);
}

bool GasMsgOk(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    // The length test guarantees the index and the address, not the token, which AnswerToken tests
    // on its own.
    return P2pElemPort(pAd, Elem) != nullptr && Elem->MsgLen >= P2P_ACTION_MSG_LEN;
}

// The token to answer with: the one the message carries, else the port's own.
UCHAR AnswerToken(const MLME_QUEUE_ELEM* Elem, const PORT* pPort) {
    return Elem->MsgLen >= P2P_GAS_MSG_LEN ? Elem->Msg[7] : pPort->P2PCfg.Token;
}

}  // namespace

// ---- frame checks ----------------------------------------------------------------------------------------

BOOLEAN P2PParseServiceDiscoReq(PADAPTER pAd, const UCHAR* pFrame, ULONG FrameLen, PUCHAR pTransId) {
    (void)pAd;
    if (pFrame == nullptr) return FALSE;
    // At gives -1 past the end, which equals no byte value, so a frame that is too short fails
    // these comparisons without length tests of their own.
    if (At(pFrame, FrameLen, 24) != kCategoryPublic) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "GASIntialReq = Not Public action. Return \n");
        return FALSE;
    }
    if (At(pFrame, FrameLen, 25) != kGasInitialReq) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "GASIntialReq = Not GAS Initial Req. Return \n");
        return FALSE;
    }
    if (At(pFrame, FrameLen, 27) != kAdvProtoElement) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P,
                 "GASIntialReq = wrong Advertisement protocol information element Return \n");
        return FALSE;
    }
    if (At(pFrame, FrameLen, 33) != kAnqpVendor) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "GASIntialReq = wrong   Return \n");
        return FALSE;
    }
    // Offset 46 is the last byte of the query built in P2pActionGasIntialReqAction (24 + 22).
    // Testing it here makes the direct read of pFrame[46] below valid.
    if (!WfaAt(pFrame, FrameLen, 37) || At(pFrame, FrameLen, 46) < 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "GASIntialReq = wrong OUI Return \n");
        return FALSE;
    }
    // Written only after all checks have passed, so a rejected request leaves the caller's value
    // as it was.
    if (pTransId != nullptr) *pTransId = pFrame[46];
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "GASIntialReq = ServiceTransac is %d. \n", pFrame[46]);
    return TRUE;
}

// Returns TRUE only for a complete answer. FALSE has several meanings that the entry tells apart:
// a bad status ends the query, a comeback delay moves it to the next state, and a malformed frame
// leaves it waiting.
BOOLEAN P2PParseServiceDiscoRsp(PADAPTER pAd, PPORT pPort, P2P_CLIENT_ENTRY* pEntry, UCHAR PeerIndex,
                                const UCHAR* pFrame, ULONG FrameLen, UCHAR ServiceTransac) {
    (void)pAd;
    if (pFrame == nullptr || pEntry == nullptr || pPort == nullptr) return FALSE;
    if (At(pFrame, FrameLen, 24) != kCategoryPublic) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "P2PParseServiceDiscoRsp = Not Public action. Return \n");
        return FALSE;
    }
    if (At(pFrame, FrameLen, 25) != kGasInitialRsp) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "P2PParseServiceDiscoRsp = Not GAS Initial RSP. Return \n");
        return FALSE;
    }
    // 31 bytes reach to the end of the delay field. Without this test a cut frame would read as
    // status 0 and delay 0 through Le16At.
    if (FrameLen < 31) return FALSE;
    if (!AnswersOwnQuery(*pEntry, P2PSTATE_SERVICE_DISCO_COMMAND, pEntry->ServiceToken, pFrame[26])) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "P2PParseServiceDiscoRsp = no query of ours answered. Return \n");
        return FALSE;
    }
    const USHORT status = Le16At(pFrame, FrameLen, 27);
    if (status != 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "P2PParseServiceDiscoRsp = Status is 0x%x.  Return \n", status);
        EndQuery(*pEntry);
        return FALSE;
    }
    const USHORT delay = Le16At(pFrame, FrameLen, 29);
    if (delay != 0) {
        // The peer wants to be asked again later. The state changes to the comeback one, while
        // ServiceToken stays set, because AnswersOwnQuery still needs it when the comeback
        // response arrives.
        pEntry->P2pClientState = P2PSTATE_SERVICE_COMEBACK_COMMAND;
        pEntry->GeneralToken = pFrame[26];
        pPort->P2PCfg.ServiceDiscoIndex = PeerIndex;
        // The delay is turned into hundreds and kept within 1 to 255 to fit the byte: 50 gives 1,
        // 250 gives 2 and 30000 gives 255. The lower bound keeps a short delay from becoming 0.
        const USHORT wait = static_cast<USHORT>(delay / 100);
        pEntry->ConfigTimeOut = static_cast<UCHAR>(wait == 0 ? 1 : (wait > 255 ? 255 : wait));
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2PParseServiceDiscoRsp = comeback delay is 0x%x.   \n",
                 delay);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Set GeneralToken %d.  Return \n", pEntry->GeneralToken);
        return FALSE;
    }
    if (At(pFrame, FrameLen, 31) != kAdvProtoElement) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P,
                 "P2PParseServiceDiscoRsp = wrong Advertisement protocol information element Return \n");
        return FALSE;
    }
    if (At(pFrame, FrameLen, 37) != kAnqpVendor) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "P2PParseServiceDiscoRsp = wrong   Return \n");
        return FALSE;
    }
    if (!WfaAt(pFrame, FrameLen, 41)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "P2PParseServiceDiscoRsp = wrong OUI Return \n");
        return FALSE;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2PParseServiceDiscoRsp = ServiceTransac is %d. \n",
             ServiceTransac);
    EndQuery(*pEntry);
    return TRUE;
}

BOOLEAN P2PParseComebackReq(PADAPTER pAd, const UCHAR* pFrame, ULONG FrameLen) {
    (void)pAd;
    if (pFrame == nullptr) return FALSE;
    if (At(pFrame, FrameLen, 24) != kCategoryPublic) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "P2PParseComebackReq = Not Public action. Return \n");
        return FALSE;
    }
    if (At(pFrame, FrameLen, 25) != kGasComebackReq) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "P2PParseComebackReq = Not GAS_COMEBACK_REQ Return \n");
        return FALSE;
    }
    return TRUE;
}

// TRUE means that more fragments follow, not merely that the frame is valid. A last fragment and a
// malformed frame both give FALSE, and the caller ends the query for either.
BOOLEAN P2PParseComebackRsp(PADAPTER pAd, PULONG pClientState, const UCHAR* pFrame, ULONG FrameLen) {
    (void)pAd;
    if (pFrame == nullptr || pClientState == nullptr) return FALSE;
    if (At(pFrame, FrameLen, 24) != kCategoryPublic) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "P2PParseComebackRsp = Not Public action. Return \n");
        return FALSE;
    }
    if (At(pFrame, FrameLen, 25) != kGasComebackRsp) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "P2PParseComebackRsp = Not GAS_COMEBACK_REQ Return \n");
        return FALSE;
    }
    // Bit 7 of the fragment byte is the flag for more fragments: 0x81 gives 1 and 0x01 gives 0. A
    // frame too short to hold the byte counts as having no more.
    const int frag = At(pFrame, FrameLen, 29);
    const int more = frag < 0 ? 0 : (frag >> 7) & 1;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2PParseComebackRsp = More Frag = %d. \n", more);
    if (more == 0) return FALSE;
    *pClientState = P2PSTATE_SERVICE_COMEBACK_COMMAND;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2PParseComebackRsp = More Frag set to one. \n");
    return TRUE;
}

// ---- received frames (public action dispatcher) ------------------------------------------------------------

void P2pPeerGASIntialReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = P2pElemPort(pAd, Elem);
    // 27 bytes are needed because the token at offset 26 is read below even if the parser rejects
    // the frame.
    if (pPort == nullptr || pAd->pP2pCtrll == nullptr || Elem->MsgLen < kHdr + 3) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pPeer  GASIntialReqAction = %d, \n", Elem->MsgLen);
    const UCHAR index = FindSender(pAd, Elem, true);
    if (index >= kNoPeer) return;
    // A request that fails its checks is still answered, with the previous transaction ID.
    P2PParseServiceDiscoReq(pAd, Elem->Msg, Elem->MsgLen, &pPort->P2PCfg.ServiceTransac);
    QueueGas(pAd, pPort, P2P_ACTION_MSG_GAS_INITIAL_RSP, index, Elem->Msg[26]);
}

void P2pPeerGASIntialRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = P2pElemPort(pAd, Elem);
    if (pPort == nullptr || pAd->pP2pCtrll == nullptr || Elem->MsgLen < kHdr) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pPeer  PeerGASIntialRspAction = %d, \n", Elem->MsgLen);
    // Traces whole groups of ten bytes only: of a 52-byte frame the last two are not shown.
    for (ULONG i = 0; i + 10 <= Elem->MsgLen; i += 10) {
        const UCHAR* p = Elem->Msg + i;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, ": %x %x %x %x %x %x %x %x %x %x \n", p[0], p[1], p[2], p[3], p[4],
                 p[5], p[6], p[7], p[8], p[9]);
    }
    // An answer comes only from a peer that was asked: an unknown sender takes no slot.
    const UCHAR index = FindSender(pAd, Elem, false);
    if (index >= kNoPeer) return;
    // The result is not needed here, since the parser has already recorded the outcome in the
    // peer's entry.
    P2PParseServiceDiscoRsp(pAd, pPort, &pAd->pP2pCtrll->P2PTable.Client[index], index, Elem->Msg, Elem->MsgLen,
                            pPort->P2PCfg.ServiceTransac);
}

void P2pPeerGASComebackReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = P2pElemPort(pAd, Elem);
    if (pPort == nullptr || pAd->pP2pCtrll == nullptr || Elem->MsgLen < kHdr + 3) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "p2p  PeerGASComebackReqAction = %d, \n", Elem->MsgLen);
    const UCHAR index = FindSender(pAd, Elem, true);
    if (index >= kNoPeer) return;
    // Unlike an initial request, a comeback request that fails its check gets no answer.
    if (P2PParseComebackReq(pAd, Elem->Msg, Elem->MsgLen))
        QueueGas(pAd, pPort, P2P_ACTION_MSG_GAS_COMEBACK_RSP, index, Elem->Msg[26]);
}

void P2pPeerGASComebackRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = P2pElemPort(pAd, Elem);
    if (pPort == nullptr || pAd->pP2pCtrll == nullptr || Elem->MsgLen < kHdr) return;
    const UCHAR index = FindSender(pAd, Elem, false);
    if (index >= kNoPeer) return;
    // The comeback response is matched against GeneralToken, which P2PParseServiceDiscoRsp took
    // from the response that asked for the delay. The length test below has to stay first, as it
    // covers the read of byte 26.
    P2P_CLIENT_ENTRY& e = pAd->pP2pCtrll->P2PTable.Client[index];
    // Only the answer to this device's comeback request counts: it repeats that request's token.
    if (Elem->MsgLen <= 26 || !AnswersOwnQuery(e, P2PSTATE_SERVICE_COMEBACK_COMMAND, e.GeneralToken, Elem->Msg[26])) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "P2PParseComebackRsp = no query of ours answered. Return \n");
        return;
    }
    // With more fragments to come, the entry stays in the comeback state and ServiceDiscoIndex
    // points to it. Otherwise the query ends here.
    if (P2PParseComebackRsp(pAd, &e.P2pClientState, Elem->Msg, Elem->MsgLen))
        pPort->P2PCfg.ServiceDiscoIndex = index;
    else
        EndQuery(e);
}

// ---- machine 17, messages 8 to 11 ---------------------------------------------------------------------------

void P2pActionGasIntialReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    if (!GasMsgOk(pAd, Elem)) return;
    P2P_CFG& c = P2pElemPort(pAd, Elem)->P2PCfg;
    // Every request carries a non-zero token.
    if (c.Token == 0) c.Token = 1;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pActionGasIntialReqAction.Token = %d\n", c.Token);
    // Each query gets a new transaction ID, which wraps from 255 to 0. It is stored in the port
    // because the body below takes it from there.
    c.ServiceTransac = static_cast<UCHAR>(c.ServiceTransac + 1);
    // The peer waits for the answer to this query, with its token, for a while.
    const UCHAR idx = Elem->Msg[0];
    if (idx < MAX_P2P_GROUP_SIZE && pAd->pP2pCtrll != nullptr) {
        P2P_CLIENT_ENTRY& e = pAd->pP2pCtrll->P2PTable.Client[idx];
        // The token is recorded before the frame is sent, so that an answer finds it in place. The
        // peer's state is not set here: it must be P2PSTATE_SERVICE_DISCO_COMMAND by the time the
        // answer arrives, or the answer is dropped.
        e.ServiceToken = c.Token;
        e.ConfigTimeOut = kServiceAnswerWait;
        // Takes the index only if it names no valid entry yet, so a second query does not displace
        // the peer already being followed.
        if (c.ServiceDiscoIndex >= MAX_P2P_GROUP_SIZE) c.ServiceDiscoIndex = idx;
    }
    // The length fields count what follows them and have to be changed together with the body: 14
    // covers the bytes from the first 0xDD to the end, 10 those from the OUI on, and 2 the
    // protocol and transaction ID.
    const UCHAR body[23] = {kCategoryPublic,
                            kGasInitialReq,
                            c.Token,
                            kAdvProtoElement,
                            2,
                            0,
                            0,
                            14,
                            0,
                            kAnqpVendor,
                            kAnqpVendor,
                            10,
                            0,
                            kWfaP2p[0],
                            kWfaP2p[1],
                            kWfaP2p[2],
                            kWfaP2p[3],
                            1,
                            0,
                            2,
                            0,
                            0,
                            c.ServiceTransac};
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Use Token = %d. \n", c.Token);
    SendGas(pAd, Elem, true, body, sizeof(body), "P2pActionGasIntialReqAction.  TO %x %x %x %x %x %x. \n");
}

void P2pActionGasIntialRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    if (!GasMsgOk(pAd, Elem)) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pActionGasIntialRspAction. \n");
    PPORT pPort = P2pElemPort(pAd, Elem);
    const P2P_CFG& c = pPort->P2PCfg;
    // Status 0, no comeback delay, and one service response TLV (protocol 0, the transaction ID, status
    // 0 success, no data).
    const UCHAR body[28] = {kCategoryPublic,
                            kGasInitialRsp,
                            AnswerToken(Elem, pPort),
                            0,
                            0,
                            0,
                            0,
                            kAdvProtoElement,
                            2,
                            0,
                            0,
                            15,
                            0,
                            kAnqpVendor,
                            kAnqpVendor,
                            11,
                            0,
                            kWfaP2p[0],
                            kWfaP2p[1],
                            kWfaP2p[2],
                            kWfaP2p[3],
                            1,
                            0,
                            3,
                            0,
                            0,
                            c.ServiceTransac,
                            0};
    SendGas(pAd, Elem, false, body, sizeof(body), "P2pActionGasIntialRspAction.  TO %x %x %x %x %x %x. \n");
}

void P2pActionGasComebackReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    if (!GasMsgOk(pAd, Elem)) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pActionGasComebackReqAction. \n");
    PPORT pPort = P2pElemPort(pAd, Elem);
    // The comeback request repeats the token of the response that asked for it.
    const UCHAR idx = Elem->Msg[0];
    // The port's token is only a fallback for an index outside the table.
    UCHAR token = pPort->P2PCfg.Token;
    if (idx < MAX_P2P_GROUP_SIZE && pAd->pP2pCtrll != nullptr)
        token = pAd->pP2pCtrll->P2PTable.Client[idx].GeneralToken;
    const UCHAR body[3] = {kCategoryPublic, kGasComebackReq, token};
    SendGas(pAd, Elem, false, body, sizeof(body), "P2pActionGasComebackReqAction.  TO %x %x %x %x %x %x. \n");
}

// With the fragment byte at 0, P2PParseComebackRsp on a receiving side finds no more fragments, so
// the exchange ends with this frame.
void P2pActionGasComebackRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    if (!GasMsgOk(pAd, Elem)) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pActionGasComebackRspAction. \n");
    PPORT pPort = P2pElemPort(pAd, Elem);
    // Status 0, fragment 0 with no more to follow, no delay, the advertisement protocol and an empty query
    // response: this side never holds an answer back.
    const UCHAR body[15] = {
        kCategoryPublic, kGasComebackRsp, AnswerToken(Elem, pPort), 0, 0, 0, 0, 0, kAdvProtoElement, 2, 0, 0, 0, 0};
    SendGas(pAd, Elem, false, body, sizeof(body), "P2pActionGasComebackRspAction.  TO %x %x %x %x %x %x. \n");
}

// ---- queueing ----------------------------------------------------------------------------------------------

namespace {
// Passes no token, because the functions that build the two requests choose it themselves. An
// index outside the table is dropped without notice.
void QueueRequest(PADAPTER pAd, PPORT pPort, UCHAR Index, ULONG Msg) {
    if (pAd == nullptr || pPort == nullptr || pAd->pP2pCtrll == nullptr || Index >= MAX_P2P_GROUP_SIZE) return;
    P2pActionEnqueue(pAd, pPort, Msg, Index, pAd->pP2pCtrll->P2PTable.Client[Index].DevAddr, nullptr);
}
}  // namespace

// pAddr is used for the trace only; the frame goes to the device address in the entry at Index.
// The caller must see to it that both name the same peer.
void P2pActionSendServiceReqCmd(PADAPTER pAd, PPORT pPort, UCHAR Index, const UCHAR* pAddr) {
    if (pAddr != nullptr) TraceAddr("P2pActionSendServiceReqCmd = %x %x %x %x %x %x  \n", pAddr);
    QueueRequest(pAd, pPort, Index, P2P_ACTION_MSG_GAS_INITIAL_REQ);
}

// Meant for a peer whose response carried a delay: the token sent is the GeneralToken stored at
// that time, so Index must be that peer's entry.
void P2pActionSendComebackReq(PADAPTER pAd, PPORT pPort, UCHAR Index, const UCHAR* pAddr) {
    if (pAddr != nullptr) TraceAddr("P2pActionSendComebackReq = %x %x %x %x %x %x  \n", pAddr);
    QueueRequest(pAd, pPort, Index, P2P_ACTION_MSG_GAS_COMEBACK_REQ);
}
