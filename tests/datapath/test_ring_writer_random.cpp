// 10,000 random frames through the hard transmit, the ring writer and the real bulk-out side into the
// emulated chip: random lengths (so every pad count), random fragmentation thresholds and QoS, the
// bulk-out side run at random moments (so transfers start everywhere, close segments and wrap the ring,
// and the ring fills up). The chip must find every frame byte-exact and in order, fragments included, with
// no violation of the descriptor format.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "driver/chip/phy_cfg.h"
#include "driver/softap/mac_table.h"
#include "tests/support/tx_path_fixture.h"

namespace test_ring_writer_random {

using kxtest::Bytes;

class RingWriterRandom : public kxtest::TxPathFixture {
  protected:
    uint64_t Next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return state_ >> 33;
    }
    void Pump(UCHAR pipe) {
        N6USBBulkOutDataPacket(pAd, pipe, 0);
        kxsim::RunFor(kxsim::Us(50 + Next() % 400));
    }
    uint64_t state_ = 0x243F6A8885A308D3ull;
};

TEST_F(RingWriterRandom, TenThousandFramesArriveWholeAcrossSegmentEndsAndWraps) {
    Start(false, 11);
    constexpr UCHAR kPipe = 2;
    constexpr int kFrames = 10000;
    PMAC_TAB_ENTRY ap = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
    ASSERT_NE(ap, nullptr);
    ap->ClientStatusFlags |= fCLIENT_STATUS_WMM_CAPABLE;
    pPort->CommonCfg.bWmmCapable = TRUE;
    pPort->EdcaParm.bValid = TRUE;
    WRITE_PHY_CFG_MODE(pAd, &pPort->CommonCfg.TxPhyCfg, MODE_OFDM);
    const kxtest::Mac da = {0x02, 0x42, 0x42, 0x42, 0x42, 0x42};

    std::vector<Bytes> bodies;  // what each frame carries after its 24-byte header
    // The number each frame must carry: a QoS frame the next of the access point's TID 0 counter, a plain
    // one the next of the shared counter.
    std::vector<unsigned> numbers;
    unsigned tid0 = ap->TxSeq[0], shared = pAd->pTxCfg->MgmtSequence;
    std::set<ULONG> pads;
    ULONG refusals = 0;
    HT_TX_CONTEXT* c = &pAd->pHifCfg->TxContext[kPipe];
    for (int n = 0; n < kFrames; ++n) {
        const bool qos = Next() % 3 == 0;
        if (qos) {
            pPort->OpStatusFlags |= fOP_STATUS_WMM_INUSED;
        } else {
            pPort->OpStatusFlags &= ~fOP_STATUS_WMM_INUSED;
        }
        pPort->CommonCfg.FragmentThreshold = static_cast<USHORT>(Next() % 4 == 0 ? 256 + Next() % 1800 : 2346);
        const size_t payload = Next() % 2000;
        Bytes frame =
            kxtest::Header(0x08, 0x01, kxtest::kAccessPoint, kxtest::kStation, da, static_cast<uint16_t>(n & 0xFFF));
        for (size_t i = 0; i < payload; ++i) frame.push_back(static_cast<uint8_t>(Next()));
        // The pad of every entry of this frame (as the writer cuts it).
        const ULONG hdr = qos ? 28 : 24;
        ULONG room = (pPort->CommonCfg.FragmentThreshold - 28 + 1) & ~1u;
        if (qos) room -= 2;
        size_t left = payload;
        do {
            const size_t take = left < room ? left : room;
            pads.insert((4 - ((32 + hdr + take) & 3)) & 3);
            left -= take;
        } while (left > 0);
        for (;;) {
            const NDIS_STATUS s = WriteRing(frame, kPipe);
            if (s == NDIS_STATUS_SUCCESS) break;
            ASSERT_EQ(s, NDIS_STATUS_RESOURCES) << "frame " << n;
            ++refusals;
            Pump(kPipe);
        }
        bodies.emplace_back(frame.begin() + 24, frame.end());
        if (qos) {
            numbers.push_back(tid0);
            tid0 = (tid0 + 1) & 0xFFF;
        } else {
            shared = (shared + 1) & 0xFFF;
            numbers.push_back(shared);
        }
        if (Next() % 64 == 0) Pump(kPipe);
    }
    for (int i = 0; i < 2000 && !(TxRingIsEmpty(c->CurWritePosition, c->ENextBulkOutPosition) && !c->IRPPending[0] &&
                                  !c->IRPPending[1]);
         ++i)
        Pump(kPipe);

    const auto violations = Violations();
    ASSERT_TRUE(violations.empty()) << violations.front();
    EXPECT_EQ(pads, (std::set<ULONG>{0, 1, 2, 3})) << "every pad count occurred";
    EXPECT_GT(refusals, 0u) << "the ring filled up at times";
    // Reassemble in order by sequence number (each counter counts up by one per frame, a refused write took
    // none) and fragment number.
    const auto& air = frames_[kxtest::EndpointOfPipe(kPipe)];
    size_t at = 0;
    for (int n = 0; n < kFrames; ++n) {
        Bytes body;
        for (int frag = 0;; ++frag) {
            ASSERT_LT(at, air.size()) << "frame " << n << " missing";
            const Bytes& f = air[at++].frame;
            ASSERT_GE(f.size(), 24u);
            ASSERT_EQ(((f[22] >> 4) | (f[23] << 4)), numbers[static_cast<size_t>(n)])
                << "frame " << n << " out of order, or not numbered on its counter";
            ASSERT_EQ(f[22] & 0x0F, frag);
            const size_t hl = (f[0] & 0x80) ? 26 : 24;
            body.insert(body.end(), f.begin() + static_cast<long>(hl), f.end());
            if ((f[1] & 0x04) == 0) break;
        }
        ASSERT_EQ(body, bodies[static_cast<size_t>(n)]) << "frame " << n;
    }
    EXPECT_EQ(at, air.size()) << "nothing sent twice";
    // Transfers closed segments and the ring wrapped to offset 8 more than once.
    size_t wraps = 0;
    for (size_t i = 1; i < transfers_.size(); ++i) wraps += transfers_[i].pipe == kPipe && transfers_[i].start == 8;
    EXPECT_GT(wraps, 1u);
    EXPECT_EQ(IdleUnits(), kUnits);
}

}  // namespace test_ring_writer_random
