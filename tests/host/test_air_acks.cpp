// Acknowledgements and retries on the air, end to end: the operating system sends through the driver to an
// access point over a link that loses half of the frames. The chip sends each frame again, with the Retry
// bit, until the access point acknowledges it, so every frame reaches the distribution system once; after
// the access point is switched off nothing acknowledges and each frame is sent up to its limit and fails.
// Judged on what the distribution system took and on tshark's reading of the pcap (the Retry bit, the
// radiotap data retries and TX flags).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/registry_file.h"
#include "host/scenario.h"
#include "host/scenario_run.h"
#include "tests/support/tshark_oracle.h"

namespace test_air_acks {

constexpr const char* kScenario = R"([run]
seconds = 6

[[peer]]
kind = "ap"
name = "home"
ssid = "kx-home"
channel = 1

[[link]]
from = "adapter"
to = "home"
loss = 0.5

[[action]]
at = 1.0
do = "connect"
ssid = "kx-home"

[[action]]
at = 3.0
do = "send"
count = 30
size = 200
rate = 20

[[action]]
at = 4.8
do = "peer-off"
peer = "home"

[[action]]
at = 5.0
do = "send"
count = 2
size = 200
rate = 20
)";

// One data frame the adapter sent, as tshark read it.
struct Sent {
    std::string seq;
    bool retry = false;
    unsigned retries = 0;  // radiotap data retries
    unsigned txFlags = 0;  // radiotap TX flags
    double time = 0;
};

TEST(AirAcks, LostFramesAreSentAgainUntilAcknowledgedAndFailAfterTheirLimit) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string pcap = ::testing::TempDir() + "air_acks_" + std::to_string(getpid()) + ".pcap";
    kxhost::Scenario s;
    std::vector<std::string> errors;
    ASSERT_TRUE(kxhost::ParseScenario(kScenario, "acks.toml", &s, &errors)) << errors[0];
    s.pcap = pcap;
    kxhost::ScenarioOptions o;
    o.module = PENNOC_MODULE_PATH;
    std::FILE* out = std::tmpfile();
    const kxhost::ScenarioOutcome r = kxhost::RunScenario(s, o, out);
    std::fclose(out);
    ASSERT_FALSE(r.osActions.empty());
    EXPECT_TRUE(r.osActions[0].confirmed) << "the connection completed over the lossy link";

    // Every frame of the first send reached the distribution system once, intact, though half the
    // transmissions were lost.
    const auto& ds = r.dsSinks.at("home");
    EXPECT_GE(ds.size(), 30u);
    EXPECT_EQ(r.fromOs.duplicates, 0u);
    EXPECT_GE(r.fromOs.intact, 30u);

    // The adapter's data frames (not null frames) with a payload, per sequence number in order.
    const std::string fields = kxtest::RunCommand(
        "tshark -n -r " + pcap +
        " -Y 'wlan.fc.type == 2 && data.data && wlan.fc.tods == 1' -T fields -E separator=/t -e wlan.seq "
        "-e wlan.fc.retry -e radiotap.data_retries -e radiotap.txflags -e frame.time_relative 2>/dev/null");
    std::remove(pcap.c_str());
    std::vector<Sent> sent;
    std::istringstream in(fields);
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        Sent f;
        std::string retry, retries, flags, time;
        std::getline(l, f.seq, '\t');
        std::getline(l, retry, '\t');
        std::getline(l, retries, '\t');
        std::getline(l, flags, '\t');
        std::getline(l, time, '\t');
        f.retry = retry == "1" || retry == "True";
        f.retries = static_cast<unsigned>(std::stoul(retries.empty() ? "0" : retries));
        f.txFlags = static_cast<unsigned>(std::stoul(flags.empty() ? "0" : flags, nullptr, 0));
        f.time = std::stod(time);
        sent.push_back(f);
    }
    ASSERT_FALSE(sent.empty()) << fields;
    // Per sequence number: its transmissions are numbered 0, 1, 2, ... in the data-retries field, the first
    // without the Retry bit and every later one with it; each but the last is marked failed (no ACK).
    std::map<std::string, std::vector<Sent>> bySeq;
    std::vector<std::string> order;
    for (const Sent& f : sent) {
        if (bySeq[f.seq].empty()) order.push_back(f.seq);
        bySeq[f.seq].push_back(f);
    }
    unsigned retried = 0, acknowledged = 0, failed = 0;
    for (const std::string& seq : order) {
        const auto& tx = bySeq[seq];
        for (size_t k = 0; k < tx.size(); ++k) {
            SCOPED_TRACE("sequence " + seq + ", transmission " + std::to_string(k));
            EXPECT_EQ(tx[k].retries, k);
            EXPECT_EQ(tx[k].retry, k > 0);
            if (k + 1 < tx.size()) {
                EXPECT_EQ(tx[k].txFlags & 1u, 1u) << "not acknowledged, so sent again";
            }
            if (k > 0) {
                EXPECT_GT(tx[k].time, tx[k - 1].time) << "a retransmission follows the one before";
            }
        }
        if (tx.size() > 1) ++retried;
        if ((tx.back().txFlags & 1u) == 0) {
            ++acknowledged;
        } else {
            ++failed;
            EXPECT_EQ(tx.size(), 15u) << "a frame nobody acknowledges is sent up to its limit";
        }
    }
    EXPECT_GE(acknowledged, 30u);
    EXPECT_GE(retried, 5u) << "with half the transmissions lost, many frames needed a retry";
    EXPECT_GE(failed, 2u) << "the frames sent after the access point went away failed";
}

}  // namespace test_air_acks

namespace test_air_acks {

// The adapter's SoftAP beacons, with firmware beacons (BeaconType 1, the default) and software beacons
// (BeaconType 2): each beacon carries the TSF of the moment it leaves; firmware beacons leave at every TBTT,
// one beacon interval (100 TU) apart. Read by tshark: the timestamp field against the capture's own time of
// the frame.
TEST(AirBeacons, BeaconsCarryTheTsfAndFirmwareBeaconsComeAtEveryTbtt) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    for (const int type : {1, 2}) {
        SCOPED_TRACE("BeaconType " + std::to_string(type));
        const std::string pcap = ::testing::TempDir() + "air_beacons_" + std::to_string(getpid()) + ".pcap";
        const std::string text = "[run]\nseconds = 3\npcap = \"" + pcap +
                                 "\"\n[[action]]\nat = 0.5\ndo = \"start-ap\"\nssid = \"kx-tbtt\"\nchannel = 1\n";
        kxhost::Scenario s;
        std::vector<std::string> errors;
        ASSERT_TRUE(kxhost::ParseScenario(text, "beacons.toml", &s, &errors)) << errors[0];
        kxhost::ScenarioOptions o;
        o.module = PENNOC_MODULE_PATH;
        o.registry = kxhost::ParseRegistryText("BeaconType = " + std::to_string(type) + "\n");
        std::FILE* out = std::tmpfile();
        const kxhost::ScenarioOutcome r = kxhost::RunScenario(s, o, out);
        std::fclose(out);
        EXPECT_EQ(r.rc, 0);
        const std::string fields =
            kxtest::RunCommand("tshark -n -r " + pcap +
                               " -Y 'wlan.fc.type_subtype == 8 && wlan.ssid == \"kx-tbtt\"' -T fields -E separator=/t "
                               "-e wlan.fixed.timestamp -e radiotap.mactime 2>/dev/null");
        std::remove(pcap.c_str());
        std::vector<uint64_t> stamps;
        std::istringstream in(fields);
        for (std::string line; std::getline(in, line);) {
            std::istringstream l(line);
            std::string stamp, mactime;
            std::getline(l, stamp, '\t');
            std::getline(l, mactime, '\t');
            const uint64_t ts = std::stoull(stamp, nullptr, 0);
            EXPECT_EQ(ts, std::stoull(mactime)) << "the timestamp is the TSF when the beacon left";
            stamps.push_back(ts);
        }
        ASSERT_GE(stamps.size(), 20u) << fields;
        if (type != 1) continue;
        for (size_t k = 0; k < stamps.size(); ++k) {
            EXPECT_EQ(stamps[k] % 102400, 0u) << "beacon " << k << " at a TBTT";
            if (k > 0) {
                EXPECT_EQ(stamps[k] - stamps[k - 1], 102400u) << "beacon " << k << " one beacon period later";
            }
        }
    }
}

}  // namespace test_air_acks

namespace test_air_acks {

// host/scenarios/fade.toml: the link to the access point fades from -45 to -82 dBm and comes back while the
// operating system sends steady traffic. tshark reads the MCS of each data frame the adapter sent: the
// rate adaptation moves down as the signal falls and back up as it recovers, and every frame arrives.
TEST(AirFade, RateAdaptationFollowsAFadingLinkDownAndBackUp) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string path = std::string(KX_SCENARIO_DIR) + "/fade.toml";
    std::FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr) << path;
    std::string text;
    for (int ch; (ch = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(ch));
    std::fclose(f);
    kxhost::Scenario s;
    std::vector<std::string> errors;
    ASSERT_TRUE(kxhost::ParseScenario(text, "fade.toml", &s, &errors)) << errors[0];
    s.pcap = ::testing::TempDir() + "air_fade_" + std::to_string(getpid()) + ".pcap";
    kxhost::ScenarioOptions o;
    o.module = PENNOC_MODULE_PATH;
    std::FILE* out = std::tmpfile();
    const kxhost::ScenarioOutcome r = kxhost::RunScenario(s, o, out);
    std::fclose(out);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.fromOs.intact, 1750u) << "every frame arrived, retried where the link lost it";
    const std::string fields =
        kxtest::RunCommand("tshark -n -r " + s.pcap +
                           " -Y 'wlan.fc.type == 2 && wlan.fc.tods == 1 && data.data' -T fields -E separator=/t "
                           "-e frame.time_relative -e radiotap.mcs.index 2>/dev/null");
    std::remove(s.pcap.c_str());
    // The lowest and highest MCS per second of the scenario (the first data frame goes at 2 s).
    std::map<int, std::pair<int, int>> bySecond;
    double first = -1;
    std::istringstream in(fields);
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        std::string time, mcs;
        std::getline(l, time, '\t');
        std::getline(l, mcs, '\t');
        if (mcs.empty()) continue;
        if (first < 0) first = std::stod(time);
        const int second = static_cast<int>(2.0 + std::stod(time) - first);
        const int m = std::stoi(mcs);
        auto it = bySecond.emplace(second, std::make_pair(m, m)).first;
        it->second.first = std::min(it->second.first, m);
        it->second.second = std::max(it->second.second, m);
    }
    ASSERT_TRUE(bySecond.count(4) && bySecond.count(9) && bySecond.count(18)) << fields.substr(0, 400);
    EXPECT_EQ(bySecond[4].first, 7) << "a strong link: the top MCS";
    EXPECT_LE(bySecond[9].second, 4) << "at -82 dBm the rate has come down";
    EXPECT_GE(bySecond[18].second, 6) << "the recovered link: the rate is back up";
}

}  // namespace test_air_acks
