// Group bring-up: the end of a negotiation (P2pGoNegoDone), the WPS exchange of the group (P2pSetWps), the
// group owner's start and stop, the autonomous group owner, the connect request steps of both roles, the
// end of the four-way handshake (P2pWPADone), the NACK of a group's WPS exchange and the three stop timers.
// MLME context, the P2P command thread or the utility's request; the timer callbacks only queue commands to
// the P2P command thread. No lock is taken here; the MAC-table operations take theirs.
#include "driver/p2p/p2p_group.h"
#include "driver/chip/channel_switch.h"

#include "driver/chip/bss_sync.h"
#include "driver/chip/led_ctrl.h"
#include "driver/chip/mac_ctrl.h"
#include "driver/chip/radio_power.h"
#include "driver/datapath/indicate.h"
#include "driver/frame/adapter_flags.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/oid/oid.h"
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/security/cipher_key.h"
#include "driver/security/security.h"
#include "driver/softap/ap.h"
#include "driver/softap/ap_mlme.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/sta_services.h"
#include "driver/wps/wps.h"
#include "platform/kernel/ke.h"
#include "platform/trace/trace.h"

namespace {

// The constants down to kSsidPrefixLen are the raw values this unit writes or compares. The
// kGrpCap values are bits of P2PCfg.GrpCap, kDevCapInvitation is a bit of P2PCfg.Capability, and
// both fields are changed by OR and AND so that their other bits survive.
constexpr ULONG kAuthRsnaPsk = 7;
constexpr USHORT kReasonStationLeaving = 3;
constexpr ULONG kDisassocByOwnSide = 7;      // DOT11_DISASSOC_REASON_OS
constexpr ULONG kTagGroupEndsStation = 172;  // the indication tag of this call site
constexpr ULONG kCipherCcmp = 4;
constexpr ULONG kWscEnrollee = 1;
constexpr ULONG kWscRegistrar = 2;
// WscMode keeps just the top four bits of the configured mode, and P2pSetWps compares the masked
// value with whole constants such as kWscModePbc. A configured value with low bits set, such as
// 0x20000001, therefore still selects 0x20000000.
constexpr ULONG kWscModeMask = 0xF0000000;
constexpr ULONG kWscModePbc = 0x20000000;
constexpr UCHAR kLedWpsInProgress = 8;
constexpr USHORT kReasonDeauthLeaving = 3;  // REASON_DEAUTH_STA_LEAVING
constexpr UCHAR kGrpCapOwner = 0x01;
constexpr UCHAR kGrpCapLimit = 0x04;
constexpr UCHAR kGrpCapCrossConnect = 0x10;
constexpr UCHAR kGrpCapPersistent = 0x20;
constexpr UCHAR kGrpCapFormation = 0x40;
constexpr UCHAR kDevCapInvitation = 0x20;
constexpr UCHAR kApManageabilityEdca = 0x04;
constexpr ULONG kRxFilterLogoCpu = 0x7FFFF;
constexpr ULONG kRxFilterDefault = 0x77B86;
constexpr ULONG kNdisVersion630 = 0x6001E;
// The length of "DIRECT-" without a terminator. A stored SSID of this length or less counts as not
// yet named in P2pMakeGroupSsid.
constexpr UCHAR kSsidPrefixLen = 7;

// The three stop timer callbacks ask this before they touch group state or queue a command, so
// that a late timer starts no work on an adapter that is going away.
bool Halting(PADAPTER pAd) {
    return KX_TEST_FLAGS(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_SURPRISE_REMOVED);
}

// The operating system's Wi-Fi Direct model port in subtype s (P2P_MS_PORT).
bool MsPort(PADAPTER pAd, const PORT* p, ULONG Subtype) {
    // All the conditions must hold together: an active port other than port 0, a port type below
    // PORT_TYPE_P2P_DEVICE, the wanted subtype and operation mode 3. A null port gives false, so
    // callers may pass the result of P2pRunPort unchecked.
    return p != nullptr && p->bActive && p->PortNumber != 0 && p->PortType < PORT_TYPE_P2P_DEVICE &&
           p->PortSubtype == Subtype && pAd->OpMode == 3;
}

// Looks at port 0 only, whatever port the caller works on. The callers use it to learn whether a
// station link exists beside the group, which affects the choice of channel and the counting of
// clients.
bool InfraUp(PADAPTER pAd) {
    const PORT* p0 = pAd->PortList[0];
    return p0 != nullptr && (p0->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0;
}

// The cancel result is dropped, so a caller does not learn whether the timer was still pending.
// Cancelling before a state change therefore does not prove that a callback has not already begun.
void Cancel(PLATFORM_TIMER* pTimer) {
    BOOLEAN cancelled = FALSE;
    PlatformCancelTimer(pTimer, &cancelled);
}

// A user event: signalled now, or left pending for the periodic retry.
void RaiseEvent(PADAPTER pAd, PPORT pPort, UCHAR Event) {
    // The pending mark is the inverse of the signal's result: a successful signal clears an older
    // mark for the same event, and a failed one sets it.
    P2pSetPendingEvent(pPort, Event, P2pKeSetEvent(pAd, pPort, Event) ? FALSE : TRUE);
}

// The length stays 32 while the bytes become zero, so what is stored is a full-length name of
// zeros and not an empty one. Code that tests for "no reconnect target" must look at the bytes as
// well as the length.
void ClearAutoReconnect(PPORT pPort) {
    pPort->MlmeAux.AutoReconnectSsidLen = 32;
    pPort->MlmeAux.AutoReconnectSsidTail = 0;
    PlatformZeroMemory(pPort->MlmeAux.AutoReconnectSsid, sizeof(pPort->MlmeAux.AutoReconnectSsid));
}

// The port that starts a group also carries the station's link (one port, one role): the link ends before the
// radio leaves its channel, the access point told by a Disassociation and a Deauthentication (this station is
// leaving) and the operating system by a disassociation of this side's making, not left to find it dead.
void EndStationLinkForGroup(PADAPTER pAd, PPORT pPort) {
    // A port that is already a group owner returns here, so P2pStartGo has to call this before it
    // sets PortSubtype to PORTSUBTYPE_P2PGO. Called later, the station link would stay up under
    // the new group.
    if ((pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) == 0 || pPort->PortSubtype == PORTSUBTYPE_P2PGO) return;
    UCHAR bssid[MAC_ADDR_LEN];
    // The address is copied first because it is needed again after MlmeCntLinkDown, and the
    // indication must name the same access point as the leave frames did.
    PlatformMoveMemory(bssid, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2P - the group ends the station link with %02x:%02x:%02x\n",
             bssid[3], bssid[4], bssid[5]);
    // The leave frames go out while the link still stands. The reconnect name is cleared before
    // the link-down, so that the link-down does not find the old network as a target to return to.
    MlmeAssocSendLeaveFrames(pAd, pPort, bssid, kReasonStationLeaving);
    ClearAutoReconnect(pPort);
    MlmeCntLinkDown(pPort, FALSE);
    pPort->OpStatusFlags &= ~fOP_STATUS_MEDIA_CONNECTED;
    PlatformIndicateDisassociation(pAd, pPort, bssid, kDisassocByOwnSide, kTagGroupEndsStation);
}

// Wipes the digits in both places that hold them. PinCodeLen is left alone, which does no harm to
// the next session: with PinCodeLen 4 and eight zero bytes, the AllZero test in P2pSetWps rejects
// the PIN and copies nothing.
void ClearPins(PPORT pPort) {
    PlatformZeroMemory(pPort->P2PCfg.PinCode, sizeof(pPort->P2PCfg.PinCode));
    PlatformZeroMemory(pPort->WscControl.RegData.PinCode, sizeof(pPort->P2PCfg.PinCode));
    pPort->WscControl.RegData.PinHalfLen = 0;
}

// AuthMode RSNA-PSK with CCMP everywhere (the group cipher too); with bKeys also the shared keys' cipher and
// key index 1.
void GroupSecurity(PPORT pPort, bool bKeys) {
    // Every cipher field has to agree, because the RSN element, the pairwise keys and the group
    // key are set up from this one choice. P2pStartGo and P2pIndicateGo call it with bKeys true,
    // P2pWPADone with false.
    PORT_CFG& pc = pPort->PortCfg;
    pc.AuthMode = kAuthRsnaPsk;
    pPort->PairCipherAlg = CIPHER_AES;
    pc.UnicastCipherAlgorithm = kCipherCcmp;
    pc.MulticastCipherAlgorithm = kCipherCcmp;
    pc.PairCipher = kCipherCcmp;
    pc.GroupCipher = kCipherCcmp;
    pc.WepGroupCipher = 0;
    pc.WepStatus = kCipherCcmp;
    // After a handshake the keys are in use, so P2pWPADone stops here and leaves the shared keys'
    // cipher and the default key index as the group start set them.
    if (!bKeys) return;
    for (ULONG i = 0; i < SHARE_KEY_NUM && i < 4; ++i) pPort->SharedKey[i].CipherAlg = CIPHER_AES;
    pc.DefaultKeyId = 1;
}

// Tests for zero bytes, not for the digit '0': a PIN of "0000" consists of bytes 0x30 and is not
// all zero. A length of 0 gives true.
bool AllZero(const UCHAR* p, ULONG n) {
    for (ULONG i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// The group's credential that the registrar hands out: the group SSID and, unless the utility gave one,
// the group owner's passphrase as a WPA2-PSK AES key.
void GroupCredential(PPORT pPort) {
    // Works on profile slot 0 alone. The SSID is rewritten at each call, while the key part is
    // filled in only where no usable key is present, so a profile with a key keeps it and merely
    // takes on the group's name.
    P2P_CFG& c = pPort->P2PCfg;
    WSC_PROFILE_TABLE& t = pPort->WscControl.WscProfile;
    WSC_PROFILE& e = t.Profile[0];
    // The length is limited to the size of the SSID buffer, because later users of the profile
    // read as many bytes as the length says. The same limit is repeated wherever SsidLength is
    // copied out.
    const UCHAR ssidLen = c.SsidLength <= sizeof(c.SSID) ? c.SsidLength : sizeof(c.SSID);
    PlatformMoveMemory(e.SSID.Ssid, c.SSID, sizeof(e.SSID.Ssid));
    e.SSID.SsidLength = ssidLen;
    // Either condition is enough to fill the key: no profile at all, or a profile whose key is
    // empty. Afterwards ProfileCount is 1 and the slot is complete, so a second start with a
    // non-empty passphrase leaves the key as it is.
    if (t.ProfileCount == 0 || e.KeyLength == 0) {
        const UCHAR keyLen = c.GoPassphraseLen <= sizeof(e.Key) ? c.GoPassphraseLen : sizeof(e.Key);
        // The field is cleared over its full size before the copy, so a shorter passphrase leaves
        // no tail of a longer earlier key behind it.
        PlatformZeroMemory(e.Key, sizeof(e.Key));
        PlatformMoveMemory(e.Key, c.GoPassphrase, keyLen);
        e.KeyLength = keyLen;
        e.KeyIndex = 1;
        e.AuthType = 0x0020;  // WPA2-PSK
        e.EncrType = 0x0008;  // AES
        e.ProfileMark = 1;
        t.ProfileCount = 1;
    }
}

// The beacon of the group owner on the port: the send loop runs while the port is the beaconing port. A group
// owner is an access point: its synchronisation is the access point's (TSF mode 1, the chip beacons at every
// TBTT), never the station form that AsicEnableBssSync writes in station operation (TSF mode 0, which only
// follows someone else's beacons). With software beacons (BeaconType 2) the chip is left as it is and the
// send loop alone paces the beacons.
void BeaconOn(PADAPTER pAd, PPORT pPort) {
    // The flag and BeaconPort.pApGoPort are set before MlmeUpdateBeacon, so that the update
    // already finds this port as the beaconing one. The timer comes last, because its first run
    // after 10 ms needs a beacon that has been built.
    pPort->bBeaconing = TRUE;  // bBeaconEnable
    pAd->BeaconPort.pApGoPort = pPort;
    MlmeUpdateBeacon(pAd);
    ApAsicEnableBssSync(pAd);
    PlatformSetTimer(pPort, &pPort->SendBeaconTimer, 10);
}

void BeaconOff(PADAPTER pAd, PPORT pPort) {
    pPort->bBeaconing = FALSE;
    // The beacon port is released only when it is still this one. Another port may have taken the
    // beacon since, and clearing it regardless would stop that port's beacons.
    if (pAd->BeaconPort.pApGoPort == pPort) pAd->BeaconPort.pApGoPort = nullptr;
    Cancel(&pPort->SendBeaconTimer);
    MlmeUpdateBeacon(pAd);
}

// An index of MAX_P2P_GROUP_SIZE or more gives null instead of an address past the table, so a
// search result can be handed in directly and tested once.
P2P_CLIENT_ENTRY* PeerAt(PADAPTER pAd, UCHAR Index) {
    return Index < MAX_P2P_GROUP_SIZE ? &pAd->pP2pCtrll->P2PTable.Client[Index] : nullptr;
}

// Reads the discovery state of the port the group runs on, not of the port passed in. A port
// number without a port behind it counts as Wi-Fi Direct being off.
bool P2pOff(PADAPTER pAd, const PORT* pPort) {
    const PORT* pRun = P2pRunPort(pAd, pPort);
    return pRun == nullptr || pRun->P2PCfg.P2PDiscoProvState == P2P_DISABLE;
}

}  // namespace

// Follows P2PCfg.PortNumber to the port that carries the group, which may be the same port or
// another one. The result is null for a number out of range and also for an empty slot in
// PortList, so it has to be checked before use.
PPORT P2pRunPort(PADAPTER pAd, const PORT* pPort) {
    if (pAd == nullptr || pPort == nullptr) return nullptr;
    const UCHAR n = pPort->P2PCfg.PortNumber;
    return n < MAX_NUM_OF_PORTS ? pAd->PortList[n] : nullptr;
}

BOOLEAN P2pMsPort(PADAPTER pAd, const PORT* pPort, ULONG Subtype) {
    return pAd != nullptr && MsPort(pAd, pPort, Subtype) ? TRUE : FALSE;
}

void P2pNoOpWscNotify(PADAPTER, ULONG, ULONG) {}

void P2pNoOpGoStarted(PADAPTER, const UCHAR*, ULONG) {}

// Gives the group a name of the form "DIRECT-" and two random letters or digits, unless a longer
// name is already stored. Repeated calls are therefore harmless: the name that P2pStartAutoGo
// makes is still there when P2pStartGo asks again for the same port.
void P2pMakeGroupSsid(PPORT pPort) {
    P2P_CFG& c = pPort->P2PCfg;
    if (c.SsidLength > kSsidPrefixLen) return;
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    constexpr ULONG kSymbols = sizeof(kAlphabet) - 1;
    // Rejecting high bytes keeps the symbols equally likely. With 62 symbols, 256 % 62 is 8 and
    // the limit is 248, exactly four rounds of the alphabet. Byte 65 gives 65 % 62 = 3, the
    // character '3', while byte 250 is thrown away; without the limit the first eight symbols
    // would come up more often.
    constexpr UCHAR kLimit = static_cast<UCHAR>(256 - 256 % kSymbols);
    static constexpr UCHAR kPrefix[kSsidPrefixLen] = {'D', 'I', 'R', 'E', 'C', 'T', '-'};
    PlatformZeroMemory(c.SSID, sizeof(c.SSID));
    PlatformMoveMemory(c.SSID, kPrefix, sizeof(kPrefix));
    UCHAR got = 0;
    // A failed draw uses up one of the 16 tries, so the loop ends even when the generator keeps
    // failing. Characters still lacking are then taken from RandomByte without the limit, so the
    // name is always completed.
    for (int tries = 0; got < 2 && tries < 16; ++tries) {
        UCHAR pool[8];
        if (!NT_SUCCESS(KxGenRandom(pool, sizeof(pool)))) continue;
        for (UCHAR b : pool)
            if (b < kLimit && got < 2) c.SSID[kSsidPrefixLen + got++] = static_cast<UCHAR>(kAlphabet[b % kSymbols]);
    }
    while (got < 2) c.SSID[kSsidPrefixLen + got++] = static_cast<UCHAR>(kAlphabet[RandomByte(pPort->pAd) % kSymbols]);
    // The length becomes 9, above kSsidPrefixLen, and that is what makes later calls keep this
    // name.
    c.SsidLength = kSsidPrefixLen + 2;
}

// Turns the outcome of a negotiation, held in P2PConnectState, into a running role. As owner it
// sets up WPS and starts the group at once. As client it only records the owner's channel and
// moves the state on. Any other state is logged and starts nothing. pEntry may be null, as it is
// for an autonomous group.
void P2pGoNegoDone(PADAPTER pAd, PPORT pPort, PP2P_CLIENT_ENTRY pEntry) {
    if (pAd == nullptr || pPort == nullptr) return;
    P2P_CFG& c = pPort->P2PCfg;
    WSC_CTRL& wsc = pPort->WscControl;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pGoNegoDone \n");
    // Both stop timers belong to an earlier attempt. Left running, one of them could queue a stop
    // for the group that is being formed now; the branch taken below arms its own.
    Cancel(&pPort->Mlme.P2PStopGoTimer);
    Cancel(&pPort->Mlme.P2PStopClientTimer);
    c.PeerListenChannel = 0;
    UCHAR rule = 0;
    if (c.P2PConnectState == P2P_ANY_IN_FORMATION_AS_GO) {
        P2pStopScan(pAd, pPort);
        wsc.WscConfigMode = kWscRegistrar;
        // The autonomous owner is left out, because P2pStartAutoGo sets ScState to 2 itself after
        // this call.
        if (c.GoIntent != P2P_GO_INTENT_AUTONOMOUS) c.ScState = 1;
        // P2pSetWps works on the port passed in, P2pStartGo on the port that carries the group.
        // The WPS session is prepared first, so that it is ready when the first beacon invites an
        // enrollee.
        P2pSetWps(pAd, pPort);
        P2pStartGo(pAd, P2pRunPort(pAd, pPort));
        rule = P2P_IS_GO;
    } else if (c.P2PConnectState == P2P_ANY_IN_FORMATION_AS_CLIENT) {
        wsc.WscConfigMode = kWscEnrollee;
        // Without a device password ID there is no WPS method to run. The state then stays as it
        // was, no timer is armed, and rule stays 0, so the status is not updated either.
        if (c.Dpid != P2P_DPID_NONE) {
            if (pEntry != nullptr) {
                pEntry->P2pClientState = P2PSTATE_GO_WPS;
                // The scan round follows the peer's configuration timeout: 100 gives 10 and 21
                // gives 2, while 20 or less gives 1. The result is never 0.
                c.P2pCounter.NextScanRound = pEntry->ConfigTimeOut > 20 ? pEntry->ConfigTimeOut / 10u : 1u;
            }
            c.P2PConnectState = P2P_DO_GO_NEG_DONE_CLIENT;
            c.P2pCounter.Counter100ms = 0;
            wsc.WscAPChannel = c.GroupOpChannel;
            // Bounds the whole client attempt. P2PStopClientTimerCallback ends it if the state is
            // still below P2P_I_AM_CLIENT_OP by then, and P2pWPADone cancels the timer.
            PlatformSetTimer(pPort, &pPort->Mlme.P2PStopClientTimer, P2P_STOP_CLIENT_MS);
            P2pStopScan(pAd, pPort);
            rule = P2P_IS_CLIENT;
        }
    } else {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pGoNegoDone-  invalid p2pstate = %d\n", c.P2PConnectState);
    }
    if (rule != 0) P2pUpdateSigmaStatus(pAd, pPort, rule);
    c.P2pCounter.CounterAftrGoNego = 0;
    c.PeerListenChannel = 0;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pGoNegoDone<==: P2PState= %s\n",
             P2pDecodeState(static_cast<UCHAR>(c.P2PConnectState)));
}

// Discards whatever WPS session the port had and opens a new one for the group, with the role
// taken from the connect state and the method from P2PCfg.WscMode. The new session runs on a
// single timer, WscConnectTimeoutTimer. A mode that matches neither branch leaves WscState at
// WSC_STATE_START with no timer armed.
void P2pSetWps(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return;
    P2P_CFG& c = pPort->P2PCfg;
    WSC_CTRL& wsc = pPort->WscControl;
    PORT_MLME& m = pPort->Mlme;
    const ULONG st = c.P2PConnectState;
    // These two tests cover four states. In any other state WscConfigMode keeps the value the
    // caller gave it.
    if (st == P2P_ANY_IN_FORMATION_AS_CLIENT || st == P2P_DO_WPS_ENROLLEE) wsc.WscConfigMode = kWscEnrollee;
    if (st == P2P_ANY_IN_FORMATION_AS_GO || st == P2P_WPS_REGISTRA) wsc.WscConfigMode = kWscRegistrar;
    wsc.WscMode = c.WscMode & kWscModeMask;
    // A press of the device's button before the group's own set-up belongs to no session of this group: the
    // utility's next look at the button must not start another one.
    pAd->WscHwPbcPressed = 0;
    wsc.WscStatus = STATUS_WSC_IDLE;
    PlatformMoveMemory(wsc.WscAPBssid, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
    // The timers of the old session are stopped before WscState is set to start, since an expiry
    // from the earlier exchange would otherwise act on the new one.
    Cancel(&m.WscConnectTimeoutTimer);
    Cancel(&m.WscScanTimeoutTimer);
    Cancel(&m.WscPBCTimeoutTimer);
    Cancel(&m.WscPINTimeoutTimer);
    Cancel(&m.WscEAPRxTimeoutTimer);
    Cancel(&m.WscM8WaitEapFailTimeoutTimer);
    Cancel(&m.WscEapM2TimeoutTimer);
    Cancel(&m.WscLEDTimerTimer);
    wsc.WscState = WSC_STATE_START;
    WscInitRegistrarPair(pAd, pPort);
    pPort->ScaningChannel = c.GroupOpChannel;
    wsc.WscAPChannel = c.GroupOpChannel;
    REG_DATA& r = wsc.RegData;
    if (wsc.WscMode == 0x40000000 || wsc.WscMode == 0x10000000 || wsc.WscMode == 0x80000000) {
        // PinCodeLen holds half the number of digits: 2 stands for a four-digit PIN and 4 for an
        // eight-digit one, and PinHalfLen takes the same value. Any other length, or a PIN of zero
        // bytes, copies nothing and leaves RegData as it was.
        if (c.PinCodeLen == 2 && !AllZero(c.PinCode, 4)) {
            PlatformMoveMemory(r.PinCode, c.PinCode, 4);
            r.PinHalfLen = 2;
        } else if (c.PinCodeLen == 4 && !AllZero(c.PinCode, 8)) {
            PlatformMoveMemory(r.PinCode, c.PinCode, 8);
            r.PinHalfLen = 4;
        }
        PlatformSetTimer(pPort, &m.WscConnectTimeoutTimer, P2P_WPS_WALK_MS);
        wsc.WscState = WSC_STATE_CONN_AP;
        wsc.WscStatus = STATUS_WSC_LINK_UP;
        Cancel(&m.WscEapM2TimeoutTimer);
        LedCtrlSetEvent(pAd, kLedWpsInProgress);
    } else if (wsc.WscMode == kWscModePbc) {
        // Push button uses the fixed device password "00000000" of the WPS standard. These are
        // eight ASCII digits, so the half length is 4. P2PCfg gets the same value so that both
        // copies agree.
        static constexpr UCHAR kPbcPin[8] = {'0', '0', '0', '0', '0', '0', '0', '0'};
        PlatformMoveMemory(r.PinCode, kPbcPin, sizeof(kPbcPin));
        PlatformMoveMemory(c.PinCode, kPbcPin, sizeof(kPbcPin));
        r.PinHalfLen = 4;
        c.PinCodeLen = 4;
        PlatformSetTimer(pPort, &m.WscConnectTimeoutTimer, P2P_WPS_WALK_MS);
        wsc.WscState = WSC_STATE_CONN_AP;
        wsc.WscStatus = STATUS_WSC_LINK_UP;
    }
    // Only the pairwise part is set here, for either role. An owner gets the complete set from
    // GroupSecurity when P2pStartGo runs.
    pPort->PortCfg.AuthMode = kAuthRsnaPsk;
    pPort->PairCipherAlg = CIPHER_AES;
    pPort->PortCfg.UnicastCipherAlgorithm = kCipherCcmp;
}

// Makes the port an access point for the group. Name, addresses, security and credential come
// first, then the channel, and the beacon last, because the beacon announces all of the others.
// The ready flags are set only after beaconing has begun.
void P2pStartGo(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "%s:%d Error. pPort is NULL\n", __func__, __LINE__);
        return;
    }
    P2P_CFG& c = pPort->P2PCfg;
    EndStationLinkForGroup(pAd, pPort);
    // The group's name: the utility's, else one made here before anything announces it.
    P2pMakeGroupSsid(pPort);
    // The owner's own address serves as BSSID, as group BSSID and as device address, so peers see
    // one address in all three roles.
    PlatformMoveMemory(pPort->PortCfg.Bssid, pPort->CurrentAddress, MAC_ADDR_LEN);
    PlatformMoveMemory(c.Bssid, pPort->CurrentAddress, MAC_ADDR_LEN);
    PlatformMoveMemory(c.GoDevAddr, pPort->CurrentAddress, MAC_ADDR_LEN);
    // Has to come before the RSN element is built and the group key installed, as both rely on the
    // ciphers chosen here.
    GroupSecurity(pPort, true);
    // The beacon's RSN element follows the group's security.
    ZPMPAPMakeRSNIE(pAd, pPort, kAuthRsnaPsk, kCipherCcmp);
    // The group's own group key, drawn at every start: the handshakes hand it to the clients, and the group's
    // broadcasts go out under it from the broadcast entry.
    if (PMAC_TAB_ENTRY pBcast = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_BSSID); pBcast == nullptr) {
        // A missing broadcast entry or a failed key installation is logged and the start goes on,
        // so a beaconing group does not prove that its group key was programmed.
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "%s: the port has no broadcast entry, no group key\n", __func__);
    } else if (ApInstallGroupKey(pAd, pPort, pBcast->wcid) != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "%s: the group key was not programmed\n", __func__);
    }
    pPort->WscControl.WscConfigMode = kWscRegistrar;
    c.GrpCap |= kGrpCapOwner;
    // The radio is woken before the steps that program rates, channel and BSSID.
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_IDLE_RADIO_OFF)) AsicRadioOn(pAd);
    P2pSetGOTxRateSwitch(pAd, pPort);
    P2pSetDefaultGOHt(pAd, pPort);
    if ((c.P2pManagedParm.APP2pManageability & kApManageabilityEdca) != 0) P2pSetGoEdcaParm(pAd, pPort);
    pPort->PortSubtype = PORTSUBTYPE_P2PGO;
    // Needs the finished group name, so it must stay after P2pMakeGroupSsid.
    GroupCredential(pPort);
    (void)P2pKeSetEvent(pAd, pPort, P2P_EVENT_GO_STARTED);
    ClearAutoReconnect(pPort);
    // The group SSID is the port's own while it beacons.
    const UCHAR ssidLen = c.SsidLength <= sizeof(c.SSID) ? c.SsidLength : sizeof(c.SSID);
    PlatformMoveMemory(pPort->PortCfg.Ssid, c.SSID, sizeof(pPort->PortCfg.Ssid));
    pPort->PortCfg.SsidLen = ssidLen;
    // A period of 0 would give the beacon no interval, so 100 is used, the customary value in time
    // units of 1,024 microseconds.
    if (pPort->CommonCfg.BeaconPeriod == 0) pPort->CommonCfg.BeaconPeriod = 100;

    // The scan is stopped before the channel is chosen and tuned; a scan still running could take
    // the radio away from the group's channel again.
    P2pStopScan(pAd, pPort);
    P2pGoSwitchChannel(pAd, pPort);
    // The radio goes to the group's channel: the beacons go out where the group's elements say it runs.
    if (pPort->Channel != 0)
        AsicSwitchChannel(pPort, pPort->Channel, pPort->CentralChannel, pPort->BBPCurrentBW, FALSE);
    if (pAd->OpMode == OPMODE_STA) AsicSetBssid(pAd, pPort->PortCfg.Bssid, static_cast<UCHAR>(pPort->PortNumber));
    pPort->SoftAP.bSoftApReady = 1;
    BeaconOn(pAd, pPort);
    pPort->bP2pGoStarted = 1;
    // 1, 6 and 11 are the social channels on which Wi-Fi Direct devices look for each other. A
    // group on channel 6 also listens there, while a group on channel 3 or 36 leaves the listen
    // channel unchanged, since searching peers would not find it there.
    if (pPort->Channel == 1 || pPort->Channel == 6 || pPort->Channel == 11) c.ListenChannel = pPort->Channel;
    Cancel(&pPort->Mlme.P2PStopWpsTimer);
    ApPortSetStartState(pPort, AP_START_STATE_STARTED);
    // A negotiated group has to gain a client within P2P_STOP_GO_MS or the callback ends it. An
    // autonomous group may wait for clients without limit.
    if (c.GoIntent != P2P_GO_INTENT_AUTONOMOUS) PlatformSetTimer(pPort, &pPort->Mlme.P2PStopGoTimer, P2P_STOP_GO_MS);
    c.bGoReady = 1;
    c.bGroupOwner = 1;
}

// Starts a group without a peer by presenting itself to P2pGoNegoDone as a negotiation already
// won. Connect state, channel and intent must be in place before that call; the capability bits
// and the discovery state are settled after it.
void P2pStartAutoGo(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr || pAd->pP2pCtrll == nullptr) return;
    P2P_CFG& c = pPort->P2PCfg;
    PPORT pRun = P2pRunPort(pAd, pPort);
    P2pMakeGroupSsid(pPort);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pStartAutoGo. Port = %d, SsidLen = %d. )\n", c.PortNumber,
             c.SsidLength);
    if (c.SsidLength != 0 && pRun != nullptr) {
        PlatformMoveMemory(pRun->PortCfg.Ssid, c.SSID, sizeof(pRun->PortCfg.Ssid));
        pRun->PortCfg.SsidLen = c.SsidLength <= sizeof(c.SSID) ? c.SsidLength : sizeof(c.SSID);
    }
    c.P2PConnectState = P2P_ANY_IN_FORMATION_AS_GO;
    // With a station link on port 0, or when the port is already on the operating channel, only
    // the group's channel is set. Otherwise the port and its listening move too: a port on channel
    // 1 with operating channel 6 and no link ends with all of them at 6.
    if (pPort->Channel == c.OperatingChannel || InfraUp(pAd)) {
        c.GroupOpChannel = c.OperatingChannel;
    } else {
        c.GroupOpChannel = pPort->Channel = c.ListenChannel = c.OperatingChannel;
    }
    // Set before P2pGoNegoDone because the intent is read further down the path: P2pStartGo arms
    // no stop timer for this value, and P2pStopGo later keeps the beacon going.
    c.GoIntent = P2P_GO_INTENT_AUTONOMOUS;
    P2pGoNegoDone(pAd, pRun != nullptr ? pRun : pPort, nullptr);
    // The formation bit is cleared because no formation with a particular peer is under way, and
    // the owner bit is set in the same step.
    c.GrpCap = static_cast<UCHAR>((c.GrpCap & ~kGrpCapFormation) | kGrpCapOwner);
    // Cross connection is offered only while connection sharing is on in operation mode 3. The
    // other branch removes the bit, so one left from an earlier group does not stay.
    if (c.ICSStatus == 1 && pAd->OpMode == 3) {
        c.GrpCap |= kGrpCapCrossConnect;
    } else {
        c.GrpCap &= static_cast<UCHAR>(~kGrpCapCrossConnect);
    }
    if (pRun != nullptr) {
        pRun->PortSubtype = PORTSUBTYPE_P2PGO;
    } else {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "%s:%d Error. pAd->PortList[%d] is NULL\n", __func__, __LINE__,
                 c.PortNumber);
    }
    P2pDefaultListenChannel(pAd, pRun);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "GroupOpChannel = %d. )\n", c.GroupOpChannel);
    c.ScState = 2;
    if ((pAd->P2pControl & P2P_CONTROL_ENABLE_PRESISTENT) != 0) {
        c.Capability |= kDevCapInvitation;
        c.GrpCap |= kGrpCapPersistent;
    }
    c.P2pCounter.CounterAftrScanButton = 150;
    // An owner listens but does not search, because searching would take the radio off the channel
    // on which its clients expect it.
    c.P2PDiscoProvState = P2P_ENABLE_LISTEN_ONLY;
    P2pSetPendingEvent(pPort, P2P_EVENT_GROUP_STOPPED, TRUE);
}

void P2pIndicateGo(ADAPTER* pAd, PORT* pPort) {
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "%s:%d Error. pPort is NULL\n", __func__, __LINE__);
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pIndicateGo : WscControl.WscState = %d \n",
             pPort->WscControl.WscState);
    P2P_CFG& c = pPort->P2PCfg;
    DOT11_SSID& d = pPort->PortCfg.DesiredSSID;
    const UCHAR ssidLen = c.SsidLength <= sizeof(c.SSID) ? c.SsidLength : sizeof(c.SSID);
    // The whole buffer is cleared first, so a short group name is not followed by the remains of a
    // longer one.
    PlatformZeroMemory(d.ucSSID, sizeof(d.ucSSID));
    PlatformMoveMemory(d.ucSSID, c.SSID, ssidLen);
    d.uSSIDLength = ssidLen;
    GroupSecurity(pPort, true);
    // A port of the operating system's own model reports its real address. Otherwise the fixed
    // P2P_GO_INDICATE_ADDR stands in as the BSSID.
    if (MsPort(pAd, pPort, PORTSUBTYPE_P2PGO)) {
        PlatformMoveMemory(pPort->MlmeAux.Bssid, pPort->CurrentAddress, MAC_ADDR_LEN);
        pPort->MlmeAux.BssType = 1;
    } else {
        PlatformMoveMemory(pPort->MlmeAux.Bssid, P2P_GO_INDICATE_ADDR, MAC_ADDR_LEN);
    }
    c.bApModeActive = 1;
    if (!MsPort(pAd, pPort, PORTSUBTYPE_P2PGO)) P2pNoOpGoStarted(pAd, P2P_GO_INDICATE_ADDR, 2);
    PlatformIndicateNewLinkSpeed(pAd, pPort->PortNumber, 0);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pIndicateGo : AuthMode = %d \n", pPort->PortCfg.AuthMode);
}

// Moves a client from the WPS phase to the association phase once the wanted network is its group.
// P2pWPADone relies on this, as it lifts a client to P2P_I_AM_CLIENT_OP only from
// P2P_I_AM_CLIENT_ASSOC_AUTH.
void P2pConnectRequest(ADAPTER* pAd, PORT* pPort) {
    if (pAd == nullptr || pPort == nullptr || P2pOff(pAd, pPort)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pConnectRequest return. P2P is OFF  !!! \n");
        return;
    }
    P2P_CFG& c = pPort->P2PCfg;
    const DOT11_SSID& d = pPort->PortCfg.DesiredSSID;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "%s:  (PortCfg.DesiredSSID. = %c%c%c%c%c%c%c%c%c...).\n", __func__,
             d.ucSSID[0], d.ucSSID[1], d.ucSSID[2], d.ucSSID[3], d.ucSSID[4], d.ucSSID[5], d.ucSSID[6], d.ucSSID[7],
             d.ucSSID[8]);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "PortCfg.DesiredSSID.uSSIDLength = %d  !!! \n", d.uSSIDLength);
    const UCHAR n = c.SsidLength <= sizeof(c.SSID) ? c.SsidLength : sizeof(c.SSID);
    if (PlatformEqualMemory(d.ucSSID, c.SSID, n)) {
        // Outside the two enrollee states the name has to be longer than 8 bytes. A name made by
        // P2pMakeGroupSsid has 9 and passes, whereas a bare "DIRECT-" of 7 does not.
        if (c.P2PConnectState == P2P_DO_WPS_ENROLLEE || c.P2PConnectState == P2P_DO_WPS_ENROLLEE_DONE ||
            d.uSSIDLength > 8) {
            c.P2PConnectState = P2P_I_AM_CLIENT_ASSOC_AUTH;
            c.P2pCounter.CounterAftrConnect = 0;
        }
    }
    P2PPrintConnectState(pAd, pPort);
}

// Closes the formation of a link after its four-way handshake: the peer's entry and the connect
// state become operating, the role's stop timer is cancelled and the utility is told. The
// handshake is ignored when it is on another port than the group's, or when its peer is not in the
// group table.
void P2pWPADone(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, BOOLEAN bGO) {
    if (pAd == nullptr || pAd->OpMode == 1 || pAd->OpMode == 2 || pAd->pP2pCtrll == nullptr) return;
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "%s:%d Error. pPort is NULL\n", __func__, __LINE__);
        return;
    }
    if (P2pOff(pAd, pPort)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pWPADone return. P2P is OFF  !!! \n");
        return;
    }
    P2P_CFG& c = pPort->P2PCfg;
    if (c.P2PConnectState == P2P_CONNECT_NONE || pEntry == nullptr) return;
    if (pPort->PortNumber != c.PortNumber) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pWPADone return. Different PortNum (%d %d)  !!! \n",
                 pPort->PortNumber, c.PortNumber);
        return;
    }
    const UCHAR index = P2pGroupTabSearch(pAd, pEntry->Addr);
    P2P_CLIENT_ENTRY* e = PeerAt(pAd, index);
    if (e == nullptr) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "%s: index %d >= MAX_P2P_GROUP_SIZE is out of bound\n",
                 __func__, index);
        return;
    }
    e->P2pFlag &= static_cast<UCHAR>(~(P2PFLAG_PASSED_NEGO_REQ | P2PFLAG_GOT_INVITE_REQ));
    if (bGO) {
        if (c.bFirstClient == 1 && pAd->OpMode == 3) RaiseEvent(pAd, pPort, P2P_EVENT_FIRST_CLIENT);
        c.P2pCounter.CounterAftrConnect = 0;
        if (pAd->OpMode == OPMODE_STA) c.bApModeActive = 1;
        // The shared keys are left alone, because the handshake has just finished and its keys are
        // in use.
        GroupSecurity(pPort, false);
        c.P2PConnectState = P2P_I_AM_GO_OP;
        e->P2pFlag &= static_cast<UCHAR>(~(P2PFLAG_PROVISIONED | P2PFLAG_PASSED_NEGO_REQ));
        e->P2pClientState = P2PSTATE_CLIENT_OPERATING;
        P2pCopyP2PTabtoMacTab(pAd, index, pEntry->Aid);
        if (pPort->PortSubtype == PORTSUBTYPE_P2PGO && pAd->OpMode == OPMODE_STA &&
            pPort->PortType == PORT_TYPE_EXT_STA)
            P2pNoOpGoStarted(pAd, pEntry->Addr, 0);
        // The group now has a client, so the deadline set by P2pStartGo no longer applies.
        Cancel(&pPort->Mlme.P2PStopGoTimer);
        c.GrpCap |= kGrpCapOwner;
        P2pScanChannelDefault(pAd, pPort);
        c.P2PDiscoProvState = P2P_ENABLE_LISTEN_ONLY;
        // The absence schedule the utility asked for with its command starts once the group has a client.
        if (c.bPendingNoA == 1) {
            // The request is cleared before the schedule starts, so a second client joining the
            // same group does not start it again.
            c.bPendingNoA = 0;
            P2pGOStartNoA(pAd, pPort, FALSE);
        }
    } else {
        // The group key of the handshake is in: a client that had associated and authenticated now operates
        // in its group (nothing else moves a client to its operating state).
        if (c.P2PConnectState == P2P_I_AM_CLIENT_ASSOC_AUTH) c.P2PConnectState = P2P_I_AM_CLIENT_OP;
        if (c.P2PConnectState == P2P_I_AM_CLIENT_OP) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pWPADone- I am P2P Client.  P2pindex = %d. Aid=%d\n",
                     index, pEntry->Aid);
            e->P2pClientState = P2PSTATE_GO_OPERATING;
            e->P2pFlag &= static_cast<UCHAR>(~P2PFLAG_PROVISIONED);
            P2pCopyP2PTabtoMacTab(pAd, index, pEntry->Aid);
            P2pSetPendingEvent(pPort, P2P_EVENT_DISCONNECT, FALSE);
            // Like its owner, a client in its group runs no more discovery rounds: a search takes it off the
            // group's channel, and the owner's frames to it meanwhile go unanswered.
            c.P2PDiscoProvState = P2P_ENABLE_LISTEN_ONLY;
        }
        // Cancelled even when the state did not become operating, since the handshake itself is
        // complete.
        Cancel(&pPort->Mlme.P2PStopClientTimer);
    }
    // Extended listening is off by default and comes back only when persistent groups are enabled,
    // with a period of 1000 in each interval of 4000, a quarter of the time.
    c.ExtListenPeriod = 0;
    c.ExtListenInterval = 0;
    if ((pAd->P2pControl & P2P_CONTROL_ENABLE_PRESISTENT) != 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pWPADone- Save to persistent entry. GrpCap= %x \n",
                 c.GrpCap);
        (void)P2pPerstTabSearch(pAd, pEntry->Addr);
        c.ExtListenInterval = 4000;
        c.ExtListenPeriod = 1000;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pWPADone-  Set Extended timing !!!!!!!\n");
    }
    P2pUpdateSigmaStatus(pAd, pPort, bGO ? P2P_IS_GO : P2P_IS_CLIENT);
    P2pSetDefaultConfigMethod(pAd, pPort);
    // An index outside the list means that no connecting slot is in use, and nothing is cleared
    // then.
    if (c.ConnectingIndex < P2P_MAX_CONNECTING) PlatformZeroMemory(c.ConnectingMAC[c.ConnectingIndex], MAC_ADDR_LEN);
    P2PPrintConnectState(pAd, pPort);
    if (c.P2PConnectState == P2P_I_AM_CLIENT_OP) ClearAutoReconnect(pPort);
    RaiseEvent(pAd, pPort, P2P_EVENT_CONNECTED);
    if (bGO) {
        // The event is for the first client only. Normally one table entry qualifies and two do
        // not. With a station link on port 0 in operation mode 3 and no sharing, one more entry is
        // allowed, so a size of 2 still qualifies.
        const bool fewClients =
            (pAd->OpMode == 3 && InfraUp(pAd) && c.ICSStatus == 0) ? pPort->MacTab.Size < 3 : pPort->MacTab.Size < 2;
        if (fewClients) RaiseEvent(pAd, pPort, P2P_EVENT_CLIENT_JOINED);
    }
    c.P2pCounter.CounterAftrWpaDone = 0;
    // Comes at the end because the PIN belongs to this one join; the next session must bring its
    // own.
    ClearPins(pPort);
}

// Takes the port out of the owner role, or, for an autonomous group, clears the peers and session
// state while the beacon and the role stay. A port that is not an owner returns at once, so a
// second stop of a negotiated group does nothing.
void P2pStopGo(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr || pPort->PortSubtype != PORTSUBTYPE_P2PGO) return;
    P2P_CFG& c = pPort->P2PCfg;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2P P2pStopGo==> \n");
    pPort->bP2pGoStarted = 0;
    c.bInAbsence = 0;
    c.OneTimeNoAState = P2P_ONE_TIME_NOA_NONE;
    c.bOneTimeNoAScan = 0;
    c.GrpCap &= static_cast<UCHAR>(~(kGrpCapFormation | kGrpCapLimit));
    c.bApModeActive = 0;
    c.ScState = 1;
    // The hardware steps are also skipped when the adapter no longer exists, because turning off
    // the beacon and writing the receive filter both need the chip. The subtype then stays as it
    // was.
    if (c.GoIntent != P2P_GO_INTENT_AUTONOMOUS && !KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST)) {
        c.GrpCap &= static_cast<UCHAR>(~kGrpCapOwner);
        BeaconOff(pAd, pPort);
        // From here on the port no longer counts as an owner, which also decides the bGoReady test
        // near the end.
        pPort->PortSubtype = 1;
        const bool logoCpu = pAd->pNicCfg != nullptr && pAd->pNicCfg->NdisVersion >= kNdisVersion630 &&
                             pAd->LogoTestCfg.WhckCpuUtilTestRunning == 2;
        AsicSetRxFilter(pAd, logoCpu ? kRxFilterLogoCpu : kRxFilterDefault);
        pPort->SoftAP.bSoftApReady = 0;
        c.bGroupOwner = 0;
    } else {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2P Auto Go on. Still send out beacon.==> \n");
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2P Auto Go on. portsubtye Still PORTSUBTYPE_P2PGO.==> \n");
    }
    P2pSetPendingEvent(pPort, P2P_EVENT_GO_CONNECTING, FALSE);
    P2pSetPendingEvent(pPort, P2P_EVENT_CONNECTED, FALSE);
    c.bGoPassphraseFromUser = 0;  // the next group's passphrase is the utility's only when it sets one again
    c.bOppPsEnable = 0;
    Cancel(&pPort->Mlme.P2PStopWpsTimer);
    Cancel(&pPort->Mlme.P2PStopGoTimer);
    Cancel(&pPort->Mlme.SwTBTTTimeOutTimer);
    PlatformZeroMemory(pPort->PortCfg.Ssid, sizeof(pPort->PortCfg.Ssid));
    P2PInitSigmaParam(pAd, pPort);
    P2pStopNoA(pAd, nullptr);
    P2pStopOpPS(pAd, pPort);
    // Until a new device password ID is set, the client branch of P2pGoNegoDone starts nothing.
    c.Dpid = P2P_DPID_NONE;
    P2P_TABLE& t = pAd->pP2pCtrll->P2PTable;
    // Only entries past P2PSTATE_DISCOVERY_UNKNOWN are removed. Peers that have merely been seen
    // stay in the table and can be chosen again without a new search.
    for (UCHAR i = 0; i < MAX_P2P_GROUP_SIZE; ++i)
        if (t.Client[i].P2pClientState > P2PSTATE_DISCOVERY_UNKNOWN) P2pGroupTabDelete(pAd, i, nullptr);
    P2pSetDefaultConfigMethod(pAd, pPort);
    if (c.P2pConfigMode < 32) (void)P2pKeSetEvent(pAd, pPort, P2P_EVENT_GROUP_STOPPED);
    P2pSetPendingEvent(pPort, P2P_EVENT_GROUP_STOPPED, TRUE);
    // The flag survives only for an autonomous group whose port is still an owner, which is the
    // case where the beacon was left on.
    if (!(c.GoIntent == P2P_GO_INTENT_AUTONOMOUS && pPort->PortSubtype == PORTSUBTYPE_P2PGO)) c.bGoReady = 0;
    // Listening continues on the channel where the group ran.
    c.ListenChannel = pPort->Channel;
}

// Derives the connect state afresh from what is really there: the port's role, its station count
// and the intent. Callers must remove a departed station from the MAC table first, as the count
// decides whether a negotiated group lives on.
void P2pConnectStateUpdate(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return;
    P2P_CFG& c = pPort->P2PCfg;
    PPORT pRun = P2pRunPort(pAd, pPort);
    if (pRun == nullptr || c.P2PDiscoProvState == P2P_DISABLE) {
        // A state of P2P_CONNECT_NONE is kept; only states above it fall back to idle.
        if (c.P2PConnectState > P2P_CONNECT_NONE) c.P2PConnectState = P2P_CONNECT_IDLE;
    } else if (pRun->PortSubtype != PORTSUBTYPE_P2PGO) {
        P2pSetDefaultConfigMethod(pAd, pPort);
        c.P2PConnectState = P2P_CONNECT_IDLE;
    } else if (pRun->MacTab.Size != 0) {
        c.P2PConnectState = P2P_I_AM_GO_OP;
    } else if (c.GoIntent == P2P_GO_INTENT_AUTONOMOUS) {
        P2pSetDefaultConfigMethod(pAd, pPort);
        // An autonomous owner without stations goes back to waiting for its first client, with its
        // default WPS methods restored for the next one.
        c.P2PConnectState = P2P_ANY_IN_FORMATION_AS_GO;
    } else {
        // A negotiated group exists for its clients, so an empty one is stopped. The idle state is
        // written after the stop, so nothing set during it remains.
        P2pStopGo(pAd, pRun);
        c.P2PConnectState = P2P_CONNECT_IDLE;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pConnectStateUpdate<==  pPort->MacTab.Size = %d \n",
             pRun != nullptr ? pRun->MacTab.Size : 0);
    P2PPrintConnectState(pAd, pPort);
}

// Runs when the time for a first client is over. It drops peers stuck in their WPS exchange,
// counts what remains, and either queues the stop or confirms the group as operating.
void P2PStopGoTimerCallback(PVOID, PVOID FunctionContext, PVOID, PVOID) {
    auto* pPort = static_cast<PPORT>(FunctionContext);
    if (pPort == nullptr || pPort->pAd == nullptr || pPort->pAd->pP2pCtrll == nullptr) return;
    PADAPTER pAd = pPort->pAd;
    P2P_CFG& c = pPort->P2PCfg;
    P2P_CTRL* pCtrl = pAd->pP2pCtrll;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "%s:  P2PClientNumber = %d. MacTab Size = %d. \n", __func__,
             pCtrl->ClientNumber, pPort->MacTab.Size);
    if (Halting(pAd)) return;
    ULONG connected = 0;
    for (UCHAR i = 0; i < MAX_P2P_GROUP_SIZE; ++i) {
        P2P_CLIENT_ENTRY& e = pCtrl->P2PTable.Client[i];
        const ULONG st = e.P2pClientState;
        if (st == P2PSTATE_CLIENT_OPERATING || st == P2PSTATE_NONP2P_PSK || st == P2PSTATE_NONP2P_WPS) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "[%s]: Connected Peer \n", __func__);
            ++connected;
        } else if (st == P2PSTATE_CLIENT_WPS) {
            // A peer still in WPS at the deadline has not joined and is not counted, so it cannot
            // keep the group alive.
            P2pGroupTabDelete(pAd, i, nullptr);
        }
        e.P2pFlag &= static_cast<UCHAR>(~(P2PFLAG_PASSED_NEGO_REQ | P2PFLAG_GOT_INVITE_REQ));
    }
    // A station can be counted both as a peer and in the MAC table. That does not matter here,
    // because only sums of 0 and 1 are told apart: one operating client with one table entry gives
    // 2, and the group stays.
    connected += pPort->MacTab.Size;
    // With a station link on port 0 in operation mode 3, a sum of 1 still counts as a group
    // without clients.
    if (connected == 0 || (connected == 1 && InfraUp(pAd) && pAd->OpMode == 3)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "ConnectedNum = %d. Stop GO function \n", connected);
        KXEnqueueInternalCmd(pAd, pPort, KX_CMD_P2P_STOP_GO, nullptr, 0);
    } else {
        c.P2PConnectState = P2P_I_AM_GO_OP;
        (void)P2pKeSetEvent(pAd, pPort, P2P_EVENT_GROUP_STOPPED);
    }
    ClearPins(pPort);
}

void P2PStopClientTimerCallback(PVOID, PVOID FunctionContext, PVOID, PVOID) {
    auto* pPort = static_cast<PPORT>(FunctionContext);
    if (pPort == nullptr || pPort->pAd == nullptr) return;
    PADAPTER pAd = pPort->pAd;
    P2P_CFG& c = pPort->P2PCfg;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "%s: P2PState = %s\n", __func__,
             P2pDecodeState(static_cast<UCHAR>(c.P2PConnectState)));
    if (Halting(pAd) || c.P2PConnectState == P2P_CONNECT_NONE) return;
    // The comparison depends on the order of the state values: each state below P2P_I_AM_CLIENT_OP
    // counts as an unfinished attempt. The stop itself is left to the command thread.
    if (c.P2PConnectState < P2P_I_AM_CLIENT_OP) KXEnqueueInternalCmd(pAd, pPort, KX_CMD_P2P_STOP_CLIENT, nullptr, 0);
}

// Ends a WPS exchange that took too long, in either role. The session is switched off and peers
// still in WPS are dropped, but a client already operating on a secured port keeps its connection.
void P2PStopWpsTimerCallback(PVOID, PVOID FunctionContext, PVOID, PVOID) {
    auto* pPort = static_cast<PPORT>(FunctionContext);
    if (pPort == nullptr || pPort->pAd == nullptr || pPort->pAd->pP2pCtrll == nullptr) return;
    PADAPTER pAd = pPort->pAd;
    if (Halting(pAd) || P2pOff(pAd, pPort)) return;
    P2P_CFG& c = pPort->P2PCfg;
    PPORT pRun = P2pRunPort(pAd, pPort);
    PMAC_TAB_ENTRY pGo = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_P2P_GO);
    if (pGo == nullptr) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "%s(), Line:%d, Mac Entry is NULL\n", __func__, __LINE__);
        return;
    }
    if (c.P2PConnectState == P2P_CONNECT_NONE) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2PStopWpsTimerCallback -->   !\n");
    c.Dpid = P2P_DPID_NONE;
    pPort->WscControl.WscState = WSC_STATE_OFF;
    pPort->WscControl.WscStatus = STATUS_WSC_NOTUSED;
    P2P_TABLE& t = pAd->pP2pCtrll->P2PTable;
    for (UCHAR i = 0; i < MAX_P2P_GROUP_SIZE; ++i) {
        const ULONG st = t.Client[i].P2pClientState;
        if (st == P2PSTATE_CLIENT_WPS || st == P2PSTATE_GO_WPS) P2pGroupTabDelete(pAd, i, nullptr);
    }
    // The secured flag is read from the owner's table entry when the operating system's model port
    // runs the client, and from the station settings otherwise.
    const ULONG secured = MsPort(pAd, pRun, 1) && pGo->ValidAsCLI != 0 ? pGo->PortSecured : pAd->StaCfg.PortSecured;
    if (c.P2PConnectState == P2P_I_AM_CLIENT_OP && secured == 1) {
        P2pSetDefaultConfigMethod(pAd, pPort);
        return;
    }
    // Only states below P2P_I_AM_GO_OP are worked out again, so an owner that already operates is
    // not disturbed by one failed exchange.
    if (c.P2PConnectState < P2P_I_AM_GO_OP) P2pConnectStateUpdate(pAd, pPort);
    P2pSetDefaultConfigMethod(pAd, pPort);
}

// Ends a WPS exchange that the other side has refused. A client gives up the group and returns to
// listening; an owner removes just the enrollee that refused. In either role the sender is checked
// first, so a frame from a stranger changes nothing.
void P2pReceiveEapNack(PADAPTER pAd, PPORT pPort, const MLME_QUEUE_ELEM* Elem) {
    if (pAd == nullptr || pPort == nullptr || Elem == nullptr || pAd->pP2pCtrll == nullptr) return;
    P2P_CFG& c = pPort->P2PCfg;
    const ULONG st = c.P2PConnectState;
    if (st != P2P_DO_WPS_ENROLLEE && st != P2P_WPS_REGISTRA) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pReceiveEapNack : WscState = %d. %s \n",
             pPort->WscControl.WscState, st == P2P_DO_WPS_ENROLLEE ? "Enrollee" : "Registrar");
    // The sender's address is at offset 10 of the 802.11 header, after frame control (2), duration
    // (2) and the receiver (6). It ends at byte 15, hence the minimum of 16 bytes.
    if (Elem->MsgLen < 16) return;
    UCHAR peer[MAC_ADDR_LEN];
    PlatformMoveMemory(peer, &Elem->Msg[10], MAC_ADDR_LEN);
    PPORT pRun = P2pRunPort(pAd, pPort);
    if (pRun == nullptr) pRun = pPort;
    const UCHAR index = P2pGroupTabSearch(pAd, peer);
    if (st == P2P_DO_WPS_ENROLLEE) {
        // Only the group owner of the exchange ends the client's attempt.
        if (!PlatformEqualMemory(peer, pRun->PortCfg.Bssid, MAC_ADDR_LEN) &&
            !PlatformEqualMemory(peer, c.Bssid, MAC_ADDR_LEN)) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "P2pReceiveEapNack: not from the group owner, ignored\n");
            return;
        }
        // The link goes down before the table entries are removed, and the connect state is worked
        // out last, when nothing of the owner is left.
        MlmeCntLinkDown(pRun, FALSE);
        PMAC_TAB_ENTRY pEntry = MacTableLookup(pAd, pRun, peer);
        if (pEntry != nullptr) MacTableDeleteAndResetEntry(pAd, pRun, pEntry->wcid, peer, TRUE);
        if (index < MAX_P2P_GROUP_SIZE) P2pGroupTabDelete(pAd, index, peer);
        ClearAutoReconnect(pPort);
        P2pGotoListenOnly(pAd, pPort);
        P2pConnectStateUpdate(pAd, pPort);
    } else {
        // Only a station of the group ends its own exchange; the deauthentication goes to that enrollee.
        PMAC_TAB_ENTRY pEntry = MacTableLookup(pAd, pRun, peer);
        if (pEntry == nullptr) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "P2pReceiveEapNack: not from a station of the group\n");
            return;
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pGroupTab  Disconnect  ==>..%x \n", peer[5]);
        // Sent while the enrollee still has its table entry, which the next step deletes.
        ApSendReasonFrame(pAd, pRun, AP_SUBTYPE_DEAUTH, peer, kReasonDeauthLeaving);
        MacTableDeleteAndResetEntry(pAd, pRun, pEntry->wcid, peer, TRUE);
        if (index < MAX_P2P_GROUP_SIZE) P2pGroupTabDelete(pAd, index, peer);
        // Has to follow the deletion. If the enrollee was the only station, the table size is now
        // 0 and a negotiated group is stopped; with others left, the owner goes on operating.
        P2pConnectStateUpdate(pAd, pPort);
        if (c.P2pConfigMode < 32) P2pSyncGroupTabAndScan(pAd, c.P2pCounter.CounterAftrScanButton);
    }
    P2pSetPendingEvent(pPort, P2P_EVENT_ERROR, TRUE);
    P2pSetDefaultConfigMethod(pAd, pPort);
}
