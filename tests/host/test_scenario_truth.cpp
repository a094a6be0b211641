// Runs that tell the truth, through the scenario runner against the pennoc module: WPA2 roaming between two
// access points of one network with the operating system sending throughout (the OS side answers the new
// access point's handshake; the driver sends nothing protected without a key meanwhile), and runs whose
// connect or steps fail end with a failure that says what failed and why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/scenario.h"
#include "host/scenario_run.h"

namespace {

kxhost::ScenarioOptions Options() {
    kxhost::ScenarioOptions o;
    o.module = PENNOC_MODULE_PATH;
    return o;
}

struct RunResult {
    kxhost::ScenarioOutcome outcome;
    std::string printed;
};

RunResult RunText(const std::string& text) {
    kxhost::Scenario s;
    std::vector<std::string> errors;
    EXPECT_TRUE(kxhost::ParseScenario(text, "t.toml", &s, &errors)) << (errors.empty() ? "" : errors[0]);
    std::FILE* out = std::tmpfile();
    RunResult r;
    r.outcome = kxhost::RunScenario(s, Options(), out);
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

// The operating system sends ten frames a second from before the roam to after it. The driver roams on
// beacon loss; until the OS's supplicant has set the new access point's keys every frame is refused (the
// chip never sees a frame with the Protected bit and no key, nor one under the last link's key), and from
// then on the frames reach the new access point's distribution system.
TEST(ScenarioTruth, Wpa2RoamingCarriesTrafficUnderTheNewKeysAndNothingProtectedWithoutAKey) {
    const RunResult r = RunText(std::string("[run]\nseconds = 13\n") + kRoamPeers +
                                "[[action]]\nat = 2.0\ndo = \"send\"\ncount = 100\nsize = 200\nrate = 10\n");
    const kxhost::ScenarioOutcome& o = r.outcome;
    EXPECT_TRUE(o.adapterViolations.empty()) << r.printed;
    EXPECT_TRUE(Has(o.osEvents, "roaming completed: 0x00000000")) << r.printed;
    EXPECT_NE(r.printed.find("the OS's supplicant: follows the roaming to 02:4b:58:a0:00:02"), std::string::npos)
        << r.printed;
    // Before the roam through the first access point, after it through the second.
    ASSERT_EQ(o.dsSinks.count("first"), 1u);
    ASSERT_EQ(o.dsSinks.count("second"), 1u);
    EXPECT_GE(o.dsSinks.at("first").size(), 15u) << r.printed;
    EXPECT_GE(o.dsSinks.at("second").size(), 30u) << r.printed;
    EXPECT_EQ(o.fromOs.intact, o.fromOs.received);
    EXPECT_EQ(o.toOs.intact, o.toOs.received);
    EXPECT_GT(o.fromOs.sendFailed, 0u) << "frames sent between the roam and the new keys are refused";
}

}  // namespace
