// The block-ack session table of a port: opening, freeing and tearing down originator and recipient
// sessions, and the reordering buffer a recipient session owns.
#include "driver/linkext/ba_table.h"

#include "driver/chip/wtbl_ba_rate.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace.h"

namespace {

// Used here only for the register address that RequestRxWcidBit traces. Each WCID takes 8 bytes
// from this base, so WCID 2 is traced as 0x1814.
constexpr ULONG kAsicWcidRegBase = 0x1804;

// Takes bits 17 and 18 out of BACapability. A value of 0x40000 shifted right by 17 gives 2, which
// is BA_POLICY_NOT_USED and makes BATableInsertEntry open nothing.
ULONG BaPolicy(const PORT* pPort) {
    return (pPort->CommonCfg.BACapability >> BA_CAP_POLICY_SHIFT) & BA_CAP_POLICY_MASK;
}

// The callers pass their own __func__ and __LINE__, so the trace names the place where the peer
// lookup failed and not this helper.
void TraceNoEntry(const char* fn, int line, UCHAR Wcid) {
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "%s(), Line:%d, Mac Entry is NULL  Wcid = %d\n", fn, line, Wcid);
}

// The per-WCID receive register request of a new recipient session. BATabLock is held, so it always goes
// as an internal command.
void RequestRxWcidBit(PADAPTER pAd, PPORT pPort, UCHAR Wcid, UCHAR TID, const UCHAR* pAddr) {
    // The layout is the WCID at byte 0, the TID mask at 4, an all-ones word at 8 and the peer
    // address at 12. The address ends at byte 17, so the last two bytes keep the zero of the
    // initialiser.
    UCHAR payload[20] = {};
    const ULONG wcid = Wcid;
    // The TID bits sit in the upper half of the word: TID 3 gives 0x80000, which is bit 19, the
    // number the trace prints as 16 + TID.
    const ULONG mask = 0x10000u << TID;
    const ULONG second = 0xFFFFFFFFu;
    PlatformMoveMemory(&payload[0], &wcid, 4);
    PlatformMoveMemory(&payload[4], &mask, 4);
    PlatformMoveMemory(&payload[8], &second, 4);
    PlatformMoveMemory(&payload[12], pAddr, MAC_ADDR_LEN);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "BATableInsertEntry: register 0x%x bit %u of wcid %u\n",
             kAsicWcidRegBase + 8 * Wcid, 16 + TID, Wcid);
    KXEnqueueInternalCmd(pAd, pPort, KX_CMD_SET_ASIC_WCID, payload, sizeof(payload));
}

// TRUE when a session was opened and the chip is to be told (after every lock is released).
bool InsertRecipient(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, UCHAR Wcid, USHORT TimeOut, USHORT StartSeq,
                     UCHAR TID, UCHAR BAWinSize) {
    BA_TABLE* pTab = &pPort->BATable;
    // Slot 0 is not handed out, so seven sessions already fill the table. With a count of 7 this
    // test still passes, and the slot search under the lock is what refuses the eighth session.
    if (pTab->numAsRecipient >= MAX_LEN_OF_BA_REC_TABLE) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_LINK, "BATableInsertEntry: recipient table full (%u)\n",
                 pTab->numAsRecipient);
        return false;
    }
    // Index 0 stands for no session on this TID, which is why slot 0 must stay unused. A nonzero
    // index ends the call whatever state its slot is in; only the trace depends on the state.
    UCHAR idx = pEntry->BARecWcidArray[TID];
    if (idx != 0) {
        if (idx < MAX_LEN_OF_BA_REC_TABLE && pTab->BARecEntry[idx].REC_BA_Status == Recipient_Active) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_LINK, "BATableInsert - already exists. Aid=%d, BAIdx=%d\n", Wcid,
                     idx);
        }
        return false;
    }
    NdisAcquireSpinLock(&pTab->BATabLock);
    // The slot, the count and the reordering buffer are chosen under the lock, so that two inserts never
    // take one slot or one buffer.
    for (UCHAR i = 1; i < MAX_LEN_OF_BA_REC_TABLE; ++i) {
        // idx is still 0 when the search starts, because any other value has returned above. It
        // therefore stays 0 when none of slots 1 to 7 is free.
        if (pTab->BARecEntry[i].REC_BA_Status == Recipient_Free) {
            idx = i;
            break;
        }
    }
    // The count is one past the last valid index, so it serves as the mark for no buffer found.
    ULONG buf = BA_REORDER_BUFFER_COUNT;
    for (ULONG b = 0; b < BA_REORDER_BUFFER_COUNT; ++b) {
        if (pAd->BAReorderBuffer[b].InUse == 0) {
            buf = b;
            break;
        }
    }
    // The peer's index is read again because the first test ran without BATabLock: another insert
    // for the same peer and TID may have filled it in between. Without this second test one TID
    // could hold two slots, with only the later one named in the array.
    if (idx == 0 || buf == BA_REORDER_BUFFER_COUNT || pEntry->BARecWcidArray[TID] != 0) {
        // No slot, or every reordering buffer is owned by a session of some port: the session is refused
        // (the ADDBA answer declines it) rather than sharing another session's buffer.
        NdisReleaseSpinLock(&pTab->BATabLock);
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_LINK, "BATableInsertEntry: no free recipient slot or buffer (%u, %u)\n",
                 idx, buf);
        return false;
    }
    BA_REC_ENTRY* pBA = &pTab->BARecEntry[idx];
    // The table and the buffers are unchanged up to here, so the refusals above have nothing to
    // undo. From here nothing can fail until the lock is released.
    ++pTab->numAsRecipient;
    pAd->BAReorderBuffer[buf].InUse = 1;
    pAd->BAReorderBuffer[buf].OwnerRecIdx = idx;
    pBA->ReorderBufIdx = static_cast<UCHAR>(buf);
    pBA->Wcid = Wcid;
    pBA->BAWinSize = BAWinSize;
    // CurIndIdx and LastIndSeq form a pair, since the first names the slot of the frame that
    // follows the second. Change one only together with the other.
    pBA->CurIndIdx = 0;
    pBA->NumOfRxPkt = 0;
    pBA->pAdapter = pAd;
    pBA->TID = TID;
    pBA->TimeOutValue = TimeOut;
    pBA->REC_BA_Status = Recipient_Active;
    pBA->LastIndSeq = StartSeq;
    pBA->LastRcvSeqAtCheck = StartSeq;
    // The index and the bitmap bit describe the same session and are changed together under
    // BATabLock; BATableDeleteRECEntry clears both. TID 5, for example, sets bit 0x20.
    pEntry->BARecWcidArray[TID] = idx;
    pEntry->RXBAbitmap = static_cast<USHORT>(pEntry->RXBAbitmap | (1u << TID));
    RequestRxWcidBit(pAd, pPort, Wcid, TID, pEntry->Addr);
    NdisReleaseSpinLock(&pTab->BATabLock);
    return true;
}

// Claims a slot for a session in which the port sends, and leaves it in the state the caller
// names. It sends nothing and does not touch the chip. A TID that already has an index keeps its
// slot unchanged, also when that slot is parked.
void InsertOriginator(PPORT pPort, PADAPTER pAd, PMAC_TAB_ENTRY pEntry, UCHAR Wcid, UCHAR TID, UCHAR BAWinSize,
                      UCHAR OriStatus) {
    BA_TABLE* pTab = &pPort->BATable;
    if (pTab->numAsOriginator >= MAX_LEN_OF_BA_ORI_TABLE) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_LINK, "BATableInsertEntry: originator table full (%u)\n",
                 pTab->numAsOriginator);
        return;
    }
    UCHAR idx = pEntry->BAOriWcidArray[TID];
    if (idx != 0) {
        if (idx < MAX_LEN_OF_BA_ORI_TABLE) {
            const ULONG st = pTab->BAOriEntry[idx].ORI_BA_Status;
            if (st == Originator_WaitRes) {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "BATableInsert handshake in progress\n");
            } else if (st == Originator_Established) {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_LINK, "BATableInsert - already exists. Aid=%d, BAIdx=%d\n", Wcid,
                         idx);
            }
        }
        return;
    }
    NdisAcquireSpinLock(&pTab->BATabLock);
    for (UCHAR i = 1; i < MAX_LEN_OF_BA_ORI_TABLE; ++i) {
        const ULONG st = pTab->BAOriEntry[i].ORI_BA_Status;
        // A parked slot only holds a place, so a request that is about to negotiate
        // (Originator_WaitRes) may take it over. A request that itself only parks must find a free
        // slot; otherwise parked peers would push each other out.
        if (st == Originator_Free || (st == Originator_Parked && OriStatus == Originator_WaitRes)) {
            idx = i;
            break;
        }
    }
    // As for recipients, the index is tested again under the lock, because two inserts for one TID
    // can both pass the unlocked test above.
    if (idx == 0 || pEntry->BAOriWcidArray[TID] != 0) {
        NdisReleaseSpinLock(&pTab->BATabLock);
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_LINK, "BATableInsertEntry: no free originator slot\n");
        return;
    }
    BA_ORI_ENTRY* pBA = &pTab->BAOriEntry[idx];
    // A parked slot taken over from another peer or TID stops naming that one.
    if (pBA->ORI_BA_Status == Originator_Parked) {
        PMAC_TAB_ENTRY pOld = MacTabFindEntryByWcid(pPort, pBA->Wcid);
        // The old peer's index is cleared only if it still names this slot. Left in place, it
        // would point at another peer's session; cleared without the test, it could wipe out an
        // index that has since moved to a different slot.
        if (pOld != nullptr && pBA->TID < NUM_OF_TID && pOld->BAOriWcidArray[pBA->TID] == idx) {
            pOld->BAOriWcidArray[pBA->TID] = 0;
        }
    }
    pEntry->BAOriWcidArray[TID] = idx;
    // numAsOriginator is not raised here, whatever state is stored. BATableDeleteORIEntry matches
    // this by lowering the count only for an established slot.
    pBA->ORI_BA_Status = OriStatus;
    pBA->BAWinSize = BAWinSize;
    pBA->Wcid = Wcid;
    pBA->pAdapter = pAd;
    pBA->TID = TID;
    pBA->Token = 0;
    NdisReleaseSpinLock(&pTab->BATabLock);
}

// Only queues the request for the action machine, so the peer has not been told when this returns.
// Initiator is 1 when the port is the sending side of the session and 0 when it is the receiving
// side. The body is zeroed first so that the reserved bytes go out as 0.
void QueueDelba(PADAPTER pAd, PPORT pPort, UCHAR Wcid, const UCHAR* pAddr, UCHAR TID, UCHAR Initiator) {
    MlmeDelBaReq req;
    PlatformZeroMemory(&req, sizeof(req));
    req.Wcid = Wcid;
    PlatformMoveMemory(req.pAddr, pAddr, MAC_ADDR_LEN);
    req.TID = TID;
    req.Initiator = Initiator;
    MlmeEnqueue(pAd, pPort, ACTION_STATE_MACHINE, MT2_MLME_DELBA_CATE, sizeof(req), &req);
}

}  // namespace

// Resets only the counts and the states. The locks, the peers' index arrays and the adapter's
// InUse flags keep their values, so this does not replace the delete functions for a table with
// live sessions.
void BATableReset(BA_TABLE* Tab) {
    if (Tab == nullptr) return;
    Tab->numAsRecipient = 0;
    Tab->numAsOriginator = 0;
    for (auto& e : Tab->BARecEntry) e.REC_BA_Status = Recipient_Free;
    for (auto& e : Tab->BAOriEntry) e.ORI_BA_Status = Originator_Free;
}

// Checks the arguments and the policy, then looks up the peer and hands over to one of the two
// insert helpers. TimeOut and StartSeq matter only for a recipient, OriStatus only for an
// originator. The result is not returned: a caller has to look at the peer's index arrays to learn
// whether a slot was taken.
void BATableInsertEntry(PADAPTER pAd, PPORT pPort, UCHAR Wcid, USHORT TimeOut, USHORT StartSeq, UCHAR TID,
                        UCHAR BAWinSize, UCHAR OriStatus, BOOLEAN bRecipient) {
    if (pAd == nullptr || pPort == nullptr || Wcid >= BA_WCID_LIMIT || TID >= NUM_OF_TID) return;
    if (BaPolicy(pPort) == BA_POLICY_NOT_USED) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "BATableInsertEntry: block ack not used on port %u\n",
                 pPort->PortNumber);
        return;
    }
    // The peer stays linked to the port while its session is opened: the MAC-table lock (taken before
    // BATabLock, as the MAC-table delete does) keeps a concurrent delete from returning it to the pool
    // between the lookup and the slot assignment.
    PLATFORM_RW_LOCK_STATE lockState;
    PlatformAcquireReadLock(&pAd->MacTabPool.MacTabLock, &lockState);
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, Wcid);
    bool chipUpdate = false;
    if (pEntry == nullptr) {
        TraceNoEntry(__func__, __LINE__, Wcid);
    } else if (bRecipient) {
        chipUpdate = InsertRecipient(pAd, pPort, pEntry, Wcid, TimeOut, StartSeq, TID, BAWinSize);
    } else {
        InsertOriginator(pPort, pAd, pEntry, Wcid, TID, BAWinSize, OriStatus);
    }
    PlatformReleaseRWLock(&pAd->MacTabPool.MacTabLock, &lockState);
    if (chipUpdate) AsicUpdateBASession(pAd, Wcid, TID, StartSeq, BAWinSize, 1, BA_SESSION_RECIPIENT);
}

// Frees an originator slot in whatever state it is, parked ones included, and clears what the
// peer's entry says about the TID. If the peer is no longer found, the slot is left as it was.
void BATableDeleteORIEntry(PADAPTER pAd, PPORT pPort, BA_ORI_ENTRY* pBAEntry) {
    if (pAd == nullptr || pPort == nullptr || pBAEntry == nullptr) return;
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, pBAEntry->Wcid);
    if (pEntry == nullptr) {
        TraceNoEntry(__func__, __LINE__, pBAEntry->Wcid);
        return;
    }
    BA_TABLE* pTab = &pPort->BATable;
    const UCHAR tid = pBAEntry->TID & 7;
    NdisAcquireSpinLock(&pTab->BATabLock);
    // Only an established session is taken off the count. Freeing a parked slot leaves the count
    // alone, and the test against 0 keeps the unsigned value from wrapping.
    if (pBAEntry->ORI_BA_Status == Originator_Established && pTab->numAsOriginator > 0) --pTab->numAsOriginator;
    pEntry->TXBAbitmap = static_cast<USHORT>(pEntry->TXBAbitmap & ~(1u << tid));
    pEntry->BADeclineBitmap = static_cast<USHORT>(pEntry->BADeclineBitmap & ~(1u << tid));
    pEntry->BAOriWcidArray[tid] = 0;
    pBAEntry->ORI_BA_Status = Originator_Free;
    pBAEntry->Token = 1;
    NdisReleaseSpinLock(&pTab->BATabLock);
}

// Ends an active recipient session: the held frames go up, then the buffer and the slot are given
// back. BATabLock is taken first and the slot's Lock inside it, so a caller must hold neither.
void BATableDeleteRECEntry(PADAPTER pAd, PPORT pPort, BA_REC_ENTRY* pBAEntry) {
    if (pAd == nullptr || pPort == nullptr || pBAEntry == nullptr) return;
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, pBAEntry->Wcid);
    if (pEntry == nullptr) {
        TraceNoEntry(__func__, __LINE__, pBAEntry->Wcid);
        return;
    }
    // A slot that is already free is left alone, so deleting it again neither lowers the count nor
    // releases a buffer that may by then belong to another session.
    if (pBAEntry->REC_BA_Status != Recipient_Active) return;
    BA_TABLE* pTab = &pPort->BATable;
    const UCHAR tid = pBAEntry->TID & 7;
    NdisAcquireSpinLock(&pTab->BATabLock);
    NdisAcquireSpinLock(&pBAEntry->Lock);
    pBAEntry->REC_BA_Status = Recipient_Free;
    // An index out of range gives no buffer. The frames are then skipped, but the slot, the bitmap
    // and the count are still cleaned up.
    BA_REORDER_BUFFER* pBuf =
        pBAEntry->ReorderBufIdx < BA_REORDER_BUFFER_COUNT ? &pAd->BAReorderBuffer[pBAEntry->ReorderBufIdx] : nullptr;
    if (pBuf != nullptr) {
        // Every buffered frame of the window is handed up, in window order, before the slot is freed: as
        // every release does it, an A-MSDU as its subframes and only a frame whose PN passes the replay test.
        ULONG slot = pBAEntry->CurIndIdx % BA_REORDER_SLOT_COUNT;
        // The walk starts at the slot of the next expected frame and wraps round. With slots 0 to
        // 99, CurIndIdx 98 and a window of 8, it visits 98, 99 and then 0 to 5. The second limit
        // keeps a window larger than the buffer from visiting a slot twice.
        for (ULONG n = 0; n < pBAEntry->BAWinSize && n < BA_REORDER_SLOT_COUNT; ++n) {
            BA_REORDER_SLOT* s = &pBuf->Slot[slot];
            if (s->Valid) {
                BAReorderReleaseSlot(pAd, pPort, pBAEntry, s, TRUE);
                if (pBAEntry->NumOfRxPkt > 0) --pBAEntry->NumOfRxPkt;
            }
            slot = (slot + 1) % BA_REORDER_SLOT_COUNT;
        }
    }
    NdisReleaseSpinLock(&pBAEntry->Lock);
    // The buffer is given back only after the walk; if it were released earlier, a new session
    // could claim it while it still held this session's frames.
    if (pBuf != nullptr) pBuf->InUse = 0;
    pBAEntry->ReorderBufIdx = 0;
    // Sequence numbers of 802.11 have 12 bits, 0 to 4095, so 0xFFFF cannot match a received one.
    pBAEntry->LastIndSeq = 0xFFFF;
    pBAEntry->LastRcvSeqAtCheck = 0xFFFF;
    pBAEntry->BAWinSize = 0;
    pEntry->RXBAbitmap = static_cast<USHORT>(pEntry->RXBAbitmap & ~(1u << tid));
    pEntry->BARecWcidArray[tid] = 0;
    if (pTab->numAsRecipient > 0) --pTab->numAsRecipient;
    NdisReleaseSpinLock(&pTab->BATabLock);
}

// Queues the DELBA before freeing the slot, for one TID or for all of them. A single TID is
// reduced to its low three bits, so 11 is handled as 3.
void BATableTearRECEntry(PADAPTER pAd, PPORT pPort, UCHAR TID, UCHAR Wcid, BOOLEAN bAllTid) {
    if (pAd == nullptr || pPort == nullptr) return;
    if (Wcid >= BA_WCID_LIMIT) return;
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, Wcid);
    if (pEntry == nullptr) {
        TraceNoEntry(__func__, __LINE__, Wcid);
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "BATableTearRECEntry===> Wcid=%d.TID=%d\n", Wcid, TID);
    const UCHAR first = bAllTid ? 0 : static_cast<UCHAR>(TID & 7);
    const UCHAR last = bAllTid ? static_cast<UCHAR>(NUM_OF_TID - 1) : first;
    BA_TABLE* pTab = &pPort->BATable;
    for (UCHAR t = first; t <= last; ++t) {
        // An index out of range becomes 0. Slot 0 stays free, so pBA can be read without a further
        // check, and with bAllTid a TID without a session causes no DELBA.
        const UCHAR idx = pEntry->BARecWcidArray[t] < MAX_LEN_OF_BA_REC_TABLE ? pEntry->BARecWcidArray[t] : 0;
        BA_REC_ENTRY* pBA = &pTab->BARecEntry[idx];
        // The DELBA goes to the peer being torn down (also when it holds no session on the TID); only a
        // slot that really is this peer's session on the TID is freed.
        if (!bAllTid || pBA->REC_BA_Status == Recipient_Active) QueueDelba(pAd, pPort, Wcid, pEntry->Addr, t, 0);
        if (idx != 0 && pBA->TID == t && pBA->Wcid == Wcid) BATableDeleteRECEntry(pAd, pPort, pBA);
    }
}

// Walks all TIDs and frees the recipient and the originator slot of each. Unlike
// BATableTearORIEntry, it does not park the TIDs again when automatic block ack is on.
void BATableDropPeerSessions(PADAPTER pAd, PPORT pPort, UCHAR Wcid) {
    if (pAd == nullptr || pPort == nullptr || Wcid >= BA_WCID_LIMIT) return;
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, Wcid);
    if (pEntry == nullptr) {
        TraceNoEntry(__func__, __LINE__, Wcid);
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "BATableDropPeerSessions===> Wcid=%d\n", Wcid);
    BA_TABLE* pTab = &pPort->BATable;
    for (UCHAR t = 0; t < NUM_OF_TID; ++t) {
        const UCHAR rec = pEntry->BARecWcidArray[t] < MAX_LEN_OF_BA_REC_TABLE ? pEntry->BARecWcidArray[t] : 0;
        BA_REC_ENTRY* pRec = &pTab->BARecEntry[rec];
        // The slot must name this peer and this TID as well; an outdated index would otherwise end
        // the session of another peer.
        if (rec != 0 && pRec->TID == t && pRec->Wcid == Wcid) BATableDeleteRECEntry(pAd, pPort, pRec);
        const UCHAR ori = pEntry->BAOriWcidArray[t] < MAX_LEN_OF_BA_ORI_TABLE ? pEntry->BAOriWcidArray[t] : 0;
        BA_ORI_ENTRY* pOri = &pTab->BAOriEntry[ori];
        if (ori != 0 && pOri->TID == t && pOri->Wcid == Wcid) BATableDeleteORIEntry(pAd, pPort, pOri);
    }
}

// Ends sending sessions, and with automatic block ack on it parks each TID again unless
// bForceDelete is set. A caller that removes the peer for good needs bForceDelete, or the slots
// stay taken.
void BATableTearORIEntry(PADAPTER pAd, PPORT pPort, UCHAR TID, UCHAR Wcid, BOOLEAN bForceDelete, BOOLEAN bAllTid) {
    if (pAd == nullptr || pPort == nullptr) return;
    if (Wcid >= BA_WCID_LIMIT) return;
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, Wcid);
    if (pEntry == nullptr) {
        TraceNoEntry(__func__, __LINE__, Wcid);
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "BATableTearORIEntry===> Wcid=%d.TID=%d\n", Wcid, TID);
    const UCHAR first = bAllTid ? 0 : static_cast<UCHAR>(TID & 7);
    const UCHAR last = bAllTid ? static_cast<UCHAR>(NUM_OF_TID - 1) : first;
    BA_TABLE* pTab = &pPort->BATable;
    const bool autoBa = (pPort->CommonCfg.BACapability & BA_CAP_AUTO_BA) != 0;
    for (UCHAR t = first; t <= last; ++t) {
        const UCHAR idx = pEntry->BAOriWcidArray[t] < MAX_LEN_OF_BA_ORI_TABLE ? pEntry->BAOriWcidArray[t] : 0;
        BA_ORI_ENTRY* pBA = &pTab->BAOriEntry[idx];
        // For a single TID the DELBA is queued even when no session exists. With bAllTid only
        // established sessions are announced, so parked slots cause no frames.
        if (!bAllTid || pBA->ORI_BA_Status == Originator_Established) QueueDelba(pAd, pPort, Wcid, pEntry->Addr, t, 1);
        if (idx != 0 && pBA->TID == t && pBA->Wcid == Wcid) BATableDeleteORIEntry(pAd, pPort, pBA);
        if (autoBa && !bForceDelete) {
            // This must follow the delete, because an insert returns at once while the TID still
            // has an index. The 0 and the 1 are the time-out and the start sequence, which an
            // originator slot does not use.
            BATableInsertEntry(pAd, pPort, Wcid, 0, 1, t, pEntry->BaSizeInUse, Originator_Parked, FALSE);
            NdisAcquireSpinLock(&pTab->BATabLock);
            // Set last, since BATableDeleteORIEntry clears the same bit. The insert takes and
            // releases BATabLock itself, so the lock has to be taken anew here.
            pEntry->BADeclineBitmap = static_cast<USHORT>(pEntry->BADeclineBitmap | (1u << t));
            NdisReleaseSpinLock(&pTab->BATabLock);
        }
    }
}
