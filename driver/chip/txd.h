// The chip's transmit descriptor (TMAC_TXD) in front of every frame sent on a bulk-out pipe, the per-frame
// transmit facts it is written from (TX_INFO), and the rate helpers of the same unit.
//
// The descriptor is a little-endian format of 32-bit words: the long form has DW0 to DW7 (32 bytes), the
// short form DW0 to DW2 (12 bytes). It lives inside byte buffers (the per-pipe transmit rings, the
// single-buffer contexts) at 4-byte aligned offsets, so it is always read and written word by word
// through TxdGetDw / TxdSetDw, never through a cast.
#pragma once

#include "platform/kernel/kx_types.h"

struct ADAPTER;
using PADAPTER = ADAPTER*;

constexpr ULONG TXD_LONG_SIZE = 32;
constexpr ULONG TXD_SHORT_SIZE = 12;

// The descriptor as a record: eight little-endian words. Only used where a whole descriptor is built
// apart from a buffer (tests, the device model); the driver writes descriptors in place.
struct TMAC_TXD {
    UCHAR Bytes[TXD_LONG_SIZE];
};
static_assert(sizeof(TMAC_TXD) == 32, "TMAC_TXD is 32 bytes");

// ---- word access ------------------------------------------------------------------------------------
// A word is moved as four bytes in one copy (the compiler makes it one load or store) and put in the
// host's order; written byte by byte, the compiler merges neighbouring words' bytes into a shuffle.
inline ULONG TxdGetDw(const UCHAR* pTxD, ULONG Index) {
    uint32_t w;
    __builtin_memcpy(&w, pTxD + Index * 4, sizeof(w));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap32(w);
#endif
    return static_cast<ULONG>(w);
}
inline void TxdSetDw(UCHAR* pTxD, ULONG Index, ULONG Value) {
    auto w = static_cast<uint32_t>(Value);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap32(w);
#endif
    __builtin_memcpy(pTxD + Index * 4, &w, sizeof(w));
}
// Bits [Low, Low + Width) of a word.
constexpr ULONG TxdField(ULONG Word, ULONG Low, ULONG Width) { return (Word >> Low) & ((1u << Width) - 1u); }
constexpr ULONG TxdWithField(ULONG Word, ULONG Low, ULONG Width, ULONG Value) {
    const ULONG mask = ((1u << Width) - 1u) << Low;
    return (Word & ~mask) | ((Value << Low) & mask);
}

// ---- field positions (word, low bit, width) -----------------------------------------------------------
// DW0
constexpr ULONG TXD_DW0_TX_BYTE_COUNT_LOW = 0, TXD_DW0_TX_BYTE_COUNT_WIDTH = 16;  // TxByteCount
constexpr ULONG TXD_DW0_CSO = 1u << 24;
constexpr ULONG TXD_DW0_USB_NEXT_VALID = 1u << 25;  // USBNextValid
constexpr ULONG TXD_DW0_USB_TX_BURST = 1u << 26;    // USBTxBurst
constexpr ULONG TXD_DW0_QID_LOW = 27, TXD_DW0_QID_WIDTH = 4;
constexpr ULONG TXD_DW0_PID = 1u << 31;
// DW1
constexpr ULONG TXD_DW1_WLAN_IDX_LOW = 0, TXD_DW1_WLAN_IDX_WIDTH = 8;
constexpr ULONG TXD_DW1_HDR_LEN_LOW = 8, TXD_DW1_HDR_LEN_WIDTH = 5;  // in 16-bit units
constexpr ULONG TXD_DW1_HDR_FORMAT_LOW = 13, TXD_DW1_HDR_FORMAT_WIDTH = 2;
constexpr ULONG TXD_DW1_LONG_FORMAT = 1u << 15;
constexpr ULONG TXD_DW1_HDR_PAD_LOW = 16, TXD_DW1_HDR_PAD_WIDTH = 3;
constexpr ULONG TXD_DW1_NO_ACK = 1u << 19;
constexpr ULONG TXD_DW1_TID_LOW = 20, TXD_DW1_TID_WIDTH = 3;
constexpr ULONG TXD_DW1_PROTECTED = 1u << 23;
constexpr ULONG TXD_DW1_OWN_MAC_LOW = 26, TXD_DW1_OWN_MAC_WIDTH = 6;  // OwnMacAddr
// DW2
constexpr ULONG TXD_DW2_BMC_PKT = 1u << 10;  // BmcPkt
constexpr ULONG TXD_DW2_FRAG_LOW = 14, TXD_DW2_FRAG_WIDTH = 2;
constexpr ULONG TXD_DW2_CLEARED_LOW = 16, TXD_DW2_CLEARED_WIDTH = 8;
constexpr ULONG TXD_DW2_KIND_A = 1u << 29;
constexpr ULONG TXD_DW2_KIND_B = 1u << 31;
// DW3
constexpr ULONG TXD_DW3_COUNT_LOW = 11, TXD_DW3_COUNT_WIDTH = 5;
// DW5
constexpr ULONG TXD_DW5_PACKET_ID_LOW = 0, TXD_DW5_PACKET_ID_WIDTH = 8;
constexpr ULONG TXD_DW5_STATUS_REPORT = 1u << 10;
constexpr ULONG TXD_DW5_SET = 1u << 12;
constexpr ULONG TXD_DW5_CLEARED = 1u << 13;
// DW6 bits cleared for frames with DW2 bit 31.
constexpr ULONG TXD_DW6_CLEARED_MASK =
    (1u << 0) | (1u << 8) | (1u << 9) | (1u << 10) | (1u << 15) | (1u << 16) | (1u << 17);

// DW6 bits 18-29: the rate code a frame with DW2 bit 31 goes at (0: CCK 1 Mb/s).
constexpr ULONG TXD_DW6_FIXED_RATE_LOW = 18, TXD_DW6_FIXED_RATE_WIDTH = 12;
constexpr ULONG TXD_RATE_CODE_OFDM6 = 0x4B;

constexpr ULONG TXD_HDR_FORMAT_802_11 = 2;

// ---- per-frame transmit facts -----------------------------------------------------------------------
struct TMAC_INFO {
    UCHAR UserPriority;
    UCHAR OwnMacIdx;
    UCHAR CipherAlg;
    UCHAR HdrPad;
};

// Built on the caller's stack. The first block is what XmitWriteTxD reads, in record order; the rest
// belongs to the transmit paths.
struct TX_INFO {
    USHORT TotalPacketLength;  // 802.11 header and body, bytes
    UCHAR MacHeaderLen;        // bytes
    UCHAR QueIdx;
    UCHAR bUsbNextValid;
    UCHAR Wcid;
    UCHAR bAckRequired;
    TMAC_INFO TMacInfo;
    UCHAR FragPosition;
    UCHAR PacketID;
    UCHAR bShortTxD;
    UCHAR bP2pPortFrame;
    UCHAR bMcast;
    UCHAR bEAPOLFrame;
    UCHAR bGroupDataFrame;
    UCHAR bMgmtFrame;
    UCHAR bArpFrame;
    UCHAR bUsbTxBurst;
    // Fields of the transmit paths.
    UCHAR PortNumber;
    UCHAR bWMM;
    UCHAR bHtVhtFrame;
    UCHAR CipherWcid;
    USHORT ExemptionActionType;
    UCHAR bBcastWcid;  // Wcid is the port's broadcast entry
};

// Writes the descriptor at pTxD (32 bytes, or 12 in the short form) from pTxInfo. The caller zeroes the
// descriptor first; fields not named by the format stay as they are.
void XmitWriteTxD(PADAPTER pAd, PUCHAR pTxD, const TX_INFO* pTxInfo);
// XmitWriteTxD for a long-form descriptor whose 32 bytes the caller has just zeroed (the data ring's
// writer): the same words, none read back first.
void XmitWriteClearedTxD(PADAPTER pAd, PUCHAR pTxD, const TX_INFO* pTxInfo);

// The chip's 16-bit rate code: bits 0-5 rate or MCS, 6-8 mode (0 CCK, 1 OFDM, 2 HT mixed, 3 HT greenfield,
// 4 VHT), 9-10 streams - 1, bit 11 STBC. 0 for an unknown mode or an index outside the CCK/OFDM tables.
USHORT tx_rate_to_tmi_rate(UCHAR Mode, UCHAR Mcs, UCHAR Nss, UCHAR Stbc, UCHAR Preamble);
// Spatial streams of an MCS.
UCHAR GetNssFromMcs(UCHAR Mode, UCHAR Mcs, UCHAR Stbc);

// Transmit modes of the rate code.
constexpr UCHAR MODE_CCK = 0;
constexpr UCHAR MODE_OFDM = 1;
constexpr UCHAR MODE_HTMIX = 2;
constexpr UCHAR MODE_HTGREENFIELD = 3;
constexpr UCHAR MODE_VHT = 4;
