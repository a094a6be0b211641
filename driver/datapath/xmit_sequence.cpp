// The transmit sequence counters: the adapter's shared counter and the receivers' per-TID counters.
#include "driver/datapath/xmit_sequence.h"

#include "driver/datapath/tx_cfg.h"

namespace {

constexpr USHORT kSequenceMask = 0xFFF;
constexpr ULONG kHeaderLength = 24;
constexpr ULONG kAddr4Length = 6;

// Frame control byte 0: type in bits 2-3, subtype in bits 4-7 (bit 7: QoS); byte 1 bits 0-1: To/From DS.
constexpr UCHAR kTypeData = 2;
constexpr UCHAR kSubtypeQos = 0x80;
constexpr UCHAR kBothDs = 0x03;

// Offset of the QoS control field of a QoS data frame.
ULONG QosControlOffset(const UCHAR* pFrame) {
    return kHeaderLength + ((pFrame[1] & kBothDs) == kBothDs ? kAddr4Length : 0);
}

// The sequence lock, taken last: a caller already at DISPATCH_LEVEL (one that holds a ring lock, or a DPC)
// takes it without raising and lowering the IRQL around it.
class SequenceLockHold {
  public:
    explicit SequenceLockHold(TX_CFG* pTx) : pTx_(pTx), bDpc_(KeGetCurrentIrql() >= DISPATCH_LEVEL) {
        if (pTx_ == nullptr) return;
        if (bDpc_) {
            NdisDprAcquireSpinLock(&pTx_->SequenceLock);
        } else {
            NdisAcquireSpinLock(&pTx_->SequenceLock);
        }
    }
    ~SequenceLockHold() {
        if (pTx_ == nullptr) return;
        if (bDpc_) {
            NdisDprReleaseSpinLock(&pTx_->SequenceLock);
        } else {
            NdisReleaseSpinLock(&pTx_->SequenceLock);
        }
    }
    SequenceLockHold(const SequenceLockHold&) = delete;
    SequenceLockHold& operator=(const SequenceLockHold&) = delete;

  private:
    TX_CFG* pTx_;
    bool bDpc_;
};

}  // namespace

USHORT XmitNextSharedSequence(PADAPTER pAd) {
    TX_CFG* pTx = pAd != nullptr ? pAd->pTxCfg : nullptr;
    if (pTx == nullptr) return 0;
    SequenceLockHold hold(pTx);
    pTx->MgmtSequence = static_cast<USHORT>((pTx->MgmtSequence + 1) & kSequenceMask);
    return pTx->MgmtSequence;
}

USHORT XmitNextTidSequence(PADAPTER pAd, PMAC_TAB_ENTRY pEntry, UCHAR Tid) {
    if (pEntry == nullptr) return XmitNextSharedSequence(pAd);
    SequenceLockHold hold(pAd != nullptr ? pAd->pTxCfg : nullptr);
    USHORT* pSeq = &pEntry->TxSeq[Tid & (NUM_OF_TID - 1)];
    const USHORT seq = static_cast<USHORT>(*pSeq & kSequenceMask);
    *pSeq = static_cast<USHORT>((seq + 1) & kSequenceMask);
    return seq;
}

BOOLEAN XmitFrameUsesTidSequence(const UCHAR* pFrame, ULONG Length) {
    if (pFrame == nullptr || Length < kHeaderLength) return FALSE;
    if (((pFrame[0] >> 2) & 3) != kTypeData || (pFrame[0] & kSubtypeQos) == 0) return FALSE;
    if ((pFrame[4] & 1) != 0) return FALSE;  // group-addressed QoS data shares the adapter's counter
    return QosControlOffset(pFrame) + 2 <= Length;
}

USHORT XmitNextFrameSequence(PADAPTER pAd, const UCHAR* pFrame, ULONG Length, PMAC_TAB_ENTRY pReceiver) {
    if (pReceiver != nullptr && XmitFrameUsesTidSequence(pFrame, Length))
        return XmitNextTidSequence(pAd, pReceiver, static_cast<UCHAR>(pFrame[QosControlOffset(pFrame)] & 0xF));
    return XmitNextSharedSequence(pAd);
}
