// The transmit path from the ring writer to the chip: the transfer a ring holding one frame makes, segment
// ends, the full-speed cut with its saved bytes, a refused send, failed transfers sent again in order, and
// the dequeue's handling of the software queues.
#include <cstdlib>
#include <string>
#include <utility>

#include "driver/chip/radio_power.h"
#include "driver/datapath/xmit_hard.h"
#include "driver/softap/mac_table.h"
#include "tests/support/tx_path_fixture.h"

namespace test_tx_path {

using kxtest::Bytes;

ULONG Le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<ULONG>(b[at + 3]) << 24);
}

class TxPath : public kxtest::TxPathFixture {
  protected:
    // Runs the pipe's sender until its ring is empty and nothing is in flight.
    void Drain(UCHAR pipe) {
        HT_TX_CONTEXT* c = &pAd->pHifCfg->TxContext[pipe];
        for (int i = 0; i < 200; ++i) {
            N6USBBulkOutDataPacket(pAd, pipe, 0);
            kxsim::RunFor(kxsim::Ms(1));
            if (TxRingIsEmpty(c->CurWritePosition, c->ENextBulkOutPosition) && !c->IRPPending[0] && !c->IRPPending[1] &&
                pAd->pHifCfg->BulkOut.Pipe[pipe].ResendCount == 0)
                return;
        }
        ADD_FAILURE() << "pipe " << int(pipe) << " did not drain";
    }
    // A frame a sender queues while a run writes (the ring writer's hook, once).
    static inline TxPath* late_ = nullptr;
    static inline Bytes lateFrame_;
    static void QueueLate(PADAPTER, UCHAR, ULONG) {
        TxPath* self = std::exchange(late_, nullptr);
        if (self != nullptr) {
            EXPECT_TRUE(self->Queue(lateFrame_, 1));
        }
    }
};

TEST_F(TxPath, ARingHoldingOneFrameMakesOneTransfer) {
    Start(false);
    keepBytes_ = true;
    const Bytes frame = kxtest::DataFrame(1, 77, 1);  // 24 + 8 + 77 = 109 bytes
    ASSERT_EQ(WriteRing(frame, 0), NDIS_STATUS_SUCCESS);
    HT_TX_CONTEXT* c = &pAd->pHifCfg->TxContext[0];
    // An empty ring at offset 0 takes its first element at offset 8.
    const ULONG element = 32 + 109, pad = 3;
    EXPECT_EQ(c->CurWritePosition, 8 + element + pad);
    EXPECT_EQ(c->ENextBulkOutPosition, 8u);
    // A writer that knew more frames follow would have set USBNextValid; the sender clears it in the last.
    c->TransferBuffer[8 + 3] |= 0x02;

    N6USBBulkOutDataPacket(pAd, 0, 0);
    kxsim::RunFor(kxsim::Ms(1));
    ASSERT_EQ(transfers_.size(), 1u);
    const auto& t = transfers_[0];
    EXPECT_EQ(t.pipe, 0);
    EXPECT_EQ(t.start, 8u);
    EXPECT_EQ(t.length, element + pad + 4);
    EXPECT_EQ(Le32(t.bytes, 0) & 0xFFFF, element);
    EXPECT_EQ(Le32(t.bytes, 0) & (1u << 25), 0u);
    EXPECT_EQ(Le32(t.bytes, t.length - 4), 0u);
    EXPECT_EQ(Le32(t.bytes, 28), pad << 27) << "the walk leaves only the pad count in the control word";
    ASSERT_EQ(frames_[kxdev::kEndpointMgmtAndData0].size(), 1u);
    EXPECT_EQ(kxtest::NoDuration(frames_[kxdev::kEndpointMgmtAndData0][0].frame), frame);
    EXPECT_TRUE(Violations().empty());
    EXPECT_EQ(pAd->pHifCfg->BulkOut.BulkOutComplete, 1u);
    EXPECT_EQ(pAd->pHifCfg->PendingTx[0], 0);
    EXPECT_TRUE(TxRingIsEmpty(c->CurWritePosition, c->ENextBulkOutPosition));
    EXPECT_EQ(IdleUnits(), kUnits);
}

TEST_F(TxPath, TransfersEndWithTheFrameThatClosesASegment) {
    Start(false);
    // 1,532-byte elements from offset 8: the 18th ends at 27,584, past 26,624, and closes segment 0.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(WriteRing(kxtest::DataFrame(i, 1500 - 32, i), 2), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->pHifCfg->TxContext[2].CurWritePosition, 30720u + 2 * 1532);
    Drain(2);
    ASSERT_EQ(transfers_.size(), 2u);
    EXPECT_EQ(transfers_[0].start, 8u);
    EXPECT_EQ(transfers_[0].length, 18u * 1532 + 4);
    EXPECT_EQ(transfers_[1].start, 30720u);
    EXPECT_EQ(transfers_[1].length, 2u * 1532 + 4);
    EXPECT_EQ(frames_[kxdev::kEndpointData2].size(), 20u);
    EXPECT_TRUE(Violations().empty());
}

TEST_F(TxPath, TheLastSegmentWrapsToOffsetEight) {
    Start(false);
    HT_TX_CONTEXT* c = &pAd->pHifCfg->TxContext[3];
    // Start the ring in its last segment, as if it had run for a while.
    c->CurWritePosition = c->NextBulkOutPosition = c->ENextBulkOutPosition = 14 * 30720;
    for (int i = 0; i < 20; ++i) ASSERT_EQ(WriteRing(kxtest::DataFrame(i, 1500 - 32, i), 3), NDIS_STATUS_SUCCESS);
    Drain(3);
    ASSERT_GE(transfers_.size(), 2u);
    EXPECT_EQ(transfers_[0].start, 14u * 30720 + 8);
    EXPECT_EQ(transfers_[1].start, 8u) << "after the last segment the ring starts again at offset 8";
    EXPECT_EQ(frames_[kxdev::kEndpointData3].size(), 20u);
    EXPECT_TRUE(Violations().empty());
}

TEST_F(TxPath, FullSpeedStopsAt2048BytesAndPutsTheSavedBytesBack) {
    Start(true);
    keepBytes_ = true;
    ASSERT_LT(pAd->pHifCfg->BulkOutMaxPacketSize, 512);
    std::vector<Bytes> sent;
    for (int i = 0; i < 5; ++i) {
        sent.push_back(kxtest::DataFrame(i, 1000 - 32, i));  // 1,032-byte elements
        ASSERT_EQ(WriteRing(sent.back(), 0), NDIS_STATUS_SUCCESS);
        sent.back() = kxtest::WithSequence(sent.back(), pAd->pTxCfg->MgmtSequence);  // the number it was given
    }
    HT_TX_CONTEXT* c = &pAd->pHifCfg->TxContext[0];
    const ULONG cut = 8 + 2 * 1032;
    Bytes before(c->TransferBuffer + cut, c->TransferBuffer + cut + 8);

    N6USBBulkOutDataPacket(pAd, 0, 0);
    // The end marker covers the start of the third element until the next transfer is built.
    EXPECT_EQ(c->bCopySavePad, 1);
    EXPECT_EQ(Bytes(c->SavedPad, c->SavedPad + 8), before);
    EXPECT_EQ(Bytes(c->TransferBuffer + cut, c->TransferBuffer + cut + 8), Bytes(8, 0));
    // Only request 0 at full speed: a second run while it is in flight sends nothing.
    N6USBBulkOutDataPacket(pAd, 0, 0);
    EXPECT_EQ(c->IRPPending[1], 0);
    Drain(0);

    ASSERT_EQ(transfers_.size(), 3u);
    EXPECT_EQ(transfers_[0].length, 2u * 1032 + 4);
    EXPECT_EQ(transfers_[1].start, cut);
    EXPECT_EQ(transfers_[1].length, 2u * 1032 + 4);
    EXPECT_EQ(transfers_[2].length, 1032u + 4);
    const auto& got = frames_[kxdev::kEndpointMgmtAndData0];
    ASSERT_EQ(got.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(kxtest::NoDuration(got[i].frame), sent[i]) << i;
    EXPECT_TRUE(Violations().empty());
}

// The full-speed cut is at 2,048 bytes exactly: two 1,024-byte elements fill a transfer, two of 1,020 bytes
// leave room for a third.
TEST_F(TxPath, FullSpeedCutsAtExactly2048Bytes) {
    Start(true);
    keepBytes_ = true;
    struct Case {
        ULONG element;                   // bytes per ring element (descriptor, frame, pad)
        std::vector<ULONG> perTransfer;  // elements in each transfer
    };
    for (const Case& c : {Case{1024, {2, 2, 1}}, Case{1020, {3, 2}}}) {
        SCOPED_TRACE(c.element);
        transfers_.clear();
        frames_.clear();
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(WriteRing(kxtest::DataFrame(i, c.element - 64, i), 0), NDIS_STATUS_SUCCESS);
        Drain(0);
        ASSERT_EQ(transfers_.size(), c.perTransfer.size());
        for (size_t k = 0; k < c.perTransfer.size(); ++k)
            EXPECT_EQ(transfers_[k].length, c.perTransfer[k] * c.element + 4) << k;
        EXPECT_EQ(frames_[kxdev::kEndpointMgmtAndData0].size(), 5u);
    }
    EXPECT_TRUE(Violations().empty());
}

// A failed transfer goes again up to its limit: failing seven times it is sent the eighth time and reaches
// the chip; failing eight times it is given up (counted) and the pipe goes on with the next frame.
TEST_F(TxPath, AFailedTransferIsGivenUpAfterItsEighthFailure) {
    Start(false);
    struct Case {
        uint32_t failures;
        size_t delivered;  // of the first frame
        ULONG dropped;
    };
    for (const Case& c : {Case{7, 1, 0}, Case{8, 0, 1}}) {
        SCOPED_TRACE(c.failures);
        frames_.clear();
        const ULONG droppedBefore = pAd->pHifCfg->BulkOut.TxDroppedTransferCount;
        const Bytes first = kxtest::DataFrame(1, 200, c.failures);
        ASSERT_EQ(WriteRing(first, 0), NDIS_STATUS_SUCCESS);
        device_->Engine().FailNext(kxdev::kEndpointMgmtAndData0, c.failures);
        Drain(0);
        const Bytes second = kxtest::DataFrame(2, 200, c.failures + 100);
        ASSERT_EQ(WriteRing(second, 0), NDIS_STATUS_SUCCESS);
        Drain(0);
        const auto& got = frames_[kxdev::kEndpointMgmtAndData0];
        ASSERT_EQ(got.size(), c.delivered + 1);
        EXPECT_EQ(pAd->pHifCfg->BulkOut.TxDroppedTransferCount - droppedBefore, c.dropped);
        // The pipe went on: the next frame's body arrived last.
        EXPECT_TRUE(std::equal(second.end() - 200, second.end(), got.back().frame.end() - 200));
    }
}

// Data going out to an awake chip holds the power-save countdown off again: a countdown that ran out is
// back at its full hold once the pipe sends, and the chip is not put to sleep under the frame.
TEST_F(TxPath, ASendToAnAwakeChipRefreshesThePowerSaveCountdown) {
    Start(false);
    ASSERT_EQ(pAd->OpStatusFlags & fOP_STATUS_DOZE, 0u);
    pAd->TrackInfo.CountDowntoPsm = 0;
    ASSERT_EQ(WriteRing(kxtest::DataFrame(1, 200, 5), 0), NDIS_STATUS_SUCCESS);
    N6USBBulkOutDataPacket(pAd, 0, 0);
    EXPECT_EQ(pAd->TrackInfo.CountDowntoPsm, KX_PM4_HOLD_OFF);
    Drain(0);
    EXPECT_EQ(frames_[kxdev::kEndpointMgmtAndData0].size(), 1u);
}

TEST_F(TxPath, ARefusedSendKeepsItsBytesAndTheNextKickSendsThem) {
    Start(false);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(WriteRing(kxtest::DataFrame(i, 200, i), 1), NDIS_STATUS_SUCCESS);
    N6UsbXmitStop(pAd);  // a stopped target refuses requests
    N6USBBulkOutDataPacket(pAd, 1, 0);
    HT_TX_CONTEXT* c = &pAd->pHifCfg->TxContext[1];
    EXPECT_EQ(c->IRPPending[0], 0) << "the pipe is not left marked pending";
    EXPECT_EQ(pAd->pHifCfg->BulkOut.Pipe[1].ResendCount, 1);
    EXPECT_NE(pAd->pHifCfg->BulkFlags & (0x10000u << 1), 0u) << "the next kick wakes the pipe";
    EXPECT_EQ(pAd->pHifCfg->BulkOut.bBulkOutDataRunning, 0);
    ASSERT_EQ(N6UsbXmitStart(pAd), STATUS_SUCCESS);
    Drain(1);
    EXPECT_EQ(frames_[kxdev::kEndpointFirmwareAndData1].size(), 3u);
    EXPECT_EQ(transfers_.size(), 1u);
    EXPECT_TRUE(Violations().empty());
}

// A transfer that reached the chip frees its request slot and marks its pipe to run again when the ring
// holds more, whether the completion settles it in one hold of the ring lock or, with a group owner's
// U-APSD service to run after it, in two: the slot, the count in flight and the pipe's wake-up come out the
// same, and the frame that waited goes out on the next run. Only the group owner's completion serves U-APSD:
// a service period whose tagged frame the transfer carried, with nothing more held, is closed then.
TEST_F(TxPath, ACompletedTransferFreesItsSlotAndWakesThePipeForWhatWaits) {
    struct Case {
        const char* name;
        bool uapsdService;
        bool moreWaiting;
    };
    const Case cases[] = {
        {"nothing waits", false, false},
        {"a frame waits", false, true},
        {"U-APSD service, nothing waits", true, false},
        {"U-APSD service, a frame waits", true, true},
    };
    Start(false);
    HIF_CFG* pHif = pAd->pHifCfg;
    HT_TX_CONTEXT* c = &pHif->TxContext[1];
    const ULONG subtype = pAd->PortList[0]->PortSubtype;
    USHORT seq = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const UCHAR on = k.uapsdService ? 1 : 0;
        pAd->UAPSD.UapsdEnable[0] = on;
        pAd->UAPSD.UapsdEnable[1] = on;
        pAd->PortList[0]->PortSubtype = k.uapsdService ? PORTSUBTYPE_P2PGO : subtype;
        const ULONG completedBefore = pHif->BulkOut.BulkOutComplete;
        const size_t framesBefore = frames_[kxdev::kEndpointFirmwareAndData1].size();
        ASSERT_EQ(WriteRing(kxtest::DataFrame(seq, 100, seq), 1), NDIS_STATUS_SUCCESS);
        ++seq;
        N6USBBulkOutDataPacket(pAd, 1, 0);
        ASSERT_EQ(c->IRPPending[0], 1);
        ASSERT_EQ(pHif->PendingTx[1], 1);
        // The peer's open service period, its last frame tagged at the transfer's start.
        PMAC_TAB_ENTRY pPeer = MacTabFindEntryByRole(pAd->PortList[0], ROLE_WLANIDX_AP);
        ASSERT_NE(pPeer, nullptr);
        const UCHAR validAsCli = pPeer->ValidAsCLI;
        const MAC_TAB_UAPSD_BLOCK uapsd = pPeer->Uapsd;
        pPeer->ValidAsCLI = 1;
        pPeer->Uapsd.bAPSDFlagSPStart = 1;
        pPeer->Uapsd.UAPSDQAid = UAPSD_QAID_NONE;
        pPeer->Uapsd.UAPSDTagOffset[1] = pHif->BulkOut.Pipe[1].InFlight[0].Start;
        ASSERT_NE(pPeer->Uapsd.UAPSDTagOffset[1], 0u);
        if (k.moreWaiting) {
            ASSERT_EQ(WriteRing(kxtest::DataFrame(seq, 100, seq), 1), NDIS_STATUS_SUCCESS);
            ++seq;
        }
        NdisResetEvent(&pHif->hBulkOutDataThread[1].WakeEvent);
        kxsim::RunFor(kxsim::Ms(1));
        EXPECT_EQ(pHif->BulkOut.BulkOutComplete, completedBefore + 1);
        EXPECT_EQ(c->IRPPending[0], 0) << "the slot is free again";
        EXPECT_EQ(pHif->PendingTx[1], 0);
        EXPECT_EQ(KeReadStateEvent(&pHif->hBulkOutDataThread[1].WakeEvent.Event) != 0, k.moreWaiting);
        EXPECT_EQ(pHif->BulkFlags & (0x1000000u << 1), 0u) << "the wake-up after the completion is spent";
        EXPECT_EQ(pPeer->Uapsd.bAPSDFlagSPStart, k.uapsdService ? 0 : 1) << "the service period's close";
        EXPECT_EQ(pPeer->Uapsd.UAPSDTagOffset[1] == 0, k.uapsdService);
        pPeer->ValidAsCLI = validAsCli;
        pPeer->Uapsd = uapsd;
        if (k.moreWaiting) {
            N6USBBulkOutDataPacket(pAd, 1, 0);
            kxsim::RunFor(kxsim::Ms(1));
        }
        EXPECT_EQ(frames_[kxdev::kEndpointFirmwareAndData1].size() - framesBefore, k.moreWaiting ? 2u : 1u);
        EXPECT_TRUE(TxRingIsEmpty(c->CurWritePosition, c->ENextBulkOutPosition));
        EXPECT_EQ(c->IRPPending[0] | c->IRPPending[1], 0);
    }
    pAd->UAPSD.UapsdEnable[0] = pAd->UAPSD.UapsdEnable[1] = 0;
    pAd->PortList[0]->PortSubtype = subtype;
    EXPECT_TRUE(Violations().empty());
}

TEST_F(TxPath, FailedTransfersGoAgainInOrder) {
    Start(false);
    // Two transfers in flight (two segments' worth), the first fails: both go again, first one first.
    std::vector<Bytes> sent;
    for (int i = 0; i < 22; ++i) {
        sent.push_back(kxtest::DataFrame(i, 1500 - 32, i));
        ASSERT_EQ(WriteRing(sent.back(), 0), NDIS_STATUS_SUCCESS);
        sent.back() = kxtest::WithSequence(sent.back(), pAd->pTxCfg->MgmtSequence);  // the number it was given
    }
    device_->Engine().FailNext(kxdev::kEndpointMgmtAndData0, 1);
    N6USBBulkOutDataPacket(pAd, 0, 0);
    N6USBBulkOutDataPacket(pAd, 0, 0);
    EXPECT_EQ(pAd->pHifCfg->TxContext[0].IRPPending[1], 1);
    Drain(0);
    const auto& got = frames_[kxdev::kEndpointMgmtAndData0];
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(kxtest::NoDuration(got[i].frame), sent[i]) << i;
    EXPECT_EQ(pAd->pHifCfg->BulkOut.BulkOutErrorPipes & 1, 1);
    EXPECT_GE(pAd->pHifCfg->BulkOut.TxResendCount, 2u);
    // The failure is counted as such, the transfer called back behind it as cancelled.
    EXPECT_EQ(pAd->pHifCfg->BulkOut.BulkOutCompleteOther, 1u);
    EXPECT_EQ(pAd->pHifCfg->BulkOut.BulkOutCompleteCancel, 1u);
    EXPECT_TRUE(Violations().empty());
}

TEST_F(TxPath, DequeueMovesUnitsAndLeavesTheRestQueued) {
    Start(false);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(Queue(kxtest::DataFrame(i, 100, i), 1));
    NdisCommonUsbDeQueuePacket(pAd, 1);
    EXPECT_EQ(pAd->pTxCfg->TxSwQueue[1].Number, 36u) << "at most 64 units per run";
    EXPECT_EQ(pAd->pTxCfg->DeQueueRunning[1], 0);
    NdisCommonUsbDeQueuePacket(pAd, 1);
    EXPECT_EQ(pAd->pTxCfg->TxSwQueue[1].Number, 0u);
    Drain(1);
    EXPECT_EQ(frames_[kxdev::kEndpointFirmwareAndData1].size(), 100u);
    EXPECT_EQ(IdleUnits(), kUnits);
}

// A run the ring stops part-way (the reader's transfer starts just past the writer's gap from the fourth
// frame's place): the units not written stay at the head of the queue in their order, ahead of a frame
// queued while the run wrote, and the next run sends them; every frame goes on the air once, in order,
// numbered in that order.
TEST_F(TxPath, ARunTheRingStopsLeavesTheRestQueuedInOrder) {
    Start(false);
    HT_TX_CONTEXT* c = &pAd->pHifCfg->TxContext[1];
    TX_SW_QUEUE* q = &pAd->pTxCfg->TxSwQueue[1];
    std::vector<Bytes> sent;
    std::vector<PXCU> units;
    for (int i = 0; i < 10; ++i) {
        sent.push_back(kxtest::DataFrame(i, 100, i));  // 132 bytes, a ring element of 164
        ASSERT_TRUE(Queue(sent.back(), 1));
        units.push_back(q->Tail);
    }
    const unsigned shared = pAd->pTxCfg->MgmtSequence;
    // Elements at 8, 172 and 336 leave the writer 32 KB short of the reader; the fourth, at 500, does not.
    c->NextBulkOutPosition = TX_RING_WRITER_GAP + 400;
    lateFrame_ = kxtest::DataFrame(10, 100, 10);
    late_ = this;
    XmitRingWriterUnlockedHook = &TxPath::QueueLate;
    NdisCommonUsbDeQueuePacket(pAd, 1);
    XmitRingWriterUnlockedHook = nullptr;
    late_ = nullptr;
    sent.push_back(lateFrame_);
    ASSERT_EQ(q->Number, 8u);
    std::vector<PXCU> left;
    for (PXCU u = q->Head; u != nullptr; u = u->Next) left.push_back(u);
    ASSERT_EQ(left.size(), 8u);
    EXPECT_EQ(std::vector<PXCU>(left.begin(), left.begin() + 7), std::vector<PXCU>(units.begin() + 3, units.end()));
    EXPECT_EQ(q->Tail, left.back());
    EXPECT_EQ(c->bCurWriting, 0);
    EXPECT_EQ(pAd->pTxCfg->DeQueueRunning[1], 0);
    // The reader back at the start: the next run writes the rest behind the first three.
    c->NextBulkOutPosition = 0;
    NdisCommonUsbDeQueuePacket(pAd, 1);
    EXPECT_EQ(q->Number, 0u);
    Drain(1);
    const auto& got = frames_[kxdev::kEndpointFirmwareAndData1];
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        const auto seq = static_cast<uint16_t>((shared + 1 + i) & 0xFFF);
        EXPECT_EQ(kxtest::NoDuration(got[i].frame), kxtest::WithSequence(sent[i], seq)) << i;
    }
    EXPECT_TRUE(Violations().empty());
    EXPECT_EQ(IdleUnits(), kUnits);
}

// The writer tells the chip that more frames follow while two or more units wait behind the one it
// writes, counting those its run has taken off the queue and not written yet: in a run of five, the first
// three say so; the fourth does not, and the sender clears it in the last of the transfer anyway.
TEST_F(TxPath, EachFrameOfARunSaysWhetherMoreFollow) {
    Start(false);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(Queue(kxtest::DataFrame(i, 100, i), 1));
    NdisCommonUsbDeQueuePacket(pAd, 1);
    Drain(1);
    const auto& got = frames_[kxdev::kEndpointFirmwareAndData1];
    ASSERT_EQ(got.size(), 5u);
    std::vector<bool> more;
    for (const auto& f : got) more.push_back(f.nextValid);
    EXPECT_EQ(more, (std::vector<bool>{true, true, true, false, false}));
    EXPECT_EQ(transfers_.size(), 1u);
    EXPECT_TRUE(Violations().empty());
}

TEST_F(TxPath, DequeueRefusalsAndHardTransmitResults) {
    Start(false);
    TX_SW_QUEUE* q = &pAd->pTxCfg->TxSwQueue[2];
    ASSERT_TRUE(Queue(kxtest::DataFrame(1, 100, 1), 2));
    // Halt, reset and scan keep the frames queued.
    for (ULONG flag :
         {fZPMP_ADAPTER_HALT_IN_PROGRESS, fZPMP_ADAPTER_RESET_IN_PROGRESS, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS}) {
        KX_SET_FLAG(pAd, flag);
        NdisCommonUsbDeQueuePacket(pAd, 2);
        EXPECT_EQ(q->Number, 1u);
        KX_CLEAR_FLAG(pAd, flag);
    }
    // A key installation in progress: the unit goes back to the tail.
    ASSERT_TRUE(Queue(kxtest::DataFrame(2, 100, 2), 2));
    PXCU first = q->Head;
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_ADDKEY_IN_PROGRESS);
    NdisCommonUsbDeQueuePacket(pAd, 2);
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_ADDKEY_IN_PROGRESS);
    EXPECT_EQ(q->Number, 2u);
    EXPECT_EQ(q->Tail, first);
    // A frame longer than 2,346 bytes is completed and ends the run; the next run sends the others.
    PXCU bad = TakeUnit();
    Fill(bad, kxtest::DataFrame(3, 100, 3), 2);
    bad->FrameLength = 2347;
    NdisAcquireSpinLock(&pAd->pTxCfg->TxSwQueueLock[2]);
    XmitQueueInsertHead(q, bad);
    NdisReleaseSpinLock(&pAd->pTxCfg->TxSwQueueLock[2]);
    const ULONG idle = IdleUnits();
    NdisCommonUsbDeQueuePacket(pAd, 2);
    EXPECT_EQ(q->Number, 2u);
    EXPECT_EQ(IdleUnits(), idle + 1);  // the bad unit is back in the pool
    NdisCommonUsbDeQueuePacket(pAd, 2);
    EXPECT_EQ(q->Number, 0u);
    EXPECT_EQ(IdleUnits(), idle + 3);  // the bad unit and the two written ones are back in the pool
    Drain(2);
    EXPECT_EQ(frames_[kxdev::kEndpointData2].size(), 2u);
}

TEST_F(TxPath, AFullRingKeepsTheUnitAtTheHeadAndWakesThePipe) {
    Start(false);
    HT_TX_CONTEXT* c = &pAd->pHifCfg->TxContext[4];
    // The reader sits just ahead of the writer: no room.
    c->CurWritePosition = 1000;
    c->NextBulkOutPosition = c->ENextBulkOutPosition = 20000;
    ASSERT_TRUE(Queue(kxtest::DataFrame(1, 100, 1), 4));
    PXCU head = pAd->pTxCfg->TxSwQueue[4].Head;
    NdisResetEvent(&pAd->pHifCfg->hBulkOutDataThread[4].WakeEvent);
    NdisCommonUsbDeQueuePacket(pAd, 4);
    EXPECT_EQ(pAd->pTxCfg->TxSwQueue[4].Head, head);
    EXPECT_EQ(pAd->pTxCfg->TxSwQueue[4].Number, 1u);
    EXPECT_TRUE(NdisWaitEvent(&pAd->pHifCfg->hBulkOutDataThread[4].WakeEvent, 1));
    // The writer itself refuses the same ring and marks the pipe.
    pAd->pHifCfg->BulkFlags = 0;
    EXPECT_EQ(WriteRing(kxtest::DataFrame(2, 100, 2), 4), NDIS_STATUS_RESOURCES);
    EXPECT_NE(pAd->pHifCfg->BulkFlags & (0x10000u << 4), 0u);
}

}  // namespace test_tx_path
