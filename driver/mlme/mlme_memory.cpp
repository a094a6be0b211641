// The MLME frame-buffer pool: 2,048-byte buffers behind a signed header, handed out from FreeQueue (the
// buffer returned earliest first) onto BusyQueue and back. The pool starts with 20 buffers and grows when
// all are busy; it never shrinks until halt, where buffers never returned are listed by their call site and
// freed all the same. MemHandler.Lock (a spin lock) guards the lists and the counts; any IRQL up to
// DISPATCH_LEVEL may take and return buffers.
#include <cstddef>

#include "driver/mlme/mlme.h"
#include "platform/trace/trace.h"

namespace {

struct MLME_BUFFER_HEADER {
    LIST_ENTRY Link;
    ULONG Signature;
    ULONG Location;
};
constexpr ULONG kBlockSize = sizeof(MLME_BUFFER_HEADER) + MLME_BUFFER_SIZE;

MLME_BUFFER_HEADER* HeaderOf(PVOID AllocVa) {
    return reinterpret_cast<MLME_BUFFER_HEADER*>(static_cast<PUCHAR>(AllocVa) - sizeof(MLME_BUFFER_HEADER));
}
PVOID DataOf(MLME_BUFFER_HEADER* pHdr) { return reinterpret_cast<PUCHAR>(pHdr) + sizeof(MLME_BUFFER_HEADER); }
MLME_BUFFER_HEADER* FromLink(PLIST_ENTRY pLink) { return reinterpret_cast<MLME_BUFFER_HEADER*>(pLink); }

MLME_BUFFER_HEADER* NewBuffer(PADAPTER pAd, NDIS_STATUS* pStatus) {
    PVOID p = nullptr;
    *pStatus = PlatformAllocateMemory(pAd, &p, kBlockSize, MLME_BUFFER_TAG);
    if (*pStatus != NDIS_STATUS_SUCCESS || p == nullptr) {
        if (*pStatus == NDIS_STATUS_SUCCESS) *pStatus = STATUS_UNSUCCESSFUL;
        return nullptr;
    }
    auto* pHdr = static_cast<MLME_BUFFER_HEADER*>(p);
    pHdr->Signature = MLME_BUFFER_SIGNATURE;
    pHdr->Location = 0;
    return pHdr;
}

// TRUE when pLink is on the list (the busy list is short: what the MLME holds at one time).
bool OnList(PLIST_ENTRY pHead, const UCHAR* pLink) {
    for (PLIST_ENTRY p = pHead->Flink; p != pHead; p = p->Flink) {
        if (reinterpret_cast<const UCHAR*>(p) == pLink) return true;
    }
    return false;
}

}  // namespace

NDIS_STATUS MlmeInitMemory(PADAPTER pAd, ULONG Number, ULONG Size) {
    (void)Size;  // every buffer holds MLME_BUFFER_SIZE bytes
    MLME_MEMORY_HANDLER* h = &pAd->Mlme.MemHandler;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "==> MlmeInitMemory\n");
    InitializeListHead(&h->FreeQueue);
    InitializeListHead(&h->BusyQueue);
    NdisAllocateSpinLock(&h->Lock);
    h->TotalNumber = 0;
    h->FreeCount = 0;
    h->BusyCount = 0;
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    for (ULONG i = 0; i < Number; ++i) {
        MLME_BUFFER_HEADER* pHdr = NewBuffer(pAd, &status);
        if (pHdr == nullptr) break;
        InsertTailList(&h->FreeQueue, &pHdr->Link);
        h->TotalNumber++;
        h->FreeCount++;
    }
    h->Initialized = TRUE;  // also after a failure: the pool then grows on demand
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "<== MlmeInitMemory\n");
    return status;
}

NDIS_STATUS MlmeAllocateMemoryEx(PADAPTER pAd, ULONG Location, PVOID* AllocVa) {
    MLME_MEMORY_HANDLER* h = &pAd->Mlme.MemHandler;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "==> MlmeAllocateMemory\n");
    if (!h->Initialized) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME,
                 "%s: Mlme.MemHandler was either not initalized or freed. (Location=0x%08x)\n", __func__, Location);
        return STATUS_UNSUCCESSFUL;
    }
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    MLME_BUFFER_HEADER* pHdr = nullptr;
    NdisAcquireSpinLock(&h->Lock);
    if (!IsListEmpty(&h->FreeQueue)) {
        pHdr = FromLink(RemoveHeadList(&h->FreeQueue));
        InsertTailList(&h->BusyQueue, &pHdr->Link);
        h->FreeCount--;
        h->BusyCount++;
    } else {
        pHdr = NewBuffer(pAd, &status);
        if (pHdr != nullptr) {
            h->TotalNumber++;
            InsertTailList(&h->BusyQueue, &pHdr->Link);
            h->BusyCount++;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                     "%s:No available memory, Allocate another one, Location=%d, Mlme TotalNumber=%d, Mlme "
                     "BusyCount=%d\n",
                     __func__, Location, h->TotalNumber, h->BusyCount);
        }
    }
    NdisReleaseSpinLock(&h->Lock);
    if (pHdr != nullptr) {
        pHdr->Location = Location;
        *AllocVa = DataOf(pHdr);
    } else {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s:No available memory\n", __func__);
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "<== MlmeAllocateMemory[IN:%d][UN:%d]\n", h->FreeCount, h->BusyCount);
    return status;
}

void MlmeFreeMemory(PADAPTER pAd, PVOID AllocVa) {
    MLME_MEMORY_HANDLER* h = &pAd->Mlme.MemHandler;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "==> MlmeFreeMemory\n");
    if (AllocVa == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "MlmeFreeMemory with NULL AllocVa! [ERROR!!!]\n");
        return;
    }
    if (!h->Initialized) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s: Mlme.MemHandler was either not initalized or freed. \n",
                 __func__);
        return;
    }
    NdisAcquireSpinLock(&h->Lock);
    // Only a buffer that is handed out may come back: a pointer that is not a busy pool buffer (wrong
    // signature, or a buffer already returned) changes nothing. The busy list is searched before the
    // header is read, so a foreign pointer is never dereferenced.
    // Link is the header's first field: the header's address is the list entry's.
    static_assert(offsetof(MLME_BUFFER_HEADER, Link) == 0);
    const auto* pLink = reinterpret_cast<const UCHAR*>(AllocVa) - sizeof(MLME_BUFFER_HEADER);
    if (!OnList(&h->BusyQueue, pLink) || HeaderOf(AllocVa)->Signature != MLME_BUFFER_SIGNATURE) {
        NdisReleaseSpinLock(&h->Lock);
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "MlmeFreeMemory Invalid AllocVa! [ERROR!!!]\n");
        return;
    }
    MLME_BUFFER_HEADER* pHdr = HeaderOf(AllocVa);
    RemoveEntryList(&pHdr->Link);
    InsertTailList(&h->FreeQueue, &pHdr->Link);
    pHdr->Location = 0;
    h->FreeCount++;
    h->BusyCount--;
    NdisReleaseSpinLock(&h->Lock);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "<== MlmeFreeMemory [IN:%d][UN:%d]\n", h->FreeCount, h->BusyCount);
}

void MlmeFreeMemoryHandler(PADAPTER pAd) {
    MLME_MEMORY_HANDLER* h = &pAd->Mlme.MemHandler;
    if (!h->Initialized) return;  // never set up, or already freed
    h->Initialized = FALSE;
    LONG freed = 0;
    NdisAcquireSpinLock(&h->Lock);
    if (!IsListEmpty(&h->BusyQueue)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "MlmeFreeMemoryHandler::BusyQueue should be empty (=%d)\n",
                 h->BusyCount);
    }
    while (!IsListEmpty(&h->BusyQueue)) {
        MLME_BUFFER_HEADER* pHdr = FromLink(RemoveHeadList(&h->BusyQueue));
        if (pHdr->Signature == MLME_BUFFER_SIGNATURE) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME,
                     "MlmeFreeMemoryHandler::dump busy queue, Location at (=%d) not free the memory\n", pHdr->Location);
        } else {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "MlmeFreeMemoryHandler::Signature(=0x%08x) not match\n",
                     pHdr->Signature);
        }
        InsertTailList(&h->FreeQueue, &pHdr->Link);
        h->BusyCount--;
        h->FreeCount++;
    }
    while (!IsListEmpty(&h->FreeQueue)) {
        MLME_BUFFER_HEADER* pHdr = FromLink(RemoveHeadList(&h->FreeQueue));
        h->FreeCount--;
        if (pHdr->Signature == MLME_BUFFER_SIGNATURE) {
            PlatformFreeMemory(pHdr, kBlockSize);
            freed++;
        }
    }
    NdisReleaseSpinLock(&h->Lock);
    if (freed != h->TotalNumber) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "MlmeFreeMemoryHandler::Free memory mismatch (%d, %d)\n", freed,
                 h->TotalNumber);
    }
    NdisFreeSpinLock(&h->Lock);
}
