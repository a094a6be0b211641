// The operating system's scan over both bands from a station connected on channel 6: the probe requests the
// walk sends while the radio is tuned to a 5 GHz channel go at an OFDM rate, whatever band the port's own
// link is on, and the emulated chip (which records a CCK rate asked for on a 5 GHz channel, a rate its radio
// cannot send) records nothing. Those sent on 2.4 GHz keep the station's 1 Mb/s management rate. Judged on the
// air by tshark and on the chip's records.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/os_connect.h"
#include "host/os_scan.h"
#include "host/registry_file.h"
#include "tests/mlme/host_air_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace test_scan_5ghz_probe_rate {

kxpeer::ApConfig Ap6() {
    kxpeer::ApConfig c;
    c.ssid = "kx-low-band";
    c.channel = 6;
    return c;
}

class ScanFrom24Ghz : public kxtest::HostOsApOnAir {
  protected:
    ScanFrom24Ghz() : HostOsApOnAir(3, 11, Ap6()) {}
    void SetUp() override {
        host_.SetRegistry(kxhost::ParseRegistryText("ChannelMode = 1\n"));
        HostOsApOnAir::SetUp();
    }
    // The chip's violations recorded after the first `from`, those naming a CCK rate on 5 GHz.
    std::vector<std::string> CckOn5Ghz(size_t from) const {
        std::vector<std::string> out;
        const std::vector<std::string> all = host_.TxSide()->Engine().Violations();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].find("CCK rate asked for on 5 GHz") != std::string::npos) out.push_back(all[i]);
        return out;
    }
};

TEST_F(ScanFrom24Ghz, ProbeRequestsOnFiveGigahertzGoAtOfdmRatesWhileTheLinkIsOnChannel6) {
    kxhost::OsConnectProfile p;
    p.ssid = "kx-low-band";
    const kxhost::OsConnectOutcome c = kxhost::OsConnect(host_, *os_, p, kxsim::Sec(12));
    ASSERT_TRUE(c.connected);
    ASSERT_EQ(c.connectionStatus, 0u);
    ASSERT_EQ(pPort->Channel, 6);
    const size_t before = host_.TxSide()->Engine().Violations().size();

    const std::string pcap = ::testing::TempDir() + "scan_5ghz_probe_rate.pcap";
    ASSERT_TRUE(air_->OpenPcap(pcap));
    const kxhost::OsScanOutcome s = kxhost::OsScan(host_, *os_, kxhost::BuildScanRequest(3, 1, {""}), kxsim::Sec(11));
    RunUntilSent(kxsim::Ms(10));
    air_->ClosePcap();
    ASSERT_TRUE(s.confirmed);
    EXPECT_EQ(s.confirmStatus, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->Channel, 6) << "the link stays on channel 6";
    EXPECT_EQ(CckOn5Ghz(before), std::vector<std::string>{}) << "the chip was asked for a CCK rate on 5 GHz";

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    size_t high = 0, low = 0;
    for (const kxtest::DissectedFrame& f : kxtest::Dissect(pcap)) {
        if (f.typeSubtype != "0x0004" || f.bytes.size() < 16) continue;
        if (!std::equal(f.bytes.begin() + 10, f.bytes.begin() + 16, pPort->CurrentAddress)) continue;
        SCOPED_TRACE(f.frequency + " MHz");
        if (std::stoi(f.frequency) > 5000) {
            ++high;
            EXPECT_TRUE(f.rate == "6" || f.rate == "12" || f.rate == "24") << "sent at " << f.rate << " Mb/s";
        } else {
            ++low;
            EXPECT_EQ(f.rate, "1") << "the 2.4 GHz probe requests keep the 1 Mb/s management rate";
        }
    }
    EXPECT_NE(high, 0u) << "the scan probed on 5 GHz";
    EXPECT_NE(low, 0u) << "the scan probed on 2.4 GHz";
}

}  // namespace test_scan_5ghz_probe_rate
