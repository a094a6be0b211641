// The driver's P2P elements read by the simulated P2P peers' own parser, and the peers' elements (split over
// several P2P elements, with WSC elements between them) read by the driver's parsers: two independent
// implementations of the Wi-Fi P2P format agreeing.
#include <cstring>
#include <string>
#include <vector>

#include "sim/peers/p2p_ie.h"
#include "tests/p2p/p2p_ie_fixture.h"

namespace kxtest {
namespace test_p2p_ie_peer {

// Checks run in two directions over the adapter and port state of the shared fixture. In one, the
// fixture sets up a group and has the driver build its bytes, and the peer parsers must give back
// the names, addresses and timings that were set up. In the other, peer builders produce the
// elements, PeerProbeRsp wraps them in a frame, and P2pConcatP2pIE joins the split pieces before
// P2pParseSubElmt or P2pParseGroupInfoAttribute reads them. A lone WSC element skips the joining
// and goes straight to P2PParseWPSIE.
kxpeer::Bytes ToPeer(const P2pBytes& b) { return kxpeer::Bytes(b.begin(), b.end()); }

// A probe response from the peer's address carrying `ies`.
P2pBytes PeerProbeRsp(const kxpeer::Bytes& ies) {
    // The 24-byte management header: frame control 0x50 (probe response), duration, destination,
    // source, BSSID and sequence control. Source and BSSID are both 02:E0:00:00:00:07.
    P2pBytes f = {0x50, 0, 0, 0, 0x02, 0x00, 0x4C, 0, 0, 1, 0x02, 0xE0, 0, 0, 0, 7, 0x02, 0xE0, 0, 0, 0, 7, 0x10, 0};
    f.insert(f.end(), 8, 0);
    // Beacon interval 100, capability bits and a 9-byte SSID element follow the 8-byte timestamp.
    // The SSID element starts at offset 36 and the caller's elements at offset 47, so changing any
    // length here moves what the driver scans.
    f.insert(f.end(), {0x64, 0, 0x11, 0x04, 0, 9, 'D', 'I', 'R', 'E', 'C', 'T', '-', 'p', 'q'});
    f.insert(f.end(), ies.begin(), ies.end());
    return f;
}

// Adds no state of its own; it only gives these tests their own suite name.
class P2pIePeerOracle : public P2pIeFixture {};

TEST_F(P2pIePeerOracle, ThePeersReadTheDriversGoProbeResponse) {
    // The group, the name and both clients must be in place before P2pIe runs, because the element
    // is built from that state.
    RunGroup(true);
    SetName("kx-go");
    ASSERT_NE(AddClient(1, "phone-1", 2), nullptr);
    ASSERT_NE(AddClient(2, "tablet", 0), nullptr);
    const P2pBytes ie = P2pIe(P2P_ROLE_GO, P2P_PACKET_PROBE_RSP);
    const auto elements = kxpeer::ParseElements(ie.data(), ie.size());
    ASSERT_TRUE(elements.has_value());
    ASSERT_EQ(elements->list.size(), 2u);  // the attributes and the Notice of Absence
    const auto attrs = kxpeer::ParseP2pIes(*elements);
    ASSERT_TRUE(attrs.has_value());
    const kxpeer::Bytes* cap = attrs->Find(kxpeer::kP2pCapability);
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(*cap, (kxpeer::Bytes{0x25, 0x0B}));
    const kxpeer::Bytes* devInfo = attrs->Find(kxpeer::kP2pDeviceInfo);
    ASSERT_NE(devInfo, nullptr);
    const auto dev = kxpeer::ParseDeviceInfo(*devInfo);
    ASSERT_TRUE(dev.has_value());
    EXPECT_EQ(dev->name, "kx-go");
    EXPECT_EQ(dev->configMethods, 0x0188);
    EXPECT_EQ(dev->address, (kxpeer::Mac{0x02, 0x00, 0x4C, 0, 0, 1}));
    const kxpeer::Bytes* gi = attrs->Find(kxpeer::kP2pGroupInfo);
    ASSERT_NE(gi, nullptr);
    const auto clients = kxpeer::ParseGroupInfo(*gi);
    ASSERT_TRUE(clients.has_value());
    ASSERT_EQ(clients->size(), 2u);
    // Clients are expected in the order they were added, and the last argument of AddClient shows
    // up as the number of secondary types: 2 for phone-1.
    EXPECT_EQ((*clients)[0].name, "phone-1");
    EXPECT_EQ((*clients)[0].secondaryTypes.size(), 2u);
    EXPECT_EQ((*clients)[0].device, (kxpeer::Mac{0x02, 0xD0, 0, 0, 0, 1}));
    EXPECT_EQ((*clients)[1].name, "tablet");
    EXPECT_EQ((*clients)[1].interface, (kxpeer::Mac{0x02, 0xC0, 0, 0, 0, 2}));
    const kxpeer::Bytes* noa = attrs->Find(kxpeer::kP2pNoticeOfAbsence);
    ASSERT_NE(noa, nullptr);
    const auto n = kxpeer::ParseNoa(*noa);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->index, 7);
    ASSERT_EQ(n->descriptors.size(), 1u);
    // In a Notice of Absence a count of 255 means the absence repeats without end. Here it is
    // 25000 us away out of each 102400 us, which is 100 time units of 1024 us.
    EXPECT_EQ(n->descriptors[0].count, 255);
    EXPECT_EQ(n->descriptors[0].durationUs, 25000u);
    EXPECT_EQ(n->descriptors[0].intervalUs, 102400u);
    EXPECT_EQ(n->descriptors[0].startTsf, 0x12345678u);
}

TEST_F(P2pIePeerOracle, ThePeersReadTheDriversChannelList) {
    const P2pBytes a = Attr(SUBID_P2P_CHANNEL_LIST, nullptr);
    // Attr returns the whole attribute, while ParseChannelList wants only its body, so the 3-byte
    // header (one byte of ID, two of length) is cut off.
    const auto list = kxpeer::ParseChannelList(kxpeer::Bytes(a.begin() + 3, a.end()));
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->entries.size(), 2u);
    EXPECT_EQ(list->entries[0].opClass, kxpeer::OperatingClassOf(1));
    EXPECT_EQ(list->entries[0].channels, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(list->entries[1].opClass, kxpeer::OperatingClassOf(36));
    EXPECT_EQ(list->entries[1].channels, (std::vector<uint8_t>{36, 40, 44, 48}));
}

// A peer's GO Negotiation Request elements, its attributes split over P2P elements of `maxPerIe` bytes and
// its WSC element before them, joined and parsed by the driver.
TEST_F(P2pIePeerOracle, TheDriverReadsThePeersSplitElements) {
    kxpeer::GoNegotiation g;
    g.intent = 9;
    g.tieBreaker = true;
    g.listenChannel = 1;
    g.operatingChannel = 44;
    g.intendedInterface = {0x02, 0xE1, 0, 0, 0, 7};
    g.channels.entries = {{81, {1, 6, 11}}, {115, {36, 40, 44, 48}}};
    g.device.address = {0x02, 0xE0, 0, 0, 0, 7};
    g.device.name = "peer-device";
    g.device.secondaryTypes = {kxpeer::DeviceType(1, 2), kxpeer::DeviceType(3, 4)};
    g.devicePasswordId = 4;
    kxpeer::WscDevice wscDevice;
    wscDevice.deviceName = "wsc-name";
    wscDevice.configMethods = 0x0108;
    const kxpeer::Bytes wsc = kxpeer::WscProbeResponseIes(wscDevice, true);
    // The smaller sizes force attributes across element borders. The device info body alone is 48
    // bytes here (17 fixed, 16 for two secondary types, 15 for the name with its header), so it
    // cannot fit into one 40-byte piece, let alone one of 7.
    for (size_t maxPerIe : {kxpeer::kVendorIeMaxData, size_t(40), size_t(7)}) {
        SCOPED_TRACE(maxPerIe);
        kxpeer::Bytes gneg = kxpeer::GoNegotiationElements(kxpeer::kP2pGoNegRequest, g);
        // The builder returns finished elements, so they are parsed back into bare attributes that
        // BuildP2pIes can lay out again at each size.
        const auto parsed = kxpeer::ParseP2pIes(*kxpeer::ParseElements(gneg.data(), gneg.size()));
        ASSERT_TRUE(parsed.has_value());
        // The WSC element stands between the split P2P elements.
        const kxpeer::Bytes p2p = kxpeer::BuildP2pIes(*parsed, maxPerIe);
        kxpeer::Bytes ies;
        // Length byte plus the 2-byte element header gives the end of the first P2P element. If
        // all attributes fit into one element, cut equals p2p.size() and the WSC element simply
        // follows it.
        const size_t cut = p2p[1] + 2u;
        ies.insert(ies.end(), p2p.begin(), p2p.begin() + cut);
        ies.insert(ies.end(), wsc.begin(), wsc.end());
        ies.insert(ies.end(), p2p.begin() + cut, p2p.end());
        const P2pBytes frame = PeerProbeRsp(ies);
        P2pBytes joined(P2P_CONCAT_BUF_LEN);
        UCHAR addr[6] = {}, ssid[32] = {}, ssidLen = 0;
        ULONG spare = 1, len = 0;
        ASSERT_TRUE(P2pConcatP2pIE(pAd, pPort, frame.data(), static_cast<ULONG>(frame.size()), addr, ssid, &ssidLen,
                                   &spare, &len, joined.data()));
        // The length of "DIRECT-pq", the SSID PeerProbeRsp puts into the frame.
        EXPECT_EQ(ssidLen, 9);
        // The second byte tells the peer's address (0xE0) from the destination address (0x00) in
        // the same header.
        EXPECT_EQ(addr[1], 0xE0);
        joined.resize(len);
        USHORT dpid = 0, devMethods = 0, wscMethods = 0;
        // grpCap starts at 0xFF so that the expected 0 can only come from the parser writing it.
        UCHAR devCap = 0, grpCap = 0xFF, name[32] = {}, nameLen = 0, devAddr[6] = {}, ifAddr[6] = {};
        UCHAR priType[8] = {}, numSec = 0, secTypes[32] = {}, listen = 0, op = 0,
              channels[P2P_MAX_CHANNEL_LIST_LEN] = {};
        UCHAR intent = 0;
        // The parser is given the joined buffer and not the frame, so the WSC methods checked
        // below have to survive the joining step too.
        P2pParseSubElmt(pAd, joined.data(), len, 0, &dpid, &grpCap, &devCap, name, &nameLen, devAddr, ifAddr, nullptr,
                        nullptr, nullptr, &devMethods, &wscMethods, priType, &numSec, secTypes, &listen, &op, channels,
                        &intent, nullptr, nullptr);
        EXPECT_EQ(devCap, g.deviceCapability);
        EXPECT_EQ(grpCap, 0);
        // The intent sits above the tie breaker in bit 0: 9 and true give 19.
        EXPECT_EQ(intent, (9 << 1) | 1);
        EXPECT_EQ(listen, 1);
        EXPECT_EQ(op, 44);
        // Both operating class entries are flattened into one list in order. The eighth byte is
        // still the initial 0, so nothing was written directly after the seven channels.
        EXPECT_EQ(P2pBytes(channels, channels + 8), (P2pBytes{1, 6, 11, 36, 40, 44, 48, 0}));
        EXPECT_EQ(P2pBytes(ifAddr, ifAddr + 6), P2pBytes(g.intendedInterface.begin(), g.intendedInterface.end()));
        EXPECT_EQ(P2pBytes(devAddr, devAddr + 6), P2pBytes(g.device.address.begin(), g.device.address.end()));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(name), nameLen), "peer-device");
        EXPECT_EQ(numSec, 2);
        // Device types are 8 bytes each with a big-endian category first, so byte 9 is the low
        // category byte of the second type, DeviceType(3, 4).
        EXPECT_EQ(secTypes[9], 3);
        EXPECT_EQ(devMethods, g.device.configMethods);
        EXPECT_EQ(wscMethods, 0x0108);  // from the WSC element between the P2P elements
    }
}

TEST_F(P2pIePeerOracle, TheDriverReadsThePeersWscElement) {
    kxpeer::WscDevice d;
    d.deviceName = "peer-wsc";
    d.devicePasswordId = 5;
    d.requestedType = kxpeer::DeviceType(10, 5);
    const kxpeer::Bytes ie = kxpeer::WscProbeRequestIes(d);
    // Confirms the builder made exactly one element, since the whole buffer is handed to the
    // driver as a single one.
    ASSERT_EQ(ie.size(), ie[1] + 2u);
    USHORT dpid = 0, methods = 0;
    UCHAR name[32] = {}, nameLen = 0, sel = 0xAA, count = 0, types[8 * P2P_MAX_REQ_DEV_TYPES] = {};
    ASSERT_TRUE(
        P2PParseWPSIE(ie.data(), static_cast<USHORT>(ie.size()), &dpid, &methods, name, &nameLen, &sel, &count, types));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name), nameLen), "peer-wsc");
    EXPECT_EQ(methods, d.configMethods);
    // One type, because requestedType was set above; its 8 bytes must arrive unchanged.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(P2pBytes(types, types + 8), ToPeer(P2pBytes(d.requestedType->begin(), d.requestedType->end())));
}

TEST_F(P2pIePeerOracle, TheDriverTakesThePeersGroupInfoIntoItsPeerTable) {
    pPort->P2PCfg.ConnectingIndex = 255;
    const UCHAR goAddr[6] = {0x02, 0xE0, 0, 0, 0, 7};
    const UCHAR go = P2pGroupTabInsert(pAd, goAddr, P2PSTATE_DISCOVERY_GO, nullptr, 0);
    // The index is used as the owner's table slot from here on, so a value outside the table has
    // to stop the test.
    ASSERT_LT(go, MAX_P2P_GROUP_SIZE);
    std::vector<kxpeer::P2pClientInfo> clients(3);
    for (size_t i = 0; i < clients.size(); ++i) {
        clients[i].device = {0x02, 0xF0, 0, 0, 0, static_cast<uint8_t>(i + 1)};
        clients[i].interface = {0x02, 0xF1, 0, 0, 0, static_cast<uint8_t>(i + 1)};
        clients[i].deviceCapability = static_cast<uint8_t>(0x20 + i);
        clients[i].name = "client-" + std::to_string(i);
        // Client i gets i secondary types (0, 1 and 2), which makes each descriptor 8 bytes longer
        // than the one before. A parser that stepped by a fixed size would misread the second or
        // third client.
        clients[i].secondaryTypes.assign(i, kxpeer::DeviceType(1, 1));
    }
    kxpeer::P2pAttributes a;
    // Placed before the group info, so the driver has to step over another attribute to find the
    // client list.
    a.Add(kxpeer::kP2pCapability, kxpeer::P2pCapabilityBody(0x25, 0x0B));
    a.Add(kxpeer::kP2pGroupInfo, kxpeer::GroupInfoBody(clients));
    // Split over P2P elements of 40 bytes, joined by the driver first.
    const P2pBytes frame = PeerProbeRsp(kxpeer::BuildP2pIes(a, 40));
    P2pBytes joined(P2P_CONCAT_BUF_LEN);
    UCHAR addr[6] = {}, ssid[32] = {}, ssidLen = 0;
    ULONG spare = 0, len = 0;
    ASSERT_TRUE(P2pConcatP2pIE(pAd, pPort, frame.data(), static_cast<ULONG>(frame.size()), addr, ssid, &ssidLen, &spare,
                               &len, joined.data()));
    EXPECT_TRUE(P2pParseGroupInfoAttribute(pAd, pPort, go, joined.data(), len));
    for (const auto& c : clients) {
        // Clients are looked up by device address (02:F0), not by their interface address (02:F1).
        const UCHAR i = P2pGroupTabSearch(pAd, c.device.data());
        ASSERT_LT(i, MAX_P2P_GROUP_SIZE) << c.name;
        const P2P_CLIENT_ENTRY& e = pAd->pP2pCtrll->P2PTable.Client[i];
        EXPECT_EQ(e.P2pClientState, P2PSTATE_DISCOVERY_CLIENT);
        // Ties the client to the owner whose index was passed to P2pParseGroupInfoAttribute.
        EXPECT_EQ(e.MyGOIndex, go);
        EXPECT_EQ(e.DevCap, c.deviceCapability);
        EXPECT_EQ(e.NumSecondaryType, c.secondaryTypes.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.DeviceName), e.DeviceNameLen), c.name);
    }
}

}  // namespace test_p2p_ie_peer
}  // namespace kxtest
