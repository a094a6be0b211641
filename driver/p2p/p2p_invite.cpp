// Invitation: the request and response built and sent, both received, and the checks of a re-invocation of
// a persistent group and of an invitation to join a running one. Also the reader of the fields of a received
// P2P public action frame that invitation, provision discovery and device discoverability share. Runs in the
// MLME handler (receive) and in the callers of the builders; takes no lock of its own (the tables take theirs).
#include "driver/p2p/p2p_invite.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/softap/mac_table.h"
#include "driver/wps/wsc_ctrl.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kLocationFile = 0x2E;  // MLME buffer owner tag of this file
// Both frame builders clear this many bytes of the MLME buffer before writing to it, so a buffer
// handed out by MlmeAllocateMemoryEx must be at least this long.
constexpr ULONG kFrameBuf = 2048;
constexpr UCHAR kInviteReinvoke = 0x01;  // invitation flags bit 0: re-invoke a persistent group
constexpr UCHAR kReinvokeLockCount = 50;
// Loaded into StateCount when a re-invocation is first answered, and loaded again for each
// repeated request that arrives while the acknowledgement is still awaited.
constexpr UCHAR kReinvokeAckWait = 5;
constexpr UCHAR kRevokedConfigTimeOut = 25;
constexpr USHORT kExtListenPeriod = 1000;
constexpr USHORT kExtListenInterval = 4000;
constexpr UCHAR kSigmaModeMin = 32;  // P2pConfigMode of the test-bed family
constexpr UCHAR kErrorNoPersistent = 11;
constexpr UCHAR kEventClientFoundGroup = 3;
constexpr UCHAR kEventGoStarted = 5;

// A null element and a port number outside PortList both give nullptr, and so does an empty slot
// in the list, so the receive handlers need just one test of the result.
PPORT ElemPort(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    return Elem != nullptr && Elem->PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[Elem->PortNumber] : nullptr;
}

// Turns the result of a group table search or insert into a pointer. An index of
// MAX_P2P_GROUP_SIZE or more, as when nothing was found or the table is full, becomes nullptr. The
// caller must know that pP2pCtrll is set, because it is not tested here.
PP2P_CLIENT_ENTRY Peer(PADAPTER pAd, UCHAR Index) {
    return Index < MAX_P2P_GROUP_SIZE ? &pAd->pP2pCtrll->P2PTable.Client[Index] : nullptr;
}

bool SameAddr(const UCHAR* a, const UCHAR* b) { return PlatformEqualMemory(a, b, MAC_ADDR_LEN) != 0; }

ULONG PutAttr(PADAPTER pAd, PPORT pPort, UCHAR Id, const UCHAR* pIn, PUCHAR pOut) {
    return InsertP2PSubelmtTlv(pAd, pPort, Id, pIn, pOut);
}

// There is no list to pass in: the zero byte only fills the input parameter, and the content of
// the attribute comes from InsertP2PSubelmtTlv.
ULONG PutChannelList(PADAPTER pAd, PPORT pPort, PUCHAR pOut) {
    const UCHAR none = 0;
    return PutAttr(pAd, pPort, SUBID_P2P_CHANNEL_LIST, &none, pOut);
}

// Fills in the length byte of the P2P element, so it has to run after the last attribute is in
// place. The 34 is made up of the 32 bytes ahead of the element plus its ID and length bytes: a
// frame of 100 bytes gets a length of 66. The field is one byte wide, so End must stay at or below
// 289.
void CloseP2pIe(PUCHAR pOut, ULONG End) { pOut[P2P_ACTION_IE_OFFSET + 1] = static_cast<UCHAR>(End - 34); }

// The stored group's credential (SSID, the enrollee's address).
WSC_PROFILE StoredProfile(const P2P_PERSISTENT_ENTRY& e) {
    WSC_PROFILE p;
    static_assert(sizeof(p) == sizeof(e.Profile), "a persistent profile is one WPS credential");
    PlatformMoveMemory(&p, e.Profile, sizeof(p));
    // The length byte comes from the stored profile and is bounded in the copy, while the table
    // entry stays as it is. The SSID comparison and the trace output in P2pCheckInviteParm rely on
    // this bound.
    if (p.SSID.SsidLength > sizeof(p.SSID.Ssid)) p.SSID.SsidLength = sizeof(p.SSID.Ssid);
    return p;
}

// An event that P2pKeSetEvent cannot deliver now is marked as pending on the port instead of being
// dropped.
void RaiseEvent(PADAPTER pAd, PPORT pPort, UCHAR Event) {
    if (!P2pKeSetEvent(pAd, pPort, Event)) P2pSetPendingEvent(pPort, Event, TRUE);
}

void RaiseErrorCode(PADAPTER pAd, PPORT pPort, UCHAR Code) {
    // The code is stored before the event is raised, so that whoever the event wakes already finds
    // it.
    pPort->P2PCfg.ErrorCode = Code;
    RaiseEvent(pAd, pPort, static_cast<UCHAR>(P2P_EVENT_ERROR));
}

// A client of a re-invoked persistent group joins it with the stored credential: the utility is told at
// once, as when a client found its group (event 3), and connects. The Wi-Fi Direct standard has the
// re-invoked client join without more ado; the enrollee state alone led nowhere.
void JoinReinvokedGroup(PADAPTER pAd, PPORT pPort) {
    pPort->P2PCfg.P2PConnectState = P2P_DO_WPS_ENROLLEE;
    RaiseEvent(pAd, pPort, kEventClientFoundGroup);
}

// Whether a re-invoking request is the one this former owner has answered already (status 0, the group being
// set up for the peer or up): the same token from a peer still waiting for its answer's acknowledgement or
// joining.
bool AnswersRepeat(const P2P_CLIENT_ENTRY& e, UCHAR Token) {
    return e.DialogToken == Token &&
           (e.P2pClientState == P2PSTATE_WAIT_REVOKEINVITE_RSP_ACK || e.P2pClientState == P2PSTATE_CLIENT_WPS);
}

// A client that accepted the re-invocation of its stored group looks for the group before it joins: its owner
// brings the group up only once it has the answer, which may be lost (the owner then asks again, and is answered
// again). The group is looked for by the BSSID the request names (else the stored owner's address). The search
// is a negotiated client's, bounded by the owner's configuration time; the utility is told
// once the group is heard (event 3), as when a client found its group, and joins it with the stored credential.
void AwaitReinvokedGroup(PPORT pPort, const UCHAR* pGroupBssid, UCHAR GoConfigTime) {
    P2P_CFG& c = pPort->P2PCfg;
    auto& k = c.P2pCounter;
    // This must come after P2pCopyPerstEntryToCfg, which writes the stored owner's address to
    // c.Bssid when MyRule is 2. In the other order the stored address would replace the one the
    // request names. An all-zero address leaves the stored one in place.
    if (!P2pIsZeroAddr(pGroupBssid)) PlatformMoveMemory(c.Bssid, pGroupBssid, MAC_ADDR_LEN);
    c.P2PConnectState = P2P_DO_GO_NEG_DONE_CLIENT;
    c.PeerGoConfigTime = GoConfigTime;
    // The counters start again from zero so that time counted in an earlier negotiation does not
    // shorten this search.
    k.CounterAftrGoNego = 0;
    k.Counter100ms = 0;
    k.NextScanRound = 1;
}

}  // namespace

// P2pReceInviteReqAction asks this before it writes an invitation's BSSID and SSID into a port.
// One sign of a link is enough: a status flag, beaconing or a started group. A null port carries
// none.
BOOLEAN P2pPortCarriesLink(const PORT* pPort) {
    if (pPort == nullptr) return FALSE;
    constexpr ULONG kLinkBits = fOP_STATUS_INFRA_ON | fOP_STATUS_ADHOC_ON | fOP_STATUS_MEDIA_CONNECTED;
    return (pPort->OpStatusFlags & kLinkBits) != 0 || pPort->bBeaconing || pPort->bP2pGoStarted ? TRUE : FALSE;
}

// Requests pass the peer's address as pAddr3 and responses pass this device's own. The common
// header is written first, and then address 3 (offset 16 of the 802.11 header) and the subtype are
// put over it, so the order matters. Returns the offset at which the caller appends the next
// element.
ULONG P2pMakeActionHeader(PADAPTER pAd, PPORT pPort, const UCHAR* pDa, const UCHAR* pAddr3, UCHAR Subtype, UCHAR Token,
                          PUCHAR pOut) {
    ULONG n = 0;
    P2PMakePublicActionHeader(pAd, pPort, pDa, Token, pOut, &n);
    PlatformMoveMemory(pOut + 16, pAddr3, MAC_ADDR_LEN);
    pOut[P2P_ACTION_SUBTYPE_OFFSET] = Subtype;
    return n;
}

// Builds one vendor element that carries a single two-byte attribute, high byte first: AttrType
// 0x1012 with Value 4 is written as 10 12 00 02 00 04. The element's length byte is written as 0
// at first and filled in at the end, once the optional parts are known. Returns the size including
// the ID and length bytes.
ULONG P2pMakeActionWscIe(PADAPTER pAd, USHORT AttrType, USHORT Value, PUCHAR pOut) {
    ULONG n = 0;
    pOut[n++] = IE_P2P_VENDOR;
    pOut[n++] = 0;
    for (UCHAR b : P2P_WSC_OUI) pOut[n++] = b;
    const UCHAR version[] = {0x10, 0x4A, 0x00, 0x01, 0x10};
    for (UCHAR b : version) pOut[n++] = b;
    const UCHAR attr[] = {static_cast<UCHAR>(AttrType >> 8), static_cast<UCHAR>(AttrType), 0x00, 0x02,
                          static_cast<UCHAR>(Value >> 8),    static_cast<UCHAR>(Value)};
    for (UCHAR b : attr) pOut[n++] = b;
    // The same threshold makes P2pEnableDefaults choose WscVersion 2. The length 0x0006 in the
    // array counts the six bytes that follow it, the last being WSCVersion2, so a change to the
    // array has to change that length too.
    if (pAd->WSCVersion2 >= 0x20) {
        const UCHAR ext[] = {0x10, 0x49, 0x00, 0x06, 0x00, 0x37, 0x2A, 0x00, 0x01, pAd->WSCVersion2};
        for (UCHAR b : ext) pOut[n++] = b;
        if ((pAd->WSC20Testbed & 1) != 0) {
            const UCHAR test[] = {0x10, 0xFE, 0x00, 0x08, 'V', '5', '.', '7', 'T', 'E', 'S', 'T'};
            for (UCHAR b : test) pOut[n++] = b;
        }
    }
    // The length excludes the ID and length bytes themselves, hence the 2 taken off.
    pOut[1] = static_cast<UCHAR>(n - 2);
    return n;
}

// StatusAbsent lets the caller decide what a frame without a Status attribute means: the request
// handler passes success, the response handler a status that ends its processing early. The
// defaults are set before any length check, so f holds defined values even when FALSE is returned.
BOOLEAN P2pParseActionFields(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem, UCHAR StatusAbsent, P2P_ACTION_FIELDS* f) {
    PlatformZeroMemory(f, sizeof(*f));
    f->Dpid = P2P_DPID_NONE;
    f->Status = StatusAbsent;
    // A message length larger than the buffer is treated as 0 and so rejected by the next test,
    // not cut to size. A frame that ends exactly at the element offset is accepted, and its fields
    // keep their defaults.
    const ULONG len = Elem->MsgLen <= sizeof(Elem->Msg) ? Elem->MsgLen : 0;
    if (len < P2P_ACTION_IE_OFFSET) return FALSE;
    // Offset 10 of the 802.11 management header holds the transmitter address.
    PlatformMoveMemory(f->Addr2, Elem->Msg + 10, MAC_ADDR_LEN);
    f->Token = Elem->Msg[P2P_ACTION_TOKEN_OFFSET];
    P2pParseElementFields(pAd, Elem->Msg + P2P_ACTION_IE_OFFSET, len - P2P_ACTION_IE_OFFSET, f);
    return TRUE;
}

namespace {

void TakeConfigTimeout(PVOID Context, UCHAR Id, const UCHAR* pBody, ULONG BodyLength) {
    // The attribute holds two bytes, the group owner's time first and the client's second, in the
    // order the builders here write them. Only the first is kept, but an attribute shorter than
    // two bytes is ignored.
    if (Id == SUBID_P2P_CONFIG_TIMEOUT && BodyLength >= 2) *static_cast<PUCHAR>(Context) = pBody[0];
}

}  // namespace

// Walks the elements one after another, since the attribute may sit in any of them; if several
// carry it, the last one wins. A length byte of 10 makes a step of 12. Each step is at least 2, so
// the loop ends, and an element that runs past IeLen stops the walk. Returns 0 when no usable
// attribute is found.
UCHAR P2pReadGoConfigTime(const UCHAR* pIe, ULONG IeLen) {
    UCHAR t = 0;
    for (ULONG pos = 0; pIe != nullptr && pos + 2 <= IeLen;) {
        const ULONG size = 2u + pIe[pos + 1];
        if (pos + size > IeLen) break;
        P2pWalkAttributes(pIe + pos, size, TakeConfigTimeout, &t);
        pos += size;
    }
    return t;
}

// The caller must have set f to its defaults first, because nothing is cleared here and absent
// attributes leave their fields alone. The owner's configuration time is read separately, as
// P2pParseSubElmt has no output for it.
void P2pParseElementFields(PADAPTER pAd, const UCHAR* pIe, ULONG IeLen, P2P_ACTION_FIELDS* f) {
    if (pIe != nullptr && IeLen != 0) {
        f->GoConfigTime = P2pReadGoConfigTime(pIe, IeLen);
        P2pParseSubElmt(pAd, pIe, IeLen, FALSE, &f->Dpid, &f->GroupCap, &f->DevCap, f->DeviceName, &f->DeviceNameLen,
                        f->DevAddr, f->InterfaceAddr, f->GroupBssid, &f->SsidLen, f->Ssid, &f->ConfigMethods,
                        &f->WscConfigMethods, f->PrimaryType, &f->NumSecondary, f->SecondaryTypes, &f->ListenChannel,
                        &f->OpChannel, f->ChannelList, &f->GoIntent, &f->Status, &f->InviteFlags);
    }
    // These bounds also apply when nothing was parsed. The last channel byte is forced to zero so
    // that the list has an end, and the lengths are cut to their arrays because later code copies
    // SsidLen bytes without checking again.
    f->ChannelList[P2P_ACTION_CHANNEL_LIST_LEN - 1] = 0;
    if (f->SsidLen > sizeof(f->Ssid)) f->SsidLen = sizeof(f->Ssid);
    if (f->DeviceNameLen > sizeof(f->DeviceName)) f->DeviceNameLen = sizeof(f->DeviceName);
}

BOOLEAN P2pPerstIsMember(PADAPTER pAd, UCHAR Index, const UCHAR* pAddr) {
    if (pAd->pP2pCtrll == nullptr || Index >= MAX_P2P_TABLE_SIZE || pAddr == nullptr) return FALSE;
    const P2P_PERSISTENT_ENTRY& e = pAd->pP2pCtrll->PerstTab[Index];
    if (e.Valid != 1) return FALSE;
    // What identifies the other side depends on this device's role in the stored group: for a
    // former client it is the entry's address, for a former owner the enrollee address inside the
    // stored credential.
    if (e.MyRule == P2P_IS_CLIENT) return SameAddr(e.Addr, pAddr) ? TRUE : FALSE;
    const WSC_PROFILE p = StoredProfile(e);
    return SameAddr(p.MacAddr, pAddr) ? TRUE : FALSE;
}

// Sends one invitation and reports its size through pLength, which stays 0 when no buffer could be
// had. The result of the send is not passed on. Two things are left behind for
// P2pReceInviteRspAction: the token in the peer's entry and the flags in InvitationFlags.
void P2PMakeInviteReq(PADAPTER pAd, PPORT pPort, UCHAR MyRule, UCHAR InviteFlags, const UCHAR* pAddr,
                      const UCHAR* pAddr2, PULONG pLength) {
    (void)pAddr2;
    *pLength = 0;
    PUCHAR pFrame = nullptr;
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kLocationFile, __LINE__), reinterpret_cast<PVOID*>(&pFrame)) !=
            NDIS_STATUS_SUCCESS ||
        pFrame == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, " MlmeAllocateMemory  failf -  . \n");
        return;
    }
    PlatformZeroMemory(pFrame, kFrameBuf);
    P2P_CFG& c = pPort->P2PCfg;
    // The invited peer's entry keeps the token: only a response echoing it answers this request. A request sent
    // again while the first waits for its answer keeps that token.
    P2P_CLIENT_ENTRY* invited = Peer(pAd, P2pGroupTabSearch(pAd, pAddr));
    const bool again = invited != nullptr && invited->InviteWait != 0;
    const UCHAR token = again ? invited->DialogToken : P2pNextDialogToken(&c.Token);
    if (invited != nullptr) invited->DialogToken = token;
    ULONG n = P2pMakeActionHeader(pAd, pPort, pAddr, pAddr, P2P_INVITE_REQ, token, pFrame);
    UCHAR timeout[2] = {c.GoConfigTimeout, c.ClientConfigTimeout};
    // A group that is already up needs no time to get ready, so the time for the matching role is
    // sent as 0. The >= comparison relies on the numeric order of the connect states: reordering
    // them would change which ones count as running.
    if (c.GoIntent == P2P_GO_INTENT_AUTONOMOUS || c.P2PConnectState >= P2P_I_AM_GO_OP) timeout[0] = 0;
    if (c.P2PConnectState == P2P_I_AM_CLIENT_OP) timeout[1] = 0;
    n += PutAttr(pAd, pPort, SUBID_P2P_CONFIG_TIMEOUT, timeout, pFrame + n);
    // Kept because the response handler uses the flags of the request, not those of the answer, to
    // tell a re-invocation from an invitation into a running group.
    c.InvitationFlags = InviteFlags;
    n += PutAttr(pAd, pPort, SUBID_P2P_INVITE_FLAG, &InviteFlags, pFrame + n);
    // A connected client names the channel its port is on, an owner the channel of its group. A
    // device that is neither leaves the attribute out, since the owner chooses the channel.
    if (c.P2PConnectState == P2P_I_AM_CLIENT_OP) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2P - P2PMakeInviteReq  pPort->Channel = %d. \n",
                 pPort->Channel);
        n += PutAttr(pAd, pPort, SUBID_P2P_OP_CHANNEL, &pPort->Channel, pFrame + n);
    } else if (MyRule == P2P_IS_GO) {
        n += PutAttr(pAd, pPort, SUBID_P2P_OP_CHANNEL, &c.GroupOpChannel, pFrame + n);
    }
    // A former client that re-invokes a group cannot name a BSSID, as the owner has yet to bring
    // the group up. In the other cases a connected client gives its owner's BSSID and any other
    // device its own address.
    if (!(MyRule == P2P_IS_CLIENT && InviteFlags == kInviteReinvoke)) {
        const UCHAR* bssid = c.P2PConnectState == P2P_I_AM_CLIENT_OP ? c.Bssid : pPort->CurrentAddress;
        n += PutAttr(pAd, pPort, SUBID_P2P_GROUP_BSSID, bssid, pFrame + n);
    }
    n += PutChannelList(pAd, pPort, pFrame + n);
    n += PutAttr(pAd, pPort, SUBID_P2P_GROUP_ID, c.GoDevAddr, pFrame + n);
    n += PutAttr(pAd, pPort, SUBID_P2P_DEVICE_INFO, pPort->CurrentAddress, pFrame + n);
    CloseP2pIe(pFrame, n);
    NdisCommonMiniportMMRequest(pAd, pFrame, n, 0);
    *pLength = n;
    MlmeFreeMemory(pAd, pFrame);
}

// Token must be the one from the request, because the inviter drops an answer that does not echo
// it. pOpChannel and pBssid are read only for a successful answer as owner. Returns the allocation
// error or the result of the send, and the buffer is released in both outcomes of the send.
NDIS_STATUS P2PMakeInviteRsp(PADAPTER pAd, PPORT pPort, UCHAR MyRule, UCHAR Token, const UCHAR* pAddr,
                             const UCHAR* pBssid, const UCHAR* pOpChannel, const UCHAR* pStatus, PULONG pLength) {
    *pLength = 0;
    PUCHAR pFrame = nullptr;
    const NDIS_STATUS alloc =
        MlmeAllocateMemoryEx(pAd, MlmeLocation(kLocationFile, __LINE__), reinterpret_cast<PVOID*>(&pFrame));
    // A null buffer reported as success is turned into NDIS_STATUS_RESOURCES, so that the caller
    // never gets success for a frame that was not sent.
    if (alloc != NDIS_STATUS_SUCCESS || pFrame == nullptr)
        return alloc != NDIS_STATUS_SUCCESS ? alloc : NDIS_STATUS_RESOURCES;
    PlatformZeroMemory(pFrame, kFrameBuf);
    P2P_CFG& c = pPort->P2PCfg;
    ULONG n = P2pMakeActionHeader(pAd, pPort, pAddr, pPort->CurrentAddress, P2P_INVITE_RSP, Token, pFrame);
    n += PutAttr(pAd, pPort, SUBID_P2P_STATUS, pStatus, pFrame + n);
    const UCHAR timeout[2] = {c.GoConfigTimeout, c.ClientConfigTimeout};
    n += PutAttr(pAd, pPort, SUBID_P2P_CONFIG_TIMEOUT, timeout, pFrame + n);
    if (MyRule == P2P_IS_GO && *pStatus == P2PSTATUS_SUCCESS) {
        n += PutAttr(pAd, pPort, SUBID_P2P_OP_CHANNEL, pOpChannel, pFrame + n);
        n += PutAttr(pAd, pPort, SUBID_P2P_GROUP_BSSID, pBssid, pFrame + n);
    }
    n += PutChannelList(pAd, pPort, pFrame + n);
    CloseP2pIe(pFrame, n);
    const NDIS_STATUS sent = NdisCommonMiniportMMRequest(pAd, pFrame, n, 0);
    *pLength = n;
    MlmeFreeMemory(pAd, pFrame);
    return sent;
}

// The status starts as INVALID_PARM, so each early return refuses unless it sets something else.
// The channel check comes before the identity checks, which means an inviter without a common
// channel is told NO_CHANNEL even if it does not match the stored group either.
void P2pCheckInviteParm(PADAPTER pAd, BOOLEAN bMyRuleGo, UCHAR PerstIndex, const UCHAR* pChannelList,
                        const UCHAR* pInviterAddr, UCHAR OpChannel, const UCHAR* pSsid, UCHAR SsidLen, PUCHAR pStatus) {
    (void)OpChannel;
    *pStatus = P2PSTATUS_INVALID_PARM;
    if (pAd->pP2pCtrll == nullptr || PerstIndex >= MAX_P2P_TABLE_SIZE) return;
    const P2P_PERSISTENT_ENTRY& e = pAd->pP2pCtrll->PerstTab[PerstIndex];
    if (!P2pCheckCommonChannel(pAd, pChannelList)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2P - no common channel = %d...\n", pChannelList[0]);
        *pStatus = P2PSTATUS_NO_CHANNEL;
        return;
    }
    if (!bMyRuleGo && !SameAddr(pInviterAddr, e.Addr)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2P - MAc addr invalid  .\n");
        return;
    }
    // The inviter must belong to the stored group whatever this device's role was in it.
    if (!P2pPerstIsMember(pAd, PerstIndex, pInviterAddr)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2P - inviter is not a member of persistent group %d\n",
                 PerstIndex);
        return;
    }
    const WSC_PROFILE p = StoredProfile(e);
    // The offered length is limited to the stored SSID field so that the comparison stays inside
    // it.
    const UCHAR n = SsidLen <= sizeof(p.SSID.Ssid) ? SsidLen : sizeof(p.SSID.Ssid);
    if (n != 0 && !PlatformEqualMemory(pSsid, p.SSID.Ssid, n)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Ssid1 = %.*s  \n", static_cast<int>(n), pSsid);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Ssid2 = %.*s  \n", static_cast<int>(p.SSID.SsidLength),
                 p.SSID.Ssid);
        return;
    }
    *pStatus = P2PSTATUS_SUCCESS;
}

// Checks an invitation into a running group, for which there is no stored entry to compare with. A
// status is written on every path, and the first failing check decides it.
void P2pCheckGroupParm(PADAPTER pAd, const UCHAR* pChannelList, const UCHAR* pDevAddr, UCHAR OpChannel,
                       const UCHAR* pSsid, UCHAR SsidLen, PUCHAR pStatus) {
    (void)pDevAddr;
    (void)pSsid;
    if (!P2pCheckCommonChannel(pAd, pChannelList)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2P - no common channel. Channel list is : %d...\n",
                 pChannelList[0]);
        *pStatus = P2PSTATUS_NO_CHANNEL;
        return;
    }
    // Channel 0 means the request named none, so there is nothing to look up. Otherwise the
    // channel must be in the adapter's own list: with 1, 6 and 11 listed, 6 is found at the second
    // entry and 3 is refused with NO_CHANNEL.
    if (OpChannel != 0) {
        bool found = false;
        const ULONG num =
            pAd->HwCfg.ChannelListNum < MAX_NUM_OF_CHANNELS ? pAd->HwCfg.ChannelListNum : MAX_NUM_OF_CHANNELS;
        for (ULONG i = 0; i < num && !found; ++i) found = pAd->HwCfg.ChannelList[i].Channel == OpChannel;
        if (!found) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2P - No channel = %d...\n", OpChannel);
            *pStatus = P2PSTATUS_NO_CHANNEL;
            return;
        }
    }
    if (SsidLen == 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2P - Ssidlen Zero = %d...\n", SsidLen);
        *pStatus = P2PSTATUS_INVALID_PARM;
        return;
    }
    *pStatus = P2PSTATUS_SUCCESS;
}

// Each request that parses gets exactly one call to P2PMakeInviteRsp at the end; the branches
// before it only settle status, role and channel. They cover a stored group to be re-invoked, a
// re-invocation with nothing stored, and an invitation into a running group.
void P2pReceInviteReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = ElemPort(pAd, Elem);
    if (pPort == nullptr || pAd->pP2pCtrll == nullptr) return;
    P2P_CFG& c = pPort->P2PCfg;
    P2P_ACTION_FIELDS f;
    if (!P2pParseActionFields(pAd, Elem, P2PSTATUS_SUCCESS, &f)) return;
    // From here on the device is known by its transmitter address, whatever address the frame's
    // attributes gave, so the table searches and the inserted entries agree.
    PlatformMoveMemory(f.DevAddr, f.Addr2, MAC_ADDR_LEN);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pReceInviteReqAction ==>InviteFlag = %d.  %s \n", f.InviteFlags,
             P2pDecodeState(static_cast<UCHAR>(c.P2PConnectState)));
    // Refusal is the starting point: a branch that does not set the status answers INVALID_PARM.
    UCHAR status = P2PSTATUS_INVALID_PARM;
    UCHAR myRule = P2P_IS_GO;
    UCHAR opChannel = f.OpChannel;
    const UCHAR perst = P2pPerstTabSearch(pAd, f.DevAddr);
    c.InvitedToGroup = 0;
    const bool reinvoke = (f.InviteFlags & kInviteReinvoke) != 0;
    if (perst < MAX_P2P_TABLE_SIZE && reinvoke) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Invite: Reinvoke  \n");
        const P2P_PERSISTENT_ENTRY& pe = pAd->pP2pCtrll->PerstTab[perst];
        const bool wasGo = pe.MyRule == P2P_IS_GO;
        P2pCheckInviteParm(pAd, wasGo ? TRUE : FALSE, perst, f.ChannelList, f.DevAddr, f.OpChannel, f.Ssid, f.SsidLen,
                           &status);
        // The repeat has to be recognised before the busy test further down. The first request set
        // LockNego, so its copy would otherwise be answered with PASSED although the group is
        // being set up for this very peer.
        PP2P_CLIENT_ENTRY answered = wasGo ? Peer(pAd, P2pGroupTabSearch(pAd, f.DevAddr)) : nullptr;
        if (answered != nullptr && !AnswersRepeat(*answered, f.Token)) answered = nullptr;
        if (status != P2PSTATUS_SUCCESS) {
            // answered at once
        } else if (answered != nullptr) {
            // The same request again (its answer was lost): the same answer, the group set up once.
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Invite: request %d again, answered again\n", f.Token);
            myRule = P2P_IS_GO;
            // GroupOpChannel holds the channel the first answer named, so the copy names the same
            // one. The acknowledgement wait is restarted only while it is still running; a peer
            // that is already joining is left alone.
            opChannel = c.GroupOpChannel;
            if (answered->P2pClientState == P2PSTATE_WAIT_REVOKEINVITE_RSP_ACK) answered->StateCount = kReinvokeAckWait;
        } else if (wasGo &&
                   (c.P2PConnectState == P2P_INVITE || c.P2PConnectState == P2P_GO_ASSOC_AUTH || c.LockNego != 0)) {
            // The owner side is busy with another formation or negotiation, so nothing is changed
            // for this peer.
            status = P2PSTATUS_PASSED;
        } else if (wasGo) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "2 P2PConnectState = %d\n", c.P2PConnectState);
            // Marks the owner as busy, so that a different re-invocation arriving meanwhile is
            // refused; LockNegoCountDown is loaded together with it.
            c.LockNego = 1;
            c.P2pCounter.LockNegoCountDown = kReinvokeLockCount;
            myRule = P2P_IS_GO;
            opChannel = c.OperatingChannel;
            c.GroupOpChannel = opChannel;
            pPort->WscControl.WscAPChannel = opChannel;
            P2pCopyPerstEntryToCfg(pAd, pPort, perst);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Invite: Decide to use OpChannel = %d for group \n",
                     opChannel);
            const UCHAR i = P2pGroupTabInsert(pAd, f.DevAddr, P2PSTATE_CLIENT_WPS, f.Ssid, f.SsidLen);
            PP2P_CLIENT_ENTRY e = Peer(pAd, i);
            if (e == nullptr) {
                status = P2PSTATUS_LIMIT;
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Invite: reach my limit. Send back RspStatus = %d.  \n",
                         status);
            } else {
                PlatformMoveMemory(e->PrimaryDevType, f.PrimaryType, sizeof(e->PrimaryDevType));
                e->StateCount = kReinvokeAckWait;
                // Replaces the state given at the insert: the peer counts as joining only after
                // the answer has been acknowledged. AnswersRepeat looks for either of these two
                // states.
                e->P2pClientState = P2PSTATE_WAIT_REVOKEINVITE_RSP_ACK;
                e->DialogToken = f.Token;  // a copy of this request is answered the same
                if (!P2pIsZeroAddr(f.GroupBssid)) {
                    PMAC_TAB_ENTRY m = MacTableLookup(pAd, pPort, f.GroupBssid);
                    // If the station table still lists this address, its port is closed again, so
                    // an earlier authorisation does not carry over into the new group.
                    if (m != nullptr) m->PortSecured = WPA_802_1X_PORT_NOT_SECURED;
                }
            }
        } else {
            myRule = P2P_IS_CLIENT;
            // As a client this device follows the owner, so both channels come from the request
            // and not from its own configuration.
            c.OperatingChannel = f.OpChannel;
            c.GroupOpChannel = f.OpChannel;
            P2pCopyPerstEntryToCfg(pAd, pPort, perst);
            // Remembered because the state is changed before the insert, and a full table has to
            // put it back.
            const ULONG before = c.P2PConnectState;
            c.P2PConnectState = P2P_ANY_IN_FORMATION_AS_CLIENT;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Invite: Reinvoke as client for group \n");
            const UCHAR i = P2pGroupTabInsert(pAd, f.DevAddr, P2PSTATE_GO_WPS, f.Ssid, f.SsidLen);
            PP2P_CLIENT_ENTRY e = Peer(pAd, i);
            if (e == nullptr) {
                status = P2PSTATUS_LIMIT;
                c.P2PConnectState = before;  // nothing is formed after a refusal
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Invite: reach my limit. Send back RspStatus = %d.  \n",
                         status);
            } else {
                PlatformMoveMemory(e->PrimaryDevType, f.PrimaryType, sizeof(e->PrimaryDevType));
                AwaitReinvokedGroup(pPort, f.GroupBssid, f.GoConfigTime);
            }
        }
    } else if (reinvoke) {
        // The status stays INVALID_PARM. On the inviter's side P2pReceInviteRspAction turns that
        // into the error for a missing persistent group.
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                 "Invite:  pPort->CommonCfg.P2pControl.field.EnablePresistent = %d    \n",
                 (pPort->CommonCfg.P2pControl & P2P_CONTROL_ENABLE_PRESISTENT) != 0 ? 1 : 0);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Invite:  Can't find Credential.    \n");
    } else if (P2pIsZeroAddr(f.GroupBssid)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Invite Req carry allzero Bssid, \n");
    } else if (c.P2PConnectState == P2P_CONNECT_IDLE || c.P2PConnectState == 14 || c.P2PConnectState == P2P_INVITE) {
        // Reached only in the idle state, state 14 or P2P_INVITE. In any other connect state the
        // invitation is answered with INVALID_PARM and nothing is recorded.
        P2pCheckGroupParm(pAd, f.ChannelList, f.DevAddr, f.OpChannel, f.Ssid, f.SsidLen, &status);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Invite: Got invitation from P2P  . RspStatus = %d \n", status);
        if (status == P2PSTATUS_SUCCESS) {
            if (c.P2pConfigMode >= kSigmaModeMin) {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Invite:  Update connecting MAC for Sigma testing.\n");
                // In these modes the BSSID is noted directly as the address to connect to, without
                // a table entry and without an event to the utility.
                PlatformMoveMemory(c.ConnectingMAC[0], f.GroupBssid, MAC_ADDR_LEN);
                c.ConnectingIndex = P2P_NO_ENTRY;
            } else {
                // The entry is made for the group's BSSID and not for the inviter, because the
                // inviter may be just a client of that group.
                const UCHAR i = P2pGroupTabInsertHearsay(pAd, f.GroupBssid, P2PSTATE_DISCOVERY_GO, f.Ssid, f.SsidLen);
                PP2P_CLIENT_ENTRY e = Peer(pAd, i);
                if (e != nullptr) {
                    if (f.ConfigMethods != 0) e->ConfigMethod = f.ConfigMethods;
                    e->P2pFlag |= P2PFLAG_GOT_INVITE_REQ;
                    PlatformMoveMemory(e->bssid, f.GroupBssid, MAC_ADDR_LEN);
                    PlatformMoveMemory(e->InterfaceAddr, f.GroupBssid, MAC_ADDR_LEN);
                    // Set before the event is raised, so that the utility finds the entry it is
                    // asked about. With a full table there is no event, but the answer and the
                    // notes below remain the same.
                    c.PopUpIndex = i;
                    RaiseEvent(pAd, pPort, static_cast<UCHAR>(P2P_EVENT_NEED_SETTING));
                }
            }
            // The invitation is only recorded for the utility to decide on: a port that carries a link (a
            // station link, an IBSS, a group it runs) keeps its network, or the link's frames would stop.
            PPORT pRun = c.PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[c.PortNumber] : nullptr;
            if (pRun != nullptr && P2pPortCarriesLink(pRun)) {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Invite: port %d keeps its link\n", c.PortNumber);
            } else if (pRun != nullptr) {
                PlatformMoveMemory(pRun->PortCfg.Bssid, f.GroupBssid, MAC_ADDR_LEN);
                PlatformZeroMemory(pRun->PortCfg.Ssid, sizeof(pRun->PortCfg.Ssid));
                PlatformMoveMemory(pRun->PortCfg.Ssid, f.Ssid, f.SsidLen);
                pRun->PortCfg.SsidLen = f.SsidLen;
            }
            // These notes are made even when the port keeps its link, so a later decision to join
            // still finds the group's address, channel and inviter.
            PlatformMoveMemory(c.Bssid, f.GroupBssid, MAC_ADDR_LEN);
            PlatformMoveMemory(c.GoDevAddr, f.DevAddr, MAC_ADDR_LEN);
            c.GroupOpChannel = f.OpChannel;
            c.InvitedToGroup = 1;
            PlatformMoveMemory(c.InviterAddr, f.DevAddr, MAC_ADDR_LEN);
            c.SigmaP2pStatus.Rule = P2P_IS_CLIENT;
            // With the client role P2PMakeInviteRsp leaves out the operating channel and the
            // BSSID, which are for the group's owner to state.
            myRule = P2P_IS_CLIENT;
        }
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2p Send Invite Rsp RspStatus = %d.  \n", status);
    ULONG len = 0;
    // The result is not examined: when the answer is lost the inviter can ask again, and a former
    // owner recognises the copy by its token.
    P2PMakeInviteRsp(pAd, pPort, myRule, f.Token, f.Addr2, pPort->CurrentAddress, &opChannel, &status, &len);
}

// Works through the answer in a fixed order: match it to the request, end the wait, report a
// refusal, then act on success. Success takes one of three ways: bring up the stored group as
// owner, join it as client, or confirm a peer invited into the running group.
void P2pReceInviteRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = ElemPort(pAd, Elem);
    if (pPort == nullptr || pAd->pP2pCtrll == nullptr) return;
    P2P_CFG& c = pPort->P2PCfg;
    P2P_ACTION_FIELDS f;
    // A response without a Status attribute changes nothing.
    if (!P2pParseActionFields(pAd, Elem, P2PSTATUS_UNKNOWN_GROUP, &f)) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pReceInviteRspAction ==> StatusCode = %d. \n", f.Status);
    // Only the answer to this device's own request counts: the peer was invited (a re-invocation sent, or an
    // invitation into the running group under way) and the response echoes that request's token.
    const PP2P_CLIENT_ENTRY invited = Peer(pAd, P2pGroupTabSearch(pAd, f.Addr2));
    if (invited == nullptr ||
        (invited->P2pClientState != P2PSTATE_SENT_INVITE_REQ && invited->P2pClientState != P2PSTATE_INVITE_COMMAND) ||
        f.Token != invited->DialogToken) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "P2pReceInviteRspAction: no request of ours answered\n");
        return;
    }
    invited->InviteWait = 0;  // answered: nothing more sent, no time-out
    c.InvitedToGroup = 0;
    if (f.Status == P2PSTATUS_NO_CHANNEL) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pReceInviteRspAction ==> No common channel...Stop. \n");
        RaiseErrorCode(pAd, pPort, P2P_ERROR_NO_CHANNEL);
        return;
    }
    if (f.Status == P2PSTATUS_INVALID_PARM) {
        P2pDisconnectOneConnection(pAd, pPort, MAC_ADDR_LEN, f.Addr2);
        // The table is searched again after the disconnect and the earlier pointer is not reused,
        // since the disconnect may have changed the entry.
        PP2P_CLIENT_ENTRY e = Peer(pAd, P2pGroupTabSearch(pAd, f.Addr2));
        if (e != nullptr) e->P2pClientState = P2PSTATE_DISCOVERY;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2P - P2P_ERRCODE_PEER_WITHOUT_PERSISTENT_TABLE  \n");
        RaiseErrorCode(pAd, pPort, kErrorNoPersistent);
        return;
    }
    // Any other refusal ends here without an event; the wait is already over and InvitedToGroup
    // stays 0.
    if (f.Status != P2PSTATUS_SUCCESS) return;
    const UCHAR perst = P2pPerstTabSearch(pAd, f.Addr2);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pPerstTabSearch ==> index = %d. \n", perst);
    if (perst < MAX_P2P_TABLE_SIZE && (c.InvitationFlags & kInviteReinvoke) != 0) {
        if (!P2pPerstIsMember(pAd, perst, f.Addr2)) {
            // A group is only re-invoked with a device that belongs to it.
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "P2pReceInviteRspAction: responder not in group %d\n", perst);
            return;
        }
        c.ExtListenInterval = kExtListenInterval;
        c.ExtListenPeriod = kExtListenPeriod;
        if (pAd->pP2pCtrll->PerstTab[perst].MyRule == P2P_IS_GO) {
            c.GroupOpChannel = c.OperatingChannel;
            // The stored SSID and passphrase must be in the configuration before P2pStartAutoGo
            // runs, or the group would come up with whatever was set before.
            P2pCopyPerstEntryToCfg(pAd, pPort, perst);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Decide to use OpChannel = %d for group \n",
                     c.OperatingChannel);
            PP2P_CLIENT_ENTRY e = Peer(pAd, P2pGroupTabInsert(pAd, f.Addr2, P2PSTATE_CLIENT_WPS, f.Ssid, f.SsidLen));
            if (e != nullptr) PlatformMoveMemory(e->PrimaryDevType, f.PrimaryType, sizeof(e->PrimaryDevType));
            P2pStartAutoGo(pAd, pPort);
            // Filled in before the event so that its receiver can tell which peer the group was
            // started for.
            PlatformMoveMemory(c.EventPeerAddr, f.Addr2, MAC_ADDR_LEN);
            if (pAd->OpMode == 0) RaiseEvent(pAd, pPort, kEventGoStarted);
            pPort->WscControl.WscState = 0;
            // Having become owner, the device takes the highest intent, 15, unless it is marked as
            // autonomous, a value P2PMakeInviteReq tests for and which must therefore survive.
            if (c.GoIntent != P2P_GO_INTENT_AUTONOMOUS) c.GoIntent = 15;
        } else {
            c.OperatingChannel = f.OpChannel;
            c.GroupOpChannel = f.OpChannel;
            pPort->WscControl.WscAPChannel = f.OpChannel;
            P2pCopyPerstEntryToCfg(pAd, pPort, perst);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Reinvoke as client for group. OpChannel= %d\n",
                     f.OpChannel);
            c.P2PConnectState = P2P_DO_WPS_ENROLLEE;
            PP2P_CLIENT_ENTRY e =
                Peer(pAd, P2pGroupTabInsert(pAd, f.Addr2, P2PSTATE_REINVOKEINVITE_TILLCONFIGTIME, f.Ssid, f.SsidLen));
            if (e != nullptr) {
                PlatformMoveMemory(e->PrimaryDevType, f.PrimaryType, sizeof(e->PrimaryDevType));
                // The entry waits for the owner to get ready, and this count bounds that wait.
                e->ConfigTimeOut = kRevokedConfigTimeOut;
                // The client that re-invoked its group joins it as the invited client does.
                JoinReinvokedGroup(pAd, pPort);
            }
        }
    } else {
        // The request was an invitation into a running group, or no stored group exists for the
        // peer. Only a port that is the group's owner moves the peer's entry on; a client that
        // sent the invitation just falls through to the notes below.
        PP2P_CLIENT_ENTRY e = Peer(pAd, P2pGroupTabSearch(pAd, f.Addr2));
        if (e != nullptr && pPort->PortSubtype == PORTSUBTYPE_P2PGO) {
            e->P2pClientState = P2PSTATE_GOT_GO_COMFIRM;
            c.P2PDiscoProvState = P2P_ENABLE_LISTEN_ONLY;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pReceInviteRspAction Success.  I am GO. \n");
        }
        if (c.P2PConnectState == P2P_I_AM_CLIENT_OP)
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pReceInviteRspAction Success.  I am client. \n");
    }
    c.InvitedToGroup = 1;
    // A response need not carry a device address; its transmitter is the device then.
    PlatformMoveMemory(c.InviterAddr, P2pIsZeroAddr(f.DevAddr) ? f.Addr2 : f.DevAddr, MAC_ADDR_LEN);
}
