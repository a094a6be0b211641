// The whole group-owner path on an adapter whose group owner runs on port 0 in station operation (OpMode 0:
// received buffers go to the station receive path, not to the SoftAP's), over the emulated chip on a medium tshark
// reads. The autonomous group owner is started; a Wi-Fi Direct client (a simulated WPS station with a P2P element)
// enrolls by WPS against the group owner's registrar and receives the generated passphrase; the utility hands the group
// owner its PMK (derived from that passphrase) as the event of the association asks; the client joins again with the
// credential, the four-way handshake runs and data passes both ways, decrypted by tshark from the generated passphrase.
// A legacy station (no P2P element) joins the same way by WPS, and another by WPA2-PSK straight away; a broadcast of
// the operating system reaches both under the group's own group key.
#include <optional>

#include "tests/p2p/p2p_go_e2e_fixture.h"

namespace test_p2p_go_e2e_host {

using namespace p2p_go_e2e;

constexpr NDIS_OID kZevSetP2pConfig = 0xFFF101D4;

// The Wi-Fi Direct client: WPS as enrollee, then the four-way handshake with the credential, data both ways.
TEST_F(GoEndToEndHost, AWifiDirectClientEnrollsByWpsThenJoinsTheAutonomousGroupOwner) {
    StartGo();
    if (HasFatalFailure()) return;
    const kxpeer::Mac iface = {0x02, 0x6C, 0x00, 0x00, 0x01, 0x01};
    const kxpeer::Mac device = {0x02, 0x6C, 0x00, 0x00, 0x01, 0xD1};
    const Bytes p2pIe = E2eClientP2pIe(device);
    const kxpeer::wsc::Credential cred = Enroll(iface, p2pIe);
    if (HasFailure()) return;
    EXPECT_EQ(std::string(cred.ssid.begin(), cred.ssid.end()), Ssid());
    const std::string key(cred.networkKey.begin(), cred.networkKey.end());
    EXPECT_EQ(key, Passphrase());

    kxpeer::StationConfig sc;
    sc.address = iface;
    sc.channel = channel_;
    sc.security = kxpeer::SecurityConfig::Wpa2Psk(key);
    sc.autoPsPoll = false;
    sc.extraAssocElements = p2pIe;
    kxpeer::ClientStation sta(*air_, sc);
    Join(sta);
    if (HasFatalFailure()) return;
    PMAC_TAB_ENTRY e = MacTableLookup(pAd, pPort, iface.data());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->ValidAsP2P, 1);
    EXPECT_EQ(e->WlanIdxRole, ROLE_WLANIDX_CLIENT) << "a client of the group, not the port's peer access point";
    EXPECT_EQ(pPort->WscControl.WscState, 0);
    EXPECT_EQ(cfg->P2PConnectState, static_cast<ULONG>(P2P_I_AM_GO_OP)) << "the handshake's end runs the group";
    const auto wtbl = host_.Chip()->Wtbl().FindPeer(iface.data());
    ASSERT_TRUE(wtbl.has_value());
    EXPECT_TRUE(host_.Chip()->Wtbl().KeyOf(*wtbl).has_value()) << "the pairwise key is in the chip";
    BothWays(sta, 1);
    DecryptedOnTheAir({{iface, 1}});
}

// Legacy stations (no P2P element) join the same group: one enrolls by WPS first and then uses the credential,
// the other joins by WPA2-PSK straight away with the passphrase its user typed in. Both are legacy members of
// the group with entries of their own; data passes both ways for each, decrypted by tshark, and one broadcast of the
// operating system reaches both (the group owner's group key is in the chip's broadcast entry).
TEST_F(GoEndToEndHost, LegacyStationsJoinByWpsAndByWpa2Psk) {
    StartGo();
    if (HasFatalFailure()) return;
    struct Case {
        const char* name;
        kxpeer::Mac addr;
        bool wpsFirst;
        uint8_t mark;
    } const cases[] = {
        {"WPS, then the credential", {0x02, 0x6C, 0x00, 0x00, 0x02, 0x01}, true, 2},
        {"WPA2-PSK", {0x02, 0x6C, 0x00, 0x00, 0x02, 0x02}, false, 3},
    };
    std::vector<std::unique_ptr<kxpeer::ClientStation>> stations;
    std::vector<std::pair<kxpeer::Mac, uint8_t>> marks;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string key = Passphrase();
        if (c.wpsFirst) {
            const kxpeer::wsc::Credential cred = Enroll(c.addr, {});
            if (HasFailure()) return;
            EXPECT_EQ(std::string(cred.ssid.begin(), cred.ssid.end()), Ssid());
            key.assign(cred.networkKey.begin(), cred.networkKey.end());
            EXPECT_EQ(key, Passphrase());
        }
        kxpeer::StationConfig sc;
        sc.name = c.name;
        sc.address = c.addr;
        sc.channel = channel_;
        sc.security = kxpeer::SecurityConfig::Wpa2Psk(key);
        sc.autoPsPoll = false;
        stations.push_back(std::make_unique<kxpeer::ClientStation>(*air_, sc));
        Join(*stations.back());
        if (HasFatalFailure()) return;
        PMAC_TAB_ENTRY e = MacTableLookup(pAd, pPort, c.addr.data());
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->ValidAsP2P, 0);
        EXPECT_EQ(e->P2pInfo.P2pClientState, static_cast<ULONG>(P2PSTATE_NONP2P_PSK));
        EXPECT_EQ(e->WlanIdxRole, ROLE_WLANIDX_CLIENT);
        // A station without a peer record leaves the group owner in its association phase after the handshake.
        EXPECT_EQ(cfg->P2PConnectState, static_cast<ULONG>(P2P_GO_ASSOC_AUTH));
        const auto wtbl = host_.Chip()->Wtbl().FindPeer(c.addr.data());
        ASSERT_TRUE(wtbl.has_value());
        EXPECT_EQ(*wtbl, e->wcid);
        EXPECT_TRUE(host_.Chip()->Wtbl().KeyOf(*wtbl).has_value());
        marks.push_back({c.addr, c.mark});
    }
    // Both stay members, each with its own chip entry, and both carry data.
    const auto w0 = host_.Chip()->Wtbl().FindPeer(cases[0].addr.data());
    const auto w1 = host_.Chip()->Wtbl().FindPeer(cases[1].addr.data());
    ASSERT_TRUE(w0.has_value() && w1.has_value());
    EXPECT_NE(*w0, *w1);
    for (size_t i = 0; i < stations.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(stations[i]->Connected());
        BothWays(*stations[i], cases[i].mark);
    }
    // A frame of the operating system to the broadcast address reaches both under the group's own key.
    const Bytes groupTail = {0xB0, 0x63, 0xB0, 4};
    os_->Send({OsFrameTo(kxpeer::Mac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, groupTail)});
    host_.Run(kxsim::Ms(50));
    for (size_t i = 0; i < stations.size(); ++i) {
        size_t got = 0;
        for (const auto& m : stations[i]->Received()) got += EndsWith(m.payload, groupTail) ? 1 : 0;
        EXPECT_EQ(got, 1u) << cases[i].name << " receives the group owner's broadcast";
    }
    DecryptedOnTheAir(marks);
}

// Clients in power save on the group owner's station receive path: the power-management bit of a null frame
// puts a client to sleep (frames for it are held), a PS-Poll releases one held frame, waking up releases the
// rest; a U-APSD client's trigger of a delivery-enabled category releases what was held for it.
TEST_F(GoEndToEndHost, TheGroupOwnerHoldsFramesForDozingClientsUntilPsPollWakeUpOrTrigger) {
    StartGo();
    if (HasFatalFailure()) return;
    struct Case {
        const char* name;
        kxpeer::Mac addr;
        uint8_t qosInfo;  // U-APSD categories of the association (0: legacy power save)
    } const cases[] = {
        {"PS-Poll and wake-up", {0x02, 0x6C, 0x00, 0x00, 0x03, 0x01}, 0},
        {"U-APSD trigger", {0x02, 0x6C, 0x00, 0x00, 0x03, 0x02}, 0x08 | 0x01},
    };
    uint8_t mark = 0x40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kxpeer::StationConfig sc;
        sc.name = c.name;
        sc.address = c.addr;
        sc.channel = channel_;
        sc.security = kxpeer::SecurityConfig::Wpa2Psk(Passphrase());
        sc.autoPsPoll = false;
        sc.wmmQosInfo = c.qosInfo;
        sc.extraAssocElements = E2eClientP2pIe({0x02, 0x6C, 0x00, 0x00, 0x03, static_cast<uint8_t>(0xD0 | c.addr[5])});
        if (c.qosInfo != 0) {
            // The group owner takes U-APSD stations (the utility's power-save settings).
            pAd->UAPSD.UapsdEnable[0] = pAd->UAPSD.UapsdEnable[1] = 1;
            pPort->CommonCfg.bAPSDCapable = TRUE;
        }
        kxpeer::ClientStation sta(*air_, sc);
        Join(sta);
        if (HasFatalFailure()) return;
        PMAC_TAB_ENTRY e = MacTableLookup(pAd, pPort, c.addr.data());
        ASSERT_NE(e, nullptr);
        sta.SetPowerSave(true);
        host_.Run(kxsim::Ms(20));
        EXPECT_EQ(e->Psm, PWR_SAVE) << "the null frame's power-management bit";
        std::vector<Bytes> tails;
        for (int i = 0; i < 2; ++i) {
            tails.push_back({0xA5, 0x63, ++mark, static_cast<uint8_t>(i)});
            os_->Send({OsFrameTo(c.addr, tails.back())});
        }
        host_.Run(kxsim::Ms(300));
        const auto received = [&](const Bytes& t) {
            size_t n = 0;
            for (const auto& m : sta.Received()) n += EndsWith(m.payload, t) ? 1 : 0;
            return n;
        };
        for (const Bytes& t : tails) EXPECT_EQ(received(t), 0u) << "held while the client dozes";
        if (c.qosInfo == 0) {
            sta.PsPoll();
            host_.Run(kxsim::Ms(50));
            EXPECT_EQ(received(tails[0]), 1u) << "a PS-Poll releases the first held frame";
            EXPECT_EQ(received(tails[1]), 0u) << "and only that one";
            sta.SetPowerSave(false);
            host_.Run(kxsim::Ms(50));
            EXPECT_EQ(e->Psm, PWR_ACTIVE);
            EXPECT_EQ(received(tails[1]), 1u) << "waking up releases the rest";
        } else {
            sta.SendQosNull(0);  // best effort: trigger- and delivery-enabled
            host_.Run(kxsim::Ms(50));
            for (const Bytes& t : tails) EXPECT_EQ(received(t), 1u) << "the trigger releases the held frames";
        }
        sta.Disconnect(3);
        host_.Run(kxsim::Ms(50));
        // The client that left is gone from the group owner and from the chip's table.
        EXPECT_EQ(MacTableLookup(pAd, pPort, c.addr.data()), nullptr);
        EXPECT_FALSE(host_.Chip()->Wtbl().FindPeer(c.addr.data()).has_value());
    }
}

// The utility's persistent table holds a group this device owned, with the peer as its member. The peer invites
// with the re-invoke bit (the driver answers 0 and, once the answer is acknowledged, starts the group owner), or
// the driver invites the peer (its answer 0 starts the group owner); either way the group owner runs with the
// stored SSID and passphrase and beacons. The peer's interface joins with the stored passphrase straight away
// (the four-way handshake, no WPS); data passes both ways, decrypted by tshark from the stored passphrase.
class GoPerstReinvoke : public GoEndToEndHost, public ::testing::WithParamInterface<bool> {
  protected:
    bool PeerInvites() const { return GetParam(); }
};

TEST_P(GoPerstReinvoke, AStoredGroupThisDeviceOwnedRunsAgainAndThePeerJoinsWithTheStoredCredential) {
    const std::string storedSsid = "DIRECT-pgKx";
    const std::string storedPass = "perst-pass-77";
    const kxpeer::Mac device = {0x02, 0x6C, 0x00, 0x00, 0x04, 0xD1};
    const kxpeer::Mac iface = {0x02, 0x6C, 0x00, 0x00, 0x04, 0x01};
    StorePersistent(P2P_IS_GO, GoMac(), storedSsid, storedPass, device.data());
    if (HasFatalFailure()) return;
    kxpeer::P2pDevice peer(*air_, PerstPeer("perst-peer", device, {storedSsid, storedPass, GoMac(), device}));
    peer.Listen();
    host_.Run(kxsim::Ms(10));
    if (PeerInvites()) {
        peer.InvitePersistent(GoMac(), 0x31);
        host_.Run(kxsim::Ms(50));
        std::optional<kxpeer::P2pPublicAction> rsp;
        for (const auto& a : peer.ActionFrames())
            if (a.subtype == kxpeer::kP2pInvitationResponse) rsp = a;
        ASSERT_TRUE(rsp.has_value()) << "the driver answers the re-invocation";
        EXPECT_EQ(rsp->token, 0x31);
        const Bytes* status = rsp->p2p.Find(kxpeer::kP2pStatus);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(*status, Bytes{0});
        const Bytes* bssid = rsp->p2p.Find(kxpeer::kP2pGroupBssid);
        ASSERT_NE(bssid, nullptr);
        EXPECT_EQ(*bssid, Bytes(pPort->CurrentAddress, pPort->CurrentAddress + 6)) << "it will own the group";
        // The acknowledged answer starts the group owner on the next periods.
        for (int i = 0; i < 3 && pPort->PortSubtype != PORTSUBTYPE_P2PGO; ++i) {
            host_.Run(kxsim::Ms(100));
        }
    } else {
        const UCHAR i = P2pGroupTabInsert(pAd, device.data(), P2PSTATE_DISCOVERY, nullptr, 0);
        ASSERT_LT(i, MAX_P2P_GROUP_SIZE);
        pAd->pP2pCtrll->P2PTable.Client[i].DevCap |= P2P_DEVCAP_INVITATION;
        ASSERT_TRUE(P2pInvite(pAd, pPort, device.data(), P2pPerstTabSearch(pAd, device.data()), i));
        host_.Run(kxsim::Ms(50));
        ASSERT_EQ(peer.Reinvoked().size(), 1u) << "the peer took the re-invocation of its stored group";
    }
    ASSERT_EQ(pPort->PortSubtype, PORTSUBTYPE_P2PGO);
    EXPECT_EQ(Ssid(), storedSsid);
    EXPECT_EQ(Passphrase(), storedPass);
    const Bytes pmk = kxpeer::PassphraseToPsk(storedPass, Bytes(storedSsid.begin(), storedSsid.end()));
    ASSERT_EQ(os_->Set(kZevSetAddKey, E2eAddKeyRecord(pmk)).status, NDIS_STATUS_SUCCESS);

    kxpeer::StationConfig sc;
    sc.address = iface;
    sc.channel = channel_;
    sc.security = kxpeer::SecurityConfig::Wpa2Psk(peer.Config().persistent->passphrase);
    sc.autoPsPoll = false;
    sc.extraAssocElements = E2eClientP2pIe(device);
    kxpeer::ClientStation sta(*air_, sc);
    Join(sta);  // the scan finds the stored SSID in the group owner's beacons and probe responses
    if (HasFatalFailure()) return;
    PMAC_TAB_ENTRY e = MacTableLookup(pAd, pPort, iface.data());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->WlanIdxRole, ROLE_WLANIDX_CLIENT);
    EXPECT_EQ(pPort->WscControl.WscState, 0) << "no WPS ran";
    const auto wtbl = host_.Chip()->Wtbl().FindPeer(iface.data());
    ASSERT_TRUE(wtbl.has_value());
    EXPECT_TRUE(host_.Chip()->Wtbl().KeyOf(*wtbl).has_value()) << "the pairwise key is in the chip";
    BothWays(sta, 9);
    DecryptedOnTheAir({{iface, 9}});
    if (HasFatalFailure() || !kxtest::HaveTshark()) return;
    bool beacon = false;
    for (const auto& r : kxtest::ReadAir(path_))
        beacon = beacon || (r.typeSubtype == 0x08 && r.ta == kxtest::AirAddress(pPort->CurrentAddress));
    EXPECT_TRUE(beacon) << "the re-invoked group owner beacons";
}
INSTANTIATE_TEST_SUITE_P(ByWhoInvites, GoPerstReinvoke, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "PeerInvites" : "DriverInvites";
                         });

// The utility's persistent table holds a group the peer owned, with this device as its member. The driver
// invites the peer, or the peer invites the driver, with the re-invoke bit; either way it goes for the stored
// group, and the utility connects the port to the peer's running group (the simulated group owner with the
// stored SSID and passphrase) with the stored credential: the four-way handshake, no WPS, data both ways,
// decrypted by tshark from the stored passphrase.
TEST_F(GoEndToEndHost, TheDriverRejoinsAStoredGroupThePeerOwnsWithTheStoredCredential) {
    const std::string storedSsid = "DIRECT-pcKx";
    const std::string storedPass = "client-perst-9";
    struct Case {
        const char* name;
        bool driverInvites;
        uint8_t mark;
    } const cases[] = {
        {"the driver invites", true, 0x21},
        {"the peer invites", false, 0x22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t n = static_cast<uint8_t>(c.mark & 0x0F);
        const kxpeer::Mac device = {0x02, 0x6C, 0x00, 0x00, 0x05, static_cast<uint8_t>(0xD0 | n)};
        const kxpeer::Mac goIface = {0x02, 0x6C, 0x00, 0x00, 0x05, static_cast<uint8_t>(0x10 | n)};
        const std::string& ssid = storedSsid;
        StorePersistent(P2P_IS_CLIENT, device, ssid, storedPass, pPort->CurrentAddress);
        if (HasFatalFailure()) return;
        // The peer's group runs on the channel; its device answers on its listen channel.
        kxpeer::P2pGoConfig gc;
        gc.deviceAddress = device;
        gc.ap.ssid = ssid;
        gc.ap.bssid = goIface;
        gc.ap.channel = channel_;
        gc.ap.security = kxpeer::SecurityConfig::Wpa2Psk(storedPass);
        kxpeer::P2pGroupOwner go(*air_, gc);
        kxpeer::P2pDeviceConfig pc = PerstPeer("perst-owner", device, {ssid, storedPass, device, GoMac()});
        pc.invitationGroupBssid = goIface;
        kxpeer::P2pDevice peer(*air_, pc);
        peer.Listen();
        P2pGroupTabInit(pAd);
        cfg->P2PConnectState = P2P_CONNECT_IDLE;
        host_.Run(kxsim::Ms(10));
        if (c.driverInvites) {
            // The peer was seen (a device that takes invitations); its stored group is re-invoked.
            const UCHAR i = P2pGroupTabInsert(pAd, device.data(), P2PSTATE_DISCOVERY, nullptr, 0);
            ASSERT_LT(i, MAX_P2P_GROUP_SIZE);
            pAd->pP2pCtrll->P2PTable.Client[i].DevCap |= P2P_DEVCAP_INVITATION;
            const UCHAR perst = P2pPerstTabSearch(pAd, device.data());
            ASSERT_LT(perst, MAX_P2P_TABLE_SIZE);
            ASSERT_TRUE(P2pInvite(pAd, pPort, device.data(), perst, i));
            host_.Run(kxsim::Ms(50));
            ASSERT_EQ(peer.Reinvoked().size(), 1u) << "the peer took the re-invocation of its stored group";
        } else {
            peer.InvitePersistent(GoMac(), c.mark);
            host_.Run(kxsim::Ms(50));
            std::optional<kxpeer::P2pPublicAction> rsp;
            for (const auto& a : peer.ActionFrames())
                if (a.subtype == kxpeer::kP2pInvitationResponse) rsp = a;
            ASSERT_TRUE(rsp.has_value());
            const Bytes* status = rsp->p2p.Find(kxpeer::kP2pStatus);
            ASSERT_NE(status, nullptr);
            EXPECT_EQ(*status, Bytes{0});
            EXPECT_EQ(rsp->p2p.Find(kxpeer::kP2pGroupBssid), nullptr) << "a client names no group of its own";
        }
        if (!c.driverInvites) {
            // The invited client looks for the group (by the BSSID the request names) before it joins.
            EXPECT_EQ(cfg->P2PConnectState, static_cast<ULONG>(P2P_DO_GO_NEG_DONE_CLIENT));
            for (int i = 0; i < 50 && cfg->P2PConnectState != P2P_DO_WPS_ENROLLEE; ++i) host_.Run(kxsim::Ms(100));
        }
        EXPECT_EQ(cfg->P2PConnectState, static_cast<ULONG>(P2P_DO_WPS_ENROLLEE));
        EXPECT_EQ(Ssid(), ssid) << "the stored group is the one joined";

        // The utility connects the port with the stored credential.
        kxhost::OsConnectProfile prof;
        prof.ssid = ssid;
        prof.security = "wpa2-psk";
        prof.passphrase = storedPass;
        const kxhost::OsConnectOutcome o = kxhost::OsConnect(host_, *os_, prof, kxsim::Sec(12));
        ASSERT_TRUE(o.connected);
        host_.Run(kxsim::Ms(200));
        EXPECT_TRUE(o.keysSet);
        EXPECT_EQ(o.bssid, goIface);
        kxpeer::Mac self;
        std::memcpy(self.data(), pPort->CurrentAddress, 6);
        const kxpeer::ApStationInfo* st = go.Station(self);
        ASSERT_NE(st, nullptr);
        EXPECT_TRUE(st->authorized) << "the group owner finished the four-way handshake";
        EXPECT_EQ(go.WpsSession(self), nullptr) << "no WPS ran";
        EXPECT_NE(cfg->P2PConnectState, static_cast<ULONG>(P2P_CONNECT_IDLE));

        // Data both ways.
        const Bytes upTail = {0x5E, 0x63, 0x5E, c.mark};
        Bytes payload = kE2eSnap;
        payload.insert(payload.end(), 20, 0x66);
        payload.insert(payload.end(), upTail.begin(), upTail.end());
        const size_t before = go.DsSink().size();
        // To a host behind the group owner: to the distribution system, the group owner's address first.
        const kxpeer::Mac beyond = {0x02, 0x6C, 0x00, 0x00, 0x05, 0xEE};
        Bytes osFrame = {0x08, 0x01, 0, 0};
        osFrame.insert(osFrame.end(), goIface.begin(), goIface.end());
        osFrame.insert(osFrame.end(), self.begin(), self.end());
        osFrame.insert(osFrame.end(), beyond.begin(), beyond.end());
        osFrame.insert(osFrame.end(), {0, 0});
        osFrame.insert(osFrame.end(), payload.begin(), payload.end());
        os_->Send({osFrame});
        host_.Run(kxsim::Ms(50));
        bool up = false;
        for (size_t i = before; i < go.DsSink().size(); ++i) up = up || EndsWith(go.DsSink()[i].payload, upTail);
        EXPECT_TRUE(up) << "the group owner receives the driver's frame";
        const Bytes downTail = {0xD0, 0x63, 0xD0, c.mark};
        kxpeer::Msdu m;
        m.da = self;
        m.sa = goIface;
        m.payload = kE2eSnap;
        m.payload.insert(m.payload.end(), 24, 0x44);
        m.payload.insert(m.payload.end(), downTail.begin(), downTail.end());
        go.SendFromDs(m);
        host_.Run(kxsim::Ms(50));
        EXPECT_EQ(OsReceivedWith(downTail), 1u) << "the operating system receives the group owner's frame";
        // Leave the group before the next case.
        go.Deauthenticate(self, 3);
        host_.Run(kxsim::Ms(100));
        P2pPerstTabClean(pAd);
    }
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    host_.Run(kxsim::Ms(20));
    air_->ClosePcap();
    kxtest::AirKeys keys;
    keys.passphrases.push_back(storedPass + ":" + storedSsid);
    const auto air = kxtest::ReadAir(path_, keys);
    ASSERT_FALSE(air.empty());
    EXPECT_EQ(kxtest::CheckDataProtected(air), std::vector<std::string>{});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t n = static_cast<uint8_t>(c.mark & 0x0F);
        const kxpeer::Mac goIface = {0x02, 0x6C, 0x00, 0x00, 0x05, static_cast<uint8_t>(0x10 | n)};
        const Bytes upTail = {0x5E, 0x63, 0x5E, c.mark}, downTail = {0xD0, 0x63, 0xD0, c.mark};
        bool upSeen = false, downSeen = false, m4 = false;
        for (const auto& p : kxtest::PayloadsFrom(air, kxtest::AirAddress(pPort->CurrentAddress), 0x88B5))
            upSeen = upSeen || EndsWith(p, upTail);
        for (const auto& p : kxtest::PayloadsFrom(air, kxtest::AirAddress(goIface.data()), 0x88B5))
            downSeen = downSeen || EndsWith(p, downTail);
        for (const auto& r : air)
            m4 = m4 || (r.eapolMessage == 4 && r.ta == kxtest::AirAddress(pPort->CurrentAddress) &&
                        r.ra == kxtest::AirAddress(goIface.data()));
        EXPECT_TRUE(m4) << "the driver sent message 4 of the four-way handshake";
        EXPECT_TRUE(upSeen) << "tshark decrypts the driver's frame";
        EXPECT_TRUE(downSeen) << "tshark decrypts the group owner's frame";
    }
}

// The group owner's utility refreshes its discovery (command 2) while a Wi-Fi Direct client operates in the
// group: the client stays a peer of the group owner, so a device that asks the group owner for that client
// (Device Discoverability Request) gets the client woken (a GO Discoverability Request on the air to its
// interface address) and the answer 0; a device the group does not hold is answered 2 at once. The group
// owner's probe responses carry the Group Info attribute from the start: empty while no client operates, the
// client's descriptor once it does. The group starts through the utility's request (autonomous group owner).
TEST_F(GoEndToEndHost, TheUtilitysRefreshKeepsTheOperatingClientsAsPeersOfTheGroupOwner) {
    const kxpeer::Mac requesterAddr = {0x02, 0x6C, 0x00, 0x00, 0x03, 0xD1};
    const kxpeer::Mac iface = {0x02, 0x6C, 0x00, 0x00, 0x04, 0x01};
    const kxpeer::Mac device = {0x02, 0x6C, 0x00, 0x00, 0x04, 0xD1};
    const kxpeer::Mac stranger = {0x02, 0x6C, 0x00, 0x00, 0x05, 0xD1};
    host_.TxSide()->SetTxStatusAcked(true);
    // What the group owner sends on its channel: probe responses and vendor action frames.
    std::vector<Bytes> probeRsps, wakes;
    const auto listener = air_->AddRadio("listen", channel_, [&](const kxsim::AirFrame& f) {
        if (f.bytes.size() < 26 || !std::equal(f.bytes.begin() + 10, f.bytes.begin() + 16, pPort->CurrentAddress))
            return;
        if (f.bytes[0] == 0x50) probeRsps.push_back(f.bytes);
        if (f.bytes[0] == 0xD0 && f.bytes[24] == 0x7F && std::equal(iface.begin(), iface.end(), f.bytes.begin() + 4))
            wakes.push_back(f.bytes);
    });
    kxpeer::P2pDeviceConfig rc;
    rc.name = "requester";
    rc.address = requesterAddr;
    rc.listenChannel = channel_;
    rc.answerActions = true;
    kxpeer::P2pDevice requester(*air_, rc);
    requester.Listen();
    // The Group Info attribute of the newest probe response (nullopt: none; an empty list: the attribute
    // without descriptors).
    const auto groupInfo = [&]() -> std::optional<std::vector<kxpeer::P2pClientInfo>> {
        probeRsps.clear();
        requester.Search({channel_});
        host_.Run(kxsim::Ms(300));
        if (probeRsps.empty()) return std::nullopt;
        const Bytes& f = probeRsps.back();
        const auto el = kxpeer::ParseElements(f.data() + 36, f.size() - 36);
        if (!el) return std::nullopt;
        const auto attrs = kxpeer::ParseP2pIes(*el);
        const Bytes* gi = attrs ? attrs->Find(kxpeer::kP2pGroupInfo) : nullptr;
        if (gi == nullptr) return std::nullopt;
        return kxpeer::ParseGroupInfo(*gi);
    };

    P2P_CONFIG_RECORD r{};
    r.Command = 3;  // connect, as autonomous group owner on the fixture's channel, push button
    r.GoIntent = P2P_GO_INTENT_AUTONOMOUS;
    r.OperatingChannel = static_cast<UCHAR>(channel_);
    r.WpsMethod = 0x20000000;
    std::memcpy(r.DeviceName, "kx-owner", 8);
    r.DeviceNameLen = 8;
    const Bytes rec(reinterpret_cast<const uint8_t*>(&r), reinterpret_cast<const uint8_t*>(&r) + sizeof(r));
    ASSERT_EQ(os_->Set(kZevSetP2pConfig, rec).status, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(300));
    ASSERT_EQ(pPort->PortSubtype, PORTSUBTYPE_P2PGO);
    const auto none = groupInfo();
    ASSERT_TRUE(none.has_value()) << "a group owner without clients answers with the Group Info attribute";
    EXPECT_TRUE(none->empty());

    const std::string ssid = Ssid();
    const Bytes pmk = kxpeer::PassphraseToPsk(Passphrase(), Bytes(ssid.begin(), ssid.end()));
    ASSERT_EQ(os_->Set(kZevSetAddKey, E2eAddKeyRecord(pmk)).status, NDIS_STATUS_SUCCESS);
    const Bytes p2pIe = E2eClientP2pIe(device);
    const kxpeer::wsc::Credential cred = Enroll(iface, p2pIe);
    if (HasFailure()) return;
    kxpeer::StationConfig sc;
    sc.address = iface;
    sc.channel = channel_;
    sc.security = kxpeer::SecurityConfig::Wpa2Psk(std::string(cred.networkKey.begin(), cred.networkKey.end()));
    sc.autoPsPoll = false;
    sc.extraAssocElements = p2pIe;
    kxpeer::ClientStation sta(*air_, sc);
    Join(sta);
    if (HasFatalFailure()) return;
    const auto one = groupInfo();
    ASSERT_TRUE(one.has_value());
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].device, device);
    EXPECT_EQ((*one)[0].interface, iface);
    // The client's config methods as its Device Info gave them (push button, display, keypad), big-endian as
    // every peer reads them: the simulated requester's parser and tshark's.
    EXPECT_EQ((*one)[0].configMethods, 0x0188);

    // The refresh; its first search round, and the absence the group owner announced for it, end before the
    // questions.
    ASSERT_EQ(os_->Set(kZevSetP2pConfig,
                       [&] {
                           Bytes b = rec;
                           b[0] = 2;
                           return b;
                       }())
                  .status,
              NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(2500));
    struct Ask {
        const char* name;
        kxpeer::Mac client;
        size_t wakes;
        int status;
    } const asks[] = {{"a device the group does not hold", stranger, 0, 2}, {"the operating client", device, 1, 0}};
    uint8_t token = 40;
    for (const Ask& a : asks) {
        SCOPED_TRACE(a.name);
        wakes.clear();
        kxpeer::DeviceDiscoverability d;
        d.client = a.client;
        d.groupOwnerDevice = GoMac();
        d.groupSsid = ssid;
        const size_t before = requester.ActionFrames().size();
        requester.SendPublicAction(GoMac(), kxpeer::kP2pDevDiscRequest, ++token,
                                   kxpeer::DeviceDiscoverabilityElements(kxpeer::kP2pDevDiscRequest, d));
        host_.Run(kxsim::Ms(300));
        EXPECT_EQ(wakes.size(), a.wakes) << "GO Discoverability Requests to the client";
        std::optional<kxpeer::P2pPublicAction> rsp;
        for (size_t i = before; i < requester.ActionFrames().size(); ++i)
            if (requester.ActionFrames()[i].subtype == kxpeer::kP2pDevDiscResponse) rsp = requester.ActionFrames()[i];
        ASSERT_TRUE(rsp.has_value());
        EXPECT_EQ(rsp->token, token);
        const Bytes* st = rsp->p2p.Find(kxpeer::kP2pStatus);
        ASSERT_NE(st, nullptr);
        ASSERT_EQ(st->size(), 1u);
        EXPECT_EQ((*st)[0], a.status);
    }
    EXPECT_TRUE(sta.Connected());
    air_->RemoveRadio(listener);
    if (!kxtest::HaveTshark()) return;
    air_->ClosePcap();
    const std::string methods = kxtest::RunCommand(
        "tshark -n -r " + path_ +
        " -Y wifi_p2p.group_info.config_methods -T fields -e wifi_p2p.group_info.config_methods 2>/dev/null");
    EXPECT_NE(methods.find("0x0188"), std::string::npos) << methods;
    EXPECT_EQ(methods.find("0x8801"), std::string::npos) << methods;
}

}  // namespace test_p2p_go_e2e_host
