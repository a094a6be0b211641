// Insertion, deletion and reset of MAC-table entries, the locked lookup, the port-wide reset and the
// one-second ageing pass of an access-point port.
#include "driver/chip/phy_cfg.h"
#include "driver/chip/protection.h"
#include "driver/chip/reg_access.h"
#include "driver/datapath/recv.h"
#include "driver/datapath/tx_cfg.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/linkext/ba_table.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/ap.h"
#include "driver/softap/ap_mlme.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/usb_context.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kRxSeqQueues = 9;
constexpr ULONG kAuthWpa = 3;
constexpr ULONG kAuthVendor = 0x80000004;
constexpr ULONG kReasonBase = 0x20000;  // disassociation indications: the peer-disassociated range
constexpr USHORT kReasonResetDisassoc = 4;
// A table reset is this side's own end of every association (its access point or group stopped, its mode
// switched): the operating system is told so, not that the peer left.
constexpr ULONG kDisassocByOwnSide = 7;  // DOT11_DISASSOC_REASON_OS
constexpr USHORT kReasonAgeout = 3;
constexpr ULONG kAssocDeadline = 5;  // passes a station may stay unassociated
constexpr USHORT kEventAgeout = 3;
constexpr USHORT MAX_LEN_CFG = 0x1018;
constexpr ULONG kP2pSuspendAgeing = 0x4;

// A copy of what identifies a station, taken under the MAC-table lock so that the work can go on
// after its release. The address travels with the WCID because MacTableDeleteAndResetEntry
// compares both: if the slot went to another peer in between, the addresses differ and the new
// peer is left alone.
struct STATION_REF {
    UCHAR Wcid;
    UCHAR Addr[MAC_ADDR_LEN];
};

bool IsApPort(const PORT* pPort) {
    return pPort->PortSubtype == PORTSUBTYPE_OS_AP || pPort->PortSubtype == PORTSUBTYPE_P2PGO ||
           pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP || pPort->PortType == PORT_TYPE_P2P_GO;
}

// The port is a Wi-Fi Direct group owner running beside a station link.
bool IS_P2P_CON_GO(const ADAPTER* pAd, const PORT* pPort) {
    return pPort != nullptr && pPort->bActive == 1 && pPort->PortNumber != 0 && pPort->PortType < 3 &&
           pPort->PortSubtype == PORTSUBTYPE_P2PGO && pAd->OpMode == 3;
}

bool IsConcurrentClient(const ADAPTER* pAd, const PORT* pPort) {
    return pPort->bActive == 1 && pPort->PortNumber != 0 && pPort->PortType < 3 && pPort->PortSubtype == 1 &&
           pAd->OpMode == 3;
}

// Zeroes the entry but for its RetryTimer record (cancelled first), whose timer object lives on.
void ZeroKeepingTimer(PMAC_TAB_ENTRY pEntry) {
    BOOLEAN cancelled = FALSE;
    PlatformCancelTimer(&pEntry->RetryTimer, &cancelled);
    // The record goes out to a local and back because the zeroing covers the whole structure. That
    // includes Next, wcid and WlanIdxRole, so callers save those themselves and restore them
    // before the list is walked again.
    PLATFORM_TIMER timer = pEntry->RetryTimer;
    PlatformZeroMemory(pEntry, sizeof(*pEntry));
    pEntry->RetryTimer = timer;
}

// Empties a power-save queue under the transmit block's power-save lock (the queue is only unlinked when
// the transmit block is not there).
void CleanupPsQueueLocked(PADAPTER pAd, KX_QUEUE_HEADER* pQueue) {
    TX_CFG* pTx = pAd->pTxCfg;
    if (pTx == nullptr) {
        pQueue->Head = nullptr;
        pQueue->Tail = nullptr;
        pQueue->Number = 0;
        return;
    }
    PLATFORM_RW_LOCK_STATE psState;
    // The table walks and the deletion hold MacTabLock when they get here, so PsQueueLock is the
    // inner of the two. Code that holds PsQueueLock must not wait for MacTabLock, or the two can
    // deadlock.
    PlatformAcquireWriteLock(&pTx->PsQueueLock, &psState);
    ApCleanupPsQueue(pAd, pQueue);
    PlatformReleaseRWLock(&pTx->PsQueueLock, &psState);
}

// Gives back the peer's U-APSD queue set, if it holds one.
void ReleaseUapsdSet(PADAPTER pAd, PMAC_TAB_ENTRY pEntry, UCHAR bCleanup) {
    // Only ids 0 and 1 name a queue set, and only a peer flagged as APSD capable holds one. The
    // flag matters because a zeroed entry also reads as id 0.
    if (pEntry->Uapsd.UAPSDQAid >= 2 || (pEntry->ClientStatusFlags & fCLIENT_STATUS_APSD_CAPABLE) == 0) return;
    NdisAcquireSpinLock(&pAd->UAPSD.UapsdLock);
    ApUapsdCleanupUapsdQueue(pAd, pEntry, bCleanup);
    pAd->UAPSD.UapsdSWQBitmap = static_cast<UCHAR>(pAd->UAPSD.UapsdSWQBitmap & ~(1u << pEntry->Uapsd.UAPSDQAid));
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
             "Client with apsd capable LEAVE (pEntry->UAPSDQAid= %d, pAd->UAPSD.UapsdSWQBitmap=%d)\n",
             pEntry->Uapsd.UAPSDQAid, pAd->UAPSD.UapsdSWQBitmap);
    NdisReleaseSpinLock(&pAd->UAPSD.UapsdLock);
}

void AppendRef(STATION_REF* pRefs, ULONG* pCount, const MAC_TAB_ENTRY* pEntry) {
    if (*pCount >= MAX_LEN_OF_MAC_TABLE) return;
    pRefs[*pCount].Wcid = pEntry->wcid;
    PlatformMoveMemory(pRefs[*pCount].Addr, pEntry->Addr, MAC_ADDR_LEN);
    ++*pCount;
}

// Drains the adapter's management frames held during an absence period: each held ring slot is unlinked
// and given up (its frame copy freed) as the absence dequeue does after sending one.
void DrainAbsenceQueue(PADAPTER pAd) {
    if (pAd->pP2pCtrll == nullptr) return;
    MGMT_TX_HOLD_QUEUE* q = &pAd->pP2pCtrll->TxSwNoAMgmtQueue;
    NdisAcquireSpinLock(&q->Lock);
    // The whole chain is taken off under the queue's lock and worked through afterwards, so this
    // function never holds the queue lock and the ring lock together. Frames held from now on
    // start a new chain and are not touched.
    MGMT_RING_SLOT* pChain = q->Head;
    q->Head = nullptr;
    q->Tail = nullptr;
    q->Number = 0;
    NdisReleaseSpinLock(&q->Lock);
    while (MGMT_RING_SLOT* pSlot = pChain) {
        pChain = pSlot->pNext;
        PUCHAR pFrame = nullptr;
        if (pAd->pHifCfg != nullptr) NdisAcquireSpinLock(&pAd->pHifCfg->MgmtRingLock);
        pSlot->pNext = nullptr;
        pFrame = pSlot->pBuffer;
        pSlot->pBuffer = nullptr;
        pSlot->Length = 0;
        pSlot->Valid = 0;
        if (pAd->pHifCfg != nullptr) NdisReleaseSpinLock(&pAd->pHifCfg->MgmtRingLock);
        if (pFrame != nullptr) PlatformFreeMemory(pFrame, MGMT_FRAME_BUFFER_SIZE);
    }
}

}  // namespace

// Sends a Disassociation from the port's BSSID to pAddr with the reason code. FALSE when no MLME frame
// buffer was available (nothing sent).
BOOLEAN ApSendDisassocFrame(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr, USHORT Reason) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "[%s %d] Send DISASSOC  Reason = %d frame  TO %x %x %x %x %x %x \n",
             __func__, __LINE__, Reason, pAddr[0], pAddr[1], pAddr[2], pAddr[3], pAddr[4], pAddr[5]);
    // Only NDIS_STATUS_RESOURCES becomes FALSE. Any other status comes back as TRUE, so TRUE does
    // not prove that the peer got the frame.
    return ApSendReasonFrame(pAd, pPort, AP_SUBTYPE_DISASSOC, pAddr, Reason) != NDIS_STATUS_RESOURCES ? TRUE : FALSE;
}

void MacTableResetRxSeq(PMAC_TAB_ENTRY pEntry) {
    PlatformZeroMemory(pEntry->RxSeqTable, sizeof(pEntry->RxSeqTable));
    PlatformZeroMemory(pEntry->RxSeqTail, sizeof(pEntry->RxSeqTail));
    // Zero is a valid 802.11 sequence number and so a poor mark for an empty record; after the
    // clearing, the records of every queue and TID are set to 0xFFFF instead.
    for (ULONG q = 0; q < kRxSeqQueues; ++q) {
        for (ULONG t = 0; t < NUM_OF_TID; ++t) pEntry->RxSeqTable[q][t] = 0xFFFF;
    }
}

// The role decides where MacTableInsertEntryWithRole gets the entry: ROLE_WLANIDX_AP reuses the
// port's peer-AP entry, every other role takes one from the pool. Returning ROLE_WLANIDX_AP for a
// port that serves clients would make each new client overwrite the last.
USHORT GetWlanRoleType(PPORT pPort) {
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s:%d Error. pPort is NULL\n", __func__, __LINE__);
        return ROLE_WLANIDX_UNKNOW;
    }
    switch (pPort->PortType) {
        case PORT_TYPE_EXT_STA:
            // A group owner on the station port takes its clients as new entries: the port's single peer-AP
            // entry is not theirs to reuse.
            return (pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON) != 0 ||
                           (pPort->pAd != nullptr && pPort->pAd->OpMode == OPMODE_AP) ||
                           pPort->PortSubtype == PORTSUBTYPE_P2PGO
                       ? ROLE_WLANIDX_CLIENT
                       : ROLE_WLANIDX_AP;
        case PORT_TYPE_P2P_CLIENT:
            return ROLE_WLANIDX_P2P_GO;
        case PORT_TYPE_P2P_DEVICE:
            return ROLE_WLANIDX_P2P_DEV;
        case PORT_TYPE_P2P_GO:
        case PORT_TYPE_EXT_AP:
            return ROLE_WLANIDX_CLIENT;
        default:
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP,
                     "%s at Line(%d), the WlanIdxRole = ROLE_WLANIDX_UNKNOW !!!!!!!!!!!!!!\n", __func__, __LINE__);
            return ROLE_WLANIDX_UNKNOW;
    }
}

// Keeps the entry's identity (wcid, Next and role) and gives start values to what the next peer
// must not inherit. With ClearAll false the fields not named here, such as the address and the HT
// capability bytes, keep their old contents. The peer address is left to the caller, and so is a
// new role, because the old one is put back.
void MacTableInitEntry(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, BOOLEAN ClearAll) {
    if (pAd == nullptr || pPort == nullptr || pEntry == nullptr) return;
    const UCHAR wcid = pEntry->wcid;
    PMAC_TAB_ENTRY pNext = pEntry->Next;
    const USHORT role = pEntry->WlanIdxRole;
    if (ClearAll && wcid < MAX_LEN_OF_MAC_TABLE) ZeroKeepingTimer(pEntry);
    pEntry->wcid = wcid;
    pEntry->Aid = wcid;
    // Next must survive the zeroing: an entry reset in place is still linked, and a null link
    // would cut off every entry behind it.
    pEntry->Next = pNext;
    pEntry->WlanIdxRole = role;
    pEntry->ValidAsCLI = 1;
    pEntry->ValidAsWDS = 0;
    pEntry->pAd = pAd;
    pEntry->pPort = pPort;
    pEntry->bMicFailureReported = 0;
    pEntry->RSNIE_Len = 0;
    PlatformZeroMemory(pEntry->AuthBlock.R_Counter, sizeof(pEntry->AuthBlock.R_Counter));
    pEntry->AuthMode = pPort->PortCfg.AuthMode;
    pEntry->WepStatus = pPort->PortCfg.WepStatus;
    MacTableResetRxSeq(pEntry);
    // The next peer of this WLAN index starts its packet numbers anew: none of the last one's may hold.
    RecvRestartReplayCounters(pAd, wcid);
    // Starts at 0 for authentication modes below 3 and for kAuthVendor, and at 3 for the rest; a
    // mode of 4, for example, gives 3. AuthMode must therefore be copied from the port before this
    // line.
    pEntry->WpaState = (pEntry->AuthMode < kAuthWpa || pEntry->AuthMode == kAuthVendor) ? 0 : 3;
    pEntry->GroupKeyDone = 0;
    pEntry->HandshakePending = 0;
    pEntry->PairwiseKey.CipherAlg = CIPHER_NONE;
    pEntry->PairwiseKey.KeyLen = 0;
    pEntry->PortSecured = WPA_802_1X_PORT_NOT_SECURED;
    pEntry->Sst = SST_NOT_AUTH;
    pEntry->AuthState = 0;
    pEntry->CapabilityInfo = 0;
    pEntry->Psm = PWR_ACTIVE;
    pEntry->MaxSupportedRate = 3;
    pEntry->CurrTxRate = 3;
    pEntry->PsQueueIdleCount = 0;
    pEntry->NoDataIdleCount = 0;
    const UCHAR* mcs = &pEntry->HtCapability[3];
    const UCHAR streams = pPort->CommonCfg.TxStream;
    // From byte 3 on, the HT capability holds the MCS set, one byte per spatial stream for the
    // first streams, so 0xFF in both mcs[0] and mcs[1] means a peer with at least two streams.
    // With TxStream 2 the third byte does not matter; with 3, FF FF 00 gives 2 but FF FF FF gives
    // 1. After ClearAll the bytes are zero and the result is 1.
    pEntry->StreamMode = (mcs[0] == 0xFF && mcs[1] == 0xFF && streams >= 2 && (streams == 2 || mcs[2] == 0)) ? 2 : 1;
    pEntry->RaDefault[0] = 255;
    pEntry->RaDefault[1] = 0;
    pEntry->RaDefault[2] = 1;
    // This only forgets the links; units still queued would never be completed. Whoever resets a
    // live entry has to empty its queues first, as MacTableDeleteAndResetEntry does.
    PlatformZeroMemory(&pEntry->PsQueue, sizeof(pEntry->PsQueue));
    PlatformZeroMemory(pEntry->Uapsd.UAPSDQueue, sizeof(pEntry->Uapsd.UAPSDQueue));
    pEntry->Uapsd.bAPSDFlagSPStart = 0;
    pEntry->Uapsd.UAPSDTxNum = 0;
    pEntry->Uapsd.MaxSPLength = 0;
    // Zero would name queue set 0, so a cleared entry needs the explicit value for no set.
    pEntry->Uapsd.UAPSDQAid = UAPSD_QAID_NONE;
}

PMAC_TAB_ENTRY MacTableInsertEntry(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr, BOOLEAN ClearAll) {
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s:%d Error. pPort is NULL\n", __func__, __LINE__);
        return nullptr;
    }
    return MacTableInsertEntryWithRole(pAd, pPort, pAddr, ClearAll, GetWlanRoleType(pPort));
}

// Finding, initialising and linking the entry happen under one hold of the write lock, so a walk
// under the lock never meets a half-built entry. The list is not searched for pAddr: outside the
// peer-AP reuse, inserting an address the port already holds takes a second entry, so a caller
// that may repeat an address has to look it up first.
PMAC_TAB_ENTRY MacTableInsertEntryWithRole(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr, BOOLEAN ClearAll,
                                           USHORT Role) {
    if (pPort == nullptr || pAd == nullptr || pAddr == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s:%d Error. pPort is NULL\n", __func__, __LINE__);
        return nullptr;
    }
    MAC_TAB_POOL* pPool = &pAd->MacTabPool;
    PLATFORM_RW_LOCK_STATE lockState;
    PlatformAcquireWriteLock(&pPool->MacTabLock, &lockState);
    const USHORT role = Role;
    PMAC_TAB_ENTRY pEntry = nullptr;
    bool fromPool = false;
    if (role == ROLE_WLANIDX_AP) pEntry = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
    if (pEntry == nullptr) {
        pEntry = pPool->FreeList.Head;
        if (pEntry != nullptr) {
            pPool->FreeList.Head = pEntry->Next;
            if (pPool->FreeList.Head == nullptr) pPool->FreeList.Tail = nullptr;
            --pPool->FreeList.Number;
            pEntry->Next = nullptr;
            fromPool = true;
        }
    }
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s pEntry = NULL at Line(%d)\n", __func__, __LINE__);
        PlatformReleaseRWLock(&pPool->MacTabLock, &lockState);
        return nullptr;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "%s at Line(%d) get Entry with wcid = %d, wlanRole = %d \n",
             __func__, __LINE__, pEntry->wcid, role);
    MacTableInitEntry(pAd, pPort, pEntry, ClearAll);
    PlatformMoveMemory(pEntry->Addr, pAddr, MAC_ADDR_LEN);
    // Size counts inserted peers, while MacTabList.Number also counts the two reserved entries.
    // The first client on a freshly set up access-point port takes Number from 2 to 3 and raises
    // Size by one; reusing the peer-AP entry raises Size alone.
    ++pPort->MacTab.Size;
    // Has to come after MacTableInitEntry, which puts the entry's former role back; a pool entry
    // may still carry that of its last peer.
    pEntry->WlanIdxRole = role;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "[%s %d] RoleType = %d,wcid = %d, WlanIdxRole = %d \n", __func__,
             __LINE__, role, pEntry->wcid, pEntry->WlanIdxRole);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "MacTableInsertEntry aid =%d \n", pEntry->Aid);
    // A reused peer-AP entry is already in the list. Appending it again would clear its Next,
    // losing the entries behind it, and as the tail it would end up pointing to itself.
    if (fromPool) {
        MAC_TAB_LIST* pList = &pPort->MacTab.MacTabList;
        pEntry->Next = nullptr;
        if (pList->Tail == nullptr) {
            pList->Head = pEntry;
        } else {
            pList->Tail->Next = pEntry;
        }
        pList->Tail = pEntry;
        ++pList->Number;
    }
    DumpMacTable(pPort);
    PlatformReleaseRWLock(&pPool->MacTabLock, &lockState);
    return pEntry;
}

// A WCID that the port holds with another address changes no entry yet still returns TRUE; FALSE
// means bad arguments or no such WCID. The write lock is taken in here, so it must be called
// without it, which is why the reset and ageing walks collect references first.
BOOLEAN MacTableDeleteAndResetEntry(PADAPTER pAd, PPORT pPort, UCHAR Wcid, const UCHAR* pAddr, BOOLEAN ReturnToPool) {
    if (pAd == nullptr || pPort == nullptr || pAddr == nullptr || Wcid >= MAX_LEN_OF_MAC_TABLE) return FALSE;
    MAC_TAB_POOL* pPool = &pAd->MacTabPool;
    PLATFORM_RW_LOCK_STATE lockState;
    PlatformAcquireWriteLock(&pPool->MacTabLock, &lockState);
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, Wcid);
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s(), Line:%d, Mac Entry is NULL  Wcid = %d\n", __func__, __LINE__,
                 Wcid);
        PlatformReleaseRWLock(&pPool->MacTabLock, &lockState);
        return FALSE;
    }
    bool resetWtbl = false;
    if (PlatformEqualMemory(pEntry->Addr, pAddr, MAC_ADDR_LEN)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "MacTableDeleteEntry1 Aid= 0x%x \n", pEntry->Aid);
        resetWtbl = true;
        // Everything that hangs on the entry is torn down while its flags, queue and set id are
        // still there; the reset in place below would wipe them.
        BATableTearRECEntry(pAd, pPort, 0, Wcid, TRUE);
        BATableTearORIEntry(pAd, pPort, 0, Wcid, TRUE, TRUE);
        CleanupPsQueueLocked(pAd, &pEntry->PsQueue);
        ReleaseUapsdSet(pAd, pEntry, 0);
        if (!ReturnToPool) MacTableInitEntry(pAd, pPort, pEntry, TRUE);
        if (pPort->MacTab.Size == 0) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "MacTableDeleteAndResetEntry1 MacTab.Size = 0\n");
        } else {
            --pPort->MacTab.Size;
        }
        MacTableResetRxSeq(pEntry);
        RecvRestartReplayCounters(pAd, Wcid);
        if (ReturnToPool) MlmeSyncRemoveMacTab(pPort, pEntry);
        DumpMacTable(pPort);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "MacTableDeleteAndResetEntry1 - Total= %d\n",
                 pPort->MacTab.Size);
    }
    PlatformReleaseRWLock(&pPool->MacTabLock, &lockState);
    // Queued after the lock is released, and only when the address matched, so a different peer's
    // WTBL entry on this WCID is not cleared.
    if (resetWtbl) KXEnqueueInternalCmd(pAd, pPort, KX_CMD_RESET_WTBL, &Wcid, 1);
    if (pPort->MacTab.Size == 0) KXEnqueueInternalCmd(pAd, pPort, KX_CMD_UPDATE_PROTECT, nullptr, 0);
    return TRUE;
}

// The lock covers the search, not the use of the result. A later delete can return the entry to
// the pool and an insert give it to another peer, so the pointer should not be kept across such
// calls.
PMAC_TAB_ENTRY MacTableLookup(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr) {
    if (pAd == nullptr || pPort == nullptr || pAddr == nullptr) return nullptr;
    PLATFORM_RW_LOCK_STATE lockState;
    PlatformAcquireReadLock(&pAd->MacTabPool.MacTabLock, &lockState);
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByAddr(pPort, pAddr);
    PlatformReleaseRWLock(&pAd->MacTabPool.MacTabLock, &lockState);
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "%s(), Line:%d, MAC = %x %x %x %x %x %x Mac Entry is NULL\n",
                 __func__, __LINE__, pAddr[0], pAddr[1], pAddr[2], pAddr[3], pAddr[4], pAddr[5]);
    }
    return pEntry;
}

// Works in three steps: a walk under the write lock notifies associated stations and notes those
// to remove in refs, then each noted one is deleted after the lock is released, and a second walk
// blanks what is still linked. The deletion cannot run inside the first walk, because it takes the
// same lock and relinks the list being followed.
void MacTableReset(PADAPTER pAd, ULONG PortNumber) {
    if (pAd == nullptr) return;
    PPORT pPort = PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[PortNumber] : nullptr;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "[%s %d]=======> PortNum=%d \n", __func__, __LINE__, PortNumber);
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s:%d Error. pPort is NULL\n", __func__, __LINE__);
        return;
    }
    MAC_TAB_POOL* pPool = &pAd->MacTabPool;
    STATION_REF refs[MAX_LEN_OF_MAC_TABLE];
    ULONG count = 0;
    PLATFORM_RW_LOCK_STATE lockState;
    PlatformAcquireWriteLock(&pPool->MacTabLock, &lockState);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "McastPsQueue.Number %d...\n", pPort->MacTab.McastPsQueue.Number);
    CleanupPsQueueLocked(pAd, &pPort->MacTab.McastPsQueue);
    PlatformZeroMemory(&pPort->MacTab.McastPsQueue, sizeof(pPort->MacTab.McastPsQueue));
    DrainAbsenceQueue(pAd);

    // On access-point ports, and on those IsConcurrentClient picks out, the role-0 and role-1
    // entries are passed over. On any other port the peer-AP entry can be the joined peer itself,
    // so it goes through the disconnect.
    const bool skipReserved = IsApPort(pPort) || IsConcurrentClient(pAd, pPort);
    const bool onApChannel =
        pPort->Channel == pPort->SoftAP.ApChannel || pPort->CentralChannel == pPort->SoftAP.ApCentralChannel;
    for (PMAC_TAB_ENTRY pEntry = pPort->MacTab.MacTabList.Head; pEntry != nullptr; pEntry = pEntry->Next) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[%s %d]pNextEntry != NULL,pEntry->WlanIdxRole=%d,pEntry->wcid=%d\n",
                 __func__, __LINE__, pEntry->WlanIdxRole, pEntry->wcid);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "pPort PortNum = %d, pEntry %d  pEntry->Next %d \n",
                 pPort->PortNumber, pEntry->wcid, MacTabTraceRef(pEntry->Next));
        CleanupPsQueueLocked(pAd, &pEntry->PsQueue);
        if (skipReserved && (pEntry->WlanIdxRole == ROLE_WLANIDX_BSSID || pEntry->WlanIdxRole == ROLE_WLANIDX_AP)) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[%s %d]continue;\n", __func__, __LINE__);
            continue;
        }
        if (pPort->PortSubtype == PORTSUBTYPE_P2PGO) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[%s %d]PORTSUBTYPE_P2PGO\n", __func__, __LINE__);
            if (pEntry->ValidAsCLI == 0) continue;
            const ULONG st = pEntry->P2pInfo.P2pClientState;
            if (!(st == 0 || st == 29 || st == 32 || st == 33 || st == 35 || st == 36)) {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
                         "%s %d pPort->MacTab.Content[i].P2pInfo.P2pClientState = %d", __func__, __LINE__, st);
                continue;
            }
        }
        if (pEntry->ValidAsCLI != 1) continue;
        BOOLEAN cancelled = FALSE;
        PlatformCancelTimer(&pEntry->RetryTimer, &cancelled);
        if (pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP || pPort->PortSubtype == PORTSUBTYPE_OS_AP ||
            pPort->PortSubtype == PORTSUBTYPE_P2PGO) {
            CleanupPsQueueLocked(pAd, &pEntry->PsQueue);
            ReleaseUapsdSet(pAd, pEntry, 1);
        }
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, " %dth PsQueue.Number %d...\n", pEntry->wcid,
                 pEntry->PsQueue.Number);
        // Cleared under the lock, so an ageing pass that runs before the deletion below passes
        // over the station.
        pEntry->ValidAsCLI = 0;
        if (pPort->MacTab.Size == 0) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, " mac table size 0\n");
        } else {
            --pPort->MacTab.Size;
        }
        const bool conGo = IS_P2P_CON_GO(pAd, pPort);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[%s %d]pEntry->Sst=%d,!IS_P2P_CON_GO(pAd, pPort)=%d\n", __func__,
                 __LINE__, pEntry->Sst, !conGo);
        // Only an associated peer has an association to end. A group owner running beside a
        // station link skips both the indication and the frame, so its stations are removed
        // without notice.
        if (pEntry->Sst == SST_ASSOC && !conGo) {
            APPlatformIndicateDisassociationStatus(pAd, pPort, pEntry->Addr, kDisassocByOwnSide, 0);
            // Without a frame buffer the station is still removed, only without its Disassociation.
            if (onApChannel && !ApSendDisassocFrame(pAd, pPort, pEntry->Addr, kReasonResetDisassoc)) {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "%s: no frame buffer, Disassociation not sent\n", __func__);
            }
        }
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[%s %d]Remove MacTab\n", __func__, __LINE__);
        AppendRef(refs, &count, pEntry);
    }
    PlatformReleaseRWLock(&pPool->MacTabLock, &lockState);

    for (ULONG i = 0; i < count; ++i) MacTableDeleteAndResetEntry(pAd, pPort, refs[i].Wcid, refs[i].Addr, TRUE);

    PlatformAcquireWriteLock(&pPool->MacTabLock, &lockState);
    for (PMAC_TAB_ENTRY pEntry = pPort->MacTab.MacTabList.Head; pEntry != nullptr; pEntry = pEntry->Next) {
        const UCHAR wcid = pEntry->wcid;
        const USHORT role = pEntry->WlanIdxRole;
        PMAC_TAB_ENTRY pNext = pEntry->Next;
        // Blanks the address among the rest, which is what makes MlmeCheckConnectionNumber stop
        // counting the port. The zeroing also wipes the link and the identity, so they are read
        // before and written back after; without the saved Next the loop would end at the first
        // entry.
        if (wcid < MAX_LEN_OF_MAC_TABLE) ZeroKeepingTimer(pEntry);
        pEntry->wcid = wcid;
        pEntry->Aid = wcid;
        pEntry->WlanIdxRole = role;
        pEntry->pPort = pPort;
        pEntry->pAd = pAd;
        pEntry->Next = pNext;
    }
    PlatformReleaseRWLock(&pPool->MacTabLock, &lockState);
    if (pPort->MacTab.Size == 0) pPort->CommonCfg.AddHtInfo2.OperaionMode = 0;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "[%s %d]<======= \n", __func__, __LINE__);
}

// The counters below count passes, so AgeoutTime and kAssocDeadline are seconds only while this
// runs once a second. The walk rebuilds the fAnyStation flags from zero and collects the stations
// to drop.
void MacTableMaintenance(PADAPTER pAd, PPORT pPort) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[%s %d] =====>\n", __func__, __LINE__);
    if (pAd == nullptr || pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s: Error pPort is NULL\n", __func__);
        return;
    }
    MAC_TAB* pTab = &pPort->MacTab;
    // Starts at this port's own A-MPDU factor and can only go down during the walk, so the limit
    // written at the end suits the weakest receiver.
    UCHAR minFactor = pPort->CommonCfg.HtCapability.AmpduParm & HT_AMPDU_FACTOR_MASK;
    pTab->fAnyStationInPsm = 0;
    pTab->fAnyStationIsLegacy = 0;
    pTab->fAnyStationNonGF = 0;
    pTab->fAnyStation20Only = 0;
    pTab->fAnyStationAtherosProtect = 0;
    pTab->fAnyStationTxBa = 0;
    UCHAR intelSeen = 0;
    bool protect = false;
    STATION_REF aged[MAX_LEN_OF_MAC_TABLE];
    ULONG agedCount = 0;
    STATION_REF removed[MAX_LEN_OF_MAC_TABLE];
    ULONG removedCount = 0;
    const bool p2pSuspended = pAd->pP2pCtrll != nullptr && (pAd->pP2pCtrll->P2pMsFlags & kP2pSuspendAgeing) != 0;
    const bool bUapsdGo =
        pAd->UAPSD.UapsdEnable[0] != 0 && pAd->UAPSD.UapsdEnable[1] != 0 && pPort->PortSubtype == PORTSUBTYPE_P2PGO;

    // The walk holds the read lock, so that no insert or delete relinks the list under it; the frames,
    // indications, protection update and deletions it decides on are made after the lock is released.
    PLATFORM_RW_LOCK_STATE lockState;
    PlatformAcquireReadLock(&pAd->MacTabPool.MacTabLock, &lockState);
    for (PMAC_TAB_ENTRY pEntry = pTab->MacTabList.Head; pEntry != nullptr; pEntry = pEntry->Next) {
        if (pEntry->ValidAsCLI == 0 || p2pSuspended) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[%s %d] pEntry->ValidAsCLI == FALSE (continue)\n", __func__,
                     __LINE__);
            continue;
        }
        if (pEntry->bIntel4965 == 1) intelSeen = 1;
        ++pEntry->NoDataIdleCount;
        if (pEntry->TXBAbitmap != 0) pTab->fAnyStationTxBa = 1;
        // The count was raised just above, so a station that never associates stays for counts 1
        // to 4 and is dropped at 5. An associated station never reaches the other branch, however
        // long it is silent.
        if (pEntry->Sst == SST_ASSOC || pEntry->NoDataIdleCount < kAssocDeadline) {
            if (pEntry->Psm == PWR_SAVE) pTab->fAnyStationInPsm = 1;
            const ULONG mode = READ_PHY_CFG_MODE(pAd, &pEntry->TxPhyCfg);
            if (READ_PHY_CFG_BW(pAd, &pEntry->TxPhyCfg) == BW_20) pTab->fAnyStation20Only = 1;
            if (mode != MODE_HTGREENFIELD) pTab->fAnyStationNonGF = 1;
            if (mode == MODE_CCK || mode == MODE_OFDM) pTab->fAnyStationIsLegacy = 1;
            if (pEntry->MaxRAmpduFactor < minFactor) minFactor = pEntry->MaxRAmpduFactor;
            if (pEntry->bAtherosProtect) {
                pTab->fAnyStationAtherosProtect = 1;
                if (!pPort->SoftAP.bProtectionOverride) protect = true;
            }
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[%s %d] AgeoutTime=%d, NoDataIdleCount=%d\n", __func__,
                     __LINE__, pPort->SoftAP.AgeoutTime, pEntry->NoDataIdleCount);
            // Only an associated station is aged out (indicated, disassociated); one that never associated
            // is dropped silently by the five-pass rule below.
            if (pEntry->Sst == SST_ASSOC && pPort->SoftAP.AgeoutTime != 0 &&
                pEntry->NoDataIdleCount >= pPort->SoftAP.AgeoutTime) {
                const UCHAR* a = pEntry->Addr;
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
                         "%s(%d)   ageout %02x:%02x:%02x:%02x:%02x:%02x after %d-sec silence\n", __func__, __LINE__,
                         a[0], a[1], a[2], a[3], a[4], a[5], pPort->SoftAP.AgeoutTime);
                // An AgeoutTime of 0 turns this off. With a value of 300, the pass that brings the
                // idle count to 300 ages the station out.
                AppendRef(aged, &agedCount, pEntry);
                pEntry->NoDataIdleCount = 0;
            } else {
                if (pEntry->PsQueue.Number != 0) {
                    // Buffered frames survive two passes and are dropped on the third: the count
                    // goes 1, 2, 3, and only 3 is above 2. A pass that finds the queue empty
                    // starts the count over.
                    if (++pEntry->PsQueueIdleCount > 2) {
                        CleanupPsQueueLocked(pAd, &pEntry->PsQueue);
                        pEntry->PsQueueIdleCount = 0;
                    }
                } else {
                    pEntry->PsQueueIdleCount = 0;
                }
                if (bUapsdGo) ApUapsdQueueMaintenance(pAd, pEntry);
            }
        } else {
            const UCHAR* a = pEntry->Addr;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
                     "%02x:%02x:%02x:%02x:%02x:%02x fail to complete ASSOC in %d sec\n", a[0], a[1], a[2], a[3], a[4],
                     a[5], kAssocDeadline);
            AppendRef(removed, &removedCount, pEntry);
            pEntry->NoDataIdleCount = 0;
        }
    }
    PlatformReleaseRWLock(&pAd->MacTabPool.MacTabLock, &lockState);

    if (protect) AsicUpdateProtect(pAd, 8, 60, 0, pTab->fAnyStationNonGF);
    for (ULONG i = 0; i < agedCount; ++i) {
        ApLogEvent(pAd, aged[i].Addr, kEventAgeout);
        // The reason passed is 0x20000 + 8 = 0x20008. The indication and the frame come before the
        // deletion loops below, while the station's entry is normally still in place.
        APPlatformIndicateDisassociationStatus(pAd, pPort, aged[i].Addr, kReasonBase + 8, 0);
        // Without a frame buffer the station is still deleted, only without its Disassociation.
        ApSendDisassocFrame(pAd, pPort, aged[i].Addr, kReasonAgeout);
    }
    for (ULONG i = 0; i < removedCount; ++i) {
        MacTableDeleteAndResetEntry(pAd, pPort, removed[i].Wcid, removed[i].Addr, TRUE);
    }
    for (ULONG i = 0; i < agedCount; ++i) MacTableDeleteAndResetEntry(pAd, pPort, aged[i].Wcid, aged[i].Addr, TRUE);

    pPort->SoftAP.TxDescLimit = (pAd->MACVersion >= 0x55100000 && pAd->MACVersion <= 0x5510FFFF) ? 7 : 14;
    // The factor lands in bits 12 and 13: a minFactor of 1 gives 0x1000 | 0xE0FFF = 0xE1FFF, and 3
    // gives 0xE3FFF. Comparing with LastMaxLenCfg saves the register write on passes where nothing
    // changed.
    const ULONG value = (static_cast<ULONG>(minFactor & 3) << 12) | 0xE0FFF;
    if (value != pPort->SoftAP.LastMaxLenCfg) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "Write 0x%x to MAC register MAX_LEN_CFG (offset: 0x%x)\n", value,
                 MAX_LEN_CFG);
        MacIoWrite32(pAd, MAX_LEN_CFG, value);
        pPort->SoftAP.LastMaxLenCfg = value;
    }
    pPort->SoftAP.bIntelClient = intelSeen;
    if (pTab->McastPsQueue.Number != 0) {
        // The first pass that finds group frames waiting raises the age to 1; the next one raises
        // it to 2 and empties the queue. An empty queue resets the age, so frames that come later
        // get their full time.
        if (++pTab->McastPsQueueAge > 1) {
            CleanupPsQueueLocked(pAd, &pTab->McastPsQueue);
            pTab->McastPsQueueAge = 0;
        }
    } else {
        pTab->McastPsQueueAge = 0;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[%s %d] <=====\n", __func__, __LINE__);
}
