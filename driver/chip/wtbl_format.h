// The formats of the chip's wireless-client table (WTBL): the segment layout and the entry locator, the
// WTBL1 words of an entry, the block-ack fields of WTBL2, the packed transmit-rate registers and the
// transmit counters. Pure computations on adapter fields and words; the register traffic is in wtbl.cpp
// and wtbl_ba_rate.cpp.
#pragma once

#include "driver/frame/adapter.h"

constexpr ULONG KX_WTBL_SEGMENTS = 4;
constexpr ULONG KX_WTBL_PAGE_SIZE = 128;
constexpr ULONG KX_WTBL1_BASE = 0x28000;
constexpr ULONG KX_WTBL2_BASE = 0x40000;
constexpr UCHAR KX_WTBL_ENTRY_SIZES[KX_WTBL_SEGMENTS] = {32, 64, 64, 32};
constexpr ULONG KX_WTBL_MAX_ENTRIES = 254;  // the layout holds at most this many entries
constexpr UCHAR KX_WCID_ALL = 255;          // KxAsicDelWcidTab: every entry
constexpr ULONG KX_WTBL_KEY_AREA = 64;      // bytes of key material per entry (its WTBL3 segment)

// WTBL1 bits.
constexpr ULONG KX_WTBL1_DW0_OWN_IDX_SHIFT = 16;  // bits 16-21
constexpr ULONG KX_WTBL1_DW0_TYPE2 = 1u << 22;
constexpr ULONG KX_WTBL1_DW0_KEY_MODE_25 = 1u << 25;
constexpr ULONG KX_WTBL1_DW0_KEY_MODE_28 = 1u << 28;
constexpr ULONG KX_WTBL1_DW0_CIPHER = 1u << 26;
constexpr ULONG KX_WTBL1_DW0_RV_28_29 = (1u << 28) | (1u << 29);
constexpr ULONG KX_WTBL1_DW0_KEY_IDX_SHIFT = 23;    // bits 23-24
constexpr ULONG KX_WTBL1_DW0_CLEARED = 0x30000000;  // DW0 of an initialised or cleared entry
constexpr ULONG KX_WTBL1_DW2_SMS4 = 1u << 7;
constexpr ULONG KX_WTBL1_DW2_CIPHER_SHIFT = 3;  // bits 3-6
constexpr ULONG KX_WTBL1_DW2_KEY_PRESENT = 1u << 30;
constexpr UCHAR KX_WTBL_OWN_IDX_BMCAST = 14;

// Entry types of a WtblInfo.
constexpr ULONG WTBL_ENTRY_PEER = 1;
constexpr ULONG WTBL_ENTRY_PEER_B22 = 2;   // a peer with DW0 bit 22
constexpr ULONG WTBL_ENTRY_BMCAST = 3;     // broadcast and multicast
constexpr ULONG WTBL_ENTRY_BMCAST_RV = 4;  // broadcast entry with DW0 bits 28-29

// Where one entry lives in the four segments, and the WTBL1 words the entry writers build.
struct WTBL_ENTRY_LOC {
    UCHAR WlanIdx;
    ULONG Dw[5];             // WTBL1 DW0-DW4 as the writers build them
    ULONG wtbl_addr[4];      // address of the entry in each segment (register address)
    USHORT WtblPage[4];      // page number in segments 2-4; 0 for WTBL1
    USHORT WtblPageSlot[4];  // position inside the page (WTBL3: doubled)
};

// The request to KxAsicUpdateRxWCIDTable.
struct WtblInfo {
    USHORT Wcid;
    UCHAR OwnMacIdx;  // the port's OwnMACAddressIdx; 14 for the broadcast entry
    UCHAR MmpsMode;
    UCHAR MaxRAmpduFactor;
    UCHAR MpduDensity;
    ULONG EntryType;  // WTBL_ENTRY_*
    UCHAR PeerAddr[MAC_ADDR_LEN];
    ULONG CipherSuit;  // 4 bits used
    UCHAR Ht;
    UCHAR bStatus1000;  // ClientStatusFlags bit 0x1000
    UCHAR bStatus1;     // ClientStatusFlags bit 0x1
};

// Fills the adapter's layout for EntryCount entries (0, or more than KX_WTBL_MAX_ENTRIES, leaves the
// layout unset: every entry operation then refuses). TRUE when set.
BOOLEAN KxWtblSetLayout(PADAPTER pAd, ULONG EntryCount);
// The entry count of the layout; 0 while the layout is not set.
ULONG KxWtblEntryCount(const ADAPTER* pAd);
// Locates entry Index: 1, or 0 when the layout is not set or Index is not an entry of it (traced).
UCHAR kx_wtbl_get_entry234(PADAPTER pAd, ULONG Index, WTBL_ENTRY_LOC* pLoc);
// WTBL1 DW3 and DW4 with the entry's segment positions (no other bits).
ULONG KxWtblPositionDw3(const WTBL_ENTRY_LOC* pLoc);
ULONG KxWtblPositionDw4(const WTBL_ENTRY_LOC* pLoc);
// Builds WTBL1 DW0-DW4 of an entry write into pLoc->Dw.
void KxWtblBuildEntry(const WtblInfo* pInfo, WTBL_ENTRY_LOC* pLoc);

// Block ack: the window code of a window size (the largest code whose size is at most the window; 0 for
// windows below 4), and the start sequence number of a TID (0-7) written into WTBL2 DW2-DW4.
UCHAR KxWtblBaWindowCode(ULONG WindowSize);
// The WTBL2 words 2-4 with the TID's 12-bit start sequence replaced. FALSE for a TID above 7.
BOOLEAN KxWtblSetBaSsn(ULONG Words[3], UCHAR Tid, USHORT StartSeq);
// DW15 with the TID's agreement bit and window code set (Add) or the agreement bit cleared.
ULONG KxWtblBaDw15(ULONG Dw15, UCHAR Tid, UCHAR WindowCode, BOOLEAN bAdd);

// The three rate registers 0x2A204-0x2A20C from eight 12-bit rate codes (each taken as its low 12 bits).
void KxWtblPackTxRates(const ULONG Rates[8], ULONG Words[3]);

// The transmit counters of an entry, from its five counter words (WTBL2 DW5-DW9).
struct WTBL_TX_COUNTER {
    ULONG FirstCount;   // low halves of W2 and W3
    ULONG SecondCount;  // high halves of W2 and W3
    USHORT W0Low;
    USHORT W0High;
    UCHAR W1Bytes[4];
    UCHAR W4Top;  // bits 29-31 of W4
};
void KxWtblDecodeTxCounters(const ULONG W[5], WTBL_TX_COUNTER* pCounter);
