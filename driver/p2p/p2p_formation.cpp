// Group formation and connection: what the driver does with a peer that the user wants to reach once
// discovery has seen it (provision discovery, GO negotiation, invitation or re-invocation, joining a
// running group, GO discoverability through a client's group owner), and ending one connection.
// Decisions are kept in the peer's table entry (its state) and the port's P2PCfg (its connect state);
// the frames come from the negotiation, invitation and provision layers. No lock is taken.
#include "driver/p2p/p2p_formation.h"

#include "driver/frame/ndis_common.h"
#include "driver/frame/port.h"
#include "driver/mlme/bss_table.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/p2p/p2p_go_nego.h"
#include "driver/p2p/p2p_probe.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/sanity.h"
#include "driver/wps/wsc_ctrl.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kLocationFile = 0x2F;  // MLME buffer owner tag of this file
// Size that P2pStartGroupForm clears before the negotiation frame is built, so the buffer
// MlmeAllocateMemoryEx returns must hold at least this much.
constexpr ULONG kFrameBuf = 2048;
constexpr ULONG kSubtypeP2pClient = 1;
constexpr UCHAR kProvisionWait = 250;  // periods a joining client waits for the group owner's provisioning
constexpr USHORT kExtListenInterval = 4000;
constexpr USHORT kExtListenPeriod = 1000;
// Passed to P2PMakeInviteReq when a stored group is named. Invitations into a running group pass 0
// in the same place.
constexpr UCHAR kInviteReinvoke = 0x01;
constexpr ULONG kMlmeApRequest = 0;  // message 0 of the AP authentication and association machines

// Null when PortNumber is outside PortList or the slot is empty, so callers test the result before
// use.
PPORT PortNamed(PADAPTER pAd, const P2P_CFG& c) {
    return c.PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[c.PortNumber] : nullptr;
}

// The port the procedures act on: the one P2PCfg.PortNumber names, else the caller's.
PPORT RunPort(PADAPTER pAd, PPORT pPort) {
    PPORT p = PortNamed(pAd, pPort->P2PCfg);
    return p != nullptr ? p : pPort;
}

// The port's Wi-Fi Direct control word (registry WifiDirectControl).
bool PersistentEnabled(const PORT* pPort) { return (pPort->CommonCfg.P2pControl & P2P_CONTROL_ENABLE_PRESISTENT) != 0; }

// The stored persistent group of a peer. The table search answers entry 0 for every peer; an entry that
// was never stored is no group to re-invoke.
UCHAR PerstIndexOf(PADAPTER pAd, const UCHAR* pAddr) {
    // The index must be below both the table size and PerstNumber. With PerstNumber 0 the search
    // still answers 0, 0 < 0 fails, and the result is P2P_PERST_NONE. Callers therefore test perst
    // < P2P_PERST_NONE before indexing PerstTab.
    const UCHAR i = P2pPerstTabSearch(pAd, pAddr);
    return i < MAX_P2P_TABLE_SIZE && i < pAd->pP2pCtrll->PerstNumber ? i : P2P_PERST_NONE;
}

// The two connect states in which no formation is under way, so a new procedure may start from
// them.
bool IsIdleOrLooking(ULONG cs) { return cs == P2P_CONNECT_IDLE || cs == P2P_CONNECT_LOOKING; }

// The owner role is read from the port's subtype but the client role from the connect state, so a
// client that is still joining does not count.
bool IsGoOrClient(const PORT* p) {
    return p->PortSubtype == PORTSUBTYPE_P2PGO || p->P2PCfg.P2PConnectState == P2P_I_AM_CLIENT_OP;
}

// No bounds check here: callers compare the index with MAX_P2P_GROUP_SIZE and pP2pCtrll with null
// first.
P2P_CLIENT_ENTRY& Peer(PADAPTER pAd, UCHAR i) { return pAd->pP2pCtrll->P2PTable.Client[i]; }

// SSID lengths come from table entries that peers filled in. A length of 40 becomes 32, the size
// of the SSID buffers copied into.
UCHAR BoundedSsidLen(UCHAR n) { return n <= 32 ? n : 32; }

// The group's SSID into both the Wi-Fi Direct and the station view of the port.
void TakeSsid(PPORT pPort, const UCHAR* pGiven, UCHAR SsidLen) {
    const UCHAR n = BoundedSsidLen(SsidLen);
    UCHAR pSsid[32] = {};  // the source may be one of the two destinations
    PlatformMoveMemory(pSsid, pGiven, n);
    P2P_CFG& c = pPort->P2PCfg;
    // Clearing first keeps the tail of a longer old name out: a 5-byte SSID written over a 12-byte
    // one leaves bytes 5 to 11 zero.
    PlatformZeroMemory(c.SSID, sizeof(c.SSID));
    PlatformMoveMemory(c.SSID, pSsid, n);
    c.SsidLength = n;
    PlatformZeroMemory(pPort->PortCfg.Ssid, sizeof(pPort->PortCfg.Ssid));
    PlatformMoveMemory(pPort->PortCfg.Ssid, pSsid, n);
    pPort->PortCfg.SsidLen = n;
}

// A Provision Discovery Request with Method and the peer's current token; the peer waits in state 15 only
// when one method was asked and the frame went out.
void SendProvision(PADAPTER pAd, P2P_CLIENT_ENTRY& e, USHORT Method, BOOLEAN bAsked) {
    ULONG len = 0;
    // len stays 0 when no frame was sent. The peer's state is then left alone, so a peer in
    // P2PSTATE_PROVISION_COMMAND is asked again at its next sighting.
    P2PSendProvisionReq(pAd, Method, e.GeneralToken, e.DevAddr, &len);
    if (len != 0 && bAsked) e.P2pClientState = P2PSTATE_SENT_PROVISION_REQ;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2P - provision request %s, len %d\n",
             P2pDecodeConfigMethod(Method), static_cast<int>(len));
}

// The Dpid rule alone (a peer that runs a group and keeps no persistent group).
USHORT DpidMethod(USHORT Dpid, USHORT PeerMethods, BOOLEAN* pAsked) {
    *pAsked = TRUE;
    // Each rule needs both our password id and the peer's matching method bit. P2P_DPID_USER with
    // a peer that offers only the keypad matches none of the three, and the fallback below
    // applies.
    if (Dpid == P2P_DPID_USER && (PeerMethods & P2P_CONFIG_METHOD_DISPLAY) != 0) return P2P_CONFIG_METHOD_DISPLAY;
    if (Dpid == P2P_DPID_PUSHBUTTON && (PeerMethods & P2P_CONFIG_METHOD_PUSHBUTTON) != 0)
        return P2P_CONFIG_METHOD_PUSHBUTTON;
    if (Dpid == P2P_DPID_REGISTRAR && (PeerMethods & P2P_CONFIG_METHOD_KEYPAD) != 0) return P2P_CONFIG_METHOD_KEYPAD;
    *pAsked = FALSE;
    // No single method fits, so the peer's whole mask is returned with *pAsked FALSE.
    // SendProvision still sends it but does not move the peer to P2PSTATE_SENT_PROVISION_REQ.
    return PeerMethods;
}

// Queues one request for the given AP state machine. The authentication and association machines
// both get the same structure, so one helper serves both and only Machine and Reason differ.
void SendMlmeApRequest(PADAPTER pAd, PPORT pPort, ULONG Machine, const UCHAR* pAddr, USHORT Reason) {
    MLME_DISASSOC_REQ_STRUCT req = {};
    PlatformMoveMemory(req.Addr, pAddr, MAC_ADDR_LEN);
    req.Reason = Reason;
    MlmeEnqueue(pAd, pPort, Machine, kMlmeApRequest, sizeof(req), &req);
}

}  // namespace

// Picks the configuration method to ask a peer for, from three sources in order: the method set
// for modes of 32 and up, a fixed preference when no password id is set, and otherwise the
// password id rule. *pAsked tells whether one method was chosen; if FALSE the return value is the
// peer's whole mask.
USHORT P2pProvisionMethod(const P2P_CFG& Cfg, USHORT PeerMethods, BOOLEAN* pAsked) {
    *pAsked = TRUE;
    if (Cfg.P2pConfigMode >= 32) {
        // The methods are complementary: if this side displays the PIN the peer must type it, so
        // DISPLAY asks for KEYPAD and KEYPAD asks for DISPLAY, while push button pairs with
        // itself. PeerMethods is not consulted unless the setting is none of these three.
        switch (Cfg.P2pMsConfigMethod) {
            case P2P_CONFIG_METHOD_DISPLAY:
                return P2P_CONFIG_METHOD_KEYPAD;
            case P2P_CONFIG_METHOD_PUSHBUTTON:
                return P2P_CONFIG_METHOD_PUSHBUTTON;
            case P2P_CONFIG_METHOD_KEYPAD:
                return P2P_CONFIG_METHOD_DISPLAY;
            default:
                *pAsked = FALSE;
                return PeerMethods;
        }
    }
    if (Cfg.Dpid == P2P_DPID_NONE) {
        // First match wins. A peer offering label and keypad is asked for the label. Push button
        // is not in the list, so a peer offering only that gets its own mask back with *pAsked
        // FALSE.
        static const USHORT kOrder[] = {P2P_CONFIG_METHOD_DISPLAY, P2P_CONFIG_METHOD_LABEL, P2P_CONFIG_METHOD_KEYPAD};
        for (USHORT m : kOrder)
            if ((PeerMethods & m) != 0) return m;
        *pAsked = FALSE;
        return PeerMethods;
    }
    return DpidMethod(Cfg.Dpid, PeerMethods, pAsked);
}

// Starts a new connection attempt to a peer already in the group table: its entry goes to
// P2PSTATE_PROVISION_COMMAND, its address becomes the connect target, and a search begins. The
// provision request itself goes out from P2pConnectAfterScan when the peer is seen. FALSE means
// nothing was changed; TRUE means only that the search was started.
BOOLEAN P2pResetPeerEntry(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr) {
    if (pAd->pP2pCtrll == nullptr || pPort == nullptr || pAddr == nullptr) return FALSE;
    const UCHAR i = P2pGroupTabSearch(pAd, pAddr);
    if (i >= MAX_P2P_GROUP_SIZE) return FALSE;
    P2P_CLIENT_ENTRY& e = Peer(pAd, i);
    P2P_CFG& c = pPort->P2PCfg;
    // A new attempt gets a new token. If this wraps to 0, P2pConnectAfterScan increments it again
    // before sending, so 0 is never used for the provision request there.
    ++e.GeneralToken;
    e.P2pClientState = P2PSTATE_PROVISION_COMMAND;
    e.StateCount = 0;  // the provision requests of this attempt
    // The whole list is cleared before slot 0 is written, which leaves this peer as the single
    // target.
    PlatformZeroMemory(c.ConnectingMAC, sizeof(c.ConnectingMAC));
    PlatformMoveMemory(c.ConnectingMAC[0], pAddr, MAC_ADDR_LEN);
    c.PeerListenChannel = e.ListenChannel;
    const PORT* pRun = PortNamed(pAd, c);
    const PORT* p0 = pAd->PortList[0];
    const bool go = pRun != nullptr && pRun->PortSubtype == PORTSUBTYPE_P2PGO;
    const bool infra = p0 != nullptr && (p0->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0;
    // A running group owner, or an infrastructure link on port 0, keeps its connect state.
    // Overwriting it would lose the record of the group while the search runs.
    if (!go && !infra) c.P2PConnectState = P2P_CONNECT_LOOKING;
    c.ConnectingIndex = P2P_NO_ENTRY;
    if (PersistentEnabled(pPort) && e.P2pClientState == P2PSTATE_CLIENT_OPERATING)
        e.P2pClientState = P2PSTATE_DISCOVERY;
    c.P2pCounter.CounterAftrScanButton = 0;
    c.ConnectSearchLeft = P2P_CONNECT_SEARCH_PERIODS;
    P2pSearchForPeer(pAd, pPort);
    return TRUE;
}

// Decides what to do about a peer that has just been seen, from its table state, our connect state
// and the stored groups. Provisioning may change the peer's state, and the chain below then acts
// on the new state in the same call. FALSE reports bad arguments only; TRUE does not mean that a
// frame was sent.
BOOLEAN P2pConnectAfterScan(PADAPTER pAd, PPORT pPort, BOOLEAN bBeacon, UCHAR Index) {
    if (Index >= MAX_P2P_GROUP_SIZE) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pConnectAfterScan Check - Reach Device Limit. return.  \n");
        return FALSE;
    }
    if (pAd->pP2pCtrll == nullptr || pPort == nullptr) return FALSE;
    PPORT p = RunPort(pAd, pPort);
    P2P_CFG& c = p->P2PCfg;
    P2P_CLIENT_ENTRY& e = Peer(pAd, Index);
    const UCHAR perst = PerstIndexOf(pAd, e.DevAddr);
    const bool perstOn = PersistentEnabled(p);
    // Once set, this flag rules out the invitation branches below. P2pDisconnectOneConnection
    // clears it.
    const bool passedNego = (e.P2pFlag & P2PFLAG_PASSED_NEGO_REQ) != 0;
    const bool peerPerst = (e.GrpCap & P2P_GRPCAP_PERSISTENT) != 0;

    // Provision discovery.
    if (e.P2pClientState == P2PSTATE_PROVISION_COMMAND) {
        ++e.GeneralToken;
        // Zero is skipped when the token wraps.
        if (e.GeneralToken == 0) e.GeneralToken = 1;
        BOOLEAN asked = FALSE;
        const USHORT method = P2pProvisionMethod(c, e.ConfigMethod, &asked);
        SendProvision(pAd, e, method, asked);
        P2pStopScan(pAd, p);
    }

    const ULONG cs = c.P2PConnectState;
    // P2P_MS_COMMAND_CONNECT enters this branch whatever the peer's state, including one that the
    // provision step has just moved to P2PSTATE_SENT_PROVISION_REQ.
    if (e.P2pClientState == P2PSTATE_DISCOVERY || c.P2pMsCommand == P2P_MS_COMMAND_CONNECT) {
        bool set = false;
        // A device already in a group invites the peer into it instead of negotiating a new one.
        if (IsGoOrClient(p) && !passedNego) {
            e.P2pClientState = P2PSTATE_INVITE_COMMAND;
            set = true;
        } else if (IsIdleOrLooking(cs) || c.P2pMsCommand == P2P_MS_COMMAND_CONNECT) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                     " P2pConnectAfterScan - EnablePresistent %d. P2PFLAG_PASSED_NEGO_REQ = %d\n", perstOn ? 1 : 0,
                     passedNego ? 1 : 0);
            // Re-invoking needs all four: a stored group, persistence enabled here, no negotiation
            // passed, and a peer that advertises persistence. If one is missing, a new group is
            // formed below.
            if (perst < P2P_PERST_NONE && perstOn && !passedNego && peerPerst) {
                e.P2pClientState = P2PSTATE_INVITE_COMMAND;
                set = true;
            } else if (IsIdleOrLooking(cs) && e.Rule != P2P_IS_GO) {
                e.P2pClientState = P2PSTATE_CONNECT_COMMAND;
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                         " P2pConnectAfterScan -  Start From Group Forming   \n");
                set = true;
            }
        }
        // P2pConnectAction acts on the command state written above, so the state must be set
        // before the call. The search is stopped and the connect address cleared first.
        if (set) {
            P2pStopScan(pAd, p);
            P2pClearConnectAddr(pAd, p);
            P2pConnectAction(pAd, p, bBeacon, Index);
        }
    } else if (e.P2pClientState == P2PSTATE_DISCOVERY_GO || e.P2pClientState == P2PSTATE_SENT_PROVISION_REQ) {
        // The same limit as the >= 32 tests elsewhere. When the call returns TRUE it has moved the
        // peer to P2PSTATE_PROVISION_COMMAND or P2PSTATE_GO_WPS, so the P2PSTATE_DISCOVERY_GO
        // block below is skipped.
        if (c.P2pConfigMode > 31) P2pConnectP2pGo(pAd, p, Index);
        if (e.P2pClientState == P2PSTATE_DISCOVERY_GO && perstOn) {
            // A persistent group owner is re-invoked only into a group stored here; else it is provisioned.
            if (peerPerst && perst < P2P_PERST_NONE) {
                e.P2pClientState = P2PSTATE_INVITE_COMMAND;
                P2pStopScan(pAd, p);
                P2pClearConnectAddr(pAd, p);
                if (P2pInvite(pAd, p, e.DevAddr, perst, Index)) c.P2PConnectState = P2P_INVITE;
            } else {
                BOOLEAN asked = FALSE;
                // The password id rule is used directly, without the preference list. With
                // P2P_DPID_NONE no method is singled out, the peer stays in P2PSTATE_DISCOVERY_GO,
                // and its next sighting sends another request.
                const USHORT method = DpidMethod(c.Dpid, e.ConfigMethod, &asked);
                SendProvision(pAd, e, method, asked);
            }
        }
    } else if (e.P2pClientState == P2PSTATE_DISCOVERY_CLIENT) {
        // A client of another group is reached through its owner, so no frame goes to the client
        // here; P2pConnectP2pClient sets up the request to the owner.
        P2pClearConnectAddr(pAd, p);
        P2pConnectP2pClient(pAd, Index);
    } else {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2pConnectAfterScan - Peer state %s \n",
                 P2pDecodeClientState(e.P2pClientState));
    }
    return TRUE;
}

// Carries out the command state chosen for a peer. A peer seen by beacon is joined directly as a
// client; otherwise the roles decide between invitation, joining, re-invocation and GO
// negotiation. Peers in other states are left alone, apart from an owner in
// P2PSTATE_GO_DISCO_COMMAND seen by beacon. Invalid arguments return before the counter is
// touched.
void P2pConnectAction(PADAPTER pAd, PPORT pPort, BOOLEAN bBeacon, UCHAR Index) {
    if (Index >= MAX_P2P_GROUP_SIZE || pAd->pP2pCtrll == nullptr || pPort == nullptr) return;
    PPORT p = RunPort(pAd, pPort);
    P2P_CFG& c = p->P2PCfg;
    P2P_CLIENT_ENTRY& e = Peer(pAd, Index);
    const ULONG st = e.P2pClientState;
    const bool command = st == P2PSTATE_INVITE_COMMAND || st == P2PSTATE_CONNECT_COMMAND;
    if (bBeacon) {
        if (command) {
            // A beaconing peer already runs its group, so there is nothing to negotiate: the
            // connect state takes the client role and P2pGoNegoDone carries on from there.
            c.P2PConnectState = P2P_ANY_IN_FORMATION_AS_CLIENT;
            P2pGoNegoDone(pAd, p, &e);
        } else if (st == P2PSTATE_GO_DISCO_COMMAND) {
            P2pClientDiscovery(pAd, p, e.DevAddr, Index);
        }
    } else if (command) {
        const UCHAR perst = PerstIndexOf(pAd, e.DevAddr);
        const bool perstOn = PersistentEnabled(p);
        const bool peerPerst = (e.GrpCap & P2P_GRPCAP_PERSISTENT) != 0;
        if (IsGoOrClient(p)) {
            if (perst < P2P_PERST_NONE && perstOn && peerPerst) {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                         " case 1-1 : I am GO and I want to invite persistent client. This Client also support "
                         "Persistent");
                if (P2pInvite(pAd, p, e.DevAddr, perst, Index)) c.P2PConnectState = P2P_INVITE;
            } else {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                         "  case 1-2 : My PortSubType is GO use invite without reinvoke\n");
                // The result is not needed: whether or not the frame went out, this device stays
                // in its running group and its connect state must not change.
                P2pInvite(pAd, p, e.DevAddr, P2P_PERST_NONE, Index);
            }
        } else if (e.Rule == P2P_IS_GO) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "  case 2 : I am client and I want to connect GO. \n");
            c.P2PConnectState = P2P_ANY_IN_FORMATION_AS_CLIENT;
            P2pGoNegoDone(pAd, p, &e);
        } else if (IsIdleOrLooking(c.P2PConnectState)) {
            const bool passedNego = (e.P2pFlag & P2PFLAG_PASSED_NEGO_REQ) != 0;
            // In modes of 32 and up a stored group is enough. Below 32 both sides must have
            // persistence on. For example, mode 32 with stored index 0 re-invokes even if the peer
            // does not advertise persistence, while mode 0 goes on to negotiation.
            const bool modeAllows = c.P2pConfigMode >= 32 || (perstOn && peerPerst);
            if (perst < P2P_PERST_NONE && !passedNego && modeAllows) {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                         "  case 3 : I have credential, my persistent is enabled, peer 's persistent is enabled.\n");
                // P2P_INVITE is set only when the request went out, because P2pInviteUpkeep is
                // what later ends that state if no answer comes.
                if (P2pInvite(pAd, p, e.DevAddr, perst, Index)) c.P2PConnectState = P2P_INVITE;
                c.P2pCounter.CounterAftrGoNego = 0;
                return;
            }
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "  case 3-1 P2pStartGroupForm \n");
            P2pStartGroupForm(pAd, p, e.DevAddr, Index);
        } else {
            // Our connect state is busy with another formation, so neither a frame nor a state
            // change follows.
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "  case 4 ?????? \n");
        }
    }
    c.P2pCounter.CounterAftrGoNego = 0;
}

// Prepares to reach a client through the owner of its group. The client and its owner are put into
// paired command states and a scan is started; when P2pConnectAction then runs for the owner's
// beacon, it calls P2pClientDiscovery, which sends the request. Port 0 is used throughout,
// whichever port the caller was working on.
void P2pConnectP2pClient(PADAPTER pAd, UCHAR Index) {
    PPORT p0 = pAd->PortList[0];
    if (Index >= MAX_P2P_GROUP_SIZE || p0 == nullptr || pAd->pP2pCtrll == nullptr) return;
    P2P_CFG& c = p0->P2PCfg;
    if (!IsIdleOrLooking(c.P2PConnectState)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2pConnectP2pClient - P2P state %s \n",
                 P2pDecodeState(static_cast<UCHAR>(c.P2PConnectState)));
        return;
    }
    P2P_CLIENT_ENTRY& e = Peer(pAd, Index);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
             (e.DevCap & P2P_DEVCAP_CLIENT_DISCOVERABILITY) == 0 ? "P2P Client Not support Discoverability  %x \n"
                                                                 : "P2P Client CAN Support Discoverability  %x \n",
             e.DevCap);
    const UCHAR g = e.MyGOIndex;
    // The owner must be in the table and idle in P2PSTATE_DISCOVERY_GO. If its index is out of
    // range or another procedure holds it, nothing is changed, so the two entries are never left
    // half paired.
    if (g >= MAX_P2P_GROUP_SIZE || Peer(pAd, g).P2pClientState != P2PSTATE_DISCOVERY_GO) return;
    e.P2pClientState = P2PSTATE_CLIENT_DISCO_COMMAND;
    P2P_CLIENT_ENTRY& go = Peer(pAd, g);
    go.P2pClientState = P2PSTATE_GO_DISCO_COMMAND;
    // No request to the owner yet: none outstanding, none sent.
    go.ConfigTimeOut = 0;
    go.StateCount = 0;
    c.P2pCounter.CounterAftrScanButton = 0;
    P2pGotoScan(pAd, p0, 0, 2);
}

// Joins a peer's running group, or sends the peer back for provisioning first. Both outcomes
// return TRUE, so callers must look at the peer's state to tell them apart. FALSE means our
// connect state does not allow a join, or an argument is invalid.
BOOLEAN P2pConnectP2pGo(PADAPTER pAd, PPORT pPort, UCHAR Index) {
    if (Index >= MAX_P2P_GROUP_SIZE || pAd->pP2pCtrll == nullptr || pPort == nullptr) return FALSE;
    P2P_CFG& c = pPort->P2PCfg;
    if (c.P2PConnectState == P2P_I_AM_CLIENT_OP) return FALSE;
    if (!IsIdleOrLooking(c.P2PConnectState)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "invalid P2pConnectP2pGo command when %s \n",
                 P2pDecodeState(static_cast<UCHAR>(c.P2PConnectState)));
        return FALSE;
    }
    P2P_CLIENT_ENTRY& e = Peer(pAd, Index);
    const bool invited = (e.P2pFlag & P2PFLAG_GOT_INVITE_REQ) != 0;
    // Compared for equality, not as a mask: a ConfigMethod with both the display and push button
    // bits set does not count.
    const bool joinMethod =
        e.ConfigMethod == P2P_CONFIG_METHOD_DISPLAY || e.ConfigMethod == P2P_CONFIG_METHOD_PUSHBUTTON;
    // Joining at once takes a mode of 32 or more, an invitation from the peer and one of the two
    // methods. Otherwise the group's SSID is noted and the peer returns to
    // P2PSTATE_PROVISION_COMMAND, where its next sighting in P2pConnectAfterScan sends a provision
    // request.
    if (c.P2pConfigMode < 32 || !invited || !joinMethod) {
        const UCHAR n = BoundedSsidLen(e.SsidLen);
        PlatformZeroMemory(c.SSID, sizeof(c.SSID));
        PlatformMoveMemory(c.SSID, e.Ssid, n);
        c.SsidLength = n;
        e.ConfigTimeOut = kProvisionWait;
        e.P2pClientState = P2PSTATE_PROVISION_COMMAND;
        return TRUE;
    }
    // The role, the BSSID, the SSID and the channel are all in place before P2pGoNegoDone is
    // called. BSSID and SSID go into both the station and the Wi-Fi Direct settings, which must
    // name the same group.
    c.P2PConnectState = P2P_ANY_IN_FORMATION_AS_CLIENT;
    e.P2pClientState = P2PSTATE_GO_WPS;
    PlatformMoveMemory(pPort->PortCfg.Bssid, e.bssid, MAC_ADDR_LEN);
    PlatformMoveMemory(c.Bssid, e.bssid, MAC_ADDR_LEN);
    TakeSsid(pPort, e.Ssid, e.SsidLen);
    c.GroupOpChannel = e.OpChannel;
    P2pGoNegoDone(pAd, pPort, &e);
    e.P2pFlag |= P2PFLAG_PROVISIONED;
    return TRUE;
}

// Ends the connection with one peer. An owner drops only the station named by pAddr; a client
// leaves its group, which takes down the port and clears the peer table. PINs are then forgotten
// and the peer's progress flags cleared. A port of another subtype fails before that cleanup.
NTSTATUS P2pDisconnectOneConnection(PADAPTER pAd, PPORT pPort, ULONG Length, const UCHAR* pAddr) {
    // Exactly one address is taken, and only from a buffer that holds it.
    if (pAd->pP2pCtrll == nullptr || pPort == nullptr || pAddr == nullptr || Length < MAC_ADDR_LEN)
        return STATUS_UNSUCCESSFUL;
    P2P_CFG& c = pPort->P2PCfg;
    // All three lookups are made before the teardown, which deletes entries from these tables.
    PMAC_TAB_ENTRY pEntry = MacTableLookup(pAd, pPort, pAddr);
    const UCHAR idx = P2pGroupTabSearch(pAd, pAddr);
    const ULONG bss = BssTableSearch(pAd, pPort, &pAd->ScanTab, pAddr, pPort->Channel);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pDisconnectOneConnection pEntry = %p P2pinex = %d",
             static_cast<void*>(pEntry), idx);
    if (pPort->PortSubtype == PORTSUBTYPE_P2PGO) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "I am P2P GO and disconnect %x %x %x %x %x %x", pAddr[0],
                 pAddr[1], pAddr[2], pAddr[3], pAddr[4], pAddr[5]);
        const PORT* pRun = PortNamed(pAd, c);
        if (pRun != nullptr && pRun->PortSubtype == kSubtypeP2pClient && PersistentEnabled(pPort))
            c.P2pCounter.CounterAutoReconnectForP2pClient = 10;
        // The manual reason is given only for a station found in the table, with a mode below 32
        // and persistence enabled. Otherwise the ordinary leaving reasons are used, one for
        // deauthentication and another for disassociation.
        const bool manual = pEntry != nullptr && c.P2pConfigMode < 32 && PersistentEnabled(pPort);
        const USHORT deauthReason = manual ? P2P_REASON_PEER_MANUAL_DEAUTH : P2P_REASON_DEAUTH_STA_LEAVING;
        const USHORT disassocReason = manual ? P2P_REASON_PEER_MANUAL_DEAUTH : P2P_REASON_DISASSOC_STA_LEAVING;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                 manual ? "REASON_P2P_PEER_MANUAL_DEAUTH 51 " : "REASON_DEAUTH_STA_LEAVING 3 ");
        // Must come before the deletion below, while pEntry still describes the station. After the
        // deletion only pAddr is used.
        GoPeerDisassocReq(pAd, pPort, pEntry, pAddr);
        if (pEntry != nullptr) {
            MacTableDeleteAndResetEntry(pAd, pPort, pEntry->wcid, pAddr, TRUE);
        } else {
            c.P2PConnectState = pPort->MacTab.Size > 0 ? P2P_I_AM_GO_OP : P2P_ANY_IN_FORMATION_AS_GO;
        }
        SendMlmeApRequest(pAd, pPort, MLME_MACHINE_AP_AUTH, pAddr, deauthReason);
        SendMlmeApRequest(pAd, pPort, MLME_MACHINE_AP_ASSOC, pAddr, disassocReason);
        // With no password id set, P2pProvisionMethod falls back to its preference list for the
        // next peer in modes below 32.
        c.Dpid = P2P_DPID_NONE;
    } else if (pPort->PortSubtype == kSubtypeP2pClient) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "I am P2P Client and disconnect %x %x %x %x %x %x", pAddr[0],
                 pAddr[1], pAddr[2], pAddr[3], pAddr[4], pAddr[5]);
        P2pDown(pAd, pPort);
        // Leaving the group ends every peer relation, so all entries beyond
        // P2PSTATE_DISCOVERY_UNKNOWN are deleted, not only the one for pAddr.
        for (UCHAR i = 0; i < MAX_P2P_GROUP_SIZE; ++i) {
            P2P_CLIENT_ENTRY& e = Peer(pAd, i);
            if (e.P2pClientState > P2PSTATE_DISCOVERY_UNKNOWN) P2pGroupTabDelete(pAd, i, e.DevAddr);
        }
        c.P2PDiscoProvState = P2P_ENABLE_LISTEN_ONLY;
        const PORT* p0 = pAd->PortList[0];
        // If port 0 holds an infrastructure or ad hoc link, no scan is started, and the connect
        // state and password id are left as they are.
        if (p0 == nullptr || (p0->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_ADHOC_ON)) == 0) {
            c.P2pCounter.CounterAftrScanButton = 75;
            c.P2PConnectState = P2P_CONNECT_IDLE;
            P2pGotoScan(pAd, pPort, 3, 2);
            c.Dpid = P2P_DPID_NONE;
        }
        if (bss != BSS_NOT_FOUND) {
            const BSS_ENTRY& b = pAd->ScanTab.BssEntry[bss];
            // The table's SSID has a length and no terminator. The extra zeroed byte ends the
            // string for the trace even when the name fills all 32 bytes.
            UCHAR ssid[33] = {};
            PlatformMoveMemory(ssid, b.Ssid, BoundedSsidLen(b.SsidLen));
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "delete scan table ====> ssid = %s channel = %d addr %x %x",
                     reinterpret_cast<const char*>(ssid), b.Channel, pAddr[4], pAddr[5]);
            BssTableRemoveEntry(&pAd->ScanTab, pAddr, b.Channel);
        }
    } else {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "Error Not define subtype");
        return STATUS_UNSUCCESSFUL;
    }
    // The PIN belonged to the connection that has ended. It is held in two places, and both must
    // be cleared so that the next attempt does not start with it.
    PlatformZeroMemory(c.PinCode, sizeof(c.PinCode));
    PlatformZeroMemory(pPort->WscControl.RegData.PinCode, sizeof(pPort->WscControl.RegData.PinCode));
    pPort->WscControl.RegData.PinHalfLen = 0;
    c.P2pCounter.CounterDpidTimeout = 0xFFFFFFFF;
    // A peer without a table entry has no flags to clear; the disconnect itself is done, so this
    // still returns success.
    if (idx >= MAX_P2P_GROUP_SIZE) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "%s: P2Pindex %d out of bound", __func__, idx);
        return 0;
    }
    // P2PFLAG_PASSED_NEGO_REQ would keep this peer out of the invitation and re-invocation
    // branches at its next sighting. The cast is needed because ~ widens the value to int.
    Peer(pAd, idx).P2pFlag &= static_cast<UCHAR>(~(P2PFLAG_PROVISIONED | P2PFLAG_PASSED_NEGO_REQ));
    return 0;
}

// Asks a group owner to make one of its clients available. The owner is found by GoIndex, and the
// address argument is not read. The client is the entry in P2PSTATE_CLIENT_DISCO_COMMAND; should
// several be in that state, the highest index is taken.
BOOLEAN P2pClientDiscovery(PADAPTER pAd, PPORT pPort, const UCHAR*, UCHAR GoIndex) {
    if (GoIndex >= MAX_P2P_GROUP_SIZE || pAd->pP2pCtrll == nullptr || pPort == nullptr) return FALSE;
    UCHAR client = P2P_NO_ENTRY;
    for (UCHAR i = 0; i < MAX_P2P_GROUP_SIZE; ++i)
        if (Peer(pAd, i).P2pClientState == P2PSTATE_CLIENT_DISCO_COMMAND) client = i;
    if (client == P2P_NO_ENTRY) return FALSE;
    P2P_CLIENT_ENTRY& go = Peer(pAd, GoIndex);
    // One request to an owner at a time: a sighting of the owner while its answer is awaited sends nothing,
    // and the attempts are bounded (the group upkeep ends the procedure after the last one's wait).
    if (go.ConfigTimeOut != 0 || go.StateCount >= P2P_DEV_DISCO_REQUESTS) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "P2pClientDiscovery: request %d to the GO, %d periods left\n",
                 go.StateCount, go.ConfigTimeOut);
        return FALSE;
    }
    ULONG len = 0;
    P2PSendDevDisReq(pAd, pPort, go.DevAddr, go.DevAddr, Peer(pAd, client).DevAddr, &len);
    // A request that was not sent uses up no attempt and starts no wait, so the owner's next
    // sighting tries again.
    if (len == 0) return FALSE;
    go.DialogToken = pPort->P2PCfg.Token;  // the answer must carry it
    go.ConfigTimeOut = P2P_DEV_DISCO_ANSWER_WAIT;
    ++go.StateCount;
    return TRUE;
}

// Counts down the wait for the owner's answer, one step per call. When a wait ends with attempts
// left, ConfigTimeOut is 0 and P2pClientDiscovery may send again at the next sighting. When the
// last wait ends, the procedure is closed and the error raised.
void P2pDevDiscoUpkeep(PADAPTER pAd, PPORT pPort, UCHAR GoIndex) {
    if (GoIndex >= MAX_P2P_GROUP_SIZE || pAd->pP2pCtrll == nullptr || pPort == nullptr) return;
    P2P_CLIENT_ENTRY& go = Peer(pAd, GoIndex);
    if (go.P2pClientState != P2PSTATE_GO_DISCO_COMMAND || go.ConfigTimeOut == 0) return;
    --go.ConfigTimeOut;
    if (go.ConfigTimeOut != 0 || go.StateCount < P2P_DEV_DISCO_REQUESTS) return;
    // The owner never answered the last request: the procedure ends and the utility is told.
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "P2P - device discoverability unanswered by idx=%d: ends\n", GoIndex);
    // Both sides return to their discovery states. P2pConnectP2pClient accepts an owner only in
    // P2PSTATE_DISCOVERY_GO, so without this the client could not be asked for again.
    go.P2pClientState = P2PSTATE_DISCOVERY_GO;
    go.StateCount = 0;
    for (UCHAR i = 0; i < MAX_P2P_GROUP_SIZE; ++i)
        if (Peer(pAd, i).P2pClientState == P2PSTATE_CLIENT_DISCO_COMMAND)
            Peer(pAd, i).P2pClientState = P2PSTATE_DISCOVERY_CLIENT;
    P2pRaiseErrorCode(pAd, pPort, P2P_ERROR_NO_ANSWER);
}

// Invites a peer into the group this device is running, as its owner or as a client; any other
// Rule is refused. The peer should be in P2PSTATE_INVITE_COMMAND, because P2pInviteUpkeep drops
// the wait in other states.
BOOLEAN P2pInviteAsRule(PADAPTER pAd, PPORT pPort, UCHAR Rule, UCHAR Index) {
    if (Index >= MAX_P2P_GROUP_SIZE || pAd->pP2pCtrll == nullptr || pPort == nullptr) return FALSE;
    if (Rule != P2P_IS_GO && Rule != P2P_IS_CLIENT) return FALSE;
    pPort->P2PCfg.InvitedToGroup = 0;
    PPORT p = RunPort(pAd, pPort);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pInviteAsRule MyRule = %d. P2pTabIdx= %d \n", Rule, Index);
    P2P_CLIENT_ENTRY& e = Peer(pAd, Index);
    e.InviteWait = 0;  // a fresh invitation: a fresh token
    ULONG len = 0;
    P2PMakeInviteReq(pAd, p, Rule, 0, e.DevAddr, p->P2PCfg.Bssid, &len);
    if (len == 0) return FALSE;
    // Starts the count that P2pInviteUpkeep advances. It stays 0 if no frame was sent, so no
    // resend follows.
    e.InviteWait = 1;
    return TRUE;
}

// Advances an unanswered invitation by one period per call, sends it again at intervals, and
// finally gives up. InviteWait holds the count, and 0 means no invitation is pending.
void P2pInviteUpkeep(PADAPTER pAd, PPORT pPort, UCHAR Index) {
    if (Index >= MAX_P2P_GROUP_SIZE || pAd->pP2pCtrll == nullptr || pPort == nullptr) return;
    P2P_CLIENT_ENTRY& e = Peer(pAd, Index);
    if (e.InviteWait == 0) return;
    // An invitation into the running group waits in P2PSTATE_INVITE_COMMAND, a re-invocation of a stored group
    // in P2PSTATE_SENT_INVITE_REQ.
    const bool reinvoke = e.P2pClientState == P2PSTATE_SENT_INVITE_REQ;
    if (e.P2pClientState != P2PSTATE_INVITE_COMMAND && !reinvoke) {
        e.InviteWait = 0;  // the peer moved on (answered, or another procedure took it)
        return;
    }
    PPORT p = RunPort(pAd, pPort);
    const UCHAR periods = e.InviteWait;
    // With R for P2P_INVITE_RESEND_PERIODS and S for P2P_INVITE_SENDS, the first request sets the
    // count to 1, repeats fall at R, 2R and so on up to (S-1)R, and the end comes at SR. That
    // makes S requests at most. SR must fit in a UCHAR, or the count wraps to 0 before the end is
    // reached.
    if (periods >= P2P_INVITE_RESEND_PERIODS * P2P_INVITE_SENDS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "P2P - invitation unanswered by idx=%d: ends\n", Index);
        e.InviteWait = 0;
        e.P2pClientState = P2PSTATE_DISCOVERY;
        // A re-invocation left the device waiting for the stored group: it goes back to what it was doing.
        P2P_CFG& c = p->P2PCfg;
        // The connect state is restored only if it is still P2P_INVITE; any other value belongs to
        // a procedure that has since taken over.
        if (reinvoke && c.P2PConnectState == P2P_INVITE)
            c.P2PConnectState = p->PortSubtype == PORTSUBTYPE_P2PGO ? P2P_I_AM_GO_OP : P2P_CONNECT_IDLE;
        P2pClearConnectingEntry(pAd, pPort);  // not invited again at its next sighting
        P2pRaiseErrorCode(pAd, pPort, P2P_ERROR_NO_ANSWER);
        return;
    }
    // Counted before the exits below, so a repeat that cannot be sent still uses up its period and
    // the wait always ends.
    e.InviteWait = static_cast<UCHAR>(periods + 1);
    if (periods % P2P_INVITE_RESEND_PERIODS != 0) return;
    // A re-invocation names the stored group as the first request did (its table entry gone since: nothing more
    // is sent, and the wait runs out).
    const UCHAR perst = reinvoke ? PerstIndexOf(pAd, e.DevAddr) : P2P_PERST_NONE;
    if (reinvoke && perst >= P2P_PERST_NONE) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2P - Invitation Request to idx=%d sent again\n", Index);
    // If the port cannot be tuned to the peer, this repeat is skipped and the next one falls a
    // full interval later.
    if (!P2pTuneToPeer(p, e)) return;
    ULONG len = 0;
    if (reinvoke) {
        P2PMakeInviteReq(pAd, p, pAd->pP2pCtrll->PerstTab[perst].MyRule, kInviteReinvoke, e.DevAddr, p->CurrentAddress,
                         &len);
        return;
    }
    const UCHAR rule = p->PortSubtype == PORTSUBTYPE_P2PGO ? P2P_IS_GO : P2P_IS_CLIENT;
    P2PMakeInviteReq(pAd, p, rule, 0, e.DevAddr, p->P2PCfg.Bssid, &len);
}

// Sends an invitation of one of two kinds. P2P_PERST_NONE invites the peer into the group running
// now; a lower PerstIndex re-invokes that stored group. It indexes PerstTab as given, so it should
// come from PerstIndexOf. TRUE means a request went out and P2pInviteUpkeep is counting.
BOOLEAN P2pInvite(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr, UCHAR PerstIndex, UCHAR Index) {
    if (pAd->pP2pCtrll == nullptr || pPort == nullptr) return FALSE;
    if (PerstIndex >= P2P_PERST_NONE) {
        if (Index >= MAX_P2P_GROUP_SIZE) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "invalid P2pInvite command. %d %d \n", PerstIndex, Index);
            return FALSE;
        }
        const P2P_CLIENT_ENTRY& e = Peer(pAd, Index);
        // Only invitations into a running group need this capability bit; the re-invocation path
        // does not test it.
        if ((e.DevCap & P2P_DEVCAP_INVITATION) == 0) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Peer doesn't support Invite. DevCapability = %x \n",
                     e.DevCap);
            return FALSE;
        }
        if (pPort->PortSubtype == PORTSUBTYPE_P2PGO) return P2pInviteAsRule(pAd, pPort, P2P_IS_GO, Index);
        if (pPort->P2PCfg.P2PConnectState == P2P_I_AM_CLIENT_OP)
            return P2pInviteAsRule(pAd, pPort, P2P_IS_CLIENT, Index);
        // The device neither owns a group nor operates as a client in one, so there is no group to
        // invite the peer into.
        return FALSE;
    }
    if (Index >= MAX_P2P_GROUP_SIZE) return FALSE;
    // Re-invoke the stored group: its credential, SSID and key become the port's.
    const P2P_PERSISTENT_ENTRY& g = pAd->pP2pCtrll->PerstTab[PerstIndex];
    P2P_CFG& c = pPort->P2PCfg;
    P2P_CLIENT_ENTRY& e = Peer(pAd, Index);
    const ULONG before = e.P2pClientState;
    P2pCopyPerstEntryToCfg(pAd, pPort, PerstIndex);
    // The copy above filled only the Wi-Fi Direct SSID as far as this call relies on it; TakeSsid
    // brings the station SSID into line. Source and destination are the same buffer here, which
    // its local copy allows.
    TakeSsid(pPort, c.SSID, c.SsidLength);
    // The request's Group ID names the stored group: its owner's device address with its SSID.
    if (g.MyRule == P2P_IS_CLIENT) {
        e.Rule = P2P_IS_GO;
        e.P2pClientState = P2PSTATE_GO_WPS;
        PlatformMoveMemory(c.Bssid, g.Addr, MAC_ADDR_LEN);
        PlatformMoveMemory(c.GoDevAddr, g.Addr, MAC_ADDR_LEN);
    } else {
        e.Rule = P2P_IS_CLIENT;
        e.P2pClientState = P2PSTATE_CLIENT_WPS;
        PlatformMoveMemory(c.Bssid, pPort->CurrentAddress, MAC_ADDR_LEN);
        PlatformMoveMemory(c.GoDevAddr, pPort->CurrentAddress, MAC_ADDR_LEN);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "p2p send invite with REINVOKE");
    ULONG len = 0;
    e.InviteWait = 0;  // a fresh re-invocation: a fresh token
    // The request goes to the peer being invited (the stored group's owner address is this device's own
    // when this device owned the group).
    P2PMakeInviteReq(pAd, pPort, g.MyRule, kInviteReinvoke, pAddr != nullptr ? pAddr : e.DevAddr, pPort->CurrentAddress,
                     &len);
    if (len == 0) {
        e.P2pClientState = before;  // asked again at the next sighting
        return FALSE;
    }
    e.P2pClientState = P2PSTATE_SENT_INVITE_REQ;
    e.InviteWait = 1;  // sent again unanswered, then ended (P2pInviteUpkeep)
    return TRUE;
}

// Opens GO negotiation with a peer. Returns 0 when the peer's state does not allow it or no buffer
// is available. Returns 1 when the attempt was made, even if the frame came out empty, and also
// when the port is waiting for the peer's request.
UCHAR P2pStartGroupForm(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr, UCHAR Index) {
    if (Index >= MAX_P2P_GROUP_SIZE || pAd->pP2pCtrll == nullptr || pPort == nullptr) return 0;
    P2P_CLIENT_ENTRY& e = Peer(pAd, Index);
    if (e.P2pClientState != P2PSTATE_CONNECT_COMMAND && e.P2pClientState != P2PSTATE_DISCOVERY) return 0;
    P2P_CFG& c = pPort->P2PCfg;
    c.P2pCounter.Counter100ms = 0;
    if ((pPort->CommonCfg.P2pControl & P2P_CONTROL_EXT_LISTEN) != 0) {
        c.ExtListenInterval = kExtListenInterval;
        c.ExtListenPeriod = kExtListenPeriod;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2p extended listen is enabled.  .  \n");
    }
    // The port is set to wait for the other side's request, so none is sent, and both the connect
    // state and the peer's state stay unchanged.
    if (c.bWaitGoNegReq) return 1;
    c.P2PConnectState = P2P_ANY_IN_FORMATION_AS_CLIENT;
    PUCHAR pFrame = nullptr;
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kLocationFile, __LINE__), reinterpret_cast<PVOID*>(&pFrame)) !=
            NDIS_STATUS_SUCCESS ||
        pFrame == nullptr)
        return 0;
    // The state is changed only once the buffer is secured, so after an allocation failure the
    // peer is still in a state from which this function can start again.
    e.P2pClientState = P2PSTATE_SENT_GO_NEG_REQ;
    e.StateCount = 0;
    PlatformZeroMemory(pFrame, kFrameBuf);
    ULONG len = 0;
    P2PMakeGoNegoReq(pAd, pPort, Index, pAddr != nullptr ? pAddr : e.DevAddr, pFrame, &len);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2P - Make GO Negociation Req FrameLen  = %d. \n",
             static_cast<int>(len));
    if (len != 0) NdisCommonMiniportMMRequest(pAd, pFrame, len, 0);
    // The buffer belongs to this function and is released whether or not a frame was sent.
    MlmeFreeMemory(pAd, pFrame);
    P2pStopScan(pAd, pPort);
    return 1;
}

// Accepts every probe request; none of the arguments is read.
BOOLEAN P2pAcceptProbeReq(PADAPTER, const UCHAR*, const UCHAR*, ULONG) { return TRUE; }

void P2pNoOpPeerChanged(PADAPTER) {}

void P2pNoOpPeriodic(PADAPTER, const UCHAR*, ULONG) {}
