// Steps that go on beside the run among several adapters: a scan of one adapter while another's connect
// completes and it sends, and the utility's connect with a WPS credential while another adapter acts. Each
// line comes at its time, the report's lines stay in time order, and the busy adapter's own later step waits
// for its scan and says so.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/scenario.h"
#include "host/scenario_run.h"

namespace test_scenario_beside {

struct Printed {
    kxhost::ScenarioOutcome outcome;
    std::vector<std::string> lines;
};

Printed RunText(const std::string& text) {
    kxhost::Scenario s;
    std::vector<std::string> errors;
    EXPECT_TRUE(kxhost::ParseScenario(text, "t.toml", &s, &errors)) << (errors.empty() ? "" : errors[0]);
    kxhost::ScenarioOptions o;
    o.module = PENNOC_MODULE_PATH;
    std::FILE* out = std::tmpfile();
    Printed p;
    p.outcome = kxhost::RunScenario(s, o, out);
    std::rewind(out);
    std::string line;
    for (int ch; (ch = std::fgetc(out)) != EOF;) {
        if (ch != '\n') {
            line.push_back(static_cast<char>(ch));
            continue;
        }
        p.lines.push_back(line);
        line.clear();
    }
    std::fclose(out);
    return p;
}

// The first line holding every part, from `from` on; -1 when none does.
int Find(const std::vector<std::string>& lines, const std::vector<std::string>& parts, int from = 0) {
    for (int i = from; i < static_cast<int>(lines.size()); ++i) {
        bool all = true;
        for (const std::string& part : parts) all = all && lines[i].find(part) != std::string::npos;
        if (all) return i;
    }
    return -1;
}

// The timeline's lines ("  T s: ...") in the order printed never go back in time.
void ExpectTimeOrder(const std::vector<std::string>& lines) {
    double last = 0;
    for (const std::string& l : lines) {
        if (l.size() < 4 || l[0] != ' ' || l[1] != ' ' || l[2] == ' ') continue;
        char* end = nullptr;
        const double t = std::strtod(l.c_str() + 2, &end);
        if (end == l.c_str() + 2 || std::string(end).rfind(" s: ", 0) != 0) continue;
        EXPECT_GE(t + 1e-9, last) << l;
        if (t > last) last = t;
    }
}

std::string Dump(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

constexpr const char* kHome = R"(
[[peer]]
kind = "ap"
name = "home"
ssid = "kx-home"
channel = 6
security = "wpa2-psk"
passphrase = "kx-home-passphrase"
echo = true
)";

// A run of two adapters, a and b, beside the WPA2 access point "home".
std::string TwoAdapters(int seconds) {
    return "[run]\nseconds = " + std::to_string(seconds) +
           "\nseed = 1\n[[adapter]]\nname = \"a\"\n[[adapter]]\nname = \"b\"\n" + kHome;
}

TEST(ScenarioBeside, AnotherAdaptersConnectAndSendComeAtTheirTimesDuringAScan) {
    const Printed p = RunText(TwoAdapters(8) + R"(
[[peer]]
kind = "ap"
name = "cafe"
ssid = "kx-cafe"
channel = 11

[[action]]
at = 0.8
adapter = "a"
do = "scan"

[[action]]
at = 1.0
adapter = "b"
do = "connect"
ssid = "kx-home"
security = "wpa2-psk"
passphrase = "kx-home-passphrase"

[[action]]
at = 1.5
adapter = "b"
do = "send"
to = "ds"
count = 10
rate = 20

[[action]]
at = 1.6
adapter = "a"
do = "disconnect"
)");
    const std::string all = Dump(p.lines);
    EXPECT_EQ(p.outcome.rc, 0) << all;
    const int scan = Find(p.lines, {"a: scan (asked at 0.800 s)"});
    ASSERT_GE(scan, 0) << all;
    // b's connect: its request at its time and its outcome when it came, both before a's table.
    const int request = Find(p.lines, {"1.000 s: b: connect to \"kx-home\""});
    const int outcome = Find(p.lines, {"b: connect to \"kx-home\" (line", "keys set"});
    const int send = Find(p.lines, {"1.500 s: b: send: 10 frames"});
    EXPECT_GE(request, 0) << all;
    EXPECT_GT(outcome, request) << all;
    EXPECT_LT(outcome, scan) << all;
    EXPECT_GE(send, 0) << all;
    EXPECT_LT(send, scan) << all;
    EXPECT_EQ(Find(p.lines, {"b: send (line", "runs now"}), -1) << all;
    // Both networks in a's table, read when its confirmation came.
    EXPECT_GT(Find(p.lines, {"kx-home"}, scan), scan) << all;
    EXPECT_GT(Find(p.lines, {"kx-cafe"}, scan), scan) << all;
    // a's own later step waited for its scan, and says so after the table.
    const int late = Find(p.lines, {"a: disconnect (line", "asked for 1.600 s runs now"});
    EXPECT_GT(late, scan) << all;
    ExpectTimeOrder(p.lines);
}

TEST(ScenarioBeside, TheCredentialConnectsLinesFollowItsRequestWhileAnotherAdapterSends) {
    const Printed p = RunText(TwoAdapters(14) + R"(
[[peer]]
kind = "ap"
name = "pbc-ap"
ssid = "kx-wps-pbc"
channel = 1
security = "wpa2-psk"
passphrase = "kx-pbc-passphrase"
wps_registrar = "pbc"

[[action]]
at = 0.2
adapter = "b"
do = "connect"
ssid = "kx-home"
security = "wpa2-psk"
passphrase = "kx-home-passphrase"

[[action]]
at = 1.0
adapter = "a"
do = "wps"
method = "pbc"

[[action]]
at = 11.28
adapter = "b"
do = "send"
to = "ds"
count = 10
rate = 20
)");
    const std::string all = Dump(p.lines);
    EXPECT_EQ(p.outcome.rc, 0) << all;
    const int request = Find(p.lines, {"a: connect (WPS credential) to \"kx-wps-pbc\" (wpa2-psk)"});
    ASSERT_GE(request, 0) << all;
    // What a's stack is told during the credential connect comes after its request line, its outcome last.
    const int told = Find(p.lines, {"a: the OS is told: association with"}, request - 30 < 0 ? 0 : request - 30);
    EXPECT_GT(told, request) << all;
    const int outcome = Find(p.lines, {"a: connect (WPS credential) to \"kx-wps-pbc\" (line", "keys set"});
    EXPECT_GT(outcome, told) << all;
    // b's send ran at its time, during a's credential connect, and was not held back.
    const int send = Find(p.lines, {"11.280 s: b: send: 10 frames"});
    EXPECT_GT(send, request) << all;
    EXPECT_LT(send, outcome) << all;
    EXPECT_EQ(Find(p.lines, {"b: send (line", "runs now"}), -1) << all;
    ExpectTimeOrder(p.lines);
}

// The device pulled while its scan is under way: the scan ends with it (said as the removal's doing, no failure),
// no table comes, and the other adapter's later step runs at its time.
TEST(ScenarioBeside, AScanUnderWayEndsWithItsAdaptersRemoval) {
    const Printed p = RunText(TwoAdapters(6) + R"(
[[action]]
at = 1.0
adapter = "a"
do = "scan"

[[action]]
at = 1.3
adapter = "a"
do = "remove"

[[action]]
at = 1.6
adapter = "b"
do = "connect"
ssid = "kx-home"
security = "wpa2-psk"
passphrase = "kx-home-passphrase"
)");
    const std::string all = Dump(p.lines);
    EXPECT_EQ(p.outcome.rc, 0) << all;
    const int removed = Find(p.lines, {"1.300 s: a: remove"});
    const int ended = Find(p.lines, {"ended by the removal at 1.300 s: a: scan (line",
                                     "asked at 1.000 s): still waiting for its "
                                     "confirmation when the removal came"});
    EXPECT_GE(removed, 0) << all;
    EXPECT_GT(ended, removed) << all;
    EXPECT_EQ(Find(p.lines, {"a: scan (asked at"}), -1) << all;
    EXPECT_GT(Find(p.lines, {"1.600 s: b: connect to \"kx-home\""}), ended) << all;
    EXPECT_GE(Find(p.lines, {"b: connect to \"kx-home\" (line", "keys set"}), 0) << all;
    ExpectTimeOrder(p.lines);
}

}  // namespace test_scenario_beside
