// The ring arithmetic on its own: the segment rule, the writer's and the dequeue's room tests, the walk
// over one element, as tables of cases.
#include <gtest/gtest.h>

#include <vector>

#include "driver/chip/txd.h"
#include "driver/usb/tx_ring_layout.h"

namespace test_tx_ring_layout {

TEST(TxRingLayout, SegmentRule) {
    struct {
        ULONG end;
        UCHAR code;
        ULONG next;  // where the following element goes
    } const cases[] = {
        {0, 16, 0},
        {26624, 16, 26624},  // exactly the limit: the segment stays open
        {26625, 1, 30720},   // one byte more closes it
        {30720, 16, 30720},  // an element ending on a segment start leaves it open
        {30720 + 26624, 16, 57344},
        {30720 + 26625, 2, 61440},
        {61439, 2, 61440},
        {13 * 30720 + 26625, 14, 14 * 30720},
        {430080 + 26624, 16, 456704},  // last segment, still open
        {430080 + 28000, 15, 8},       // last segment closes: wrap to 8
        {458752, 15, 8},
        {458753, 15, 8},  // beyond 0x70000 always wraps
        {461000, 15, 8},
    };
    for (const auto& c : cases) {
        const UCHAR code = NdisCommonUsbTxRingSegment(c.end);
        EXPECT_EQ(code, c.code) << "end " << c.end;
        EXPECT_EQ(TxRingNextWritePosition(c.end, code), c.next) << "end " << c.end;
    }
}

TEST(TxRingLayout, WriterRoom) {
    struct {
        ULONG w, n;
        bool room;
    } const cases[] = {
        {0, 0, true},
        {1000, 20000, false},  // reader less than 32 KiB ahead
        {1000, 1000 + 32767, false},
        {1000, 1000 + 32768, true},
        {1000, 500, true},       // reader behind the writer
        {430081, 30719, false},  // last segment and the reader in the first
        {430081, 30720, true},
        {430080, 100, true},
        {8, 32767, false},  // just wrapped, reader not yet past 32 KiB
        {8, 40000, true},
        {8, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TxRingWriterHasRoom(c.w, c.n) != 0, c.room) << "W " << c.w << " N " << c.n;
    }
}

TEST(TxRingLayout, DequeueRoom) {
    struct {
        ULONG w, e, n;
        TX_RING_ROOM room;
    } const cases[] = {
        {399359, 0, 0, TX_RING_ROOM::Room},
        {399360, 0, 0, TX_RING_ROOM::NoRoomWake},
        {0, 0, 0, TX_RING_ROOM::Room},
        {100000, 90000, 90000, TX_RING_ROOM::Room},
        {8, 100000, 100000, TX_RING_ROOM::RoomKick},  // wrapped writer, reader far ahead
        {8, 61448, 61448, TX_RING_ROOM::NoRoomWake},  // reader exactly two segments ahead
        {8, 61449, 61449, TX_RING_ROOM::RoomKick},
        {50000, 100000, 100000, TX_RING_ROOM::NoRoomWake},
        {200000, 300000, 100000, TX_RING_ROOM::NoRoomWake},  // writer at or past the reader
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TxRingDataRoom(c.w, c.e, c.n), c.room) << "W " << c.w << " E " << c.e << " N " << c.n;
    }
}

TEST(TxRingLayout, EmptyRing) {
    EXPECT_TRUE(TxRingIsEmpty(100, 100));
    EXPECT_TRUE(TxRingIsEmpty(100, 108));
    EXPECT_FALSE(TxRingIsEmpty(100, 104));
    EXPECT_FALSE(TxRingIsEmpty(108, 100));
}

TEST(TxRingLayout, PadCounts) {
    const ULONG pads[] = {0, 3, 2, 1};
    for (ULONG len = 100; len < 108; ++len) EXPECT_EQ(TxRingPadCount(len), pads[len % 4]) << len;
}

TEST(TxRingLayout, WalkReadsLongAndShortElements) {
    struct {
        const char* name;
        bool longForm;
        ULONG byteCount, pad, segIdx, segEnd, swFlag;
        ULONG result;
    } const cases[] = {
        {"long, open segment", true, 32 + 61, 3, 16, 0, 1, 16u << 8},
        {"long, closes into segment 3", true, 32 + 1500, 0, 3, 1, 0, (3u << 8) | 1},
        {"long, wraps", true, 32 + 100, 0, 15, 1, 1, (15u << 8) | 1},
        {"short form: control word at byte 8", false, 12 + 61, 3, 16, 0, 0, 16u << 8},
        {"short form closing a segment", false, 12 + 1000, 0, 5, 1, 1, (5u << 8) | 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<UCHAR> ring(64 + 4096, 0xEE);
        PUCHAR e = ring.data() + 64;
        for (ULONG i = 0; i < 8; ++i) TxdSetDw(e, i, 0);
        TxdSetDw(e, 0, c.byteCount);
        TxdSetDw(e, 1, c.longForm ? TXD_DW1_LONG_FORMAT : 0);
        const ULONG cwIndex = c.longForm ? 7 : 2;
        const ULONG cw = (c.segIdx << 21) | (c.pad << 27) | (c.segEnd << 30) | (c.swFlag << 31) | 0x1234;
        TxdSetDw(e, cwIndex, cw);
        ULONG pos = 64, size = 10, end = 1000;
        const ULONG r = TxRingWalkElement(ring.data(), &end, &size, &pos);
        EXPECT_EQ(r, c.result);
        const ULONG len = c.byteCount + c.pad;
        EXPECT_EQ(pos, 64 + len);
        EXPECT_EQ(size, 10 + len);
        EXPECT_EQ(end, 1000 + len);
        // Only the pad count (and bits the ring does not own) survive in the control word.
        EXPECT_EQ(TxdGetDw(e, cwIndex), (c.pad << 27) | 0x1234u);
        EXPECT_EQ(TxdGetDw(e, 0), c.byteCount);
        // The other form's control-word position is untouched.
        EXPECT_EQ(TxdGetDw(e, c.longForm ? 2 : 7), 0u);
    }
}

}  // namespace test_tx_ring_layout
