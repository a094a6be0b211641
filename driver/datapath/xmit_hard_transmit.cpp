// The least of the station hard transmit: one unit, one element (descriptor and frame, no fragments, no
// software encryption) written into its pipe's transmit ring by the ring protocol that the bulk-out reader
// relies on. The full hard transmit of the data path (header rewrite, QoS, fragments, protection) replaces
// this file; the ring protocol stays as it is.
//
// Ring protocol (under TxRingLock of the pipe): refuse while the reader's transfer lies less than 32 KiB
// ahead, or another writer holds the ring; an empty ring gets the element 8 bytes on so that the end
// marker of the last transfer stays intact; the frame is copied outside the lock while bCurWriting marks the
// ring as being written; if the reader took everything during the copy the element moves 8 bytes on; the
// element is padded to 4 bytes and its control word gets pad count and segment code; the pipe's
// new-frames bit is set and its bulk-out thread woken.
#include "driver/byte_order.h"
#include "driver/chip/txd.h"
#include "driver/datapath/tx_unit.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/tx_ring_layout.h"
#include "driver/usb/usb_common.h"
#include "platform/trace/trace.h"

namespace {

// The 802.11 header length of a frame (frame control in the first two bytes); 0 for a frame type the
// ring does not carry.
ULONG HeaderLength(const UCHAR* pHeader) {
    const ULONG type = (pHeader[0] >> 2) & 3;
    const ULONG subtype = (pHeader[0] >> 4) & 0xF;
    const bool order = (pHeader[1] & 0x80) != 0;
    if (type == 0) return 24 + (order ? 4 : 0);
    if (type != 2) return 0;
    ULONG h = 24;
    if ((pHeader[1] & 3) == 3) h += 6;
    if (subtype & 0x8) h += 2 + (order ? 4 : 0);
    return h;
}

// Copies the unit's buffers (the frame) to pDst; false when they hold fewer than FrameLength bytes.
bool GatherFrame(const XCU* pXcu, PUCHAR pDst) {
    ULONG done = 0;
    for (ULONG i = 0; i < pXcu->BufCount && i < XCU_MAX_BUF_LIST && done < pXcu->FrameLength; ++i) {
        const XCU_BUF& b = pXcu->BufList[i];
        if (b.pVa == nullptr) return false;
        ULONG n = b.Length;
        if (n > pXcu->FrameLength - done) n = pXcu->FrameLength - done;
        PlatformMoveMemory(pDst + done, b.pVa, n);
        done += n;
    }
    return done == pXcu->FrameLength;
}

USHORT EtherTypeOf(const UCHAR* pFrame, ULONG length, ULONG headerLength) {
    // LLC/SNAP AA AA 03 00 00 00 then the EtherType.
    if (length < headerLength + 8) return 0;
    const UCHAR* llc = pFrame + headerLength;
    if (llc[0] != 0xAA || llc[1] != 0xAA || llc[2] != 0x03) return 0;
    return KxGetBe16(llc + 6);
}

}  // namespace

void XmitAllocateTxLocks(PADAPTER pAd) {
    TX_CFG* pTx = pAd->pTxCfg;
    if (pTx == nullptr) return;
    for (ULONG i = 0; i < NUM_OF_TX_SW_QUEUE; ++i) {
        NdisAllocateSpinLock(&pTx->TxSwQueueLock[i]);
        NdisAllocateSpinLock(&pTx->DeQueueRunningLock[i]);
        NdisAllocateSpinLock(&pTx->TxRingLock[i]);
        pTx->DeQueueRunning[i] = 0;
    }
    NdisAllocateSpinLock(&pTx->XcuIdelQueueLock);
    NdisInitializeReadWriteLock(&pTx->PsQueueLock);
}

void XmitFreeTxLocks(PADAPTER pAd) {
    TX_CFG* pTx = pAd->pTxCfg;
    if (pTx == nullptr) return;
    for (ULONG i = 0; i < NUM_OF_TX_SW_QUEUE; ++i) {
        NdisFreeSpinLock(&pTx->TxSwQueueLock[i]);
        NdisFreeSpinLock(&pTx->DeQueueRunningLock[i]);
        NdisFreeSpinLock(&pTx->TxRingLock[i]);
    }
    NdisFreeSpinLock(&pTx->XcuIdelQueueLock);
}

void XmitQueueInsertTail(TX_SW_QUEUE* pQueue, PXCU pXcu) {
    pXcu->Next = nullptr;
    if (pQueue->Tail != nullptr) {
        pQueue->Tail->Next = pXcu;
    } else {
        pQueue->Head = pXcu;
    }
    pQueue->Tail = pXcu;
    ++pQueue->Number;
}

void XmitQueueInsertHead(TX_SW_QUEUE* pQueue, PXCU pXcu) {
    pXcu->Next = pQueue->Head;
    pQueue->Head = pXcu;
    if (pQueue->Tail == nullptr) pQueue->Tail = pXcu;
    ++pQueue->Number;
}

PXCU XmitQueueRemoveHead(TX_SW_QUEUE* pQueue) {
    PXCU pXcu = pQueue->Head;
    if (pXcu == nullptr) return nullptr;
    pQueue->Head = pXcu->Next;
    if (pQueue->Head == nullptr) pQueue->Tail = nullptr;
    pXcu->Next = nullptr;
    --pQueue->Number;
    return pXcu;
}

NDIS_STATUS XmitHardTransmit(PADAPTER pAd, PXCU pXcu) {
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_ADDKEY_IN_PROGRESS)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_TX, "NDIS_STATUS_ADAPTER_NOT_READY\n");
        return NDIS_STATUS_ADAPTER_NOT_READY;
    }
    HIF_CFG* pHif = pAd->pHifCfg;
    TX_CFG* pTx = pAd->pTxCfg;
    const UCHAR pipe = pXcu->BulkOutPipeId;
    if (pHif == nullptr || pTx == nullptr || pipe >= NUM_OF_TX_CONTEXT) return STATUS_UNSUCCESSFUL;
    HT_TX_CONTEXT* pCtx = &pHif->TxContext[pipe];
    PUCHAR pRing = pCtx->TransferBuffer;
    if (pRing == nullptr || pHif->BulkOutTempBuf[pipe] == nullptr) return STATUS_UNSUCCESSFUL;

    const ULONG frameLength = pXcu->FrameLength;
    if (frameLength < XCU_MIN_FRAME || frameLength > XCU_MAX_FRAME || pXcu->BufCount == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_TX, "XmitHardTransmit: frame of %u bytes refused\n", frameLength);
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const ULONG headerLength = HeaderLength(pXcu->HeaderBuf);
    if (headerLength == 0 || headerLength > frameLength) return NDIS_STATUS_NOT_ACCEPTED;

    NdisAcquireSpinLock(&pTx->TxRingLock[pipe]);
    if (!TxRingWriterHasRoom(pCtx->CurWritePosition, pCtx->NextBulkOutPosition)) {
        pHif->BulkFlags |= fBULK_RING_NEW_FRAMES << pipe;
        NdisReleaseSpinLock(&pTx->TxRingLock[pipe]);
        return NDIS_STATUS_RESOURCES;
    }
    if (pCtx->bCurWriting) {
        NdisReleaseSpinLock(&pTx->TxRingLock[pipe]);
        return NDIS_STATUS_RESOURCES;
    }
    ULONG pos = pCtx->CurWritePosition;
    const bool bOpensTransfer = pCtx->ENextBulkOutPosition == pos;
    if (bOpensTransfer) {
        pCtx->ENextBulkOutPosition += TX_RING_END_MARK;
        pos += TX_RING_END_MARK;
    }
    pCtx->bCurWriting = 1;
    PlatformZeroMemory(pRing + pos, TXD_LONG_SIZE);
    NdisReleaseSpinLock(&pTx->TxRingLock[pipe]);

    // The frame, outside the lock: the ring from pos on belongs to this writer.
    if (!GatherFrame(pXcu, pRing + pos + TXD_LONG_SIZE)) {
        // The element is abandoned: the ring reads as it did before this writer.
        NdisAcquireSpinLock(&pTx->TxRingLock[pipe]);
        if (bOpensTransfer) pCtx->ENextBulkOutPosition -= TX_RING_END_MARK;
        pCtx->bCurWriting = 0;
        NdisReleaseSpinLock(&pTx->TxRingLock[pipe]);
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_TX, "XmitHardTransmit: unit %u holds fewer bytes than its frame\n",
                 pXcu->Index);
        return NDIS_STATUS_NOT_ACCEPTED;
    }

    const UCHAR* pFrame = pRing + pos + TXD_LONG_SIZE;
    const bool bGroup = (pFrame[4] & 0x01) != 0;
    const bool bData = ((pFrame[0] >> 2) & 3) == 2;
    const bool bQoS = bData && (pFrame[0] & 0x80) != 0;
    const USHORT etherType = bData ? EtherTypeOf(pFrame, frameLength, headerLength) : 0;
    TX_INFO txInfo{};
    txInfo.TotalPacketLength = static_cast<USHORT>(frameLength);
    txInfo.MacHeaderLen = static_cast<UCHAR>(headerLength);
    txInfo.QueIdx = pXcu->QueIdx;
    txInfo.Wcid = 0;  // the group entry; per-peer entries come with the MAC table
    txInfo.bAckRequired = bGroup ? 0 : 1;
    txInfo.TMacInfo.UserPriority = pXcu->UserPriority;
    txInfo.bMcast = bGroup ? 1 : 0;
    txInfo.bEAPOLFrame = etherType == 0x888E;
    txInfo.bArpFrame = etherType == 0x0806;
    txInfo.bGroupDataFrame = bData && bGroup;
    txInfo.bMgmtFrame = bData && ((pFrame[0] >> 4) & 0xF) == 4;  // null data
    txInfo.bP2pPortFrame = (pXcu->pPort != nullptr && pXcu->pPort->PortType >= PORT_TYPE_P2P_DEVICE) ? 1 : 0;
    txInfo.bWMM = bQoS ? 1 : 0;

    NdisAcquireSpinLock(&pTx->TxRingLock[pipe]);
    ULONG length = TXD_LONG_SIZE + frameLength;
    if (!bOpensTransfer && pCtx->ENextBulkOutPosition == pCtx->CurWritePosition) {
        // The reader took everything during the copy and its end marker lies where this element starts:
        // move the element (its descriptor is still blank) 8 bytes on.
        PUCHAR pTemp = pHif->BulkOutTempBuf[pipe];
        PlatformMoveMemory(pTemp, pRing + pos, length);
        PlatformMoveMemory(pRing + pos + TX_RING_END_MARK, pTemp, length);
        PlatformZeroMemory(pRing + pos, TX_RING_END_MARK);
        pCtx->ENextBulkOutPosition += TX_RING_END_MARK;
        pos += TX_RING_END_MARK;
    }
    // The descriptor goes in under the lock, where the element finally stays.
    XmitWriteTxD(pAd, pRing + pos, &txInfo);
    const ULONG pad = TxRingPadCount(length);
    PlatformZeroMemory(pRing + pos + length, pad + TX_RING_END_MARK);
    length += pad;
    const UCHAR code = NdisCommonUsbTxRingSegment(pos + length);
    ULONG cw = pad << TX_RING_CW_PAD_LOW;
    cw |= static_cast<ULONG>(code) << TX_RING_CW_SEG_IDX_LOW;
    if (code != TX_RING_SEG_OPEN) cw |= TX_RING_CW_SEGMENT_END;
    if (!bQoS) cw |= TX_RING_CW_SW_FLAG;
    TxdSetDw(pRing + pos, (TXD_LONG_SIZE - 4) / 4, cw);
    pCtx->CurWritePosition = TxRingNextWritePosition(pos + length, code);
    pCtx->bCurWriting = 0;
    pHif->BulkFlags |= fBULK_RING_NEW_FRAMES << pipe;
    NdisSetEvent(&pHif->hBulkOutDataThread[pipe].WakeEvent);
    NdisReleaseSpinLock(&pTx->TxRingLock[pipe]);

    PlatformCompleteTxPacket(pAd, pXcu, NDIS_STATUS_SUCCESS);
    return NDIS_STATUS_SUCCESS;
}
