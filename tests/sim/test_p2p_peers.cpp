// The simulated Wi-Fi P2P peers without a driver: attributes byte for byte against hand-written encodings,
// P2P elements split and joined around other elements, tshark dissecting every frame of a discovery run
// (probe requests and responses of devices, group owner beacons and probe responses, GO negotiation,
// invitation, provision discovery) with no malformed packet or expert warning, a group owner's Notice of
// Absence in the P2P element or one of its own, the probes a group owner and a listening device answer, a
// search over the social channels and find rounds with seeded listen times, and Group Info filled from the
// association requests of P2P clients, also longer than one element.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "platform/kernel/sim_kernel.h"
#include "sim/air/medium.h"
#include "sim/peers/client_station.h"
#include "sim/peers/p2p_device.h"
#include "sim/peers/p2p_group_owner.h"
#include "sim/peers/p2p_ie.h"
#include "tests/support/tshark_oracle.h"

namespace test_p2p_peers {

using kxpeer::Bytes;
using kxpeer::FromHex;
using kxpeer::Mac;

const Mac kDevA = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x0A};
const Mac kDevB = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x0B};

std::string P2pTmp(const std::string& name) {
    return ::testing::TempDir() + "p2p_" + name + "_" + std::to_string(getpid()) + ".pcap";
}

kxpeer::P2pChannelList Channels1To11And36To48() {
    kxpeer::P2pChannelList c;
    c.entries.push_back({81, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}});
    c.entries.push_back({115, {36, 40, 44, 48}});
    return c;
}

kxpeer::NoticeOfAbsence SampleNoa() {
    kxpeer::NoticeOfAbsence n;
    n.index = 1;
    n.oppPs = true;
    n.ctWindowTu = 10;
    n.descriptors.push_back({255, 20000, 102400, 0x12345678});
    return n;
}

kxpeer::P2pDeviceConfig DeviceConfig(const std::string& name, const Mac& address, unsigned listen) {
    kxpeer::P2pDeviceConfig c;
    c.name = name;
    c.address = address;
    c.listenChannel = listen;
    c.deviceName = name;
    return c;
}

// The elements of a probe response or beacon (after the 12 bytes of fixed fields).
kxpeer::Elements BeaconElements(const Bytes& f) {
    auto e = kxpeer::ParseElements(f.data() + 36, f.size() - 36);
    return e ? *e : kxpeer::Elements{};
}

size_t CountP2pIes(const kxpeer::Elements& e) {
    return static_cast<size_t>(std::count_if(e.list.begin(), e.list.end(), [](const auto& el) {
        return el.first == kxpeer::kEidVendor && el.second.size() >= 4 && el.second[0] == 0x50 &&
               el.second[1] == 0x6F && el.second[2] == 0x9A && el.second[3] == 0x09;
    }));
}

// ---- attributes and elements, no air ----

// Each attribute against its encoding written out by hand from the P2P formats (ID, little-endian length,
// body; WSC fields inside big-endian), and read back.
TEST(P2pElements, AttributesAreByteExactAndReadBack) {
    kxpeer::P2pDeviceInfo emptyName;
    emptyName.address = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x01};
    emptyName.configMethods = 0x0188;
    emptyName.primaryType = kxpeer::DeviceType(10, 5);
    kxpeer::P2pClientInfo client;
    client.device = {0x02, 0x00, 0x00, 0x00, 0x00, 0xD1};
    client.interface = {0x02, 0x00, 0x00, 0x00, 0x00, 0xC1};
    client.deviceCapability = 0x25;
    client.configMethods = 0x0080;
    client.primaryType = kxpeer::DeviceType(10, 5);
    client.name = "ph";
    struct Case {
        const char* name;
        uint8_t id;
        Bytes body;
        const char* hex;
    } cases[] = {
        {"channel list 1-11, 36-48", kxpeer::kP2pChannelList, kxpeer::ChannelListBody(Channels1To11And36To48()),
         "0b 1600 585804 51 0b 0102030405060708090a0b 73 04 24282c30"},
        {"device info, empty name", kxpeer::kP2pDeviceInfo, kxpeer::DeviceInfoBody(emptyName),
         "0d 1500 02506f000001 0188 000a0050f2040005 00 1011 0000"},
        {"group info, no clients", kxpeer::kP2pGroupInfo, kxpeer::GroupInfoBody({}), "0e 0000"},
        {"group info, one client", kxpeer::kP2pGroupInfo, kxpeer::GroupInfoBody({client}),
         "0e 1f00 1e 0200000000d1 0200000000c1 25 0080 000a0050f2040005 00 1011 0002 7068"},
        {"notice of absence", kxpeer::kP2pNoticeOfAbsence, kxpeer::NoaBody(SampleNoa()),
         "0c 0f00 01 8a ff 204e0000 00900100 78563412"},
        {"capability", kxpeer::kP2pCapability, kxpeer::P2pCapabilityBody(0x25, 0x09), "02 0200 25 09"},
        {"GO intent 7, tie breaker", kxpeer::kP2pGoIntent, kxpeer::GoIntentBody(7, true), "04 0100 0f"},
        {"listen channel 6", kxpeer::kP2pListenChannel, kxpeer::ChannelAttributeBody("XX\x04", 81, 6),
         "06 0500 585804 51 06"},
        {"operating channel 44", kxpeer::kP2pOperatingChannel, kxpeer::ChannelAttributeBody("XX\x04", 115, 44),
         "11 0500 585804 73 2c"},
        {"configuration timeout", kxpeer::kP2pConfigTimeout, kxpeer::ConfigTimeoutBody(100, 20), "05 0200 64 14"},
        {"extended listen timing", kxpeer::kP2pExtListenTiming, kxpeer::ExtListenTimingBody(100, 5000),
         "08 0400 6400 8813"},
        {"group id", kxpeer::kP2pGroupId, kxpeer::GroupIdBody(client.device, "DIRECT-ab"),
         "0f 0f00 0200000000d1 4449524543542d6162"},
        {"interface", kxpeer::kP2pInterface, kxpeer::InterfaceBody(client.device, {client.interface}),
         "10 0d00 0200000000d1 01 0200000000c1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kxpeer::P2pAttributes a;
        a.Add(c.id, c.body);
        EXPECT_EQ(kxpeer::Hex(a.Serialize()), kxpeer::Hex(FromHex(c.hex)));
    }
    const Bytes channelList = FromHex("585804 51 0b 0102030405060708090a0b 73 04 24282c30");
    const auto cl = kxpeer::ParseChannelList(channelList);
    ASSERT_TRUE(cl);
    ASSERT_EQ(cl->entries.size(), 2u);
    EXPECT_EQ(cl->entries[0].opClass, 81);
    EXPECT_EQ(cl->entries[0].channels.size(), 11u);
    EXPECT_EQ(cl->entries[1].channels, (std::vector<uint8_t>{36, 40, 44, 48}));
    const auto di = kxpeer::ParseDeviceInfo(FromHex("02506f000001 0188 000a0050f2040005 00 1011 0000"));
    ASSERT_TRUE(di);
    EXPECT_EQ(di->address, emptyName.address);
    EXPECT_EQ(di->configMethods, 0x0188);
    EXPECT_TRUE(di->name.empty());
    const auto gi =
        kxpeer::ParseGroupInfo(FromHex("1e 0200000000d1 0200000000c1 25 0080 000a0050f2040005 00 1011 0002 7068"));
    ASSERT_TRUE(gi);
    ASSERT_EQ(gi->size(), 1u);
    EXPECT_EQ((*gi)[0].interface, client.interface);
    EXPECT_EQ((*gi)[0].name, "ph");
    const auto noa = kxpeer::ParseNoa(FromHex("01 8a ff 204e0000 00900100 78563412"));
    ASSERT_TRUE(noa);
    EXPECT_TRUE(noa->oppPs);
    EXPECT_EQ(noa->ctWindowTu, 10);
    ASSERT_EQ(noa->descriptors.size(), 1u);
    EXPECT_EQ(noa->descriptors[0].intervalUs, 102400u);
    EXPECT_EQ(noa->descriptors[0].startTsf, 0x12345678u);
}

// Bodies that do not hold what their length says are refused, not read past.
TEST(P2pElements, ShortOrOverlongBodiesAreRefused) {
    EXPECT_FALSE(kxpeer::ParseChannelList(FromHex("5858")));
    EXPECT_FALSE(kxpeer::ParseChannelList(FromHex("585804 51 0b 010203")));
    EXPECT_FALSE(kxpeer::ParseDeviceInfo(FromHex("02506f000001 0188 000a0050f2040005 01 1011 0000")));
    EXPECT_FALSE(kxpeer::ParseDeviceInfo(FromHex("02506f000001 0188 000a0050f2040005 00 1011 0005 41")));
    EXPECT_FALSE(kxpeer::ParseGroupInfo(FromHex("30 0200000000d1 0200000000c1 25 0080 000a0050f2040005 00 1011 0000")));
    EXPECT_FALSE(kxpeer::ParseGroupInfo(FromHex("05 0200000000")));
    EXPECT_FALSE(kxpeer::ParseNoa(FromHex("01 8a ff 204e0000")));
    EXPECT_FALSE(kxpeer::ParseGroupId(Bytes(6 + 33, 0x41)));
    EXPECT_FALSE(kxpeer::ParseP2pAttributes(FromHex("0d 1500 02506f").data(), 6));
}

// 300 bytes of attributes in two P2P elements of 200 and 100 bytes, a WSC element and an SSID between and
// after them (an attribute straddles the two): joined, they read as the attributes that were split. Split
// at the 251 bytes one element holds, the same attributes come back; an element lost cuts an attribute.
TEST(P2pElements, ParserJoinsP2pElementsSplitAroundOtherElements) {
    kxpeer::P2pAttributes a;
    a.Add(kxpeer::kP2pCapability, kxpeer::P2pCapabilityBody(0x25, 0));
    a.Add(kxpeer::kP2pChannelList, kxpeer::ChannelListBody(Channels1To11And36To48()));
    Bytes filler(300 - 5 - 25 - 3, 0x5A);
    a.Add(kxpeer::kP2pGroupInfo, filler);  // any bytes: the join does not look into bodies
    const Bytes data = a.Serialize();
    ASSERT_EQ(data.size(), 300u);

    const Bytes ies = kxpeer::SplitIntoVendorIes(kxpeer::kOuiP2p, data, 200);
    auto split = kxpeer::ParseElements(ies.data(), ies.size());
    ASSERT_TRUE(split);
    ASSERT_EQ(split->list.size(), 2u);
    EXPECT_EQ(split->list[0].second.size(), 204u);
    EXPECT_EQ(split->list[1].second.size(), 104u);
    Bytes frame;
    kxpeer::PutElement(frame, kxpeer::kEidSsid, kxpeer::FromString("DIRECT-"));
    kxpeer::Put(frame, ies.data(), 206);
    kxpeer::Put(frame, kxpeer::WscProbeRequestIes({}));
    kxpeer::Put(frame, ies.data() + 206, ies.size() - 206);
    kxpeer::PutElement(frame, kxpeer::kEidDsParameter, {6});
    const auto e = kxpeer::ParseElements(frame.data(), frame.size());
    ASSERT_TRUE(e);
    const auto joined = kxpeer::ParseP2pIes(*e);
    ASSERT_TRUE(joined);
    ASSERT_EQ(joined->list.size(), 3u);
    EXPECT_EQ(joined->Serialize(), data);
    EXPECT_EQ(*joined->Find(kxpeer::kP2pGroupInfo), filler);

    // Split at the 251 bytes an element holds, or built from the attributes: whole attributes stay in one
    // element while they fit (5 + 25 + 200 bytes, then 100), only one longer than an element's room runs
    // over two.
    kxpeer::P2pAttributes wholes;
    wholes.Add(kxpeer::kP2pCapability, kxpeer::P2pCapabilityBody(0x25, 0));
    wholes.Add(kxpeer::kP2pChannelList, kxpeer::ChannelListBody(Channels1To11And36To48()));
    wholes.Add(kxpeer::kP2pGroupInfo, Bytes(197, 0x11));
    wholes.Add(kxpeer::kP2pGroupInfo, Bytes(97, 0x22));
    struct SplitCase {
        const char* name;
        Bytes ies;
        std::vector<size_t> bodySizes;
        bool wholeAttributesEach;
        Bytes joined;
    } splits[] = {
        {"raw, 251 bytes each", kxpeer::SplitIntoVendorIes(kxpeer::kOuiP2p, data), {255, 53}, false, data},
        {"whole attributes", kxpeer::BuildP2pIes(wholes), {234, 104}, true, wholes.Serialize()},
        {"an attribute longer than the room", kxpeer::BuildP2pIes(a), {255, 53}, false, data},
    };
    std::optional<kxpeer::Elements> two;
    for (const auto& c : splits) {
        SCOPED_TRACE(c.name);
        const auto parsed = kxpeer::ParseElements(c.ies.data(), c.ies.size());
        ASSERT_TRUE(parsed);
        std::vector<size_t> sizes;
        for (const auto& [id, body] : parsed->list) {
            sizes.push_back(body.size());
            if (c.wholeAttributesEach) {
                EXPECT_TRUE(kxpeer::ParseP2pAttributes(body.data() + 4, body.size() - 4)) << "whole attributes alone";
            }
        }
        EXPECT_EQ(sizes, c.bodySizes);
        const auto back = kxpeer::ParseP2pIes(*parsed);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->Serialize(), c.joined);
        if (two == std::nullopt) two = parsed;
    }

    ASSERT_TRUE(two);
    kxpeer::Elements firstOnly;
    firstOnly.list.push_back(two->list[0]);
    EXPECT_FALSE(kxpeer::ParseP2pIes(firstOnly)) << "a P2P element missing leaves an attribute cut short";
    EXPECT_FALSE(kxpeer::ParseP2pIes(kxpeer::Elements{})) << "no P2P element";
}

TEST(P2pElements, GroupOwnerByIntentAndTieBreaker) {
    struct Case {
        uint8_t reqIntent;
        bool tie;
        uint8_t rspIntent;
        std::optional<bool> requesterGo;
    } cases[] = {
        {10, false, 3, true},  {3, true, 10, false},         {7, true, 7, true},   {7, false, 7, false},
        {15, false, 14, true}, {15, true, 15, std::nullopt}, {0, false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.reqIntent) + "/" + std::to_string(c.tie) + " vs " + std::to_string(c.rspIntent));
        EXPECT_EQ(kxpeer::RequesterIsGo(c.reqIntent, c.tie, c.rspIntent), c.requesterGo);
    }
}

// ---- peers on the air ----

class P2pPeers : public ::testing::Test {
  protected:
    void SetUp() override { kxsim::KernelStart(11); }
    void TearDown() override { kxsim::KernelStop(); }
};

// A P2P probe request as a searching device sends it, with the parts a case changes.
struct ProbeParts {
    Mac da = kxpeer::kBroadcastMac;
    std::string ssid = kxpeer::kP2pWildcardSsid;
    Bytes rates = {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};
    bool p2p = true;
    std::optional<Mac> deviceId;
    std::optional<Bytes> requestedType;
};

Bytes ProbeFrom(const Mac& sa, unsigned channel, const ProbeParts& p) {
    Bytes f = kxpeer::Header(kxpeer::kProbeRequest, 0, p.da, sa, kxpeer::kBroadcastMac);
    kxpeer::PutElement(f, kxpeer::kEidSsid, kxpeer::FromString(p.ssid));
    kxpeer::PutElement(f, kxpeer::kEidRates, p.rates);
    kxpeer::PutElement(f, kxpeer::kEidDsParameter, {static_cast<uint8_t>(channel)});
    kxpeer::WscDevice w;
    w.requestedType = p.requestedType;
    kxpeer::Put(f, kxpeer::WscProbeRequestIes(w));
    if (p.p2p) {
        kxpeer::P2pAttributes a;
        a.Add(kxpeer::kP2pCapability, kxpeer::P2pCapabilityBody(0, 0));
        if (p.deviceId) a.Add(kxpeer::kP2pDeviceId, Bytes(p.deviceId->begin(), p.deviceId->end()));
        a.Add(kxpeer::kP2pListenChannel, kxpeer::ChannelAttributeBody("XX\x04", 81, 1));
        kxpeer::Put(f, kxpeer::BuildP2pIes(a));
    }
    return f;
}

// A listening device on channel 6 answers a P2P probe on channel 6, and nothing else: not on another
// channel, not while idle or searching, not a probe without the P2P wildcard SSID or P2P element, with only
// 802.11b rates, for another device or another device type. The evidence is the probe response on the air.
TEST_F(P2pPeers, DeviceAnswersOnlyP2pProbesOnItsListenChannelWhileListening) {
    kxsim::Medium air(5);
    auto cfg = DeviceConfig("listener", kDevB, 6);
    cfg.searchDwellTu = 500;
    kxpeer::P2pDevice dev(air, cfg);
    const Mac prober = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x0C};
    std::vector<Bytes> heard;
    const auto radio = air.AddRadio("prober", 6, [&](const kxsim::AirFrame& f) { heard.push_back(f.bytes); });

    enum class Mode { Listen, Idle, Search };
    auto parts = [](auto edit) {
        ProbeParts p;
        edit(p);
        return p;
    };
    struct Case {
        const char* name;
        Mode mode;
        unsigned channel;
        ProbeParts probe;
        bool answered;
    } cases[] = {
        {"listening, channel 6", Mode::Listen, 6, {}, true},
        {"listening, probe on channel 1", Mode::Listen, 1, {}, false},
        {"listening, probe on channel 11", Mode::Listen, 11, {}, false},
        {"idle on channel 6", Mode::Idle, 6, {}, false},
        {"searching on channel 6", Mode::Search, 6, {}, false},
        {"addressed to the device", Mode::Listen, 6, parts([](ProbeParts& p) { p.da = kDevB; }), true},
        {"addressed to another", Mode::Listen, 6, parts([](ProbeParts& p) { p.da = kDevA; }), false},
        {"wildcard SSID", Mode::Listen, 6, parts([](ProbeParts& p) { p.ssid = ""; }), false},
        {"a group's SSID", Mode::Listen, 6, parts([](ProbeParts& p) { p.ssid = "DIRECT-ab"; }), false},
        {"no P2P element", Mode::Listen, 6, parts([](ProbeParts& p) { p.p2p = false; }), false},
        {"802.11b rates only", Mode::Listen, 6, parts([](ProbeParts& p) {
             p.rates = {0x82, 0x84, 0x8B, 0x96};
         }),
         false},
        {"device ID of this device", Mode::Listen, 6, parts([](ProbeParts& p) { p.deviceId = kDevB; }), true},
        {"device ID of another", Mode::Listen, 6, parts([](ProbeParts& p) { p.deviceId = kDevA; }), false},
        {"requested type of this device", Mode::Listen, 6,
         parts([&](ProbeParts& p) { p.requestedType = cfg.primaryType; }), true},
        {"requested type of another", Mode::Listen, 6,
         parts([](ProbeParts& p) { p.requestedType = kxpeer::DeviceType(3, 1); }), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.mode == Mode::Listen) dev.Listen();
        if (c.mode == Mode::Idle) dev.Stop();
        if (c.mode == Mode::Search) dev.Search({6});
        air.SetChannel(radio, c.channel);
        kxsim::RunFor(kxsim::Ms(1));
        heard.clear();
        const Bytes probe = ProbeFrom(prober, c.channel, c.probe);
        ASSERT_TRUE(air.Transmit(radio, probe.data(), probe.size(), 12));
        kxsim::RunFor(kxsim::Ms(5));
        const Bytes* answer = nullptr;
        for (const auto& f : heard)
            if (kxpeer::KindOf(f.data()) == kxpeer::kProbeResponse && kxpeer::MacAt(&f[10]) == kDevB) answer = &f;
        ASSERT_EQ(answer != nullptr, c.answered);
        if (answer == nullptr) continue;
        EXPECT_EQ(kxpeer::MacAt(&(*answer)[4]), prober);
        EXPECT_EQ(kxpeer::MacAt(&(*answer)[16]), kDevB) << "Address 3 is the device address";
        const auto e = BeaconElements(*answer);
        ASSERT_NE(e.Find(kxpeer::kEidSsid), nullptr);
        EXPECT_EQ(*e.Find(kxpeer::kEidSsid), kxpeer::FromString("DIRECT-"));
        EXPECT_NE(e.FindVendor(kxpeer::kOuiWps), nullptr);
        const auto p2p = kxpeer::ParseP2pIes(e);
        ASSERT_TRUE(p2p);
        ASSERT_NE(p2p->Find(kxpeer::kP2pDeviceInfo), nullptr);
        const auto info = kxpeer::ParseDeviceInfo(*p2p->Find(kxpeer::kP2pDeviceInfo));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->address, kDevB);
        EXPECT_EQ(info->name, "listener");
    }
    dev.Stop();
    air.RemoveRadio(radio);
}

// The frames of tshark's run, dissected: per frame, malformed or any expert item of warning severity or
// above (PI_WARN is 0x00600000).
std::vector<int> FramesWithWarnings(const std::string& path) {
    std::vector<int> bad;
    std::istringstream in(kxtest::RunCommand("tshark -n -r " + path +
                                             " -T fields -E occurrence=a -E aggregator=, -e frame.number"
                                             " -e _ws.malformed -e _ws.expert.severity 2>/dev/null"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::string number, malformed, severities;
        std::getline(ls, number, '\t');
        std::getline(ls, malformed, '\t');
        std::getline(ls, severities, '\t');
        bool warn = !malformed.empty();
        std::istringstream sev(severities);
        for (std::string cell; std::getline(sev, cell, ',');)
            if (!cell.empty() && std::stoul(cell, nullptr, 0) >= 0x00600000ul) warn = true;
        if (warn) bad.push_back(std::stoi(number));
    }
    return bad;
}

// tshark's fields of the frames that match a display filter, one line per frame, '|' between fields.
std::vector<std::string> TsharkFields(const std::string& path, const std::string& filter, const std::string& fields) {
    std::vector<std::string> lines;
    std::istringstream in(kxtest::RunCommand("tshark -n -r " + path + " -Y '" + filter +
                                             "' -T fields -E \"separator=|\" -E occurrence=a -E aggregator=, " +
                                             fields + " 2>/dev/null"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

kxpeer::P2pGoConfig GoConfig(const std::string& ssid, uint8_t last, unsigned channel) {
    kxpeer::P2pGoConfig g;
    g.ap.ssid = ssid;
    g.ap.bssid = {0x02, 0x50, 0x6F, 0x00, 0x0F, last};
    g.ap.channel = channel;
    g.deviceAddress = {0x02, 0x50, 0x6F, 0x00, 0x0E, last};
    g.deviceName = ssid.substr(7);
    return g;
}

kxpeer::GoNegotiation Negotiation(const kxpeer::P2pDevice& d, uint8_t intent, bool tie) {
    kxpeer::GoNegotiation g;
    g.intent = intent;
    g.tieBreaker = tie;
    g.listenChannel = static_cast<uint8_t>(d.Config().listenChannel);
    g.operatingChannel = 6;
    g.intendedInterface = d.Address();
    g.intendedInterface[0] |= 0x02;
    g.intendedInterface[5] ^= 0x80;
    g.channels = Channels1To11And36To48();
    g.device = d.DeviceInfo();
    return g;
}

// GO negotiation between two devices on the air: request, response (with the Group ID when the responder
// will own the group), confirmation (with it when the requester will).
void NegotiateOnAir(kxpeer::P2pDevice& requester, kxpeer::P2pDevice& responder, uint8_t token, uint8_t reqIntent,
                    bool tieBreaker, uint8_t rspIntent) {
    const bool requesterGo = kxpeer::RequesterIsGo(reqIntent, tieBreaker, rspIntent).value_or(false);
    auto req = Negotiation(requester, reqIntent, tieBreaker);
    requester.SendPublicAction(responder.Address(), kxpeer::kP2pGoNegRequest, token,
                               kxpeer::GoNegotiationElements(kxpeer::kP2pGoNegRequest, req));
    kxsim::RunFor(kxsim::Ms(2));
    auto rsp = Negotiation(responder, rspIntent, !tieBreaker);
    if (!requesterGo) rsp.groupSsid = "DIRECT-Qq-" + responder.Config().deviceName;
    responder.SendPublicAction(requester.Address(), kxpeer::kP2pGoNegResponse, token,
                               kxpeer::GoNegotiationElements(kxpeer::kP2pGoNegResponse, rsp));
    kxsim::RunFor(kxsim::Ms(2));
    if (requesterGo) req.groupSsid = "DIRECT-Qq-" + requester.Config().deviceName;
    requester.SendPublicAction(responder.Address(), kxpeer::kP2pGoNegConfirm, token,
                               kxpeer::GoNegotiationElements(kxpeer::kP2pGoNegConfirm, req));
    kxsim::RunFor(kxsim::Ms(2));
}

// One discovery run with every kind of P2P frame the peers send: a device searching the social channels,
// two listening devices (one with an empty device name and extended listen timing), a group owner on
// channel 11 without clients (Notice of Absence in its P2P element) and one on channel 1 with a client
// listed (Notice of Absence in an element of its own), then GO negotiation request, response and
// confirmation with the channel list 1-11 and 36-48, invitation and provision discovery. tshark dissects each frame
// with no malformed packet and no expert item of warning severity, and reads the attributes as they were meant; a probe
// with a cut attribute shows that it would say so.
TEST_F(P2pPeers, TsharkDissectsEveryP2pFrameOfADiscoveryRun) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string path = P2pTmp("discovery");
    const std::string cutPath = P2pTmp("cut");
    const Mac goClientDevice = {0x02, 0x00, 0x00, 0x00, 0x00, 0xD1};
    {
        kxsim::Medium air(9);
        ASSERT_TRUE(air.OpenPcap(path));
        auto bCfg = DeviceConfig("b", kDevB, 6);
        bCfg.deviceName = "";
        bCfg.extListenPeriodMs = 100;
        bCfg.extListenIntervalMs = 5000;
        kxpeer::P2pDevice a(air, DeviceConfig("a", kDevA, 6));
        kxpeer::P2pDevice b(air, bCfg);
        kxpeer::P2pDevice c(air, DeviceConfig("c", {0x02, 0x50, 0x6F, 0x00, 0x00, 0x0C}, 1));
        auto g1 = GoConfig("DIRECT-Kx-eleven", 0x11, 11);
        g1.noa = SampleNoa();
        kxpeer::P2pGroupOwner go1(air, g1);
        auto g2 = GoConfig("DIRECT-Zz-one", 0x01, 1);
        g2.noa = SampleNoa();
        g2.noaOwnIe = true;
        kxpeer::P2pGroupOwner go2(air, g2);
        kxpeer::P2pClientInfo listed;
        listed.device = goClientDevice;
        listed.interface = {0x02, 0x00, 0x00, 0x00, 0x00, 0xC1};
        listed.name = "phone";
        go2.SetListedClients({listed});
        b.Listen();
        c.Listen();
        a.Search();
        kxsim::RunFor(kxsim::Ms(150));
        ASSERT_EQ(a.State(), kxpeer::P2pDeviceState::Listen);
        ASSERT_NE(a.SeenFrom(kDevB), nullptr);
        ASSERT_NE(a.SeenFrom(g1.ap.bssid), nullptr);
        ASSERT_NE(a.SeenFrom(g2.ap.bssid), nullptr);

        NegotiateOnAir(a, b, 7, 10, true, 3);
        kxpeer::Invitation inv;
        inv.flags = 1;
        inv.groupOwner = true;
        inv.groupBssid = g1.ap.bssid;
        inv.operatingChannel = 11;
        inv.channels = Channels1To11And36To48();
        inv.groupOwnerDevice = kDevA;
        inv.groupSsid = "DIRECT-Qq-a";
        inv.device = a.DeviceInfo();
        a.SendPublicAction(kDevB, kxpeer::kP2pInvitationRequest, 8,
                           kxpeer::InvitationElements(kxpeer::kP2pInvitationRequest, inv));
        kxpeer::Invitation invRsp;
        invRsp.channels = Channels1To11And36To48();
        b.SendPublicAction(kDevA, kxpeer::kP2pInvitationResponse, 8,
                           kxpeer::InvitationElements(kxpeer::kP2pInvitationResponse, invRsp));
        kxpeer::ProvisionDiscovery pd;
        pd.configMethod = kxpeer::kWscDisplay;
        pd.device = a.DeviceInfo();
        pd.group = std::make_pair(g1.deviceAddress, g1.ap.ssid);
        a.SendPublicAction(kDevB, kxpeer::kP2pProvDiscRequest, 9,
                           kxpeer::ProvisionDiscoveryElements(kxpeer::kP2pProvDiscRequest, pd));
        b.SendPublicAction(kDevA, kxpeer::kP2pProvDiscResponse, 9,
                           kxpeer::ProvisionDiscoveryElements(kxpeer::kP2pProvDiscResponse, pd));
        kxsim::RunFor(kxsim::Ms(5));
        ASSERT_EQ(b.ActionFrames().size(), 4u);
        ASSERT_EQ(a.ActionFrames().size(), 3u);
        air.ClosePcap();

        ASSERT_TRUE(air.OpenPcap(cutPath));
        ProbeParts cut;
        Bytes probe = ProbeFrom(kDevA, 6, cut);
        probe[probe.size() - 7] = 0x09;  // the Listen Channel attribute now claims more bytes than its element
        a.Inject(probe, 12);
        kxsim::RunFor(kxsim::Ms(1));
        air.ClosePcap();
    }
    const auto frames = kxtest::Dissect(path);
    ASSERT_GT(frames.size(), 10u);
    EXPECT_EQ(FramesWithWarnings(path), std::vector<int>{}) << path;
    EXPECT_EQ(FramesWithWarnings(cutPath), std::vector<int>{1}) << "tshark flags a cut attribute";

    // The public action frames (subtype, token, ...): GO negotiation with the channel list of classes 81
    // (1-11) and 115 (36-48), intents, tie breaker and Group ID; invitation (flags, group BSSID, operating
    // channel) and provision discovery (the group to join, the configuration method).
    const auto actions = TsharkFields(path, "wlan.fixed.publicact",
                                      "-e wifi_p2p.public_action.subtype -e wifi_p2p.public_action.dialog_token"
                                      " -e wifi_p2p.channel_list.operating_class -e wifi_p2p.channel_list.channel_list"
                                      " -e wifi_p2p.go_intent -e wifi_p2p.go_intent_tie_breaker"
                                      " -e wps.device_password_id -e wifi_p2p.p2p_group_id.ssid"
                                      " -e wifi_p2p.invitation_flags -e wifi_p2p.p2p_group_bssid"
                                      " -e wifi_p2p.operating_channel.channel_number -e wps.config_methods");
    EXPECT_EQ(actions, (std::vector<std::string>{
                           "0|7|81,115|0102030405060708090a0b,24282c30|10|1|0x0004||||6|",
                           "1|7|81,115|0102030405060708090a0b,24282c30|3|0|0x0004||||6|",
                           "2|7|81,115|0102030405060708090a0b,24282c30||||DIRECT-Qq-a|||6|",
                           "3|8|81,115|0102030405060708090a0b,24282c30||||DIRECT-Qq-a|0x01|02:50:6f:00:0f:11|11|",
                           "4|8|81,115|0102030405060708090a0b,24282c30||||||||",
                           "7|9||||||DIRECT-Kx-eleven||||0x0008",
                           "8|9||||||||||0x0008",
                       }));
    // The probe responses of devices and group owners: device names (b's empty), Group Info (a client for
    // the group on channel 1, none for the one on 11), the Notice of Absence, the WSC response type, the
    // extended listen timing, and the attributes in order.
    const auto responses = TsharkFields(path, "wlan.fc.type_subtype == 5",
                                        "-e wlan.sa -e wifi_p2p.dev_info.dev_name_len -e wifi_p2p.dev_info.dev_name"
                                        " -e wifi_p2p.group_info.p2p_dev_addr -e wifi_p2p.noa.duration"
                                        " -e wifi_p2p.noa.params.ctwindow -e wps.response_type"
                                        " -e wifi_p2p.extended_listen_timing.interval -e wifi_p2p.type");
    EXPECT_EQ(responses, (std::vector<std::string>{
                             "02:50:6f:00:00:0c|1|c||||0x00||2,13",
                             "02:50:6f:00:0f:01|6|Zz-one|02:00:00:00:00:d1|20000|10|0x03||2,13,14,12",
                             "02:50:6f:00:00:0b|0|||||0x00|5000|2,8,13",
                             "02:50:6f:00:0f:11|9|Kx-eleven||20000|10|0x03||2,13,14,12",
                         }));
    // Beacons of both groups: capability with the group owner bit, device ID, the Notice of Absence.
    const auto beacons = TsharkFields(path, "wlan.fc.type_subtype == 8",
                                      "-e wlan.sa -e wifi_p2p.p2p_capability.group_capability.group_owner"
                                      " -e wifi_p2p.device_id -e wifi_p2p.noa.interval");
    ASSERT_FALSE(beacons.empty());
    for (const auto& line : beacons)
        EXPECT_TRUE(line == "02:50:6f:00:0f:11|0x01|02:50:6f:00:0e:11|102400" ||
                    line == "02:50:6f:00:0f:01|0x01|02:50:6f:00:0e:01|102400")
            << line;
}

// A group owner with a Notice of Absence: in the P2P element of its probe responses and beacons, or in a
// P2P element of its own after it. A searching device reads the same attributes either way.
TEST_F(P2pPeers, GroupOwnerNoticeOfAbsenceInItsOwnP2pElementOrTheSame) {
    for (const bool own : {false, true}) {
        SCOPED_TRACE(own ? "own element" : "same element");
        kxsim::Medium air(4);
        auto g = GoConfig("DIRECT-Kx-noa", 0x21, 6);
        g.noa = SampleNoa();
        g.noaOwnIe = own;
        kxpeer::P2pGroupOwner go(air, g);
        std::vector<kxsim::AirFrame> heard;
        const auto radio = air.AddRadio("ear", 6, [&](const kxsim::AirFrame& f) { heard.push_back(f); });
        ProbeParts p;
        const Mac sa = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x0E};
        const Bytes probe = ProbeFrom(sa, 6, p);
        kxsim::RunFor(kxsim::Ms(150));
        ASSERT_TRUE(air.Transmit(radio, probe.data(), probe.size(), 12));
        kxsim::RunFor(kxsim::Ms(5));
        int responses = 0, beacons = 0;
        for (const auto& frame : heard) {
            const Bytes& f = frame.bytes;
            const uint8_t kind = kxpeer::KindOf(f.data());
            if (kind != kxpeer::kProbeResponse && kind != kxpeer::kBeacon) continue;
            (kind == kxpeer::kBeacon ? beacons : responses)++;
            const auto e = BeaconElements(f);
            EXPECT_EQ(CountP2pIes(e), own ? 2u : 1u);
            const auto attrs = kxpeer::ParseP2pIes(e);
            ASSERT_TRUE(attrs);
            ASSERT_NE(attrs->Find(kxpeer::kP2pNoticeOfAbsence), nullptr);
            EXPECT_EQ(*attrs->Find(kxpeer::kP2pNoticeOfAbsence), kxpeer::NoaBody(SampleNoa()));
            const Bytes* cap = attrs->Find(kxpeer::kP2pCapability);
            ASSERT_NE(cap, nullptr);
            EXPECT_EQ((*cap)[1] & kxpeer::kP2pGroupOwner, kxpeer::kP2pGroupOwner);
            if (kind == kxpeer::kProbeResponse) {
                ASSERT_NE(attrs->Find(kxpeer::kP2pGroupInfo), nullptr);
                EXPECT_TRUE(attrs->Find(kxpeer::kP2pGroupInfo)->empty());
                EXPECT_EQ(kxpeer::MacAt(&f[4]), sa);
            } else {
                ASSERT_NE(attrs->Find(kxpeer::kP2pDeviceId), nullptr);
                EXPECT_EQ(kxpeer::MacAt(attrs->Find(kxpeer::kP2pDeviceId)->data()), g.deviceAddress);
            }
            for (uint8_t r : kxpeer::RatesOf(e)) EXPECT_GE(r & 0x7F, 12) << "no 802.11b rate";
            EXPECT_EQ(frame.rate, 12) << "sent at 6 Mb/s";
        }
        EXPECT_EQ(responses, 1);
        EXPECT_GT(beacons, 0);
        air.RemoveRadio(radio);
    }
}

// A group owner answers the P2P wildcard SSID, its own SSID and the wildcard; a P2P probe naming a device
// only when it names the owner or one of its clients.
TEST_F(P2pPeers, GroupOwnerAnswersProbesForItselfAndItsClients) {
    kxsim::Medium air(12);
    auto g = GoConfig("DIRECT-Kx-probe", 0x51, 6);
    kxpeer::P2pGroupOwner go(air, g);
    kxpeer::P2pClientInfo listed;
    listed.device = {0x02, 0x00, 0x00, 0x00, 0x00, 0xD2};
    listed.interface = {0x02, 0x00, 0x00, 0x00, 0x00, 0xC2};
    go.SetListedClients({listed});
    std::vector<Bytes> heard;
    const auto radio = air.AddRadio("ear", 6, [&](const kxsim::AirFrame& f) { heard.push_back(f.bytes); });
    const Mac sa = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x0E};
    auto parts = [](auto edit) {
        ProbeParts p;
        edit(p);
        return p;
    };
    struct Case {
        const char* name;
        ProbeParts probe;
        bool answered;
    } cases[] = {
        {"P2P wildcard", {}, true},
        {"its SSID", parts([&](ProbeParts& p) { p.ssid = g.ap.ssid; }), true},
        {"wildcard SSID, no P2P element", parts([](ProbeParts& p) {
             p.ssid = "";
             p.p2p = false;
         }),
         true},
        {"another group's SSID", parts([](ProbeParts& p) { p.ssid = "DIRECT-Zz"; }), false},
        {"device ID of the owner", parts([&](ProbeParts& p) { p.deviceId = g.deviceAddress; }), true},
        {"device ID of a client", parts([&](ProbeParts& p) { p.deviceId = listed.device; }), true},
        {"device ID of another", parts([](ProbeParts& p) { p.deviceId = kDevB; }), false},
    };
    kxsim::RunFor(kxsim::Ms(1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        heard.clear();
        const Bytes probe = ProbeFrom(sa, 6, c.probe);
        ASSERT_TRUE(air.Transmit(radio, probe.data(), probe.size(), 12));
        kxsim::RunFor(kxsim::Ms(3));
        const bool answered = std::any_of(heard.begin(), heard.end(), [&](const Bytes& f) {
            return kxpeer::KindOf(f.data()) == kxpeer::kProbeResponse && kxpeer::MacAt(&f[4]) == sa;
        });
        EXPECT_EQ(answered, c.answered);
    }
    air.RemoveRadio(radio);
}

// A group of eight listed clients: Group Info of 392 bytes cannot stand in one element. The probe response
// carries it over several P2P elements of at most 251 bytes of attributes each, and a searching device reads
// every client back from the joined attributes.
TEST_F(P2pPeers, GroupInfoLongerThanAnElementSpansSeveralP2pElements) {
    kxsim::Medium air(13);
    auto g = GoConfig("DIRECT-Kx-many", 0x61, 6);
    kxpeer::P2pGroupOwner go(air, g);
    std::vector<kxpeer::P2pClientInfo> clients;
    for (uint8_t i = 0; i < 8; ++i) {
        kxpeer::P2pClientInfo c;
        c.device = {0x02, 0x00, 0x00, 0x00, 0x0D, i};
        c.interface = {0x02, 0x00, 0x00, 0x00, 0x0C, i};
        c.name = "client-name-twenty-" + std::to_string(i);  // 20 characters
        clients.push_back(c);
    }
    go.SetListedClients(clients);
    ASSERT_EQ(kxpeer::GroupInfoBody(clients).size(), 392u);
    std::vector<Bytes> heard;
    const auto radio = air.AddRadio("ear", 6, [&](const kxsim::AirFrame& f) { heard.push_back(f.bytes); });
    kxpeer::P2pDevice seeker(air, DeviceConfig("seeker", kDevA, 6));
    seeker.Search({6});
    kxsim::RunFor(kxsim::Ms(50));
    const auto* seen = seeker.SeenFrom(g.ap.bssid);
    ASSERT_NE(seen, nullptr);
    ASSERT_EQ(seen->clients.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(seen->clients[i].device, clients[i].device);
        EXPECT_EQ(seen->clients[i].name, clients[i].name);
    }
    bool checked = false;
    for (const auto& f : heard) {
        if (kxpeer::KindOf(f.data()) != kxpeer::kProbeResponse) continue;
        const auto e = BeaconElements(f);
        EXPECT_GE(CountP2pIes(e), 2u);
        for (const auto& [id, body] : e.list) EXPECT_LE(body.size(), 255u);
        checked = true;
    }
    EXPECT_TRUE(checked);
    air.RemoveRadio(radio);
}

// A device searching channels 1, 6 and 11 finds listening devices on their listen channels and group owners
// on theirs, then listens again on its listen channel; an idle device on a social channel is not found.
TEST_F(P2pPeers, SearchOverTheSocialChannelsFindsDevicesAndGroups) {
    kxsim::Medium air(6);
    kxpeer::P2pDevice a(air, DeviceConfig("a", kDevA, 11));
    kxpeer::P2pDevice b(air, DeviceConfig("b", kDevB, 6));
    kxpeer::P2pDevice far(air, DeviceConfig("far", {0x02, 0x50, 0x6F, 0x00, 0x00, 0x0F}, 6));
    kxpeer::P2pGroupOwner go(air, GoConfig("DIRECT-Kx-search", 0x31, 1));
    b.Listen();
    far.Stop();  // on channel 6, answering nothing
    a.Search();
    EXPECT_EQ(a.State(), kxpeer::P2pDeviceState::Search);
    kxsim::RunFor(kxsim::Ms(150));
    EXPECT_EQ(a.State(), kxpeer::P2pDeviceState::Listen);
    EXPECT_EQ(a.Channel(), 11u);
    const auto* sb = a.SeenFrom(kDevB);
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(sb->channel, 6u);
    EXPECT_FALSE(sb->beacon);
    ASSERT_TRUE(sb->device);
    EXPECT_EQ(sb->device->name, "b");
    EXPECT_EQ(sb->groupCapability & kxpeer::kP2pGroupOwner, 0);
    EXPECT_EQ(a.SeenFrom(far.Address()), nullptr);
    const auto* sg = a.SeenFrom(go.Config().bssid);
    ASSERT_NE(sg, nullptr);
    EXPECT_EQ(sg->channel, 1u);
    EXPECT_EQ(sg->ssid, "DIRECT-Kx-search");
    EXPECT_EQ(sg->groupCapability & kxpeer::kP2pGroupOwner, kxpeer::kP2pGroupOwner);
    EXPECT_TRUE(sg->clients.empty());
}

// Find: three rounds of a search over 1, 6 and 11 (30 TU each) and a listen of 100, 200 or 300 TU drawn from
// the seeded generator, then the listen state for good. The probe requests on channel 1 show the rounds: one
// search's 90 TU plus a listen apart.
TEST_F(P2pPeers, FindAlternatesSearchAndListenWithSeededGaps) {
    kxsim::Medium air(14);
    kxpeer::P2pDevice finder(air, DeviceConfig("finder", kDevA, 6));
    std::vector<uint64_t> probeTimesUs;
    const auto radio = air.AddRadio("ear", 1, [&](const kxsim::AirFrame& f) {
        if (kxpeer::KindOf(f.bytes.data()) == kxpeer::kProbeRequest) probeTimesUs.push_back(f.tsfUs);
    });
    finder.Find(3);
    EXPECT_TRUE(finder.Finding());
    kxsim::RunFor(kxsim::Sec(2));
    EXPECT_FALSE(finder.Finding());
    EXPECT_EQ(finder.State(), kxpeer::P2pDeviceState::Listen);
    EXPECT_EQ(finder.Channel(), 6u);
    ASSERT_EQ(probeTimesUs.size(), 3u);
    for (size_t i = 1; i < probeTimesUs.size(); ++i) {
        const uint64_t gapTu = (probeTimesUs[i] - probeTimesUs[i - 1]) / 1024;
        EXPECT_TRUE(gapTu == 190 || gapTu == 290 || gapTu == 390) << gapTu;
    }
    air.RemoveRadio(radio);
}

// A P2P client (its association request carries a P2P element with Device Info) joins the group with
// WPA2-PSK and enters the Group Info of the probe responses with its device and interface addresses; a
// legacy station joins without entering it; the client's leaving takes it out.
TEST_F(P2pPeers, GroupInfoListsTheAssociatedP2pClients) {
    kxsim::Medium air(8);
    auto g = GoConfig("DIRECT-Kx-clients", 0x41, 6);
    kxpeer::P2pGroupOwner go(air, g);
    const Mac clientDevice = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x2D};
    kxpeer::StationConfig pc;
    pc.name = "p2p-client";
    pc.address = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x2E};
    pc.channel = 6;
    pc.security = kxpeer::SecurityConfig::Wpa2Psk(g.ap.security.passphrase);
    kxpeer::P2pDeviceInfo info;
    info.address = clientDevice;
    info.name = "client-phone";
    info.primaryType = kxpeer::DeviceType(10, 5);
    kxpeer::P2pAttributes attrs;
    attrs.Add(kxpeer::kP2pCapability, kxpeer::P2pCapabilityBody(kxpeer::kP2pDevClientDiscoverability, 0));
    attrs.Add(kxpeer::kP2pDeviceInfo, kxpeer::DeviceInfoBody(info));
    pc.extraAssocElements = kxpeer::BuildP2pIes(attrs);
    kxpeer::ClientStation client(air, pc);
    kxpeer::StationConfig lc = pc;
    lc.name = "legacy";
    lc.address = {0x02, 0x11, 0x11, 0x11, 0x11, 0x11};
    lc.extraAssocElements.clear();
    kxpeer::ClientStation legacy(air, lc);
    for (auto* s : {&client, &legacy}) {
        s->Scan({6}, 120, g.ap.ssid);
        kxsim::RunFor(kxsim::Ms(200));
        ASSERT_TRUE(s->Connect(g.ap.ssid));
        kxsim::RunUntil([&] { return s->Connected() || s->State() == kxpeer::StaState::Idle; }, kxsim::Sec(5));
        ASSERT_TRUE(s->Connected());
    }
    kxpeer::P2pDevice seeker(air, DeviceConfig("seeker", kDevA, 6));
    seeker.Search({6});
    kxsim::RunFor(kxsim::Ms(50));
    const auto* seen = seeker.SeenFrom(g.ap.bssid);
    ASSERT_NE(seen, nullptr);
    ASSERT_EQ(seen->clients.size(), 1u);
    EXPECT_EQ(seen->clients[0].device, clientDevice);
    EXPECT_EQ(seen->clients[0].interface, pc.address);
    EXPECT_EQ(seen->clients[0].name, "client-phone");
    EXPECT_EQ(seen->clients[0].deviceCapability, kxpeer::kP2pDevClientDiscoverability);

    client.Disconnect(3);
    kxsim::RunFor(kxsim::Ms(10));
    EXPECT_TRUE(go.Clients().empty());
    seeker.Search({6});
    kxsim::RunFor(kxsim::Ms(50));
    ASSERT_NE(seeker.SeenFrom(g.ap.bssid), nullptr);
    EXPECT_TRUE(seeker.SeenFrom(g.ap.bssid)->clients.empty());
}

// GO negotiation request, response and confirmation between two devices: each side reads what the other
// said, and the Group ID (owner's device address and SSID) comes from the side the intents and the request's
// tie breaker make the group owner: in the response when it is the responder, in the confirmation when it is
// the requester.
TEST_F(P2pPeers, GoNegotiationFramesCrossTheAir) {
    struct Case {
        uint8_t reqIntent;
        bool tie;
        uint8_t rspIntent;
        bool requesterGo;
    } cases[] = {{7, true, 7, true}, {7, false, 7, false}, {3, true, 10, false}, {12, false, 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.reqIntent) + (c.tie ? "+" : "-") + " vs " + std::to_string(c.rspIntent));
        kxsim::Medium air(10);
        kxpeer::P2pDevice a(air, DeviceConfig("a", kDevA, 6));
        kxpeer::P2pDevice b(air, DeviceConfig("b", kDevB, 6));
        a.Listen();
        b.Listen();
        NegotiateOnAir(a, b, 42, c.reqIntent, c.tie, c.rspIntent);
        ASSERT_EQ(b.ActionFrames().size(), 2u);
        ASSERT_EQ(a.ActionFrames().size(), 1u);
        const auto& req = b.ActionFrames()[0];
        const auto& rsp = a.ActionFrames()[0];
        const auto& cnf = b.ActionFrames()[1];
        EXPECT_EQ(req.subtype, kxpeer::kP2pGoNegRequest);
        EXPECT_EQ(rsp.subtype, kxpeer::kP2pGoNegResponse);
        EXPECT_EQ(cnf.subtype, kxpeer::kP2pGoNegConfirm);
        for (const auto* f : {&req, &rsp, &cnf}) EXPECT_EQ(f->token, 42);

        ASSERT_NE(req.p2p.Find(kxpeer::kP2pGoIntent), nullptr);
        const uint8_t intentByte = (*req.p2p.Find(kxpeer::kP2pGoIntent))[0];
        EXPECT_EQ(intentByte >> 1, c.reqIntent);
        EXPECT_EQ(intentByte & 1, c.tie ? 1 : 0);
        EXPECT_EQ(*req.p2p.Find(kxpeer::kP2pListenChannel), kxpeer::ChannelAttributeBody("XX\x04", 81, 6));
        const auto channels = kxpeer::ParseChannelList(*req.p2p.Find(kxpeer::kP2pChannelList));
        ASSERT_TRUE(channels);
        EXPECT_EQ(channels->entries.size(), 2u);
        ASSERT_NE(req.p2p.Find(kxpeer::kP2pIntendedInterface), nullptr);
        EXPECT_EQ(req.p2p.Find(kxpeer::kP2pStatus), nullptr);
        ASSERT_TRUE(req.wsc);
        const auto wsc = kxpeer::ParseWscAttributes(*req.wsc);
        ASSERT_TRUE(wsc);
        EXPECT_TRUE(std::any_of(wsc->begin(), wsc->end(), [](const auto& a) {
            return a.first == 0x1012 && a.second == Bytes{0x00, 0x04};
        })) << "device password ID push button";
        ASSERT_NE(rsp.p2p.Find(kxpeer::kP2pStatus), nullptr);
        EXPECT_EQ(*rsp.p2p.Find(kxpeer::kP2pStatus), Bytes{0});
        EXPECT_FALSE(cnf.wsc);

        EXPECT_EQ(kxpeer::RequesterIsGo(c.reqIntent, c.tie, c.rspIntent), c.requesterGo);
        const auto& withId = c.requesterGo ? cnf : rsp;
        const auto& withoutId = c.requesterGo ? rsp : cnf;
        EXPECT_EQ(withoutId.p2p.Find(kxpeer::kP2pGroupId), nullptr);
        ASSERT_NE(withId.p2p.Find(kxpeer::kP2pGroupId), nullptr);
        const auto id = kxpeer::ParseGroupId(*withId.p2p.Find(kxpeer::kP2pGroupId));
        ASSERT_TRUE(id);
        EXPECT_EQ(id->first, c.requesterGo ? kDevA : kDevB);
        EXPECT_EQ(id->second, c.requesterGo ? "DIRECT-Qq-a" : "DIRECT-Qq-b");
    }
}

// A device that answers P2P public action frames: GO negotiation settled by intents and the request's tie
// breaker (the Group ID in its response when it will own the group, the confirmation recorded), refused
// with status 9 when both intents are 15 and 7 without a common channel; provision discovery granting the
// method asked for when the device has it.
TEST_F(P2pPeers, AnsweringDeviceSettlesGoNegotiationAndProvisionDiscovery) {
    kxpeer::P2pChannelList only5GHz;
    only5GHz.entries.push_back({115, {36, 40, 44, 48}});
    struct Case {
        const char* name;
        uint8_t reqIntent;
        bool tie;
        uint8_t rspIntent;
        std::optional<kxpeer::P2pChannelList> channels;  // the request's, else 1-11 and 36-48
        uint8_t status;
        bool responderGo;
    } cases[] = {
        {"requester's higher intent", 10, false, 3, std::nullopt, 0, false},
        {"responder's higher intent", 3, true, 10, std::nullopt, 0, true},
        {"equal intents, tie breaker set", 7, true, 7, std::nullopt, 0, false},
        {"equal intents, tie breaker clear", 7, false, 7, std::nullopt, 0, true},
        {"both 15", 15, true, 15, std::nullopt, 9, false},
        {"no common channel", 10, false, 3, only5GHz, 7, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kxsim::Medium air(15);
        kxpeer::P2pDevice a(air, DeviceConfig("a", kDevA, 6));
        auto bCfg = DeviceConfig("b", kDevB, 6);
        bCfg.answerActions = true;
        bCfg.goIntent = c.rspIntent;
        kxpeer::P2pDevice b(air, bCfg);
        a.Listen();
        b.Listen();
        auto req = Negotiation(a, c.reqIntent, c.tie);
        if (c.channels) req.channels = *c.channels;
        a.SendPublicAction(kDevB, kxpeer::kP2pGoNegRequest, 5,
                           kxpeer::GoNegotiationElements(kxpeer::kP2pGoNegRequest, req));
        kxsim::RunFor(kxsim::Ms(2));
        ASSERT_EQ(a.ActionFrames().size(), 1u);
        const auto& rsp = a.ActionFrames()[0];
        EXPECT_EQ(rsp.subtype, kxpeer::kP2pGoNegResponse);
        EXPECT_EQ(rsp.token, 5);
        ASSERT_NE(rsp.p2p.Find(kxpeer::kP2pStatus), nullptr);
        EXPECT_EQ(*rsp.p2p.Find(kxpeer::kP2pStatus), Bytes{c.status});
        const uint8_t intentByte = (*rsp.p2p.Find(kxpeer::kP2pGoIntent))[0];
        EXPECT_EQ(intentByte >> 1, c.rspIntent);
        EXPECT_EQ(intentByte & 1, c.tie ? 0 : 1) << "the response's tie breaker is the request's inverted";
        const Bytes* groupId = rsp.p2p.Find(kxpeer::kP2pGroupId);
        ASSERT_EQ(groupId != nullptr, c.responderGo);
        if (groupId != nullptr) {
            const auto id = kxpeer::ParseGroupId(*groupId);
            ASSERT_TRUE(id);
            EXPECT_EQ(id->first, kDevB);
            EXPECT_EQ(id->second, "DIRECT-0b");
        }
        ASSERT_EQ(b.Negotiations().size(), 1u);
        EXPECT_EQ(b.Negotiations()[0].status, c.status);
        if (c.status != 0) continue;
        EXPECT_EQ(b.Negotiations()[0].deviceIsGo, c.responderGo);
        EXPECT_EQ(b.Negotiations()[0].operatingChannel, 6) << "its listen channel, common to both";
        req.groupSsid = c.responderGo ? "" : "DIRECT-0a";
        a.SendPublicAction(kDevB, kxpeer::kP2pGoNegConfirm, 5,
                           kxpeer::GoNegotiationElements(kxpeer::kP2pGoNegConfirm, req));
        kxsim::RunFor(kxsim::Ms(2));
        EXPECT_TRUE(b.Negotiations()[0].confirmed);
    }

    kxsim::Medium air(16);
    kxpeer::P2pDevice a(air, DeviceConfig("a", kDevA, 6));
    auto bCfg = DeviceConfig("b", kDevB, 6);
    bCfg.answerActions = true;
    bCfg.configMethods = kxpeer::kWscPushButton | kxpeer::kWscDisplay;
    kxpeer::P2pDevice b(air, bCfg);
    a.Listen();
    b.Listen();
    for (const uint16_t asked : {uint16_t{kxpeer::kWscDisplay}, uint16_t{kxpeer::kWscKeypad}}) {
        kxpeer::ProvisionDiscovery pd;
        pd.configMethod = asked;
        pd.device = a.DeviceInfo();
        a.SendPublicAction(kDevB, kxpeer::kP2pProvDiscRequest, 9,
                           kxpeer::ProvisionDiscoveryElements(kxpeer::kP2pProvDiscRequest, pd));
        kxsim::RunFor(kxsim::Ms(2));
        ASSERT_FALSE(a.ActionFrames().empty());
        const auto& rsp = a.ActionFrames().back();
        EXPECT_EQ(rsp.subtype, kxpeer::kP2pProvDiscResponse);
        ASSERT_TRUE(rsp.wsc);
        const auto attrs = kxpeer::ParseWscAttributes(*rsp.wsc);
        ASSERT_TRUE(attrs);
        ASSERT_EQ(attrs->size(), 1u);
        EXPECT_EQ((*attrs)[0].first, 0x1008);
        EXPECT_EQ(kxpeer::Be16((*attrs)[0].second.data()), asked == kxpeer::kWscDisplay ? asked : 0)
            << "a method the device lacks is refused";
    }
}

// Re-invoking a persistent group between two simulated devices: the invited device takes the request with
// the re-invoke bit only for its stored group (Group ID: owner and SSID) from the group's other member, and
// answers as the group's owner with its operating channel and group BSSID; a request naming another group or
// from a stranger gets status 8; without the re-invoke bit the configured status stands.
TEST_F(P2pPeers, PersistentGroupIsReinvokedOnlyByItsOtherMember) {
    const Mac kStranger = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x0C};
    struct Case {
        const char* name;
        Mac inviter;
        bool inviterOwns;  // the inviter's stored group names it as owner
        std::string ssid;
        uint8_t status;
        bool ownerAnswer;  // the answer carries the group BSSID
    } const cases[] = {
        {"the client re-invokes the owner's group", kDevA, false, "DIRECT-pp", 0, true},
        {"the owner re-invokes its client", kDevA, true, "DIRECT-pp", 0, false},
        {"another group's SSID", kDevA, false, "DIRECT-xx", 8, false},
        {"a stranger", kStranger, false, "DIRECT-pp", 8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kxsim::Medium air(16);
        // B keeps the group with A; B owns it unless the inviter does.
        const Mac owner = c.inviterOwns ? kDevA : kDevB;
        auto aCfg = DeviceConfig("a", c.inviter, 6);
        aCfg.persistent = kxpeer::P2pDeviceConfig::PersistentGroup{c.ssid, "secret-pp", owner, kDevB};
        auto bCfg = DeviceConfig("b", kDevB, 6);
        bCfg.answerActions = true;
        bCfg.persistent = kxpeer::P2pDeviceConfig::PersistentGroup{"DIRECT-pp", "secret-pp", owner, kDevA};
        kxpeer::P2pDevice a(air, aCfg);
        kxpeer::P2pDevice b(air, bCfg);
        a.Listen();
        b.Listen();
        a.InvitePersistent(kDevB, 12);
        kxsim::RunFor(kxsim::Ms(2));
        ASSERT_EQ(b.ActionFrames().size(), 1u);
        const Bytes* flags = b.ActionFrames()[0].p2p.Find(kxpeer::kP2pInvitationFlags);
        ASSERT_NE(flags, nullptr);
        EXPECT_EQ(*flags, Bytes{1}) << "the re-invoke bit";
        ASSERT_EQ(a.ActionFrames().size(), 1u);
        const auto& rsp = a.ActionFrames()[0];
        EXPECT_EQ(rsp.subtype, kxpeer::kP2pInvitationResponse);
        EXPECT_EQ(rsp.token, 12);
        ASSERT_NE(rsp.p2p.Find(kxpeer::kP2pStatus), nullptr);
        EXPECT_EQ(*rsp.p2p.Find(kxpeer::kP2pStatus), Bytes{c.status});
        const Bytes* bssid = rsp.p2p.Find(kxpeer::kP2pGroupBssid);
        ASSERT_EQ(bssid != nullptr, c.ownerAnswer);
        if (bssid != nullptr) {
            EXPECT_EQ(*bssid, Bytes(kDevB.begin(), kDevB.end()));
        }
        EXPECT_EQ(b.Reinvoked().size(), c.status == 0 ? 1u : 0u);
    }
}

}  // namespace test_p2p_peers
