// The DTIM as a client that sleeps between DTIM beacons lives by it. The registry asks for a DTIM period of 3.
// The utility switches Wi-Fi Direct on and starts an autonomous group owner through its vendor requests; its
// one-second work moves the DTIM count of its beacons, which tshark reads on the air, and a simulated WPA2 client
// sleeps and wakes by them. The operating system starts the driver's own SoftAP; a client of it that sleeps
// between DTIM beacons gets every broadcast the operating system sends, and the beacons count down one by one.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/frame/port.h"
#include "driver/p2p/p2p_cfg.h"
#include "driver/p2p/p2p_ctrl.h"
#include "host/native_wifi_os.h"
#include "host/os_softap.h"
#include "host/registry_file.h"
#include "sim/air/medium.h"
#include "sim/peers/client_station.h"
#include "sim/peers/peer_crypto.h"
#include "tests/softap/ap_air_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace test_ap_dtim_host {

using Bytes = std::vector<uint8_t>;
constexpr NDIS_OID kSetP2pConfig = 0xFFF101D4;
constexpr NDIS_OID kSetAddKey = 0xFF8C0038;
const Bytes kSnap = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5};
constexpr unsigned kDtimPeriod = 3;
constexpr UCHAR kChannel = 6;

class DtimHost : public kxtest::ApAirFixture {
  protected:
    DtimHost() : ApAirFixture(171, 12) {}
    void SetUp() override {}
    // The adapter up with these registry values and the DTIM period.
    void StartAdapter(kxhost::RegistryFile reg) {
        OpenAir("dtim");
        air_->SetStandInAcks(false);  // the client acknowledges its own frames
        kxhost::RegistryValue v;
        v.name = "DtimPeriod";
        v.isDword = true;
        v.dword = kDtimPeriod;
        reg.values.push_back(v);
        host_.SetRegistry(reg);
        HostFixture::SetUp();
        ASSERT_NE(pPort, nullptr);
        ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
    }
    void TearDown() override {
        if (os_ != nullptr) {
            os_->TakeSendCompletions();
            os_->ReturnHeldNow();
        }
        os_.reset();
        ApAirFixture::TearDown();
    }
    NDIS_STATUS P2pCommand(UCHAR code, UCHAR intent, UCHAR channel) {
        P2P_CONFIG_RECORD r{};
        r.Command = code;
        r.GoIntent = intent;
        r.OperatingChannel = channel;
        r.WpsMethod = 0x20000000;
        std::memcpy(r.DeviceName, "kx-owner", 8);
        r.DeviceNameLen = 8;
        const Bytes b(reinterpret_cast<const uint8_t*>(&r), reinterpret_cast<const uint8_t*>(&r) + sizeof(r));
        return os_->Set(kSetP2pConfig, b).status;
    }
    // A WPA2 client that joins and then sleeps between DTIM beacons.
    std::unique_ptr<kxpeer::ClientStation> SleepingClient(const std::string& ssid, const std::string& passphrase) {
        kxpeer::StationConfig sc;
        sc.address = {0x02, 0x6D, 0x00, 0x00, 0x00, 0x01};
        sc.channel = kChannel;
        sc.security = kxpeer::SecurityConfig::Wpa2Psk(passphrase);
        sc.autoPsPoll = false;
        sc.sleepBetweenDtims = true;
        auto sta = std::make_unique<kxpeer::ClientStation>(*air_, sc);
        sta->Scan({kChannel}, 250);
        host_.Run(kxsim::Ms(300));
        EXPECT_TRUE(sta->Connect(ssid));
        EXPECT_TRUE(host_.RunUntil([&] { return sta->Connected(); }, kxsim::Ms(3000)))
            << ::testing::PrintToString(sta->Events());
        sta->SetPowerSave(true);
        host_.Run(kxsim::Ms(1100));  // the one-second work notes the sleeping client
        return sta;
    }
    // The DTIM count and period of the adapter's beacons on the air, as tshark reads their TIM, in order.
    std::vector<std::pair<unsigned, unsigned>> BeaconDtims() {
        std::vector<std::pair<unsigned, unsigned>> out;
        host_.Run(kxsim::Ms(20));
        air_->ClosePcap();
        const UCHAR* a = pPort->CurrentAddress;
        char ta[18];
        std::snprintf(ta, sizeof(ta), "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
        const std::string text =
            kxtest::RunCommand("tshark -r '" + path_ + "' -Y 'wlan.fc.type_subtype == 0x0008 && wlan.ta == " + ta +
                               "' -T fields -e wlan.tim.dtim_count -e wlan.tim.dtim_period 2>/dev/null");
        size_t at = 0;
        while (at < text.size()) {
            size_t nl = text.find('\n', at);
            if (nl == std::string::npos) nl = text.size();
            unsigned count = 0, period = 0;
            if (std::sscanf(text.substr(at, nl - at).c_str(), "%u %u", &count, &period) == 2)
                out.push_back({count, period});
            at = nl + 1;
        }
        return out;
    }

    std::unique_ptr<kxhost::NativeWifiOs> os_;
};

// The group owner's beacons carry the period asked for and a DTIM count that its one-second work runs down
// through every value; the sleeping client wakes for the DTIM beacons they announce.
TEST_F(DtimHost, TheGroupOwnersOneSecondWorkMovesTheDtimCountOfItsBeacons) {
    StartAdapter(kxhost::ParseRegistryText("WifiDirectControl = " + std::to_string(0x3B8B78 | 1) + "\n"));
    if (HasFatalFailure()) return;
    // Wi-Fi Direct on, then an autonomous group owner on channel 6, as the utility asks.
    ASSERT_EQ(P2pCommand(1, 0, 0), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(P2pCommand(3, P2P_GO_INTENT_AUTONOMOUS, kChannel), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(1000));
    ASSERT_EQ(pPort->PortSubtype, PORTSUBTYPE_P2PGO);
    const P2P_CFG& c = pPort->P2PCfg;
    const std::string ssid(reinterpret_cast<const char*>(c.SSID), c.SsidLength);
    const std::string passphrase(reinterpret_cast<const char*>(c.GoPassphrase), c.GoPassphraseLen);
    // The utility hands the authenticator the PMK of the group's passphrase.
    const Bytes pmk = kxpeer::PassphraseToPsk(passphrase, Bytes(ssid.begin(), ssid.end()));
    Bytes rec(32 + pmk.size(), 0);
    rec[0] = static_cast<uint8_t>(rec.size());
    rec[8] = static_cast<uint8_t>(pmk.size());
    std::memset(rec.data() + 12, 0xFF, 6);
    std::memcpy(rec.data() + 32, pmk.data(), pmk.size());
    ASSERT_EQ(os_->Set(kSetAddKey, rec).status, NDIS_STATUS_SUCCESS);
    auto sta = SleepingClient(ssid, passphrase);
    if (HasFailure()) return;
    host_.Run(kxsim::Ms(4000));
    EXPECT_GE(sta->DtimWakes(), 3u) << "the client woke for the DTIM beacons";
    EXPECT_GT(sta->MissedAsleep(), 0u) << "and slept through other beacons";

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const auto dtims = BeaconDtims();
    ASSERT_GT(dtims.size(), 50u);
    std::vector<unsigned> seen(kDtimPeriod, 0);
    for (const auto& [count, period] : dtims) {
        EXPECT_EQ(period, kDtimPeriod);
        if (count < kDtimPeriod) ++seen[count];
    }
    for (unsigned n = 0; n < kDtimPeriod; ++n) EXPECT_GT(seen[n], 0u) << "beacons with DTIM count " << n;
}

// The driver's own SoftAP counts the DTIM down in every beacon; its sleeping client gets every broadcast.
TEST_F(DtimHost, ASoftApClientSleepingBetweenDtimBeaconsGetsEveryBroadcast) {
    const kxhost::OsSoftApProfile profile{"kx-dtim", kChannel, "wpa2-psk", "correct horse battery"};
    kxhost::RegistryFile reg;
    kxhost::AddSoftApRegistry(profile, &reg);
    StartAdapter(reg);
    if (HasFatalFailure()) return;
    ASSERT_FALSE(kxhost::OsStartSoftAp(host_, *os_, profile, kxsim::Ms(600)).refused);
    auto sta = SleepingClient(profile.ssid, profile.passphrase);
    if (HasFailure()) return;

    // Broadcasts at times that fall all over the beacon intervals and the DTIM cycle.
    constexpr int kFrames = 16;
    for (int i = 0; i < kFrames; ++i) {
        Bytes f = {0x08, 0x00, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), {0, 0});
        f.insert(f.end(), kSnap.begin(), kSnap.end());
        f.insert(f.end(), 20, 0x66);
        f.insert(f.end(), {0xB0, 0x63, static_cast<uint8_t>(i)});
        os_->Send({f});
        host_.Run(kxsim::Ms(137));
    }
    host_.Run(kxsim::Ms(1200));
    std::vector<int> missing;
    for (int i = 0; i < kFrames; ++i) {
        bool got = false;
        for (const auto& m : sta->Received())
            got = got || (m.payload.size() >= 3 && m.payload[m.payload.size() - 3] == 0xB0 &&
                          m.payload.back() == static_cast<uint8_t>(i));
        if (!got) missing.push_back(i);
    }
    EXPECT_EQ(missing, std::vector<int>{}) << "broadcasts the sleeping client did not get";
    EXPECT_GT(sta->DtimWakes(), 3u) << "the client slept between DTIM beacons";
    EXPECT_GT(sta->MissedAsleep(), 0u);

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const auto dtims = BeaconDtims();
    ASSERT_GT(dtims.size(), 50u);
    size_t stepsDown = 0;
    for (size_t i = 1; i < dtims.size(); ++i) {
        EXPECT_EQ(dtims[i].second, kDtimPeriod);
        stepsDown += dtims[i].first == (dtims[i - 1].first + kDtimPeriod - 1) % kDtimPeriod ? 1 : 0;
    }
    EXPECT_EQ(stepsDown, dtims.size() - 1) << "each beacon's DTIM count one below the one before";
}

}  // namespace test_ap_dtim_host
