// Attackers in scenario files: the attacker peer and its forge action are read with every fault named, and
// the attack scenarios of host/scenarios/checks run against pennoc and ostrel with what the air, the access
// point and the operating system saw as evidence: on an 802.11w link forged leave messages start an SA
// Query the access point answers and end nothing, a replayed protected frame never reaches the operating
// system a second time, a truncated action frame and a beacon with an oversized element change nothing;
// without 802.11w the forged deauthentication is taken (the other side of the check); the adapter's own
// access point deauthenticates a stranger's data frame and gives the operating system none of the forged
// frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/scenario.h"
#include "host/scenario_run.h"
#include "tests/support/tshark_oracle.h"

namespace test_scenario_forge {

struct ForgeRun {
    kxhost::ScenarioOutcome outcome;
    std::string printed;
};

ForgeRun RunFile(const std::string& name, const char* module, const std::string& pcap = "") {
    ForgeRun r;
    kxhost::Scenario s;
    std::vector<std::string> errors;
    const std::string path = std::string(KX_SCENARIO_DIR) + "/checks/" + name;
    EXPECT_TRUE(kxhost::LoadScenarioFile(path, &s, &errors)) << (errors.empty() ? "" : errors[0]);
    kxhost::ScenarioOptions o;
    o.module = module;
    if (!pcap.empty()) o.pcap = pcap;
    std::FILE* out = std::tmpfile();
    r.outcome = kxhost::RunScenario(s, o, out);
    std::rewind(out);
    for (int ch; (ch = std::fgetc(out)) != EOF;) r.printed.push_back(static_cast<char>(ch));
    std::fclose(out);
    return r;
}

bool Has(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

const std::string kAttackerHead = R"(
[run]
seconds = 3

[[peer]]
kind = "ap"
name = "home"
ssid = "kx-home"
channel = 1

[[peer]]
kind = "attacker"
name = "mallory"
channel = 1
)";

TEST(ScenarioForge, TheForgeActionIsReadWithItsFrameSenderAndReceiver) {
    kxhost::Scenario s;
    std::vector<std::string> errors;
    ASSERT_TRUE(kxhost::ParseScenario(kAttackerHead + R"(
[[action]]
at = 1
do = "forge"
peer = "mallory"
frame = "disassoc"
as = "home"
station = "adapter"
reason = 6
)",
                                      "t.toml", &s, &errors))
        << (errors.empty() ? "" : errors[0]);
    ASSERT_EQ(s.actions.size(), 1u);
    EXPECT_EQ(s.actions[0].frame, "disassoc");
    EXPECT_EQ(s.actions[0].as, "home");
    EXPECT_EQ(s.actions[0].target, "adapter");
    EXPECT_EQ(s.actions[0].reason, 6);
    ASSERT_EQ(s.peers.size(), 2u);
    EXPECT_EQ(kxhost::ScenarioPeerAddress(s.peers[1], 1), (kxpeer::Mac{0x02, 0x4B, 0x58, 0xE0, 0x00, 0x02}));
}

TEST(ScenarioForge, AForgeThatCannotBeMadeIsRefusedWithItsLine) {
    const struct {
        const char* action;
        const char* expected;
    } cases[] = {
        {"do = \"forge\"\npeer = \"mallory\"\nas = \"home\"\nstation = \"adapter\"\n", "missing 'frame'"},
        {"do = \"forge\"\npeer = \"mallory\"\nframe = \"beacon\"\nas = \"home\"\n",
         "'frame' = \"beacon\" is not one of"},
        {"do = \"forge\"\npeer = \"home\"\nframe = \"deauth\"\nas = \"home\"\nstation = \"adapter\"\n",
         "action 'forge' does not apply to a peer of kind ap"},
        {"do = \"deauth\"\npeer = \"mallory\"\nstation = \"adapter\"\n",
         "action 'deauth' does not apply to a peer of kind attacker"},
        {"do = \"forge\"\npeer = \"mallory\"\nframe = \"deauth\"\nstation = \"adapter\"\n", "missing 'as'"},
        {"do = \"forge\"\npeer = \"mallory\"\nframe = \"deauth\"\nas = \"ghost\"\nstation = \"adapter\"\n",
         "'as' = \"ghost\" is neither"},
        {"do = \"forge\"\npeer = \"mallory\"\nframe = \"replay\"\nas = \"home\"\n", "missing 'station'"},
        {"do = \"forge\"\npeer = \"mallory\"\nframe = \"replay\"\nas = \"home\"\nstation = \"ff:ff:ff:ff:ff:ff\"\n",
         "'station' = \"ff:ff:ff:ff:ff:ff\" is neither"},
        {"do = \"forge\"\npeer = \"mallory\"\nframe = \"replay\"\nas = \"home\"\nstation = \"adapter\"\nreason = 7\n",
         "'reason' is for frame = \"deauth\" or \"disassoc\""},
        {"do = \"forge\"\npeer = \"mallory\"\nframe = \"oversized-element\"\nas = \"home\"\nstation = \"adapter\"\n",
         "a beacon goes to everyone"},
        {"do = \"forge\"\npeer = \"mallory\"\nframe = \"deauth\"\nas = \"home\"\nstation = \"adapter\"\nreason = 0\n",
         "'reason' = 0 is outside"},
        {"do = \"forge\"\npeer = \"mallory\"\nframe = \"eapol-msg1-in-bss\"\nstation = \"adapter\"\n",
         "missing 'bssid'"},
        {"do = \"forge\"\npeer = \"mallory\"\nframe = \"eapol-msg1\"\nstation = \"broadcast\"\n",
         "'station' = \"broadcast\" is neither"},
        {"do = \"forge\"\npeer = \"mallory\"\nframe = \"eapol-msg1-in-bss\"\nstation = \"adapter\"\nbssid = "
         "\"nowhere\"\n",
         "'bssid' = \"nowhere\" is neither"},
        {"do = \"forge\"\npeer = \"mallory\"\nframe = \"eapol-msg1\"\nstation = \"adapter\"\nbssid = \"home\"\n",
         "'bssid' is for frame = \"eapol-msg1-in-bss\""},
        {"do = \"forge\"\npeer = \"mallory\"\nframe = \"replay-no-qos\"\nas = \"home\"\nstation = \"adapter\"\ntid = "
         "1\n",
         "'tid' is for frame = \"replay-qos\""},
        {"do = \"forge\"\npeer = \"mallory\"\nframe = \"replay-qos\"\nas = \"home\"\nstation = \"adapter\"\ntid = 8\n",
         "'tid' = 8 is outside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        kxhost::Scenario s;
        std::vector<std::string> errors;
        EXPECT_FALSE(kxhost::ParseScenario(kAttackerHead + "[[action]]\nat = 1\n" + c.action, "t.toml", &s, &errors));
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors[0].find(c.expected), std::string::npos) << errors[0];
    }
    // A data frame needs no sender: the attacker sends as itself.
    kxhost::Scenario s;
    std::vector<std::string> errors;
    EXPECT_TRUE(kxhost::ParseScenario(
        kAttackerHead +
            "[[action]]\nat = 1\ndo = \"forge\"\npeer = \"mallory\"\nframe = \"data\"\nstation = \"home\"\n",
        "t.toml", &s, &errors))
        << (errors.empty() ? "" : errors[0]);
}

TEST(ScenarioForge, AReplayOfNothingHeardFailsTheRunAndSaysSo) {
    kxhost::Scenario s;
    std::vector<std::string> errors;
    ASSERT_TRUE(kxhost::ParseScenario(kAttackerHead + R"(
[[action]]
at = 1
do = "forge"
peer = "mallory"
frame = "replay"
as = "home"
station = "adapter"
)",
                                      "t.toml", &s, &errors));
    kxhost::ScenarioOptions o;
    o.module = PENNOC_MODULE_PATH;
    std::FILE* out = std::tmpfile();
    const kxhost::ScenarioOutcome r = kxhost::RunScenario(s, o, out);
    std::fclose(out);
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(Has(r.failures, "attacker mallory: forge replay (line 16): no protected data frame of home"));
}

// The other side of the replay check's evidence: WEP numbers no frame, so nothing tells a replay from a new
// frame and the operating system takes it again; the run fails and names the frame that arrived twice.
TEST(ScenarioForge, UnderWepAReplayedFrameArrivesTwiceAndFailsTheRun) {
    kxhost::Scenario s;
    std::vector<std::string> errors;
    ASSERT_TRUE(kxhost::ParseScenario(R"(
[run]
seconds = 4

[[peer]]
kind = "ap"
name = "home"
ssid = "kx-wep"
channel = 1
security = "wep"
wep_key = "0102030405"

[[peer]]
kind = "attacker"
name = "mallory"
channel = 1

[[action]]
at = 0.5
do = "connect"
ssid = "kx-wep"

[[action]]
at = 2.0
do = "ap-send"
peer = "home"
count = 5
size = 100
rate = 20

[[action]]
at = 3.0
do = "forge"
peer = "mallory"
frame = "replay"
as = "home"
station = "adapter"
)",
                                      "t.toml", &s, &errors))
        << (errors.empty() ? "" : errors[0]);
    kxhost::ScenarioOptions o;
    o.module = PENNOC_MODULE_PATH;
    std::FILE* out = std::tmpfile();
    const kxhost::ScenarioOutcome r = kxhost::RunScenario(s, o, out);
    std::fclose(out);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.toOs.intact, 5u);
    EXPECT_EQ(r.toOs.duplicates, 1u);
    EXPECT_TRUE(Has(r.failures, "traffic air -> OS: of 5 frames 1 arrived twice"));
}

// The replay line's packet number and sequence, and the one tshark reads (field) in the frame heard so.
void ExpectReplayNumberAsTsharkReadsIt(const std::string& printed, const std::string& pcap, const std::string& ta,
                                       const std::string& field) {
    const std::string head = "again a protected data frame of ";
    const size_t at = printed.find(head);
    ASSERT_NE(at, std::string::npos) << printed;
    unsigned long long number = 0;
    unsigned seq = 0;
    ASSERT_EQ(std::sscanf(printed.c_str() + at + head.size(), "%*u bytes, packet number %llu, heard as sequence %u",
                          &number, &seq),
              2)
        << printed.substr(at, 120);
    if (!kxtest::HaveTshark()) return;
    const std::string iv =
        kxtest::RunCommand("tshark -n -r " + pcap + " -Y 'wlan.ta==" + ta + " && wlan.seq==" + std::to_string(seq) +
                           "' -T fields -e " + field + " 2>/dev/null");
    EXPECT_EQ(std::strtoull(iv.c_str(), nullptr, 16), number) << iv;
}

class ForgedOnAir : public ::testing::TestWithParam<const char*> {};

// 802.11w: the forged leave messages are checked with an SA Query the access point answers; nothing ends
// the link and every frame arrives once and whole.
TEST_P(ForgedOnAir, OnAProtectedLinkNothingForgedEndsTheLinkOrArrives) {
    const ForgeRun r = RunFile("forged-pmf.toml", GetParam());
    const kxhost::ScenarioOutcome& o = r.outcome;
    EXPECT_EQ(o.rc, 0) << r.printed;
    EXPECT_TRUE(o.failures.empty()) << r.printed;
    EXPECT_TRUE(Has(o.peerEvents, "pmf: sa query answered")) << "the adapter checked the forged leave message";
    EXPECT_EQ(o.toOs.sent, 40u);
    EXPECT_EQ(o.toOs.intact, 40u) << r.printed;
    EXPECT_EQ(o.toOs.duplicates, 0u) << "a replayed frame reached the operating system";
    EXPECT_EQ(o.toOs.unknown, 0u);
    EXPECT_EQ(o.fromOs.intact, 20u) << "the link carried the operating system's frames after the forgeries";
    EXPECT_NE(r.printed.find("forged as pmf 02:4b:58:a0:00:01 to adapter 02:4b:58:44:18:00: again a protected data "
                             "frame"),
              std::string::npos)
        << r.printed;
    // The one disassociation the operating system is told of is its own disconnect's.
    for (const std::string& e : o.osEvents) {
        if (e.find("disassociation") != std::string::npos) {
            EXPECT_NE(e.find("disassociated by the OS"), std::string::npos) << e;
        }
    }
}

// Without 802.11w the forged deauthentication is taken (nothing tells it from the access point's); a replay is
// still refused.
TEST_P(ForgedOnAir, WithoutProtectionTheForgedDeauthenticationEndsTheLinkAndAReplayIsStillRefused) {
    const ForgeRun r = RunFile("forged-deauth-plain.toml", GetParam());
    const kxhost::ScenarioOutcome& o = r.outcome;
    EXPECT_EQ(o.rc, 0) << r.printed;
    EXPECT_FALSE(Has(o.peerEvents, "home: sa query"));
    // The operating system was told the link went down when the forged frame came (native Wi-Fi: a
    // disassociation with the frame's reason; NDIS 5.1: a media disconnect).
    EXPECT_NE(r.printed.find("the link was already down"), std::string::npos) << r.printed;
    EXPECT_NE(r.printed.find("indicated at 4.000 s"), std::string::npos) << r.printed;
    EXPECT_EQ(o.toOs.intact, 20u) << r.printed;
    EXPECT_EQ(o.toOs.duplicates, 0u);
}

// TKIP: a replayed frame (its sequence counter old) never reaches the operating system a second time, and the
// report names the counter tshark reads in the replayed frame.
TEST_P(ForgedOnAir, UnderTkipAReplayIsRefusedAndTheReportNamesItsSequenceCounter) {
    const std::string pcap = ::testing::TempDir() + "replay_tkip_" + std::to_string(::getpid()) + ".pcap";
    const ForgeRun r = RunFile("replay-tkip.toml", GetParam(), pcap);
    const kxhost::ScenarioOutcome& o = r.outcome;
    EXPECT_EQ(o.rc, 0) << r.printed;
    EXPECT_EQ(o.toOs.sent, 25u);
    EXPECT_EQ(o.toOs.intact, 25u) << r.printed;
    EXPECT_EQ(o.toOs.duplicates, 0u) << "a replayed frame reached the operating system";
    EXPECT_EQ(o.fromOs.intact, 10u) << "the link carried the operating system's frames after the replay";
    ExpectReplayNumberAsTsharkReadsIt(r.printed, pcap, "02:4b:58:a0:00:01", "wlan.tkip.extiv");
    std::remove(pcap.c_str());
}

// CCMP: the replay line names the packet number tshark reads in the replayed frame.
TEST_P(ForgedOnAir, UnderCcmpTheReportNamesTheReplayedPacketNumber) {
    const std::string pcap = ::testing::TempDir() + "replay_ccmp_" + std::to_string(::getpid()) + ".pcap";
    const ForgeRun r = RunFile("forged-deauth-plain.toml", GetParam(), pcap);
    EXPECT_EQ(r.outcome.rc, 0) << r.printed;
    ExpectReplayNumberAsTsharkReadsIt(r.printed, pcap, "02:4b:58:a0:00:01", "wlan.ccmp.extiv");
    std::remove(pcap.c_str());
}

// How often the report says `part` after its first `from`.
size_t CountAfter(const std::string& printed, const std::string& from, const std::string& part) {
    size_t n = 0;
    for (size_t at = printed.find(from);
         at != std::string::npos && (at = printed.find(part, at + 1)) != std::string::npos;)
        ++n;
    return n;
}

// 802.1X in the clear from a stranger once the keys are in place: with neither DS bit, inside the BSS, and
// (direct links on, where data frames meet no BSS check) from another BSS. The operating system's supplicant
// answers none of them; the access point's own 802.1X after them (a group rekey) is answered, and the traffic
// of both directions stays whole.
TEST_P(ForgedOnAir, EapolInTheClearFromAStrangerReachesNoSupplicant) {
    for (const char* file : {"forged-eapol-in-bss.toml", "forged-eapol-direct-links.toml"}) {
        const ForgeRun r = RunFile(file, GetParam());
        const kxhost::ScenarioOutcome& o = r.outcome;
        EXPECT_EQ(o.rc, 0) << file << "\n" << r.printed;
        EXPECT_EQ(CountAfter(r.printed, "forged as itself", "answered the 4-way handshake's message 1"), 0u)
            << file << ": the supplicant answered a forged message 1\n"
            << r.printed;
        EXPECT_EQ(CountAfter(r.printed, "forged as itself", "answered the group handshake's message 1 (group key 2)"),
                  1u)
            << file << ": the access point's rekey was not answered\n"
            << r.printed;
        EXPECT_EQ(o.toOs.intact, 20u) << file;
        EXPECT_EQ(o.fromOs.intact, 10u) << file;
    }
}

// A recorded TKIP frame of the access point played again with a QoS Control field of TID 0 put in: TKIP's
// Michael covers the priority, not the field, so it is the same frame under the same TSC and is refused; the
// plain replay after it too. Under CCMP the field is in the AAD: the copy with the field put in (TID 0 or 3)
// never opens, and no Michael failure is told.
TEST_P(ForgedOnAir, AQosControlFieldPutInMakesNoReplayNew) {
    const ForgeRun tkip = RunFile("forged-tkip-qos.toml", GetParam());
    EXPECT_EQ(tkip.outcome.rc, 0) << tkip.printed;
    EXPECT_NE(tkip.printed.find("heard with no QoS Control, sent with QoS Control TID 0"), std::string::npos)
        << tkip.printed;
    EXPECT_EQ(tkip.outcome.toOs.intact, 20u) << tkip.printed;
    EXPECT_EQ(tkip.outcome.toOs.duplicates, 0u) << "the frame with the field put in arrived again";
    const ForgeRun ccmp = RunFile("forged-ccmp-qos-swap.toml", GetParam());
    EXPECT_EQ(ccmp.outcome.rc, 0) << ccmp.printed;
    EXPECT_EQ(ccmp.outcome.toOs.intact, 20u) << ccmp.printed;
    EXPECT_EQ(ccmp.outcome.toOs.duplicates, 0u);
    EXPECT_EQ(ccmp.printed.find("MIC failure"), std::string::npos) << ccmp.printed;
}

// Two TKIP frames whose Michael check fails (a recorded frame with a TID put in, its TSC new in that TID's
// counter). Native Wi-Fi: the operating system is told of each. NDIS 5.1: the stack learns of each from the
// media-specific authentication request, reports it to the access point (which verifies the report's MIC), and
// the second within 60 s starts the countermeasures on both sides: the stack disassociates and makes no new
// connection (the run's one failure), the access point deauthenticates its stations.
TEST(ScenarioForge, AMichaelFailureReachesEachDriversStackAndOstrelsReportsItToTheAccessPoint) {
    const ForgeRun n6 = RunFile("tkip-michael-failure.toml", PENNOC_MODULE_PATH);
    EXPECT_EQ(n6.outcome.rc, 0) << n6.printed;
    EXPECT_EQ(CountAfter(n6.printed, "forged as home", "the OS is told: TKIP MIC failure from 02:4b:58:a0:00:01"), 2u)
        << n6.printed;
    const ForgeRun n5 = RunFile("tkip-michael-failure.toml", OSTREL_MODULE_PATH);
    const kxhost::ScenarioOutcome& o = n5.outcome;
    EXPECT_EQ(o.rc, 1) << n5.printed;
    EXPECT_EQ(CountAfter(n5.printed, "forged as home",
                         "Michael failure (pairwise key) from 02:4b:58:a0:00:01: reported to the access point"),
              2u)
        << n5.printed;
    EXPECT_EQ(std::count(o.peerEvents.begin(), o.peerEvents.end(),
                         "home: michael failure report (pairwise key) 02:4b:58:44:18:00"),
              2)
        << n5.printed;
    EXPECT_TRUE(Has(o.peerEvents, "home: countermeasures")) << n5.printed;
    ASSERT_EQ(o.failures.size(), 1u) << n5.printed;
    EXPECT_NE(o.failures[0].find("not asked: the Michael failure countermeasures hold"), std::string::npos)
        << o.failures[0];
    EXPECT_EQ(o.toOs.intact, 10u) << "a frame whose Michael check failed reached the stack";
}

// The adapter's access point: a stranger's data frame is answered with a deauthentication (reason 6), and
// neither it, a plaintext frame posing as the associated station nor that station's replayed frame reaches
// the operating system; the station's own text arrives once.
TEST(ScenarioForge, TheAccessPointGivesTheOperatingSystemNothingForged) {
    const ForgeRun r = RunFile("forged-softap.toml", PENNOC_MODULE_PATH);
    const kxhost::ScenarioOutcome& o = r.outcome;
    EXPECT_EQ(o.rc, 0) << r.printed;
    EXPECT_TRUE(o.failures.empty()) << r.printed;
    EXPECT_TRUE(Has(o.peerEvents, "mallory: deauthenticated by 02:4b:58:44:18:00 reason 6")) << r.printed;
    EXPECT_EQ(o.toOs.unknown, 0u);
    EXPECT_NE(r.printed.find("station-send phone to adapter (line 40, at 3.000 s): delivered\n"), std::string::npos)
        << r.printed;
    EXPECT_EQ(o.fromOs.intact, 10u);
}

// A Michael failure under the group key (a group frame the adapter missed, played again with a TID put in):
// pennoc's OS is told of it with its key index; ostrel's stack learns of it as a group error and reports it
// to the access point as such. The run's failures are the group frame the fade took.
TEST(ScenarioForge, AGroupKeyMichaelFailureIsToldAndReportedAsAGroupError) {
    const ForgeRun n6 = RunFile("tkip-group-michael.toml", PENNOC_MODULE_PATH);
    EXPECT_EQ(n6.outcome.rc, 1) << n6.printed;
    EXPECT_NE(n6.printed.find("3.503 s: the OS is told: TKIP MIC failure from 02:4b:58:a0:00:01 (key 1)"),
              std::string::npos)
        << n6.printed;
    const ForgeRun n5 = RunFile("tkip-group-michael.toml", OSTREL_MODULE_PATH);
    EXPECT_EQ(n5.outcome.rc, 1) << n5.printed;
    EXPECT_NE(n5.printed.find("3.503 s: the OS's supplicant: Michael failure (group key) from 02:4b:58:a0:00:01: "
                              "reported to the access point"),
              std::string::npos)
        << n5.printed;
    EXPECT_TRUE(Has(n5.outcome.peerEvents, "home: michael failure report (group key) 02:4b:58:44:18:00")) << n5.printed;
    for (const ForgeRun* r : {&n6, &n5}) {
        EXPECT_EQ(r->outcome.toOs.intact, 0u) << r->printed;
        EXPECT_EQ(r->outcome.failures.size(), 2u) << r->printed;
    }
}

// The adapter's access point without security: the station's plaintext frames are its data (never taken as
// 802.1X): its text reaches the operating system once; a stranger's data frame is answered with reason 6.
TEST_P(ForgedOnAir, AnOpenAccessPointTakesItsStationsPlaintextFramesAsData) {
    const ForgeRun r = RunFile("softap-open-plaintext.toml", GetParam());
    const kxhost::ScenarioOutcome& o = r.outcome;
    EXPECT_EQ(o.rc, 0) << r.printed;
    EXPECT_NE(r.printed.find("station-send phone to adapter (line 32, at 2.000 s): delivered\n"), std::string::npos)
        << r.printed;
    EXPECT_TRUE(Has(o.peerEvents, "mallory: deauthenticated by 02:4b:58:44:18:00 reason 6")) << r.printed;
    EXPECT_EQ(o.toOs.unknown, 0u);
    EXPECT_EQ(o.fromOs.intact, 5u);
}

INSTANTIATE_TEST_SUITE_P(Drivers, ForgedOnAir, ::testing::Values(PENNOC_MODULE_PATH, OSTREL_MODULE_PATH));

}  // namespace test_scenario_forge
