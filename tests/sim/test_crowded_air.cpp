// A crowded air: access points answering one wildcard probe contend for the channel in an order of chance (the
// air's seed), not the order they joined; beacons that find no room before their next are replaced by it; no
// queue of the air grows without bound; a capture holds no frame stamped after its close and counts as sent
// only what it holds. Evidence: a sniffer radio's frames, tshark's reading of the capture, the air's counts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/sim_kernel.h"
#include "sim/air/medium.h"
#include "sim/peers/access_point.h"
#include "sim/peers/client_station.h"
#include "tests/support/tshark_oracle.h"

namespace test_crowded_air {

using kxpeer::Bytes;
using kxpeer::Mac;

std::string Tmp(const std::string& name) {
    return ::testing::TempDir() + "crowded_" + name + "_" + std::to_string(getpid()) + ".pcap";
}

// The time stamps (microseconds) of a pcap file's records, as tshark reads them.
std::vector<uint64_t> PcapStamps(const std::string& path) {
    std::vector<uint64_t> out;
    std::istringstream lines(kxtest::RunCommand("tshark -r '" + path + "' -T fields -e frame.time_epoch 2>/dev/null"));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) out.push_back(static_cast<uint64_t>(std::llround(std::stod(line) * 1e6)));
    return out;
}

Mac BssidOf(unsigned i) { return {0x02, 0xA0, 0x00, 0x00, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}; }

// The access points of one channel, joined in the order of their index.
std::vector<std::unique_ptr<kxpeer::AccessPoint>> Crowd(kxsim::Medium& air, unsigned count, unsigned channel) {
    std::vector<std::unique_ptr<kxpeer::AccessPoint>> aps;
    for (unsigned i = 0; i < count; ++i) {
        kxpeer::ApConfig c;
        c.ssid = "kx-crowd-" + std::to_string(i);
        c.bssid = BssidOf(i);
        c.channel = channel;
        aps.push_back(std::make_unique<kxpeer::AccessPoint>(air, c));
    }
    return aps;
}

class CrowdedAir : public ::testing::Test {
  protected:
    void SetUp() override { kxsim::KernelStart(5); }
    void TearDown() override { kxsim::KernelStop(); }

    // The order (last byte of the BSSID) in which 17 access points of channel 1 answer one wildcard probe on
    // an air of this seed.
    static std::vector<uint8_t> AnswerOrder(uint64_t seed) {
        kxsim::Medium air(seed);
        auto aps = Crowd(air, 17, 1);
        std::vector<uint8_t> order;
        const kxsim::Medium::RadioId sniffer = air.AddRadio("sniffer", 1, [&](const kxsim::AirFrame& f) {
            if (f.bytes.size() >= 24 && kxpeer::KindOf(f.bytes.data()) == kxpeer::kProbeResponse)
                order.push_back(f.bytes[21]);
        });
        kxpeer::ClientStation sta(air, kxpeer::StationConfig{});
        sta.Scan({1}, 60);
        kxsim::RunFor(kxsim::Ms(60));
        air.RemoveRadio(sniffer);
        return order;
    }
};

TEST_F(CrowdedAir, ProbeAnswersComeInAnOrderOfChanceThatTheSeedRepeats) {
    const std::vector<uint8_t> first = AnswerOrder(1);
    ASSERT_EQ(first.size(), 17u) << "every access point answers within the dwell";
    std::vector<uint8_t> joined;
    for (uint8_t i = 0; i < 17; ++i) joined.push_back(i);
    EXPECT_NE(first, joined) << "not in the order the access points joined the air";
    std::vector<uint8_t> sorted = first;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, joined) << "each answers once";
    EXPECT_EQ(AnswerOrder(1), first) << "the same seed gives the same run";
    EXPECT_NE(AnswerOrder(2), first) << "another seed another order";
}

// Beacons of 1 Mb/s from 120 access points on one channel need more airtime than the channel has: each that
// cannot start before its next is due is replaced by it, so the channel's backlog stays within one beacon
// interval; a few access points fit and lose none.
TEST_F(CrowdedAir, ABeaconWithNoRoomBeforeItsNextIsReplacedAndTheBacklogStaysBounded) {
    struct Case {
        unsigned aps;
        bool overFull;
    };
    for (const Case c : {Case{3, false}, Case{120, true}}) {
        SCOPED_TRACE(c.aps);
        kxsim::Medium air(3);
        const std::string pcap = Tmp("beacons" + std::to_string(c.aps));
        ASSERT_TRUE(air.OpenPcap(pcap));
        auto aps = Crowd(air, c.aps, 1);
        uint64_t worstBacklogUs = 0;
        for (int step = 0; step < 40; ++step) {
            kxsim::RunFor(kxsim::Ms(50));
            const uint64_t nowUs = kxsim::Now() / 10;
            const uint64_t busy = air.BusyUntilUs(1);
            worstBacklogUs = std::max(worstBacklogUs, busy > nowUs ? busy - nowUs : 0);
        }
        const uint64_t endUs = kxsim::Now() / 10;
        air.ClosePcap();
        const kxsim::Medium::Stats s = air.GetStats();
        const std::vector<uint64_t> stamps = PcapStamps(pcap);
        std::remove(pcap.c_str());
        EXPECT_EQ(s.superseded > 0, c.overFull);
        // One interval (102.4 ms) and the beacon that started just before it.
        EXPECT_LE(worstBacklogUs, 102400u + 5000u);
        EXPECT_EQ(s.dropped, 0u);
        ASSERT_FALSE(stamps.empty());
        EXPECT_LE(*std::max_element(stamps.begin(), stamps.end()), endUs) << "nothing stamped after the close";
        EXPECT_EQ(stamps.size(), s.transmitted) << "the air counts as sent what the capture holds";
        uint64_t beacons = 0;
        for (const auto& ap : aps) beacons += air.SentBy(ap->Radio()).beacons;
        EXPECT_EQ(beacons, s.transmitted);
        if (c.overFull) {
            EXPECT_GT(s.unstarted, 0u) << "the frames still waiting at the close";
        }
    }
}

// A sender that hands over more than the air can take: a queue of Send holds kMaxQueued frames, Transmit takes a
// frame at most kMaxBacklogUs behind the channel's exchanges; the rest is dropped and counted.
TEST_F(CrowdedAir, NoQueueOfTheAirGrowsWithoutBound) {
    kxsim::Medium air(4);
    const kxsim::Medium::RadioId a = air.AddRadio("a", 1, nullptr);
    const kxsim::Medium::RadioId b = air.AddRadio("b", 1, nullptr);
    Bytes frame(1500, 0);
    frame[0] = 0x08;                               // data
    frame[1] = 0x02;                               // from DS
    for (int i = 4; i < 10; ++i) frame[i] = 0xFF;  // broadcast: no ACK
    kxsim::Medium::TxParams p;
    p.phy.rate = 2;
    size_t queued = 0;
    for (size_t i = 0; i < kxsim::Medium::kMaxQueued + 6; ++i)
        queued += air.Send(a, frame.data(), frame.size(), p, nullptr) ? 1 : 0;
    EXPECT_EQ(queued, kxsim::Medium::kMaxQueued);
    EXPECT_EQ(air.GetStats().dropped, 6u);
    // 1,500 bytes at 1 Mb/s take 12 ms: a second of backlog is some 80 of them.
    size_t taken = 0;
    for (int i = 0; i < 200; ++i) taken += air.Transmit(b, frame.data(), frame.size(), p, nullptr) ? 1 : 0;
    EXPECT_LT(taken, 200u);
    EXPECT_GT(taken, 50u);
    EXPECT_EQ(air.GetStats().dropped, 6u + (200u - taken));
    EXPECT_LE(air.BusyUntilUs(1) - kxsim::Now() / 10, kxsim::Medium::kMaxBacklogUs + 13000u);
    kxsim::RunFor(kxsim::Sec(30));
    EXPECT_EQ(air.GetStats().transmitted, kxsim::Medium::kMaxQueued + taken) << "every frame taken went on the air";
}

// A frame handed over whose start is still to come when the capture closes is not on it and not counted sent,
// nor as a retransmission when it was one.
TEST_F(CrowdedAir, AFrameStillToComeAtTheCloseIsNotCountedSent) {
    kxsim::Medium air(4);
    const std::string pcap = Tmp("close");
    ASSERT_TRUE(air.OpenPcap(pcap));
    const kxsim::Medium::RadioId b = air.AddRadio("b", 1, nullptr);
    Bytes frame(200, 0);
    frame[0] = 0x08;
    frame[1] = 0x0A;  // from DS, Retry
    for (int i = 4; i < 10; ++i) frame[i] = 0xFF;
    kxsim::Medium::TxParams p;
    p.phy.rate = 2;
    p.retries = 1;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(air.Transmit(b, frame.data(), frame.size(), p, nullptr));
    air.ClosePcap();
    const kxsim::Medium::Stats s = air.GetStats();
    EXPECT_EQ(s.transmitted, 1u) << "the first went on the air at once";
    EXPECT_EQ(s.retries, 1u);
    EXPECT_EQ(s.unstarted, 2u);
    EXPECT_EQ(air.SentBy(b).frames, 1u);
    EXPECT_EQ(air.SentBy(b).retries, 1u);
    EXPECT_EQ(PcapStamps(pcap).size(), 1u);
    std::remove(pcap.c_str());
}

}  // namespace test_crowded_air
