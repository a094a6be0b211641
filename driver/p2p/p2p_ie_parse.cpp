// The readers of what peers put into their frames: the joining of split P2P elements, the attribute parser,
// the WSC element parser and the manageability parsers. They run in the caller's context (MLME handler),
// write only to the outputs given and to the port's P2PCfg, and read nothing beyond the length given.
#include "driver/frame/internal_cmd.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/p2p/p2p_ie.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace.h"

namespace {

// A 24-byte management header, an 8-byte timestamp and two 2-byte fields come first: 24 + 8 + 2 +
// 2 = 36.
constexpr ULONG kBeaconIeOffset = 36;  // header, timestamp, beacon interval, capability
constexpr UCHAR kIeSsid = 0;
constexpr UCHAR kIeCountry = 7;
constexpr UCHAR kIeChannelUsage = 97;
constexpr ULONG kMaxSsid = 32;
constexpr ULONG kMaxName = 32;
constexpr UCHAR kMaxSecondaryTypes = 4;
// Marks that no Manageability attribute was taken. P2pCheckManagedApBeacon starts from it, so an
// attribute whose own value is 255 reads the same as none.
constexpr UCHAR kManageabilityNone = 255;
// The WSC attribute types looked for here share the high byte 0x10, which P2PParseWPSIE uses to
// tell where the attribute list ends.
constexpr USHORT kWscConfigMethods = 0x1008;
constexpr USHORT kWscDeviceName = 0x1011;
constexpr USHORT kWscDevicePasswordId = 0x1012;
constexpr USHORT kWscSelectedRegistrar = 0x1041;
constexpr USHORT kWscPrimaryDeviceType = 0x1054;
constexpr USHORT kWscRequestedDeviceType = 0x106A;
// 6 + 6 + 1 + 2 + 8 = 23 bytes, the fixed part that ReadClient reads without checking the length
// again.
constexpr ULONG kGroupClientMinLen = 23;   // addresses, capability, config methods, primary type
constexpr ULONG kPeerDiscoveryClient = 3;  // P2pClientState: a client seen in a group owner's Group Info
constexpr ULONG kPeerClientDiscoCommand = 5;
// The opportunistic power save bit of P2PCfg.CTWindows. While it is set, TakeNoA does not announce
// a new schedule, and a beacon without the attribute stops that power save.
constexpr UCHAR kCtWindowsOppPs = 0x80;
constexpr ULONG KX_CMD_P2P_PEER_GO_NOA = 0x2000000E;

// P2P attribute lengths and the joined element's length are little-endian; WSC types and lengths,
// and the config methods, are big-endian. Swapping the two readers turns a length of 2 into 512.
USHORT Le16(const UCHAR* p) { return static_cast<USHORT>(p[0] | (p[1] << 8)); }
USHORT Be16(const UCHAR* p) { return static_cast<USHORT>((p[0] << 8) | p[1]); }

// Compares four bytes without a length check, so the callers make sure beforehand that they are
// readable.
bool HasOui(const UCHAR* p, const UCHAR (&oui)[4]) { return PlatformEqualMemory(p, oui, 4) != 0; }

// An ordinary P2P element (OUI at offset 2) at p, Room bytes readable.
bool IsP2pIe(const UCHAR* p, ULONG Room) {
    // The order of the tests matters: the room check stops the evaluation before the later bytes
    // are read. A length byte of at least 4 guarantees that the OUI belongs to this element.
    return Room >= 6 && p[0] == IE_P2P_VENDOR && p[1] >= 4 && HasOui(p + 2, P2P_OUI);
}
bool IsWscIe(const UCHAR* p, ULONG Room) {
    return Room >= 6 && p[0] == IE_P2P_VENDOR && p[1] >= 4 && HasOui(p + 2, P2P_WSC_OUI);
}
// The joined P2P element (OUI at offset 3) at p.
bool IsJoinedIe(const UCHAR* p, ULONG Room) {
    // An ordinary P2P element cannot be mistaken for a joined one: it has 50 at offset 2 and so 6F
    // at offset 3, where this test wants 50. The minimum of 7 is the ID, two length bytes and the
    // OUI.
    return Room >= 7 && p[0] == IE_P2P_VENDOR && Le16(p + 1) >= 4 && HasOui(p + 3, P2P_OUI);
}
// The size of the element at p: a joined element's 16-bit length + 3, else its length byte + 2.
ULONG ElementSize(const UCHAR* p, ULONG Room) { return IsJoinedIe(p, Room) ? Le16(p + 1) + 3u : p[1] + 2u; }

// The outputs of P2pParseSubElmt.
struct SUB_ELMT_OUT {
    // TakeAttribute does not write this field or pWscConfigMethods; P2pParseSubElmt hands the same
    // two pointers to P2PParseWPSIE, which fills them from the WSC element. A null pointer in this
    // structure means that the caller does not want the value.
    PUSHORT pDevPasswordId;
    PUCHAR pGroupCap;
    PUCHAR pDeviceCap;
    // Needs room for 32 bytes, as no terminator is written; the length goes to pDeviceNameLen.
    PUCHAR pDeviceName;
    PUCHAR pDeviceNameLen;
    // Device ID, Device Info and Group ID can each supply this address. Of the first two the later
    // one in the buffer stays; Group ID gives way to a Device ID.
    PUCHAR pDevAddr;
    PUCHAR pInterfaceAddr;
    PUCHAR pGroupBssid;
    PUCHAR pGroupSsidLen;
    PUCHAR pGroupSsid;
    PUSHORT pDevInfoConfigMethods;
    PUSHORT pWscConfigMethods;
    PUCHAR pPrimaryDevType;
    PUCHAR pNumSecondaryDevTypes;
    // Needs room for four types of 8 bytes, 32 bytes in all.
    PUCHAR pSecondaryDevTypes;
    PUCHAR pListenChannel;
    PUCHAR pOpChannel;
    // Needs P2P_MAX_CHANNEL_LIST_LEN bytes. The number of channels written is not reported, so a
    // caller has to prepare the buffer in a way that shows where the list ends.
    PUCHAR pChannelList;
    PUCHAR pGoIntent;
    PUCHAR pStatus;
    PUCHAR pInvitationFlags;
    bool bDeviceIdSeen;
};

void Put6(PUCHAR pOut, const UCHAR* pBody) {
    if (pOut != nullptr) PlatformMoveMemory(pOut, pBody, MAC_ADDR_LEN);
}

// Reads a Device Info body as far as its length reaches: address at 0, config methods at 6,
// primary type at 8, number of secondary types at 16, the types from 17, then the name as a WSC
// attribute. A short body still yields the fields that lie whole within it, and the outputs of the
// others keep their values.
void TakeDeviceInfo(SUB_ELMT_OUT& o, const UCHAR* b, ULONG len) {
    if (len >= 6) Put6(o.pDevAddr, b);
    if (len >= 8 && o.pDevInfoConfigMethods != nullptr) *o.pDevInfoConfigMethods = Be16(b + 6);
    if (len >= 16 && o.pPrimaryDevType != nullptr) PlatformMoveMemory(o.pPrimaryDevType, b + 8, 8);
    if (len < 17) return;
    const ULONG n = b[16];
    // The peer's count can be up to 255 while the output holds four types, so the copy and the
    // reported number are both cut to four.
    const ULONG taken = n < kMaxSecondaryTypes ? n : kMaxSecondaryTypes;
    if (n > 0 && 17 + 8 * taken <= len) {
        if (o.pNumSecondaryDevTypes != nullptr) *o.pNumSecondaryDevTypes = static_cast<UCHAR>(taken);
        if (o.pSecondaryDevTypes != nullptr) PlatformMoveMemory(o.pSecondaryDevTypes, b + 17, 8 * taken);
    }
    // The offset uses the announced count and not the cut one, since the name stands behind all
    // types. With n = 6, four types are taken but the name attribute is at 17 + 48 = 65; using the
    // cut count would look for it at 49, inside the fifth type.
    const ULONG name = 17 + 8 * n;
    if (name + 4 > len || Be16(b + name) != kWscDeviceName) return;
    const ULONG nameLen = Be16(b + name + 2);
    // A name that is too long or runs past the body is dropped whole, not cut, and neither the
    // name nor its length output changes.
    if (nameLen > kMaxName || name + 4 + nameLen > len) return;
    if (o.pDeviceNameLen != nullptr) *o.pDeviceNameLen = static_cast<UCHAR>(nameLen);
    if (o.pDeviceName != nullptr) PlatformMoveMemory(o.pDeviceName, b + name + 4, nameLen);
}

void TakeChannelList(SUB_ELMT_OUT& o, const UCHAR* b, ULONG len) {
    ULONG out = 0;
    // The caller passes a length of at least 6, which keeps len - 3 from wrapping below zero. The
    // first three bytes are the country string and hold no channels.
    const ULONG limit = len - 3 < P2P_MAX_CHANNEL_LIST_LEN ? len - 3 : P2P_MAX_CHANNEL_LIST_LEN;
    // Each entry is an operating class, a count and that many channels. In an 8-byte body with a
    // count of 3 at offset 4, the channels are at 5 to 7 and the next entry would start at 8,
    // which ends the loop. Channels of all classes go into one flat list, and a count reaching
    // beyond the body is cut at its end.
    for (ULONG i = 3; i + 2 <= len;) {
        const ULONG count = b[i + 1];
        for (ULONG j = i + 2; j < i + 2 + count && j < len && out < limit; ++j) {
            o.pChannelList[out++] = b[j];
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "ChannelList = %d", b[j]);
        }
        i += 2 + count;
    }
}

// The visitor P2pParseSubElmt gives to P2pWalkAttributes. Attributes of fixed size are taken only
// at their exact length; otherwise the output keeps what the caller put there. When an ID occurs
// twice, the later valid one overwrites the earlier.
void TakeAttribute(PVOID ctx, UCHAR id, const UCHAR* b, ULONG len) {
    SUB_ELMT_OUT& o = *static_cast<SUB_ELMT_OUT*>(ctx);
    switch (id) {
        case SUBID_P2P_STATUS:
            if (len == 1 && o.pStatus != nullptr) *o.pStatus = b[0];
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, " SUBID_P2P_STATUS    Eid = %x \n", id);
            break;
        case SUBID_P2P_CAP:
            if (len != 2) break;
            if (o.pDeviceCap != nullptr) *o.pDeviceCap = b[0];
            if (o.pGroupCap != nullptr) *o.pGroupCap = b[1];
            break;
        case SUBID_P2P_DEVICE_ID:
            if (len != 6) break;
            Put6(o.pDevAddr, b);
            o.bDeviceIdSeen = true;
            break;
        case SUBID_P2P_OWNER_INTENT:
            if (len == 1 && o.pGoIntent != nullptr) *o.pGoIntent = b[0];
            break;
        case SUBID_P2P_LISTEN_CHANNEL:
            // The channel number is the last byte of the five, behind three country bytes and the
            // operating class. The operating channel attribute is laid out the same way.
            if (len == 5 && o.pListenChannel != nullptr) *o.pListenChannel = b[4];
            break;
        case SUBID_P2P_GROUP_BSSID:
            if (len == 6) Put6(o.pGroupBssid, b);
            break;
        case SUBID_P2P_INTERFACE_ADDR:
            if (len == 6) Put6(o.pInterfaceAddr, b);
            break;
        case SUBID_P2P_CHANNEL_LIST:
            if (len >= 6 && o.pChannelList != nullptr) TakeChannelList(o, b, len);
            break;
        case SUBID_P2P_DEVICE_INFO:
            TakeDeviceInfo(o, b, len);
            break;
        case SUBID_P2P_GROUP_ID:
            // The body is a 6-byte device address and an SSID of 1 to 32 bytes, hence 7 to 38.
            // Without an SSID output the whole attribute is skipped, including its use as a source
            // of the device address.
            if (len < 7 || len > 6 + kMaxSsid || o.pGroupSsid == nullptr) break;
            PlatformMoveMemory(o.pGroupSsid, b + 6, len - 6);
            if (o.pGroupSsidLen != nullptr) *o.pGroupSsidLen = static_cast<UCHAR>(len - 6);
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, " SUBID_P2P_GROUP_ID - SSID ( Len %d)\n", len - 6);
            // The address in the Group ID is a fallback. If a Device ID follows later it
            // overwrites this one, so the Device ID wins in either order.
            if (!o.bDeviceIdSeen) Put6(o.pDevAddr, b);
            break;
        case SUBID_P2P_OP_CHANNEL:
            if (len == 5 && o.pOpChannel != nullptr) *o.pOpChannel = b[4];
            break;
        case SUBID_P2P_INVITE_FLAG:
            if (len == 1 && o.pInvitationFlags != nullptr) *o.pInvitationFlags = b[0];
            break;
        case SUBID_P2P_CONFIG_TIMEOUT:
        case SUBID_P2P_EXT_LISTEN_TIMING:
        case SUBID_P2P_MANAGEABILITY:
        case SUBID_P2P_NOA:
        case SUBID_P2P_GROUP_INFO:
            break;  // read by their own parsers
        default:
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, " SUBID_P2P_ unknown  Eid = %x \n", id);
            break;
    }
}

// What P2pParseManageabilityIE counts and takes.
struct MANAGEABILITY_OUT {
    // Attributes other than Manageability, Minor Reason included. Total counts these and
    // Manageability, so Total - Other is the number of Manageability attributes taken.
    UCHAR Other;
    UCHAR Total;
    PUCHAR pManageability;
    PUCHAR pMinorReason;
};

// Counts each attribute the walk delivers. A Manageability attribute with an empty body has no
// value to take and falls into the last branch, where it counts as another attribute.
void TakeManageability(PVOID ctx, UCHAR id, const UCHAR* b, ULONG len) {
    MANAGEABILITY_OUT& o = *static_cast<MANAGEABILITY_OUT*>(ctx);
    if (id == SUBID_P2P_MINOR_REASON && len >= 1) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                 "SYNC -  Has P2P SUBID_P2P_MINOR_REASON IE Minor Reason = %d.\n", b[0]);
        ++o.Other;
        ++o.Total;
        if (o.pMinorReason != nullptr) *o.pMinorReason = b[0];
    } else if (id == SUBID_P2P_MANAGEABILITY && len >= 1) {
        ++o.Total;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                 "SYNC -Ap Has P2P Manageability IE . Total P2P IE count is %d \n", o.Total);
        if (o.pManageability != nullptr) *o.pManageability = b[0];
    } else {
        ++o.Other;
        ++o.Total;
    }
}

// One client descriptor of a Group Info attribute, read within its announced length.
struct GROUP_CLIENT {
    // This pointer, PrimaryDevType and Name point into the received attribute, so the descriptor
    // must not outlive that buffer.
    const UCHAR* DevAddr;
    UCHAR DevCap;
    USHORT ConfigMethod;  // big-endian on the air, as in Device Info
    const UCHAR* PrimaryDevType;
    UCHAR NumSecondaryType;
    const UCHAR* Name;  // none when the descriptor holds no name attribute of at most 32 bytes
    ULONG NameLen;
};

// The descriptor starts behind its length byte, and len must be at least kGroupClientMinLen. Two
// addresses fill bytes 0 to 11, so the capability is at 12, the config methods at 13 and the
// primary type at 15.
GROUP_CLIENT ReadClient(const UCHAR* d, ULONG len) {
    GROUP_CLIENT c = {d, d[12], static_cast<USHORT>((d[13] << 8) | d[14]), d + 15, 0, nullptr, 0};
    // A descriptor of exactly 23 bytes ends before the count of secondary types. It is still a
    // usable client, with no such types and no name.
    if (len < 24) return c;
    c.NumSecondaryType = d[23];
    // With one secondary type the name attribute starts at 24 + 8 = 32 and its text at 36. If the
    // count points beyond the descriptor, the client is returned without a name.
    const ULONG name = 24 + 8 * static_cast<ULONG>(d[23]);
    if (name + 4 > len || Be16(d + name) != kWscDeviceName) return c;
    const ULONG nameLen = Be16(d + name + 2);
    if (nameLen <= kMaxName && name + 4 + nameLen <= len) {
        c.Name = d + name + 4;
        c.NameLen = nameLen;
    }
    return c;
}

struct GROUP_INFO_CTX {
    PADAPTER pAd;
    PPORT pPort;
    UCHAR GoIndex;
    // Turns FALSE once CutTopology has cut the table back; TakeGroupInfo then ignores all further
    // descriptors and attributes.
    BOOLEAN Result;
};

// The peers after the group owner were found out of date: they are deleted from the first one that may go
// up to one that is busy with a command of its own. TRUE when the table was cut back to the group owner.
bool CutTopology(GROUP_INFO_CTX& c, UCHAR Found) {
    P2P_CTRL* pCtrl = c.pAd->pP2pCtrll;
    // Deletion starts right behind the group owner when it stands before the outdated entry: with
    // the owner at 0 and the entry at 2, it starts at 1. Otherwise it starts at the outdated entry
    // itself.
    const UCHAR first = c.GoIndex < Found ? static_cast<UCHAR>(c.GoIndex + 1) : Found;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
             "!P2P topology changed[P2pClientState = %d] when parsing P2P IE group info attribute. Delete from index "
             ": %d\n",
             pCtrl->P2PTable.Client[Found].P2pClientState, first);
    for (UCHAR i = first; i < MAX_P2P_GROUP_SIZE; ++i) {
        if (i == c.GoIndex) continue;  // the group owner's own entry stays: its descriptors are being read
        P2P_CLIENT_ENTRY& e = pCtrl->P2PTable.Client[i];
        // A state above kPeerDiscoveryClient ends the cut, so the entries behind a busy one stay
        // as well and the function returns false.
        if (e.P2pClientState > kPeerDiscoveryClient) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                     "!break right away because we have another connect command to continue. update topology is "
                     "not so important to do right now.\n");
            break;
        }
        P2pGroupTabDelete(c.pAd, i, e.DevAddr);
        if (pCtrl->ClientNumber == first) return true;
    }
    return false;
}

// Brings one listed client into the peer table: look it up, cut the table if its entry is in an
// unexpected state, insert it if it is not there, then refresh the entry. MAX_P2P_GROUP_SIZE or
// above stands for no entry throughout.
void TakeGroupClient(GROUP_INFO_CTX& c, const GROUP_CLIENT& g) {
    P2P_CTRL* pCtrl = c.pAd->pP2pCtrll;
    UCHAR idx = P2pGroupTabSearch(c.pAd, g.DevAddr);
    if (idx < MAX_P2P_GROUP_SIZE) {
        const ULONG state = pCtrl->P2PTable.Client[idx].P2pClientState;
        // A listed client is expected to be in one of these two states. Any other state means that
        // the table no longer matches the group.
        if (state != kPeerDiscoveryClient && state != kPeerClientDiscoCommand) {
            if (CutTopology(c, idx)) {
                c.Result = FALSE;
                return;
            }
            // A partial cut may have deleted the very entry found above, so the old index cannot
            // be used; a client that is gone is inserted again below.
            idx = P2pGroupTabSearch(c.pAd, g.DevAddr);
        }
    }
    const P2P_CFG& cfg = c.pPort->P2PCfg;
    // The address to compare with is that of the port this configuration names. The port passed in
    // serves when the number is out of range or that port does not exist.
    const PORT* pOwn = cfg.PortNumber < MAX_NUM_OF_PORTS && c.pAd->PortList[cfg.PortNumber] != nullptr
                           ? c.pAd->PortList[cfg.PortNumber]
                           : c.pPort;
    // The group owner lists this device too once it has joined, and it must not become its own
    // peer. The limit of MAX_P2P_GROUP_SIZE - 1 keeps the last place free of clients known from
    // hearsay alone.
    if (idx >= MAX_P2P_GROUP_SIZE && pCtrl->ClientNumber < MAX_P2P_GROUP_SIZE - 1 &&
        !PlatformEqualMemory(g.DevAddr, pOwn->CurrentAddress, MAC_ADDR_LEN)) {
        idx = P2pGroupTabInsertHearsay(c.pAd, g.DevAddr, kPeerDiscoveryClient, nullptr, 0);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Insert a P2P Client to P2P table [%d]  .\n", idx);
    }
    if (idx >= MAX_P2P_GROUP_SIZE) return;
    // The entry is written under the control lock, as the table operations write theirs.
    NdisAcquireSpinLock(&pCtrl->P2pCtrlLock);
    P2P_CLIENT_ENTRY& e = pCtrl->P2PTable.Client[idx];
    e.DevCap = g.DevCap;
    // An entry with a client discovery command under way keeps its state; resetting it here would
    // lose track of that command.
    if (e.P2pClientState != kPeerClientDiscoCommand) e.P2pClientState = kPeerDiscoveryClient;
    e.ConfigMethod = g.ConfigMethod;
    PlatformMoveMemory(e.PrimaryDevType, g.PrimaryDevType, 8);
    e.NumSecondaryType = g.NumSecondaryType;
    // A descriptor without a usable name leaves the name known so far in place.
    if (g.Name != nullptr) {
        PlatformMoveMemory(e.DeviceName, g.Name, g.NameLen);
        e.DeviceNameLen = g.NameLen;
    }
    e.MyGOIndex = c.GoIndex;
    // The descriptor carries no channel. A client is reached on the channel of its group owner, so
    // the owner's entry supplies it.
    e.OpChannel = pCtrl->P2PTable.Client[c.GoIndex].OpChannel;
    // The match is decided while the entry is locked, but the connection is started after the
    // release, so that the spin lock is not held during that call.
    const bool connecting = P2pConnectingMatch(c.pPort, e) == TRUE;
    NdisReleaseSpinLock(&pCtrl->P2pCtrlLock);
    if (connecting) P2pConnectAfterScan(c.pAd, c.pPort, FALSE, idx);
}

// Splits the Group Info body into descriptors, each a length byte and that many bytes, and hands
// them on one by one.
void TakeGroupInfo(PVOID ctx, UCHAR id, const UCHAR* b, ULONG len) {
    GROUP_INFO_CTX& c = *static_cast<GROUP_INFO_CTX*>(ctx);
    if (id != SUBID_P2P_GROUP_INFO || c.Result == FALSE) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "SUBID_P2P_GROUP_INFO - Go index=%d\n", c.GoIndex);
    ULONG n = 0;
    for (ULONG at = 0; at < len && c.Result != FALSE; ++n) {
        const ULONG dlen = b[at];
        // Since at < len, the subtraction cannot wrap. In a 50-byte body, a first descriptor of 23
        // bytes puts the next at 24, which may then announce at most 50 - 24 - 1 = 25. A bad
        // length ends the attribute, because the start of the next descriptor is unknown; clients
        // already taken stay.
        if (dlen < kGroupClientMinLen || dlen > len - at - 1) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P,
                     "Error parsing P2P IE group info attribute. This Client -%d/%d\n", n, dlen);
            return;
        }
        TakeGroupClient(c, ReadClient(b + at + 1, dlen));
        at += 1 + dlen;
    }
}

struct NOA_CTX {
    PADAPTER pAd;
    PPORT pPort;
    PMAC_TAB_ENTRY pEntry;
    UCHAR Wcid;
    // Set as soon as the attribute occurs, even if the schedule reader refuses it, so that a
    // refused attribute does not stop the running schedule.
    bool Seen;
};

// Relies on P2pWalkAttributes passing a pointer into the element: the three bytes before the body
// are the ID and the length, and the schedule reader needs them.
void TakeNoA(PVOID ctx, UCHAR id, const UCHAR* b, ULONG len) {
    NOA_CTX& c = *static_cast<NOA_CTX*>(ctx);
    if (id != SUBID_P2P_NOA) return;
    c.Seen = true;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "Get NoA Attr: %x %x %x %x %x %x %x %x %x \n", b[-3], b[-2], b[-1],
             len > 0 ? b[0] : 0, len > 1 ? b[1] : 0, len > 2 ? b[2] : 0, len > 3 ? b[3] : 0, len > 4 ? b[4] : 0,
             len > 5 ? b[5] : 0);
    // The schedule reader takes the attribute from its ID, bounded by the bytes it holds.
    if (!P2pUpdateNoASchedule(c.pAd, c.pPort, c.pEntry, b - 3, 3 + len)) return;
    P2P_CFG& cfg = c.pPort->P2PCfg;
    cfg.NoAGoWcid = c.Wcid;
    // The command is queued only on the change of bPeerGoNoA from 0 to 1. Without that condition
    // each further beacon with the attribute would queue another one.
    if (cfg.bPeerGoNoA == 0 && (cfg.CTWindows & kCtWindowsOppPs) == 0) {
        cfg.bPeerGoNoA = 1;
        KXEnqueueInternalCmd(c.pAd, c.pPort, KX_CMD_P2P_PEER_GO_NOA, nullptr, 0);
    }
}

}  // namespace

// Both element forms differ only in where the attributes start and how the length is coded. TRUE
// says that the form was recognised, not that all attributes were whole. The body pointer is valid
// during the visit and always has its 3-byte header in front of it.
BOOLEAN P2pWalkAttributes(const UCHAR* pElement, ULONG ElementLength, P2P_ATTR_VISITOR Visit, PVOID Context) {
    ULONG start = 0;
    ULONG end = 0;
    if (IsJoinedIe(pElement, ElementLength)) {
        start = 7;
        end = 3 + Le16(pElement + 1);
    } else if (IsP2pIe(pElement, ElementLength)) {
        start = 6;
        end = 2 + pElement[1];
    } else {
        return FALSE;
    }
    // An element announcing more than is readable is walked up to the readable end.
    if (end > ElementLength) end = ElementLength;
    // For an ordinary element with length byte 9 and one capability attribute, start is 6 and end
    // is 11. The attribute takes 3 + 2 bytes, so it just fits, and the walk ends at 11. An
    // attribute reaching past the end stops the walk without being visited.
    for (ULONG a = start; a + 3 <= end;) {
        const ULONG len = Le16(pElement + a + 1);
        if (a + 3 + len > end) break;
        Visit(Context, pElement[a], pElement + a + 3, len);
        a += 3 + len;
    }
    return TRUE;
}

// Copies elements in one pass and keeps the joined element open: its length is written last, since
// each later P2P element can still extend it. The output buffer must not overlap the frame.
BOOLEAN P2pConcatP2pIE(PADAPTER pAd, PPORT pPort, const UCHAR* pFrame, ULONG FrameLength, PUCHAR pAddr2, PUCHAR pSsid,
                       PUCHAR pSsidLen, PULONG pSpare, PULONG pOutLength, PUCHAR pOutBuffer) {
    (void)pAd;
    (void)pPort;
    *pSsidLen = 0;
    *pOutLength = 0;
    *pSpare = 0;
    // The second address occupies bytes 10 to 15 of the header. In a shorter frame the output is
    // left as it was.
    if (FrameLength >= 16) PlatformMoveMemory(pAddr2, pFrame + 10, MAC_ADDR_LEN);
    ULONG out = 0;
    bool joined = false;
    ULONG joinedAt = 0;
    ULONG joinedBody = 0;  // OUI and attributes
    for (ULONG pos = kBeaconIeOffset; pos + 2 <= FrameLength && pos + 2 + pFrame[pos + 1] <= FrameLength;
         pos += 2 + pFrame[pos + 1]) {
        const UCHAR* e = pFrame + pos;
        const ULONG len = e[1];
        if (e[0] == kIeSsid) {
            if (len <= kMaxSsid) {
                PlatformMoveMemory(pSsid, e + 2, len);
                *pSsidLen = static_cast<UCHAR>(len);
            }
        } else if (IsWscIe(e, 2 + len)) {
            // An element that does not fit is dropped whole and the scan goes on, so a shorter one
            // after it may still be taken.
            if (out + 2 + len > P2P_CONCAT_BUF_LEN) continue;
            PlatformMoveMemory(pOutBuffer + out, e, 2 + len);
            out += 2 + len;
        } else if (IsP2pIe(e, 2 + len)) {
            if (!joined) {
                // The joined form has a 2-byte length, so the first P2P element grows by one byte,
                // from 2 + len to 3 + len.
                if (out + 3 + len > P2P_CONCAT_BUF_LEN) continue;
                joined = true;
                joinedAt = out;
                joinedBody = len;
                pOutBuffer[out] = IE_P2P_VENDOR;
                PlatformMoveMemory(pOutBuffer + out + 3, e + 2, len);
                out += 3 + len;
            } else if (len > 4) {
                // The attributes go right behind those taken so far, ahead of any WSC element gathered since,
                // so that the joined element holds P2P attributes only.
                const ULONG add = len - 4;
                if (out + add > P2P_CONCAT_BUF_LEN) continue;
                const ULONG end = joinedAt + 3 + joinedBody;
                // Opens a gap by moving the tail from its last byte down, as source and target can
                // overlap. With a P2P body of 20 and a WSC element of 32 bytes behind it, out is
                // 55 and end is 23; ten more attribute bytes move 23..54 to 33..64 and go into
                // 23..32.
                for (ULONG i = out; i > end; --i) pOutBuffer[i - 1 + add] = pOutBuffer[i - 1];
                PlatformMoveMemory(pOutBuffer + end, e + 6, add);
                joinedBody += add;
                out += add;
            }
        }
    }
    // Without a P2P element the reported length stays 0, even if WSC elements were copied into the
    // buffer.
    if (!joined) return FALSE;
    pOutBuffer[joinedAt + 1] = static_cast<UCHAR>(joinedBody);
    pOutBuffer[joinedAt + 2] = static_cast<UCHAR>(joinedBody >> 8);
    *pOutLength = out;
    return TRUE;
}

// Accepts joined, ordinary P2P and WSC elements in one buffer and skips the rest. Outputs are
// written only when their attribute is found, so the caller must preset them to recognise absent
// values; one set of outputs is shared by all elements.
void P2pParseSubElmt(PADAPTER pAd, const UCHAR* pBuf, ULONG Length, UCHAR bTakeWscName, PUSHORT pDevPasswordId,
                     PUCHAR pGroupCap, PUCHAR pDeviceCap, PUCHAR pDeviceName, PUCHAR pDeviceNameLen, PUCHAR pDevAddr,
                     PUCHAR pInterfaceAddr, PUCHAR pGroupBssid, PUCHAR pGroupSsidLen, PUCHAR pGroupSsid,
                     PUSHORT pDevInfoConfigMethods, PUSHORT pWscConfigMethods, PUCHAR pPrimaryDevType,
                     PUCHAR pNumSecondaryDevTypes, PUCHAR pSecondaryDevTypes, PUCHAR pListenChannel, PUCHAR pOpChannel,
                     PUCHAR pChannelList, PUCHAR pGoIntent, PUCHAR pStatus, PUCHAR pInvitationFlags) {
    (void)pAd;
    if (pBuf == nullptr) return;
    SUB_ELMT_OUT o = {pDevPasswordId,
                      pGroupCap,
                      pDeviceCap,
                      pDeviceName,
                      pDeviceNameLen,
                      pDevAddr,
                      pInterfaceAddr,
                      pGroupBssid,
                      pGroupSsidLen,
                      pGroupSsid,
                      pDevInfoConfigMethods,
                      pWscConfigMethods,
                      pPrimaryDevType,
                      pNumSecondaryDevTypes,
                      pSecondaryDevTypes,
                      pListenChannel,
                      pOpChannel,
                      pChannelList,
                      pGoIntent,
                      pStatus,
                      pInvitationFlags,
                      false};
    // Every element is read only when it lies whole within the buffer. Elements after a joined element are
    // read too: the WSC element of a frame can follow its P2P elements.
    for (ULONG pos = 0; pos + 2 <= Length;) {
        const UCHAR* e = pBuf + pos;
        const ULONG room = Length - pos;
        // The joined form has to be recognised before stepping on: with a length of 300 (2C 01)
        // the element takes 303 bytes, while its first length byte alone would give 46 and land
        // among the attributes.
        const ULONG size = ElementSize(e, room);
        if (size > room) break;
        if (IsJoinedIe(e, size)) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P,
                     "P2pParseSubElmt for proprietary foramt.  AccuIeLen = %d.  .. \n", size);
            P2pWalkAttributes(e, size, TakeAttribute, &o);
        } else if (IsWscIe(e, size)) {
            // P2PParseWPSIE clears the name length at its start. Passing null pointers keeps a
            // name already taken from Device Info when the caller does not want the WSC name.
            const bool name = bTakeWscName == 1;
            P2PParseWPSIE(e, static_cast<USHORT>(size), pDevPasswordId, pWscConfigMethods, name ? pDeviceName : nullptr,
                          name ? pDeviceNameLen : nullptr, nullptr, nullptr, nullptr);
        } else if (IsP2pIe(e, size)) {
            P2pWalkAttributes(e, size, TakeAttribute, &o);
        }
        pos += size;
    }
}

// IeLen must be the size of this one element: the walk is bounded by it and not by the element's
// own length byte, so a larger value would read the following elements as attributes. The name
// length and type count are cleared even when FALSE is returned; the other outputs change only
// when found.
BOOLEAN P2PParseWPSIE(const UCHAR* pIe, USHORT IeLen, PUSHORT pDevPasswordId, PUSHORT pConfigMethods,
                      PUCHAR pDeviceName, PUCHAR pDeviceNameLen, PUCHAR pSelectedRegistrar, PUCHAR pNumRequestedTypes,
                      PUCHAR pRequestedTypes) {
    if (pDeviceNameLen != nullptr) *pDeviceNameLen = 0;
    if (pNumRequestedTypes != nullptr) *pNumRequestedTypes = 0;
    if (pIe == nullptr || IeLen < 6) return FALSE;
    if (pIe[0] != IE_P2P_VENDOR || !HasOui(pIe + 2, P2P_WSC_OUI)) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "%s: not a WSC element %x %x %x %x %x %x\n", __func__, pIe[0],
                 pIe[1], pIe[2], pIe[3], pIe[4], pIe[5]);
        return FALSE;
    }
    for (ULONG p = 6; p + 4 <= IeLen;) {
        const USHORT type = Be16(pIe + p);
        const ULONG len = Be16(pIe + p + 2);
        // A foreign type ends the walk but not the call: what was read before it stays and the
        // result is TRUE. An attribute running past the element does the same.
        if ((type >> 8) != 0x10) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "%s --> Invaild IE 0x%04x !!! EXIT !!!\n", __func__, type);
            break;
        }
        if (p + 4 + len > IeLen) break;
        const UCHAR* v = pIe + p + 4;
        switch (type) {
            case kWscConfigMethods:
                if (len >= 2 && pConfigMethods != nullptr) *pConfigMethods = Be16(v);
                break;
            case kWscDeviceName: {
                // The name length never claims more bytes than the name output holds.
                const ULONG n = len < kMaxName ? len : kMaxName;
                if (pDeviceName != nullptr) PlatformMoveMemory(pDeviceName, v, n);
                if (pDeviceNameLen != nullptr) *pDeviceNameLen = static_cast<UCHAR>(n);
                break;
            }
            case kWscDevicePasswordId:
                if (len >= 2 && pDevPasswordId != nullptr) *pDevPasswordId = Be16(v);
                break;
            case kWscSelectedRegistrar:
                if (len >= 1 && pSelectedRegistrar != nullptr) *pSelectedRegistrar = v[0];
                break;
            case kWscPrimaryDeviceType:
                // pNumRequestedTypes chooses the meaning of pRequestedTypes. When it is null, the
                // buffer receives the one primary type; otherwise it collects the requested types.
                if (pNumRequestedTypes == nullptr && len == 8 && pRequestedTypes != nullptr)
                    PlatformMoveMemory(pRequestedTypes, v, 8);
                break;
            case kWscRequestedDeviceType:
                // The count is both the next free place and the limit: the third type goes to
                // offset 16, and types after the fifth are ignored, which bounds the buffer at 40
                // bytes.
                if (pNumRequestedTypes != nullptr && pRequestedTypes != nullptr && len == 8 &&
                    *pNumRequestedTypes < P2P_MAX_REQ_DEV_TYPES) {
                    PlatformMoveMemory(pRequestedTypes + 8 * *pNumRequestedTypes, v, 8);
                    ++*pNumRequestedTypes;
                }
                break;
            default:
                break;
        }
        p += 4 + len;
    }
    return TRUE;
}

// Takes the elements as they stand in the frame, not the joined form, because it steps by the
// one-byte length. The counts run across all P2P elements and are written even for a null buffer;
// the other values are written only when found.
void P2pParseManageabilityIE(PADAPTER pAd, PPORT pPort, const UCHAR* pBuffer, ULONG Length, PUCHAR pChannelUsage,
                             PUCHAR pNumOtherAttributes, PUCHAR pTotalNumOfP2pAttribute, PUCHAR pManageability,
                             PUCHAR pMinorReason) {
    (void)pAd;
    MANAGEABILITY_OUT o = {0, 0, pManageability, pMinorReason};
    for (ULONG pos = 0; pBuffer != nullptr && pos + 2 <= Length && pos + 2 + pBuffer[pos + 1] <= Length;
         pos += 2 + pBuffer[pos + 1]) {
        const UCHAR* e = pBuffer + pos;
        const ULONG len = e[1];
        if (e[0] == kIeChannelUsage && len >= 3) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "IE_CHANNEL_USAGE  = %x %x %x [ch=]%x.  \n", e[0], e[1],
                     e[2], e[4]);
            if (pChannelUsage != nullptr) *pChannelUsage = e[4];
        } else if (e[0] == kIeCountry && len >= 6) {
            // The country goes straight into the port's configuration and not to an output, so a
            // call with a port has this effect even if the caller wants the counts alone.
            if (pPort != nullptr) PlatformMoveMemory(pPort->P2PCfg.P2pManagedParm.APCountry, e + 2, 6);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "IE_COUNTRY  = %x %x %x %x %x. %x %x %x  \n", e[0], e[1],
                     e[2], e[3], e[4], e[5], e[6], e[7]);
        } else if (IsP2pIe(e, 2 + len)) {
            P2pWalkAttributes(e, 2 + len, TakeManageability, &o);
        }
    }
    if (pNumOtherAttributes != nullptr) *pNumOtherAttributes = o.Other;
    if (pTotalNumOfP2pAttribute != nullptr) *pTotalNumOfP2pAttribute = o.Total;
}

// Renews the port's record of the access point from its beacon. The result is TRUE on all paths,
// so it does not tell whether the access point is managed.
BOOLEAN P2pCheckManagedApBeacon(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem, const UCHAR* pBssid,
                                const PEER_BEACON_FIELDS* pFields) {
    (void)pFields;
    // A message of exactly 36 bytes has no elements, and the upper bound keeps the parser within
    // the message buffer.
    if (Elem == nullptr || Elem->MsgLen <= kBeaconIeOffset || Elem->MsgLen > sizeof(Elem->Msg)) return TRUE;
    PPORT pPort = Elem->PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[Elem->PortNumber] : nullptr;
    if (pPort == nullptr) pPort = pAd->PortList[0];
    if (pPort == nullptr) return TRUE;
    auto& m = pPort->P2PCfg.P2pManagedParm;
    // A new join: what an access point said when it sent the station away is over.
    m.MinorReason = 0;
    // Stays in force when the beacon has no Channel Usage element, as the parser then leaves the
    // output alone.
    UCHAR channel = 1;
    UCHAR other = 0;
    UCHAR total = 0;
    UCHAR manageability = kManageabilityNone;
    // The null pointer for the minor reason keeps the beacon from setting MinorReason again right
    // after it was cleared above.
    P2pParseManageabilityIE(pAd, pPort, Elem->Msg + kBeaconIeOffset, Elem->MsgLen - kBeaconIeOffset, &channel, &other,
                            &total, &manageability, nullptr);
    // Reset before the test, so that a value from an earlier access point does not survive a
    // beacon without the attribute. APBssid and ChannelUsage, however, change only when a value is
    // present.
    m.APP2pManageability = kManageabilityNone;
    if (manageability != kManageabilityNone) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                 "SYNC - Receive desired BEACON with valid P2pManageability= %x\n", manageability);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "SYNC -NumOfOtherP2pAttri %d . Channel = %d. \n", other,
                 channel);
        PlatformMoveMemory(m.APBssid, pBssid, MAC_ADDR_LEN);
        m.ChannelUsage = channel;
        if ((manageability & 0x01) != 0 && other == 0)
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                     "SYNC -I am connecting to a Managed AP. Save this Bssid. %x %x %x \n", pBssid[3], pBssid[4],
                     pBssid[5]);
        m.APP2pManageability = manageability;
    }
    m.TotalNumOfP2pAttribute = total;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
             "SYNC - BEACON P2pManageability= %x. TotalNumOfP2pAttribute = %d. OtherP2pAttri = %d. \n",
             m.APP2pManageability, total, other);
    return TRUE;
}

// Returns the minor reason, 2 or 4, while CounterManagedDeauth is running, and 0 when nothing
// holds the station off. Reason 4 with a counter of 3 gives 4; with the counter at 0, or with
// reason 1, the result is 0. It also gives 0 when there is no Wi-Fi Direct device port or its
// discovery is disabled.
UCHAR P2pManagedApHoldOff(PADAPTER pAd, const PORT* pPort) {
    constexpr UCHAR kCrossConnect = 2;
    constexpr UCHAR kInfraManaged = 4;
    const PORT* pDev = pAd->pP2pCtrll != nullptr ? pAd->pP2pCtrll->pP2pDevicePort : nullptr;
    if (pPort == nullptr || pDev == nullptr || pDev->P2PCfg.P2PDiscoProvState == P2P_DISABLE) return 0;
    const UCHAR minor = pPort->P2PCfg.P2pManagedParm.MinorReason;
    if (minor != kCrossConnect && minor != kInfraManaged) return 0;
    return pPort->P2PCfg.P2pCounter.CounterManagedDeauth != 0 ? minor : 0;
}

BOOLEAN P2pParseGroupInfoAttribute(PADAPTER pAd, PPORT pPort, UCHAR GoIndex, const UCHAR* pBuffer, ULONG Length) {
    // Unusable arguments give TRUE, as the table was not cut. GoIndex is checked here because
    // TakeGroupClient later reads the owner's entry without another check.
    if (pBuffer == nullptr || pPort == nullptr || pAd->pP2pCtrll == nullptr || GoIndex >= MAX_P2P_GROUP_SIZE)
        return TRUE;
    GROUP_INFO_CTX c = {pAd, pPort, GoIndex, TRUE};
    for (ULONG pos = 0; pos + 2 <= Length;) {
        const UCHAR* e = pBuffer + pos;
        const ULONG room = Length - pos;
        const ULONG size = ElementSize(e, room);
        if (size > room) break;
        // Only the joined form is read: a Group Info attribute can be split over several P2P
        // elements, and its descriptors are whole only after P2pConcatP2pIE. That function
        // produces one joined element, so the loop ends with it.
        if (IsJoinedIe(e, size)) {
            P2pWalkAttributes(e, size, TakeGroupInfo, &c);
            break;
        }
        pos += size;
    }
    return c.Result;
}

// Expects the elements as received, with one-byte lengths, unlike P2pParseGroupInfoAttribute,
// which wants the joined form.
void P2pParseNoASubElmt(PADAPTER pAd, const UCHAR* pBuffer, ULONG Length, UCHAR Wcid) {
    PPORT pPort = pAd->PortList[0];
    PMAC_TAB_ENTRY pEntry = pPort != nullptr ? MacTabFindEntryByWcid(pPort, Wcid) : nullptr;
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "%s(), Line:%d, Mac Entry is NULL  Wcid = %d\n", __func__, __LINE__,
                 Wcid);
        return;
    }
    // An empty buffer says nothing about the group owner, so it changes nothing; the stopping
    // below is for elements that were really searched.
    if (pBuffer == nullptr || Length == 0) return;
    NOA_CTX c = {pAd, pPort, pEntry, Wcid, false};
    for (ULONG pos = 0; pos + 2 <= Length && pos + 2 + pBuffer[pos + 1] <= Length; pos += 2 + pBuffer[pos + 1]) {
        if (IsP2pIe(pBuffer + pos, 2u + pBuffer[pos + 1]))
            P2pWalkAttributes(pBuffer + pos, 2u + pBuffer[pos + 1], TakeNoA, &c);
    }
    // From here on the group owner has announced no absence, and whatever was followed until now
    // has to end.
    if (c.Seen) return;
    P2P_CFG& cfg = pPort->P2PCfg;
    if ((cfg.CTWindows & kCtWindowsOppPs) != 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Beacon and no NoA Attribute! \n");
        P2pStopOpPS(pAd, pPort);
    }
    if (pEntry->P2pInfo.bNoAActive != 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Beacon and no NoA Attribute!Stop active NoA \n");
        P2pStopNoA(pAd, pEntry);
    }
    // Cleared whether or not something was stopped above, so that the port does not go on treating
    // the group owner as absent.
    cfg.bInAbsence = 0;
    cfg.bPreAbsence = 0;
}
