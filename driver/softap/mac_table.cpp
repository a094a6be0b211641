// The MAC-table pool, the per-port lists and their lookups.
#include "driver/softap/mac_table.h"

#include "driver/byte_order.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "platform/trace/trace.h"

namespace {

// Appends in constant time through Tail and clears the entry's own link first, so the list ends in
// nullptr. The entry must not be linked anywhere already: a tail appended again would point to
// itself, and a walk of the list would never end. No lock is taken here; for a shared list the
// caller must hold one.
void ListAppend(MAC_TAB_LIST* pList, PMAC_TAB_ENTRY pEntry) {
    pEntry->Next = nullptr;
    if (pList->Tail == nullptr) {
        pList->Head = pEntry;
    } else {
        pList->Tail->Next = pEntry;
    }
    pList->Tail = pEntry;
    ++pList->Number;
}

// Takes the oldest entry. Together with ListAppend this makes the free list first-in, first-out,
// so a WCID just given back is the last to be handed out again.
PMAC_TAB_ENTRY ListPop(MAC_TAB_LIST* pList) {
    PMAC_TAB_ENTRY pEntry = pList->Head;
    if (pEntry == nullptr) return nullptr;
    pList->Head = pEntry->Next;
    // Tail has to go with the last entry: ListAppend decides by Tail whether the list is empty,
    // and would otherwise hang the next entry behind the removed one.
    if (pList->Head == nullptr) pList->Tail = nullptr;
    pEntry->Next = nullptr;
    if (pList->Number > 0) --pList->Number;
    return pEntry;
}

void ListInit(MAC_TAB_LIST* pList) {
    pList->Head = nullptr;
    pList->Tail = nullptr;
    pList->Number = 0;
}

// Links a role-0 or role-1 entry into the port's list.
void LinkRoleEntry(PPORT pPort, PMAC_TAB_ENTRY pEntry, USHORT Role) {
    pEntry->WlanIdxRole = Role;
    pEntry->pPort = pPort;
    ListAppend(&pPort->MacTab.MacTabList, pEntry);
}

bool IsZeroAddr(const UCHAR* a) {
    for (ULONG i = 0; i < MAC_ADDR_LEN; ++i) {
        if (a[i] != 0) return false;
    }
    return true;
}

}  // namespace

void MacTabPoolInit(PADAPTER pAd) {
    if (pAd == nullptr) return;
    MAC_TAB_POOL* pPool = &pAd->MacTabPool;
    ListInit(&pPool->FreeList);
    pPool->InitFreeCount = 0;
    NdisInitializeReadWriteLock(&pPool->MacTabLock);
    for (ULONG i = 0; i < MAX_LEN_OF_MAC_TABLE; ++i) {
        PMAC_TAB_ENTRY pEntry = &pPool->Entry[i];
        PlatformZeroMemory(pEntry, sizeof(*pEntry));
        PLATFORM_RW_LOCK_STATE lockState;
        PlatformAcquireWriteLock(&pPool->MacTabLock, &lockState);
        pEntry->WlanIdxRole = ROLE_WLANIDX_UNKNOW;
        pEntry->ValidAsCLI = 0;
        pEntry->ValidAsWDS = 0;
        pEntry->bAtherosProtect = 0;
        // The WCID is the entry's index in the pool, and MacTableInitEntry and MacTableReset save
        // it across their zeroing. The AID mirrors it.
        pEntry->wcid = static_cast<UCHAR>(i);
        pEntry->Aid = static_cast<UCHAR>(i);
        pEntry->pAd = pAd;
        pEntry->pPort = pAd->PortList[0];
        // Entries 0 and 1 stay out of the free list because MlmeSyncInitMacTab links them into
        // port 0 by index. With a table of 32, InitFreeCount ends at 30.
        if (i > 1) {
            ListAppend(&pPool->FreeList, pEntry);
            ++pPool->InitFreeCount;
        }
        PlatformReleaseRWLock(&pPool->MacTabLock, &lockState);
    }
}

void MlmeSyncInitMacTab(PPORT pPort) {
    if (pPort == nullptr || pPort->pAd == nullptr) return;
    MAC_TAB_POOL* pPool = &pPort->pAd->MacTabPool;
    PLATFORM_RW_LOCK_STATE lockState;
    PlatformAcquireWriteLock(&pPool->MacTabLock, &lockState);
    ListInit(&pPort->MacTab.MacTabList);
    if (pPort->PortNumber == 0) {
        LinkRoleEntry(pPort, &pPool->Entry[0], ROLE_WLANIDX_BSSID);
        pPool->Entry[0].wcid = 0;
        LinkRoleEntry(pPort, &pPool->Entry[1], ROLE_WLANIDX_AP);
    } else {
        for (USHORT role = ROLE_WLANIDX_BSSID; role <= ROLE_WLANIDX_AP; ++role) {
            PMAC_TAB_ENTRY pEntry = ListPop(&pPool->FreeList);
            // With an exhausted pool the port is left with one or none of its two reserved
            // entries, so a lookup by role can return nullptr.
            if (pEntry == nullptr) break;
            LinkRoleEntry(pPort, pEntry, role);
        }
    }
    PlatformReleaseRWLock(&pPool->MacTabLock, &lockState);
    DumpMacTable(pPort);
}

// The list is singly linked, so instead of searching for a predecessor this pops every entry and
// rebuilds the list in the same order without pEntry. An entry that is not in the list, or one
// with a reserved role, leaves the list as it was.
void MlmeSyncRemoveMacTab(PPORT pPort, PMAC_TAB_ENTRY pEntry) {
    if (pPort == nullptr || pPort->pAd == nullptr || pEntry == nullptr) return;
    MAC_TAB_LIST* pList = &pPort->MacTab.MacTabList;
    MAC_TAB_LIST kept;
    ListInit(&kept);
    const bool reserved = pEntry->WlanIdxRole == ROLE_WLANIDX_BSSID || pEntry->WlanIdxRole == ROLE_WLANIDX_AP;
    for (ULONG n = 0; n < MAX_LEN_OF_MAC_TABLE; ++n) {
        PMAC_TAB_ENTRY p = ListPop(pList);
        if (p == nullptr) break;
        if (p == pEntry && !reserved) {
            ListAppend(&pPort->pAd->MacTabPool.FreeList, p);
        } else {
            ListAppend(&kept, p);
        }
    }
    // Entries beyond the bound stay where they are, behind the kept ones.
    while (PMAC_TAB_ENTRY p = ListPop(pList)) ListAppend(&kept, p);
    *pList = kept;
}

USHORT MacTabGetRoleByWcid(PPORT pPort, UCHAR Wcid) {
    const PMAC_TAB_ENTRY p = MacTabFindEntryByWcid(pPort, Wcid);
    return p != nullptr ? p->WlanIdxRole : ROLE_WLANIDX_UNKNOW;
}

INT MlmeCheckConnectionNumber(PADAPTER pAd) {
    if (pAd == nullptr) return 0;
    INT count = 0;
    // A port counts when it has joined a peer: its peer-AP entry holds that peer's (non-zero) address.
    for (ULONG i = 0; i < pAd->NumberOfPorts && i < MAX_NUM_OF_PORTS; ++i) {
        PPORT pPort = pAd->PortList[i];
        if (pPort == nullptr || pPort->bActive != 1) continue;
        const PMAC_TAB_ENTRY pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
        // The peer-AP entry is linked from initialisation on, so its presence alone proves
        // nothing. A zero address means no peer, and MacTableReset produces it by zeroing the
        // entry.
        const BOOLEAN hasConnection = pAp != nullptr && !IsZeroAddr(pAp->Addr);
        if (hasConnection) ++count;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP,
                 "===>%s[%d](): pPort->PortNumber = %d, pPort->MacTab.MacTabList.Number = %d, HasConnection = %d\n",
                 __func__, __LINE__, pPort->PortNumber, pPort->MacTab.MacTabList.Number, hasConnection);
    }
    return count;
}

INT MacTabTraceRef(const MAC_TAB_ENTRY* pEntry) { return pEntry != nullptr ? pEntry->wcid : -1; }

// Takes no lock, and must not: MacTableInsertEntryWithRole and MacTableDeleteAndResetEntry call it
// while they hold the MAC-table lock for writing.
void DumpMacTable(PPORT pPort) {
    if (pPort == nullptr) return;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "DumpMacTable Start ========\n");
    for (PMAC_TAB_ENTRY p = pPort->MacTab.MacTabList.Head; p != nullptr; p = p->Next) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP,
                 "DumpMacTable PortNum = %d, pEntry %d  pEntry->Next %d ,Wcid = %d, Role = %d, Entry PortNum = %d\n",
                 pPort->PortNumber, p->wcid, MacTabTraceRef(p->Next), p->wcid, p->WlanIdxRole,
                 p->pPort != nullptr ? p->pPort->PortNumber : 0xFFFFFFFFu);
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "DumpMacTable End   ========\n");
}
