// The Wi-Fi Direct period (command 0x20000003, every 100 ms): counters, the search and listen rounds of
// discovery with their randomised starts, the client's join steps, the retry of user events, and the
// switch-off (P2pDown) and link-down steps.
#include "driver/chip/bss_sync.h"
#include "driver/chip/led_ctrl.h"
#include "driver/chip/phy_cfg.h"
#include "driver/chip/reg_access.h"
#include "driver/frame/adapter.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/port.h"
#include "driver/mlme/bss_table.h"
#include "driver/mlme/mlme.h"
#include "driver/mlme/sync.h"
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/p2p/p2p_formation.h"
#include "driver/p2p/p2p_go_nego.h"
#include "driver/p2p/p2p_invite.h"
#include "driver/softap/mac_tab_entry.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/cntl.h"
#include "driver/sta/sta_services.h"
#include "driver/wps/wps.h"
#include "driver/wps/wsc_ctrl.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kScanReqLen = 60;
constexpr ULONG kSubtypeP2pClient = 1;
// Two values of OneTimeNoAState that P2pPeriodicExec uses. 35 makes the period start the
// off-channel scan of a one-time absence, and the period then stores 31 so that the next call does
// not start it again.
constexpr ULONG kOneTimeNoAScan = 35;
constexpr ULONG kOneTimeNoAIdle = 31;
constexpr UCHAR kLedStatusScan = 6;
constexpr UCHAR kLedEventWpsStopped = 12;
constexpr ULONG kListenTrafficLimit = 80;  // a busy station link is not left for a listen round
// MAC register 0x1300 and the value it takes while port 0 has no link.
constexpr USHORT kRegLinkIdleCfg = 0x1300;
constexpr ULONG kLinkIdleValue = 0x000A4300;
constexpr ULONG kScanTypeActiveForced = 0x80000001;
// Both limits count 100 ms periods since CounterAftrScanButton was last reset: 150 is 15 seconds
// for a plain search, 1200 is two minutes while a wanted peer is listed in the first ConnectingMAC
// slot.
constexpr ULONG kDiscoveryTimeout = 150;
constexpr ULONG kDiscoveryTimeoutConnecting = 1200;
// A group's SSID is "DIRECT-" (7 characters) followed by at least two more, so 9 is the shortest
// name that can belong to a real group. JoinLookup scans again when the entry found has a shorter
// one.
constexpr UCHAR kMinGroupSsid = 9;
// No terminating zero is stored: sizeof(kDirect) is 7 and serves both as the copy length and as
// the SSID length.
constexpr UCHAR kDirect[7] = {'D', 'I', 'R', 'E', 'C', 'T', '-'};

bool IsZero(const UCHAR* a) {
    for (int i = 0; i < 6; ++i)
        if (a[i] != 0) return false;
    return true;
}

// The slot of a user event in P2PCfg.PendingEvent (255: none).
UCHAR PendingSlot(UCHAR Event) {
    // The position in this list is the slot, so event 16 lives in slot 0, event 2 in slot 1 and
    // event 13 in slot 17. Reordering it moves the marks, and an event that is not listed has no
    // slot and yields 255. The 0 at index 9 only holds a place: event 0 is refused by the test
    // below.
    static const UCHAR kOrder[18] = {16, 2, 6, 3, 7, 8, 9, 10, 4, 0, 15, 14, 20, 21, 22, 23, 11, 13};
    for (UCHAR i = 0; i < 18; ++i)
        if (kOrder[i] == Event && Event != 0) return i;
    return 255;
}

// Both machines must be idle before a scan request is queued. P2pScan applies this to port 0,
// while the discovery round applies it to the port it was called for.
bool MachinesIdle(PPORT p) {
    return p->CntlMachine.CurrState == CNTL_IDLE && p->Mlme.SyncMachine.CurrState == SYNC_IDLE;
}

// The native scan request of a discovery scan to the connection-control machine of pPort.
void EnqueueDiscoveryScan(PADAPTER pAd, PPORT pPort) {
    // The request is zero except for the scan type, stored least significant byte first in bytes
    // 12 to 15: 0x80000001 becomes 01 00 00 80.
    UCHAR req[kScanReqLen] = {};
    const ULONG scanType = kScanTypeActiveForced;
    req[12] = static_cast<UCHAR>(scanType);
    req[13] = static_cast<UCHAR>(scanType >> 8);
    req[14] = static_cast<UCHAR>(scanType >> 16);
    req[15] = static_cast<UCHAR>(scanType >> 24);
    MlmeEnqueue(pAd, pPort, MLME_MACHINE_CNTL, MLME_CNTL_OID_SCAN_REQ, sizeof(req), req);
}

UCHAR RandomListenInterval(PADAPTER pAd, const P2P_CFG& c) {
    // The remainder is 0, 1 or 2, so a base of 1 gives a listen interval of 1 to 3. The random
    // part keeps two devices from searching and listening in step and so missing each other.
    return static_cast<UCHAR>(RandomByte(pAd) % 3 + c.P2pCounter.ListenIntervalBase);
}

constexpr ULONG kMsPerPeriod = 100;

PPORT PortNamed(PADAPTER pAd, const P2P_CFG& c) {
    // A port number outside PortList gives a null pointer, and the list entry itself may be null,
    // so callers test the result before using it.
    return c.PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[c.PortNumber] : nullptr;
}

// One step of the port's clocks per 100 ms period. Because each counter moves by exactly one, the
// tests elsewhere can compare for equality (== 1200, == 10, == NextScanRound) and fire once per
// run of the counter. Calling this twice in a period would halve the waits, and skipping a value
// would lose an event.
void Counters(P2P_CFG& c) {
    auto& k = c.P2pCounter;
    ++k.Counter100ms;
    ++k.CounterAftrScanButton;
    ++k.CounterAftrGoNego;
    ++k.CounterAftrConfig;
    ++k.CounterAftrWpaDone;
    ++k.CounterAftrConnect;
    // 0xFFFFFFFF marks these two counters as switched off, so they stay there instead of wrapping
    // to 0 and starting a false count.
    if (k.CounterAftrSetEvent != 0xFFFFFFFF) ++k.CounterAftrSetEvent;
    if (k.CounterDpidTimeout != 0xFFFFFFFF) ++k.CounterDpidTimeout;
    if (k.CounterManagedDeauth > 0) --k.CounterManagedDeauth;
    if (k.CounterWpsDoneWait > 0) --k.CounterWpsDoneWait;
    if (k.CounterWscHold > 0) --k.CounterWscHold;
    // 255 means that no countdown runs. The caller sees 0 in the same period, releases the lock
    // and puts 255 back, so the value does not go below 0.
    if (k.LockNegoCountDown != 255) --k.LockNegoCountDown;
}

// The client's join: looks the group owner up in the scan table. FALSE when the period's work ends here.
bool JoinLookup(PADAPTER pAd, PPORT pPort) {
    P2P_CFG& c = pPort->P2PCfg;
    auto& k = c.P2pCounter;
    // A group owner port skips the table search and therefore takes the not-found path below.
    ULONG idx = BSS_NOT_FOUND;
    if (pPort->PortSubtype != PORTSUBTYPE_P2PGO)
        idx = BssTableSearch(pAd, pPort, &pAd->ScanTab, c.Bssid, pPort->ScaningChannel);
    if (idx == BSS_NOT_FOUND) {
        // The first miss repeats the scan almost at once (round 1) from the state that follows the
        // negotiation. Later misses go through P2P_DO_GO_SCAN_BEGIN with a longer gap (round 3).
        // JoinUpkeep bounds the repetition as a whole.
        if (k.CounterBssidNotFound == 0) {
            c.P2PConnectState = P2P_DO_GO_NEG_DONE_CLIENT;
            k.NextScanRound = 1;
            ++k.CounterBssidNotFound;
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "First time CNTL - 1. BSSID not found.  Goback to %s  \n",
                     P2pDecodeState(static_cast<UCHAR>(c.P2PConnectState)));
        } else {
            c.P2PConnectState = P2P_DO_GO_SCAN_BEGIN;
            k.NextScanRound = 3;
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "Second time CNTL - 1. BSSID not found.  Goback to %s  \n",
                     P2pDecodeState(static_cast<UCHAR>(c.P2PConnectState)));
        }
        // The restart makes NextScanRound count from now: with round 1, the next period raises the
        // counter to 1, finds it equal and queues the scan.
        k.Counter100ms = 0;
        return false;
    }
    const BSS_ENTRY& b = pAd->ScanTab.BssEntry[idx];
    // The BSSID was heard but without a usable group name, for example a bare "DIRECT-" of 7
    // characters. The WPS step needs the full SSID, so the scan is repeated after 5 periods.
    if (b.SsidLen < kMinGroupSsid) {
        c.P2PConnectState = P2P_DO_GO_SCAN_BEGIN;
        k.Counter100ms = 0;
        k.NextScanRound = 5;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "CNTL -2  Goback to %s  \n",
                 P2pDecodeState(static_cast<UCHAR>(c.P2PConnectState)));
        return false;
    }
    PPORT pRun = PortNamed(pAd, c);
    if (pRun != nullptr) {
        // The length comes from a received frame and is capped at 32, the longest SSID that 802.11
        // allows. The buffer is zeroed first so that no tail of an earlier, longer name remains.
        const UCHAR n = b.SsidLen <= 32 ? b.SsidLen : 32;
        PlatformZeroMemory(pRun->PortCfg.DesiredSSID.ucSSID, sizeof(pRun->PortCfg.DesiredSSID.ucSSID));
        PlatformMoveMemory(pRun->PortCfg.DesiredSSID.ucSSID, b.Ssid, n);
        pRun->PortCfg.DesiredSSID.uSSIDLength = n;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "P2P P2pPeriodicExec P2P_DO_GO_SCAN_DONE. Find BssIdx = %d\n",
             static_cast<int>(idx));
    // An old mark of event 3 is dropped first. The state moves on before the event is raised, and
    // the mark is set again only if raising fails, which leaves the event to
    // P2pRetryPendingEvents.
    P2pSetPendingEvent(pPort, 3, FALSE);
    c.P2PConnectState = P2P_DO_WPS_ENROLLEE;
    if (!P2pKeSetEvent(pAd, pPort, 3)) P2pSetPendingEvent(pPort, 3, TRUE);
    return true;
}

// Periods a client searches for its group owner's group once the owner's configuration time has passed.
constexpr ULONG kJoinSearchPeriods = 100;

// The client's search for the group it is to join (after the negotiation, or accepting a running group).
bool JoiningGroup(ULONG State) { return State >= P2P_DO_GO_NEG_DONE_CLIENT && State <= P2P_DO_GO_SCAN_DONE; }

// A client that has not heard its group owner's group within the owner's configuration time and the search
// after it gives the join up: back to discovery, and the utility is told (event 21, no answer).
void JoinUpkeep(PADAPTER pAd, PPORT pPort) {
    P2P_CFG& c = pPort->P2PCfg;
    if (!JoiningGroup(c.P2PConnectState)) return;
    // The owner's configuration time is divided by ten and rounded up to periods, then the search
    // time is added. A value of 25 gives (25 + 9) / 10 = 3, so the join ends after 103 periods; a
    // value of 100 gives 110 periods, or 11 seconds.
    const ULONG bound = (c.PeerGoConfigTime + 9u) / 10u + kJoinSearchPeriods;
    if (c.P2pCounter.CounterAftrGoNego < bound) return;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "P2P - group owner's group not found in %d periods: the join ends\n",
             static_cast<int>(bound));
    // Leaving the joining states here makes the check at the top return in the next period, so the
    // utility gets the error once for each failed join.
    c.P2PConnectState = P2P_CONNECT_IDLE;
    KXEnqueueInternalCmd(pAd, pPort, KX_CMD_P2P_STOP_CLIENT, nullptr, 0);
    P2pRaiseErrorCode(pAd, pPort, P2P_ERROR_NO_ANSWER);
}

// One period of a wait of the idle or looking device (periods left in *pLeft): TRUE when it has just run out. A
// procedure that started meanwhile ends the wait in silence.
bool IdleWaitRunsOut(const P2P_CFG& c, UCHAR* pLeft) {
    // Zero means that no wait is running. A wait set to 3 returns FALSE twice and TRUE in the
    // third period, after which the counter rests at 0, so the caller's ending steps run once.
    if (*pLeft == 0) return false;
    if (c.P2PConnectState != P2P_CONNECT_IDLE && c.P2PConnectState != P2P_CONNECT_LOOKING) {
        *pLeft = 0;
        return false;
    }
    return --*pLeft == 0;
}

// After a status-1 answer the peer's own request is awaited a bounded time: a procedure of this device
// that started meanwhile ends the wait; else, at its end, the attempt ends and the utility is told (event
// 21, no answer).
void PassedUpkeep(PADAPTER pAd, PPORT pPort) {
    P2P_CFG& c = pPort->P2PCfg;
    if (!IdleWaitRunsOut(c, &c.PassedWaitLeft)) return;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "P2P - the peer's own negotiation request never came: ends\n");
    P2pClearConnectingEntry(pAd, pPort);
    P2pRaiseErrorCode(pAd, pPort, P2P_ERROR_NO_ANSWER);
}

// The utility's connect while the port only looks for its peer: once the search has run its time without
// reaching the peer (never heard, or gone with a request unanswered), the attempt ends, the peer is a
// discovered device again and the utility is told (event 21, no answer). A procedure under way with the peer
// (negotiation, invitation, a group) has bounds of its own: the search ends there.
void ConnectSearchUpkeep(PADAPTER pAd, PPORT pPort) {
    P2P_CFG& c = pPort->P2PCfg;
    if (!IdleWaitRunsOut(c, &c.ConnectSearchLeft)) return;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "P2P - the connect did not reach its peer: ends\n");
    // The whole table is walked, not just the entry of the current peer, so every entry with an
    // unfinished invite, connect or provision command goes back to a discovered state. StateCount
    // is zeroed so that a later attempt starts its retries from the beginning.
    for (P2P_CLIENT_ENTRY& e : pAd->pP2pCtrll->P2PTable.Client) {
        const ULONG st = e.P2pClientState;
        if (st == P2PSTATE_INVITE_COMMAND || st == P2PSTATE_CONNECT_COMMAND || st == P2PSTATE_PROVISION_COMMAND ||
            st == P2PSTATE_SENT_PROVISION_REQ) {
            e.P2pClientState = e.Rule == P2P_IS_GO ? P2PSTATE_DISCOVERY_GO : P2PSTATE_DISCOVERY;
            e.StateCount = 0;
        }
    }
    // With the wanted addresses gone, P2pConnectingMatch accepts no peer any more, and the search
    // limit in P2pPeriodicExec falls back from 1200 to 150 periods.
    P2pClearConnectingEntry(pAd, pPort);
    c.P2PConnectState = P2P_CONNECT_IDLE;
    P2pRaiseErrorCode(pAd, pPort, P2P_ERROR_NO_ANSWER);
}

// A negotiation frame that is not answered (request) or not acknowledged (confirmation) goes out again every
// kNegoResendPeriods periods, kNegoSends times in all, while the peer may still be listening; then the attempt
// ends. A responder waits kNegoConfirmWait periods for the confirmation (a repeated request starts its wait
// again).
constexpr UCHAR kNegoResendPeriods = 5;
constexpr UCHAR kNegoSends = 6;
// Provision discovery requests left unanswered before the attempt ends.
constexpr UCHAR kProvisionRequests = 3;
// 50 periods are 5 seconds, longer than the 30 periods (3 seconds) over which NegoUpkeep spreads
// the sends of a peer that follows the same timing.
constexpr UCHAR kNegoConfirmWait = 50;
constexpr ULONG kOpPsTrafficLimit = 200;
constexpr UCHAR kCtWindowOppPs = 0x80;

// The adapter's traffic of the last second: frames sent without retry and frames received.
ULONG OneSecTraffic(const ADAPTER* pAd) {
    return pAd->Counter.ZEVCounters.OneSecTxNoRetryOkCount + pAd->Counter.ZEVCounters.OneSecRxOkCnt;
}

// The group owner's power save follows its clients: opportunistic power save while every client is a
// Wi-Fi Direct client asleep, no absence schedule while a legacy client is associated.
void GoPowerSave(PADAPTER pAd, PPORT pPort) {
    // The method reads the state of all associated clients in one pass, then stops the absence
    // schedule if a legacy client is present, and last starts or stops opportunistic power save.
    // That order matters: opportunistic power save starts only while no absence schedule is valid.
    P2P_CFG& c = pPort->P2PCfg;
    const bool sigma = (pPort->CommonCfg.P2pControl & P2P_CONTROL_SIGMA_CT_WINDOW) != 0;
    if (c.P2PConnectState <= P2P_I_AM_CLIENT_OP || pPort->PortSubtype != PORTSUBTYPE_P2PGO) return;
    if (!sigma && c.P2pConfigMode <= 31 && c.GONoAScheduleValid != 1) return;
    // The three flags start true and the loop disproves them. With no clients they all stay true,
    // which is why the start below also asks for a non-empty MacTab, and why an empty group ends
    // opportunistic power save through noneSleeps.
    bool allP2p = true, noneSleeps = true, allSleep = true;
    for (PMAC_TAB_ENTRY e = pPort->MacTab.MacTabList.Head; e != nullptr; e = e->Next) {
        // The entries that stand for the port's own BSSID or for an access point are not clients,
        // and neither are entries without ValidAsCLI. Counting them would distort the three flags.
        if (e->WlanIdxRole == ROLE_WLANIDX_BSSID || e->WlanIdxRole == ROLE_WLANIDX_AP || !e->ValidAsCLI) continue;
        if (!e->ValidAsP2P) allP2p = false;
        if (e->Psm == PWR_SAVE) {
            noneSleeps = false;
        } else {
            allSleep = false;
            c.bAllClientsPsm = 0;
        }
    }
    if (!allP2p && c.GONoAScheduleValid == 1) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "P2pGroupMaintain. Not all are P2P. So stop NoA!!!!!!!!! \n");
        P2pStopNoA(pAd, nullptr);
    }
    const ULONG traffic = OneSecTraffic(pAd);
    if (allSleep && allP2p && pPort->MacTab.Size > 0 && c.GONoAScheduleValid == 0) {
        // Both starts need the sigma control bit. With a configuration mode above 31 traffic does
        // not matter; otherwise the last second must have seen fewer than 200 frames, so 199
        // starts the power save and 200 does not.
        if (sigma && c.P2pConfigMode > 31) {
            c.bAllClientsPsm = 1;
            P2pStartOpPS(pAd, pPort);
        } else if (sigma && traffic < kOpPsTrafficLimit) {
            P2pStartOpPS(pAd, pPort);
        }
    } else if ((c.CTWindows & kCtWindowOppPs) != 0 && (!allP2p || noneSleeps)) {
        // The stop asks for a legacy client or for no sleeping client at all. When some Wi-Fi
        // Direct clients sleep and others are awake, neither branch applies and the current
        // setting stays, which avoids switching back and forth.
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P,
                 "P2pGroupMaintain. Not all are P2P. Not all psm. So stop OPPS!!!!!!!!! \n");
        P2pStopOpPS(pAd, pPort);
    }
}

// A service-discovery answer that asked to come back: the comeback request once its delay ran out.
void ServiceComeback(PADAPTER pAd, PPORT pPort) {
    P2P_CFG& c = pPort->P2PCfg;
    // An index of MAX_P2P_GROUP_SIZE means that no service query is open. Both endings below store
    // that value, so a comeback request is sent once and a given-up query is not looked at again.
    if (c.ServiceDiscoIndex >= MAX_P2P_GROUP_SIZE) return;
    P2P_CLIENT_ENTRY& e = pAd->pP2pCtrll->P2PTable.Client[c.ServiceDiscoIndex];
    if (e.ConfigTimeOut != 0) --e.ConfigTimeOut;
    if (e.P2pClientState == P2PSTATE_SERVICE_COMEBACK_COMMAND && e.ConfigTimeOut == 0) {
        P2pActionSendComebackReq(pAd, pPort, c.ServiceDiscoIndex, e.DevAddr);
        c.ServiceDiscoIndex = MAX_P2P_GROUP_SIZE;
    } else if (e.P2pClientState == P2PSTATE_SERVICE_DISCO_COMMAND && e.ServiceToken != 0 && e.ConfigTimeOut == 0) {
        // A query left unanswered is given up: the peer is a discovered device again.
        e.P2pClientState = P2PSTATE_DISCOVERY;
        e.ServiceToken = 0;
        c.ServiceDiscoIndex = MAX_P2P_GROUP_SIZE;
    }
}

// The peer answered none of the provision requests: the attempt ends, the device is back to discovery and
// the utility is told.
void EndUnansweredProvision(PADAPTER pAd, PPORT pPort, P2P_CLIENT_ENTRY& e) {
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "P2P - provision discovery unanswered %d times: ends\n",
             static_cast<int>(e.StateCount));
    P2P_CFG& c = pPort->P2PCfg;
    // A known group owner returns to its own discovery state so that it is still treated as a
    // running group. StateCount is reset so that a new attempt gets its full number of requests.
    e.P2pClientState = e.Rule == P2P_IS_GO ? P2PSTATE_DISCOVERY_GO : P2PSTATE_DISCOVERY;
    e.StateCount = 0;
    P2pClearConnectingEntry(pAd, pPort);  // not looked for again
    // Only a port that was merely looking for the peer goes idle. A port in another connection
    // state keeps it, since that state belongs to a different step.
    if (c.P2PConnectState == P2P_CONNECT_LOOKING) c.P2PConnectState = P2P_CONNECT_IDLE;
    P2pRaiseErrorCode(pAd, pPort, P2P_ERROR_NO_ANSWER);
}

// Outside a group: a re-invoked group's configuration wait, and provision requests asked again.
void ProvisionWaits(PADAPTER pAd, PPORT pPort) {
    P2P_CFG& c = pPort->P2PCfg;
    for (UCHAR i = 0; i < MAX_P2P_GROUP_SIZE; ++i) {
        P2P_CLIENT_ENTRY& e = pAd->pP2pCtrll->P2PTable.Client[i];
        if (e.P2pClientState == P2PSTATE_REINVOKEINVITE_TILLCONFIGTIME) {
            // The countdown runs in periods. When it reaches zero the owner has had its
            // configuration time, and this device starts the WPS step as enrollee.
            if (e.ConfigTimeOut != 0) --e.ConfigTimeOut;
            if (e.ConfigTimeOut == 0) {
                c.P2PConnectState = P2P_DO_WPS_ENROLLEE;
                e.P2pClientState = P2PSTATE_GO_WPS;
            }
        } else if (e.P2pClientState == P2PSTATE_SENT_PROVISION_REQ) {
            if (e.ConfigTimeOut != 0) --e.ConfigTimeOut;
            // The wait ends when the remainder reaches 3 or 2, or when the time is used up. A
            // count of 54 drops to 53, 53 % 50 is 3, and the request becomes due again. The change
            // of state below takes the entry out of this branch, so one wait counts as one
            // unanswered request.
            const UCHAR left = static_cast<UCHAR>(e.ConfigTimeOut % 50);
            if (left == 2 || left == 3 || e.ConfigTimeOut == 0) {
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, " no need change client state\n");
                e.P2pClientState = P2PSTATE_PROVISION_COMMAND;
                ++e.StateCount;
                // Counting from 0, the first and second unanswered waits lead to another search
                // for the peer, and the third ends the attempt.
                if (e.StateCount >= kProvisionRequests) {
                    EndUnansweredProvision(pAd, pPort, e);
                } else {
                    P2pSearchForPeer(pAd, pPort);  // the request goes again at the peer's next sighting
                }
            }
        }
    }
}

// The acknowledged answer to a peer's re-invocation that makes this device the group owner: the group
// starts, and the utility is told of the peer (user event 5).
void InvitedClientAcked(PADAPTER pAd, PPORT pPort, P2P_CLIENT_ENTRY& e) {
    // The state changes before the group is started, so the loops in P2pGroupMaintain that look
    // for the acknowledged state do not start the same group again in the next period.
    e.P2pClientState = P2PSTATE_CLIENT_WPS;
    P2pStartAutoGo(pAd, pPort);
    PlatformMoveMemory(pPort->P2PCfg.EventPeerAddr, e.DevAddr, MAC_ADDR_LEN);
    if (!P2pKeSetEvent(pAd, pPort, 5)) P2pSetPendingEvent(pPort, 5, TRUE);
    pPort->WscControl.WscState = 0;
}

}  // namespace

void P2pSetPendingEvent(PPORT pPort, UCHAR Event, BOOLEAN bSet) {
    const UCHAR s = PendingSlot(Event);
    // An event without a slot gets 255, which fails this bound, so marking it has no effect.
    // P2pIsPendingEvent uses the same bound and reports such an event as not pending.
    if (s < sizeof(pPort->P2PCfg.PendingEvent)) pPort->P2PCfg.PendingEvent[s] = bSet ? 1 : 0;
}

BOOLEAN P2pIsPendingEvent(const PORT* pPort, UCHAR Event) {
    const UCHAR s = PendingSlot(Event);
    return s < sizeof(pPort->P2PCfg.PendingEvent) && pPort->P2PCfg.PendingEvent[s] != 0;
}

// One 100 ms step of the port. It advances the counters, handles expired waits and the scan of a
// one-time absence, ends a search that ran too long, takes one connection step, runs
// P2pGroupMaintain and last the discovery rounds. The order is part of the logic: a failed group
// lookup or a join in progress returns early, and nothing below that point runs in the period.
void P2pPeriodicExec(PADAPTER pAd, PPORT pPort) {
    if (pPort == nullptr || pAd->pP2pCtrll == nullptr) return;
    P2P_CFG& c = pPort->P2PCfg;
    auto& k = c.P2pCounter;
    Counters(c);
    // Reached once, two minutes after the counter started. The counter then climbs past 1200, so
    // the password id is not cleared again until the counter is restarted.
    if (k.CounterDpidTimeout == 1200) {
        c.Dpid = P2P_DPID_NONE;
        if (!P2pKeSetEvent(pAd, pPort, 25)) P2pSetPendingEvent(pPort, 25, TRUE);
    }
    if (k.LockNegoCountDown == 0) {
        c.LockNego = 0;
        k.LockNegoCountDown = 255;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "Release LockNego and accept next one\n");
    }
    // One second after the counter's reset event 6 is only marked here. P2pRetryPendingEvents
    // raises it when the status allows.
    if (k.CounterAftrWpaDone == 10) P2pSetPendingEvent(pPort, 6, TRUE);
    // The request is queued again in each period for as long as the flag stands, so an
    // acknowledgement whose notice was missed is still picked up.
    if (c.P2pAckPending) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "%s::Failed to get ACK from H/W, covered it by checking again\n",
                 __func__);
        KXEnqueueInternalCmd(pAd, pPort, KX_CMD_P2P_READ_TXFIFO, nullptr, 0);
    }
    ULONG timeout = kDiscoveryTimeout;
    // Only the first slot decides. An all-zero address there means that no peer is being
    // connected, and the short limit applies.
    if (!IsZero(c.ConnectingMAC[0])) {
        timeout = kDiscoveryTimeoutConnecting;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "P2P_NEGOTIATION at most scan 2 mins\n");
    }
    if (c.OneTimeNoAState == P2P_ONE_TIME_NOA_STRETCH_DUE) {
        // The next stretch of a group owner's scan: its absence is announced now, and the walk goes on when
        // it begins. An absence that may no longer be announced leaves the rest of the walk unbounded.
        c.OneTimeNoAState = kOneTimeNoAIdle;
        PPORT p0 = pAd->PortList[0];
        if (c.P2PConnectState < P2P_I_AM_GO_OP && p0 != nullptr) {
            // Since the last stretch the owner has started serving a device that joins its group: it gets no
            // absence for the next stretch and stays on its channel; the walk ends.
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "GO serves a joining device: no absence, scan ends\n");
            // Setting the scan channel to 0 before asking for the next one is what ends the walk.
            // Without it MlmeSyncScanNextChannel would carry on with the remaining channels.
            p0->ScaningChannel = 0;
            MlmeSyncScanNextChannel(pAd, p0);
        } else if (!P2pActionMlmeCntlOidScanProc(pAd, pPort, nullptr) && p0 != nullptr) {
            c.bOneTimeNoAScan = 0;
            AsicPauseBssSync(pAd);
            BbSetTxRxBwCtrl(pAd, BW_20);
            MlmeSyncScanNextChannel(pAd, p0);
        }
    }
    if (c.OneTimeNoAState == kOneTimeNoAScan) {
        // The off-channel scan of a one-time absence.
        AsicPauseBssSync(pAd);
        PPORT p0 = pAd->PortList[0];
        if (c.P2pScanReq[7] == 0 && p0 != nullptr) {
            // An owner that has started serving a device joining its group since the absence was announced
            // stays on its channel for it: the walk ends without leaving.
            if (c.P2PConnectState < P2P_I_AM_GO_OP) {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "GO serves a joining device: stays, scan ends\n");
                p0->ScaningChannel = 0;
            }
            BbSetTxRxBwCtrl(pAd, BW_20);
            MlmeSyncScanNextChannel(pAd, p0);
        } else {
            k.CounterAftrConnect = 0;
            pAd->bLedScanPending = 1;
            LedCtrlSetLed(pAd, kLedStatusScan);
        }
        c.OneTimeNoAState = kOneTimeNoAIdle;
    }
    // The test on the state makes this a single transition, although the counter stays above the
    // limit afterwards. Whoever wants a new search must reset CounterAftrScanButton as well, as
    // P2pSearchForPeer does, or the next period ends it here.
    if (k.CounterAftrScanButton >= timeout && c.P2PDiscoProvState != P2P_ENABLE_LISTEN_ONLY) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "!!!Goback to state P2P_ENABLE_LISTEN_ONLY (scantimeout=%d)!!!\n",
                 static_cast<int>(timeout));
        c.P2PDiscoProvState = P2P_ENABLE_LISTEN_ONLY;
        for (UCHAR i = 0; i < MAX_P2P_GROUP_SIZE; ++i) {
            P2P_CLIENT_ENTRY& e = pAd->pP2pCtrll->P2PTable.Client[i];
            if (e.P2pClientState == P2PSTATE_INVITE_COMMAND || e.P2pClientState == P2PSTATE_CONNECT_COMMAND) {
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P,
                         "!!! P2P Device = %d Connect command timeout. Return state to %s \n", i,
                         P2pDecodeClientState(P2PSTATE_DISCOVERY));
                // An entry still waiting with an invite or connect command is handed to
                // P2pGroupTabDelete, not merely set back to discovery, so the peer must be heard
                // again to be listed.
                P2pGroupTabDelete(pAd, i, e.DevAddr);
            }
        }
    }
    // These three run before the connection state is read below, because JoinUpkeep and
    // ConnectSearchUpkeep may set it to idle. Reading it earlier could queue a scan for an attempt
    // that has just ended.
    JoinUpkeep(pAd, pPort);
    PassedUpkeep(pAd, pPort);
    ConnectSearchUpkeep(pAd, pPort);
    // The connection steps: the first that applies.
    const ULONG cs = c.P2PConnectState;
    if (cs == P2P_DO_WPS_DONE_NEED_SETEVENT && k.CounterWpsDoneWait == 0) {
        c.P2PConnectState = P2P_DO_WPS_ENROLLEE_DONE;
        if (!P2pKeSetEvent(pAd, pPort, 5)) P2pSetPendingEvent(pPort, 5, TRUE);
    } else if ((cs == P2P_DO_GO_SCAN_BEGIN || cs == P2P_DO_GO_NEG_DONE_CLIENT || cs == P2P_DO_GO_SCAN_OP_BEGIN) &&
               k.Counter100ms == k.NextScanRound) {
        // The equality lets one scan go out per round, since the counter moves on in the next
        // period. The result comes back through P2pScanDone, which sets the matching done state,
        // and JoinLookup then reads the table.
        EnqueueDiscoveryScan(pAd, pPort);
    } else if (cs == P2P_DO_GO_SCAN_DONE || cs == P2P_DO_GO_SCAN_OP_DONE) {
        // The lookup has already chosen the next scan round, so group upkeep and discovery are
        // skipped until the following period.
        if (!JoinLookup(pAd, pPort)) return;
    }
    P2pGroupMaintain(pAd, pPort);
    // Read again because P2pGroupMaintain may have changed the state, for instance from a
    // timed-out association back to idle.
    const ULONG st = c.P2PConnectState;
    if (st >= P2P_ANY_IN_FORMATION_AS_CLIENT && st <= P2P_I_AM_CLIENT_ASSOC_AUTH) {
        PPORT pRun = PortNamed(pAd, c);
        // The connect request is repeated on every 30th tick, at most five times. The later
        // reconnection to a persistent group uses the same counter with a limit of 10, so attempts
        // made here count against it.
        if (st == P2P_I_AM_CLIENT_ASSOC_AUTH && pAd->Mlme.MlmeTickCount % 30 == 0 && pRun != nullptr &&
            pRun->PortSubtype == kSubtypeP2pClient && k.CounterAutoReconnectForP2pClient < 5) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P,
                     "case2 : pPort->P2PCfg.P2pCounter.CounterAutoReconnectForP2pClient = %d \n",
                     static_cast<int>(k.CounterAutoReconnectForP2pClient));
            MlmeEnqueue(pAd, pPort, MLME_MACHINE_CNTL, MLME_CNTL_OID_CONNECT_REQ, 0, nullptr);
            ++k.CounterAutoReconnectForP2pClient;
        }
        // No discovery round starts while the client is joining, since a scan would take the radio
        // off the group's channel.
        return;
    }
    // Discovery rounds.
    if (c.P2PDiscoProvState == P2P_IDLE && k.Counter100ms == k.NextScanRound) {
        if ((st == P2P_ANY_IN_FORMATION_AS_GO || st == P2P_WPS_REGISTRA || st == P2P_DO_WPS_ENROLLEE) &&
            c.GoIntent != P2P_GO_INTENT_AUTONOMOUS) {
            // A port busy with group formation or WPS does not leave for a search. The counter
            // restarts, so the question comes up again after another NextScanRound periods. An
            // autonomous owner is exempt and does search.
            k.Counter100ms = 0;
        } else {
            // Extended listen timing is given in milliseconds: a period of 500 becomes a listen
            // interval of 5. Otherwise the interval is random.
            k.ListenInterval = P2pExtListenTiming(pAd, pPort) ? static_cast<UCHAR>(c.ExtListenPeriod / kMsPerPeriod)
                                                              : RandomListenInterval(pAd, c);
            if (!MachinesIdle(pPort)) {
                MlmeRestartStateMachine(pAd, pPort);
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "!!! MLME busy, reset MLME state machine !!!\n");
            }
            // The state must be P2P_SEARCH before the call, because P2pScan turns exactly that
            // value into P2P_SEARCH_COMMAND, which P2pScanDone later recognises.
            c.P2PDiscoProvState = P2P_SEARCH;
            P2pScan(pAd, pPort);
        }
    } else if (c.P2PDiscoProvState == P2P_LISTEN_COMPLETE || c.P2PDiscoProvState == P2P_SEARCH_COMPLETE) {
        // A finished search or listen returns to idle and draws the next start at random, so two
        // devices do not keep colliding. Extended listen timing replaces the random value: an
        // interval of 6000 ms gives round 60.
        c.P2PDiscoProvState = P2P_IDLE;
        k.Counter100ms = 0;
        k.ListenInterval = RandomListenInterval(pAd, c);
        k.NextScanRound = P2pRandomSearchRound(pAd, pPort);
        if (P2pExtListenTiming(pAd, pPort)) k.NextScanRound = c.ExtListenInterval / kMsPerPeriod;
        if (c.P2pConfigMode < 32) P2pScanChannelUpdate(pAd, pPort);
    }
    // Listen beside a station link.
    PPORT p0 = pAd->PortList[0];
    // A listen round beside a station link needs a quiet link, a listen channel other than the
    // current one and no WPS exchange under way. The remainder 41 allows it once in 100 periods of
    // Counter100ms, at 41, 141 and so on, which is at most every 10 seconds.
    if (pAd->OpMode == 3 && p0 != nullptr && (p0->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0 &&
        c.ListenChannel != pPort->Channel && c.P2PDiscoProvState == P2P_ENABLE_LISTEN_ONLY &&
        OneSecTraffic(pAd) <= kListenTrafficLimit && pPort->WscControl.WscState <= 1 && k.Counter100ms % 100 == 41) {
        c.P2pProprietary.ListenChanel[0] = c.ListenChannel;
        c.P2pProprietary.ListenChanelIndex = 0;
        c.P2pProprietary.ListenChanelCount = 1;
        // Setting P2P_LISTEN makes P2pScan keep the one-channel list prepared above. In a search
        // state it would replace the list with the adapter's full channel list.
        c.P2PDiscoProvState = P2P_LISTEN;
        k.ListenInterval = RandomListenInterval(pAd, c);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "P2P  Go to listen channel for a while = %d \n", c.ListenChannel);
        P2pScan(pAd, pPort);
    }
    // The flag is cleared before the schedule is restarted, so one request leads to one restart,
    // and it is dropped when there is no group owner port.
    if (c.bNoAResume == 1) {
        c.bNoAResume = 0;
        if (pAd->pP2pCtrll->pP2pGoPort != nullptr) P2pGOStartNoA(pAd, pAd->pP2pCtrll->pP2pGoPort, FALSE);
    }
    // An idle client port with persistent groups enabled tries its stored owner on every 30th
    // tick, up to ten times. Running searches, listen rounds and other scans are left alone, as
    // the attempt needs the radio too.
    if (st == P2P_CONNECT_IDLE && (pPort->CommonCfg.P2pControl & P2P_CONTROL_ENABLE_PRESISTENT) != 0 &&
        pAd->Mlme.MlmeTickCount % 30 == 0 && c.P2PDiscoProvState != P2P_SEARCH && c.P2PDiscoProvState != P2P_LISTEN &&
        !KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS)) {
        PPORT pRun = PortNamed(pAd, c);
        if (pRun != nullptr && pRun->PortSubtype == kSubtypeP2pClient && k.CounterAutoReconnectForP2pClient < 10) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P,
                     "pPort->P2PCfg.P2pCounter.CounterAutoReconnectForP2pClient = %d \n",
                     static_cast<int>(k.CounterAutoReconnectForP2pClient));
            P2pNoOpPeriodic(pAd, c.PersistentGOAddr, k.CounterAutoReconnectForP2pClient);
            ++k.CounterAutoReconnectForP2pClient;
        }
    }
}

// Raises events that could not be delivered earlier, at most one per call. Only port 0 is served,
// and operating modes 1 and 2 are skipped.
void P2pRetryPendingEvents(PADAPTER pAd) {
    PPORT p = pAd->PortList[0];
    if (p == nullptr || pAd->OpMode == 1 || pAd->OpMode == 2) return;
    P2P_CFG& c = p->P2PCfg;
    if (c.pP2pEvent == nullptr) return;
    if (c.P2pStatusCode == 1) {
        // The order is the priority: a marked event 2 goes before event 11, and event 20 comes
        // last. A later event waits for another call as long as an earlier one is marked.
        static const UCHAR kOrder[] = {2, 11, 23, 13, 10, 3, 7, 22, 8, 9, 4, 21, 6, 15, 14, 16, 20};
        for (UCHAR ev : kOrder) {
            if (!P2pIsPendingEvent(p, ev)) continue;
            // Events of this group keep their mark until they have been raised successfully. The
            // others are unmarked before the attempt and its result is not looked at here, so
            // moving an event between the groups changes whether it is repeated.
            const bool clearOnSuccess = ev == 10 || ev == 7 || ev == 22 || ev == 8 || ev == 9 || ev == 21 || ev == 6;
            if (clearOnSuccess) {
                if (P2pKeSetEvent(pAd, p, ev)) P2pSetPendingEvent(p, ev, FALSE);
            } else {
                P2pSetPendingEvent(p, ev, FALSE);
                P2pKeSetEvent(pAd, p, ev);
            }
            return;
        }
    } else if (c.P2pCounter.CounterAftrSetEvent > 1200 && c.P2pCounter.CounterAftrSetEvent != 0xFFFFFFFF) {
        // The status has not returned to 1 for more than 1200 periods, or two minutes. Event 1 is
        // raised on the driver's own account and the last unsuccessful event is repeated, except
        // for events 11 and 23. A counter of 0xFFFFFFFF means that no such wait is running.
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P,
                 "Let driver set event to ready state myself! .CounterAftrSetEvent = %d. \n",
                 static_cast<int>(c.P2pCounter.CounterAftrSetEvent));
        P2pKeSetEvent(pAd, p, 1);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "Then Reset Last unsuccessful event = %d. \n",
                 c.LastUnsuccessfulEvent);
        if (c.LastUnsuccessfulEvent != 11 && c.LastUnsuccessfulEvent != 23)
            P2pKeSetEvent(pAd, p, c.LastUnsuccessfulEvent);
    }
}

void P2pDown(PADAPTER pAd, PPORT pPort) {
    if (pPort == nullptr) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pDown --> port %d\n", pPort->PortNumber);
    // Only the port that carries the group is switched off. A call for another port leaves
    // everything unchanged.
    if (pPort->PortNumber != pPort->P2PCfg.PortNumber) return;
    P2P_CFG& c = pPort->P2PCfg;
    P2pGroupTabDisconnect(pAd, pPort, 0);
    c.OneTimeNoAState = kOneTimeNoAIdle;
    // The connection's waits end with it.
    c.PassedWaitLeft = 0;
    c.ConnectSearchLeft = 0;
    c.Dpid = P2P_DPID_NONE;
    c.bNoAResume = 0;
    // Every WPS timer of the port and the group's stop timers.
    PORT_MLME& m = pPort->Mlme;
    // A new WPS or group stop timer of the port belongs in this list, otherwise it could still
    // fire after the group's state has been reset below.
    PLATFORM_TIMER* const timers[] = {&m.WscConnectTimeoutTimer, &m.WscScanTimeoutTimer,
                                      &m.WscPBCTimeoutTimer,     &m.WscPINTimeoutTimer,
                                      &m.WscEAPRxTimeoutTimer,   &m.WscM8WaitEapFailTimeoutTimer,
                                      &m.WscEapM2TimeoutTimer,   &m.WscLEDTimerTimer,
                                      &m.P2PStopGoTimer,         &m.P2PStopClientTimer};
    for (PLATFORM_TIMER* t : timers) {
        BOOLEAN cancelled = FALSE;
        PlatformCancelTimer(t, &cancelled);
    }
    pPort->WscControl.WscConfigMode = 0;
    if (pPort->WscControl.WscState != 0) {
        WscStop(pAd, pPort);
        // The LED event is left out while the adapter is halting, when the LED control is being
        // taken down as well.
        if (!KX_TEST_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS)) LedCtrlSetEvent(pAd, kLedEventWpsStopped);
    }
    P2pClearConnectingEntry(pAd, pPort);
    // P2pClearConnectingEntry leaves the index at P2P_MAX_CONNECTING, which matches nothing. This
    // value instead lets P2pConnectingMatch search all slots, so the next list the utility sets
    // works at once; until then the zeroed slots match no peer.
    c.ConnectingIndex = P2P_NO_ENTRY;
    P2pCrednTabClean(pAd);
    pAd->StaCfg.WpaState = 0;
    // A desired BSSID that the utility had set gives way to any BSSID again.
    PPORT pDefault = pAd->PortList[0];
    if (pAd->bSetDesiredBSSIDListFromQuorinUI == 1 && pDefault != nullptr) {
        // The address FF:FF:FF:FF:FF:FF as the single list entry, together with AcceptAnyBSSID,
        // lets the default port associate with any access point again.
        PlatformFillMemory(pDefault->PortCfg.DesiredBSSIDList[0], MAC_ADDR_LEN, 0xFF);
        pDefault->PortCfg.DesiredBSSIDCount = 1;
        pDefault->AcceptAnyBSSID = TRUE;
    }
    // Marks left from the old group are dropped before events 9 and 10 are raised below. In the
    // other order a mark set for this switch-off would be lost.
    static const UCHAR kCleared[] = {10, 9, 4, 22};
    for (UCHAR ev : kCleared) P2pSetPendingEvent(pPort, ev, FALSE);
    // The mask is 0x45, and the other capability bits survive: 0x4D becomes 0x08.
    c.GrpCap = static_cast<UCHAR>(c.GrpCap & ~(0x01 | 0x40 | 0x04));
    if (pPort->PortSubtype == PORTSUBTYPE_P2PGO && !P2pKeSetEvent(pAd, pPort, 9)) P2pSetPendingEvent(pPort, 9, TRUE);
    if (c.P2PConnectState == P2P_GO_ASSOC_AUTH || c.P2PConnectState >= 30) {
        P2pSetPendingEvent(pPort, 10, FALSE);
        if (!P2pKeSetEvent(pAd, pPort, 10)) P2pSetPendingEvent(pPort, 10, TRUE);
    }
    c.P2pIp = 0;
    P2PInitSigmaParam(pAd, pPort);
    P2pSetDefaultConfigMethod(pAd, pPort);
    c.bAllClientsPsm = 0;
    c.bGoPassphraseFromUser = 0;
    c.P2pAckPending = 0;
    c.P2pCounter.CounterWscHold = 0;
    c.WifiDirectLinkState = 0;
    PlatformZeroMemory(c.bMoreDataQueue, sizeof(c.bMoreDataQueue));
    if (pAd->OpMode == 3 && pAd->ucActivePortNum != 0) {
        pAd->ucActivePortNum = 0;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "Reset ucActivePortNum to NDIS_DEFAULT_PORT_NUMBER\n");
    }
    // Shared by both endings below. It forgets the group's addresses and returns the SSID to the
    // bare 7-character prefix. An autonomous owner keeps its identity, so its group can come back
    // under the same name.
    auto resetIdentity = [&]() {
        if (c.GoIntent == P2P_GO_INTENT_AUTONOMOUS) return;
        PlatformZeroMemory(pPort->PortCfg.DesiredBSSIDList[0], MAC_ADDR_LEN);
        PlatformZeroMemory(c.Bssid, 6);
        PlatformZeroMemory(c.GoDevAddr, 6);
        PlatformZeroMemory(c.SSID, sizeof(c.SSID));
        PlatformMoveMemory(c.SSID, kDirect, sizeof(kDirect));
        c.SsidLength = sizeof(kDirect);
        c.GroupCentralChannel = 0;
        c.GroupBw = 1;
    };
    PPORT pRun = PortNamed(pAd, c);
    // No group is running in these states, so there is no link to take down and no client table to
    // reset, and the method ends after stopping the owner role.
    if (c.P2PConnectState == P2P_CONNECT_IDLE || c.P2PConnectState == 14) {
        resetIdentity();
        P2pStopGo(pAd, pRun != nullptr ? pRun : pPort);
        return;
    }
    // In a group: a client's link goes down first; the group's clients and beacon go with it.
    if (c.P2PConnectState == P2P_I_AM_CLIENT_OP) MlmeCntLinkDown(pPort, FALSE);
    MacTableReset(pAd, pPort->PortNumber);
    P2pStopGo(pAd, pPort);
    P2pStopNoA(pAd, nullptr);
    P2pStopOpPS(pAd, pPort);
    resetIdentity();
    // The beacon update touches the hardware, so it is skipped once the adapter is gone.
    if (!KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST)) {
        pPort->bBeaconing = 0;
        MlmeUpdateBeacon(pAd);
    }
    // The state goes idle this late because the steps above choose their work from the group role
    // it holds. Setting it earlier would skip the client's link-down.
    c.P2PConnectState = P2P_CONNECT_IDLE;
    P2pDefaultListenChannel(pAd, pPort);
}

// Cleans up the Wi-Fi Direct side after a port lost its link. A port that does not carry the group
// only gets its listen channel corrected. A group owner in concurrent mode stops after the common
// resets. A client additionally leaves its group, and a new search is armed.
void P2pMlmeCntLinkDown(PADAPTER pAd, PPORT pPort, BOOLEAN bIndicateDisconnect) {
    PPORT pDev = pAd->pP2pCtrll != nullptr ? pAd->pP2pCtrll->pP2pDevicePort : nullptr;
    if (pDev == nullptr || pDev->P2PCfg.P2PDiscoProvState == P2P_DISABLE) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "P2pMlmeCntLinkDown return. P2P is OFF  !!! \n");
        return;
    }
    if (pAd->OpMode == 1 || pAd->OpMode == 2) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "P2pMlmeCntLinkDown return. Non P2P Opmode \n");
        return;
    }
    P2P_CFG& c = pPort->P2PCfg;
    if (pPort->PortNumber != c.PortNumber) {
        // Discovery works on the social channels 1, 6 and 11. A listen channel outside them is
        // replaced by the first valid one, tried as 11, 6, 1: with channel 11 not allowed in the
        // region, the port listens on 6.
        if (c.ListenChannel != 1 && c.ListenChannel != 6 && c.ListenChannel != 11 &&
            c.P2PConnectState < P2P_I_AM_CLIENT_OP && c.P2pConfigMode < 32 && pPort->Ch14BOnly == 0) {
            static const UCHAR kSocial[] = {11, 6, 1};
            for (UCHAR ch : kSocial) {
                if (!MlmeSyncIsValidChannel(pAd, ch)) continue;
                c.ListenChannel = ch;
                P2pDefaultListenChannel(pAd, pPort);
                break;
            }
        }
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "P2pMlmeCntLinkDown return. Different port number (%d %d) \n",
                 pPort->PortNumber, c.PortNumber);
        return;
    }
    UCHAR wcid = MacTabGetWcidByRole(pPort, ROLE_WLANIDX_AP);
    PMAC_TAB_ENTRY pGoEntry = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_P2P_GO);
    // An active client port in mode 3 uses the table entry of its group owner. In the other cases
    // the entry with the access point role is taken.
    if (pPort->bActive && pPort->PortNumber != 0 && pPort->PortType < 3 && pPort->PortSubtype == kSubtypeP2pClient &&
        pAd->OpMode == 3 && pGoEntry != nullptr && pGoEntry->ValidAsCLI)
        wcid = pGoEntry->wcid;
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, wcid);
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "%s(), Line:%d, Mac Entry is NULL  Wcid = %d\n", __func__, __LINE__,
                 wcid);
        return;
    }
    c.P2pCounter.Counter100ms = 0;
    // The next search starts 10 to 34 periods from now (0 to 24 plus 10), so devices that lost the
    // same group do not all scan at the same moment.
    c.P2pCounter.NextScanRound = RandomByte(pAd) % 25 + 10;
    c.Dpid = P2P_DPID_NONE;
    P2pDefaultListenChannel(pAd, pPort);
    pEntry->ValidAsP2P = 0;
    PPORT pRun = PortNamed(pAd, c);
    // The group of an owner goes on although a link went down, so the method returns before the
    // steps that stop power save and reset the group.
    if (pAd->OpMode == 3 && pRun != nullptr && pRun->PortSubtype == PORTSUBTYPE_P2PGO) {
        P2pScanChannelDefault(pAd, pPort);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P,
                 "!!!P2pMlmeCntLinkDown. Return when in concurrent mode . State = %s !!! \n",
                 P2pDecodeState(static_cast<UCHAR>(c.P2PConnectState)));
        return;
    }
    if (c.P2PConnectState == P2P_CONNECT_IDLE) return;
    P2PInitSigmaParam(pAd, pPort);
    P2pSetPendingEvent(pPort, 22, FALSE);
    P2pStopNoA(pAd, nullptr);
    P2pStopOpPS(pAd, pPort);
    if (c.P2PConnectState == P2P_I_AM_CLIENT_OP) {
        if (bIndicateDisconnect == 1) {
            P2pSetPendingEvent(pPort, 10, TRUE);
            const UCHAR go = P2pGroupTabSearch(pAd, c.Bssid);
            if (go < MAX_P2P_GROUP_SIZE) {
                pAd->pP2pCtrll->P2PTable.Client[go].P2pClientState = P2PSTATE_DISCOVERY;
                pAd->pP2pCtrll->P2PTable.Client[go].Rule = P2P_IS_CLIENT;
            }
        }
        P2pGroupTabDelete(pAd, P2P_NO_ENTRY, c.Bssid);
        PlatformMoveMemory(c.SSID, kDirect, sizeof(kDirect));
        P2pSetPendingEvent(pPort, 6, TRUE);
        c.P2pIp = 0;
        // The station's automatic reconnection must not rejoin the group: its SSID is emptied.
        MLME_AUX& aux = pPort->MlmeAux;
        PlatformZeroMemory(aux.AutoReconnectSsid, sizeof(aux.AutoReconnectSsid));
        aux.AutoReconnectSsidLen = sizeof(aux.AutoReconnectSsid);
        aux.AutoReconnectSsidTail = 0;
        if (c.P2pConfigMode < 32) {
            // A reset of the counter gives the new search its full time. Left at an old high
            // value, the next period would switch discovery straight to listen-only.
            c.P2pCounter.CounterAftrScanButton = 0;
            c.P2PConnectState = P2P_CONNECT_IDLE;
            P2pGotoScan(pAd, pPort, 0, 2);
            c.Dpid = P2P_DPID_NONE;
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "!!!P2pMlmeCntLinkDown. State turn to = %s !!! \n",
                     P2pDecodeState(static_cast<UCHAR>(c.P2PConnectState)));
        }
    }
    P2pScanChannelDefault(pAd, pPort);
    PPORT p0 = pAd->PortList[0];
    const ULONG p0Flags = p0 != nullptr ? p0->OpStatusFlags : 0;
    // The port moves to its listen channel unless it owns a group, is set up as autonomous owner,
    // or shares the radio with a station link in mode 3, whose channel must not be changed.
    if (c.P2PConnectState < P2P_I_AM_GO_OP && c.GoIntent != P2P_GO_INTENT_AUTONOMOUS &&
        !(pAd->OpMode == 3 && (p0Flags & fOP_STATUS_INFRA_ON) != 0))
        pPort->Channel = c.ListenChannel;
    c.GroupCentralChannel = 0;
    c.GroupBw = 1;
    // The idle value is written only when port 0 has neither an infrastructure nor an ad hoc link,
    // because the register serves the whole adapter.
    if ((p0Flags & (fOP_STATUS_INFRA_ON | fOP_STATUS_ADHOC_ON)) == 0)
        MacIoWrite32(pAd, kRegLinkIdleCfg, kLinkIdleValue);
    if (c.P2pConfigMode < 32 && !P2pKeSetEvent(pAd, pPort, 6)) P2pSetPendingEvent(pPort, 6, TRUE);
    P2pSetDefaultConfigMethod(pAd, pPort);
    PlatformZeroMemory(c.bMoreDataQueue, sizeof(c.bMoreDataQueue));
    c.WifiDirectLinkState = 0;
    c.bPeerGoOppPS = 0;
}

// Starts the search or listen round that the caller has put into P2PDiscoProvState. The scan
// itself runs in the state machines; P2pScanDone reports its end, and the next period draws a new
// round.
void P2pScan(PADAPTER pAd, PPORT pPort) {
    P2P_CFG& c = pPort->P2PCfg;
    PPORT p0 = pAd->PortList[0];
    if (p0 == nullptr) return;
    if (MachinesIdle(p0)) {
        if (c.P2PDiscoProvState == P2P_SEARCH) c.P2PDiscoProvState = P2P_SEARCH_COMMAND;
        if (c.P2PDiscoProvState == P2P_LISTEN) c.P2PDiscoProvState = P2P_LISTEN_COMMAND;
        // A search walks the adapter's channels, cut to the size of the list. A listen command
        // keeps the channels its caller stored.
        if (c.P2pCounter.CounterAutoReconnectForP2pClient < 10 && c.P2PDiscoProvState != P2P_LISTEN_COMMAND) {
            UCHAR n = pAd->HwCfg.ChannelListNum;
            if (n > P2P_MAX_LISTEN_CHANNELS) n = P2P_MAX_LISTEN_CHANNELS;
            c.P2pProprietary.ListenChanelIndex = 0;
            c.P2pProprietary.ListenChanelCount = n;
            for (UCHAR i = 0; i < n; ++i) c.P2pProprietary.ListenChanel[i] = pAd->HwCfg.ChannelList[i].Channel;
        }
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "Enqueue P2P Scan command. ListenInterval = %d \n",
                 c.P2pCounter.ListenInterval);
        EnqueueDiscoveryScan(pAd, pPort);
        return;
    }
    // When port 0 is busy its machines are restarted and the round is only armed again:
    // P2pGotoScan sets the discovery state to idle, so P2pPeriodicExec tries once more two periods
    // later.
    MlmeRestartStateMachine(pAd, p0);
    P2pGotoScan(pAd, pPort, pPort->PortType == PORT_TYPE_P2P_DEVICE ? 3 : 0, 2);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, " P2P - P2pScan fail when mlme state not idle   %d %d .\n",
             static_cast<int>(p0->CntlMachine.CurrState), static_cast<int>(p0->Mlme.SyncMachine.CurrState));
}

// Arms a search without starting it. The period that finds the state idle and Counter100ms equal
// to NextScanRound starts the scan. A round of 0 becomes 2, because the counter is raised before
// it is compared and would miss 0.
void P2pGotoScan(PADAPTER pAd, PPORT pPort, ULONG DiscoverType, UCHAR Round) {
    P2P_CFG& c = pPort->P2PCfg;
    c.P2pCounter.NextScanRound = Round > 0 ? Round : 2;
    c.DiscoverType = DiscoverType;
    c.P2pProprietary.ListenChanelRound = 0;
    P2pScanChannelUpdate(pAd, pPort);
    c.P2PDiscoProvState = P2P_IDLE;
    c.P2pCounter.Counter100ms = 0;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "P2pGotoScan! Set NextScanRound = %d, DiscoverType = 0x%x  Here!!!\n",
             static_cast<int>(c.P2pCounter.NextScanRound), static_cast<int>(DiscoverType));
}

UCHAR P2pRandomSearchRound(PADAPTER pAd, PPORT pPort) {
    const auto& k = pPort->P2PCfg.P2pCounter;
    // With a base of 40 and no extra the result is 40 to 64 periods, or 4 to 6.4 seconds. The cap
    // at 255 matters for the one-byte return value: 260 would otherwise turn into 4.
    const ULONG round = RandomByte(pAd) % 25 + k.ScanRoundBase + k.ScanRoundExtra;
    return static_cast<UCHAR>(round < 255 ? round : 255);
}

// In this state P2pPeriodicExec starts no search rounds, as those need P2P_IDLE. P2pGotoScan or
// P2pSearchForPeer brings the search back.
void P2pGotoListenOnly(PADAPTER pAd, PPORT pPort) {
    P2P_CFG& c = pPort->P2PCfg;
    c.P2PDiscoProvState = P2P_ENABLE_LISTEN_ONLY;
    c.P2pCounter.Counter100ms = 0;
    c.P2pCounter.NextScanRound = RandomByte(pAd) % 25 + 10;
}

void P2pSearchForPeer(PADAPTER pAd, PPORT pPort) {
    P2P_CFG& c = pPort->P2PCfg;
    // In the other states a search is already running or due, or discovery is disabled, so nothing
    // is disturbed.
    if (c.P2PDiscoProvState != P2P_ENABLE_LISTEN_ONLY) return;
    // Listening alone never sees a peer that itself only listens: without a search the request would wait
    // for nothing and send nothing.
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pSearchForPeer: discovery had ended, searching again\n");
    // The search limit has already passed at this point. Without the reset the next period would
    // return to listen-only before the round starts.
    c.P2pCounter.CounterAftrScanButton = 0;
    P2pGotoScan(pAd, pPort, 0, 2);
}

void P2pStopScan(PADAPTER, PPORT pPort) {
    P2P_CFG& c = pPort->P2PCfg;
    const UCHAR n = c.P2pProprietary.ListenChanelCount;
    // The count is checked first, as n - 1 would be outside the list for 0 and for a count above
    // its size. The last channel of the list becomes the current one.
    if (n > 0 && n <= P2P_MAX_LISTEN_CHANNELS) pPort->ScaningChannel = c.P2pProprietary.ListenChanel[n - 1];
    // A base of 40 spaces later rounds at least 4 seconds apart, see P2pRandomSearchRound.
    c.P2pCounter.ScanRoundBase = 40;
}

void P2pScanDone(PADAPTER pAd, PPORT pPort) {
    PPORT pDev = pAd->pP2pCtrll != nullptr ? pAd->pP2pCtrll->pP2pDevicePort : nullptr;
    if (pDev == nullptr || pDev->P2PCfg.P2PDiscoProvState == P2P_DISABLE || pPort == nullptr) return;
    P2P_CFG& c = pPort->P2PCfg;
    // One scan end can move two states: discovery goes from its command to its complete state
    // here, and the join steps below go to their done state. P2pPeriodicExec picks up both in its
    // next call.
    switch (c.P2PDiscoProvState) {
        case P2P_SEARCH_COMMAND:
        case P2P_SEARCH:
            c.P2PDiscoProvState = P2P_SEARCH_COMPLETE;
            break;
        case P2P_LISTEN_COMMAND:
        case P2P_LISTEN:
            c.P2PDiscoProvState = P2P_LISTEN_COMPLETE;
            break;
        case P2P_ENABLE_LISTEN_ONLY:
        case P2P_IDLE:
            // A scan that discovery did not ask for has ended. The counter restarts so that the
            // next round keeps its full distance from it.
            c.P2pCounter.Counter100ms = 0;
            break;
        default:
            break;
    }
    if (c.P2PConnectState == P2P_DO_GO_NEG_DONE_CLIENT || c.P2PConnectState == P2P_DO_GO_SCAN_BEGIN) {
        c.P2PConnectState = P2P_DO_GO_SCAN_DONE;
    } else if (c.P2PConnectState == P2P_DO_GO_SCAN_OP_BEGIN) {
        c.P2PConnectState = P2P_DO_GO_SCAN_OP_DONE;
        c.P2pCounter.Counter100ms = 0;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "SCAN done,  %s. \n",
             P2pDecodeState(static_cast<UCHAR>(c.P2PDiscoProvState)));
}

BOOLEAN P2pExtListenTiming(const ADAPTER* pAd, const PORT* pPort) {
    const P2P_CFG& c = pPort->P2PCfg;
    const ULONG control = pAd->P2pControl | pPort->CommonCfg.P2pControl;
    // Both times must be set, and the control bit may come from the adapter or the port. The
    // callers can then divide the two values by 100 without ending up with an unset interval.
    return c.ExtListenPeriod != 0 && c.ExtListenInterval != 0 && (control & P2P_CONTROL_EXT_LISTEN) != 0 ? TRUE : FALSE;
}

void P2pSyncGroupTabAndScan(PADAPTER pAd, ULONG CounterAftrScanButton) {
    PPORT p0 = pAd->PortList[0];
    if (p0 == nullptr) return;
    const P2P_CFG& c = p0->P2PCfg;
    // An owner first copies its associated Wi-Fi Direct clients into the group table, so that they
    // are listed without having to be found by the scan. Legacy clients are passed over, and so is
    // a client for which the insert returns no valid index.
    if (c.P2PConnectState >= P2P_I_AM_GO_OP && pAd->pP2pCtrll != nullptr) {
        for (PMAC_TAB_ENTRY e = p0->MacTab.MacTabList.Head; e != nullptr; e = e->Next) {
            if (e->ValidAsCLI == 0 || e->ValidAsP2P == 0) continue;
            const UCHAR i = P2pGroupTabInsert(pAd, e->P2pInfo.DevAddr, e->P2pInfo.P2pClientState, c.SSID, c.SsidLength);
            if (i >= MAX_P2P_GROUP_SIZE) continue;
            P2pCopyMacTabtoP2PTab(pAd, i, e->wcid);
            P2PPrintP2PEntry(pAd, i);
        }
    }
    // The caller decides how much of the search limit is left: 0 gives the full 150 periods, 100
    // leaves 50.
    p0->P2PCfg.P2pCounter.CounterAftrScanButton = CounterAftrScanButton;
    P2pGotoScan(pAd, p0, 0, 2);
}

void P2pClearConnectAddr(PADAPTER, PPORT pPort) {
    P2P_CFG& c = pPort->P2PCfg;
    // Only the current slot is emptied, the other wanted peers stay. An index of 255 or
    // P2P_MAX_CONNECTING names no slot and changes nothing.
    if (c.ConnectingIndex < P2P_MAX_CONNECTING) PlatformZeroMemory(c.ConnectingMAC[c.ConnectingIndex], 6);
}

BOOLEAN P2pConnectingMatch(PPORT pPort, const P2P_CLIENT_ENTRY& e) {
    P2P_CFG& c = pPort->P2PCfg;
    const auto wanted = [&e](const UCHAR* want) {
        // An empty slot must not count as a match, since an entry whose address is still zero
        // would otherwise pass as the wanted peer.
        bool zero = true;
        for (UCHAR k = 0; k < MAC_ADDR_LEN; ++k) zero = zero && want[k] == 0;
        if (zero) return false;
        // A group owner may be named by the BSSID of its group or by its device address; other
        // peers are compared by device address alone.
        return (e.Rule == P2P_IS_GO && PlatformEqualMemory(e.bssid, want, MAC_ADDR_LEN) == 1) ||
               PlatformEqualMemory(e.DevAddr, want, MAC_ADDR_LEN) == 1;
    };
    if (c.ConnectingIndex < P2P_MAX_CONNECTING) return wanted(c.ConnectingMAC[c.ConnectingIndex]) ? TRUE : FALSE;
    // 255: the utility's list is set and no slot is current yet: any slot names a wanted peer, and the one
    // that matched becomes the current slot (its address is cleared once the peer is reached).
    if (c.ConnectingIndex != P2P_NO_ENTRY) return FALSE;
    for (UCHAR j = 0; j < P2P_MAX_CONNECTING; ++j) {
        if (wanted(c.ConnectingMAC[j])) {
            // The match has a side effect: from now on only this slot is compared, until the index
            // is set anew.
            c.ConnectingIndex = j;
            return TRUE;
        }
    }
    return FALSE;
}

void P2pClearConnectingEntry(PADAPTER, PPORT pPort) {
    P2P_CFG& c = pPort->P2PCfg;
    PlatformZeroMemory(c.ConnectingMAC, sizeof(c.ConnectingMAC));
    // This index is neither a slot nor P2P_NO_ENTRY, so P2pConnectingMatch returns FALSE for any
    // peer.
    c.ConnectingIndex = P2P_MAX_CONNECTING;
}

namespace {

// One period of a negotiation step that waits for the peer: the request or the confirmation sent again, or
// the attempt ended when the peer stays silent.
void NegoUpkeep(PADAPTER pAd, PPORT pPort, UCHAR Index, P2P_CLIENT_ENTRY& e) {
    ++e.StateCount;
    const UCHAR count = e.StateCount;
    const bool waitsForConfirm = e.P2pClientState == P2PSTATE_WAIT_GO_COMFIRM;
    // The limit is 5 * 6 = 30 periods for a sender. Counting from 0, it sends again at 5, 10, 15,
    // 20 and 25, which makes six sends with the first, and at 30 the attempt ends. A responder
    // waiting for the confirmation sends nothing and ends at 50.
    const UCHAR limit = waitsForConfirm ? kNegoConfirmWait : static_cast<UCHAR>(kNegoResendPeriods * kNegoSends);
    if (count >= limit) {
        P2pEndUnansweredNego(pAd, pPort, Index);
        return;
    }
    if (waitsForConfirm || count % kNegoResendPeriods != 0) return;
    if (e.P2pClientState == P2PSTATE_SENT_GO_NEG_REQ) {
        P2pResendGoNegoReq(pAd, pPort, Index);
    } else {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "P2P Table : idx=%d Go Nego Confirm Retry. \n", Index);
        // The confirmation goes out only if the radio could be tuned to the peer. If not, this
        // turn is skipped and the count still advances towards the limit.
        if (P2pTuneToPeer(pPort, e)) P2PMakeGoNegoConfirm(pAd, pPort, e.DialogToken, Index, e.DevAddr, 0);
        e.StateCount = count;  // the confirmation's builder starts the count again: the attempt goes on
    }
}

}  // namespace

// The upkeep of one period for the group and the peers in its table. Power save, service queries
// and invitations are handled in any state, provision waits only outside a running group. An owner
// then finishes acknowledged re-invocations and returns; the negotiation steps are left to ports
// from idle up to the search for a group.
void P2pGroupMaintain(PADAPTER pAd, PPORT pPort) {
    P2P_CFG& c = pPort->P2PCfg;
    P2pGoDiscoUpkeep(pAd, pPort);
    // An absence schedule and opportunistic power save are not used together: while the schedule
    // is valid, the other one is stopped.
    if (c.GONoAScheduleValid == 1) P2pStopOpPS(pAd, pPort);
    P2P_CTRL* ctl = pAd->pP2pCtrll;
    GoPowerSave(pAd, pPort);
    ServiceComeback(pAd, pPort);
    const ULONG cs = c.P2PConnectState;
    if (cs != P2P_I_AM_CLIENT_OP && cs != P2P_I_AM_GO_OP) ProvisionWaits(pAd, pPort);
    for (UCHAR i = 0; i < MAX_P2P_GROUP_SIZE; ++i) P2pInviteUpkeep(pAd, pPort, i);
    if (cs >= P2P_I_AM_GO_OP) {
        for (UCHAR i = 0; i < MAX_P2P_GROUP_SIZE; ++i)
            if (ctl->P2PTable.Client[i].P2pClientState == P2PSTATE_REVOKEINVITE_RSP_ACK_SUCCESS)
                InvitedClientAcked(pAd, pPort, ctl->P2PTable.Client[i]);
        return;
    }
    if (cs == P2P_DO_GO_SCAN_BEGIN && c.P2pCounter.CounterAftrGoNego > 1000) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "P2P_DO_GO_SCAN_BEGIN Timeout. BAck to idle. \n");
        return;
    }
    if (cs == P2P_I_AM_CLIENT_ASSOC_AUTH && c.P2pCounter.CounterAftrConnect > 1000) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "P2P_I_AM_CLIENT_ASSOC_AUTH Timeout. Back to idle. \n");
        // After 1000 periods (100 seconds) without a completed association the client gives up.
        // P2pPeriodicExec reads the state again after this call, so discovery can go on in the
        // same period.
        c.P2PConnectState = P2P_CONNECT_IDLE;
        return;
    }
    if (cs < P2P_CONNECT_IDLE || cs > P2P_DO_GO_SCAN_OP_DONE) return;
    for (UCHAR i = 0; i < MAX_P2P_GROUP_SIZE; ++i) {
        P2P_CLIENT_ENTRY& e = ctl->P2PTable.Client[i];
        switch (e.P2pClientState) {
            case P2PSTATE_SENT_GO_NEG_REQ:
            case P2PSTATE_WAIT_GO_COMFIRM:
            case P2PSTATE_WAIT_GO_COMFIRM_ACK:
                NegoUpkeep(pAd, pPort, i, e);
                break;
            case P2PSTATE_GOT_GO_RSP_INFO_UNAVAI:
                ++e.StateCount;
                break;
            case P2PSTATE_GO_DISCO_COMMAND:
                P2pDevDiscoUpkeep(pAd, pPort, i);
                break;
            case P2PSTATE_GO_COMFIRM_ACK_SUCCESS:
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P,
                         "P2P Table : idx=%d Get Confirm Ask Success.  p2pState = %d.\n", i,
                         static_cast<int>(c.P2PConnectState));
                // The state moves on before the negotiation is completed, so the same
                // acknowledgement is not handled twice.
                e.P2pClientState = P2PSTATE_GOT_GO_COMFIRM;
                P2pGoNegoDone(pAd, pPort, &e);
                break;
            case P2PSTATE_WAIT_REVOKEINVITE_RSP_ACK:
                // StateCount runs downwards here, unlike in the negotiation steps. At zero the
                // acknowledgement is taken as lost, and releasing LockNego lets another
                // negotiation be accepted.
                if (e.StateCount != 0) {
                    --e.StateCount;
                    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "wait P2PSTATE_WAIT_REVOKEINVITE_RSP_ACK count = %d",
                             e.StateCount);
                } else {
                    c.LockNego = 0;
                    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "wait P2PSTATE_WAIT_REVOKEINVITE_RSP_ACK fail");
                }
                break;
            case P2PSTATE_REVOKEINVITE_RSP_ACK_SUCCESS:
                InvitedClientAcked(pAd, pPort, e);
                // 15 is the highest group owner intent, in line with the owner role just taken.
                // The autonomous value is kept, since other steps treat such an owner differently.
                if (c.GoIntent != P2P_GO_INTENT_AUTONOMOUS) c.GoIntent = 15;
                break;
            default:
                break;
        }
    }
}
