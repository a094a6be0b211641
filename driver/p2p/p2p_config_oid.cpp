// The utility's Wi-Fi Direct configuration record (1,232 bytes): a command code and its parameters. Codes
// below 32 are the classic commands, 32 to 50 those of the service mode. A record whose device-name or SSID
// length exceeds the 32 bytes of its field is refused whole.
#include "driver/chip/bss_sync.h"
#include "driver/chip/channel_switch.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/p2p/p2p_formation.h"
#include "driver/p2p/p2p_go_nego.h"
#include "driver/p2p/p2p_group.h"
#include "driver/p2p/p2p_table.h"
#include "driver/security/security.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/op_mode.h"
#include "driver/sta/sanity.h"
#include "platform/kernel/ke.h"
#include "platform/trace/trace.h"

namespace {

// The four method words are compared whole, never tested as bits, so a word with two of them set
// matches no method and is treated as unknown.
constexpr ULONG kWpsPin = 0x10000000;
constexpr ULONG kWpsPbc = 0x20000000;
constexpr ULONG kWpsUserPin = 0x40000000;
constexpr ULONG kWpsRegistrarPin = 0x80000000;
// The bound for both r->DeviceNameLen and r->SsidLen. P2pSetConfigFromOid checks it once, before
// any command runs; the copies further down take the whole field and store the length beside it
// without checking again.
constexpr ULONG kNameMax = 32;
// The notice-of-absence request in the record's block (offsets in the block), and its bounds in microseconds.
constexpr ULONG kNoARequestCount = 0;
// Bytes 1 to 3 of the block, between the count and the duration, are not read.
constexpr ULONG kNoARequestDuration = 4;
constexpr ULONG kNoARequestInterval = 8;
// Both bounds are inclusive: 1024 and 1000000 themselves are accepted, for the duration and the
// interval alike.
constexpr ULONG kNoARequestMinUs = 1024;
constexpr ULONG kNoARequestMaxUs = 1000000;

// A user event: signalled to the utility now, or kept pending for the periodic work's retry when the
// signal fails.
void RaiseOrPend(PADAPTER pAd, PPORT pPort, UCHAR Event) {
    if (!P2pKeSetEvent(pAd, pPort, Event)) P2pSetPendingEvent(pPort, Event, TRUE);
}

// A missing port counts as Wi-Fi Direct switched off, so callers may pass a null device port.
bool On(const PORT* pPort) { return pPort != nullptr && pPort->P2PCfg.P2PDiscoProvState != P2P_DISABLE; }

// The commands accepted while Wi-Fi Direct is off. Codes 1, 33, 34 and 49 are here because they
// switch it on themselves through WifiDirectOn. Any other code, including 0 and 35, is refused
// until then.
bool GateOpen(UCHAR Code) {
    switch (Code) {
        case 1:
        case 11:
        case 12:
        case 32:
        case 33:
        case 34:
        case 45:
        case 46:
        case 49:
            return true;
        default:
            return false;
    }
}

// The peers that discovery alone put into the table (states 1 to 3) and, with Above33, those of 33 and up.
void DeletePeers(PADAPTER pAd, ULONG Low, ULONG High) {
    P2P_CTRL* c = pAd->pP2pCtrll;
    if (c == nullptr) return;
    for (UCHAR i = 0; i < MAX_P2P_GROUP_SIZE; ++i) {
        // Both ends of the range count. The callers start at 1, 5 or 33, so an entry in state 0 is
        // never deleted here.
        const ULONG s = c->P2PTable.Client[i].P2pClientState;
        if (s >= Low && s <= High) P2pGroupTabDelete(pAd, i, c->P2PTable.Client[i].DevAddr);
    }
}

void TakeName(PPORT pPort, const P2P_CONFIG_RECORD* r) {
    P2P_CFG& c = pPort->P2PCfg;
    PlatformMoveMemory(c.DeviceName, r->DeviceName, sizeof(c.DeviceName));
    c.DeviceNameLen = r->DeviceNameLen;
}

// Prepares the port for a new session: absence mark cleared, fresh token, the record's device
// name, then the defaults. Command 1 comes here directly; commands 33, 34 and 49 only when the
// device port is still off.
void WifiDirectOn(PADAPTER pAd, PPORT pPort, const P2P_CONFIG_RECORD* r) {
    pPort->P2PCfg.bInAbsence = 0;
    // Request tokens run on from a fresh draw at every switch-on (the cryptographic generator, as the group's
    // passphrase): an answer kept from an earlier session must not echo the next request's token.
    UCHAR fresh = 0;
    // If the generator fails, RandomByte supplies the token, so the switch-on goes ahead either
    // way.
    if (!NT_SUCCESS(KxGenRandom(&fresh, sizeof(fresh)))) fresh = RandomByte(pAd);
    pPort->P2PCfg.Token = fresh;
    TakeName(pPort, r);
    P2pEnableDefaults(pAd);
}

// The PIN field: eight digits, or four in bytes 12 to 15 when bytes 8 to 11 are all 0xFF. *pLen 2 or 4.
const UCHAR* PinOf(const P2P_CONFIG_RECORD* r, UCHAR* pLen) {
    // The length counts half the digits, which is why callers copy len * 2 bytes. For FF FF FF FF
    // 31 32 33 34 the result points at 31 with *pLen 2, so four bytes are copied; for 31 32 33 34
    // 35 36 37 38 it points at the first byte with *pLen 4.
    const bool four = r->Pin[0] == 0xFF && r->Pin[1] == 0xFF && r->Pin[2] == 0xFF && r->Pin[3] == 0xFF;
    *pLen = four ? 2 : 4;
    return four ? r->Pin + 4 : r->Pin;
}

// The device password ID and configuration method of a WPS method word; FALSE (both unchanged) for another.
bool MethodOf(ULONG Method, USHORT* pDpid, USHORT* pConfigMethod) {
    struct Row {
        ULONG method;
        USHORT dpid;
        USHORT configMethod;
    };
    static constexpr Row kRows[] = {
        {kWpsUserPin, 1, 0x0100}, {kWpsPin, 0, 0x0004}, {kWpsPbc, 4, 0x0080}, {kWpsRegistrarPin, 5, 0x0008}};
    for (const Row& row : kRows) {
        if (row.method == Method) {
            *pDpid = row.dpid;
            *pConfigMethod = row.configMethod;
            return true;
        }
    }
    // The callers ignore this result and rely on the outputs being left alone: with an unknown
    // method word the port keeps the password ID and configuration method it had.
    return false;
}

constexpr ULONG kAuthRsnaPsk = 7;  // the group's RSN element: WPA2-PSK
constexpr ULONG kCipherCcmp = 4;   // with CCMP
constexpr UCHAR kDefaultIntent = 5;
constexpr UCHAR kEventDisconnect = 10;
constexpr UCHAR kEventGroupStopped = 6;
// ErrorCode is filled in before this event is marked pending, so the cause is in place when the
// event is delivered: 9 for an ad hoc station link, 10 for a station link that excludes a group.
constexpr UCHAR kEventError = 21;

bool Persistent(const PORT* pPort) { return (pPort->CommonCfg.P2pControl & P2P_CONTROL_ENABLE_PRESISTENT) != 0; }

// An ad hoc network counts as a link here, unlike in InfraOn. Without port 0 there is no link.
bool StationLinked(PADAPTER pAd) {
    const PORT* p0 = pAd->PortList[0];
    return p0 != nullptr && (p0->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_ADHOC_ON)) != 0;
}

bool InfraOn(PADAPTER pAd) {
    const PORT* p0 = pAd->PortList[0];
    return p0 != nullptr && (p0->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0;
}

// The station's link leaves no room for a group beside it: it is joined to an 802.11b network, its rates in
// force the four DSSS/HR-DSSS rates with no extended rates and no HT. A Wi-Fi Direct group never uses the
// 802.11b rates, so it cannot share that channel with the station.
bool StaLinkExcludesGroup(PADAPTER pAd) {
    const auto& a = pAd->StaActive;
    return InfraOn(pAd) && a.SupportedHtPhy.bHtEnable == 0 && a.SupRateLen == 4 && a.ExtRateLen == 0;
}

// With the adapter in station-only mode and no station link, the radio goes to the listen channel at 20 MHz.
void RadioToListenChannel(PADAPTER pAd, PPORT pPort) {
    const UCHAR ch = pPort->P2PCfg.ListenChannel;
    // Each of these keeps the radio where it is: another operating mode, a station link that a
    // channel change would cut, no listen channel set, or a channel reported by
    // P2pBeaconedChannel.
    if (pAd->OpMode != 0 || StationLinked(pAd) || ch == 0 || P2pBeaconedChannel(pAd) != 0) return;
    pPort->Channel = pPort->CentralChannel = ch;
    pPort->BBPCurrentBW = BW_20;
    AsicSwitchChannel(pPort, ch, ch, BW_20, FALSE);
}

// Wi-Fi Direct off (commands 0 and 35): the port returns to a plain station.
void WifiDirectOff(PADAPTER pAd, PPORT pPort, bool StopGo) {
    P2P_CFG& c = pPort->P2PCfg;
    // The intent goes back to the default first because the command thread's StopGo starts an
    // autonomous group again whenever it finds the autonomous intent still set.
    c.GoIntent = kDefaultIntent;
    P2pDown(pAd, pPort);
    // The two callers differ here: command 35 stops the group owner and raises no event, command 0
    // raises the group-stopped event and leaves out P2pStopGo.
    if (StopGo) P2pStopGo(pAd, pPort);
    P2pGroupTabInit(pAd);
    if (!StopGo) RaiseOrPend(pAd, pPort, kEventGroupStopped);
    c.P2PConnectState = P2P_CONNECT_NONE;
    // Once the device port is in this state, On answers false and P2pSetConfigFromOid accepts only
    // the codes that GateOpen lists.
    c.P2PDiscoProvState = P2P_DISABLE;
    if (pAd->OpMode == 0 || pAd->OpMode == OPMODE_STA_P2P_CONCURRENT) {
        // The port that ran the group can be another one than pPort, so its type and subtype are
        // put back there.
        PPORT pRun = P2pRunPort(pAd, pPort);
        if (pRun != nullptr) {
            pRun->PortType = PORT_TYPE_EXT_STA;
            pRun->PortSubtype = 0;
        }
    }
}

// The PIN is held twice, in the Wi-Fi Direct record and in the WPS registration data; both copies
// have to go together, or the next connection could still find the old one.
void ClearPins(PPORT pPort) {
    PlatformZeroMemory(pPort->P2PCfg.PinCode, sizeof(pPort->P2PCfg.PinCode));
    PlatformZeroMemory(pPort->WscControl.RegData.PinCode, sizeof(pPort->WscControl.RegData.PinCode));
    pPort->WscControl.RegData.PinHalfLen = 0;
}

// Command 6: the connection ends and discovery resumes.
void StopAndDiscover(PADAPTER pAd, PPORT pPort) {
    P2P_CFG& c = pPort->P2PCfg;
    c.GoIntent = kDefaultIntent;
    c.PeerListenChannel = 0;
    PPORT pRun = P2pRunPort(pAd, pPort);
    if (pRun != nullptr && pRun->PortSubtype == 1 && Persistent(pPort))
        c.P2pCounter.CounterAutoReconnectForP2pClient = 10;
    // The role is read before P2pDown, so the choice to call P2pStopGo rests on what the port was
    // when the command arrived.
    const bool owner = pPort->PortSubtype == PORTSUBTYPE_P2PGO;
    P2pDown(pAd, pPort);
    if (owner) P2pStopGo(pAd, pPort);
    // Entries in states 1 to 3, which discovery alone put there, stay in the table and can be
    // offered again.
    DeletePeers(pAd, 5, 0xFFFFFFFF);
    // This is the lowest state in which the command thread's periodic command still runs
    // P2pPeriodicExec for the device port; P2P_DISABLE here would stop discovery instead of
    // resuming it.
    c.P2PDiscoProvState = P2P_ENABLE_LISTEN_ONLY;
    // With a station link up the port only listens; the scan, which would take the radio off the
    // station's channel, is left out.
    if (!StationLinked(pAd)) {
        c.P2pCounter.CounterAftrScanButton = 75;
        c.P2PConnectState = P2P_CONNECT_IDLE;
        P2pGotoScan(pAd, pPort, 0, 2);
        c.Dpid = P2P_DPID_NONE;
    }
    ClearPins(pPort);
}

// Command 40: stop and listen.
void StopAndListen(PADAPTER pAd, PPORT pPort) {
    P2P_CFG& c = pPort->P2PCfg;
    c.GoIntent = kDefaultIntent;
    // Taken before P2pDown, as in StopAndDiscover, so that the role on entry decides.
    const bool owner = pPort->PortSubtype == PORTSUBTYPE_P2PGO;
    P2pDown(pAd, pPort);
    RaiseOrPend(pAd, pPort, kEventDisconnect);
    if (owner) P2pStopGo(pAd, pPort);
    DeletePeers(pAd, 5, 0xFFFFFFFF);
    c.P2PDiscoProvState = P2P_ENABLE_LISTEN_ONLY;
    // Gives 30 to 54: a random byte of 200 leaves 0 and yields 30, one of 99 leaves 24 and yields
    // 54. The spread keeps two devices from scanning in step.
    c.P2pCounter.NextScanRound = static_cast<UCHAR>(RandomByte(pAd) % 25 + 30);
    RadioToListenChannel(pAd, pPort);
}

// The scan channels towards one peer: its operating channel, else its listen channel, before the social ones.
void PeerScanChannels(PPORT pPort, const P2P_CLIENT_ENTRY& e) {
    auto& pp = pPort->P2PCfg.P2pProprietary;
    // At most one channel of the peer goes in front, and a social channel never does, so no
    // channel appears twice. Operating channel 36 gives 36, 1, 6, 11; operating channel 6 with
    // listen channel 3 gives 3, 1, 6, 11; with both social the list is 1, 6, 11. ListenChanel must
    // hold four entries.
    UCHAR n = 0;
    if (e.OpChannel != 0 && !(e.OpChannel == 1 || e.OpChannel == 6 || e.OpChannel == 11))
        pp.ListenChanel[n++] = e.OpChannel;
    else if (e.ListenChannel != 0 && !(e.ListenChannel == 1 || e.ListenChannel == 6 || e.ListenChannel == 11))
        pp.ListenChanel[n++] = e.ListenChannel;
    pp.ListenChanel[n++] = 1;
    pp.ListenChanel[n++] = 6;
    pp.ListenChanel[n++] = 11;
    pp.ListenChanelCount = n;
    pp.ListenChanelIndex = 0;
}

// Command 3: connect to the record's first peer, or start an autonomous group owner (intent 16).
void Connect(PADAPTER pAd, PPORT pPort, const P2P_CONFIG_RECORD* r) {
    P2P_CFG& c = pPort->P2PCfg;
    BOOLEAN cancelled = FALSE;
    // Stop timers left from an earlier attempt are cancelled before anything else, so that they
    // don't end the connection about to start. The client timer is set again below for a new
    // attempt.
    PlatformCancelTimer(&pPort->Mlme.P2PStopGoTimer, &cancelled);
    PlatformCancelTimer(&pPort->Mlme.P2PStopClientTimer, &cancelled);
    const PORT* p0 = pAd->PortList[0];
    // A station in an ad hoc network refuses the connect. The check comes before any setting is
    // changed, so the port keeps its configuration and only the error event is left pending.
    if (pAd->OpMode == OPMODE_STA_P2P_CONCURRENT && p0 != nullptr && (p0->OpStatusFlags & fOP_STATUS_ADHOC_ON) != 0 &&
        pAd->StaCfg.BssType == BSS_TYPE_INDEPENDENT) {
        c.ErrorCode = 9;
        P2pSetPendingEvent(pPort, kEventError, TRUE);
        return;
    }
    if (pAd->OpMode == OPMODE_STA_P2P_CONCURRENT && StaLinkExcludesGroup(pAd)) {
        c.ErrorCode = 10;
        P2pSetPendingEvent(pPort, kEventError, TRUE);
        return;
    }
    const bool autonomous = r->GoIntent == P2P_GO_INTENT_AUTONOMOUS;
    const bool client = c.P2PConnectState == P2P_I_AM_CLIENT_OP;
    const bool owner = pPort->PortSubtype == PORTSUBTYPE_P2PGO;
    if (!autonomous && !client) c.P2pCounter.CounterDpidTimeout = 0;
    // A running group owner takes over the new WPS method and PIN alone; its channels, intent and
    // SSID stay as they are, since members may be using them.
    if (owner) {
        P2pSetWpsConfig(pAd, r);
    } else {
        // A client still associating gives up that attempt, and the utility is told of it by a
        // disconnect event. A client already operating is left alone: neither its timer nor its
        // parameters are touched.
        if (c.P2PConnectState == P2P_I_AM_CLIENT_ASSOC_AUTH) {
            c.P2PConnectState = P2P_CONNECT_IDLE;
            P2pSetPendingEvent(pPort, kEventDisconnect, TRUE);
        }
        if (!client) {
            PlatformSetTimer(pPort, &pPort->Mlme.P2PStopClientTimer, P2P_STOP_CLIENT_MS);
            P2pApplyConfigParm(pAd, pPort, r);
        }
        c.P2pCounter.CounterAftrConfig = 0;
    }
    if (pAd->OpMode == OPMODE_STA_P2P_CONCURRENT) {
        AsicSetBssid(pAd, pPort->CurrentAddress, 0);
        if (InfraOn(pAd)) P2pDecidePhyMode(pAd, pPort);
    }
    ZPMPAPMakeRSNIE(pAd, pPort, kAuthRsnaPsk, kCipherCcmp);
    if (pAd->OpMode == OPMODE_STA_P2P_CONCURRENT) {
        c.Capability |= 0x04;
        if (owner) c.GrpCap |= 0x01;
    }
    P2pScanChannelDefault(pAd, pPort);
    if (autonomous) {
        c.GroupOpChannel = c.OperatingChannel;
        P2pStartAutoGo(pAd, pPort);
        return;
    }
    P2P_CTRL* ctl = pAd->pP2pCtrll;
    const UCHAR i = P2pGroupTabSearch(pAd, r->PeerAddr[0]);
    // A peer missing from the table is not an error: e stays null, the address is still stored
    // below and P2pSearchForPeer looks for it.
    P2P_CLIENT_ENTRY* e = i < MAX_P2P_GROUP_SIZE && ctl != nullptr ? &ctl->P2PTable.Client[i] : nullptr;
    if (!owner && e != nullptr) {
        PeerScanChannels(pPort, *e);
        const ULONG m = r->WpsMethod;
        // The plain PIN method (kWpsPin) is the one that doesn't ask the peer first, unless the
        // peer is itself a group owner.
        const bool asksMethod = m == kWpsPbc || m == kWpsRegistrarPin || m == kWpsUserPin || e->Rule == P2P_IS_GO;
        // A peer that has neither been provisioned nor passed negotiation goes through
        // P2pResetPeerEntry first. If that call succeeds the command ends here, before
        // ConnectingMAC is changed; if it fails, the normal connect goes on.
        if (asksMethod && (e->P2pFlag & (P2PFLAG_PROVISIONED | P2PFLAG_PASSED_NEGO_REQ)) == 0 && !client &&
            !Persistent(pPort) && P2pResetPeerEntry(pAd, pPort, r->PeerAddr[0]))
            return;
    }
    PlatformMoveMemory(c.ConnectingMAC, r->PeerAddr, sizeof(c.ConnectingMAC));
    if (e != nullptr) {
        c.PeerListenChannel = e->ListenChannel;
        PPORT pRun = P2pRunPort(pAd, pPort);
        const bool runOwner = pRun != nullptr && pRun->PortSubtype == PORTSUBTYPE_P2PGO;
        // The port starts looking only if negotiation is still open: not when it already runs a
        // group, the station is joined, the peer is a group owner, or this device is an operating
        // client.
        if (!runOwner && !InfraOn(pAd) && e->Rule != P2P_IS_GO && !client) c.P2PConnectState = P2P_CONNECT_LOOKING;
        if (e->P2pClientState == P2PSTATE_CLIENT_OPERATING && Persistent(pPort)) e->P2pClientState = P2PSTATE_DISCOVERY;
    }
    // 255 is not a valid table index; the slot found above is deliberately not stored here.
    c.ConnectingIndex = 255;
    // A record with an all-zero first address names no peer, so no search is started for it.
    if (!P2pIsZeroAddr(r->PeerAddr[0])) {
        c.ConnectSearchLeft = P2P_CONNECT_SEARCH_PERIODS;
        P2pSearchForPeer(pAd, pPort);
    }
}

// The service-mode connects (36 to 39 and 41).
void ServiceConnect(PADAPTER pAd, PPORT pPort, const P2P_CONFIG_RECORD* r) {
    P2P_CFG& c = pPort->P2PCfg;
    const UCHAR code = r->Command;
    if (code == 41 && (pPort->CommonCfg.P2pControl & P2P_CONTROL_INVITATION) == 0) return;
    if (r->SsidLen != 0) {
        PlatformMoveMemory(c.SSID, r->Ssid, sizeof(c.SSID));
        c.SsidLength = r->SsidLen;
    }
    // Only 37 and 38 set the intent here, and only for 0 to 15. Command 38 with intent 7 stores 7
    // and waits for the peer's negotiation request; 37 with the same intent stores 7 and clears
    // the wait. The other codes leave both fields as they were.
    if ((code == 37 || code == 38) && r->GoIntent <= 15) {
        c.GoIntent = r->GoIntent;
        c.bWaitGoNegReq = code == 38 ? 1 : 0;
    }
    const bool concurrentInfra = pAd->OpMode == OPMODE_STA_P2P_CONCURRENT && InfraOn(pAd);
    // While the station is joined in concurrent mode the channel asked for in the record is
    // ignored and the present one kept.
    if (!concurrentInfra && r->OperatingChannel != 0) c.OperatingChannel = r->OperatingChannel;
    const bool owner = pPort->PortSubtype == PORTSUBTYPE_P2PGO;
    if (pAd->OpMode == OPMODE_STA_P2P_CONCURRENT) {
        c.Capability |= 0x04;
        if (owner) c.GrpCap |= 0x01;
    }
    // An operating client or a group owner skips this setup, so a running connection keeps its
    // security element and scan channels.
    if (c.P2PConnectState != P2P_I_AM_CLIENT_OP && !owner) {
        ZPMPAPMakeRSNIE(pAd, pPort, kAuthRsnaPsk, kCipherCcmp);
        if (pAd->OpMode == OPMODE_STA_P2P_CONCURRENT) {
            AsicSetBssid(pAd, pPort->CurrentAddress, 0);
            if (InfraOn(pAd)) P2pDecidePhyMode(pAd, pPort);
        }
        P2pScanChannelDefault(pAd, pPort);
    }
    if (r->GoIntent == P2P_GO_INTENT_AUTONOMOUS) {
        c.GoIntent = P2P_GO_INTENT_AUTONOMOUS;
        c.GroupOpChannel = c.OperatingChannel;
        P2pStartAutoGo(pAd, pPort);
        return;
    }
    // The former target is cleared before the new address is written; the other way round the
    // clearing could take the new address with it.
    P2pClearConnectingEntry(pAd, pPort);
    // Only the first address is taken, and unlike Connect this path starts no search of its own.
    PlatformMoveMemory(c.ConnectingMAC[0], r->PeerAddr[0], 6);
    c.ConnectingIndex = 255;
}

// The utility's notice-of-absence request in the record's block: byte 0 the count of absences (255
// continuous, 0 none), bytes 4 to 7 the duration and bytes 8 to 11 the interval of each, in microseconds
// (little-endian). A sound request is kept in the group owner's schedule and marked pending (P2pWPADone starts
// it); a record without one, or with an unsound one, leaves nothing pending.
void P2pTakeNoARequest(PPORT pPort, const UCHAR* pBlock) {
    P2P_CFG& c = pPort->P2PCfg;
    c.bPendingNoA = 0;
    const UCHAR count = pBlock[kNoARequestCount];
    if (count == 0) return;
    // Built byte by byte, so neither the block's alignment nor the processor's byte order matters:
    // 00 90 01 00 gives 0x00019000, which is 102400 microseconds.
    auto le32 = [pBlock](ULONG at) {
        return static_cast<ULONG>(pBlock[at]) | (static_cast<ULONG>(pBlock[at + 1]) << 8) |
               (static_cast<ULONG>(pBlock[at + 2]) << 16) | (static_cast<ULONG>(pBlock[at + 3]) << 24);
    };
    const ULONG duration = le32(kNoARequestDuration), interval = le32(kNoARequestInterval);
    // The duration has to be shorter than the interval only when the absence repeats. With an
    // interval of 102400, count 3 and duration 50000 pass, count 3 and duration 102400 are
    // refused, and count 1 with duration 102400 passes.
    if (duration < kNoARequestMinUs || interval < kNoARequestMinUs || duration > kNoARequestMaxUs ||
        interval > kNoARequestMaxUs || (count > 1 && duration >= interval)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "%s: the requested absence schedule is refused\n", __func__);
        return;
    }
    c.GONoASchedule.Count = count;
    c.GONoASchedule.Duration = duration;
    c.GONoASchedule.Interval = interval;
    // Marked last, when count, duration and interval are all in place.
    c.bPendingNoA = 1;
}

}  // namespace

// Takes the record's parameters over into the port, for a new connection (command 3) and for the
// start of the service mode (command 32). What it accepts depends on the station link and on
// P2pConfigMode, which P2pSetConfigFromOid has already set to the current code.
void P2pApplyConfigParm(PADAPTER pAd, PPORT pPort, const P2P_CONFIG_RECORD* r) {
    P2P_CFG& c = pPort->P2PCfg;
    // The autonomous intent, 16, is not stored here; Connect acts on it from the record itself.
    if (r->GoIntent <= 15) c.GoIntent = r->GoIntent;
    PPORT p0 = pAd->PortList[0];
    const bool infra = p0 != nullptr && (p0->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0;
    if (infra && pAd->OpMode == OPMODE_STA_P2P_CONCURRENT) {
        // The group has to share the station's channel, so all three channels follow the port and
        // those in the record are ignored.
        c.OperatingChannel = c.GroupOpChannel = c.ListenChannel = pPort->Channel;
        // Beside a station link the intent is raised to favour becoming group owner: 3 becomes 14,
        // while 15 stays 15.
        if (r->GoIntent < 15) c.GoIntent = 14;
    } else {
        if (r->OperatingChannel != 0) c.OperatingChannel = c.GroupOpChannel = r->OperatingChannel;
        const UCHAR l = r->ListenChannel;
        // The listen channel is taken only from a service-mode command and only if it is a social
        // channel; with 3, or in a classic command, the old one stays.
        if ((l == 1 || l == 6 || l == 11) && c.P2pConfigMode > 31) c.ListenChannel = l;
    }
    c.SsidLength = r->SsidLen;
    MethodOf(r->WpsMethod, &c.Dpid, &c.ConfigMethod);
    c.GroupBw = 1;
    UCHAR len = 4;
    // The push-button method skips the four-digit test, so len stays 4 and the eight bytes are
    // copied as they are.
    const UCHAR* pin = r->WpsMethod == kWpsPbc ? r->Pin : PinOf(r, &len);
    // Cleared first, since a four-digit PIN overwrites only half of the digits and would leave the
    // rest of an earlier PIN behind it.
    PlatformZeroMemory(c.PinCode, sizeof(c.PinCode));
    PlatformMoveMemory(c.PinCode, pin, len * 2u);
    c.PinCodeLen = len;
    c.WscMode = r->WpsMethod;
    PlatformMoveMemory(c.ConfigReserved, r->Block, sizeof(c.ConfigReserved));
    P2pTakeNoARequest(pPort, r->Block);
    // The SSID: from the first stored group this device owned when persistent groups are kept, else the
    // record's.
    P2P_CTRL* ctl = pAd->pP2pCtrll;
    if ((pPort->CommonCfg.P2pControl & P2P_CONTROL_ENABLE_PRESISTENT) != 0 && ctl != nullptr && ctl->PerstNumber > 0) {
        for (ULONG i = 0; i < MAX_P2P_TABLE_SIZE; ++i) {
            const P2P_PERSISTENT_ENTRY& e = ctl->PerstTab[i];
            // The first valid entry with MyRule 1 wins. If there is none, c.SSID is not written.
            if (e.Valid && e.MyRule == 1) {
                PlatformMoveMemory(c.SSID, &e.Profile[P2P_PERST_PROFILE_SSID], sizeof(c.SSID));
                break;
            }
        }
    } else {
        PlatformMoveMemory(c.SSID, r->Ssid, sizeof(c.SSID));
    }
    WSC_CTRL& w = pPort->WscControl;
    PlatformMoveMemory(w.RegData.EnrolleeInfo.DeviceName, r->DeviceName, sizeof(r->DeviceName));
    PlatformMoveMemory(w.RegData.RegistrarInfo.DeviceName, r->DeviceName, sizeof(r->DeviceName));
}

// Replaces the WPS method and PIN without touching channels, intent or SSID, which is why Connect
// can use it on a running group owner. Commands 9 and 44 come here too. An unknown method word
// changes nothing.
void P2pSetWpsConfig(PADAPTER pAd, const P2P_CONFIG_RECORD* r) {
    PPORT pPort = pAd->PortList[0];
    if (pPort == nullptr) return;
    P2P_CFG& c = pPort->P2PCfg;
    WSC_CTRL& w = pPort->WscControl;
    const bool service = c.P2pConfigMode > 31;
    // Swaps the three method bits of P2pControl and keeps the others, in service mode only: 0x5003
    // with bits 0x2000 becomes 0x2003. In classic mode the word is left alone.
    auto setControl = [&](ULONG bits) {
        if (service) pPort->CommonCfg.P2pControl = (pPort->CommonCfg.P2pControl & ~0x7000ul) | bits;
    };
    if (r->WpsMethod == kWpsPbc) {
        c.P2pMsConfigMethod = 0x0080;
        setControl(0x4000);
        c.Dpid = 4;
        c.ConfigMethod = 0x0080;
        c.WscMode = kWpsPbc;
        // Push button has no PIN of its own, so both copies are filled with eight ASCII zeros and
        // given the full length.
        PlatformFillMemory(w.RegData.PinCode, 8, 0x30);
        PlatformFillMemory(c.PinCode, 8, 0x30);
        w.RegData.PinHalfLen = 4;
        c.PinCodeLen = 4;
        w.WscMode = kWpsPbc;
        return;
    }
    if (r->WpsMethod != kWpsPin && r->WpsMethod != kWpsUserPin && r->WpsMethod != kWpsRegistrarPin) return;
    UCHAR len = 4;
    const UCHAR* pin = PinOf(r, &len);
    // A PIN whose bytes are all 0 counts as none given: both lengths become 0 below. ASCII zeros
    // (0x30) are real digits and don't count as empty.
    bool zero = true;
    for (UCHAR i = 0; i < len * 2u; ++i) zero = zero && pin[i] == 0;
    PlatformZeroMemory(c.PinCode, sizeof(c.PinCode));
    PlatformZeroMemory(w.RegData.PinCode, sizeof(w.RegData.PinCode));
    PlatformMoveMemory(c.PinCode, pin, len * 2u);
    PlatformMoveMemory(w.RegData.PinCode, pin, len * 2u);
    w.RegData.PinHalfLen = zero ? 0 : len;
    c.PinCodeLen = zero ? 0 : len;
    MethodOf(r->WpsMethod, &c.Dpid, &c.ConfigMethod);
    c.P2pMsConfigMethod = c.ConfigMethod;
    setControl(r->WpsMethod == kWpsUserPin ? 0x3000 : (r->WpsMethod == kWpsPin ? 0x1000 : 0x2000));
    if (r->WpsMethod == kWpsRegistrarPin) c.InvitedToGroup = 0;
    c.WscMode = r->WpsMethod;
    w.WscMode = r->WpsMethod;
}

void P2pConfigCommand(PADAPTER pAd, PPORT pPort, ULONG Length, const P2P_CONFIG_RECORD* r) {
    (void)Length;
    P2P_CFG& c = pPort->P2PCfg;
    const UCHAR code = r->Command;
    c.P2pMsCommand = code;
    P2P_CTRL* ctl = pAd->pP2pCtrll;
    switch (code) {
        case 32:
            RaiseOrPend(pAd, pPort, 20);
            RaiseOrPend(pAd, pPort, 10);
            P2pPerstTabClean(pAd);
            P2pApplyConfigParm(pAd, pPort, r);
            P2pSetDefaultGOHt(pAd, pPort);
            P2PInitSigmaParam(pAd, pPort);
            P2pClearConnectingEntry(pAd, pPort);
            c.bInAbsence = 0;
            c.DevDiscoForwardCount = 0;
            // The service mode starts with no 161-byte frame outstanding and without the action frames'
            // acknowledgement check.
            pPort->SoftAP.bFrame161Queued = 0;
            pPort->CommonCfg.P2PAckCheck = 0;
            break;
        case 33:
        case 34:
        case 49:
            // Switched on only when it was off, so a repeated scan or listen command keeps the
            // session's token and defaults. The record's listen channel is set after WifiDirectOn
            // so that it comes after the defaults.
            if (ctl == nullptr || !On(ctl->pP2pDevicePort)) {
                WifiDirectOn(pAd, pPort, r);
                if (r->ListenChannel != 0) c.ListenChannel = r->ListenChannel;
                P2pDefaultListenChannel(pAd, pPort);
            }
            if (c.P2pCounter.CounterAftrScanButton > 149) {
                DeletePeers(pAd, 1, 3);
                RaiseOrPend(pAd, pPort, 6);
            }
            P2pScanChannelDefault(pAd, pPort);
            // Command 49 takes neither branch and gets only the shared steps above.
            if (code == 33) {
                c.P2PDiscoProvState = P2P_ENABLE_LISTEN_ONLY;
                c.P2pCounter.NextScanRound = (RandomByte(pAd) % 25) + 30;
                // Extended listen timing, when in force, replaces the random 30 to 54: an interval
                // of 5000 gives 50.
                if (P2pExtListenTiming(pAd, pPort)) c.P2pCounter.NextScanRound = c.ExtListenInterval / 100u;
                if (r->ListenChannel != 0) c.ListenChannel = r->ListenChannel;
                RadioToListenChannel(pAd, pPort);
            } else if (code == 34) {
                // A scan command starts from an empty list: peers known from discovery alone are
                // dropped before the scan finds them again.
                DeletePeers(pAd, 1, 3);
                c.P2pCounter.CounterAftrScanButton = 0;
                P2pGotoScan(pAd, pPort, 0, 0);
            }
            break;
        case 35:
            WifiDirectOff(pAd, pPort, true);
            break;
        case 36:
        case 37:
        case 38:
        case 39:
        case 41:
            ServiceConnect(pAd, pPort, r);
            break;
        case 40:
            StopAndListen(pAd, pPort);
            break;
        case 43:
            P2pResetPeerEntry(pAd, pPort, r->PeerAddr[0]);
            break;
        case 44:
            P2pSetWpsConfig(pAd, r);
            break;
        case 45:
            RaiseOrPend(pAd, pPort, 15);
            break;
        case 46:
            RaiseOrPend(pAd, pPort, 14);
            break;
        case 47:
            P2pEnqueuePresenceReq(pAd, pPort, MacTabGetWcidByRole(pPort, ROLE_WLANIDX_AP));
            break;
        case 48:
            P2pApplyP2pControl(pAd, pPort);
            break;
        case 50: {
            UCHAR i = P2pGroupTabSearch(pAd, r->PeerAddr[0]);
            if (i >= MAX_P2P_GROUP_SIZE || ctl == nullptr)
                i = P2pGroupTabInsert(pAd, r->PeerAddr[0], P2PSTATE_SERVICE_DISCO_COMMAND, nullptr, 0);
            // If neither search nor insert gives a slot, the query is not recorded, but the scan
            // below still starts.
            if (i < MAX_P2P_GROUP_SIZE && ctl != nullptr) {
                // A new query: the one asked before is over.
                ctl->P2PTable.Client[i].P2pClientState = P2PSTATE_SERVICE_DISCO_COMMAND;
                ctl->P2PTable.Client[i].ServiceToken = 0;
            }
            c.P2pCounter.CounterAftrScanButton = 0;
            P2pGotoScan(pAd, pPort, 0, 0);
            break;
        }
        default:
            break;
    }
}

// The entry point for the record. All refusals come before the first change, so a refused record
// leaves mode, events and port untouched. The record must have exactly the structure's size,
// neither shorter nor longer.
NDIS_STATUS P2pSetConfigFromOid(PADAPTER pAd, PPORT pPort, ULONG Length, const VOID* pRecord) {
    if (pAd == nullptr || pPort == nullptr || pRecord == nullptr || Length != sizeof(P2P_CONFIG_RECORD))
        return NDIS_STATUS_INVALID_LENGTH;
    const P2P_CONFIG_RECORD* r = static_cast<const P2P_CONFIG_RECORD*>(pRecord);
    P2P_CTRL* ctl = pAd->pP2pCtrll;
    const PPORT pDev = ctl != nullptr ? ctl->pP2pDevicePort : nullptr;
    const UCHAR code = r->Command;
    // Whether Wi-Fi Direct is on is judged by the device port, not by pPort. Command 1 passes the
    // gate while it is off and is refused by the next check once it is on.
    if (!On(pDev) && !GateOpen(code)) return NDIS_STATUS_INVALID_LENGTH;
    if (On(pDev) && code == 1) return NDIS_STATUS_INVALID_LENGTH;
    // Names and SSIDs longer than their 32-byte fields are refused.
    if (r->DeviceNameLen > kNameMax || r->SsidLen > kNameMax) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "P2pSetConfigFromOid: name %u or SSID %u longer than 32\n",
                 r->DeviceNameLen, r->SsidLen);
        return NDIS_STATUS_INVALID_DATA;
    }
    P2P_CFG& c = pPort->P2PCfg;
    // Compares the mode of the previous command with the new code, so it has to stand before the
    // assignment below. Going from 3 to 33 raises event 20; going from 33 to 34 does not.
    if (c.P2pConfigMode < 32 && code >= 32) RaiseOrPend(pAd, pPort, 20);
    // Stored before the dispatch because P2pApplyConfigParm and P2pSetWpsConfig read it to tell
    // service mode (above 31) from the classic commands.
    c.P2pConfigMode = code;
    switch (code) {
        case 1:
            WifiDirectOn(pAd, pPort, r);
            break;
        case 9:
            c.P2pCounter.CounterDpidTimeout = 0;
            P2pSetWpsConfig(pAd, r);
            break;
        case 11:
            c.ICSStatus = 1;
            if (pAd->OpMode == OPMODE_STA_P2P_CONCURRENT) c.GrpCap |= 0x10;
            break;
        case 12:
            c.ICSStatus = 0;
            break;
        case 2:
            DeletePeers(pAd, 1, 3);
            // Entries in states 4 to 32 survive this refresh.
            DeletePeers(pAd, 33, 0xFFFFFFFF);
            RaiseOrPend(pAd, pPort, 6);
            P2pScanChannelDefault(pAd, pPort);
            // A group owner takes its operating clients back as peers; the discovery cycle starts over.
            P2pSyncGroupTabAndScan(pAd, 0);
            break;
        case 0:
            WifiDirectOff(pAd, pPort, false);
            break;
        case 3:
            Connect(pAd, pPort, r);
            break;
        case 5:
            P2pDown(pAd, pPort);
            c.P2PDiscoProvState = P2P_ENABLE_LISTEN_ONLY;
            RadioToListenChannel(pAd, pPort);
            break;
        case 6:
            StopAndDiscover(pAd, pPort);
            break;
        case 8:
            P2pResetPeerEntry(pAd, pPort, r->PeerAddr[0]);
            break;
        default:
            // A code without a handler, such as 4 or 42, does nothing more here, yet it has become
            // the configuration mode and the call returns success.
            if (code >= 32 && code <= 50 && code != 42) P2pConfigCommand(pAd, pPort, Length, r);
            break;
    }
    P2PPrintState(pAd);
    return NDIS_STATUS_SUCCESS;
}
