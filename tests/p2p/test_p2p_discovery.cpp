// Discovery results: beacons and probe responses built by the simulated peers' own P2P and WSC builders
// (sim/peers) go through the scan hook; the peer and discovery tables are read back. A device enters as a
// device, a beacon promotes it to group owner, a probe response without the group-owner bit demotes it,
// the clients of a group owner's Group Info enter as clients, and the channel facts follow the frames.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "driver/softap/mac_tab_entry.h"
#include "sim/peers/ieee80211.h"
#include "sim/peers/p2p_ie.h"
#include "tests/p2p/p2p_fixture.h"

namespace test_p2p_discovery {

using kxpeer::Bytes;
using kxtest::Mac;

const kxpeer::Mac kDevice = {0x02, 0x70, 0x00, 0x00, 0x00, 0x06};
const kxpeer::Mac kGoDev = {0x02, 0x60, 0x00, 0x00, 0x00, 0x01};
const kxpeer::Mac kGoIf = {0x06, 0x60, 0x00, 0x00, 0x00, 0x01};
const kxpeer::Mac kClient1 = {0x02, 0x50, 0x00, 0x00, 0x00, 0x01};
const kxpeer::Mac kClient2 = {0x02, 0x50, 0x00, 0x00, 0x00, 0x02};
const kxpeer::Mac kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

struct FrameSpec {
    bool beacon = false;
    kxpeer::Mac transmitter{};
    std::string ssid = "DIRECT-";
    int dsChannel = 6;  // -1: no DS Parameter Set
    bool ess = false;
    uint8_t devCap = kxpeer::kP2pDevInvitation;
    uint8_t grpCap = 0;
    kxpeer::Mac deviceAddress{};
    std::string name = "peer";
    std::vector<kxpeer::P2pClientInfo> clients;  // a Group Info attribute when not empty
};

// A beacon or probe response: header, timestamp, interval, capability, SSID, rates, DS channel, the WSC
// element and the P2P elements, all from the peers' builders.
Bytes BuildFrame(const FrameSpec& s) {
    Bytes f = kxpeer::Header(s.beacon ? 0x80 : 0x50, 0, kBroadcast, s.transmitter, s.transmitter);
    f.insert(f.end(), 8, 0);                              // timestamp
    f.push_back(100), f.push_back(0);                     // beacon interval
    f.push_back(s.ess ? 0x01 : 0x00), f.push_back(0x00);  // capability
    kxpeer::PutElement(f, 0, Bytes(s.ssid.begin(), s.ssid.end()));
    kxpeer::PutRates(f, {0x8C, 0x12, 0x98, 0x24});
    if (s.dsChannel >= 0) kxpeer::PutElement(f, 3, Bytes{static_cast<uint8_t>(s.dsChannel)});
    kxpeer::WscDevice w;
    w.deviceName = s.name;
    const Bytes wsc = kxpeer::WscProbeResponseIes(w, (s.grpCap & kxpeer::kP2pGroupOwner) != 0);
    f.insert(f.end(), wsc.begin(), wsc.end());
    kxpeer::P2pAttributes a;
    a.Add(kxpeer::kP2pCapability, kxpeer::P2pCapabilityBody(s.devCap, s.grpCap));
    if (s.beacon) {
        a.Add(kxpeer::kP2pDeviceId, Bytes(s.deviceAddress.begin(), s.deviceAddress.end()));
    } else {
        kxpeer::P2pDeviceInfo d;
        d.address = s.deviceAddress;
        d.name = s.name;
        a.Add(kxpeer::kP2pDeviceInfo, kxpeer::DeviceInfoBody(d));
        if (!s.clients.empty()) a.Add(kxpeer::kP2pGroupInfo, kxpeer::GroupInfoBody(s.clients));
    }
    const Bytes p2p = kxpeer::BuildP2pIes(a);
    f.insert(f.end(), p2p.begin(), p2p.end());
    return f;
}

// A frame with an SSID element only (no P2P element).
Bytes PlainFrame(uint8_t kind, const kxpeer::Mac& from) {
    Bytes f = kxpeer::Header(kind, 0, kBroadcast, from, from);
    f.insert(f.end(), 12, 0);
    kxpeer::PutElement(f, 0, Bytes{'a', 'p'});
    return f;
}

// The frame as a received MLME element.
std::unique_ptr<MLME_QUEUE_ELEM> ElemOf(const Bytes& f, UCHAR rxChannel = 0, UCHAR wcid = 0) {
    auto elem = std::make_unique<MLME_QUEUE_ELEM>();
    std::memset(elem.get(), 0, sizeof(MLME_QUEUE_ELEM));
    EXPECT_LE(f.size(), sizeof(elem->Msg));
    std::memcpy(elem->Msg, f.data(), std::min(f.size(), sizeof(elem->Msg)));
    elem->MsgLen = static_cast<ULONG>(std::min(f.size(), sizeof(elem->Msg)));
    elem->Channel = rxChannel;
    elem->Wcid = wcid;
    return elem;
}

class P2pDiscoveryTest : public kxtest::P2pCoreFixture {
  protected:
    void SetUp() override {
        P2pCoreFixture::SetUp();
        pPort->CommonCfg.P2pControl = P2P_CONTROL_ENABLE_WIFI_DIRECT;
        ASSERT_EQ(P2pInitConfig(pAd), NDIS_STATUS_SUCCESS);
        P2pEnableDefaults(pAd);
        pAd->NumberOfPorts = 2;
    }
    // Hands the frame to the scan hook as received on rxChannel; the discovery entry it reports.
    P2P_DISCO_ENTRY* Receive(const FrameSpec& s, UCHAR rxChannel, BOOLEAN* pP2p = nullptr) {
        auto elem = ElemOf(BuildFrame(s), rxChannel);
        PVOID disco = nullptr;
        const USHORT cap = s.ess ? 0x0001 : 0x0000;
        const BOOLEAN r =
            PeerP2pBeaconProbeRspAtScan(pAd, elem.get(), cap, s.dsChannel < 0 ? 255 : UCHAR(s.dsChannel), &disco);
        if (pP2p != nullptr) *pP2p = r;
        return static_cast<P2P_DISCO_ENTRY*>(disco);
    }
    P2P_CLIENT_ENTRY* Peer(const kxpeer::Mac& a) {
        const UCHAR i = P2pGroupTabSearch(pAd, a.data());
        return i < MAX_P2P_GROUP_SIZE ? &ctl->P2PTable.Client[i] : nullptr;
    }
    static FrameSpec DeviceProbeResponse() {
        FrameSpec s;
        s.transmitter = kDevice;
        s.deviceAddress = kDevice;
        s.name = "peer-six";
        return s;
    }
    static FrameSpec GoFrame(bool beacon, int ds) {
        FrameSpec s;
        s.beacon = beacon;
        s.transmitter = kGoIf;
        s.deviceAddress = kGoDev;
        s.ssid = "DIRECT-ab-group";
        s.ess = true;
        s.grpCap = kxpeer::kP2pGroupOwner;
        s.dsChannel = ds;
        s.name = "the-go";
        return s;
    }
};

TEST_F(P2pDiscoveryTest, ADeviceOnChannelSixFillsBothTablesAndABeaconPromotesANonGoProbeDemotes) {
    BOOLEAN p2p = FALSE;
    P2P_DISCO_ENTRY* d = Receive(DeviceProbeResponse(), 6, &p2p);
    EXPECT_TRUE(p2p);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Valid, 1);
    EXPECT_EQ(std::memcmp(d->DevAddr, kDevice.data(), 6), 0);
    EXPECT_EQ(std::memcmp(d->TransmitterAddr, kDevice.data(), 6), 0);
    EXPECT_EQ(d->ListenChannel, 6);
    EXPECT_EQ(d->DevCap, kxpeer::kP2pDevInvitation);
    EXPECT_EQ(d->AgeCount, 3000u);
    P2P_CLIENT_ENTRY* e = Peer(kDevice);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->P2pClientState, P2PSTATE_DISCOVERY);
    EXPECT_EQ(e->Rule, P2P_IS_CLIENT);
    EXPECT_EQ(Text(e->DeviceName, e->DeviceNameLen), "peer-six");
    EXPECT_EQ(e->ListenChannel, 6);
    EXPECT_EQ(e->ConfigMethod, kxpeer::kWscPushButton | kxpeer::kWscDisplay | kxpeer::kWscKeypad);
    EXPECT_NE(e->P2pFlag & P2PFLAG_INVITATION_OFFERED, 0);
    // A beacon of the same device (now running a group) promotes it.
    FrameSpec b = DeviceProbeResponse();
    b.beacon = true;
    b.ess = true;
    b.grpCap = kxpeer::kP2pGroupOwner;
    b.ssid = "DIRECT-zz-six";
    Receive(b, 6);
    EXPECT_EQ(e->P2pClientState, P2PSTATE_DISCOVERY_GO);
    EXPECT_EQ(e->Rule, P2P_IS_GO);
    EXPECT_EQ(Text(e->Ssid, e->SsidLen), "DIRECT-zz-six");
    EXPECT_EQ(std::memcmp(e->bssid, kDevice.data(), 6), 0);
    // A probe response without the group-owner bit demotes it again.
    Receive(DeviceProbeResponse(), 6);
    EXPECT_EQ(e->P2pClientState, P2PSTATE_DISCOVERY);
    EXPECT_EQ(e->Rule, P2P_IS_CLIENT);
    EXPECT_EQ(ctl->ClientNumber, 1);
}

TEST_F(P2pDiscoveryTest, ABeaconOfAnUnknownDeviceMakesNoPeerButADiscoveryEntry) {
    P2P_DISCO_ENTRY* d = Receive(GoFrame(true, 6), 6);
    EXPECT_EQ(Peer(kGoDev), nullptr);
    EXPECT_EQ(ctl->ClientNumber, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Text(d->Ssid, d->SsidLen), "DIRECT-ab-group");
    EXPECT_EQ(d->OpChannel, 6);
    EXPECT_EQ(std::memcmp(d->TransmitterAddr, kGoIf.data(), 6), 0);
}

TEST_F(P2pDiscoveryTest, AGroupOwnersClientsEnterAsClientsAndItsOperatingChannelFollowsTheRules) {
    FrameSpec s = GoFrame(false, 6);
    kxpeer::P2pClientInfo c1, c2;
    c1.device = kClient1;
    c1.interface = kClient1;
    c1.name = "client-1";
    c2.device = kClient2;
    c2.interface = kClient2;
    c2.name = "client-2";
    s.clients = {c1, c2};
    P2P_DISCO_ENTRY* d = Receive(s, 6);
    P2P_CLIENT_ENTRY* go = Peer(kGoDev);
    ASSERT_NE(go, nullptr);
    EXPECT_EQ(go->P2pClientState, P2PSTATE_DISCOVERY_GO);
    EXPECT_EQ(go->Rule, P2P_IS_GO);
    EXPECT_EQ(std::memcmp(go->bssid, kGoIf.data(), 6), 0);
    EXPECT_EQ(Text(go->Ssid, go->SsidLen), "DIRECT-ab-group");
    for (const auto& a : {kClient1, kClient2}) {
        P2P_CLIENT_ENTRY* c = Peer(a);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->P2pClientState, P2PSTATE_DISCOVERY_CLIENT);
    }
    // Channel 6 is a social channel: no operating channel yet. 36 is taken, a later 1 does not replace it.
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(go->OpChannel, 0);
    EXPECT_EQ(d->OpChannel, 0);
    s.clients.clear();
    s.dsChannel = 36;
    Receive(s, 36);
    EXPECT_EQ(go->OpChannel, 36);
    EXPECT_EQ(d->OpChannel, 36);
    s.dsChannel = 1;
    Receive(s, 1);
    EXPECT_EQ(go->OpChannel, 36);
    EXPECT_EQ(d->OpChannel, 36);
}

TEST_F(P2pDiscoveryTest, ChannelAgeAndPortCountCases) {
    struct Case {
        int ds;
        UCHAR rx;
        UCHAR whql;
        ULONG ports;
        UCHAR listen;
        ULONG age;
        bool disco;
    };
    const Case cases[] = {
        {6, 6, 0, 2, 6, 3000, true},     // DS channel taken
        {-1, 11, 0, 2, 11, 3000, true},  // no DS element: the receive channel
        {6, 6, 1, 2, 6, 250, true},      // logo testing: short age
        {6, 6, 0, 1, 6, 0, false},       // one port: the discovery table is left alone
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ds);
        P2pGroupTabInit(pAd);
        P2pDiscoTabInit(pAd);
        pAd->OnTestingWHQL = k.whql;
        pAd->NumberOfPorts = k.ports;
        FrameSpec s = DeviceProbeResponse();
        s.dsChannel = k.ds;
        P2P_DISCO_ENTRY* d = Receive(s, k.rx);
        P2P_CLIENT_ENTRY* e = Peer(kDevice);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->ListenChannel, k.rx);
        if (!k.disco) {
            EXPECT_EQ(d, nullptr);
            EXPECT_EQ(ctl->DiscoNumber, 0);
            continue;
        }
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->ListenChannel, k.listen);
        EXPECT_EQ(d->AgeCount, k.age);
    }
    pAd->OnTestingWHQL = 0;
}

TEST_F(P2pDiscoveryTest, AFrameWithoutAP2pElementChangesNothingAndBeaconAttributesAreCopiedWhole) {
    auto elem = ElemOf(PlainFrame(0x50, kDevice), 6);
    PVOID disco = nullptr;
    EXPECT_FALSE(PeerP2pBeaconProbeRspAtScan(pAd, elem.get(), 0, 6, &disco));
    EXPECT_EQ(disco, nullptr);
    EXPECT_EQ(ctl->ClientNumber, 0);
    EXPECT_EQ(ctl->DiscoNumber, 0);
    // A beacon whose P2P data spans two elements: both are copied whole, with the WSC element, in order.
    FrameSpec s = GoFrame(true, 6);
    Bytes g = BuildFrame(s);
    kxpeer::P2pAttributes extra;
    extra.Add(kxpeer::kP2pNoticeOfAbsence, Bytes{1, 0});
    const Bytes more = kxpeer::BuildP2pIes(extra);
    g.insert(g.end(), more.begin(), more.end());
    std::vector<UCHAR> out(2048, 0xEE);
    UCHAR addr[6] = {}, ssid[32] = {}, ssidLen = 0;
    ULONG spare = 7, len = 0;
    ASSERT_TRUE(P2pParseBeaconAttributes(pAd, pPort, g.data(), static_cast<ULONG>(g.size()), addr, ssid, &ssidLen,
                                         &spare, &len, out.data()));
    EXPECT_EQ(spare, 0u);
    EXPECT_EQ(Text(ssid, ssidLen), "DIRECT-ab-group");
    EXPECT_EQ(std::memcmp(addr, kGoIf.data(), 6), 0);
    const auto parsed = kxpeer::ParseElements(out.data(), len);
    ASSERT_TRUE(parsed.has_value());
    const auto joined = kxpeer::ParseP2pIes(*parsed);
    ASSERT_TRUE(joined.has_value());
    EXPECT_NE(joined->Find(kxpeer::kP2pCapability), nullptr);
    EXPECT_NE(joined->Find(kxpeer::kP2pNoticeOfAbsence), nullptr);
    EXPECT_TRUE(kxpeer::JoinVendorIes(*parsed, 0x0050F204).has_value());
}

TEST_F(P2pDiscoveryTest, AClientsGroupOwnerBeaconWithoutNoticeOfAbsenceStopsItsScheduleAndPeerOppPs) {
    PMAC_TAB_ENTRY ap = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
    ASSERT_NE(ap, nullptr);
    struct Case {
        bool p2pIe;     // the beacon carries a P2P element
        bool validP2p;  // the entry is a Wi-Fi Direct peer
        bool stopped;   // the schedule followed and the peer's opportunistic power save end
    };
    for (const Case& k : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
        SCOPED_TRACE(std::to_string(k.p2pIe) + std::to_string(k.validP2p));
        ap->ValidAsP2P = k.validP2p;
        ap->P2pInfo.bNoAValid = 1;
        ap->P2pInfo.bNoAActive = 1;
        cfg->bPeerGoOppPS = 1;
        cfg->CTWindows = 0x8A;  // opportunistic power save with a window of 10
        auto elem = ElemOf(k.p2pIe ? BuildFrame(GoFrame(true, 6)) : PlainFrame(0x80, kGoIf), 6, ap->wcid);
        PeerP2pBeacon(pAd, pPort, kGoIf.data(), elem.get());
        EXPECT_EQ(ap->P2pInfo.bNoAValid, k.stopped ? 0 : 1);
        EXPECT_EQ(cfg->bPeerGoOppPS, k.stopped ? 0 : 1);
        EXPECT_EQ(cfg->CTWindows, k.stopped ? 0 : 0x8A);
    }
}

}  // namespace test_p2p_discovery
