// The scenario action start-ap: the file's checks (channel, security, passphrase, one start per run), and a
// run against the pennoc module in which the operating system starts the adapter's own SoftAP: the driver
// indicates its connection, the chip takes every frame, and the capture holds the SoftAP's beacons on its
// channel with its SSID and RSN element, read by tshark.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/scenario.h"
#include "host/scenario_run.h"
#include "tests/support/tshark_oracle.h"

namespace test_scenario_start_ap {

// Only the module is set here: the capture's path comes from the 'pcap' key of the scenario text,
// not from these options.
kxhost::ScenarioOptions StartApOptions() {
    kxhost::ScenarioOptions o;
    o.module = PENNOC_MODULE_PATH;
    return o;
}

// Both tests append to this text, so it ends with a newline and with the [run] table still open.
// Its two seconds leave room for the actions' times (0.5 and 1).
const char kRun[] = "[run]\nseconds = 2\n";

TEST(ScenarioStartAp, BadStartApActionsAreRefusedWithTheirLine) {
    const struct {
        const char* what;
        // A std::string, unlike its neighbours, because the 33-byte SSID case is joined together
        // at run time.
        std::string action;
        const char* reason;
    } cases[] = {
        {"no channel", "do = \"start-ap\"\nssid = \"x\"\n", "channel"},
        {"channel 15", "do = \"start-ap\"\nssid = \"x\"\nchannel = 15\n",
         "'channel' = 15 is not a 2.4 GHz (1-14) or 5 GHz channel"},
        {"WPA2-PSK without passphrase", "do = \"start-ap\"\nchannel = 1\nsecurity = \"wpa2-psk\"\n", "8 to 63"},
        {"short passphrase", "do = \"start-ap\"\nchannel = 1\nsecurity = \"wpa2-psk\"\npassphrase = \"short\"\n",
         "8 to 63"},
        {"open with a passphrase", "do = \"start-ap\"\nchannel = 1\npassphrase = \"kx-passphrase\"\n",
         "no 'passphrase'"},
        {"WEP", "do = \"start-ap\"\nchannel = 1\nsecurity = \"wep\"\n", "security"},
        {"SSID of 33 bytes", "do = \"start-ap\"\nchannel = 1\nssid = \"" + std::string(33, 'a') + "\"\n",
         "'ssid' has 33 bytes; an SSID has at most 32"},
        {"a peer named", "do = \"start-ap\"\nchannel = 1\npeer = \"home\"\n", "names no peer"},
    };
    // The scenario and the error list are made anew for each case, so errors[0] is that case's own
    // first error. It must hold both the file name with its colon and the reason as a substring.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kxhost::Scenario s;
        std::vector<std::string> errors;
        EXPECT_FALSE(
            kxhost::ParseScenario(std::string(kRun) + "[[action]]\nat = 1\n" + c.action, "t.toml", &s, &errors));
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors[0].find("t.toml:"), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
    }
    // The two starts differ in time and channel, and both channels are in range, so what is left
    // to refuse is the second start itself.
    kxhost::Scenario s;
    std::vector<std::string> errors;
    const std::string twice = std::string(kRun) + "[[action]]\nat = 0.5\ndo = \"start-ap\"\nchannel = 1\n" +
                              "[[action]]\nat = 1\ndo = \"start-ap\"\nchannel = 6\n";
    EXPECT_FALSE(kxhost::ParseScenario(twice, "t.toml", &s, &errors));
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find("started once"), std::string::npos) << errors[0];
}

TEST(ScenarioStartAp, TheOperatingSystemStartsTheAdaptersSoftAp) {
    const std::string pcap = ::testing::TempDir() + "start_ap_" + std::to_string(getpid()) + ".pcap";
    // The 'pcap' line has to come before [[action]]: after that header the key would belong to the
    // action and no longer to [run].
    const std::string text = std::string(kRun) + "pcap = \"" + pcap +
                             "\"\n[[action]]\nat = 0.5\ndo = \"start-ap\"\nssid = \"kx-sim-ap\"\nchannel = 36\n"
                             "security = \"wpa2-psk\"\npassphrase = \"kx-sim-passphrase\"\n";
    kxhost::Scenario s;
    std::vector<std::string> errors;
    ASSERT_TRUE(kxhost::ParseScenario(text, "ap.toml", &s, &errors)) << errors[0];
    // The run prints into a temporary file, which is read back before fclose, since closing it
    // deletes it.
    std::FILE* out = std::tmpfile();
    const kxhost::ScenarioOutcome o = kxhost::RunScenario(s, StartApOptions(), out);
    std::rewind(out);
    std::string printed;
    // ch is an int so that a byte 0xFF is not mistaken for EOF.
    for (int ch; (ch = std::fgetc(out)) != EOF;) printed.push_back(static_cast<char>(ch));
    std::fclose(out);
    EXPECT_EQ(o.rc, 0) << printed;
    ASSERT_EQ(o.osActions.size(), 1u);
    EXPECT_EQ(o.osActions[0].what, "start-ap");
    EXPECT_TRUE(o.osActions[0].confirmed) << "the connection indicated";
    EXPECT_NE(printed.find("SoftAP \"kx-sim-ap\" on channel 36 (wpa2-psk): connection indicated"), std::string::npos)
        << printed;
    EXPECT_TRUE(o.adapterViolations.empty());
    EXPECT_EQ(o.adapterChannel, 36u);
    EXPECT_EQ(o.poolOutstanding, 0u);

    // The checks above need no tshark and have already counted; only the reading of the capture is
    // skipped.
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    size_t beacons = 0;
    for (const auto& f : kxtest::Dissect(pcap)) {
        if (f.typeSubtype != "0x0008") continue;
        ++beacons;
        EXPECT_FALSE(f.malformed);
        EXPECT_FALSE(f.expertError);
        // Channel 36 lies at 5000 + 5 * 36 = 5180 MHz.
        EXPECT_EQ(f.frequency, "5180");
    }
    // Without this a capture holding no beacon would pass, as the loop's checks would never run.
    EXPECT_GT(beacons, 0u);
    // The SSID is expected as hex bytes (6b 78 2d is "kx-"), then pairwise cipher 4 (CCMP) and key
    // management 2 (PSK). The backslash keeps the shell from ending the command at the semicolon.
    EXPECT_EQ(kxtest::RunCommand("tshark -n -r " + pcap +
                                 " -c 1 -Y wlan.fc.type_subtype==8 -T fields -E separator=\\; -e wlan.ssid"
                                 " -e wlan.rsn.pcs.type -e wlan.rsn.akms.type 2>/dev/null"),
              "6b782d73696d2d6170;4;2\n");
    // After a failed check the capture stays on disk, where it can be looked into.
    if (!HasFailure()) unlink(pcap.c_str());
}

}  // namespace test_scenario_start_ap
