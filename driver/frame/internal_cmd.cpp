/*
 * Carries commands from their callers to the control thread or the P2P thread in records drawn
 * from a preallocated pool. A record leaves the pool's free list, is filled, waits on the list of
 * its class, is popped, and comes back cleared for the next caller. Firmware messages have a
 * second pool built from the same templates. Each pool and each command list has its own spin
 * lock, and no function here holds two of them at once. KxInitInternalCmdQueues must run before
 * anything else.
 */
#include "driver/frame/internal_cmd.h"

#include "driver/chip/fw_cmd_msg.h"
#include "driver/frame/adapter.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/port.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace.h"

namespace {

// Appends a record at the tail of a pool's free list; the caller holds the pool lock.
template <typename T>
void PoolAppendLocked(KX_CMD_POOL<T>* pPool, T* pRec) {
    pRec->Next = nullptr;
    if (pPool->Tail == nullptr) {
        pPool->Head = pRec;
    } else {
        pPool->Tail->Next = pRec;
    }
    pPool->Tail = pRec;
    pPool->FreeCount++;
}

// Unlinks the head of a pool's free list (nullptr when empty); the caller holds the pool lock.
template <typename T>
T* PoolTakeLocked(KX_CMD_POOL<T>* pPool) {
    T* pRec = pPool->Head;
    if (pRec == nullptr) return nullptr;
    pPool->Head = pRec->Next;
    // With the last record gone Tail must go too, or the next append would link behind a record
    // that is no longer in the pool and leave Head empty.
    if (pPool->Head == nullptr) pPool->Tail = nullptr;
    pRec->Next = nullptr;
    pPool->FreeCount--;
    return pRec;
}

template <typename T>
void PoolAppend(KX_CMD_POOL<T>* pPool, T* pRec) {
    NdisAcquireSpinLock(&pPool->Lock);
    PoolAppendLocked(pPool, pRec);
    // Read under the lock so that the traced number belongs to this append; the trace itself runs
    // after the release.
    LONG freeCount = pPool->FreeCount;
    NdisReleaseSpinLock(&pPool->Lock);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CMD, "%s - %d\n", __func__, freeCount);
}

// Does not wait for a record: an empty pool gives nullptr at once.
template <typename T>
T* PoolTake(KX_CMD_POOL<T>* pPool) {
    NdisAcquireSpinLock(&pPool->Lock);
    T* pRec = PoolTakeLocked(pPool);
    LONG freeCount = pPool->FreeCount;
    NdisReleaseSpinLock(&pPool->Lock);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CMD, "%s - %d\n", __func__, freeCount);
    return pRec;
}

// Frees up to `count` records of a pool's free list, each with its buffer.
template <typename T>
void PoolFree(KX_CMD_POOL<T>* pPool, ULONG count, ULONG bufferLen) {
    for (ULONG i = 0; i < count; ++i) {
        NdisAcquireSpinLock(&pPool->Lock);
        T* pRec = PoolTakeLocked(pPool);
        NdisReleaseSpinLock(&pPool->Lock);
        // An empty list does not end the loop; the remaining passes find nothing. A pool that was
        // built short therefore needs no count of its own.
        if (pRec == nullptr) continue;
        // The buffer goes first, since its only pointer is in the record.
        PlatformFreeMemory(pRec->pBuffer, bufferLen);
        PlatformFreeMemory(pRec, sizeof(T));
    }
}

// Allocates one zeroed record with its own zeroed buffer; nullptr (nothing kept) on failure.
template <typename T>
T* AllocPoolRecord(PADAPTER pAd, ULONG bufferLen) {
    PVOID pRec = nullptr;
    if (PlatformAllocateMemory(pAd, &pRec, sizeof(T), INTERNAL_CMD_POOL_TAG) != NDIS_STATUS_SUCCESS) return nullptr;
    // Gives a new record the same cleared state as a returned one. KxQueueInternalCmd relies on
    // it: without a payload it does not write BufferLen.
    PlatformZeroMemory(pRec, sizeof(T));
    PVOID pBuf = nullptr;
    if (PlatformAllocateMemory(pAd, &pBuf, bufferLen, INTERNAL_CMD_POOL_TAG) != NDIS_STATUS_SUCCESS) {
        PlatformFreeMemory(pRec, sizeof(T));
        return nullptr;
    }
    PlatformZeroMemory(pBuf, bufferLen);
    auto* p = static_cast<T*>(pRec);
    p->pBuffer = static_cast<PUCHAR>(pBuf);
    return p;
}

// Builds a pool of `count` records, each with its own buffer, appended in order; `setup` fills a record's
// fixed fields. Building stops at the first failed allocation and the pool keeps what was built (commands
// are then refused sooner).
template <typename T, typename Setup>
void PoolBuild(PADAPTER pAd, KX_CMD_POOL<T>* pPool, ULONG count, ULONG bufferLen, Setup setup) {
    // The pool's lock must already be allocated, as the appends below take it. The list is reset
    // without the lock and without freeing anything, so the pool must be empty and not yet in use.
    pPool->Head = nullptr;
    pPool->Tail = nullptr;
    pPool->FreeCount = 0;
    for (ULONG i = 0; i < count; ++i) {
        T* pRec = AllocPoolRecord<T>(pAd, bufferLen);
        if (pRec == nullptr) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CMD, "KxInitCmdPool: only %u records\n", i);
            return;
        }
        // The fixed fields are filled before the record can be taken by anyone.
        setup(pRec, i);
        NdisAcquireSpinLock(&pPool->Lock);
        PoolAppendLocked(pPool, pRec);
        NdisReleaseSpinLock(&pPool->Lock);
    }
}

// Appends a command at the tail of a command list under the list's lock.
void QueueAppend(INTERNAL_CMD_QUEUE* pQueue, PNDIS_SPIN_LOCK pLock, PINTERNAL_CMD pCmd) {
    pCmd->Next = nullptr;
    NdisAcquireSpinLock(pLock);
    // Links and Count change under the same lock, because KxPopInternalCmd uses Count to tell when
    // the list has become empty.
    if (pQueue->Tail == nullptr) {
        pQueue->Head = pCmd;
    } else {
        pQueue->Tail->Next = pCmd;
    }
    pQueue->Tail = pCmd;
    pQueue->Count++;
    NdisReleaseSpinLock(pLock);
}

}  // namespace

// The enqueue traces carry the public name, whichever path queued.
constexpr const char* kEnqueueName = "KXEnqueueInternalCmd";

// Takes a record, copies the payload and appends it to the list of the command's class; wakes the list's
// thread when bWake is set.
static NDIS_STATUS KxQueueInternalCmd(PADAPTER pAd, PPORT pPort, ULONG CmdId, const void* pData, ULONG DataLen,
                                      bool bWake) {
    if (pAd == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CMD, "%s:%d Error. pAd is NULL\n", kEnqueueName, __LINE__);
        return STATUS_UNSUCCESSFUL;
    }
    // Tested before a record is taken, so these early refusals have nothing to give back.
    if (pAd->TerminateThreads == 1) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CMD, "%s - Thread is terminated. ERROR!\n", kEnqueueName);
        return STATUS_UNSUCCESSFUL;
    }
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CMD, "%s - pPort == NULL. ERROR!\n", kEnqueueName);
        return STATUS_UNSUCCESSFUL;
    }
    // nullptr means a halt in progress or an empty pool. The command is refused in both cases, not
    // delayed.
    PINTERNAL_CMD pCmd = KxGetInternalCmdBuffer(pAd);
    if (pCmd == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CMD, "%s - Halt in progress\n", kEnqueueName);
        return STATUS_UNSUCCESSFUL;
    }
    pCmd->CmdId = CmdId;
    pCmd->Flag0 = 0;
    pCmd->PortNum = pPort->PortNumber;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CMD, "--->KXEnqueueInternalCmd,   Cmd = 0x%x, PortNum = %d, CmdSeq = %d\n",
             CmdId, pCmd->PortNum, pCmd->CmdSeq);
    // Without a payload BufferLen stays at the 0 the record came with.
    if (DataLen != 0) {
        // A payload that does not fit, or a length without data, is refused before anything is copied.
        if (DataLen > INTERNAL_CMD_BUFFER_LEN || pData == nullptr) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CMD, "%s - BufferLen>INTERNAL_CMD_BUFFER_LEN\n", kEnqueueName);
            KxReturnInternalCmdBuffer(pAd, pCmd);
            return STATUS_UNSUCCESSFUL;
        }
        PlatformMoveMemory(pCmd->pBuffer, pData, DataLen);
        pCmd->BufferLen = DataLen;
    }

    // The control thread's class wins when a command carries both class bits. If pHifCfg is
    // missing, such a command does not fall through to the P2P list, because the second test
    // requires the first bit to be clear.
    if ((CmdId & INTERNAL_CMD_CLASS_CMD_THREAD) != 0 && pAd->pHifCfg != nullptr) {
        HIF_CFG* pHif = pAd->pHifCfg;
        QueueAppend(&pHif->CmdQ, &pHif->CmdQLock, pCmd);
        // The event follows the append, so the woken thread finds the command on its list.
        if (bWake) NdisSetEvent(&pHif->hControlThread.WakeEvent);
    } else if ((CmdId & INTERNAL_CMD_CLASS_CMD_THREAD) == 0 && (CmdId & INTERNAL_CMD_CLASS_P2P_THREAD) != 0 &&
               pAd->pP2pCtrll != nullptr) {
        P2P_CTRL* pP2p = pAd->pP2pCtrll;
        QueueAppend(&pP2p->CmdQ, &pP2p->CmdQLock, pCmd);
        if (bWake) NdisSetEvent(&pP2p->hP2PThread.WakeEvent);
    } else {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CMD, "%s Cmd 0x%x, not match any case   !!!!!\n", kEnqueueName, CmdId);
        // Nothing was queued, so the record goes straight back to the pool.
        KxReturnInternalCmdBuffer(pAd, pCmd);
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CMD, "<---KXEnqueueInternalCmd\n");
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS KXEnqueueInternalCmd(PADAPTER pAd, PPORT pPort, ULONG CmdId, const void* pData, ULONG DataLen) {
    return KxQueueInternalCmd(pAd, pPort, CmdId, pData, DataLen, true);
}

NDIS_STATUS KxRequeueInternalCmd(PADAPTER pAd, PPORT pPort, ULONG CmdId) {
    // No event is set: the command stays on the list until its thread next looks there. It carries
    // no payload.
    return KxQueueInternalCmd(pAd, pPort, CmdId, nullptr, 0, false);
}

BOOLEAN KxWithdrawInternalCmd(PADAPTER pAd, ULONG CmdId, const void* pData, ULONG DataLen) {
    // The length limit also keeps the comparison below inside the record's buffer.
    if (pAd == nullptr || pAd->pHifCfg == nullptr || DataLen > INTERNAL_CMD_BUFFER_LEN ||
        (DataLen != 0 && pData == nullptr))
        return FALSE;
    HIF_CFG* pHif = pAd->pHifCfg;
    PINTERNAL_CMD taken = nullptr;
    // Searches the control thread's list only. Matches are unlinked under the lock onto a private
    // chain and handed back after the release, so the pool lock is not taken inside the list lock.
    NdisAcquireSpinLock(&pHif->CmdQLock);
    PINTERNAL_CMD prev = nullptr;
    for (PINTERNAL_CMD pCmd = pHif->CmdQ.Head; pCmd != nullptr;) {
        PINTERNAL_CMD next = pCmd->Next;
        // Id, length and bytes must all agree; with length 0 the id and the empty payload are
        // enough. Every match is taken, not just the first.
        const bool same = pCmd->CmdId == CmdId && pCmd->BufferLen == DataLen &&
                          (DataLen == 0 || PlatformEqualMemory(pCmd->pBuffer, pData, DataLen));
        if (same) {
            if (prev == nullptr) {
                pHif->CmdQ.Head = next;
            } else {
                prev->Next = next;
            }
            // When the only command is taken, prev is nullptr, so Head and Tail both end up empty.
            if (pHif->CmdQ.Tail == pCmd) pHif->CmdQ.Tail = prev;
            pHif->CmdQ.Count--;
            // Next now links the private chain; the walk goes on from the copy saved in next.
            pCmd->Next = taken;
            taken = pCmd;
        } else {
            // prev moves past kept commands only, so neighbouring matches unlink correctly: A, X,
            // X, B becomes A, B.
            prev = pCmd;
        }
        pCmd = next;
    }
    NdisReleaseSpinLock(&pHif->CmdQLock);
    const BOOLEAN any = taken != nullptr ? TRUE : FALSE;
    while (taken != nullptr) {
        PINTERNAL_CMD next = taken->Next;
        taken->Next = nullptr;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CMD, "%s: Cmd 0x%x taken back, CmdSeq = %d\n", __func__, taken->CmdId,
                 taken->CmdSeq);
        KxReturnInternalCmdBuffer(pAd, taken);
        taken = next;
    }
    return any;
}

PINTERNAL_CMD KxGetInternalCmdBuffer(PADAPTER pAd) {
    // Once the halt flag is set no new command can get a record, while returns still work.
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS)) return nullptr;
    return PoolTake(&pAd->InternalCmdPool);
}

void KxReturnInternalCmdBuffer(PADAPTER pAd, PINTERNAL_CMD pCmd) {
    if (pCmd == nullptr) return;
    // The whole buffer is cleared, whatever the payload's length, so nothing of it reaches the
    // next user. CmdSeq is left alone: it identifies the record, not the command.
    PlatformZeroMemory(pCmd->pBuffer, INTERNAL_CMD_BUFFER_LEN);
    pCmd->BufferLen = 0;
    pCmd->Flag0 = 0;
    pCmd->Flag1 = 0;
    pCmd->PortNum = 0;
    pCmd->CmdId = 0;
    PoolAppend(&pAd->InternalCmdPool, pCmd);
}

// Takes no lock, so the list must not be in use yet.
void KxInitCmdQueue(INTERNAL_CMD_QUEUE* pQueue) {
    pQueue->Count = 0;
    pQueue->Head = nullptr;
    pQueue->Tail = nullptr;
}

// The caller holds the list's lock, as KxFlushInternalCmdQueue does. An empty list yields nullptr
// in *ppCmd.
void KxPopInternalCmd(INTERNAL_CMD_QUEUE* pQueue, PINTERNAL_CMD* ppCmd) {
    PINTERNAL_CMD pCmd = pQueue->Head;
    *ppCmd = pCmd;
    if (pCmd == nullptr) return;
    pQueue->Head = pCmd->Next;
    pCmd->Next = nullptr;
    pQueue->Count--;
    if (pQueue->Count == 0) pQueue->Tail = nullptr;
}

void KxFlushInternalCmdQueue(PADAPTER pAd, INTERNAL_CMD_QUEUE* pQueue, PNDIS_SPIN_LOCK pLock) {
    // The lock is held for one pop at a time, so answering and returning a command run without it.
    // Commands added meanwhile are dropped too, until a pop finds the list empty.
    for (;;) {
        PINTERNAL_CMD pCmd = nullptr;
        NdisAcquireSpinLock(pLock);
        KxPopInternalCmd(pQueue, &pCmd);
        NdisReleaseSpinLock(pLock);
        if (pCmd == nullptr) return;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CMD, "%s: drop Cmd 0x%x\n", __func__, pCmd->CmdId);
        // Answered before the return, which clears CmdId.
        KxAnswerUnrunCmd(pAd, pCmd->CmdId, NDIS_STATUS_ADAPTER_NOT_READY);
        KxReturnInternalCmdBuffer(pAd, pCmd);
    }
}

void KxInitInternalCmdPool(PADAPTER pAd) {
    // Records are numbered from 0 in the order they are built and keep that number for life.
    PoolBuild<INTERNAL_CMD>(pAd, &pAd->InternalCmdPool, INTERNAL_CMD_POOL_SIZE, INTERNAL_CMD_BUFFER_LEN,
                            [](INTERNAL_CMD* pCmd, ULONG i) { pCmd->CmdSeq = static_cast<USHORT>(i); });
}

void KxFreeInternalCmdPool(PADAPTER pAd) {
    PoolFree(&pAd->InternalCmdPool, INTERNAL_CMD_POOL_SIZE, INTERNAL_CMD_BUFFER_LEN);
}

void KxInitMsgCmdPool(PADAPTER pAd) {
    // BufferLen is the buffer's capacity here, set once, unlike the payload length in
    // INTERNAL_CMD.
    PoolBuild<FW_CMD_MSG>(pAd, &pAd->MsgCmdPool, MSG_CMD_POOL_SIZE, MSG_CMD_BUFFER_LEN,
                          [](FW_CMD_MSG* pMsg, ULONG) { pMsg->BufferLen = static_cast<USHORT>(MSG_CMD_BUFFER_LEN); });
}

// The pool locks come before the pool builds, which take them. pHifCfg and pP2pCtrll must already
// exist, and no command may be queued until this has returned.
void KxInitInternalCmdQueues(PADAPTER pAd) {
    NdisAllocateSpinLock(&pAd->InternalCmdPool.Lock);
    NdisAllocateSpinLock(&pAd->MsgCmdPool.Lock);
    KxInitInternalCmdPool(pAd);
    KxInitMsgCmdPool(pAd);
    KxInitCmdQueue(&pAd->pHifCfg->CmdQ);
    NdisAllocateSpinLock(&pAd->pHifCfg->CmdQLock);
    KxInitCmdQueue(&pAd->pP2pCtrll->CmdQ);
    NdisAllocateSpinLock(&pAd->pP2pCtrll->CmdQLock);
}

void KxFreeMsgCmdPool(PADAPTER pAd) { PoolFree(&pAd->MsgCmdPool, MSG_CMD_POOL_SIZE, MSG_CMD_BUFFER_LEN); }

// Does not test the halt flag, unlike KxGetInternalCmdBuffer, so messages can still be taken
// during a halt.
FW_CMD_MSG* KxGetMsgCmdBuffer(PADAPTER pAd) { return PoolTake(&pAd->MsgCmdPool); }

void KxReturnMsgCmdBuffer(PADAPTER pAd, FW_CMD_MSG* pMsg) {
    if (pMsg == nullptr) return;
    // Only the buffer is cleared. BufferLen must keep its fixed value, and other fields hold what
    // the last user left.
    PlatformZeroMemory(pMsg->pBuffer, MSG_CMD_BUFFER_LEN);
    PoolAppend(&pAd->MsgCmdPool, pMsg);
}
