// The operating system's connect to an open access point on channel 36 (5 GHz). With the adapter set for
// both bands (registry ChannelMode 1) the scan reaches channel 36, the station authenticates and
// associates, and tshark reads the whole exchange on 5180 MHz at OFDM rates, both sides offering OFDM
// rates only. Left at its default (2.4 GHz only) the adapter never tunes to 5 GHz and the connect fails
// without a frame there.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/os_connect.h"
#include "host/registry_file.h"
#include "tests/mlme/host_air_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace test_os_connect_5ghz {

kxpeer::ApConfig Ap36() {
    kxpeer::ApConfig c;
    c.ssid = "kx-five";
    c.channel = 36;
    return c;
}

class OsConnect5Ghz : public kxtest::HostApOnAir {
  protected:
    explicit OsConnect5Ghz(const char* registry) : HostApOnAir(1, 7, Ap36()), registry_(registry) {}
    void SetUp() override {
        host_.SetRegistry(kxhost::ParseRegistryText(registry_));
        HostApOnAir::SetUp();
        pcap_ = ::testing::TempDir() + "os_connect_5ghz_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap";
        ASSERT_TRUE(air_->OpenPcap(pcap_));
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
    }
    void TearDown() override {
        os_->ReturnHeldNow();
        os_.reset();
        HostApOnAir::TearDown();
    }
    kxhost::OsConnectOutcome Connect() {
        kxhost::OsConnectProfile p;
        p.ssid = "kx-five";
        kxhost::OsConnectOutcome o = kxhost::OsConnect(host_, *os_, p, kxsim::Sec(12));
        air_->ClosePcap();
        return o;
    }

    std::unique_ptr<kxhost::NativeWifiOs> os_;
    std::string pcap_;

  private:
    const char* registry_;
};

class OsConnectDualBand : public OsConnect5Ghz {
  protected:
    OsConnectDualBand() : OsConnect5Ghz("ChannelMode = 1\n") {}
};

class OsConnectDefaultBand : public OsConnect5Ghz {
  protected:
    OsConnectDefaultBand() : OsConnect5Ghz("") {}
};

// One management frame as tshark read it: subtype, channel frequency, data rate and the rate elements.
struct AirMgmt {
    std::string subtype, frequency, rate, supported, extended;
};

std::vector<AirMgmt> ReadMgmt(const std::string& pcap) {
    std::vector<AirMgmt> out;
    const std::string text =
        kxtest::RunCommand("tshark -n -r " + pcap +
                           " -Y 'wlan.fc.type == 0' -T fields -E separator=/t -E occurrence=a -E aggregator=,"
                           " -e wlan.fc.type_subtype -e radiotap.channel.freq -e radiotap.datarate"
                           " -e wlan.supported_rates -e wlan.extended_supported_rates 2>/dev/null");
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> col;
        std::istringstream ls(line);
        for (std::string cell; std::getline(ls, cell, '\t');) col.push_back(cell);
        col.resize(5);
        out.push_back({col[0], col[1], col[2], col[3], col[4]});
    }
    return out;
}

// tshark prints a rate element as "0x8c,0x12,..." (500 kb/s units, bit 7 basic): every rate must be an
// OFDM rate (6 to 54 Mb/s).
bool OfdmOnly(const std::string& rates) {
    static const std::set<unsigned> kOfdm = {12, 18, 24, 36, 48, 72, 96, 108};
    std::istringstream in(rates);
    for (std::string r; std::getline(in, r, ',');)
        if (kOfdm.count(std::stoul(r, nullptr, 16) & 0x7F) == 0) return false;
    return true;
}

// A radiotap data rate in Mb/s, as tshark prints it.
bool OfdmRate(const std::string& mbps) {
    static const std::set<std::string> kOfdm = {"6", "9", "12", "18", "24", "36", "48", "54"};
    return kOfdm.count(mbps) != 0;
}

TEST_F(OsConnectDualBand, TheStationAssociatesOnChannel36AtOfdmRatesOnly) {
    const kxhost::OsConnectOutcome o = Connect();
    ASSERT_FALSE(o.refused);
    EXPECT_TRUE(o.associated);
    EXPECT_EQ(o.associationStatus, 0u);
    EXPECT_TRUE(o.connected);
    EXPECT_EQ(o.connectionStatus, 0u);
    EXPECT_EQ(o.bssid, Ap36().bssid);
    const kxpeer::ApStationInfo* s =
        ap_->Station({pPort->CurrentAddress[0], pPort->CurrentAddress[1], pPort->CurrentAddress[2],
                      pPort->CurrentAddress[3], pPort->CurrentAddress[4], pPort->CurrentAddress[5]});
    ASSERT_NE(s, nullptr) << "the access point's record of the station";
    EXPECT_TRUE(s->associated);
    EXPECT_EQ(pPort->Channel, 36);
    EXPECT_NE(pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED, 0u);

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    for (const kxtest::DissectedFrame& f : kxtest::Dissect(pcap_)) EXPECT_FALSE(f.malformed || f.expertError);
    // The authentication both ways, the association request and its answer.
    std::multiset<std::string> exchange;
    for (const AirMgmt& m : ReadMgmt(pcap_)) {
        if (m.frequency != "5180") continue;
        SCOPED_TRACE(m.subtype);
        EXPECT_TRUE(OfdmRate(m.rate)) << "sent at " << m.rate << " Mb/s";
        if (!m.supported.empty()) {
            EXPECT_TRUE(OfdmOnly(m.supported)) << m.supported;
        }
        if (!m.extended.empty()) {
            EXPECT_TRUE(OfdmOnly(m.extended)) << m.extended;
        }
        if (m.subtype == "0x000b" || m.subtype == "0x0000" || m.subtype == "0x0001") exchange.insert(m.subtype);
    }
    EXPECT_EQ(exchange.count("0x000b"), 2u);
    EXPECT_EQ(exchange.count("0x0000"), 1u);
    EXPECT_EQ(exchange.count("0x0001"), 1u);
    // Nothing of the exchange on another channel.
    for (const AirMgmt& m : ReadMgmt(pcap_)) {
        if (m.subtype == "0x000b" || m.subtype == "0x0000" || m.subtype == "0x0001") {
            EXPECT_EQ(m.frequency, "5180");
        }
    }
}

TEST_F(OsConnectDefaultBand, WithoutTheFiveGigahertzBandTheConnectFailsUnheard) {
    const kxhost::OsConnectOutcome o = Connect();
    ASSERT_FALSE(o.refused);
    EXPECT_FALSE(o.associated);
    EXPECT_TRUE(o.connected);
    EXPECT_NE(o.connectionStatus, 0u) << "the connection completes with a failure";
    EXPECT_TRUE(ap_->Stations().empty()) << "the access point never heard the station";
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    for (const AirMgmt& m : ReadMgmt(pcap_)) {
        if (m.subtype == "0x0004") {
            EXPECT_LT(std::stoi(m.frequency), 5000) << "a probe request on 5 GHz";
        }
    }
}

}  // namespace test_os_connect_5ghz
