// The TDLS link table and machine 16: the two link lookups, initialisation, the dispatch of received TDLS
// frames, the search table of peers learned from outgoing traffic with its one-second upkeep, and the
// teardown of every link. Runs in the MLME runner and the one-second work; the search-table changes are
// made under TdlsSearchTabLock, the maintenance's release of a link under TdlsLinkLock (never nested).
#include <cstring>

#include "driver/chip/wtbl.h"
#include "driver/frame/platform_memory.h"
#include "driver/linkext/dls.h"
#include "driver/linkext/linkext.h"
#include "driver/linkext/tdls.h"
#include "driver/mlme/mlme.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/cntl.h"
#include "driver/sta/sta_services.h"
#include "platform/kernel/ke.h"
#include "platform/trace/trace.h"

namespace {

// Keeps a fixed array of direct links and a hash table of candidate peers whose entries come from
// one preallocated pool. TdlsInit has to run first, since it creates the locks and chains the pool
// into the free list. An inserted peer stays in its bucket while the maintenance pass queues setup
// requests for it, and returns to the free list on deletion or teardown. Received frames enter
// through the state machine and are routed by action code. A bucket holds at most one entry, which
// lookup, insert and removal depend on.
constexpr ULONG kTdlsPoolTag = 0x584B3033;            // "30KX"
constexpr ULONGLONG kSearchRetryInterval = 50000000;  // 5 s in 100 ns units
constexpr UCHAR kSearchRetries = 5;
constexpr ULONG kTearDownSettleUs = 5000;

bool SameAddr(const UCHAR* a, const UCHAR* b) { return std::memcmp(a, b, MAC_ADDR_LEN) == 0; }

// XOR of the six bytes gives 0 to 255, so the table needs 256 buckets. Byte order does not affect
// the result: 02:00:00:00:00:05 and 05:00:00:00:00:02 both land in bucket 7.
ULONG Bucket(const UCHAR* pAddr) {
    UCHAR h = 0;
    for (ULONG i = 0; i < MAC_ADDR_LEN; ++i) h ^= pAddr[i];
    return h;
}

ULONGLONG Now() {
    LARGE_INTEGER t{};
    NdisGetCurrentSystemTime(&t);
    return static_cast<ULONGLONG>(t.QuadPart);
}

// Unlinks a bucket's head (under the lock) and gives it back to the free list.
void RemoveBucketHead(PADAPTER pAd, ULONG b) {
    TdlsSearchList& bucket = pAd->StaCfg.TdlsSearchTab[b];
    NdisAcquireSpinLock(&pAd->StaCfg.TdlsSearchTabLock);
    TdlsSearchEntry* e = bucket.pHead;
    bucket.pHead = nullptr;
    bucket.pTail = nullptr;
    bucket.Number = 0;
    // The lock must be dropped before TdlsSearchEntryFree, which takes the same lock; NDIS spin
    // locks are not recursive, so holding it would deadlock.
    NdisReleaseSpinLock(&pAd->StaCfg.TdlsSearchTabLock);
    if (e == nullptr) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "TDLS - Remove %02x:%02x:%02x:%02x:%02x:%02x from TdlsSearchTab[%d] \n", e->Addr[0], e->Addr[1],
             e->Addr[2], e->Addr[3], e->Addr[4], e->Addr[5], static_cast<INT>(b));
    TdlsSearchEntryFree(pAd, e);
}

}  // namespace

PPORT TdlsPort(PADAPTER pAd) { return pAd->PortList[0]; }

BOOLEAN TdlsPortActive(PPORT pPort) {
    return pPort != nullptr && pPort->DLSCapable != 0 && pPort->DirectMode == 1 &&
           (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0;
}

// The timers sit in a parallel array in port 0, so the index is recovered by pointer subtraction
// and pLink must point into TDLSEntry. A pointer below the array gives a negative difference,
// which becomes a huge ULONG and fails the range check.
PPLATFORM_TIMER TdlsLinkTimer(PADAPTER pAd, const TdlsLinkEntry* pLink) {
    PPORT pPort = TdlsPort(pAd);
    const ULONG i = static_cast<ULONG>(pLink - pAd->StaCfg.TDLSEntry);
    if (pPort == nullptr || i >= MAX_NUM_OF_TDLS_ENTRY) return nullptr;
    return &pPort->Mlme.TDLSEntry[i].Timer;
}

void TdlsCancelLinkTimer(PADAPTER pAd, const TdlsLinkEntry* pLink) {
    PPLATFORM_TIMER t = TdlsLinkTimer(pAd, pLink);
    BOOLEAN cancelled = FALSE;
    if (t != nullptr) PlatformCancelTimer(t, &cancelled);
}

// There are three outcomes: the slot index, -1 when the peer is unknown but a slot is free, and
// MAX_NUM_OF_TDLS_ENTRY when it is unknown and the table is full. Callers must rule out both
// special values before indexing. A valid link matches in whatever state it is.
INT TdlsSearchLinkId(PADAPTER pAd, const UCHAR* pAddr) {
    if (pAd == nullptr || pAddr == nullptr) return -1;
    bool freeSlot = false;
    for (ULONG i = 0; i < MAX_NUM_OF_TDLS_ENTRY; ++i) {
        const TdlsLinkEntry& t = pAd->StaCfg.TDLSEntry[i];
        if (t.Valid == 0) {
            // The scan goes on past a free slot because the peer may sit in a later one.
            freeSlot = true;
        } else if (SameAddr(t.MacAddr, pAddr)) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME,
                     "TdlsSearchLinkId - Find Link ID with Peer Address %02x:%02x:%02x:%02x:%02x:%02x(%d) \n", pAddr[0],
                     pAddr[1], pAddr[2], pAddr[3], pAddr[4], pAddr[5], static_cast<INT>(i));
            return static_cast<INT>(i);
        }
    }
    if (freeSlot) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "TdlsSearchLinkId -  not found\n");
        return -1;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "TdlsSearchLinkId -  not found and full\n");
    return static_cast<INT>(MAX_NUM_OF_TDLS_ENTRY);
}

// Unlike TdlsSearchLinkId, this finds only links at or above TDLS_MODE_CONNECTED, and a full table
// gives -1 as well. The comparison relies on the numeric order of the TDLS_MODE values, so a new
// state must be placed with care.
INT TdlsLinkSearch(PADAPTER pAd, const UCHAR* pAddr) {
    PPORT pCur = pAd->PortList[pAd->ucActivePortNum < MAX_NUM_OF_PORTS ? pAd->ucActivePortNum : 0];
    if (pCur != nullptr && pCur->PortSubtype != 0) return -1;
    for (ULONG i = 0; i < MAX_NUM_OF_TDLS_ENTRY; ++i) {
        const TdlsLinkEntry& t = pAd->StaCfg.TDLSEntry[i];
        if (t.Valid && t.Status >= TDLS_MODE_CONNECTED && SameAddr(t.MacAddr, pAddr)) return static_cast<INT>(i);
    }
    return -1;
}

BOOLEAN TdlsAnyLinkUp(PADAPTER pAd) {
    for (const TdlsLinkEntry& t : pAd->StaCfg.TDLSEntry)
        if (t.Valid && t.Status >= TDLS_MODE_CONNECTED) return TRUE;
    return FALSE;
}

// Zero is skipped on wrap-around: after 255 the first increment gives 0 and the second gives 1.
// TdlsInit sets the counter to 0, so the first token is 1.
UCHAR TdlsNextDialogToken(PADAPTER pAd) {
    UCHAR& token = pAd->StaCfg.TdlsDialogToken;
    if (++token == 0) ++token;
    return token;
}

NDIS_STATUS TdlsInit(PADAPTER pAd) {
    NdisAllocateSpinLock(&pAd->StaCfg.TdlsLinkLock);
    NdisAllocateSpinLock(&pAd->StaCfg.TdlsSearchTabLock);
    NdisAllocateSpinLock(&pAd->StaCfg.TdlsDiscoveryLock);
    pAd->StaCfg.bTdlsDiscoveryRunning = FALSE;
    for (TdlsLinkEntry& t : pAd->StaCfg.TDLSEntry) {
        t.Valid = 0;
        t.Status = TDLS_MODE_NONE;
    }
    // A failed pool allocation does not fail the initialisation: the free list stays empty, so
    // inserts return FALSE while the link table is still set up.
    TdlsSearchTabInit(pAd);
    pAd->StaCfg.TdlsDialogToken = 0;
    return NDIS_STATUS_SUCCESS;
}

void TdlsTimeoutTimerCallback(PVOID, PVOID, PVOID, PVOID) {}

void TdlsStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]) {
    (void)pAd;
    // The machine has a single state; how far a setup has got is kept in each link's Status, so
    // links can be at different stages at once.
    MlmeStateMachineInit(S, Trans, 1, 3, MlmeNullAction, 0, 0);
    MlmeStateMachineSetAction(S, 0, KX2_MLME_TDLS_SETUP_REQ, TdlsSetupReqAction);
    MlmeStateMachineSetAction(S, 0, KX2_PEER_TDLS_MSG, TdlsPeerMsgAction);
    MlmeStateMachineSetAction(S, 0, KX2_MLME_TDLS_TEARDOWN_REQ, TdlsTearDownAction);
}

void TdlsPeerMsgAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    // This bound is what covers the read of Msg[34] below, so TDLS_ACTION_HEADER_LEN must be at
    // least 35.
    if (Elem->MsgLen <= TDLS_ACTION_HEADER_LEN - 1) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                 "TdlsPeerMsgAction: Received a message with the invalid length!!!\n");
        return;
    }
    switch (Elem->Msg[34]) {
        case ACTION_TDLS_SETUP_REQ:
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                     "TDLS - TdlsPeerMsgAction() Action = ACTION_TDLS_SETUP_REQ \n");
            TdlsPeerSetupReqAction(pAd, Elem);
            break;
        case ACTION_TDLS_SETUP_RSP:
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                     "TDLS - TdlsPeerMsgAction() Action = ACTION_TDLS_SETUP_RSP \n");
            TdlsPeerSetupRspAction(pAd, Elem);
            break;
        case ACTION_TDLS_SETUP_CONF:
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                     "TDLS - TdlsPeerMsgAction() Action = ACTION_TDLS_SETUP_CONF \n");
            TdlsPeerSetupConfAction(pAd, Elem);
            break;
        case ACTION_TDLS_TEARDOWN:
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                     "TDLS - TdlsPeerMsgAction() Action = ACTION_TDLS_TEARDOWN \n");
            TdlsPeerTearDownAction(pAd, Elem);
            break;
        default:
            break;
    }
}

// ---- search table ------------------------------------------------------------------------------------

void TdlsSearchTabInit(PADAPTER pAd) {
    STA_CFG& c = pAd->StaCfg;
    // The lists are cleared before the allocation so that a failure leaves an empty, consistent
    // table. An existing pool would be lost here, so TdlsSearchTabDestory has to come before a
    // second call.
    c.TdlsSearchEntryFreeList = {};
    for (TdlsSearchList& b : c.TdlsSearchTab) b = {};
    PVOID p = nullptr;
    if (PlatformAllocateMemory(pAd, &p, sizeof(TdlsSearchEntry) * TDLS_SEARCH_ENTRY_NUM, kTdlsPoolTag) !=
            NDIS_STATUS_SUCCESS ||
        p == nullptr) {
        c.pTdlsSearchEntryPool = nullptr;
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s Fail to alloc memory for pAd->StaCfg.pTdlsSearchEntryPool",
                 __func__);
        return;
    }
    c.pTdlsSearchEntryPool = static_cast<TdlsSearchEntry*>(p);
    PlatformZeroMemory(p, sizeof(TdlsSearchEntry) * TDLS_SEARCH_ENTRY_NUM);
    for (ULONG i = 0; i < TDLS_SEARCH_ENTRY_NUM; ++i)
        c.pTdlsSearchEntryPool[i].pNext = i + 1 < TDLS_SEARCH_ENTRY_NUM ? &c.pTdlsSearchEntryPool[i + 1] : nullptr;
    c.TdlsSearchEntryFreeList.pHead = &c.pTdlsSearchEntryPool[0];
    c.TdlsSearchEntryFreeList.pTail = &c.pTdlsSearchEntryPool[TDLS_SEARCH_ENTRY_NUM - 1];
    c.TdlsSearchEntryFreeList.Number = TDLS_SEARCH_ENTRY_NUM;
}

void TdlsSearchTabDestory(PADAPTER pAd) {
    STA_CFG& c = pAd->StaCfg;
    if (c.pTdlsSearchEntryPool == nullptr) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s : pAd->StaCfg.pTdlsSearchEntryPool = NULL", __func__);
        return;
    }
    // Buckets are emptied before the pool is freed because their entries live inside it. The
    // freeing itself is not under the lock, so other users of the table must have stopped by now.
    for (ULONG b = 0; b < TDLS_SEARCH_TAB_SIZE; ++b)
        if (c.TdlsSearchTab[b].pHead != nullptr) RemoveBucketHead(pAd, b);
    PlatformFreeMemory(c.pTdlsSearchEntryPool, sizeof(TdlsSearchEntry) * TDLS_SEARCH_ENTRY_NUM);
    c.pTdlsSearchEntryPool = nullptr;
    c.TdlsSearchEntryFreeList = {};
}

TdlsSearchEntry* TdlsSearchEntyAlloc(PADAPTER pAd) {
    TdlsSearchList& f = pAd->StaCfg.TdlsSearchEntryFreeList;
    TdlsSearchEntry* e = nullptr;
    NdisAcquireSpinLock(&pAd->StaCfg.TdlsSearchTabLock);
    if (f.Number != 0 && f.pHead != nullptr) {
        e = f.pHead;
        f.pHead = e->pNext;
        // Head and tail must become null together, because TdlsSearchEntryFree decides by the tail
        // whether the list is empty.
        if (f.pHead == nullptr) f.pTail = nullptr;
        e->pNext = nullptr;
        --f.Number;
    }
    NdisReleaseSpinLock(&pAd->StaCfg.TdlsSearchTabLock);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "TdlsSearchEntyAlloc: pAd->StaCfg.TdlsSearchEntryFreeList.Number=%d\n",
             f.Number);
    return e;
}

void TdlsSearchEntryFree(PADAPTER pAd, TdlsSearchEntry* pEntry) {
    TdlsSearchList& f = pAd->StaCfg.TdlsSearchEntryFreeList;
    NdisAcquireSpinLock(&pAd->StaCfg.TdlsSearchTabLock);
    if (f.Number < TDLS_SEARCH_ENTRY_NUM) {
        pEntry->pNext = nullptr;
        if (f.pTail != nullptr)
            f.pTail->pNext = pEntry;
        else
            f.pHead = pEntry;
        f.pTail = pEntry;
        ++f.Number;
    }
    NdisReleaseSpinLock(&pAd->StaCfg.TdlsSearchTabLock);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "Free to TdlsSearchEntryFreeList: (Number=%d) \n", f.Number);
}

BOOLEAN TdlsSearchTabLookup(PADAPTER pAd, const UCHAR* pAddr) {
    const TdlsSearchEntry* e = pAd->StaCfg.TdlsSearchTab[Bucket(pAddr)].pHead;
    return e != nullptr && SameAddr(e->Addr, pAddr);
}

BOOLEAN TdlsSearchTabInsert(PADAPTER pAd, const UCHAR* pAddr) {
    const ULONG b = Bucket(pAddr);
    // An occupied bucket refuses newcomers: while 02:00:00:00:00:05 holds bucket 7,
    // 05:00:00:00:00:02 cannot enter until that entry is removed.
    if (TdlsSearchTabLookup(pAd, pAddr) || pAd->StaCfg.TdlsSearchTab[b].pHead != nullptr) return FALSE;
    TdlsSearchEntry* e = TdlsSearchEntyAlloc(pAd);
    if (e == nullptr) return FALSE;
    std::memcpy(e->Addr, pAddr, MAC_ADDR_LEN);
    e->LastRefTime = Now();
    e->RetryCount = 0;
    e->pNext = nullptr;
    NdisAcquireSpinLock(&pAd->StaCfg.TdlsSearchTabLock);
    pAd->StaCfg.TdlsSearchTab[b] = {e, e, 1};
    NdisReleaseSpinLock(&pAd->StaCfg.TdlsSearchTabLock);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "TDLS - Add %02x:%02x:%02x:%02x:%02x:%02x to TdlsSearchTab[%d] (RetryCount=%d)\n", pAddr[0], pAddr[1],
             pAddr[2], pAddr[3], pAddr[4], pAddr[5], static_cast<INT>(b), e->RetryCount);
    return TRUE;
}

BOOLEAN TdlsSearchTabDelete(PADAPTER pAd, const UCHAR* pAddr) {
    const ULONG b = Bucket(pAddr);
    const TdlsSearchEntry* e = pAd->StaCfg.TdlsSearchTab[b].pHead;
    // An empty bucket counts as success, so deleting a peer twice gives TRUE the second time as
    // well.
    if (e == nullptr) return TRUE;
    const bool mine = SameAddr(e->Addr, pAddr);
    if (!mine)
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "TDLS - Got the same HashId (pMac = %02x:%02x:%02x:%02x:%02x:%02x )\n", pAddr[0], pAddr[1], pAddr[2],
                 pAddr[3], pAddr[4], pAddr[5]);
    RemoveBucketHead(pAd, b);
    return mine ? TRUE : FALSE;
}

// Each entry is driven by RetryCount. Counts 0 to 4 queue a setup request once more than 5 s have
// passed since LastRefTime, and the fifth request leaves the count at 5. The next pass sees 5,
// releases the unfinished link without waiting again, and sets 6. At 6 neither branch applies, so
// the entry rests in its bucket until something deletes it.
void TdlsSearchTabMaintenance(PADAPTER pAd) {
    STA_CFG& c = pAd->StaCfg;
    PPORT pPort = TdlsPort(pAd);
    const ULONGLONG now = Now();
    for (ULONG b = 0; b < TDLS_SEARCH_TAB_SIZE; ++b) {
        TdlsSearchEntry* e = c.TdlsSearchTab[b].pHead;
        if (e == nullptr) continue;
        if (e->LastRefTime + kSearchRetryInterval < now && e->RetryCount < kSearchRetries) {
            e->LastRefTime = now;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                     "TDLS - ageout %02x:%02x:%02x:%02x:%02x:%02x from after %d-sec silence retry %d times\n",
                     e->Addr[0], e->Addr[1], e->Addr[2], e->Addr[3], e->Addr[4], e->Addr[5], 5, e->RetryCount);
            TdlsRequest req{};
            std::memcpy(req.MacAddr, e->Addr, MAC_ADDR_LEN);
            req.Valid = 1;
            if (pPort != nullptr)
                MlmeEnqueue(pAd, pPort, MLME_MACHINE_CNTL, CNTL_ZEV_OID_N6_SET_DLS_PARAM, sizeof(req), &req);
            ++e->RetryCount;
        } else if (e->RetryCount == kSearchRetries) {
            NdisAcquireSpinLock(&c.TdlsLinkLock);
            for (TdlsLinkEntry& t : c.TDLSEntry) {
                // Only a link still below TDLS_MODE_CONNECTED is released; an established one
                // keeps its slot even though its peer's retries have run out.
                if (t.Valid == 1 && t.Status < TDLS_MODE_CONNECTED && SameAddr(t.MacAddr, e->Addr)) {
                    t.Valid = 0;
                    t.Status = TDLS_MODE_NONE;
                    break;
                }
            }
            NdisReleaseSpinLock(&c.TdlsLinkLock);
            // Moving past kSearchRetries makes the release happen once per entry. The occupied
            // bucket also stops TdlsSearchTabInsert from starting a new round for this peer.
            e->RetryCount = kSearchRetries + 1;
        }
    }
}

// ---- teardown of every link --------------------------------------------------------------------------

void TdlsRemovePeer(PADAPTER pAd, TdlsLinkEntry* pLink) {
    PPORT pPort = TdlsPort(pAd);
    // Wcid 0 and 1 are treated as having no peer entry, so there is nothing to remove. The link's
    // own fields stay as they are for the caller to clear.
    if (pPort == nullptr || pLink->Wcid <= 1) return;
    KxAsicDelWcidTab(pAd, pLink->Wcid);
    DlsDeletePeerMacEntry(pAd, pPort, pLink->MacAddr);
}

// With bAllLinks FALSE, connected links with a Wcid above 1 are told and stay valid in
// TDLS_MODE_TEARDOWN_SENT; others are untouched. With TRUE, every valid link is cleared, whatever
// its state. Both ways then empty the search table, subject to the port and pool checks near the
// end.
void TdlsTearDownAllLinks(PADAPTER pAd, PPORT pPort, BOOLEAN bAllLinks) {
    (void)pPort;
    PPORT p0 = TdlsPort(pAd);
    if (p0 == nullptr) return;
    bool told = false;
    for (TdlsLinkEntry& t : pAd->StaCfg.TDLSEntry) {
        if (!t.Valid) continue;
        if (!bAllLinks) {
            if (t.Wcid > 1 && t.Status == TDLS_MODE_CONNECTED) {
                TdlsCancelLinkTimer(pAd, &t);
                TdlsSendTdlsTearDownFrame(pAd, &t);
                t.Status = TDLS_MODE_TEARDOWN_SENT;
                told = true;
            }
            continue;
        }
        TdlsCancelLinkTimer(pAd, &t);
        if (t.Wcid > 1) {
            // The frame goes out before TdlsRemovePeer, while the peer's hardware and MAC table
            // entries still exist.
            if (t.Status == TDLS_MODE_CONNECTED) TdlsSendTdlsTearDownFrame(pAd, &t);
            TdlsRemovePeer(pAd, &t);
        }
        t.Status = TDLS_MODE_NONE;
        t.Valid = 0;
        t.Wcid = 0;
    }
    // The teardowns go through the data path, the disassociation that follows through the management ring:
    // the data path gets a moment to put them on the air while the access point still takes them.
    if (told && KeGetCurrentIrql() == PASSIVE_LEVEL) PlatformSleep(kTearDownSettleUs);
    STA_CFG& c = pAd->StaCfg;
    // A free count equal to the pool size means that no entry is in a bucket, so the walk can be
    // skipped.
    if (p0->DLSCapable == 0 || p0->DirectMode != 1 || c.pTdlsSearchEntryPool == nullptr ||
        c.TdlsSearchEntryFreeList.Number >= TDLS_SEARCH_ENTRY_NUM)
        return;
    // The entries go back to the free list but the pool stays allocated, so peers can be inserted
    // again without another TdlsSearchTabInit.
    for (ULONG b = 0; b < TDLS_SEARCH_TAB_SIZE; ++b)
        if (c.TdlsSearchTab[b].pHead != nullptr) RemoveBucketHead(pAd, b);
}
