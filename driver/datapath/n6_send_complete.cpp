// Completion of pennoc's send packets and the cancel-send handler. A unit's completion and a cancel lower
// the same per-NBL count, so an NBL with some units already in flight is completed once, by whichever of its
// units is done last. The count is changed only by interlocked operations; NDIS completions are made with no
// lock held.
#include "driver/datapath/n6_xmit.h"

#include "driver/datapath/tx_unit.h"
#include "driver/frame/n6_driver.h"
#include "platform/trace/trace.h"

namespace {

LONG* PartsOf(PNET_BUFFER_LIST pNbl) { return N6XmitNblParts(pNbl); }

ULONG CompleteFlags() { return KeGetCurrentIrql() >= DISPATCH_LEVEL ? NDIS_SEND_COMPLETE_FLAGS_DISPATCH_LEVEL : 0; }

// Success < any other non-error status < an error status.
int Severity(NDIS_STATUS Status) {
    if (Status == NDIS_STATUS_SUCCESS) return 0;
    return (static_cast<ULONG>(Status) >> 30) == 3 ? 2 : 1;
}

// Keeps the worst status seen on the NBL (the first of equal severity), with other processors' parts
// completing at the same time.
void RecordStatus(PNET_BUFFER_LIST pNbl, NDIS_STATUS Status) {
    // Success is the least severe status: it never replaces the one recorded (the loop below would return
    // at once), and it is what nearly every part completes with.
    if (Status == NDIS_STATUS_SUCCESS) return;
    auto* pStatus = reinterpret_cast<LONG volatile*>(&NET_BUFFER_LIST_STATUS(pNbl));
    for (;;) {
        const LONG current = *pStatus;
        if (Severity(Status) <= Severity(current)) return;
        if (InterlockedCompareExchange(pStatus, Status, current) == current) return;
    }
}

// The NBL's count went below 0: more units done than it was cut into. It was completed already and is NDIS's
// again.
[[gnu::cold, gnu::noinline]] void ReportLatePart(PNET_BUFFER_LIST pNbl) {
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_TX, "send NBL %p: unit done after its completion\n", static_cast<void*>(pNbl));
}

// The NBL is done: its buffers' reserved words are cleared.
inline void ClearPartWords(PNET_BUFFER_LIST pNbl) {
    for (PNET_BUFFER pNb = NET_BUFFER_LIST_FIRST_NB(pNbl); pNb != nullptr; pNb = NET_BUFFER_NEXT_NB(pNb)) {
        pNb->MiniportReserved[1] = nullptr;
        pNb->MiniportReserved[2] = nullptr;
    }
}

// The NBL's count just reached `left`: at 0 it is done here; the buffers' reserved words are cleared and
// the counters move once for the list.
bool ListDone(PADAPTER pAd, PNET_BUFFER_LIST pNbl, LONG left) {
    if (left != 0) [[likely]] {
        if (left < 0) ReportLatePart(pNbl);
        return false;
    }
    ClearPartWords(pNbl);
    InterlockedDecrement(&pAd->PendingSendNblCount);
    InterlockedIncrement(&pAd->SendCompleteCount);
    return true;
}

// One unit of the NBL is done: records a failure and lowers the count; TRUE for the last unit, whose caller
// completes the NBL.
bool PartDone(PADAPTER pAd, PNET_BUFFER_LIST pNbl, NDIS_STATUS Status) {
    RecordStatus(pNbl, Status);
    return ListDone(pAd, pNbl, InterlockedDecrement(PartsOf(pNbl)));
}

// The NBLs a run of parts completed, linked in order through their Next.
struct DONE_CHAIN {
    PNET_BUFFER_LIST pFirst;
    PNET_BUFFER_LIST pLast;
    LONG Count;
};

inline void LinkDone(DONE_CHAIN* pDone, PNET_BUFFER_LIST pNbl) {
    ClearPartWords(pNbl);
    if (pDone->pLast != nullptr) {
        pDone->pLast->Next = pNbl;
    } else {
        pDone->pFirst = pNbl;
    }
    pDone->pLast = pNbl;
    ++pDone->Count;
}

// The end of a run of parts: the counters move once for all the NBLs done, then NDIS has them back.
inline void HandBack(PADAPTER pAd, const DONE_CHAIN& Done) {
    if (Done.Count == 0) return;
    Done.pLast->Next = nullptr;
    InterlockedExchangeAdd(&pAd->PendingSendNblCount, -Done.Count);
    InterlockedExchangeAdd(&pAd->SendCompleteCount, Done.Count);
    NdisMSendNetBufferListsComplete(pAd->AdapterHandle, Done.pFirst, CompleteFlags());
}

// Parts From..Count-1 of a run with any status (a failure is recorded on each NBL) and with a part done after
// its NBL's completion reported; pLate is such a part met before From. Then the run ends.
[[gnu::noinline]] void CompleteSendPartsFrom(PADAPTER pAd, PVOID* pPackets, ULONG From, ULONG Count, NDIS_STATUS Status,
                                             PNET_BUFFER_LIST pLate, DONE_CHAIN Done) {
    if (pLate != nullptr) ReportLatePart(pLate);
    for (ULONG i = From; i < Count; ++i) {
        auto* pNbl = static_cast<PNET_BUFFER_LIST>(pPackets[i]);
        if (pNbl == nullptr) continue;
        RecordStatus(pNbl, Status);
        const LONG left = InterlockedDecrement(PartsOf(pNbl));
        if (left != 0) {
            if (left < 0) ReportLatePart(pNbl);
            continue;
        }
        LinkDone(&Done, pNbl);
    }
    HandBack(pAd, Done);
}

void CompleteOne(PADAPTER pAd, PNET_BUFFER_LIST pNbl) {
    pNbl->Next = nullptr;
    NdisMSendNetBufferListsComplete(pAd->AdapterHandle, pNbl, CompleteFlags());
}

// Puts the NBL at the end of the chain pFirst..pLast.
void Append(PNET_BUFFER_LIST* ppFirst, PNET_BUFFER_LIST* ppLast, PNET_BUFFER_LIST pNbl) {
    pNbl->Next = nullptr;
    if (*ppLast != nullptr) {
        (*ppLast)->Next = pNbl;
    } else {
        *ppFirst = pNbl;
    }
    *ppLast = pNbl;
}

// A unit of an NBL that carries the cancel id.
BOOLEAN CancelledUnit(PXCU pXcu, PVOID CancelId) {
    auto* pNbl = static_cast<PNET_BUFFER_LIST>(pXcu->pNetBufferList);
    return pXcu->Source == XCU_SOURCE_NDIS && pNbl != nullptr && NDIS_GET_NET_BUFFER_LIST_CANCEL_ID(pNbl) == CancelId;
}

}  // namespace

ULONG N6XmitNblPartsLeft(PNET_BUFFER_LIST pNbl) {
    const LONG left = *PartsOf(pNbl);
    return left > 0 ? static_cast<ULONG>(left) : 0;
}

void N6XmitCompleteSendPart(PADAPTER pAd, PVOID pPacket, NDIS_STATUS Status) {
    auto* pNbl = static_cast<PNET_BUFFER_LIST>(pPacket);
    if (pAd == nullptr || pNbl == nullptr || !PartDone(pAd, pNbl, Status)) return;
    CompleteOne(pAd, pNbl);
}

void N6XmitCompleteSendParts(PADAPTER pAd, PVOID* pPackets, ULONG Count, NDIS_STATUS Status) {
    if (pAd == nullptr || pPackets == nullptr) return;
    if (Status != NDIS_STATUS_SUCCESS) [[unlikely]]
        return CompleteSendPartsFrom(pAd, pPackets, 0, Count, Status, nullptr, DONE_CHAIN{});
    // Success, nearly every run: nothing to record on the NBLs.
    DONE_CHAIN done{nullptr, nullptr, 0};
    for (ULONG i = 0; i < Count; ++i) {
        auto* pNbl = static_cast<PNET_BUFFER_LIST>(pPackets[i]);
        if (pNbl == nullptr) continue;
        const LONG left = InterlockedDecrement(PartsOf(pNbl));
        if (left != 0) [[unlikely]] {
            if (left < 0)
                return CompleteSendPartsFrom(pAd, pPackets, i + 1, Count, Status, pNbl,
                                             DONE_CHAIN{done.pFirst, done.pLast, done.Count});
            continue;
        }
        LinkDone(&done, pNbl);
    }
    HandBack(pAd, done);
}

BOOLEAN N6XmitDropSendParts(PADAPTER pAd, PNET_BUFFER_LIST pNbl, ULONG Parts, NDIS_STATUS Status) {
    if (pAd == nullptr || pNbl == nullptr || Parts == 0) return FALSE;
    RecordStatus(pNbl, Status);
    const LONG left = InterlockedExchangeAdd(PartsOf(pNbl), -static_cast<LONG>(Parts)) - static_cast<LONG>(Parts);
    if (!ListDone(pAd, pNbl, left)) return FALSE;
    CompleteOne(pAd, pNbl);
    return TRUE;
}

void N6CancelSendNetBufferLists(NDIS_HANDLE MiniportAdapterContext, PVOID CancelId) {
    auto* pAd = static_cast<PADAPTER>(MiniportAdapterContext);
    TX_CFG* pTx = pAd != nullptr ? pAd->pTxCfg : nullptr;
    if (pTx == nullptr) return;
    // Units of the cancelled NBLs leave their queues under each queue's lock; the others keep their order.
    TX_SW_QUEUE taken{};
    XmitTakeQueuedUnits(pAd, CancelledUnit, CancelId, &taken);
    // Each unit goes back to the idle queue; an NBL whose last unit this was joins the chain completed once.
    PNET_BUFFER_LIST pFirst = nullptr;
    PNET_BUFFER_LIST pLast = nullptr;
    ULONG cancelled = 0;
    while (PXCU pXcu = XmitQueueRemoveHead(&taken)) {
        auto* pNbl = static_cast<PNET_BUFFER_LIST>(pXcu->pNetBufferList);
        pXcu->pNetBufferList = nullptr;
        pXcu->pNetBuffer = nullptr;
        InterlockedDecrement(&pTx->TxQueuedCnt);
        NdisAcquireSpinLock(&pTx->XcuIdelQueueLock);
        XmitQueueInsertTail(&pTx->XcuIdelQueue, pXcu);
        NdisReleaseSpinLock(&pTx->XcuIdelQueueLock);
        if (!PartDone(pAd, pNbl, NDIS_STATUS_REQUEST_ABORTED)) continue;
        Append(&pFirst, &pLast, pNbl);
        ++cancelled;
    }
    if (pFirst == nullptr) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_TX, "N6CancelSendNetBufferLists: %u NBLs cancelled\n", cancelled);
    NdisMSendNetBufferListsComplete(pAd->AdapterHandle, pFirst, CompleteFlags());
}
