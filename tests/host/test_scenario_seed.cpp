// The seed of a scenario run: it draws the peers' timing jitter (each beacon's backoff after its target
// time) and the losses of the lossy links, so that one seed gives the same run and the same capture and
// another seed another one; the default scenario passes whichever seed it runs with. Evidence: the pcap
// files of the air, read byte for byte and by tshark, and what the operating system side and the peers got.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/scenario.h"
#include "host/scenario_run.h"
#include "tests/support/tshark_oracle.h"

namespace test_scenario_seed {

std::string SeedPcap(uint64_t seed, int run) {
    return ::testing::TempDir() + "scenario_seed_" + std::to_string(seed) + "_" + std::to_string(run) + "_" +
           std::to_string(getpid()) + ".pcap";
}

kxhost::ScenarioOutcome RunDefault(uint64_t seed, const std::string& pcap) {
    kxhost::Scenario s;
    std::vector<std::string> errors;
    EXPECT_TRUE(kxhost::ParseScenario(kxhost::DefaultScenarioText(), "default", &s, &errors));
    kxhost::ScenarioOptions o;
    o.module = PENNOC_MODULE_PATH;
    o.seed = seed;
    if (!pcap.empty()) o.pcap = pcap;
    std::FILE* sink = std::fopen("/dev/null", "w");
    kxhost::ScenarioOutcome r = kxhost::RunScenario(s, o, sink);
    std::fclose(sink);
    return r;
}

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Per transmitter, the times (microseconds) of its beacons as tshark reads the capture.
std::map<std::string, std::vector<int64_t>> BeaconTimes(const std::string& pcap) {
    std::map<std::string, std::vector<int64_t>> out;
    std::istringstream in(kxtest::RunCommand("tshark -r " + pcap +
                                             " -Y 'wlan.fc.type_subtype == 8' -T fields -e wlan.ta "
                                             "-e frame.time_epoch 2>/dev/null"));
    std::string ta, t;
    while (in >> ta >> t) out[ta].push_back(static_cast<int64_t>(std::stod(t) * 1e6 + 0.5));
    return out;
}

TEST(ScenarioSeed, OneSeedIsOneCaptureAndAnotherSeedAnother) {
    ASSERT_TRUE(kxtest::HaveTshark());
    const std::string a1 = SeedPcap(3, 1), a2 = SeedPcap(3, 2), b = SeedPcap(4, 1);
    ASSERT_EQ(RunDefault(3, a1).rc, 0);
    ASSERT_EQ(RunDefault(3, a2).rc, 0);
    ASSERT_EQ(RunDefault(4, b).rc, 0);
    const std::string bytes = FileBytes(a1);
    ASSERT_FALSE(bytes.empty());
    EXPECT_TRUE(bytes == FileBytes(a2)) << "the same seed writes the same capture, byte for byte";

    const auto t3 = BeaconTimes(a1);
    const auto t4 = BeaconTimes(b);
    ASSERT_EQ(t3.size(), 3u) << "the three access points beacon";
    EXPECT_NE(t3, t4) << "another seed puts the beacons at other times";
    // Each beacon goes out within the jitter after its target time: the targets stay one beacon interval
    // (102.4 ms) apart, so no beacon strays more than the jitter (135 us) from its place in the series, give
    // or take the kernel's own lateness in running a timer (20 us at most without jitter). The places are
    // measured from the earliest beacon of the series. A beacon whose target finds the channel taken waits for
    // the exchange on the air (at most a frame at 1 Mb/s, a few milliseconds): a few of them do.
    for (const auto& [ta, times] : t3) {
        ASSERT_GE(times.size(), 50u) << ta;
        int64_t base = times[0];
        for (size_t i = 1; i < times.size(); ++i) base = std::min(base, times[i] - static_cast<int64_t>(i) * 102400);
        bool late = false;
        size_t deferred = 0;
        for (size_t i = 0; i < times.size(); ++i) {
            const int64_t lateness = times[i] - base - static_cast<int64_t>(i) * 102400;
            EXPECT_GE(lateness, 0) << ta << " beacon " << i;
            EXPECT_LE(lateness, 135 + 25 + 5000) << ta << " beacon " << i;
            if (lateness > 135 + 25) ++deferred;
            late = late || lateness != 0;
        }
        EXPECT_LE(deferred, times.size() / 10) << ta << ": most beacons find the channel free";
        EXPECT_TRUE(late) << ta << ": the beacons are jittered";
    }
    std::remove(a1.c_str());
    std::remove(a2.c_str());
    std::remove(b.c_str());
}

TEST(ScenarioSeed, TheDefaultScenarioPassesWithSeveralSeeds) {
    for (uint64_t seed : {1u, 2u, 5u, 17u, 1234u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const kxhost::ScenarioOutcome r = RunDefault(seed, "");
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.driverAllocs, r.driverFrees);
        ASSERT_EQ(r.osActions.size(), 3u);
        EXPECT_TRUE(r.osActions[0].confirmed) << "the scan was confirmed";
        EXPECT_NE(std::find(r.osActions[0].networks.begin(), r.osActions[0].networks.end(), "kx-home@1"),
                  r.osActions[0].networks.end());
        EXPECT_TRUE(r.osActions[1].confirmed) << "the connection completed";
        EXPECT_EQ(r.fromOs.sent, 30u);
        EXPECT_EQ(r.fromOs.intact, r.fromOs.sent);
        EXPECT_EQ(r.toOs.intact, r.toOs.sent);
        EXPECT_EQ(r.toOs.lost, 0u);
    }
}

}  // namespace test_scenario_seed
