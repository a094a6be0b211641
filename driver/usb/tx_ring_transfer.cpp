// The data bulk-out of both builds, apart from the request objects (see tx_ring_transfer.h).
#include "driver/usb/tx_ring_transfer.h"

#include "driver/chip/radio_power.h"
#include "driver/chip/txd.h"
#include "driver/datapath/tx_cfg.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/softap/ap.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/tx_ring.h"
#include "driver/usb/usb_common.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kFullSpeedPacket = 512;  // a bulk-out packet size below this means a full-speed link
constexpr ULONG kTransferStopFlags =
    fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_NIC_NOT_EXIST | 0x00800000;

void WakeDequeueThread(PADAPTER pAd) { NdisSetEvent(&pAd->pHifCfg->hDequeueDataThread.WakeEvent); }

void EndBuild(BULK_OUT_STATE* pState) { InterlockedExchange(&pState->bBulkOutDataRunning, 0); }

// Puts a transfer on the pipe's resend list, keeping the list oldest first. A transfer that failed too
// often is given up so that the pipe goes on.
void QueueResend(PADAPTER pAd, UCHAR Pipe, const BULK_OUT_TRANSFER& t) {
    BULK_OUT_STATE* pState = &pAd->pHifCfg->BulkOut;
    BULK_OUT_PIPE_STATE* pPipe = &pState->Pipe[Pipe];
    if (t.Retries >= BULK_OUT_MAX_RETRIES) {
        ++pState->TxDroppedTransferCount;
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB,
                 "BulkOut pipe %u: transfer at %u (%u bytes) given up after %u tries\n", Pipe, t.Start, t.Size,
                 t.Retries);
        return;
    }
    if (pPipe->ResendCount >= 2) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB, "BulkOut pipe %u: resend list full\n", Pipe);
        return;
    }
    ULONG at = pPipe->ResendCount;
    while (at > 0 && pPipe->Resend[at - 1].Seq > t.Seq) {
        pPipe->Resend[at] = pPipe->Resend[at - 1];
        --at;
    }
    pPipe->Resend[at] = t;
    ++pPipe->ResendCount;
}

// A transfer that arrived after all (its failure was only assumed) is not sent again.
void DropResend(BULK_OUT_PIPE_STATE* pPipe, ULONG Seq) {
    for (ULONG i = 0; i < pPipe->ResendCount; ++i) {
        if (pPipe->Resend[i].Seq != Seq) continue;
        for (ULONG j = i + 1; j < pPipe->ResendCount; ++j) pPipe->Resend[j - 1] = pPipe->Resend[j];
        --pPipe->ResendCount;
        return;
    }
}

BULK_OUT_TRANSFER TakeResend(BULK_OUT_PIPE_STATE* pPipe) {
    BULK_OUT_TRANSFER t = pPipe->Resend[0];
    pPipe->Resend[0] = pPipe->Resend[1];
    --pPipe->ResendCount;
    return t;
}

// Puts back the 8 ring bytes that the end marker of a full-speed transfer covered.
void RestoreSavedPad(PHT_TX_CONTEXT pCtx, BULK_OUT_PIPE_STATE* pPipe) {
    if (!pCtx->bCopySavePad) return;
    PlatformMoveMemory(pCtx->TransferBuffer + pPipe->SavedPadPosition, pCtx->SavedPad, TX_RING_END_MARK);
    pCtx->bCopySavePad = 0;
}

void WriteEndMarker(PHT_TX_CONTEXT pCtx, BULK_OUT_PIPE_STATE* pPipe, ULONG At, bool bSave) {
    if (bSave) {
        PlatformMoveMemory(pCtx->SavedPad, pCtx->TransferBuffer + At, TX_RING_END_MARK);
        pPipe->SavedPadPosition = At;
        pCtx->bCopySavePad = 1;
    }
    PlatformZeroMemory(pCtx->TransferBuffer + At, TX_RING_END_MARK);
}

// Cuts the next transfer out of the ring (ring lock held). Returns false when the ring is inconsistent
// (a zero byte count or an element that leaves its segment at the transfer's start).
bool BuildTransfer(PADAPTER pAd, UCHAR Pipe, PHT_TX_CONTEXT pCtx, BULK_OUT_TRANSFER* pOut) {
    BULK_OUT_PIPE_STATE* pPipe = &pAd->pHifCfg->BulkOut.Pipe[Pipe];
    const bool bFullSpeed = pAd->pHifCfg->BulkOutMaxPacketSize < kFullSpeedPacket;
    pCtx->NextBulkOutPosition = pCtx->ENextBulkOutPosition;
    ULONG position = pCtx->NextBulkOutPosition;
    ULONG size = 0;
    ULONG end = pCtx->ENextBulkOutPosition;
    RestoreSavedPad(pCtx, pPipe);
    ULONG last = position;
    bool bCut = false;
    for (;;) {
        if (size > TX_RING_MAX_TRANSFER - 1) {
            pCtx->ENextBulkOutPosition = position;
            break;
        }
        if (bFullSpeed && size >= TX_RING_MAX_TRANSFER_FULL_SPEED) {
            bCut = position != pCtx->CurWritePosition;
            pCtx->ENextBulkOutPosition = position;
            break;
        }
        if (position == pCtx->CurWritePosition) {
            pCtx->ENextBulkOutPosition = position;
            break;
        }
        // The element must lie whole inside its segment; a zero byte count ends the data.
        const PUCHAR pElement = pCtx->TransferBuffer + position;
        const ULONG count =
            (position + TXD_LONG_SIZE <= TX_RING_SIZE)
                ? TxdField(TxdGetDw(pElement, 0), TXD_DW0_TX_BYTE_COUNT_LOW, TXD_DW0_TX_BYTE_COUNT_WIDTH)
                : 0;
        const ULONG segmentEnd = (position / TX_RING_SEGMENT_SIZE + 1) * TX_RING_SEGMENT_SIZE;
        if (count == 0 || count < TXD_SHORT_SIZE || position + count > segmentEnd) {
            if (size == 0) return false;
            break;
        }
        last = position;
        const ULONG r = NdisCommonUsbWalkTxRing(pAd, Pipe, nullptr, &end, &size, &position);
        pCtx->ENextBulkOutPosition = position;
        // A segment end closes the transfer only with a segment code (0-14: that segment next, 15: the
        // ring wraps to offset 8); a larger code marks an element inside an open segment.
        const ULONG segIdx = (r & TX_RING_WALK_SEG_IDX_MASK) >> TX_RING_WALK_SEG_IDX_SHIFT;
        if ((r & TX_RING_WALK_SEGMENT_END) && segIdx <= TX_RING_SEG_WRAP) {
            pCtx->ENextBulkOutPosition = segIdx < TX_RING_SEG_WRAP ? segIdx * TX_RING_SEGMENT_SIZE : TX_RING_END_MARK;
            break;
        }
    }
    // The last element of the transfer: nothing follows it inside this transfer.
    TxdSetDw(pCtx->TransferBuffer + last, 0, TxdGetDw(pCtx->TransferBuffer + last, 0) & ~TXD_DW0_USB_NEXT_VALID);
    WriteEndMarker(pCtx, pPipe, pCtx->NextBulkOutPosition + size, bCut);
    size += TX_RING_END_SENT;
    pOut->Start = pCtx->NextBulkOutPosition;
    pOut->Size = size;
    pOut->End = pCtx->ENextBulkOutPosition;
    pOut->bCut = bCut ? 1 : 0;
    pOut->Retries = 0;
    pOut->bValid = 1;
    pOut->Seq = pPipe->NextSeq++;
    return true;
}

// Sets up a transfer that failed or was refused before, exactly as it was built (ring lock held).
void RebuildTransfer(PADAPTER pAd, UCHAR Pipe, PHT_TX_CONTEXT pCtx, const BULK_OUT_TRANSFER& t) {
    BULK_OUT_STATE* pState = &pAd->pHifCfg->BulkOut;
    BULK_OUT_PIPE_STATE* pPipe = &pState->Pipe[Pipe];
    RestoreSavedPad(pCtx, pPipe);
    WriteEndMarker(pCtx, pPipe, t.Start + t.Size - TX_RING_END_SENT, t.bCut != 0);
    // NextBulkOutPosition stays at the start of the newest transfer built: the writers' 32 KiB distance
    // from it covers the (at most two) transfers behind it that go again, as it covers them in flight.
    ++pState->TxResendCount;
}

// U-APSD on a group owner's port 0: the transfer's tagged frames have left, and the service periods still
// open are served on with the pipe's next frames.
[[gnu::noinline]] void ServeUapsdAfterTransfer(PADAPTER pAd, PPORT pPort, UCHAR Pipe, ULONG Start, ULONG End) {
    ApUapsdUnTagFrame(pAd, Pipe, Start, End);
    PMAC_TAB_ENTRY open[MAX_LEN_OF_MAC_TABLE];
    ULONG count = 0;
    PLATFORM_RW_LOCK_STATE ls;
    PlatformAcquireReadLock(&pAd->MacTabPool.MacTabLock, &ls);
    for (PMAC_TAB_ENTRY e = pPort->MacTab.MacTabList.Head; e != nullptr && count < MAX_LEN_OF_MAC_TABLE; e = e->Next)
        if (e->ValidAsCLI != 0 && e->Uapsd.bAPSDFlagSPStart != 0 && e->Uapsd.UAPSDQAid < NUM_OF_UAPSD_CLI &&
            (e->ClientStatusFlags & fCLIENT_STATUS_APSD_CAPABLE) != 0)
            open[count++] = e;
    PlatformReleaseRWLock(&pAd->MacTabPool.MacTabLock, &ls);
    for (ULONG i = 0; i < count; ++i) ApUapsdDeQueueUAPSDPacket(pAd, pPort, Pipe, open[i]);
}

// The test is made where every completion passes; the service itself is out of the common path.
inline bool UapsdServiceDue(PADAPTER pAd) {
    PPORT pPort = pAd->PortList[0];
    return pAd->UAPSD.UapsdEnable[0] != 0 && pAd->UAPSD.UapsdEnable[1] != 0 && pPort != nullptr &&
           pPort->PortSubtype == PORTSUBTYPE_P2PGO;
}

// The slot of a completed transfer is free again; the pipe runs again after the completion when its ring
// holds more (ring lock held).
inline void ReleaseSlotLocked(HIF_CFG* pHif, PHT_TX_CONTEXT pCtx, UCHAR Pipe, UCHAR IrpIdx) {
    if (!TxRingIsEmpty(pCtx->CurWritePosition, pCtx->ENextBulkOutPosition) ||
        pHif->BulkOut.Pipe[Pipe].ResendCount > 0) {
        pHif->BulkFlags |= fBULK_RING_AFTER_COMPLETE << Pipe;
    }
    pCtx->IRPPending[IrpIdx] = 0;
}

}  // namespace

BOOLEAN NdisCommonUsbBeginDataTransfer(PADAPTER pAd, UCHAR Pipe, UCHAR SlotMask, DATA_BULK_OUT_BUILD* pOut) {
    HIF_CFG* pHif = pAd->pHifCfg;
    TX_CFG* pTx = pAd->pTxCfg;
    const UCHAR p = Pipe;
    if (pHif == nullptr || pTx == nullptr || p >= NUM_OF_TX_CONTEXT) return FALSE;
    BULK_OUT_STATE* pState = &pHif->BulkOut;
    if (pState->bPSEResetStopTx == 1) return FALSE;
    if (pState->LinkHoldPipes & (1u << p)) return FALSE;
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF)) return FALSE;
    if (InterlockedCompareExchange(&pState->bBulkOutDataRunning, 1, 0) != 0) {
        WakeDequeueThread(pAd);
        return FALSE;
    }
    PHT_TX_CONTEXT pCtx = &pHif->TxContext[p];
    if (pCtx->TransferBuffer == nullptr || (SlotMask & 1) == 0) {
        EndBuild(pState);
        return FALSE;
    }

    NdisAcquireSpinLock(&pTx->TxRingLock[p]);
    UCHAR irpIdx;
    if (pCtx->IRPPending[0]) {
        if (pHif->UsbSpeed == 1 || pCtx->IRPPending[1] || (SlotMask & 2) == 0) {
            NdisReleaseSpinLock(&pTx->TxRingLock[p]);
            EndBuild(pState);
            return FALSE;
        }
        irpIdx = 1;
    } else {
        if (pCtx->bCurWriting) {
            NdisReleaseSpinLock(&pTx->TxRingLock[p]);
            NdisCommonUsbWakeBulkOutThread(pAd, p);
            EndBuild(pState);
            return FALSE;
        }
        irpIdx = 0;
    }
    pCtx->IRPPending[irpIdx] = 1;

    BULK_OUT_PIPE_STATE* pPipe = &pState->Pipe[p];
    const bool bResend = pPipe->ResendCount > 0;
    if (!bResend && TxRingIsEmpty(pCtx->CurWritePosition, pCtx->ENextBulkOutPosition)) {
        pCtx->IRPPending[irpIdx] = 0;
        NdisReleaseSpinLock(&pTx->TxRingLock[p]);
        EndBuild(pState);
        return FALSE;
    }
    // Data going out keeps the chip out of PM4 for a while; a dozing chip is woken first (the station
    // goes active) and the pipe sends on its next run.
    pAd->TrackInfo.CountDowntoPsm = KX_PM4_HOLD_OFF;
    if ((pAd->OpStatusFlags & fOP_STATUS_DOZE) != 0) {
        pCtx->IRPPending[irpIdx] = 0;
        NdisReleaseSpinLock(&pTx->TxRingLock[p]);
        EndBuild(pState);
        LeavePM4(pAd);
        NdisCommonUsbWakeBulkOutThread(pAd, p);
        return FALSE;
    }

    BULK_OUT_TRANSFER transfer{};
    if (bResend) {
        transfer = TakeResend(pPipe);
        RebuildTransfer(pAd, p, pCtx, transfer);
    } else {
        pState->TransmittedByteCount += pCtx->BulkOutSize;
        pState->TransmittedDataByteCount += pCtx->BulkOutSize;
        pHif->BulkFlags &= ~(fBULK_RING_NEW_FRAMES << p);
        if (!BuildTransfer(pAd, p, pCtx, &transfer)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB, "BulkOut pipe %u: byte count 0 at ring offset %u, nothing sent\n",
                     p, pCtx->NextBulkOutPosition);
            pCtx->IRPPending[irpIdx] = 0;
            NdisReleaseSpinLock(&pTx->TxRingLock[p]);
            EndBuild(pState);
            return FALSE;
        }
    }
    pCtx->BulkOutSize = transfer.Size;
    pCtx->BulkOutPipeId = p;
    pPipe->InFlight[irpIdx] = transfer;
    LARGE_INTEGER now;
    NdisGetCurrentSystemTime(&now);
    pPipe->SentAt[irpIdx] = now.QuadPart;
    pOut->IrpIdx = irpIdx;
    pOut->Transfer = transfer;
    return TRUE;
}

void NdisCommonUsbDataTransferNotSent(PADAPTER pAd, UCHAR Pipe, const DATA_BULK_OUT_BUILD& Build) {
    HIF_CFG* pHif = pAd->pHifCfg;
    TX_CFG* pTx = pAd->pTxCfg;
    PHT_TX_CONTEXT pCtx = &pHif->TxContext[Pipe];
    NdisAcquireSpinLock(&pTx->TxRingLock[Pipe]);
    pHif->BulkOut.Pipe[Pipe].InFlight[Build.IrpIdx].bValid = 0;
    QueueResend(pAd, Pipe, Build.Transfer);
    pCtx->IRPPending[Build.IrpIdx] = 0;
    pHif->BulkFlags |= fBULK_RING_NEW_FRAMES << Pipe;
    NdisReleaseSpinLock(&pTx->TxRingLock[Pipe]);
}

void NdisCommonUsbEndDataBuild(PADAPTER pAd) { EndBuild(&pAd->pHifCfg->BulkOut); }

BOOLEAN NdisCommonUsbDataTransferDone(PADAPTER pAd, UCHAR Pipe, UCHAR IrpIdx, NTSTATUS Status, UCHAR* pCancelIdx) {
    HIF_CFG* pHif = pAd->pHifCfg;
    TX_CFG* pTx = pAd->pTxCfg;
    const UCHAR p = Pipe;
    PHT_TX_CONTEXT pCtx = &pHif->TxContext[p];
    BULK_OUT_STATE* pState = &pHif->BulkOut;
    BULK_OUT_PIPE_STATE* pPipe = &pState->Pipe[p];
    *pCancelIdx = 0xFF;

    if (Status == STATUS_CANCELLED) {
        NdisAcquireSpinLock(&pTx->TxRingLock[p]);
        pPipe->InFlight[IrpIdx].bValid = 0;
        pCtx->IRPPending[IrpIdx] = 0;
        // Cancelled while the adapter runs (the reset after a send stall): what the ring holds behind the
        // dropped bytes goes out now.
        const bool resume = !KX_TEST_FLAGS(pAd, kTransferStopFlags);
        if (resume) pHif->BulkFlags |= fBULK_RING_AFTER_COMPLETE << p;
        NdisReleaseSpinLock(&pTx->TxRingLock[p]);
        InterlockedDecrement(&pHif->PendingTx[p]);
        if (resume) NdisCommonUsbKickBulkOutAfterComplete(pAd);
        return TRUE;
    }
    if (Status == STATUS_SUCCESS) {
        ++pState->BulkOutComplete;
        // Without a U-APSD service to run after the transfer, its slot is released in the same hold of the
        // ring lock that settles it (the release's test of the ring sees what it would see after the wake).
        // A service writes frames into the ring before the release tests it: the caller releases then.
        const bool bServe = UapsdServiceDue(pAd);
        NdisAcquireSpinLock(&pTx->TxRingLock[p]);
        if (!pPipe->InFlight[IrpIdx].bValid) DropResend(pPipe, pPipe->InFlight[IrpIdx].Seq);
        const BULK_OUT_TRANSFER done = pPipe->InFlight[IrpIdx];
        pPipe->InFlight[IrpIdx].bValid = 0;
        if (!bServe) [[likely]]
            ReleaseSlotLocked(pHif, pCtx, p, IrpIdx);
        NdisReleaseSpinLock(&pTx->TxRingLock[p]);
        if (bServe) [[unlikely]] {
            ServeUapsdAfterTransfer(pAd, pAd->PortList[0], p, done.Start, done.End);
            WakeDequeueThread(pAd);
            return FALSE;
        }
        WakeDequeueThread(pAd);
        NdisCommonUsbKickBulkOutAfterComplete(pAd);
        InterlockedDecrement(&pHif->PendingTx[p]);
        return TRUE;
    }
    NdisAcquireSpinLock(&pTx->TxRingLock[p]);
    if (!(pState->BulkOutErrorPipes & (1u << p)) && !KX_TEST_FLAGS(pAd, kTransferStopFlags)) {
        pState->BulkOutErrorPipes |= static_cast<UCHAR>(1u << p);
    }
    BULK_OUT_TRANSFER& mine = pPipe->InFlight[IrpIdx];
    if (mine.bValid && !KX_TEST_FLAGS(pAd, kTransferStopFlags)) {
        // The bytes did not reach the chip: they go again, and so does the transfer sent after them,
        // which is called back so that nothing overtakes them.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_USB, "BulkOut pipe %u: transfer at %u failed (0x%x), sent again\n", p,
                 mine.Start, static_cast<unsigned>(Status));
        BULK_OUT_TRANSFER again = mine;
        ++again.Retries;
        mine.bValid = 0;
        QueueResend(pAd, p, again);
        BULK_OUT_TRANSFER& other = pPipe->InFlight[IrpIdx ^ 1];
        if (pCtx->IRPPending[IrpIdx ^ 1] && other.bValid && other.Seq > again.Seq) {
            QueueResend(pAd, p, other);
            other.bValid = 0;
            *pCancelIdx = static_cast<UCHAR>(IrpIdx ^ 1);
        }
    }
    mine.bValid = 0;
    NdisReleaseSpinLock(&pTx->TxRingLock[p]);
    return FALSE;
}

void NdisCommonUsbDataTransferRelease(PADAPTER pAd, UCHAR Pipe, UCHAR IrpIdx) {
    HIF_CFG* pHif = pAd->pHifCfg;
    TX_CFG* pTx = pAd->pTxCfg;
    NdisAcquireSpinLock(&pTx->TxRingLock[Pipe]);
    ReleaseSlotLocked(pHif, &pHif->TxContext[Pipe], Pipe, IrpIdx);
    NdisReleaseSpinLock(&pTx->TxRingLock[Pipe]);
    NdisCommonUsbKickBulkOutAfterComplete(pAd);
    InterlockedDecrement(&pHif->PendingTx[Pipe]);
}

BOOLEAN NdisCommonUsbDataTransferHung(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    TX_CFG* pTx = pAd->pTxCfg;
    if (pHif == nullptr || pTx == nullptr) return FALSE;
    LARGE_INTEGER now;
    NdisGetCurrentSystemTime(&now);
    for (UCHAR p = 0; p < NUM_OF_TX_CONTEXT; ++p) {
        for (UCHAR k = 0; k < 2; ++k) {
            NdisAcquireSpinLock(&pTx->TxRingLock[p]);
            const bool pending = pHif->TxContext[p].IRPPending[k] != 0;
            const LONGLONG age = now.QuadPart - pHif->BulkOut.Pipe[p].SentAt[k];
            NdisReleaseSpinLock(&pTx->TxRingLock[p]);
            if (!pending || age < BULK_OUT_DATA_HANG_TIME) continue;
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB, "BulkOut pipe %u: transfer %u unanswered for %u ms\n", p, k,
                     static_cast<unsigned>(age / 10000));
            return TRUE;
        }
    }
    return FALSE;
}
