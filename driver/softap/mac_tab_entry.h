// MAC_TAB_ENTRY: one peer of a port (the port's broadcast pseudo-peer, the peer access point or group
// owner, an associated station or an ad hoc peer); MAC_TAB: a port's table of them; MAC_TAB_POOL: the
// adapter's 32 entries with their free list and the one MAC-table lock. The SoftAP layer owns them; this
// header holds the records alone so that the ADAPTER and the PORT can embed them.
#pragma once

#include "driver/frame/platform_services.h"
#include "driver/security/cipher_key.h"
#include "platform/kernel/kx_types.h"

struct PORT;
struct ADAPTER;

constexpr ULONG MAX_LEN_OF_MAC_TABLE = 32;  // entries in the adapter's pool
constexpr ULONG NUM_OF_TID = 8;

// WlanIdxRole values.
constexpr USHORT ROLE_WLANIDX_BSSID = 0;    // broadcast and multicast entry of the port
constexpr USHORT ROLE_WLANIDX_AP = 1;       // peer AP of a station port
constexpr USHORT ROLE_WLANIDX_P2P_GO = 2;   // peer group owner of a Wi-Fi Direct client port
constexpr USHORT ROLE_WLANIDX_P2P_DEV = 3;  // peer of the Wi-Fi Direct device port
constexpr USHORT ROLE_WLANIDX_CLIENT = 8;   // associated client, or an ad hoc peer
constexpr USHORT ROLE_WLANIDX_UNKNOW = 99;  // no role (free entry)
constexpr USHORT WLAN_IDX_ROLE_NONE = ROLE_WLANIDX_UNKNOW;

// Sst values.
constexpr ULONG SST_NOT_AUTH = 0;
constexpr ULONG SST_AUTH = 1;
constexpr ULONG SST_ASSOC = 2;
// Psm values.
constexpr UCHAR PWR_ACTIVE = 0;
constexpr UCHAR PWR_SAVE = 1;
// PortSecured values.
constexpr USHORT WPA_802_1X_PORT_SECURED = 1;
constexpr USHORT WPA_802_1X_PORT_NOT_SECURED = 2;

// ClientStatusFlags: the bit map of the MAC table (see driver/softap/README.md for the meanings other
// parts give some of these bits, and the flags those meanings have instead).
constexpr ULONG fCLIENT_STATUS_WMM_CAPABLE = 0x00000001;
constexpr ULONG fCLIENT_STATUS_AMSDU_INUSED = 0x00000008;
constexpr ULONG fCLIENT_STATUS_SGI20_CAPABLE = 0x00000010;
constexpr ULONG fCLIENT_STATUS_SGI40_CAPABLE = 0x00000020;
constexpr ULONG fCLIENT_STATUS_TxSTBC_CAPABLE = 0x00000100;
constexpr ULONG fCLIENT_STATUS_RxSTBC_CAPABLE = 0x00000200;
constexpr ULONG fCLIENT_STATUS_RDG_CAPABLE = 0x00001000;  // reverse direction grant
constexpr ULONG fCLIENT_STATUS_QUORIN_IE = 0x00002000;    // the Quorin vendor element was present
constexpr ULONG fCLIENT_STATUS_APSD_CAPABLE = 0x00004000;
constexpr ULONG fCLIENT_STATUS_2G256QAM_CAPABLE = 0x00008000;
// Meanings other parts give to bits of the map above, each on a bit of its own.
constexpr ULONG fCLIENT_STATUS_ADHOC_PEER = 0x00010000;  // the peer is a member of the port's ad hoc network
constexpr ULONG fCLIENT_STATUS_HT_CAPABLE = 0x00020000;  // the peer is HT capable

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

// A queue of transmit units (power-save queues): head, tail, count; linked through the units' Next.
struct KX_QUEUE_HEADER {
    PVOID Head;
    PVOID Tail;
    ULONG Number;
};

// The authenticator's per-peer handshake material.
struct MAC_TAB_AUTH_BLOCK {
    UCHAR ANonce[32];
    UCHAR SNonce[32];
    UCHAR R_Counter[8];  // EAPOL replay counter
    UCHAR PTK[64];
};

// The U-APSD state of a peer (service period, its four per-AC queues, the software queue set it holds).
constexpr ULONG WMM_NUM_OF_AC = 4;
struct MAC_TAB_UAPSD_BLOCK {
    UCHAR bAPSDFlagSPStart;  // a service period is open
    ULONG UAPSDTxNum;        // frames of the open service period
    KX_QUEUE_HEADER UAPSDQueue[WMM_NUM_OF_AC];
    UCHAR MaxSPLength;
    UCHAR bAPSDCapablePerAC[WMM_NUM_OF_AC];  // trigger enabled
    UCHAR bAPSDDeliverEnabledPerAC[WMM_NUM_OF_AC];
    UCHAR bAPSDAllAC;
    ULONG UapsdIdleCount;
    UCHAR UAPSDQAid;  // 0 or 1: the adapter's U-APSD queue set of this peer; 255 none
    ULONG UAPSDTagOffset[WMM_NUM_OF_AC];
};
constexpr UCHAR UAPSD_QAID_NONE = 255;

// The Wi-Fi Direct facts of a peer (owned by the Wi-Fi Direct layers).
struct MAC_TAB_P2P_INFO {
    ULONG P2pClientState;
    UCHAR P2pFlag;
    UCHAR NoAIndex;
    UCHAR GeneralToken;
    UCHAR DevCap;
    UCHAR GrpCap;
    UCHAR DevAddr[6];
    UCHAR InterfaceAddr[6];
    UCHAR PrimaryDevType[8];
    UCHAR NumSecondaryType;
    UCHAR SecondaryDevType[32];
    UCHAR DeviceName[32];
    ULONG DeviceNameLen;
    USHORT ConfigMethod;
    UCHAR CTWindow;
    UCHAR NoAToken;
    UCHAR PresenceToken;
    // The group owner's notice of absence that a client follows (driver/p2p/p2p_noa.cpp).
    UCHAR bNoAValid;
    UCHAR bNoAAwake;
    ULONG NextTargetTime;  // TSF, microseconds
    ULONG PrevTargetTime;
    struct {
        UCHAR Count;
        ULONG Duration;
        ULONG Interval;
        ULONG StartTime;
    } NoADesc[1];
    UCHAR bNoAActive;
};

// The peer as the rate adaptation sees it, rebuilt from the entry and port 0 before every run; a run
// changes only the Tx fields (driver/linkext/rate_table.cpp).
struct RA_PEER_VIEW {
    UCHAR Wcid;
    UCHAR bAutoTxRateSwitch;  // port 0's automatic rate switching
    UCHAR bMcs32;             // the peer takes MCS 32
    UCHAR McsSet0;            // the peer's HT MCS bitmap, bytes 0 to 2 (MCS 0-7, 8-15, 16-23)
    UCHAR McsSet1;
    UCHAR McsSet2;
    UCHAR RateClasses;  // bit 0 CCK rates, bit 1 OFDM rates
    CHAR AvgRssi[3];    // dBm, one per receive chain
    ULONG ClientStatusFlags;
    UCHAR MaxMode;  // the fields of MaxPhyCfg
    UCHAR MaxITxBf;
    UCHAR MaxETxBf;
    UCHAR MaxStbc;
    UCHAR MaxShortGi;
    UCHAR MaxBw;
    UCHAR MaxLdpc;
    UCHAR MaxMcs;
    UCHAR TxMode;  // the fields of TxPhyCfg
    UCHAR TxITxBf;
    UCHAR TxETxBf;
    UCHAR TxStbc;
    UCHAR TxShortGi;
    UCHAR TxBw;
    UCHAR TxLdpc;
    UCHAR TxMcs;
};

// Rows a rate table may have (the three-stream table has the most).
constexpr ULONG RA_MAX_TABLE_ROWS = 34;

// The peer's rate-adaptation state; all zero while the peer has never been initialised.
struct RA_INTERNAL {
    UCHAR bRssiRateSet;     // the last rate was chosen by signal strength
    UCHAR LowTrafficCount;  // consecutive passes with at most 15 frames
    UCHAR mcsGroup;         // 0 to 3: the stream group of the next raise; 0 picks the least penalised
    UCHAR CurTxRateIdx;     // current row of pucTable
    UCHAR LastTxRateIdx;    // row before the last change; 255 before any change
    UCHAR RowPenalty[RA_MAX_TABLE_ROWS];
    UCHAR RateChange;       // latest decision: 0 none, 1 raised, 2 lowered
    UCHAR PrevRateChange;   // RateChange before the latest pass
    ULONG LastTxOkCount;    // first-rate successes of the latest pass
    const UCHAR* pucTable;  // the peer's rate table; nullptr without automatic rate switching
};

struct MAC_TAB_ENTRY {
    MAC_TAB_ENTRY* Next;  // next entry of the list that holds this one (a port's MacTabList or the free list)
    UCHAR wcid;           // WLAN index = the entry's number in the pool and in the chip's WTBL
    USHORT WlanIdxRole;   // ROLE_WLANIDX_*
    UCHAR ValidAsCLI;     // 1 while the entry holds a live peer
    UCHAR ValidAsWDS;
    UCHAR ValidAsP2P;
    UCHAR bAtherosProtect;
    UCHAR bMicFailureReported;
    UCHAR RSNIE_Len;
    UCHAR RSN_IE[90];
    MAC_TAB_AUTH_BLOCK AuthBlock;
    UCHAR ReTryCounter;
    PLATFORM_TIMER RetryTimer;  // WPARetryExecTimer: kept across every reset of the entry
    ULONG AuthMode;             // DOT11_AUTH_ALGO_*
    ULONG WepStatus;            // DOT11_CIPHER_ALGO_*
    LONG WpaState;
    ULONG GroupKeyDone;
    USHORT PortSecured;
    ULONG HandshakePending;
    CIPHER_KEY PairwiseKey;
    ULONG KeyAlgorithmId;  // DOT11_CIPHER_ALGO_* of the last key the station side added for this entry
    ADAPTER* pAd;
    USHORT RxSeqTable[9][NUM_OF_TID];
    USHORT RxSeqTail[9];
    UCHAR Addr[6];
    UCHAR Psm;
    ULONG Sst;
    ULONG AuthState;
    UCHAR Aid;  // always wcid
    USHORT CapabilityInfo;
    UCHAR LastPsRssi;
    ULONG NoDataIdleCount;
    ULONG PsQueueIdleCount;
    KX_QUEUE_HEADER PsQueue;
    ULONG MatchWDSTabIdx;
    UCHAR MaxSupportedRate;
    UCHAR CurrTxRate;
    ULONG NdsClientState;
    ULONG ClientStatusFlags;  // fCLIENT_STATUS_*
    USHORT RXBAbitmap;
    USHORT TXBAbitmap;
    USHORT TXAutoBAbitmap;  // TIDs whose originator session the transmit path starts at its next frame
    USHORT BADeclineBitmap;
    UCHAR BARecWcidArray[NUM_OF_TID];
    UCHAR BAOriWcidArray[NUM_OF_TID];
    USHORT TxSeq[NUM_OF_TID];  // next transmit sequence number per TID
    ULONG TxPhyCfg;            // PHY_CFG of frames to the peer
    ULONG LastRxRate;
    ULONGLONG LastBeaconRxTime;  // a peer group owner's last frame of its network (receive path)
    ULONG MaxPhyCfg;
    ULONG MinPhyCfg;
    UCHAR MpduDensity;      // A-MPDU parameter bits 2-4
    UCHAR MaxRAmpduFactor;  // A-MPDU parameter bits 0-1
    UCHAR BaSizeInUse;
    UCHAR AMsduSize;
    UCHAR MmpsMode;  // SM power save, HT capability bits 2-3
    UCHAR PsMode;    // the peer's power-save state as TXWIs read it: 2 MIMO power save
    UCHAR SupRateLen;
    UCHAR HtCapability[26];
    USHORT ListenInterval;
    UCHAR SupRate[12];
    UCHAR RateSupported[12];
    UCHAR SupRateLen2;
    MAC_TAB_P2P_INFO P2pInfo;
    UCHAR AcceptAssoc;
    USHORT Reason;
    UCHAR bIntel4965;
    USHORT BARecStartSeq;
    USHORT BARepeatCount;  // block-ack-request repeats
    MAC_TAB_UAPSD_BLOCK Uapsd;
    UCHAR bVhtCapable;
    UCHAR VhtCapability[12];
    UCHAR OperatingModeBW;
    UCHAR OperatingModeRxNss;  // receive streams of the peer's operating-mode notification
    PORT* pPort;
    CHAR RssiSample[6];  // LastRssi, then AvgRssi, of three chains
    UCHAR StreamMode;
    UCHAR RaDefault[3];  // 255, 0, 1 after a reset
    UCHAR RateClasses;   // bit 0 CCK rates, bit 1 OFDM rates
    RA_PEER_VIEW RaPeerView;
    RA_INTERNAL RaInternal;
    ULONG QuorinIe;
    // Kept by the station connection, the PHY settings and the management transmit.
    BOOLEAN bHTCapable;  // the peer supports HT
    SUPPORT_RATE_TABLE SupportRateTable;
    USHORT RSNCapability;  // the peer's RSN capabilities (bit 7: management frame protection capable)
    // Kept for an ad hoc peer (driver/mlme/adhoc.cpp, sync_adhoc_beacon.cpp): the number of legacy rates it
    // has in common with us (4 CCK, 8 OFDM, 12 both) and when its entry was last refreshed (system time).
    UCHAR RateLen;
    ULONGLONG LastRefreshTime;
    UCHAR bNeedProtect;     // the peer asks for protection (the one-second work reads it)
    ULONG TxCountInPeriod;  // frames sent to the peer since the one-second work last looked
    // Set at a station's link up: when it came up (system time, 100 ns units; a group owner's entry) and the
    // per-entry bandwidth pair (0 and 0 when the VHT per-entry bandwidth option decides, else the link's
    // bandwidth and 255).
    ULONGLONG AssocTime;
    UCHAR PerEntryBw;
    UCHAR PerEntryBwMax;
    UCHAR bOperatingModeNotification;  // the AP announced operating mode notification (set at association)
    // The authenticator: 1 while only 802.1X frames of the client pass (until its pairwise key is in).
    UCHAR PrivacyFilter;
};
using PMAC_TAB_ENTRY = MAC_TAB_ENTRY*;

// A list of entries linked through Next.
struct MAC_TAB_LIST {
    MAC_TAB_ENTRY* Head;
    MAC_TAB_ENTRY* Tail;
    ULONG Number;
};

// A port's MAC table.
struct MAC_TAB {
    UCHAR Size;  // entries inserted and not yet deleted
    KX_QUEUE_HEADER McastPsQueue;
    MAC_TAB_LIST MacTabList;
    ULONG McastPsQueueAge;  // seconds McastPsQueue was found non-empty
    UCHAR fAnyStationInPsm;
    UCHAR fAnyStationIsLegacy;
    UCHAR fAnyStationNonGF;
    UCHAR fAnyStation20Only;
    UCHAR fAnyStationAtherosProtect;
    UCHAR fAnyStationTxBa;
};

// The adapter's pool of entries: entry i has wcid i for the life of the adapter; entries 0 and 1 are port
// 0's broadcast and peer-AP entries and never enter the free list.
struct MAC_TAB_POOL {
    UCHAR InitFreeCount;
    MAC_TAB_LIST FreeList;
    NDIS_RW_LOCK MacTabLock;  // guards the free list, every port's MacTabList and all list links
    MAC_TAB_ENTRY Entry[MAX_LEN_OF_MAC_TABLE];
};
