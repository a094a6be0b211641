// Receive sub-block (pAd->pRxCfg): the counts and locks of the indicate buffers and of the per-port
// pending chains. The indicate buffers themselves, their pools and the chains are the build's (pennoc:
// NET_BUFFER_LISTs, driver/frame/n6_rx_indicate.h), allocated with this block (pIndicatePrivate).
#pragma once

#include "platform/ndis/ndis.h"

constexpr ULONG NUM_OF_INDICATE_BUFFERS = 96;
constexpr ULONG DUMMY_INDICATED_MDL_LEN = 8192;
constexpr ULONG RX_PORT_CHAINS = 8;  // one pending chain per port
// Every received frame is copied into its record's own buffer (so that no indicated frame points into a
// bulk-in buffer that is read into again): a reassembled frame of up to 2,346 bytes, one MSDU of an
// aggregate, or a raw frame of a monitor-mode A-MSDU of up to 3,839 bytes plus its header.
constexpr ULONG INDICATE_PART_BUFFER_LEN = 4096;

constexpr ULONG NUM_OF_FRAG_FRAME = 10;                  // reassembly slots, slot = sequence number mod 10
constexpr ULONG FRAG_FRAME_BUFFER_LEN = 2348;            // 802.11 header and the body so far
constexpr ULONG MAX_REASSEMBLED_LEN = 2346;              // a longer reassembly is dropped
constexpr ULONG RX_DUP_HISTORY_LEN = 32;                 // records of the duplicate-check history ring
constexpr ULONG RX_HELD_FRAME_BUFFER_LEN = 2048;         // held EAPOL and EAP-Identity frames: header and body
constexpr ULONGLONG FRAG_FRAME_TIMEOUT_100NS = 1000000;  // 100 ms from the first fragment
constexpr ULONG RX_KEY_FINGERPRINT_LEN = 16;             // the temporal key a counter or a slot belongs to

// The reassembly slot of a sequence number (the number mod NUM_OF_FRAG_FRAME) by a multiplication: the
// division the compiler may otherwise leave on the per-frame path takes tens of cycles.
inline ULONG RxFragSlot(ULONG Sequence) {
    static_assert(NUM_OF_FRAG_FRAME == 10, "the reciprocal below is that of 10");
    const ULONG quotient = static_cast<ULONG>((static_cast<ULONGLONG>(Sequence) * 0xCCCCCCCDull) >> 35);
    return Sequence - quotient * NUM_OF_FRAG_FRAME;
}

// TRUE when two key fingerprints are the same bytes (compared as words, not byte by byte).
inline bool RxSameKeyFingerprint(const UCHAR* a, const UCHAR* b) {
    return __builtin_memcmp(a, b, RX_KEY_FINGERPRINT_LEN) == 0;
}

// Receive replay counters (CCMP PN, TKIP TSC) of one key: one per TID for QoS data, one for other data and
// one for robust management frames. Group keys keep a single counter for data. The counters belong to the
// key itself: a new key starts them over, the same key put in again keeps them.
constexpr ULONG RX_REPLAY_ROWS = 10;
constexpr ULONG RX_REPLAY_ROW_NON_QOS = 8;
constexpr ULONG RX_REPLAY_ROW_MGMT = 9;
constexpr ULONG RX_REPLAY_PAIRWISE_ENTRIES = 32;  // one per MAC-table entry (by WLAN index)
constexpr ULONG RX_REPLAY_GROUP_KEYS = 4;         // key ids 0-3

struct RX_REPLAY_COUNTERS {
    BOOLEAN bInUse;
    UCHAR CipherAlg;
    UCHAR Key[RX_KEY_FINGERPRINT_LEN];
    BOOLEAN bSeen[RX_REPLAY_ROWS];
    ULONGLONG LastPn[RX_REPLAY_ROWS];
    ULONG Generation;  // which start of the counters (RX_CFG::ReplayGeneration when they were started)
};

// A unicast QoS data frame that block-ack reordering may hold: its PN passed the test on arrival and is
// taken into its counter only when the frame goes up in order (the reordering buffer keeps the ticket
// with the frame). Frames of one TID legitimately arrive out of order inside the window.
struct RX_REPLAY_TICKET {
    BOOLEAN bValid;  // a PN still to be taken; cleared once taken or refused
    UCHAR WlanIdx;   // the sender's pairwise counters
    UCHAR Row;       // the TID
    BOOLEAN bUcastToMe;
    ULONG Generation;  // the counters' start the PN was tested against
    ULONGLONG Pn;
};

// One fragment reassembly slot. A slot belongs to one transmitter, sequence number and TID; it is cleared
// when its frame completes, times out, or a fragment does not follow in order.
struct FRAG_FRAME {
    UCHAR Buffer[FRAG_FRAME_BUFFER_LEN];
    ULONG RxLength;  // bytes in Buffer (header and body)
    USHORT Sequence;
    USHORT LastFrag;  // fragment number of the last fragment stored
    ULONG Flags;      // bit 0: More Fragments of the last fragment
    BOOLEAN bInUse;   // a first fragment is stored
    UCHAR Transmitter[6];
    UCHAR Tid;
    UCHAR Priority;      // user priority of the MSDU (the Michael priority under TKIP)
    BOOLEAN bProtected;  // the fragments came protected: each PN follows the last under one key
    UCHAR KeyId;
    UCHAR KeyCipher;                            // the key the first fragment was opened with (CIPHER_* code)
    UCHAR KeyMaterial[RX_KEY_FINGERPRINT_LEN];  // and its temporal key: a key change ends the reassembly
    UCHAR Wcid;
    ULONGLONG LastPn;
    ULONGLONG StartTime;  // system time of the first fragment
};

// One record of the duplicate-check history (diagnostics only).
struct RX_DUP_HISTORY {
    USHORT Sequence;
    UCHAR Retry;
    USHORT SubType;
    UCHAR bDuplicate;
    UCHAR Result;  // 0 new, 1 duplicate, 2 fragment mismatch
    UCHAR Row;
    const void* pEntry;
};

struct RX_INDICATE_PRIVATE;  // each build's own

struct RX_CFG {
    LONG IndicatedNblCount;       // frames at the operating system, not yet returned
    NDIS_SPIN_LOCK RecvPoolLock;  // guards the free indicate-buffer list
    ULONG FreeCount;
    ULONG IndicateBuffersMade;
    NDIS_SPIN_LOCK PendingChainLock[RX_PORT_CHAINS];  // guards each port's pending chain
    ULONG DroppedNoIndicateBuffer;                    // frames dropped because every record was at NDIS
    RX_INDICATE_PRIVATE* pIndicatePrivate;            // the build's records, allocated with this block
    // Set at release when the operating system still holds indicated frames: this block, its records and
    // the receive buffers their frames point into then stay allocated.
    BOOLEAN bHeldByOsAtRelease;

    // The receive path's own state (written only by the one receive context).
    FRAG_FRAME FragFrame[NUM_OF_FRAG_FRAME];
    UCHAR bAddBaReqReceived;  // an ADDBA request was seen; block-ack reordering clears it
    RX_DUP_HISTORY DupHistory[RX_DUP_HISTORY_LEN];
    USHORT DupHistoryIndex;
    // The held EAPOL frame (its buffer lives in this block; kept for the connection code, which indicates and releases
    // it). The association response sets bQueueEAPOL: the next EAPOL frame, the access point's first handshake
    // message that may come before the response has been taken in full, is kept here whatever BSSID the port
    // still names when it comes from the access point that answered (HeldEapolFrom), and the link up
    // indicates it. HeldEapolLock guards the flag, the address, the buffer and its length between the
    // receive context and the connection code (recv_held_eapol.cpp).
    NDIS_SPIN_LOCK HeldEapolLock;
    UCHAR bQueueEAPOL;
    UCHAR HeldEapolFrom[6];  // the access point whose association response set the hold
    UCHAR RxEAPOL[RX_HELD_FRAME_BUFFER_LEN];
    ULONG RxEAPOLLen;
    UCHAR RxEAPOLUserPriority;
    UCHAR bStaAssociated;  // the AP took the station's association (set by the association response)
    // Replay counters: written by the receive context and by the block-ack reordering tick (which hands up
    // held frames), under ReplayLock.
    NDIS_SPIN_LOCK ReplayLock;
    ULONG ReplayGeneration;  // counts the counters' starts
    RX_REPLAY_COUNTERS PairwiseReplay[RX_REPLAY_PAIRWISE_ENTRIES];
    RX_REPLAY_COUNTERS GroupReplay[RX_REPLAY_GROUP_KEYS];
};
