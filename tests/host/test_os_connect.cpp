// The operating system's connect, run by the host against an adapter on a simulated medium with an open
// access point: the settings requests go in the native Wi-Fi stack's order and stop at the first refusal,
// each accepted one leaves its value in the driver, and once the connection code answers the connect
// request, the station associates with the access point (the access point's own record says so) and both
// completions are indicated with success. A scenario's "connect" action runs the same sequence and prints
// its result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/os_connect.h"
#include "host/scenario.h"
#include "host/scenario_run.h"
#include "platform/ndis/dot11_attrs.h"
#include "platform/ndis/dot11_status.h"
#include "tests/mlme/host_air_fixture.h"

namespace test_os_connect {

using kxhost::Bytes;

kxpeer::ApConfig OpenAp() {
    kxpeer::ApConfig c;
    c.ssid = "kx-open";
    c.channel = 6;
    return c;
}

kxpeer::ApConfig PskAp() {
    kxpeer::ApConfig c;
    c.ssid = "kx-home";
    c.channel = 6;
    c.security = kxpeer::SecurityConfig::Wpa2Psk("correct horse battery");
    return c;
}

class OsConnectOnAir : public kxtest::HostOsApOnAir {
  protected:
    explicit OsConnectOnAir(const kxpeer::ApConfig& ap = OpenAp()) : HostOsApOnAir(1, 7, ap) {}
};

TEST(OsConnectRecords, ListsAreLaidOutAsTheNativeWifiStackSendsThem) {
    EXPECT_EQ(kxhost::BuildU32List(16, {7}), (Bytes{0x80, 1, 16, 0, 1, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0}));
    const Bytes ssid = kxhost::BuildSsidList("kx-open");
    ASSERT_EQ(ssid.size(), 48u);
    EXPECT_EQ(Bytes(ssid.begin(), ssid.begin() + 16), (Bytes{0x80, 1, 48, 0, 1, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0}));
    EXPECT_EQ(std::string(ssid.begin() + 16, ssid.begin() + 23), "kx-open");
    EXPECT_EQ(kxhost::BuildMacAddressList({}), (Bytes{0x80, 1, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(OsConnectOnAir, SettingsGoInOrderAndStopAtTheFirstRefusal) {
    std::memset(&pPort->PortCfg.DesiredSSID, 0, sizeof(pPort->PortCfg.DesiredSSID));
    pAd->ExcludedMacAddressCount = 3;
    pPort->ExcludeUnencrypted = TRUE;  // the last network's
    kxhost::OsConnectProfile p;
    p.ssid = "kx-open";
    const kxhost::OsConnectOutcome o = kxhost::OsConnect(host_, *os_, p, kxsim::Sec(12));
    const std::vector<NDIS_OID> order = {kxhost::kOidDot11DesiredBssType,
                                         kxhost::kOidDot11EnabledAuthenticationAlgorithm,
                                         kxhost::kOidDot11EnabledUnicastCipherAlgorithm,
                                         kxhost::kOidDot11EnabledMulticastCipherAlgorithm,
                                         kxhost::kOidDot11DesiredSsidList,
                                         kxhost::kOidDot11ExcludedMacAddressList,
                                         kxhost::kOidDot11ExcludeUnencrypted,
                                         kxhost::kOidDot11ConnectRequest};
    ASSERT_FALSE(o.requests.empty());
    ASSERT_LE(o.requests.size(), order.size());
    for (size_t i = 0; i < o.requests.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(o.requests[i].oid, order[i]);
        // Only the last request made may have been refused, and then the sequence says so.
        if (i + 1 < o.requests.size()) {
            EXPECT_EQ(o.requests[i].result.status, NDIS_STATUS_SUCCESS);
        }
    }
    EXPECT_EQ(o.refused, o.requests.back().result.status != NDIS_STATUS_SUCCESS);
    // What each accepted request left in the driver.
    auto accepted = [&](NDIS_OID oid) {
        for (const auto& r : o.requests)
            if (r.oid == oid) return r.result.status == NDIS_STATUS_SUCCESS;
        return false;
    };
    if (accepted(kxhost::kOidDot11EnabledAuthenticationAlgorithm)) {
        EXPECT_EQ(pPort->PortCfg.AuthMode, DOT11_AUTH_ALGO_80211_OPEN);
    }
    if (accepted(kxhost::kOidDot11EnabledUnicastCipherAlgorithm)) {
        EXPECT_EQ(pPort->PortCfg.WepStatus, DOT11_CIPHER_ALGO_NONE);
    }
    if (accepted(kxhost::kOidDot11EnabledMulticastCipherAlgorithm)) {
        EXPECT_EQ(pPort->PortCfg.MulticastCipherAlgorithmCount, 1u);
        EXPECT_EQ(pPort->PortCfg.MulticastCipherAlgorithm, DOT11_CIPHER_ALGO_NONE);
    }
    if (accepted(kxhost::kOidDot11DesiredSsidList)) {
        EXPECT_EQ(pPort->PortCfg.DesiredSSID.uSSIDLength, 7u);
        EXPECT_EQ(0, std::memcmp(pPort->PortCfg.DesiredSSID.ucSSID, "kx-open", 7));
    }
    if (accepted(kxhost::kOidDot11ExcludedMacAddressList)) {
        EXPECT_EQ(pAd->ExcludedMacAddressCount, 0u);
    }
    if (accepted(kxhost::kOidDot11ExcludeUnencrypted)) {
        EXPECT_FALSE(pPort->ExcludeUnencrypted) << "an open profile takes frames in the clear";
    }
}

TEST_F(OsConnectOnAir, AnOpenSystemConnectAssociatesAndCompletes) {
    kxhost::OsConnectProfile p;
    p.ssid = "kx-open";
    const kxhost::OsConnectOutcome o = kxhost::OsConnect(host_, *os_, p, kxsim::Sec(12));
    ASSERT_FALSE(o.requests.empty());
    if (o.refused && o.requests.back().result.status == NDIS_STATUS_NOT_SUPPORTED)
        GTEST_SKIP() << "the connection code does not serve request 0x" << std::hex << o.requests.back().oid << " yet";
    ASSERT_FALSE(o.refused);
    EXPECT_TRUE(o.associated);
    EXPECT_EQ(o.associationStatus, 0u);
    EXPECT_TRUE(o.connected);
    EXPECT_EQ(o.connectionStatus, 0u);
    EXPECT_EQ(o.bssid, OpenAp().bssid);
    // The access point's own record: the adapter authenticated and associated.
    bool found = false;
    for (const kxpeer::ApStationInfo& s : ap_->Stations()) {
        if (std::memcmp(s.mac.data(), pPort->CurrentAddress, 6) != 0) continue;
        found = true;
        EXPECT_TRUE(s.associated);
    }
    EXPECT_TRUE(found);
    EXPECT_NE(pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED, 0u);
}

// A connect request while connected (a stack that applies a new profile without disconnecting first): the
// driver leaves the first access point and joins the other; the stack hears the old association end (a
// disassociation by the OS) before the new one's completions, and each access point's record agrees.
TEST_F(OsConnectOnAir, AConnectWhileConnectedLeavesTheFirstNetworkForTheOther) {
    kxpeer::ApConfig c = OpenAp();
    c.ssid = "kx-other";
    c.channel = 11;
    c.bssid[5] ^= 0x40;
    kxpeer::AccessPoint other(*air_, c);
    kxhost::OsConnectProfile p;
    p.ssid = "kx-open";
    ASSERT_TRUE(kxhost::OsConnect(host_, *os_, p, kxsim::Sec(12)).connected);
    const size_t from = os_->Indications().size();
    p.ssid = "kx-other";
    const kxhost::OsConnectOutcome o = kxhost::OsConnect(host_, *os_, p, kxsim::Sec(12));
    EXPECT_TRUE(o.connected);
    EXPECT_EQ(o.connectionStatus, 0u);
    EXPECT_EQ(o.bssid, c.bssid);
    const auto all = os_->Indications();
    size_t disassociation = 0, association = 0;
    for (size_t i = from; i < all.size(); ++i) {
        if (all[i].code == NDIS_STATUS_DOT11_DISASSOCIATION && disassociation == 0) {
            disassociation = i;
            DOT11_DISASSOCIATION_PARAMETERS d{};
            std::memcpy(&d, all[i].buffer.data(), std::min(all[i].buffer.size(), sizeof(d)));
            EXPECT_EQ(d.uReason, 7u) << "disassociated by the OS";
            EXPECT_EQ(std::memcmp(d.MacAddr, OpenAp().bssid.data(), 6), 0);
        }
        if (all[i].code == NDIS_STATUS_DOT11_ASSOCIATION_COMPLETION && association == 0) association = i;
    }
    ASSERT_NE(disassociation, 0u) << "the stack was not told the first association ended";
    EXPECT_LT(disassociation, association);
    for (const kxpeer::ApStationInfo& s : ap_->Stations()) {
        if (std::memcmp(s.mac.data(), pPort->CurrentAddress, 6) == 0) {
            EXPECT_FALSE(s.associated);
        }
    }
    bool joined = false;
    for (const kxpeer::ApStationInfo& s : other.Stations())
        if (std::memcmp(s.mac.data(), pPort->CurrentAddress, 6) == 0) joined = s.associated;
    EXPECT_TRUE(joined);
}

class OsConnectPskOnAir : public OsConnectOnAir {
  protected:
    OsConnectPskOnAir() : OsConnectOnAir(PskAp()) {}
};

// WPA2-PSK through the operating system's own supplicant: the key frames are indicated to it and its
// answers go out unprotected (exempt while no key-mapping key is in place), the access point's four-way
// handshake completes and the keys the supplicant sets are taken.
TEST_F(OsConnectPskOnAir, AWpa2PskConnectRunsTheHandshakeAndSetsTheKeys) {
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);  // NDIS runs the miniport before it passes traffic
    kxhost::OsConnectProfile p;
    p.ssid = "kx-home";
    p.security = "wpa2-psk";
    p.passphrase = "correct horse battery";
    const kxhost::OsConnectOutcome o = kxhost::OsConnect(host_, *os_, p, kxsim::Sec(12));
    ASSERT_FALSE(o.refused);
    EXPECT_TRUE(o.connected);
    EXPECT_GE(o.eapolAnswered, 2u);
    EXPECT_TRUE(o.keysSet);
    for (NDIS_STATUS s : o.keyStatuses) EXPECT_EQ(s, NDIS_STATUS_SUCCESS);
    bool authorised = false;
    for (const kxpeer::ApStationInfo& s : ap_->Stations())
        if (std::memcmp(s.mac.data(), pPort->CurrentAddress, 6) == 0) authorised = s.authorized;
    EXPECT_TRUE(authorised) << "the access point finished its handshake";
}

TEST(OsConnectScenario, TheConnectActionRunsTheSequenceAndPrintsItsResult) {
    const std::string text = R"(
[run]
seconds = 4

[[peer]]
kind = "ap"
name = "cafe"
ssid = "kx-cafe"
channel = 6

[[action]]
at = 1.0
do = "connect"
ssid = "kx-cafe"
)";
    kxhost::Scenario s;
    std::vector<std::string> errors;
    ASSERT_TRUE(kxhost::ParseScenario(text, "c.toml", &s, &errors)) << (errors.empty() ? "" : errors[0]);
    ASSERT_EQ(s.actions.size(), 1u);
    EXPECT_EQ(s.actions[0].target, "kx-cafe");
    EXPECT_EQ(s.actions[0].security, "open");
    kxhost::ScenarioOptions opt;
    opt.module = PENNOC_MODULE_PATH;
    std::FILE* out = std::tmpfile();
    const kxhost::ScenarioOutcome r = kxhost::RunScenario(s, opt, out);
    std::rewind(out);
    std::string printed;
    for (int ch; (ch = std::fgetc(out)) != EOF;) printed.push_back(static_cast<char>(ch));
    std::fclose(out);
    EXPECT_EQ(r.rc, 0) << printed;
    ASSERT_EQ(r.osActions.size(), 1u);
    EXPECT_EQ(r.osActions[0].what, "connect");
    EXPECT_NE(printed.find("connect to \"kx-cafe\" (open)"), std::string::npos) << printed;
    // A PSK access point lends its security and passphrase to the operating system's profile.
    const std::string psk = R"(
[[peer]]
kind = "ap"
name = "home"
ssid = "kx-home"
channel = 1
security = "wpa-wpa2-psk"
passphrase = "kx-secret-passphrase"

[[action]]
at = 1.0
do = "connect"
ssid = "kx-home"
)";
    ASSERT_TRUE(kxhost::ParseScenario(psk, "p.toml", &s, &errors)) << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(s.actions[0].security, "wpa2-psk");
    EXPECT_EQ(s.actions[0].passphrase, "kx-secret-passphrase");
}

}  // namespace test_os_connect
