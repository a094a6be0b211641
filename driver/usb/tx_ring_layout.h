// The per-pipe transmit ring: its size and segments, the ring control word that each descriptor carries
// while it waits, and the pure arithmetic that writer and reader share (segment rule, room tests). No
// state here: the ring context and its lock live in HT_TX_CONTEXT (driver/usb), the operations on it in
// tx_ring.h.
#pragma once

#include "driver/chip/txd.h"
#include "platform/kernel/kx_types.h"

constexpr ULONG TX_RING_SEGMENT_SIZE = 30720;
constexpr ULONG TX_RING_SEGMENT_COUNT = 15;
constexpr ULONG TX_RING_SIZE = TX_RING_SEGMENT_SIZE * TX_RING_SEGMENT_COUNT;  // 460,800
// An element ending more than this far into a segment closes the segment (room stays for one frame of
// up to 4,096 bytes).
constexpr ULONG TX_RING_SEGMENT_OPEN_LIMIT = 26624;
// An element ending beyond this offset closes the last segment and the ring wraps to offset 8.
constexpr ULONG TX_RING_WRAP_LIMIT = 0x70000;  // 458,752
// The end marker behind a transfer: 8 zero bytes written, 4 of them sent.
constexpr ULONG TX_RING_END_MARK = 8;
constexpr ULONG TX_RING_END_SENT = 4;
// A writer keeps this far behind the reader.
constexpr ULONG TX_RING_WRITER_GAP = 0x8000;           // 32,768
constexpr ULONG TX_RING_LAST_SEGMENT_WRITE = 0x69000;  // 430,080
// The room test of the dequeue: room while fewer than this many bytes wait.
constexpr ULONG TX_RING_ROOM_LIMIT = 399360;
constexpr LONG TX_RING_ROOM_FREE_GAP = 61440;  // two segments
// Largest USB transfer of a data pipe, and at full speed.
constexpr ULONG TX_RING_MAX_TRANSFER = 30720;
constexpr ULONG TX_RING_MAX_TRANSFER_FULL_SPEED = 2048;
// The scratch buffer for moving one element 8 bytes on.
constexpr ULONG TX_RING_TEMP_BUF_SIZE = 4096;

// Segment codes (SwUseSegIdx).
constexpr UCHAR TX_RING_SEG_WRAP = 15;
constexpr UCHAR TX_RING_SEG_OPEN = 16;

// The ring control word: DW7 of a long descriptor, DW2 of a short one.
constexpr ULONG TX_RING_CW_SEG_IDX_LOW = 21, TX_RING_CW_SEG_IDX_WIDTH = 6;  // SwUseSegIdx
constexpr ULONG TX_RING_CW_SEG_IDX_MASK = 0x3Fu << TX_RING_CW_SEG_IDX_LOW;
constexpr ULONG TX_RING_CW_PAD_LOW = 27, TX_RING_CW_PAD_WIDTH = 2;  // SwUsePadCount
constexpr ULONG TX_RING_CW_PAD_MASK = 0x3u << TX_RING_CW_PAD_LOW;
constexpr ULONG TX_RING_CW_SEGMENT_END = 1u << 30;  // SwUseSegmentEnd
constexpr ULONG TX_RING_CW_SW_FLAG = 1u << 31;      // SwUseNonQoS
// Bits the walk clears before the element is sent.
constexpr ULONG TX_RING_CW_WALK_CLEAR = TX_RING_CW_SEG_IDX_MASK | TX_RING_CW_SEGMENT_END | TX_RING_CW_SW_FLAG;

// The result of the walk over one element: bit 0 SwUseSegmentEnd, bits 8-13 SwUseSegIdx.
constexpr ULONG TX_RING_WALK_SEGMENT_END = 0x1;
constexpr ULONG TX_RING_WALK_SEG_IDX_SHIFT = 8;
constexpr ULONG TX_RING_WALK_SEG_IDX_MASK = 0x3F00;

// Bulk flags of a data pipe (HIF_CFG::BulkFlags).
constexpr ULONG fBULK_RING_NEW_FRAMES = 0x10000;        // shifted left by the pipe
constexpr ULONG fBULK_RING_AFTER_COMPLETE = 0x1000000;  // shifted left by the pipe

// The segment code of an element ending at ring offset EndOffset: 1 to 14 the element closes its
// segment and the next element goes to that segment; 15 it closes the last one and the next element goes
// to offset 8; 16 the segment stays open.
inline UCHAR NdisCommonUsbTxRingSegment(ULONG EndOffset) {
    if (EndOffset > TX_RING_WRAP_LIMIT) return TX_RING_SEG_WRAP;
    if (EndOffset % TX_RING_SEGMENT_SIZE <= TX_RING_SEGMENT_OPEN_LIMIT) return TX_RING_SEG_OPEN;
    return static_cast<UCHAR>(EndOffset / TX_RING_SEGMENT_SIZE + 1);
}

// Where the next element goes after an element ending at EndOffset with segment code Code.
inline ULONG TxRingNextWritePosition(ULONG EndOffset, UCHAR Code) {
    if (Code == TX_RING_SEG_OPEN) return EndOffset;
    if (Code == TX_RING_SEG_WRAP) return TX_RING_END_MARK;
    return static_cast<ULONG>(Code) * TX_RING_SEGMENT_SIZE;
}

// Zero pad bytes behind an element of Length bytes (0 to 3).
constexpr ULONG TxRingPadCount(ULONG Length) { return (4u - (Length & 3u)) & 3u; }

// The writer's test: may a writer place an element at W while the reader's transfer starts at N?
inline BOOLEAN TxRingWriterHasRoom(ULONG W, ULONG N) {
    if (N > W && N < W + TX_RING_WRITER_GAP) return FALSE;
    if (W > TX_RING_LAST_SEGMENT_WRITE && N < TX_RING_SEGMENT_SIZE) return FALSE;
    if (W == TX_RING_END_MARK && N < TX_RING_WRITER_GAP) return FALSE;
    return TRUE;
}

// The dequeue's room test (kind 10) on positions W, E and N.
enum class TX_RING_ROOM : UCHAR {
    Room,        // room
    RoomKick,    // room; the pipe's new-frames bit is to be set
    NoRoomWake,  // no room; the pipe's bulk-out thread is to be woken
};
inline TX_RING_ROOM TxRingDataRoom(ULONG W, ULONG E, ULONG N) {
    if (E <= W && W - E < TX_RING_ROOM_LIMIT) return TX_RING_ROOM::Room;
    if (static_cast<LONG>(N - W) <= TX_RING_ROOM_FREE_GAP || W >= N) return TX_RING_ROOM::NoRoomWake;
    return TX_RING_ROOM::RoomKick;
}

// The ring holds nothing to send: E equals W, or W + 8 while a writer opens a new transfer.
constexpr bool TxRingIsEmpty(ULONG CurWritePosition, ULONG ENextBulkOutPosition) {
    return ENextBulkOutPosition == CurWritePosition || ENextBulkOutPosition == CurWritePosition + TX_RING_END_MARK;
}

// Offset of the control word of the element whose descriptor starts at pElement (long or short form).
inline ULONG TxRingControlWordOffset(const UCHAR* pElement) {
    return (TxdGetDw(pElement, 1) & TXD_DW1_LONG_FORMAT) ? (TXD_LONG_SIZE - 4) : (TXD_SHORT_SIZE - 4);
}

// The walk over the element at *pPosition of a ring buffer: adds its length with pad to the position,
// the size and the end position, clears the control word's ring bits and returns bit 0 SwUseSegmentEnd,
// bits 8-13 SwUseSegIdx of the word as it was read. The caller has checked that the element lies inside
// the ring. Inline: the bulk-out sender walks every element it sends.
inline ULONG TxRingWalkElement(PUCHAR pRing, ULONG* pEndPosition, ULONG* pSize, ULONG* pPosition) {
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
