// host/scenarios/checks/roam-fade.toml: a WPA2 roam that the fading of a link brings about, with nothing
// switched off. The path to the access point "first" fades while "second" of the same network stays strong;
// the driver's one-second work finds its link below the fast-roaming threshold and roams to "second" while
// "first" is still heard. Judged on what the operating system was told, on what each access point's
// distribution system took, and on tshark's reading of the capture: the association with the second BSSID,
// the four-way handshake there, and the test traffic decrypting under each access point's keys. With fast
// roaming off the same fade ends the link instead, and the run fails, naming the traffic it lost.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/registry_file.h"
#include "host/scenario.h"
#include "host/scenario_run.h"
#include "sim/peers/access_point.h"
#include "tests/support/air_evidence.h"
#include "tests/support/tshark_oracle.h"

namespace test_roam_fade {

const std::string kAdapter = "02:4b:58:44:18:00";
const std::string kFirst = "02:4b:58:a0:00:01";
const std::string kSecond = "02:4b:58:a0:00:02";
constexpr uint16_t kTestEtherType = 0x88B5;

struct FadeRun {
    kxhost::ScenarioOutcome outcome;
    std::string printed;
};

std::string ScenarioText(const std::string& file = "roam-fade.toml") {
    std::FILE* f = std::fopen((KX_SCENARIO_DIR "/checks/" + file).c_str(), "r");
    EXPECT_NE(f, nullptr);
    std::string text;
    if (f == nullptr) return text;
    for (int ch; (ch = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(ch));
    std::fclose(f);
    return text;
}

FadeRun RunText(const std::string& text, const std::string& pcap, const std::string& registry = "",
                const std::string& module = PENNOC_MODULE_PATH, uint32_t apHandshakeTries = 0) {
    kxhost::Scenario s;
    std::vector<std::string> errors;
    EXPECT_TRUE(kxhost::ParseScenario(text, "roam-fade.toml", &s, &errors)) << (errors.empty() ? "" : errors[0]);
    s.pcap = pcap;
    kxhost::ScenarioOptions o;
    o.module = module;
    o.registry = kxhost::ParseRegistryText(registry);
    if (apHandshakeTries != 0)
        o.apConfig = [apHandshakeTries](kxpeer::ApConfig& c) { c.handshakeTries = apHandshakeTries; };
    std::FILE* out = std::tmpfile();
    FadeRun r;
    r.outcome = kxhost::RunScenario(s, o, out);
    std::rewind(out);
    for (int ch; (ch = std::fgetc(out)) != EOF;) r.printed.push_back(static_cast<char>(ch));
    std::fclose(out);
    return r;
}

bool Has(const std::vector<std::string>& v, const std::string& part) {
    return std::any_of(v.begin(), v.end(), [&](const std::string& s) { return s.find(part) != std::string::npos; });
}

TEST(RoamFade, AFadingLinkRoamsToTheOtherAccessPointWithTrafficUnderEachOnesKeys) {
    const std::string pcap = ::testing::TempDir() + "roam_fade_" + std::to_string(getpid()) + ".pcap";
    const FadeRun r = RunText(ScenarioText(), pcap);
    const kxhost::ScenarioOutcome& o = r.outcome;
    EXPECT_EQ(o.rc, 0) << r.printed;
    EXPECT_TRUE(o.adapterViolations.empty()) << r.printed;
    // A roam, not a reconnection after a lost link: the OS was told of the roaming and of no disassociation.
    EXPECT_TRUE(Has(o.osEvents, "roaming started: 0x0000000c")) << r.printed;
    EXPECT_TRUE(Has(o.osEvents, "association with " + kSecond + " completed: 0x00000000")) << r.printed;
    EXPECT_TRUE(Has(o.osEvents, "roaming completed: 0x00000000")) << r.printed;
    EXPECT_FALSE(Has(o.osEvents, "disassociation")) << r.printed;
    // Each burst of 20 through its own access point, every frame intact both ways.
    ASSERT_EQ(o.dsSinks.count("first"), 1u);
    ASSERT_EQ(o.dsSinks.count("second"), 1u);
    EXPECT_EQ(o.dsSinks.at("first").size(), 20u) << r.printed;
    EXPECT_EQ(o.dsSinks.at("second").size(), 20u) << r.printed;
    EXPECT_EQ(o.fromOs.intact, 40u) << r.printed;
    EXPECT_EQ(o.toOs.intact, 40u) << r.printed;

    if (!kxtest::HaveTshark()) {
        std::remove(pcap.c_str());
        GTEST_SKIP() << "tshark is not installed";
    }
    const std::vector<kxtest::AirRecord> air = kxtest::ReadAir(pcap, {{"kx-roam-passphrase:kx-roam"}, {}});
    std::remove(pcap.c_str());
    ASSERT_FALSE(air.empty());
    for (const auto& findings : {kxtest::CheckHandshakes(air, /*expectGroup=*/false), kxtest::CheckDataProtected(air),
                                 kxtest::CheckPacketNumbers(air), kxtest::CheckSequenceNumbers(air)})
        for (const std::string& f : findings) ADD_FAILURE() << f;

    // The (re)association with the second BSSID and its answer, after which the four-way handshake runs
    // there, messages 1 to 4 between the second access point and the adapter.
    unsigned assocRequest = 0, assocResponse = 0;
    for (const kxtest::AirRecord& a : air) {
        const bool request = a.typeSubtype == 0x00 || a.typeSubtype == 0x02;
        const bool response = a.typeSubtype == 0x01 || a.typeSubtype == 0x03;
        if (request && a.ta == kAdapter && a.ra == kSecond && assocRequest == 0) assocRequest = a.number;
        if (response && a.ta == kSecond && a.ra == kAdapter && assocResponse == 0) assocResponse = a.number;
    }
    ASSERT_NE(assocRequest, 0u) << "no association request to " << kSecond;
    ASSERT_GT(assocResponse, assocRequest) << "no association response from " << kSecond;
    unsigned next = 1;
    for (const kxtest::AirRecord& a : air) {
        if (a.number < assocResponse || !a.IsEapol() || !a.PairwiseEapol() || next > 4) continue;
        const bool fromAp = a.ta == kSecond && a.ra == kAdapter;
        const bool fromSta = a.ta == kAdapter && a.ra == kSecond;
        if (a.eapolMessage == next && (next % 2 == 1 ? fromAp : fromSta)) ++next;
    }
    EXPECT_EQ(next, 5u) << "the 4-way handshake with " << kSecond << " stops before message " << next;

    // The test traffic, decrypted: both ways through "first" before the roam, through "second" after it.
    struct Way {
        std::string ta, ra;
        bool afterRoam;
        unsigned frames = 0, decrypted = 0;
    } ways[] = {
        {kAdapter, kFirst, false}, {kFirst, kAdapter, false}, {kAdapter, kSecond, true}, {kSecond, kAdapter, true}};
    for (const kxtest::AirRecord& a : air) {
        if (!a.CarriesPayload() || a.retry) continue;
        for (Way& w : ways) {
            if (a.ta != w.ta || a.ra != w.ra) continue;
            if (a.decrypted && a.etherType == kTestEtherType) {
                ++w.decrypted;
                EXPECT_EQ(a.number > assocRequest, w.afterRoam) << "frame " << a.number;
            }
            ++w.frames;
        }
    }
    for (const Way& w : ways) EXPECT_EQ(w.decrypted, 20u) << w.ta << " -> " << w.ra << " (" << w.frames << " frames)";
}

// Fast roaming off (the registry's default; a value given to the run, as wlansim's --registry gives it,
// replaces the scenario's): the same fade keeps the driver with "first" until its beacons are lost, the
// traffic after it is lost, and the run fails, saying so.
TEST(RoamFade, WithoutFastRoamingTheFadeLosesTheTrafficAndTheRunFails) {
    const FadeRun r = RunText(ScenarioText(), "", "FastRoamingSensitivity = 0\n");
    EXPECT_EQ(r.outcome.rc, 1) << r.printed;
    EXPECT_FALSE(Has(r.outcome.osEvents, "roaming started")) << r.printed;
    EXPECT_TRUE(Has(r.outcome.osEvents, "disassociation from " + kFirst + ": 0x00000002")) << r.printed;
    EXPECT_TRUE(Has(r.outcome.failures, "traffic OS -> air: of 40 frames 20 lost")) << r.printed;
}

// Both roams (the first access point switched off, its link faded) under both drivers, with access points
// that send each handshake message once and never again: a roam whose first message 1 is lost fails. The
// new access point's message 1 comes a millisecond after its association response, while the driver may
// still be taking the response in; it is kept and handed up at link up. Under ostrel (NDIS 5.1, no roaming
// indication) the roam is a media connect, on which the OS's supplicant reads the new BSSID and answers
// that access point. Judged on what each distribution system took, on the supplicant's record and on the
// air: one message 1 from the second access point, and messages 2 to 4 after it.
struct RoamCase {
    const char* file;
    const char* driver;
    const char* module;
};

void PrintTo(const RoamCase& c, std::ostream* os) { *os << c.file << " under " << c.driver; }

class RoamOnce : public ::testing::TestWithParam<RoamCase> {};

TEST_P(RoamOnce, TheNewAccessPointsFirstMessageOneCompletesTheHandshake) {
    const RoamCase& c = GetParam();
    const std::string pcap =
        ::testing::TempDir() + "roam_once_" + std::string(c.driver) + "_" + std::to_string(getpid()) + ".pcap";
    const FadeRun r = RunText(ScenarioText(c.file), pcap, "", c.module, /*apHandshakeTries=*/1);
    const kxhost::ScenarioOutcome& o = r.outcome;
    EXPECT_EQ(o.rc, 0) << r.printed;
    ASSERT_EQ(o.dsSinks.count("second"), 1u);
    EXPECT_EQ(o.dsSinks.at("first").size(), 20u) << r.printed;
    EXPECT_EQ(o.dsSinks.at("second").size(), 20u) << r.printed;
    EXPECT_EQ(o.fromOs.intact, 40u) << r.printed;
    EXPECT_EQ(o.toOs.intact, 40u) << r.printed;
    if (std::string(c.driver) == "ostrel") {
        EXPECT_NE(r.printed.find("the OS's supplicant: follows the media connect to " + kSecond), std::string::npos)
            << r.printed;
        EXPECT_NE(r.printed.find("the OS's supplicant: pairwise key set (OID_802_11_ADD_KEY): answered 0x00000000"),
                  std::string::npos)
            << r.printed;
    }

    if (!kxtest::HaveTshark()) {
        std::remove(pcap.c_str());
        GTEST_SKIP() << "tshark is not installed";
    }
    const std::vector<kxtest::AirRecord> air = kxtest::ReadAir(pcap, {{"kx-roam-passphrase:kx-roam"}, {}});
    std::remove(pcap.c_str());
    ASSERT_FALSE(air.empty());
    for (const std::string& f : kxtest::CheckDataProtected(air)) ADD_FAILURE() << f;
    unsigned assocResponse = 0, messageOnes = 0, next = 1;
    for (const kxtest::AirRecord& a : air) {
        const bool response = a.typeSubtype == 0x01 || a.typeSubtype == 0x03;
        if (response && a.ta == kSecond && a.ra == kAdapter && assocResponse == 0) assocResponse = a.number;
        if (assocResponse == 0 || !a.IsEapol() || !a.PairwiseEapol()) continue;
        const bool fromAp = a.ta == kSecond && a.ra == kAdapter;
        const bool fromSta = a.ta == kAdapter && a.ra == kSecond;
        if (a.eapolMessage == 1 && fromAp) ++messageOnes;
        if (next <= 4 && a.eapolMessage == next && (next % 2 == 1 ? fromAp : fromSta)) ++next;
    }
    ASSERT_NE(assocResponse, 0u) << "no association response from " << kSecond;
    EXPECT_EQ(messageOnes, 1u);
    EXPECT_EQ(next, 5u) << "the 4-way handshake with " << kSecond << " stops before message " << next;
}

INSTANTIATE_TEST_SUITE_P(Drivers, RoamOnce,
                         ::testing::Values(RoamCase{"roam.toml", "pennoc", PENNOC_MODULE_PATH},
                                           RoamCase{"roam.toml", "ostrel", OSTREL_MODULE_PATH},
                                           RoamCase{"roam-fade.toml", "pennoc", PENNOC_MODULE_PATH},
                                           RoamCase{"roam-fade.toml", "ostrel", OSTREL_MODULE_PATH}),
                         [](const ::testing::TestParamInfo<RoamCase>& i) {
                             std::string name =
                                 std::string(i.param.file).substr(0, std::string(i.param.file).find('.')) + "_" +
                                 i.param.driver;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// host/scenarios/checks/switch.toml under both drivers: the operating system asks for another network while
// connected. The driver leaves the first access point and joins the second; the stack is told the old
// association is gone (native Wi-Fi: a disassociation by the OS; NDIS 5.1: a media disconnect) before the
// new connection's indications, and its supplicant answers the second network's handshake. Judged on what
// each distribution system took, on the OS's record and on the air, each network's frames decrypting under
// its own passphrase (tshark reads the capture once per network).
class NetworkSwitch : public ::testing::TestWithParam<RoamCase> {};

TEST_P(NetworkSwitch, AConnectToAnotherNetworkLeavesTheFirstAndCarriesTheTrafficUnderTheNewKeys) {
    const RoamCase& c = GetParam();
    const std::string pcap =
        ::testing::TempDir() + "switch_" + std::string(c.driver) + "_" + std::to_string(getpid()) + ".pcap";
    const FadeRun r = RunText(ScenarioText(c.file), pcap, "", c.module);
    const kxhost::ScenarioOutcome& o = r.outcome;
    EXPECT_EQ(o.rc, 0) << r.printed;
    EXPECT_TRUE(o.adapterViolations.empty()) << r.printed;
    ASSERT_EQ(o.dsSinks.count("home"), 1u);
    ASSERT_EQ(o.dsSinks.count("work"), 1u);
    EXPECT_EQ(o.dsSinks.at("home").size(), 10u) << r.printed;
    EXPECT_EQ(o.dsSinks.at("work").size(), 20u) << r.printed;
    EXPECT_EQ(o.fromOs.intact, 30u) << r.printed;
    EXPECT_EQ(o.toOs.intact, 60u) << r.printed;
    if (std::string(c.driver) == "ostrel") {
        // The new connect ends the first connection's supplicant: the media connect is the new network's,
        // answered by the connect's own supplicant, never followed as a roam of the old session.
        EXPECT_NE(r.printed.find("media disconnect (the last network left): media connect indicated; 2 EAPOL answers "
                                 "sent, 2 keys set (OID_802_11_ADD_KEY), handshakes complete"),
                  std::string::npos)
            << r.printed;
        EXPECT_EQ(r.printed.find("the OS's supplicant: follows the media connect to " + kSecond), std::string::npos)
            << r.printed;
    } else {
        EXPECT_TRUE(Has(o.osEvents, "disassociation from " + kFirst + ": 0x00000007")) << r.printed;
        EXPECT_TRUE(Has(o.osEvents, "association with " + kSecond + " completed: 0x00000000")) << r.printed;
    }
    // The link goes down and up again on the MLME thread: no control transfer refused above PASSIVE_LEVEL.
    EXPECT_EQ(r.printed.find("PASSIVE_LEVEL"), std::string::npos) << r.printed;

    if (!kxtest::HaveTshark()) {
        std::remove(pcap.c_str());
        GTEST_SKIP() << "tshark is not installed";
    }
    struct Network {
        const char* passphrase;
        std::string ap;
        unsigned up, down;  // test frames to and from the access point (ap-send and echoes come down)
    } networks[] = {{"kx-home-passphrase:kx-home", kFirst, 10, 20}, {"kx-work-passphrase:kx-work", kSecond, 20, 40}};
    for (const Network& n : networks) {
        SCOPED_TRACE(n.passphrase);
        // The frames of this network: to or from its access point.
        std::vector<kxtest::AirRecord> air = kxtest::ReadAir(pcap, {{n.passphrase}, {}});
        std::erase_if(air, [&](const kxtest::AirRecord& a) { return a.ta != n.ap && a.ra != n.ap; });
        ASSERT_FALSE(air.empty());
        for (const std::string& f : kxtest::CheckDataProtected(air)) ADD_FAILURE() << f;
        unsigned up = 0, down = 0;
        for (const kxtest::AirRecord& a : air) {
            if (!a.CarriesPayload() || a.retry || !a.decrypted || a.etherType != kTestEtherType) continue;
            if (a.ta == kAdapter && a.ra == n.ap) ++up;
            if (a.ta == n.ap && a.ra == kAdapter) ++down;
        }
        EXPECT_EQ(up, n.up);
        EXPECT_EQ(down, n.down);
    }
    std::remove(pcap.c_str());
}

INSTANTIATE_TEST_SUITE_P(Drivers, NetworkSwitch,
                         ::testing::Values(RoamCase{"switch.toml", "pennoc", PENNOC_MODULE_PATH},
                                           RoamCase{"switch.toml", "ostrel", OSTREL_MODULE_PATH}),
                         [](const ::testing::TestParamInfo<RoamCase>& i) { return std::string(i.param.driver); });

}  // namespace test_roam_fade
