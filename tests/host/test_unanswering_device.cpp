// Devices that stop doing their part, under both drivers, judged by what the driver does not write: a device
// pulled from its port leaves the air (the capture holds no frame of its address after the pull, read by
// tshark), and a device whose control pipe answers nothing any more is given up, so that the operating
// system's disconnect and the halt end in bounded time with nothing left behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "host/scenario.h"
#include "host/scenario_run.h"
#include "tests/support/tshark_oracle.h"

namespace test_unanswering_device {

struct RunResult {
    kxhost::ScenarioOutcome outcome;
    std::string printed;
};

RunResult RunText(const std::string& text, const char* module) {
    kxhost::Scenario s;
    std::vector<std::string> errors;
    RunResult r;
    if (!kxhost::ParseScenario(text, "t.toml", &s, &errors)) {
        ADD_FAILURE() << errors[0];
        return r;
    }
    kxhost::ScenarioOptions o;
    o.module = module;
    std::FILE* out = std::tmpfile();
    r.outcome = kxhost::RunScenario(s, o, out);
    std::rewind(out);
    for (int ch; (ch = std::fgetc(out)) != EOF;) r.printed.push_back(static_cast<char>(ch));
    std::fclose(out);
    return r;
}

// The number after `head` in the report ("the halt took 571 ms": 571), -1 without one.
long NumberAfter(const std::string& printed, const std::string& head) {
    const size_t at = printed.find(head);
    return at == std::string::npos ? -1 : std::strtol(printed.c_str() + at + head.size(), nullptr, 10);
}

class UnansweringDevice : public ::testing::TestWithParam<const char*> {};

// The adapter's SoftAP with a station, its device pulled at 2 s: the halt is a surprise-removal halt, and
// on the air nothing more comes from the adapter's address (no beacon at its TBTTs) and nothing is
// acknowledged for it: the station's text sent at 3 s is tried again and again, never acknowledged, and
// counts as not delivered.
TEST_P(UnansweringDevice, APulledDeviceLeavesTheAir) {
    const std::string pcap = ::testing::TempDir() + "pulled_" + std::to_string(getpid()) + ".pcap";
    const std::string text = "[run]\nseconds = 5\npcap = \"" + pcap +
                             "\"\n[[peer]]\nkind = \"station\"\nname = \"phone\"\nchannel = 6\n"
                             "security = \"wpa2-psk\"\npassphrase = \"kx-softap-passphrase\"\n"
                             "[[action]]\nat = 0.5\ndo = \"start-ap\"\nssid = \"kx-softap\"\nchannel = 6\n"
                             "security = \"wpa2-psk\"\npassphrase = \"kx-softap-passphrase\"\n"
                             "[[action]]\nat = 1.0\ndo = \"station-connect\"\npeer = \"phone\"\nssid = \"kx-softap\"\n"
                             "[[action]]\nat = 2.0\ndo = \"remove\"\n"
                             "[[action]]\nat = 3.0\ndo = \"station-send\"\npeer = \"phone\"\nto = \"adapter\"\n"
                             "text = \"after the pull\"\n";
    const RunResult r = RunText(text, GetParam());
    EXPECT_EQ(r.outcome.rc, 1) << r.printed;
    EXPECT_NE(r.printed.find("station-send phone to adapter (line 25, at 3.000 s): not delivered"), std::string::npos)
        << r.printed;
    EXPECT_TRUE(r.outcome.surpriseRemoved);
    EXPECT_EQ(r.outcome.poolOutstanding, 0u);
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    // The capture's clock runs ahead of the report's by the offset the report names.
    const std::string offsetHead = "the report's 0 s is ";
    const size_t at = r.printed.find(offsetHead);
    ASSERT_NE(at, std::string::npos) << r.printed;
    const std::string pulledAt = std::to_string(2.0 + std::strtod(r.printed.c_str() + at + offsetHead.size(), nullptr));
    auto count = [&](const std::string& filter) {
        std::istringstream lines(
            kxtest::RunCommand("tshark -n -r " + pcap + " -Y '" + filter + "' -T fields -e frame.number 2>/dev/null"));
        size_t n = 0;
        for (std::string line; std::getline(lines, line);) n += line.empty() ? 0 : 1;
        return n;
    };
    const std::string adapter = "02:4b:58:44:18:00", phone = "02:4b:58:c0:00:01";
    EXPECT_GT(count("wlan.ta == " + adapter + " && frame.time_epoch < " + pulledAt), 10u) << "it beaconed before";
    EXPECT_EQ(count("wlan.ta == " + adapter + " && frame.time_epoch >= " + pulledAt), 0u)
        << "frames of the pulled adapter";
    EXPECT_GT(count("wlan.ta == " + phone + " && wlan.ra == " + adapter +
                    " && wlan.fc.retry == 1 && frame.time_epoch >= " + pulledAt),
              0u)
        << "the station's frame to the pulled adapter was never tried again";
    EXPECT_EQ(count("wlan.fc.type_subtype == 0x1d && wlan.ra == " + phone + " && frame.time_epoch >= " + pulledAt), 0u)
        << "acknowledgements for the pulled adapter";
    if (!HasFailure()) unlink(pcap.c_str());
}

// Connected, the control pipe stops answering at 2 s for good (the bulk pipes go on): every register access
// of the periodic work meets a time-out. The device is given up after a run of them, and the disconnect
// asked at 26 s and the halt are answered at once: the run keeps its stated length, the halt takes no longer
// than an ordinary one, and nothing is left allocated.
TEST_P(UnansweringDevice, AWedgedControlPipeIsGivenUp) {
    const std::string text =
        "[run]\nseconds = 28\n[[peer]]\nkind = \"ap\"\nname = \"home\"\nssid = \"kx-home\"\nchannel = 1\n"
        "security = \"wpa2-psk\"\npassphrase = \"kx-home-passphrase\"\n"
        "[[action]]\nat = 0.5\ndo = \"connect\"\nssid = \"kx-home\"\n"
        "[[action]]\nat = 2.0\ndo = \"usb-fault\"\nendpoint = 0\nfault = \"no-answer\"\ncount = 1000000\n"
        "[[action]]\nat = 26.0\ndo = \"disconnect\"\n";
    const RunResult r = RunText(text, GetParam());
    EXPECT_EQ(r.printed.find("past its stated"), std::string::npos) << r.printed;
    const long halt = NumberAfter(r.printed, "(the halt took ");
    EXPECT_GE(halt, 0) << r.printed;
    EXPECT_LT(halt, 1000) << r.printed;
    EXPECT_EQ(r.outcome.poolOutstanding, 0u);
    EXPECT_EQ(r.outcome.driverAllocs, r.outcome.driverFrees);
}

INSTANTIATE_TEST_SUITE_P(Drivers, UnansweringDevice, ::testing::Values(PENNOC_MODULE_PATH, OSTREL_MODULE_PATH),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.index == 0 ? "pennoc" : "ostrel");
                         });

}  // namespace test_unanswering_device
