// The per-pipe transmit rings as the bus-neutral layer sees them: the room test, the reader's step over
// one element, and the data dequeue that moves units from the software queues into the rings.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/tx_ring_layout.h"

// Room-test kinds.
constexpr UCHAR TX_ROOM_KIND_DATA_RING = 10;
constexpr UCHAR TX_ROOM_KIND_MGMT_CONTEXTS = 12;

// 0 when there is room, STATUS_UNSUCCESSFUL when not. Kind 10: data ring of pipe PipeIndex (takes the
// ring lock); kind 12: Count free management contexts from NextMLMEIndex on (no lock).
NTSTATUS NdisCommonUsbFreeDescriptorRequest(PADAPTER pAd, UCHAR Kind, UCHAR PipeIndex, ULONG Count);
// The data-ring test of kind 10 on pipe Pipe's ring, with the caller holding the ring lock: its result (the
// pipe's new-frames bit set for RoomKick) and the positions it read. Inline: the dequeue and the ring writer
// make it for every run and frame.
inline TX_RING_ROOM NdisCommonUsbDataRingRoomLocked(PADAPTER pAd, UCHAR Pipe, ULONG* pWrite, ULONG* pENext,
                                                    ULONG* pNext) {
    HIF_CFG* pHif = pAd->pHifCfg;
    const HT_TX_CONTEXT* pCtx = &pHif->TxContext[Pipe];
    *pWrite = pCtx->CurWritePosition;
    *pENext = pCtx->ENextBulkOutPosition;
    *pNext = pCtx->NextBulkOutPosition;
    const TX_RING_ROOM room = TxRingDataRoom(*pWrite, *pENext, *pNext);
    if (room == TX_RING_ROOM::RoomKick) pHif->BulkFlags |= fBULK_RING_NEW_FRAMES << Pipe;
    return room;
}

// The reader's step over the element at *pPosition of pipe Pipe's ring (caller holds the ring lock):
// bit 0 SwUseSegmentEnd, bits 8-13 SwUseSegIdx. pUnused is not read.
inline ULONG NdisCommonUsbWalkTxRing(PADAPTER pAd, UCHAR Pipe, PVOID pUnused, ULONG* pEndPosition, ULONG* pSize,
                                     ULONG* pPosition) {
    (void)pUnused;
    return TxRingWalkElement(pAd->pHifCfg->TxContext[Pipe].TransferBuffer, pEndPosition, pSize, pPosition);
}

// Moves at most 64 units of software queue QueIdx into the ring of pipe QueIdx.
void NdisCommonUsbDeQueuePacket(PADAPTER pAd, UCHAR QueIdx);

// The bulk-out side's locks and event (with the adapter's spin locks); nothing to release.
void NdisCommonUsbAllocateBulkOutLocks(PADAPTER pAd);

// Wakes the bulk-out thread of a data pipe.
void NdisCommonUsbWakeBulkOutThread(PADAPTER pAd, UCHAR Pipe);

// The end of a link (station link down), in three steps around the clearing of the peers' chip entries:
// - NdisCommonUsbHoldDataTx: no frame enters a data ring (every queue's dequeue is claimed) and none leaves
//   for the chip (every pipe's data sender is held) until the release;
// - NdisCommonUsbDropLinkTxFrames: waits (bounded) for the data transfers in flight, then empties each ring
//   whose waiting frames all belong to own-address slot OwnMacIdx: those frames are never sent (counted in
//   TxLinkDroppedFrames; the operating system had them back when they were written). A ring that also holds
//   frames of another slot is sent on instead and waited for (bounded). Returns the frames dropped;
// - NdisCommonUsbReleaseDataTx: dequeue and senders go on, and are woken.
// PASSIVE_LEVEL (the waits sleep in 1 ms steps).
void NdisCommonUsbHoldDataTx(PADAPTER pAd);
ULONG NdisCommonUsbDropLinkTxFrames(PADAPTER pAd, UCHAR OwnMacIdx);
void NdisCommonUsbReleaseDataTx(PADAPTER pAd);
