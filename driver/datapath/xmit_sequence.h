// Sequence numbers of the frames the adapter sends (sequence control, header bytes 22-23: the number in
// bits 4-15, the fragment number in bits 0-3).
//
// Two kinds of counter, as IEEE 802.11 assigns them: each MAC-table entry's TxSeq[TID] numbers the
// individually addressed QoS data frames (QoS-null included) to that receiver and holds the next number to
// use, which is also the starting sequence of an originator block-ack session; the adapter's MgmtSequence
// (pTxCfg) numbers everything else that carries a number (management frames, non-QoS data and null frames,
// group-addressed QoS data) and holds the last number given. Fragments of one MSDU share its number.
//
// The data rings, the management ring and the null-frame context take numbers from several threads and
// DPCs: pTxCfg->SequenceLock makes each take atomic. It is taken last, never with another lock after it.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/softap/mac_tab_entry.h"

// The next number of the shared counter (1, 2, ..., 4095, 0, 1, ...).
USHORT XmitNextSharedSequence(PADAPTER pAd);
// The number pEntry's counter of Tid holds; the counter moves on by one (modulo 4,096).
USHORT XmitNextTidSequence(PADAPTER pAd, PMAC_TAB_ENTRY pEntry, UCHAR Tid);
// The number for the frame of Length bytes at pFrame (at least 24): an individually addressed QoS data frame
// takes the counter of pReceiver (its Address 1's entry) for the TID of its QoS control field; any other frame,
// and one whose receiver has no entry, takes the shared counter.
USHORT XmitNextFrameSequence(PADAPTER pAd, const UCHAR* pFrame, ULONG Length, PMAC_TAB_ENTRY pReceiver);
// TRUE for a frame that numbers from its receiver's TID counter: QoS data (QoS-null included) to an
// individual Address 1, with its QoS control field within Length bytes.
BOOLEAN XmitFrameUsesTidSequence(const UCHAR* pFrame, ULONG Length);
// Writes number Seq and fragment number Frag into the header's sequence control field.
inline void XmitSetSequenceControl(PUCHAR pHeader, USHORT Seq, UCHAR Frag) {
    const USHORT sc = static_cast<USHORT>(((Seq & 0xFFF) << 4) | (Frag & 0xF));
    pHeader[22] = static_cast<UCHAR>(sc);
    pHeader[23] = static_cast<UCHAR>(sc >> 8);
}
