// Block-ack agreements and transmit rates in the chip's WTBL entries: per TID the start sequence number,
// window and agreement bit of an originator agreement, the recipient registers, the eight transmit rate
// codes and the transmit counters (read and cleared). No copy is kept here; PASSIVE_LEVEL only (block-ack
// set-up and teardown, rate adaptation, the WTBL reset command).
#pragma once

#include "driver/chip/wtbl_format.h"
#include "driver/frame/adapter.h"

constexpr ULONG BA_SESSION_RECIPIENT = 2;  // BA_SESSION_INFO.Kind; any other value is an originator
constexpr ULONG KX_RATE_CTRL_REG = 0x2A200;
constexpr ULONG KX_RATE_CODES_REG = 0x2A204;  // three words: 0x2A204, 0x2A208, 0x2A20C
constexpr ULONG KX_BA_RECIPIENT_ADDR_REG = 0x21868;
constexpr ULONG KX_BA_RECIPIENT_TID_REG = 0x2186C;

struct BA_SESSION_INFO {
    UCHAR Wcid;
    UCHAR Tid;
    UCHAR WinSize;
    UCHAR bAdd;
    ULONG Kind;                    // BA_SESSION_RECIPIENT, else originator
    UCHAR PeerAddr[MAC_ADDR_LEN];  // added recipient agreements only
    USHORT StartSeq;               // 12 bits used
};

// Fills a request (the peer address of an added recipient agreement from the MAC-table entry at Wcid) and
// applies it. FALSE when refused.
BOOLEAN AsicUpdateBASession(PADAPTER pAd, UCHAR Wcid, UCHAR Tid, USHORT StartSeq, UCHAR WinSize, UCHAR bAdd,
                            ULONG Kind);
BOOLEAN KxAsicUpdateBASession(PADAPTER pAd, const BA_SESSION_INFO* pInfo);
// Writes the rate-update control word and eight rate codes, then lets the chip apply them to the entry
// (which also clears its transmit counters). FALSE when refused or the table stays busy.
BOOLEAN KxAsicWtblSetTxRates(PADAPTER pAd, UCHAR WlanIdx, ULONG Control, const ULONG* pRates /* eight codes */);
// Reads the entry's five counter words and has the chip clear them. FALSE (zeros, the counters left in the
// chip) when refused or when any read brought no value.
BOOLEAN Wtbl2TxRateCounterGet(PADAPTER pAd, UCHAR WlanIdx, ULONG W[5]);
BOOLEAN KxAsicWtblGetTxCounters(PADAPTER pAd, UCHAR WlanIdx, WTBL_TX_COUNTER* pCounter);
// Called by the rate-table update; does nothing.
void KxAsicMcsLutUpdateStub(PADAPTER pAd, ULONG A, ULONG B);
