// The transmit sequence counters: the adapter's shared counter and the receivers' per-TID counters.
#include "driver/datapath/xmit_sequence.h"

namespace {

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

}  // namespace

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
