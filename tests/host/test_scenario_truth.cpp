// Runs that tell the truth, through the scenario runner against the pennoc module: WPA2 roaming between two
// access points of one network with the operating system sending throughout (the OS side answers the new
// access point's handshake; the driver sends nothing protected without a key meanwhile), and runs whose
// connect or steps fail end with a failure that says what failed and why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <filesystem>

#include "host/registry_file.h"
#include "host/scenario.h"
#include "host/scenario_run.h"
#include "tests/support/tshark_oracle.h"

namespace test_scenario_truth {

kxhost::ScenarioOptions Options(const char* module = PENNOC_MODULE_PATH) {
    kxhost::ScenarioOptions o;
    o.module = module;
    return o;
}

struct RunResult {
    kxhost::ScenarioOutcome outcome;
    std::string printed;
};

RunResult RunText(const std::string& text, const char* module = PENNOC_MODULE_PATH) {
    kxhost::Scenario s;
    std::vector<std::string> errors;
    EXPECT_TRUE(kxhost::ParseScenario(text, "t.toml", &s, &errors)) << (errors.empty() ? "" : errors[0]);
    std::FILE* out = std::tmpfile();
    RunResult r;
    r.outcome = kxhost::RunScenario(s, Options(module), out);
    std::rewind(out);
    for (int ch; (ch = std::fgetc(out)) != EOF;) r.printed.push_back(static_cast<char>(ch));
    std::fclose(out);
    return r;
}

bool Has(const std::vector<std::string>& v, const std::string& part) {
    return std::any_of(v.begin(), v.end(), [&](const std::string& s) { return s.find(part) != std::string::npos; });
}

const char kRoamPeers[] = R"(
[[peer]]
kind = "ap"
name = "first"
ssid = "kx-roam"
channel = 1
security = "wpa2-psk"
passphrase = "kx-roam-passphrase"
signal = -40
echo = true

[[peer]]
kind = "ap"
name = "second"
ssid = "kx-roam"
channel = 6
security = "wpa2-psk"
passphrase = "kx-roam-passphrase"
signal = -55
echo = true

[[action]]
at = 1.0
do = "connect"
ssid = "kx-roam"

[[action]]
at = 4.0
do = "peer-off"
peer = "first"
)";

// The operating system sends a hundred frames a second from before the roam to after it. The driver roams on
// beacon loss; until the OS's supplicant has set the new access point's keys (some tens of milliseconds after
// the association: its first handshake message is answered at once) every frame is refused (the chip never
// sees a frame with the Protected bit and no key, nor one under the last link's key), and from then on the
// frames reach the new access point's distribution system.
TEST(ScenarioTruth, Wpa2RoamingCarriesTrafficUnderTheNewKeysAndNothingProtectedWithoutAKey) {
    const RunResult r = RunText(std::string("[run]\nseconds = 13\n") + kRoamPeers +
                                "[[action]]\nat = 2.0\ndo = \"send\"\ncount = 1000\nsize = 200\nrate = 100\n");
    const kxhost::ScenarioOutcome& o = r.outcome;
    EXPECT_TRUE(o.adapterViolations.empty()) << r.printed;
    EXPECT_TRUE(Has(o.osEvents, "roaming completed: 0x00000000")) << r.printed;
    EXPECT_NE(r.printed.find("the OS's supplicant: follows the roaming to 02:4b:58:a0:00:02"), std::string::npos)
        << r.printed;
    // Before the roam through the first access point, after it through the second.
    ASSERT_EQ(o.dsSinks.count("first"), 1u);
    ASSERT_EQ(o.dsSinks.count("second"), 1u);
    EXPECT_GE(o.dsSinks.at("first").size(), 150u) << r.printed;
    EXPECT_GE(o.dsSinks.at("second").size(), 300u) << r.printed;
    EXPECT_EQ(o.fromOs.intact, o.fromOs.received);
    EXPECT_EQ(o.toOs.intact, o.toOs.received);
    EXPECT_GT(o.fromOs.sendFailed, 0u) << "frames sent between the roam and the new keys are refused";
}

// A connect whose passphrase is wrong: the access point ends the handshake with reason 15. The run fails
// and its failure names the reason; the disconnect asked for while the connect still waits runs at its own
// time and gives the connect up.
TEST(ScenarioTruth, AFailedConnectFailsTheRunWithItsReasonAndLaterActionsKeepTheirTimes) {
    const std::string peers = R"(
[[peer]]
kind = "ap"
name = "home"
ssid = "kx-home"
channel = 1
security = "wpa2-psk"
passphrase = "kx-home-passphrase"
)";
    const RunResult r = RunText("[run]\nseconds = 8\n" + peers +
                                "[[action]]\nat = 1.0\ndo = \"connect\"\nssid = \"kx-home\"\n"
                                "passphrase = \"not-the-passphrase\"\n");
    EXPECT_EQ(r.outcome.rc, 1) << r.printed;
    ASSERT_EQ(r.outcome.failures.size(), 1u) << r.printed;
    EXPECT_NE(r.outcome.failures[0].find("line 11"), std::string::npos) << r.outcome.failures[0];
    EXPECT_NE(r.outcome.failures[0].find("reason 15 (4-way handshake timeout)"), std::string::npos)
        << r.outcome.failures[0];
    EXPECT_TRUE(Has(r.outcome.osEvents, "disassociation from 02:4b:58:a0:00:01: 0x0001000f")) << r.printed;

    const RunResult d = RunText("[run]\nseconds = 8\n" + peers +
                                "[[action]]\nat = 1.0\ndo = \"connect\"\nssid = \"kx-home\"\n"
                                "passphrase = \"not-the-passphrase\"\n[[action]]\nat = 2.0\ndo = \"disconnect\"\n");
    ASSERT_EQ(d.outcome.osActions.size(), 2u) << d.printed;
    EXPECT_EQ(d.outcome.osActions[1].what, "disconnect");
    EXPECT_DOUBLE_EQ(d.outcome.osActions[1].at, 2.0) << d.printed;
    EXPECT_TRUE(Has(d.outcome.failures, "still waiting for its completions when the disconnect came")) << d.printed;

    // The same network with the right passphrase: nothing failed, exit 0.
    const RunResult ok =
        RunText("[run]\nseconds = 4\n" + peers + "[[action]]\nat = 1.0\ndo = \"connect\"\nssid = \"kx-home\"\n");
    EXPECT_EQ(ok.outcome.rc, 0) << ok.printed;
    EXPECT_TRUE(ok.outcome.failures.empty());
}

// Scenarios that cannot run as written are refused with their file, line and key.
TEST(ScenarioTruth, ScenariosThatCannotRunAsWrittenAreRefusedWithTheirLine) {
    const std::string ap = "[[peer]]\nkind = \"ap\"\nname = \"a\"\nssid = \"x\"\nchannel = 1\n";  // lines 1-5
    const struct {
        const char* what;
        std::string text;
        const char* expected;
    } cases[] = {
        {"two peers with one address",
         ap + "address = \"02:11:22:33:44:55\"\n[[peer]]\nkind = \"station\"\nname = \"s\"\nchannel = 1\n"
              "address = \"02:11:22:33:44:55\"\n",
         "t.toml:11: 'address' of peer 's' is also the address of peer 'a'"},
        {"an address another peer has by default",
         ap + "[[peer]]\nkind = \"ap\"\nname = \"b\"\nssid = \"y\"\nchannel = 1\naddress = \"02:4b:58:a0:00:01\"\n",
         "t.toml:11: 'address' of peer 'b' is also the address of peer 'a'"},
        {"deauth of an unknown station",
         ap + "[[action]]\nat = 1\ndo = \"deauth\"\npeer = \"a\"\nstation = \"nobody\"\n",
         "t.toml:10: 'station' = \"nobody\" is neither \"adapter\""},
        {"start-ap beside a connect",
         ap +
             "[[action]]\nat = 1\ndo = \"start-ap\"\nchannel = 6\n[[action]]\nat = 2\ndo = \"connect\"\nssid = \"x\"\n",
         "t.toml:10: action 'connect' needs the adapter as a station, but 'start-ap' (line 6)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kxhost::Scenario s;
        std::vector<std::string> errors;
        EXPECT_FALSE(kxhost::ParseScenario(c.text, "t.toml", &s, &errors));
        EXPECT_TRUE(Has(errors, c.expected)) << (errors.empty() ? "no error" : errors[0]);
    }
    // deauth of the adapter, of a station and of a MAC address are taken.
    for (const char* station : {"adapter", "02:11:22:33:44:55"}) {
        kxhost::Scenario s;
        std::vector<std::string> errors;
        EXPECT_TRUE(kxhost::ParseScenario(
            ap + "[[action]]\nat = 1\ndo = \"deauth\"\npeer = \"a\"\nstation = \"" + station + "\"\n", "t.toml", &s,
            &errors))
            << station << ": " << (errors.empty() ? "" : errors[0]);
    }
    // A directory is no scenario file.
    kxhost::Scenario s;
    std::vector<std::string> errors;
    EXPECT_FALSE(kxhost::LoadScenarioFile(::testing::TempDir(), &s, &errors));
    EXPECT_TRUE(Has(errors, "is a directory, not a scenario file"));
}

// A network that hides its SSID is joined when the profile says so (the access point's `hidden`, or the
// connect's own key): the stack enables hidden networks and the driver's join probes for the SSID by name,
// which the access point answers. A profile without it leaves the join waiting for a probe response that
// never comes (the access point answers no wildcard probe), and the run fails, saying so.
TEST(ScenarioTruth, AHiddenNetworkIsJoinedWhenTheProfileSaysItIsHidden) {
    const std::string peers =
        "[run]\nseconds = 6\n[[peer]]\nkind = \"ap\"\nname = \"h\"\nssid = \"kx-hidden\"\nchannel = 11\n"
        "security = \"wpa2-psk\"\npassphrase = \"kx-hidden-passphrase\"\nhidden = true\necho = true\n";
    const std::string send = "[[action]]\nat = 3\ndo = \"send\"\ncount = 5\n";
    for (const char* profile : {"", "hidden = true\n"}) {
        SCOPED_TRACE(profile);
        const RunResult r =
            RunText(peers + "[[action]]\nat = 1\ndo = \"connect\"\nssid = \"kx-hidden\"\n" + profile + send);
        EXPECT_EQ(r.outcome.rc, 0) << r.printed;
        ASSERT_EQ(r.outcome.dsSinks.count("h"), 1u);
        EXPECT_EQ(r.outcome.dsSinks.at("h").size(), 5u) << r.printed;
    }
    const RunResult r =
        RunText(peers + "[[action]]\nat = 1\ndo = \"connect\"\nssid = \"kx-hidden\"\nhidden = false\n" + send);
    EXPECT_EQ(r.outcome.rc, 1) << r.printed;
    EXPECT_TRUE(Has(r.outcome.failures, "connect to \"kx-hidden\"")) << r.printed;
    EXPECT_TRUE(r.outcome.dsSinks.count("h") == 0 || r.outcome.dsSinks.at("h").empty()) << r.printed;
}

// The SSID a probe request (subtype 4) or probe response (5) carries in its first element, from the air.
std::string ProbeSsid(const kxtest::DissectedFrame& f) {
    const size_t at = f.typeSubtype == "0x0005" ? 36 : 24;  // behind the header (and the response's fixed fields)
    if (f.bytes.size() < at + 2 || f.bytes[at] != 0 || f.bytes.size() < at + 2 + f.bytes[at + 1]) return "?";
    return std::string(f.bytes.begin() + static_cast<long>(at) + 2,
                       f.bytes.begin() + static_cast<long>(at) + 2 + f.bytes[at + 1]);
}

// A hidden network is joined on any channel, not only where the connect scan's short stay happens to catch one
// of its beacons (channels 3, 6 and 9 were missed): while the stack looks for a hidden network every probe of
// the scan names it, and the air shows the named probe on its channel, the access point's answer and the
// traffic it relays. A visible network is looked for with wildcard probes only.
TEST(ScenarioTruth, AHiddenNetworkIsFoundByNameOnAnyChannelAndAVisibleOneByWildcard) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string pcap = ::testing::TempDir() + "hidden_by_name.pcap";
    struct Case {
        int channel;
        uint64_t seed;
        bool hidden;
    } cases[] = {{3, 1, true}, {6, 2, true}, {9, 1, true}, {6, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("channel " + std::to_string(c.channel) + ", seed " + std::to_string(c.seed) +
                     (c.hidden ? ", hidden" : ", visible"));
        kxhost::Scenario sc;
        std::vector<std::string> errors;
        const std::string text =
            "[run]\nseconds = 2\n[[peer]]\nkind = \"ap\"\nname = \"s\"\nssid = \"kx-secret\"\n"
            "channel = " +
            std::to_string(c.channel) + "\nhidden = " + (c.hidden ? "true" : "false") +
            "\necho = true\n[[action]]\nat = 0.5\ndo = \"connect\"\nssid = \"kx-secret\"\n"
            "[[action]]\nat = 1.5\ndo = \"send\"\ncount = 3\n";
        ASSERT_TRUE(kxhost::ParseScenario(text, "t.toml", &sc, &errors)) << (errors.empty() ? "" : errors[0]);
        kxhost::ScenarioOptions o = Options();
        o.seed = c.seed;
        o.pcap = pcap;
        std::FILE* out = std::tmpfile();
        const kxhost::ScenarioOutcome r = kxhost::RunScenario(sc, o, out);
        std::fclose(out);
        EXPECT_EQ(r.rc, 0);
        ASSERT_EQ(r.dsSinks.count("s"), 1u);
        EXPECT_EQ(r.dsSinks.at("s").size(), 3u) << "the access point relays what the OS sent";

        const std::string freq = std::to_string(2407 + 5 * c.channel);
        const std::vector<uint8_t> self = {0x02, 0x4B, 0x58, 0x44, 0x18, 0x00};
        unsigned namedHere = 0, answeredHere = 0, named = 0, probes = 0;
        for (const kxtest::DissectedFrame& f : kxtest::Dissect(pcap)) {
            if (f.bytes.size() < 16) continue;
            const bool fromSelf = std::equal(self.begin(), self.end(), f.bytes.begin() + 10);
            if (f.typeSubtype == "0x0004" && fromSelf) {
                ++probes;
                const std::string ssid = ProbeSsid(f);
                if (!ssid.empty()) ++named;
                if (ssid == "kx-secret" && f.frequency == freq) ++namedHere;
            }
            if (f.typeSubtype == "0x0005" && !fromSelf && f.frequency == freq && ProbeSsid(f) == "kx-secret")
                ++answeredHere;
        }
        EXPECT_GT(probes, 0u);
        if (c.hidden) {
            EXPECT_GT(namedHere, 0u) << "a probe naming the network on its channel";
            EXPECT_GT(answeredHere, 0u) << "the access point's answer, with its SSID";
        } else {
            EXPECT_EQ(named, 0u) << "a visible network is looked for with wildcard probes";
        }
    }
    std::remove(pcap.c_str());
}

// The adapter's access point relays one client station's frame to another: the relayed frame is the
// stations' own, not the operating system's test traffic, and the run does not count it against that (it
// was counted as an unrecognised test frame and failed the run).
TEST(ScenarioTruth, AFrameTheAccessPointRelaysBetweenStationsIsNotTheOsTraffic) {
    const std::string sta = "channel = 6\nsecurity = \"wpa2-psk\"\npassphrase = \"kx-softap-passphrase\"\n";
    const RunResult r = RunText(
        "[run]\nseconds = 5\n[[peer]]\nkind = \"station\"\nname = \"phone\"\n" + sta +
        "[[peer]]\nkind = \"station\"\nname = \"tablet\"\n" + sta +
        "[[action]]\nat = 0.5\ndo = \"start-ap\"\nssid = \"kx-softap\"\nchannel = 6\nsecurity = \"wpa2-psk\"\n"
        "passphrase = \"kx-softap-passphrase\"\n"
        "[[action]]\nat = 1\ndo = \"station-connect\"\npeer = \"phone\"\nssid = \"kx-softap\"\n"
        "[[action]]\nat = 1\ndo = \"station-connect\"\npeer = \"tablet\"\nssid = \"kx-softap\"\n"
        "[[action]]\nat = 3\ndo = \"station-send\"\npeer = \"phone\"\nto = \"tablet\"\ntext = \"hello tablet\"\n"
        "[[action]]\nat = 3\ndo = \"send\"\nto = \"tablet\"\ncount = 3\n");
    EXPECT_EQ(r.outcome.rc, 0) << r.printed;
    EXPECT_EQ(r.outcome.fromOs.intact, 3u) << r.printed;
    EXPECT_EQ(r.outcome.fromOs.unknown, 0u) << r.printed;
}

// A station on a lossy link reaches the adapter's access point with some of its frames only on a
// retransmission (Retry set). The access point's relay of such a frame to another station is a transmission of
// its own: its first try on the air carries no Retry bit. Read from the capture with tshark: each relayed
// frame's first transmission, and the station's last transmission of the same body before it.
TEST(ScenarioTruth, AFrameRelayedBetweenStationsGoesOutAsANewTransmission) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string pcap = ::testing::TempDir() + "relay_retry.pcap";
    std::string text = "[run]\nseconds = 6\npcap = \"" + pcap +
                       "\"\n[[peer]]\nkind = \"station\"\nname = \"phone\"\nchannel = 6\nloss = 0.3\n"
                       "[[peer]]\nkind = \"station\"\nname = \"tablet\"\nchannel = 6\n"
                       "[[action]]\nat = 0.5\ndo = \"start-ap\"\nssid = \"kx-relay\"\nchannel = 6\n"
                       "[[action]]\nat = 1\ndo = \"station-connect\"\npeer = \"phone\"\nssid = \"kx-relay\"\n"
                       "[[action]]\nat = 1\ndo = \"station-connect\"\npeer = \"tablet\"\nssid = \"kx-relay\"\n";
    for (int i = 0; i < 30; ++i)
        text += "[[action]]\nat = " + std::to_string(3.0 + 0.05 * i) +
                "\ndo = \"station-send\"\npeer = \"phone\"\nto = \"tablet\"\ntext = \"relay me " +
                std::to_string(100 + i) + "\"\n";
    const RunResult r = RunText(text);
    ASSERT_EQ(r.outcome.rc, 0) << r.printed;
    kxhost::Scenario s;
    std::vector<std::string> errors;
    ASSERT_TRUE(kxhost::ParseScenario(text, "t.toml", &s, &errors));
    const kxpeer::Mac phone = kxhost::ScenarioPeerAddress(s.peers[0], 0);
    const auto addr = [](const std::vector<uint8_t>& f, size_t at) {
        kxpeer::Mac m{};
        std::copy(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + 6), m.begin());
        return m;
    };
    // The body behind the header (QoS Control included in it).
    const auto body = [](const std::vector<uint8_t>& f) {
        return std::vector<uint8_t>(f.begin() + ((f[0] & 0x80) != 0 ? 26 : 24), f.end());
    };
    std::map<std::vector<uint8_t>, bool> lastFromPhoneRetried;  // by body: the retry bit of its latest try
    std::set<std::vector<uint8_t>> relayed;
    size_t arrivedAsRetry = 0;
    for (const kxtest::DissectedFrame& f : kxtest::Dissect(pcap)) {
        if (f.bytes.size() < 26 || (f.bytes[0] & 0x4C) != 0x08) continue;  // data (no null) frames
        const uint8_t ds = f.bytes[1] & 0x03;
        const bool retry = (f.bytes[1] & 0x08) != 0;
        if (ds == 0x01 && addr(f.bytes, 10) == phone) {
            lastFromPhoneRetried[body(f.bytes)] = retry;
        } else if (ds == 0x02 && addr(f.bytes, 16) == phone && relayed.insert(body(f.bytes)).second) {
            EXPECT_FALSE(retry) << "the relay's first transmission is marked as a retry";
            EXPECT_EQ(f.bytes[1], 0x02) << "From DS alone: nothing else of the station's frame control";
            if (lastFromPhoneRetried[body(f.bytes)]) ++arrivedAsRetry;
        }
    }
    EXPECT_EQ(relayed.size(), 30u) << "every frame of the phone was relayed once";
    EXPECT_GE(arrivedAsRetry, 1u) << "no relayed frame had reached the access point as a retransmission";
    std::remove(pcap.c_str());
}

// A station's frame to the adapter is delivered only when the adapter's operating system gets it: with the
// adapter not connected, the access point hands it to its distribution system, which delivers nothing to the
// adapter (it was reported delivered). Both drivers.
TEST(ScenarioTruth, AStationsFrameToTheAdapterIsDeliveredOnlyWhenItsOsGetsIt) {
    const std::string run =
        "[run]\nseconds = 5\n[[peer]]\nkind = \"ap\"\nname = \"ap\"\nssid = \"kx\"\nchannel = 6\n"
        "[[peer]]\nkind = \"station\"\nname = \"phone\"\nchannel = 6\n"
        "[[action]]\nat = 1.0\ndo = \"station-connect\"\npeer = \"phone\"\nssid = \"kx\"\n"
        "[[action]]\nat = 3.0\ndo = \"station-send\"\npeer = \"phone\"\nto = \"adapter\"\ntext = \"hello\"\n";
    const std::string connect = "[[action]]\nat = 1.0\ndo = \"connect\"\nssid = \"kx\"\n";
    for (const char* module : {PENNOC_MODULE_PATH, OSTREL_MODULE_PATH}) {
        SCOPED_TRACE(module);
        const RunResult joined = RunText(run + connect, module);
        EXPECT_EQ(joined.outcome.rc, 0) << joined.printed;
        EXPECT_NE(joined.printed.find("to adapter (line 17, at 3.000 s): delivered"), std::string::npos)
            << joined.printed;
        const RunResult alone = RunText(run, module);
        EXPECT_EQ(alone.outcome.rc, 1) << alone.printed;
        EXPECT_NE(alone.printed.find("to adapter (line 17, at 3.000 s): not delivered"), std::string::npos)
            << alone.printed;
    }
}

// Peers without an address of their own each get a distinct one, however many there are (the access-point
// scaling runs put 1,000 on the air); the first 255 of a kind keep the addresses they always had.
TEST(ScenarioTruth, ManyPeersWithoutAddressesAreTakenWithDistinctOnes) {
    std::string text = "[run]\nseconds = 1\n";
    for (int i = 0; i < 600; ++i)
        text += "[[peer]]\nkind = \"ap\"\nname = \"ap" + std::to_string(i) + "\"\nssid = \"s" + std::to_string(i) +
                "\"\nchannel = " + std::to_string(1 + i % 11) + "\n";
    kxhost::Scenario s;
    std::vector<std::string> errors;
    ASSERT_TRUE(kxhost::ParseScenario(text, "t.toml", &s, &errors)) << errors[0];
    std::set<kxpeer::Mac> seen;
    for (size_t i = 0; i < s.peers.size(); ++i)
        EXPECT_TRUE(seen.insert(kxhost::ScenarioPeerAddress(s.peers[i], i)).second);
    EXPECT_EQ(kxhost::ScenarioPeerAddress(s.peers[0], 0), (kxpeer::Mac{0x02, 0x4B, 0x58, 0xA0, 0x00, 0x01}));
    EXPECT_EQ(kxhost::ScenarioPeerAddress(s.peers[299], 299), (kxpeer::Mac{0x02, 0x4B, 0x58, 0xA0, 0x01, 0x2C}));
}

// A peer with the adapter's own address: refused (exit 2) before anything of the scenario runs.
TEST(ScenarioTruth, APeerWithTheAdaptersAddressIsRefused) {
    const RunResult r = RunText(
        "[run]\nseconds = 2\n[[peer]]\nkind = \"station\"\nname = \"twin\"\nchannel = 1\n"
        "address = \"02:4b:58:44:18:00\"\n[[action]]\nat = 1.0\ndo = \"station-send\"\npeer = \"twin\"\n"
        "to = \"02:4b:58:44:18:00\"\ntext = \"x\"\n");
    EXPECT_EQ(r.outcome.rc, 2) << r.printed;
    EXPECT_TRUE(r.outcome.peerEvents.empty() || !Has(r.outcome.peerEvents, "data")) << r.printed;
}

// Registry names the driver never reads and strings longer than the driver reads are problems (wlansim
// refuses them), as out-of-range integers are.
TEST(ScenarioTruth, UnknownRegistryNamesAndOverlongStringsAreProblems) {
    const kxhost::RegistryFile unknown = kxhost::ParseRegistryText("NoSuchParameter = 1\n");
    ASSERT_EQ(unknown.problems.size(), 1u);
    EXPECT_NE(unknown.problems[0].find("NoSuchParameter is no parameter the driver reads"), std::string::npos)
        << unknown.problems[0];
    const kxhost::RegistryFile longSsid = kxhost::ParseRegistryText("SSID = \"" + std::string(200, 'a') + "\"\n");
    ASSERT_EQ(longSsid.problems.size(), 1u);
    EXPECT_NE(longSsid.problems[0].find("SSID has 200 characters; the driver reads at most"), std::string::npos)
        << longSsid.problems[0];
    EXPECT_TRUE(kxhost::ParseRegistryText("SSID = \"kx\"\nChannel = 6\n").problems.empty());
}

// start-ap on a channel the region forbids: the access point starts elsewhere, and the run says where and
// fails; on an allowed channel it is where it was asked.
TEST(ScenarioTruth, StartApReportsTheChannelTheAccessPointIsReallyOn) {
    for (const unsigned channel : {13u, 6u}) {
        SCOPED_TRACE(channel);
        const RunResult r = RunText(
            "[run]\nseconds = 2\n[[action]]\nat = 0.5\ndo = \"start-ap\"\nssid = \"kx-ch\"\n"
            "channel = " +
            std::to_string(channel) + "\n");
        if (channel == 13) {
            EXPECT_EQ(r.outcome.rc, 1) << r.printed;
            EXPECT_TRUE(Has(r.outcome.failures, "not on the channel 13 asked")) << r.printed;
            EXPECT_NE(r.outcome.adapterChannel, 13u);
        } else {
            EXPECT_EQ(r.outcome.rc, 0) << r.printed;
            EXPECT_EQ(r.outcome.adapterChannel, 6u);
        }
    }
}

// A disconnect the operating system asks for after the access point deauthenticated the adapter: the stack
// was told of the loss when it came, so it sends no request, and the line says since when and why; while the
// link is up the request goes out and the driver ends the link on the air. Under both drivers, alone and as
// one of two adapters (a under ostrel, b under pennoc). On the air: the adapter's own deauthentication or
// disassociation frames.
TEST(ScenarioTruth, ADisconnectAfterTheLinkWasLostSendsNoRequestAndSaysSinceWhenAndWhy) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string pcap = ::testing::TempDir() + "disconnect_after_loss.pcap";
    const std::string ap = "[[peer]]\nkind = \"ap\"\nname = \"ap\"\nssid = \"kx-open\"\nchannel = 6\n";
    const std::string pair = "[[adapter]]\nname = \"a\"\ndriver = \"ostrel\"\n[[adapter]]\nname = \"b\"\n";
    struct Case {
        const char* name;
        const char* module;
        bool two;          // a run of two adapters, `who` disconnecting
        const char* who;   // "adapter" alone, or a or b
        const char* down;  // what the already-down line says of the loss
    } cases[] = {
        {"pennoc alone", PENNOC_MODULE_PATH, false, "adapter",
         "disconnect: the link was already down: disassociation from 02:4b:58:a0:00:01 indicated at 3.000 s"},
        {"ostrel alone", OSTREL_MODULE_PATH, false, "adapter",
         "disconnect: the link was already down: media disconnect indicated at 3.000 s"},
        {"ostrel beside pennoc", PENNOC_MODULE_PATH, true, "a",
         "a: disconnect: the link was already down: media disconnect indicated at 3.000 s"},
        {"pennoc beside ostrel", PENNOC_MODULE_PATH, true, "b",
         "b: disconnect: the link was already down: disassociation from 02:4b:58:a0:00:01 indicated at 3.000 s"},
    };
    for (const Case& c : cases) {
        for (const bool lost : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (lost ? ", link lost" : ", link up"));
            std::string text = "[run]\nseconds = 6\n" + std::string(c.two ? pair : "") + ap;
            for (const char* who : c.two ? std::vector<const char*>{"a", "b"} : std::vector<const char*>{""})
                text += "[[action]]\nat = 1.0\ndo = \"connect\"\nssid = \"kx-open\"\n" +
                        std::string(*who ? "adapter = \"" + std::string(who) + "\"\n" : "");
            if (lost)
                text += "[[action]]\nat = 3.0\ndo = \"deauth\"\npeer = \"ap\"\nstation = \"" + std::string(c.who) +
                        "\"\nreason = 2\n";
            text += "[[action]]\nat = 5.0\ndo = \"disconnect\"\n" +
                    std::string(c.two ? "adapter = \"" + std::string(c.who) + "\"\n" : "");
            kxhost::Scenario sc;
            std::vector<std::string> errors;
            ASSERT_TRUE(kxhost::ParseScenario(text, "t.toml", &sc, &errors)) << (errors.empty() ? "" : errors[0]);
            kxhost::ScenarioOptions o = Options(c.module);
            o.pcap = pcap;
            std::FILE* out = std::tmpfile();
            const kxhost::ScenarioOutcome r = kxhost::RunScenario(sc, o, out);
            std::rewind(out);
            std::string printed;
            for (int ch; (ch = std::fgetc(out)) != EOF;) printed.push_back(static_cast<char>(ch));
            std::fclose(out);
            EXPECT_EQ(r.rc, 0) << printed;
            EXPECT_EQ(printed.find(c.down) != std::string::npos, lost) << printed;
            EXPECT_EQ(printed.find("the access point ap deauthenticated the adapter: reason 2 (previous "
                                   "authentication no longer valid); no request sent") != std::string::npos,
                      lost)
                << printed;
            // The disconnecting adapter's address: the first adapter's, or the second's of a pair.
            const std::vector<uint8_t> self = {0x02,
                                               0x4B,
                                               0x58,
                                               0x44,
                                               static_cast<uint8_t>(c.who[0] == 'b' ? 0x19 : 0x18),
                                               static_cast<uint8_t>(c.who[0] == 'b' ? 0x01 : 0x00)};
            unsigned ended = 0;
            for (const kxtest::DissectedFrame& f : kxtest::Dissect(pcap))
                if ((f.typeSubtype == "0x000a" || f.typeSubtype == "0x000c") && f.bytes.size() >= 16 &&
                    std::equal(self.begin(), self.end(), f.bytes.begin() + 10))
                    ++ended;
            if (lost) {
                EXPECT_EQ(ended, 0u) << "no request, nothing on the air from the adapter";
            } else {
                EXPECT_GT(ended, 0u) << "the request ends the link on the air";
            }
        }
    }
    std::remove(pcap.c_str());
}

// A connect the access point refused names the refusal in its failure; a connect that associated and then
// failed its handshake names the handshake's end once, not the access point's deauthentication behind it.
TEST(ScenarioTruth, AConnectsFailureNamesTheAccessPointsRefusalOnlyWhenItNeverConnected) {
    const RunResult refused = RunText(
        "[run]\nseconds = 4\n[[peer]]\nkind = \"ap\"\nname = \"old\"\nssid = \"kx-old\"\nchannel = 3\n"
        "security = \"wep\"\nwep_key = \"0102030405\"\nshared_key = true\n"
        "[[action]]\nat = 1.0\ndo = \"connect\"\nssid = \"kx-old\"\nshared_key = false\n");
    ASSERT_EQ(refused.outcome.failures.size(), 1u) << refused.printed;
    EXPECT_NE(refused.outcome.failures[0].find(
                  "the access point old refused the adapter's authentication (algorithm 0, open system): status 13"),
              std::string::npos)
        << refused.outcome.failures[0];

    const RunResult handshake = RunText(
        "[run]\nseconds = 8\n[[peer]]\nkind = \"ap\"\nname = \"home\"\nssid = \"kx-home\"\nchannel = 1\n"
        "security = \"wpa2-psk\"\npassphrase = \"kx-home-passphrase\"\n"
        "[[action]]\nat = 1.0\ndo = \"connect\"\nssid = \"kx-home\"\npassphrase = \"not-the-passphrase\"\n");
    ASSERT_EQ(handshake.outcome.failures.size(), 1u) << handshake.printed;
    const std::string& f = handshake.outcome.failures[0];
    EXPECT_NE(f.find("keys not set: the access point ended the handshake"), std::string::npos) << f;
    EXPECT_EQ(f.find("deauthenticated the adapter"), std::string::npos) << f;
}

// The other side: an access point that leaves the air in the middle of the four-way handshake gives the
// station up on its own time-out, but nobody hears that deauthentication. The failure says the link ended,
// never that the access point ended the handshake or deauthenticated the adapter (both drivers).
TEST(ScenarioTruth, AnAccessPointGoneMidHandshakeIsNotSaidToHaveEndedIt) {
    const std::string text =
        "[run]\nseconds = 12\n[[peer]]\nkind = \"ap\"\nname = \"home\"\nssid = \"kx-home\"\nchannel = 6\n"
        "security = \"wpa2-psk\"\npassphrase = \"kx-home-passphrase\"\n"
        "[[action]]\nat = 1.0\ndo = \"connect\"\nssid = \"kx-home\"\n"
        "[[action]]\nat = 1.470\ndo = \"peer-off\"\npeer = \"home\"\n";
    for (const char* module : {PENNOC_MODULE_PATH, OSTREL_MODULE_PATH}) {
        SCOPED_TRACE(module);
        const RunResult r = RunText(text, module);
        ASSERT_EQ(r.outcome.failures.size(), 1u) << r.printed;
        const std::string& f = r.outcome.failures[0];
        EXPECT_EQ(f.find("deauthenticated the adapter"), std::string::npos) << f;
        EXPECT_EQ(f.find("the access point ended"), std::string::npos) << f;
        EXPECT_TRUE(f.find("the link ended before the handshake was done (0x00000002 (unreachable))") !=
                        std::string::npos ||
                    f.find("media disconnect before the handshakes finished") != std::string::npos)
            << f;
    }
}

// Beacon loss while the station dozes (power save from the registry): its access point leaves the air at 6 s and
// the station must wake on the firmware's report and roam, as an awake one does, so that the send at 11 s goes
// through the second access point whole (both drivers). A station dozing on until the send woke it would lose it.
TEST(ScenarioTruth, ADozingStationNoticesItsAccessPointGoneAndRoams) {
    std::string text =
        "[run]\nseconds = 14\nregistry = { PSMode = 1, PSMControl = 3 }\n"
        "[[peer]]\nkind = \"ap\"\nname = \"first\"\nssid = \"kx-roam\"\nchannel = 1\nsecurity = \"wpa2-psk\"\n"
        "passphrase = \"kx-roam-passphrase\"\necho = true\n"
        "[[peer]]\nkind = \"ap\"\nname = \"second\"\nssid = \"kx-roam\"\nchannel = 6\nsecurity = \"wpa2-psk\"\n"
        "passphrase = \"kx-roam-passphrase\"\nsignal = -55\necho = true\n"
        "[[action]]\nat = 1.0\ndo = \"connect\"\nssid = \"kx-roam\"\n"
        "[[action]]\nat = 2.0\ndo = \"send\"\ncount = 10\n"
        "[[action]]\nat = 6.0\ndo = \"peer-off\"\npeer = \"first\"\n"
        "[[action]]\nat = 11.0\ndo = \"send\"\ncount = 10\n";
    for (const char* module : {PENNOC_MODULE_PATH, OSTREL_MODULE_PATH}) {
        SCOPED_TRACE(module);
        const RunResult r = RunText(text, module);
        EXPECT_TRUE(r.outcome.failures.empty()) << r.printed;
        EXPECT_EQ(r.outcome.rc, 0) << r.printed;
    }
}

// A disconnect with no link to end, before any connect or after a connect that failed (no network of its SSID on
// the air): the stack sends no request, the line says the link was not up, and the step fails nothing (the
// failed connect alone fails the run). Under both drivers, alone and as one of two adapters; the summary of a
// run of two names an adapter's removal among the steps that ran.
TEST(ScenarioTruth, ADisconnectWithNoLinkToEndSendsNoRequestAndFailsNothing) {
    const std::string ap = "[[peer]]\nkind = \"ap\"\nname = \"ap\"\nssid = \"kx-open\"\nchannel = 6\n";
    const std::string pair = "[[adapter]]\nname = \"a\"\ndriver = \"ostrel\"\n[[adapter]]\nname = \"b\"\n";
    struct Case {
        const char* name;
        const char* module;
        bool two;           // a run of two adapters, b (pennoc) disconnecting; a is removed at 4 s
        bool failedFirst;   // a connect to a network not on the air before the disconnect
        const char* notUp;  // the disconnect's line
    } cases[] = {
        {"pennoc, nothing asked", PENNOC_MODULE_PATH, false, false,
         "3.000 s: disconnect: the link was not up: no association completed; no request sent"},
        {"pennoc, after a failed connect", PENNOC_MODULE_PATH, false, true,
         "3.000 s: disconnect: the link was not up: no association completed; no request sent"},
        {"ostrel, nothing asked", OSTREL_MODULE_PATH, false, false,
         "3.000 s: disconnect: the link was not up: no media connect indicated; no request sent"},
        {"pennoc beside ostrel, nothing asked", PENNOC_MODULE_PATH, true, false,
         "3.000 s: b: disconnect: the link was not up: no association completed; no request sent"},
        {"pennoc beside ostrel, after a failed connect", PENNOC_MODULE_PATH, true, true,
         "3.000 s: b: disconnect: the link was not up: no association completed; no request sent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "[run]\nseconds = 5\n" + std::string(c.two ? pair : "") + ap;
        const std::string who = c.two ? "adapter = \"b\"\n" : "";
        if (c.failedFirst) text += "[[action]]\nat = 0.5\ndo = \"connect\"\nssid = \"kx-nowhere\"\n" + who;
        text += "[[action]]\nat = 3.0\ndo = \"disconnect\"\n" + who;
        // A second removal of the adapter already gone does nothing, and the summary names none.
        if (c.two)
            text +=
                "[[action]]\nat = 4.0\ndo = \"remove\"\nadapter = \"a\"\n[[action]]\nat = 4.5\ndo = "
                "\"remove\"\nadapter = \"a\"\n";
        const RunResult r = RunText(text, c.module);
        EXPECT_NE(r.printed.find(c.notUp), std::string::npos) << r.printed;
        EXPECT_EQ(r.printed.find("DISCONNECT_REQUEST"), std::string::npos) << r.printed;
        EXPECT_FALSE(Has(r.outcome.failures, "disconnect")) << r.printed;
        EXPECT_EQ(r.outcome.rc, c.failedFirst ? 1 : 0) << r.printed;
        EXPECT_EQ(r.outcome.failures.size(), c.failedFirst ? 1u : 0u) << r.printed;
        if (c.two) {
            EXPECT_EQ(std::count_if(r.outcome.osActions.begin(), r.outcome.osActions.end(),
                                    [](const kxhost::OsActionOutcome& o) { return o.what == "remove"; }),
                      1)
                << r.printed;
            EXPECT_NE(r.printed.find("remove at 4.000 s"), std::string::npos) << r.printed;
        }
    }
}

// The other side: with a connect still under way, or a link up, the disconnect is sent.
TEST(ScenarioTruth, ADisconnectWithALinkUpOrBeingMadeSendsTheRequest) {
    const std::string ap = "[[peer]]\nkind = \"ap\"\nname = \"ap\"\nssid = \"kx-open\"\nchannel = 6\n";
    for (const double at : {1.01, 3.0}) {
        SCOPED_TRACE(at);
        const RunResult r = RunText("[run]\nseconds = 5\n" + ap +
                                    "[[action]]\nat = 1.0\ndo = \"connect\"\nssid = \"kx-open\"\n"
                                    "[[action]]\nat = " +
                                    std::to_string(at) + "\ndo = \"disconnect\"\n");
        EXPECT_NE(r.printed.find("disconnect: OID_DOT11_DISCONNECT_REQUEST"), std::string::npos) << r.printed;
        EXPECT_EQ(r.printed.find("the link was not up"), std::string::npos) << r.printed;
    }
}

// The halt's lines and the air's line read alike with one adapter and with several: the halt first, then how its
// bulk-out transfers ended (each adapter's behind its name); the air line names every adapter's frames with the
// channel it ended on.
TEST(ScenarioTruth, HaltAndAirLinesReadAlikeWithOneAdapterOrSeveral) {
    const std::string ap = "[[peer]]\nkind = \"ap\"\nname = \"ap\"\nssid = \"kx-open\"\nchannel = 6\n";
    const std::string connect = "[[action]]\nat = 1.0\ndo = \"connect\"\nssid = \"kx-open\"\n";
    const RunResult one = RunText("[run]\nseconds = 3\n" + ap + connect);
    const RunResult two = RunText("[run]\nseconds = 3\n[[adapter]]\nname = \"a\"\n[[adapter]]\nname = \"b\"\n" + ap +
                                  connect + "adapter = \"a\"\n");
    EXPECT_NE(one.printed.find("halt: device disabled\nhalt's bulk-out transfers: "), std::string::npos) << one.printed;
    EXPECT_NE(two.printed.find("a: halt: device disabled\na: halt's bulk-out transfers: "), std::string::npos)
        << two.printed;
    EXPECT_NE(one.printed.find(" retransmissions (on channel 6 at the end)\n"), std::string::npos) << one.printed;
    EXPECT_NE(two.printed.find(" by the adapters, "), std::string::npos) << two.printed;
    EXPECT_NE(two.printed.find(" retransmissions (a: "), std::string::npos) << two.printed;
    EXPECT_NE(two.printed.find(" on channel 6, b: "), std::string::npos) << two.printed;
}

// What a report says of a run, each file under the driver that shows it: the lines it must carry and those it must
// not (the wording before the change). A removal ends an NDIS 5.1 connect's wait at the pull; an echo's loss has its
// own label; a power request's answer comes after what the OS was told meanwhile; Wi-Fi Direct refused for want of
// its registry value says so; a usb-fault's hits and the recovery after them, from the chip's record and the OS
// side's; the SoftAP's placeholder address; the summary's credential connects and Wi-Fi Direct groups (an
// invitation the utility accepted is no step of the run: its connect is noted on none); one thing counted in the
// singular.
TEST(ScenarioTruth, ReportLinesSayWhatHappenedInTheirOwnWords) {
    struct Case {
        const char* file;
        const char* module;
        std::vector<std::string> has, lacks;
    };
    const std::vector<Case> cases = {
        {"checks/remove-while-connecting.toml",
         OSTREL_MODULE_PATH,
         {"  0.600 s: connect to \"kx-home\" (line 18, asked at 0.500 s): still waiting for the media connect, given "
          "up "
          "for the removal\n",
          "  1.100 s: connect (line 27): not run, the adapter was removed at 0.600 s"},
         {"given up for the end of the run", "FAILED"}},
        {"checks/echo-lost.toml",
         PENNOC_MODULE_PATH,
         {"failed: the access point's echo of send at 2.000 s (adapter to ds, back to adapter): 7 of its 10 echoed "
          "frames arrived whole: 3 did not arrive (frame 6 echoed at 2.500 s, frame 7 echoed at 2.600 s, frame 8 "
          "echoed at 2.700 s)"},
         {"failed: send at"}},
        {"checks/power-order.toml",
         PENNOC_MODULE_PATH,
         {"  2.001 s: the OS is told: disassociation from 02:4b:58:a0:00:01: 0x00000003 (radio off)\n"
          "  2.048 s: power D3 (asked at 2.000 s): OID_PNP_SET_POWER answered 0x00000000 (success)\n"},
         {}},
        {"checks/p2p-no-registry.toml",
         PENNOC_MODULE_PATH,
         {"failed: unset: p2p: command 2 (find) refused with invalid length: the adapter's registry has no "
          "WifiDirectControl value, so Wi-Fi Direct is off in its driver",
          "failed: cleared: p2p: command 5 (listen) refused with invalid length: the adapter's registry value "
          "WifiDirectControl has bit 0 clear: Wi-Fi Direct is off in its driver\n"},
         {}},
        {"checks/bulk-out-error-once.toml",
         PENNOC_MODULE_PATH,
         {"usb faults (the emulated chip's records): 1 transfer hit\n"
          "  3.000 s: bulk-out of 268 bytes on endpoint 0x05: answered with an error, its bytes sent again at 3.000 s\n"
          "  after the first fault: 0 hangs reported to the OS and 0 resets asked by it; the chip saw 0 chip resets, 0 "
          "pipe resets, 0 port cycles\n"},
         {}},
        {"checks/bulk-out-stalled-steady.toml",
         OSTREL_MODULE_PATH,
         {"usb faults (the emulated chip's records): 2 transfers hit\n"
          "  3.500 s: bulk-out of 268 bytes on endpoint 0x05: never answered, ended by the host at 12.000 s, its bytes "
          "never sent again\n",
          "  after the first fault: 1 hang reported to the OS and 1 reset asked by it; the chip saw 0 chip resets, 0 "
          "pipe resets, 0 port cycles\n"
          "  endpoint 0x05: 2 held transfers ended by the host at 12.000 s (the OS's reset); 23 transfers on it after "
          "that\n"},
         {}},
        {"checks/ap2.toml",
         PENNOC_MODULE_PATH,
         {"association with f0:50:40:30:20:10 completed: 0x00000000 (success) (the driver's placeholder: no radio of "
          "the run has this address; its own access point sends as 02:4b:58:44:18:00)\n",
          "association with 02:4b:58:c0:00:01 completed: 0x00000000 (success)\n"},
         {}},
        {"checks/wps-echo.toml",
         PENNOC_MODULE_PATH,
         {"summary: 0 operating-system steps ran; 1 utility step ran (wps at 1.000 s (its credential's connect at "
          "11.244 s));"},
         {}},
        {"p2p-client-stop.toml",
         PENNOC_MODULE_PATH,
         {"(p2p listen at 1.000 s (the group credential's connect at 7.266 s), p2p find at 1.000 s,",
          "; a Wi-Fi Direct group formed (owned by go), none at the end;"},
         {}},
        {"p2p-invite-running.toml",
         PENNOC_MODULE_PATH,
         {"summary: 0 operating-system steps ran; 4 utility steps ran (p2p listen at 1.000 s, p2p go at 1.000 s, p2p "
          "find at 5.000 s, p2p invite at 10.000 s); go owns a Wi-Fi Direct group, guest in it;",
          "nothing failed\n"},
         {"FAILED", "credential connect for no step"}},
        {"checks/p2p-provision-method.toml", PENNOC_MODULE_PATH, {"(channel 11): scan confirmed, 1 network;"}, {}},
        {"checks/remove-during-ostrel.toml", OSTREL_MODULE_PATH, {"peer home (ap, channel 1): 1 event\n"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::FILE* f = std::fopen((std::string(KX_SCENARIO_DIR) + "/" + c.file).c_str(), "r");
        ASSERT_NE(f, nullptr);
        std::string text;
        for (int ch; (ch = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(ch));
        std::fclose(f);
        const RunResult r = RunText(text, c.module);
        for (const std::string& line : c.has) EXPECT_NE(r.printed.find(line), std::string::npos) << line << r.printed;
        for (const std::string& line : c.lacks) EXPECT_EQ(r.printed.find(line), std::string::npos) << line << r.printed;
    }
}

}  // namespace test_scenario_truth
