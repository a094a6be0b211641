// Property: random frames (24 to 2,346 bytes) over the six software queues, moved by the dequeue thread
// and sent by the six bulk-out threads, with random completion delays and injected transfer failures,
// reach the chip in order per pipe, each exactly once, and no transfer crosses a segment end.
//
// The frame count is 100,000; the sanitizer build runs fewer (KX_TX_PROPERTY_FRAMES, set by the build),
// and the environment variable of the same name overrides both.
#include <cstdlib>
#include <random>

#include "tests/support/tx_path_fixture.h"

#ifndef KX_TX_PROPERTY_FRAMES
#define KX_TX_PROPERTY_FRAMES 100000
#endif

namespace test_tx_property {

using kxtest::Bytes;

ULONG FrameCount() {
    if (const char* env = std::getenv("KX_TX_PROPERTY_FRAMES"))
        return static_cast<ULONG>(std::strtoul(env, nullptr, 10));
    return KX_TX_PROPERTY_FRAMES;
}

// The n-th frame of a pipe: a data frame whose third address carries (pipe, n), of a length and with
// body bytes that follow from (pipe, n) alone, so that the check rebuilds it.
Bytes MakeFrame(UCHAR pipe, uint32_t n) {
    uint64_t x = (static_cast<uint64_t>(pipe) << 32 | n) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    // Up to 2,318 payload bytes: with the header and FCS a frame stays within the fragmentation threshold.
    const size_t length = 24 + static_cast<size_t>(x % (2318 + 1));
    const kxtest::Mac a3 = {pipe,
                            static_cast<uint8_t>(n >> 24),
                            static_cast<uint8_t>(n >> 16),
                            static_cast<uint8_t>(n >> 8),
                            static_cast<uint8_t>(n),
                            0x5A};
    Bytes b = kxtest::Header(0x08, 0x01, kxtest::kAccessPoint, kxtest::kStation, a3, static_cast<uint16_t>(n));
    for (size_t i = b.size(); i < length; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        b.push_back(static_cast<uint8_t>(x >> 56));
    }
    return b;
}

class TxProperty : public kxtest::TxPathFixture {};

TEST_F(TxProperty, RandomFramesArriveInOrderOnceEachWithoutCrossingASegment) {
    Start(false, 2026);
    StartThreads();
    device_->Engine().SetLatency(kxsim::Us(5), kxsim::Us(600));
    device_->Engine().SetFailureProbability(0.02);

    const ULONG total = FrameCount();
    std::mt19937 rng(99);
    uint32_t next[6] = {};
    ULONG queued = 0;
    while (queued < total) {
        while (queued < total && IdleUnits() > 0) {
            const UCHAR pipe = static_cast<UCHAR>(rng() % 6);
            ASSERT_TRUE(Queue(MakeFrame(pipe, next[pipe]++), pipe));
            ++queued;
        }
        WakeDequeue();
        kxsim::RunFor(kxsim::Us(500));
    }
    auto received = [&] {
        size_t n = 0;
        for (auto& [ep, v] : frames_) n += v.size();
        return n;
    };
    // Late arrivals: the dequeue thread is woken by completions; a last wake covers the queues' tails.
    for (int i = 0; i < 2000 && received() < total; ++i) {
        WakeDequeue();
        kxsim::RunFor(kxsim::Ms(1));
    }

    const auto violations = Violations();
    ASSERT_TRUE(violations.empty()) << violations.front();
    // Per pipe, in order, each once: pipes 4 and 5 share an endpoint, so split by the pipe in address 3.
    uint32_t seen[6] = {};
    for (auto& [ep, frames] : frames_) {
        for (const auto& f : frames) {
            ASSERT_GE(f.frame.size(), 24u);
            const UCHAR pipe = f.frame[16];
            ASSERT_LT(pipe, 6);
            ASSERT_EQ(ep, kxtest::EndpointOfPipe(pipe));
            const uint32_t n = (uint32_t(f.frame[17]) << 24) | (f.frame[18] << 16) | (f.frame[19] << 8) | f.frame[20];
            ASSERT_EQ(n, seen[pipe]) << "pipe " << int(pipe) << ": frame out of order, lost or repeated";
            // Its sequence number is the driver's (the chip checked above that none repeats).
            const uint16_t seq = static_cast<uint16_t>((f.frame[22] | (f.frame[23] << 8)) >> 4);
            ASSERT_EQ(kxtest::NoDuration(f.frame), kxtest::WithSequence(MakeFrame(pipe, n), seq))
                << "pipe " << int(pipe) << " frame " << n;
            ++seen[pipe];
        }
    }
    for (UCHAR p = 0; p < 6; ++p) EXPECT_EQ(seen[p], next[p]) << "pipe " << int(p);
    // Every transfer came from one ring, inside one segment, within the size limit.
    ULONG failed = 0;
    for (const auto& t : transfers_) {
        ASSERT_GE(t.pipe, 0);
        EXPECT_EQ(t.start / TX_RING_SEGMENT_SIZE, (t.start + t.length - 1) / TX_RING_SEGMENT_SIZE)
            << "transfer at " << t.start << " of " << t.length << " bytes";
        EXPECT_LE(t.length, TX_RING_MAX_TRANSFER);
        failed += t.failed;
    }
    EXPECT_GT(failed, 0u) << "failures were injected";
    EXPECT_EQ(IdleUnits(), kUnits);
    EXPECT_EQ(pAd->pHifCfg->BulkOut.TxDroppedTransferCount, 0u);
}

}  // namespace test_tx_property
