// Networks that beacon more than one RSN element, or only malformed ones, on an adapter the host
// initialised over the emulated chip: what the native Wi-Fi stack is given. Effects read: the network list
// (OID_DOT11_ENUM_BSS_LIST as the host's own element reader judges it), the access point's view of who
// tried to join, and tshark's dissection of the beacons that were on the air.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/os_connect.h"
#include "host/os_scan.h"
#include "platform/kernel/sim_kernel.h"
#include "sim/peers/access_point.h"
#include "sim/peers/ieee80211.h"
#include "tests/mlme/host_air_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace test_scan_security_ies_air {

using kxpeer::Bytes;

constexpr char kSsid[] = "kx-two-rsn";
const std::array<uint8_t, 6> kBssid = {0x02, 0x4B, 0x58, 0xC0, 0x00, 0x30};

Bytes Rsn(uint8_t pairwise, uint8_t akm) {
    kxpeer::SecurityElement s;
    s.group = pairwise;
    s.pairwise = {pairwise};
    s.akm = {akm};
    return kxpeer::BuildSecurityElement(s);
}
Bytes Wpa() {
    kxpeer::SecurityElement s;
    s.wpa = true;
    s.group = kxpeer::kCipherTkip;
    s.pairwise = {kxpeer::kCipherTkip};
    s.akm = {kxpeer::kAkmPsk};
    return kxpeer::BuildSecurityElement(s);
}
// The element cut to `body` bytes of content, its length byte saying so (a whole element that ends inside
// one of its fields).
Bytes Cut(Bytes e, size_t body) {
    e.resize(2 + body);
    e[1] = static_cast<uint8_t>(body);
    return e;
}
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// An RSN element whose pairwise count says two suites while one follows before the AKM list ends it.
Bytes CountPastEnd() {
    Bytes e = Rsn(kxpeer::kCipherCcmp, kxpeer::kAkmPsk);
    e[2 + 6] = 4;  // pairwise count 4: the three suites left would be read as pairwise and still fall short
    return e;
}

const Bytes kCcmpPsk = Rsn(kxpeer::kCipherCcmp, kxpeer::kAkmPsk);
const Bytes kTkip8021x = Rsn(kxpeer::kCipherTkip, 1);

struct Case {
    const char* name;
    Bytes rsnOnAir;        // the RSN elements beaconed, in order
    Bytes extra;           // further elements beaconed
    const char* security;  // the list's security as the operating system reads it
    Bytes listedRsn;       // the one RSN element the list carries
    size_t rsnOnAirCount;  // RSN elements in the beacon tshark dissects
    const char* profile;   // the profile the operating system connects with
    bool joinable;         // it connects
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"TwoValidFirstDecides", Join({kCcmpPsk, kTkip8021x}), {}, "WPA2-PSK", kCcmpPsk, 2, "wpa2-psk", true},
    {"TruncatedThenValid", Join({Cut(kCcmpPsk, 7), kTkip8021x}), {}, "WPA2-802.1X", kTkip8021x, 2, "wpa2-psk", false},
    {"OnlyTruncated", Cut(kCcmpPsk, 4), {}, "unreadable", Cut(kCcmpPsk, 4), 1, "wep", false},
    {"OnlyCountPastEnd", CountPastEnd(), {}, "unreadable", CountPastEnd(), 1, "wpa2-psk", false},
    {"TwoTruncatedFirstListed",
     Join({Cut(kCcmpPsk, 7), Cut(kTkip8021x, 3)}),
     {},
     "unreadable",
     Cut(kCcmpPsk, 7),
     2,
     "wep",
     false},
    {"ValidRsnTruncatedWpa", kCcmpPsk, Cut(Wpa(), 9), "unreadable", kCcmpPsk, 1, "wpa2-psk", false},
};

std::vector<Bytes> RsnElements(const Bytes& ies) {
    std::vector<Bytes> out;
    for (size_t i = 0; i + 2 <= ies.size() && i + 2 + ies[i + 1] <= ies.size(); i += 2 + ies[i + 1])
        if (ies[i] == 48)
            out.emplace_back(ies.begin() + static_cast<long>(i), ies.begin() + static_cast<long>(i + 2 + ies[i + 1]));
    return out;
}

kxpeer::ApConfig ApOf(const Case& c) {
    kxpeer::ApConfig a;
    a.ssid = kSsid;
    std::copy(kBssid.begin(), kBssid.end(), a.bssid.begin());
    a.channel = 6;
    a.security = kxpeer::SecurityConfig::Wpa2Psk("kx-passphrase");
    a.rsnElementsOverride = c.rsnOnAir;
    a.extraElements = c.extra;
    return a;
}

class ScanSecurityIesAir : public kxtest::HostOsApOnAir, public ::testing::WithParamInterface<Case> {
  protected:
    ScanSecurityIesAir() : HostOsApOnAir(49, 49, ApOf(GetParam())) {}
};

// The network is listed once, with one RSN element: the first well-formed one, or, when none is, the first
// one as it came, so that the operating system sees a security it cannot read, never "open" or "WEP". A
// profile joins only the network whose first well-formed element offers it; a network whose security
// cannot be read is not joined, not even with WEP (as its privacy bit alone would allow).
TEST_P(ScanSecurityIesAir, TheListCarriesTheFirstWellFormedRsnElementAndNeverOpen) {
    const Case& c = GetParam();
    const std::string pcap = ::testing::TempDir() + "scan_sec_ies_" + std::to_string(getpid()) + ".pcap";
    ASSERT_TRUE(air_->OpenPcap(pcap));
    const kxhost::OsScanOutcome o = kxhost::OsScan(host_, *os_, kxhost::BuildScanRequest(3, 1, {""}), kxsim::Sec(11));
    ASSERT_TRUE(o.confirmed);
    const auto it = std::find_if(o.networks.begin(), o.networks.end(),
                                 [](const kxhost::ListedNetwork& n) { return n.bssid == kBssid; });
    ASSERT_NE(it, o.networks.end()) << "the network is listed";
    EXPECT_EQ(it->security, c.security);
    EXPECT_EQ(RsnElements(it->ies), std::vector<Bytes>{c.listedRsn});

    kxhost::OsConnectProfile profile;
    profile.ssid = kSsid;
    profile.security = c.profile;
    profile.passphrase = "kx-passphrase";
    profile.wepKey = {1, 2, 3, 4, 5};
    const kxhost::OsConnectOutcome joined = kxhost::OsConnect(host_, *os_, profile, kxsim::Sec(12));
    // The access point saw the adapter authenticate (its handshake may have ended since: the connect's
    // supplicant knows a handshake the access point ended, and the connect returns then).
    bool authenticated = false;
    for (const std::string& e : ap_->Events()) authenticated = authenticated || e.starts_with("auth open");
    EXPECT_EQ(authenticated, c.joinable) << "the access point saw the adapter authenticate";
    EXPECT_EQ(joined.connected && joined.connectionStatus == 0, c.joinable);
    air_->ClosePcap();

    // The beacons on the air, as Wireshark read them, carried the elements of the case.
    if (kxtest::HaveTshark()) {
        const auto frames = kxtest::Dissect(pcap);
        const auto beacon = std::find_if(frames.begin(), frames.end(), [](const kxtest::DissectedFrame& f) {
            return f.typeSubtype == "0x0008" && f.bytes.size() > 36;
        });
        ASSERT_NE(beacon, frames.end());
        const Bytes elements(beacon->bytes.begin() + 36, beacon->bytes.end());
        EXPECT_EQ(RsnElements(elements).size(), c.rsnOnAirCount);
    }
    std::remove(pcap.c_str());
}

INSTANTIATE_TEST_SUITE_P(Beacons, ScanSecurityIesAir, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace test_scan_security_ies_air
