// The checks every received frame passes before its handler: the packet filter, monitor mode, the
// descriptor's error bits with the native 802.11 receive statistics, the own network's time stamp and the
// duplicate test.
#include "driver/datapath/datapath.h"
#include "driver/datapath/recv.h"
#include "driver/datapath/recv_frame.h"
#include "driver/frame/adapter_flags.h"
#include "driver/frame/ndis_common.h"
#include "driver/softap/ap.h"
#include "driver/softap/ap_go_rx.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace.h"

namespace {

// Decides for one received frame whether it goes up, and updates the port's receive statistics on
// the way. RecvProcessPacket drives the work: filter, monitor exit, error bits, replay, time
// stamp, duplicate test, then a handler chosen by frame type. The first refusal ends the frame,
// but counters raised by earlier stages stay raised. The error check comes before the duplicate
// test, so a damaged frame cannot leave its sequence number in the peer's table. The duplicate
// test also reads the reassembly slots, whose last fragment number the data path writes.
constexpr ULONG NDIS_PACKET_TYPE_PROMISCUOUS = 0x20;
constexpr ULONG NDIS_PACKET_TYPE_802_11_RAW_DATA = 0x10000;
constexpr ULONG NDIS_PACKET_TYPE_802_11_DIRECTED_MGMT = 0x20000;
constexpr ULONG NDIS_PACKET_TYPE_802_11_BROADCAST_MGMT = 0x40000;
// Two bits in one mask (0x80000 and 0x100000); the filter test takes either of them as enough.
constexpr ULONG NDIS_PACKET_TYPE_802_11_ANY_MULTICAST_MGMT = 0x180000;
constexpr ULONG NDIS_PACKET_TYPE_802_11_PROMISCUOUS_MGMT = 0x200000;
// The checks return this or STATUS_UNSUCCESSFUL, and RecvProcessPacket compares against it.
constexpr NTSTATUS RX_KEEP = 0;
constexpr UCHAR kIpv6AllNodes[6] = {0x33, 0x33, 0x00, 0x00, 0x00, 0x01};
constexpr LONG WSC_STATE_RUNNING = 2;
// The row after the eight TID rows 0 to 7, shared by all frames without the QoS subtype bit.
constexpr UCHAR DUP_ROW_OTHER = 8;
// The DUP_ values go into the history record; the caller sees only the BOOLEAN verdict.
constexpr UCHAR DUP_NEW = 0;
constexpr UCHAR DUP_FOUND = 1;
constexpr UCHAR DUP_FRAG_MISMATCH = 2;

bool IsMonitor(PADAPTER pAd) { return pAd->StaCfg.BssType == BSS_TYPE_MONITOR; }

// An id outside the counter array falls back to entry 0, so the returned reference stays within
// the array.
DOT11_PHY_FRAME_STATISTICS& CurrentPhy(PPORT pPort) {
    const ULONG id = pPort->CurrentPhyId < MAX_NUM_PHY_TYPES ? pPort->CurrentPhyId : 0;
    return pPort->PhyCounters[id];
}

DOT11_MAC_FRAME_STATISTICS& MacCounters(PPORT pPort, const RMAC_RXD* pRxD) {
    return pRxD->UcastToMe ? pPort->MacUcastCounters : pPort->MacMcastCounters;
}

// The stored count is capped at the array size, so a larger count cannot lead the search past the
// list.
bool InMulticastList(PPORT pPort, const UCHAR* pAddr) {
    const ULONG n =
        pPort->MulticastAddressCount < MAX_NUM_OF_MULTICAST ? pPort->MulticastAddressCount : MAX_NUM_OF_MULTICAST;
    for (ULONG i = 0; i < n; ++i)
        if (RxSameAddr(pPort->MulticastAddressList[i], pAddr)) return true;
    return false;
}

// RxD2 as the chip wrote it (the descriptor record lies over its words): bits 17-25 are the error bits
// FCSError .. LLCMismatched.
constexpr ULONG kRxD2ErrorBits = 0x1FFu << 17;
ULONG RxD2Word(const RMAC_RXD* pRxD) {
    ULONG w;
    // The third 32-bit word starts at byte 8. It is copied out because reading the bit-field
    // record through a ULONG pointer would break the aliasing rules.
    PlatformMoveMemory(&w, reinterpret_cast<const UCHAR*>(pRxD) + 2 * sizeof(ULONG), sizeof(w));
    return w;
}

// The traces of the two header tests of a frame without error bits (kept out of the common path).
[[gnu::cold, gnu::noinline]] NTSTATUS RxErrorTrace(bool toDs) {
    if (toDs) {
        // The caller's name is written out, since __func__ would name this helper here.
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "[%s %d] Error FC.ToDs\n", "RecvCheckRxError", __LINE__);
    } else {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_RX, "%s : Error: received packet too long\n", "RecvCheckRxError");
    }
    return STATUS_UNSUCCESSFUL;
}

// TIDs above 7 fold onto the eight rows: TID 9 gives row 9 & 7 = 1.
UCHAR DuplicateRow(const RMAC_RXD* pRxD, const UCHAR* pHeader) {
    return (RxFcSubType(pHeader) & RX_SUBTYPE_QOS_BIT) != 0 ? static_cast<UCHAR>(pRxD->Tid & 0x7) : DUP_ROW_OTHER;
}

}  // namespace

// The first rule that matches decides. Management and control frames pass whatever the filter
// says, and the descriptor's address class, not Address 1, selects the rule for data frames. Both
// pointers must be valid, since nothing here tests them.
NTSTATUS RecvApplyPacketFilter(PADAPTER, PPORT pPort, const RMAC_RXD* pRxD, const UCHAR* pHeader) {
    const UCHAR type = RxFcType(pHeader);
    if (type == RX_FC_TYPE_MGMT || type == RX_FC_TYPE_CNTL) return RX_KEEP;
    if (type == RX_FC_TYPE_RESERVED) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_RX, "[%s %d]Warn:Reserved packet should always be filtered\n", __func__,
                 __LINE__);
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG filter = pPort->PortCfg.PacketFilter;
    const UCHAR* a1 = RxAddr1(pHeader);
    if (pRxD->UcastToMe && (filter & NDIS_PACKET_TYPE_DIRECTED) != 0) return RX_KEEP;
    // From this state up, unicast frames pass even while the directed bit is clear.
    if (pRxD->UcastToMe && pPort->WscControl.WscState >= WSC_STATE_RUNNING) return RX_KEEP;
    if (pRxD->Bcast && (filter & NDIS_PACKET_TYPE_BROADCAST) != 0) return RX_KEEP;
    // Each path in this block returns, so the promiscuous test at the end sees no multicast frame.
    if (pRxD->Mcast) {
        if ((filter & (NDIS_PACKET_TYPE_MULTICAST | NDIS_PACKET_TYPE_ALL_MULTICAST)) == 0) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "[%s %d]Warn:drop multicast packet\n", __func__, __LINE__);
            return STATUS_UNSUCCESSFUL;
        }
        // The all-multicast bit makes the address list irrelevant, so it is tested before the
        // search.
        if ((filter & NDIS_PACKET_TYPE_ALL_MULTICAST) != 0) return RX_KEEP;
        if (InMulticastList(pPort, a1)) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "Accept multicast %02x:%02x:%02x:%02x:%02x:%02x\n", a1[0], a1[1],
                     a1[2], a1[3], a1[4], a1[5]);
            return RX_KEEP;
        }
        // The all-nodes group passes without a list entry once bIcmpv6Sent is 1, but one of the
        // two multicast bits must still be set, as tested above.
        if (RxSameAddr(a1, kIpv6AllNodes) && pPort->bIcmpv6Sent == 1) return RX_KEEP;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "Rx MCAST %02x:%02x:%02x:%02x:%02x:%02x dropped by RX_FILTER\n",
                 a1[0], a1[1], a1[2], a1[3], a1[4], a1[5]);
        return STATUS_UNSUCCESSFUL;
    }
    // What arrives here is a frame for another station, or a unicast or broadcast frame whose own
    // filter bit is clear.
    if ((filter & (NDIS_PACKET_TYPE_PROMISCUOUS | NDIS_PACKET_TYPE_802_11_RAW_DATA)) != 0) return RX_KEEP;
    return STATUS_UNSUCCESSFUL;
}

// Pairs each address class with its own filter bit; the promiscuous bit admits what those leave.
// With none of these bits set, the frame is refused.
NTSTATUS RecvApplyMgmtPacketFilter(PADAPTER, PPORT pPort, const RMAC_RXD* pRxD, const UCHAR*) {
    const ULONG filter = pPort->PortCfg.PacketFilter;
    if (pRxD->UcastToMe && (filter & NDIS_PACKET_TYPE_802_11_DIRECTED_MGMT) != 0) return RX_KEEP;
    if (pRxD->Bcast && (filter & NDIS_PACKET_TYPE_802_11_BROADCAST_MGMT) != 0) return RX_KEEP;
    if (pRxD->Mcast && (filter & NDIS_PACKET_TYPE_802_11_ANY_MULTICAST_MGMT) != 0) return RX_KEEP;
    if ((filter & NDIS_PACKET_TYPE_802_11_PROMISCUOUS_MGMT) != 0) return RX_KEEP;
    return STATUS_UNSUCCESSFUL;
}

// Hands the frame up as received, with its FCS error flag passed along, so a damaged frame is
// reported with its mark instead of being dropped. A frame without the QoS bit gets priority 0.
[[gnu::noinline]] void IndicatePacketToNdisForMonitorMode(PADAPTER pAd, PPORT pPort, const RMAC_RXD* pRxD,
                                                          PUCHAR pHeader, ULONG FrameLength) {
    if (pHeader == nullptr || pRxD == nullptr || FrameLength > RX_MONITOR_MAX_LEN) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_RX, "[%s %d]--the pramater of func is invalid, exit\n", __func__,
                 __LINE__);
        return;
    }
    const UCHAR up = (RxFcSubType(pHeader) & RX_SUBTYPE_QOS_BIT) != 0 ? static_cast<UCHAR>(pRxD->Tid & 0x7) : 0;
    NdisCommonReportEthFrameToLLC(pAd, pPort, pHeader, FrameLength, up, pRxD->FCSError, TRUE);
}

// Turns the descriptor's error bits into a keep or drop answer and books the result in the PHY and
// MAC counters. A descriptor without error bits takes a short path; the rest go through the full
// sequence, where the order of the tests decides which counters a frame reaches. pPort may be null
// only when the descriptor or header is null too.
NTSTATUS RecvCheckRxError(PADAPTER pAd, PPORT pPort, const UCHAR* pHeader, const RMAC_RXD* pRxD) {
    if (pRxD == nullptr || pHeader == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_RX, "pRxD or pHeader is NULL\n");
        if (pPort != nullptr) CurrentPhy(pPort).ullReceivedFrameCount++;
        return STATUS_UNSUCCESSFUL;
    }
    DOT11_PHY_FRAME_STATISTICS& phy = CurrentPhy(pPort);
    if (IsMonitor(pAd)) {
        phy.ullReceivedFrameCount++;
        return RX_KEEP;
    }
    DOT11_MAC_FRAME_STATISTICS& mac = MacCounters(pPort, pRxD);
    // One masked word stands for nine separate bit tests. This block repeats the BSS test, the
    // counting, the ToDs test and the length test of the long path, so a change to one of them
    // there must be made here as well.
    if ((RxD2Word(pRxD) & kRxD2ErrorBits) == 0) {
        // No error bit (the common frame): the steps below with every error test answered no.
        const UCHAR* bssid = RxBssidField(pHeader);
        // A frame of another network, or one whose header yields no BSSID, is kept but left out of
        // the counters.
        if (bssid == nullptr || !RxSameAddr(bssid, pPort->PortCfg.Bssid)) return RX_KEEP;
        phy.ullReceivedFrameCount++;
        if (pRxD->UcastToMe) {
            pPort->MacUcastCounters.ullReceivedFrameCount++;
        } else if (pAd->bRadioOn == 1) {
            pPort->MacMcastCounters.ullReceivedFrameCount++;
        }
        // A station port takes no frames headed for an access point. The received counts above
        // already include the frame when it is dropped here.
        if (RxToDs(pHeader) && pPort->PortSubtype == PORTSUBTYPE_STA) return RxErrorTrace(true);
        if (pRxD->ThisFrameLen > RX_MONITOR_MAX_LEN) return RxErrorTrace(false);
        mac.ullDecryptSuccessCount++;
        return RX_KEEP;
    }
    // These faults drop the frame before its network is looked at, so frames of other networks end
    // here too, and none of them adds to the received counts.
    if (pRxD->LengthMismatch || pRxD->LLCMismatched || pRxD->DAMSDU || pRxD->ExceedMaxRxLength) {
        if (pRxD->LLCMismatched) mac.ullWEPUndecryptableCount++;
        return STATUS_UNSUCCESSFUL;
    }
    // 0 is no error, 1 an ICV error, 2 a MIC error and 3 both. A test for 2 below therefore means
    // that the MIC failed while the ICV was good.
    const ULONG cipherErr = (pRxD->ICVError ? 1u : 0u) + (pRxD->TKIPMICError ? 2u : 0u);
    const bool mismatch = pRxD->CipherMismatch || pRxD->CipherLengthMismatch;
    const UCHAR* bssid = RxBssidField(pHeader);
    if (bssid == nullptr || !RxSameAddr(bssid, pPort->PortCfg.Bssid)) {
        // Frames of other networks are not counted; damaged or undecryptable ones are still never kept.
        return (pRxD->FCSError || cipherErr != 0) ? STATUS_UNSUCCESSFUL : RX_KEEP;
    }
    // A frame with an ICV or MIC error is left out of the received counts. One with just an FCS
    // error is counted as received first and as an FCS error next.
    if (cipherErr == 0) {
        phy.ullReceivedFrameCount++;
        if (pRxD->UcastToMe) {
            pPort->MacUcastCounters.ullReceivedFrameCount++;
        } else if (pAd->bRadioOn == 1) {
            pPort->MacMcastCounters.ullReceivedFrameCount++;
        }
    }
    if (pRxD->FCSError) {
        phy.ullFCSErrorCount++;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "%s : pRxINFO crc error\n", __func__);
        return STATUS_UNSUCCESSFUL;
    }
    if (RxToDs(pHeader) && pPort->PortSubtype == PORTSUBTYPE_STA) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "[%s %d] Error FC.ToDs\n", __func__, __LINE__);
        return STATUS_UNSUCCESSFUL;
    }
    if (pRxD->ThisFrameLen > RX_MONITOR_MAX_LEN) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_RX, "%s : Error: received packet too long\n", __func__);
        return STATUS_UNSUCCESSFUL;
    }
    // A cipher mismatch matters only on a protected frame: an unprotected one with the mismatch
    // bit set is kept further down, without a decrypt success being counted.
    const bool isProtected = RxProtected(pHeader);
    if (RxFcType(pHeader) == RX_FC_TYPE_DATA && isProtected && (cipherErr != 0 || mismatch))
        mac.ullWEPUndecryptableCount++;
    const ULONG wep = pPort->PortCfg.WepStatus;
    // Any cipher error is refused when no cipher is configured, while under CCMP only the value 2
    // is caught here; 1 and 3 go on to the failure counters below.
    if ((cipherErr != 0 && wep == DOT11_CIPHER_ALGO_NONE) || (cipherErr == 2 && wep == DOT11_CIPHER_ALGO_CCMP)) {
        // A MIC failure under CCMP is a damaged frame, never a Michael failure: dropped without a report.
        mac.ullReceivedFailureFrameCount++;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX,
                 "%s : WepStatus[%s] but get CipherErr[%d], BulkLastOneSecCount[%d]\n", __func__,
                 wep == DOT11_CIPHER_ALGO_NONE ? "NONE" : "CCMP", cipherErr,
                 pAd->pHifCfg != nullptr ? pAd->pHifCfg->BulkLastOneSecCount : 0);
        return STATUS_UNSUCCESSFUL;
    }
    if (cipherErr == 0 && (!mismatch || !isProtected)) {
        if (!mismatch) mac.ullDecryptSuccessCount++;
        return RX_KEEP;
    }
    if (cipherErr == 2 && wep == DOT11_CIPHER_ALGO_TKIP) {
        // A Michael failure of a frame that passed its ICV on a TKIP link counts only when its TSC is new:
        // a replayed frame with a broken MIC must not start countermeasures.
        if (RecvCheckReplay(pAd, pPort, pRxD, pHeader, FALSE)) RecvReportMicFailure(pAd, pPort, pHeader, pRxD);
    } else if (pRxD->RxDBssidIdx != RXD_BSSID_IDX_NONE) {
        mac.ullDecryptFailureCount++;
    }
    const ULONG pair = pPort->PortCfg.PairCipher;
    // With cipherErr 0, only a protected frame with a cipher mismatch can still be here. In safe
    // mode it is kept, although it has been counted as undecryptable or failed above.
    if (cipherErr == 0 && (pair == DOT11_CIPHER_ALGO_TKIP || pair == DOT11_CIPHER_ALGO_CCMP) &&
        pPort->bSafeModeEnabled == 1)
        return RX_KEEP;  // the operating system decrypts
    // The mask limits the index to 0 to 3. The cipher of that shared key picks the ICV counter; a
    // frame without an ICV error changes none of these and only raises the general failure count.
    switch (pPort->SharedKey[pRxD->KeyId & 0x3].CipherAlg) {
        case CIPHER_WEP64:
        case CIPHER_WEP128:
            if (pRxD->ICVError && pRxD->RxDBssidIdx != RXD_BSSID_IDX_NONE) mac.ullWEPICVErrorCount++;
            break;
        case CIPHER_TKIP:
            if (pRxD->ICVError) mac.ullTKIPICVErrorCount++;
            break;
        case CIPHER_AES:
            if (pRxD->ICVError) mac.ullCCMPDecryptErrors++;
            break;
        default:
            break;
    }
    // A frame of the own network that did not decrypt: received, but failed.
    mac.ullReceivedFailureFrameCount++;
    return STATUS_UNSUCCESSFUL;
}

// Stamps the time of the last frame heard from the network, for the adapter and, on a Wi-Fi Direct
// client port, for the group owner's table entry. The frame type is not tested, so data frames
// refresh the stamps as beacons do.
void RecvUpdateLastRxBeaconTimeSamp(PADAPTER pAd, PPORT pPort, const UCHAR* pHeader, const RMAC_RXD* pRxD) {
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_RX, "%s:%d Error. pPort is NULL\n", __func__, __LINE__);
        return;
    }
    const bool own = pRxD->RxDBssidIdx != RXD_BSSID_IDX_NONE;
    // The clock is read only for a frame that sets a time stamp.
    LARGE_INTEGER now;
    now.QuadPart = 0;
    bool read = false;
    // In infrastructure mode the frame must come from the distribution system on port 0; in ad hoc
    // mode any frame matched to a BSSID index counts.
    if (own && (((pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0 && RxFromDs(pHeader) && pPort->PortNumber == 0) ||
                (pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON) != 0)) {
        KeQuerySystemTime(&now);
        read = true;
        pAd->LastBeaconRxTime = static_cast<ULONGLONG>(now.QuadPart);
    }
    // The peer group owner's time stamp, on a Wi-Fi Direct client port (this driver runs port 0 only, so the
    // client port is the port itself).
    if (pPort->PortType != PORT_TYPE_P2P_CLIENT || !own || (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) == 0 ||
        !RxFromDs(pHeader))
        return;
    PMAC_TAB_ENTRY pGo = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_P2P_GO);
    if (pGo == nullptr) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "%s(), Line:%d, Mac Entry is NULL\n", __func__, __LINE__);
        return;
    }
    // The first block may have been passed over, as on a port other than 0. If it ran, its reading
    // is used again and both stamps are equal.
    if (!read) KeQuerySystemTime(&now);
    pGo->LastBeaconRxTime = static_cast<ULONGLONG>(now.QuadPart);
}

// Compares the frame's sequence number with the last ones kept for this peer and row, and returns
// TRUE when the frame must be dropped. The Retry bit is recorded but has no part in the verdict.
// In monitor mode, with the check turned off, or for a peer without a table entry, the answer is
// FALSE and nothing is recorded.
BOOLEAN RecvCheckDuplicatePkt(PADAPTER pAd, PPORT pPort, const RMAC_RXD* pRxD, const UCHAR* pHeader) {
    if (IsMonitor(pAd) || pPort->RxCheckDupFrame == 0) return FALSE;
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, pRxD->RxDWlanIdx);
    if (pEntry == nullptr) return FALSE;
    RX_CFG* rx = pAd->pRxCfg;
    const UCHAR row = DuplicateRow(pRxD, pHeader);
    const USHORT seq = RxSequence(pHeader);
    if (rx->bAddBaReqReceived == 1) {
        const ULONG policy = (pPort->CommonCfg.BACapability >> 17) & 0x3;
        if (policy == 2) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "[%s %d]BACapability=0x%x\n", __func__, __LINE__,
                     pPort->CommonCfg.BACapability);
        } else if (seq == (pEntry->BARecStartSeq & 0xFFF)) {
            // All rows of the peer are emptied, not just this frame's. 0xFFFF lies outside the
            // 12-bit sequence range, so an empty slot matches no frame.
            for (auto& r : pEntry->RxSeqTable)
                for (USHORT& slot : r) slot = 0xFFFF;
            for (USHORT& tail : pEntry->RxSeqTail) tail = 0;
        }
    }
    USHORT* slots = pEntry->RxSeqTable[row];
    BOOLEAN duplicate = FALSE;
    UCHAR result = DUP_NEW;
    for (ULONG i = 0; i < NUM_OF_TID; ++i) {
        if (slots[i] == seq) duplicate = TRUE;
    }
    if (duplicate) {
        result = DUP_FOUND;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX,
                 "Found duplicate pkt in array.Wcid=%d Role=%d, up=%d, CurrentSn %d, Array [0]:%d, [1]:%d, [2]:%d, "
                 "[3]:%d, [4]:%d, [5]:%d, [6]:%d [7]:%d\n",
                 pEntry->wcid, pEntry->WlanIdxRole, row, seq, slots[0], slots[1], slots[2], slots[3], slots[4],
                 slots[5], slots[6], slots[7]);
    } else {
        // Only a new number is stored, so repeated copies do not push other numbers out. The tail
        // wraps: with eight slots, tail 7 writes slot 7 and becomes 0.
        USHORT& tail = pEntry->RxSeqTail[row];
        slots[tail % NUM_OF_TID] = seq;
        tail = static_cast<USHORT>((tail + 1) % NUM_OF_TID);
    }
    const FRAG_FRAME& slot = rx->FragFrame[RxFragSlot(seq)];
    // Fragments of one frame share its sequence number, so a later fragment is found in the table
    // though it is new. Example: fragment 0 of sequence 100 leaves LastFrag 0; fragment 1 matches
    // 100, but 1 differs from 0, so the verdict is taken back. If more fragments follow and
    // LastFrag is now 1, a repeated fragment 1 stays a duplicate.
    if (RxFrag(pHeader) != 0 && RxFrag(pHeader) != slot.LastFrag) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX,
                 "%s():%d, CurrentSn %d, pHeader->Frag = %d, pAd->pRxCfg->FragFrame.LastFrag = %d\n", __func__,
                 __LINE__, seq, RxFrag(pHeader), slot.LastFrag);
        duplicate = FALSE;
        result = DUP_FRAG_MISMATCH;
    }
    // A ring of the latest verdicts, duplicates included; the oldest record is overwritten.
    RX_DUP_HISTORY& h = rx->DupHistory[rx->DupHistoryIndex % RX_DUP_HISTORY_LEN];
    h.Sequence = seq;
    h.Retry = RxRetry(pHeader) ? 1 : 0;
    h.SubType = RxFcSubType(pHeader);
    h.bDuplicate = duplicate;
    h.Result = result;
    h.Row = row;
    h.pEntry = pEntry;
    rx->DupHistoryIndex = static_cast<USHORT>((rx->DupHistoryIndex + 1) % RX_DUP_HISTORY_LEN);
    return duplicate;
}

// The checks of this file are built into it (one body, no calls between them).
[[gnu::flatten]] void RecvProcessPacket(PADAPTER pAd, PPORT pPort, RMAC_RXD* pRxD, PUCHAR pHeader, PUCHAR pPayload,
                                        ULONG FrameLength, UCHAR Pad, PUCHAR pHeaderArea, const CHAR* Samples) {
    (void)Pad;
    const NTSTATUS filter = RecvApplyPacketFilter(pAd, pPort, pRxD, pHeader);
    // Monitor mode ignores the filter's answer and leaves before the counters, the error check and
    // the duplicate test.
    if (IsMonitor(pAd)) {
        IndicatePacketToNdisForMonitorMode(pAd, pPort, pRxD, pHeader, FrameLength);
        return;
    }
    if (filter != RX_KEEP) return;
    pAd->Counter.RxPassFilterCount++;
    // Must come before the replay test on arrival: a frame with a failed FCS, ICV or MIC ends
    // here, so its PN is not judged there.
    if (RecvCheckRxError(pAd, pPort, pHeader, pRxD) != RX_KEEP) return;
    // A protected frame whose PN (TSC) its key and counter have seen already is a replay. Frames block-ack
    // reordering may hold take their PN when they go up in order (retransmissions inside the window come
    // with lower PNs than frames already held).
    if (!RecvCheckReplayOnArrival(pAd, pPort, pRxD, pHeader)) return;
    // A group owner follows its clients' power save from every unicast data frame they send (null frames
    // included, which end below).
    ApGoRxPowerSave(pAd, pPort, pHeader, FrameLength, pRxD, Samples != nullptr ? Samples[0] : 0);
    pAd->Counter.ZEVCounters.OneSecRxOkCnt++;
    if (pAd->bRadioOn == 1 && pAd->pSupportedPhyTypes != nullptr) {
        const ULONG n = pAd->pSupportedPhyTypes->uNumOfEntries < MAX_NUM_PHY_TYPES
                            ? pAd->pSupportedPhyTypes->uNumOfEntries
                            : MAX_NUM_PHY_TYPES;
        // The fragment count goes up in the entry of every supported PHY type, not just the
        // current one.
        for (ULONG i = 0; i < n; ++i) pPort->PhyCounters[i].ullReceivedFragmentCount++;
    }
    // A frame without a body ends here, after its power-save state was taken. The test also keeps
    // the unsigned subtraction below from wrapping.
    if (FrameLength <= RX_HDR_LEN) return;
    const ULONG headerLength = RX_HDR_LEN;
    const ULONG bodyLength = FrameLength - RX_HDR_LEN;
    // The stamp and the byte and frame counters come before the duplicate test, so a repeated
    // frame still refreshes and raises them.
    RecvUpdateLastRxBeaconTimeSamp(pAd, pPort, pHeader, pRxD);
    pAd->Counter.RxByteCount += FrameLength;
    pAd->Counter.OneSecRxByteCount += FrameLength;
    pAd->Counter.RxFrameCount++;
    if (RecvCheckDuplicatePkt(pAd, pPort, pRxD, pHeader)) return;
    // bodyLength still includes the QoS Control field of a QoS frame; the data handler takes those
    // two bytes off itself.
    switch (RxFcType(pHeader)) {
        case RX_FC_TYPE_DATA:
            RecvProcessDataPkt(pAd, pPort, pHeader, pRxD, pPayload, FrameLength, bodyLength, headerLength, pHeaderArea,
                               Samples);
            break;
        case RX_FC_TYPE_MGMT:
            RecvProcessMgntPkt(pAd, pPort, pHeader, pRxD, pPayload, FrameLength, bodyLength, Samples);
            break;
        case RX_FC_TYPE_CNTL:
            RecvProcessCntlPkt(pAd, pPort, pHeader, pRxD, FrameLength);
            break;
        default:
            break;
    }
}
