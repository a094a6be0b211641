// The ring arithmetic shared by the ring writers and the bulk-out reader.
#include "driver/usb/tx_ring_layout.h"

#include "driver/chip/txd.h"

// The control word is the descriptor's last dword, so the format bit in DW1 alone decides where it
// lies.
ULONG TxRingControlWordOffset(const UCHAR* pElement) {
    return (TxdGetDw(pElement, 1) & TXD_DW1_LONG_FORMAT) ? (TXD_LONG_SIZE - 4) : (TXD_SHORT_SIZE - 4);
}

ULONG TxRingWalkElement(PUCHAR pRing, ULONG* pEndPosition, ULONG* pSize, ULONG* pPosition) {
    PUCHAR pElement = pRing + *pPosition;
    const ULONG cwIndex = TxRingControlWordOffset(pElement) / 4;
    const ULONG cw = TxdGetDw(pElement, cwIndex);
    // The byte count excludes the pad: a count of 1501 with pad 3 advances all three counters by
    // 1504, to the next element's descriptor.
    const ULONG length = TxdField(TxdGetDw(pElement, 0), TXD_DW0_TX_BYTE_COUNT_LOW, TXD_DW0_TX_BYTE_COUNT_WIDTH) +
                         TxdField(cw, TX_RING_CW_PAD_LOW, TX_RING_CW_PAD_WIDTH);
    *pPosition += length;
    *pSize += length;
    *pEndPosition += length;
    // The pad bits survive, but the segment bits are gone from the ring after this, so a second
    // walk would no longer see the segment end.
    TxdSetDw(pElement, cwIndex, cw & ~TX_RING_CW_WALK_CLEAR);
    // Built from the word read before the clearing: segment code 15 with the end bit set returns
    // 0xF01.
    return (((cw & TX_RING_CW_SEG_IDX_MASK) >> TX_RING_CW_SEG_IDX_LOW) << TX_RING_WALK_SEG_IDX_SHIFT &
            TX_RING_WALK_SEG_IDX_MASK) |
           ((cw & TX_RING_CW_SEGMENT_END) ? TX_RING_WALK_SEGMENT_END : 0u);
}
