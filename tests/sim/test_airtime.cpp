// The air takes time: a frame occupies its channel for its duration and the exchange after it, a sender on a
// busy channel defers (AIFS and backoff after the exchange on the air), the stations of one channel share its
// capacity and those of different channels do not. Expected figures come from the IEEE 802.11 OFDM timing
// written out here (clause 17/18: 20 us preamble and SIGNAL, 4 us symbols, 16 SERVICE and 6 tail bits, the
// 6 us ERP signal extension; SIFS 10 us, slot 9 us, AIFSN 3 and CWmin 15 for best effort), not from the
// medium's own functions.
#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel/sim_kernel.h"
#include "sim/air/medium.h"
#include "tests/support/test_frames.h"

namespace {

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

}  // namespace
