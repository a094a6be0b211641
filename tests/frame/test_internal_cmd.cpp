// The internal command queue and the two record pools, without threads: payload bounds, the 32-record
// limit, the halt and stop refusals, routing by class, FIFO order and zeroed records, pool building under
// allocation failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/chip/fw_cmd_msg.h"
#include "driver/frame/internal_cmd.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace_host.h"
#include "tests/support/adapter_fixture.h"
#include "tests/support/pool_probe.h"

namespace test_internal_cmd {

// Drives the internal command queues and both record pools directly on one thread, with the test
// itself popping what a command thread would otherwise take. An enqueue takes a record from the
// pool, copies the payload and links the record to a list chosen by the class bits of the id; a
// pop hands it to the test, which must return it. The pool's FreeCount therefore serves as the
// leak check throughout: free records, queued records and popped records add up to 32. Teardown
// relies on this by flushing both lists and expecting a full pool before it frees the pools.
class InternalCmdTest : public kxtest::AdapterFixture {
  protected:
    void SetUp() override {
        kxtest::AdapterFixture::SetUp();
        KxInitInternalCmdQueues(pAd);
    }
    void TearDown() override {
        // The adapter pointer may be null here, and everything in this block reaches through it.
        if (pAd != nullptr) {
            KxFlushInternalCmdQueue(pAd, &pAd->pHifCfg->CmdQ, &pAd->pHifCfg->CmdQLock);
            KxFlushInternalCmdQueue(pAd, &pAd->pP2pCtrll->CmdQ, &pAd->pP2pCtrll->CmdQLock);
            // This holds only after both flushes, since a queued record is not free. A test that
            // pops a record and forgets to return it fails here, even if its own checks passed.
            EXPECT_EQ(pAd->InternalCmdPool.FreeCount, static_cast<LONG>(INTERNAL_CMD_POOL_SIZE));
            KxFreeInternalCmdPool(pAd);
            KxFreeMsgCmdPool(pAd);
        }
        kxtest::AdapterFixture::TearDown();
    }
    LONG FreeCount() const { return pAd->InternalCmdPool.FreeCount; }
    INTERNAL_CMD_QUEUE& CmdQ() { return pAd->pHifCfg->CmdQ; }
    INTERNAL_CMD_QUEUE& P2pQ() { return pAd->pP2pCtrll->CmdQ; }
    // Gives nullptr for an empty list. Otherwise the record leaves the list but not the caller's
    // care: it has to go back through KxReturnInternalCmdBuffer.
    PINTERNAL_CMD Pop(INTERNAL_CMD_QUEUE& q) {
        PINTERNAL_CMD p = nullptr;
        KxPopInternalCmd(&q, &p);
        return p;
    }
};

TEST_F(InternalCmdTest, PayloadOf256IsCopiedAnd257IsRefusedWithThePoolUnchanged) {
    // One byte longer than a record's buffer, so the refused length of 257 still describes real
    // data and only the limit can be the cause.
    UCHAR data[INTERNAL_CMD_BUFFER_LEN + 1];
    // Since 7 is odd, the low byte of i * 7 + 1 takes 256 different values before it repeats, so a
    // shifted or shortened copy cannot pass the comparison.
    for (ULONG i = 0; i < sizeof(data); ++i) data[i] = static_cast<UCHAR>(i * 7 + 1);

    EXPECT_EQ(KXEnqueueInternalCmd(pAd, pPort, 0x10000028, data, 257), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(kxsim::TraceContains("KXEnqueueInternalCmd - BufferLen>INTERNAL_CMD_BUFFER_LEN"));
    EXPECT_EQ(FreeCount(), 32);
    EXPECT_EQ(CmdQ().Count, 0);
    // A length without data is refused the same way.
    EXPECT_EQ(KXEnqueueInternalCmd(pAd, pPort, 0x10000028, nullptr, 4), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(FreeCount(), 32);

    ASSERT_EQ(KXEnqueueInternalCmd(pAd, pPort, 0x10000028, data, 256), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(FreeCount(), 31);
    PINTERNAL_CMD p = Pop(CmdQ());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->CmdId, 0x10000028u);
    EXPECT_EQ(p->PortNum, 0u);
    EXPECT_EQ(p->BufferLen, 256u);
    EXPECT_TRUE(std::equal(data, data + 256, p->pBuffer));
    KxReturnInternalCmdBuffer(pAd, p);
    EXPECT_EQ(FreeCount(), 32);
}

TEST_F(InternalCmdTest, The33rdCommandIsRefusedAndEveryRecordComesBack) {
    // The payload is the loop index, which lets the pops below prove the order: the first must
    // carry 0, the last 31.
    for (int i = 0; i < 32; ++i) ASSERT_EQ(KXEnqueueInternalCmd(pAd, pPort, 0x10000001, &i, 4), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(FreeCount(), 0);
    EXPECT_EQ(CmdQ().Count, 32);
    int x = 33;
    EXPECT_EQ(KXEnqueueInternalCmd(pAd, pPort, 0x10000001, &x, 4), STATUS_UNSUCCESSFUL);
    // An exhausted pool is reported with the same text as a halt, although no halt flag is set
    // here.
    EXPECT_TRUE(kxsim::TraceContains("KXEnqueueInternalCmd - Halt in progress"));
    EXPECT_EQ(CmdQ().Count, 32);
    // Queue order is kept; sequence numbers are the pool indexes, handed out first in, first out.
    std::vector<USHORT> seqs;
    for (int i = 0; i < 32; ++i) {
        PINTERNAL_CMD p = Pop(CmdQ());
        ASSERT_NE(p, nullptr);
        int v = 0;
        std::memcpy(&v, p->pBuffer, 4);
        EXPECT_EQ(v, i);
        seqs.push_back(p->CmdSeq);
        KxReturnInternalCmdBuffer(pAd, p);
    }
    for (USHORT i = 0; i < 32; ++i) EXPECT_EQ(seqs[i], i);
    EXPECT_EQ(Pop(CmdQ()), nullptr);
    // The tail must be cleared along with the last record; a stale one would make the next enqueue
    // link to a record already back in the pool.
    EXPECT_EQ(CmdQ().Tail, nullptr);
    EXPECT_EQ(FreeCount(), 32);
}

TEST_F(InternalCmdTest, RefusalsLeaveNoRecordTaken) {
    struct Case {
        const char* name;
        ULONG flags;
        UCHAR terminate;
        bool nullPort;
        const char* trace;
    };
    const Case cases[] = {
        {"halting", fZPMP_ADAPTER_HALT_IN_PROGRESS, 0, false, "KXEnqueueInternalCmd - Halt in progress"},
        {"threads stopped", 0, 1, false, "KXEnqueueInternalCmd - Thread is terminated. ERROR!"},
        {"no port", 0, 0, true, "KXEnqueueInternalCmd - pPort == NULL. ERROR!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both fields are written in each round, so a case does not inherit the refusal reason of
        // the one before it.
        pAd->Flags = c.flags;
        pAd->TerminateThreads = c.terminate;
        EXPECT_EQ(KXEnqueueInternalCmd(pAd, c.nullPort ? nullptr : pPort, 0x10000005, nullptr, 0), STATUS_UNSUCCESSFUL);
        EXPECT_TRUE(kxsim::TraceContains(c.trace));
        EXPECT_EQ(FreeCount(), 32);
        EXPECT_EQ(CmdQ().Count, 0);
    }
    // With both reasons cleared, the null adapter is the only one left for the next refusal.
    pAd->Flags = 0;
    pAd->TerminateThreads = 0;
    EXPECT_EQ(KXEnqueueInternalCmd(nullptr, pPort, 0x10000005, nullptr, 0), STATUS_UNSUCCESSFUL);
    // Under halt the pool is not even looked at.
    pAd->Flags = fZPMP_ADAPTER_HALT_IN_PROGRESS;
    EXPECT_EQ(KxGetInternalCmdBuffer(pAd), nullptr);
    pAd->Flags = 0;
}

TEST_F(InternalCmdTest, ClassBitsChooseTheList) {
    struct Case {
        ULONG id;
        int cmdThread;
        int p2pThread;
    };
    const Case cases[] = {
        {0x10000031, 1, 0},  // command thread
        {0x30000001, 1, 0},  // both class bits: the command thread
        {0x20000003, 0, 1},  // Wi-Fi Direct command thread
        {0x40000001, 0, 0},  // no class: success, runs nowhere
        {0x00000000, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(KXEnqueueInternalCmd(pAd, pPort, c.id, nullptr, 0), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(CmdQ().Count, c.cmdThread);
        EXPECT_EQ(P2pQ().Count, c.p2pThread);
        // For 0x10000031 this is 32 - 1 - 0 = 31. An id without a class must show 32: it reports
        // success but may not keep a record.
        EXPECT_EQ(FreeCount(), 32 - c.cmdThread - c.p2pThread);
        // Ids without a class also select the P2P list here, but the check below keeps them from
        // popping it.
        INTERNAL_CMD_QUEUE& q = c.cmdThread ? CmdQ() : P2pQ();
        if (c.cmdThread + c.p2pThread != 0) {
            PINTERNAL_CMD p = Pop(q);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->CmdId, c.id);
            KxReturnInternalCmdBuffer(pAd, p);
        }
    }
}

TEST_F(InternalCmdTest, AReturnedRecordIsCleared) {
    UCHAR data[INTERNAL_CMD_BUFFER_LEN];
    std::memset(data, 0xA5, sizeof(data));
    // Cycle through the whole pool so that the next record taken is one that carried the full payload.
    for (ULONG i = 0; i < INTERNAL_CMD_POOL_SIZE; ++i) {
        // Each round takes the oldest free record and returns it to the end, so 32 rounds fill 32
        // different records. The enqueue after the loop then gets the first of them again, and any
        // 0xA5 left in it would show.
        ASSERT_EQ(KXEnqueueInternalCmd(pAd, pPort, 0x10000021, data, sizeof(data)), NDIS_STATUS_SUCCESS);
        KxReturnInternalCmdBuffer(pAd, Pop(CmdQ()));
    }
    ASSERT_EQ(KXEnqueueInternalCmd(pAd, pPort, 0x10000005, nullptr, 0), NDIS_STATUS_SUCCESS);
    PINTERNAL_CMD p = Pop(CmdQ());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->BufferLen, 0u);
    for (ULONG i = 0; i < INTERNAL_CMD_BUFFER_LEN; ++i) ASSERT_EQ(p->pBuffer[i], 0) << i;
    KxReturnInternalCmdBuffer(pAd, p);
}

TEST_F(InternalCmdTest, MessagePoolHands16ZeroedBuffersInOrder) {
    std::vector<FW_CMD_MSG*> taken;
    for (ULONG i = 0; i < MSG_CMD_POOL_SIZE; ++i) {
        FW_CMD_MSG* m = KxGetMsgCmdBuffer(pAd);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->BufferLen, MSG_CMD_BUFFER_LEN);
        // Dirties the buffer so that the zero check in the second loop proves clearing, not merely
        // memory that was never written.
        std::memset(m->pBuffer, 0x5A, MSG_CMD_BUFFER_LEN);
        taken.push_back(m);
    }
    // All 16 buffers are out, so the seventeenth request gets nullptr.
    EXPECT_EQ(KxGetMsgCmdBuffer(pAd), nullptr);
    EXPECT_EQ(pAd->MsgCmdPool.FreeCount, 0);
    for (auto* m : taken) KxReturnMsgCmdBuffer(pAd, m);
    EXPECT_EQ(pAd->MsgCmdPool.FreeCount, 16);
    for (ULONG i = 0; i < MSG_CMD_POOL_SIZE; ++i) {
        FW_CMD_MSG* m = KxGetMsgCmdBuffer(pAd);
        // Buffers were returned in the order taken. Returning each one at once puts it behind the
        // others, so round i still meets taken[i].
        EXPECT_EQ(m, taken[i]);  // first in, first out
        for (ULONG b = 0; b < MSG_CMD_BUFFER_LEN; ++b) ASSERT_EQ(m->pBuffer[b], 0);
        KxReturnMsgCmdBuffer(pAd, m);
    }
}

TEST_F(InternalCmdTest, FlushReturnsQueuedRecordsUnrun) {
    for (int i = 0; i < 5; ++i) ASSERT_EQ(KXEnqueueInternalCmd(pAd, pPort, 0x20000001, &i, 4), NDIS_STATUS_SUCCESS);
    // Five records are queued, leaving 32 - 5 = 27 free.
    EXPECT_EQ(FreeCount(), 27);
    KxFlushInternalCmdQueue(pAd, &P2pQ(), &pAd->pP2pCtrll->CmdQLock);
    EXPECT_EQ(P2pQ().Count, 0);
    EXPECT_EQ(P2pQ().Head, nullptr);
    EXPECT_EQ(FreeCount(), 32);
}

// Building a pool stops at the first failed allocation and keeps what it built; freeing frees exactly
// that. Runs for every failure point of both pools.
TEST_F(InternalCmdTest, PoolBuildingStopsAtAFailureWithoutLeaking) {
    // The fixture's own pools go first, so that the baseline below counts neither of them and each
    // build starts from nothing.
    KxFreeInternalCmdPool(pAd);
    KxFreeMsgCmdPool(pAd);
    const uint64_t base = kxsim::PoolOutstanding();
    // Each record is two allocations (record, buffer); k allocations succeed, then every one fails.
    kxtest::SweepAllocationFailures(0, 2 * INTERNAL_CMD_POOL_SIZE + 1, 7, [&](uint64_t k) {
        {
            // The scope limits the failures to the build; the counting and freeing that follow run
            // without them.
            kxtest::FailAllocationsAfter fault(k);
            KxInitInternalCmdPool(pAd);
        }
        LONG built = pAd->InternalCmdPool.FreeCount;
        // With k = 5, two records are complete and the fifth allocation is a third record without
        // its buffer, so 5 / 2 = 2 are built. At k = 65 the quotient is 32, the full pool.
        EXPECT_EQ(built, static_cast<LONG>(std::min<uint64_t>(k / 2, INTERNAL_CMD_POOL_SIZE)));
        // For k = 5 this demands 2 * 2 = 4 outstanding allocations, so the half-built third record
        // must already have been given back.
        EXPECT_EQ(kxsim::PoolOutstanding() - base, static_cast<uint64_t>(2 * built));
        KxFreeInternalCmdPool(pAd);
        EXPECT_EQ(kxsim::PoolOutstanding(), base);
        EXPECT_EQ(pAd->InternalCmdPool.FreeCount, 0);
        return false;
    });
    kxtest::SweepAllocationFailures(0, 2 * MSG_CMD_POOL_SIZE + 1, 5, [&](uint64_t k) {
        {
            kxtest::FailAllocationsAfter fault(k);
            KxInitMsgCmdPool(pAd);
        }
        EXPECT_EQ(pAd->MsgCmdPool.FreeCount, static_cast<LONG>(std::min<uint64_t>(k / 2, MSG_CMD_POOL_SIZE)));
        KxFreeMsgCmdPool(pAd);
        EXPECT_EQ(kxsim::PoolOutstanding(), base);
        return false;
    });
    // Allocations and frees can balance only while no internal command pool exists, so this has to
    // come before the rebuild below.
    for (auto& t : kxsim::PoolByTag()) {
        if (t.tag == INTERNAL_CMD_POOL_TAG) {
            EXPECT_EQ(t.allocs, t.frees);
        }
    }
    // Teardown expects 32 free records and frees both pools, so they are built again, now without
    // failures.
    KxInitInternalCmdPool(pAd);
    KxInitMsgCmdPool(pAd);
}

// Taking back a queued command: every record of that id and payload leaves the command thread's list (also its
// head and tail), the others keep their order, the list's tail still takes new records, and the records go back
// to the pool. Nothing matching: FALSE and the list unchanged.
TEST_F(InternalCmdTest, AWithdrawnCommandLeavesTheListInOrderAndItsRecordReturns) {
    HIF_CFG* pHif = pAd->pHifCfg;
    const UCHAR one = 1, two = 2;
    // The four enqueues give the list 29/one, 39/empty, 29/two, 29/one. The records to be
    // withdrawn are therefore both the head and the tail, with a record of the same id but another
    // payload between them.
    ASSERT_EQ(KXEnqueueInternalCmd(pAd, pPort, 0x10000029, &one, 1), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(KXEnqueueInternalCmd(pAd, pPort, 0x10000039, nullptr, 0), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(KXEnqueueInternalCmd(pAd, pPort, 0x10000029, &two, 1), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(KXEnqueueInternalCmd(pAd, pPort, 0x10000029, &one, 1), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(FreeCount(), 28);
    const UCHAR three = 3;
    EXPECT_FALSE(KxWithdrawInternalCmd(pAd, 0x10000029, &three, 1));
    // The length is part of the match: the stored payload is one byte long, so asking for two
    // finds nothing, although id and first byte agree.
    EXPECT_FALSE(KxWithdrawInternalCmd(pAd, 0x10000029, &one, 2));
    EXPECT_EQ(pHif->CmdQ.Count, 4);
    EXPECT_TRUE(KxWithdrawInternalCmd(pAd, 0x10000029, &one, 1));
    // One call removes both matches, so the free count rises from 28 to 30.
    EXPECT_EQ(FreeCount(), 30);
    ASSERT_EQ(pHif->CmdQ.Count, 2);
    ASSERT_NE(pHif->CmdQ.Head, nullptr);
    EXPECT_EQ(pHif->CmdQ.Head->CmdId, 0x10000039u);
    // Exactly two records remain, the second being both the head's successor and the tail.
    ASSERT_EQ(pHif->CmdQ.Tail, pHif->CmdQ.Head->Next);
    EXPECT_EQ(pHif->CmdQ.Tail->pBuffer[0], two);
    EXPECT_EQ(pHif->CmdQ.Tail->Next, nullptr);
    ASSERT_EQ(KXEnqueueInternalCmd(pAd, pPort, 0x10000005, nullptr, 0), NDIS_STATUS_SUCCESS);
    ASSERT_NE(pHif->CmdQ.Tail, nullptr);
    EXPECT_EQ(pHif->CmdQ.Tail->CmdId, 0x10000005u);
    // The new record must hang behind the survivors, which fails if the withdrawal left the tail
    // on a removed record.
    EXPECT_EQ(pHif->CmdQ.Head->Next->Next, pHif->CmdQ.Tail);
    EXPECT_FALSE(KxWithdrawInternalCmd(pAd, 0x10000029, &one, 1));
    // A null payload of length 0 matches a command queued without data. That record is the tail,
    // so the tail has to step back to the one carrying two.
    EXPECT_TRUE(KxWithdrawInternalCmd(pAd, 0x10000005, nullptr, 0));
    EXPECT_EQ(pHif->CmdQ.Tail->pBuffer[0], two);
    // Two records are still queued at this point; teardown flushes them before it checks the pool.
    EXPECT_EQ(FreeCount(), 30);
}

}  // namespace test_internal_cmd
