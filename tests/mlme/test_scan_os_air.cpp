// The operating system's scan on an adapter the host initialised over the emulated chip, its radio on the
// simulated air with one access point: what the native Wi-Fi stack is told. Effects read: the network list
// (OID_DOT11_ENUM_BSS_LIST as the host parses it), the scan confirmations the stack received, with the
// virtual time they came at, and the probe requests on the air.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/frame/port.h"
#include "driver/mlme/sync.h"
#include "host/native_wifi_os.h"
#include "host/os_connect.h"
#include "host/os_scan.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/dot11_status.h"
#include "sim/peers/access_point.h"
#include "tests/mlme/host_air_fixture.h"

namespace test_scan_os_air {

constexpr char kSsid[] = "kx-vanishing";
constexpr UCHAR kChannel = 6;
const std::array<uint8_t, 6> kBssid = {0x02, 0x4B, 0x58, 0xC0, 0x00, 0x06};

kxpeer::ApConfig VanishingAp() {
    kxpeer::ApConfig c;
    c.ssid = kSsid;
    std::copy(kBssid.begin(), kBssid.end(), c.bssid.begin());
    c.channel = kChannel;
    return c;
}

class ScanOsAir : public kxtest::HostApOnAir {
  protected:
    ScanOsAir() : HostApOnAir(47, 47, VanishingAp()) {}
    void SetUp() override {
        HostApOnAir::SetUp();
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
    }
    void TearDown() override {
        os_.reset();
        HostApOnAir::TearDown();
    }
    kxhost::OsScanOutcome Scan() {
        return kxhost::OsScan(host_, *os_, kxhost::BuildScanRequest(3, 1, {""}), kxsim::Sec(11));
    }
    static bool Lists(const kxhost::OsScanOutcome& o, const std::array<uint8_t, 6>& bssid) {
        return std::any_of(o.networks.begin(), o.networks.end(),
                           [&](const kxhost::ListedNetwork& n) { return n.bssid == bssid; });
    }

    std::unique_ptr<kxhost::NativeWifiOs> os_;
};

// Each channel's step drops what the last scan heard there: a network that went off the air is no longer in
// the scan table, and once the list's own memory of it (BssidRepositTime, 20 s by default) has passed, the
// operating system's list no longer shows it.
TEST_F(ScanOsAir, ANetworkThatWentOffTheAirLeavesTheOperatingSystemsList) {
    const kxhost::OsScanOutcome first = Scan();
    ASSERT_TRUE(first.confirmed);
    ASSERT_EQ(first.list.status, NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(Lists(first, kBssid)) << "the access point on the air is listed";
    const auto it = std::find_if(first.networks.begin(), first.networks.end(),
                                 [](const kxhost::ListedNetwork& n) { return n.bssid == kBssid; });
    EXPECT_EQ(it->ssid, kSsid);
    EXPECT_EQ(it->channel, kChannel);

    ap_->SwitchOff();
    host_.Run(kxsim::Sec(pPort->BssidRepositTime + 1));
    const kxhost::OsScanOutcome second = Scan();
    ASSERT_TRUE(second.confirmed);
    ASSERT_EQ(second.list.status, NDIS_STATUS_SUCCESS);
    EXPECT_FALSE(Lists(second, kBssid)) << "a network not heard for longer than the list keeps one";

    // Back on the air, the next scan lists it again.
    ap_->SwitchOn();
    const kxhost::OsScanOutcome third = Scan();
    EXPECT_TRUE(Lists(third, kBssid));
}

// A connect's scan for a network that is not on the air keeps what the earlier scans heard: its walk over
// the channels (its probes heard on the access point's channel) leaves the access point
// that went off the air in the scan table, where the operating system's list finds it.
TEST_F(ScanOsAir, AConnectsScanKeepsTheNetworksHeardBefore) {
    ASSERT_TRUE(Lists(Scan(), kBssid));
    ap_->SwitchOff();

    size_t probes = 0;
    const kxsim::Medium::RadioId listener = air_->AddRadio("listener", kChannel, [&](const kxsim::AirFrame& f) {
        if (!f.bytes.empty() && f.bytes[0] == 0x40) ++probes;
    });
    kxhost::OsConnectProfile profile;
    profile.ssid = "kx-absent";
    const kxhost::OsConnectOutcome out = kxhost::OsConnect(host_, *os_, profile, kxsim::Sec(4));
    air_->RemoveRadio(listener);
    EXPECT_FALSE(out.refused);
    EXPECT_FALSE(out.associated);
    ASSERT_GT(probes, 0u) << "the connect's scan probed on the access point's channel";

    const bool inTable =
        std::any_of(pAd->ScanTab.BssEntry, pAd->ScanTab.BssEntry + pAd->ScanTab.BssNr,
                    [](const BSS_ENTRY& e) { return std::equal(kBssid.begin(), kBssid.end(), e.Bssid); });
    EXPECT_TRUE(inTable) << "the network heard before is still in the scan table";
    host_.Run(kxsim::Sec(pPort->BssidRepositTime + 1));
    const kxhost::OidResult r = os_->Method(kxhost::kOidDot11EnumBssList, {}, 8192, 0);
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    std::vector<kxhost::ListedNetwork> listed;
    ASSERT_TRUE(kxhost::ParseBssList(r.buffer, &listed));
    EXPECT_TRUE(
        std::any_of(listed.begin(), listed.end(), [](const kxhost::ListedNetwork& n) { return n.bssid == kBssid; }));
}

// When the walk can no longer confirm (a reset in progress at a dwell end leaves the sync machine idle
// silently), the stack's scan is confirmed by the 10 s watchdog: at 10 s after the request, not before, with
// NDIS_STATUS_REQUEST_ABORTED.
TEST_F(ScanOsAir, AScanTheWalkCannotEndIsConfirmedAtTenSeconds) {
    const uint64_t start = kxsim::Now();
    const kxhost::OidResult request = os_->Set(kxhost::kOidDot11ScanRequest, kxhost::BuildScanRequest(3, 1, {""}));
    ASSERT_EQ(request.status, NDIS_STATUS_SUCCESS);
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_RESET_IN_PROGRESS);
    host_.Run(kxsim::Ms(500));
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_RESET_IN_PROGRESS);
    ASSERT_EQ(pPort->Mlme.SyncMachine.CurrState, static_cast<ULONG>(SYNC_IDLE)) << "the walk stopped";

    auto confirmations = [&] {
        std::vector<NDIS_STATUS> out;
        for (const auto& i : os_->Indications()) {
            if (i.code != NDIS_STATUS_DOT11_SCAN_CONFIRM || i.requestId != request.requestId) continue;
            NDIS_STATUS s = 0;
            if (i.buffer.size() >= sizeof(s)) std::memcpy(&s, i.buffer.data(), sizeof(s));
            out.push_back(s);
        }
        return out;
    };
    host_.Run(start + kxsim::Sec(10) - kxsim::Ms(1) - kxsim::Now());
    EXPECT_TRUE(confirmations().empty()) << "nothing before 10 s";
    host_.Run(kxsim::Ms(1));
    EXPECT_EQ(confirmations(), std::vector<NDIS_STATUS>{NDIS_STATUS_REQUEST_ABORTED});
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS));
    // The next scan runs and lists the network.
    const kxhost::OsScanOutcome next = Scan();
    ASSERT_TRUE(next.confirmed);
    EXPECT_EQ(next.confirmStatus, NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(Lists(next, kBssid));
}

}  // namespace test_scan_os_air
