// The second half of the station hard transmit: the prepared frame goes into its pipe's ring, one entry
// per fragment (32-byte descriptor whose last word is the ring control word, the 802.11 header, two pad
// bytes behind a QoS header, an LLC header for an 802.3 frame, the payload, zero pad to 4 bytes).
//
// A frame is written whole or not at all: under the ring lock the writer checks room for every fragment
// before the first one, and keeps bCurWriting for the whole frame, so that a full ring never leaves half a
// frame behind (which the dequeue would send again from its first fragment). Source buffers are checked the
// same way before anything is written: a unit whose buffers do not hold its frame is dropped, not retried.
#include "driver/byte_order.h"
#include "driver/chip/phy_cfg.h"
#include "driver/datapath/xmit_hard.h"
#include "driver/datapath/xmit_sequence.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/security/soft_ccmp.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/tx_ring.h"
#include "driver/usb/tx_ring_layout.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kQosHeaderLength = 26;
constexpr ULONG kQosHeaderPad = 2;
constexpr ULONG kLlcLength = 8;
constexpr ULONG kMaxFragments = 16;  // the fragment number has 4 bits

// The payload bytes of each fragment. Returns the fragment count, 0 when the frame cannot be cut (no room).
ULONG PlanFragments(ULONG Payload, ULONG Room, ULONG* pSizes) {
    if (Room == 0) return 0;
    ULONG n = 0;
    ULONG left = Payload;
    do {
        if (n == kMaxFragments) return 0;
        const ULONG take = left < Room ? left : Room;
        pSizes[n++] = take;
        left -= take;
    } while (left > 0);
    return n;
}

// TRUE when BufList from (Index, Offset) on holds Length bytes with no null address on the way.
bool SourceHolds(const XCU* pXcu, ULONG Index, ULONG Offset, ULONG Length) {
    while (Length > 0) {
        if (Index >= pXcu->BufCount || Index >= XCU_MAX_BUF_LIST) return false;
        const XCU_BUF& b = pXcu->BufList[Index];
        if (b.pVa == nullptr || Offset > b.Length) return false;
        const ULONG n = b.Length - Offset < Length ? b.Length - Offset : Length;
        Length -= n;
        ++Index;
        Offset = 0;
    }
    return true;
}

// Copies Length payload bytes to pDst and advances the source position.
inline __attribute__((always_inline)) void CopyPayload(const XCU* pXcu, ULONG* pIndex, ULONG* pOffset, PUCHAR pDst,
                                                       ULONG Length) {
    while (Length > 0) {
        const XCU_BUF& b = pXcu->BufList[*pIndex];
        const ULONG avail = b.Length - *pOffset;
        const ULONG n = avail < Length ? avail : Length;
        const UCHAR* pSrc = b.pVa + *pOffset;
        if (n >= 8 && n <= 16) {
            // A short piece (a header or LLC buffer of its own): two 8-byte moves that may overlap.
            __builtin_memcpy(pDst, pSrc, 8);
            __builtin_memcpy(pDst + n - 8, pSrc + n - 8, 8);
        } else {
            PlatformMoveMemory(pDst, pSrc, n);
        }
        pDst += n;
        Length -= n;
        *pOffset += n;
        if (*pOffset == b.Length) {
            ++*pIndex;
            *pOffset = 0;
        }
    }
}

// Where the writer puts the entry after one of Length bytes (pad included) placed at Position.
ULONG NextPosition(ULONG Position, ULONG Length) {
    return TxRingNextWritePosition(Position + Length, NdisCommonUsbTxRingSegment(Position + Length));
}

}  // namespace

XMIT_RING_UNLOCKED_HOOK XmitRingWriterUnlockedHook = nullptr;

namespace {

// A frame written: the native 802.11 statistics the operating system reads. The MAC counters of its class
// by Address 1; the PHY counters once per frame, of every supported PHY type on the default port and of
// the PHY in use on another port.
void XmitCountDot11Transmit(PADAPTER pAd, PPORT pPort, bool bGroupA1) {
    ++(bGroupA1 ? pPort->MacMcastCounters : pPort->MacUcastCounters).ullTransmittedFrameCount;
    const ULONG supported = pAd->pSupportedPhyTypes != nullptr ? pAd->pSupportedPhyTypes->uNumOfEntries : 0;
    ULONG first = 0;
    ULONG end = supported < MAX_NUM_PHY_TYPES ? supported : MAX_NUM_PHY_TYPES;
    if (pPort->PortNumber != NDIS_DEFAULT_PORT_NUMBER) {
        first = pPort->CurrentPhyId;
        end = first < end ? first + 1 : first;
    }
    for (ULONG i = first; i < end; ++i) {
        ++pPort->PhyCounters[i].ullTransmittedFrameCount;
        ++pPort->PhyCounters[i].ullTransmittedFragmentCount;
    }
}

}  // namespace

namespace {

// Writes the frame's Fragments entries (payload bytes of each in pSizes) into the ring, completes the unit
// and counts the frame. kOneEntry: the frame is one entry of PayloadLength bytes (the common case, built
// without the fragment bookkeeping); Fragments and pSizes are then not read. Built into the writer below
// under its name, which its trace carries.
template <bool kOneEntry>
inline __attribute__((always_inline)) NDIS_STATUS XmitWriteTxRing(PADAPTER pAd, PXCU pXcu, TX_INFO* pTxInfo,
                                                                  XMIT_HARD_WORK* pWork, bool bSoftProtect,
                                                                  ULONG Fragments, const ULONG* pSizes) {
    HIF_CFG* pHif = pAd->pHifCfg;
    TX_CFG* pTx = pAd->pTxCfg;
    PPORT pPort = pWork->pPort;
    const UCHAR pipe = pXcu->BulkOutPipeId;
    HT_TX_CONTEXT* pCtx = &pHif->TxContext[pipe];
    PUCHAR pRing = pCtx->TransferBuffer;
    const ULONG fragments = kOneEntry ? 1 : Fragments;
    const bool bQos = pTxInfo->bWMM != 0;
    const ULONG headerLength = bQos ? kQosHeaderLength : XCU_HEADER_SIZE;
    const ULONG headerPad = bQos ? kQosHeaderPad : 0;
    const ULONG overhead = bSoftProtect ? CCMP_ROOM_SIZE : 0;
    const auto size = [&](ULONG i) { return kOneEntry ? pWork->PayloadLength : pSizes[i]; };
    const auto entryLength = [&](ULONG i) {
        const ULONG txSize = size(i) + headerLength + ((i == 0 && pWork->bLlc) ? kLlcLength : 0) + overhead;
        const ULONG l = txSize + TXD_LONG_SIZE + headerPad;
        return l + TxRingPadCount(l);
    };
    PNDIS_SPIN_LOCK pLock = &pTx->TxRingLock[pipe];

    // Room for the whole frame: every fragment's place must pass the room test (each may be pushed 8 bytes
    // on when the reader catches up between fragments).
    NdisAcquireSpinLock(pLock);
    // A drain of the queues since the dequeue run took this unit: it goes back as failed, not on the air.
    XMIT_DEQUEUE_RUN* const pRun = pXcu->pRun;
    if (pRun != nullptr && pRun->DrainEpoch != pTx->DrainEpoch) [[unlikely]] {
        NdisReleaseSpinLock(pLock);
        return NDIS_STATUS_REQUEST_ABORTED;
    }
    if (pCtx->bCurWriting) [[unlikely]] {
        NdisReleaseSpinLock(pLock);
        return NDIS_STATUS_RESOURCES;
    }
    {
        ULONG at = pCtx->CurWritePosition;
        const ULONG next = pCtx->NextBulkOutPosition;
        for (ULONG i = 0; i < fragments; ++i) {
            if (!TxRingWriterHasRoom(at, next)) [[unlikely]] {
                pHif->BulkFlags |= fBULK_RING_NEW_FRAMES << pipe;
                NdisReleaseSpinLock(pLock);
                return NDIS_STATUS_RESOURCES;
            }
            if (!kOneEntry) at = NextPosition(at + TX_RING_END_MARK, entryLength(i));
        }
    }
    pCtx->bCurWriting = 1;
    // Still under the lock: the first fragment's place is taken below without letting it go (the sequence
    // lock nests inside it, as it is always taken last).
    bool bHeld = true;

    const PUCHAR pHeader = pWork->Header;
    const UCHAR tid = static_cast<UCHAR>(pTxInfo->TMacInfo.UserPriority & 0xF);
    // The frame's sequence number, taken once the ring has room for all of it (a frame that goes back to
    // its queue takes none): a unicast QoS frame its receiver's counter of the TID, everything else the
    // adapter's shared counter. The number the operating system wrote is not used.
    const USHORT seq = (bQos && !pWork->bGroupA1 && pWork->pEntry != nullptr)
                           ? XmitNextTidSequence(pAd, pWork->pEntry, tid)
                           : XmitNextSharedSequence(pAd);
    ULONG srcIndex = pWork->SrcIndex;
    ULONG srcOffset = pWork->SrcOffset;
    ULONG left = pWork->PayloadLength;
    pTxInfo->MacHeaderLen = static_cast<UCHAR>(headerLength);
    pTxInfo->TMacInfo.HdrPad = static_cast<UCHAR>(headerPad);
    // The working header's frame control as the frame starts; each entry's comes from it (More Fragments
    // on all but the last, the power-management bit as the last decides). The entries' own fields go into
    // the ring's copy and the unit's header only: nothing reads the working header after the frame.
    const USHORT fcFrame = XmitFrameControl(pHeader);

    for (ULONG i = 0; i < fragments; ++i) {
        // The entry's place; an entry at the end of the transfer in flight opens the next one.
        if (!kOneEntry && !bHeld) NdisAcquireSpinLock(pLock);
        bHeld = false;
        ULONG p = pCtx->CurWritePosition;
        const bool bOpens = pCtx->ENextBulkOutPosition == p;
        if (bOpens) {
            pCtx->ENextBulkOutPosition += TX_RING_END_MARK;
            p += TX_RING_END_MARK;
        }
        PlatformZeroMemory(pRing + p, TXD_LONG_SIZE);
        NdisReleaseSpinLock(pLock);

        const bool bLast = kOneEntry || i + 1 == fragments;
        const ULONG bytes = size(i);
        left -= bytes;
        // Fragment position, More Fragments and Duration of this entry's header.
        USHORT fc;
        USHORT duration;
        if (bLast) {
            pTxInfo->FragPosition = fragments == 1 ? 0 : 3;
            fc = static_cast<USHORT>(fcFrame & ~XMIT_FC_MORE_FRAG);
            duration = pWork->bGroupA1 ? 0 : static_cast<USHORT>(pPort->SifsTime + pWork->AckTime);
            // A Wi-Fi Direct client in the utility's mode tells a group owner that runs opportunistic power
            // save (CT window) that it sleeps.
            if (pPort->PortType == PORT_TYPE_P2P_CLIENT && pPort->P2PCfg.P2pConfigMode > 31 &&
                (pPort->P2PCfg.CTWindows & 0x80) != 0 && pAd->StaCfg.Psm != 0) [[unlikely]]
                fc = static_cast<USHORT>(fc | XMIT_FC_PWR_MGMT);
        } else {
            pTxInfo->FragPosition = i == 0 ? 1 : 2;
            fc = static_cast<USHORT>(fcFrame | XMIT_FC_MORE_FRAG);
            const ULONG threshold = pPort->CommonCfg.FragmentThreshold;
            const ULONG fl = left < threshold ? left + 28 + overhead : threshold + overhead;
            duration = static_cast<USHORT>(3 * pPort->SifsTime + 2 * pWork->AckTime +
                                           XmitCalcDuration(pAd, pWork->RateIdx, fl));
        }
        // Header, QoS control and its pad. The entry's fields go into both copies after the copies are made:
        // a copy read back right after small writes to its source would wait for them to reach the cache.
        PUCHAR pFrame = pRing + p + TXD_LONG_SIZE;
        PlatformMoveMemory(pFrame, pHeader, XCU_HEADER_SIZE);
        PlatformMoveMemory(pXcu->HeaderBuf, pHeader, XCU_HEADER_SIZE);
        // Frame control and Duration in one word, sequence control (number, fragment) in a half-word.
        const ULONG fcDuration = fc | (static_cast<ULONG>(duration) << 16);
        const USHORT sc = static_cast<USHORT>(((seq & 0xFFF) << 4) | (i & 0xF));
        const PUCHAR headers[] = {pFrame, pXcu->HeaderBuf};
        for (PUCHAR h : headers) {
            KxPutLe32(h, fcDuration);
            KxPutLe16(h + 22, sc);
        }
        if (bQos) {
            pFrame[24] = static_cast<UCHAR>(tid | pWork->QosCtrlBits);
            pFrame[25] = 0;
            pFrame[26] = 0;
            pFrame[27] = 0;
        }
        // LLC header of an 802.3 frame, then this fragment's payload.
        PUCHAR pBody = pFrame + headerLength + headerPad;
        ULONG body = 0;
        if (i == 0 && pWork->bLlc) {
            PlatformMoveMemory(pBody, pWork->Llc, kLlcLength);
            body = kLlcLength;
        }
        CopyPayload(pXcu, &srcIndex, &srcOffset, pBody + body, bytes);
        body += bytes;
        // The entry's frame length; host protection in place.
        const ULONG txSize = headerLength + body + overhead;
        if (bSoftProtect) [[unlikely]] {
            if (!ZPMPSoftEncryptAES(pFrame, pBody, body + overhead, pWork->KeyIdx, pPort->SharedKey))
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_TX, "CCX-MFP: Data, ZPMPSoftEncryptAES Failed\n");
        }
        if (XmitRingWriterUnlockedHook != nullptr) [[unlikely]]
            XmitRingWriterUnlockedHook(pAd, pipe, i);

        // Back under the lock; if the reader took everything meanwhile, the entry moves 8 bytes on (the
        // write position itself is set below, after the entry).
        NdisAcquireSpinLock(pLock);
        ULONG length = txSize + TXD_LONG_SIZE + headerPad;
        if (!bOpens && pCtx->ENextBulkOutPosition == pCtx->CurWritePosition) [[unlikely]] {
            PUCHAR pTemp = pHif->BulkOutTempBuf[pipe];
            PlatformMoveMemory(pTemp, pRing + p, length);
            PlatformMoveMemory(pRing + p + TX_RING_END_MARK, pTemp, length);
            PlatformZeroMemory(pRing + p, TX_RING_END_MARK);
            pCtx->ENextBulkOutPosition += TX_RING_END_MARK;
            p += TX_RING_END_MARK;
        }
        // The descriptor.
        pTxInfo->TotalPacketLength = static_cast<USHORT>(txSize + headerPad);
        pTxInfo->bUsbTxBurst = 0;
        if (bLast && !pTxInfo->bArpFrame && !pTxInfo->bEAPOLFrame)
            pTxInfo->bUsbNextValid = pTx->TxSwQueue[pipe].Number + pTx->DeQueueRunLeft[pipe] >= 2 ? 1 : 0;
        PUCHAR pEntry = pRing + p;
        // Its 32 bytes were zeroed above (and moved with the entry when it moved).
        XmitWriteClearedTxD(pAd, pEntry, pTxInfo);
        // Pad to 4 bytes, with the 8 bytes behind it zeroed for the end of a transfer.
        const ULONG pad = TxRingPadCount(length);
        // pad + 8 is 8 to 11 bytes: two 8-byte clears that overlap cover it exactly.
        static_assert(TX_RING_END_MARK == 8, "the end mark is one 8-byte clear");
        PlatformZeroMemory(pEntry + length, TX_RING_END_MARK);
        PlatformZeroMemory(pEntry + length + pad, TX_RING_END_MARK);
        length += pad;
        // The ring control word and the next place.
        pCtx->LastRateIdx = pWork->RateIdx;
        if (pXcu->FragCount > 0) --pXcu->FragCount;
        pCtx->bLastFragWritten = bLast ? 1 : 0;
        if (!bLast) TxdSetDw(pEntry, 0, TxdGetDw(pEntry, 0) | TXD_DW0_USB_TX_BURST);
        const UCHAR code = NdisCommonUsbTxRingSegment(p + length);
        ULONG cw = (pad << TX_RING_CW_PAD_LOW) | (static_cast<ULONG>(code) << TX_RING_CW_SEG_IDX_LOW);
        if (code != TX_RING_SEG_OPEN) cw |= TX_RING_CW_SEGMENT_END;
        if (!bQos) cw |= TX_RING_CW_SW_FLAG;
        TxdSetDw(pEntry, (TXD_LONG_SIZE - 4) / 4, cw);
        pCtx->CurWritePosition = TxRingNextWritePosition(p + length, code);
        // The writer lets go after the frame's last entry only.
        if (bLast) pCtx->bCurWriting = 0;
        pHif->BulkFlags |= fBULK_RING_NEW_FRAMES << pipe;
        // A dequeue run's next unit finds the ring's room tested already (a run with no unit left has none;
        // the test's only effect besides, the pipe's new-frames bit, is set above).
        if (bLast && pRun != nullptr && pTx->DeQueueRunLeft[pipe] != 0) {
            pRun->NextRoom = static_cast<UCHAR>(
                NdisCommonUsbDataRingRoomLocked(pAd, pipe, &pRun->RoomWrite, &pRun->RoomENext, &pRun->RoomNext));
            pRun->bNextRoomKnown = 1;
        }
        NdisSetEvent(&pHif->hBulkOutDataThread[pipe].WakeEvent);
        NdisReleaseSpinLock(pLock);
    }

    // The last fragment's bookkeeping: the port's last transmit rate, or on an ad hoc port the frames sent
    // to the peer (which the one-second work ranks the peers by).
    if (!pTxInfo->bArpFrame && !pTxInfo->bEAPOLFrame && !(pWork->bAdhoc && pWork->bGroupA1)) {
        if (!pWork->bAdhoc) {
            if (pWork->pEntry != nullptr) pPort->LastTxRate = pWork->pEntry->TxPhyCfg;
        } else if (pWork->pPeer != nullptr) {
            ++pWork->pPeer->TxCountInPeriod;
        }
    }

    // The frame lies in the ring: it counts as sent (with the dequeue run's batch when there is one).
    XmitCompleteWrittenUnit(pAd, pXcu);
    ++pHif->TxDataOneSecCount;
    PORT_STATISTICS* pStats = &pPort->Statistics;
    if (pWork->bGroupA1) {
        ++pStats->ullMcastTransmittedFrameCount;
    } else {
        ++pStats->ullUcastTransmittedFrameCount;
    }
    ++pStats->ullTransmittedFrameCount;
    ++pStats->ullTransmittedFragmentCount;
    XmitCountDot11Transmit(pAd, pPort, pWork->bGroupA1);
    return NDIS_STATUS_SUCCESS;
}

// A frame of more than one entry (at most kMaxFragments): out of the common path.
__attribute__((noinline, cold)) NDIS_STATUS WriteFragmentedFrame(PADAPTER pAd, PXCU pXcu, TX_INFO* pTxInfo,
                                                                 XMIT_HARD_WORK* pWork, bool bSoftProtect, ULONG Room) {
    ULONG sizes[kMaxFragments];
    const ULONG fragments = PlanFragments(pWork->PayloadLength, Room, sizes);
    if (fragments == 0) return NDIS_STATUS_NOT_ACCEPTED;  // the caller has made sure it can be cut
    return XmitWriteTxRing<false>(pAd, pXcu, pTxInfo, pWork, bSoftProtect, fragments, sizes);
}

}  // namespace

NDIS_STATUS XmitWriteTxRing(PADAPTER pAd, PXCU pXcu, TX_INFO* pTxInfo, XMIT_HARD_WORK* pWork) {
    HIF_CFG* pHif = pAd->pHifCfg;
    const UCHAR pipe = pXcu->BulkOutPipeId;
    if (pHif == nullptr || pAd->pTxCfg == nullptr || pipe >= NUM_OF_TX_CONTEXT || pipe >= NUM_OF_TX_SW_QUEUE)
        [[unlikely]]
        return STATUS_UNSUCCESSFUL;
    if (pHif->TxContext[pipe].TransferBuffer == nullptr || pHif->BulkOutTempBuf[pipe] == nullptr) [[unlikely]]
        return STATUS_UNSUCCESSFUL;

    if (!SourceHolds(pXcu, pWork->SrcIndex, pWork->SrcOffset, pWork->PayloadLength)) [[unlikely]] {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_TX, "XmitHardTransmit: unit %u holds fewer bytes than its frame\n",
                 pXcu->SlotIndex);
        return NDIS_STATUS_NOT_ACCEPTED;
    }

    // Software CCMP of data frames under management-frame protection.
    // Only a frame the protection decision marked protected (an exempt frame goes in the clear, whole), and
    // only with a CCMP key in its slot: a frame is never sent in the clear with the Protected bit set.
    // A frame on a direct link is not the access point's: the chip seals it under the link's own key in the
    // peer's entry, never under the key shared with the access point.
    PPORT pPort = pWork->pPort;
    const bool bSoftProtect = (pAd->PmfCfg.RSNCapability & 0x80) != 0 && (pPort->PortCfg.ApRsnCapability & 0x80) != 0 &&
                              pPort->PortCfg.WepStatus == DOT11_CIPHER_ALGO_CCMP && pWork->KeyIdx < SHARE_KEY_NUM &&
                              pAd->StaCfg.PortSecured == 1 && !pWork->bGroupA1 && !pWork->bTDLS && !pWork->bDLS &&
                              (XmitFrameControl(pWork->Header) & XMIT_FC_PROTECTED) != 0;
    if (bSoftProtect) [[unlikely]] {
        if (pPort->SharedKey[pWork->KeyIdx].CipherAlg != CIPHER_AES || pPort->SharedKey[pWork->KeyIdx].KeyLen == 0) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_TX, "CCX-MFP: no CCMP key %d for a protected frame, refused\n",
                     pWork->KeyIdx);
            return NDIS_STATUS_NOT_ACCEPTED;
        }
        // The host protects the frame: the chip must send it as it is.
        pTxInfo->TMacInfo.CipherAlg = CIPHER_NONE;
        XmitSetFrameControl(pWork->Header, XmitFrameControl(pWork->Header) | XMIT_FC_PROTECTED);
    }

    // The payload room of one entry.
    const bool bQos = pTxInfo->bWMM != 0;
    const ULONG overhead = bSoftProtect ? CCMP_ROOM_SIZE : 0;
    ULONG room = (pWork->FragLimit + 1) & ~1u;
    if (bQos) room = room > kQosHeaderPad ? room - kQosHeaderPad : 0;
    room = room > overhead ? room - overhead : 0;

    // One entry when the payload fits the room (as the fragment plan would find); else at most kMaxFragments.
    if (room != 0 && pWork->PayloadLength <= room) [[likely]]
        return XmitWriteTxRing<true>(pAd, pXcu, pTxInfo, pWork, bSoftProtect, 1, nullptr);
    if (room == 0 || pWork->PayloadLength > kMaxFragments * room) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_TX, "XmitHardTransmit: %u bytes do not fit fragments of %u\n",
                 pWork->PayloadLength, room);
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    return WriteFragmentedFrame(pAd, pXcu, pTxInfo, pWork, bSoftProtect, room);
}
