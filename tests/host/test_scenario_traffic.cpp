// Test traffic in scenarios: the send, ap-send and disconnect actions and the access point's echo. The
// parser takes the good lines and refuses the bad ones with their line and reason. A run against an open
// access point carries data both ways and is judged on what the far ends took: the access point's
// distribution-system sink, a client station's received MSDUs (through tshark), the data frames the
// operating system was indicated, and tshark's reading of the pcap (the data frames in both directions
// with their payloads, the adapter's deauthentication after the disconnect).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/scenario.h"
#include "host/scenario_run.h"
#include "host/scenario_shared.h"
#include "host/traffic.h"
#include "tests/support/air_evidence.h"
#include "tests/support/tshark_oracle.h"

namespace test_scenario_traffic {

std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "scenario_traffic_" + name + "_" + std::to_string(getpid());
}

kxhost::ScenarioOptions Options() {
    kxhost::ScenarioOptions o;
    o.module = PENNOC_MODULE_PATH;
    return o;
}

// Runs a scenario; what it printed goes to *printed.
kxhost::ScenarioOutcome RunPrinted(const kxhost::Scenario& s, const kxhost::ScenarioOptions& o, std::string* printed) {
    std::FILE* out = std::tmpfile();
    const kxhost::ScenarioOutcome r = kxhost::RunScenario(s, o, out);
    std::rewind(out);
    for (int ch; (ch = std::fgetc(out)) != EOF;) printed->push_back(static_cast<char>(ch));
    std::fclose(out);
    return r;
}

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return b;
}

// A payload is one of the frames of test traffic, unchanged: its tag names a frame and every byte is the one
// that frame carries.
bool IntactPayload(const std::vector<uint8_t>& p, size_t size, kxhost::TrafficTag* tag) {
    const auto t = kxhost::ReadTrafficPayload(p.data(), p.size());
    if (!t) return false;
    *tag = *t;
    return p == kxhost::TrafficPayload(t->stream, t->sequence, size);
}

constexpr const char* kRun = "[run]\nseconds = 10\n";
constexpr const char* kPeers = R"(
[[peer]]
kind = "ap"
name = "home"
ssid = "kx-home"
channel = 1
echo = true

[[peer]]
kind = "station"
name = "phone"
channel = 1
)";

TEST(ScenarioTraffic, SendApSendDisconnectAndEchoAreParsed) {
    const struct {
        const char* action;
        const char* what;
        const char* target;
        uint32_t count, size;
        double rate;
    } cases[] = {
        {"do = \"send\"\n", "send", "ds", 1, 100, 10},
        {"do = \"send\"\nto = \"phone\"\ncount = 5\nsize = 12\nrate = 2.5\n", "send", "phone", 5, 12, 2.5},
        {"do = \"send\"\nto = \"02:11:22:33:44:55\"\nsize = 1500\n", "send", "02:11:22:33:44:55", 1, 1500, 10},
        {"do = \"ap-send\"\npeer = \"home\"\ncount = 30\nsize = 300\nrate = 100\n", "ap-send", "adapter", 30, 300, 100},
        {"do = \"disconnect\"\n", "disconnect", "", 1, 100, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        kxhost::Scenario s;
        std::vector<std::string> errors;
        ASSERT_TRUE(kxhost::ParseScenario(std::string(kRun) + kPeers + "[[action]]\nat = 1\n" + c.action, "t.toml", &s,
                                          &errors))
            << errors[0];
        ASSERT_EQ(s.actions.size(), 1u);
        const kxhost::ScenarioAction& a = s.actions[0];
        EXPECT_EQ(a.what, c.what);
        EXPECT_EQ(a.target, c.target);
        EXPECT_EQ(a.count, c.count);
        EXPECT_EQ(a.size, c.size);
        EXPECT_EQ(a.rate, c.rate);
        EXPECT_TRUE(s.peers[0].echo);
        EXPECT_FALSE(s.peers[1].echo);
    }
}

// A payload is "KXTD", the stream (big-endian, two zero bytes after it), the sequence (big-endian), then the
// pattern byte x ^ (x >> 13) (its low byte) with x = sequence 2654435761 + stream 97 + place 40503 (32 bits): the
// bytes on the air of every scenario depend on it. Sizes around the 16-byte steps of its writer, and the
// shortest (the header alone) and longest payloads.
TEST(ScenarioTraffic, PayloadsCarryTheirHeaderAndPattern) {
    for (const size_t size : {size_t{12}, size_t{13}, size_t{27}, size_t{28}, size_t{29}, size_t{100}, size_t{1499},
                              kxhost::kTrafficMaxSize}) {
        for (const auto& [stream, sequence] : {std::pair<uint16_t, uint32_t>{0, 0}, {7, 3}, {0xFFFF, 0xFFFFFFFFu}}) {
            const std::vector<uint8_t> p = kxhost::TrafficPayload(stream, sequence, size);
            ASSERT_EQ(p.size(), size);
            const std::vector<uint8_t> head = {'K',
                                               'X',
                                               'T',
                                               'D',
                                               static_cast<uint8_t>(stream >> 8),
                                               static_cast<uint8_t>(stream),
                                               0,
                                               0,
                                               static_cast<uint8_t>(sequence >> 24),
                                               static_cast<uint8_t>(sequence >> 16),
                                               static_cast<uint8_t>(sequence >> 8),
                                               static_cast<uint8_t>(sequence)};
            EXPECT_TRUE(std::equal(head.begin(), head.end(), p.begin())) << size;
            for (size_t i = head.size(); i < size; ++i) {
                const uint32_t x = sequence * 2654435761u + stream * 97u + static_cast<uint32_t>(i) * 40503u;
                ASSERT_EQ(p[i], static_cast<uint8_t>(x ^ (x >> 13))) << "size " << size << ", byte " << i;
            }
        }
    }
}

// A payload is checked against the one its tag names without a copy: the same bytes pass, a byte changed
// anywhere (header, first or last pattern byte), a length one off, or another sequence's pattern are refused.
TEST(TrafficPayloadCheck, OnlyTheSameBytesPass) {
    const struct {
        const char* name;
        size_t size;      // asked of the payload made
        int change;       // byte changed (-1 none; past the end: the last)
        int lengthDelta;  // bytes added or taken at the end
        uint32_t sequence;
        bool passes;
    } cases[] = {
        {"the same 1,500 bytes", 1500, -1, 0, 9, true},
        {"the same 100 bytes", 100, -1, 0, 9, true},
        {"the header alone", 12, -1, 0, 9, true},
        {"a stream byte of the header changed", 1500, 5, 0, 9, false},
        {"the first pattern byte changed", 1500, 12, 0, 9, false},
        {"a middle byte changed", 1500, 777, 0, 9, false},
        {"the last byte changed", 1500, 100000, 0, 9, false},
        {"one byte short", 1500, -1, -1, 9, false},
        {"one byte long", 100, -1, 1, 9, false},
        {"another sequence's pattern", 1500, -1, 0, 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> p = kxhost::TrafficPayload(3, c.sequence, c.size);
        if (c.change >= 0) p[std::min<size_t>(static_cast<size_t>(c.change), p.size() - 1)] ^= 0x01;
        if (c.lengthDelta < 0) p.pop_back();
        if (c.lengthDelta > 0) p.push_back(0);
        EXPECT_EQ(kxhost::IsTrafficPayload(p.data(), p.size(), 3, 9, c.size), c.passes);
    }
    // Sizes outside the bounds are taken at the bound, as the payload is made.
    const std::vector<uint8_t> full = kxhost::TrafficPayload(3, 9, 1500);
    EXPECT_TRUE(kxhost::IsTrafficPayload(full.data(), full.size(), 3, 9, 9000));
    EXPECT_FALSE(kxhost::IsTrafficPayload(nullptr, 0, 3, 9, 12));
}

// The ledger keeps running totals and a window of frames: past the window every figure still counts every
// frame (a frame never received stays lost, duplicates and latency count), and only a copy of a frame that
// left the window (a frame never received leaves it after the outstanding bound) is no longer matched.
TEST(TrafficLedgerWindow, TotalsCountEveryFrameAndOnlyTheWindowIsMatched) {
    using kxhost::TrafficDirection;
    kxhost::TrafficLedger ledger;
    const uint32_t n = static_cast<uint32_t>(kxhost::kTrafficLedgerOutstandingWindow) + 10;
    for (uint32_t k = 0; k < n; ++k) {
        ledger.Sent(TrafficDirection::ToOs, {7, k}, 100, 1000 * k);
        if (k == 3) continue;  // lost
        std::vector<uint8_t> payload = kxhost::TrafficPayload(7, k, 100);
        if (k == 4) payload.back() ^= 1;  // damaged
        ledger.Received(TrafficDirection::ToOs, payload, 1000 * k + (k == 5 ? 500 : 20), 1);
    }
    ledger.Received(TrafficDirection::ToOs, kxhost::TrafficPayload(7, n - 1, 100), 1000 * n, 1);  // a duplicate
    ledger.Received(TrafficDirection::ToOs, kxhost::TrafficPayload(7, 3, 100), 1000 * n, 1);      // too late
    EXPECT_EQ(ledger.SizeOf(TrafficDirection::ToOs, {7, n - 1}), 100u);
    EXPECT_EQ(ledger.SizeOf(TrafficDirection::ToOs, {7, 3}), 0u) << "out of the window";
    const kxhost::TrafficFigures f = ledger.Figures(TrafficDirection::ToOs);
    EXPECT_EQ(f.sent, n);
    EXPECT_EQ(f.sentBytes, 100u * n);
    EXPECT_EQ(f.received, n - 1);
    EXPECT_EQ(f.intact, n - 2);
    EXPECT_EQ(f.lost, 1u);
    EXPECT_EQ(f.duplicates, 1u);
    EXPECT_EQ(f.unknown, 1u);
    EXPECT_DOUBLE_EQ(f.latencyMaxMs, 500 / 1e4);
    EXPECT_NEAR(f.latencyMeanMs, (20.0 * (n - 2) + 500) / (n - 1) / 1e4, 1e-12);
    EXPECT_EQ(ledger.Figures(TrafficDirection::FromOs).sent, 0u);
}

// A frame to a group address is taken once by each receiver: a second receiver's copy is a reception of its own,
// not a duplicate, and a damaged one is counted as such; a second copy at the same receiver is a duplicate.
TEST(TrafficLedger, EachReceiverTakesAFrameOnceAndOnlyItsOwnSecondCopyIsADuplicate) {
    using kxhost::TrafficDirection;
    kxhost::TrafficLedger ledger;
    for (uint32_t k = 0; k < 3; ++k) {
        ledger.Sent(TrafficDirection::FromOs, {1, k}, 100, 10 * k);
        for (uint64_t receiver : {0xA1u, 0xB2u}) {
            std::vector<uint8_t> payload = kxhost::TrafficPayload(1, k, 100);
            if (k == 2 && receiver == 0xB2u) payload.back() ^= 1;  // damaged on its way to the second
            ledger.Received(TrafficDirection::FromOs, payload, 10 * k + 5, receiver);
        }
    }
    kxhost::TrafficFigures f = ledger.Figures(TrafficDirection::FromOs);
    EXPECT_EQ(f.received, 3u);
    EXPECT_EQ(f.intact, 3u);
    EXPECT_EQ(f.duplicates, 0u);
    EXPECT_EQ(f.receptions, 6u);
    EXPECT_EQ(f.receptionsIntact, 5u);
    EXPECT_EQ(f.receivers, 2u);
    ledger.Received(TrafficDirection::FromOs, kxhost::TrafficPayload(1, 1, 100), 40, 0xB2u);
    f = ledger.Figures(TrafficDirection::FromOs);
    EXPECT_EQ(f.duplicates, 1u);
    EXPECT_EQ(f.receptions, 6u);
}

// Frames whose send the driver completed with a failure never went on the air: they count as failed, not lost;
// a frame neither received nor refused is still lost.
TEST(TrafficLedger, FramesTheDriverRefusedAreFailedNotLost) {
    using kxhost::TrafficDirection;
    const struct {
        uint32_t sent, received, refused;
        uint64_t lost;
    } cases[] = {{5, 2, 2, 1}, {5, 2, 3, 0}, {3, 0, 3, 0}, {3, 0, 0, 3}, {4, 4, 0, 0}};
    for (const auto& c : cases) {
        kxhost::TrafficLedger ledger;
        for (uint32_t k = 0; k < c.sent; ++k) ledger.Sent(TrafficDirection::FromOs, {2, k}, 100, k);
        for (uint32_t k = 0; k < c.received; ++k)
            ledger.Received(TrafficDirection::FromOs, kxhost::TrafficPayload(2, k, 100), 10 + k, 1);
        for (uint32_t k = 0; k < c.refused; ++k) ledger.SendFailed(TrafficDirection::FromOs);
        const kxhost::TrafficFigures f = ledger.Figures(TrafficDirection::FromOs);
        EXPECT_EQ(f.lost, c.lost) << c.sent << " sent, " << c.received << " received, " << c.refused << " refused";
        EXPECT_EQ(f.sendFailed, c.refused);
        EXPECT_EQ(f.received, c.received);
    }
}

// A burst larger than the window, all on its way at once, is still matched as it arrives (up to the outstanding
// bound); the records of frames received leave with the window.
TEST(TrafficLedgerWindow, FramesOnTheirWayKeepTheirRecordsBeyondTheWindow) {
    using kxhost::TrafficDirection;
    const uint32_t w = static_cast<uint32_t>(kxhost::kTrafficLedgerWindow);
    kxhost::TrafficLedger burst;
    for (uint32_t k = 0; k < w + 100; ++k) burst.Sent(TrafficDirection::FromOs, {1, k}, 100, k);
    for (uint32_t k = 0; k < w + 100; ++k)
        burst.Received(TrafficDirection::FromOs, kxhost::TrafficPayload(1, k, 100), w + 100 + k, 1);
    kxhost::TrafficFigures f = burst.Figures(TrafficDirection::FromOs);
    EXPECT_EQ(f.intact, w + 100);
    EXPECT_EQ(f.unknown, 0u);
    EXPECT_EQ(f.lost, 0u);

    kxhost::TrafficLedger settled;
    for (uint32_t k = 0; k < w + 1; ++k) {
        settled.Sent(TrafficDirection::FromOs, {1, k}, 100, k);
        settled.Received(TrafficDirection::FromOs, kxhost::TrafficPayload(1, k, 100), k, 1);
    }
    EXPECT_EQ(settled.SizeOf(TrafficDirection::FromOs, {1, 0}), 0u) << "a received frame beyond the window";
    EXPECT_EQ(settled.SizeOf(TrafficDirection::FromOs, {1, 1}), 100u);
}

TEST(ScenarioTraffic, BadTrafficLinesAreRefusedWithTheLineAndTheReason) {
    const struct {
        const char* action;  // after "[[action]]\nat = 1\n" (the table on line 15)
        const char* expected;
    } cases[] = {
        {"do = \"send\"\nto = \"home\"\n", "t.toml:18: 'to' = \"home\" is a peer of kind ap"},
        {"do = \"send\"\nto = \"ff:ff:ff:ff:ff:ff\"\n", "t.toml:18: 'to' = \"ff:ff:ff:ff:ff:ff\" is neither"},
        {"do = \"send\"\nto = \"nobody\"\n", "t.toml:18: 'to' = \"nobody\" is neither"},
        {"do = \"send\"\nsize = 11\n", "t.toml:18: 'size' = 11 is outside 12..1500"},
        {"do = \"send\"\nsize = 1501\n", "t.toml:18: 'size' = 1501 is outside"},
        {"do = \"send\"\nrate = 0\n", "t.toml:18: 'rate' = 0 is outside"},
        {"do = \"send\"\ncount = 0\n", "t.toml:18: 'count' = 0 is outside"},
        {"do = \"send\"\ncount = 20\nrate = 2\n", "t.toml:15: the last of 20 frames at 2 per second goes at 10.5 s"},
        {"do = \"send\"\npeer = \"home\"\n", "t.toml:18: action 'send' names no peer"},
        {"do = \"ap-send\"\n", "t.toml:15: missing 'peer'"},
        {"do = \"ap-send\"\npeer = \"phone\"\n",
         "t.toml:15: action 'ap-send' does not apply to a peer of kind station"},
        {"do = \"ap-send\"\npeer = \"home\"\nto = \"phone\"\n",
         "t.toml:19: 'to' = \"phone\" is not one of adapter, broadcast"},
        {"do = \"ap-send\"\npeer = \"home\"\nrate = \"fast\"\n", "t.toml:19: 'rate' must be a number"},
        {"do = \"disconnect\"\npeer = \"home\"\n", "t.toml:18: action 'disconnect' names no peer"},
        {"do = \"disconnect\"\nstate = \"D3\"\n", "t.toml:18: action 'disconnect' takes no 'state'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        kxhost::Scenario s;
        std::vector<std::string> errors;
        EXPECT_FALSE(kxhost::ParseScenario(std::string(kRun) + kPeers + "[[action]]\nat = 1\n" + c.action, "t.toml", &s,
                                           &errors));
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors[0].find(c.expected), std::string::npos) << errors[0];
    }
    const struct {
        const char* text;
        const char* expected;
    } peers[] = {
        {"[[peer]]\nkind = \"station\"\nname = \"s\"\nchannel = 1\necho = true\n",
         "t.toml:5: 'echo' is for access points"},
        {"[[peer]]\nkind = \"ap\"\nname = \"a\"\nssid = \"x\"\nchannel = 1\necho = 1\n",
         "t.toml:6: 'echo' must be true or false"},
    };
    for (const auto& c : peers) {
        kxhost::Scenario s;
        std::vector<std::string> errors;
        EXPECT_FALSE(kxhost::ParseScenario(c.text, "t.toml", &s, &errors));
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors[0].find(c.expected), std::string::npos) << errors[0];
    }
}

// One data frame of the test EtherType on the air, as tshark dissected it.
struct AirData {
    double time = 0;
    std::string ds, sa, da;
    std::vector<uint8_t> payload;
};

class OpenNetworkTraffic : public ::testing::Test {
  protected:
    void SetUp() override {
        pcap_ = TempPath("open") + ".pcap";
        const std::string text = std::string(kRun) + "pcap = \"" + pcap_ + "\"\n" + kPeers + R"(

[[action]]
at = 0.5
do = "station-connect"
peer = "phone"
ssid = "kx-home"

[[action]]
at = 1.0
do = "connect"
ssid = "kx-home"

[[action]]
at = 3.0
do = "send"
count = 10
size = 200
rate = 20

[[action]]
at = 3.0
do = "send"
to = "phone"
count = 5
size = 64
rate = 10

[[action]]
at = 3.0
do = "ap-send"
peer = "home"
count = 10
size = 300
rate = 20

[[action]]
at = 5.0
do = "disconnect"

[[action]]
at = 5.5
do = "send"
count = 2
)";
        std::vector<std::string> errors;
        ASSERT_TRUE(kxhost::ParseScenario(text, "open.toml", &scenario_, &errors)) << errors[0];
        outcome_ = RunPrinted(scenario_, Options(), &printed_);
    }
    void TearDown() override {
        if (std::getenv("KX_KEEP_PCAP") == nullptr) std::remove(pcap_.c_str());
    }
    // The data frames of the test EtherType on the air, and the deauthentication frames (type 0x000c).
    std::vector<AirData> Air(const std::string& filter) const {
        const std::string fields = kxtest::RunCommand(
            "tshark -n -r " + pcap_ + " -Y '" + filter +
            "' -T fields -E separator=/t -e frame.time_relative -e wlan.fc.ds -e wlan.sa -e wlan.da -e data.data"
            " 2>/dev/null");
        std::vector<AirData> frames;
        std::istringstream in(fields);
        for (std::string line; std::getline(in, line);) {
            std::istringstream l(line);
            AirData f;
            std::string time, data;
            std::getline(l, time, '\t');
            std::getline(l, f.ds, '\t');
            std::getline(l, f.sa, '\t');
            std::getline(l, f.da, '\t');
            std::getline(l, data, '\t');
            f.time = std::stod(time);
            f.payload = FromHex(data);
            frames.push_back(f);
        }
        return frames;
    }

    std::string pcap_;
    kxhost::Scenario scenario_;
    kxhost::ScenarioOutcome outcome_;
    std::string printed_;
};

TEST_F(OpenNetworkTraffic, DataGoesBothWaysIntactAndTheDisconnectReachesTheAirAndTheOs) {
    // The two frames asked after the disconnect are held back: the run says so and fails for them alone (the
    // send with no network, the direction's count, the step's count).
    EXPECT_EQ(outcome_.failures, (std::vector<std::string>{
                                     "send to ds: no network to send on",
                                     "traffic OS -> air: of 15 frames 2 not sent (no connection)",
                                     "send at 5.500 s (adapter to ds): 0 of its 2 frames arrived whole: 2 not sent "
                                     "(no connection)",
                                 }))
        << printed_;
    ASSERT_EQ(outcome_.rc, 1) << printed_;
    EXPECT_EQ(outcome_.driverAllocs, outcome_.driverFrees);
    EXPECT_EQ(outcome_.poolOutstanding, 0u);
    ASSERT_EQ(outcome_.osActions.size(), 2u) << printed_;
    EXPECT_TRUE(outcome_.osActions[0].confirmed) << "the connection completed";

    // The streams of the actions: 3 the OS's to the distribution system, 4 to the phone, 5 the access point's.
    // What the distribution system took: the OS's ten frames, each once and intact.
    std::map<uint32_t, int> toDs;
    for (const kxpeer::Msdu& m : outcome_.dsSinks["home"]) {
        const auto payload = kxhost::TrafficPayloadOfMsdu(m.payload);
        if (!payload) continue;
        kxhost::TrafficTag tag;
        ASSERT_TRUE(IntactPayload(*payload, 200, &tag));
        EXPECT_EQ(tag.stream, 3);
        ++toDs[tag.sequence];
    }
    EXPECT_EQ(toDs.size(), 10u);
    for (const auto& [sequence, copies] : toDs) EXPECT_EQ(copies, 1) << sequence;
    // What the operating system was indicated: the access point's ten frames and the echo of its own ten.
    std::map<uint16_t, std::map<uint32_t, int>> toOs;
    for (const auto& p : outcome_.osReceivedTraffic) {
        kxhost::TrafficTag tag;
        const auto t = kxhost::ReadTrafficPayload(p.data(), p.size());
        ASSERT_TRUE(t);
        ASSERT_TRUE(IntactPayload(p, t->stream == 5 ? 300 : 200, &tag)) << "stream " << t->stream;
        ++toOs[tag.stream][tag.sequence];
    }
    EXPECT_EQ(toOs[3].size(), 10u) << "the echo of the OS's frames";
    EXPECT_EQ(toOs[5].size(), 10u) << "the access point's own frames";
    // The report agrees with the ends: nothing lost either way, every frame intact, the two sent after the
    // disconnect held back by the stack.
    EXPECT_EQ(outcome_.fromOs.sent, 15u);
    EXPECT_EQ(outcome_.fromOs.received, outcome_.fromOs.sent);
    EXPECT_EQ(outcome_.fromOs.intact, outcome_.fromOs.received);
    EXPECT_EQ(outcome_.fromOs.notSent, 2u);
    EXPECT_EQ(outcome_.toOs.sent, 20u);
    EXPECT_EQ(outcome_.toOs.intact, outcome_.toOs.sent);
    EXPECT_GE(outcome_.toOs.latencyMaxMs, outcome_.toOs.latencyMeanMs);
    for (const char* line :
         {"traffic OS -> air: 15 frames (2320 bytes) sent, 15 received (2320 bytes, 15 intact), 0 lost",
          "traffic air -> OS: 20 frames (5000 bytes) sent, 20 received (5000 bytes, 20 intact), 0 lost",
          "2 not sent (no connection)"})
        EXPECT_NE(printed_.find(line), std::string::npos) << line << "\n" << printed_;

    // The disconnect: answered, and the operating system told of the disassociation (by the OS, 7).
    const kxhost::OsActionOutcome& d = outcome_.osActions[1];
    EXPECT_EQ(d.what, "disconnect");
    EXPECT_EQ(d.status, 0u);
    EXPECT_TRUE(d.confirmed);
    EXPECT_EQ(d.reason, 7u);

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    // On the air: the adapter's frames to the distribution system and to the phone, the access point's to the
    // adapter and to the phone, every payload intact; the adapter's deauthentication after them, and no data
    // of the adapter after it.
    const std::string adapter = "02:4b:58:44:18:00", ap = "02:4b:58:a0:00:01", phone = "02:4b:58:c0:00:02";
    std::map<std::string, int> seen;  // "ds sa>da" per intact frame
    double lastAdapterData = 0;
    for (const AirData& f : Air("llc.type == 0x88b5")) {
        kxhost::TrafficTag tag;
        const auto t = kxhost::ReadTrafficPayload(f.payload.data(), f.payload.size());
        ASSERT_TRUE(t);
        const size_t size = t->stream == 5 ? 300 : t->stream == 4 ? 64 : 200;
        EXPECT_TRUE(IntactPayload(f.payload, size, &tag)) << f.sa << " > " << f.da;
        const std::string who = f.ds == "0x01" && f.sa == adapter ? "adapter"
                                : f.da == adapter                 ? "to adapter"
                                : f.da == phone                   ? "to phone"
                                                                  : f.da;
        ++seen[f.ds + " " + who];
        if (who == "adapter") lastAdapterData = f.time;
    }
    EXPECT_EQ(seen["0x01 adapter"], 15) << "to-DS frames of the adapter";
    EXPECT_EQ(seen["0x02 to adapter"], 20) << "from-DS frames to the adapter";
    EXPECT_EQ(seen["0x02 to phone"], 5) << "the access point relays the adapter's frames to the phone";
    const auto deauth = Air("wlan.fc.type_subtype == 0x000c && wlan.sa == " + adapter + " && wlan.da == " + ap);
    ASSERT_EQ(deauth.size(), 1u) << "the adapter deauthenticates when the OS disconnects";
    EXPECT_GT(deauth[0].time, lastAdapterData);
}

}  // namespace test_scenario_traffic

namespace test_scenario_traffic {

// wlansim's own run: the default scenario connects to the WPA2-PSK network kx-home, exchanges data both
// ways and disconnects. The ends took every frame intact; tshark, given only the passphrase and the SSID,
// decrypts every data frame of the test traffic on the air to the payload sent, and none is in the clear.
TEST(DefaultScenario, ConnectsWithWpa2AndCarriesProtectedDataBothWays) {
    const std::string pcap = TempPath("default") + ".pcap";
    kxhost::Scenario s;
    std::vector<std::string> errors;
    ASSERT_TRUE(kxhost::ParseScenario(kxhost::DefaultScenarioText(), "default", &s, &errors)) << errors[0];
    kxhost::ScenarioOptions o = Options();
    o.pcap = pcap;
    std::string printed;
    const kxhost::ScenarioOutcome r = RunPrinted(s, o, &printed);
    ASSERT_EQ(r.rc, 0) << printed;
    EXPECT_EQ(r.poolOutstanding, 0u);
    std::vector<std::string> done;
    for (const auto& a : r.osActions) done.push_back(a.what + (a.confirmed ? " confirmed" : ""));
    EXPECT_EQ(done, (std::vector<std::string>{"scan confirmed", "connect confirmed", "disconnect confirmed"}))
        << printed;
    // The ends: the access point's distribution system took the OS's 30 frames intact; the OS was indicated
    // the access point's 30 and the echo of its own 30, intact.
    size_t intoDs = 0;
    for (const kxpeer::Msdu& m : r.dsSinks.at("home")) {
        const auto payload = kxhost::TrafficPayloadOfMsdu(m.payload);
        kxhost::TrafficTag tag;
        if (payload && IntactPayload(*payload, 200, &tag)) ++intoDs;
    }
    EXPECT_EQ(intoDs, 30u) << printed;
    size_t toOs = 0;
    for (const auto& p : r.osReceivedTraffic) {
        kxhost::TrafficTag tag;
        const auto t = kxhost::ReadTrafficPayload(p.data(), p.size());
        if (t && IntactPayload(p, t->stream == 4 ? 300 : 200, &tag)) ++toOs;
    }
    EXPECT_EQ(toOs, 60u) << printed;
    EXPECT_EQ(r.fromOs.intact, r.fromOs.sent);
    EXPECT_EQ(r.toOs.intact, r.toOs.sent);

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    // Without the passphrase no test payload is readable on the air: every one of them is protected.
    const std::string clear =
        kxtest::RunCommand("tshark -n -r " + pcap + " -Y 'llc.type == 0x88b5' -T fields -e frame.number 2>/dev/null");
    EXPECT_EQ(clear, "") << "test traffic in the clear";
    // With it, tshark derives the keys from the handshake it saw and every frame decrypts to its payload.
    const std::string fields = kxtest::RunCommand(
        "tshark -n -r " + pcap +
        " -o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wpa-pwd\",\"kx-default-passphrase:kx-home\"'"
        " -Y 'llc.type == 0x88b5' -T fields -E separator=/t -e wlan.fc.ds -e wlan.fc.protected -e data.data"
        " 2>/dev/null");
    std::map<std::string, size_t> intact;
    std::istringstream in(fields);
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        std::string ds, prot, data;
        std::getline(l, ds, '\t');
        std::getline(l, prot, '\t');
        std::getline(l, data, '\t');
        EXPECT_TRUE(prot == "1" || prot == "True") << line.substr(0, 40);
        const std::vector<uint8_t> payload = FromHex(data);
        kxhost::TrafficTag tag;
        const auto t = kxhost::ReadTrafficPayload(payload.data(), payload.size());
        if (t && IntactPayload(payload, t->stream == 4 ? 300 : 200, &tag)) ++intact[ds];
    }
    EXPECT_EQ(intact["0x01"], 30u) << "the adapter's frames to the distribution system";
    EXPECT_EQ(intact["0x02"], 60u) << "the access point's frames and echoes to the adapter";
    if (std::getenv("KX_KEEP_PCAP") == nullptr) std::remove(pcap.c_str());
}

}  // namespace test_scenario_traffic

namespace test_scenario_traffic {

// A group rekey in the middle of a WPA2-PSK connection carrying data both ways: the operating system's
// supplicant, kept with the connection, answers the access point's group handshake and sets the new group
// key; the traffic before and after it arrives intact at both ends, and tshark, from the passphrase and SSID
// alone, sees the 4-way and the group handshake, decrypts every data frame (those after the rekey too) to
// its payload, and finds no reused packet number.
TEST(ScenarioRekey, DataFlowsOnAfterTheAccessPointRekeysTheGroup) {
    const std::string pcap = TempPath("rekey") + ".pcap";
    const std::string text = "[run]\nseconds = 8\npcap = \"" + pcap + R"("

[[peer]]
kind = "ap"
name = "home"
ssid = "kx-home"
channel = 1
security = "wpa2-psk"
passphrase = "kx-rekey-passphrase"
echo = true

[[action]]
at = 1.0
do = "connect"
ssid = "kx-home"

[[action]]
at = 3.0
do = "send"
count = 30
size = 200
rate = 10

[[action]]
at = 3.0
do = "ap-send"
peer = "home"
count = 30
size = 300
rate = 10

[[action]]
at = 4.5
do = "rekey"
peer = "home"
)";
    kxhost::Scenario s;
    std::vector<std::string> errors;
    ASSERT_TRUE(kxhost::ParseScenario(text, "rekey.toml", &s, &errors)) << errors[0];
    std::string printed;
    const kxhost::ScenarioOutcome r = RunPrinted(s, Options(), &printed);
    ASSERT_EQ(r.rc, 0) << printed;
    ASSERT_EQ(r.osActions.size(), 1u) << printed;
    EXPECT_TRUE(r.osActions[0].confirmed) << printed;

    // The access point rekeyed and its handshake with the adapter finished; the OS set the new key.
    const std::string adapter = "02:4b:58:44:18:00", ap = "02:4b:58:a0:00:01";
    const auto rekeyed = std::find(r.peerEvents.begin(), r.peerEvents.end(), "home: group rekey, key id 2");
    ASSERT_NE(rekeyed, r.peerEvents.end()) << printed;
    EXPECT_TRUE(std::find(rekeyed, r.peerEvents.end(), "home: group key handshake done " + adapter) !=
                r.peerEvents.end())
        << "no group handshake done after the rekey\n"
        << printed;
    EXPECT_NE(printed.find("the OS's supplicant: group key 2 set: answered 0x00000000"), std::string::npos) << printed;
    // Both ways, every frame arrived intact: the OS's 30 into the distribution system; the access point's 30
    // and the echo of the OS's 30 to the OS.
    EXPECT_EQ(r.fromOs.sent, 30u);
    EXPECT_EQ(r.fromOs.intact, r.fromOs.sent) << printed;
    EXPECT_EQ(r.toOs.sent, 60u);
    EXPECT_EQ(r.toOs.intact, r.toOs.sent) << printed;

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const auto air = kxtest::ReadAir(pcap, {{"kx-rekey-passphrase:kx-home"}, {}});
    ASSERT_FALSE(air.empty());
    for (const auto& findings : {kxtest::CheckHandshakes(air, /*expectGroup=*/true), kxtest::CheckDataProtected(air),
                                 kxtest::CheckPacketNumbers(air), kxtest::CheckSequenceNumbers(air)})
        for (const std::string& f : findings) ADD_FAILURE() << f;
    // The test traffic after the adapter's answer to the group handshake, per direction, decrypted and intact.
    unsigned answered = 0;
    for (const kxtest::AirRecord& a : air)
        if (a.IsEapol() && !a.PairwiseEapol() && a.eapolMessage == 2 && a.ta == adapter) answered = a.number;
    ASSERT_NE(answered, 0u) << "the adapter's group message 2 on the air";
    std::map<std::string, size_t> after;
    for (const kxtest::AirRecord& a : air) {
        if (a.number < answered || !a.CarriesPayload() || a.etherType != 0x88B5 || a.retry) continue;
        kxhost::TrafficTag tag;
        const auto t = kxhost::ReadTrafficPayload(a.payload.data(), a.payload.size());
        ASSERT_TRUE(t) << "frame " << a.number;
        EXPECT_TRUE(IntactPayload(a.payload, t->stream == 3 ? 300 : 200, &tag)) << "frame " << a.number;
        ++after[a.ta];
    }
    EXPECT_GE(after[adapter], 10u) << "the adapter's frames after the rekey";
    EXPECT_GE(after[ap], 20u) << "the access point's frames after the rekey";
    if (std::getenv("KX_KEEP_PCAP") == nullptr) std::remove(pcap.c_str());
}

}  // namespace test_scenario_traffic

// The failure line of a direction's test traffic names each way a frame did not arrive whole, with its count,
// and is empty when every frame sent arrived intact.
TEST(TrafficFailureLine, NamesEachWayAFrameDidNotArriveWhole) {
    const struct {
        uint64_t sent, received, intact, lost, notSent, sendFailed, unknown;
        const char* line;
        uint64_t receptions = 0, receptionsIntact = 0;  // a broadcast's, by every receiver
    } cases[] = {
        {20, 20, 20, 0, 0, 0, 0, ""},
        {20, 18, 18, 2, 0, 0, 0, "traffic air -> OS: of 20 frames 2 lost"},
        {20, 20, 19, 0, 0, 0, 0, "traffic air -> OS: of 20 frames 1 arrived damaged"},
        {20, 20, 20, 0, 0, 0, 1, "traffic air -> OS: of 20 frames 1 unrecognised"},
        {10, 9, 8, 1, 3, 2, 0,
         "traffic air -> OS: of 10 frames 1 lost, 3 not sent (no connection), 2 completed with a failure, 1 arrived "
         "damaged"},
        // Three broadcast frames, each taken by two receivers: one second receiver's copy damaged.
        {3, 3, 3, 0, 0, 0, 0, "traffic air -> OS: of 3 frames 1 reached a further receiver damaged", 6, 5},
        {3, 3, 3, 0, 0, 0, 0, "", 6, 6},
    };
    for (const auto& c : cases) {
        kxhost::TrafficFigures t;
        t.sent = c.sent;
        t.received = c.received;
        t.intact = c.intact;
        t.lost = c.lost;
        t.notSent = c.notSent;
        t.sendFailed = c.sendFailed;
        t.unknown = c.unknown;
        t.receptions = c.receptions;
        t.receptionsIntact = c.receptionsIntact;
        EXPECT_EQ(kxhost::TrafficFailure("air -> OS", t), c.line);
    }
}

// A scan fails with what failed of it: the scan request refused, the native one never confirmed, the NDIS 5.1
// list refused or not read whole; a scan whose request, confirmation and list all went through does not fail.
TEST(ScanFailureLine, NamesWhatFailedOfTheScanUnderEitherSide) {
    kxhost::ScenarioAction a;
    a.what = "scan";
    a.line = 12;
    const struct {
        bool ndis51;
        NDIS_STATUS request, list;
        bool confirmed;  // native: the confirmation came
        const char* error;
        const char* failure;
    } cases[] = {
        {false, NDIS_STATUS_SUCCESS, NDIS_STATUS_SUCCESS, true, "", ""},
        {false, NDIS_STATUS_SUCCESS, NDIS_STATUS_SUCCESS, false, "", "scan (line 12): no scan confirmation"},
        {false, NDIS_STATUS_FAILURE, NDIS_STATUS_SUCCESS, false, "",
         "scan (line 12): OID_DOT11_SCAN_REQUEST answered "},
        {true, NDIS_STATUS_SUCCESS, NDIS_STATUS_SUCCESS, true, "", ""},
        {true, NDIS_STATUS_SUCCESS, NDIS_STATUS_FAILURE, true, "",
         "scan (line 12): the network list (OID_802_11_BSSID_LIST) was not read whole"},
        {true, NDIS_STATUS_SUCCESS, NDIS_STATUS_SUCCESS, true, "an entry runs past the list",
         "scan (line 12): the network list (OID_802_11_BSSID_LIST) was not read whole"},
        {true, NDIS_STATUS_FAILURE, NDIS_STATUS_FAILURE, true, "",
         "scan (line 12): OID_802_11_BSSID_LIST_SCAN answered "},
    };
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        kxhost::OsActionOutcome o;
        if (c.ndis51) {
            kxhost::Ndis51Os::ScanOutcome s;
            s.scan.status = c.request;
            s.list.status = c.list;
            s.error = c.error;
            kxhost::ReportN51Scan(out, "  1.000 s: scan", s, &o);
        } else {
            kxhost::OsScanOutcome s;
            s.request.status = c.request;
            s.confirmed = c.confirmed;
            s.list.status = c.list;
            kxhost::ReportNativeScan(out, "  1.000 s: scan", s, &o);
        }
        const std::string failure = kxhost::ScanFailure(a, o, c.ndis51);
        EXPECT_EQ(failure.substr(0, std::string(c.failure).size()), c.failure);
        EXPECT_EQ(failure.empty(), *c.failure == '\0');
    }
    std::fclose(out);
}
