// MAC_TAB_ENTRY: one station or peer of a port. The 32 entries live in the adapter's MacTabPool, indexed by
// WLAN index, and are linked into the port's MAC table; the SoftAP layer owns them. This header holds the
// record alone so that the ADAPTER can embed the pool.
#pragma once

#include "driver/security/cipher_key.h"
#include "platform/kernel/kx_types.h"

struct PORT;

constexpr ULONG MAX_LEN_OF_MAC_TABLE = 32;  // entries in the adapter's pool
constexpr USHORT WLAN_IDX_ROLE_NONE = 99;

// ClientStatusFlags bits the chip control reads: 0x1 (set with WMM parameters in force; WTBL1 DW2 bit 27 of
// an HT peer) and 0x1000 (WTBL1 DW2 bits 15 and 18 of an HT peer).
constexpr ULONG fCLIENT_STATUS_WMM_CAPABLE = 0x00000001;
constexpr ULONG fCLIENT_STATUS_RDG_CAPABLE = 0x00001000;

// Rate-mode bits of SUPPORT_RATE_TABLE::SupportRateMode.
constexpr UCHAR SUPPORT_CCK_MODE = 0x1;
constexpr UCHAR SUPPORT_OFDM_MODE = 0x2;
constexpr UCHAR SUPPORT_HT_MODE = 0x4;

// What a peer supports: one flag per CCK rate (1, 2, 5.5, 11 Mb/s), per OFDM rate (6 to 54 Mb/s) and per HT
// MCS 0-23, a block kept for VHT that is only cleared, and the rate modes present.
struct SUPPORT_RATE_TABLE {
    UCHAR SupportCCKMCS[4];
    UCHAR SupportOFDMMCS[8];
    UCHAR SupportHTMCS[24];
    UCHAR SupportVHTMCS[20];
    UCHAR SupportRateMode;
};

struct MAC_TAB_ENTRY {
    USHORT Wcid;         // WLAN index = the entry's number in the pool and in the chip's WTBL
    UCHAR Addr[6];       // peer address
    USHORT WlanIdxRole;  // 0 broadcast, 1 peer AP, ..., 99 none
    CIPHER_KEY PairwiseKey;
    PORT* pPort;
    ULONG WepStatus;          // encryption state
    ULONG ClientStatusFlags;  // fCLIENT_STATUS_*
    BOOLEAN bHTCapable;       // the peer supports HT
    UCHAR MmpsMode;           // SM power save, HT capability bits 2-3
    UCHAR MaxRAmpduFactor;    // A-MPDU parameter bits 0-1
    UCHAR MpduDensity;        // A-MPDU parameter bits 2-4
    ULONG TxPhyCfg;           // PHY_CFG of frames to the peer
    SUPPORT_RATE_TABLE SupportRateTable;
    USHORT RSNCapability;  // the peer's RSN capabilities (bit 7: management frame protection capable)
    USHORT TxSeq;          // 12-bit sequence number of the data frames the management path sends it
};
using PMAC_TAB_ENTRY = MAC_TAB_ENTRY*;
