// The key management the station asks for in its association request, end to end: the operating system
// connects to a WPA2-PSK access point whose beacon lists its AKM suites; the candidate walk notes whether the
// network offers SHA-256 key management, and the association request names AKM 00-0F-AC-06 only when
// management-frame protection is in force on both sides and the network offers it. tshark reads the AKM
// out of the association request on the air.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/native_wifi_os.h"
#include "host/os_connect.h"
#include "host/registry_file.h"
#include "sim/peers/ieee80211.h"
#include "tests/mlme/host_air_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace test_assoc_akm_host {

constexpr const char* kPassphrase = "akm choice passphrase";
constexpr uint8_t kAkmPskSha256 = 6;

struct AkmCase {
    const char* name;
    std::vector<uint8_t> akms;  // the access point's beacon lists these
    const char* registry;       // the adapter's 802.11w setting
    const char* expected;       // the AKM type of the association request, as tshark prints it
};

void PrintTo(const AkmCase& c, std::ostream* os) { *os << c.name; }

const std::vector<AkmCase>& Cases() {
    static const std::vector<AkmCase> cases = {
        // Both protect management frames and the network offers SHA-256: the station takes it.
        {"Sha256OfferedUnderMfp", {kxpeer::kAkmPsk, kAkmPskSha256}, "MFPC = 1\n", "6"},
        // The same network without protection on the station's side: plain PSK.
        {"Sha256OfferedWithoutMfp", {kxpeer::kAkmPsk, kAkmPskSha256}, "", "2"},
        // Protection on both sides, but the network offers plain PSK only.
        {"PskOnlyUnderMfp", {kxpeer::kAkmPsk}, "MFPC = 1\n", "2"},
    };
    return cases;
}

kxpeer::ApConfig ApFor(const AkmCase& c) {
    kxpeer::ApConfig a;
    a.ssid = "kx-akm";
    a.channel = 6;
    a.security = kxpeer::SecurityConfig::Wpa2Psk(kPassphrase);
    a.security.mfpCapable = true;
    kxpeer::SecurityElement rsn;
    rsn.pairwise = {kxpeer::kCipherCcmp};
    rsn.akm = c.akms;
    rsn.capabilities = kxpeer::kRsnCapMfpc;
    rsn.groupMgmt = true;
    a.rsnElementsOverride = kxpeer::BuildSecurityElement(rsn);
    return a;
}

class AssocAkm : public kxtest::HostOsApOnAir, public ::testing::WithParamInterface<AkmCase> {
  protected:
    AssocAkm() : HostOsApOnAir(3, 11, ApFor(GetParam())) {
        host_.SetRegistry(kxhost::ParseRegistryText(GetParam().registry));
    }
    void SetUp() override {
        HostOsApOnAir::SetUp();
        pcap_ = ::testing::TempDir() + "assoc_akm_" + GetParam().name + "_" + std::to_string(getpid()) + ".pcap";
        ASSERT_TRUE(air_->OpenPcap(pcap_));
    }
    void TearDown() override {
        HostOsApOnAir::TearDown();
        if (std::getenv("KX_KEEP_PCAP") == nullptr) unlink(pcap_.c_str());
    }
    std::string pcap_;
};

TEST_P(AssocAkm, TheAssociationRequestAsksForTheKeyManagementInForce) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed (scripts/bootstrap.sh)";
    kxhost::OsConnectProfile p;
    p.ssid = "kx-akm";
    p.security = "wpa2-psk";
    p.passphrase = kPassphrase;
    // Only the association request matters here (the simulated access point takes plain PSK only).
    kxhost::OsConnect(host_, *os_, p, kxsim::Sec(3));
    air_->ClosePcap();
    const std::string akms = kxtest::RunCommand("tshark -r " + pcap_ +
                                                " -Y 'wlan.fc.type_subtype == 0x0000' -T fields -e wlan.rsn.akms.type");
    ASSERT_FALSE(akms.empty()) << "no association request on the air";
    // One line per association request (the attempt may be repeated): each names the expected AKM alone.
    size_t lines = 0;
    for (size_t at = 0; at < akms.size();) {
        const size_t end = akms.find('\n', at);
        const std::string line = akms.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty()) {
            ++lines;
            EXPECT_EQ(line, GetParam().expected);
        }
        if (end == std::string::npos) break;
        at = end + 1;
    }
    EXPECT_GT(lines, 0u);
}

INSTANTIATE_TEST_SUITE_P(Akms, AssocAkm, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<AkmCase>& i) { return std::string(i.param.name); });

}  // namespace test_assoc_akm_host
