// The one writer of P2P attributes, the Group Info attribute of a group owner, the Channel List entries and
// the header of the P2P public action frames. Runs in the caller's context; allocates nothing, takes no lock.
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/linkext/linkext.h"
#include "driver/p2p/p2p_ie.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace.h"

namespace {

// Encodes P2P attributes into buffers the caller owns, each as an ID byte, a two-byte
// little-endian length and a body, and reports the bytes used so the caller can place the next one
// behind it. InsertP2PSubelmtTlv picks the body by ID, with the helpers filling the longer ones,
// and writes the header last, once the length is known. InsertP2PGroupInfoTlv does the same from
// the client table under a size limit. Both clear ahead of their output, so a frame has to be
// built front to back, starting with P2PMakePublicActionHeader.
constexpr UCHAR kCountryString[3] = {'G', 'L', 0x04};
constexpr USHORT kWscDeviceName = 0x1011;
constexpr UCHAR kMaxSecondaryTypes = 4;
constexpr ULONG kMaxNameLen = 32;
constexpr USHORT kExtListenPeriodMs = 1000;
constexpr USHORT kExtListenIntervalMs = 4000;
constexpr UCHAR kClientDiscoverableFlag = 0x04;
constexpr ULONG kClientOperating = 33;  // P2pClientState of a client in the running group

// Also bounds the SSID in the Group ID attribute, whose limit is 32 bytes as well.
ULONG ClampName(ULONG Length) { return Length > kMaxNameLen ? kMaxNameLen : Length; }

// Writes the attribute header; the body follows at pOut + 3.
void PutHeader(PUCHAR pOut, UCHAR Id, ULONG BodyLength) {
    // The high length byte is fixed at zero, so the header is right only for bodies of up to 255
    // bytes.
    pOut[0] = Id;
    pOut[1] = static_cast<UCHAR>(BodyLength);
    pOut[2] = 0;
}

// Country string, operating class and channel: the body of Listen Channel and Operating Channel.
void PutChannel(PUCHAR pBody, UCHAR Channel) {
    // Fills exactly five bytes; channel 6 gives 'G', 'L', 0x04, 81, 6.
    PlatformMoveMemory(pBody, kCountryString, sizeof(kCountryString));
    pBody[3] = P2pChannelToRegClass(Channel, 4);
    pBody[4] = Channel;
}

bool AllZero(const UCHAR* p, ULONG n) {
    for (ULONG i = 0; i < n; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

// The primary device type this device announces in its Device Info attribute: the one of its WPS device
// information, as its WSC element announces it (the registrar's block while the Wi-Fi Direct port owns a
// group, the enrollee's otherwise). Registration data cleared for no role holds none: the Wi-Fi Direct
// default then.
const UCHAR* OwnPrimaryDeviceType(PADAPTER pAd, PPORT pPort) {
    const UCHAR n = pPort->P2PCfg.PortNumber;
    // The bound check keeps the port number from indexing past PortList. An out-of-range number or
    // an empty slot leaves pRun null, which selects the enrollee block.
    const PORT* pRun = n < MAX_NUM_OF_PORTS ? pAd->PortList[n] : nullptr;
    const REG_DATA& r = pPort->WscControl.RegData;
    const UCHAR* pType = pRun != nullptr && pRun->PortSubtype == PORTSUBTYPE_P2PGO ? r.RegistrarInfo.PriDeviceType
                                                                                   : r.EnrolleeInfo.PriDeviceType;
    return AllZero(pType, 8) ? pPort->P2PCfg.PriDeviceType : pType;
}

// Returns the body length, 21 fixed bytes plus the clamped name, so a five-character name gives
// 26. The address comes from the caller, everything else from the port's configuration.
ULONG PutDeviceInfo(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr, PUCHAR pBody) {
    const P2P_CFG& cfg = pPort->P2PCfg;
    const ULONG nameLen = ClampName(cfg.DeviceNameLen);
    PlatformMoveMemory(pBody, pAddr, MAC_ADDR_LEN);
    pBody[6] = static_cast<UCHAR>(cfg.ConfigMethod >> 8);
    pBody[7] = static_cast<UCHAR>(cfg.ConfigMethod);
    PlatformMoveMemory(pBody + 8, OwnPrimaryDeviceType(pAd, pPort), 8);
    pBody[16] = 0;  // no secondary device types
    // The name is a nested WPS attribute, so its type and length go high byte first, unlike the
    // length in the P2P attribute header.
    pBody[17] = static_cast<UCHAR>(kWscDeviceName >> 8);
    pBody[18] = static_cast<UCHAR>(kWscDeviceName);
    pBody[19] = 0;
    pBody[20] = static_cast<UCHAR>(nameLen);
    PlatformMoveMemory(pBody + 21, cfg.DeviceName, nameLen);
    return 21 + nameLen;
}

}  // namespace

// The tests run upwards and each relies on the earlier ones having taken the lower channels: 6
// gives 81, 36 gives 115, 52 gives 118, 100 gives 121, 149 falls through to 124, and 165 is caught
// just before that. TableSelector has no effect on the result.
UCHAR P2pChannelToRegClass(UCHAR Channel, UCHAR TableSelector) {
    (void)TableSelector;
    if (Channel <= 13) return 81;
    if (Channel == 14) return 82;
    if (Channel <= 48) return 115;
    if (Channel <= 64) return 118;
    if (Channel <= 140) return 121;
    if (Channel == 165 || Channel == 169) return 125;
    return 124;
}

// Groups neighbouring channels of one class into runs of class, count and channels. Channels 1, 6,
// 11, 36, 40 become 81, 3, 1, 6, 11, 115, 2, 36, 40, with a length of 9. Only neighbours are
// compared, so a class that returns later in the list opens a second run. An empty list reports
// length 2 with a zero count.
void P2pBuildChannelList(PADAPTER pAd, PPORT pPort, const UCHAR* pInBuffer, PULONG pLength, PUCHAR pOutBuffer) {
    (void)pPort;
    (void)pInBuffer;
    ULONG countPos = 1;
    ULONG write = 2;
    UCHAR count = 0;
    UCHAR current = 0;
    const ULONG num = pAd->HwCfg.ChannelListNum < MAX_NUM_OF_CHANNELS ? pAd->HwCfg.ChannelListNum : MAX_NUM_OF_CHANNELS;
    for (ULONG i = 0; i < num; ++i) {
        const UCHAR channel = pAd->HwCfg.ChannelList[i].Channel;
        const UCHAR cls = P2pChannelToRegClass(channel, 1);
        if (i == 0) {
            pOutBuffer[0] = cls;
            current = cls;
        } else if (cls != current) {
            pOutBuffer[write] = cls;
            // The finished run's count goes into its reserved slot before countPos moves on to the
            // slot of the new run.
            pOutBuffer[countPos] = count;
            countPos = write + 1;
            count = 0;
            write += 2;
            current = cls;
        }
        pOutBuffer[write++] = channel;
        ++count;
    }
    // The last run has no class change after it to store its count, so that happens here.
    pOutBuffer[countPos] = count;
    *pLength = write;
}

ULONG InsertP2PSubelmtTlv(PADAPTER pAd, PPORT pPort, UCHAR SubId, const UCHAR* pInBuffer, PUCHAR pOutBuffer) {
    // The clear spans P2P_ATTR_CLEAR_LEN bytes however short the attribute is. The caller must
    // have that much room from pOutBuffer on, and anything already written there is lost.
    PlatformZeroMemory(pOutBuffer, P2P_ATTR_CLEAR_LEN);
    PUCHAR body = pOutBuffer + 3;
    ULONG len = 0;
    switch (SubId) {
        case SUBID_P2P_STATUS:
        case SUBID_P2P_OWNER_INTENT:
        case SUBID_P2P_INVITE_FLAG:
            body[0] = pInBuffer[0];
            len = 1;
            break;
        case SUBID_P2P_CAP:
        case SUBID_P2P_CONFIG_TIMEOUT:
            body[0] = pInBuffer[0];
            body[1] = pInBuffer[1];
            len = 2;
            break;
        case SUBID_P2P_DEVICE_ID:
        case SUBID_P2P_GROUP_BSSID:
        case SUBID_P2P_INTERFACE_ADDR:
            PlatformMoveMemory(body, pInBuffer, MAC_ADDR_LEN);
            len = MAC_ADDR_LEN;
            break;
        case SUBID_P2P_LISTEN_CHANNEL:
        case SUBID_P2P_OP_CHANNEL:
            PutChannel(body, pInBuffer[0]);
            len = 5;
            break;
        case SUBID_P2P_EXT_LISTEN_TIMING:
            // Both times go low byte first: 1000 is 0x03E8 and is sent as E8 03, 4000 is 0x0FA0
            // and is sent as A0 0F.
            body[0] = static_cast<UCHAR>(kExtListenPeriodMs);
            body[1] = static_cast<UCHAR>(kExtListenPeriodMs >> 8);
            body[2] = static_cast<UCHAR>(kExtListenIntervalMs);
            body[3] = static_cast<UCHAR>(kExtListenIntervalMs >> 8);
            len = 4;
            break;
        case SUBID_P2P_CHANNEL_LIST: {
            PlatformMoveMemory(body, kCountryString, sizeof(kCountryString));
            ULONG k = 0;
            P2pBuildChannelList(pAd, pPort, pInBuffer, &k, body + 3);
            len = 3 + k;
            break;
        }
        case SUBID_P2P_DEVICE_INFO:
            len = PutDeviceInfo(pAd, pPort, pInBuffer, body);
            break;
        case SUBID_P2P_GROUP_ID: {
            const ULONG ssidLen = ClampName(pPort->P2PCfg.SsidLength);
            PlatformMoveMemory(body, pInBuffer, MAC_ADDR_LEN);
            PlatformMoveMemory(body + MAC_ADDR_LEN, pPort->P2PCfg.SSID, ssidLen);
            len = MAC_ADDR_LEN + ssidLen;
            break;
        }
        case SUBID_P2P_INTERFACE:
            // The device address and the single listed interface address are both taken from
            // pInBuffer: 6 + 1 + 6 = 13 bytes.
            PlatformMoveMemory(body, pInBuffer, MAC_ADDR_LEN);
            body[6] = 1;
            PlatformMoveMemory(body + 7, pInBuffer, MAC_ADDR_LEN);
            len = 13;
            break;
        default:
            // Minor Reason, Manageability, Notice of Absence and Group Info come from their own writers;
            // unknown IDs add nothing.
            pOutBuffer[0] = SubId;
            pOutBuffer[1] = 0;
            // Zero leaves the caller's write position where it was, so the next attribute replaces
            // this ID.
            return 0;
    }
    PutHeader(pOutBuffer, SubId, len);
    return 3 + len;
}

ULONG InsertP2PGroupInfoTlv(PADAPTER pAd, PUCHAR pOutBuffer, ULONG MaxLen) {
    if (MaxLen < 3) return 0;
    // The smaller of the caller's room and the largest attribute bounds both the clear and the
    // descriptors, so nothing is written past MaxLen.
    const ULONG clear = MaxLen < 3 + P2P_ATTR_MAX_BODY ? MaxLen : 3 + P2P_ATTR_MAX_BODY;
    PlatformZeroMemory(pOutBuffer, clear);
    const ULONG room = clear - 3;  // the body this attribute may take
    ULONG body = 0;
    PPORT pPort0 = pAd->PortList[0];
    for (PMAC_TAB_ENTRY e = pPort0 != nullptr ? pPort0->MacTab.MacTabList.Head : nullptr; e != nullptr; e = e->Next) {
        const MAC_TAB_P2P_INFO& info = e->P2pInfo;
        if (e->ValidAsCLI == 0 || e->ValidAsP2P == 0 || info.P2pClientState != kClientOperating) continue;
        const ULONG s = info.NumSecondaryType < kMaxSecondaryTypes ? info.NumSecondaryType : kMaxSecondaryTypes;
        const ULONG nameLen = ClampName(info.DeviceNameLen);
        // The 29 fixed bytes are 25 up to and including the secondary type count and 4 for the
        // name's type and length. One secondary type and a ten-byte name give 29 + 8 + 10 = 47.
        const ULONG size = 29 + 8 * s + nameLen;
        // A descriptor goes in whole or not at all. The walk continues after a skip because a
        // later client with a shorter name may still fit.
        if (body + size > room) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "Group Info: client %02x:%02x:%02x:%02x:%02x:%02x left out\n",
                     info.DevAddr[0], info.DevAddr[1], info.DevAddr[2], info.DevAddr[3], info.DevAddr[4],
                     info.DevAddr[5]);
            continue;
        }
        PUCHAR d = pOutBuffer + 3 + body;
        // The descriptor length does not count its own byte, so a 47-byte descriptor carries 46.
        d[0] = static_cast<UCHAR>(size - 1);
        PlatformMoveMemory(d + 1, info.DevAddr, MAC_ADDR_LEN);
        PlatformMoveMemory(d + 7, info.InterfaceAddr, MAC_ADDR_LEN);
        d[13] = info.DevCap;
        // The flag can only add the discoverability bit; one already present in DevCap stays.
        if ((info.P2pFlag & kClientDiscoverableFlag) != 0) d[13] |= DEVCAP_CLIENT_DISCOVER;
        // Config methods big-endian, as in Device Info: what every peer reads.
        d[14] = static_cast<UCHAR>(info.ConfigMethod >> 8);
        d[15] = static_cast<UCHAR>(info.ConfigMethod);
        PlatformMoveMemory(d + 16, info.PrimaryDevType, 8);
        d[24] = static_cast<UCHAR>(s);
        PlatformMoveMemory(d + 25, info.SecondaryDevType, 8 * s);
        PUCHAR name = d + 25 + 8 * s;
        name[0] = static_cast<UCHAR>(kWscDeviceName >> 8);
        name[1] = static_cast<UCHAR>(kWscDeviceName);
        name[2] = 0;
        name[3] = static_cast<UCHAR>(nameLen);
        PlatformMoveMemory(name + 4, info.DeviceName, nameLen);
        body += size;
    }
    // With no matching client this is a header with an empty body, and the return value is 3, not
    // 0.
    PutHeader(pOutBuffer, SUBID_P2P_GROUP_INFO, body);
    return 3 + body;
}

void P2PMakePublicActionHeader(PADAPTER pAd, PPORT pPort, const UCHAR* pPeer, UCHAR Token, PUCHAR pOutBuffer,
                               PULONG pLength) {
    ActionFrameHeaderInit(pAd, pPort, pOutBuffer, pPeer, pPeer);
    pOutBuffer[24] = 4;  // public action
    pOutBuffer[25] = 9;  // vendor specific
    PlatformMoveMemory(pOutBuffer + 26, P2P_OUI, sizeof(P2P_OUI));
    // The subtype starts out as GO Negotiation Confirm; a frame of another kind needs this byte
    // overwritten after the call.
    pOutBuffer[P2P_ACTION_SUBTYPE_OFFSET] = GO_NEGOCIATION_CONFIRM;
    pOutBuffer[P2P_ACTION_TOKEN_OFFSET] = Token;
    // Only the element ID and OUI are set here. The element's length depends on the attributes
    // that follow, so it has to be filled in once they are written.
    pOutBuffer[P2P_ACTION_IE_OFFSET] = IE_P2P_VENDOR;
    PlatformMoveMemory(pOutBuffer + 34, P2P_OUI, sizeof(P2P_OUI));
    *pLength = P2P_ACTION_ATTR_OFFSET;
}
