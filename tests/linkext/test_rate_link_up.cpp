// The operating system connects the adapter to a simulated access point; at link up the access point's
// transmit rates go into the chip: the chip's rate table of the WTBL entry that carries the access point's
// address holds the start rate its capabilities give and the fallbacks below it.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>

#include "host/os_connect.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/wtbl_model.h"
#include "tests/linkext/rate_fixture.h"
#include "tests/mlme/host_air_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace test_rate_link_up {

using kxhost::Bytes;
using kxtest::CckCode;
using kxtest::HtCode;
using kxtest::OfdmCode;
using kxtest::RateCodes;

struct LinkCase {
    const char* name;
    bool ht;
    unsigned channel;
};

kxpeer::ApConfig RateAp(const LinkCase& c) {
    kxpeer::ApConfig a;
    a.ssid = "kx-rates";
    a.channel = c.channel;
    a.ht = c.ht;
    return a;
}

class RateLinkUp : public kxtest::HostOsApOnAir, public ::testing::WithParamInterface<LinkCase> {
  protected:
    RateLinkUp() : HostOsApOnAir(5, 9, RateAp(GetParam())) {}
};

TEST_P(RateLinkUp, TheChipSendsToTheAccessPointAtItsStartRateWithFallbacks) {
    const LinkCase& c = GetParam();
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);  // NDIS runs the miniport before it passes traffic
    kxhost::OsConnectProfile p;
    p.ssid = "kx-rates";
    const kxhost::OsConnectOutcome o = kxhost::OsConnect(host_, *os_, p, kxsim::Sec(12));
    ASSERT_FALSE(o.refused);
    ASSERT_TRUE(o.associated);
    ASSERT_TRUE(o.connected);
    ASSERT_EQ(o.connectionStatus, 0u);
    // The link up programs the rates after it indicates the completion the connect returns at.
    host_.Run(kxsim::Ms(20));
    kxdev::WtblModel& wtbl = host_.Chip()->Wtbl();
    const std::optional<uint32_t> index = wtbl.FindPeer(ap_->Config().bssid.data());
    ASSERT_TRUE(index.has_value()) << "the access point has a WTBL entry";
    const auto rates = wtbl.RatesOf(*index);
    ASSERT_TRUE(rates.has_value()) << "link up set the access point's rates";
    RateCodes codes;
    for (size_t i = 0; i < 8; ++i) codes[i] = rates->codes[i];
    // A data frame to the access point goes on the air at the first of those rates: tshark reads it from the
    // capture's radiotap header (54 Mb/s, or HT MCS 7), with the signal the access point hears it at.
    if (kxtest::HaveTshark()) {
        const std::string path = ::testing::TempDir() + "rate_link_up_" + c.name + ".pcap";
        air_->SetDefaultLink(kxsim::Medium::Link{-61, 0.0, 0});
        ASSERT_TRUE(air_->OpenPcap(path));
        Bytes f = {0x08, 0x01, 0, 0};
        const auto& bssid = ap_->Config().bssid;
        f.insert(f.end(), bssid.begin(), bssid.end());
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), {0x02, 0x77, 0x00, 0x00, 0x00, 0x01});
        f.insert(f.end(), {0x00, 0x00, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5});
        f.insert(f.end(), 40, 0x5A);
        os_->Send({f});
        host_.Run(kxsim::Ms(300));
        const auto done = os_->TakeSendCompletions();
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].status, NDIS_STATUS_SUCCESS);
        air_->ClosePcap();
        bool seen = false;
        for (const kxtest::DissectedFrame& d : kxtest::Dissect(path)) {
            if (d.typeSubtype != "0x0020" && d.typeSubtype != "0x0028") continue;
            seen = true;
            EXPECT_EQ(d.signal, "-61");
            if (c.ht) {
                EXPECT_EQ(d.mcs, "7");
            } else {
                EXPECT_EQ(d.rate, "54");
            }
        }
        EXPECT_TRUE(seen) << "the data frame went on the air";
    }
    if (!c.ht) {
        // A b/g access point: 54 Mb/s down the OFDM rates to 11 Mb/s, then 1 Mb/s.
        const RateCodes bg = {OfdmCode(54), OfdmCode(48), OfdmCode(36), OfdmCode(24),
                              OfdmCode(18), OfdmCode(12), CckCode(3),   CckCode(0)};
        EXPECT_EQ(codes, bg);
        return;
    }
    // An access point of MCS 0-7: MCS 7 down to MCS 1 (two streams when sent with STBC), then the bottom of
    // the chain, 1 Mb/s.
    for (unsigned k = 0; k < 7; ++k) {
        SCOPED_TRACE(k);
        const uint16_t code = codes[k];
        const unsigned stbc = (code >> 11) & 1u;
        EXPECT_EQ(code, HtCode(7 - k, 1 + stbc, stbc));
    }
    EXPECT_EQ(codes[7], CckCode(0));

    // The driver's own 100 ms tick runs the adaptation: with every frame to the access point failing, the
    // rate leaves MCS 7 within a second.
    for (int tick = 0; tick < 10; ++tick) {
        wtbl.AddTxCounters(*index, {100u | (100u << 16), 0, 100, 0, 0});
        host_.Run(kxsim::Ms(100));
    }
    const auto later = wtbl.RatesOf(*index);
    ASSERT_TRUE(later.has_value());
    EXPECT_NE(later->codes[0] & 0x3F, 7) << "still at MCS 7";
}

const LinkCase kLinkCases[] = {
    {"HtAccessPoint24", true, 6},
    {"LegacyAccessPoint24", false, 6},
};

INSTANTIATE_TEST_SUITE_P(RateLinkUp, RateLinkUp, ::testing::ValuesIn(kLinkCases),
                         [](const ::testing::TestParamInfo<LinkCase>& i) { return std::string(i.param.name); });

}  // namespace test_rate_link_up
