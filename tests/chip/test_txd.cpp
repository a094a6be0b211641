// The transmit descriptor: the worked profiles as a table of whole descriptors (every word compared), the
// short form, and the rate-code and stream-count helpers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "driver/chip/txd.h"

namespace test_txd {

using Words = std::array<ULONG, 8>;

// The descriptor's words after the writer: XmitWriteTxD over before, or (bCleared) the data ring's writer,
// XmitWriteClearedTxD, over the zeroed descriptor it is given.
Words Write(const TX_INFO& info, const Words& before = {}, bool bCleared = false) {
    UCHAR d[TXD_LONG_SIZE];
    for (ULONG i = 0; i < 8; ++i) TxdSetDw(d, i, before[i]);
    if (bCleared) {
        XmitWriteClearedTxD(nullptr, d, &info);
    } else {
        XmitWriteTxD(nullptr, d, &info);
    }
    Words w{};
    for (ULONG i = 0; i < 8; ++i) w[i] = TxdGetDw(d, i);
    return w;
}

// The management profile: 24-byte header, queue 4, group WCID 0, no acknowledgement, group flag and
// management flag set.
TX_INFO Mgmt(USHORT length) {
    TX_INFO t{};
    t.TotalPacketLength = length;
    t.MacHeaderLen = 24;
    t.QueIdx = 4;
    t.bMcast = 1;
    t.bMgmtFrame = 1;
    return t;
}

struct TxdCase {
    const char* name;
    TX_INFO info;
    Words expected;  // derived by hand from the descriptor's field table
};

TX_INFO With(TX_INFO t, void (*f)(TX_INFO&)) {
    f(t);
    return t;
}

TEST(TxDescriptor, WorkedProfilesGiveTheseWords) {
    const TxdCase cases[] = {
        // 132 = 100 + 32; QID 4; header 12 units, format 2, long form, no ack; DW2 bits 29, 31, 10;
        // DW3 count 15; DW5 bit 12.
        {"management 100 bytes", Mgmt(100), {0x20000084, 0x0008CC00, 0xA0000400, 0x00007800, 0, 0x1000, 0, 0}},
        {"queue 7 counts 31",
         With(Mgmt(100), [](TX_INFO& t) { t.QueIdx = 7; }),
         {0x38000084, 0x0008CC00, 0xA0000400, 0x0000F800, 0, 0x1000, 0, 0}},
        {"queue 8 counts 31",
         With(Mgmt(100), [](TX_INFO& t) { t.QueIdx = 8; }),
         {0x40000084, 0x0008CC00, 0xA0000400, 0x0000F800, 0, 0x1000, 0, 0}},
        {"Wi-Fi Direct port frame goes to queue 9",
         With(Mgmt(100), [](TX_INFO& t) { t.bP2pPortFrame = 1; }),
         {0x48000084, 0x0008CC00, 0xA0000400, 0x00007800, 0, 0x1000, 0, 0}},
        {"packet id asks for a status report",
         With(Mgmt(100), [](TX_INFO& t) { t.PacketID = 0x21; }),
         {0x20000084, 0x0008CC00, 0xA0000400, 0x00007800, 0, 0x1421, 0, 0}},
        // A unicast QoS data frame: 26-byte header + 2 pad, WCID 5, TID 6, own MAC 1, protected, ack,
        // next-valid and burst set, fragment position 3, no frame-kind flag (DW2 keeps only the fragment).
        {"unicast QoS data",
         [] {
             TX_INFO t{};
             t.TotalPacketLength = 1530;
             t.MacHeaderLen = 26;
             t.QueIdx = 2;
             t.Wcid = 5;
             t.bAckRequired = 1;
             t.bUsbNextValid = 1;
             t.bUsbTxBurst = 1;
             t.TMacInfo.UserPriority = 6;
             t.TMacInfo.OwnMacIdx = 1;
             t.TMacInfo.CipherAlg = 4;
             t.TMacInfo.HdrPad = 2;
             t.FragPosition = 3;
             return t;
         }(),
         {0x16000000u | 1562u, 0x04E2CD05, 0x0000C000, 0x00007800, 0, 0x1000, 0, 0}},
        // An EAPOL frame to the peer: frame-kind bits without the group bit.
        {"EAPOL unicast",
         [] {
             TX_INFO t{};
             t.TotalPacketLength = 121;
             t.MacHeaderLen = 24;
             t.QueIdx = 1;
             t.Wcid = 1;
             t.bAckRequired = 1;
             t.bEAPOLFrame = 1;
             return t;
         }(),
         {0x08000000u | 153u, 0x0000CC01, 0xA0000000, 0x00007800, 0, 0x1000, 0, 0}},
    };
    // Both writers give the same words on a zeroed descriptor.
    for (const bool bCleared : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(bCleared ? "XmitWriteClearedTxD" : "XmitWriteTxD");
            const Words w = Write(c.info, {}, bCleared);
            for (int i = 0; i < 8; ++i) EXPECT_EQ(w[i], c.expected[i]) << "DW" << i;
        }
    }
}

TEST(TxDescriptor, FieldsTheWriterOwnsAreOverwrittenAndDw6BitsCleared) {
    // Garbage in the fields the writer sets must not survive; DW6 loses exactly its seven named bits for a
    // frame-kind frame; DW4 and DW7 (the ring's control word) are left alone.
    Words before{};
    before.fill(0xFFFFFFFF);
    const Words w = Write(Mgmt(100), before);
    EXPECT_EQ(w[0] & 0xFFFF, 132u);
    EXPECT_EQ((w[0] >> 27) & 0xF, 4u);
    EXPECT_EQ(w[0] & (1u << 31), 0u);                 // PID 0
    EXPECT_EQ(w[0] & ((1u << 25) | (1u << 26)), 0u);  // next-valid and burst from TX_INFO
    EXPECT_EQ((w[1] >> 8) & 0x1F, 12u);
    EXPECT_EQ((w[1] >> 13) & 3, 2u);
    EXPECT_EQ(w[1] & (1u << 23), 0u);  // no cipher
    EXPECT_EQ((w[2] >> 16) & 0xFF, 0u);
    EXPECT_EQ((w[3] >> 11) & 0x1F, 15u);
    EXPECT_EQ(w[4], 0xFFFFFFFFu);
    EXPECT_EQ(w[5] & ((1u << 12) | (1u << 13)), 1u << 12);
    EXPECT_EQ(w[5] & (1u << 10), 0u);
    EXPECT_EQ(w[6], 0xFFFC78FEu);
    EXPECT_EQ(w[7], 0xFFFFFFFFu);
}

TEST(TxDescriptor, EachWordKeepsOnlyItsOwnBits) {
    // Bits set in one word before the writer show in that word only: each word is built from itself.
    for (const TX_INFO& info : {Mgmt(100), With(Mgmt(100), [](TX_INFO& t) { t.PacketID = 0x21; })}) {
        const Words clean = Write(info);
        for (ULONG i = 0; i < 8; ++i) {
            SCOPED_TRACE(i);
            Words before{};
            before[i] = 0xFFFFFFFF;
            const Words w = Write(info, before);
            for (ULONG j = 0; j < 8; ++j) {
                if (j == i) continue;
                EXPECT_EQ(w[j], clean[j]) << "DW" << j;
            }
        }
    }
}

TEST(TxDescriptor, ShortFormWritesOnlyTwoWords) {
    TX_INFO t = Mgmt(100);
    t.bShortTxD = 1;
    Words before{};
    before[2] = 0x12345678;  // the short form's control word
    const Words w = Write(t, before);
    EXPECT_EQ(w[0], 0x20000000u | 112u);  // 100 + 12
    EXPECT_EQ(w[1], 0x0008CC00u & ~(1u << 15));
    EXPECT_EQ(w[2], 0x12345678u);
    for (int i = 3; i < 8; ++i) EXPECT_EQ(w[i], 0u);
}

TEST(TxDescriptor, RateCodes) {
    struct {
        UCHAR mode, index, nss, stbc, preamble;
        USHORT code;
    } const cases[] = {
        {1, 0, 1, 0, 0, 0x4B},                        // OFDM 6 Mb/s
        {1, 7, 1, 0, 0, 0x4C},                        // OFDM 54 Mb/s
        {2, 7, 1, 1, 0, 0x887},                       // HT mixed MCS 7, STBC
        {3, 15, 2, 0, 0, 0x2CF},                      // greenfield MCS 15, two streams
        {4, 9, 2, 0, 0, 0x309},                       // VHT MCS 9, two streams
        {4, 0, 1, 2, 0, 0x100},                       // STBC value other than 1 counts as 0
        {0, 0, 1, 0, 0, 5},                           // CCK 1 Mb/s long preamble
        {0, 3, 1, 0, 1, 3},                           // CCK 11 Mb/s short preamble
        {0, 1, 1, 0, 0, 5},      {5, 0, 1, 0, 0, 0},  // unknown mode
        {0, 4, 1, 0, 0, 0},                           // no CCK rate behind index 4
        {1, 8, 1, 0, 0, 0},                           // no OFDM rate behind index 8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tx_rate_to_tmi_rate(c.mode, c.index, c.nss, c.stbc, c.preamble), c.code)
            << "mode " << int(c.mode) << " index " << int(c.index);
    }
}

TEST(TxDescriptor, StreamsOfAnMcs) {
    struct {
        UCHAR mode, mcs, stbc, nss;
    } const cases[] = {
        {2, 15, 0, 2}, {2, 32, 0, 1}, {2, 3, 1, 2}, {1, 3, 1, 1}, {4, 9, 0, 1}, {3, 23, 0, 3}, {2, 7, 0, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetNssFromMcs(c.mode, c.mcs, c.stbc), c.nss) << "mode " << int(c.mode) << " mcs " << int(c.mcs);
    }
}

}  // namespace test_txd
