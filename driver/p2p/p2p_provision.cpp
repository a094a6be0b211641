// Provision discovery (which WPS configuration method the later exchange uses) and device discoverability
// (reaching a client of a group through its group owner): the four frames built and sent, the four received,
// and the group owner's answer to a forwarded request once its client acknowledged the GO Discoverability
// Request or never did. Runs in the MLME handler (receive) and in the Wi-Fi Direct period (the upkeep);
// takes no lock of its own (the tables take theirs).
#include "driver/frame/ndis_common.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_invite.h"
#include "driver/security/security.h"
#include "platform/ndis/dot11_attrs.h"
#include "platform/trace/trace.h"

namespace {

// Agrees on a WPS method with a peer before a connection and reaches a group's client through its
// owner, keeping progress in the peer table and the port's P2PCfg. The P2PSend functions fill
// their frames inside BuildAndSend, which owns the buffer. The handlers for responses act only
// when the peer's entry is in the asking state and the token matches. A forwarded discoverability
// request is split in time: P2pReceDevDisReqAction keeps its header and queues the frame to the
// client, and P2pGoDiscoUpkeep later answers from that header, so the header must survive until
// then.
constexpr ULONG kLocationFile = 0x2F;  // MLME buffer owner tag of this file
constexpr ULONG kFrameBuf = 2048;
constexpr USHORT kLabel = 0x0004;
constexpr USHORT kDisplay = 0x0008;
constexpr USHORT kPushButton = 0x0080;
constexpr USHORT kKeypad = 0x0100;
// The four single methods together: 0x0004 + 0x0008 + 0x0080 + 0x0100 = 0x018C. A request naming
// the whole set passes AcceptedMethod and ends in the last branch of P2pReceProvisionReqAction,
// the one label and display use.
constexpr USHORT kAllMethods = 0x018C;
// From this P2pConfigMode value on, the request handler treats the utility as absent, a client's
// provision response starts no negotiation by itself, and a discoverability request is forwarded
// only while DevDiscoForwardCount is 0.
constexpr UCHAR kSigmaModeMin = 32;
constexpr USHORT kWscConfigMethods = 0x1008;
constexpr UCHAR kEventNewPeer = 6;
constexpr UCHAR kEventDisplayPin = 13;
constexpr UCHAR kEventPushButton = 23;
constexpr UCHAR kStatusCodeDisplayPin = 13;
// A list of characters and not a string literal, so sizeof gives the 9 SSID bytes without a
// terminating zero; SsidLength is taken from it.
constexpr UCHAR kGroupSsid[] = {'D', 'I', 'R', 'E', 'C', 'T', '-', 'b', 'b'};

// Gives null for a missing element, a port number outside PortList or an empty slot, so a handler
// needs one test before it uses the port.
PPORT ElemPort(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    return Elem != nullptr && Elem->PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[Elem->PortNumber] : nullptr;
}

// Turns an index outside the table into null, so the result of a search or an insert can be passed
// straight in and tested once. It reads pP2pCtrll without a test: that pointer must be set before
// the call.
PP2P_CLIENT_ENTRY Peer(PADAPTER pAd, UCHAR Index) {
    return Index < MAX_P2P_GROUP_SIZE ? &pAd->pP2pCtrll->P2PTable.Client[Index] : nullptr;
}

// An event that P2pKeSetEvent does not take is marked pending on the port, so it is not lost.
void RaiseEvent(PADAPTER pAd, PPORT pPort, UCHAR Event) {
    if (!P2pKeSetEvent(pAd, pPort, Event)) P2pSetPendingEvent(pPort, Event, TRUE);
}

// Relies on the numeric order of the P2PSTATE_ values: whatever is numbered above
// P2PSTATE_CLIENT_ASSOC counts, so a new state has to be placed with this comparison in mind.
bool IsOperating(ULONG State) { return State > P2PSTATE_CLIENT_ASSOC; }
// Connect state 14 counts as idle too. The handlers ask this before they overwrite the group
// settings or start a connection.
bool Idle(const P2P_CFG& c) { return c.P2PConnectState == P2P_CONNECT_IDLE || c.P2PConnectState == 14; }

// The device password ID a configuration method goes with.
bool MethodFitsDpid(USHORT Method, USHORT Dpid) {
    // A Dpid of 4 fits push button only, so a keypad request, which needs 1, does not fit it. The
    // combined set falls to the default and fits no Dpid.
    switch (Method) {
        case kPushButton:
            return Dpid == 4;
        case kDisplay:
            return Dpid == 5;
        case kKeypad:
            return Dpid == 1;
        case kLabel:
            return Dpid == 0;
        default:
            return false;
    }
}

bool AcceptedMethod(USHORT Method) {
    return Method == kLabel || Method == kDisplay || Method == kPushButton || Method == kKeypad ||
           Method == kAllMethods;
}

// The WSC element of the provision discovery frames: the method (a refusal: nothing but the OUI).
ULONG PutProvisionWscIe(PADAPTER pAd, USHORT Method, bool bRequest, PUCHAR pOut) {
    // A request carries the full element even for method 0. In a response, method 0 gives the
    // short form instead: id, length and OUI, with no attribute behind them.
    if (bRequest || Method != 0) return P2pMakeActionWscIe(pAd, kWscConfigMethods, Method, pOut);
    pOut[0] = IE_P2P_VENDOR;
    pOut[1] = sizeof(P2P_WSC_OUI);
    PlatformMoveMemory(pOut + 2, P2P_WSC_OUI, sizeof(P2P_WSC_OUI));
    return 2 + sizeof(P2P_WSC_OUI);
}

// The fixed part up to the dialog token; what follows is the caller's.
ULONG PutFixed(PADAPTER pAd, PPORT pPort, const UCHAR* pDa, const UCHAR* pAddr3, UCHAR Subtype, UCHAR Token,
               PUCHAR pOut) {
    // Returns the constant offset at which elements start, not a measured length. Callers append
    // at pOut plus this value, and P2pReceProvisionRspAction reads a received frame from the same
    // offset.
    P2pMakeActionHeader(pAd, pPort, pDa, pAddr3, Subtype, Token, pOut);
    return P2P_ACTION_IE_OFFSET;
}

// Starts a P2P element at pOut; CloseIe writes its length once the attributes stand.
ULONG OpenP2pIe(PUCHAR pOut) {
    // The length byte stays 0 until CloseIe. The 6 returned is the id byte, the length byte and
    // the four bytes of the OUI, so the first attribute lands right behind them.
    pOut[0] = IE_P2P_VENDOR;
    pOut[1] = 0;
    PlatformMoveMemory(pOut + 2, P2P_OUI, sizeof(P2P_OUI));
    return 6;
}
// End counts from the element's id byte, so the two header bytes come off: an element that ends at
// 10 gets length 8. The field is one byte wide, so the OUI and attributes together must stay
// within 255 bytes.
void CloseIe(PUCHAR pIe, ULONG End) { pIe[1] = static_cast<UCHAR>(End - 2); }

// Takes a frame buffer, lets Build fill it (the frame's length, 0 for none) and sends it.
template <typename F>
NDIS_STATUS BuildAndSend(PADAPTER pAd, ULONG Line, PULONG pLength, F Build) {
    *pLength = 0;
    // The buffer belongs to this function until MlmeFreeMemory below. Build may only write into it
    // and must not keep the pointer.
    PUCHAR pFrame = nullptr;
    const NDIS_STATUS alloc =
        MlmeAllocateMemoryEx(pAd, MlmeLocation(kLocationFile, Line), reinterpret_cast<PVOID*>(&pFrame));
    if (alloc != NDIS_STATUS_SUCCESS || pFrame == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, " MlmeAllocateMemory  failf -  . \n");
        // An allocation that reports success but yields no buffer becomes NDIS_STATUS_RESOURCES,
        // so the caller does not take it for a success.
        return alloc != NDIS_STATUS_SUCCESS ? alloc : NDIS_STATUS_RESOURCES;
    }
    // Clearing the buffer first means that a byte Build skips goes out as zero and not as the
    // remains of an earlier frame.
    PlatformZeroMemory(pFrame, kFrameBuf);
    const ULONG n = Build(pFrame);
    NDIS_STATUS st = NDIS_STATUS_SUCCESS;
    // A length of 0 sends nothing and still returns success, so a caller that needs to know
    // whether a frame was built looks at *pLength. That value is the built length even when the
    // send itself fails.
    if (n != 0) st = NdisCommonMiniportMMRequest(pAd, pFrame, n, 0);
    *pLength = n;
    MlmeFreeMemory(pAd, pFrame);
    return st;
}

// The requester's peer entry: found by its address, else inserted as discovered (a new one takes the
// device name and user event 6 is raised). P2P_NO_ENTRY when the table is full.
UCHAR FindOrInsertRequester(PADAPTER pAd, PPORT pPort, const P2P_ACTION_FIELDS& f) {
    // A known peer returns here, so a repeated request neither replaces the stored name nor raises
    // the new-peer event again.
    UCHAR i = P2pGroupTabSearch(pAd, f.Addr2);
    if (i < MAX_P2P_GROUP_SIZE) return i;
    i = P2pGroupTabInsertHearsay(pAd, f.Addr2, P2PSTATE_DISCOVERY, nullptr, 0);
    PP2P_CLIENT_ENTRY e = Peer(pAd, i);
    if (e == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "%s: P2P not found or index out of bound = 0x%x\n", __func__, i);
        return P2P_NO_ENTRY;
    }
    PlatformMoveMemory(e->DeviceName, f.DeviceName, f.DeviceNameLen);
    e->DeviceNameLen = f.DeviceNameLen;
    RaiseEvent(pAd, pPort, kEventNewPeer);
    return i;
}

// A forwarded device discoverability request waits for its client's acknowledgement or its answer.
bool ForwardPending(PADAPTER pAd) {
    // The whole table is searched because DevDiscoReqHeader exists once per port and not once per
    // client: one waiting entry is enough to make the header taken.
    for (const P2P_CLIENT_ENTRY& e : pAd->pP2pCtrll->P2PTable.Client)
        if (e.P2pClientState == P2PSTATE_WAIT_GO_DISCO_ACK || e.P2pClientState == P2PSTATE_WAIT_GO_DISCO_ACK_SUCCESS)
            return true;
    return false;
}

void AnswerDevDisco(PADAPTER pAd, PPORT pPort, UCHAR Status) {
    // The answer comes from the kept request header alone: its dialog token and, at offset 10,
    // Address 2 of the 802.11 header, which is the device that asked. A header overwritten in the
    // meantime would send the answer to another device.
    const UCHAR* h = pPort->P2PCfg.DevDiscoReqHeader;
    ULONG len = 0;
    P2PSendDevDisRsp(pAd, pPort, Status, h[P2P_ACTION_TOKEN_OFFSET], h + 10, &len);
}

}  // namespace

// Goes out from port 0. Token is only put into the frame, not stored: P2pReceProvisionRspAction
// compares the answer with the entry's GeneralToken, so that field must hold the same non-zero
// value or the answer is dropped.
NDIS_STATUS P2PSendProvisionReq(PADAPTER pAd, USHORT ConfigMethod, UCHAR Token, const UCHAR* pAddr, PULONG pLength) {
    PPORT pPort = pAd->PortList[0];
    if (pPort == nullptr || pAd->pP2pCtrll == nullptr) {
        *pLength = 0;
        return NDIS_STATUS_FAILURE;
    }
    return BuildAndSend(pAd, __LINE__, pLength, [&](PUCHAR pFrame) -> ULONG {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                 "P2P - P2PSendProvisionReq  . TO %x %x %x %x %x %x.  ConfigMethod = %s \n", pAddr[0], pAddr[1],
                 pAddr[2], pAddr[3], pAddr[4], pAddr[5], P2pDecodeConfigMethod(ConfigMethod));
        P2P_CFG& c = pPort->P2PCfg;
        ULONG n = PutFixed(pAd, pPort, pAddr, pAddr, P2P_PROVISION_REQ, Token, pFrame);
        n += PutProvisionWscIe(pAd, ConfigMethod, true, pFrame + n);
        PUCHAR ie = pFrame + n;
        n += OpenP2pIe(ie);
        const UCHAR cap[2] = {c.Capability, c.GrpCap};
        n += InsertP2PSubelmtTlv(pAd, pPort, SUBID_P2P_CAP, cap, pFrame + n);
        n += InsertP2PSubelmtTlv(pAd, pPort, SUBID_P2P_DEVICE_INFO, pPort->CurrentAddress, pFrame + n);
        PP2P_CLIENT_ENTRY e = Peer(pAd, P2pGroupTabSearch(pAd, pAddr));
        // A request to a group owner also carries a Group ID attribute. Before it is added,
        // P2PCfg.SSID is brought in line with the SSID in the peer's entry, so building this frame
        // can change the port's settings. The entry's length is first cut to the size of its
        // array.
        if (e != nullptr && e->Rule == P2P_IS_GO) {
            const UCHAR len = e->SsidLen <= sizeof(e->Ssid) ? e->SsidLen : sizeof(e->Ssid);
            if (c.SsidLength != len || !PlatformEqualMemory(c.SSID, e->Ssid, len)) {
                PlatformZeroMemory(c.SSID, sizeof(c.SSID));
                PlatformMoveMemory(c.SSID, e->Ssid, len);
                c.SsidLength = len;
            }
            n += InsertP2PSubelmtTlv(pAd, pPort, SUBID_P2P_GROUP_ID, pAddr, pFrame + n);
        }
        // Has to follow the last attribute, because the length is computed from where the frame
        // ends at this moment.
        CloseIe(ie, static_cast<ULONG>(pFrame + n - ie));
        return n;
    });
}

// Carries a WSC element and no P2P element. ConfigMethod 0 stands for a refusal. Token must be the
// one of the request, since the requester matches the answer by it.
NDIS_STATUS P2PSendProvisionRsp(PADAPTER pAd, USHORT ConfigMethod, UCHAR Token, const UCHAR* pAddr, PULONG pLength) {
    PPORT pPort = pAd->PortList[0];
    if (pPort == nullptr) {
        *pLength = 0;
        return NDIS_STATUS_FAILURE;
    }
    return BuildAndSend(pAd, __LINE__, pLength, [&](PUCHAR pFrame) -> ULONG {
        ULONG n = PutFixed(pAd, pPort, pAddr, pPort->CurrentAddress, P2P_PROVISION_RSP, Token, pFrame);
        n += PutProvisionWscIe(pAd, ConfigMethod, false, pFrame + n);
        return n;
    });
}

// Asks the group owner at pAddr to reach its client pClientAddr. Without a table entry for pAddr
// the frame is still built, but with an empty SSID and with its token kept nowhere in the table.
NDIS_STATUS P2PSendDevDisReq(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr, const UCHAR* pBssid,
                             const UCHAR* pClientAddr, PULONG pLength) {
    return BuildAndSend(pAd, __LINE__, pLength, [&](PUCHAR pFrame) -> ULONG {
        const UCHAR token = P2pNextDialogToken(&pPort->P2PCfg.Token);
        // The group owner's entry keeps the token: only a response echoing it answers this request.
        const PP2P_CLIENT_ENTRY go = Peer(pAd, P2pGroupTabSearch(pAd, pAddr));
        if (go != nullptr) go->DialogToken = token;
        ULONG n = PutFixed(pAd, pPort, pAddr, pBssid, P2P_DEV_DIS_REQ, token, pFrame);
        PUCHAR ie = pFrame + n;
        n += OpenP2pIe(ie);
        n += InsertP2PSubelmtTlv(pAd, pPort, SUBID_P2P_DEVICE_ID, pClientAddr, pFrame + n);
        // The P2P Group ID of the group the client belongs to: its owner's device address and the group's SSID
        // as the owner announced it.
        const UCHAR ssidLen = go == nullptr ? 0 : (go->SsidLen <= sizeof(go->Ssid) ? go->SsidLen : sizeof(go->Ssid));
        // Written byte by byte: id, length with the low byte first, then address and SSID. For the
        // 9-byte SSID DIRECT-bb, g[1] is 6 + 9 = 15 and n grows by 3 + 15 = 18; with no SSID known
        // they are 6 and 9.
        PUCHAR g = pFrame + n;
        g[0] = SUBID_P2P_GROUP_ID;
        g[1] = static_cast<UCHAR>(MAC_ADDR_LEN + ssidLen);
        g[2] = 0;
        PlatformMoveMemory(g + 3, pAddr, MAC_ADDR_LEN);
        if (ssidLen != 0) PlatformMoveMemory(g + 3 + MAC_ADDR_LEN, go->Ssid, ssidLen);
        n += 3 + MAC_ADDR_LEN + ssidLen;
        CloseIe(ie, static_cast<ULONG>(pFrame + n - ie));
        return n;
    });
}

// Serves an immediate refusal as well as the late answer of AnswerDevDisco, which is why the token
// and the address are passed in and not read from the kept header.
NDIS_STATUS P2PSendDevDisRsp(PADAPTER pAd, PPORT pPort, UCHAR Status, UCHAR Token, const UCHAR* pAddr, PULONG pLength) {
    return BuildAndSend(pAd, __LINE__, pLength, [&](PUCHAR pFrame) -> ULONG {
        ULONG n = PutFixed(pAd, pPort, pAddr, pPort->CurrentAddress, P2P_DEV_DIS_RSP, Token, pFrame);
        PUCHAR ie = pFrame + n;
        n += OpenP2pIe(ie);
        n += InsertP2PSubelmtTlv(pAd, pPort, SUBID_P2P_STATUS, &Status, pFrame + n);
        CloseIe(ie, static_cast<ULONG>(pFrame + n - ie));
        return n;
    });
}

// Works in two ways. A method that is unusable or does not fit the group owner's Dpid is answered
// first, then the requester is entered and the user perhaps prompted. An accepted method is first
// recorded in the port and the peer's entry and answered last, so the agreed settings stand before
// the peer can go on.
void P2pReceProvisionReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = ElemPort(pAd, Elem);
    if (pPort == nullptr || pAd->pP2pCtrll == nullptr) return;
    P2P_CFG& c = pPort->P2PCfg;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pRece Provision ReqAction ==> My Dpid = %d \n", c.Dpid);
    P2P_ACTION_FIELDS f;
    if (!P2pParseActionFields(pAd, Elem, P2PSTATUS_SUCCESS, &f)) return;
    const USHORT method = f.WscConfigMethods;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
             "P2pRece Provision ReqAction ==>ConfigMethod = %x %s DeviceName = %.*s\n", method,
             P2pDecodeConfigMethod(method), static_cast<int>(f.DeviceNameLen), f.DeviceName);
    const bool go = pPort->PortSubtype == PORTSUBTYPE_P2PGO;
    const bool utility = c.pP2pEvent != nullptr && c.P2pConfigMode < kSigmaModeMin;
    USHORT echo = 0;
    // The method to send back when a group owner's Dpid does not match. With Dpid 4, a keypad
    // request needs 1, so echo becomes 0x0100. It stays 0 on a device that is not a group owner
    // and for label, which is let through.
    if (go && !MethodFitsDpid(method, c.Dpid) && (method == kPushButton || method == kKeypad || method == kDisplay))
        echo = method;
    ULONG len = 0;
    // Two cases share this path: an unknown method leaves echo at 0 and is refused, while a
    // mismatch at the group owner returns the method asked for. Both leave c.ConfigMethod and the
    // peer's provisioned flag as they were, so the peer is not yet taken as agreed.
    if (!AcceptedMethod(method) || echo != 0) {
        P2PSendProvisionRsp(pAd, echo, f.Token, f.Addr2, &len);
        const UCHAR i = FindOrInsertRequester(pAd, pPort, f);
        PP2P_CLIENT_ENTRY e = Peer(pAd, i);
        if (e == nullptr || !go || !utility) return;
        if (echo == kLabel || echo == kDisplay) e->ConfigMethod = kKeypad;
        // The entry holds the peer's side of the exchange: if this device is to type the PIN, the
        // peer displays it.
        if (echo == kKeypad) e->ConfigMethod = kDisplay;
        if (echo == kPushButton) e->ConfigMethod = kPushButton;
        c.PopUpIndex = i;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                 "Need setting first. Pop up setting windows. Index = %d, ConfigMethod = %d\n", i, e->ConfigMethod);
        RaiseEvent(pAd, pPort, kEventPushButton);
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "I receive provision Req and I have Dpid = 0x%x\n", c.Dpid);
    const UCHAR i = FindOrInsertRequester(pAd, pPort, f);
    PP2P_CLIENT_ENTRY e = Peer(pAd, i);
    if (e == nullptr) {
        // The requester still hears the method agreed; nothing is kept of it.
        P2PSendProvisionRsp(pAd, method, f.Token, f.Addr2, &len);
        return;
    }
    if (method == kLabel || method == kDisplay) {
        PlatformMoveMemory(c.P2pStatusAddr, f.Addr2, MAC_ADDR_LEN);
        if (utility) {
            // A group owner without a Dpid signals event 13 with its status code. Otherwise the
            // peer's side becomes keypad, and the prompt is raised only if no Dpid is set and
            // LastUnsuccessfulEvent is not already this event, which keeps repeated requests from
            // prompting each time.
            if (go && c.Dpid == P2P_DPID_NONE) {
                c.P2pStatusCode = kStatusCodeDisplayPin;
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pKeSetEvent 13. Display Pin \n");
                RaiseEvent(pAd, pPort, kEventDisplayPin);
            } else {
                c.PopUpIndex = i;
                e->ConfigMethod = kKeypad;
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Need setting first. Pop up setting windows. %d\n", i);
                if (c.Dpid == P2P_DPID_NONE && c.LastUnsuccessfulEvent != P2P_EVENT_NEED_SETTING)
                    RaiseEvent(pAd, pPort, static_cast<UCHAR>(P2P_EVENT_NEED_SETTING));
            }
        }
    }
    // This device takes the requested method itself, and the branches below give the peer's entry
    // the counterpart: keypad here is display there, push button is the same on both sides, and
    // the remaining methods make the peer keypad.
    c.ConfigMethod = method;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Update My Config Method to  %s \n", P2pDecodeConfigMethod(method));
    if (method == kKeypad) {
        e->ConfigMethod = kDisplay;
        if (go) {
            c.PopUpIndex = i;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "ConfigMethod = %d PopUpIndex = %d\n", method, i);
            RaiseEvent(pAd, pPort, static_cast<UCHAR>(P2P_EVENT_NEED_SETTING));
        }
    } else if (method == kPushButton) {
        e->ConfigMethod = kPushButton;
        if (go && c.Dpid == P2P_DPID_NONE) {
            c.PopUpIndex = i;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                     "Need setting first 2. Pop up setting windows. Index = %d, ConfigMethod = %d\n", i, method);
            RaiseEvent(pAd, pPort, kEventPushButton);
        }
    } else {
        e->ConfigMethod = kKeypad;
        // Only an idle port gets new group settings, so a formation or a group in progress keeps
        // its SSID. The RSN element is made for PSK with CCMP.
        if (Idle(c)) {
            PlatformZeroMemory(c.SSID, sizeof(c.SSID));
            PlatformMoveMemory(c.SSID, kGroupSsid, sizeof(kGroupSsid));
            c.SsidLength = sizeof(kGroupSsid);
            ZPMPAPMakeRSNIE(pAd, pPort, DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP);
        }
    }
    c.SigmaP2pStatus.ConfigMethod = c.ConfigMethod;
    e->P2pFlag |= P2PFLAG_PROVISIONED;
    // Marks event 6 for a requester that was already in the table too; FindOrInsertRequester
    // raises it for a new one only.
    P2pSetPendingEvent(pPort, kEventNewPeer, TRUE);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Accept Provision Req ==>ConfigMethod = %s \n",
             P2pDecodeConfigMethod(method));
    P2PSendProvisionRsp(pAd, method, f.Token, f.Addr2, &len);
}

// Reads the method the peer agreed to, sets this device's counterpart and goes on by the peer's
// Rule: a group owner's group is joined, a client is sent a negotiation request. A peer with
// neither role keeps its method but does not get the provisioned flag.
void P2pReceProvisionRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = ElemPort(pAd, Elem);
    if (pPort == nullptr || pAd->pP2pCtrll == nullptr) return;
    P2P_CFG& c = pPort->P2PCfg;
    P2P_ACTION_FIELDS f;
    if (!P2pParseActionFields(pAd, Elem, P2PSTATUS_SUCCESS, &f)) return;
    const UCHAR i = P2pGroupTabSearch(pAd, f.Addr2);
    PP2P_CLIENT_ENTRY e = Peer(pAd, i);
    if (e == nullptr) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pReceProvisionRspAction from unknown device ==> \n");
        return;
    }
    // Only the answer to this device's own request counts: the peer waits for it (asked with one method, or
    // with its whole set while it stays in the provision command state) and the token is that request's.
    const bool asked =
        e->P2pClientState == P2PSTATE_SENT_PROVISION_REQ || e->P2pClientState == P2PSTATE_PROVISION_COMMAND;
    // GeneralToken 0 means that no request is open, so a response with token 0 cannot match by
    // accident.
    if (!asked || e->GeneralToken == 0 || f.Token != e->GeneralToken) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P,
                 "P2pReceProvisionRspAction: no request of ours answered (state %d, token %d) ==> \n",
                 static_cast<int>(e->P2pClientState), f.Token);
        return;
    }
    // Only a WSC element standing first after the fixed part names the method.
    const UCHAR* ie = Elem->Msg + P2P_ACTION_IE_OFFSET;
    // Six bytes are needed for the id, the length and the OUI, so the length test has to come
    // before the reads. If the WSC element is not first, method stays 0 and the frame is dropped
    // below.
    const bool wscFirst = Elem->MsgLen >= P2P_ACTION_IE_OFFSET + 6 && ie[0] == IE_P2P_VENDOR && ie[1] >= 4 &&
                          PlatformEqualMemory(ie + 2, P2P_WSC_OUI, sizeof(P2P_WSC_OUI));
    const USHORT method = wscFirst ? f.WscConfigMethods : 0;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pRece Provision RspAction ==>ConfigMethod = %x. %s \n", method,
             P2pDecodeConfigMethod(method));
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "pPort->P2PCfg.Dpid = %d \n", c.Dpid);
    // Exactly one method must be named. A refusal or a combined set returns here, and the entry
    // stays in its asking state.
    if (method != kLabel && method != kDisplay && method != kKeypad && method != kPushButton) return;
    // A request with one method is finished by this answer, so the peer goes back to its
    // discovered state. P2PSTATE_PROVISION_COMMAND is left alone here and can change only in the
    // role branches below.
    if (e->P2pClientState == P2PSTATE_SENT_PROVISION_REQ)
        e->P2pClientState = e->Rule == P2P_IS_GO ? P2PSTATE_DISCOVERY_GO : P2PSTATE_DISCOVERY;
    e->ConfigMethod = method;
    // A PIN from the peer's label or display is typed here. If the peer types, this device uses
    // its label, with Dpid 0 unless the peer is a group owner. Push button sets Dpid 4 on this
    // side.
    if (method == kLabel || method == kDisplay) {
        c.ConfigMethod = kKeypad;
    } else if (method == kKeypad) {
        c.ConfigMethod = kLabel;
        if (e->Rule != P2P_IS_GO) c.Dpid = 0;
    } else {
        c.Dpid = 4;
        c.ConfigMethod = kPushButton;
    }
    if (e->Rule == P2P_IS_GO) {
        // The group owner's PIN has to be entered on this device, so the user is prompted, unless
        // the entry shows that an invitation request came from this peer.
        if ((method == kLabel || method == kDisplay) && (e->P2pFlag & P2PFLAG_GOT_INVITE_REQ) == 0) {
            c.PopUpIndex = i;
            RaiseEvent(pAd, pPort, static_cast<UCHAR>(P2P_EVENT_NEED_SETTING));
            e->P2pClientState = P2PSTATE_DISCOVERY;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Need setting first. Pop up setting windows. %d\n", i);
        }
        // An existing group is joined without negotiation. The BSSID, SSID and channel from the
        // peer's entry are put in place before P2pGoNegoDone is called, and P2PSTATE_GO_WPS
        // replaces the state set just above.
        if (Idle(c)) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Decide to Join P2p group? when I am %s \n",
                     P2pDecodeState(static_cast<UCHAR>(c.P2PConnectState)));
            c.P2PConnectState = P2P_ANY_IN_FORMATION_AS_CLIENT;
            e->P2pClientState = P2PSTATE_GO_WPS;
            // The group runs on the port numbered P2PCfg.PortNumber, which can differ from the
            // port that received this frame.
            PPORT pRun = c.PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[c.PortNumber] : nullptr;
            const UCHAR ssidLen = e->SsidLen <= sizeof(e->Ssid) ? e->SsidLen : sizeof(e->Ssid);
            if (pRun != nullptr) {
                PlatformMoveMemory(pRun->PortCfg.Bssid, e->bssid, MAC_ADDR_LEN);
                PlatformZeroMemory(pRun->PortCfg.Ssid, sizeof(pRun->PortCfg.Ssid));
                PlatformMoveMemory(pRun->PortCfg.Ssid, e->Ssid, ssidLen);
                pRun->PortCfg.SsidLen = ssidLen;
            }
            PlatformMoveMemory(c.Bssid, e->bssid, MAC_ADDR_LEN);
            c.GroupOpChannel = e->OpChannel;
            if (pRun != nullptr) P2pGoNegoDone(pAd, pRun, e);
        }
    } else if (e->Rule == P2P_IS_CLIENT) {
        // Negotiation starts from here only on an idle port, for a peer not yet flagged as
        // provisioned and with P2pConfigMode below 32. The flag set afterwards keeps a second
        // response from starting it again.
        if (Idle(c) && (e->P2pFlag & P2PFLAG_PROVISIONED) == 0 && c.P2pConfigMode < kSigmaModeMin) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "%s receprovision response and send nego Req right now\n",
                     __func__);
            if (c.Dpid != P2P_DPID_NONE && !P2pDpidFitsMethod(c.Dpid, method == kPushButton ? TRUE : FALSE)) {
                // The method agreed is not the one the user chose: no negotiation that WPS would then fail.
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "%s: agreed %s does not fit Dpid %d: ends\n", __func__,
                         P2pDecodeConfigMethod(method), c.Dpid);
                e->P2pClientState = P2PSTATE_DISCOVERY;
                P2pClearConnectingEntry(pAd, pPort);  // not looked for again
                P2pRaiseErrorCode(pAd, pPort, P2P_ERROR_INCOMPATIBLE_METHOD);
            } else {
                // The request names the method agreed.
                e->P2pFlag |= P2PFLAG_PROVISIONED;
                e->P2pClientState = P2PSTATE_CONNECT_COMMAND;
                // The address this port was trying to connect to is cleared, as the peer has now
                // answered. An index outside the array clears nothing.
                if (c.ConnectingIndex < P2P_MAX_CONNECTING) PlatformZeroMemory(c.ConnectingMAC[c.ConnectingIndex], 6);
                P2pConnectAction(pAd, pPort, FALSE, i);
            }
        }
    } else {
        return;
    }
    e->P2pFlag |= P2PFLAG_PROVISIONED;
}

// Either forwards the request to the named client and leaves the answer to P2pGoDiscoUpkeep, or
// refuses at once. The client is looked up by the device address inside the request, not by the
// sender of the frame.
void P2pReceDevDisReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = ElemPort(pAd, Elem);
    if (pPort == nullptr || pAd->pP2pCtrll == nullptr) return;
    P2P_CFG& c = pPort->P2PCfg;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2P - P2pReceDevDisReqAction = %d \n", Elem->MsgLen);
    P2P_ACTION_FIELDS f;
    if (!P2pParseActionFields(pAd, Elem, P2PSTATUS_SUCCESS, &f)) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2P - ask for p2p client = %x %x %x  \n", f.DevAddr[3],
             f.DevAddr[4], f.DevAddr[5]);
    const UCHAR i = P2pGroupTabSearch(pAd, f.DevAddr);
    PP2P_CLIENT_ENTRY e = Peer(pAd, i);
    // Below P2pConfigMode 32 the count does not matter. From 32 on, the first forwarded request
    // raises it to 1 and the next request is refused.
    const bool forward = !(c.P2pConfigMode >= kSigmaModeMin && c.DevDiscoForwardCount != 0);
    if (e != nullptr && IsOperating(e->P2pClientState) && forward) {
        PlatformMoveMemory(c.DevDiscoReqHeader, Elem->Msg, P2P_DEV_DISCO_HEADER_LEN);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2P -p2p client = %s  \n",
                 P2pDecodeClientState(e->P2pClientState));
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "to interface Addr = %x %x %x %x %x %x  \n",
                 e->InterfaceAddr[0], e->InterfaceAddr[1], e->InterfaceAddr[2], e->InterfaceAddr[3],
                 e->InterfaceAddr[4], e->InterfaceAddr[5]);
        // The frame goes to the client's interface address, though the request named its device
        // address. No answer is sent yet, because the result is known only when the client
        // acknowledges or the wait runs out.
        P2pActionEnqueue(pAd, pPort, P2P_ACTION_MSG_SEND_GO_DISCOVER, i, e->InterfaceAddr, nullptr);
        ++c.DevDiscoForwardCount;
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2P -can't find p2p client .Status fail\n");
    // The kept header belongs to a forwarded request while its client is still being woken: a refusal in
    // the meantime is answered from its own frame and leaves that header alone.
    if (!ForwardPending(pAd)) PlatformMoveMemory(c.DevDiscoReqHeader, Elem->Msg, P2P_DEV_DISCO_HEADER_LEN);
    ULONG len = 0;
    P2PSendDevDisRsp(pAd, pPort, P2PSTATUS_IMCOMPATIBLE_PARM, f.Token, f.Addr2, &len);
}

void P2pReceDevDisRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = ElemPort(pAd, Elem);
    if (pPort == nullptr || pAd->pP2pCtrll == nullptr) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "GOGO  P2P - P2pReceDevDisRspAction MsgLen = %d \n", Elem->MsgLen);
    P2P_ACTION_FIELDS f;
    // A response without a Status attribute counts as a failure.
    if (!P2pParseActionFields(pAd, Elem, P2PSTATUS_IMCOMPATIBLE_PARM, &f)) return;
    const UCHAR g = P2pGroupTabSearch(pAd, f.Addr2);
    PP2P_CLIENT_ENTRY go = Peer(pAd, g);
    // Only the answer to this device's own request counts: the owner was asked, and the token is the request's.
    if (go == nullptr || go->P2pClientState != P2PSTATE_GO_DISCO_COMMAND || f.Token != go->DialogToken) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pReceDevDisRspAction %s \n",
                 go == nullptr ? "unknown sender" : P2pDecodeClientState(go->P2pClientState));
        return;
    }
    // With ConfigTimeOut at 0 the wait is over, and the answer is dropped even though state and
    // token match.
    if (f.Token != go->DialogToken || go->ConfigTimeOut == 0) {
        // Only the answer to the request in flight counts: a late answer to an earlier one is dropped.
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pReceDevDisRspAction token %d, not the request's %d\n",
                 f.Token, go->DialogToken);
        return;
    }
    // The owner leaves the asking state whatever the status is, so a repeated response fails the
    // state test above.
    go->P2pClientState = P2PSTATE_DISCOVERY_GO;
    go->ConfigTimeOut = 0;
    go->StateCount = 0;
    P2P_CLIENT_ENTRY* t = pAd->pP2pCtrll->P2PTable.Client;
    // The search does not stop at the first hit: with entries 2 and 5 both waiting, target is 5.
    // P2P_NO_ENTRY remains if no client is waited for.
    UCHAR target = P2P_NO_ENTRY;
    for (UCHAR i = 0; i < MAX_P2P_GROUP_SIZE; ++i)
        if (t[i].P2pClientState == P2PSTATE_CLIENT_DISCO_COMMAND) target = i;
    if (f.Status != P2PSTATUS_SUCCESS) {
        // A failure releases every waiting client and not just target, so that none is left behind
        // in the waiting state.
        for (UCHAR i = 0; i < MAX_P2P_GROUP_SIZE; ++i)
            if (t[i].P2pClientState == P2PSTATE_CLIENT_DISCO_COMMAND) t[i].P2pClientState = P2PSTATE_DISCOVERY_CLIENT;
        // The owner could not reach its client: the procedure ends and the utility is told.
        if (target != P2P_NO_ENTRY) P2pRaiseErrorCode(pAd, pPort, P2P_ERROR_NO_ANSWER);
        return;
    }
    // The client is awake: reach it now (the utility's connection as the service mode's).
    if (target == P2P_NO_ENTRY) return;
    // The client leaves its waiting state before the formation starts, so a later response cannot
    // select it again.
    t[target].P2pClientState = P2PSTATE_CONNECT_COMMAND;
    P2pStartGroupForm(pAd, pPort, t[target].DevAddr, target);
}

// The second half of a forwarded request, run once per period. It does nothing until
// P2PConnectState reaches P2P_I_AM_GO_OP and so relies on the order of those values.
void P2pGoDiscoUpkeep(PADAPTER pAd, PPORT pPort) {
    if (pAd->pP2pCtrll == nullptr || pPort->P2PCfg.P2PConnectState < P2P_I_AM_GO_OP) return;
    for (UCHAR i = 0; i < MAX_P2P_GROUP_SIZE; ++i) {
        P2P_CLIENT_ENTRY& e = pAd->pP2pCtrll->P2PTable.Client[i];
        if (e.P2pClientState == P2PSTATE_WAIT_GO_DISCO_ACK_SUCCESS) {
            // The change back to P2PSTATE_CLIENT_OPERATING makes sure that the requester gets one
            // answer and not one in each period.
            AnswerDevDisco(pAd, pPort, P2PSTATUS_SUCCESS);
            e.P2pClientState = P2PSTATE_CLIENT_OPERATING;
        } else if (e.P2pClientState == P2PSTATE_WAIT_GO_DISCO_ACK) {
            // The count is tested before it is raised. If it starts at 0, as many passes as the
            // limit go by waiting, and the next one sends the refusal.
            if (e.GoDiscoCount == P2P_GO_DISCO_WAIT_LIMIT) {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2P GO DISCO - Can't Find Device \n");
                e.P2pClientState = P2PSTATE_CLIENT_OPERATING;
                AnswerDevDisco(pAd, pPort, P2PSTATUS_IMCOMPATIBLE_PARM);
            }
            ++e.GoDiscoCount;
        }
    }
}
