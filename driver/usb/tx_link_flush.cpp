// The transmit path at the end of a link: while the peers' chip entries are cleared, no frame may enter a
// data ring or leave for the chip, and the frames of the ended link still waiting in the rings are given up
// instead of going out later under a client-table entry that no longer names their receiver.
//
// The rings are shared by every port that sends on a pipe: a ring is emptied only when every frame waiting
// in it carries the ended link's own-address slot; a ring that also holds another port's frames is sent
// on and waited for, so that no other port loses a frame.
#include "driver/chip/txd.h"
#include "driver/datapath/tx_unit.h"
#include "driver/frame/platform_services.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/tx_ring.h"
#include "driver/usb/usb_common.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kPollUs = 1000;
constexpr ULONG kClaimPolls = 100;  // a dequeue run ends within a few frames
constexpr ULONG kDrainPolls = 200;  // transfers in flight and rings sent on

// What waits in a ring between the reader and the writer.
enum class RingContent : UCHAR {
    Empty,
    OnlySlot,  // every frame carries the slot
    Other,     // a frame of another slot, a writer at work, or bytes that do not walk
};

bool PipeHasRing(const HIF_CFG* pHif, ULONG Pipe) { return pHif->TxContext[Pipe].TransferBuffer != nullptr; }

// Reads the waiting elements without touching them (ring lock held); *pFrames counts them.
RingContent PeekRing(const HT_TX_CONTEXT* pCtx, const BULK_OUT_PIPE_STATE* pPipe, UCHAR Slot, ULONG* pFrames) {
    *pFrames = 0;
    if (TxRingIsEmpty(pCtx->CurWritePosition, pCtx->ENextBulkOutPosition)) return RingContent::Empty;
    if (pCtx->bCurWriting) return RingContent::Other;
    ULONG position = pCtx->ENextBulkOutPosition;
    for (ULONG steps = 0; steps < TX_RING_SIZE / TXD_SHORT_SIZE; ++steps) {
        if (position == pCtx->CurWritePosition) return RingContent::OnlySlot;
        if (position + TXD_LONG_SIZE > TX_RING_SIZE) return RingContent::Other;
        // The descriptor as the sender will send it: a full-speed cut keeps its first 8 bytes aside.
        UCHAR txd[TXD_LONG_SIZE];
        PlatformMoveMemory(txd, pCtx->TransferBuffer + position, TXD_LONG_SIZE);
        if (pCtx->bCopySavePad && pPipe->SavedPadPosition == position)
            PlatformMoveMemory(txd, pCtx->SavedPad, TX_RING_END_MARK);
        const ULONG count = TxdField(TxdGetDw(txd, 0), TXD_DW0_TX_BYTE_COUNT_LOW, TXD_DW0_TX_BYTE_COUNT_WIDTH);
        const ULONG segmentEnd = (position / TX_RING_SEGMENT_SIZE + 1) * TX_RING_SEGMENT_SIZE;
        if (count < TXD_SHORT_SIZE || position + count > segmentEnd) return RingContent::Other;
        if (TxdField(TxdGetDw(txd, 1), TXD_DW1_OWN_MAC_LOW, TXD_DW1_OWN_MAC_WIDTH) != Slot) return RingContent::Other;
        const ULONG cw = TxdGetDw(txd, TxRingControlWordOffset(txd) / 4);
        ++*pFrames;
        position += count + TxdField(cw, TX_RING_CW_PAD_LOW, TX_RING_CW_PAD_WIDTH);
        if (cw & TX_RING_CW_SEGMENT_END) {
            const ULONG segIdx = (cw & TX_RING_CW_SEG_IDX_MASK) >> TX_RING_CW_SEG_IDX_LOW;
            position = segIdx < TX_RING_SEG_WRAP ? segIdx * TX_RING_SEGMENT_SIZE : TX_RING_END_MARK;
        }
    }
    return RingContent::Other;
}

// Polls Done every millisecond, at most Polls times; true once it holds.
template <typename F>
bool WaitFor(ULONG Polls, F Done) {
    for (ULONG n = 0; n < Polls; ++n) {
        if (Done()) return true;
        PlatformSleep(kPollUs);
    }
    return Done();
}

}  // namespace

void NdisCommonUsbHoldDataTx(PADAPTER pAd) {
    HIF_CFG* pHif = pAd != nullptr ? pAd->pHifCfg : nullptr;
    TX_CFG* pTx = pAd != nullptr ? pAd->pTxCfg : nullptr;
    if (pHif == nullptr || pTx == nullptr) return;
    BULK_OUT_STATE* pState = &pHif->BulkOut;
    pState->LinkHoldPipes = static_cast<UCHAR>((1u << NUM_OF_TX_CONTEXT) - 1);
    // Each queue's dequeue is claimed as a run of its own would claim it; a run under way ends first.
    for (ULONG q = 0; q < NUM_OF_TX_SW_QUEUE; ++q) {
        const bool claimed = WaitFor(kClaimPolls, [pTx, q] {
            NdisAcquireSpinLock(&pTx->DeQueueRunningLock[q]);
            const bool free = pTx->DeQueueRunning[q] == 0;
            if (free) pTx->DeQueueRunning[q] = 1;
            NdisReleaseSpinLock(&pTx->DeQueueRunningLock[q]);
            return free;
        });
        if (claimed) {
            pState->LinkHoldQueues = static_cast<UCHAR>(pState->LinkHoldQueues | (1u << q));
        } else {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_TX, "%s: the dequeue of queue %u did not end\n", __func__, q);
        }
    }
}

ULONG NdisCommonUsbDropLinkTxFrames(PADAPTER pAd, UCHAR OwnMacIdx) {
    HIF_CFG* pHif = pAd != nullptr ? pAd->pHifCfg : nullptr;
    TX_CFG* pTx = pAd != nullptr ? pAd->pTxCfg : nullptr;
    if (pHif == nullptr || pTx == nullptr) return 0;
    BULK_OUT_STATE* pState = &pHif->BulkOut;

    // What the chip already has goes first: a transfer that fails now must not be sent again later.
    const bool settled = WaitFor(kDrainPolls, [pHif] {
        for (ULONG p = 0; p < NUM_OF_TX_CONTEXT; ++p)
            if (pHif->PendingTx[p] != 0) return false;
        return true;
    });
    if (!settled) DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_TX, "%s: data transfers still in flight\n", __func__);

    ULONG dropped = 0;
    UCHAR sendOn = 0;
    for (ULONG p = 0; p < NUM_OF_TX_CONTEXT; ++p) {
        if (!PipeHasRing(pHif, p)) continue;
        HT_TX_CONTEXT* pCtx = &pHif->TxContext[p];
        BULK_OUT_PIPE_STATE* pPipe = &pState->Pipe[p];
        NdisAcquireSpinLock(&pTx->TxRingLock[p]);
        ULONG frames = 0;
        // A transfer to be sent again may carry any port's frames: it goes out, like a shared ring.
        const RingContent content =
            pPipe->ResendCount != 0 ? RingContent::Other : PeekRing(pCtx, pPipe, OwnMacIdx, &frames);
        if (content == RingContent::OnlySlot) {
            // The ring reads as if the reader had taken everything; a transfer still in flight is not sent
            // again whatever its end.
            pCtx->ENextBulkOutPosition = pCtx->CurWritePosition;
            pCtx->bCopySavePad = 0;
            pPipe->InFlight[0].bValid = 0;
            pPipe->InFlight[1].bValid = 0;
            pHif->BulkFlags &= ~((fBULK_RING_NEW_FRAMES | fBULK_RING_AFTER_COMPLETE) << p);
            dropped += frames;
        } else if (content == RingContent::Other) {
            sendOn = static_cast<UCHAR>(sendOn | (1u << p));
        }
        NdisReleaseSpinLock(&pTx->TxRingLock[p]);
    }
    pState->TxLinkDroppedFrames += dropped;
    if (dropped != 0)
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_TX, "%s: %u frames of own-address slot %u not sent\n", __func__, dropped,
                 OwnMacIdx);
    if (sendOn == 0) return dropped;

    // Rings shared with another port: their frames go out before the entries are cleared.
    pState->LinkHoldPipes = static_cast<UCHAR>(pState->LinkHoldPipes & ~sendOn);
    for (ULONG p = 0; p < NUM_OF_TX_CONTEXT; ++p)
        if (sendOn & (1u << p)) NdisCommonUsbWakeBulkOutThread(pAd, static_cast<UCHAR>(p));
    const bool sent = WaitFor(kDrainPolls, [pHif, pState, sendOn] {
        for (ULONG p = 0; p < NUM_OF_TX_CONTEXT; ++p) {
            if (!(sendOn & (1u << p))) continue;
            const HT_TX_CONTEXT* pCtx = &pHif->TxContext[p];
            if (!TxRingIsEmpty(pCtx->CurWritePosition, pCtx->ENextBulkOutPosition) ||
                pState->Pipe[p].ResendCount != 0 || pHif->PendingTx[p] != 0)
                return false;
        }
        return true;
    });
    if (!sent) DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_TX, "%s: shared rings not sent out (0x%x)\n", __func__, sendOn);
    pState->LinkHoldPipes = static_cast<UCHAR>(pState->LinkHoldPipes | sendOn);
    return dropped;
}

void NdisCommonUsbReleaseDataTx(PADAPTER pAd) {
    HIF_CFG* pHif = pAd != nullptr ? pAd->pHifCfg : nullptr;
    TX_CFG* pTx = pAd != nullptr ? pAd->pTxCfg : nullptr;
    if (pHif == nullptr || pTx == nullptr) return;
    BULK_OUT_STATE* pState = &pHif->BulkOut;
    for (ULONG q = 0; q < NUM_OF_TX_SW_QUEUE; ++q) {
        if (!(pState->LinkHoldQueues & (1u << q))) continue;
        NdisAcquireSpinLock(&pTx->DeQueueRunningLock[q]);
        pTx->DeQueueRunning[q] = 0;
        NdisReleaseSpinLock(&pTx->DeQueueRunningLock[q]);
    }
    pState->LinkHoldQueues = 0;
    pState->LinkHoldPipes = 0;
    NdisSetEvent(&pHif->hDequeueDataThread.WakeEvent);
    NdisCommonUsbKickBulkOut(pAd);
}
