// The Wi-Fi Direct action machine (MLME machine 17): the vendor action frames of Wi-Fi Direct (Presence
// Request and Response, Notice of Absence, GO Discoverability Request), the one-time absence a group owner
// announces before it scans off its channel, and the common action-frame sender.
#include "driver/frame/ndis_common.h"
#include "driver/frame/port.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/mlme.h"
#include "driver/mlme/sync.h"
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/p2p/p2p_table.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/op_mode.h"
#include "driver/sta/sta_services.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kFileNumber = 131;
// Length of the 802.11 management header. Frames built here start with this many bytes and
// received ones are parsed from this offset, so body offsets agree in both directions.
constexpr ULONG kHdr = 24;
constexpr UCHAR kCategoryVendor = 0x7F;
// OUI 50 6F 9A with type 09. The same four bytes mark both the vendor action body and the P2P
// element inside it, so a Presence Request carries them twice.
constexpr UCHAR kWfaP2p[4] = {0x50, 0x6F, 0x9A, 0x09};
constexpr UCHAR kAttrStatus = 0;
constexpr UCHAR kAttrNoA = 12;
constexpr UCHAR kStatusInvalidParams = 4;
constexpr UCHAR kMaxWcid = 32;
// In microseconds, as a Notice of Absence descriptor carries them: 51200 is 50 time units of 1024
// and the interval below is 100, so the requested absence covers half of each interval.
constexpr ULONG kPresenceDuration = 51200;
constexpr ULONG kPresenceInterval = 102400;

// Stores byte by byte, so p needs no alignment; the descriptor fields start at odd places in a
// frame. 51200 (0x0000C800) becomes 00 C8 00 00.
void PutLe32(PUCHAR p, ULONG v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<UCHAR>(v >> (8 * i));
}

// Each byte is widened to ULONG before its shift; a top byte of 0x80 or more would otherwise be
// shifted into the sign bit of an int.
ULONG GetLe32(const UCHAR* p) {
    return static_cast<ULONG>(p[0]) | (static_cast<ULONG>(p[1]) << 8) | (static_cast<ULONG>(p[2]) << 16) |
           (static_cast<ULONG>(p[3]) << 24);
}

void NoEntryTrace(const char* fn, int line, UCHAR wcid) {
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "%s(), Line:%d, Mac Entry is NULL  Wcid = %d\n", fn, line, wcid);
}

}  // namespace

// Gives the port a queued message belongs to, or nullptr for a null argument, a port number out of
// range or an empty slot. A non-null result also proves that Elem is not null, and the handlers
// below rely on that when they read Elem right after this call.
PPORT P2pElemPort(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    if (pAd == nullptr || Elem == nullptr || Elem->PortNumber >= MAX_NUM_OF_PORTS) return nullptr;
    return pAd->PortList[Elem->PortNumber];
}

// Packs the message the send handlers unpack: byte 0 the index, bytes 1 to 6 the destination
// address, byte 7 the token. The index is a station's wcid for the presence messages and a client
// table index for the discoverability request. pAddr must not be null; a null pToken selects the
// message length without a token.
void P2pActionEnqueue(PADAPTER pAd, PPORT pPort, ULONG Msg, UCHAR Index, const UCHAR* pAddr, const UCHAR* pToken) {
    UCHAR m[P2P_GAS_MSG_LEN];
    m[0] = Index;
    PlatformMoveMemory(m + 1, pAddr, MAC_ADDR_LEN);
    m[7] = pToken != nullptr ? *pToken : 0;
    const UCHAR n = pPort->P2PCfg.PortNumber;
    // The message goes to the port named by P2PCfg.PortNumber; if that number is out of range or
    // its slot is empty, the caller's own port takes it.
    PPORT pTarget = n < MAX_NUM_OF_PORTS && pAd->PortList[n] != nullptr ? pAd->PortList[n] : pPort;
    MlmeEnqueue(pAd, pTarget, MLME_MACHINE_P2P_ACTION, Msg, pToken != nullptr ? P2P_GAS_MSG_LEN : P2P_ACTION_MSG_LEN,
                m);
}

// Advances the stored token and returns it, skipping 0: 254 gives 255, and 255 wraps to 0 and is
// moved on to 1. Without a stored token the answer is 1.
UCHAR P2pNextDialogToken(PUCHAR pToken) {
    if (pToken == nullptr) return 1;
    *pToken = static_cast<UCHAR>(*pToken + 1);
    if (*pToken == 0) *pToken = 1;
    return *pToken;
}

// Builds and sends one Wi-Fi Direct action frame to the address in bytes 1 to 6 of the queued
// message. The frame is the 24-byte header, 7 fixed bytes and the optional elements, so a Presence
// Request with its 24-byte element is 55 bytes long. When the port is gone, the message too short
// or no buffer is available, nothing is sent and the caller is not told.
void P2pSendActionFrame(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem, UCHAR Subtype, UCHAR Token, const UCHAR* pElements,
                        UCHAR ElementLen) {
    PPORT pPort = P2pElemPort(pAd, Elem);
    if (pPort == nullptr || Elem->MsgLen < P2P_ACTION_MSG_LEN) return;
    PVOID p = nullptr;
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kFileNumber, __LINE__), &p) != NDIS_STATUS_SUCCESS) return;
    PUCHAR pFrame = static_cast<PUCHAR>(p);
    const UCHAR* pDa = Elem->Msg + 1;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "TO= %x %x %x %x %x %x  \n", pDa[0], pDa[1], pDa[2], pDa[3], pDa[4],
             pDa[5]);
    const UCHAR* b = pPort->PortCfg.Bssid;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " Bssid= %x %x %x %x %x %x  \n", b[0], b[1], b[2], b[3], b[4],
             b[5]);
    UCHAR hdr[kHdr];
    ActionFrameHeaderInit(pAd, pPort, hdr, pDa, b);
    UCHAR fixed[7] = {kCategoryVendor, kWfaP2p[0], kWfaP2p[1], kWfaP2p[2], kWfaP2p[3], Subtype, Token};
    ULONG len = 0;
    MlmeBuildOutgoingFrame(pFrame, &len, kHdr, hdr, sizeof(fixed), fixed, MLME_END_OF_ARGS);
    if (ElementLen != 0 && pElements != nullptr) {
        ULONG more = 0;
        // The builder reports the length of its own piece only, so the elements get a separate
        // count that is then added to the total. Passing len again would lose the 31 bytes already
        // built.
        MlmeBuildOutgoingFrame(pFrame + len, &more, static_cast<ULONG>(ElementLen), pElements, MLME_END_OF_ARGS);
        len += more;
    }
    NdisCommonMiniportMMRequest(pAd, pFrame, len, 0);  // the management ring keeps a copy of its own
    // The buffer belongs to this function from the allocation on, and this is the one place that
    // gives it back. Any return added in between must free it too.
    MlmeFreeMemory(pAd, pFrame);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "Common P2P ACT request.   FrameLen = %d.  \n", len);
}

// Queues a Presence Request to P2PCfg.Bssid. The handler picks the peer entry by role when the
// message is served, so it does not depend on Wcid still being current by then.
void P2pEnqueuePresenceReq(PADAPTER pAd, PPORT pPort, UCHAR Wcid) {
    if (pAd == nullptr || pPort == nullptr) return;
    P2pActionEnqueue(pAd, pPort, P2P_ACTION_MSG_SEND_PRESENCE_REQ, Wcid, pPort->P2PCfg.Bssid, nullptr);
}

// Asks the group owner for a periodic absence. The peer entry comes from port 0's table, by
// default the one in the access-point role; in concurrent mode a group-owner entry that is valid
// as a client takes precedence. The frame itself leaves from the port of the queued message.
void P2pActionPresReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    if (pAd == nullptr || Elem == nullptr) return;
    PPORT pPort = pAd->PortList[0];
    if (pPort == nullptr) return;
    PMAC_TAB_ENTRY pGo = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_P2P_GO);
    UCHAR wcid = MacTabGetWcidByRole(pPort, ROLE_WLANIDX_AP);
    if (pAd->OpMode == OPMODE_STA_P2P_CONCURRENT && pGo != nullptr && pGo->ValidAsCLI) wcid = pGo->wcid;
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, wcid);
    if (pEntry == nullptr) {
        NoEntryTrace(__func__, __LINE__, wcid);
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pActionPresReqAction. \n");
    // One step per request, never onto 0.
    const UCHAR token = P2pNextDialogToken(&pEntry->P2pInfo.PresenceToken);
    // The schedule on this port is set to the same values the frame asks for, with a start time of
    // 0, before the request is sent and without waiting for an answer.
    P2P_NOA_SCHEDULE& s = pPort->P2PCfg.GONoASchedule;
    s.Count = 1;
    s.StartTime = 0;
    s.Duration = kPresenceDuration;
    s.Interval = kPresenceInterval;
    // Element length 22 is 4 bytes of OUI and type, 3 of attribute header and 15 of attribute.
    // Those 15 are the index (the token), a CT window of 0, a count of 1 and the three 32-bit
    // fields written below at offsets 12, 16 and 20, in the order duration, interval, start time.
    UCHAR ie[24] = {0xDD, 22, kWfaP2p[0], kWfaP2p[1], kWfaP2p[2], kWfaP2p[3], kAttrNoA, 15, 0, token, 0, 1};
    PutLe32(ie + 12, kPresenceDuration);
    PutLe32(ie + 16, kPresenceInterval);
    PutLe32(ie + 20, 0);
    P2pSendActionFrame(pAd, Elem, P2P_VENDOR_PRESENCE_REQ, token, ie, sizeof(ie));
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2P- Presence request sent. \n");
}

// Answers the request that P2pActionPeerPresReqAction stored in the station's entry: the
// descriptor count decides between acceptance and refusal, and NoAToken returns the requester's
// dialog token. The wcid in byte 0 of the message leads back to that entry.
void P2pActionPresRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = P2pElemPort(pAd, Elem);
    if (pPort == nullptr || Elem->MsgLen < P2P_ACTION_MSG_LEN) return;
    const UCHAR wcid = Elem->Msg[0];
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, wcid);
    if (pEntry == nullptr) {
        NoEntryTrace(__func__, __LINE__, wcid);
        return;
    }
    if (wcid >= kMaxWcid) return;
    MAC_TAB_P2P_INFO& g = pEntry->P2pInfo;
    // DD, length, 50 6F 9A 09, Status (ID 0, length 1, status); when accepted, Notice of Absence (ID 12,
    // length 2, index, CT window).
    UCHAR ie[15] = {0xDD, 8, kWfaP2p[0], kWfaP2p[1], kWfaP2p[2], kWfaP2p[3], kAttrStatus, 1, 0, 0};
    // A count of 1 or 2 is accepted. Any other count, including the 0 left by a request without a
    // full descriptor, falls through to the refusal.
    if (g.NoADesc[0].Count == 1 || g.NoADesc[0].Count == 2) {
        // The element grows from 10 to 15 bytes by the 5-byte Notice of Absence attribute, so its
        // length byte goes from 8 to 13, two less than the array.
        ie[1] = 13;
        ie[10] = kAttrNoA;
        ie[11] = 2;
        ie[12] = 0;
        ie[13] = g.NoAToken;
        ie[14] = pPort->P2PCfg.CTWindows;
        P2pSendActionFrame(pAd, Elem, P2P_VENDOR_PRESENCE_RSP, g.NoAToken, ie, sizeof(ie));
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2P- Presence Response sent. \n");
        pPort->P2PCfg.GONoAScheduleValid = 1;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pActionPresRspAction: Update NoA Schedual on GO!\n");
        return;
    }
    // The refusal sends just the first 10 bytes, up to the status; the length byte still holds the
    // 8 set above, which matches them.
    ie[9] = kStatusInvalidParams;
    P2pSendActionFrame(pAd, Elem, P2P_VENDOR_PRESENCE_RSP, g.NoAToken, ie, 10);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2P- Presence Response sent with error. \n");
}

void P2pActionGoDiscoverReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    if (P2pElemPort(pAd, Elem) == nullptr || Elem->MsgLen < P2P_ACTION_MSG_LEN) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2P- GO DISCOVERY request. \n");
    const UCHAR index = Elem->Msg[0];
    // An index outside the client table, or a missing table, skips the bookkeeping only; the frame
    // is still sent. For a valid index the client is put into the waiting state and its counter
    // cleared before the frame goes out.
    if (index < MAX_P2P_GROUP_SIZE && pAd->pP2pCtrll != nullptr) {
        P2P_CLIENT_ENTRY& c = pAd->pP2pCtrll->P2PTable.Client[index];
        c.P2pClientState = P2PSTATE_WAIT_GO_DISCO_ACK;
        c.GoDiscoCount = 0;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2P- Client[%d] State %s  \n", index,
                 P2pDecodeClientState(c.P2pClientState));
    }
    // The token is 0 and there are no elements, so this frame ends after the 7 fixed bytes, 31
    // bytes in all.
    P2pSendActionFrame(pAd, Elem, P2P_VENDOR_GO_DISCOVERABILITY_REQ, 0, nullptr, 0);
}

// The received frames: Elem->Msg is the frame from its 802.11 header; offsets below count from the
// category byte (c = Msg + 24).
void P2pActionPeerNoaAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = P2pElemPort(pAd, Elem);
    if (pPort == nullptr) return;
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, Elem->Wcid);
    if (pEntry == nullptr) {
        NoEntryTrace(__func__, __LINE__, Elem->Wcid);
        return;
    }
    P2P_CFG& cfg = pPort->P2PCfg;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pActionPeerNoaAction  %s. \n",
             P2pDecodeState(static_cast<UCHAR>(cfg.P2PConnectState)));
    // At least 31 bytes are needed: the header and the 7 fixed bytes through the token at c[6],
    // which the next trace already reads.
    if (Elem->MsgLen < kHdr + 7) return;
    const UCHAR* c = Elem->Msg + kHdr;
    const ULONG n = Elem->MsgLen - kHdr;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "Category = %d. Subtype = %d. Token = %d.\n", c[0], c[5], c[6]);
    // Only a port operating as a client follows a group owner's absence; in any other state the
    // notice is dropped before anything is stored.
    if (cfg.P2PConnectState != P2P_I_AM_CLIENT_OP) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pActionPeerNoaAction return %s. \n",
                 P2pDecodeState(static_cast<UCHAR>(cfg.P2PConnectState)));
        return;
    }
    if (Elem->Wcid >= kMaxWcid) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pActionPeerNoaAction Elem->Wcid %d.  return.\n", Elem->Wcid);
        return;
    }
    cfg.NoAGoWcid = Elem->Wcid;
    MAC_TAB_P2P_INFO& g = pEntry->P2pInfo;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pActionPeerNoaAction Current  NoAToken = %d. \n", g.NoAToken);
    // The frame carries a P2P element (DD, length, 50 6F 9A 09) whose first attribute is the Notice of
    // Absence; the attribute is read within the element's own length.
    if (c[6] == g.NoAToken || n < 7 + 6 + 3 || c[7] != 0xDD || !PlatformEqualMemory(c + 9, kWfaP2p, 4) ||
        c[13] != kAttrNoA)
        return;
    const ULONG ieEnd = 9 + static_cast<ULONG>(c[8]);
    if (ieEnd > n) return;
    const ULONG attrLen = ieEnd - 13;
    if (attrLen >= 5) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pActionPeerNoaAction  CTWindow = %d. \n", c[17]);
        g.CTWindow = c[17];
    }
    // Remembering the token makes a repeat of the same notice stop at the compare above. A frame
    // dropped by the checks before this point leaves the stored token as it was.
    g.NoAToken = c[6];
    P2pUpdateNoASchedule(pAd, pPort, pEntry, c + 13, attrLen);
}

// Stores a station's request in its table entry and queues the answer instead of sending it here.
// P2pActionPresRspAction later reads the descriptor count and the token back from the entry, so
// both must be written before the message is queued.
void P2pActionPeerPresReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = P2pElemPort(pAd, Elem);
    if (pPort == nullptr) return;
    if (Elem->Wcid >= kMaxWcid)
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "P2pActionPeerPresReqAction. unknown Elem->Wcid  = %d \n",
                 Elem->Wcid);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pActionPeerPresReqAction. Send back to Elem->Wcid  = %d \n",
             Elem->Wcid);
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, Elem->Wcid);
    if (pEntry == nullptr) {
        NoEntryTrace(__func__, __LINE__, Elem->Wcid);
        return;
    }
    MAC_TAB_P2P_INFO& g = pEntry->P2pInfo;
    if (Elem->MsgLen < kHdr + 7) return;
    const UCHAR* c = Elem->Msg + kHdr;
    const ULONG n = Elem->MsgLen - kHdr;
    // A request whose element holds a whole NoA descriptor (through offset 30) gives its descriptor; any
    // other leaves a count of 0, which the response refuses with status 4.
    g.NoADesc[0].Count = 0;
    // The descriptor's last field is 4 bytes at offset 27, hence the 31. The element must reach
    // that far by its own length (9 + 22 = 31 at the least) and must also end within the frame.
    // These tests come first, so the later compares and reads stay inside the buffer.
    if (n >= 31 && c[7] == 0xDD && 9u + c[8] >= 31u && 9u + c[8] <= n && PlatformEqualMemory(c + 9, kWfaP2p, 4) &&
        c[13] == kAttrNoA) {
        g.NoADesc[0].Count = c[18];
        g.NoADesc[0].Duration = GetLe32(c + 19);
        g.NoADesc[0].Interval = GetLe32(c + 23);
        g.NoADesc[0].StartTime = GetLe32(c + 27);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " pP2pEntry->NoADesc[0].Count = %d, \n", g.NoADesc[0].Count);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " pP2pEntry->NoADesc[0].Duration = %d, \n", g.NoADesc[0].Duration);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " pP2pEntry->NoADesc[0].Interval = %d, \n", g.NoADesc[0].Interval);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " pP2pEntry->NoADesc[0].StartTime = %d, \n",
             g.NoADesc[0].StartTime);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " pFrame->Token  = %d \n", c[6]);
    g.NoAToken = c[6];
    P2pActionEnqueue(pAd, pPort, P2P_ACTION_MSG_SEND_PRESENCE_RSP, Elem->Wcid, pEntry->Addr, nullptr);
}

// The answer changes no state: the schedule was already set when the request was sent.
void P2pActionPeerPresRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    (void)pAd;
    (void)Elem;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pActionPeerPresRspAction.\n");
}

void P2pActionPeerGoDiscoverAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pActionPeerGoDiscoverAction.");
    if (Elem == nullptr) return;
    // Traces the frame in groups of nine bytes; a shorter rest is not printed. Of 31 bytes, the
    // groups at 0, 9 and 18 are shown and the last 4 are left out.
    for (ULONG i = 0; i + 9 <= Elem->MsgLen; i += 9) {
        const UCHAR* p = Elem->Msg + i;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, ": %x %x %x %x %x %x %x %x %x \n", p[0], p[1], p[2], p[3], p[4],
                 p[5], p[6], p[7], p[8]);
    }
}

// The machine has a single working state, 0, so the message number alone selects the handler. A
// message without a handler of its own goes to MlmeNullAction.
void P2pActionStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]) {
    (void)pAd;
    if (S == nullptr || Trans == nullptr) return;
    MlmeStateMachineInit(S, Trans, MAX_P2P_ACTION_STATE, MAX_P2P_ACTION_MSG, MlmeNullAction, 0, 0);
    MlmeStateMachineSetAction(S, 0, P2P_ACTION_MSG_PEER_NOA, P2pActionPeerNoaAction);
    MlmeStateMachineSetAction(S, 0, P2P_ACTION_MSG_PEER_PRESENCE_REQ, P2pActionPeerPresReqAction);
    MlmeStateMachineSetAction(S, 0, P2P_ACTION_MSG_PEER_PRESENCE_RSP, P2pActionPeerPresRspAction);
    MlmeStateMachineSetAction(S, 0, P2P_ACTION_MSG_PEER_GO_DISCOVER, P2pActionPeerGoDiscoverAction);
    MlmeStateMachineSetAction(S, 0, P2P_ACTION_MSG_SEND_PRESENCE_REQ, P2pActionPresReqAction);
    MlmeStateMachineSetAction(S, 0, P2P_ACTION_MSG_SEND_PRESENCE_RSP, P2pActionPresRspAction);
    MlmeStateMachineSetAction(S, 0, P2P_ACTION_MSG_SEND_GO_DISCOVER, P2pActionGoDiscoverReqAction);
    MlmeStateMachineSetAction(S, 0, P2P_ACTION_MSG_GAS_INITIAL_REQ, P2pActionGasIntialReqAction);
    MlmeStateMachineSetAction(S, 0, P2P_ACTION_MSG_GAS_INITIAL_RSP, P2pActionGasIntialRspAction);
    MlmeStateMachineSetAction(S, 0, P2P_ACTION_MSG_GAS_COMEBACK_REQ, P2pActionGasComebackReqAction);
    MlmeStateMachineSetAction(S, 0, P2P_ACTION_MSG_GAS_COMEBACK_RSP, P2pActionGasComebackRspAction);
}

// ---- the one-time absence of a group owner that scans ---------------------------------------------------

void P2pActionOneTimeNoAOffChannel(PADAPTER pAd, PPORT pPort, ULONG Duration) {
    if (pAd == nullptr || pPort == nullptr) return;
    P2P_NOA_SCHEDULE& s = pPort->P2PCfg.GONoASchedule;
    s.Count = 1;
    // Duration counts units of 1024 microseconds: 557 becomes 570368. A value of 0 keeps the
    // duration the schedule already has.
    if (Duration != 0) s.Duration = Duration * 1024;
    s.Interval = s.Duration;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pActionOneTimeNoAOffChannel  Duration %d    \n", s.Duration);
    P2pGOStartNoA(pAd, pPort, TRUE);
}

// Works out how long one stretch of the scan keeps the group owner away. The verdict is in
// *pAllowed, not in the result: without a scan request the answer is 0 but allowed, and
// P2pActionOneTimeNoAOffChannel then keeps its earlier duration.
ULONG P2pOneTimeNoADuration(PADAPTER pAd, PPORT pPort, const UCHAR* pScanRequest, BOOLEAN* pAllowed) {
    *pAllowed = FALSE;
    const ULONG listNum = pAd->HwCfg.ChannelListNum;
    // Long channel lists and concurrent mode count as 3 channels, a shorter list in full; the
    // stretch below can only lower this number.
    ULONG n = (listNum > 15 || pAd->OpMode == OPMODE_STA_P2P_CONCURRENT) ? 3 : listNum;
    // The scan of a running group owner comes back to its channel between stretches of channels, and each
    // stretch leaves inside an absence of its own: the absence is sized for one stretch.
    if (pScanRequest != nullptr) {
        const ULONG stretch = MlmeSyncChannelsBetweenReturns(pPort, pScanRequest[7]);
        if (n > stretch) n = stretch;
    }
    const P2P_CFG& c = pPort->P2PCfg;
    const ULONG ctl = pPort->CommonCfg.P2pControl;
    // Refused unless the port has reached the operating group-owner state, P2pConfigMode is below
    // 32 and control bit 0x100 is set. With more than 15 channels, a further bit chosen by the
    // operating mode is needed as well.
    if (c.P2PConnectState < P2P_I_AM_GO_OP || c.P2pConfigMode >= 32 || (ctl & 0x100) == 0) return 0;
    if (listNum > 15 && (ctl & 0x400) == 0 && pAd->OpMode == OPMODE_STA_P2P_CONCURRENT) return 0;
    if (listNum > 15 && (ctl & 0x200) == 0 && pAd->OpMode == OPMODE_STA) return 0;
    ULONG d = 0;
    if (pScanRequest != nullptr) {
        const UCHAR scanType = pScanRequest[7];
        if (scanType == SCAN_ACTIVE_FAST) return 0;
        const UCHAR phy = pPort->CommonCfg.PhyMode;
        if (scanType == SCAN_P2P) {
            d = c.P2pProprietary.ListenChanelCount >= 12 ? 90 * n : n * c.P2pCounter.ListenInterval * 100;
        } else if (phy == 3 || phy == 5 || phy == 10 || phy == 11) {
            // Example with n = 3: on channel 36 this gives 270, and the common part below adds 39
            // * 3 + 20 = 137, for 407 in all. On channel 6 it is 330 + 137 = 467.
            d = (pPort->Channel > 14 ? 90 : 110) * n;
        } else {
            d = 140 * n;
        }
        d += 39 * n + 20;
    }
    *pAllowed = TRUE;
    return d;
}

// Decides whether a scan has to wait for a one-time absence. TRUE means the absence is arranged
// and the request, if there is one, is kept in P2pScanReq. The copy takes the full size of that
// field, so a non-null pScanRequest must be readable for that many bytes.
BOOLEAN P2pActionMlmeCntlOidScanProc(PADAPTER pAd, PPORT pPort, PVOID pScanRequest) {
    if (pAd == nullptr || pPort == nullptr) return FALSE;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
             "P2pActionMlmeCntlOidScanProc   ==>ChannelListNum = %d.  channelno = %d.  \n", pAd->HwCfg.ChannelListNum,
             pPort->Channel);
    P2P_CFG& c = pPort->P2PCfg;
    const UCHAR* pReq = static_cast<const UCHAR*>(pScanRequest);
    if (c.bOneTimeNoAAnnounced) {
        // An absence announced before is kept as the clients know it: a new one in its place would leave the
        // owner present (and sending) inside the window they keep silent for. A request that comes while
        // that absence waits for its start takes its place there; otherwise the scan runs (and keeps to
        // the absences) without a new announcement now.
        if (pReq == nullptr || c.OneTimeNoAState != P2P_ONE_TIME_NOA_SCAN_REQUESTED) return FALSE;
        // Only the permission counts here. The computed duration is dropped, since the announced
        // absence keeps its length.
        BOOLEAN allowed = FALSE;
        (void)P2pOneTimeNoADuration(pAd, pPort, pReq, &allowed);
        if (!allowed) return FALSE;
        PlatformMoveMemory(c.P2pScanReq, pReq, sizeof(c.P2pScanReq));
        return TRUE;
    }
    PlatformZeroMemory(c.P2pScanReq, sizeof(c.P2pScanReq));
    BOOLEAN allowed = FALSE;
    const ULONG d = P2pOneTimeNoADuration(pAd, pPort, pReq, &allowed);
    if (!allowed) return FALSE;
    if (pReq != nullptr) PlatformMoveMemory(c.P2pScanReq, pReq, sizeof(c.P2pScanReq));
    // The order matters: the absence is set up first, then the state and flag are recorded, and
    // the beacon is updated last, when the new schedule is in place.
    P2pActionOneTimeNoAOffChannel(pAd, pPort, d);
    c.OneTimeNoAState = P2P_ONE_TIME_NOA_SCAN_REQUESTED;
    c.bOneTimeNoAScan = 1;
    GOUpdateBeaconFrame(pAd, pPort);
    return TRUE;
}
