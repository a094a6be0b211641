// Transfer contexts: which pipe each context is bound to, the pre-filled request blocks, the start and
// stop of the pipes' I/O targets (stopping cancels what is in flight and the completions run), and the
// release of full and half-built sets.
#include <vector>

#include "driver/datapath/tx_cfg.h"
#include "driver/datapath/tx_unit.h"
#include "driver/frame/nic_cfg.h"
#include "driver/p2p/p2p_ctrl.h"
#include "tests/support/pool_probe.h"
#include "tests/support/usb_fixture.h"

namespace test_transfer_contexts {

// Checks the USB transfer contexts of a simulated device from set-up to release. Most tests open
// the device fully and then inspect or use the contexts; the tests of failing set-ups start only
// the interface and call the transmit and receive set-up themselves, so that an armed fault lands
// inside those calls. Real transfers go through two small senders whose completion routine records
// what it saw in a record on the test's stack. Release is judged from outside, by the pool blocks
// still held under one tag and by the framework's live object counts.
class TransferContexts : public kxtest::UsbFixture {
  protected:
    // "14KX" blocks that outlive the transfer contexts: the description and the probe-request buffer
    // (both freed with the adapter).
    uint64_t KeptWithAdapter() const { return 1 + (pAd->pNicCfg->OutBufferForSendProbeReq != nullptr ? 1 : 0); }
    // Releases the contexts twice: each object goes once and nothing of the contexts stays.
    void ReleaseTwice() {
        // The second round meets a set that is already gone, so it passes only if the first left
        // nothing behind that would be deleted or freed again.
        for (int round = 0; round < 2; ++round) {
            NdisCommonUsbFreeNICTransmit(pAd);
            NdisCommonUsbFreeNICRecv(pAd);
            // The expected count is worked out anew in each round: 2 when the probe-request buffer
            // exists, 1 when a failed set-up never got that far.
            EXPECT_EQ(Outstanding("14KX"), KeptWithAdapter());
            EXPECT_EQ(kxsim::WdfHostLiveObjects("Request"), 0u);
            EXPECT_EQ(kxsim::WdfHostLiveObjects("Memory"), 0u);
        }
    }
};

// Reads the pipe from the request's own context, so a request bound differently from its transfer
// context is noticed.
WDFUSBPIPE PipeOfRequest(WDFREQUEST r) { return GetWriteRequestContext(r)->Pipe; }

TEST_F(TransferContexts, EachContextIsBoundToItsPipe) {
    OpenDevice();
    PUSB_DEVICE_CONTEXT ctx = Ctx();
    auto* out = ctx->BulkOutPipeHandle;
    for (ULONG i = 0; i < NUM_OF_TX_CONTEXT; ++i) {
        SCOPED_TRACE(i);
        const HT_TX_CONTEXT& tx = pHif->TxContext[i];
        // Contexts 0 to 3 use the pipe of their own index, while 4 and 5 both use index 5. Index 4
        // is left out because it carries the firmware commands, as the table below shows.
        WDFUSBPIPE expect = out[i < 4 ? i : 5];
        for (int r = 0; r < 2; ++r) {
            ASSERT_NE(tx.pPrivate->Request[r], nullptr);
            EXPECT_EQ(PipeOfRequest(tx.pPrivate->Request[r]), expect);
            EXPECT_EQ(GetWriteRequestContext(tx.pPrivate->Request[r])->IrpIdx, r);
            // tx is a reference, so &tx is the address of the array element itself, and the
            // request must point back to exactly that element.
            EXPECT_EQ(GetWriteRequestContext(tx.pPrivate->Request[r])->pTxContext, &tx);
        }
        EXPECT_EQ(tx.BulkOutPipeId, i < 4 ? i : 5u);
        EXPECT_NE(tx.TransferBuffer, nullptr);
    }
    // Data contexts 4 and 5 share the sixth pipe (configuration position 6, endpoint 0x09).
    EXPECT_EQ(Endpoint(PipeOfRequest(pHif->TxContext[4].pPrivate->Request[0])), 0x09);
    EXPECT_EQ(Endpoint(PipeOfRequest(pHif->TxContext[5].pPrivate->Request[1])), 0x09);

    struct Single {
        const char* what;
        PTX_CONTEXT ctx;
        ULONG pipe;
    };
    // The last column is an index into BulkOutPipeHandle. Null frame, RTS, PS-Poll and the
    // management ring share pipe 0 with data context 0.
    std::vector<Single> singles = {{"firmware", pHif->pFwPktContext, 1},
                                   {"command", pHif->pPktCmdContext, 4},
                                   {"null frame", pHif->pNullContext, 0},
                                   {"RTS", pHif->pRTSContext, 0},
                                   {"PS-Poll", pHif->pPsPollContext, 0}};
    for (ULONG k = 0; k < PRIO_RING_SIZE; ++k) singles.push_back({"management", &pHif->MLMEContext[k], 0});
    for (const Single& s : singles) {
        SCOPED_TRACE(s.what);
        ASSERT_NE(s.ctx, nullptr);
        EXPECT_NE(s.ctx->TransferBuffer, nullptr);
        EXPECT_EQ(s.ctx->InUse, 0);
        for (int r = 0; r < 2; ++r) EXPECT_EQ(PipeOfRequest(s.ctx->pPrivate->Request[r]), out[s.pipe]);
    }
    // The handle array does not follow the configuration order: index 1 holds the second
    // configured pipe, but index 4 holds the first.
    EXPECT_EQ(Endpoint(out[1]), 0x05) << "firmware download on the second configured pipe";
    EXPECT_EQ(Endpoint(out[4]), 0x04) << "firmware commands on the first configured pipe";
    for (ULONG k = 0; k < PRIO_RING_SIZE; ++k) EXPECT_EQ(pHif->MLMEContext[k].MlmeIndex, k);
    EXPECT_NE(pAd->pNicCfg->OutBufferForSendProbeReq, nullptr);
}

TEST_F(TransferContexts, BulkOutRequestsCarryAPreFilledRequestBlock) {
    OpenDevice();
    PUSB_WRITE_REQ_CONTEXT r = GetWriteRequestContext(pHif->pPktCmdContext->pPrivate->Request[1]);
    const URB_BULK_OR_INTERRUPT_TRANSFER& urb = r->pUrb->UrbBulkOrInterruptTransfer;
    EXPECT_EQ(urb.Hdr.Length, 128);
    EXPECT_EQ(urb.Hdr.Function, 0x0009);
    EXPECT_EQ(urb.PipeHandle, WdfUsbTargetPipeWdmGetPipeHandle(Ctx()->BulkOutPipeHandle[4]));
    EXPECT_EQ(urb.PipeHandle, r->UsbdPipeHandle);
    EXPECT_EQ(urb.TransferFlags, 2u);
    EXPECT_EQ(urb.TransferBufferLength, 1u);
    // The block names no buffer after set-up. A sender must put in buffer and length before each
    // send, as SendData does, while the pipe handle and flags stay as filled here.
    EXPECT_EQ(urb.TransferBuffer, nullptr);
    EXPECT_EQ(urb.TransferBufferMDL, nullptr);
    EXPECT_EQ(urb.UrbLink, nullptr);
    EXPECT_EQ(r->IoTarget, WdfUsbTargetPipeGetIoTarget(Ctx()->BulkOutPipeHandle[4]));
}

TEST_F(TransferContexts, ReceiveContextsAndIndices) {
    OpenDevice();
    // Both indices start at the last context of their group: 0 to 31 read from the first bulk-in
    // pipe, 32 to 63 from the second.
    EXPECT_EQ(pHif->NextRxBulkInIndex, 31);
    EXPECT_EQ(pHif->NextRxMacStatusIndex, 63);
    EXPECT_EQ(pHif->PendingRx, 0);
    EXPECT_EQ(pHif->PendingRxMacStatus, 0);
    for (ULONG i = 0; i < NUM_OF_RX_CONTEXT; ++i) {
        const RX_CONTEXT& rx = pHif->RxContext[i];
        ASSERT_NE(rx.pPrivate->Request, nullptr);
        ASSERT_NE(rx.pPrivate->Memory, nullptr);
        EXPECT_EQ(rx.Index, i);
        EXPECT_EQ(rx.BufferSize, i < 32 ? 26624u : 2048u);
        EXPECT_EQ(rx.pPrivate->Pipe, Ctx()->BulkInPipeHandle[i < 32 ? 0 : 1]);
        // Looking at the last byte also shows that the buffer really reaches to BufferSize.
        EXPECT_EQ(rx.TransferBuffer[rx.BufferSize - 1], 0) << "receive buffers are zeroed";
    }
    for (const BA_REORDER_BUFFER& b : pAd->BAReorderBuffer) {
        EXPECT_EQ(b.InUse, 0);
        for (const BA_REORDER_SLOT& s : b.Slot) {
            // Slots own their buffer from set-up on, so a buffer that is present does not mean a
            // stored frame; Valid tells that.
            ASSERT_NE(s.pBuffer, nullptr);
            EXPECT_EQ(s.Capacity, 4096u);
            EXPECT_EQ(s.Valid, 0);
        }
    }
}

// Completions seen by the test's completion routine.
struct Seen {
    int count = 0;
    // The starting values differ from the results the tests expect, so a completion that never ran
    // cannot pass for a cancelled or successful one.
    NTSTATUS last = STATUS_PENDING;
    KIRQL irql = PASSIVE_LEVEL;
};

void CountCompletion(WDFREQUEST, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS params, WDFCONTEXT context) {
    // The context is the caller's Seen, usually a local variable, so the request has to complete
    // before that test returns.
    auto* seen = static_cast<Seen*>(context);
    seen->count++;
    seen->last = params->IoStatus.Status;
    seen->irql = KeGetCurrentIrql();
}

// Sends a bulk-out request of a data context with `length` bytes of its ring.
BOOLEAN SendData(PHT_TX_CONTEXT tx, int index, ULONG length, Seen* seen) {
    PUSB_WRITE_REQ_CONTEXT r = GetWriteRequestContext(tx->pPrivate->Request[index]);
    r->pUrb->UrbBulkOrInterruptTransfer.TransferBuffer = tx->TransferBuffer;
    r->pUrb->UrbBulkOrInterruptTransfer.TransferBufferLength = length;
    WdfRequestSetCompletionRoutine(tx->pPrivate->Request[index], CountCompletion, seen);
    return WdfRequestSend(tx->pPrivate->Request[index], r->IoTarget, nullptr);
}

BOOLEAN SendRead(RX_CONTEXT* rx, Seen* seen) {
    // EXPECT is used because an ASSERT cannot stand in a function that returns a value.
    EXPECT_EQ(
        WdfUsbTargetPipeFormatRequestForRead(rx->pPrivate->Pipe, rx->pPrivate->Request, rx->pPrivate->Memory, nullptr),
        STATUS_SUCCESS);
    WdfRequestSetCompletionRoutine(rx->pPrivate->Request, CountCompletion, seen);
    return WdfRequestSend(rx->pPrivate->Request, rx->pPrivate->IoTarget, nullptr);
}

TEST_F(TransferContexts, StoppingCancelsEveryRequestInFlightAndTheCompletionsRun) {
    OpenDevice();
    ASSERT_EQ(N6UsbXmitStart(pAd), STATUS_SUCCESS);
    ASSERT_EQ(N6UsbRecvStart(pAd), STATUS_SUCCESS);
    PHT_TX_CONTEXT tx = &pHif->TxContext[0];
    uint8_t ep = Endpoint(tx->pPrivate->Pipe);
    // The fault covers two transfers, just the two bulk-out sends below. It is used up by then, so
    // the send after the restart gets its answer.
    chip->InjectBulkFault(ep, kxdev::UsbFault::NoAnswer, 2);
    Seen out0, out1, in0, in1;
    ASSERT_TRUE(SendData(tx, 0, 100, &out0));
    ASSERT_TRUE(SendData(tx, 1, 200, &out1));
    ASSERT_TRUE(SendRead(&pHif->RxContext[0], &in0));
    ASSERT_TRUE(SendRead(&pHif->RxContext[32], &in1));
    kxsim::RunFor(kxsim::Ms(10));
    // Two bulk-out sends and one read on each bulk-in pipe make four.
    EXPECT_EQ(kxsim::WdfHostRequestsInFlight(), 4u);
    EXPECT_EQ(chip->HeldTransfers(), 4u);
    EXPECT_EQ(out0.count + out1.count + in0.count + in1.count, 0);

    // No simulated time is run between the stop and the checks, so the completions must have
    // finished by the time the stop returns.
    N6UsbXmitStop(pAd);
    for (Seen* s : {&out0, &out1}) {
        EXPECT_EQ(s->count, 1);
        EXPECT_EQ(s->last, STATUS_CANCELLED);
        EXPECT_EQ(s->irql, DISPATCH_LEVEL);
    }
    EXPECT_EQ(in0.count + in1.count, 0) << "the bulk-in pipes are not touched by the transmit stop";
    N6UsbRecvStop(pAd);
    for (Seen* s : {&in0, &in1}) {
        EXPECT_EQ(s->count, 1);
        EXPECT_EQ(s->last, STATUS_CANCELLED);
    }
    EXPECT_EQ(kxsim::WdfHostRequestsInFlight(), 0u);
    EXPECT_EQ(chip->HeldTransfers(), 0u);

    // A stopped target refuses new requests; a restarted one carries them again.
    N6UsbReuseBulkOutRequest(nullptr, tx->pPrivate->Request[0]);
    // The refused send does not run the completion routine: the count stays at 1, which is why 2
    // is expected after the next good send.
    EXPECT_FALSE(SendData(tx, 0, 100, &out0));
    // WdfRequestSend returns only a boolean; the reason for the refusal has to be read from the
    // request.
    EXPECT_EQ(WdfRequestGetStatus(tx->pPrivate->Request[0]), STATUS_INVALID_DEVICE_STATE);
    ASSERT_EQ(N6UsbXmitStart(pAd), STATUS_SUCCESS);
    ASSERT_TRUE(SendData(tx, 0, 100, &out0));
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_EQ(out0.count, 2);
    EXPECT_EQ(out0.last, STATUS_SUCCESS);
    EXPECT_EQ(GetWriteRequestContext(tx->pPrivate->Request[0])->pUrb->UrbBulkOrInterruptTransfer.TransferBufferLength,
              100u);
    // Only the send after the restart counts here; the two cancelled transfers do not.
    EXPECT_EQ(chip->BulkOutCount(ep), 1u);
}

TEST_F(TransferContexts, ReceiveStartStopsAtAPipeThatFailsAndLeavesTheEarlierOneRunning) {
    OpenDevice();
    // Both bulk-in targets are stopped first, so a started state seen below comes from the start
    // under test.
    N6UsbRecvStop(pAd);
    kxsim::WdfHostFailTargetStart(0x85, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(N6UsbRecvStart(pAd), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(WdfIoTargetGetState(WdfUsbTargetPipeGetIoTarget(Ctx()->BulkInPipeHandle[0])), WdfIoTargetStarted);
    EXPECT_EQ(WdfIoTargetGetState(WdfUsbTargetPipeGetIoTarget(Ctx()->BulkInPipeHandle[1])), WdfIoTargetStopped);
    kxsim::WdfHostFailTargetStart(0x85, STATUS_SUCCESS);
    // This start finds the first pipe already running and must accept that as well as start the
    // second.
    EXPECT_EQ(N6UsbRecvStart(pAd), STATUS_SUCCESS);
}

TEST_F(TransferContexts, ReleasingTwiceReleasesEachObjectOnce) {
    OpenDevice();
    // Makes sure there is a full set to release, since the checks after the release would also
    // hold for an empty one.
    EXPECT_GT(Outstanding("14KX"), 1000u);
    ReleaseTwice();
    // A new set-up after the release works as the first one did.
    ASSERT_EQ(N6UsbInitTransmit(pAd), STATUS_SUCCESS);
    ASSERT_EQ(N6UsbInitRecv(pAd), STATUS_SUCCESS);
    // Two requests for each of the 6 data contexts and the 45 other transmit contexts, and one for
    // each of the 64 receive contexts: 12 + 90 + 64 = 166.
    EXPECT_EQ(kxsim::WdfHostLiveObjects("Request"), 6u * 2 + 45u * 2 + 64u);
}

// A set-up on records an earlier run left behind starts from empty transmit queues.
TEST_F(TransferContexts, SetUpStartsFromEmptyTransmitQueues) {
    OpenDevice();
    ReleaseTwice();
    // This entry lives on the test's stack, so the set-up must drop it from the queues without
    // freeing it.
    XCU stale{};
    for (TX_SW_QUEUE& q : pAd->pTxCfg->TxSwQueue) {
        q.Head = q.Tail = &stale;
        q.Number = 1;
    }
    pAd->UAPSD.TxSwUapsdQueue[0][3].Number = 2;
    ASSERT_NE(pAd->pP2pCtrll, nullptr);
    pAd->pP2pCtrll->TxSwNoAMgmtQueue.Number = 4;
    ASSERT_EQ(N6UsbInitTransmit(pAd), STATUS_SUCCESS);
    for (const TX_SW_QUEUE& q : pAd->pTxCfg->TxSwQueue) {
        EXPECT_EQ(q.Head, nullptr);
        EXPECT_EQ(q.Number, 0u);
    }
    EXPECT_EQ(pAd->UAPSD.TxSwUapsdQueue[0][3].Number, 0u);
    EXPECT_EQ(pAd->pP2pCtrll->TxSwNoAMgmtQueue.Number, 0u);
}

TEST_F(TransferContexts, ASecondSetUpDoesNotLoseTheFirst) {
    OpenDevice();
    uint64_t held = Outstanding("14KX");
    ASSERT_EQ(N6UsbInitTransmit(pAd), STATUS_SUCCESS);
    ASSERT_EQ(N6UsbInitRecv(pAd), STATUS_SUCCESS);
    // Equal counts allow either keeping the first set or replacing it, but not leaking it.
    EXPECT_EQ(Outstanding("14KX"), held);
}

TEST_F(TransferContexts, ATemporaryBufferThatCannotBeAllocatedIsTriedOnceMore) {
    ASSERT_EQ(N6USBInterfaceStart(pAd), STATUS_SUCCESS);
    kxsim::PoolFailTag(KxTag("14KX"), true);
    // Taken after the interface start so that its allocations stay out of the difference; failed
    // attempts are counted too.
    uint64_t before = kxsim::PoolAllocationCount();
    EXPECT_EQ(N6UsbInitTransmit(pAd), STATUS_INSUFFICIENT_RESOURCES);
    // Two allocations of the services layer, each of which tries the pool six times.
    EXPECT_EQ(kxsim::PoolAllocationCount() - before, 12u);
    kxsim::PoolClearFaults();
}

// A set-up that fails half way (at a framework call or a pool allocation) and is then released, twice:
// every object goes exactly once (a double delete or free would be reported and abort).
TEST_F(TransferContexts, AHalfBuiltSetUpIsReleasedOnce) {
    struct Point {
        const char* function;
        uint32_t skip;
    };
    std::vector<Point> points;
    for (const char* f : {"WdfRequestCreate", "WdfMemoryCreate", "WdfRequestAllocateTimer",
                          "WdfUsbTargetPipeFormatRequestForUrb", "WdfMemoryCreatePreallocated"}) {
        // Skip 0 fails the first call, and 11 to 13 lie around the 12 requests of the data
        // contexts. For WdfRequestCreate, 140 is past the 102 transmit requests, so the failure
        // falls in the receive set-up.
        for (uint32_t skip : {0u, 1u, 11u, 12u, 13u, 50u, 99u, 140u}) points.push_back({f, skip});
    }
    for (const Point& p : points) {
        SCOPED_TRACE(std::string(p.function) + " after " + std::to_string(p.skip));
        Restart(kxdev::ChipUsbConfig{});
        ASSERT_EQ(N6USBInterfaceStart(pAd), STATUS_SUCCESS);
        kxsim::WdfHostFailCall(p.function, STATUS_INSUFFICIENT_RESOURCES, 1, p.skip);
        NTSTATUS tx = N6UsbInitTransmit(pAd);
        // Runs even after a failed transmit set-up, so the release also has to cope with receive
        // contexts beside a half-built transmit side.
        NTSTATUS rx = N6UsbInitRecv(pAd);
        // Both may succeed when a function is called fewer times than the skip count, because the
        // fault is then never reached.
        EXPECT_TRUE(tx == STATUS_INSUFFICIENT_RESOURCES || rx == STATUS_INSUFFICIENT_RESOURCES ||
                    (tx == STATUS_SUCCESS && rx == STATUS_SUCCESS));
        // A transmit set-up that reports success made both requests of every context on a pipe, and the data
        // contexts keep each request's context.
        if (tx == STATUS_SUCCESS) {
            for (ULONG k = 0; k < PRIO_RING_SIZE; ++k)
                for (int r = 0; r < 2; ++r) EXPECT_NE(pHif->MLMEContext[k].pPrivate->Request[r], nullptr) << k;
            for (ULONG k = 0; k < NUM_OF_TX_CONTEXT; ++k) {
                const USB_TX_PRIVATE* priv = pHif->TxContext[k].pPrivate;
                // A data context without a pipe is not promised any requests.
                if (priv->Pipe == nullptr) continue;
                for (int r = 0; r < 2; ++r) {
                    ASSERT_NE(priv->Request[r], nullptr) << k;
                    EXPECT_EQ(priv->RequestContext[r], GetWriteRequestContext(priv->Request[r])) << k;
                }
            }
        }
        ReleaseTwice();
    }
    // Pool failures at framework objects, which the services layer does not retry.
    kxtest::SweepAllocationFailures({1, 2, 3, 4, 7, 40, 200, 410, 600, 900}, [&](uint64_t n) {
        Restart(kxdev::ChipUsbConfig{});
        if (pAd == nullptr || N6USBInterfaceStart(pAd) != STATUS_SUCCESS) {
            // The lambda returns a value, so the failure is recorded with ADD_FAILURE and followed
            // by an explicit return.
            ADD_FAILURE() << "the device did not open";
            return true;
        }
        kxsim::PoolFailNth(n);  // the n-th attempt fails, the others succeed
        // Both results are ignored: a retry may hide the failed allocation, and what matters is
        // that whatever was built is released once.
        N6UsbInitTransmit(pAd);
        N6UsbInitRecv(pAd);
        // If the set-up made fewer than n allocations the fault is still armed, and it must not
        // strike later work.
        kxsim::PoolClearFaults();
        ReleaseTwice();
        return false;
    });
}

TEST_F(TransferContexts, AFlushWithTheDevicePresentWaitsAndCancelsNothing) {
    OpenDevice();
    ASSERT_EQ(N6UsbXmitStart(pAd), STATUS_SUCCESS);
    PHT_TX_CONTEXT tx = &pHif->TxContext[2];
    chip->InjectBulkFault(Endpoint(tx->pPrivate->Pipe), kxdev::UsbFault::NoAnswer, 1);
    Seen seen;
    ASSERT_TRUE(SendData(tx, 0, 64, &seen));
    // SendData goes past the driver's own bookkeeping, so the pending marks are set by hand to let
    // the flush see a transfer outstanding.
    tx->IRPPending[0] = 1;
    pHif->PendingTx[2] = 1;
    uint64_t t0 = kxsim::Now();
    N6UsbFlushTxData(pAd, 0);
    // The clock is simulated, so the wait can be checked exactly; it ends after 50 ms although the
    // transfer is still held.
    EXPECT_EQ(kxsim::Now() - t0, kxsim::Ms(50));
    EXPECT_EQ(seen.count, 0);

    // With the device gone, the transfers left are cancelled.
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST);
    N6UsbFlushTxData(pAd, 0);
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.last, STATUS_CANCELLED);
    // CountCompletion does not touch the driver's counts, so the marks set by hand are taken back
    // by hand.
    pHif->PendingTx[2] = 0;
    tx->IRPPending[0] = 0;
}

}  // namespace test_transfer_contexts
