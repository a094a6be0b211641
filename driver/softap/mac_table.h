// The MAC table: the peers of each port, in MAC_TAB_ENTRY records (mac_tab_entry.h) taken from the
// adapter's pool and linked into the port's MacTab.MacTabList; the SoftAP layer owns them. An entry belongs
// to the port its pPort names. The one MAC-table read/write lock (pAd->MacTabPool.MacTabLock) guards the
// free list and every list link; the find operations take no lock (their callers hold it when they must).
#pragma once

#include "driver/byte_order.h"
#include "driver/frame/adapter.h"
#include "driver/frame/port.h"
#include "driver/security/cipher_key.h"
#include "driver/softap/mac_tab_entry.h"

static_assert(sizeof(MAC_TAB_ENTRY::Addr) == MAC_ADDR_LEN, "a peer address is a MAC address");

// ---- the pool and the per-port lists (mac_table.cpp) ----
// Builds the pool: every entry zeroed with role 99 and wcid = its index; entries 2 to 31 on the free list.
void MacTabPoolInit(PADAPTER pAd);
// Empties the port's list and links its broadcast (role 0) and peer-AP (role 1) entries: pool entries 0
// and 1 for port 0, two entries from the free list for any other port.
void MlmeSyncInitMacTab(PPORT pPort);
// Unlinks pEntry from the port's list and appends it to the free list, unless its role is 0 or 1. The
// caller holds the MAC-table lock for writing.
void MlmeSyncRemoveMacTab(PPORT pPort, PMAC_TAB_ENTRY pEntry);
// First entry of the port's list with that role / address / WCID, or nullptr. The three lookups (and the
// WCID of a role, below) are inline: both data paths make them for every frame.
inline PMAC_TAB_ENTRY MacTabFindEntryByRole(PPORT pPort, USHORT Role) {
    if (pPort == nullptr) return nullptr;
    for (PMAC_TAB_ENTRY p = pPort->MacTab.MacTabList.Head; p != nullptr; p = p->Next) {
        if (p->WlanIdxRole == Role) return p;
    }
    return nullptr;
}
inline PMAC_TAB_ENTRY MacTabFindEntryByAddr(PPORT pPort, const UCHAR* pAddr) {
    if (pPort == nullptr || pAddr == nullptr) return nullptr;
    for (PMAC_TAB_ENTRY p = pPort->MacTab.MacTabList.Head; p != nullptr; p = p->Next) {
        // Compared as a word and a half-word.
        if (KxGetLe32(p->Addr) == KxGetLe32(pAddr) && KxGetLe16(p->Addr + 4) == KxGetLe16(pAddr + 4)) return p;
    }
    return nullptr;
}
inline PMAC_TAB_ENTRY MacTabFindEntryByWcid(PPORT pPort, UCHAR Wcid) {
    if (pPort == nullptr) return nullptr;
    for (PMAC_TAB_ENTRY p = pPort->MacTab.MacTabList.Head; p != nullptr; p = p->Next) {
        if (p->wcid == Wcid) return p;
    }
    return nullptr;
}
// The WCID of the port's first entry with that role, 255 when none.
inline UCHAR MacTabGetWcidByRole(PPORT pPort, USHORT Role) {
    const PMAC_TAB_ENTRY p = MacTabFindEntryByRole(pPort, Role);
    return p != nullptr ? p->wcid : 0xFF;
}
// The role of the port's entry with that WCID, ROLE_WLANIDX_UNKNOW when none.
USHORT MacTabGetRoleByWcid(PPORT pPort, UCHAR Wcid);
// The number of active ports with a joined peer (a role-1 entry with a non-zero address).
INT MlmeCheckConnectionNumber(PADAPTER pAd);
// Trace dump of the port's list (MAC-table tracing at level 3 or above). Traces name an entry by its WCID
// (-1 for none), never by its address, so that a seeded run replays the same trace.
INT MacTabTraceRef(const MAC_TAB_ENTRY* pEntry);
void DumpMacTable(PPORT pPort);

// ---- insertion, deletion, reset and ageing (mac_table_maint.cpp) ----
// The role a new entry of the port takes; 99 for a null port or an unknown port type.
USHORT GetWlanRoleType(PPORT pPort);
// Resets one entry for use by the port; with ClearAll the whole entry is zeroed first (its RetryTimer
// record survives).
void MacTableInitEntry(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, BOOLEAN ClearAll);
// Takes an entry for pAddr (a station port reuses its peer-AP entry); nullptr for a null port or when the
// pool is empty.
// Sends a Disassociation from the port's BSSID to pAddr with the reason code through the management
// transmit. FALSE when no MLME frame buffer was available (nothing sent).
BOOLEAN ApSendDisassocFrame(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr, USHORT Reason);
PMAC_TAB_ENTRY MacTableInsertEntry(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr, BOOLEAN ClearAll);
// The same with the role given instead of the port's: a TDLS peer of a station port is a client (8) beside
// the port's peer-AP entry, which the station role would reuse.
PMAC_TAB_ENTRY MacTableInsertEntryWithRole(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr, BOOLEAN ClearAll,
                                           USHORT Role);
// Deletes the port's entry of that WCID when its address is pAddr: block-ack teardown, power-save and
// U-APSD queues emptied, back to the pool (ReturnToPool) or reset in place, and the chip's WTBL entry
// cleared by KX_CMD_RESET_WTBL; KX_CMD_UPDATE_PROTECT when the port has no station left. FALSE for a WCID
// of 32 or more or one the port does not hold.
BOOLEAN MacTableDeleteAndResetEntry(PADAPTER pAd, PPORT pPort, UCHAR Wcid, const UCHAR* pAddr, BOOLEAN ReturnToPool);
// Forgets the entry's receive duplicate-detection records (a new association starts them again).
void MacTableResetRxSeq(PMAC_TAB_ENTRY pEntry);
// The port's entry of that address, looked up under the read lock; nullptr when none.
PMAC_TAB_ENTRY MacTableLookup(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr);
// Tears down every station of the port and resets its table.
void MacTableReset(PADAPTER pAd, ULONG PortNumber);
// The one-second ageing pass of an access-point port.
void MacTableMaintenance(PADAPTER pAd, PPORT pPort);

// ---- power-save queues (ap_ps_queue.cpp) ----
// Unlinks every unit of the queue and completes each with STATUS_UNSUCCESSFUL. The caller holds the
// transmit block's power-save lock.
void ApCleanupPsQueue(PADAPTER pAd, KX_QUEUE_HEADER* pQueue);
// Appends the unit at the tail / takes the unit at the head (nullptr when empty). The caller holds the
// power-save lock for writing.
void ApPsQueueAppend(KX_QUEUE_HEADER* pQueue, struct XCU* pXcu);
struct XCU* ApPsQueueRemoveHead(KX_QUEUE_HEADER* pQueue);
// Sets / clears the TIM bit of WCID (= AID) Wcid in the port's TimBitmap (bit Wcid of word 0 below 32, else
// bit Wcid mod 32 of word 1; bit 0 of word 0 stands for buffered group frames). TRUE when a word changed.
BOOLEAN ApSetTimBit(PPORT pPort, UCHAR Wcid);
BOOLEAN ApClearTimBit(PPORT pPort, UCHAR Wcid);
