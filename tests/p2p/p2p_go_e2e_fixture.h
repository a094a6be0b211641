// The group owner's whole path on an adapter whose group owner runs on port 0 in station operation, over the
// emulated chip on a medium tshark reads: the autonomous group owner started, WPS enrollees and WPA2 stations
// of the simulated peers joining it, data both ways and tshark decrypting it (test_p2p_go_e2e_host.cpp,
// test_p2p_go_wps_attacks_host.cpp).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/chip/channel_switch.h"
#include "driver/frame/port.h"
#include "driver/p2p/p2p_cfg.h"
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/p2p/p2p_formation.h"
#include "driver/p2p/p2p_group.h"
#include "driver/p2p/p2p_invite.h"
#include "driver/softap/mac_table.h"
#include "driver/wps/wsc_ctrl.h"
#include "host/native_wifi_os.h"
#include "host/os_connect.h"
#include "host/registry_file.h"
#include "platform/trace/trace_host.h"
#include "sim/air/medium.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/wtbl_model.h"
#include "sim/peers/client_station.h"
#include "sim/peers/p2p_device.h"
#include "sim/peers/p2p_group_owner.h"
#include "sim/peers/p2p_ie.h"
#include "sim/peers/peer_crypto.h"
#include "sim/peers/wps_station.h"
#include "tests/support/air_evidence.h"
#include "tests/support/host_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace p2p_go_e2e {

using Bytes = std::vector<uint8_t>;

// Both payloads of BothWays start with these eight bytes, and DecryptedOnTheAir filters the
// capture on the same EtherType, 0x88B5, so the two have to change together.
const Bytes kE2eSnap = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5};  // local experimental EtherType
constexpr NDIS_OID kZevSetAddKey = 0xFF8C0038;
constexpr NDIS_OID kZevSetP2pPerstTab = 0xFFF101D8;

// The P2P element of a Wi-Fi Direct client's association request: its capability and device information.
inline Bytes E2eClientP2pIe(const kxpeer::Mac& device) {
    kxpeer::P2pAttributes a;
    a.Add(kxpeer::kP2pCapability, kxpeer::P2pCapabilityBody(kxpeer::kP2pDevClientDiscoverability, 0));
    kxpeer::P2pDeviceInfo info;
    info.address = device;
    info.name = "kx-phone";
    info.primaryType = kxpeer::DeviceType(10, 5);
    a.Add(kxpeer::kP2pDeviceInfo, kxpeer::DeviceInfoBody(info));
    return kxpeer::BuildP2pIes(a);
}

// NDIS_802_11_KEY as the utility sends it: Length, KeyIndex, KeyLength, BSSID, RSC, then the key.
inline Bytes E2eAddKeyRecord(const Bytes& key) {
    // The key starts at offset 32 because the 6-byte BSSID ends at 18 and six padding bytes align
    // the 8-byte RSC to 24. Padding and RSC stay zero. A 32-byte PMK gives a record of 64 bytes,
    // with Length 64 and KeyLength 32.
    Bytes b(32 + key.size(), 0);
    const auto le32 = [&b](size_t at, uint32_t v) {
        // Writes the low byte first whatever the host's byte order: 64 becomes 40 00 00 00.
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    le32(0, static_cast<uint32_t>(b.size()));
    le32(4, 0);
    le32(8, static_cast<uint32_t>(key.size()));
    std::memset(b.data() + 12, 0xFF, 6);
    std::memcpy(b.data() + 32, key.data(), key.size());
    return b;
}

// A test calls StartGo first, because the SSID and passphrase that the other helpers read exist
// only once the group runs. Enroll and Join then bring stations in, BothWays sends marked frames,
// and DecryptedOnTheAir comes last because it closes the capture. Time in the simulation moves
// only while host_ runs, so each step is followed by a Run or RunUntil.
class GoEndToEndHost : public kxtest::HostFixture {
  protected:
    GoEndToEndHost() : HostFixture(163) {}
    void SetUp() override {
        air_ = std::make_unique<kxsim::Medium>(163);
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');  // a parameterized case's name
        // The process id and the test name keep the captures of tests running in parallel apart; a
        // slash left in the name would be taken for a directory.
        path_ = ::testing::TempDir() + "go_e2e_" + std::to_string(getpid()) + "_" + name + ".pcap";
        // The capture opens before the radio is attached, so it holds the key handshakes from
        // their first frame; tshark can't derive the session keys without them.
        ASSERT_TRUE(air_->OpenPcap(path_));
        const auto radio = host_.AttachAir(air_.get());
        ASSERT_TRUE(radio.has_value());
        chipRadio_ = *radio;
        // The registry text carries the value in decimal: 0x3B8B78 with bit 0 set is 3902329. It
        // is in place before the base SetUp and the restart.
        host_.SetRegistry(kxhost::ParseRegistryText("WifiDirectControl = " + std::to_string(0x3B8B78 | 1) + "\n"));
        HostFixture::SetUp();
        ASSERT_NE(pPort, nullptr);
        ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(pAd->OpMode, OPMODE_STA) << "received buffers take the station receive path";
        // Read back from the medium after the restart, replacing the initial 6. The listen and
        // operating channels and the simulated stations all take this value, so they meet on one
        // channel.
        channel_ = air_->Channel(chipRadio_);
        cfg = &pPort->P2PCfg;
        // The defaults go in first, so that the states and channels assigned below are the ones
        // that stand.
        P2pEnableDefaults(pAd);
        pPort->Channel = static_cast<UCHAR>(channel_);
        cfg->P2PDiscoProvState = P2P_ENABLE_LISTEN_ONLY;
        cfg->P2PConnectState = P2P_CONNECT_IDLE;
        cfg->ListenChannel = static_cast<UCHAR>(channel_);
        cfg->OperatingChannel = static_cast<UCHAR>(channel_);
        // The radio on the listen channel, where Wi-Fi Direct's switch-on leaves it.
        AsicSwitchChannel(pPort, static_cast<UCHAR>(channel_), static_cast<UCHAR>(channel_), BW_20, FALSE);
        host_.Run(kxsim::Ms(10));
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
    }
    void TearDown() override {
        if (pAd != nullptr) {
            // The beacon and the group's timers are stopped while the port that contains them
            // still exists; the short run afterwards lets work that is already due finish before
            // the adapter goes down.
            pAd->BeaconPort.pApGoPort = nullptr;
            BOOLEAN cancelled = FALSE;
            PlatformCancelTimer(&pPort->SendBeaconTimer, &cancelled);
            PlatformCancelTimer(&pPort->Mlme.P2PStopGoTimer, &cancelled);
            PlatformCancelTimer(&pPort->Mlme.P2PStopClientTimer, &cancelled);
            host_.Run(kxsim::Ms(5));
        }
        // Null when an assertion ended SetUp early. Completions are collected and held receive
        // buffers given back while the adapter is still there to take them.
        if (os_ != nullptr) {
            os_->TakeSendCompletions();
            os_->ReturnHeldNow();
        }
        HostFixture::TearDown();
        os_.reset();
        // The host was given a plain pointer to the medium, so it is detached before air_ is
        // destroyed.
        host_.DetachAir();
        air_->ClosePcap();
        air_.reset();
        // A failed test keeps its capture for inspection.
        if (!HasFailure()) unlink(path_.c_str());
    }

    std::string Ssid() const { return std::string(reinterpret_cast<const char*>(cfg->SSID), cfg->SsidLength); }
    std::string Passphrase() const {
        return std::string(reinterpret_cast<const char*>(cfg->GoPassphrase), cfg->GoPassphraseLen);
    }
    kxpeer::Mac GoMac() const {
        kxpeer::Mac m{};
        std::memcpy(m.data(), pPort->CurrentAddress, 6);
        return m;
    }
    // The autonomous group owner, push-button WPS (or another WPS mode); the utility gives the PMK of the
    // generated passphrase.
    void StartGo(ULONG wscMode = 0x20000000) {
        // The WPS mode is set before the group starts. A failed ASSERT in this helper returns only
        // from the helper, not from the test that called it.
        cfg->WscMode = wscMode;
        P2pStartAutoGo(pAd, pPort);
        host_.Run(kxsim::Ms(300));
        ASSERT_EQ(pPort->PortSubtype, PORTSUBTYPE_P2PGO);
        const std::string ssid = Ssid();
        // The SSID is the salt of the derivation, so passphrase and SSID are both read after the
        // start has produced them. Stations that derive their key from the same pair arrive at the
        // same PMK.
        const Bytes pmk = kxpeer::PassphraseToPsk(Passphrase(), Bytes(ssid.begin(), ssid.end()));
        ASSERT_EQ(os_->Set(kZevSetAddKey, E2eAddKeyRecord(pmk)).status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(Bytes(pPort->SoftAP.ApCfg.PMK, pPort->SoftAP.ApCfg.PMK + 32), pmk) << "the authenticator PMK";
    }
    // The utility's persistent table request: count, 3 reserved, then one entry (valid, this device's rule, the
    // group owner's device address, the group's credential with the other member's address).
    void StorePersistent(UCHAR rule, const kxpeer::Mac& owner, const std::string& ssid, const std::string& pass,
                         const uint8_t* member) {
        // Eight entries of 132 bytes follow the 4-byte head, 1060 bytes in all. An entry is 1
        // valid byte, 1 rule byte, 6 address bytes and the 124-byte credential. Only the first is
        // filled; the other seven stay zero and so not valid.
        Bytes buf(4 + 8 * 132, 0);
        buf[0] = 1;
        uint8_t* e = buf.data() + 4;
        e[0] = 1;
        e[1] = rule;
        std::memcpy(e + 2, owner.data(), 6);
        WSC_PROFILE p{};
        static_assert(sizeof(p) == 124, "one stored credential");
        // The copies below go by the strings' own lengths, so the caller passes an SSID and a
        // passphrase that fit their fields.
        p.SSID.SsidLength = static_cast<ULONG>(ssid.size());
        std::memcpy(p.SSID.Ssid, ssid.data(), ssid.size());
        p.KeyLength = static_cast<decltype(p.KeyLength)>(pass.size());
        std::memcpy(p.Key, pass.data(), pass.size());
        std::memcpy(p.MacAddr, member, 6);
        std::memcpy(e + 8, &p, sizeof(p));
        ASSERT_EQ(os_->Set(kZevSetP2pPerstTab, buf).status, NDIS_STATUS_SUCCESS);
    }
    // The simulated P2P device that answers action frames and keeps the persistent group.
    kxpeer::P2pDeviceConfig PerstPeer(const char* name, const kxpeer::Mac& device,
                                      const kxpeer::P2pDeviceConfig::PersistentGroup& group) const {
        kxpeer::P2pDeviceConfig pc;
        pc.name = name;
        pc.address = device;
        pc.listenChannel = channel_;
        pc.answerActions = true;
        pc.persistent = group;
        return pc;
    }
    // WPS as enrollee (push button): the credential the station received.
    kxpeer::wsc::Credential Enroll(const kxpeer::Mac& addr, const Bytes& extra) {
        kxpeer::StationConfig sc;
        sc.address = addr;
        sc.channel = channel_;
        // The station has no key yet, so it associates without WPA2 and gets the credential over
        // EAP.
        sc.security = kxpeer::SecurityConfig::Open();
        sc.extraAssocElements = extra;
        kxpeer::wsc::SessionConfig ec;
        ec.device.mac = sc.address;
        // The UUID repeats the last address byte, so stations enrolled in one test need different
        // last bytes to have different UUIDs.
        ec.device.uuid = Bytes(16, addr[5]);
        ec.pin = "00000000";
        // Password id 4 is push button, which goes with the PIN of eight zeros.
        ec.passwordId = 4;
        kxpeer::WpsStation enrollee(*air_, sc, ec, true);
        enrollee.Scan({channel_}, 120);
        host_.Run(kxsim::Ms(300));
        EXPECT_TRUE(enrollee.Connect(Ssid()));
        host_.Run(kxsim::Ms(500));
        EXPECT_NE(MacTableLookup(pAd, pPort, addr.data()), nullptr) << "associated for WPS";
        EXPECT_EQ(pPort->WscControl.WscState, WSC_STATE_LINK_UP) << "the station's EAP goes to the registrar";
        EXPECT_EQ(cfg->P2PConnectState, static_cast<ULONG>(P2P_WPS_REGISTRA));
        enrollee.StartRegistration();
        host_.Run(kxsim::Ms(2000));
        EXPECT_EQ(enrollee.Enrollee().outcome(), kxpeer::wsc::Outcome::Success) << enrollee.Enrollee().failure();
        EXPECT_EQ(enrollee.Enrollee().receivedCredentials().size(), 1u);
        // The size check above has already failed the test here; returning an empty credential
        // avoids indexing an empty list.
        if (enrollee.Enrollee().receivedCredentials().empty()) return {};
        kxpeer::wsc::Credential cred = enrollee.Enrollee().receivedCredentials()[0];
        // The enrollee leaves, and the owner gets 100 ms to handle it, before the caller uses the
        // credential to join.
        enrollee.Disconnect(3);
        host_.Run(kxsim::Ms(100));
        return cred;
    }
    void Join(kxpeer::ClientStation& sta) {
        sta.Scan({channel_}, 250);
        host_.Run(kxsim::Ms(300));
        ASSERT_TRUE(sta.Connect(Ssid()));
        // Stops as soon as the station reports itself connected, at the latest after 3000 ms of
        // simulated time. The 50 ms that follow leave the owner's side time to settle before data
        // is sent.
        ASSERT_TRUE(host_.RunUntil([&] { return sta.Connected(); }, kxsim::Ms(3000)))
            << "the station joins; its log: " << ::testing::PrintToString(sta.Events());
        host_.Run(kxsim::Ms(50));
    }
    Bytes OsFrameTo(const kxpeer::Mac& sta, const Bytes& tail) const {
        // A plain 802.11 data header of 24 bytes with both DS bits and the protected bit clear:
        // receiver, transmitter, then the third address, again the owner's. With SNAP, 20 filler
        // bytes and a 4-byte tail the frame is 56 bytes.
        Bytes f = {0x08, 0x00, 0, 0};
        f.insert(f.end(), sta.begin(), sta.end());
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), {0, 0});
        f.insert(f.end(), kE2eSnap.begin(), kE2eSnap.end());
        f.insert(f.end(), 20, 0x66);
        f.insert(f.end(), tail.begin(), tail.end());
        return f;
    }
    static bool EndsWith(const Bytes& b, const Bytes& tail) {
        // The size is tested first, so the subtraction can't step before the start of a short
        // frame.
        return b.size() >= tail.size() && std::equal(tail.begin(), tail.end(), b.end() - tail.size());
    }
    // Counts over all indications os_ lists, which can include earlier frames, so BothWays
    // compares with a count taken before sending.
    size_t OsReceivedWith(const Bytes& tail) const {
        size_t n = 0;
        for (const auto& r : os_->ReceiveIndications())
            for (const auto& f : r.frames) n += EndsWith(f, tail) ? 1 : 0;
        return n;
    }
    // One frame each way between the station and the operating system through the group owner.
    void BothWays(kxpeer::ClientStation& s, uint8_t mark) {
        const Bytes upTail = {0x5E, 0x63, 0x5E, mark};
        Bytes up = kE2eSnap;
        up.insert(up.end(), 24, 0x44);
        up.insert(up.end(), upTail.begin(), upTail.end());
        const size_t before = OsReceivedWith(upTail);
        s.SendData(GoMac(), up);
        host_.Run(kxsim::Ms(50));
        EXPECT_EQ(OsReceivedWith(upTail), before + 1) << "the operating system receives the station's frame";
        const Bytes downTail = {0xD0, 0x63, 0xD0, mark};
        os_->Send({OsFrameTo(s.Address(), downTail)});
        host_.Run(kxsim::Ms(50));
        // No earlier count is taken in this direction, so use a mark once per station: if the
        // first frame is still listed, a second call with the same mark counts 2.
        size_t got = 0;
        for (const auto& m : s.Received()) got += EndsWith(m.payload, downTail) ? 1 : 0;
        EXPECT_EQ(got, 1u) << "the station receives the operating system's frame";
    }
    // tshark decrypts, from the generated passphrase, each marked frame both ways.
    void DecryptedOnTheAir(const std::vector<std::pair<kxpeer::Mac, uint8_t>>& marks) {
        if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
        host_.Run(kxsim::Ms(20));
        // Closing completes the file before tshark reads it, and the run before it lets the last
        // frames reach the air. Frames sent after this point are not in the capture.
        air_->ClosePcap();
        kxtest::AirKeys keys;
        // tshark takes a WPA passphrase key as passphrase, colon, SSID.
        keys.passphrases.push_back(Passphrase() + ":" + Ssid());
        const auto air = kxtest::ReadAir(path_, keys);
        // Without this, an empty capture would pass the next two checks, which only list what they
        // object to.
        ASSERT_FALSE(air.empty());
        EXPECT_EQ(kxtest::CheckHandshakes(air, false), std::vector<std::string>{});
        EXPECT_EQ(kxtest::CheckDataProtected(air), std::vector<std::string>{});
        for (const auto& [addr, mark] : marks) {
            SCOPED_TRACE(mark);
            const Bytes upTail = {0x5E, 0x63, 0x5E, mark}, downTail = {0xD0, 0x63, 0xD0, mark};
            bool upSeen = false, downSeen = false;
            // Upward frames are looked up by the station's address and downward ones by the
            // owner's, so each direction needs its own decrypted frame. The marks are those given
            // to BothWays.
            for (const auto& p : kxtest::PayloadsFrom(air, kxtest::AirAddress(addr.data()), 0x88B5))
                upSeen = upSeen || EndsWith(p, upTail);
            for (const auto& p : kxtest::PayloadsFrom(air, kxtest::AirAddress(pPort->CurrentAddress), 0x88B5))
                downSeen = downSeen || EndsWith(p, downTail);
            EXPECT_TRUE(upSeen) << "tshark decrypts the station's frame";
            EXPECT_TRUE(downSeen) << "tshark decrypts the group owner's frame";
        }
    }

    std::unique_ptr<kxsim::Medium> air_;
    std::unique_ptr<kxhost::NativeWifiOs> os_;
    kxsim::Medium::RadioId chipRadio_ = 0;
    unsigned channel_ = 6;
    std::string path_;
    // Points into pPort, so it is usable from SetUp until the base TearDown.
    P2P_CFG* cfg = nullptr;
};

}  // namespace p2p_go_e2e
