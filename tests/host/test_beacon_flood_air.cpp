// A beacon flood on the channel of the operating system's network: a forger beacons under 140 made-up BSSIDs
// (more than the scan table holds) far stronger than the access point, and is heard before it
// (which is off during the first scan). Once the operating system names its network (the desired SSID list),
// a scan lists it; the operating system's connect finds and joins it (the access point's own record says
// so), and once joined the network stays in the list, whatever the flood goes on sending.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/os_connect.h"
#include "host/os_scan.h"
#include "tests/mlme/host_air_fixture.h"

namespace test_beacon_flood_air {

using kxhost::Bytes;

constexpr unsigned kChannel = 6;
constexpr unsigned kForged = 140;

// Beacons of kForged networks, one round every beacon interval (100 ms), each network its own BSSID and SSID.
// They go at 11 Mb/s: 140 beacons at 1 Mb/s would take almost the whole interval on the air.
class Flood : public kxpeer::RadioPeer {
  public:
    explicit Flood(kxsim::Medium& air) : RadioPeer(air, "flood", {0x02, 0xF1, 0x00, 0x00, 0x00, 0x00}, kChannel) {}
    void Start() { Round(); }

  protected:
    void OnFrame(const kxsim::AirFrame&) override {}

  private:
    void Round() {
        for (unsigned i = 0; i < kForged; ++i) Inject(Beacon(i), 22);
        timer_ = After(kxsim::Ms(100), [this] { Round(); });
    }
    static Bytes Beacon(unsigned i) {
        Bytes f = {0x80, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        const Bytes bssid = {0x02, 0xF1, 0x00, 0x00, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        f.insert(f.end(), bssid.begin(), bssid.end());
        f.insert(f.end(), bssid.begin(), bssid.end());
        f.push_back(0);
        f.push_back(0);
        f.insert(f.end(), 8, 0);                      // timestamp
        f.insert(f.end(), {0x64, 0x00, 0x01, 0x00});  // interval 100 TU, ESS
        const std::string ssid = "flood-" + std::to_string(i);
        f.push_back(0);
        f.push_back(static_cast<uint8_t>(ssid.size()));
        f.insert(f.end(), ssid.begin(), ssid.end());
        f.insert(f.end(), {1, 4, 0x82, 0x84, 0x8B, 0x96});
        f.insert(f.end(), {3, 1, static_cast<uint8_t>(kChannel)});
        return f;
    }
    uint64_t timer_ = 0;
};

kxpeer::ApConfig HomeAp() {
    kxpeer::ApConfig c;
    c.ssid = "kx-home";
    c.channel = kChannel;
    c.security = kxpeer::SecurityConfig::Wpa2Psk("kx-home-passphrase");
    return c;
}

class BeaconFlood : public kxtest::HostOsApOnAir {
  protected:
    BeaconFlood() : HostOsApOnAir(1, 7, HomeAp()) {}
    void TearDown() override {
        flood_.reset();
        supplicant_.reset();
        HostOsApOnAir::TearDown();
    }
    std::vector<kxhost::ListedNetwork> Scan() {
        const kxhost::OsScanOutcome s =
            kxhost::OsScan(host_, *os_, kxhost::BuildScanRequest(1, 1, {""}), kxsim::Sec(10), 512);
        EXPECT_TRUE(s.confirmed);
        return s.networks;
    }
    bool Lists(const std::vector<kxhost::ListedNetwork>& list, const kxpeer::Mac& bssid) {
        return std::any_of(list.begin(), list.end(), [&](const kxhost::ListedNetwork& n) {
            return std::equal(bssid.begin(), bssid.end(), n.bssid.begin());
        });
    }
    std::unique_ptr<Flood> flood_;
    std::shared_ptr<kxhost::OsSupplicantSession> supplicant_;
};

TEST_F(BeaconFlood, TheOperatingSystemsNetworkIsJoinedAndListedDuringAFlood) {
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);  // NDIS runs the miniport before it passes traffic
    const kxpeer::Mac real = ap_->Config().bssid;
    ap_->SwitchOff();
    // The access point is heard far weaker than the forged networks (every path from its radio).
    kxsim::Medium::Link weak;
    weak.signalDbm = -75;
    for (kxsim::Medium::RadioId id = 0; id < 8; ++id)
        if (id != ap_->Radio()) air_->SetLink(ap_->Radio(), id, weak);
    flood_ = std::make_unique<Flood>(*air_);
    flood_->Start();
    // The forged networks fill the table first.
    const auto before = Scan();
    EXPECT_GE(before.size(), 120u);
    EXPECT_FALSE(Lists(before, real));

    // The operating system names the network it wants (its desired SSID list): the next scan lists the
    // network although every slot is a stranger's, as strong as it.
    ap_->SwitchOn();
    ASSERT_EQ(os_->Set(kxhost::kOidDot11DesiredSsidList, kxhost::BuildSsidList("kx-home")).status, NDIS_STATUS_SUCCESS);
    const auto wanted = Scan();
    EXPECT_TRUE(Lists(wanted, real)) << "the desired network is listed during the flood";
    EXPECT_LE(wanted.size(), 128u);

    kxhost::OsConnectProfile p;
    p.ssid = "kx-home";
    p.security = "wpa2-psk";
    p.passphrase = "kx-home-passphrase";
    const kxhost::OsConnectOutcome o = kxhost::OsConnect(host_, *os_, p, kxsim::Sec(20));
    supplicant_ = o.supplicant;
    ASSERT_FALSE(o.refused);
    EXPECT_TRUE(o.connected);
    EXPECT_TRUE(std::equal(real.begin(), real.end(), o.bssid.begin()));
    EXPECT_TRUE(o.keysSet) << "eapol answered " << o.eapolAnswered
                           << "; the access point: " << ::testing::PrintToString(ap_->Events());
    host_.Run(kxsim::Ms(200));
    kxpeer::Mac self{};
    std::memcpy(self.data(), pPort->CurrentAddress, 6);
    const kxpeer::ApStationInfo* sta = ap_->Station(self);
    ASSERT_NE(sta, nullptr);
    EXPECT_TRUE(sta->authorized);

    // The flood goes on: the joined network stays listed through further scans.
    for (int i = 0; i < 2; ++i) {
        const auto list = Scan();
        EXPECT_TRUE(Lists(list, real)) << "scan " << i;
        EXPECT_LE(list.size(), 128u);
    }
}

}  // namespace test_beacon_flood_air
