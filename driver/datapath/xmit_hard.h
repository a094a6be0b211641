// The station hard transmit's two halves: the frame preparation (xmit_hard_transmit.cpp) decides the
// header, the transmit facts, the key and the fragment size of one transmit unit; the ring writer
// (xmit_ring_writer.cpp) writes the frame, fragment by fragment, into its pipe's ring and completes the unit.
#pragma once

#include "driver/chip/txd.h"
#include "driver/datapath/tx_unit.h"
#include "driver/softap/mac_tab_entry.h"

constexpr UCHAR XMIT_KEY_NONE = 0xFF;
constexpr ULONG XMIT_FRAG_LIMIT_NONE = 2346;
constexpr USHORT XMIT_ETHERTYPE_EAPOL = 0x888E;
constexpr USHORT XMIT_ETHERTYPE_ARP = 0x0806;
constexpr UCHAR XCU_FORMAT_802_3 = 0xCB;

// Frame control bits of the 16-bit little-endian field.
constexpr USHORT XMIT_FC_TO_DS = 0x0100;
constexpr USHORT XMIT_FC_FROM_DS = 0x0200;
constexpr USHORT XMIT_FC_MORE_FRAG = 0x0400;
constexpr USHORT XMIT_FC_PWR_MGMT = 0x1000;
constexpr USHORT XMIT_FC_PROTECTED = 0x4000;
constexpr USHORT XMIT_FC_ORDER = 0x8000;

// The working values of one hard transmit that both halves read.
struct XMIT_HARD_WORK {
    PPORT pPort;
    PMAC_TAB_ENTRY pEntry;          // the receiver's MAC-table entry
    PMAC_TAB_ENTRY pPeer;           // the ad hoc or direct-link peer's entry when the lookup found one
    UCHAR Header[XCU_HEADER_SIZE];  // the working 802.11 header
    BOOLEAN bGroupA1;               // Address 1 is a group address
    BOOLEAN bAdhoc;                 // the port runs ad hoc
    BOOLEAN bDLS;
    BOOLEAN bTDLS;
    BOOLEAN bTXBA;
    BOOLEAN bAMPDU;
    BOOLEAN bHTC;
    USHORT EtherType;
    UCHAR KeyIdx;       // XMIT_KEY_NONE: none
    ULONG SecOverhead;  // bytes the cipher adds to the payload
    USHORT AckTime;     // microseconds
    UCHAR RateIdx;      // legacy rate index of the durations
    ULONG FragLimit;    // fragment payload limit
    // The payload: PayloadLength bytes from BufList[SrcIndex] at SrcOffset on; an 802.3 frame may carry an
    // LLC/SNAP header and EtherType that go in front of its first fragment.
    ULONG SrcIndex;
    ULONG SrcOffset;
    ULONG PayloadLength;
    BOOLEAN bLlc;
    UCHAR Llc[8];
    // Bits or-ed into the first QoS control byte beside the TID (acknowledgement policy, end of service
    // period); 0 on the station path.
    UCHAR QosCtrlBits;
};

// The WLAN index of a group frame on an ad hoc port that has no entry of its own: the port's valid peer
// (the broadcast entry aside) of the lowest transmit rate (GetTxRateFromPhyCfg, long guard interval), a
// rate counting only below XMIT_LOWEST_RATE_SEARCH_START; Wcid when no peer qualifies. Takes the MAC-table
// read lock.
constexpr ULONG XMIT_LOWEST_RATE_SEARCH_START = 572;
UCHAR XmitLowestRateWcid(PADAPTER pAd, PPORT pPort, UCHAR Wcid);

// Where the unit's payload lies (SrcIndex, SrcOffset, PayloadLength) and, for an 802.3 frame with an
// LLC/SNAP header, the LLC bytes that go in front of it. NDIS_STATUS_NOT_ACCEPTED when the unit cannot
// hold an 802.3 frame.
NDIS_STATUS XmitLocatePayload(PXCU pXcu, XMIT_HARD_WORK* pWork);

// Header helpers of the working header.
inline USHORT XmitFrameControl(const UCHAR* pHeader) {
    return static_cast<USHORT>(pHeader[0] | (static_cast<USHORT>(pHeader[1]) << 8));
}
inline void XmitSetFrameControl(PUCHAR pHeader, USHORT Fc) {
    pHeader[0] = static_cast<UCHAR>(Fc);
    pHeader[1] = static_cast<UCHAR>(Fc >> 8);
}

// When set, the ring writer calls this for every entry after it has copied the entry's frame with the ring
// lock released and before it takes the lock again to place the entry (Fragment counts the entries of the
// frame from 0). Null in normal operation; tests set it to run the bulk-out side at exactly that moment.
using XMIT_RING_UNLOCKED_HOOK = void (*)(PADAPTER pAd, UCHAR BulkOutPipeId, ULONG Fragment);
extern XMIT_RING_UNLOCKED_HOOK XmitRingWriterUnlockedHook;

// Writes the prepared frame into ring pXcu->BulkOutPipeId (one entry per fragment), completes the unit and
// counts the frame. NDIS_STATUS_SUCCESS when written; NDIS_STATUS_RESOURCES when the ring has no room for
// every fragment or another writer holds it (nothing written); NDIS_STATUS_NOT_ACCEPTED when the unit's
// buffers do not hold the frame (nothing written: the unit is dropped); STATUS_UNSUCCESSFUL when the pipe has
// no ring.
NDIS_STATUS XmitWriteTxRing(PADAPTER pAd, PXCU pXcu, TX_INFO* pTxInfo, XMIT_HARD_WORK* pWork);
