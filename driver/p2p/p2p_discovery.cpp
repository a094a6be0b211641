// Discovery results: beacons and probe responses seen while scanning fill the discovery and peer tables, and
// the client's view of its group owner's beacons (notice of absence, opportunistic power save).
#include "driver/frame/adapter.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/noa_dequeue.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/p2p/p2p_formation.h"
#include "driver/p2p/p2p_ie.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace.h"

namespace {

// Serves both as the size of each Scratch block and as the output limit in
// P2pParseBeaconAttributes, which gets no buffer length. A buffer passed to that function must
// therefore hold at least this many bytes.
constexpr ULONG kScratchLen = 2048;
constexpr ULONG kScratchTag = KxTag("29KX");
constexpr ULONG kHdrLen = 24;
// 24 header bytes, 8 of timestamp, 2 of beacon interval and 2 of capability put the first element
// at 36. Beacons and probe responses share this layout.
constexpr ULONG kBeaconIeOffset = 36;  // header, timestamp, interval, capability
constexpr UCHAR kSubtypeBeacon = 0x80;
constexpr UCHAR kGrpCapGo = 0x01;
constexpr UCHAR kDevCapInvitation = 0x20;
constexpr USHORT kCapEss = 0x0001;
constexpr UCHAR kNoDsChannel = 255;
constexpr UCHAR kNameLen = 32;
constexpr char kDirectPrefix[] = "DIRECT-";

// The 2.4 GHz channels on which Wi-Fi Direct devices look for each other. A probe response naming
// one of them is not taken as evidence of a group's operating channel.
bool IsSocial(UCHAR ch) { return ch == 1 || ch == 6 || ch == 11; }

// RAII scratch buffer from the pool.
struct Scratch {
    PUCHAR p = nullptr;
    // A failed allocation leaves p null and raises nothing, so each user must test p before
    // parsing into it.
    explicit Scratch(PADAPTER pAd) {
        PVOID v = nullptr;
        if (PlatformAllocateMemory(pAd, &v, kScratchLen, kScratchTag) == NDIS_STATUS_SUCCESS)
            p = static_cast<PUCHAR>(v);
    }
    ~Scratch() {
        if (p != nullptr) PlatformFreeMemory(p, kScratchLen);
    }
    // A copy would hold the same pointer, and the second destructor would free the block again.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

// What the gathered elements of one frame say.
struct FrameFacts {
    // The parser leaves an output alone when its attribute is absent, so these initial values are
    // what the readers see for missing data. DevInfoConfig relies on this: 0xFFFF tells UpdatePeer
    // that no configuration methods were given, while 0 would be a real value.
    USHORT Dpid = 0xFFFF;
    UCHAR GrpCap = 0;
    UCHAR DevCap = 0;
    UCHAR Name[kNameLen] = {};
    UCHAR NameLen = 0;
    UCHAR DevAddr[6] = {};
    UCHAR InterfaceAddr[6] = {};
    UCHAR GroupBssid[6] = {};
    UCHAR GroupSsid[32] = {};
    UCHAR GroupSsidLen = 0;
    USHORT DevInfoConfig = 0xFFFF;
    USHORT WscConfig = 0;
    UCHAR PriType[8] = {};
    UCHAR NumSec = 0;
    UCHAR SecTypes[32] = {};
    UCHAR ListenCh = 0;
    UCHAR OpCh = 0;
    UCHAR ChannelList[P2P_MAX_CHANNEL_LIST_LEN] = {};
    UCHAR GoIntent = 0;
    UCHAR Status = 0;
    UCHAR InviteFlags = 0;
};

void ParseFacts(PADAPTER pAd, const UCHAR* pBuf, ULONG Len, bool bBeacon, FrameFacts* f) {
    P2pParseSubElmt(pAd, pBuf, Len, bBeacon ? TRUE : FALSE, &f->Dpid, &f->GrpCap, &f->DevCap, f->Name, &f->NameLen,
                    f->DevAddr, f->InterfaceAddr, f->GroupBssid, &f->GroupSsidLen, f->GroupSsid, &f->DevInfoConfig,
                    &f->WscConfig, f->PriType, &f->NumSec, f->SecTypes, &f->ListenCh, &f->OpCh, f->ChannelList,
                    &f->GoIntent, &f->Status, &f->InviteFlags);
    // Bounds the two counts for the code that stores them with the fixed-size arrays.
    if (f->NameLen > kNameLen) f->NameLen = kNameLen;
    if (f->NumSec > 4) f->NumSec = 4;  // 32 bytes of secondary types
}

// Finds or makes the discovery entry by the transmitter address, not the device address as
// UpdatePeer does, and refreshes it. Returns P2P_NO_ENTRY when no slot could be had. Valid is left
// to the caller, which sets it once the peer table has been updated too.
UCHAR UpdateDisco(PADAPTER pAd, const UCHAR* pAddr2, const UCHAR* pSsid, UCHAR SsidLen, bool bBeacon,
                  USHORT CapabilityInfo, UCHAR DsChannel, UCHAR RxChannel, const FrameFacts& f) {
    P2P_CTRL* ctl = pAd->pP2pCtrll;
    UCHAR idx = P2pDiscoTabSearch(pAd, nullptr, pAddr2, nullptr);
    if (idx == P2P_NO_ENTRY) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P,
                 "[Win8] New From Addr2 = %x %x %x %x %x %x. bBeacon = %d . GroupCap = %x. SsidLen=%d \n", pAddr2[0],
                 pAddr2[1], pAddr2[2], pAddr2[3], pAddr2[4], pAddr2[5], bBeacon ? 1 : 0, f.GrpCap, SsidLen);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "[Win8] New From DevAddr = %x %x %x %x %x %x. ConfigMethod = %x \n",
                 f.DevAddr[0], f.DevAddr[1], f.DevAddr[2], f.DevAddr[3], f.DevAddr[4], f.DevAddr[5], f.DevInfoConfig);
        idx = P2pDiscoTabInsert(pAd, f.DevAddr, pAddr2, pSsid, SsidLen);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "[Win8] Insert to table[%d]\n", idx);
    }
    if (idx >= MAX_P2P_DISCOVERY_SIZE) return P2P_NO_ENTRY;
    P2P_DISCO_ENTRY& d = ctl->P2PTable.DiscoEntry[idx];
    const bool go = (f.GrpCap & kGrpCapGo) != 0;
    if (bBeacon) {
        // A beacon comes from a running group, so its SSID, address and channel replace whatever
        // earlier probe responses left. The copy takes all 32 bytes whatever SsidLen is, so pSsid
        // must be a full, zero-padded buffer.
        PlatformMoveMemory(d.Ssid, pSsid, 32);
        d.SsidLen = SsidLen;
        PlatformMoveMemory(d.TransmitterAddr, pAddr2, 6);
        d.OpChannel = DsChannel;
    } else {
        if (go) {
            // A probe response only fills in an operating channel that is still unknown. With
            // OpChannel 0, a DsChannel of 36 is stored, while 6 or 255 leaves it 0 until a beacon
            // or a later response gives a usable channel.
            if (d.OpChannel == 0 && !IsSocial(DsChannel) && DsChannel != kNoDsChannel) d.OpChannel = DsChannel;
            // Without the ESS bit the response does not speak for an infrastructure network, so
            // the group's address and SSID already held are kept.
            if (CapabilityInfo & kCapEss) {
                PlatformMoveMemory(d.TransmitterAddr, pAddr2, 6);
                PlatformMoveMemory(d.Ssid, pSsid, 32);
                d.SsidLen = SsidLen;
            }
        } else if ((CapabilityInfo & kCapEss) == 0) {
            PlatformMoveMemory(d.TransmitterAddr, pAddr2, 6);
        }
        PlatformMoveMemory(d.PrimaryDevType, f.PriType, 8);
        // A response that lists no secondary types keeps the list from an earlier one.
        if (f.NumSec != 0) {
            d.NumSecondaryType = f.NumSec;
            PlatformMoveMemory(d.SecondaryDevType, f.SecTypes, 32);
        }
        if (DsChannel != kNoDsChannel) {
            d.ListenChannel = DsChannel;
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "%s::Set P2P Listen Ch from DS Para Ch(%d)\n", __func__,
                     DsChannel);
        } else {
            // Without a channel in the frame, the channel it was received on is the best estimate
            // of where the peer listens.
            d.ListenChannel = RxChannel;
        }
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "%s::pAd->pP2pCtrll->P2PTable.DiscoEntry[%d].ListenChannel=%d\n",
                 __func__, idx, d.ListenChannel);
    }
    d.DevCap = f.DevCap;
    d.GrpCap = f.GrpCap;
    // Each sighting writes the full age again, so a device that keeps being heard does not age
    // out.
    d.AgeCount = pAd->OnTestingWHQL ? 250 : 3000;
    return idx;
}

// Finds or makes the peer entry by device address, refreshes it, and then takes the next step of a
// pending request if this is the peer it waits for. The early returns skip that step and the
// counter reset at the end.
void UpdatePeer(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr2, const UCHAR* pSsid, UCHAR SsidLen, bool bBeacon,
                USHORT CapabilityInfo, UCHAR DsChannel, UCHAR RxChannel, const FrameFacts& f, const UCHAR* pGathered,
                ULONG GatheredLen) {
    P2P_CTRL* ctl = pAd->pP2pCtrll;
    P2P_CFG& c = pPort->P2PCfg;
    const bool clientOp = c.P2PConnectState == P2P_I_AM_CLIENT_OP;
    const bool fromGroup = PlatformEqualMemory(pAddr2, c.Bssid, 6) != 0;
    // While the port is a client whose group owner is not yet in the peer table, frames from other
    // devices are dropped. The owner's own frame passes and can create the missing entry.
    if (clientOp && P2pGroupTabSearch(pAd, c.Bssid) == P2P_NO_ENTRY && !fromGroup) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "1 From Addr2 = %x %x %x %x %x %x  \n", pAddr2[0], pAddr2[1],
                 pAddr2[2], pAddr2[3], pAddr2[4], pAddr2[5]);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "1 pPort->P2PCfg.Bssid = %x %x %x %x %x %x  return\n", c.Bssid[0],
                 c.Bssid[1], c.Bssid[2], c.Bssid[3], c.Bssid[4], c.Bssid[5]);
        return;
    }
    // Read before any insertion, so that the comparison at the end notices a new peer.
    const UCHAR countBefore = ctl->ClientNumber;
    bool changed = false;
    UCHAR idx = P2pGroupTabSearch(pAd, f.DevAddr);
    const bool go = (f.GrpCap & kGrpCapGo) != 0;
    if (idx == P2P_NO_ENTRY) {
        // A beacon only updates known peers; a new entry needs a probe response.
        if (bBeacon) return;
        const ULONG state = (clientOp && fromGroup) ? P2PSTATE_GO_OPERATING
                            : go                    ? P2PSTATE_DISCOVERY_GO
                                                    : P2PSTATE_DISCOVERY;
        idx = P2pGroupTabInsert(pAd, f.DevAddr, state, pSsid, SsidLen);
        if (idx < MAX_P2P_GROUP_SIZE) PlatformMoveMemory(ctl->P2PTable.Client[idx].PrimaryDevType, f.PriType, 8);
    }
    if (idx >= MAX_P2P_GROUP_SIZE) return;
    P2P_CLIENT_ENTRY& e = ctl->P2PTable.Client[idx];
    e.DevCap = f.DevCap;
    e.GrpCap = f.GrpCap;
    bool ruleChanged = false;
    // Sending beacons proves the peer runs a group, whatever its capability bits say. Only the two
    // plain discovery states are raised; a peer in a command or connection state keeps it, since
    // that state drives the steps below.
    if (bBeacon && (e.P2pClientState == P2PSTATE_DISCOVERY || e.P2pClientState == P2PSTATE_DISCOVERY_CLIENT)) {
        e.Rule = P2P_IS_GO;
        e.P2pClientState = P2PSTATE_DISCOVERY_GO;
        ruleChanged = true;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P,
                 "3 From DevAddr = %x %x %x %x %x %x.  Change rule to GO GroupCap = %x \n", f.DevAddr[0], f.DevAddr[1],
                 f.DevAddr[2], f.DevAddr[3], f.DevAddr[4], f.DevAddr[5], f.GrpCap);
    } else if (!go && e.P2pClientState == P2PSTATE_DISCOVERY_GO) {
        e.Rule = P2P_IS_CLIENT;
        e.P2pClientState = P2PSTATE_DISCOVERY;
        ruleChanged = true;
    }
    // With ten or more peers, role changes count only when the number's low two bits are set,
    // which damps the resets in a crowded table. 9 peers count, 10 do not, 11 (binary 1011) do, 12
    // do not.
    if (ruleChanged && (countBefore < 10 || (countBefore & 0x3) == 0x3)) changed = true;
    // Once the peer is provisioned its configuration method is frozen, so a later frame cannot
    // replace the one in use.
    if ((e.P2pFlag & P2PFLAG_PROVISIONED) == 0 && f.DevInfoConfig != 0xFFFF) e.ConfigMethod = f.DevInfoConfig;
    if (f.NameLen != 0) {
        // Only a different first byte counts as a change; the stored name is replaced either way.
        if (e.DeviceName[0] != f.Name[0]) changed = true;
        PlatformMoveMemory(e.DeviceName, f.Name, kNameLen);
        e.DeviceNameLen = f.NameLen;
    }
    if (bBeacon) {
        e.Rule = P2P_IS_GO;
        PlatformMoveMemory(e.Ssid, pSsid, 32);
        e.SsidLen = SsidLen;
        // A group owner beacons from its interface address, which is also the group's BSSID, so
        // one address fills both fields.
        PlatformMoveMemory(e.bssid, pAddr2, 6);
        PlatformMoveMemory(e.InterfaceAddr, pAddr2, 6);
        e.OpChannel = DsChannel;
        if (!go)
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P,
                     "P2p : One P2P device[%d] send out beacom. But group owner %x bit not set ? \n", idx, f.GrpCap);
    } else {
        if (go) {
            e.Rule = P2P_IS_GO;
            if (e.OpChannel == 0 && !IsSocial(DsChannel) && DsChannel != kNoDsChannel) e.OpChannel = DsChannel;
            if (CapabilityInfo & kCapEss) {
                PlatformMoveMemory(e.bssid, pAddr2, 6);
                PlatformMoveMemory(e.InterfaceAddr, pAddr2, 6);
                PlatformMoveMemory(e.Ssid, pSsid, 32);
                e.SsidLen = SsidLen;
            }
        } else {
            // Only states within the discovery range fall back to plain discovery. A peer outside
            // it, such as one with a command pending, must not lose its state to a routine probe
            // response.
            if (e.P2pClientState >= P2PSTATE_DISCOVERY && e.P2pClientState <= P2PSTATE_DISCOVERY_CLIENT)
                e.P2pClientState = P2PSTATE_DISCOVERY;
            e.Rule = P2P_IS_CLIENT;
        }
        PlatformMoveMemory(e.PrimaryDevType, f.PriType, 8);
        e.ListenChannel = RxChannel;
        // The group's client list travels in probe responses, so it is parsed only on this path.
        // FALSE ends the update here, before any connection step.
        if (!P2pParseGroupInfoAttribute(pAd, pPort, idx, pGathered, GatheredLen)) return;
    }
    if (e.P2pClientState <= P2PSTATE_GO_DONE) {
        if (f.DevCap & kDevCapInvitation) e.P2pFlag |= P2PFLAG_INVITATION_OFFERED;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P,
                 "P2p : GrpCap=%x. DevCap=%x. ConfigMethod= %x   DeviceNameLen = %d.\n", e.GrpCap, e.DevCap,
                 e.ConfigMethod, static_cast<int>(e.DeviceNameLen));
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "pPort->P2PCfg.ConnectingIndex = %d \n", c.ConnectingIndex);
        if (e.P2pClientState == P2PSTATE_SERVICE_DISCO_COMMAND) {
            // The peer the utility asked about is found: ask it for its services and end the search. It stays
            // in this state while the query is in flight: only its answer moves it on.
            if (e.ServiceToken == 0) {
                P2pActionSendServiceReqCmd(pAd, pPort, idx, e.DevAddr);
                P2pStopScan(pAd, pPort);
            }
        } else if (e.P2pClientState == P2PSTATE_GO_DISCO_COMMAND) {
            // The group owner of the client looked for is found: ask it to make its client discoverable.
            P2pClientDiscovery(pAd, pPort, e.DevAddr, idx);
            P2pStopScan(pAd, pPort);
        } else if (P2pConnectingMatch(pPort, e)) {
            // P2pConnectingMatch has to run first: with ConnectingIndex 255 it also makes the
            // matching slot the current one.
            P2pConnectAfterScan(pAd, pPort, bBeacon ? TRUE : FALSE, idx);
        }
    }
    if (changed || ctl->ClientNumber != countBefore) c.P2pCounter.CounterAftrWpaDone = 0;
}

}  // namespace

// Walks the elements once, copying WSC and P2P elements whole into one buffer for the attribute
// parsers. pAddr2 needs 6 bytes and pSsid 32. A frame of 24 to 35 bytes yields the transmitter
// address but no elements, hence FALSE.
BOOLEAN P2pParseBeaconAttributes(PADAPTER, PPORT, const UCHAR* pFrame, ULONG FrameLength, PUCHAR pAddr2, PUCHAR pSsid,
                                 PUCHAR pSsidLen, PULONG pSpare, PULONG pOutLength, PUCHAR pOutBuffer) {
    *pSsidLen = 0;
    *pSpare = 0;
    *pOutLength = 0;
    if (FrameLength < kHdrLen) return FALSE;
    PlatformMoveMemory(pAddr2, pFrame + 10, 6);
    ULONG out = 0;
    bool p2p = false;
    // The two header bytes are checked before the length byte is read, then the whole element. In
    // a 50-byte frame an element at 36 of length 7 ends at 45 and is taken; one at 45 of length 4
    // would end at 51, so the walk stops.
    for (ULONG pos = kBeaconIeOffset; pos + 2 <= FrameLength && pos + 2 + pFrame[pos + 1] <= FrameLength;
         pos += 2 + pFrame[pos + 1]) {
        const UCHAR* e = pFrame + pos;
        const ULONG len = e[1];
        if (e[0] == 0) {
            if (len <= 32) {
                // Only len bytes are written, so the caller must zero the buffer beforehand for
                // the later 32-byte copies. An SSID longer than 32 bytes is ignored.
                PlatformMoveMemory(pSsid, e + 2, len);
                *pSsidLen = static_cast<UCHAR>(len);
            }
            continue;
        }
        // 221 is the vendor-specific element. The minimum of 4 covers the OUI and type bytes
        // compared next.
        if (e[0] != 221 || len < 4) continue;
        const bool wsc = e[2] == 0x00 && e[3] == 0x50 && e[4] == 0xF2 && e[5] == 0x04;
        const bool isP2p = e[2] == 0x50 && e[3] == 0x6F && e[4] == 0x9A && e[5] == 0x09;
        if (!wsc && !isP2p) continue;
        // A further P2P element with nothing after its OUI and type adds no attributes. The first
        // one is kept even when empty, because its presence decides the return value.
        if (isP2p && p2p && len <= 4) continue;
        // An element that does not fit is skipped whole, and the walk goes on. At 1990 bytes used,
        // a length of 100 would need 2092 and is left out, while a later one of 40 ends at 2032
        // and is copied.
        if (out + 2 + len > kScratchLen) continue;
        PlatformMoveMemory(pOutBuffer + out, e, 2 + len);
        out += 2 + len;
        if (isP2p) p2p = true;
    }
    *pOutLength = out;
    return p2p ? TRUE : FALSE;
}

// Records one scanned frame in the discovery table, then in the peer table. FALSE means that
// nothing was recorded. *ppDiscoEntry is written only when an entry exists, so the caller must
// preset it, and it points into the table itself rather than to a copy.
BOOLEAN PeerP2pBeaconProbeRspAtScan(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem, USHORT CapabilityInfo, UCHAR Channel,
                                    PVOID* ppDiscoEntry) {
    if (pAd->pP2pCtrll == nullptr || Elem == nullptr || Elem->MsgLen < kHdrLen) return FALSE;
    PPORT pPort = Elem->PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[Elem->PortNumber] : nullptr;
    if (pPort == nullptr) return FALSE;
    Scratch buf(pAd);
    if (buf.p == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P,
                 "3 PeerP2pBeaconProbeRspAtScan::1Allocate memory size(=1024) failed\n");
        return FALSE;
    }
    // The upper four bits of the first byte are the subtype: 0x80 is a beacon, and anything else,
    // such as 0x50, is handled as a probe response.
    const bool bBeacon = (Elem->Msg[0] & 0xF0) == kSubtypeBeacon;
    UCHAR addr2[6] = {};
    UCHAR ssid[32] = {};
    UCHAR ssidLen = 0;
    ULONG spare = 0;
    ULONG len = 0;
    if (!P2pConcatP2pIE(pAd, pPort, Elem->Msg, Elem->MsgLen, addr2, ssid, &ssidLen, &spare, &len, buf.p)) return FALSE;
    // Only traced: a device with another SSID is recorded all the same.
    if (ssidLen < 7 || !PlatformEqualMemory(ssid, kDirectPrefix, 7))
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "%s: SSID is not a Wi-Fi Direct group's\n", __func__);
    FrameFacts f;
    ParseFacts(pAd, buf.p, len, bBeacon, &f);
    UCHAR disco = P2P_NO_ENTRY;
    // With a single port the discovery table is not used; disco stays P2P_NO_ENTRY and only the
    // peer table is updated.
    if (pAd->NumberOfPorts > 1)
        disco = UpdateDisco(pAd, addr2, ssid, ssidLen, bBeacon, CapabilityInfo, Channel, Elem->Channel, f);
    if (disco != P2P_NO_ENTRY && ppDiscoEntry != nullptr) *ppDiscoEntry = &pAd->pP2pCtrll->P2PTable.DiscoEntry[disco];
    UpdatePeer(pAd, pPort, addr2, ssid, ssidLen, bBeacon, CapabilityInfo, Channel, Elem->Channel, f, buf.p, len);
    if (disco != P2P_NO_ENTRY) {
        // Set last, after both tables hold the facts of this frame.
        pAd->pP2pCtrll->P2PTable.DiscoEntry[disco].Valid = 1;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P,
                 "Win8 - Finish inerting Discovery table entry and set the valid status TRUE here.\n");
    }
    return TRUE;
}

// Follows the power-save state of the group owner this port is joined to. It acts only on beacons
// whose sender has a MAC entry that is the access point or group owner and is marked ValidAsP2P.
void PeerP2pBeacon(PADAPTER pAd, PPORT pPort, const UCHAR*, const MLME_QUEUE_ELEM* Elem) {
    if (pPort == nullptr || Elem == nullptr) return;
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, Elem->Wcid);
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "%s(), Line:%d, Mac Entry is NULL  Wcid = %d\n", __func__, __LINE__,
                 Elem->Wcid);
        return;
    }
    if (Elem->MsgLen < kHdrLen || (Elem->Msg[0] & 0xF0) != kSubtypeBeacon) return;
    const bool fromAp = pEntry->WlanIdxRole == 1;
    const bool fromGo = Elem->Wcid == MacTabGetWcidByRole(pPort, 2);
    if (!fromAp && !fromGo) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "0 PeerP2pBeaconProbeRspAtScan failed : can't find wcid = %d \n",
                 Elem->Wcid);
        return;
    }
    if (!pEntry->ValidAsP2P) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P,
                 "1 PeerP2pBeaconProbeRspAtScan failed :  wcid = %d. not ValidAsP2P. Bug!please check. \n", Elem->Wcid);
        return;
    }
    Scratch buf(pAd);
    if (buf.p == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "3 PeerP2pBeacon::1Allocate memory size(=1024) failed\n");
        return;
    }
    UCHAR addr2[6] = {};
    UCHAR ssid[32] = {};
    UCHAR ssidLen = 0;
    ULONG spare = 0;
    ULONG len = 0;
    // A beacon without a P2P element changes nothing, so the power-save state last learned stays
    // in force.
    if (!P2pParseBeaconAttributes(pAd, pPort, Elem->Msg, Elem->MsgLen, addr2, ssid, &ssidLen, &spare, &len, buf.p))
        return;
    P2pParseNoASubElmt(pAd, buf.p, len, Elem->Wcid);
    P2P_CFG& c = pPort->P2PCfg;
    // Bit 7 is the opportunistic power save flag and the low seven bits are the CT window. The
    // byte is read after the parse above, so a value stored there takes effect with this same
    // beacon.
    if (c.CTWindows & 0x80) {
        // bPeerGoOppPS remembers the last state seen, so the command is queued once per switch and
        // not with every beacon.
        if (c.bPeerGoOppPS == 0) {
            c.bPeerGoOppPS = 1;
            KXEnqueueInternalCmd(pAd, pPort, KX_CMD_P2P_SET_CTWINDOW, nullptr, 0);
        }
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "OpPS ON \n");
        // The owner is awake right after its beacon. The absence mark is cleared before the held
        // management frames are released and the data thread is woken, so that both find the group
        // present.
        c.bInAbsence = 0;
        KXDeQueueNoAMgmtPacket(pAd);
        if (pAd->pHifCfg != nullptr) NdisSetEvent(&pAd->pHifCfg->hDequeueDataThread.WakeEvent);
        const UCHAR ct = c.CTWindows & 0x7F;
        // The timer marks the end of the window. 0x8A gives 10 and starts it; 0x80 gives 0 and
        // 0xE4 gives 100, and neither starts a timer.
        if (ct >= 1 && ct <= 89) PlatformSetTimer(pPort, &pPort->Mlme.P2PCTWindowTimer, ct);
    } else if (c.bPeerGoOppPS) {
        c.bPeerGoOppPS = 0;
        KXEnqueueInternalCmd(pAd, pPort, KX_CMD_P2P_SET_CTWINDOW, nullptr, 0);
    }
}
