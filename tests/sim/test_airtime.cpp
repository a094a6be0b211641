// The air takes time: a frame occupies its channel for its duration and the exchange after it, a sender on a
// busy channel defers (AIFS and backoff after the exchange on the air), the stations of one channel share its
// capacity and those of different channels do not. Expected figures come from the IEEE 802.11 OFDM timing
// written out here (clause 17/18: 20 us preamble and SIGNAL, 4 us symbols, 16 SERVICE and 6 tail bits, the
// 6 us ERP signal extension; SIFS 10 us, slot 9 us, AIFSN 3 and CWmin 15 for best effort), not from the
// medium's own functions.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/kernel/sim_kernel.h"
#include "platform/usbbus/usb_bus.h"
#include "sim/air/medium.h"
#include "sim/air/phy.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/diag_regs.h"
#include "sim/device/tsf_model.h"
#include "sim/device/tx_device.h"
#include "tests/support/test_frames.h"
#include "tests/support/tshark_oracle.h"

namespace test_airtime {

using kxsim::AirFrame;
using kxsim::Medium;

// ERP-OFDM on 2.4 GHz: microseconds for a frame of `length` bytes (FCS added) at `mbps`.
double ErpOfdmUs(size_t length, unsigned mbps) {
    const unsigned bitsPerSymbol = mbps * 4;
    const unsigned symbols = (16 + 8 * (static_cast<unsigned>(length) + 4) + 6 + bitsPerSymbol - 1) / bitsPerSymbol;
    return 20.0 + 4.0 * symbols + 6.0;
}

// One best-effort MSDU at 54 Mb/s on 2.4 GHz, saturated: the frame, SIFS, the ACK at 24 Mb/s, AIFS (SIFS + 3
// slots) and the mean backoff of CWmin 15 (7.5 slots).
double SaturatedCycleUs(size_t length) { return ErpOfdmUs(length, 54) + 10 + ErpOfdmUs(10, 24) + 37 + 7.5 * 9; }

// The spaces and contention windows of each access category against IEEE 802.11's default EDCA parameter set
// for a station (AIFSN 3 / 7 / 2 / 2, CWmin 15 / 15 / 7 / 3, CWmax 1023 / 1023 / 15 / 7 for BE / BK / VI / VO)
// with the short slot (9 us) and SIFS of 10 us on 2.4 GHz (channels 1-14), 16 us on 5 GHz.
TEST(AirtimeWithoutKernel, EdcaParametersFollowTheStandardsDefaultsOnBothBands) {
    struct Band {
        unsigned channel;
        uint32_t sifs;
    };
    struct Category {
        unsigned ac;
        uint32_t aifsn, cwMin, cwMax;
    };
    const Band bands[] = {{1, 10}, {6, 10}, {14, 10}, {32, 16}, {36, 16}, {165, 16}};
    const Category categories[] = {{0, 3, 15, 1023}, {1, 7, 15, 1023}, {2, 2, 7, 15}, {3, 2, 3, 7}};
    for (const Band& b : bands) {
        SCOPED_TRACE("channel " + std::to_string(b.channel));
        EXPECT_EQ(kxsim::SlotUs(b.channel), 9u);
        EXPECT_EQ(kxsim::SifsUs(b.channel), b.sifs);
        for (const Category& c : categories) {
            SCOPED_TRACE("access category " + std::to_string(c.ac));
            EXPECT_EQ(kxsim::AifsUs(b.channel, c.ac), b.sifs + c.aifsn * 9);
            EXPECT_EQ(kxsim::CwMin(c.ac), c.cwMin);
            EXPECT_EQ(kxsim::CwMax(c.ac), c.cwMax);
        }
    }
}

// Without a running kernel a frame goes on the air at once and its sender learns the outcome before Send
// returns; an unknown radio sends nothing.
TEST(AirtimeWithoutKernel, SendReportsBeforeItReturns) {
    Medium air(2);
    std::vector<AirFrame> heard;
    const auto ra = air.AddRadio("a", 1, nullptr);
    const auto rb = air.AddRadio("b", 1, [&](const AirFrame& f) { heard.push_back(f); });
    air.AddAddress(rb, kxtest::kAccessPoint.data());
    const kxtest::Bytes data = kxtest::DataFrame(1, 100, 1);
    Medium::TxParams p;
    p.phy.rate = 108;
    bool acked = false;
    EXPECT_TRUE(air.Send(ra, data.data(), data.size(), p, [&](const Medium::TxReport& r) { acked = r.acked; }));
    EXPECT_TRUE(acked);
    EXPECT_EQ(heard.size(), 1u);
    EXPECT_FALSE(air.Send(99, data.data(), data.size(), p, nullptr));
    EXPECT_FALSE(air.Send(ra, data.data(), 0, p, nullptr));
}

class AirtimeTest : public ::testing::Test {
  protected:
    void SetUp() override { kxsim::KernelStart(5); }
    void TearDown() override { kxsim::KernelStop(); }
};

// A sender that always has a frame: the next one is handed to the air when the exchange before it ends.
struct SaturatedSender {
    Medium* air;
    Medium::RadioId radio;
    kxtest::Bytes frame;
    uint64_t until;
    uint64_t sent = 0;
    uint64_t acked = 0;
    void Next() {
        if (kxsim::Now() >= until) return;
        Medium::TxParams p;
        p.phy.rate = 108;
        Medium::TxReport r;
        ASSERT_TRUE(air->Transmit(radio, frame.data(), frame.size(), p, &r));
        ++sent;
        if (r.acked) ++acked;
        kxsim::ScheduleAfter(r.endUs * 10 - kxsim::Now(), [this] { Next(); });
    }
};

TEST_F(AirtimeTest, AFrameAfterALongOneWaitsForItsAirtimeAndTheSpacesAfterIt) {
    Medium air(3);
    std::vector<uint64_t> heardAt;
    std::vector<AirFrame> heard;
    const auto ra = air.AddRadio("a", 1, nullptr);
    const auto rb = air.AddRadio("b", 1, nullptr);
    const auto rc = air.AddRadio("c", 1, [&](const AirFrame& f) {
        heard.push_back(f);
        heardAt.push_back(kxsim::Now());
    });
    air.AddAddress(rc, kxtest::kAccessPoint.data());
    kxsim::RunFor(kxsim::Ms(5));  // the channel has been idle long enough: the first frame goes at once
    const uint64_t t0 = kxsim::Now() / 10;
    const kxtest::Bytes longFrame = kxtest::DataFrame(1, 1500, 1);  // 1,532 bytes at 1 Mb/s
    const kxtest::Bytes probe = kxtest::ProbeRequest(2);
    Medium::TxReport first, second;
    Medium::TxParams slow;
    slow.phy.rate = 2;
    ASSERT_TRUE(air.Transmit(ra, longFrame.data(), longFrame.size(), slow, &first));
    Medium::TxParams fast;
    fast.phy.rate = 12;
    ASSERT_TRUE(air.Transmit(rb, probe.data(), probe.size(), fast, &second));

    // DSSS long preamble: 192 us, then 8 us per byte at 1 Mb/s; c acknowledges it after a SIFS with a
    // 14-byte ACK at 1 Mb/s.
    const uint64_t longUs = 192 + 8 * (longFrame.size() + 4);
    const uint64_t ackUs = 10 + 192 + 8 * 14;
    EXPECT_TRUE(first.acked);
    EXPECT_EQ(first.startUs, t0);
    EXPECT_EQ(first.endUs, t0 + longUs + ackUs);
    // b's probe (management: voice, AIFSN 2, CWmin 3) starts after the exchange, the AIFS and 0..3 slots.
    EXPECT_GE(second.startUs, t0 + longUs + ackUs + 10 + 2 * 9);
    EXPECT_LE(second.startUs, t0 + longUs + ackUs + 10 + 2 * 9 + 3 * 9);
    kxsim::RunFor(kxsim::Ms(30));
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].tsfUs, t0);
    EXPECT_EQ(heardAt[0], (t0 + longUs) * 10) << "the receiver has the frame when its last bit is on the air";
    EXPECT_EQ(heard[1].tsfUs, second.startUs);
    EXPECT_EQ(heardAt[1] / 10, second.startUs + static_cast<uint64_t>(ErpOfdmUs(probe.size(), 6)));
}

// Two saturated senders on one channel each get about half of what one gets alone; two on different
// channels each get all of theirs. One second of 1,500-byte frames at 54 Mb/s.
TEST_F(AirtimeTest, SendersShareTheirChannelAndNotOtherChannels) {
    const kxtest::Bytes frame = kxtest::DataFrame(1, 1500, 2);
    const double alone = 1e6 / SaturatedCycleUs(frame.size());  // frames per second
    struct Case {
        unsigned channelA, channelB;
        double shareEach;  // of `alone`
    };
    for (const Case& c : {Case{1, 1, 0.5}, Case{1, 6, 1.0}}) {
        SCOPED_TRACE("channels " + std::to_string(c.channelA) + " and " + std::to_string(c.channelB));
        Medium air(7);
        const auto ra = air.AddRadio("a", c.channelA, nullptr);
        const auto rb = air.AddRadio("b", c.channelB, nullptr);
        // The frames' receiver is the test: a stand-in acknowledges them on either channel.
        air.SetStandInAcks(true);
        const uint64_t until = kxsim::Now() + kxsim::Sec(1);
        SaturatedSender a{&air, ra, frame, until}, b{&air, rb, frame, until};
        a.Next();
        b.Next();
        kxsim::RunFor(kxsim::Sec(1) + kxsim::Ms(10));
        EXPECT_NEAR(a.sent, alone * c.shareEach, alone * c.shareEach * 0.1);
        EXPECT_NEAR(b.sent, alone * c.shareEach, alone * c.shareEach * 0.1);
        EXPECT_EQ(a.acked + b.acked, a.sent + b.sent);
    }
}

// A station that always has a frame and contends for the air with it: the next attempt is handed over when
// the exchange before it ends; a frame that got no ACK is sent again with a doubled window (up to 7 times).
struct ContendingStation {
    Medium* air;
    Medium::RadioId radio;
    kxtest::Bytes frame;
    uint64_t until;
    uint8_t queue = Medium::kQueueOfAc;
    uint8_t ac = Medium::kAcOfFrame;
    uint64_t sent = 0;
    uint64_t collided = 0;
    uint64_t delivered = 0;
    uint8_t retries = 0;
    void Next() {
        if (kxsim::Now() >= until) return;
        Medium::TxParams p;
        p.phy.rate = 108;
        p.retries = retries;
        p.queue = queue;
        p.ac = ac;
        ASSERT_TRUE(air->Send(radio, frame.data(), frame.size(), p, [this](const Medium::TxReport& r) {
            ++sent;
            if (r.collided) ++collided;
            if (r.acked) ++delivered;
            retries = r.acked || retries + 1 == 7 ? 0 : retries + 1;
            Next();
        }));
    }
};

// Bianchi's model of saturated DCF (IEEE JSAC 18(3), 2000): a station transmits in a slot with probability
// tau = 2(1-2p) / ((1-2p)(W+1) + pW(1-(2p)^m)), and a transmission collides with p = 1-(1-tau)^(n-1); W = 16
// (CWmin 15) and m = 6 backoff stages (CWmax 1023) for best effort. Solved here by bisection on p.
double BianchiCollisionProbability(unsigned n) {
    const double w = 16, m = 6;
    double lo = 0, hi = 0.5;
    for (int i = 0; i < 100; ++i) {
        const double p = (lo + hi) / 2;
        const double tau = 2 * (1 - 2 * p) / ((1 - 2 * p) * (w + 1) + p * w * (1 - std::pow(2 * p, m)));
        if (1 - std::pow(1 - tau, n - 1) > p) {
            lo = p;
        } else {
            hi = p;
        }
    }
    return (lo + hi) / 2;
}

// Saturated best-effort stations on one channel (5 GHz, where the EIFS after a collision is within a slot
// of a sender's ACK timeout, as the model assumes): their backoffs freeze while another sends and frames whose
// backoff ends in the same slot collide, as often as Bianchi's model says; the channel stays shared fairly.
TEST_F(AirtimeTest, SaturatedStationsCollideAsBianchisModelSays) {
    const kxtest::Bytes frame = kxtest::DataFrame(1, 1500, 3);
    for (unsigned n : {1u, 5u, 10u}) {
        SCOPED_TRACE(std::to_string(n) + " stations");
        Medium air(11 + n);
        air.SetStandInAcks(true);
        const uint64_t until = kxsim::Now() + kxsim::Sec(2);
        std::vector<std::unique_ptr<ContendingStation>> stations;
        for (unsigned i = 0; i < n; ++i) {
            const auto radio = air.AddRadio("s" + std::to_string(i), 36, nullptr);
            stations.push_back(std::make_unique<ContendingStation>(ContendingStation{&air, radio, frame, until}));
        }
        for (auto& s : stations) s->Next();
        kxsim::RunFor(kxsim::Sec(2) + kxsim::Ms(10));
        uint64_t sent = 0, collided = 0;
        for (auto& s : stations) {
            sent += s->sent;
            collided += s->collided;
        }
        const double p = static_cast<double>(collided) / static_cast<double>(sent);
        if (n == 1) {
            EXPECT_EQ(collided, 0u);
            continue;
        }
        EXPECT_NEAR(p, BianchiCollisionProbability(n), 0.04) << sent << " transmissions";
        EXPECT_EQ(air.GetStats().collisions, collided);
        // Jain's fairness index of the frames each delivered: 1 when all got the same, 1/n when one got all.
        double sum = 0, squares = 0;
        for (auto& s : stations) {
            sum += static_cast<double>(s->delivered);
            squares += static_cast<double>(s->delivered) * static_cast<double>(s->delivered);
        }
        EXPECT_GT(sum * sum / (n * squares), 0.9);
    }
}

// One radio's queues contend each with its access category's AIFS and window; when two end their backoff
// in the same slot the higher category goes and the other backs off (no collision on the air). Voice, with
// AIFSN 2 and CWmin 3, takes most of the channel from best effort (AIFSN 3, CWmin 15) and background (AIFSN 7).
TEST_F(AirtimeTest, AStationsQueuesContendByTheirAccessCategoryWithoutColliding) {
    const kxtest::Bytes frame = kxtest::DataFrame(1, 1500, 4);
    Medium air(21);
    air.SetStandInAcks(true);
    const auto radio = air.AddRadio("s", 36, nullptr);
    const uint64_t until = kxsim::Now() + kxsim::Ms(300);
    ContendingStation bk{&air, radio, frame, until, 0, 1}, be{&air, radio, frame, until, 1, 0},
        vo{&air, radio, frame, until, 3, 3};
    bk.Next();
    be.Next();
    vo.Next();
    kxsim::RunFor(kxsim::Ms(310));
    EXPECT_EQ(air.GetStats().collisions, 0u);
    EXPECT_EQ(bk.collided + be.collided + vo.collided, 0u);
    EXPECT_GT(vo.delivered, 2 * be.delivered);
    EXPECT_GT(be.delivered, bk.delivered);
    EXPECT_GT(bk.delivered, 0u);
}

// A station that could not read a frame waits EIFS after it (SIFS, an ACK at 1 Mb/s: 304 us, and DIFS: 342 us
// on 2.4 GHz), in place of DIFS, before its AIFS and backoff count (EIFS - DIFS + AIFS); one that read it waits
// only the AIFS. A frame nobody acknowledges keeps its sender for the ACK timeout (SIFS, a slot and the OFDM
// receive-start delay of 25 us), not for an ACK that never came.
TEST_F(AirtimeTest, AStationThatCouldNotReadAFrameWaitsEifsAfterIt) {
    const kxtest::Bytes probe = kxtest::ProbeRequest(4);  // broadcast: no ACK
    struct Case {
        double loss;       // of the first frame, on its way to the second sender
        uint64_t spaceUs;  // from its end to the start of the second sender's backoff
    };
    for (const Case& c : {Case{0.0, 10 + 2 * 9}, Case{1.0, 342 - 28 + 10 + 2 * 9}}) {
        SCOPED_TRACE("loss " + std::to_string(c.loss));
        Medium air(5);
        const auto ra = air.AddRadio("a", 1, nullptr);
        const auto rb = air.AddRadio("b", 1, [](const AirFrame&) {});
        air.SetLink(ra, rb, Medium::Link{-40, c.loss, 0});
        kxsim::RunFor(kxsim::Ms(1));
        Medium::TxParams p;
        p.phy.rate = 12;
        Medium::TxReport first, second;
        ASSERT_TRUE(air.Send(ra, probe.data(), probe.size(), p, [&](const Medium::TxReport& r) { first = r; }));
        kxsim::RunFor(kxsim::Us(50));  // b's frame comes while a's is on the air
        ASSERT_TRUE(air.Send(rb, probe.data(), probe.size(), p, [&](const Medium::TxReport& r) { second = r; }));
        kxsim::RunFor(kxsim::Ms(5));
        const uint64_t end = first.startUs + static_cast<uint64_t>(ErpOfdmUs(probe.size(), 6));
        ASSERT_EQ(first.endUs, end);
        // Management frames contend as voice: 0..3 slots of backoff.
        EXPECT_GE(second.startUs, end + c.spaceUs);
        EXPECT_LE(second.startUs, end + c.spaceUs + 3 * 9);
        EXPECT_FALSE(second.collided);
    }

    Medium air(6);
    const auto ra = air.AddRadio("a", 1, nullptr);
    air.AddRadio("b", 1, [](const AirFrame&) {});
    kxsim::RunFor(kxsim::Ms(1));
    const kxtest::Bytes data = kxtest::DataFrame(1, 500, 5);  // to an address nobody answers for
    Medium::TxParams p;
    p.phy.rate = 108;
    Medium::TxReport r;
    ASSERT_TRUE(air.Send(ra, data.data(), data.size(), p, [&](const Medium::TxReport& x) { r = x; }));
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_TRUE(r.ackRequired);
    EXPECT_FALSE(r.acked);
    EXPECT_EQ(r.endUs, r.startUs + static_cast<uint64_t>(ErpOfdmUs(data.size(), 54)) + 10 + 9 + 25);
}

// Two stations that find the medium idle at the same moment send at once and collide: nobody reads either
// frame, no ACK comes, and a monitor's capture has both, failing their FCS check (tshark reads the radiotap
// flag); each sender's next attempt waits for the end of the longer frame and its backoff.
TEST_F(AirtimeTest, FramesStartingInOneSlotCollideAndShowOnTheCaptureWithABadFcs) {
    const std::string path = ::testing::TempDir() + "airtime_collision_" + std::to_string(getpid()) + ".pcap";
    Medium air(4);
    std::vector<AirFrame> heard;
    const auto ra = air.AddRadio("a", 36, nullptr);
    const auto rb = air.AddRadio("b", 36, nullptr);
    const auto rc = air.AddRadio("c", 36, [&](const AirFrame& f) { heard.push_back(f); });
    air.AddAddress(rc, kxtest::kAccessPoint.data());
    ASSERT_TRUE(air.OpenPcap(path));
    kxsim::RunFor(kxsim::Ms(1));  // idle for longer than any backoff
    const kxtest::Bytes shortFrame = kxtest::DataFrame(1, 100, 1), longFrame = kxtest::DataFrame(2, 1000, 2);
    Medium::TxParams p;
    p.phy.rate = 108;
    Medium::TxReport a, b, again;
    // a sends again as soon as it knows its frame was lost.
    ASSERT_TRUE(air.Send(ra, shortFrame.data(), shortFrame.size(), p, [&](const Medium::TxReport& r) {
        a = r;
        Medium::TxParams retry = p;
        retry.retries = 1;
        air.Send(ra, shortFrame.data(), shortFrame.size(), retry, [&](const Medium::TxReport& x) { again = x; });
    }));
    ASSERT_TRUE(air.Send(rb, longFrame.data(), longFrame.size(), p, [&](const Medium::TxReport& r) { b = r; }));
    kxsim::RunFor(kxsim::Ms(2));
    EXPECT_TRUE(a.collided && b.collided);
    EXPECT_FALSE(a.acked || b.acked);
    EXPECT_EQ(a.startUs, b.startUs);
    ASSERT_EQ(heard.size(), 1u) << "nobody reads a collided frame, c reads the retransmission";
    EXPECT_EQ(heard[0].tsfUs, again.startUs);
    EXPECT_EQ(air.GetStats().collisions, 2u);
    // The short frame's sender waits its ACK timeout (16 + 9 + 25 us on 5 GHz), then finds the long frame still
    // on the air: its backoff counts after it and EIFS (94 us on 5 GHz) - DIFS (34 us) + AIFS (43 us).
    const uint64_t longEnd = b.startUs + kxsim::FrameAirtimeUs(longFrame.size(), p.phy, 36);
    EXPECT_EQ(a.endUs, a.startUs + kxsim::FrameAirtimeUs(shortFrame.size(), p.phy, 36) + 50);
    EXPECT_GE(again.startUs, longEnd + 94 - 34 + 43);
    EXPECT_LE(again.startUs, longEnd + 94 - 34 + 43 + 31 * 9);
    EXPECT_TRUE(again.acked);
    air.ClosePcap();
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string out = kxtest::RunCommand("tshark -r " + path +
                                               " -T fields -E separator=, -e wlan.ta -e radiotap.flags.badfcs "
                                               "-e radiotap.txflags 2>/dev/null");
    EXPECT_EQ(out,
              "02:11:22:33:44:55,1,0x0001\n"
              "02:11:22:33:44:55,1,0x0001\n"
              "02:11:22:33:44:55,0,0x0000\n");
    if (!HasFailure()) unlink(path.c_str());
}

// Frames waiting in a radio's queue go on the channel it is on when they win the medium (a radio that changes
// channel takes them along); a radio that leaves the air ends them without sending, and its senders still
// learn it.
TEST_F(AirtimeTest, QueuedFramesFollowTheirRadiosChannelOrEndWithIt) {
    Medium air(8);
    std::vector<AirFrame> on1, on6;
    const auto ra = air.AddRadio("a", 1, nullptr);
    const auto rb = air.AddRadio("b", 1, nullptr);
    const auto rc = air.AddRadio("c", 1, nullptr);  // after a: its queue follows a's in the air's order
    air.AddRadio("listener1", 1, [&](const AirFrame& f) { on1.push_back(f); });
    air.AddRadio("listener6", 6, [&](const AirFrame& f) { on6.push_back(f); });
    kxsim::RunFor(kxsim::Ms(1));
    const kxtest::Bytes longFrame = kxtest::ProbeRequest(1);
    Medium::TxParams slow;
    slow.phy.rate = 2;  // about 0.5 ms on the air: the frames below wait for it
    ASSERT_TRUE(air.Transmit(rb, longFrame.data(), longFrame.size(), slow, nullptr));
    const kxtest::Bytes probe = kxtest::ProbeRequest(2);
    Medium::TxParams p;
    p.phy.rate = 12;
    int done = 0;
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(air.Send(ra, probe.data(), probe.size(), p, [&](const Medium::TxReport&) { ++done; }));
    ASSERT_TRUE(air.Send(rc, probe.data(), probe.size(), p, [&](const Medium::TxReport&) { ++done; }));
    air.SetChannel(ra, 6);
    kxsim::RunFor(kxsim::Ms(5));
    EXPECT_EQ(done, 3);
    EXPECT_EQ(on1.size(), 2u) << "b's and c's frames on channel 1";
    ASSERT_EQ(on6.size(), 2u);
    EXPECT_EQ(on6[0].channel, 6u);

    ASSERT_TRUE(air.Transmit(rb, longFrame.data(), longFrame.size(), slow, nullptr));
    air.SetChannel(ra, 1);
    Medium::TxReport r;
    r.startUs = 1;
    ASSERT_TRUE(air.Send(ra, probe.data(), probe.size(), p, [&](const Medium::TxReport& x) { r = x; }));
    air.RemoveRadio(ra);
    const uint64_t sent = air.GetStats().transmitted;
    // The channel's next exchange does not hold up the frame of the radio that left: it ends at once.
    Medium::TxReport next;
    ASSERT_TRUE(air.Transmit(rb, longFrame.data(), longFrame.size(), slow, &next));
    kxsim::RunFor(kxsim::Ms(5));
    EXPECT_EQ(air.GetStats().transmitted, sent + 1);
    EXPECT_EQ(r.startUs, r.endUs) << "ended without going on the air";
    EXPECT_LT(r.endUs, next.startUs);
    EXPECT_EQ(on1.size(), 4u);
}

// The emulated chip on the air, without the driver: transfers built byte by byte hand it frames.
class ChipQueues : public AirtimeTest {
  protected:
    void SetUp() override {
        AirtimeTest::SetUp();
        chip_ = std::make_shared<kxdev::ChipUsbDevice>();
        tx_ = std::make_shared<kxdev::TxDevice>(chip_, false);
        bus_ = kxsim::UsbBus::Create(tx_);
        air_ = std::make_unique<Medium>(9);
        tx_->AttachRadio(air_.get(), 6);
        talker_ = air_->AddRadio("talker", 6, nullptr);
        air_->AddRadio("listener", 6, [this](const AirFrame& f) { heard_.push_back(f); });
    }
    void TearDown() override {
        bus_.reset();
        tx_.reset();
        air_.reset();
        chip_.reset();
        AirtimeTest::TearDown();
    }
    // One transfer of one frame behind a long descriptor of queue qid: fixed rate, no acknowledgement.
    static kxtest::Bytes Transfer(const kxtest::Bytes& frame, uint8_t qid) {
        const uint32_t count = 32 + static_cast<uint32_t>(frame.size());
        const uint32_t pad = (4 - count % 4) % 4;
        kxtest::Bytes t(32 + frame.size() + pad + 4, 0);
        auto put = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) t[at + i] = static_cast<uint8_t>(v >> (8 * i));
        };
        put(0, count | (static_cast<uint32_t>(qid) << 27));
        put(4, (12u << 8) | (2u << 13) | (1u << 15) | (1u << 19));
        put(8, 0xA0000000u | (1u << 10));
        put(12, 15u << 11);
        put(20, 1u << 12);
        put(28, pad << 27);
        std::copy(frame.begin(), frame.end(), t.begin() + 32);
        return t;
    }
    void Submit(uint8_t endpoint, const kxtest::Bytes& transfer) {
        buffers_.push_back(std::make_unique<kxtest::Bytes>(transfer));
        bus_->Submit(endpoint, false, nullptr, buffers_.back()->data(), static_cast<uint32_t>(transfer.size()),
                     [](NTSTATUS, uint32_t) {});
    }

    std::shared_ptr<kxdev::ChipUsbDevice> chip_;
    std::shared_ptr<kxdev::TxDevice> tx_;
    std::shared_ptr<kxsim::UsbBus> bus_;
    std::unique_ptr<Medium> air_;
    Medium::RadioId talker_ = 0;
    std::vector<AirFrame> heard_;
    std::vector<std::unique_ptr<kxtest::Bytes>> buffers_;
};

// Background data fills the chip (twenty 1,500-byte frames at 1 Mb/s, 12 ms each on the air); a management
// frame taken after them goes on its own queue and contends at once: it is on the air after at most the data
// frame under way, not after all of them.
TEST_F(ChipQueues, AManagementFrameDoesNotWaitBehindTheDataInTheChip) {
    kxsim::RunFor(kxsim::Ms(1));
    kxtest::Bytes data = kxtest::DataFrame(1, 1500, 6);
    for (int i = 0; i < 6; ++i) data[4 + i] = 0xFF;  // group-addressed: no acknowledgement
    for (uint16_t i = 0; i < 20; ++i) {
        data[22] = static_cast<uint8_t>(i << 4);
        data[23] = static_cast<uint8_t>(i >> 4);
        Submit(kxdev::kEndpointMgmtAndData0, Transfer(data, 0));
    }
    Submit(kxdev::kEndpointMgmtAndData0, Transfer(kxtest::ProbeRequest(30), 4));
    kxsim::RunFor(kxsim::Ms(400));
    ASSERT_EQ(heard_.size(), 21u);
    for (const AirFrame& f : heard_) {
        if (f.bytes[0] != 0x08) continue;
        kxtest::Bytes sent = data;
        sent[22] = f.bytes[22];
        sent[23] = f.bytes[23];
        EXPECT_EQ(f.bytes, sent) << "a data frame goes as it came (no timestamp written into it)";
    }
    size_t at = 0;
    while (at < heard_.size() && heard_[at].bytes[0] != 0x40) ++at;
    EXPECT_LE(at, 1u) << "the probe request went after " << at << " data frames";
    EXPECT_EQ(air_->GetStats().collisions, 0u);
}

// The queue filter command drops the frames of its queue (of one own-address slot, with bit 29) still waiting
// in the chip; the frame on the air and the other queues' frames go on.
TEST_F(ChipQueues, TheQueueFilterCommandDropsTheWaitingFramesOfItsQueue) {
    kxtest::Bytes data = kxtest::DataFrame(1, 1500, 6);
    for (int i = 0; i < 6; ++i) data[4 + i] = 0xFF;
    struct Case {
        uint32_t command;
        size_t dataHeard;
    };
    // Queue 0 (the own-address slot of these frames is 0): all, of slot 0, of slot 5.
    uint16_t seq = 0;
    for (const Case& c : {Case{0x80000000u, 1}, Case{0xA0000000u, 1}, Case{0xA0000500u, 6}}) {
        SCOPED_TRACE(c.command);
        heard_.clear();
        kxsim::RunFor(kxsim::Ms(1));
        for (int i = 0; i < 6; ++i, ++seq) {
            data[22] = static_cast<uint8_t>(seq << 4);
            data[23] = static_cast<uint8_t>(seq >> 4);
            Submit(kxdev::kEndpointMgmtAndData0, Transfer(data, 0));
        }
        Submit(kxdev::kEndpointMgmtAndData0, Transfer(kxtest::ProbeRequest(seq++), 4));
        kxsim::RunFor(kxsim::Ms(5));  // all taken; the first data frame on the air
        kxdev::RegisterFile regs;
        chip_->Diag().Written(kxdev::DiagRegsModel::kPseQueueCmd, c.command, regs);
        kxsim::RunFor(kxsim::Ms(200));
        size_t dataHeard = 0;
        for (const AirFrame& f : heard_) dataHeard += f.bytes[0] == 0x08;
        EXPECT_EQ(dataHeard, c.dataHeard);
        EXPECT_EQ(heard_.size(), c.dataHeard + 1) << "the probe request goes";
    }
}

// A beacon or probe response the air holds back (the channel is taken by a 12 ms frame when the chip has it)
// carries the chip's TSF of the moment it goes on the air, not of the moment the chip took it.
TEST_F(ChipQueues, ABeaconHeldBackCarriesTheTsfOfItsAirTime) {
    kxsim::RunFor(kxsim::Ms(1));
    chip_->Tsf().SetTsf(5000000);
    const int64_t offset = 5000000 - static_cast<int64_t>(kxsim::Now() / 10);
    const kxtest::Bytes longFrame = kxtest::DataFrame(1, 1500, 7);
    Medium::TxParams slow;
    slow.phy.rate = 2;
    for (uint8_t fc : {0x80, 0x50}) {
        SCOPED_TRACE(fc == 0x80 ? "beacon" : "probe response");
        heard_.clear();
        ASSERT_TRUE(air_->Send(talker_, longFrame.data(), longFrame.size(), slow, nullptr));
        kxsim::RunFor(kxsim::Us(100));
        kxtest::Bytes frame = kxtest::Beacon(9, 6);
        frame[0] = fc;
        Submit(kxdev::kEndpointMgmtAndData0, Transfer(frame, 7));
        kxsim::RunFor(kxsim::Ms(30));
        ASSERT_EQ(heard_.size(), 2u);
        const AirFrame& b = heard_[1];
        ASSERT_EQ(b.bytes[0], fc);
        EXPECT_GT(b.tsfUs, heard_[0].tsfUs + 12000) << "it waited for the long frame";
        uint64_t stamp = 0;
        for (int i = 7; i >= 0; --i) stamp = stamp << 8 | b.bytes[24 + i];
        EXPECT_EQ(static_cast<int64_t>(stamp), static_cast<int64_t>(b.tsfUs) + offset);
    }
}

// A unicast frame nobody acknowledges is sent the descriptor's count of times (15), every one after the first
// with the Retry bit, each after its ACK timeout and a new backoff; the entry's counters have one failed frame.
TEST_F(ChipQueues, AnUnacknowledgedFrameIsSentItsCountOfTimes) {
    kxsim::RunFor(kxsim::Ms(1));
    kxtest::Bytes t = Transfer(kxtest::DataFrame(3, 200, 8), 0);
    t[6] &= static_cast<uint8_t>(~0x08);  // DW1 bit 19 clear: an acknowledgement wanted
    Submit(kxdev::kEndpointMgmtAndData0, t);
    kxsim::RunFor(kxsim::Ms(100));
    ASSERT_EQ(heard_.size(), 15u);
    for (size_t i = 0; i < heard_.size(); ++i) EXPECT_EQ((heard_[i].bytes[1] & 0x08) != 0, i != 0) << i;
    EXPECT_EQ(chip_->Wtbl().TxCounters(0)[2], 1u | 1u << 16);
}

}  // namespace test_airtime
