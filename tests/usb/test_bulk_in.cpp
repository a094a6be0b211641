// Bulk-in reception over the emulated chip: which contexts the reads use and how the rings wrap, how many
// reads are in flight, the hand-over of frame and MAC-status buffers, and the bulk-in reset that failed
// reads ask for.
#include <string>
#include <vector>

#include "driver/frame/cmd_thread.h"
#include "platform/trace/trace_host.h"
#include "tests/support/fw_fixture.h"

namespace test_bulk_in {

constexpr uint8_t kFramePipe = 0x84;
constexpr uint8_t kMacStatusPipe = 0x85;

class BulkIn : public kxtest::FwFixture {
  protected:
    // A buffer of received frames (no firmware event at its start).
    static std::vector<uint8_t> Frames(uint8_t tag) { return std::vector<uint8_t>(64, tag); }

    void Deliver(uint8_t endpoint, std::vector<uint8_t> bytes) {
        chip->QueueBulkIn(endpoint, std::move(bytes));
        kxsim::RunFor(kxsim::Us(200));
    }

    // Contexts of a ring with a read in flight.
    std::vector<ULONG> InFlight(ULONG first) const {
        std::vector<ULONG> v;
        for (ULONG i = first; i < first + RX_RING_SIZE; ++i)
            if (pHif->RxContext[i].IRPPending == 1) v.push_back(i);
        return v;
    }

    // The commands queued for the command thread (id and first payload byte).
    std::vector<std::pair<ULONG, UCHAR>> Queued() const {
        std::vector<std::pair<ULONG, UCHAR>> v;
        for (PINTERNAL_CMD c = pHif->CmdQ.Head; c != nullptr; c = c->Next) v.emplace_back(c->CmdId, c->pBuffer[0]);
        return v;
    }
};

TEST_F(BulkIn, TheFirstReadsUseTheFirstContextsAndTheRingsWrap) {
    const ULONG parsed = pAd->RxBufferCount;
    EXPECT_EQ(InFlight(0), std::vector<ULONG>{0});
    EXPECT_EQ(InFlight(RX_RING_SIZE), std::vector<ULONG>{32});
    EXPECT_EQ(pHif->PendingRx, 1);
    EXPECT_EQ(pHif->PendingRxMacStatus, 1);
    for (ULONG k = 1; k <= RX_RING_SIZE + 1; ++k) {
        Deliver(kFramePipe, Frames(static_cast<uint8_t>(k)));
        Deliver(kMacStatusPipe, Frames(static_cast<uint8_t>(k)));
        EXPECT_EQ(InFlight(0), std::vector<ULONG>{k % RX_RING_SIZE}) << k;
        EXPECT_EQ(InFlight(RX_RING_SIZE), std::vector<ULONG>{RX_RING_SIZE + k % RX_RING_SIZE}) << k;
    }
    EXPECT_EQ(pHif->BulkInComplete, 2 * (RX_RING_SIZE + 1));
    EXPECT_EQ(pHif->BulkInReq, 2 * (RX_RING_SIZE + 2));
    EXPECT_EQ(pHif->PendingRx, 1);
    // Every buffer was handed over and released again.
    for (ULONG i = 0; i < NUM_OF_RX_CONTEXT; ++i) EXPECT_EQ(pHif->RxContext[i].Readable, 0) << i;
    // ...each through the frame parser once.
    EXPECT_EQ(pAd->RxBufferCount - parsed, 2 * (RX_RING_SIZE + 1));
}

TEST_F(BulkIn, MultipleIrpKeepsTwoReadsInFlightPerPipe) {
    Restart(false, 2);
    EXPECT_EQ(InFlight(0), (std::vector<ULONG>{0, 1}));
    EXPECT_EQ(InFlight(RX_RING_SIZE), (std::vector<ULONG>{32, 33}));
    Deliver(kFramePipe, Frames(1));
    EXPECT_EQ(InFlight(0), (std::vector<ULONG>{1, 2}));
    EXPECT_EQ(pHif->PendingRx, 2);
}

TEST_F(BulkIn, TwoFailedReadsQueueExactlyOneReset) {
    Restart(false, 2);
    pAd->InitProgress.bInitComplete = TRUE;
    chip->InjectBulkFault(kFramePipe, kxdev::UsbFault::Error, 2);
    // The two reads in flight complete with data and post two more, which fail.
    Deliver(kFramePipe, Frames(1));
    Deliver(kFramePipe, Frames(2));
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_EQ(pHif->BulkInCompleteFail, 2u);
    EXPECT_EQ(pHif->PendingRx, 0);
    EXPECT_TRUE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BULKIN_RESET));
    const auto queued = Queued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].first, KX_CMD_USB_RESET_BULK_IN);
    EXPECT_EQ(queued[0].second, 0);  // the frame pipe
    // Nothing posts another read until the reset has run.
    EXPECT_TRUE(InFlight(0).empty());
}

TEST_F(BulkIn, AFailedMacStatusReadAsksForAResetOfItsPipe) {
    pAd->InitProgress.bInitComplete = TRUE;
    chip->InjectBulkFault(kMacStatusPipe, kxdev::UsbFault::Error, 1);
    Deliver(kMacStatusPipe, Frames(1));  // completes the read in flight and posts one that fails
    kxsim::RunFor(kxsim::Ms(1));
    const auto queued = Queued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].second, 1);
}

// With two reads in flight the device never answers one of them, and the other goes on round the ring with
// every buffer delivered: when the ring comes back to the context whose read is still out, that pipe is reset
// (one command naming it). Without the fault the same deliveries reset nothing. Both rings: the frame pipe's
// and the MAC-status pipe's (the emulated chip sends nothing on the MAC-status pipe in a run, so no scenario
// brings that ring round; the frame pipe's case also runs end to end in the run-fault tests).
TEST_F(BulkIn, TheRingComingRoundToAReadTheDeviceNeverAnsweredResetsItsPipe) {
    const struct {
        const char* what;
        uint8_t endpoint;
        UCHAR pipe;
    } kPipes[] = {{"frame pipe", kFramePipe, 0}, {"MAC-status pipe", kMacStatusPipe, 1}};
    for (const auto& p : kPipes) {
        for (bool stuck : {false, true}) {
            SCOPED_TRACE(std::string(p.what) + (stuck ? ", one read never answered" : ", every read answered"));
            Restart(false, 2);
            pAd->InitProgress.bInitComplete = TRUE;
            // The next read posted (after the first delivery) is the one the device keeps.
            if (stuck) chip->InjectBulkFault(p.endpoint, kxdev::UsbFault::NoAnswer, 1);
            for (ULONG k = 0; k < 2 * RX_RING_SIZE && !KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BULKIN_RESET); ++k)
                Deliver(p.endpoint, Frames(static_cast<uint8_t>(k + 1)));
            const auto queued = Queued();
            if (!stuck) {
                EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BULKIN_RESET));
                EXPECT_TRUE(queued.empty());
                continue;
            }
            EXPECT_TRUE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BULKIN_RESET));
            ASSERT_EQ(queued.size(), 1u);
            EXPECT_EQ(queued[0].first, KX_CMD_USB_RESET_BULK_IN);
            EXPECT_EQ(queued[0].second, p.pipe);
        }
    }
}

TEST_F(BulkIn, AFailureBeforeTheReceivePathIsUpQueuesNoReset) {
    Restart(false, 2);
    pAd->InitProgress.bInitComplete = FALSE;
    chip->InjectBulkFault(kFramePipe, kxdev::UsbFault::Error, 2);
    Deliver(kFramePipe, Frames(1));
    Deliver(kFramePipe, Frames(2));
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_EQ(pHif->BulkInCompleteFail, 2u);
    EXPECT_TRUE(Queued().empty());
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BULKIN_RESET));
}

TEST_F(BulkIn, NoResetWhileHaltingOrWhenNoCommandRecordIsLeft) {
    pAd->InitProgress.bInitComplete = TRUE;
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS);
    chip->InjectBulkFault(kFramePipe, kxdev::UsbFault::Error, 1);
    Deliver(kFramePipe, Frames(1));
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_TRUE(Queued().empty());
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS);

    // With every command record taken the request cannot be queued: the reset flag is given back, so
    // that the next failure can ask again.
    Restart(false, 2);
    pAd->InitProgress.bInitComplete = TRUE;
    std::vector<PINTERNAL_CMD> taken;
    while (PINTERNAL_CMD c = KxGetInternalCmdBuffer(pAd)) taken.push_back(c);
    chip->InjectBulkFault(kFramePipe, kxdev::UsbFault::Error, 1);
    Deliver(kFramePipe, Frames(1));
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_TRUE(Queued().empty());
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BULKIN_RESET));
    for (PINTERNAL_CMD c : taken) KxReturnInternalCmdBuffer(pAd, c);
    chip->InjectBulkFault(kFramePipe, kxdev::UsbFault::Error, 1);
    Deliver(kFramePipe, Frames(2));
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_EQ(Queued().size(), 1u);
}

TEST_F(BulkIn, AnAccessPointHandsFrameBuffersToItsOwnReceivePath) {
    pAd->OpMode = OPMODE_AP;
    const ULONG parsed = pAd->RxBufferCount;
    Deliver(kFramePipe, Frames(1));
    // The access point's receive path parses the buffer, releases its context and the ring moves on.
    EXPECT_EQ(pAd->RxBufferCount - parsed, 1u);
    EXPECT_EQ(pHif->RxContext[0].Readable, 0);
    EXPECT_EQ(InFlight(0), std::vector<ULONG>{1});
    // MAC-status buffers always take the station's path.
    Deliver(kMacStatusPipe, Frames(2));
    EXPECT_EQ(pAd->RxBufferCount - parsed, 2u);
}

// A completed read's request was returned for reuse by its completion, which the next read on the context
// relies on; a read the framework refused was not, and is returned before it is prepared again (its refusal
// status does not stay on it).
TEST_F(BulkIn, ARefusedReadIsReturnedForReuseBeforeItIsPreparedAgain) {
    Deliver(kFramePipe, Frames(1));  // context 0 completed (returned for reuse), context 1 in flight
    ASSERT_EQ(InFlight(0), std::vector<ULONG>{1});
    PRX_CONTEXT pRx = &pHif->RxContext[2];
    WdfIoTargetStop(pRx->pPrivate->IoTarget, WdfIoTargetCancelSentIo);  // context 1's read cancelled
    kxsim::RunFor(kxsim::Us(200));
    N6UsbBulkReceive(pAd);  // context 2: refused by the stopped target
    EXPECT_EQ(pRx->InUse, 0);
    EXPECT_EQ(WdfRequestGetStatus(pRx->pPrivate->Request), STATUS_INVALID_DEVICE_STATE);
    ASSERT_EQ(WdfIoTargetStart(pRx->pPrivate->IoTarget), STATUS_SUCCESS);
    ASSERT_EQ(N6UsbInitRxDesc(pAd, pRx), STATUS_SUCCESS);
    EXPECT_EQ(WdfRequestGetStatus(pRx->pPrivate->Request), STATUS_SUCCESS);
}

TEST_F(BulkIn, ACompletionThatKeepsItsReadCountedDoesNotHoldTheHaltWaitForever) {
    NdisCommonUsbRecvStop(pAd);  // cancels the reads in flight
    kxsim::RunFor(kxsim::Ms(1));
    ASSERT_EQ(pHif->PendingRx, 0);
    ASSERT_EQ(pHif->PendingRxMacStatus, 0);
    // A read posted on context 5 completes with the status that keeps it counted.
    PRX_CONTEXT pRx = &pHif->RxContext[5];
    pRx->InUse = 1;
    pRx->IRPPending = 1;
    pHif->PendingRx = 1;
    WDF_REQUEST_COMPLETION_PARAMS params{};
    params.IoStatus.Status = STATUS_BULK_IN_KEEP_PENDING;
    N6USBBulkRxComplete(pRx->pPrivate->Request, nullptr, &params, pRx);
    EXPECT_EQ(pHif->PendingRx, 1);
    EXPECT_EQ(pRx->IRPPending, 1);
    EXPECT_EQ(pHif->BulkInKeptPendingCount, 1u);

    const uint64_t t0 = kxsim::Now();
    N6USBWaitPendingRequest(pAd);
    const uint64_t spent = kxsim::Now() - t0;
    EXPECT_GE(spent, 10 * kxsim::Ms(500));
    EXPECT_LT(spent, 11 * kxsim::Ms(500));
    EXPECT_TRUE(kxsim::TraceContains("N6USBWaitPendingRequest: gave up with 1 frame and 0 MAC-status reads"));
    pRx->InUse = 0;
    pRx->IRPPending = 0;
    pHif->PendingRx = 0;
}

TEST_F(BulkIn, TheHaltWaitCancelsReadsInFlight) {
    const uint64_t t0 = kxsim::Now();
    N6USBWaitPendingRequest(pAd);
    EXPECT_EQ(pHif->PendingRx, 0);
    EXPECT_EQ(pHif->PendingRxMacStatus, 0);
    EXPECT_LT(kxsim::Now() - t0, kxsim::Ms(501));
}

TEST_F(BulkIn, FirmwareRadioOffPostsNoMacStatusReadAndSignalsTheSender) {
    NdisResetEvent(&pAd->WaitFWEvent);
    pAd->FwRadioOffMark = 1;
    Deliver(kMacStatusPipe, Frames(1));
    EXPECT_TRUE(InFlight(RX_RING_SIZE).empty());
    EXPECT_NE(KeReadStateEvent(&pAd->WaitFWEvent.Event), 0);
    pAd->FwRadioOffMark = 0;
}

}  // namespace test_bulk_in
