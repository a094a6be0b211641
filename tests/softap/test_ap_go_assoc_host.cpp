// Stations join a Wi-Fi Direct group owner of the driver (port 0 in the state a group owner's start leaves it:
// PortSubtype 3, the group owner flag, the group in operation, WPA2-PSK with the group's passphrase, WMM and the U-APSD
// pair on) over the emulated chip, on a medium tshark reads. A Wi-Fi Direct client (a simulated client station with a
// P2P element, written from IEEE 802.11 and Wi-Fi P2P) and a legacy station join by WPA2-PSK: the client's peer record
// from its P2P element, the legacy marks, the MAC entries, the keys in the chip's client table, handshakes and data
// both ways decrypted by tshark from passphrase and SSID. A table of raw association requests shows the WPS or WPA2-PSK
// choice for Wi-Fi Direct and legacy stations (the authenticator's first EAPOL frame on the air only for WPA2-PSK).
// Then U-APSD: a client that named its U-APSD categories in its association dozes, its frames wait, a trigger of a
// category that is not trigger-enabled releases nothing, a trigger of a delivery-enabled one releases them all with
// EOSP on the last, and a trigger with nothing held is answered by a QoS Null with EOSP.

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/frame/port.h"
#include "driver/frame/user_cfg.h"
#include "driver/p2p/p2p_cfg.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/security/security.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "host/native_wifi_os.h"
#include "platform/kernel/sim_kernel.h"
#include "sim/air/medium.h"
#include "sim/device/wtbl_model.h"
#include "sim/peers/client_station.h"
#include "sim/peers/p2p_ie.h"
#include "tests/softap/ap_air_fixture.h"
#include "tests/softap/ap_qos_air.h"
#include "tests/support/air_evidence.h"
#include "tests/support/host_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace test_ap_go_assoc_host {

using Bytes = std::vector<uint8_t>;

const Bytes kGoSnap = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5};  // local experimental EtherType
constexpr ULONG kApsdCapableFlag = 0x4000;
constexpr uint8_t kQosInfoVo = 0x01, kQosInfoBe = 0x08;

void GoPutLe16(Bytes& f, uint16_t v) {
    f.push_back(static_cast<uint8_t>(v));
    f.push_back(static_cast<uint8_t>(v >> 8));
}

// The P2P element of a Wi-Fi Direct client: its capability and its device information.
Bytes ClientP2pIe(const kxpeer::Mac& device, uint8_t deviceCap) {
    kxpeer::P2pAttributes a;
    a.Add(kxpeer::kP2pCapability, kxpeer::P2pCapabilityBody(deviceCap, 0));
    kxpeer::P2pDeviceInfo info;
    info.address = device;
    info.name = "kx-phone";
    info.primaryType = kxpeer::DeviceType(10, 5);
    info.secondaryTypes = {kxpeer::DeviceType(1, 1)};
    a.Add(kxpeer::kP2pDeviceInfo, kxpeer::DeviceInfoBody(info));
    return kxpeer::BuildP2pIes(a);
}

class GoAssocHost : public kxtest::ApAirFixture {
  protected:
    GoAssocHost() : ApAirFixture(63, 13) {}
    void SetUp() override {
        OpenAir("go_assoc");
        if (HasFatalFailure()) return;
        HostFixture::SetUp();
        ASSERT_NE(pPort, nullptr);
        ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
        ASSERT_NE(pAd->pP2pCtrll, nullptr);
        channel_ = air_->Channel(chipRadio_);
        raw_ = air_->AddRadio("raw", channel_, [this](const kxsim::AirFrame& f) {
            if (f.from != chipRadio_ || f.bytes.size() < 24 || f.bytes[4] != 0x02 || f.bytes[5] != 0x6B) return;
            std::lock_guard<std::mutex> lk(mu_);
            heard_.push_back(f.bytes);
        });
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
    }
    void TearDown() override {
        if (pAd != nullptr && pPort != nullptr && pPort->PortSubtype == PORTSUBTYPE_P2PGO) {
            // Back to the driver's SoftAP for its stop.
            pPort->P2PCfg.bGroupOwner = 0;
            pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
            pPort->SoftAP.bAPStart = TRUE;
        }
        if (pAd != nullptr && pPort != nullptr && pPort->SoftAP.bAPStart) APStop(pAd, pPort);
        host_.Run(kxsim::Ms(20));
        if (os_ != nullptr) {
            os_->TakeSendCompletions();
            os_->ReturnHeldNow();
        }
        ApAirFixture::TearDown();
        os_.reset();
    }

    // The beaconing port brought up, then made the group owner its start leaves: WPA2-PSK (CCMP) with the
    // group's passphrase, WMM, U-APSD stations taken.
    void StartGo() {
        pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
        pPort->Channel = static_cast<UCHAR>(channel_);
        pPort->PortCfg.SsidLen = static_cast<UCHAR>(ssid_.size());
        std::memcpy(pPort->PortCfg.Ssid, ssid_.data(), ssid_.size());
        pPort->CommonCfg.BeaconPeriod = 100;
        pPort->CommonCfg.PhyMode = PHY_11BGN_MIXED;
        pPort->CommonCfg.bWmmCapable = TRUE;
        pPort->CommonCfg.bAPSDCapable = TRUE;
        pPort->SoftAP.bSoftApReady = 1;
        pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_RSNA_PSK;
        pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_CCMP;
        ZPMPAPMakeRSNIE(pAd, pPort, DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP);
        const Bytes pmk = kxpeer::PassphraseToPsk(passphrase_, Bytes(ssid_.begin(), ssid_.end()));
        std::memcpy(pPort->SoftAP.ApCfg.PMK, pmk.data(), 32);
        ApStartApRequestHandler(pAd, pPort);
        host_.Run(kxsim::Ms(300));
        ASSERT_TRUE(pPort->SoftAP.bAPStart);
        P2P_CFG& c = pPort->P2PCfg;
        pPort->SoftAP.bAPStart = FALSE;
        pPort->PortSubtype = PORTSUBTYPE_P2PGO;
        pPort->OpStatusFlags |= fOP_STATUS_WMM_INUSED;
        c.bGroupOwner = 1;
        c.bGoReady = 1;
        c.P2PConnectState = P2P_I_AM_GO_OP;
        c.GroupOpChannel = static_cast<UCHAR>(channel_);
        c.GrpCap = 0x01;
        std::memcpy(c.SSID, ssid_.data(), ssid_.size());
        c.SsidLength = static_cast<UCHAR>(ssid_.size());
        std::memcpy(c.GoPassphrase, passphrase_.data(), passphrase_.size());
        c.GoPassphraseLen = static_cast<UCHAR>(passphrase_.size());
        pAd->UAPSD.UapsdEnable[0] = pAd->UAPSD.UapsdEnable[1] = 1;
        host_.Run(kxsim::Ms(300));
    }

    // ---- a raw station ----
    Bytes Mgmt(const uint8_t* sta, uint8_t subtype, const Bytes& body) {
        Bytes f = {static_cast<uint8_t>(subtype << 4), 0, 0x3A, 0x01};
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), sta, sta + 6);
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        GoPutLe16(f, static_cast<uint16_t>(seq_++ << 4));
        f.insert(f.end(), body.begin(), body.end());
        return f;
    }
    Bytes AssocReq(const uint8_t* sta, bool rsn, bool wsc, const Bytes& p2p) {
        Bytes b;
        GoPutLe16(b, 0x0011);  // ESS, privacy
        GoPutLe16(b, 10);
        b.push_back(0);
        b.push_back(static_cast<uint8_t>(ssid_.size()));
        b.insert(b.end(), ssid_.begin(), ssid_.end());
        b.insert(b.end(), {1, 8, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C});
        if (rsn)
            b.insert(b.end(),
                     {48, 20, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0});
        if (wsc) {
            const Bytes body = {0x00, 0x50, 0xF2, 0x04, 0x10, 0x4A, 0x00, 0x01, 0x10, 0x10, 0x3A, 0x00, 0x01, 0x01};
            b.push_back(221);
            b.push_back(static_cast<uint8_t>(body.size()));
            b.insert(b.end(), body.begin(), body.end());
        }
        b.insert(b.end(), p2p.begin(), p2p.end());
        return Mgmt(sta, 0, b);
    }
    void Inject(const Bytes& f) {
        air_->Transmit(raw_, f.data(), f.size(), 2);
        host_.Run(kxsim::Ms(30));
    }
    std::vector<Bytes> TakeHeard() {
        std::lock_guard<std::mutex> lk(mu_);
        std::vector<Bytes> h;
        h.swap(heard_);
        return h;
    }

    // ---- simulated stations ----
    kxpeer::StationConfig Wpa2Client(const kxpeer::Mac& addr) const {
        kxpeer::StationConfig sc;
        sc.address = addr;
        sc.channel = channel_;
        sc.security = kxpeer::SecurityConfig::Wpa2Psk(passphrase_);
        sc.autoPsPoll = false;
        return sc;
    }
    void Join(kxpeer::ClientStation& sta) {
        sta.Scan({channel_}, 250);
        host_.Run(kxsim::Ms(300));
        ASSERT_TRUE(sta.Connect(ssid_));
        ASSERT_TRUE(host_.RunUntil([&] { return sta.Connected(); }, kxsim::Ms(3000)))
            << "the station joins; its log: " << ::testing::PrintToString(sta.Events());
        host_.Run(kxsim::Ms(50));
    }
    // An 802.11 frame of the operating system to the station, ending with the 4-byte tail.
    Bytes OsFrameTo(const kxpeer::Mac& sta, const Bytes& tail) const {
        Bytes f = {0x08, 0x00, 0, 0};
        f.insert(f.end(), sta.begin(), sta.end());
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), {0, 0});
        f.insert(f.end(), kGoSnap.begin(), kGoSnap.end());
        f.insert(f.end(), 20, 0x66);
        f.insert(f.end(), tail.begin(), tail.end());
        return f;
    }
    static size_t ReceivedWith(const kxpeer::ClientStation& sta, const Bytes& tail) {
        size_t n = 0;
        for (const auto& m : sta.Received())
            if (m.payload.size() >= tail.size() && std::equal(tail.begin(), tail.end(), m.payload.end() - tail.size()))
                ++n;
        return n;
    }
    size_t OsReceivedWith(const Bytes& tail) const {
        size_t n = 0;
        for (const auto& r : os_->ReceiveIndications())
            for (const auto& f : r.frames)
                if (f.size() >= tail.size() && std::equal(tail.begin(), tail.end(), f.end() - tail.size())) ++n;
        return n;
    }
    const P2P_CLIENT_ENTRY* Peer(const uint8_t* devAddr) {
        const UCHAR i = P2pGroupTabSearch(pAd, devAddr);
        return i < MAX_P2P_GROUP_SIZE ? &pAd->pP2pCtrll->P2PTable.Client[i] : nullptr;
    }
    kxdev::WtblModel& Wtbl() { return host_.Chip()->Wtbl(); }
    kxpeer::Mac ApMac() const {
        kxpeer::Mac m{};
        std::memcpy(m.data(), pPort->CurrentAddress, 6);
        return m;
    }

    std::unique_ptr<kxhost::NativeWifiOs> os_;
    kxsim::Medium::RadioId raw_ = 0;
    unsigned channel_ = 1;
    std::string ssid_ = "DIRECT-kx-group";
    std::string passphrase_ = "group passphrase 63";
    uint16_t seq_ = 1;
    std::mutex mu_;
    std::vector<Bytes> heard_;
};

// ---- a Wi-Fi Direct client and a legacy station join by WPA2-PSK ------------------------------------------

TEST_F(GoAssocHost, AWifiDirectClientAndALegacyStationJoinByWpa2PskWithTheirRecordsAndKeys) {
    StartGo();
    if (HasFatalFailure()) return;
    const kxpeer::Mac iface = {0x02, 0x6C, 0x00, 0x00, 0x00, 0x01};
    const kxpeer::Mac device = {0x02, 0x6C, 0x00, 0x00, 0x00, 0xD1};
    kxpeer::StationConfig sc = Wpa2Client(iface);
    sc.extraAssocElements = ClientP2pIe(device, kxpeer::kP2pDevClientDiscoverability | kxpeer::kP2pDevConcurrent);
    kxpeer::ClientStation sta(*air_, sc);
    Join(sta);
    if (HasFatalFailure()) return;

    // The MAC entry, the chip's client table with the pairwise key, the group owner's choice.
    PMAC_TAB_ENTRY e = MacTableLookup(pAd, pPort, iface.data());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Sst, SST_ASSOC);
    EXPECT_EQ(e->ValidAsP2P, 1) << "the station sent a P2P element";
    const auto wtbl = Wtbl().FindPeer(iface.data());
    ASSERT_TRUE(wtbl.has_value()) << "the chip's client table holds the station";
    EXPECT_EQ(*wtbl, e->wcid);
    const auto key = Wtbl().KeyOf(*wtbl);
    ASSERT_TRUE(key.has_value()) << "its pairwise key is in the chip";
    EXPECT_NE(key->cipher, 0);
    EXPECT_EQ(pPort->WscControl.WscState, 0);
    EXPECT_EQ(pAd->P2pWpaFlag, 1);
    EXPECT_EQ(pPort->P2PCfg.P2PConnectState, static_cast<ULONG>(P2P_GO_ASSOC_AUTH));
    EXPECT_EQ(pPort->P2PCfg.bFirstClient, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pPort->P2PCfg.GoAuthPhrase), pPort->P2PCfg.GoAuthPhraseLen),
              passphrase_)
        << "no stored credential: the group's passphrase is the key";

    // The peer record under the device address the client's P2P element named.
    const P2P_CLIENT_ENTRY* peer = Peer(device.data());
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->P2pClientState, static_cast<ULONG>(P2PSTATE_CLIENT_ASSOC));
    EXPECT_EQ(peer->DevCap, kxpeer::kP2pDevClientDiscoverability | kxpeer::kP2pDevConcurrent);
    EXPECT_NE(peer->P2pFlag & P2PFLAG_CLIENT_DISCOVERABLE, 0);
    EXPECT_EQ(Bytes(peer->InterfaceAddr, peer->InterfaceAddr + 6), Bytes(iface.begin(), iface.end()));
    EXPECT_EQ(Bytes(peer->bssid, peer->bssid + 6), Bytes(iface.begin(), iface.end()));
    EXPECT_EQ(Bytes(peer->PrimaryDevType, peer->PrimaryDevType + 8), kxpeer::DeviceType(10, 5));
    ASSERT_EQ(peer->NumSecondaryType, 1);
    EXPECT_EQ(Bytes(peer->SecondaryDevType, peer->SecondaryDevType + 8), kxpeer::DeviceType(1, 1));
    EXPECT_EQ(peer->ConfigMethod, kxpeer::kWscPushButton | kxpeer::kWscDisplay | kxpeer::kWscKeypad);

    // Data both ways.
    auto bothWays = [&](kxpeer::ClientStation& s, const kxpeer::Mac& addr, uint8_t mark) {
        const Bytes upTail = {0x5E, 0x63, 0x5E, mark};
        Bytes up = kGoSnap;
        up.insert(up.end(), 24, 0x44);
        up.insert(up.end(), upTail.begin(), upTail.end());
        const size_t before = OsReceivedWith(upTail);
        s.SendData(ApMac(), up);
        host_.Run(kxsim::Ms(50));
        EXPECT_EQ(OsReceivedWith(upTail), before + 1) << "the operating system receives the station's frame";
        const Bytes downTail = {0xD0, 0x63, 0xD0, mark};
        os_->Send({OsFrameTo(addr, downTail)});
        host_.Run(kxsim::Ms(50));
        EXPECT_EQ(ReceivedWith(s, downTail), 1u) << "the station receives the operating system's frame";
    };
    bothWays(sta, iface, 1);

    // A legacy station (no P2P element) joins the same group by WPA2-PSK: marked legacy, no peer record.
    const kxpeer::Mac legacy = {0x02, 0x6C, 0x00, 0x00, 0x00, 0x0A};
    kxpeer::ClientStation sta2(*air_, Wpa2Client(legacy));
    Join(sta2);
    if (HasFatalFailure()) return;
    PMAC_TAB_ENTRY e2 = MacTableLookup(pAd, pPort, legacy.data());
    ASSERT_NE(e2, nullptr);
    EXPECT_EQ(e2->Sst, SST_ASSOC);
    EXPECT_EQ(e2->ValidAsP2P, 0);
    EXPECT_EQ(e2->P2pInfo.P2pClientState, static_cast<ULONG>(P2PSTATE_NONP2P_PSK));
    EXPECT_EQ(Peer(legacy.data()), nullptr);
    const auto wtbl2 = Wtbl().FindPeer(legacy.data());
    ASSERT_TRUE(wtbl2.has_value());
    EXPECT_EQ(*wtbl2, e2->wcid);
    EXPECT_TRUE(Wtbl().KeyOf(*wtbl2).has_value());
    EXPECT_EQ(pPort->WscControl.WscState, 0);
    bothWays(sta2, legacy, 2);
    EXPECT_NE(Peer(device.data()), nullptr) << "the client's record stays";

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    host_.Run(kxsim::Ms(20));
    air_->ClosePcap();
    kxtest::AirKeys keys;
    keys.passphrases.push_back(passphrase_ + ":" + ssid_);
    const auto air = kxtest::ReadAir(path_, keys);
    ASSERT_FALSE(air.empty());
    EXPECT_EQ(kxtest::CheckHandshakes(air, false), std::vector<std::string>{});
    EXPECT_EQ(kxtest::CheckDataProtected(air), std::vector<std::string>{});
    for (uint8_t mark : {uint8_t{1}, uint8_t{2}}) {
        SCOPED_TRACE(mark);
        const Bytes upTail = {0x5E, 0x63, 0x5E, mark}, downTail = {0xD0, 0x63, 0xD0, mark};
        const uint8_t* from = mark == 1 ? iface.data() : legacy.data();
        bool upSeen = false, downSeen = false;
        for (const auto& p : kxtest::PayloadsFrom(air, kxtest::AirAddress(from), 0x88B5))
            upSeen = upSeen || (p.size() >= 4 && std::equal(upTail.begin(), upTail.end(), p.end() - 4));
        for (const auto& p : kxtest::PayloadsFrom(air, kxtest::AirAddress(pPort->CurrentAddress), 0x88B5))
            downSeen = downSeen || (p.size() >= 4 && std::equal(downTail.begin(), downTail.end(), p.end() - 4));
        EXPECT_TRUE(upSeen) << "tshark decrypts the station's frame";
        EXPECT_TRUE(downSeen) << "tshark decrypts the group owner's frame";
    }
    // The association response answers the P2P element with the group owner's own.
    const std::string rsp = kxtest::RunCommand(
        "tshark -r '" + path_ + "' -Y 'wlan.fc.type_subtype == 1 && wlan.da == " + kxtest::AirAddress(iface.data()) +
        "' -T fields -e wlan.fixed.status_code -e wlan.tag.vendor.oui.type "
        "2>/dev/null");
    EXPECT_EQ(rsp.substr(0, 4), "0x00") << rsp;
    EXPECT_NE(rsp.find('9'), std::string::npos) << "a P2P element (50-6F-9A type 9): " << rsp;
}

// ---- a client leaves the group --------------------------------------------------------------------------------

// Two Wi-Fi Direct clients join; one leaves by deauthentication, the other by disassociation. Each time the
// group owner forgets the client: its MAC entry, its place in the chip's client table and its peer record.
TEST_F(GoAssocHost, AClientThatLeavesTheGroupLosesItsPeerRecord) {
    StartGo();
    if (HasFatalFailure()) return;
    struct Leaver {
        const char* how;
        kxpeer::Mac iface;
        kxpeer::Mac device;
        bool deauth;  // leaves by deauthentication (else by disassociation)
    };
    const Leaver leavers[] = {
        {"deauthentication", {0x02, 0x6C, 0x00, 0x00, 0x00, 0x05}, {0x02, 0x6C, 0x00, 0x00, 0x00, 0xD5}, true},
        {"disassociation", {0x02, 0x6C, 0x00, 0x00, 0x00, 0x06}, {0x02, 0x6C, 0x00, 0x00, 0x00, 0xD6}, false},
    };
    std::vector<std::unique_ptr<kxpeer::ClientStation>> stations;
    for (const Leaver& l : leavers) {
        SCOPED_TRACE(l.how);
        kxpeer::StationConfig sc = Wpa2Client(l.iface);
        sc.extraAssocElements = ClientP2pIe(l.device, 0);
        stations.push_back(std::make_unique<kxpeer::ClientStation>(*air_, sc));
        Join(*stations.back());
        if (HasFatalFailure()) return;
        ASSERT_NE(Peer(l.device.data()), nullptr);
        ASSERT_TRUE(Wtbl().FindPeer(l.iface.data()).has_value());
    }
    for (size_t i = 0; i < std::size(leavers); ++i) {
        const Leaver& l = leavers[i];
        SCOPED_TRACE(l.how);
        if (l.deauth) {
            stations[i]->Disconnect(3);
            host_.Run(kxsim::Ms(30));
        } else {
            Inject(Mgmt(l.iface.data(), 10, {8, 0}));
        }
        EXPECT_EQ(MacTableLookup(pAd, pPort, l.iface.data()), nullptr);
        EXPECT_FALSE(Wtbl().FindPeer(l.iface.data()).has_value()) << "the chip forgets the client";
        EXPECT_EQ(Peer(l.device.data()), nullptr) << "the group owner's peer table forgets the client";
    }
}

// ---- WPS or WPA2-PSK, Wi-Fi Direct and legacy stations -----------------------------------------------------

struct ChoiceCase {
    const char* name;
    bool p2p;                 // the request carries a P2P element
    bool rsn;                 // an RSN element
    bool wsc;                 // a WSC element
    bool known;               // the station's address already has a peer record
    bool tableFull;           // the peer table has no free record
    bool wps;                 // expected: WPS (else WPA2-PSK)
    ULONG peerOrClientState;  // the peer record's state (P2P) or the entry's P2pClientState (legacy)
};

TEST_F(GoAssocHost, TheGroupOwnerChoosesWpsOrWpa2PskForEachStation) {
    StartGo();
    if (HasFatalFailure()) return;
    const ChoiceCase cases[] = {
        {"legacy station without a security element: WPS", false, false, false, false, false, true,
         P2PSTATE_NONP2P_WPS},
        {"legacy station with RSN and WSC elements: WPS", false, true, true, false, false, true, P2PSTATE_NONP2P_WPS},
        {"legacy WPA2-PSK station with an old peer record: the record goes", false, true, false, true, false, false,
         P2PSTATE_NONP2P_PSK},
        {"P2P device without a security element: WPS", true, false, false, false, false, true, P2PSTATE_CLIENT_WPS},
        {"known P2P device with RSN: WPA2-PSK", true, true, false, true, false, false, P2PSTATE_CLIENT_ASSOC},
        {"P2P device, peer table full: nothing stored, WPA2-PSK still", true, true, false, false, true, false, 0},
    };
    UCHAR n = 0;
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const uint8_t sta[6] = {0x02, 0x6B, 0x00, 0x00, 0x01, n};
        const uint8_t device[6] = {0x02, 0x6B, 0x00, 0x00, 0xDD, n};
        const uint8_t* recordAddr = c.p2p ? device : sta;
        P2pGroupTabInit(pAd);
        if (c.known) {
            ASSERT_LT(P2pGroupTabInsert(pAd, recordAddr, P2PSTATE_DISCOVERY, nullptr, 0), MAX_P2P_GROUP_SIZE);
        }
        if (c.tableFull)
            for (UCHAR i = 0; i < MAX_P2P_GROUP_SIZE; ++i) {
                const uint8_t other[6] = {0x02, 0x6B, 0x00, 0xEE, 0x00, i};
                ASSERT_LT(P2pGroupTabInsert(pAd, other, P2PSTATE_DISCOVERY, nullptr, 0), MAX_P2P_GROUP_SIZE);
            }
        pPort->WscControl.WscState = 2;
        pAd->P2pWpaFlag = 7;
        Inject(Mgmt(sta, 11, {0, 0, 1, 0, 0, 0}));
        kxpeer::Mac dev{};
        std::memcpy(dev.data(), device, 6);
        TakeHeard();
        Inject(AssocReq(sta, c.rsn, c.wsc, c.p2p ? ClientP2pIe(dev, 0) : Bytes{}));
        // The authenticator's first message leaves 200 ms after the association.
        host_.Run(kxsim::Ms(250));
        const auto heard = TakeHeard();
        // The answer on the air; EAPOL frames (the authenticator's first message) only for WPA2-PSK.
        bool rspOk = false, eapol = false;
        for (const Bytes& f : heard) {
            if (f[0] == 0x10 && f.size() >= 30) rspOk = f[26] == 0 && f[27] == 0;
            const bool data = ((f[0] >> 2) & 3) == 2;
            const size_t at = (f[0] & 0x80) != 0 ? 32 : 30;  // after the LLC/SNAP header
            if (data && f.size() >= at + 2 && f[at] == 0x88 && f[at + 1] == 0x8E) eapol = true;
        }
        EXPECT_TRUE(rspOk) << "association response with status 0";
        EXPECT_EQ(eapol, !c.wps) << "the authenticator starts only for WPA2-PSK";
        PMAC_TAB_ENTRY e = MacTableLookup(pAd, pPort, sta);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->Sst, SST_ASSOC);
        EXPECT_TRUE(Wtbl().FindPeer(sta).has_value()) << "the chip's client table holds the station";
        EXPECT_EQ(e->ValidAsP2P, c.p2p ? 1 : 0);
        EXPECT_EQ(pPort->WscControl.WscState, c.wps ? 5 : 0);
        EXPECT_EQ(pAd->P2pWpaFlag, c.wps ? 0 : 1);
        EXPECT_EQ(pPort->P2PCfg.P2PConnectState, static_cast<ULONG>(c.wps ? P2P_WPS_REGISTRA : P2P_GO_ASSOC_AUTH));
        if (!c.p2p) {
            EXPECT_EQ(e->P2pInfo.P2pClientState, c.peerOrClientState);
            if (c.wps) {
                EXPECT_EQ(e->AuthMode, static_cast<ULONG>(DOT11_AUTH_ALGO_80211_OPEN));
            }
            EXPECT_EQ(Peer(sta), nullptr) << "a legacy station has no peer record";
        } else if (c.tableFull) {
            EXPECT_EQ(Peer(device), nullptr) << "nothing stored";
        } else {
            const P2P_CLIENT_ENTRY* peer = Peer(device);
            ASSERT_NE(peer, nullptr);
            EXPECT_EQ(peer->P2pClientState, c.peerOrClientState);
            EXPECT_EQ(Bytes(peer->InterfaceAddr, peer->InterfaceAddr + 6), Bytes(sta, sta + 6));
        }
        // Admitted without a key: the operating system's data for the station does not leave the group owner
        // (neither in the clear nor protected) until a key exists.
        kxpeer::Mac staMac{};
        std::memcpy(staMac.data(), sta, 6);
        os_->Send({OsFrameTo(staMac, {0xC1, 0x63, 0xC1, n})});
        host_.Run(kxsim::Ms(50));
        for (const Bytes& f : TakeHeard()) {
            const bool data = ((f[0] >> 2) & 3) == 2;
            const size_t at = (f[0] & 0x80) != 0 ? 32 : 30;
            EXPECT_FALSE(data && f.size() > at + 2 && !(f[at] == 0x88 && f[at + 1] == 0x8E))
                << "only EAPOL frames go to a station without its key";
        }
        const auto done = os_->TakeSendCompletions();
        ASSERT_EQ(done.size(), 1u);
        EXPECT_NE(done[0].status, NDIS_STATUS_SUCCESS) << "the frame is refused, not reported sent";
        // The station leaves again.
        MacTableDeleteAndResetEntry(pAd, pPort, e->wcid, sta, TRUE);
        host_.Run(kxsim::Ms(20));
    }
}

// ---- U-APSD of a group owner's client ------------------------------------------------------------------------

TEST_F(GoAssocHost, AUapsdClientsTriggerReleasesItsFramesWithEospOnTheLast) {
    StartGo();
    if (HasFatalFailure()) return;
    const kxpeer::Mac iface = {0x02, 0x6C, 0x00, 0x00, 0x00, 0x02};
    kxpeer::StationConfig sc = Wpa2Client(iface);
    sc.extraAssocElements = ClientP2pIe({0x02, 0x6C, 0x00, 0x00, 0x00, 0xD2}, 0);
    sc.wmmQosInfo = kQosInfoBe | kQosInfoVo;  // best effort and voice by U-APSD
    kxpeer::ClientStation sta(*air_, sc);
    Join(sta);
    if (HasFatalFailure()) return;
    PMAC_TAB_ENTRY e = MacTableLookup(pAd, pPort, iface.data());
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->ClientStatusFlags & kApsdCapableFlag, 0u) << "the association took the station's U-APSD categories";
    EXPECT_EQ(e->Uapsd.bAPSDDeliverEnabledPerAC[1], 1);  // best effort
    EXPECT_EQ(e->Uapsd.bAPSDDeliverEnabledPerAC[0], 0);  // background
    EXPECT_EQ(e->Uapsd.bAPSDAllAC, 0);

    sta.SetPowerSave(true);
    host_.Run(kxsim::Ms(20));
    ASSERT_EQ(e->Psm, PWR_SAVE);
    const Bytes tails[3] = {{0xA5, 0x63, 0xA5, 0x01}, {0xA5, 0x63, 0xA5, 0x02}, {0xA5, 0x63, 0xA5, 0x03}};
    for (const Bytes& t : tails) os_->Send({OsFrameTo(iface, t)});
    host_.Run(kxsim::Ms(300));
    for (const Bytes& t : tails) EXPECT_EQ(ReceivedWith(sta, t), 0u) << "held while the station dozes";
    EXPECT_EQ(e->Uapsd.UAPSDQueue[1].Number, 3u);

    // A QoS Null of background (not trigger-enabled) releases nothing; one of best effort opens the service
    // period.
    sta.SendQosNull(1);
    host_.Run(kxsim::Ms(50));
    for (const Bytes& t : tails) EXPECT_EQ(ReceivedWith(sta, t), 0u) << "background is no trigger";
    sta.SendQosNull(0);
    host_.Run(kxsim::Ms(50));
    for (const Bytes& t : tails) EXPECT_EQ(ReceivedWith(sta, t), 1u) << "the trigger releases the frame";
    EXPECT_EQ(e->Uapsd.bAPSDFlagSPStart, 0) << "the service period ended with its last frame";
    // Nothing held: a voice trigger is answered by a QoS Null with EOSP.
    sta.SendQosNull(6);
    host_.Run(kxsim::Ms(50));

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    air_->ClosePcap();
    // What the group owner sent the station after the handshake: its protected data and its QoS Nulls.
    std::vector<kxtest::QosAirFrame> toSta;
    for (const kxtest::QosAirFrame& a : kxtest::DissectQosData(path_))
        if (a.ra == kxtest::AirAddress(iface.data()) && a.ta == kxtest::AirAddress(pPort->CurrentAddress) &&
            (kxtest::AirFlagOn(a.prot) || a.typeSubtype == "0x002c"))
            toSta.push_back(a);
    ASSERT_EQ(toSta.size(), 4u) << "three held frames, then the QoS Null";
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(toSta[i].typeSubtype, "0x0028");
        EXPECT_EQ(kxtest::AirFlagOn(toSta[i].eosp), i == 2) << "EOSP on the last frame of the service period";
        EXPECT_EQ(kxtest::AirFlagOn(toSta[i].moreData), i != 2);
    }
    EXPECT_EQ(toSta[3].typeSubtype, "0x002c");
    EXPECT_EQ(toSta[3].tid, "6");
    EXPECT_TRUE(kxtest::AirFlagOn(toSta[3].eosp));
}

}  // namespace test_ap_go_assoc_host
