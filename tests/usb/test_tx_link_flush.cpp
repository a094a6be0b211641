// The end of a link on the transmit path, judged by what the emulated chip puts on the air: the chip's queue
// filter drops the frames it still holds for one queue and own-address slot (and nothing else); the held
// data path moves no frame, gives the software queues' frames of the port back, empties a ring that holds
// only the ended link's frames, sends a ring shared with another port on, and goes on after the release.
#include <vector>

#include "driver/chip/pse_queue.h"
#include "tests/support/tx_path_fixture.h"

namespace test_tx_link_flush {

using kxtest::Bytes;

// A frame as compared here: the duration and the sequence control (the driver numbers each frame) cleared.
Bytes Plain(const Bytes& frame) {
    Bytes f = kxtest::NoDuration(frame);
    f[22] = f[23] = 0;
    return f;
}

std::vector<Bytes> PlainAll(const std::vector<Bytes>& frames) {
    std::vector<Bytes> out;
    for (const Bytes& f : frames) out.push_back(Plain(f));
    return out;
}

class LinkTxFlush : public kxtest::TxPathFixture {
  protected:
    // The frames the chip sent from a pipe's endpoint, as they left.
    std::vector<Bytes> OnAir(UCHAR pipe) {
        std::vector<Bytes> out;
        for (const auto& f : frames_[kxtest::EndpointOfPipe(pipe)]) out.push_back(Plain(f.frame));
        return out;
    }
    // A frame written into a pipe's ring under another own-address slot (another port's frame).
    void WriteRingAs(UCHAR slot, const Bytes& frame, UCHAR pipe) {
        const UCHAR own = pPort->OwnMACAddressIdx;
        pPort->OwnMACAddressIdx = slot;
        ASSERT_EQ(WriteRing(frame, pipe), NDIS_STATUS_SUCCESS);
        pPort->OwnMACAddressIdx = own;
    }
};

TEST_F(LinkTxFlush, TheChipFilterDropsOnlyWhatItHoldsOfTheQueueAndSlot) {
    Start(false);
    // The chip holds each transfer 2 ms before its frames go out.
    device_->Engine().SetLatency(20000, 20000);
    const UCHAR slot = pPort->OwnMACAddressIdx;
    const Bytes a = kxtest::DataFrame(1, 100, 1), b = kxtest::DataFrame(2, 100, 2), c = kxtest::DataFrame(3, 90, 3);
    ASSERT_EQ(WriteRing(a, 0), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(WriteRing(b, 2), NDIS_STATUS_SUCCESS);
    N6USBBulkOutDataPacket(pAd, 0, 0);
    N6USBBulkOutDataPacket(pAd, 2, 0);
    ASSERT_EQ(pAd->pHifCfg->PendingTx[0], 1);
    ASSERT_EQ(pAd->pHifCfg->PendingTx[2], 1);
    // Queue 0 of the link's slot; queue 2 only for another slot.
    KxAsicPseQueueCmd(pAd, 1, 8, 3, 0, slot);
    KxAsicPseQueueCmd(pAd, 1, 8, 3, 2, static_cast<UCHAR>(slot + 1));
    kxsim::RunFor(kxsim::Ms(10));
    // Both transfers ended well (the bytes reached the chip); only queue 2's frame went on the air.
    EXPECT_EQ(pAd->pHifCfg->PendingTx[0], 0);
    EXPECT_EQ(pAd->pHifCfg->PendingTx[2], 0);
    EXPECT_TRUE(OnAir(0).empty());
    EXPECT_EQ(OnAir(2), PlainAll({b}));
    // A transfer the chip takes after the command is not touched by it.
    ASSERT_EQ(WriteRing(c, 0), NDIS_STATUS_SUCCESS);
    N6USBBulkOutDataPacket(pAd, 0, 0);
    kxsim::RunFor(kxsim::Ms(10));
    EXPECT_EQ(OnAir(0), PlainAll({c}));
    EXPECT_TRUE(Violations().empty());
}

TEST_F(LinkTxFlush, TheEndedLinksFramesAreGivenUpAndTheOtherPortsGoOut) {
    Start(false);
    StartThreads();
    const UCHAR slot = pPort->OwnMACAddressIdx;
    const UCHAR other = static_cast<UCHAR>(slot + 1);
    // Ring 0: frames of the link only; ring 2: one of the link, then one of another port; a frame of the
    // link still on software queue 1.
    std::vector<Bytes> link;
    for (uint16_t i = 0; i < 3; ++i) link.push_back(kxtest::DataFrame(10 + i, 200, i));
    for (const Bytes& f : link) ASSERT_EQ(WriteRing(f, 0), NDIS_STATUS_SUCCESS);
    const Bytes shared = kxtest::DataFrame(20, 150, 7), otherPort = kxtest::DataFrame(21, 150, 8);
    ASSERT_EQ(WriteRing(shared, 2), NDIS_STATUS_SUCCESS);
    WriteRingAs(other, otherPort, 2);
    ASSERT_TRUE(Queue(kxtest::DataFrame(30, 120, 9), 1));

    NdisCommonUsbHoldDataTx(pAd);
    // Held: neither the senders nor the dequeue move a frame.
    WakeDequeue();
    for (UCHAR p = 0; p < 3; ++p) NdisCommonUsbWakeBulkOutThread(pAd, p);
    kxsim::RunFor(kxsim::Ms(5));
    EXPECT_TRUE(transfers_.empty());
    EXPECT_EQ(pAd->pTxCfg->TxSwQueue[1].Number, 1u);

    EXPECT_EQ(XmitCompletePortTxUnits(pAd, pPort->PortNumber, NDIS_STATUS_FAILURE), 1u);
    EXPECT_EQ(IdleUnits(), kUnits);
    NdisCommonUsbDropLinkTxFrames(pAd, slot);
    // Ring 0 was emptied unsent; ring 2, shared with the other port, went out whole and in order.
    EXPECT_TRUE(OnAir(0).empty());
    EXPECT_EQ(OnAir(2), PlainAll({shared, otherPort}));
    for (UCHAR p = 0; p < 3; ++p) {
        const HT_TX_CONTEXT* c = &pAd->pHifCfg->TxContext[p];
        EXPECT_TRUE(TxRingIsEmpty(c->CurWritePosition, c->ENextBulkOutPosition)) << "pipe " << int(p);
    }

    NdisCommonUsbReleaseDataTx(pAd);
    // The path goes on: the next frames of ring 0 leave behind the frames given up, read whole by the chip.
    std::vector<Bytes> after;
    for (uint16_t i = 0; i < 2; ++i) after.push_back(kxtest::DataFrame(40 + i, 300, 20 + i));
    for (const Bytes& f : after) ASSERT_EQ(WriteRing(f, 0), NDIS_STATUS_SUCCESS);
    kxsim::RunFor(kxsim::Ms(10));
    EXPECT_EQ(OnAir(0), PlainAll(after));
    EXPECT_TRUE(Violations().empty());
}

}  // namespace test_tx_link_flush
