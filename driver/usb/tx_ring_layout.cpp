// The ring arithmetic shared by the ring writers and the bulk-out reader.
#include "driver/usb/tx_ring_layout.h"

#include "driver/chip/txd.h"

UCHAR NdisCommonUsbTxRingSegment(ULONG EndOffset) {
    if (EndOffset > TX_RING_WRAP_LIMIT) return TX_RING_SEG_WRAP;
    if (EndOffset % TX_RING_SEGMENT_SIZE <= TX_RING_SEGMENT_OPEN_LIMIT) return TX_RING_SEG_OPEN;
    return static_cast<UCHAR>(EndOffset / TX_RING_SEGMENT_SIZE + 1);
}

ULONG TxRingNextWritePosition(ULONG EndOffset, UCHAR Code) {
    if (Code == TX_RING_SEG_OPEN) return EndOffset;
    if (Code == TX_RING_SEG_WRAP) return TX_RING_END_MARK;
    return static_cast<ULONG>(Code) * TX_RING_SEGMENT_SIZE;
}

BOOLEAN TxRingWriterHasRoom(ULONG W, ULONG N) {
    if (N > W && N < W + TX_RING_WRITER_GAP) return FALSE;
    if (W > TX_RING_LAST_SEGMENT_WRITE && N < TX_RING_SEGMENT_SIZE) return FALSE;
    if (W == TX_RING_END_MARK && N < TX_RING_WRITER_GAP) return FALSE;
    return TRUE;
}

TX_RING_ROOM TxRingDataRoom(ULONG W, ULONG E, ULONG N) {
    if (E <= W && W - E < TX_RING_ROOM_LIMIT) return TX_RING_ROOM::Room;
    if (static_cast<LONG>(N - W) <= TX_RING_ROOM_FREE_GAP || W >= N) return TX_RING_ROOM::NoRoomWake;
    return TX_RING_ROOM::RoomKick;
}

ULONG TxRingControlWordOffset(const UCHAR* pElement) {
    return (TxdGetDw(pElement, 1) & TXD_DW1_LONG_FORMAT) ? (TXD_LONG_SIZE - 4) : (TXD_SHORT_SIZE - 4);
}

ULONG TxRingWalkElement(PUCHAR pRing, ULONG* pEndPosition, ULONG* pSize, ULONG* pPosition) {
    PUCHAR pElement = pRing + *pPosition;
    const ULONG cwIndex = TxRingControlWordOffset(pElement) / 4;
    const ULONG cw = TxdGetDw(pElement, cwIndex);
    const ULONG length = TxdField(TxdGetDw(pElement, 0), TXD_DW0_TX_BYTE_COUNT_LOW, TXD_DW0_TX_BYTE_COUNT_WIDTH) +
                         TxdField(cw, TX_RING_CW_PAD_LOW, TX_RING_CW_PAD_WIDTH);
    *pPosition += length;
    *pSize += length;
    *pEndPosition += length;
    TxdSetDw(pElement, cwIndex, cw & ~TX_RING_CW_WALK_CLEAR);
    return (((cw & TX_RING_CW_SEG_IDX_MASK) >> TX_RING_CW_SEG_IDX_LOW) << TX_RING_WALK_SEG_IDX_SHIFT &
            TX_RING_WALK_SEG_IDX_MASK) |
           ((cw & TX_RING_CW_SEGMENT_END) ? TX_RING_WALK_SEGMENT_END : 0u);
}
