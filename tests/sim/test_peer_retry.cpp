// The peers' MAC on the air: a unicast frame that gets no ACK goes again with its sequence number, the Retry
// bit and a backoff after the ACK timeout, up to dot11ShortRetryLimit (7 transmissions), and a received
// retransmission of a frame already taken is discarded. Judged by a monitor radio on the channel (what the
// medium put on the air) and by what a receiving peer took.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/sim_kernel.h"
#include "sim/air/medium.h"
#include "sim/air/phy.h"
#include "sim/peers/radio_peer.h"

namespace test_peer_retry {

using kxpeer::Bytes;
using kxpeer::Mac;

// A peer whose frames the test chooses and which keeps every frame its MAC hands up.
class TestPeer : public kxpeer::RadioPeer {
  public:
    using RadioPeer::RadioPeer;
    bool SendFrame(const Bytes& f, uint8_t rate = 12) { return Send(f, rate); }
    std::vector<Bytes> taken;

  protected:
    void OnFrame(const kxsim::AirFrame& f) override { taken.push_back(f.bytes); }
};

const Mac kA = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0A};
const Mac kB = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0B};
const Mac kNobody = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0C};
constexpr unsigned kChannel = 6;

// A data frame (QoS data of `tid` when tid is given) from `from` to `to`.
Bytes DataFrame(const Mac& to, const Mac& from, int tid = -1) {
    Bytes f = {static_cast<uint8_t>(tid < 0 ? 0x08 : 0x88), 0x00, 0, 0};
    f.insert(f.end(), to.begin(), to.end());
    f.insert(f.end(), from.begin(), from.end());
    f.insert(f.end(), from.begin(), from.end());
    f.insert(f.end(), {0, 0});
    if (tid >= 0) f.insert(f.end(), {static_cast<uint8_t>(tid), 0});
    f.insert(f.end(), {0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0xB5, 1, 2, 3});
    return f;
}
uint16_t SeqCtl(const Bytes& f) { return static_cast<uint16_t>(f[22] | f[23] << 8); }
bool Retry(const Bytes& f) { return (f[1] & 0x08) != 0; }

class PeerRetry : public ::testing::Test {
  protected:
    void SetUp() override {
        kxsim::KernelStart(3);
        air_ = std::make_unique<kxsim::Medium>(5);
        monitor_ = air_->AddRadio("monitor", kChannel, [this](const kxsim::AirFrame& f) { heard_.push_back(f); });
    }
    void TearDown() override {
        air_.reset();
        kxsim::KernelStop();
    }
    // The data frames from `from` the monitor heard, in order.
    std::vector<kxsim::AirFrame> DataFrom(const Mac& from) const {
        std::vector<kxsim::AirFrame> out;
        for (const auto& f : heard_)
            if (f.bytes.size() >= 24 && (f.bytes[0] & 0x0C) == 0x08 &&
                std::equal(from.begin(), from.end(), f.bytes.begin() + 10))
                out.push_back(f);
        return out;
    }
    std::unique_ptr<kxsim::Medium> air_;
    kxsim::Medium::RadioId monitor_ = 0;
    std::vector<kxsim::AirFrame> heard_;
};

// A frame its receiver acknowledges goes once; one to an address nobody owns goes seven times, all with one
// sequence number, the Retry bit on every one after the first, each starting after the one before has waited
// out its ACK timeout; then the peer gives it up. A group-addressed frame waits for no ACK and
// goes once.
TEST_F(PeerRetry, AnUnacknowledgedFrameGoesAgainUpToTheShortRetryLimit) {
    TestPeer a(*air_, "a", kA, kChannel);
    TestPeer b(*air_, "b", kB, kChannel);
    ASSERT_TRUE(a.SendFrame(DataFrame(kB, kA)));
    kxsim::RunFor(kxsim::Ms(20));
    ASSERT_EQ(DataFrom(kA).size(), 1u);
    EXPECT_FALSE(Retry(DataFrom(kA)[0].bytes));
    EXPECT_EQ(b.taken.size(), 1u);
    EXPECT_EQ(a.Dropped(), 0u);

    heard_.clear();
    ASSERT_TRUE(a.SendFrame(DataFrame(kNobody, kA)));
    kxsim::RunFor(kxsim::Ms(50));
    const auto tx = DataFrom(kA);
    ASSERT_EQ(tx.size(), kxpeer::RadioPeer::kShortRetryLimit);
    const uint32_t airtime = kxsim::FrameAirtimeUs(tx[0].bytes.size(), kxsim::PhyRate{12}, kChannel);
    const uint32_t gap = kxsim::AckTimeoutUs(kChannel, 12);
    for (size_t k = 0; k < tx.size(); ++k) {
        SCOPED_TRACE("transmission " + std::to_string(k));
        EXPECT_EQ(SeqCtl(tx[k].bytes), SeqCtl(tx[0].bytes));
        EXPECT_EQ(Retry(tx[k].bytes), k > 0);
        if (k > 0) {
            EXPECT_GE(tx[k].tsfUs, tx[k - 1].tsfUs + airtime + gap);
        }
    }
    EXPECT_EQ(a.Dropped(), 1u);

    heard_.clear();
    ASSERT_TRUE(a.SendFrame(DataFrame({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kA)));
    kxsim::RunFor(kxsim::Ms(20));
    EXPECT_EQ(DataFrom(kA).size(), 1u);
    EXPECT_EQ(a.Dropped(), 1u);
}

// Over a link that loses most frames the sender retries until the receiver has the frame: every frame
// arrives once, and the monitor sees retransmissions with the Retry bit.
TEST_F(PeerRetry, RetransmissionsCarryFramesOverALossyLink) {
    TestPeer a(*air_, "a", kA, kChannel);
    TestPeer b(*air_, "b", kB, kChannel);
    air_->SetLink(a.Radio(), b.Radio(), {-40, 0.6, 0});
    constexpr int kFrames = 40;
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(a.SendFrame(DataFrame(kB, kA, i % 2 == 0 ? 0 : -1)));
        kxsim::RunFor(kxsim::Ms(5));
    }
    size_t retried = 0;
    for (const auto& f : DataFrom(kA)) retried += Retry(f.bytes) ? 1 : 0;
    EXPECT_GT(retried, 0u);
    // 0.6 lost in each of seven tries: about one frame in 36 given up.
    EXPECT_EQ(b.taken.size() + a.Dropped(), static_cast<size_t>(kFrames));
    EXPECT_GE(b.taken.size(), static_cast<size_t>(kFrames - 3));
}

// A receiver drops a frame with the Retry bit whose transmitter, sequence and fragment number equal the last
// frame it took from that transmitter (per TID for QoS data), and takes everything else: the same frame
// without the Retry bit, another sequence number, another TID, another transmitter.
TEST_F(PeerRetry, AReceivedRetransmissionIsTakenOnce) {
    TestPeer b(*air_, "b", kB, kChannel);
    const kxsim::Medium::RadioId raw = air_->AddRadio("raw", kChannel, {});
    auto put = [&](Bytes f, uint16_t seq, bool retry) {
        f[22] = static_cast<uint8_t>(seq << 4);
        f[23] = static_cast<uint8_t>(seq >> 4);
        if (retry) f[1] |= 0x08;
        const size_t before = b.taken.size();
        air_->Transmit(raw, f.data(), f.size(), 12);
        kxsim::RunFor(kxsim::Ms(2));
        return b.taken.size() - before;
    };
    const struct {
        const char* what;
        Bytes frame;
        uint16_t seq;
        bool retry;
        size_t taken;
    } cases[] = {
        {"a first frame", DataFrame(kB, kA), 10, false, 1},
        {"its retransmission", DataFrame(kB, kA), 10, true, 0},
        {"the same number without the Retry bit", DataFrame(kB, kA), 10, false, 1},
        {"a retried frame with a new number", DataFrame(kB, kA), 11, true, 1},
        {"QoS data of TID 5 with the same number: another cache", DataFrame(kB, kA, 5), 11, true, 1},
        {"its retransmission", DataFrame(kB, kA, 5), 11, true, 0},
        {"TID 6, the same number", DataFrame(kB, kA, 6), 11, true, 1},
        {"the same number from another transmitter", DataFrame(kB, kNobody), 11, true, 1},
        {"non-QoS data again: its cache still holds 11", DataFrame(kB, kA), 11, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(put(c.frame, c.seq, c.retry), c.taken);
    }
    EXPECT_EQ(b.Duplicates(), 3u);
    air_->RemoveRadio(raw);
}

}  // namespace test_peer_retry
