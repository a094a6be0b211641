// The access point's receive path: one bulk-in buffer of aggregated units while the adapter runs the
// driver's own SoftAP. Each frame is checked, the station's power-management bit followed, PS-Polls and
// U-APSD triggers answered, frames of stations that may not send data turned away (class-2 and class-3
// errors), management and EAPOL frames handed to the MLME, fragments reassembled, frames between stations
// forwarded and the rest indicated. Runs at DISPATCH_LEVEL in the bulk-in completion (or the receive start),
// one buffer at a time per context; non-HT operation serialises whole buffers under the receive lock.
#include "driver/byte_order.h"
#include "driver/datapath/recv.h"
#include "driver/datapath/recv_frame.h"
#include "driver/datapath/recv_fw.h"
#include "driver/datapath/tx_cfg.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/platform_services.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/mlme.h"
#include "driver/security/security.h"
#include "driver/softap/ap.h"
#include "driver/softap/ap_config.h"
#include "driver/softap/ap_frames.h"
#include "driver/softap/ap_mlme.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/usb_context.h"
#include "platform/trace/trace.h"
#include "platform/wdm/wdm.h"

namespace {

// Turns a completed bulk-in buffer into single 802.11 frames and decides what happens to each.
// ApDataRxPacket picks the context and the locking, ApRxWalk cuts the buffer into units by the
// length in each descriptor, ApRxFrame filters a frame and splits by type, and ApRxData or
// ApRxControl finishes it. DeliverMsdu then chooses between bridging, reordering and indication.
// Headers are edited in place in the receive buffer, so the order of the steps matters: a later
// step sees what an earlier one rewrote. The station table links the steps through the client
// index reported by the chip.
constexpr ULONG kRxInfoLen = 16;
// Comes to 16 + 8 = 24 bytes; with fewer left, the walk does not try to read another descriptor.
constexpr ULONG kMinUnitRemaining = kRxInfoLen + 8;
constexpr ULONG kMinFrameLen = 14;
constexpr ULONG kPsPollLen = 16;
constexpr ULONG kAutoBlockAck = 1UL << 16;
constexpr UCHAR kSubtypeAssocReq = 0;
constexpr UCHAR kSubtypeProbeReq = 4;
constexpr UCHAR kSubtypeAuth = 11;
constexpr UCHAR kSubtypePsPoll = 10;
constexpr UCHAR kSubtypeBlockAck = 9;
constexpr UCHAR kSubtypeAck = 13;
constexpr UCHAR kWcidNone = 255;
constexpr UCHAR kCipherCcmp = 4;

bool CountermeasureOn(const PPORT pPort) { return pPort->SoftAP.ApCfg.CountermeasureActive != FALSE; }

// What the per-frame step needs besides the header.
struct AP_RX_FRAME {
    RMAC_RXD RxD;
    // Points into the receive buffer and not at a copy, so it is valid only while that context is
    // being processed.
    PUCHAR pHeader;
    ULONG Length;  // from the header to the end of the unit
    // Filled from receive group 3 and left at zero when a unit has none, because the walk starts
    // every unit with a cleared struct.
    CHAR Samples[3];
};

void Indicate(PADAPTER pAd, PPORT pPort, PUCHAR pHeader, ULONG Length, UCHAR Up, BOOLEAN bAmsdu) {
    if (bAmsdu) {
        NdisCommonReportFrameFromPool(pAd, pPort, pHeader, Length, Up, 1);
    } else {
        NdisCommonReportEthFrameToLLC(pAd, pPort, pHeader, Length, Up, 0, 0);
    }
}

// A whole (unfragmented or reassembled) MSDU of an associated station: forwarded, offered to reordering or
// indicated.
void DeliverMsdu(PADAPTER pAd, PPORT pPort, PUCHAR pHeader, ULONG Length, RMAC_RXD* pRxD, UCHAR Up, BOOLEAN bAmsdu,
                 BOOLEAN bQosNull) {
    // TRUE means the frame was meant for another station and must not be indicated. On FALSE the
    // bridge may already have rewritten the header for indication. A-MSDUs skip the bridge, so the
    // branch below makes the header change for them.
    if (!bAmsdu && ApDataBridgeToWdsAndWirelessSta(pAd, pPort, pHeader, Length, 0, Up)) return;
    if (bAmsdu) {
        pHeader[1] = static_cast<UCHAR>(pHeader[1] & ~0x03);
        PlatformMoveMemory(pHeader + 16, pPort->SoftAP.IndicatePeerAddr, MAC_ADDR_LEN);
    }
    // Reassembled frames arrive with bQosNull set to TRUE, which takes them past reordering
    // straight to Indicate.
    if (!pRxD->NoReorder && !bQosNull) {
        NdisAcquireSpinLock(&pPort->BATable.RxReorderLock);
        const BOOLEAN kept = QosBADataParse(pAd, pPort, bAmsdu, FALSE, pHeader, pRxD->RxDWlanIdx, pRxD->Tid,
                                            RxSequence(pHeader), Length);
        NdisReleaseSpinLock(&pPort->BATable.RxReorderLock);
        // A frame the reorder code has kept must not be indicated here too, or it would be
        // delivered twice. The lock is already released, so Indicate runs outside it.
        if (kept) return;
    }
    Indicate(pAd, pPort, pHeader, Length, Up, bAmsdu);
}

// Takes a data frame through its checks in a fixed order: direction and station state, U-APSD
// trigger, header clean-up, encryption and replay, EAPOL, and last the gate for stations that may
// not yet pass data. A return at any step drops the frame or means that it has been handed over.
void ApRxData(PADAPTER pAd, PPORT pPort, AP_RX_FRAME* f) {
    PUCHAR h = f->pHeader;
    RMAC_RXD* pRxD = &f->RxD;
    if (f->Length < RX_HDR_LEN) return;
    if (!RxToDs(h)) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[%s %d]Warn: ToDs = 0 (Break)\n", __func__, __LINE__);
        return;
    }
    // TRUE means the sender is not associated and an error action has been started for it.
    // Four-address frames skip this test and are dropped further down.
    if (!RxFromDs(h) && ApDataCheckClass2Class3Error(pAd, pPort, pRxD->RxDWlanIdx, h)) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[%s %d]Warn: FC.FrDs = 0(Break)\n", __func__, __LINE__);
        return;
    }
    const UCHAR subtype = RxFcSubType(h);
    const bool qos = (subtype & RX_SUBTYPE_QOS_BIT) != 0;
    PMAC_TAB_ENTRY pEntry =
        pRxD->RxDWlanIdx < MAX_LEN_OF_MAC_TABLE ? MacTabFindEntryByWcid(pPort, pRxD->RxDWlanIdx) : nullptr;
    // A QoS frame of a dozing U-APSD station may open its service period (QoS Null included).
    if (qos && pEntry != nullptr && pEntry->Psm == PWR_SAVE)
        ApUapsdTriggerFrameHandle(pAd, pPort, pEntry, static_cast<UCHAR>(pRxD->Tid & 0x7));
    // A Null frame carries no payload and has done its work by now: ApRxFrame has passed on its
    // power-management bit, and a QoS Null has had its chance as a trigger.
    if ((subtype & RX_SUBTYPE_NULL_BIT) != 0) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[%s %d]Warn: (Break)\n", __func__, __LINE__);
        return;
    }
    // This stands ahead of the EAPOL test, so active countermeasures stop key handshake frames as
    // well as ordinary data.
    if (CountermeasureOn(pPort)) return;
    if (RxFromDs(h)) return;  // four-address frames: no wireless distribution system here
    ULONG hdrLen = RX_HDR_LEN;
    UCHAR up = 0;
    BOOLEAN bAmsdu = FALSE;
    if (qos) {
        // The two-byte QoS Control field follows the three-address header; bit 7 of its first byte
        // marks an A-MSDU.
        if (f->Length < RX_HDR_LEN + 2) return;
        up = static_cast<UCHAR>(pRxD->Tid & 0x7);
        bAmsdu = (h[RX_HDR_LEN] & 0x80) != 0 ? TRUE : FALSE;
        hdrLen += 2;
        // The QoS Control field is squeezed out below, so the subtype must stop announcing it: a
        // first byte of 0x88 becomes 0x08.
        h[0] = static_cast<UCHAR>(h[0] & ~(RX_SUBTYPE_QOS_BIT << 4));
    }
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "%s(), Line:%d, Mac Entry is NULL Wcid = %d(Return)\n", __func__,
                 __LINE__, pRxD->RxDWlanIdx);
        return;
    }
    // The frame must come from the station the chip named.
    if (!RxSameAddr(pEntry->Addr, RxAddr2(h))) return;
    // Cannot wrap below zero: Length has been checked against the plain header and, for QoS
    // frames, against the two extra bytes.
    const ULONG body = f->Length - hdrLen;
    if (body == 0) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "%s: Error Discard the data packet(seq=%d) with zero payload\n",
                 __func__, RxSequence(h));
        return;
    }
    PUCHAR pPayload = h + hdrLen;
    if (hdrLen != RX_HDR_LEN) {
        // The header moves up against the payload (over itself, from its last byte down).
        PUCHAR moved = pPayload - RX_HDR_LEN;
        for (ULONG i = RX_HDR_LEN; i-- > 0;) moved[i] = h[i];
        // From here on, header and payload are contiguous, RX_HDR_LEN + body bytes from h, which
        // is the layout the calls below rely on.
        h = moved;
    }
    // Both tests are needed. Of three fragments, numbers 0 and 1 have More Fragments set, while
    // number 2 has it clear and is recognised by its number alone.
    const bool fragment = RxMoreFrag(h) || RxFrag(h) != 0;
    const bool encrypting = pPort->PortCfg.WepStatus != DOT11_CIPHER_ALGO_NONE;
    // An A-MSDU's body is subframes: its first subframe header never makes it an 802.1X frame.
    const bool eapol = !fragment && !bAmsdu && ApWpaCheckWPAframe(pAd, pPayload, body);
    // On an encrypting access point nothing unprotected is taken but whole EAPOL frames, and those only
    // while the station has no pairwise key in place: a plaintext fragment could complete a protected MSDU
    // or smuggle one past this check.
    if ((fragment && encrypting && !RxProtected(h)) ||
        (!fragment && RecvRefusePlaintextData(pAd, pPort, h, eapol ? TRUE : FALSE))) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "~! Drop Plain text packet!!seq = %d \n", RxSequence(h));
        return;
    }
    // Placed before the EAPOL hand-over, reassembly and delivery, so a frame refused as a replay
    // reaches none of them.
    if (RxProtected(h) && !RecvCheckReplay(pAd, pPort, pRxD, h, TRUE)) return;
    // EAPOL frames leave here, ahead of the HandshakePending and PrivacyFilter gate below. Behind
    // that gate, a station still waiting for its handshake could not complete it.
    if (eapol) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "get WPA frame ===> \n");
        MlmeEnqueueForRecv(pAd, pPort, pRxD->RxDWlanIdx, f->Samples[0], f->Samples[1], f->Samples[2], RX_HDR_LEN + body,
                           h);
        return;
    }
    // A retransmitted frame that is subject to reordering, on a port whose cipher is not
    // kCipherCcmp, turns protection on. The flag set here keeps later retries of the same station
    // from queuing the command again.
    if (pEntry->bAtherosProtect == 0 && !pRxD->NoReorder && RxRetry(h) && pPort->PortCfg.WepStatus != kCipherCcmp) {
        pEntry->bAtherosProtect = 1;
        pEntry->MpduDensity = 7;
        pPort->MacTab.fAnyStationAtherosProtect = 1;
        KXEnqueueInternalCmd(pAd, pPort, KX_CMD_UPDATE_PROTECT, nullptr, 0);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "%s, LINE_%d, Atheros Problem. Turn on RTS/CTS!!!\n", __func__,
                 __LINE__);
    }
    if (pEntry->HandshakePending == 1 || pEntry->PrivacyFilter != 0) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[%s][LINE_%d]Drop Packet\n", __func__, __LINE__);
        return;
    }
    if (fragment) {
        FRAG_FRAME* slot = nullptr;
        const RX_FRAG_RESULT r =
            RecvReassembleFragment(pAd, pPort, h, pPayload, pRxD, body, up, &pEntry->PairwiseKey, &slot);
        // Any other result means there is no whole MSDU to deliver yet, or that the fragment was
        // not accepted.
        if (r != RX_FRAG_DONE) return;
        DeliverMsdu(pAd, pPort, slot->Buffer, slot->RxLength, pRxD, up, FALSE, TRUE);
        // DeliverMsdu reads and rewrites the slot's own buffer, so the slot is held until it has
        // returned.
        RecvReleaseFragmentSlot(slot);
        return;
    }
    DeliverMsdu(pAd, pPort, h, RX_HDR_LEN + body, pRxD, up, bAmsdu, FALSE);
}

void ApRxControl(PADAPTER pAd, PPORT pPort, AP_RX_FRAME* f) {
    PUCHAR h = f->pHeader;
    const UCHAR subtype = RxFcSubType(h);
    if (subtype == RX_SUBTYPE_BLOCK_ACK_REQ) {
        // ApRxFrame lets control frames through from kPsPollLen bytes up, so the longer length
        // needed here is tested again.
        if (ApHtPhyMode(pPort->CommonCfg.PhyMode) && f->Length >= RX_HDR_LEN)
            CntlEnqueueForRecv(pAd, pPort, f->RxD.RxDWlanIdx, f->Length, h);
    } else if (subtype == kSubtypePsPoll) {
        if (f->Length < kPsPollLen) return;
        // The AID field is little-endian with its two top bits set on air, so the mask removes
        // them: bytes 0x05 0xC0 read as 0xC005 and give AID 5.
        const USHORT aid = static_cast<USHORT>((h[2] | (h[3] << 8)) & 0x3FFF);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "rcv PS-POLL (AID=%d) (WCID=%d)\n", aid, f->RxD.RxDWlanIdx);
        // The AID serves as the station table index. Passing 1 for bSingle and 0 for bWokeUp
        // releases one buffered frame; the handler also compares the sender's address with the
        // entry.
        if (aid < MAX_LEN_OF_MAC_TABLE) ApDataHandleRxPsPoll(pAd, RxAddr2(h), aid, 1, pPort, 0);
    } else if (subtype == kSubtypeBlockAck || subtype == kSubtypeAck) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "rcv CNTL subtype=%d\n", subtype);
    } else {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "ignore CNTL (subtype=%d)\n", subtype);
    }
}

// Filters from cheap to specific: length, receive errors and duplicates, readiness, addressing.
// Only then does it follow the power-management bit and dispatch by type, so a rejected frame
// changes no station's power state.
void ApRxFrame(PADAPTER pAd, PPORT pPort, AP_RX_FRAME* f) {
    PUCHAR h = f->pHeader;
    if (f->Length < kMinFrameLen) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[%s %d]ERROR: PacketSize < 14 \n", __func__, __LINE__);
        return;
    }
    const UCHAR type = RxFcType(h);
    // Every field below Address 2 is read only when the frame holds it.
    if (f->Length < (type == RX_FC_TYPE_CNTL ? kPsPollLen : RX_HDR_LEN)) return;
    // Counted before the error and duplicate checks, so damaged and repeated frames are included
    // in both totals.
    pAd->Counter.RxFrameCount++;
    pAd->Counter.RxByteCount += f->Length;
    // A control frame may be shorter than a three-address header: only its FCS is judged.
    const bool bad = type == RX_FC_TYPE_CNTL ? f->RxD.FCSError != FALSE
                                             : (RecvCheckRxError(pAd, pPort, h, &f->RxD) != 0 ||
                                                RecvCheckDuplicatePkt(pAd, pPort, &f->RxD, h));
    // For data and management frames the duplicate check runs only after the error check has
    // passed, so it is not fed damaged headers.
    if (bad) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[%s %d]ERROR: receive error or duplicate\n", __func__, __LINE__);
        return;
    }
    if (pPort->SoftAP.bSoftApReady == 0) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "%s: Warn Drop this frame due to the SoftAP is not ready.\n",
                 __func__);
        return;
    }
    const UCHAR subtype = RxFcSubType(h);
    // A station's broadcast data still passes: it is sent to the access point's own address, with
    // the group address in Address 3. What stops here is other traffic overheard on the channel,
    // except beacons and probe requests.
    if (!f->RxD.UcastToMe) {
        if (!(type == RX_FC_TYPE_MGMT && (subtype == RX_SUBTYPE_BEACON || subtype == kSubtypeProbeReq))) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "Warn: Give up non-U2M (Type=%d, SubType=%d)\n", type, subtype);
            return;
        }
    } else if (type == RX_FC_TYPE_DATA) {
        pAd->OneSecRxOkDataCnt++;
        // Bit 0x10 of the second frame control byte is Power Management. This call comes before
        // ApRxData, whose U-APSD test reads the Psm of the station's entry.
        APPsIndicate(pAd, pPort, RxAddr2(h), f->RxD.RxDWlanIdx, static_cast<UCHAR>(f->Samples[0]),
                     (h[1] & 0x10) != 0 ? PWR_SAVE : PWR_ACTIVE);
    }
    if (type == RX_FC_TYPE_MGMT) {
        if (CountermeasureOn(pPort) && (subtype == kSubtypeAssocReq || subtype == kSubtypeAuth)) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "Warn Disallow new Association \n");
            return;
        }
        MlmeEnqueueForRecv(pAd, pPort, f->RxD.RxDWlanIdx, f->Samples[0], f->Samples[1], f->Samples[2], f->Length, h);
    } else if (type == RX_FC_TYPE_CNTL) {
        ApRxControl(pAd, pPort, f);
    } else if (type == RX_FC_TYPE_DATA) {
        ApRxData(pAd, pPort, f);
    }
}

// Each unit is a descriptor, optional groups, optional padding and the frame, followed by a gap.
// Units have no index, so the position of the next one depends entirely on the length in the
// current one.
void ApRxWalk(PADAPTER pAd, PPORT pPort, PUCHAR buffer, ULONG Length) {
    ULONG position = 0;
    ULONG remaining = Length;
    while (remaining >= kMinUnitRemaining) {
        PUCHAR unit = buffer + position;
        AP_RX_FRAME f{};
        RecvReadRxD(unit, &f.RxD);
        const ULONG count = f.RxD.ThisFrameLen;
        // With a length that is zero or does not fit, the next unit cannot be located, so the rest
        // of the buffer is given up.
        if (count == 0 || count >= remaining) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "This Frame Len (nIndex = %d) (0x%x) outranges. \n", position,
                     count);
            break;
        }
        const UCHAR pkt = f.RxD.PacketType;
        if (pkt == RMAC_RX_PKT_TYPE_RX_TXS) {
            ParseRxTXs(pAd, &f.RxD, unit);
        } else if (pkt == RMAC_RX_PKT_TYPE_RX_NORMAL || pkt >= 5) {
            // Groups that are present lie in the order 4, 1, 2, 3, and absent ones take no space.
            // With groups 4 and 1 present, group 1 starts at RMAC_RXD_SIZE + RXD_GROUP4_SIZE.
            // Changing the order of these tests would shift every later offset.
            ULONG groups = 0;
            ULONG group1At = 0;
            ULONG group3At = 0;
            if (f.RxD.Group4) groups += RXD_GROUP4_SIZE;
            if (f.RxD.Group1) {
                group1At = RMAC_RXD_SIZE + groups;
                groups += RXD_GROUP1_SIZE;
            }
            if (f.RxD.Group2) groups += RXD_GROUP2_SIZE;
            if (f.RxD.Group3) {
                group3At = RMAC_RXD_SIZE + groups;
                groups += RXD_GROUP3_SIZE;
            }
            const ULONG headerAt = RMAC_RXD_SIZE + groups + (f.RxD.HeaderPadding ? 2 : 0);
            // Without this test the subtraction for f.Length could wrap when the groups claim more
            // than the unit holds.
            if (count > headerAt) {
                if (f.RxD.Group1 && group1At + 6 <= count) {
                    f.RxD.Pn = RxGetLe48(unit + group1At + RXD_GROUP1_PN_OFFSET);
                    f.RxD.bPnValid = TRUE;
                }
                if (f.RxD.Group3 && group3At + RXD_GROUP3_SIZE <= count) {
                    ULONG rateWord = 0;
                    ParseRxVGroup(pAd, 2, f.Samples, &rateWord, unit + group3At);
                    PMAC_TAB_ENTRY pEntry = f.RxD.RxDWlanIdx < MAX_LEN_OF_MAC_TABLE
                                                ? MacTabFindEntryByWcid(pPort, f.RxD.RxDWlanIdx)
                                                : nullptr;
                    if (pEntry != nullptr) {
                        // Stored before ApRxFrame judges the frame, so even a frame dropped there
                        // updates the station's samples and rate.
                        for (ULONG i = 0; i < 3; ++i) pEntry->RssiSample[i] = f.Samples[i];
                        pEntry->LastRxRate = rateWord;
                    }
                }
                f.pHeader = unit + headerAt;
                f.Length = count - headerAt;
                ApRxFrame(pAd, pPort, &f);
            }
        }
        // Units are padded to four bytes: a count of 101 is rounded up to 104 before the gap is
        // added.
        const ULONG step = ((count + 3) & ~3u) + RX_UNIT_GAP;
        position += step;
        // Rounding and gap can carry the step past the end although count itself fitted. With 103
        // bytes left and a count of 101, the step is at least 104, and a plain subtraction would
        // wrap.
        remaining = step >= remaining ? 0 : remaining - step;
        if (remaining <= RX_UNIT_GAP) break;
    }
}

}  // namespace

// Returns STATUS_MORE_PROCESSING_REQUIRED on every path, bad arguments included; from a completion
// routine this stops the I/O manager from completing the IRP further. Only the first port in
// PortList is served.
NDIS_STATUS ApDataRxPacket(PADAPTER pAd, UCHAR Repost, ULONG Index) {
    HIF_CFG* pHif = pAd != nullptr ? pAd->pHifCfg : nullptr;
    PPORT pPort = pAd != nullptr ? pAd->PortList[0] : nullptr;
    if (pHif == nullptr || pPort == nullptr || Index >= NUM_OF_RX_CONTEXT) return STATUS_MORE_PROCESSING_REQUIRED;
    const bool lockFree = (pPort->CommonCfg.BACapability & kAutoBlockAck) != 0 && pPort->CommonCfg.PhyMode >= 5 &&
                          pPort->CommonCfg.PhyMode <= 12;
    if (!lockFree) {
        NdisAcquireSpinLock(&pHif->BulkInReadSpinLock);
        // Set after the lock is taken and cleared before it is released, so a value of 1 from this
        // function implies that the lock is held.
        pHif->bRecvProcessLockHeld = 1;
    }
    PRX_CONTEXT pRx = &pHif->RxContext[Index];
    if (pRx->Readable == 1 && pRx->InUse == 0 && pRx->TransferBuffer != nullptr) {
        ULONG length = pRx->TransferBufferLength;
        // An empty transfer, or one reported as exactly RX_BUFFER_SIZE, is not walked, but the
        // context is still marked as read below.
        if (length == 0 || length == RX_BUFFER_SIZE) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "[%s %d] Error: ZPUSBRxPacket TransferBufferLength = %d) \n",
                     __func__, __LINE__, length);
        } else if (!RecvFwCmd4418(pAd, pRx)) {
            // The walk never reads past what the buffer holds, whatever the byte count says.
            if (length > pRx->BufferSize) length = pRx->BufferSize;
            pAd->RxBufferCount++;
            ApRxWalk(pAd, pPort, pRx->TransferBuffer, length);
        }
        // Done for refused buffers and firmware messages too, so the same data is not processed a
        // second time.
        pRx->Readable = 0;
        pRx->ReadPosition = 0;
    }
    if (!lockFree) {
        pHif->bRecvProcessLockHeld = 0;
        NdisReleaseSpinLock(&pHif->BulkInReadSpinLock);
    } else {
        NdisCommonFlushRxIndications(pAd, 0);
    }
    // Comes last, once the context is marked as read and the receive lock, if taken, has been
    // released.
    if (Repost == 1) NdisCommonBulkReceive(pAd);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Returns TRUE when the frame must be dropped, with the matching error action already called. An
// associated sender gives FALSE, one that is only authenticated gets the class-3 action, and an
// unknown sender or one in another state gets the class-2 action.
BOOLEAN ApDataCheckClass2Class3Error(PADAPTER pAd, PPORT pPort, UCHAR Wcid, const UCHAR* pHeader) {
    const UCHAR* addr2 = RxAddr2(pHeader);
    PMAC_TAB_ENTRY pEntry = Wcid < MAX_LEN_OF_MAC_TABLE ? MacTabFindEntryByWcid(pPort, Wcid) : nullptr;
    // An index can point at an entry that belongs to a different station; an address mismatch is
    // treated like having no entry at all.
    if (pEntry != nullptr && !RxSameAddr(pEntry->Addr, addr2)) pEntry = nullptr;
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "%s(), Line:%d, Mac Entry is NULL Wcid = %d\n", __func__, __LINE__,
                 Wcid);
        if (Wcid != kWcidNone) {
            // The chip names a client the table does not hold for this sender: it forgets it.
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
                     "%s %d HW report Wcid = %d Entry is NULL so clean HW WTBL \n", __func__, __LINE__, Wcid);
            const UCHAR stale = Wcid;
            KXEnqueueInternalCmd(pAd, pPort, KX_CMD_RESET_WTBL, &stale, 1);
        }
        // A station not yet in the chip's client table (authenticated only) is judged by its own entry.
        pEntry = MacTabFindEntryByAddr(pPort, addr2);
    }
    // The entry may have been found by address while the chip's index was wrong. The frame is
    // still not delivered then, because ApRxData looks up the index itself and compares addresses.
    if (pEntry != nullptr && pEntry->Sst == SST_ASSOC) return FALSE;
    if (pEntry != nullptr && pEntry->Sst == SST_AUTH) {
        ApAssocCls3errAction(pAd, Wcid, addr2);
        return TRUE;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "%s(), Line:%d, WCID = %d Sst = %d\n", __func__, __LINE__, Wcid,
             pEntry != nullptr ? static_cast<int>(pEntry->Sst) : -1);
    ApAuthCls2errAction(pAd, pPort, addr2);
    return TRUE;
}

// Sends group frames, and frames for another associated station, back out on the air, and returns
// TRUE only for the latter. Group frames are both forwarded and left for indication, so the header
// has to survive the forwarding.
BOOLEAN ApDataBridgeToWdsAndWirelessSta(PADAPTER pAd, PPORT pPort, PUCHAR pHeader, ULONG Length, ULONG Unused,
                                        UCHAR UserPriority) {
    (void)Unused;
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s - pPort is  NULL, Error, and return this function\n", __func__);
        return FALSE;
    }
    UCHAR sa[MAC_ADDR_LEN];
    UCHAR da[MAC_ADDR_LEN];
    // In a frame going to the access point, Address 2 is the source and Address 3 the final
    // destination. Both are copied out first because the header is overwritten below.
    PlatformMoveMemory(sa, pHeader + 10, MAC_ADDR_LEN);
    PlatformMoveMemory(da, pHeader + 16, MAC_ADDR_LEN);
    UCHAR saved[RX_HDR_LEN];
    PlatformMoveMemory(saved, pHeader, RX_HDR_LEN);
    bool sent = false;
    bool toStation = false;
    if (!RxSameAddr(da, pPort->CurrentAddress)) {
        ULONG sst = 0;
        UCHAR wcid = 0;
        UCHAR psm = 0;
        UCHAR rate = 0;
        PMAC_TAB_ENTRY pDa = APSsPsInquiry(pAd, pPort, da, &sst, &wcid, &psm, &rate);
        const bool group = RxIsGroup(da);
        toStation = !group && pDa != nullptr && sst == SST_ASSOC;
        if (!pPort->SoftAP.ApCfg.bIsolateInterStaTraffic && (group || toStation)) {
            // The copy is a new transmission of ours: it goes out without the Retry bit the station's
            // retransmission may have carried in.
            pHeader[1] = static_cast<UCHAR>((pHeader[1] & ~(0x01 | 0x04 | 0x08 | 0x10 | 0x80)) | 0x02);
            PlatformMoveMemory(pHeader + 4, da, MAC_ADDR_LEN);
            PlatformMoveMemory(pHeader + 10, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
            PlatformMoveMemory(pHeader + 16, sa, MAC_ADDR_LEN);
            // The Protected bit belongs to the hop the frame came on; the transmit path sets it again.
            pHeader[1] = static_cast<UCHAR>(pHeader[1] & ~0x40);
            // The header now has the form of a frame from the access point: destination, BSSID,
            // source. A second control byte of 0x49 (To DS, Retry, Protected) has become 0x42 and
            // then 0x02, leaving From DS alone.
            PXCU pXcu = NdisCommonAllocateNetBufferList(pAd, pPort->PortNumber, pHeader, Length);
            if (pXcu == nullptr) {
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s - pXcu == NULL\n", __func__);
            } else {
                pXcu->Source = XCU_SOURCE_DRIVER;
                pXcu->UserPriority = UserPriority;
                // A group frame has no single receiver entry, so it uses the index of the BSSID
                // role.
                pXcu->Wcid = group ? MacTabGetWcidByRole(pPort, ROLE_WLANIDX_BSSID) : wcid;
                const NDIS_STATUS st = ApDataSendPacket(pAd, pPort->PortNumber, pXcu);
                if (st != NDIS_STATUS_SUCCESS) {
                    InterlockedIncrement(&pAd->pTxCfg->TxQueuedCnt);
                    PlatformCompleteTxPacket(pAd, pXcu, st);
                } else {
                    sent = true;
                }
                if (pAd->pHifCfg != nullptr) NdisSetEvent(&pAd->pHifCfg->hDequeueDataThread.WakeEvent);
            }
            // Runs after a failed allocation or send as well, so the indication path works from
            // the header as it was received.
            PlatformMoveMemory(pHeader, saved, RX_HDR_LEN);
        }
    }
    // A frame for another associated station is not the operating system's, whether it was sent on or, with
    // station isolation on, dropped.
    if (toStation) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "%s: Redirect the frame to WDS/STA without indication.\n", __func__);
        return TRUE;
    }
    (void)sent;
    // For these two port subtypes the header gets the same treatment DeliverMsdu gives A-MSDUs:
    // both DS bits cleared and IndicatePeerAddr in Address 3.
    if (pPort->PortSubtype == PORTSUBTYPE_OS_AP || pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP) {
        pHeader[1] = static_cast<UCHAR>(pHeader[1] & ~0x03);
        PlatformMoveMemory(pHeader + 10, sa, MAC_ADDR_LEN);
        PlatformMoveMemory(pHeader + 16, pPort->SoftAP.IndicatePeerAddr, MAC_ADDR_LEN);
    }
    return FALSE;
}
