// The utility's SoftAP debug selector against the driver's own access point, issued by the host through the
// miniport's OID handler, with the beacons heard on the air as the evidence: the beacon rebuild (bit 0x8)
// brings the capability of the beacons up to date with a preamble the utility changed before it, without
// waiting for the access point's one-second work.
#include <memory>
#include <mutex>
#include <vector>

#include "driver/softap/ap.h"
#include "host/native_wifi_os.h"
#include "tests/softap/ap_air_fixture.h"
#include "tests/vendoroid/vendor_own_ap.h"

namespace test_hw_register_ap {

using Bytes = std::vector<uint8_t>;

constexpr NDIS_OID kSetHardwareRegister = 0xFF8C0008;
constexpr NDIS_OID kSetPreamble = 0xFFF10101;
constexpr uint32_t kSoftApDebug = 0xFF00A7F8;
constexpr uint32_t kRebuildBeacon = 0x8;
constexpr uint16_t kCapShortPreamble = 0x0020;

Bytes Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

Bytes CrAccess(uint32_t type, uint32_t offset, uint32_t data) {
    Bytes b = Le32(type);
    for (uint32_t w : {offset, data}) {
        const Bytes x = Le32(w);
        b.insert(b.end(), x.begin(), x.end());
    }
    return b;
}

class HwRegisterAp : public kxtest::ApAirFixture {
  protected:
    HwRegisterAp() : ApAirFixture(71, 11) {}
    void SetUp() override {
        OpenAir("hw_register_ap");
        HostFixture::SetUp();
        ASSERT_NE(pPort, nullptr);
        ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
        const unsigned channel = air_->Channel(chipRadio_);
        air_->AddRadio("listener", channel, [this](const kxsim::AirFrame& f) {
            if (f.from != chipRadio_ || f.bytes.size() < 36 || f.bytes[0] != 0x80) return;
            std::lock_guard<std::mutex> lk(mu_);
            capabilities_.push_back(static_cast<uint16_t>(f.bytes[34] | f.bytes[35] << 8));
        });
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
        kxtest::VendorStartOwnAp(host_, pAd, pPort, static_cast<UCHAR>(channel), "kx-hwreg", DOT11_AUTH_ALGO_80211_OPEN,
                                 DOT11_CIPHER_ALGO_NONE);
    }
    void TearDown() override {
        kxtest::VendorStopOwnAp(host_, pAd, pPort, os_.get());
        ApAirFixture::TearDown();
        os_.reset();
    }
    // The capability fields of the beacons heard since the last call.
    std::vector<uint16_t> TakeCapabilities() {
        std::lock_guard<std::mutex> lk(mu_);
        std::vector<uint16_t> c;
        c.swap(capabilities_);
        return c;
    }

    std::unique_ptr<kxhost::NativeWifiOs> os_;
    std::mutex mu_;
    std::vector<uint16_t> capabilities_;
};

TEST_F(HwRegisterAp, ABeaconRebuildCarriesThePreambleSetJustBefore) {
    host_.Run(kxsim::Ms(300));
    std::vector<uint16_t> heard = TakeCapabilities();
    ASSERT_FALSE(heard.empty());
    for (uint16_t c : heard) EXPECT_NE(c & kCapShortPreamble, 0) << "short preamble offered at start";
    // Long, short, long, short: the one-second work of the access point lands in at most two of the four
    // 400 ms windows, so the rebuild alone must bring the change into the others.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const uint32_t preamble = round % 2 == 0 ? 0 : 2;
        ASSERT_EQ(os_->Set(kSetPreamble, Le32(preamble)).status, NDIS_STATUS_SUCCESS);
        ASSERT_EQ(os_->Set(kSetHardwareRegister, CrAccess(0, kSoftApDebug, kRebuildBeacon)).status,
                  NDIS_STATUS_SUCCESS);
        // The chip sends the template it holds until the driver hands over its next beacon (within its
        // 200 ms beacon timer).
        host_.Run(kxsim::Ms(250));
        TakeCapabilities();
        host_.Run(kxsim::Ms(150));
        heard = TakeCapabilities();
        ASSERT_FALSE(heard.empty());
        for (uint16_t c : heard) EXPECT_EQ((c & kCapShortPreamble) != 0, preamble != 0);
    }
}

}  // namespace test_hw_register_ap
