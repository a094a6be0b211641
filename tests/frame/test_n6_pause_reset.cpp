// Pause and restart, the hang check, reset, shutdown and surprise removal, and the send side they drain:
// the per-NBL countdown of queued transmit units and the cancel-send handler. On an adapter the host
// initialised over the emulated chip; queued frames are transmit units of host-built NBLs, placed on the
// software queues as the send path places them (the dequeue is not woken, so they stay there).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "driver/datapath/n6_xmit.h"
#include "driver/datapath/rx_cfg.h"
#include "driver/datapath/tx_unit.h"
#include "driver/datapath/xmit_hard.h"
#include "driver/frame/efuse_params.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/n6_rx_indicate.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/port.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/tx_ring_transfer.h"
#include "platform/ndis/nbl_host.h"
#include "platform/ndis/ndis_host.h"
#include "tests/support/host_fixture.h"
#include "tests/support/trace_probe.h"

namespace test_n6_pause_reset {

using Bytes = std::vector<uint8_t>;

// A data frame from the access point with an LLC/SNAP header and a payload.
Bytes DataFrame(size_t payload) {
    Bytes f = {0x08, 0x02, 0, 0, 0x02, 1, 1, 1, 1, 1, 0x02, 2, 2, 2, 2, 2, 0x02, 3, 3, 3, 3, 3, 0x10, 0};
    const Bytes snap = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00};
    f.insert(f.end(), snap.begin(), snap.end());
    f.insert(f.end(), payload, 0x5A);
    return f;
}

size_t PauseCompletions() {
    size_t n = 0;
    for (const auto& c : kxsim::NdisHostCalls())
        if (c.call == "NdisMPauseComplete") ++n;
    return n;
}

class RunState : public kxtest::HostFixture {
  protected:
    void SetUp() override {
        kxtest::HostFixture::SetUp();
        kxsim::NdisHostTakeSendCompletions();
    }
    void TearDown() override {
        // Whatever a test left queued goes back before the halt; the NBLs are the host's.
        NdisCommonCompleteAllTxQueues(pAd);
        kxsim::NdisHostTakeSendCompletions();
        for (PNET_BUFFER_LIST nbl : nbls_) kxsim::NdisHostFreeSendNbl(nbl);
        for (PNET_BUFFER_LIST nbl : kxsim::NdisHostTakeHeldNbls()) {
            nbl->Next = nullptr;
            N6ReturnNetBufferLists(pAd, nbl, 0);
        }
        kxtest::HostFixture::TearDown();
    }

    // An NBL of the operating system, cut into `parts` units, with a cancel id; counted as taken.
    PNET_BUFFER_LIST Nbl(ULONG parts, PVOID cancelId = nullptr) {
        PNET_BUFFER_LIST nbl = kxsim::NdisHostBuildSendNbl(DataFrame(40));
        nbls_.push_back(nbl);
        NDIS_SET_NET_BUFFER_LIST_CANCEL_ID(nbl, cancelId);
        N6XmitSetNblParts(nbl, parts);
        InterlockedIncrement(&pAd->PendingSendNblCount);
        return nbl;
    }
    // A unit of the NBL, as the send path fills it.
    PXCU Unit(PNET_BUFFER_LIST nbl, UCHAR queue) {
        PXCU u = XmitTakeIdleUnit(pAd);
        EXPECT_NE(u, nullptr);
        u->Source = XCU_SOURCE_NDIS;
        u->pNetBufferList = nbl;
        u->pNetBuffer = nbl->FirstNetBuffer;
        u->QueIdx = queue;
        return u;
    }
    // A unit of the NBL on software queue `queue`.
    PXCU Queue(PNET_BUFFER_LIST nbl, UCHAR queue) {
        PXCU u = Unit(nbl, queue);
        TX_CFG* pTx = pAd->pTxCfg;
        NdisAcquireSpinLock(&pTx->TxSwQueueLock[queue]);
        XmitQueueInsertTail(&pTx->TxSwQueue[queue], u);
        NdisReleaseSpinLock(&pTx->TxSwQueueLock[queue]);
        return u;
    }
    // The unit parked at the tail of a power-save queue.
    static void Park(KX_QUEUE_HEADER* pQueue, PXCU u) {
        u->Next = nullptr;
        if (pQueue->Tail != nullptr) {
            static_cast<PXCU>(pQueue->Tail)->Next = u;
        } else {
            pQueue->Head = u;
        }
        pQueue->Tail = u;
        pQueue->Number++;
    }
    ULONG Queued() const {
        ULONG n = 0;
        for (const auto& q : pAd->pTxCfg->TxSwQueue) n += q.Number;
        return n;
    }
    // Frames indicated at once to the operating system, which holds them.
    void Indicate(size_t count) {
        pAd->MiniportState = 2;
        for (size_t i = 0; i < count; ++i) {
            frames_.push_back(DataFrame(60));
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            Ndis6CommonReportEthFrameToLLC(pAd, pPort, frames_.back().data(), static_cast<ULONG>(frames_.back().size()),
                                           0, FALSE, TRUE);
            KeLowerIrql(old);
        }
    }

    std::vector<PNET_BUFFER_LIST> nbls_;
    std::vector<Bytes> frames_;
};

// ---- hang check --------------------------------------------------------------------------------

TEST_F(RunState, HangCheckStaysQuietWithoutOutstandingSends) {
    pAd->SendCompleteCount = 5;
    pAd->HangCheckSendSnapshot = 5;
    pAd->HangCheckNoProgressCount = 3;
    for (int i = 0; i < 30; ++i) EXPECT_FALSE(N6CheckForHang(pAd)) << i;
    // Neither the snapshot nor the count moved: the count goes on once sends are outstanding again.
    EXPECT_EQ(pAd->HangCheckSendSnapshot, 5);
    EXPECT_EQ(pAd->HangCheckNoProgressCount, 3);
}

TEST_F(RunState, TenthCheckAfterTheSnapshotReportsAHangAfterCompletingTheQueues) {
    PNET_BUFFER_LIST a = Nbl(2);
    PNET_BUFFER_LIST b = Nbl(1);
    Queue(a, 1);
    Queue(b, 3);
    Queue(a, 5);
    const ULONG idle = pAd->pTxCfg->XcuIdelQueue.Number;
    pAd->SendCompleteCount = 7;
    EXPECT_FALSE(N6CheckForHang(pAd));  // the snapshot
    EXPECT_EQ(pAd->HangCheckSendSnapshot, 7);
    for (int i = 1; i < 10; ++i) EXPECT_FALSE(N6CheckForHang(pAd)) << i;
    EXPECT_EQ(Queued(), 3u);
    EXPECT_TRUE(kxsim::NdisHostTakeSendCompletions().empty());
    EXPECT_TRUE(N6CheckForHang(pAd));
    // Every queued frame went back as failed, each NBL once, and the units are idle again.
    auto done = kxsim::NdisHostTakeSendCompletions();
    ASSERT_EQ(done.size(), 2u);
    for (auto& [nbl, status] : done) EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Queued(), 0u);
    EXPECT_EQ(pAd->pTxCfg->XcuIdelQueue.Number, idle + 3);
    EXPECT_EQ(pAd->PendingSendNblCount, 0);
    EXPECT_EQ(pAd->HangCheckSendSnapshot, 0);
    EXPECT_EQ(pAd->HangCheckNoProgressCount, 0);
}

TEST_F(RunState, HangCheckCountsOnlyChecksWithoutProgress) {
    struct Step {
        LONG sendCompleteCount;  // before the check
        BOOLEAN hang;
        LONG noProgress;  // after the check
    };
    // A completed send between checks restarts the count from a new snapshot; a count of 0 is no snapshot.
    const Step steps[] = {{0, FALSE, 0}, {0, FALSE, 0}, {4, FALSE, 0}, {4, FALSE, 1}, {4, FALSE, 2}, {5, FALSE, 0},
                          {5, FALSE, 0}, {5, FALSE, 1}, {5, FALSE, 2}, {5, FALSE, 3}, {5, FALSE, 4}, {5, FALSE, 5},
                          {5, FALSE, 6}, {5, FALSE, 7}, {5, FALSE, 8}, {5, FALSE, 9}, {5, TRUE, 0}};
    pAd->PendingSendNblCount = 1;
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        pAd->SendCompleteCount = s.sendCompleteCount;
        EXPECT_EQ(N6CheckForHang(pAd), s.hang);
        EXPECT_EQ(pAd->HangCheckNoProgressCount, s.noProgress);
    }
    pAd->PendingSendNblCount = 0;
}

// A data transfer the device has not answered for 5 s is a hang without any send outstanding; a younger one, or
// a slot with nothing in flight however old its last send, is not.
TEST_F(RunState, HangCheckFindsADataTransferUnansweredFor5Seconds) {
    struct Case {
        const char* what;
        UCHAR pipe, slot;
        bool pending;
        LONGLONG age;  // 100 ns
        BOOLEAN hang;
    };
    const Case cases[] = {
        {"nothing in flight, last sent long ago", 1, 0, false, 600000000, FALSE},
        {"in flight just under 5 s", 1, 0, true, BULK_OUT_DATA_HANG_TIME - 1, FALSE},
        {"in flight 5 s", 1, 0, true, BULK_OUT_DATA_HANG_TIME, TRUE},
        {"second request of the last pipe in flight 6 s", 5, 1, true, 60000000, TRUE},
    };
    ASSERT_EQ(pAd->PendingSendNblCount, 0);
    HIF_CFG* pHif = pAd->pHifCfg;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t mark = kxtest::TraceMark();
        LARGE_INTEGER now;
        NdisGetCurrentSystemTime(&now);
        const UCHAR saved = pHif->TxContext[c.pipe].IRPPending[c.slot];
        pHif->TxContext[c.pipe].IRPPending[c.slot] = c.pending ? 1 : 0;
        pHif->BulkOut.Pipe[c.pipe].SentAt[c.slot] = now.QuadPart - c.age;
        EXPECT_EQ(N6CheckForHang(pAd), c.hang);
        EXPECT_EQ(kxtest::CountTraces(mark, "unanswered for"), c.hang ? 1u : 0u);
        pHif->TxContext[c.pipe].IRPPending[c.slot] = saved;
        pHif->BulkOut.Pipe[c.pipe].SentAt[c.slot] = now.QuadPart;
    }
}

// ---- pause and restart -------------------------------------------------------------------------

TEST_F(RunState, PauseWithThreeIndicationsOutPendsUntilTheLastComesBack) {
    Indicate(3);
    auto held = kxsim::NdisHostTakeHeldNbls();
    ASSERT_EQ(held.size(), 3u);
    const size_t before = PauseCompletions();
    EXPECT_EQ(N6Pause(pAd, nullptr), NDIS_STATUS_PENDING);
    EXPECT_EQ(pAd->MiniportState, 1u);
    host_.Run(kxsim::Sec(2));  // far beyond any fixed wait: still pending while NBLs are out
    EXPECT_EQ(PauseCompletions(), before);
    // A frame that arrives while paused is not indicated.
    Bytes late = DataFrame(30);
    Ndis6CommonReportEthFrameToLLC(pAd, pPort, late.data(), static_cast<ULONG>(late.size()), 0, FALSE, TRUE);
    EXPECT_TRUE(kxsim::NdisHostTakeHeldNbls().empty());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(PauseCompletions(), before) << i;
        held[i]->Next = nullptr;
        N6ReturnNetBufferLists(pAd, held[i], 0);
    }
    EXPECT_EQ(PauseCompletions(), before + 1);
    // Later returns complete nothing more.
    Indicate(1);
    pAd->MiniportState = 1;
    for (PNET_BUFFER_LIST nbl : kxsim::NdisHostTakeHeldNbls()) N6ReturnNetBufferLists(pAd, nbl, 0);
    EXPECT_EQ(PauseCompletions(), before + 1);
    EXPECT_EQ(N6Restart(pAd, nullptr), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->MiniportState, 2u);
}

TEST_F(RunState, HostPausesAndRestartsWithReturnsAfterADelay) {
    Indicate(3);
    // The operating system hands the frames back 300 ms after it saw them; the pause waits for that.
    std::vector<PNET_BUFFER_LIST> held = kxsim::NdisHostTakeHeldNbls();
    for (PNET_BUFFER_LIST nbl : held) {
        kxsim::ScheduleAfter(kxsim::Ms(300), [this, nbl] {
            nbl->Next = nullptr;
            host_.Handlers().ReturnNetBufferListsHandler(pAd, nbl, NDIS_RETURN_FLAGS_DISPATCH_LEVEL);
        });
    }
    kxhost::PauseResult r = host_.Pause(kxsim::Sec(5));
    EXPECT_EQ(r.status, NDIS_STATUS_PENDING);
    EXPECT_TRUE(r.pending);
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(pAd->pRxCfg->IndicatedNblCount, 0);
    EXPECT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
    // Nothing out: the pause completes at once.
    r = host_.Pause(kxsim::Sec(1));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_FALSE(r.pending);
    EXPECT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
}

TEST_F(RunState, PauseCompletesQueuedSendsAsFailed) {
    PNET_BUFFER_LIST a = Nbl(1);
    Queue(a, 2);
    EXPECT_EQ(N6Pause(pAd, nullptr), NDIS_STATUS_SUCCESS);
    auto done = kxsim::NdisHostTakeSendCompletions();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].first, a);
    EXPECT_EQ(done[0].second, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(N6Restart(pAd, nullptr), NDIS_STATUS_SUCCESS);
}

TEST_F(RunState, QueuesDrainWithLowPowerStatusInD3) {
    PNET_BUFFER_LIST a = Nbl(1);
    Queue(a, 0);
    pAd->DevicePowerState = NdisDeviceStateD3;
    NdisCommonCompleteAllTxQueues(pAd);
    auto done = kxsim::NdisHostTakeSendCompletions();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].second, STATUS_NDIS_LOW_POWER_STATE);
    pAd->DevicePowerState = 0;
}

// Port 0's power-save queues go back with the software queues: its group frames and the frames of each
// live client; an entry that holds no live client keeps its queue.
TEST_F(RunState, PowerSaveQueuesOfPort0DrainWithTheSoftwareQueues) {
    PNET_BUFFER_LIST group = Nbl(1), live = Nbl(1), stale = Nbl(1);
    PMAC_TAB_ENTRY liveEntry = pPort->MacTab.MacTabList.Head;
    ASSERT_NE(liveEntry, nullptr);
    PMAC_TAB_ENTRY staleEntry = liveEntry->Next;
    ASSERT_NE(staleEntry, nullptr);
    const UCHAR liveWas = liveEntry->ValidAsCLI, staleWas = staleEntry->ValidAsCLI;
    liveEntry->ValidAsCLI = 1;
    staleEntry->ValidAsCLI = 0;
    Park(&pPort->MacTab.McastPsQueue, Unit(group, 1));
    Park(&liveEntry->PsQueue, Unit(live, 1));
    Park(&staleEntry->PsQueue, Unit(stale, 1));
    NdisCommonCompleteAllTxQueues(pAd);
    auto done = kxsim::NdisHostTakeSendCompletions();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].first, group);
    EXPECT_EQ(done[1].first, live);
    EXPECT_EQ(pPort->MacTab.McastPsQueue.Number, 0u);
    EXPECT_EQ(liveEntry->PsQueue.Number, 0u);
    EXPECT_EQ(staleEntry->PsQueue.Number, 1u);
    // Once the entry holds a live client, its frame goes back too.
    staleEntry->ValidAsCLI = 1;
    NdisCommonCompleteAllTxQueues(pAd);
    done = kxsim::NdisHostTakeSendCompletions();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].first, stale);
    liveEntry->ValidAsCLI = liveWas;
    staleEntry->ValidAsCLI = staleWas;
}

// Once the device is gone, the hang check hands back port 0's parked group frames, whatever else it finds.
TEST_F(RunState, HangCheckOnAGoneDeviceReturnsTheParkedGroupFrames) {
    for (bool gone : {false, true}) {
        SCOPED_TRACE(gone);
        PNET_BUFFER_LIST group = Nbl(1);
        Park(&pPort->MacTab.McastPsQueue, Unit(group, 1));
        if (gone) KX_SET_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST);
        EXPECT_FALSE(N6CheckForHang(pAd));
        KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST);
        auto done = kxsim::NdisHostTakeSendCompletions();
        EXPECT_EQ(done.size(), gone ? 1u : 0u);
        EXPECT_EQ(pPort->MacTab.McastPsQueue.Number, gone ? 0u : 1u);
        NdisCommonCompleteAllTxQueues(pAd);
        kxsim::NdisHostTakeSendCompletions();
        pAd->HangCheckSendSnapshot = 0;
        pAd->HangCheckNoProgressCount = 0;
    }
}

// ---- send completion and cancel ----------------------------------------------------------------

TEST_F(RunState, AnNblIsCompletedOnceWhenItsLastUnitIsDone) {
    PNET_BUFFER_LIST a = Nbl(3);
    PXCU u[3] = {Unit(a, 1), Unit(a, 1), Unit(a, 1)};
    PlatformCompleteTxPacket(pAd, u[0], NDIS_STATUS_SUCCESS);
    PlatformCompleteTxPacket(pAd, u[1], STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(kxsim::NdisHostTakeSendCompletions().empty());
    EXPECT_EQ(pAd->PendingSendNblCount, 1);
    PlatformCompleteTxPacket(pAd, u[2], NDIS_STATUS_SUCCESS);
    auto done = kxsim::NdisHostTakeSendCompletions();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].second, STATUS_UNSUCCESSFUL);  // a failed part fails the NBL
    EXPECT_EQ(pAd->PendingSendNblCount, 0);
}

TEST_F(RunState, CancelWithAnUnknownIdCompletesNothing) {
    int idA = 0, idB = 0, idC = 0;
    PNET_BUFFER_LIST a = Nbl(2, &idA);
    PNET_BUFFER_LIST b = Nbl(1, &idB);
    PXCU u1 = Queue(a, 1), u2 = Queue(b, 1), u3 = Queue(a, 1);
    // A unit of the driver's own carries no cancel id of the operating system.
    PXCU own = XmitTakeIdleUnit(pAd);
    own->Source = XCU_SOURCE_DRIVER;
    own->pNetBufferList = nullptr;
    TX_CFG* pTx = pAd->pTxCfg;
    XmitQueueInsertTail(&pTx->TxSwQueue[1], own);
    N6CancelSendNetBufferLists(pAd, &idC);
    N6CancelSendNetBufferLists(pAd, nullptr);
    EXPECT_TRUE(kxsim::NdisHostTakeSendCompletions().empty());
    EXPECT_EQ(pAd->PendingSendNblCount, 2);
    // Same units, same order.
    std::vector<PXCU> order;
    for (PXCU p = pTx->TxSwQueue[1].Head; p != nullptr; p = p->Next) order.push_back(p);
    EXPECT_EQ(order, (std::vector<PXCU>{u1, u2, u3, own}));
    EXPECT_EQ(pTx->TxSwQueue[1].Number, 4u);
}

TEST_F(RunState, CancelCompletesTheMatchingNblsOnceInOneChain) {
    int idA = 0, idB = 0;
    PNET_BUFFER_LIST a = Nbl(2, &idA);
    PNET_BUFFER_LIST b = Nbl(1, &idB);
    PNET_BUFFER_LIST c = Nbl(1, &idA);
    Queue(a, 0);
    PXCU kept = Queue(b, 0);
    Queue(a, 4);
    Queue(c, 2);
    const ULONG idle = pAd->pTxCfg->XcuIdelQueue.Number;
    N6CancelSendNetBufferLists(pAd, &idA);
    auto done = kxsim::NdisHostTakeSendCompletions();
    ASSERT_EQ(done.size(), 2u);
    for (auto& [nbl, status] : done) {
        EXPECT_TRUE(nbl == a || nbl == c);
        EXPECT_EQ(status, NDIS_STATUS_REQUEST_ABORTED);
    }
    EXPECT_NE(done[0].first, done[1].first);
    EXPECT_EQ(pAd->pTxCfg->XcuIdelQueue.Number, idle + 3);
    EXPECT_EQ(Queued(), 1u);
    EXPECT_EQ(pAd->pTxCfg->TxSwQueue[0].Head, kept);
    EXPECT_EQ(pAd->PendingSendNblCount, 1);
}

TEST_F(RunState, CancelOfAnNblWithAPartInFlightCompletesItWhenThatPartEnds) {
    int id = 0;
    PNET_BUFFER_LIST a = Nbl(2, &id);
    PXCU inFlight = Unit(a, 1);  // already taken by the dequeue
    Queue(a, 1);
    N6CancelSendNetBufferLists(pAd, &id);
    EXPECT_TRUE(kxsim::NdisHostTakeSendCompletions().empty());
    EXPECT_EQ(pAd->PendingSendNblCount, 1);
    PlatformCompleteTxPacket(pAd, inFlight, NDIS_STATUS_SUCCESS);
    auto done = kxsim::NdisHostTakeSendCompletions();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].first, a);
    EXPECT_EQ(done[0].second, NDIS_STATUS_REQUEST_ABORTED);
    EXPECT_EQ(pAd->PendingSendNblCount, 0);
}

// ---- reset, shutdown and surprise removal ------------------------------------------------------

TEST_F(RunState, ResetEndsTheScanAndAsksForReaddressing) {
    pAd->bNeedIndicateScanStatus = 1;
    pAd->ScanPortNumber = 0;
    BOOLEAN addressing = FALSE;
    EXPECT_EQ(N6ResetHandler(pAd, &addressing), NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(addressing);
    EXPECT_EQ(pAd->bNeedIndicateScanStatus, 0);
}

// The reset clears bits 11-13 of port 0's 20/40 coexistence word and only those.
TEST_F(RunState, ResetClearsTheCoexistenceRequestBits) {
    struct Case {
        ULONG before, after;
    } cases[] = {{0x3805, 0x0005}, {0x0800, 0}, {0x1000, 0}, {0x2001, 0x0001}, {0x4407, 0x4407}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        pPort->CommonCfg.BSSCoexist2040 = c.before;
        BOOLEAN addressing = FALSE;
        N6ResetHandler(pAd, &addressing);
        EXPECT_EQ(pPort->CommonCfg.BSSCoexist2040, c.after);
    }
}

TEST_F(RunState, ShutdownOnBugCheckOnlyMarksTheHalt) {
    const ULONG flags = pAd->Flags;
    N6ShutdownHandler(pAd, NdisShutdownBugCheck);
    EXPECT_TRUE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS));
    EXPECT_EQ(pAd->bShutdownPending, 1);  // no shutdown work ran
    EXPECT_EQ(pAd->Flags & ~fZPMP_ADAPTER_HALT_IN_PROGRESS, flags);
    EXPECT_EQ(pAd->PowerTransitionTicks, 1200u);
}

TEST_F(RunState, ShutdownOnPowerOffWaitsForTheWorkThatTurnsTheRadioOff) {
    host_.Shutdown(NdisShutdownPowerOff);
    EXPECT_EQ(pAd->bShutdownPending, 0);
    EXPECT_TRUE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF));
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS));
}

TEST_F(RunState, SurpriseRemovalDrainsTheQueuesAndMarksTheDeviceGone) {
    PNET_BUFFER_LIST a = Nbl(1);
    Queue(a, 3);
    pAd->bNeedIndicateScanStatus = 1;
    pAd->ScanPortNumber = 0;
    // The other PnP events change nothing.
    for (ULONG e : {0u, 1u, 3u, 4u, 5u, 77u}) {
        NET_DEVICE_PNP_EVENT ev{};
        ev.DevicePnPEvent = static_cast<NDIS_DEVICE_PNP_EVENT>(e);
        const ULONG flags = pAd->Flags;
        N6DevicePnPEventNotify(pAd, &ev);
        EXPECT_EQ(pAd->Flags, flags);
        EXPECT_EQ(Queued(), 1u);
    }
    ASSERT_GT(pAd->pHifCfg->PendingRx, 0) << "reads were posted";
    host_.SurpriseRemove();
    EXPECT_EQ(pAd->pHifCfg->PendingRx, 0) << "the removal stops receiving at once";
    EXPECT_TRUE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_SURPRISE_REMOVED));
    EXPECT_TRUE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST));
    EXPECT_EQ(pAd->bNeedIndicateScanStatus, 0);
    auto done = kxsim::NdisHostTakeSendCompletions();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].second, STATUS_UNSUCCESSFUL);
}

}  // namespace test_n6_pause_reset

namespace test_n6_pause_reset {

// A WLAN reset the periodic work was asked for is deferred to the adapter's reset work item: the pending byte
// holds the transmit release until the routine has run; without the work item the request is refused.
TEST_F(RunState, AWantedWlanResetRunsOnTheResetWorkItem) {
    ASSERT_NE(pAd->WlanResetWorkItem, nullptr);
    const size_t mark = kxtest::TraceMark();
    pAd->bNeedWlanReset = TRUE;
    host_.Run(kxsim::Ms(250));  // two ticks of the periodic work at least
    EXPECT_FALSE(pAd->bNeedWlanReset);
    EXPECT_FALSE(pAd->bWlanResetPending);
    EXPECT_EQ(kxtest::CountFunctionTraces(mark, "WlanReset", "===> WlanReset"), 1u);

    NDIS_HANDLE item = pAd->WlanResetWorkItem;
    pAd->WlanResetWorkItem = nullptr;
    EXPECT_EQ(Ndis6CommonWLANResetDeferRequest(pAd, WlanReset), STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(pAd->bWlanResetPending);
    pAd->WlanResetWorkItem = item;
}

}  // namespace test_n6_pause_reset

namespace test_n6_pause_reset {

int g_pauseAtEntry = 0;
int g_entries = 0;
PADAPTER g_pausedAdapter = nullptr;
NDIS_STATUS g_pauseStatus = NDIS_STATUS_PENDING;

// The operating system pauses the adapter while the dequeue thread copies one frame into its ring.
void PauseWhileWriting(PADAPTER pAd, UCHAR, ULONG) {
    if (++g_entries != g_pauseAtEntry) return;
    g_pausedAdapter = pAd;
    g_pauseStatus = N6Pause(pAd, nullptr);
}

// A dequeue run takes up to 64 units off its queue at once: a pause that comes while it writes the third
// of ten finds the queue empty, and the run hands the seven it still holds back as failed rather than
// writing them: the chip takes three frames (the third was being copied), now and later, and every NBL is
// completed once, the seven with STATUS_UNSUCCESSFUL.
TEST_F(RunState, APauseDuringADequeueRunKeepsTheRunsOtherUnitsOffTheAir) {
    std::vector<PNET_BUFFER_LIST> sent;
    // The frames the chip took on its bulk-out pipes, found by their body.
    const Bytes frame = DataFrame(40);
    const Bytes body(frame.begin() + 24, frame.end());
    auto onChip = [&] {
        size_t n = 0;
        for (uint8_t ep = 1; ep < 16; ++ep)
            for (const auto& t : host_.Chip()->BulkOutData(ep))
                for (auto at = t.begin(); (at = std::search(at, t.end(), body.begin(), body.end())) != t.end(); ++at)
                    ++n;
        return n;
    };
    for (int i = 0; i < 10; ++i) {
        PNET_BUFFER_LIST nbl = Nbl(1);
        PXCU u = Unit(nbl, 2);
        ASSERT_EQ(N6XmitGetTxbufToXcu(pAd, 0, nbl, nbl->FirstNetBuffer, u), NDIS_STATUS_SUCCESS);
        u->Source = XCU_SOURCE_NDIS;
        u->QueIdx = 2;
        NdisAcquireSpinLock(&pAd->pTxCfg->TxSwQueueLock[2]);
        XmitQueueInsertTail(&pAd->pTxCfg->TxSwQueue[2], u);
        NdisReleaseSpinLock(&pAd->pTxCfg->TxSwQueueLock[2]);
        sent.push_back(nbl);
    }
    g_entries = 0;
    g_pauseAtEntry = 3;
    g_pausedAdapter = nullptr;
    XmitRingWriterUnlockedHook = &PauseWhileWriting;
    NdisSetEvent(&pAd->pHifCfg->hDequeueDataThread.WakeEvent);
    host_.Run(kxsim::Ms(20));
    XmitRingWriterUnlockedHook = nullptr;
    ASSERT_EQ(g_pausedAdapter, pAd) << "the run reached its third unit";
    EXPECT_EQ(g_pauseStatus, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(200));
    EXPECT_EQ(onChip(), 3u);
    const auto done = kxsim::NdisHostTakeSendCompletions();
    ASSERT_EQ(done.size(), sent.size());
    size_t failed = 0;
    for (size_t k = 0; k < done.size(); ++k) {
        const auto& [nbl, status] = done[k];
        EXPECT_EQ(std::count(sent.begin(), sent.end(), nbl), 1);
        failed += status == STATUS_UNSUCCESSFUL;
        // In the run's order: the three written first, then the seven handed back.
        EXPECT_EQ(nbl, sent[k]) << k;
        EXPECT_EQ(status, k < 3 ? NDIS_STATUS_SUCCESS : STATUS_UNSUCCESSFUL) << k;
    }
    EXPECT_EQ(failed, 7u);
    EXPECT_EQ(Queued(), 0u);
    EXPECT_EQ(N6Restart(pAd, nullptr), NDIS_STATUS_SUCCESS);
}

}  // namespace test_n6_pause_reset
