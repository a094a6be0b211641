// The whole four-way handshake of the station's own supplicant with the simulated access point's
// authenticator (OpenSSL): the station authenticates and associates with the fixed security element of
// its message 2, the access point starts the handshake, and it counts the station authorised only when the
// MICs of messages 2 and 4 checked out under its own PTK. tshark dissects the four EAPOL-Key frames from
// the medium's capture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "sim/peers/access_point.h"
#include "tests/security/supplicant_air_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace kxtest {
namespace test_handshake_ap_air {

using kxpeer::Bytes;

const kxpeer::Mac kAp = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x41};

struct Net {
    const char* name;
    bool rsn;
    Bytes ie;  // the station's security element, the one its message 2 carries
};

const Net kNets[] = {
    {"Wpa2Ccmp", true, {0x30, 0x14, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00,
                        0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00}},
    {"WpaTkip", false, {0xDD, 0x16, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02,
                        0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02}},
};

class HandshakeWithAp : public SupplicantAir, public ::testing::WithParamInterface<Net> {
  protected:
    void SetUp() override {
        SupplicantAir::SetUp();
        pcap_ = ::testing::TempDir() + "supplicant_" + GetParam().name + std::to_string(getpid()) + ".pcap";
        ASSERT_TRUE(air_->OpenPcap(pcap_));
        kxpeer::ApConfig c;
        c.ssid = "kxsec";
        c.channel = kChannel;
        c.bssid = kAp;
        c.wmm = false;
        c.eapolVersion = 1;
        c.security = GetParam().rsn ? kxpeer::SecurityConfig::Wpa2Psk("correct horse battery")
                                    : kxpeer::SecurityConfig::WpaPsk("correct horse battery");
        ap_ = std::make_unique<kxpeer::AccessPoint>(*air_, c);
    }
    void TearDown() override {
        ap_.reset();
        if (air_) air_->ClosePcap();
        SupplicantAir::TearDown();
        std::remove(pcap_.c_str());
    }
    // Open authentication and an association request carrying the network's security element.
    void Associate() {
        SendMgmt(0xB0, kAp, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
        std::vector<uint8_t> assoc = {0x11, 0x04, 0x0A, 0x00, 0, 5, 'k', 'x', 's', 'e', 'c'};
        assoc.insert(assoc.end(), {1, 8, 0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24});
        assoc.insert(assoc.end(), GetParam().ie.begin(), GetParam().ie.end());
        SendMgmt(0x00, kAp, assoc);
    }

    std::unique_ptr<kxpeer::AccessPoint> ap_;
    std::string pcap_;
};

TEST_P(HandshakeWithAp, TheAccessPointAuthorisesTheStationAfterMessageFour) {
    Link(kAp, GetParam().rsn, GetParam().rsn, ap_->Pmk());
    LearnBeacon(kAp);
    Associate();
    const kxpeer::ApStationInfo* s = ap_->Station(Own());
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->associated);
    RunMs(40);
    s = ap_->Station(Own());
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(ap_->HasEvent("message 2"));
    EXPECT_TRUE(ap_->HasEvent("message 4"));
    // A WPA network's access point starts the group handshake right after message 4 (its message 1 reaches
    // the adapter once the pairwise key is in place); a WPA2 network's group key came in message 3.
    EXPECT_EQ(pAd->StaCfg.WpaState, GetParam().rsn ? 3u : 4u);
    if (GetParam().rsn) {
        EXPECT_TRUE(s->authorized);  // the handshake's end
    }
    // The four EAPOL-Key frames as tshark reads them: message numbers 1 to 4 in order, alternating
    // direction, none malformed.
    air_->ClosePcap();
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string out = RunCommand("tshark -r " + pcap_ +
                                       " -Y eapol -T fields -E separator=, -e wlan.sa -e eapol.keydes.type "
                                       "-e wlan_rsna_eapol.keydes.msgnr -e _ws.malformed 2>/dev/null");
    std::istringstream lines(out);
    std::vector<std::string> rows;
    for (std::string l; std::getline(lines, l);) rows.push_back(l);
    ASSERT_GE(rows.size(), 4u) << out;
    const std::string sta = "02:00:4c:00:00:01";
    const std::string ap = "02:aa:bb:cc:dd:41";
    const std::string type = GetParam().rsn ? "2" : "254";
    const std::string expected[4] = {ap + "," + type + ",1,", sta + "," + type + ",2,", ap + "," + type + ",3,",
                                     sta + "," + type + ",4,"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rows[static_cast<size_t>(i)], expected[i]) << out;
}

INSTANTIATE_TEST_SUITE_P(Nets, HandshakeWithAp, ::testing::ValuesIn(kNets),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace test_handshake_ap_air
}  // namespace kxtest
