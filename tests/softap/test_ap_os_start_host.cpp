// The driver's own SoftAP as the operating system starts it: the registry key asks for it, the stack sets
// the authentication mode, cipher, master key and SSID and sends the connect request. What the stack
// receives (the connection and association indications in order, with their records read at the native
// layouts' offsets), what the chip holds (the group key) and what goes on the air (beacons with the SSID
// and an RSN element) show the start.
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/softap/mac_table.h"
#include "host/native_wifi_os.h"
#include "host/os_softap.h"
#include "platform/ndis/dot11_status.h"
#include "sim/air/medium.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/tx_device.h"
#include "sim/device/tx_engine.h"
#include "sim/device/wtbl_model.h"
#include "tests/softap/ap_air_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace test_ap_os_start_host {

using Bytes = std::vector<uint8_t>;
const Bytes kPeer = {0xF0, 0x50, 0x40, 0x30, 0x20, 0x10};  // the one peer the stack is shown

uint32_t Le32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
Bytes Slice(const Bytes& b, size_t at, size_t n) {
    return b.size() >= at + n
               ? Bytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n))
               : Bytes{};
}
// The NDIS object header: type 0x80, revision 1, the record's size.
void ExpectHeader(const Bytes& b, uint16_t size) {
    ASSERT_GE(b.size(), 4u);
    EXPECT_EQ(b[0], 0x80);
    EXPECT_EQ(b[1], 1);
    EXPECT_EQ(b[2] | b[3] << 8, size);
}

class ApOsStart : public kxtest::ApAirFixture {
  protected:
    ApOsStart() : ApAirFixture(23, 4) {}
    void StartAdapter(const kxhost::OsSoftApProfile& profile) {
        profile_ = profile;
        OpenAir("ap_os_start");
        kxhost::RegistryFile reg;
        kxhost::AddSoftApRegistry(profile, &reg);
        host_.SetRegistry(reg);
        HostFixture::SetUp();
        ASSERT_NE(pPort, nullptr);
        air_->AddRadio("listener", profile.channel, [this](const kxsim::AirFrame& f) {
            if (f.from == chipRadio_ && !f.bytes.empty() && f.bytes[0] == 0x80) beacons_.push_back(f.bytes);
        });
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
    }
    void SetUp() override {}
    void TearDown() override {
        os_.reset();
        ApAirFixture::TearDown();
    }

    kxhost::OsSoftApProfile profile_;
    std::unique_ptr<kxhost::NativeWifiOs> os_;
    std::vector<Bytes> beacons_;
};

TEST_F(ApOsStart, Wpa2StartShowsAnAdhocNetworkOfOnePeerAndBeaconsWithRsn) {
    StartAdapter({"kx-os-ap", 6, "wpa2-psk", "correct horse battery"});
    const auto o = kxhost::OsStartSoftAp(host_, *os_, profile_, kxsim::Ms(600));
    ASSERT_FALSE(o.refused) << "request 0x" << std::hex << o.requests.back().oid << " refused with 0x"
                            << o.requests.back().result.status;

    // The four native indications, in this order, among the link-state ones.
    std::vector<kxsim::StatusIndicationRecord> dot11;
    for (const auto& i : o.indications) {
        if (i.code == NDIS_STATUS_DOT11_CONNECTION_START || i.code == NDIS_STATUS_DOT11_CONNECTION_COMPLETION ||
            i.code == NDIS_STATUS_DOT11_ASSOCIATION_START || i.code == NDIS_STATUS_DOT11_ASSOCIATION_COMPLETION)
            dot11.push_back(i);
    }
    ASSERT_EQ(dot11.size(), 4u);
    EXPECT_EQ(dot11[0].code, NDIS_STATUS_DOT11_CONNECTION_START);
    EXPECT_EQ(dot11[1].code, NDIS_STATUS_DOT11_CONNECTION_COMPLETION);
    EXPECT_EQ(dot11[2].code, NDIS_STATUS_DOT11_ASSOCIATION_START);
    EXPECT_EQ(dot11[3].code, NDIS_STATUS_DOT11_ASSOCIATION_COMPLETION);
    const Bytes ssid(profile_.ssid.begin(), profile_.ssid.end());

    // Connection start: an independent network, the fixed peer as its BSSID, the SoftAP's SSID.
    const Bytes& cs = dot11[0].buffer;
    ASSERT_EQ(cs.size(), 52u);
    ExpectHeader(cs, 52);
    EXPECT_EQ(Le32(cs, 4), 2u) << "independent BSS";
    EXPECT_EQ(Slice(cs, 8, 6), kPeer);
    EXPECT_EQ(Le32(cs, 16), ssid.size());
    EXPECT_EQ(Slice(cs, 20, ssid.size()), ssid);
    // Connection completion: success.
    ASSERT_EQ(dot11[1].buffer.size(), 8u);
    ExpectHeader(dot11[1].buffer, 8);
    EXPECT_EQ(Le32(dot11[1].buffer, 4), 0u);
    // Association start: the peer and the desired SSID.
    const Bytes& as = dot11[2].buffer;
    ASSERT_EQ(as.size(), 56u);
    ExpectHeader(as, 56);
    EXPECT_EQ(Slice(as, 4, 6), kPeer);
    EXPECT_EQ(Le32(as, 12), ssid.size());
    EXPECT_EQ(Slice(as, 16, ssid.size()), ssid);
    // Association completion: 88 bytes, the last beacon with the peer as its transmitter, the PHY index.
    const Bytes& ac = dot11[3].buffer;
    ASSERT_GE(ac.size(), 92u);
    ExpectHeader(ac, 88);
    EXPECT_EQ(Slice(ac, 4, 6), kPeer);
    EXPECT_EQ(Le32(ac, 12), 0u) << "status";
    const uint32_t beaconOffset = Le32(ac, 36), beaconSize = Le32(ac, 40);
    EXPECT_EQ(beaconOffset, 88u);
    ASSERT_GT(beaconSize, 24u);
    EXPECT_EQ(ac.size(), 92u + beaconSize);
    EXPECT_EQ(Le32(ac, 52), 7u) << "RSNA-PSK";
    EXPECT_EQ(Le32(ac, 56), 4u) << "CCMP";
    EXPECT_EQ(Le32(ac, 64), 88u + beaconSize) << "active PHY list offset";
    EXPECT_EQ(Le32(ac, 68), 4u);
    EXPECT_EQ(Le32(ac, 76), 2u) << "DS information";
    const Bytes beacon = Slice(ac, 88, beaconSize);
    EXPECT_EQ(beacon[0], 0x80);
    EXPECT_EQ(Slice(beacon, 10, 6), kPeer) << "transmitter replaced by the peer";
    EXPECT_EQ(Slice(beacon, 16, 6), Bytes(pPort->CurrentAddress, pPort->CurrentAddress + 6)) << "BSSID";

    // The chip holds a CCMP group key for the broadcast entry.
    const UCHAR wcid = MacTabGetWcidByRole(pPort, ROLE_WLANIDX_BSSID);
    const auto key = host_.Chip()->Wtbl().KeyOf(wcid);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->material.size() >= 16, true);
    // The key leaves the broadcast entry naming the group: the chip took every beacon sent through it.
    EXPECT_TRUE(host_.TxSide()->Engine().Violations().empty());

    // Beacons on the start channel with the SSID and an RSN element, clean under tshark.
    ASSERT_FALSE(beacons_.empty());
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    air_->ClosePcap();
    for (const auto& f : kxtest::Dissect(path_)) {
        if (f.typeSubtype != "0x0008") continue;
        EXPECT_FALSE(f.malformed);
        EXPECT_FALSE(f.expertError);
    }
    EXPECT_EQ(kxtest::RunCommand("tshark -n -r " + path_ +
                                 " -c 1 -Y wlan.fc.type_subtype==8 -T fields -E separator=\\; -e wlan.ssid"
                                 " -e wlan.ds.current_channel -e wlan.rsn.pcs.type -e wlan.rsn.akms.type"
                                 " 2>/dev/null"),
              "6b782d6f732d6170;6;4;2\n");
}

TEST_F(ApOsStart, OpenStartWithoutSsidBeaconsTheDefaultName) {
    StartAdapter({"", 11, "open", ""});
    const auto o = kxhost::OsStartSoftAp(host_, *os_, profile_, kxsim::Ms(400));
    ASSERT_FALSE(o.refused);
    ASSERT_FALSE(beacons_.empty());
    const Bytes& f = beacons_.back();
    ASSERT_GE(f.size(), 47u);
    EXPECT_EQ(Slice(f, 36, 11), (Bytes{0, 9, 'S', 'o', 'f', 't', 'A', 'P', '-', 'K', 'X'}));
    EXPECT_EQ(f[34] & 0x10, 0) << "no privacy";
    EXPECT_FALSE(host_.Chip()->Wtbl().KeyOf(MacTabGetWcidByRole(pPort, ROLE_WLANIDX_BSSID)).has_value());
}

}  // namespace test_ap_os_start_host
