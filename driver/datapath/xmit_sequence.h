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

#include "driver/datapath/tx_cfg.h"
#include "driver/frame/adapter.h"
#include "driver/softap/mac_tab_entry.h"
#include "platform/kernel/ke.h"

// The sequence lock, taken last: a caller already at DISPATCH_LEVEL (one that holds a ring lock, or a DPC)
// takes it without raising and lowering the IRQL around it.
class XmitSequenceLockHold {
  public:
    explicit XmitSequenceLockHold(TX_CFG* pTx) : pTx_(pTx), bDpc_(KeGetCurrentIrql() >= DISPATCH_LEVEL) {
        if (pTx_ == nullptr) return;
        if (bDpc_) {
            NdisDprAcquireSpinLock(&pTx_->SequenceLock);
        } else {
            NdisAcquireSpinLock(&pTx_->SequenceLock);
        }
    }
    ~XmitSequenceLockHold() {
        if (pTx_ == nullptr) return;
        if (bDpc_) {
            NdisDprReleaseSpinLock(&pTx_->SequenceLock);
        } else {
            NdisReleaseSpinLock(&pTx_->SequenceLock);
        }
    }
    XmitSequenceLockHold(const XmitSequenceLockHold&) = delete;
    XmitSequenceLockHold& operator=(const XmitSequenceLockHold&) = delete;

  private:
    TX_CFG* pTx_;
    bool bDpc_;
};

constexpr USHORT XMIT_SEQUENCE_MASK = 0xFFF;

// The next number of the shared counter (1, 2, ..., 4095, 0, 1, ...). Inline: every data frame takes one.
inline USHORT XmitNextSharedSequence(PADAPTER pAd) {
    TX_CFG* pTx = pAd != nullptr ? pAd->pTxCfg : nullptr;
    if (pTx == nullptr) return 0;
    XmitSequenceLockHold hold(pTx);
    pTx->MgmtSequence = static_cast<USHORT>((pTx->MgmtSequence + 1) & XMIT_SEQUENCE_MASK);
    return pTx->MgmtSequence;
}
// The number pEntry's counter of Tid holds; the counter moves on by one (modulo 4,096).
inline USHORT XmitNextTidSequence(PADAPTER pAd, PMAC_TAB_ENTRY pEntry, UCHAR Tid) {
    if (pEntry == nullptr) return XmitNextSharedSequence(pAd);
    XmitSequenceLockHold hold(pAd != nullptr ? pAd->pTxCfg : nullptr);
    USHORT* pSeq = &pEntry->TxSeq[Tid & (NUM_OF_TID - 1)];
    const USHORT seq = static_cast<USHORT>(*pSeq & XMIT_SEQUENCE_MASK);
    *pSeq = static_cast<USHORT>((seq + 1) & XMIT_SEQUENCE_MASK);
    return seq;
}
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
