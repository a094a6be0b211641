// The P2P attributes, the P2P element and the Notice of Absence element as the driver writes them: byte
// by byte against the attribute layouts of the Wi-Fi P2P format written out here, and dissected by tshark
// from a radiotap pcap (skipped where tshark is missing).
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "sim/air/pcap_writer.h"
#include "tests/p2p/p2p_ie_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace kxtest {
namespace test_p2p_ie {

// Stands for the other device: its bytes fill the address-valued attributes below, and it receives
// the probe responses that MgmtFrame builds. It differs from kP2pOwnAddr (02 00 4C 00 00 01) in
// bytes 1, 2 and 5, so a swap of own and peer address shows in a byte comparison.
const UCHAR kPeer[6] = {0x02, 0xB0, 0x00, 0x00, 0x00, 0x09};

// Every frame the tests built, for the tshark case at the end.
struct BuiltFrame {
    // The key by which the tshark case looks a frame up. The text there must match this one
    // exactly, or the lookup yields "(not built)".
    std::string name;
    P2pBytes frame;
};
// Filled as a side effect of the tests, in the order they run. The position matters: entry i is
// frame i + 1 in the pcap, and the frames named in the tshark case have to be built in the same
// process.
std::vector<BuiltFrame> g_frames;

P2pBytes Cat(std::initializer_list<P2pBytes> parts) {
    P2pBytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A probe request or probe response carrying `ies`.
P2pBytes MgmtFrame(UCHAR subtype, const UCHAR* own, const P2pBytes& ies) {
    // The subtype sits in the upper four bits of frame control and the management type bits below
    // it are 0: subtype 4 gives 0x40 (probe request), 5 gives 0x50 (probe response). The zeros are
    // the flags and the two duration bytes.
    P2pBytes f = {static_cast<UCHAR>(subtype << 4), 0, 0, 0};
    const UCHAR bcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Receiver, transmitter and BSSID follow in that order. A probe request goes to broadcast in
    // both the first and the third place; a response goes to kPeer and names the sender as BSSID.
    f.insert(f.end(), subtype == 4 ? bcast : kPeer, (subtype == 4 ? bcast : kPeer) + 6);
    f.insert(f.end(), own, own + 6);
    f.insert(f.end(), subtype == 4 ? bcast : own, (subtype == 4 ? bcast : own) + 6);
    // Sequence control 0x0010, low byte first: fragment 0, sequence number 1. It completes the
    // 24-byte header (4 + 3 * 6 + 2).
    f.push_back(0x10);
    f.push_back(0x00);
    // A probe response has 12 fixed bytes before its elements, a probe request has none. Without
    // this branch a dissector would read the SSID element as the timestamp.
    if (subtype == 5) {
        f.insert(f.end(), 8, 0);                      // timestamp
        f.insert(f.end(), {0x64, 0x00, 0x11, 0x04});  // beacon interval, capability
    }
    const P2pBytes ssid = {0, 7, 'D', 'I', 'R', 'E', 'C', 'T', '-'};
    f.insert(f.end(), ssid.begin(), ssid.end());
    // Supported rates in units of 500 kbit/s, with the top bit marking a basic rate: 0x8C is 6
    // Mbit/s basic, 0x12 is 9, 0x98 is 12 basic and 0x24 is 18.
    f.insert(f.end(), {1, 4, 0x8C, 0x12, 0x98, 0x24});
    f.insert(f.end(), ies.begin(), ies.end());
    return f;
}

class P2pAttrBytes : public P2pIeFixture {};

// Each row asks the driver for one attribute and compares the whole result, so the ID, the
// little-endian length and the body are checked together, as is the absence of trailing bytes.
TEST_F(P2pAttrBytes, EachAttributeHasTheP2pLayout) {
    SetName("kx-p2p");
    // The name and the SSID have to be in place before the table runs, because Device Info and
    // Group ID take them from the port and get just an address through `value`. They set the
    // lengths: 21 + 6 = 27 for Device Info, 6 + 9 = 15 for Group ID.
    std::memcpy(pPort->P2PCfg.SSID, "DIRECT-kx", 9);
    pPort->P2PCfg.SsidLength = 9;
    const UCHAR one = 0x0F;
    const UCHAR two[2] = {0x25, 0x0A};
    const UCHAR six = 6;
    const UCHAR ch36 = 36;
    const UCHAR ch149 = 149;
    // A null `value` marks an attribute built without caller input, and an empty `want` means that
    // nothing may be written, not even a header. The Channel List length shows how a body adds up:
    // 3 country bytes, 2 + 11 for class 81 and 2 + 4 for class 115 make 22.
    struct Case {
        const char* name;
        UCHAR id;
        const UCHAR* value;
        P2pBytes want;
    } cases[] = {
        {"Status", 0, &one, {0, 1, 0, 0x0F}},
        {"Capability", 2, two, {2, 2, 0, 0x25, 0x0A}},
        {"Device ID", 3, kPeer, {3, 6, 0, 0x02, 0xB0, 0, 0, 0, 9}},
        {"GO Intent", 4, &one, {4, 1, 0, 0x0F}},
        {"Configuration Timeout", 5, two, {5, 2, 0, 0x25, 0x0A}},
        {"Listen Channel 6", 6, &six, {6, 5, 0, 'G', 'L', 4, 81, 6}},
        {"Group BSSID", 7, kPeer, {7, 6, 0, 0x02, 0xB0, 0, 0, 0, 9}},
        {"Extended Listen Timing", 8, nullptr, {8, 4, 0, 0xE8, 0x03, 0xA0, 0x0F}},
        {"Intended Interface Address", 9, kPeer, {9, 6, 0, 0x02, 0xB0, 0, 0, 0, 9}},
        {"Channel List 1-11, 36-48", 11, nullptr, {11, 22, 0, 'G', 'L', 4,  81,  11, 1,  2,  3,  4, 5,
                                                   6,  7,  8, 9,   10,  11, 115, 4,  36, 40, 44, 48}},
        {"Device Info", 13, kP2pOwnAddr, {13,   27, 0, 0x02, 0x00, 0x4C, 0,    0, 1, 0x01, 0x88, 0,   1,   0,   0x50,
                                          0xF2, 4,  0, 1,    0,    0x10, 0x11, 0, 6, 'k',  'x',  '-', 'p', '2', 'p'}},
        {"Group ID", 15, kPeer, {15, 15, 0, 0x02, 0xB0, 0, 0, 0, 9, 'D', 'I', 'R', 'E', 'C', 'T', '-', 'k', 'x'}},
        {"P2P Interface", 16, kPeer, {16, 13, 0, 0x02, 0xB0, 0, 0, 0, 9, 1, 0x02, 0xB0, 0, 0, 0, 9}},
        {"Operating Channel 36", 17, &ch36, {17, 5, 0, 'G', 'L', 4, 115, 36}},
        {"Operating Channel 149", 17, &ch149, {17, 5, 0, 'G', 'L', 4, 124, 149}},
        {"Invitation Flags", 18, &one, {18, 1, 0, 0x0F}},
        // Minor Reason, Manageability, Notice of Absence and Group Info come from other writers; unknown IDs
        // add nothing.
        {"Minor Reason", 1, &one, {}},
        {"Manageability", 10, &one, {}},
        {"Notice of Absence", 12, &one, {}},
        {"Group Info", 14, &one, {}},
        {"ID 19", 19, &one, {}},
        {"ID 221", 221, &one, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT rather than ASSERT, so that one wrong row does not hide the rows after it.
        EXPECT_EQ(Attr(c.id, c.value), c.want);
    }
}

TEST_F(P2pAttrBytes, DeviceInfoWithAnEmptyNameEndsWithAnEmptyNameAttribute) {
    SetName("");
    const P2pBytes a = Attr(SUBID_P2P_DEVICE_INFO, kP2pOwnAddr);
    // 21 bytes remain without a name: address 6, config methods 2, primary type 8, secondary type
    // count 1, and 4 for the header of the name attribute. The check is fatal because the slice at
    // the end needs those bytes.
    ASSERT_EQ(a.size(), 3u + 21);
    EXPECT_EQ(a[1], 21);
    EXPECT_EQ(P2pBytes(a.end() - 4, a.end()), (P2pBytes{0x10, 0x11, 0x00, 0x00}));
    // Attr returns a bare attribute, so the element header is put in front here. Its length byte
    // counts the OUI, the type and the attribute: 4 + 24 = 28.
    g_frames.push_back(
        {"probe response, Device Info with an empty name",
         MgmtFrame(5, kP2pOwnAddr, Cat({{221, static_cast<UCHAR>(4 + a.size()), 0x50, 0x6F, 0x9A, 9}, a}))});
}

// Neighbouring channels of one operating class share an entry of class, count and channel numbers.
// For 12, 13, 14 the class changes from 81 to 82 at 14, which gives 81, 2, 12, 13 and then 82, 1,
// 14.
TEST_F(P2pAttrBytes, ChannelListEntriesFollowTheAdapterList) {
    struct Case {
        std::vector<UCHAR> channels;
        P2pBytes entries;
    } cases[] = {
        {{}, {0, 0}},  // one entry of class 0 without channels
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 36, 40, 44, 48},
         {81, 11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 115, 4, 36, 40, 44, 48}},
        {{12, 13, 14}, {81, 2, 12, 13, 82, 1, 14}},
        // A class that comes back opens a second entry.
        {{1, 36, 2}, {81, 1, 1, 115, 1, 36, 81, 1, 2}},
        {{52, 100, 140, 149, 165}, {118, 1, 52, 121, 2, 100, 140, 124, 1, 149, 125, 1, 165}},
    };
    for (const Case& c : cases) {
        SetChannels(c.channels);
        const P2pBytes a = Attr(SUBID_P2P_CHANNEL_LIST, nullptr);
        // The entries start at offset 6, after the ID, two length bytes and three country bytes.
        // An empty adapter list still reaches 8 bytes through its 0, 0 entry.
        ASSERT_GE(a.size(), 6u);
        EXPECT_EQ(a[1], 3 + c.entries.size());
        EXPECT_EQ(P2pBytes(a.begin() + 6, a.end()), c.entries);
    }
}

// The pairs sit on both sides of the places where the class changes, and include numbers that are
// no usual channel, such as 0 and 255. Channels 165 and 169 are single exceptions: 164, 166 and
// 170 around them give 124.
TEST_F(P2pAttrBytes, OperatingClassOfEveryChannelRange) {
    const std::pair<UCHAR, UCHAR> cases[] = {{0, 81},    {1, 81},    {12, 81},   {13, 81},   {14, 82},
                                             {15, 115},  {36, 115},  {48, 115},  {49, 118},  {64, 118},
                                             {65, 121},  {140, 121}, {141, 124}, {149, 124}, {164, 124},
                                             {165, 125}, {166, 124}, {169, 125}, {170, 124}, {255, 124}};
    for (auto [channel, cls] : cases) {
        // The class must be the same whether the second argument is 4 or 1. The cast makes a
        // failure print the channel as a number, since a UCHAR would print as a character.
        EXPECT_EQ(P2pChannelToRegClass(channel, 4), cls) << int(channel);
        EXPECT_EQ(P2pChannelToRegClass(channel, 1), cls) << int(channel);
    }
}

TEST_F(P2pAttrBytes, PublicActionHeaderOfAConfirmation) {
    // The 0xEE fill makes a byte that the header writer left alone differ from a zero it wrote.
    P2pBytes f(64, 0xEE);
    ULONG len = 0;
    P2PMakePublicActionHeader(pAd, pPort, kPeer, 0x5A, f.data(), &len);
    // 38 bytes: the 24-byte MAC header, 8 for category, action, OUI, type, subtype and dialog
    // token, then the 6-byte start of a P2P element.
    ASSERT_EQ(len, 38u);
    const P2pBytes want = {0xD0, 0, 0, 0, 0x02, 0xB0, 0, 0, 0, 9,    0x02, 0x00, 0x4C, 0, 0,    1,  0x02,
                           0xB0, 0, 0, 0, 9,    0,    0, 4, 9, 0x50, 0x6F, 0x9A, 9,    2, 0x5A, 221};
    // The comparison stops before offset 33 and resumes at 34. That byte is the element's length,
    // which is known only once the attributes are there; it is filled in below.
    EXPECT_EQ(P2pBytes(f.begin(), f.begin() + 33), want);
    EXPECT_EQ(P2pBytes(f.begin() + 34, f.begin() + 38), (P2pBytes{0x50, 0x6F, 0x9A, 9}));
    // A confirmation as its sender completes it: Status, Capability, Operating Channel, Channel List, Group ID.
    std::memcpy(pPort->P2PCfg.SSID, "DIRECT-kx", 9);
    pPort->P2PCfg.SsidLength = 9;
    // Drops the filler behind the header, so that the attributes appended below follow directly on
    // the OUI and type.
    f.resize(len);
    const UCHAR status = 0;
    const UCHAR cap[2] = {0x25, 0x0B};
    const UCHAR ch = 6;
    const P2pBytes attrs =
        Cat({Attr(SUBID_P2P_STATUS, &status), Attr(SUBID_P2P_CAP, cap), Attr(SUBID_P2P_OP_CHANNEL, &ch),
             Attr(SUBID_P2P_CHANNEL_LIST, nullptr), Attr(SUBID_P2P_GROUP_ID, kP2pOwnAddr)});
    // The attributes take 4 + 5 + 8 + 25 + 18 = 60 bytes with the fixture's channel list, so the
    // length byte becomes 64. It has to cover exactly what is appended next, or the dissection
    // goes wrong.
    f[33] = static_cast<UCHAR>(4 + attrs.size());
    f.insert(f.end(), attrs.begin(), attrs.end());
    g_frames.push_back({"GO Negotiation Confirmation", f});
}

class P2pGroupInfoTlv : public P2pIeFixture {};

TEST_F(P2pGroupInfoTlv, WithoutOperatingClientsItIsEmpty) {
    // Clients that are not (yet) operating Wi-Fi Direct clients do not count.
    AddClient(1, "legacy")->ValidAsP2P = 0;
    // Each of the three clients misses a different condition, so a check dropped from the writer
    // lets one of them through and makes the result longer than 3 bytes.
    AddClient(2, "forming")->P2pInfo.P2pClientState = 29;
    AddClient(3, "left")->ValidAsCLI = 0;
    P2pBytes out(300, 0xEE);
    // With nobody to list, the attribute is still written, as a bare header of length 0.
    ASSERT_EQ(InsertP2PGroupInfoTlv(pAd, out.data(), 300), 3u);
    EXPECT_EQ(P2pBytes(out.begin(), out.begin() + 3), (P2pBytes{14, 0, 0}));
}

TEST_F(P2pGroupInfoTlv, ADescriptorCarriesAtMostFourSecondaryTypes) {
    // Six secondary types are asked for, two more than a descriptor may carry.
    MAC_TAB_ENTRY* e = AddClient(1, "phone", 6);
    e->P2pInfo.P2pFlag = 0x04;  // discoverable
    P2pBytes out(300, 0xEE);
    const ULONG n = InsertP2PGroupInfoTlv(pAd, out.data(), 300);
    // The length byte, 28 fixed bytes (two addresses 12, capability 1, config methods 2, primary
    // type 8, count 1, name header 4), four types of 8 and the 5 letters of the name: 66.
    const size_t desc = 1 + 28 + 8 * 4 + 5;
    ASSERT_EQ(n, 3 + desc);
    EXPECT_EQ(out[1], desc);
    // A descriptor's length byte does not count itself, so it reads 65 where the attribute length
    // reads 66.
    EXPECT_EQ(out[3], desc - 1);
    // The device address comes first and the interface address second; the fixture's D0 and C0
    // bytes tell them apart.
    EXPECT_EQ(P2pBytes(out.begin() + 4, out.begin() + 10), (P2pBytes{0x02, 0xD0, 0, 0, 0, 1}));
    EXPECT_EQ(P2pBytes(out.begin() + 10, out.begin() + 16), (P2pBytes{0x02, 0xC0, 0, 0, 0, 1}));
    EXPECT_EQ(out[16], 0x03);  // service discovery plus client discoverability
    EXPECT_EQ(out[17], 0x00);  // config methods big-endian, as in Device Info
    EXPECT_EQ(out[18], 0x80);
    EXPECT_EQ(out[27], 4);
    EXPECT_EQ(P2pBytes(out.begin() + 28 + 32, out.begin() + 3 + desc),
              (P2pBytes{0x10, 0x11, 0, 5, 'p', 'h', 'o', 'n', 'e'}));
}

TEST_F(P2pGroupInfoTlv, ClientsThatDoNotFitIn255BytesAreLeftOut) {
    // 12 clients of 4 secondary types and 32-byte names: 93 bytes each.
    for (UCHAR i = 1; i <= 12; ++i) ASSERT_NE(AddClient(i, std::string(32, 'a' + i), 4), nullptr);
    // Far more room than the clients that fit need, so the limit that takes effect is the 255
    // bytes and not the buffer.
    P2pBytes out(600, 0xEE);
    const ULONG n = InsertP2PGroupInfoTlv(pAd, out.data(), 600);
    // Two descriptors take 186 bytes and a third would make 279. The third is dropped whole, so
    // the high length byte stays 0.
    ASSERT_EQ(n, 3u + 2 * 93);
    EXPECT_EQ(out[1], 2 * 93);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[n], 0);  // cleared, not written
    // A smaller room takes fewer clients; below one descriptor none.
    EXPECT_EQ(InsertP2PGroupInfoTlv(pAd, out.data(), 3 + 93), 3u + 93);
    // One byte short of a descriptor leaves the empty attribute. With a room of 2 even the 3-byte
    // header does not fit, and the result is 0.
    EXPECT_EQ(InsertP2PGroupInfoTlv(pAd, out.data(), 3 + 92), 3u);
    EXPECT_EQ(InsertP2PGroupInfoTlv(pAd, out.data(), 2), 0u);
}

class P2pIeBuild : public P2pIeFixture {};

TEST_F(P2pIeBuild, AssociationResponseWithoutExtendedListenHasNoAttribute) {
    RunGroup(false);
    EXPECT_EQ(P2pIe(P2P_ROLE_GO, P2P_PACKET_ASSOC_RSP), (P2pBytes{221, 4, 0x50, 0x6F, 0x9A, 9}));
    // Extended listen timing needs both values, the adapter's bit 21 and a port below type 3.
    pPort->P2PCfg.ExtListenPeriod = 100;
    pPort->P2PCfg.ExtListenInterval = 1000;
    pAd->P2pControl = 1u << 21;
    // The port's values switch the attribute on but are not what it carries: the bytes are 0x03E8
    // = 1000 and 0x0FA0 = 4000, while the port holds 100 and 1000. The element length is 4 + 7 =
    // 11.
    EXPECT_EQ(P2pIe(P2P_ROLE_GO, P2P_PACKET_ASSOC_RSP),
              (P2pBytes{221, 11, 0x50, 0x6F, 0x9A, 9, 8, 4, 0, 0xE8, 0x03, 0xA0, 0x0F}));
}

TEST_F(P2pIeBuild, ProbeRequestCarriesCapabilityAndListenChannelOnly) {
    const P2pBytes ie = P2pIe(P2P_ROLE_DEVICE, P2P_PACKET_PROBE_REQ);
    // The length 17 is 4 for OUI and type, 5 for Capability and 8 for Listen Channel.
    EXPECT_EQ(ie, (P2pBytes{221, 17, 0x50, 0x6F, 0x9A, 9, 2, 2, 0, 0x25, 0x00, 6, 5, 0, 'G', 'L', 4, 81, 6}));
    g_frames.push_back({"probe request", MgmtFrame(4, kP2pOwnAddr, ie)});
    // With extended listen timing on the port, that attribute follows.
    pPort->CommonCfg.P2pControl = 1u << 21;
    const auto attrs = P2pAttrsOf(P2pIe(P2P_ROLE_DEVICE, P2P_PACKET_PROBE_REQ));
    ASSERT_EQ(attrs.size(), 3u);
    EXPECT_EQ(attrs[2].first, SUBID_P2P_EXT_LISTEN_TIMING);
}

TEST_F(P2pIeBuild, GoProbeResponseWithNoticeOfAbsenceCarriesTwoElements) {
    RunGroup(true);
    SetName("kx-go");
    const P2pBytes ie = P2pIe(P2P_ROLE_GO, P2P_PACKET_PROBE_RSP);
    // First: Capability, Device ID, Device Info, Group Info (no clients).
    const size_t first = 6 + 5 + 9 + (3 + 21 + 5) + 3;
    ASSERT_EQ(ie.size(), first + 24);
    const auto attrs = P2pAttrsOf(P2pBytes(ie.begin(), ie.begin() + first));
    ASSERT_EQ(attrs.size(), 4u);
    EXPECT_EQ(attrs[0], (std::pair<UCHAR, P2pBytes>{2, {0x25, 0x0B}}));
    EXPECT_EQ(attrs[1], (std::pair<UCHAR, P2pBytes>{3, {0x02, 0x00, 0x4C, 0, 0, 1}}));
    EXPECT_EQ(attrs[2].first, 13);
    EXPECT_EQ(attrs[3], (std::pair<UCHAR, P2pBytes>{14, {}}));
    // Second: the Notice of Absence, one descriptor.
    const P2pBytes noa = {221,  22,   0x50, 0x6F, 0x9A, 9,    12, 15, 0,    7,    0,    255,
                          0xA8, 0x61, 0,    0,    0,    0x90, 1,  0,  0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(P2pBytes(ie.begin() + first, ie.end()), noa);
    g_frames.push_back({"GO probe response with NoA", MgmtFrame(5, kP2pOwnAddr, ie)});
    // An owner serving a device that joins its group (WPS, then the four-way handshake) still announces it; a
    // device in a client's association does not.
    for (const ULONG state : {P2P_WPS_REGISTRA, P2P_GO_ASSOC_AUTH, P2P_I_AM_CLIENT_ASSOC_AUTH}) {
        SCOPED_TRACE(state);
        pPort->P2PCfg.P2PConnectState = state;
        const P2pBytes during = P2pIe(P2P_ROLE_GO, P2P_PACKET_PROBE_RSP);
        // The size is tested first because end() - 24 on a shorter element would point before its
        // start.
        const bool announced = during.size() >= noa.size() && P2pBytes(during.end() - 24, during.end()) == noa;
        EXPECT_EQ(announced, state != P2P_I_AM_CLIENT_ASSOC_AUTH);
    }
}

TEST_F(P2pIeBuild, OpportunisticPowerSaveWithoutScheduleGivesAnElevenByteElement) {
    RunGroup(false);
    // The top bit turns opportunistic power save on and the low seven bits hold the window of 10,
    // together 0x8A. With no schedule the attribute ends after that byte: a body of 2 and an
    // element length of 4 + 3 + 2 = 9.
    pPort->P2PCfg.CTWindows = 0x80 | 10;
    const P2pBytes ie = P2pIe(P2P_ROLE_GO, P2P_PACKET_PROBE_RSP);
    ASSERT_GE(ie.size(), 11u);
    EXPECT_EQ(P2pBytes(ie.end() - 11, ie.end()), (P2pBytes{221, 9, 0x50, 0x6F, 0x9A, 9, 12, 2, 0, 7, 0x8A}));
    g_frames.push_back({"GO probe response with opportunistic power save", MgmtFrame(5, kP2pOwnAddr, ie)});
    // A device that runs no group adds no absence element.
    pPort->P2PCfg.P2PConnectState = 13;
    pPort->PortSubtype = 0;
    EXPECT_FALSE(P2pAttrsOf(P2pIe(P2P_ROLE_DEVICE, P2P_PACKET_PROBE_RSP)).empty());
}

TEST_F(P2pIeBuild, ManagedAssociationRequestTakesNdisVersionIntoAccount) {
    P2P_CFG& cfg = pPort->P2PCfg;
    cfg.Capability = 0x21;
    cfg.GrpCap = 0x10;  // cross connection
    const UCHAR ap[6] = {0x02, 0xA0, 0, 0, 0, 1};
    // Both fields get the same address, so the manageability stored below belongs to the access
    // point being joined.
    std::memcpy(pPort->MlmeAux.Bssid, ap, 6);
    std::memcpy(cfg.P2pManagedParm.APBssid, ap, 6);
    cfg.P2pManagedParm.APP2pManageability = 0x01;  // device management, cross connection not permitted
    // The same port settings give different capabilities. For 0x6001E they go out unchanged; for
    // 0x60014 the device capability gains bit 0x08 (0x21 becomes 0x29) and the cross connection
    // bit 0x10 leaves the group capability.
    struct Case {
        ULONG ndis;
        UCHAR dev;
        UCHAR grp;
    } cases[] = {{0x6001E, 0x21, 0x10}, {0x60014, 0x29, 0x00}};
    for (const Case& c : cases) {
        pAd->pNicCfg->NdisVersion = c.ndis;
        const P2pBytes ie = P2pIe(P2P_ROLE_MANAGED_STA, P2P_PACKET_ASSOC_REQ);
        EXPECT_EQ(ie, (P2pBytes{221,  4 + 5 + 16, 0x50, 0x6F, 0x9A, 9, 2, 2,    0,    c.dev, c.grp, 16, 13, 0,
                                0x02, 0x00,       0x4C, 0,    0,    1, 1, 0x02, 0x00, 0x4C,  0,     0,  1}))
            << std::hex << c.ndis;
    }
    // Built after the loop, so it still runs under the last row's NdisVersion, 0x60014. The tshark
    // case relies on that when it expects 0x29; reordering the rows changes this frame.
    g_frames.push_back({"managed association request", [&] {
                            P2pBytes f = {0x00, 0, 0, 0};
                            f.insert(f.end(), ap, ap + 6);
                            f.insert(f.end(), kP2pOwnAddr, kP2pOwnAddr + 6);
                            f.insert(f.end(), ap, ap + 6);
                            // Sequence control, capability and a listen interval of 10 come before
                            // the elements, as an association request requires; then the SSID "ap"
                            // and one basic rate of 1 Mbit/s.
                            f.insert(f.end(), {0x20, 0, 0x11, 0x04, 0x0A, 0x00, 0, 2, 'a', 'p', 1, 1, 0x82});
                            const P2pBytes ie = P2pIe(P2P_ROLE_MANAGED_STA, P2P_PACKET_ASSOC_REQ);
                            f.insert(f.end(), ie.begin(), ie.end());
                            return f;
                        }()});
}

TEST_F(P2pIeBuild, AGroupOfManyClientsKeepsItsElementWithinOneLengthByte) {
    RunGroup(true);
    SetName(std::string(32, 'g'));
    // Names of 21 to 28 bytes and 0 to 4 secondary types give descriptors of mixed size. The first
    // two take 58 and 67 bytes, and the third needs 76. Everything before the descriptors takes 77
    // of the 255 bytes, which leaves 178, so the third no longer fits.
    for (UCHAR i = 1; i <= 8; ++i) ASSERT_NE(AddClient(i, std::string(20 + i, 'a' + i), i % 5), nullptr);
    const P2pBytes ie = P2pIe(P2P_ROLE_GO, P2P_PACKET_PROBE_RSP);
    ASSERT_GT(ie.size(), 24u);
    // The last 24 bytes are the separate Notice of Absence element that RunGroup(true) brings;
    // what precedes them must be one element of at most 2 + 255 bytes.
    const P2pBytes first(ie.begin(), ie.end() - 24);
    ASSERT_LE(first.size(), 257u);
    const auto attrs = P2pAttrsOf(first);
    ASSERT_EQ(attrs.size(), 4u);  // the element's length byte matches its attributes
    ASSERT_EQ(attrs[3].first, SUBID_P2P_GROUP_INFO);
    // Whole descriptors only, each of the length it announces.
    const P2pBytes& gi = attrs[3].second;
    EXPECT_FALSE(gi.empty());
    // Steps from length byte to length byte. It lands exactly on the end only if no descriptor was
    // cut off.
    size_t at = 0;
    while (at < gi.size()) at += 1 + gi[at];
    EXPECT_EQ(at, gi.size());
    EXPECT_EQ(ie[ie.size() - 24], 221);
    g_frames.push_back({"GO probe response, many clients", MgmtFrame(5, kP2pOwnAddr, ie)});
}

TEST_F(P2pIeBuild, WithoutAPortNothingCounts) {
    P2pBytes out(P2P_IE_BUILD_ROOM, 0xEE);
    // Preset to a value other than 0, so the check proves that the length is written and not just
    // left alone.
    ULONG n = 0xFFFF;
    P2pMakeP2pIE(pAd, nullptr, P2P_ROLE_DEVICE, P2P_PACKET_PROBE_REQ, out.data(), &n);
    EXPECT_EQ(n, 0u);
}

// Every frame the other tests built, written to one pcap: tshark dissects each one without a malformed
// packet or an expert warning, and reads the P2P attributes written above.
TEST_F(P2pIeBuild, ZzTsharkDissectsEveryFrame) {
    // GoogleTest runs the tests of a suite in the order they are defined, so this one stays last
    // in the file. Filtered to run alone, it finds no frames and skips.
    if (g_frames.empty()) GTEST_SKIP() << "run with the other tests";
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string path = ::testing::TempDir() + "p2p_ie_" + std::to_string(getpid()) + ".pcap";
    {
        // The writer lives in this block alone, so it is destroyed before tshark opens the file.
        kxsim::PcapWriter w;
        ASSERT_TRUE(w.Open(path));
        uint64_t tsf = 0;
        for (const BuiltFrame& f : g_frames)
            ASSERT_TRUE(w.Write(f.frame.data(), f.frame.size(), 6, 2, -40, tsf += 1000));
    }
    const std::vector<DissectedFrame> d = Dissect(path);
    // Fatal, because the loop below uses one index for both the dissected and the built frames.
    ASSERT_EQ(d.size(), g_frames.size());
    // Warnings too (PI_WARN 0x00600000), not only errors.
    const std::string severities = RunCommand(
        "tshark -n -r " + path + " -T fields -E occurrence=a -E aggregator=, -e _ws.expert.severity 2>/dev/null");
    std::istringstream sev(severities);
    std::string line;
    for (size_t i = 0; i < d.size(); ++i) {
        SCOPED_TRACE(g_frames[i].name);
        EXPECT_FALSE(d[i].malformed);
        EXPECT_FALSE(d[i].expertError);
        EXPECT_EQ(d[i].bytes, g_frames[i].frame);
        // tshark prints one line per frame, an empty one where there is no expert entry, so this
        // read keeps step with i. Several severities in one frame arrive joined by commas.
        ASSERT_TRUE(std::getline(sev, line));
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) {
            if (!cell.empty()) {
                EXPECT_LT(std::stoul(cell, nullptr, 0), 0x00600000ul) << line;
            }
        }
    }
    // Runs tshark on the first frame of the given name and returns the requested fields separated
    // by spaces, with repeated values joined by commas. tshark counts frames from 1, hence i + 1.
    auto fields = [&](const std::string& name, const std::string& f) {
        for (size_t i = 0; i < g_frames.size(); ++i) {
            if (g_frames[i].name != name) continue;
            std::string out =
                RunCommand("tshark -n -r " + path + " -Y frame.number==" + std::to_string(i + 1) +
                           " -T fields -E separator=/s -E occurrence=a -E aggregator=, " + f + " 2>/dev/null");
            while (!out.empty() && out.back() == '\n') out.pop_back();
            return out;
        }
        return std::string("(not built)");
    };
    // The two values in "81,115 11,4" are the two Channel List entries: class 81 with 11 channels
    // and class 115 with 4.
    EXPECT_EQ(
        fields("GO Negotiation Confirmation",
               "-e wifi_p2p.public_action.subtype -e wifi_p2p.status -e wifi_p2p.operating_channel.channel_number "
               "-e wifi_p2p.channel_list.operating_class -e wifi_p2p.channel_list.num_chan "
               "-e wifi_p2p.p2p_group_id.ssid"),
        "2 0 6 81,115 11,4 DIRECT-kx");
    EXPECT_EQ(fields("probe request",
                     "-e wifi_p2p.p2p_capability.group_capability "
                     "-e wifi_p2p.listen_channel.operating_class -e wifi_p2p.listen_channel.channel_number"),
              "0x00 81 6");
    // The dissector's view of the descriptor bytes checked above: name length 5, index 7, then
    // count, duration, interval and start time, where 305419896 is 0x12345678.
    EXPECT_EQ(fields("GO probe response with NoA",
                     "-e wifi_p2p.dev_info.dev_name_len -e wifi_p2p.noa.index -e wifi_p2p.noa.count_type "
                     "-e wifi_p2p.noa.duration -e wifi_p2p.noa.interval -e wifi_p2p.noa.start_time"),
              "5 7 255 25000 102400 305419896");
    EXPECT_EQ(fields("probe response, Device Info with an empty name", "-e wifi_p2p.dev_info.dev_name_len"), "0");
    // The single byte 0x8A comes back as its two parts, the flag 1 and the window 10.
    EXPECT_EQ(fields("GO probe response with opportunistic power save",
                     "-e wifi_p2p.noa.params.opp_ps -e wifi_p2p.noa.params.ctwindow"),
              "1 10");
    EXPECT_EQ(fields("managed association request", "-e wifi_p2p.p2p_capability.device_capability"), "0x29");
    // The clients that fit, whole, in the order of the MAC table.
    EXPECT_EQ(fields("GO probe response, many clients", "-e wifi_p2p.group_info.dev_name"),
              std::string(21, 'b') + "," + std::string(22, 'c'));
    unlink(path.c_str());
}

}  // namespace test_p2p_ie
}  // namespace kxtest
