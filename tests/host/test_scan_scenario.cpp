// The scan as a user sees it: the default scenario's scan action makes the host issue the operating
// system's scan request, wait for its confirmation and read the network list, and the three access points
// of the scenario are printed with their SSID, BSSID, channel and frequency, signal and security. The
// security printed is checked against what tshark dissects from the access points' own beacons.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/scenario.h"
#include "host/scenario_run.h"
#include "tests/support/tshark_oracle.h"

namespace test_scan_scenario {

struct ScenarioRun {
    kxhost::ScenarioOutcome outcome;
    std::string printed;
};

ScenarioRun RunDefault(const std::string& pcap) {
    ScenarioRun r;
    kxhost::Scenario s;
    std::vector<std::string> errors;
    EXPECT_TRUE(kxhost::ParseScenario(kxhost::DefaultScenarioText(), "default", &s, &errors));
    kxhost::ScenarioOptions o;
    o.module = PENNOC_MODULE_PATH;
    o.seconds = 3;  // the scan, the connect and its keys; the test traffic (from 4 s) is not asked
    o.pcap = pcap;
    std::FILE* out = std::tmpfile();
    r.outcome = kxhost::RunScenario(s, o, out);
    std::rewind(out);
    for (int ch; (ch = std::fgetc(out)) != EOF;) r.printed.push_back(static_cast<char>(ch));
    std::fclose(out);
    return r;
}

TEST(ScanScenario, TheDefaultScenarioListsItsThreeAccessPoints) {
    const std::string pcap = ::testing::TempDir() + "scan_scenario_" + std::to_string(getpid()) + ".pcap";
    const ScenarioRun r = RunDefault(pcap);
    EXPECT_EQ(r.outcome.rc, 0) << r.printed;
    ASSERT_GE(r.outcome.osActions.size(), 1u) << r.printed;
    const kxhost::OsActionOutcome& scan = r.outcome.osActions[0];
    EXPECT_EQ(scan.what, "scan");
    EXPECT_EQ(scan.status, 0u);
    EXPECT_TRUE(scan.confirmed) << r.printed;
    std::vector<std::string> listed = scan.networks;
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"kx-cafe@6", "kx-home@1", "kx-office@11"})) << r.printed;
    // One printed line per network: SSID, BSSID, channel, frequency, signal, security.
    const struct {
        const char* ssid;
        const char* line;
    } lines[] = {
        {"kx-home", "02:4b:58:a0:00:01    1  2412  -45 dBm  WPA2-PSK"},
        {"kx-cafe", "02:4b:58:a0:00:02    6  2437  -62 dBm  open"},
        {"kx-office", "02:4b:58:a0:00:03   11  2462  -70 dBm  WPA/WPA2-PSK"},
    };
    for (const auto& l : lines) {
        SCOPED_TRACE(l.ssid);
        const size_t at = r.printed.find(std::string("    ") + l.ssid + " ");
        ASSERT_NE(at, std::string::npos) << r.printed;
        const std::string line = r.printed.substr(at, r.printed.find('\n', at) - at);
        EXPECT_NE(line.find(l.line), std::string::npos) << line;
    }
    EXPECT_EQ(r.outcome.driverAllocs, r.outcome.driverFrees);

    // The access points' own beacons, as tshark reads them, announce the security the list shows.
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed: the capture is not dissected";
    const auto frames = kxtest::Dissect(pcap);
    std::remove(pcap.c_str());
    bool rsn[3] = {}, wpa[3] = {}, seen[3] = {};
    for (const auto& f : frames) {
        if (f.typeSubtype != "0x0008" || f.bytes.size() < 36) continue;
        const unsigned id = f.bytes[15];  // last byte of the transmitter address: 1, 2, 3
        if (id < 1 || id > 3) continue;
        seen[id - 1] = true;
        for (size_t i = 36; i + 2 <= f.bytes.size() && i + 2 + f.bytes[i + 1] <= f.bytes.size();
             i += 2 + f.bytes[i + 1]) {
            if (f.bytes[i] == 48) rsn[id - 1] = true;
            if (f.bytes[i] == 221 && f.bytes[i + 1] >= 4 && f.bytes[i + 2] == 0x00 && f.bytes[i + 3] == 0x50 &&
                f.bytes[i + 4] == 0xF2 && f.bytes[i + 5] == 1)
                wpa[id - 1] = true;
        }
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
    EXPECT_TRUE(rsn[0] && !wpa[0]) << "kx-home: WPA2";
    EXPECT_TRUE(!rsn[1] && !wpa[1]) << "kx-cafe: open";
    EXPECT_TRUE(rsn[2] && wpa[2]) << "kx-office: WPA and WPA2";
}

// A network that left the air after the station connected: the operating system's next scan, long after,
// lists only what is still there. (The scan the connect made keeps a channel's old entries while it looks
// for its network; the scans after it must drop them again, or the gone network stays listed for good at
// its last signal.)
TEST(ScanScenario, ANetworkGoneSinceTheConnectIsNotListedByALaterScan) {
    const char* text = R"([run]
seconds = 28

[[peer]]
kind = "ap"
name = "home"
ssid = "kx-home"
channel = 1

[[peer]]
kind = "ap"
name = "gone"
ssid = "kx-gone"
channel = 6

[[action]]
at = 1.0
do = "connect"
ssid = "kx-home"

[[action]]
at = 3.0
do = "peer-off"
peer = "gone"

[[action]]
at = 25.0
do = "scan"
)";
    kxhost::Scenario s;
    std::vector<std::string> errors;
    ASSERT_TRUE(kxhost::ParseScenario(text, "t.toml", &s, &errors)) << errors[0];
    kxhost::ScenarioOptions o;
    o.module = PENNOC_MODULE_PATH;
    std::FILE* out = std::tmpfile();
    const kxhost::ScenarioOutcome r = kxhost::RunScenario(s, o, out);
    std::string printed;
    std::rewind(out);
    for (int ch; (ch = std::fgetc(out)) != EOF;) printed.push_back(static_cast<char>(ch));
    std::fclose(out);
    EXPECT_EQ(r.rc, 0) << printed;
    ASSERT_EQ(r.osActions.size(), 2u) << printed;
    EXPECT_EQ(r.osActions[1].what, "scan");
    EXPECT_TRUE(r.osActions[1].confirmed) << printed;
    EXPECT_EQ(r.osActions[1].networks, (std::vector<std::string>{"kx-home@1"})) << printed;
}

}  // namespace test_scan_scenario
