// Completion of pennoc's send packets and the cancel-send handler. A unit's completion and a cancel lower
// the same per-NBL count, so an NBL with some units already in flight is completed once, by whichever of its
// units is done last. The count is changed only by interlocked operations; NDIS completions are made with no
// lock held.
#include "driver/datapath/n6_xmit.h"

#include "driver/datapath/tx_unit.h"
#include "driver/frame/n6_driver.h"
#include "platform/trace/trace.h"

namespace {

LONG* PartsOf(PNET_BUFFER_LIST pNbl) { return reinterpret_cast<LONG*>(&pNbl->MiniportReserved[0]); }

ULONG CompleteFlags() { return KeGetCurrentIrql() >= DISPATCH_LEVEL ? NDIS_SEND_COMPLETE_FLAGS_DISPATCH_LEVEL : 0; }

// One unit of the NBL is done: records a failure and lowers the count; TRUE for the last unit, whose caller
// completes the NBL.
bool PartDone(PADAPTER pAd, PNET_BUFFER_LIST pNbl, NDIS_STATUS Status) {
    if (Status != NDIS_STATUS_SUCCESS) NET_BUFFER_LIST_STATUS(pNbl) = Status;
    const LONG left = InterlockedDecrement(PartsOf(pNbl));
    if (left > 0) return false;
    if (left < 0) {
        // More units done than the NBL was cut into: it was completed already and is NDIS's again.
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_TX, "send NBL %p: unit done after its completion\n",
                 static_cast<void*>(pNbl));
        return false;
    }
    InterlockedDecrement(&pAd->PendingSendNblCount);
    return true;
}

}  // namespace

void N6XmitSetNblParts(PNET_BUFFER_LIST pNbl, ULONG Parts) {
    *PartsOf(pNbl) = static_cast<LONG>(Parts);
    NET_BUFFER_LIST_STATUS(pNbl) = NDIS_STATUS_SUCCESS;
}

ULONG N6XmitNblPartsLeft(PNET_BUFFER_LIST pNbl) {
    const LONG left = *PartsOf(pNbl);
    return left > 0 ? static_cast<ULONG>(left) : 0;
}

void N6XmitCompleteSendPart(PADAPTER pAd, PVOID pPacket, NDIS_STATUS Status) {
    auto* pNbl = static_cast<PNET_BUFFER_LIST>(pPacket);
    if (pAd == nullptr || pNbl == nullptr || !PartDone(pAd, pNbl, Status)) return;
    pNbl->Next = nullptr;
    NdisMSendNetBufferListsComplete(pAd->AdapterHandle, pNbl, CompleteFlags());
}

void N6CancelSendNetBufferLists(NDIS_HANDLE MiniportAdapterContext, PVOID CancelId) {
    auto* pAd = static_cast<PADAPTER>(MiniportAdapterContext);
    TX_CFG* pTx = pAd != nullptr ? pAd->pTxCfg : nullptr;
    if (pTx == nullptr) return;
    // Units of the cancelled NBLs leave their queues under each queue's lock; the others keep their order.
    TX_SW_QUEUE taken{};
    for (ULONG q = 0; q < NUM_OF_TX_SW_QUEUE; ++q) {
        NdisAcquireSpinLock(&pTx->TxSwQueueLock[q]);
        TX_SW_QUEUE kept{};
        while (PXCU pXcu = XmitQueueRemoveHead(&pTx->TxSwQueue[q])) {
            auto* pNbl = static_cast<PNET_BUFFER_LIST>(pXcu->pNetBufferList);
            const bool cancel = pXcu->Source == XCU_SOURCE_NDIS && pNbl != nullptr &&
                                NDIS_GET_NET_BUFFER_LIST_CANCEL_ID(pNbl) == CancelId;
            XmitQueueInsertTail(cancel ? &taken : &kept, pXcu);
        }
        pTx->TxSwQueue[q] = kept;
        NdisReleaseSpinLock(&pTx->TxSwQueueLock[q]);
    }
    // Each unit goes back to the idle queue; an NBL whose last unit this was joins the chain completed once.
    PNET_BUFFER_LIST pFirst = nullptr;
    PNET_BUFFER_LIST pLast = nullptr;
    ULONG cancelled = 0;
    while (PXCU pXcu = XmitQueueRemoveHead(&taken)) {
        auto* pNbl = static_cast<PNET_BUFFER_LIST>(pXcu->pNetBufferList);
        pXcu->pNetBufferList = nullptr;
        pXcu->pNetBuffer = nullptr;
        NdisAcquireSpinLock(&pTx->XcuIdelQueueLock);
        XmitQueueInsertTail(&pTx->XcuIdelQueue, pXcu);
        NdisReleaseSpinLock(&pTx->XcuIdelQueueLock);
        if (!PartDone(pAd, pNbl, NDIS_STATUS_REQUEST_ABORTED)) continue;
        pNbl->Next = nullptr;
        if (pLast != nullptr) {
            pLast->Next = pNbl;
        } else {
            pFirst = pNbl;
        }
        pLast = pNbl;
        ++cancelled;
    }
    if (pFirst == nullptr) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_TX, "N6CancelSendNetBufferLists: %u NBLs cancelled\n", cancelled);
    NdisMSendNetBufferListsComplete(pAd->AdapterHandle, pFirst, CompleteFlags());
}
