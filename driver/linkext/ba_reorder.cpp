// Receive reordering inside a recipient block-ack session: QoS data frames of one TID that arrive out of
// order are held in the session's reordering buffer and handed up in sequence-number order; a BlockAckReq
// moves the window forward; the 100 ms tick releases frames stalled behind a missing one.
//
// Sequence numbers are 12-bit; differences are taken modulo 4,096 and are negative when bit 0x800 is set.
// The frame that follows LastIndSeq sits in slot CurIndIdx of the session's 100-slot buffer. The caller of
// QosBADataParse holds the port's RxReorderLock; the session's own Lock guards its window and slots. The
// indication functions copy the frame, so a slot is free for the next frame as soon as it was handed up.
#include "driver/datapath/recv.h"
#include "driver/datapath/rx_cfg.h"
#include "driver/frame/adapter_flags.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/linkext/ba_table.h"
#include "driver/linkext/linkext.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace.h"

namespace {

constexpr USHORT kSeqMask = 0xFFF;
constexpr USHORT kSeqNeg = 0x800;
constexpr ULONG kBarLength = 20;

USHORT SeqAdd(USHORT a, ULONG b) { return static_cast<USHORT>((a + b) & kSeqMask); }
bool Negative(ULONG diff) { return (diff & kSeqNeg) != 0; }
UCHAR NextIdx(UCHAR idx) { return static_cast<UCHAR>((idx + 1) % BA_REORDER_SLOT_COUNT); }
// Steps a window walk may take: the window, but never more than the buffer holds.
ULONG WindowSteps(const BA_REC_ENTRY* pBA) {
    return pBA->BAWinSize < BA_REORDER_SLOT_COUNT ? pBA->BAWinSize : BA_REORDER_SLOT_COUNT;
}

BA_REORDER_BUFFER* BufferOf(PADAPTER pAd, const BA_REC_ENTRY* pBA) {
    return pBA->ReorderBufIdx < BA_REORDER_BUFFER_COUNT ? &pAd->BAReorderBuffer[pBA->ReorderBufIdx] : nullptr;
}

// The session of a peer's TID, when it is active.
BA_REC_ENTRY* ActiveSession(PPORT pPort, const MAC_TAB_ENTRY* pEntry, UCHAR Tid) {
    if (Tid >= NUM_OF_TID) return nullptr;
    const UCHAR idx = pEntry->BARecWcidArray[Tid];
    if (idx == 0 || idx >= MAX_LEN_OF_BA_REC_TABLE) return nullptr;
    BA_REC_ENTRY* pBA = &pPort->BATable.BARecEntry[idx];
    return pBA->REC_BA_Status == Recipient_Active ? pBA : nullptr;
}

void HandUp(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, ULONG Length, BOOLEAN bAmsdu, UCHAR Up, BOOLEAN bFlush) {
    if (bAmsdu) {
        NdisCommonReportFrameFromPool(pAd, pPort, pFrame, Length, Up, bFlush);
    } else {
        NdisCommonReportEthFrameToLLC(pAd, pPort, pFrame, Length, Up, 0, bFlush);
    }
}

// The run of held frames from CurIndIdx on, at most BAWinSize - 1 of them, up to the first empty slot.
// The session Lock is held.
void ReleaseInOrderRun(PADAPTER pAd, PPORT pPort, BA_REC_ENTRY* pBA, BA_REORDER_BUFFER* pBuf) {
    if (pBA->NumOfRxPkt == 0) return;
    const ULONG steps = WindowSteps(pBA);
    for (ULONG n = 0; n + 1 < steps; ++n) {
        BA_REORDER_SLOT* s = &pBuf->Slot[pBA->CurIndIdx];
        if (!s->Valid) break;
        BAReorderReleaseSlot(pAd, pPort, pBA, s, FALSE);
        pBA->LastIndSeq = s->Sequence;
        if (pBA->NumOfRxPkt > 0) --pBA->NumOfRxPkt;
        pBA->CurIndIdx = NextIdx(pBA->CurIndIdx);
    }
}

}  // namespace

// Clears a held slot and hands its frame up, when its PN passes the replay test now that it goes up in
// order.
void BAReorderReleaseSlot(PADAPTER pAd, PPORT pPort, const BA_REC_ENTRY* pBA, BA_REORDER_SLOT* s, BOOLEAN bFlush) {
    s->Valid = 0;
    if (!RecvTakeReplayTicket(pAd, pPort, &s->Replay)) return;
    if (s->pBuffer == nullptr) return;
    const ULONG len = s->DataSize <= s->Capacity ? s->DataSize : s->Capacity;
    HandUp(pAd, pPort, s->pBuffer, len, s->IsAmsdu, pBA->TID & 7, bFlush);
}

BOOLEAN QosBADataParse(PADAPTER pAd, PPORT pPort, BOOLEAN bAMSDU, BOOLEAN bFromPool, PUCHAR pHeader, UCHAR Wcid,
                       UCHAR TID, USHORT Sequence, ULONG Length) {
    return QosBADataParseWithReplay(pAd, pPort, bAMSDU, bFromPool, pHeader, Wcid, TID, Sequence, Length, nullptr);
}

BOOLEAN QosBADataParseWithReplay(PADAPTER pAd, PPORT pPort, BOOLEAN bAMSDU, BOOLEAN bFromPool, PUCHAR pHeader,
                                 UCHAR Wcid, UCHAR TID, USHORT Sequence, ULONG Length, RX_REPLAY_TICKET* pTicket) {
    (void)bFromPool;
    if (pAd == nullptr || pPort == nullptr || pHeader == nullptr || Wcid >= BA_WCID_LIMIT) return FALSE;
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, Wcid);
    if (pEntry == nullptr) return FALSE;
    // A TID of 8 or above names no session: the frame goes up unordered.
    if (TID >= NUM_OF_TID) return FALSE;
    const USHORT seq = Sequence & kSeqMask;

    // Frames before the first one of a new agreement are not reordered.
    RX_CFG* rx = pAd->pRxCfg;
    if (rx != nullptr) {
        if (pAd->WHQLPatch == 0) {
            rx->bAddBaReqReceived = 0;
        } else if (rx->bAddBaReqReceived == 1 && seq == pEntry->BARecStartSeq % 4095) {
            rx->bAddBaReqReceived = 0;
        }
    }
    BA_REC_ENTRY* pBA = ActiveSession(pPort, pEntry, TID);
    if (pBA == nullptr || (rx != nullptr && rx->bAddBaReqReceived == 1)) return FALSE;
    BA_REORDER_BUFFER* pBuf = BufferOf(pAd, pBA);
    if (pBuf == nullptr) return FALSE;
    const UCHAR up = pBA->TID & 7;

    NdisAcquireSpinLock(&pBA->Lock);
    if (pBA->REC_BA_Status != Recipient_Active) {  // torn down meanwhile
        NdisReleaseSpinLock(&pBA->Lock);
        return FALSE;
    }
    pBA->LastRcvSeq = seq;
    const USHORT last = pBA->LastIndSeq & kSeqMask;
    if (pAd->WHQLPatch == 1 && seq == kSeqMask && last + 128 < kSeqMask) {
        pBA->LastIndSeq = kSeqMask;
        NdisReleaseSpinLock(&pBA->Lock);
        return FALSE;
    }

    // In order: up at once, then whatever it frees.
    if (seq == SeqAdd(last, 1)) {
        pBA->LastIndSeq = seq;
        pBA->CurIndIdx = NextIdx(pBA->CurIndIdx);
        NdisReleaseSpinLock(&pBA->Lock);
        if (RecvTakeReplayTicket(pAd, pPort, pTicket)) HandUp(pAd, pPort, pHeader, Length, bAMSDU, up, FALSE);
        NdisAcquireSpinLock(&pBA->Lock);
        if (pBA->REC_BA_Status == Recipient_Active) ReleaseInOrderRun(pAd, pPort, pBA, pBuf);
        NdisReleaseSpinLock(&pBA->Lock);
        return TRUE;
    }
    if (seq == last) {
        ++pAd->RxBADupDropCount;
        NdisReleaseSpinLock(&pBA->Lock);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK,
                 "33-%d. DUPLICATE receive pHeader->Sequence = %d ,LastIndSeq = %d. drop \n", Wcid, seq, last);
        return TRUE;
    }
    if (Negative(static_cast<ULONG>(seq) - last)) {
        ++pAd->RxBADupDropCount;
        NdisReleaseSpinLock(&pBA->Lock);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK,
                 "3-%d. DUPLICATE receive pHeader->Sequence = %d ,LastIndSeq = %d. drop \n", Wcid, seq, last);
        return TRUE;
    }

    // Beyond the window: everything held goes up in slot order, the window restarts after this frame.
    // (A window wider than the buffer counts as the buffer's 100 slots.)
    if (!Negative(static_cast<ULONG>(seq) - SeqAdd(last, WindowSteps(pBA) + 1))) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK,
                 "5-%d. Refresh. pHeader->Sequence=%d, #RxPkt = %d. Curindidx = %d  LastIndSeq  = %d.\n", Wcid, seq,
                 pBA->NumOfRxPkt, pBA->CurIndIdx, last);
        const ULONG steps = WindowSteps(pBA);
        for (ULONG n = 0; n < steps; ++n) {
            BA_REORDER_SLOT* s = &pBuf->Slot[pBA->CurIndIdx];
            if (s->Valid) {
                BAReorderReleaseSlot(pAd, pPort, pBA, s, FALSE);
                pBA->LastIndSeq = s->Sequence;
                if (pBA->NumOfRxPkt > 0) {
                    --pBA->NumOfRxPkt;
                } else {
                    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "55 Error Counting Reorder Buffer\n");
                }
            }
            pBA->CurIndIdx = NextIdx(pBA->CurIndIdx);
        }
        pBA->NumOfRxPkt = 0;
        const BOOLEAN dropped = pBA->LastIndSeq == seq ? TRUE : FALSE;
        if (!dropped) pBA->LastIndSeq = seq;
        NdisReleaseSpinLock(&pBA->Lock);
        return dropped;
    }

    // Inside the window: held in its slot.
    const ULONG d = (static_cast<ULONG>(seq) + 4096 - last - 1) & kSeqMask;
    if (d >= WindowSteps(pBA)) {
        NdisReleaseSpinLock(&pBA->Lock);
        return TRUE;
    }
    const ULONG idx = (pBA->CurIndIdx + d) % BA_REORDER_SLOT_COUNT;
    BA_REORDER_SLOT* s = &pBuf->Slot[idx];
    if (s->pBuffer == nullptr || Length > s->Capacity || Length > 0xFFFF) {
        // A frame the slot cannot hold whole goes up unordered rather than cut.
        NdisReleaseSpinLock(&pBA->Lock);
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_LINK, "BA reorder: frame of %u bytes not held, handed up\n", Length);
        return FALSE;
    }
    if (s->Valid) {
        ++pAd->RxBADupDropCount;
        NdisReleaseSpinLock(&pBA->Lock);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "44-%d. Duplicate  Reorder Buffer pHeader->Sequence = %d,\n", Wcid,
                 seq);
        return TRUE;
    }
    s->Sequence = seq;
    s->DataSize = static_cast<USHORT>(Length);
    PlatformMoveMemory(s->pBuffer, pHeader, Length);
    s->IsAmsdu = bAMSDU ? 1 : 0;
    PlatformZeroMemory(&s->Replay, sizeof(s->Replay));
    if (pTicket != nullptr) {
        s->Replay = *pTicket;
        pTicket->bValid = FALSE;
    }
    s->Valid = 1;
    ++pBA->NumOfRxPkt;
    NdisReleaseSpinLock(&pBA->Lock);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK,
             "4-%d. Rx out of order. Insert[%dth] to [%dth]   pBAEntry->LastIndSeq =%d  pHeader->Seq = %d, Datasize = "
             "%d\n",
             Wcid, d, idx, last, seq, Length);
    return TRUE;
}

void CntlEnqueueForRecv(PADAPTER pAd, PPORT pPort, UCHAR Wcid, ULONG Length, PUCHAR pHeader) {
    if (pAd == nullptr || pPort == nullptr || pHeader == nullptr) return;
    if ((pAd->Flags & fZPMP_ADAPTER_HALT_IN_PROGRESS) != 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_LINK, "[%s %d]Warn: Return\n", __func__, __LINE__);
        return;
    }
    if (Length > MAX_LEN_OF_MLME_MSG) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "%s: Error frame too large, size = %d \n", __func__, Length);
        return;
    }
    if (Length != kBarLength) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "%s: Error BlockAck Request frame length size = %d incorrect\n",
                 __func__, Length);
        return;
    }
    PMAC_TAB_ENTRY pEntry =
        Wcid == 0xFF ? MacTabFindEntryByAddr(pPort, pHeader + 10) : MacTabFindEntryByWcid(pPort, Wcid);
    if (pEntry == nullptr) return;
    const UCHAR tid = static_cast<UCHAR>(pHeader[17] >> 4);
    if (Wcid >= BA_WCID_LIMIT || tid >= NUM_OF_TID) return;
    BA_REC_ENTRY* pBA = ActiveSession(pPort, pEntry, tid);
    const USHORT ssn = static_cast<USHORT>((pHeader[18] | (pHeader[19] << 8)) >> 4);
    if (pEntry->BARecStartSeq != ssn) pEntry->BARecStartSeq = ssn;
    if (pBA == nullptr) return;
    BA_REORDER_BUFFER* pBuf = BufferOf(pAd, pBA);
    if (pBuf == nullptr) return;

    NdisAcquireSpinLock(&pBA->Lock);
    if (pBA->REC_BA_Status != Recipient_Active || !Negative(static_cast<ULONG>(pBA->LastIndSeq) - ssn)) {
        NdisReleaseSpinLock(&pBA->Lock);
        return;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK,
             "Receive BAR : LastIndSeq  = 0x%x, Starting Seq = 0x%x, [wcid = %d, TID = %d].  Curindidx = %d \n",
             pBA->LastIndSeq, ssn, Wcid, tid, pBA->CurIndIdx);
    const ULONG steps = WindowSteps(pBA);
    for (ULONG n = 0; n < steps; ++n) {
        if (ssn == SeqAdd(pBA->LastIndSeq, 1)) {
            ReleaseInOrderRun(pAd, pPort, pBA, pBuf);
            break;
        }
        BA_REORDER_SLOT* s = &pBuf->Slot[pBA->CurIndIdx];
        if (s->Valid) {
            BAReorderReleaseSlot(pAd, pPort, pBA, s, FALSE);
            if (pBA->NumOfRxPkt > 0) --pBA->NumOfRxPkt;
        }
        pBA->LastIndSeq = SeqAdd(pBA->LastIndSeq, 1);
        pBA->CurIndIdx = NextIdx(pBA->CurIndIdx);
    }
    NdisReleaseSpinLock(&pBA->Lock);
}

void BARecReorderTimeoutCheck(PADAPTER pAd) {
    if (pAd == nullptr) return;
    PPORT pPort = pAd->PortList[0];
    if (pPort == nullptr || !pPort->bActive) return;
    if ((pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED) != 0 && (pAd->OpStatusFlags & fOP_STATUS_DOZE) != 0) return;
    BA_TABLE* pTab = &pPort->BATable;
    ULONG n = pTab->numAsRecipient;
    for (ULONG i = 0; i < MAX_LEN_OF_BA_REC_TABLE && n > 0; ++i) {
        BA_REC_ENTRY* pBA = &pTab->BARecEntry[i];
        NdisAcquireSpinLock(&pBA->Lock);
        BA_REORDER_BUFFER* pBuf = BufferOf(pAd, pBA);
        if (pBA->REC_BA_Status != Recipient_Active || pBuf == nullptr) {
            NdisReleaseSpinLock(&pBA->Lock);
            continue;
        }
        --n;
        if (pBA->LastRcvSeq == pBA->LastRcvSeqAtCheck && pBA->NumOfRxPkt > 0) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK,
                     "6-%d.  (Port%d) Timeout Refresh. LastIndSeq = %d.  NumOfRxPkt = %d.\n", pBA->Wcid,
                     pPort->PortNumber, pBA->LastIndSeq, pBA->NumOfRxPkt);
            if (!pBuf->Slot[pBA->CurIndIdx].Valid) {
                // The missing frame is given up.
                pBA->LastIndSeq = SeqAdd(pBA->LastIndSeq, 1);
                pBA->CurIndIdx = NextIdx(pBA->CurIndIdx);
            } else {
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK,
                         "6-%d. (Port%d) ERR Timeout Refresh. LastRcvSeq = %d. NumOfRxPkt = %d.\n", pBA->Wcid,
                         pPort->PortNumber, pBA->LastRcvSeq, pBA->NumOfRxPkt);
            }
            for (ULONG k = 0; k < BA_REORDER_SLOT_COUNT; ++k) {
                BA_REORDER_SLOT* s = &pBuf->Slot[pBA->CurIndIdx];
                if (!s->Valid) break;
                BAReorderReleaseSlot(pAd, pPort, pBA, s, TRUE);
                if (pBA->NumOfRxPkt > 0) --pBA->NumOfRxPkt;
                pBA->CurIndIdx = NextIdx(pBA->CurIndIdx);
                if (pBA->NumOfRxPkt == 0) {
                    pBA->LastIndSeq = s->Sequence;
                    break;
                }
                pBA->LastIndSeq = SeqAdd(pBA->LastIndSeq, 1);
            }
        }
        pBA->LastRcvSeqAtCheck = pBA->LastRcvSeq;
        NdisReleaseSpinLock(&pBA->Lock);
    }
}
