// The MLME queue, handler and restart: one runner at a time under many producers with per-producer order,
// follow-up messages after the action that queued them, the slots kept for internal messages, the ring
// that wraps onto a slot still being handled, and the restart that keeps other ports' work.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "platform/kernel/sim_kernel.h"
#include "tests/mlme/mlme_fixture.h"
#include "tests/support/pool_probe.h"

namespace test_mlme_queue {

struct Seen {
    ULONG Port;
    ULONG Msg;
    ULONG Producer;
    ULONG Seq;
};

struct ActionLog {
    std::vector<Seen> seen;
    int running = 0;
    int overlaps = 0;
    ULONG sleepEvery = 0;  // an action sleeps every n-th run (0: never), so that producers run meanwhile
    PKTHREAD producerThread[8] = {};
    int runByOtherContext = 0;  // elements whose action ran in another producer's call
};
ActionLog* g_log = nullptr;

ULONG Word(const MLME_QUEUE_ELEM* e, ULONG i) {
    ULONG v = 0;
    if (e->MsgLen >= (i + 1) * 4) std::memcpy(&v, e->Msg + i * 4, 4);
    return v;
}

void RecordAction(PADAPTER, const MLME_QUEUE_ELEM* Elem) {
    if (++g_log->running != 1) g_log->overlaps++;
    g_log->seen.push_back({Elem->PortNumber, Elem->MsgType, Word(Elem, 0), Word(Elem, 1)});
    const ULONG producer = Word(Elem, 0);
    if (producer < 8 && g_log->producerThread[producer] != nullptr &&
        g_log->producerThread[producer] != KeGetCurrentThread()) {
        g_log->runByOtherContext++;
    }
    if (g_log->sleepEvery != 0 && g_log->seen.size() % g_log->sleepEvery == 0) PlatformSleep(50);
    g_log->running--;
}

// Message 1 queues message 2 and then records that it returned.
PADAPTER g_pAd = nullptr;
void QueueFollowUp(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    g_log->seen.push_back({Elem->PortNumber, 100, 0, 0});
    MlmeEnqueue(pAd, pAd->PortList[Elem->PortNumber], MLME_MACHINE_ACTION, 2, 0, nullptr);
    g_log->seen.push_back({Elem->PortNumber, 101, 0, 0});
}

void InitActionMachine(PPORT pPort, STATE_MACHINE_FUNC f) {
    PORT_MLME& m = pPort->Mlme;
    MlmeStateMachineInit(&m.ActionMachine, m.ActionFunc, 1, 23, f, 0, 0);
}

class MlmeQueueTest : public kxtest::MlmeFixture {
  protected:
    void SetUp() override {
        kxtest::MlmeFixture::SetUp();
        g_log = &log_;
        g_pAd = pAd;
        InitActionMachine(pPort, RecordAction);
    }
    void TearDown() override {
        if (port1_ != nullptr) {
            pAd->PortList[1] = nullptr;
            PlatformFreeMemory(port1_, sizeof(PORT));
        }
        kxtest::MlmeFixture::TearDown();
        g_log = nullptr;
    }
    PPORT AddPort1() {
        PVOID p = nullptr;
        EXPECT_EQ(PlatformAllocateMemory(pAd, &p, sizeof(PORT), KxTag("99KX")), NDIS_STATUS_SUCCESS);
        port1_ = static_cast<PPORT>(p);
        PlatformZeroMemory(port1_, sizeof(PORT));
        port1_->pAd = pAd;
        port1_->PortNumber = 1;
        port1_->PortType = PORT_TYPE_EXT_STA;
        InitActionMachine(port1_, RecordAction);
        pAd->PortList[1] = port1_;
        return port1_;
    }
    BOOLEAN Post(PPORT p, ULONG msg, ULONG producer = 0, ULONG seq = 0) {
        ULONG body[2] = {producer, seq};
        return MlmeEnqueue(pAd, p, MLME_MACHINE_ACTION, msg, sizeof(body), body);
    }
    void HoldHandler(bool hold) { pAd->Mlme.HandlerRunning = hold ? TRUE : FALSE; }
    // A beacon as the receive path hands it over (from the 802.11 header on).
    std::vector<UCHAR> Beacon() {
        std::vector<UCHAR> f(40, 0);
        f[0] = 0x80;
        std::memset(&f[4], 0xFF, 6);
        return f;
    }
    ActionLog log_;
    PPORT port1_ = nullptr;
};

// Starts n threads (context: their number) and waits for the event they set when all are done.
bool RunThreads(PKSTART_ROUTINE f, uintptr_t n, PKEVENT done) {
    for (uintptr_t i = 0; i < n; ++i) {
        HANDLE h;
        if (PsCreateSystemThread(&h, 0, nullptr, nullptr, nullptr, f, reinterpret_cast<PVOID>(i)) != STATUS_SUCCESS)
            return false;
        ZwClose(h);
    }
    KeWaitForSingleObject(done, Executive, KernelMode, FALSE, nullptr);
    return true;
}

struct Producers {
    PADAPTER pAd;
    PPORT pPort;
    KEVENT done;
    int finished = 0;
    int refusedRetries = 0;
};
Producers* g_prod = nullptr;
constexpr ULONG kProducers = 8;
constexpr ULONG kPerProducer = 1250;

void ProducerThread(PVOID ctx) {
    const auto me = static_cast<ULONG>(reinterpret_cast<uintptr_t>(ctx));
    g_log->producerThread[me] = KeGetCurrentThread();
    for (ULONG seq = 0; seq < kPerProducer; ++seq) {
        ULONG body[2] = {me, seq};
        while (!MlmeEnqueue(g_prod->pAd, g_prod->pPort, MLME_MACHINE_ACTION, 3, sizeof(body), body)) {
            g_prod->refusedRetries++;
            PlatformSleep(100);
        }
        if (seq % 7 == me) PlatformSleep(20);
    }
    if (++g_prod->finished == static_cast<int>(kProducers)) KeSetEvent(&g_prod->done, 0, FALSE);
}

TEST_F(MlmeQueueTest, EightProducersOneRunnerPerProducerOrder) {
    kxsim::SetSwitchPoints(3);
    log_.sleepEvery = 5;
    Producers prod{pAd, pPort, {}};
    g_prod = &prod;
    KeInitializeEvent(&prod.done, NotificationEvent, FALSE);
    ASSERT_TRUE(RunThreads(&ProducerThread, kProducers, &prod.done));
    kxsim::SetSwitchPoints(0);
    EXPECT_TRUE(MlmeQueueEmpty(&pAd->Mlme.Queue)) << "the last runner took everything queued before it left";
    g_prod = nullptr;

    EXPECT_EQ(log_.overlaps, 0);
    ASSERT_EQ(log_.seen.size(), kProducers * kPerProducer);
    std::vector<ULONG> next(kProducers, 0);
    for (const Seen& s : log_.seen) {
        ASSERT_LT(s.Producer, kProducers);
        ASSERT_EQ(s.Seq, next[s.Producer]) << "producer " << s.Producer;
        next[s.Producer]++;
    }
    // The producers did meet a running handler: some elements were run by another producer's call.
    EXPECT_GT(log_.runByOtherContext, 0);
    EXPECT_TRUE(MlmeQueueEmpty(&pAd->Mlme.Queue));
    EXPECT_FALSE(pAd->Mlme.HandlerRunning);
}

// A runner that has found the queue empty but not yet let go of the handler: a message queued by another
// context in that moment finds the handler taken and only queues. The runner must still take it before it
// leaves; nobody else would until the MLME thread's 500 ms wait ran out. Many short rounds of two contexts
// that queue at once, with seeded hand-overs at every platform call: after each round nothing is left.
struct Pair {
    PADAPTER pAd;
    PPORT pPort;
    KEVENT done;
    int finished = 0;
};
Pair* g_pair = nullptr;

void PairThread(PVOID ctx) {
    const auto me = static_cast<ULONG>(reinterpret_cast<uintptr_t>(ctx));
    for (ULONG seq = 0; seq < 3; ++seq) {
        ULONG body[2] = {me, seq};
        MlmeEnqueue(g_pair->pAd, g_pair->pPort, MLME_MACHINE_ACTION, 3, sizeof(body), body);
    }
    if (++g_pair->finished == 2) KeSetEvent(&g_pair->done, 0, FALSE);
}

TEST_F(MlmeQueueTest, AMessageQueuedWhileTheRunnerLeavesIsStillRun) {
    constexpr ULONG kRounds = 300;
    ULONG leftBehind = 0;
    for (ULONG round = 0; round < kRounds; ++round) {
        Pair pair{pAd, pPort, {}};
        g_pair = &pair;
        KeInitializeEvent(&pair.done, NotificationEvent, FALSE);
        kxsim::SetSwitchPoints(2);
        ASSERT_TRUE(RunThreads(&PairThread, 2, &pair.done));
        kxsim::SetSwitchPoints(0);
        g_pair = nullptr;
        if (!MlmeQueueEmpty(&pAd->Mlme.Queue)) {
            ++leftBehind;
            MlmeHandler(pAd);
        }
    }
    EXPECT_EQ(leftBehind, 0u) << "rounds that ended with messages queued and no context to run them";
    EXPECT_EQ(log_.seen.size(), kRounds * 6);
    EXPECT_EQ(log_.overlaps, 0);
}

TEST_F(MlmeQueueTest, AMessageQueuedByAnActionRunsAfterItReturns) {
    InitActionMachine(pPort, RecordAction);
    MlmeStateMachineSetAction(&pPort->Mlme.ActionMachine, 0, 1, QueueFollowUp);
    ASSERT_TRUE(Post(pPort, 1));
    ASSERT_EQ(log_.seen.size(), 3u);
    EXPECT_EQ(log_.seen[0].Msg, 100u);
    EXPECT_EQ(log_.seen[1].Msg, 101u);
    EXPECT_EQ(log_.seen[2].Msg, 2u);
}

TEST_F(MlmeQueueTest, ReceivedFramesLeaveTheLastThreeSlotsToInternalMessages) {
    HoldHandler(true);
    for (ULONG i = 0; i < 197; ++i) ASSERT_TRUE(Post(pPort, 3, 0, i));
    EXPECT_FALSE(MlmeQueueFull(&pAd->Mlme.Queue));
    EXPECT_TRUE(MlmeQueueFullForRecv(&pAd->Mlme.Queue));
    auto beacon = Beacon();
    KeClearEvent(&pAd->pHifCfg->hMLMEThread.WakeEvent.Event);
    EXPECT_FALSE(MlmeEnqueueForRecv(pAd, pPort, 1, -40, -41, -42, static_cast<ULONG>(beacon.size()), beacon.data()));
    EXPECT_NE(KeReadStateEvent(&pAd->pHifCfg->hMLMEThread.WakeEvent.Event), 0);
    for (ULONG i = 197; i < 200; ++i) EXPECT_TRUE(Post(pPort, 3, 0, i));
    EXPECT_FALSE(Post(pPort, 3, 0, 200));
    EXPECT_EQ(pAd->Mlme.Queue.Num, 200u);
    HoldHandler(false);
    MlmeHandler(pAd);
    ASSERT_EQ(log_.seen.size(), 200u);
    for (ULONG i = 0; i < 200; ++i) EXPECT_EQ(log_.seen[i].Seq, i);
}

TEST_F(MlmeQueueTest, AWrappedRingOntoASlotStillBeingHandledIsFull) {
    HoldHandler(true);
    MLME_QUEUE* q = &pAd->Mlme.Queue;
    // Ten elements taken off and not finished (their actions still run): their slots stay Occupied.
    for (ULONG i = 0; i < 10; ++i) ASSERT_TRUE(Post(pPort, 3, 0, i));
    for (ULONG i = 0; i < 10; ++i) {
        MLME_QUEUE_ELEM* e = nullptr;
        ASSERT_TRUE(MlmeDequeue(q, &e));
    }
    for (ULONG i = 0; i < 190; ++i) ASSERT_TRUE(Post(pPort, 3, 1, i));
    EXPECT_EQ(q->Tail, 0u);
    EXPECT_EQ(q->Num, 190u);
    EXPECT_TRUE(MlmeQueueFull(q));
    EXPECT_TRUE(MlmeQueueFullForRecv(q));
    EXPECT_FALSE(Post(pPort, 3, 2, 0));
    auto beacon = Beacon();
    EXPECT_FALSE(MlmeEnqueueForRecv(pAd, pPort, 1, -40, -41, -42, static_cast<ULONG>(beacon.size()), beacon.data()));
    // Finishing the first slot frees exactly that one.
    q->Entry[0].Occupied = FALSE;
    EXPECT_TRUE(Post(pPort, 3, 2, 0));
    EXPECT_TRUE(MlmeQueueFull(q));
    for (ULONG i = 1; i < 10; ++i) q->Entry[i].Occupied = FALSE;
    HoldHandler(false);
    MlmeHandler(pAd);
    EXPECT_EQ(log_.seen.size(), 191u);
}

TEST_F(MlmeQueueTest, LengthLimitAndStopFlags) {
    std::vector<UCHAR> msg(MAX_LEN_OF_MLME_MSG + 1, 0x5A);
    EXPECT_TRUE(MlmeEnqueue(pAd, pPort, MLME_MACHINE_ACTION, 3, MAX_LEN_OF_MLME_MSG, msg.data()));
    EXPECT_FALSE(MlmeEnqueue(pAd, pPort, MLME_MACHINE_ACTION, 3, MAX_LEN_OF_MLME_MSG + 1, msg.data()));
    EXPECT_EQ(log_.seen.size(), 1u);
    for (ULONG f : {fZPMP_ADAPTER_HALT_IN_PROGRESS, fZPMP_ADAPTER_POWER_DOWN, fZPMP_ADAPTER_NIC_NOT_EXIST}) {
        KX_SET_FLAG(pAd, f);
        EXPECT_FALSE(Post(pPort, 3));
        KX_CLEAR_FLAG(pAd, f);
    }
    // While a restart runs, internal messages are queued (not run) and frames are refused.
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_MLME_RESTARTING);
    EXPECT_TRUE(Post(pPort, 7));
    auto beacon = Beacon();
    EXPECT_FALSE(MlmeEnqueueForRecv(pAd, pPort, 1, -40, -41, -42, static_cast<ULONG>(beacon.size()), beacon.data()));
    EXPECT_EQ(log_.seen.size(), 1u);
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_MLME_RESTARTING);
    MlmeHandler(pAd);
    ASSERT_EQ(log_.seen.size(), 2u);
    EXPECT_EQ(log_.seen[1].Msg, 7u);
}

// A message queued for PASSIVE_LEVEL from a DISPATCH_LEVEL context (a timer callback) is left to the MLME thread:
// queued, the thread woken, nothing run in the caller. At PASSIVE_LEVEL, or while the threads end, it runs at once
// as MlmeEnqueue does; a halting adapter refuses it.
TEST_F(MlmeQueueTest, AMessageForPassiveLevelQueuedAtDispatchLevelIsLeftToTheThread) {
    PLATFORM_THREAD& thread = pAd->pHifCfg->hMLMEThread;
    PVOID const started = thread.pThreadObject;
    thread.pThreadObject = &thread;  // as once the thread runs
    ULONG body[2] = {0, 0};
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeClearEvent(&thread.WakeEvent.Event);
    EXPECT_TRUE(MlmeEnqueueAtPassive(pAd, pPort, MLME_MACHINE_ACTION, 3, sizeof(body), body));
    EXPECT_NE(KeReadStateEvent(&thread.WakeEvent.Event), 0);
    EXPECT_TRUE(log_.seen.empty()) << "nothing runs at DISPATCH_LEVEL";
    EXPECT_EQ(pAd->Mlme.Queue.Num, 1u);
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS);
    EXPECT_FALSE(MlmeEnqueueAtPassive(pAd, pPort, MLME_MACHINE_ACTION, 4, sizeof(body), body));
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS);
    EXPECT_EQ(pAd->Mlme.Queue.Num, 1u);
    pAd->TerminateThreads = 1;  // the thread takes nothing more: the caller runs the handler
    EXPECT_TRUE(MlmeEnqueueAtPassive(pAd, pPort, MLME_MACHINE_ACTION, 5, sizeof(body), body));
    pAd->TerminateThreads = 0;
    KeLowerIrql(old);
    ASSERT_EQ(log_.seen.size(), 2u);
    EXPECT_EQ(log_.seen[0].Msg, 3u);
    EXPECT_EQ(log_.seen[1].Msg, 5u);
    EXPECT_TRUE(MlmeEnqueueAtPassive(pAd, pPort, MLME_MACHINE_ACTION, 6, sizeof(body), body));
    ASSERT_EQ(log_.seen.size(), 3u) << "at PASSIVE_LEVEL it runs in the caller";
    EXPECT_EQ(log_.seen[2].Msg, 6u);
    thread.pThreadObject = started;
}

TEST_F(MlmeQueueTest, AReceivedFrameCarriesItsSignalChannelAndSenderAndWakesTheThread) {
    pAd->HwCfg.LatchRfRegs.Channel = 11;
    auto beacon = Beacon();
    KeClearEvent(&pAd->pHifCfg->hMLMEThread.WakeEvent.Event);
    ASSERT_TRUE(MlmeEnqueueForRecv(pAd, pPort, 5, -40, -50, -60, static_cast<ULONG>(beacon.size()), beacon.data()));
    EXPECT_NE(KeReadStateEvent(&pAd->pHifCfg->hMLMEThread.WakeEvent.Event), 0);
    const MLME_QUEUE_ELEM& e = pAd->Mlme.Queue.Entry[0];
    EXPECT_EQ(e.Machine, MLME_MACHINE_SYNC);
    EXPECT_EQ(e.MsgType, KX2_PEER_BEACON);
    EXPECT_EQ(e.Rssi0, -40);
    EXPECT_EQ(e.Rssi1, -50);
    EXPECT_EQ(e.Rssi2, -60);
    EXPECT_EQ(e.Channel, 11);
    EXPECT_EQ(e.Wcid, 5);
    EXPECT_EQ(e.MsgLen, beacon.size());
    EXPECT_EQ(pAd->Mlme.Queue.Num, 1u);
    // A probe request (message 9) is not taken on port 0.
    auto probe = Beacon();
    probe[0] = 0x40;
    EXPECT_FALSE(MlmeEnqueueForRecv(pAd, pPort, 5, -40, -50, -60, static_cast<ULONG>(probe.size()), probe.data()));
    // A frame shorter than its header is not classified.
    EXPECT_FALSE(MlmeEnqueueForRecv(pAd, pPort, 5, -40, -50, -60, 10, beacon.data()));
    EXPECT_EQ(pAd->Mlme.Queue.Num, 1u);
    MlmeHandler(pAd);
    EXPECT_EQ(pAd->Mlme.Queue.Num, 0u);
    EXPECT_FALSE(pAd->Mlme.Queue.Entry[0].Occupied);
}

TEST_F(MlmeQueueTest, IllegalMachinesAreDroppedAndAMissingPortStopsTheHandler) {
    HoldHandler(true);
    ASSERT_TRUE(MlmeEnqueue(pAd, pPort, 14, 0, 0, nullptr));
    ASSERT_TRUE(MlmeEnqueue(pAd, pPort, 19, 0, 0, nullptr));
    ASSERT_TRUE(Post(pPort, 3, 0, 1));
    HoldHandler(false);
    MlmeHandler(pAd);
    ASSERT_EQ(log_.seen.size(), 1u);
    EXPECT_EQ(log_.seen[0].Seq, 1u);
}

TEST_F(MlmeQueueTest, RestartOfPort0KeepsPort1ElementsInOrderAndDropsPort0s) {
    PPORT p1 = AddPort1();
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_MLME_RESTARTING);  // queued, not run
    for (ULONG i = 0; i < 6; ++i) {
        ASSERT_TRUE(Post(pPort, 3, 0, i));
        ASSERT_TRUE(Post(p1, 3, 1, i));
    }
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_MLME_RESTARTING);
    pPort->Mlme.AssocMachine.CurrState = 2;
    pPort->CntlMachine.CurrState = 3;
    pPort->Mlme.WpaMachine.CurrState = 0;  // kept as it is
    kxtest::PoolProbe probe;
    MlmeRestartStateMachine(pAd, pPort);
    probe.ExpectNothingLeft();
    EXPECT_TRUE(log_.seen.empty());  // the kept elements wait for the next handler run
    EXPECT_EQ(pAd->Mlme.Queue.Num, 6u);
    EXPECT_EQ(pPort->Mlme.AssocMachine.CurrState, 0u);
    EXPECT_EQ(pPort->CntlMachine.CurrState, 0u);
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_MLME_RESTARTING));
    EXPECT_FALSE(pAd->Mlme.HandlerRunning);
    MlmeHandler(pAd);
    ASSERT_EQ(log_.seen.size(), 6u);
    for (ULONG i = 0; i < 6; ++i) {
        EXPECT_EQ(log_.seen[i].Port, 1u);
        EXPECT_EQ(log_.seen[i].Seq, i);
    }
}

TEST_F(MlmeQueueTest, RestartWithoutMemoryDropsEveryPortsElements) {
    PPORT p1 = AddPort1();
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_MLME_RESTARTING);
    for (ULONG i = 0; i < 4; ++i) {
        ASSERT_TRUE(Post(pPort, 3, 0, i));
        ASSERT_TRUE(Post(p1, 3, 1, i));
    }
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_MLME_RESTARTING);
    kxsim::PoolFailTag(MLME_BUFFER_TAG, true);  // every attempt of the temporary array fails
    MlmeRestartStateMachine(pAd, pPort);
    kxsim::PoolClearFaults();
    EXPECT_EQ(pAd->Mlme.Queue.Num, 0u);
    for (const auto& e : pAd->Mlme.Queue.Entry) EXPECT_FALSE(e.Occupied);
    MlmeHandler(pAd);
    EXPECT_TRUE(log_.seen.empty());
    // The queue works on afterwards.
    EXPECT_TRUE(Post(p1, 3, 1, 9));
    EXPECT_EQ(log_.seen.size(), 1u);
}

}  // namespace test_mlme_queue
