// Receive reordering of a recipient block-ack session without a bus (both word sizes): what the operating
// system is handed, in which order, and what is dropped, for frames in order, out of order, repeated, old,
// beyond the window, around the sequence wrap, after a BlockAckReq and after the reordering time-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "driver/datapath/rx_cfg.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/linkext/ba_table.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/mlme.h"
#include "driver/softap/mac_table.h"
#include "tests/linkext/ba_peer_fixture.h"

namespace test_ba_reorder {

constexpr UCHAR kTid = 5;

// What the operating system was handed: each frame's sequence number (read from its header), whether it
// came as an A-MSDU, and its user priority.
struct Indicated {
    USHORT seq;
    bool amsdu;
    UCHAR up;
};
std::vector<Indicated> g_up;
USHORT SeqOf(const UCHAR* f) { return static_cast<USHORT>((f[22] | (f[23] << 8)) >> 4); }
void OnPlain(PADAPTER, PPORT, PUCHAR pFrame, ULONG, UCHAR up, BOOLEAN, BOOLEAN) {
    g_up.push_back({SeqOf(pFrame), false, up});
}
void OnPool(PADAPTER, PPORT, PUCHAR pFrame, ULONG, UCHAR up, BOOLEAN) { g_up.push_back({SeqOf(pFrame), true, up}); }

class BaReorder : public kxtest::BaPeerFixture {
  protected:
    void SetUp() override {
        BaPeerFixture::SetUp();
        saved_ = PlatformOs();
        os_ = *saved_;
        os_.pfnReportEthFrameToLLC = &OnPlain;
        os_.pfnReportFrameFromPool = &OnPool;
        PlatformInstallOs(&os_);
        g_up.clear();
    }
    void TearDown() override {
        PlatformInstallOs(saved_);
        ForgetBlocks();
        BaPeerFixture::TearDown();
    }
    // The slots stop pointing at the test's blocks.
    void ForgetBlocks() {
        for (auto& b : pAd->BAReorderBuffer)
            for (auto& s : b.Slot)
                if (s.pBuffer != nullptr && IsOurs(s.pBuffer)) {
                    s.pBuffer = nullptr;
                    s.Capacity = 0;
                    s.Valid = 0;
                }
    }
    bool IsOurs(PUCHAR p) const {
        for (const auto& b : blocks_)
            if (p == b.data()) return true;
        return false;
    }
    // A session of the given window whose last handed-up sequence is `last`; every slot of its buffer gets
    // a block of `capacity` bytes.
    BA_REC_ENTRY* Open(USHORT last, UCHAR win = 64, ULONG capacity = BA_REORDER_FRAME_SIZE) {
        ForgetBlocks();
        BATableInsertEntry(pAd, pPort, peer_->wcid, 0, last, kTid, win, 0, TRUE);
        const UCHAR idx = peer_->BARecWcidArray[kTid];
        if (idx == 0) return nullptr;
        BA_REC_ENTRY* r = &pPort->BATable.BARecEntry[idx];
        blocks_.assign(BA_REORDER_SLOT_COUNT, std::vector<UCHAR>(capacity));
        BA_REORDER_BUFFER& buf = pAd->BAReorderBuffer[r->ReorderBufIdx];
        for (ULONG i = 0; i < BA_REORDER_SLOT_COUNT; ++i) {
            buf.Slot[i].pBuffer = blocks_[i].data();
            buf.Slot[i].Capacity = capacity;
        }
        return r;
    }
    // A QoS data frame of the session's TID (sequence number in its header) through the reordering.
    BOOLEAN Rx(USHORT seq, bool amsdu = false, ULONG length = 60, UCHAR tid = kTid) {
        std::vector<UCHAR> f(length, 0x5A);
        f[0] = 0x88;
        f[22] = static_cast<UCHAR>((seq << 4) & 0xF0);
        f[23] = static_cast<UCHAR>(seq >> 4);
        NdisAcquireSpinLock(&pPort->BATable.RxReorderLock);
        const BOOLEAN taken = QosBADataParse(pAd, pPort, amsdu ? TRUE : FALSE, 0, f.data(), peer_->wcid, tid, seq,
                                             static_cast<ULONG>(f.size()));
        NdisReleaseSpinLock(&pPort->BATable.RxReorderLock);
        // A frame the reordering did not take goes up unordered, as the receive path does it.
        if (!taken) g_up.push_back({seq, amsdu, 0xFF});
        return taken;
    }
    // A protected frame of the session whose PN passed its test on arrival: its ticket names the peer's
    // counters of the TID as they were started (generation) when the frame came.
    BOOLEAN RxProtected(USHORT seq, ULONGLONG pn, bool amsdu, ULONG generation) {
        std::vector<UCHAR> f(60, 0x5A);
        f[0] = 0x88;
        f[1] = 0x40;
        f[22] = static_cast<UCHAR>((seq << 4) & 0xF0);
        f[23] = static_cast<UCHAR>(seq >> 4);
        RX_REPLAY_TICKET t{};
        t.bValid = TRUE;
        t.WlanIdx = peer_->wcid;
        t.Row = kTid;
        t.bUcastToMe = TRUE;
        t.Generation = generation;
        t.Pn = pn;
        NdisAcquireSpinLock(&pPort->BATable.RxReorderLock);
        const BOOLEAN taken = QosBADataParseWithReplay(pAd, pPort, amsdu ? TRUE : FALSE, 0, f.data(), peer_->wcid, kTid,
                                                       seq, static_cast<ULONG>(f.size()), &t);
        NdisReleaseSpinLock(&pPort->BATable.RxReorderLock);
        return taken;
    }
    void Bar(USHORT ssn, ULONG length = 20, UCHAR tid = kTid) {
        std::vector<UCHAR> f(length, 0);
        f[0] = 0x84;
        std::memcpy(&f[10], peer_->Addr, 6);
        f[16] = 0x04;
        f[17] = static_cast<UCHAR>(tid << 4);
        f[18] = static_cast<UCHAR>((ssn << 4) & 0xF0);
        f[19] = static_cast<UCHAR>(ssn >> 4);
        CntlEnqueueForRecv(pAd, pPort, peer_->wcid, length, f.data());
    }
    std::vector<USHORT> Seqs() const {
        std::vector<USHORT> v;
        for (const auto& i : g_up) v.push_back(i.seq);
        return v;
    }

    const PLATFORM_OS_OPS* saved_ = nullptr;
    PLATFORM_OS_OPS os_{};
    std::vector<std::vector<UCHAR>> blocks_;
};

TEST_F(BaReorder, OutOfOrderFramesAreHeldAndHandedUpInOrderWithTheirKind) {
    BA_REC_ENTRY* r = Open(99);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(Rx(102, true));
    EXPECT_TRUE(Rx(101));
    EXPECT_TRUE(g_up.empty()) << "nothing goes up while 100 is missing";
    EXPECT_EQ(r->NumOfRxPkt, 2);
    EXPECT_TRUE(Rx(100));
    EXPECT_EQ(Seqs(), (std::vector<USHORT>{100, 101, 102}));
    EXPECT_FALSE(g_up[1].amsdu);
    EXPECT_TRUE(g_up[2].amsdu) << "a held A-MSDU goes up as one";
    for (const auto& i : g_up) EXPECT_EQ(i.up, kTid);
    EXPECT_EQ(r->LastIndSeq, 102);
    EXPECT_EQ(r->NumOfRxPkt, 0);
}

TEST_F(BaReorder, RepeatedAndOldFramesAreDroppedAndCounted) {
    BA_REC_ENTRY* r = Open(99);
    ASSERT_NE(r, nullptr);
    Rx(100);
    Rx(103);
    const ULONG drops = pAd->RxBADupDropCount;
    EXPECT_TRUE(Rx(103)) << "the same frame while it is held";
    EXPECT_TRUE(Rx(100)) << "the last frame handed up";
    EXPECT_TRUE(Rx(60)) << "behind the window";
    EXPECT_TRUE(Rx(4000)) << "far behind, across the wrap";
    EXPECT_EQ(pAd->RxBADupDropCount, drops + 4);
    Rx(101);
    Rx(102);
    EXPECT_EQ(Seqs(), (std::vector<USHORT>{100, 101, 102, 103}));
}

TEST_F(BaReorder, AFrameBeyondTheWindowFlushesWhatIsHeldAndRestartsTheWindow) {
    BA_REC_ENTRY* r = Open(99, 8);
    ASSERT_NE(r, nullptr);
    Rx(102);
    Rx(105);
    EXPECT_FALSE(Rx(108)) << "one past the window end: handed back for the caller to hand up";
    EXPECT_EQ(Seqs(), (std::vector<USHORT>{102, 105, 108}));
    EXPECT_EQ(r->LastIndSeq, 108);
    EXPECT_EQ(r->NumOfRxPkt, 0);
    g_up.clear();
    // The new window is 109..116: 116 is held, 117 flushes again.
    EXPECT_TRUE(Rx(116));
    EXPECT_TRUE(g_up.empty());
    EXPECT_FALSE(Rx(117));
    EXPECT_EQ(Seqs(), (std::vector<USHORT>{116, 117}));
}

TEST_F(BaReorder, TheWindowCrossesTheSequenceWrap) {
    BA_REC_ENTRY* r = Open(4090);
    ASSERT_NE(r, nullptr);
    for (USHORT s : {4093, 0, 4095, 2, 4091, 4092, 1, 4094}) Rx(s);
    EXPECT_EQ(Seqs(), (std::vector<USHORT>{4091, 4092, 4093, 4094, 4095, 0, 1, 2}));
    EXPECT_EQ(r->LastIndSeq, 2);
}

// Long random streams with gaps, repeats and reordering within the window, across the wrap: every frame goes
// up at most once and in order, and the held count never exceeds the window or the 100 slots.
TEST_F(BaReorder, RandomStreamsStayInOrderAndWithinTheBuffer) {
    for (UCHAR win : {UCHAR{8}, UCHAR{64}, UCHAR{100}, UCHAR{200}}) {
        SCOPED_TRACE(win);
        g_up.clear();
        BA_REC_ENTRY* r = Open(3000, win);
        ASSERT_NE(r, nullptr);
        std::mt19937 rng(win);
        USHORT base = 3001;
        for (int round = 0; round < 400; ++round) {
            std::vector<USHORT> burst;
            for (int k = 0; k < 12; ++k)
                if (rng() % 7 != 0) burst.push_back(static_cast<USHORT>((base + k) & 0xFFF));
            std::shuffle(burst.begin(), burst.end(), rng);
            if (!burst.empty() && rng() % 3 == 0) burst.push_back(burst.front());
            for (USHORT s : burst) Rx(s);
            if (rng() % 5 == 0) Bar(static_cast<USHORT>((base + 12) & 0xFFF));
            base = static_cast<USHORT>((base + 12 + (rng() % 4 == 0 ? 150 : 0)) & 0xFFF);
            ASSERT_LE(r->NumOfRxPkt, std::min<ULONG>(win, BA_REORDER_SLOT_COUNT));
        }
        // Up in order: every step forward is less than half the sequence space.
        const auto v = Seqs();
        for (size_t i = 1; i < v.size(); ++i) {
            const unsigned step = (v[i] - v[i - 1]) & 0xFFF;
            ASSERT_TRUE(step != 0 && step < 0x800) << v[i - 1] << " then " << v[i];
        }
        BATableDeleteRECEntry(pAd, pPort, r);
    }
}

TEST_F(BaReorder, ABlockAckRequestMovesTheWindow) {
    BA_REC_ENTRY* r = Open(99);
    ASSERT_NE(r, nullptr);
    Rx(101);
    Rx(103);
    Rx(104);
    Bar(95);  // behind the window: only the start memo changes
    EXPECT_TRUE(g_up.empty());
    EXPECT_EQ(peer_->BARecStartSeq, 95);
    EXPECT_EQ(r->LastIndSeq, 99);
    Bar(103);  // 100 and 102 are given up; 101, then the run from 103
    EXPECT_EQ(Seqs(), (std::vector<USHORT>{101, 103, 104}));
    EXPECT_EQ(r->LastIndSeq, 104);
    EXPECT_EQ(r->NumOfRxPkt, 0);
    EXPECT_EQ(peer_->BARecStartSeq, 103);
    g_up.clear();
    // Wrong length or a TID without session: ignored.
    Rx(106);
    Bar(107, 24);
    Bar(107, 20, 9);
    EXPECT_EQ(r->LastIndSeq, 104);
    EXPECT_TRUE(g_up.empty());
}

// A request whose start lies far past the window (the peer gave up more than a window of frames): everything
// held goes up in order, none twice, the window moves on by its size, and the frame at the request's start
// then goes up at once; across the sequence wrap the same. A start more than half the sequence space ahead is
// behind the window and moves nothing.
TEST_F(BaReorder, ABlockAckRequestFarPastTheWindowReleasesEverythingHeld) {
    struct Case {
        const char* name;
        USHORT last;
        std::vector<USHORT> held;
        USHORT ssn;
        std::vector<USHORT> up;
        USHORT lastAfter;
    };
    const std::vector<Case> cases = {
        {"300 ahead", 99, {101, 103, 104}, 400, {101, 103, 104}, 99 + 64},
        {"across the wrap", 4090, {4092, 4095, 1}, 1000, {4092, 4095, 1}, (4090 + 64) % 4096},
        {"2049 ahead: behind", 99, {101, 103}, 99 + 2049, {}, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_up.clear();
        BA_REC_ENTRY* r = Open(c.last);
        ASSERT_NE(r, nullptr);
        for (USHORT seq : c.held) EXPECT_TRUE(Rx(seq));
        ASSERT_TRUE(g_up.empty());
        Bar(c.ssn);
        EXPECT_EQ(Seqs(), c.up);
        EXPECT_EQ(r->LastIndSeq, c.lastAfter);
        EXPECT_EQ(r->NumOfRxPkt, c.up.empty() ? c.held.size() : 0u);
        if (!c.up.empty()) {
            g_up.clear();
            Rx(c.ssn);
            EXPECT_EQ(Seqs(), std::vector<USHORT>{c.ssn}) << "the request's start is the next in order";
        }
        BATableDeleteRECEntry(pAd, pPort, r);
    }
}

TEST_F(BaReorder, TheTimeOutGivesUpOneMissingFrameAndReleasesTheRunBehindIt) {
    BA_REC_ENTRY* r = Open(99);
    ASSERT_NE(r, nullptr);
    Rx(101);
    Rx(102);
    Rx(104);
    BARecReorderTimeoutCheck(pAd);  // a frame arrived since the last check: nothing yet
    EXPECT_TRUE(g_up.empty());
    BARecReorderTimeoutCheck(pAd);
    EXPECT_EQ(Seqs(), (std::vector<USHORT>{101, 102}));
    EXPECT_EQ(r->LastIndSeq, 102);
    BARecReorderTimeoutCheck(pAd);
    EXPECT_EQ(Seqs(), (std::vector<USHORT>{101, 102, 104}));
    EXPECT_EQ(r->LastIndSeq, 104);
    EXPECT_EQ(r->NumOfRxPkt, 0);
    // While the connected station dozes, nothing is released.
    Rx(106);
    BARecReorderTimeoutCheck(pAd);
    pPort->OpStatusFlags |= fOP_STATUS_MEDIA_CONNECTED;
    pAd->OpStatusFlags |= fOP_STATUS_DOZE;
    BARecReorderTimeoutCheck(pAd);
    EXPECT_EQ(r->NumOfRxPkt, 1);
    pAd->OpStatusFlags &= ~fOP_STATUS_DOZE;
    BARecReorderTimeoutCheck(pAd);
    EXPECT_EQ(Seqs().back(), 106);
}

// Ending the session (a DELBA from the peer, a teardown) hands the held frames up as every other release
// does: an A-MSDU as its subframes, and only a frame whose PN passes the replay test then.
TEST_F(BaReorder, EndingTheSessionHandsHeldFramesUpByTheirKindAndTheirReplayTest) {
    ASSERT_NE(pAd->pRxCfg, nullptr);
    BA_REC_ENTRY* r = Open(99);
    ASSERT_NE(r, nullptr);
    RX_REPLAY_COUNTERS& c = pAd->pRxCfg->PairwiseReplay[peer_->wcid];
    c.bInUse = TRUE;
    c.Generation = 7;
    c.bSeen[kTid] = TRUE;
    c.LastPn[kTid] = 10;
    // 100 is missing: everything behind it is held.
    EXPECT_TRUE(RxProtected(101, 20, false, 7));
    EXPECT_TRUE(RxProtected(102, 21, true, 7));
    EXPECT_TRUE(RxProtected(103, 21, false, 7)) << "a copy of 102's PN under another sequence number";
    EXPECT_TRUE(RxProtected(104, 22, false, 6)) << "arrived under the key that was replaced since";
    EXPECT_TRUE(RxProtected(105, 23, true, 7));
    ASSERT_EQ(r->NumOfRxPkt, 5);
    ASSERT_TRUE(g_up.empty());
    BATableDeleteRECEntry(pAd, pPort, r);
    ASSERT_EQ(Seqs(), (std::vector<USHORT>{101, 102, 105}));
    EXPECT_FALSE(g_up[0].amsdu);
    EXPECT_TRUE(g_up[1].amsdu) << "an A-MSDU goes up as its subframes";
    EXPECT_TRUE(g_up[2].amsdu);
    for (const auto& i : g_up) EXPECT_EQ(i.up, kTid);
    EXPECT_EQ(c.LastPn[kTid], 23u) << "the PNs handed up are taken";
}

TEST_F(BaReorder, FramesWithoutASessionOrTooLongForASlotGoUpUnordered) {
    BA_REC_ENTRY* r = Open(99, 64, 256);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(Rx(105, false, 60, 9)) << "TID 9 names no session";
    EXPECT_FALSE(Rx(105, false, 60, 4)) << "no session on TID 4";
    EXPECT_FALSE(Rx(105, false, 300)) << "longer than the slot's block";
    EXPECT_FALSE(Rx(105, false, 257)) << "one byte longer than the slot's block";
    EXPECT_EQ(r->NumOfRxPkt, 0);
    EXPECT_TRUE(Rx(106, false, 256));
    EXPECT_EQ(r->NumOfRxPkt, 1);
}

TEST_F(BaReorder, AfterAnAddbaRequestFramesWaitForTheFirstOfTheNewWindow) {
    ASSERT_NE(pAd->pRxCfg, nullptr);
    BA_REC_ENTRY* r = Open(99);
    ASSERT_NE(r, nullptr);
    peer_->BARecStartSeq = 99;
    pAd->WHQLPatch = 1;
    pAd->pRxCfg->bAddBaReqReceived = 1;
    EXPECT_FALSE(Rx(101)) << "not the start: unordered";
    EXPECT_EQ(pAd->pRxCfg->bAddBaReqReceived, 1);
    EXPECT_TRUE(Rx(99)) << "the start clears the latch";
    EXPECT_EQ(pAd->pRxCfg->bAddBaReqReceived, 0);
    pAd->WHQLPatch = 0;
    pAd->pRxCfg->bAddBaReqReceived = 1;
    EXPECT_TRUE(Rx(100));
    EXPECT_EQ(pAd->pRxCfg->bAddBaReqReceived, 0) << "without the patch any frame clears it";
}

}  // namespace test_ba_reorder
