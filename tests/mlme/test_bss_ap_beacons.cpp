// Beacons of the simulated access point (open, WEP, WPA, WPA2 with one or two pairwise ciphers, both
// elements, 802.11w capable, WPS) taken off the air, offered to the scan table through the beacon parser;
// tshark dissects the capture without a malformed frame, and the security facts in the table agree with
// the AKM and capabilities tshark reads.
#include <unistd.h>

#include <sstream>

#include "platform/kernel/sim_kernel.h"
#include "sim/air/medium.h"
#include "sim/peers/access_point.h"
#include "tests/mlme/bss_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace kxtest {
namespace test_bss_ap_beacons {

// Checks how the scan table reads the security of beacons, in three passes over one list of cases.
// The first runs a simulated access point per case and keeps the first beacon heard while the
// medium writes a capture. The second offers each beacon to a fresh scan table and compares the
// entry with the expected values. The third has tshark read the capture and compares its view with
// the same cases. The case index joins the passes: it gives the SSID, the last BSSID byte and the
// place in the beacon list.
struct ApCase {
    const char* name;
    kxpeer::SecurityConfig security;
    bool wps;
    ULONG authMode, authModeAux, wepStatus;
    ULONG rsnPair, rsnPairAux, rsnGroup;
    UCHAR rsnMixed;
    USHORT rsnCap;
    ULONG wpaPair, wpaGroup;
};

// CCMP shows as cipher 4 and TKIP as 2. Adding TKIP to WPA2 keeps 4 as the pairwise cipher, puts 2
// in the auxiliary one, lowers the group cipher from 4 to 2 and sets the mixed flag. With both
// elements, WPA2 (7) is the main mode and WPA (4) the auxiliary one.
std::vector<ApCase> ApCases() {
    kxpeer::SecurityConfig wep;
    wep.wepKey = {1, 2, 3, 4, 5};
    kxpeer::SecurityConfig rsnTkip = kxpeer::SecurityConfig::Wpa2Psk("kx-passphrase");
    rsnTkip.tkip = true;
    // Copied after tkip is set, so this case offers both ciphers too.
    kxpeer::SecurityConfig both = rsnTkip;
    both.wpa = true;
    kxpeer::SecurityConfig mfp = kxpeer::SecurityConfig::Wpa2Psk("kx-passphrase");
    mfp.mfpCapable = true;
    return {
        {"open", kxpeer::SecurityConfig::Open(), false, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0},
        {"WEP", wep, false, 1, 1, 0x101, 0, 0, 0, 0, 0, 0, 0},
        {"WPA2-PSK CCMP", kxpeer::SecurityConfig::Wpa2Psk("kx-passphrase"), false, 7, 1, 4, 4, 0, 4, 0, 0, 0, 0},
        {"WPA2-PSK CCMP and TKIP", rsnTkip, false, 7, 1, 4, 4, 2, 2, 1, 0, 0, 0},
        {"WPA-PSK TKIP", kxpeer::SecurityConfig::WpaPsk("kx-passphrase"), false, 4, 1, 2, 0, 0, 0, 0, 0, 2, 2},
        {"WPA and WPA2", both, false, 7, 4, 4, 4, 2, 2, 1, 0, 4, 2},
        {"WPA2 with 802.11w capable", mfp, false, 7, 1, 4, 4, 0, 4, 0, 0x0080, 0, 0},
        {"open with WPS", kxpeer::SecurityConfig::Open(), true, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0},
    };
}

class BssApBeacons : public ::testing::Test {
  protected:
    // RunFor advances this kernel's virtual time, so it must be running before a test creates its
    // medium.
    void SetUp() override { kxsim::KernelStart(11); }
    void TearDown() override { kxsim::KernelStop(); }
};

TEST_F(BssApBeacons, TheTableReadsTheSecurityOfEachAp) {
    // The process id keeps parallel runs from writing the same capture.
    const std::string path = ::testing::TempDir() + "bss_ap_beacons_" + std::to_string(getpid()) + ".pcap";
    const auto cases = ApCases();
    std::vector<Bytes> beacons;
    std::vector<Bytes> heard;
    {
        // The inner scope ends the medium before tshark opens the capture. The sniffer's callback
        // writes to heard by reference, so heard is declared outside it.
        kxsim::Medium air(9);
        ASSERT_TRUE(air.OpenPcap(path));
        air.AddRadio("sniffer", 6, [&](const kxsim::AirFrame& f) {
            // 0x80 as the first frame-control byte is a management frame of subtype 8, a beacon.
            if (!f.bytes.empty() && f.bytes[0] == 0x80) heard.push_back(f.bytes);
        });
        for (size_t i = 0; i < cases.size(); ++i) {
            kxpeer::ApConfig apc;
            apc.ssid = std::string("kx-") + std::to_string(i);
            apc.bssid = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, static_cast<uint8_t>(i + 1)};
            apc.channel = 6;
            apc.wps = cases[i].wps;
            apc.security = cases[i].security;
            // Without this, front() would return the first access point's beacon for every case.
            heard.clear();
            {
                // The access point leaves the air at the end of this scope, so beacons of two
                // cases never mix.
                kxpeer::AccessPoint ap(air, apc);
                kxsim::RunFor(kxsim::Ms(150));
            }
            ASSERT_FALSE(heard.empty()) << cases[i].name;
            beacons.push_back(heard.front());
        }
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const ApCase& c = cases[i];
        SCOPED_TRACE(c.name);
        // A new world per case has an empty table, so the beacon must land in entry 0.
        BssWorld w;
        ASSERT_EQ(w.Offer(w.Scan(), beacons[i], -45), 0u);
        const BSS_ENTRY& b = w.Scan().BssEntry[0];
        EXPECT_EQ(SsidOf(b), std::string("kx-") + std::to_string(i));
        EXPECT_EQ(b.Channel, 6);
        EXPECT_EQ(b.AuthMode, c.authMode);
        EXPECT_EQ(b.AuthModeAux, c.authModeAux);
        EXPECT_EQ(b.WepStatus, c.wepStatus);
        EXPECT_EQ(b.RsnCipher.PairCipher, c.rsnPair);
        EXPECT_EQ(b.RsnCipher.PairCipherAux, c.rsnPairAux);
        EXPECT_EQ(b.RsnCipher.GroupCipher, c.rsnGroup);
        EXPECT_EQ(b.RsnCipher.bMixedMode, c.rsnMixed);
        EXPECT_EQ(b.RsnCipher.RsnCapability, c.rsnCap);
        EXPECT_EQ(b.WpaCipher.PairCipher, c.wpaPair);
        EXPECT_EQ(b.WpaCipher.GroupCipher, c.wpaGroup);
        EXPECT_EQ(b.bWscIeSeen, c.wps ? 1 : 0);
        EXPECT_EQ(b.HtCapabilityLen, 26);
        EXPECT_TRUE(b.EdcaParm.bValid);
    }
    // The table checks have already run by now; only the tshark comparison is skipped.
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const auto frames = Dissect(path);
    ASSERT_FALSE(frames.empty());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_FALSE(frames[i].malformed) << "frame " << i + 1;
        EXPECT_FALSE(frames[i].expertError) << "frame " << i + 1;
    }
    // Per AP (by BSSID), the AKMs and RSN capabilities tshark reads (its WPA AKM type is wlan.wfa.ie.wpa.type).
    std::istringstream in(
        RunCommand("tshark -n -r " + path +
                   " -Y wlan.fc.type_subtype==8 -T fields -E separator=/t -e wlan.bssid -e "
                   "wlan.rsn.akms.type -e wlan.wfa.ie.wpa.type -e wlan.rsn.capabilities 2>/dev/null"));
    std::string line;
    size_t checked = 0;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string bssid, rsnAkm, wpaAkm, rsnCap;
        std::getline(ls, bssid, '\t');
        std::getline(ls, rsnAkm, '\t');
        std::getline(ls, wpaAkm, '\t');
        std::getline(ls, rsnCap, '\t');
        // Five "xx:" groups take 15 characters, so this reads the last byte: 02:aa:bb:cc:dd:03
        // gives case 2. A last byte of 00 would wrap to a huge index, which the assertion below
        // stops.
        const size_t i = std::stoul(bssid.substr(15), nullptr, 16) - 1;
        ASSERT_LT(i, cases.size());
        const ApCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const bool rsn = c.authMode >= 6 || c.authModeAux >= 6;
        const bool wpa = c.authMode == 4 || c.authModeAux == 4;
        // AKM type 2 is PSK in both elements; the field is empty when the beacon lacks the
        // element.
        EXPECT_EQ(rsnAkm, rsn ? "2" : "");
        EXPECT_EQ(wpaAkm, wpa ? "2" : "");
        // Base 0 lets stoul accept tshark's 0x prefix; a beacon without an RSN element counts as
        // 0.
        EXPECT_EQ(rsnCap.empty() ? 0ul : std::stoul(rsnCap, nullptr, 0), c.rsnCap);
        ++checked;
    }
    // This fails if tshark printed nothing and the loop never ran. It is a lower bound because an
    // access point may beacon more than once.
    EXPECT_GE(checked, cases.size());
    // After a failure the capture stays on disk for inspection.
    if (!HasFailure()) unlink(path.c_str());
}

}  // namespace test_bss_ap_beacons
}  // namespace kxtest
