// The ring writer and the dequeue on bare rings (no USB layer, both word sizes): where elements go, their
// pad and control word, segment ends and the wrap, the reader's walk over what was written, and the
// dequeue's limit per run.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/chip/txd.h"
#include "driver/datapath/tx_unit.h"
#include "driver/frame/port.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/tx_ring.h"
#include "platform/kernel/sim_kernel.h"
#include "tests/support/test_frames.h"

namespace test_tx_ring_writer {

using kxtest::Bytes;

class TxRingWriter : public ::testing::Test {
  protected:
    // The records the writer and the dequeue touch, zeroed as the driver allocates them; made here
    // directly so that nothing of the bus or the frame's set-up comes along.
    void SetUp() override {
        kxsim::KernelStart(3);
        adapter_ = std::make_unique<ADAPTER>();
        tx_ = std::make_unique<TX_CFG>();
        hif_ = std::make_unique<HIF_CFG>();
        port_ = std::make_unique<PORT>();
        pAd = adapter_.get();
        pPort = port_.get();
        pAd->pTxCfg = tx_.get();
        pAd->pHifCfg = hif_.get();
        pPort->pAd = pAd;
        pAd->PortList[0] = pPort;
        pAd->NumberOfPorts = 1;
        XmitAllocateTxLocks(pAd);
        // A station linked to its access point: the hard transmit needs the peer's MAC-table entry.
        pPort->PortType = PORT_TYPE_EXT_STA;
        pPort->OpStatusFlags = fOP_STATUS_INFRA_ON;
        pPort->CommonCfg.FragmentThreshold = MAX_FRAG_THRESHOLD;
        MacTabPoolInit(pAd);
        MlmeSyncInitMacTab(pPort);
        HIF_CFG* pHif = pAd->pHifCfg;
        rings_.resize(NUM_OF_TX_CONTEXT);
        temps_.resize(NUM_OF_TX_CONTEXT);
        for (ULONG p = 0; p < NUM_OF_TX_CONTEXT; ++p) {
            rings_[p].assign(TX_RING_SIZE, 0xEE);  // what the writer does not write must not matter
            temps_[p].resize(TX_RING_TEMP_BUF_SIZE);
            pHif->TxContext[p].TransferBuffer = rings_[p].data();
            pHif->TxContext[p].pAd = pAd;
            pHif->BulkOutTempBuf[p] = temps_[p].data();
            NdisInitializeEvent(&pHif->hBulkOutDataThread[p].WakeEvent);
        }
        units_.resize(256);
        for (ULONG i = 0; i < units_.size(); ++i) {
            units_[i].SlotIndex = i;
            XmitQueueInsertTail(&pAd->pTxCfg->XcuIdelQueue, &units_[i]);
        }
        storage_.resize(units_.size());
    }
    void TearDown() override {
        XmitFreeTxLocks(pAd);
        kxsim::KernelStop();
    }

    PXCU Unit(const Bytes& frame, UCHAR queue) {
        PXCU u = XmitQueueRemoveHead(&pAd->pTxCfg->XcuIdelQueue);
        EXPECT_NE(u, nullptr);
        storage_[u->SlotIndex] = frame;
        const Bytes& s = storage_[u->SlotIndex];
        u->pAd = pAd;
        u->pPort = pPort;
        u->FrameLength = static_cast<ULONG>(s.size());
        std::memcpy(u->HeaderBuf, s.data(), XCU_HEADER_SIZE);
        u->BufList[0] = XCU_BUF{u->HeaderBuf, XCU_HEADER_SIZE, nullptr};
        u->BufList[1] = XCU_BUF{const_cast<PUCHAR>(s.data()) + XCU_HEADER_SIZE,
                                static_cast<ULONG>(s.size() - XCU_HEADER_SIZE), nullptr};
        u->BufCount = s.size() > XCU_HEADER_SIZE ? 2 : 1;
        u->QueIdx = queue;
        u->BulkOutPipeId = queue;
        u->bApFrame = 0;
        return u;
    }
    NDIS_STATUS Write(const Bytes& frame, UCHAR pipe) { return XmitHardTransmit(pAd, Unit(frame, pipe)); }

    HT_TX_CONTEXT* Ctx(UCHAR p) { return &pAd->pHifCfg->TxContext[p]; }
    ULONG Cw(UCHAR p, ULONG at) { return TxdGetDw(Ctx(p)->TransferBuffer + at, 7); }

    std::unique_ptr<ADAPTER> adapter_;
    std::unique_ptr<TX_CFG> tx_;
    std::unique_ptr<HIF_CFG> hif_;
    std::unique_ptr<PORT> port_;
    std::vector<std::vector<UCHAR>> rings_, temps_;
    PADAPTER pAd = nullptr;
    PPORT pPort = nullptr;
    std::vector<XCU> units_;
    std::vector<Bytes> storage_;
};

TEST_F(TxRingWriter, ElementsPadsAndControlWords) {
    // Frame lengths whose elements (32 + frame) are 4n, 4n+1, 4n+2, 4n+3 bytes long.
    struct {
        size_t payload;  // after header and LLC (24 + 8)
        ULONG pad;
    } const cases[] = {{68, 0}, {69, 3}, {70, 2}, {71, 1}};
    ULONG at = 8;  // the first element of an empty ring
    uint16_t seq = pAd->pTxCfg->MgmtSequence;
    for (const auto& c : cases) {
        const Bytes f = kxtest::DataFrame(1, c.payload, 1);
        seq = static_cast<uint16_t>((seq + 1) & 0xFFF);  // non-QoS data: the shared counter's next number
        ASSERT_EQ(Write(f, 0), NDIS_STATUS_SUCCESS);
        const ULONG length = 32 + static_cast<ULONG>(f.size());
        const PUCHAR e = Ctx(0)->TransferBuffer + at;
        EXPECT_EQ(TxdGetDw(e, 0) & 0xFFFF, length);
        EXPECT_NE(TxdGetDw(e, 1) & TXD_DW1_LONG_FORMAT, 0u);
        EXPECT_EQ(Cw(0, at), (c.pad << 27) | (16u << 21) | (1u << 31)) << "pad, segment open, no QoS";
        EXPECT_EQ(kxtest::NoDuration(Bytes(e + 32, e + length)), kxtest::WithSequence(f, seq));
        for (ULONG i = 0; i < c.pad; ++i) EXPECT_EQ(e[length + i], 0) << "pad byte " << i;
        at += length + c.pad;
        EXPECT_EQ(Ctx(0)->CurWritePosition, at);
    }
    EXPECT_EQ(Ctx(0)->ENextBulkOutPosition, 8u) << "the first element opened the transfer 8 bytes on";
    EXPECT_NE(pAd->pHifCfg->BulkFlags & 0x10000u, 0u);
    EXPECT_TRUE(NdisWaitEvent(&pAd->pHifCfg->hBulkOutDataThread[0].WakeEvent, 1));
    // With WMM in use a data frame gets QoS control, and the control word's software flag stays clear.
    pPort->OpStatusFlags |= fOP_STATUS_WMM_INUSED;
    pPort->CommonCfg.bWmmCapable = TRUE;
    pPort->EdcaParm.bValid = TRUE;
    ASSERT_EQ(Write(kxtest::DataFrame(2, 100, 2), 0), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Cw(0, at) & (1u << 31), 0u);
    EXPECT_EQ(units_.size(), pAd->pTxCfg->XcuIdelQueue.Number) << "written units are completed";
}

TEST_F(TxRingWriter, SegmentEndsAndTheWrapAreMarkedAndWalked) {
    // 1,532-byte elements: the 18th closes segment 0; further on, the last segment wraps to 8.
    std::vector<ULONG> starts;
    for (int i = 0; i < 300; ++i) {
        // Keep the reader's positions just behind, as a reader that sent everything would.
        HT_TX_CONTEXT* c = Ctx(1);
        starts.push_back(c->CurWritePosition == c->ENextBulkOutPosition ? c->CurWritePosition + 8
                                                                        : c->CurWritePosition);
        ASSERT_EQ(Write(kxtest::DataFrame(i, 1500 - 32, i), 1), NDIS_STATUS_SUCCESS) << i;
        if (c->CurWritePosition == 8) break;  // wrapped
        c->NextBulkOutPosition = c->CurWritePosition > 40000 ? c->CurWritePosition - 40000 : 0;
    }
    ASSERT_EQ(Ctx(1)->CurWritePosition, 8u);
    // Walk the ring as the reader does and compare with the segment rule.
    ULONG pos = starts[0], size = 0, end = pos;
    for (size_t i = 0; i < starts.size(); ++i) {
        ASSERT_EQ(pos, starts[i]) << "element " << i;
        const ULONG cw = Cw(1, pos);
        const ULONG r = NdisCommonUsbWalkTxRing(pAd, 1, nullptr, &end, &size, &pos);
        const UCHAR code = NdisCommonUsbTxRingSegment(starts[i] + 1532);
        EXPECT_EQ((r >> 8) & 0x3F, code);
        EXPECT_EQ(r & 1, code != 16 ? 1u : 0u);
        EXPECT_EQ((cw >> 21) & 0x3F, code);
        EXPECT_EQ(Cw(1, starts[i]), 0u) << "the walk clears the ring bits; no pad here";
        if (code != 16) pos = TxRingNextWritePosition(starts[i] + 1532, code);
    }
    EXPECT_EQ(NdisCommonUsbTxRingSegment(starts.back() + 1532), 15);
}

TEST_F(TxRingWriter, TheWriterKeepsItsDistanceFromTheReader) {
    HT_TX_CONTEXT* c = Ctx(2);
    c->CurWritePosition = 1000;
    c->NextBulkOutPosition = c->ENextBulkOutPosition = 20000;
    EXPECT_EQ(Write(kxtest::DataFrame(1, 100, 1), 2), NDIS_STATUS_RESOURCES);
    EXPECT_NE(pAd->pHifCfg->BulkFlags & (0x10000u << 2), 0u);
    EXPECT_EQ(c->CurWritePosition, 1000u);
    // Another writer inside the ring: refused without touching the flags.
    c->NextBulkOutPosition = c->ENextBulkOutPosition = 0;
    c->bCurWriting = 1;
    pAd->pHifCfg->BulkFlags = 0;
    EXPECT_EQ(Write(kxtest::DataFrame(2, 100, 2), 2), NDIS_STATUS_RESOURCES);
    EXPECT_EQ(pAd->pHifCfg->BulkFlags, 0u);
    c->bCurWriting = 0;
    // A unit whose buffers hold less than its frame is refused and leaves the ring as it was.
    PXCU u = Unit(kxtest::DataFrame(3, 100, 3), 2);
    u->FrameLength += 10;
    EXPECT_EQ(XmitHardTransmit(pAd, u), NDIS_STATUS_NOT_ACCEPTED);
    EXPECT_EQ(c->CurWritePosition, 1000u);
    EXPECT_EQ(c->bCurWriting, 0);
}

// A frame is cut into at most 16 entries (the fragment number has 4 bits): one that needs 16 is written
// whole, each entry numbered and all but the last marked as followed by more; one that needs 17 is refused
// and nothing of it is written.
TEST_F(TxRingWriter, AFrameIsCutIntoAtMostSixteenEntries) {
    constexpr UCHAR kPipe = 1;
    constexpr ULONG kRoom = 100;  // a fragmentation threshold of 128: 100 payload bytes per entry
    constexpr ULONG kEntry = TXD_LONG_SIZE + XCU_HEADER_SIZE + kRoom;
    static_assert(kEntry % 4 == 0, "no pad");
    pPort->CommonCfg.FragmentThreshold = kRoom + 28;
    const kxtest::Mac da = {0x02, 0x42, 0x42, 0x42, 0x42, 0x42};
    struct {
        ULONG payload;
        NDIS_STATUS status;
        ULONG entries;
    } const cases[] = {{16 * kRoom, NDIS_STATUS_SUCCESS, 16}, {16 * kRoom + 1, NDIS_STATUS_NOT_ACCEPTED, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        HT_TX_CONTEXT* ctx = Ctx(kPipe);
        ctx->CurWritePosition = ctx->ENextBulkOutPosition = ctx->NextBulkOutPosition = 0;
        Bytes frame = kxtest::Header(0x08, 0x01, kxtest::kAccessPoint, kxtest::kStation, da, 7);
        frame.resize(XCU_HEADER_SIZE + c.payload, 0x5A);
        EXPECT_EQ(Write(frame, kPipe), c.status);
        EXPECT_EQ(ctx->bCurWriting, 0);
        EXPECT_EQ(ctx->CurWritePosition, c.entries != 0 ? TX_RING_END_MARK + c.entries * kEntry : 0u);
        for (ULONG k = 0; k < c.entries; ++k) {
            const UCHAR* f = ctx->TransferBuffer + TX_RING_END_MARK + k * kEntry + TXD_LONG_SIZE;
            EXPECT_EQ(f[22] & 0x0F, k) << "entry " << k;
            EXPECT_EQ((f[1] & 0x04) != 0, k + 1 < c.entries) << "entry " << k;
        }
    }
}

// The dequeue's data-ring test on the pipe's positions: room goes on as it is, room behind a wrapped writer
// also marks the pipe's new frames, no room wakes the pipe's bulk-out thread.
TEST_F(TxRingWriter, TheDequeuesRoomTestMarksOrWakesThePipe) {
    constexpr UCHAR kPipe = 2;
    struct {
        ULONG w, e, n;
        NTSTATUS status;
        bool marked, woken;
    } const cases[] = {
        {100000, 90000, 90000, STATUS_SUCCESS, false, false},
        {8, 100000, 100000, STATUS_SUCCESS, true, false},
        {8, 61448, 61448, STATUS_UNSUCCESSFUL, false, true},
        {200000, 300000, 100000, STATUS_UNSUCCESSFUL, false, true},
    };
    HT_TX_CONTEXT* c = &pAd->pHifCfg->TxContext[kPipe];
    NDIS_EVENT* wake = &pAd->pHifCfg->hBulkOutDataThread[kPipe].WakeEvent;
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "W " << k.w << " E " << k.e << " N " << k.n);
        c->CurWritePosition = k.w;
        c->ENextBulkOutPosition = k.e;
        c->NextBulkOutPosition = k.n;
        pAd->pHifCfg->BulkFlags = 0;
        NdisResetEvent(wake);
        EXPECT_EQ(NdisCommonUsbFreeDescriptorRequest(pAd, TX_ROOM_KIND_DATA_RING, kPipe, 1), k.status);
        EXPECT_EQ(pAd->pHifCfg->BulkFlags, k.marked ? fBULK_RING_NEW_FRAMES << kPipe : 0u);
        EXPECT_EQ(NdisWaitEvent(wake, 1) != FALSE, k.woken);
    }
    c->CurWritePosition = c->ENextBulkOutPosition = c->NextBulkOutPosition = 0;
}

TEST_F(TxRingWriter, DequeueMovesAtMost64UnitsPerRun) {
    for (int i = 0; i < 100; ++i) {
        PXCU u = Unit(kxtest::DataFrame(i, 40, i), 3);
        XmitQueueInsertTail(&pAd->pTxCfg->TxSwQueue[3], u);
    }
    NdisCommonUsbDeQueuePacket(pAd, 3);
    EXPECT_EQ(pAd->pTxCfg->TxSwQueue[3].Number, 36u);
    NdisCommonUsbDeQueuePacket(pAd, 3);
    EXPECT_EQ(pAd->pTxCfg->TxSwQueue[3].Number, 0u);
    EXPECT_EQ(pAd->pTxCfg->XcuIdelQueue.Number, units_.size());
    // The room test of the management contexts counts free contexts from NextMLMEIndex on.
    pAd->pHifCfg->NextMLMEIndex = 38;
    pAd->pHifCfg->MLMEContext[1].InUse = 1;
    EXPECT_EQ(NdisCommonUsbFreeDescriptorRequest(pAd, TX_ROOM_KIND_MGMT_CONTEXTS, 0, 3), STATUS_SUCCESS);
    EXPECT_EQ(NdisCommonUsbFreeDescriptorRequest(pAd, TX_ROOM_KIND_MGMT_CONTEXTS, 0, 4), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(NdisCommonUsbFreeDescriptorRequest(pAd, 11, 0, 1), STATUS_UNSUCCESSFUL);
}

}  // namespace test_tx_ring_writer
