// The ring writer's move when the bulk-out side catches up with it: the writer places an entry right behind
// the transfer being built, copies the frame with the ring lock released, and meanwhile the bulk-out side
// cuts a transfer that ends exactly where the entry begins, putting its 4-byte zero end over the entry's
// first bytes. The writer must then move the entry 8 bytes on, so that the transfer in flight keeps its zero
// end and the next transfer begins with the entry.
//
// The moment is made exact with the writer's unlocked hook: it runs the bulk-out side while the writer is
// between its copy and its placing of one chosen entry (a second transfer is already in flight, so the
// bulk-out side cuts one despite the writer being busy). Each case runs twice on the same ring from the same
// place: once with the race, once with the bulk-out side run before the frame is written (the writer then
// opens a transfer itself). The moved entries must be byte for byte what the writer writes at that place when
// nothing races, and the ring's bytes, positions, transfers and frames on the air are checked by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "driver/chip/phy_cfg.h"
#include "driver/chip/txd.h"
#include "driver/datapath/xmit_hard.h"
#include "driver/softap/mac_table.h"
#include "tests/support/tx_path_fixture.h"

namespace test_ring_writer_shift {

using kxtest::Bytes;

constexpr UCHAR kPipe = 2;
constexpr uint8_t kFill = 0xA5;  // what the ring holds where nothing was written
constexpr ULONG kSegment = 30720;
constexpr ULONG kOpenLimit = 26624;  // an entry ending further into its segment closes it

ULONG Le32(const uint8_t* p) {
    return static_cast<ULONG>(p[0]) | (static_cast<ULONG>(p[1]) << 8) | (static_cast<ULONG>(p[2]) << 16) |
           (static_cast<ULONG>(p[3]) << 24);
}

struct Case {
    const char* name;  // the test's name
    const char* what;
    ULONG start;       // where the ring's writer and reader stand before the first frame
    bool qos;          // every frame goes as QoS data (26-byte header and 2 pad bytes)
    size_t payload;    // the payload of the frame that races
    USHORT threshold;  // fragmentation threshold
    ULONG raceAt;      // the fragment whose placing the bulk-out side overtakes
    ULONG code;        // the moved entry's segment code
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

// A frame of 100 and one of 200 payload bytes go before the racing one; with 24-byte headers their entries
// take 156 and 256 bytes, the first placed 8 bytes after the start, the second 8 bytes after the first
// (it opens the next transfer): the racing frame begins at start + 428, or start + 436 with QoS headers.
const Case kCases[] = {
    {"MidSegment", "one entry in the middle of a segment", 0, false, 301, 2346, 0, 16},
    {"QosHeaderPad", "a QoS entry moves with its header pad", 0, true, 97, 2346, 0, 16},
    {"SecondOfFourFragments", "the second of four fragments", 0, false, 1500, 500, 1, 16},
    {"LastOfFourFragments", "the last of four fragments", 0, false, 1500, 500, 3, 16},
    // 360-byte entry at 26,260: it would end at 26,620 and keep the segment open; moved, it ends at 26,628.
    {"PastTheOpenLimit", "the move carries the entry past the segment's open limit", 26260 - 428, false, 301, 2346, 0,
     1},
    // The same in the last segment: the ring wraps and the next entry goes to byte 8.
    {"PastTheRingEnd", "the move carries the entry past the end of the ring", 14 * kSegment + 26260 - 428, false, 301,
     2346, 0, 15},
};

class RingWriterShift : public kxtest::TxPathFixture, public ::testing::WithParamInterface<Case> {
  protected:
    void SetUp() override {
        Start(false, 5);
        keepBytes_ = true;
        ctx_ = &pAd->pHifCfg->TxContext[kPipe];
        WRITE_PHY_CFG_MODE(pAd, &pPort->CommonCfg.TxPhyCfg, MODE_OFDM);
        self_ = this;
    }
    void TearDown() override {
        XmitRingWriterUnlockedHook = nullptr;
        if (ctx_ != nullptr) ctx_->CurWritePosition = ctx_->ENextBulkOutPosition = ctx_->NextBulkOutPosition = 0;
        self_ = nullptr;
        TxPathFixture::TearDown();
    }

    void UseQos(bool qos) {
        PMAC_TAB_ENTRY ap = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
        ASSERT_NE(ap, nullptr);
        if (qos) {
            ap->ClientStatusFlags |= fCLIENT_STATUS_WMM_CAPABLE;
            pPort->CommonCfg.bWmmCapable = TRUE;
            pPort->EdcaParm.bValid = TRUE;
            pPort->OpStatusFlags |= fOP_STATUS_WMM_INUSED;
        } else {
            pPort->OpStatusFlags &= ~fOP_STATUS_WMM_INUSED;
        }
    }

    static Bytes Frame(uint16_t seq, size_t payload) {
        const kxtest::Mac da = {0x02, 0x42, 0x42, 0x42, 0x42, 0x42};
        Bytes b = kxtest::Header(0x08, 0x01, kxtest::kAccessPoint, kxtest::kStation, da, seq);
        uint32_t x = seq * 2654435761u + 1;
        for (size_t i = 0; i < payload; ++i) {
            x = x * 1103515245u + 12345u;
            b.push_back(static_cast<uint8_t>(x >> 16));
        }
        return b;
    }

    // Runs the bulk-out side until the ring is sent and no transfer is in flight.
    void Drain() {
        for (int i = 0; i < 400; ++i) {
            kxsim::RunFor(kxsim::Ms(1));
            if (TxRingIsEmpty(ctx_->CurWritePosition, ctx_->ENextBulkOutPosition) && !ctx_->IRPPending[0] &&
                !ctx_->IRPPending[1])
                return;
            N6USBBulkOutDataPacket(pAd, kPipe, 0);
        }
        ADD_FAILURE() << "the pipe did not drain";
    }

    // What one run leaves behind.
    struct Run {
        ULONG hookWrite = 0;  // where the writer stood when the bulk-out side ran inside the hook
        ULONG hookEnd = 0;    // where the bulk-out side's transfer ended
        bool hookBuilt = false;
        ULONG write = 0, end = 0;  // the writer's and the bulk-out side's positions after the frame
        Bytes ring;                // the whole ring right after the frame was written
        std::vector<Transfer> transfers;
        std::vector<Bytes> air;
    };

    // Two frames go first, the first one's transfer stays in flight; then the racing frame. With `race` the
    // bulk-out side runs inside the writer at fragment c.raceAt, else just before the frame is written.
    Run RunCase(const Case& c, bool race) {
        Run r;
        std::fill(ctx_->TransferBuffer, ctx_->TransferBuffer + TX_RING_SIZE, kFill);
        ctx_->CurWritePosition = ctx_->ENextBulkOutPosition = ctx_->NextBulkOutPosition = c.start;
        transfers_.clear();
        frames_.clear();
        UseQos(c.qos);
        // Both runs number their frames alike: the shared counter and the access point's TID counters from 0
        // (the chip is told to forget the first run's numbers).
        device_->ForgetSequences();
        pAd->pTxCfg->MgmtSequence = 0;
        for (USHORT& n : MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP)->TxSeq) n = 0;
        pPort->CommonCfg.FragmentThreshold = 2346;
        EXPECT_EQ(WriteRing(Frame(1, 100), kPipe), NDIS_STATUS_SUCCESS);
        N6USBBulkOutDataPacket(pAd, kPipe, 0);
        EXPECT_EQ(ctx_->IRPPending[0], 1) << "the first transfer is in flight";
        EXPECT_EQ(WriteRing(Frame(2, 200), kPipe), NDIS_STATUS_SUCCESS);
        pPort->CommonCfg.FragmentThreshold = c.threshold;
        if (race) {
            run_ = &r;
            raceAt_ = c.raceAt;
            XmitRingWriterUnlockedHook = &RingWriterShift::Overtake;
        } else {
            N6USBBulkOutDataPacket(pAd, kPipe, 0);
        }
        EXPECT_EQ(WriteRing(Frame(3, c.payload), kPipe), NDIS_STATUS_SUCCESS);
        XmitRingWriterUnlockedHook = nullptr;
        run_ = nullptr;
        r.write = ctx_->CurWritePosition;
        r.end = ctx_->ENextBulkOutPosition;
        r.ring.assign(ctx_->TransferBuffer, ctx_->TransferBuffer + TX_RING_SIZE);
        Drain();
        for (const Transfer& t : transfers_)
            if (t.pipe == kPipe) r.transfers.push_back(t);
        for (const kxdev::TxFrameRecord& f : frames_[kxtest::EndpointOfPipe(kPipe)]) r.air.push_back(f.frame);
        return r;
    }

    // The bulk-out side at the chosen fragment: it cuts a transfer up to the writer's current place.
    static void Overtake(PADAPTER pAd, UCHAR pipe, ULONG fragment) {
        if (self_ == nullptr || self_->run_ == nullptr || pipe != kPipe || fragment != self_->raceAt_) return;
        HT_TX_CONTEXT* c = &pAd->pHifCfg->TxContext[pipe];
        Run* r = self_->run_;
        r->hookWrite = c->CurWritePosition;
        const UCHAR pendingBefore = c->IRPPending[1];
        N6USBBulkOutDataPacket(pAd, pipe, 0);
        r->hookBuilt = pendingBefore == 0 && c->IRPPending[1] == 1;
        r->hookEnd = c->ENextBulkOutPosition;
    }

    static RingWriterShift* self_;
    HT_TX_CONTEXT* ctx_ = nullptr;
    Run* run_ = nullptr;
    ULONG raceAt_ = 0;
};

RingWriterShift* RingWriterShift::self_ = nullptr;

TEST_P(RingWriterShift, AnEntryOvertakenByTheBulkOutSideMovesEightBytesOn) {
    const Case& c = GetParam();
    SCOPED_TRACE(c.what);
    const Run plain = RunCase(c, false);
    const Run race = RunCase(c, true);
    const auto violations = Violations();
    EXPECT_TRUE(violations.empty()) << violations.front();

    // The fragments of the racing frame, as the writer cuts them: threshold less header and FCS.
    const ULONG header = c.qos ? 28 : 24;  // with the QoS header's 2 pad bytes
    std::vector<size_t> frags;
    for (size_t left = c.payload, room = c.threshold - 28u;;) {
        frags.push_back(std::min(left, room));
        left -= frags.back();
        if (left == 0) break;
    }
    ASSERT_LT(c.raceAt, frags.size());
    size_t before = 0;  // payload bytes in the fragments ahead of the overtaken one
    for (ULONG i = 0; i < c.raceAt; ++i) before += frags[i];

    // The bulk-out side cut its transfer exactly where the writer was placing the entry.
    ASSERT_TRUE(race.hookBuilt) << "the bulk-out side sent while the writer copied";
    const ULONG at = race.hookWrite;
    ASSERT_EQ(race.hookEnd, at) << "the bulk-out side reached the entry being written";
    const ULONG frameStart = c.start + 8 + (c.qos ? 160 : 156) + 8 + (c.qos ? 260 : 256);
    ULONG expectedAt = frameStart;
    for (ULONG i = 0; i < c.raceAt; ++i) {
        const ULONG l = 32 + header + static_cast<ULONG>(frags[i]);
        expectedAt += (l + 3) & ~3u;
    }
    ASSERT_EQ(at, expectedAt);

    // The 8 bytes where the entry began are zero; the entry lies right behind them.
    const uint8_t* ring = race.ring.data();
    EXPECT_EQ(Bytes(ring + at, ring + at + 8), Bytes(8, 0)) << "the transfer in flight keeps its zero end";
    const ULONG entry = at + 8;
    const ULONG length = 32 + header + static_cast<ULONG>(frags[c.raceAt]);
    const ULONG pad = (4 - (length & 3)) & 3;
    const uint8_t* e = ring + entry;
    EXPECT_EQ(Le32(e) & 0xFFFF, length) << "descriptor byte count";
    const bool last = c.raceAt + 1 == frags.size();
    EXPECT_EQ((Le32(e) & TXD_DW0_USB_TX_BURST) != 0, !last) << "burst bit";
    const Bytes input = Frame(3, c.payload);
    const uint8_t* f = e + 32;
    EXPECT_EQ(Bytes(f + 4, f + 22), Bytes(input.begin() + 4, input.begin() + 22)) << "addresses";
    // The third frame: number 3 of the shared counter (non-QoS), number 2 of its TID's counter (QoS).
    const unsigned seq = c.qos ? 2 : 3;
    EXPECT_EQ(f[22] & 0x0F, c.raceAt) << "fragment number";
    EXPECT_EQ((f[22] >> 4) | (f[23] << 4), seq) << "sequence number";
    EXPECT_EQ((f[1] & 0x04) != 0, !last) << "More Fragments";
    if (c.qos) {
        EXPECT_EQ(Bytes(f + 25, f + 28), Bytes(3, 0)) << "QoS control high byte and header pad";
    }
    const auto body = input.begin() + 24 + static_cast<long>(before);
    EXPECT_EQ(Bytes(f + header, f + header + frags[c.raceAt]), Bytes(body, body + static_cast<long>(frags[c.raceAt])))
        << "payload";
    // Zero pad; behind the frame's last entry 8 more zero bytes (the next fragment's descriptor follows
    // directly otherwise).
    const ULONG zeroes = pad + (last ? 8 : 0);
    EXPECT_EQ(Bytes(e + length, e + length + zeroes), Bytes(zeroes, 0)) << "pad and the zeroes behind";
    // The ring control word, from the entry's new end.
    const ULONG cw = Le32(e + 28);
    const ULONG end = entry + length + pad;
    const ULONG code = end > 0x70000 ? 15 : (end % kSegment > kOpenLimit ? end / kSegment + 1 : 16);
    ASSERT_EQ(code, c.code) << "the case reaches the segment rule it names";
    EXPECT_EQ((cw >> 21) & 0x3F, code) << "SwUseSegIdx";
    EXPECT_EQ((cw >> 27) & 0x3, pad) << "SwUsePadCount";
    EXPECT_EQ((cw >> 30) & 1, code != 16 ? 1u : 0u) << "SwUseSegmentEnd";
    EXPECT_EQ(cw >> 31, c.qos ? 0u : 1u) << "SwUseNonQoS";
    EXPECT_EQ(cw & 0x201FFFFF, 0u);
    if (last) {
        const ULONG next = code == 15 ? 8 : (code == 16 ? end : code * kSegment);
        EXPECT_EQ(race.write, next) << "the writer's next place";
    }
    EXPECT_EQ(race.end, entry) << "the next transfer begins with the moved entry";

    // Byte for byte what the writer puts there when the bulk-out side was ahead of it from the start.
    EXPECT_EQ(plain.write, race.write);
    EXPECT_EQ(Bytes(plain.ring.begin() + entry, plain.ring.end()), Bytes(race.ring.begin() + entry, race.ring.end()));
    EXPECT_EQ(Bytes(plain.ring.begin(), plain.ring.begin() + 8), Bytes(race.ring.begin(), race.ring.begin() + 8));

    // The transfer that overtook the writer ends with the zero end at the old place; the next one begins
    // with the moved entry and carries what the plain run sent from there.
    const Transfer* cut = nullptr;
    const Transfer* next = nullptr;
    for (size_t i = 0; i < race.transfers.size(); ++i) {
        if (race.transfers[i].start + race.transfers[i].length == at + 4) cut = &race.transfers[i];
        if (race.transfers[i].start == entry) next = &race.transfers[i];
    }
    ASSERT_NE(cut, nullptr) << "a transfer ends with the 4 bytes at the old place";
    ASSERT_NE(next, nullptr) << "a transfer begins at the moved entry";
    EXPECT_FALSE(cut->failed);
    EXPECT_EQ(Bytes(cut->bytes.end() - 4, cut->bytes.end()), Bytes(4, 0));
    const Transfer* same = nullptr;
    for (const Transfer& t : plain.transfers)
        if (t.start <= entry && entry < t.start + t.length) same = &t;
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(next->bytes, Bytes(same->bytes.begin() + (entry - same->start), same->bytes.end()));

    // On the air: the three frames whole and in order, the same as without the race.
    EXPECT_EQ(race.air, plain.air);
    ASSERT_EQ(race.air.size(), 2 + frags.size());
    Bytes sent;
    for (size_t i = 2; i < race.air.size(); ++i) {
        const Bytes& a = race.air[i];
        const size_t hl = (a[0] & 0x80) ? 26 : 24;
        sent.insert(sent.end(), a.begin() + static_cast<long>(hl), a.end());
    }
    EXPECT_EQ(sent, Bytes(input.begin() + 24, input.end()));
    EXPECT_EQ(IdleUnits(), kUnits);
}

INSTANTIATE_TEST_SUITE_P(Cases, RingWriterShift, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace test_ring_writer_shift
