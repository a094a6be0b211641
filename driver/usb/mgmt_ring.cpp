// The management ring and the management-frame transmit (bus-neutral): a builder's frame is copied into a
// ring slot, the dequeue takes slots in order and the hard transmit puts each frame behind a descriptor
// into the next of the 40 management contexts, which the build's sender puts on bulk-out pipe 0.
//
// Locks, each taken alone: MgmtRingLock (slots, push/pop indexes, MgmtQueueSize; never held across the
// hard transmit), DeMGMTQueueLock (DeMGMTQueueRunning: one dequeue at a time, a second caller returns at
// once), BulkOut.PrioRingLock (claiming a context, PrioRingFirstIndex, PrioRingTxCnt).
#include "driver/usb/mgmt_ring.h"

#include "driver/chip/radio_power.h"
#include "driver/chip/txd.h"
#include "driver/datapath/tx_cfg.h"
#include "driver/datapath/tx_unit.h"
#include "driver/datapath/xmit_rate.h"
#include "driver/datapath/xmit_sequence.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/p2p/p2p_go_nego.h"
#include "driver/security/soft_ccmp.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/tx_ring.h"
#include "driver/usb/usb_common.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kMgmtTag = KxTag("1MKX");  // the ring's frame copies
constexpr ULONG kMinFrameLength = 16;      // frame control, duration, address 1 and address 2
constexpr ULONG kHeaderLength = 24;
constexpr USHORT kRoleBroadcast = 0;
constexpr USHORT kRolePeerAp = 1;
constexpr UCHAR kCategoryPublic = 4;
constexpr ULONG kCipherCcmp = 4;  // DOT11_CIPHER_ALGO_CCMP
constexpr USHORT kRsnCapMfpc = 0x0080;
constexpr UCHAR kFirstOfdmRate = 4;

// Frame control: type in bits 2-3, subtype in bits 4-7 of byte 0; flags in byte 1.
constexpr UCHAR kFcRetry = 0x08, kFcPwrMgmt = 0x10, kFcMoreData = 0x20, kFcProtected = 0x40;
UCHAR FrameType(const UCHAR* f) { return (f[0] >> 2) & 3; }
UCHAR FrameSubtype(const UCHAR* f) { return f[0] >> 4; }
constexpr UCHAR kSubtypeAction = 13;

// The fixed rate the chip sends a management frame at (DW6 bits 18-29): an OFDM management rate goes in as
// its rate code, so that Wi-Fi Direct frames, whose standard forbids the 11b rates, and the frames of a
// 5 GHz channel go at it; a CCK rate keeps the field 0 (1 Mb/s).
void MgmtSetFixedRate(PUCHAR pTxD, UCHAR Rate) {
    const ULONG code =
        Rate >= kFirstOfdmRate ? tx_rate_to_tmi_rate(MODE_OFDM, static_cast<UCHAR>(Rate - kFirstOfdmRate), 1, 0, 0) : 0;
    TxdSetDw(pTxD, 6, TxdWithField(TxdGetDw(pTxD, 6), TXD_DW6_FIXED_RATE_LOW, TXD_DW6_FIXED_RATE_WIDTH, code));
}
bool IsProbeRequest(const UCHAR* f) { return FrameType(f) == 0 && FrameSubtype(f) == 4; }

// What the hard transmit did with a slot: sent (or filled for a later kick), refused for good (the frame
// is freed), refused for a passing reason (the frame stays in the ring), or held for an absence period.
enum class MGMT_TX_OUTCOME { Done, Refused, Retry, Held };

PMAC_TAB_ENTRY EntryByRole(PPORT pPort, USHORT Role) { return MacTabFindEntryByRole(pPort, Role); }

// Port 0, or with more ports the first active port whose own address is the frame's address 2.
PPORT PortOfFrame(PADAPTER pAd, const UCHAR* pFrame) {
    if (pAd->NumberOfPorts <= 1) return pAd->PortList[0];
    for (ULONG i = 0; i < pAd->NumberOfPorts && i < MAX_NUM_OF_PORTS; ++i) {
        PPORT p = pAd->PortList[i];
        if (p != nullptr && p->bActive && PlatformEqualMemory(p->CurrentAddress, pFrame + 10, MAC_ADDR_LEN)) return p;
    }
    return nullptr;
}

// A unicast robust management frame to the access point of a link under CCMP with management frame
// protection on both sides: deauthentication, disassociation and every action frame but public ones. The
// access point's side is what the port recorded from its RSN element when it joined.
bool NeedsProtection(PADAPTER pAd, PPORT pPort, const UCHAR* pFrame, ULONG Length) {
    if (Length < kHeaderLength || pAd->PmfCfg.MFPC == 0) return false;
    if ((pPort->PortCfg.ApRsnCapability & kRsnCapMfpc) == 0) return false;
    if (pPort->PortCfg.UnicastCipherAlgorithm != kCipherCcmp || pAd->StaCfg.PortSecured != 1) return false;
    if (!PlatformEqualMemory(pFrame + 4, pPort->PortCfg.Bssid, MAC_ADDR_LEN)) return false;
    if (FrameType(pFrame) != 0) return false;
    const UCHAR sub = FrameSubtype(pFrame);
    if (sub != 10 && sub != 12 && sub != 13) return false;
    return !(sub == 13 && Length > kHeaderLength && pFrame[kHeaderLength] == kCategoryPublic);
}

// The key the port protects management frames with: its key record at index 0, a CCMP key.
bool HasMgmtKey(PPORT pPort) {
    const CIPHER_KEY& k = pPort->SharedKey[0];
    return k.CipherAlg == CIPHER_AES && k.KeyLen == 16;
}

void FreeSlotFrame(MGMT_RING_SLOT* pSlot) {
    if (pSlot->pBuffer != nullptr) PlatformFreeMemory(pSlot->pBuffer, MGMT_FRAME_BUFFER_SIZE);
    pSlot->pBuffer = nullptr;
    pSlot->Length = 0;
    pSlot->bNDPAnnouncement = 0;
    pSlot->pReserved = nullptr;
    pSlot->PmfTest = MGMT_PMF_TEST_NONE;
    pSlot->Valid = 0;
}

MGMT_TX_OUTCOME HardTransmit(PADAPTER pAd, MGMT_RING_SLOT* pSlot, UCHAR PacketId) {
    HIF_CFG* pHif = pAd->pHifCfg;
    PUCHAR f = pSlot->pBuffer;
    ULONG L = pSlot->Length;
    if (f == nullptr || L < kMinFrameLength || L > MGMT_FRAME_BUFFER_SIZE) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB, "[%s] Buffer is NULL!! \n", __func__);
        return MGMT_TX_OUTCOME::Refused;
    }
    PPORT pPort = PortOfFrame(pAd, f);
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB, "%s:%d Error. pPort is NULL\n", __func__, __LINE__);
        return MGMT_TX_OUTCOME::Refused;
    }
    const LONG limit = pHif->UsbSpeed == 1 ? 1 : 6;
    if (pHif->MlmePendingCnt > limit) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_USB, "[%s %d]Warn: MlmePendingCnt = %d\n", __func__, __LINE__,
                 pHif->MlmePendingCnt);
        return MGMT_TX_OUTCOME::Retry;
    }

    // Absence period of the port's Wi-Fi Direct group, or the last milliseconds before one (from the
    // pre-absence timer on, so that no frame handed over now starts inside the absence): the slot waits on
    // the hold list, when the radio is on the group's channel. A frame sent while the radio is elsewhere
    // (a scan's probe requests inside its one-time absence) goes out on that channel now.
    const bool silent = pPort->bKeepSlient == 1 || pPort->bKeepSlientAbsence == 1 || pPort->P2PCfg.bInAbsence == 1 ||
                        pPort->P2PCfg.bPreAbsence == 1;
    if (silent && (pPort->PortSubtype == 1 || pPort->PortSubtype == 3) && pAd->pP2pCtrll != nullptr &&
        pAd->HwCfg.LatchRfRegs.Channel == pPort->P2PCfg.GroupOpChannel) {
        MGMT_TX_HOLD_QUEUE* q = &pAd->pP2pCtrll->TxSwNoAMgmtQueue;
        NdisAcquireSpinLock(&q->Lock);
        pSlot->pNext = nullptr;
        if (q->Tail != nullptr) {
            q->Tail->pNext = pSlot;
        } else {
            q->Head = pSlot;
        }
        q->Tail = pSlot;
        ++q->Number;
        NdisReleaseSpinLock(&q->Lock);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_USB, "3 bKeepSlient = %d: Move to TxSwNoAMgmtQueue\n",
                 pPort->bKeepSlient);
        return MGMT_TX_OUTCOME::Held;
    }

    // No frame but a probe request while the port's channel is still being checked for radar, or while a
    // carrier is asserted on it.
    if (!IsProbeRequest(f)) {
        if (pPort->RadarState != 0) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_USB,
                     "NdisCommonUsbMlmeHardTransmit --> radar detect not in normal mode !!!\n");
            return MGMT_TX_OUTCOME::Refused;
        }
        if (pPort->CarrierDetect != 0 && pPort->CarrierState != 0) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_USB, "NdisCommonUsbMlmeHardTransmit --> carrier assertion !!!\n");
            return MGMT_TX_OUTCOME::Refused;
        }
    }

    TX_INFO info{};
    info.TotalPacketLength = static_cast<USHORT>(L);
    info.MacHeaderLen = kHeaderLength;
    info.QueIdx = 4;
    const PMAC_TAB_ENTRY pBcast = EntryByRole(pPort, kRoleBroadcast);
    info.Wcid = pBcast != nullptr ? static_cast<UCHAR>(pBcast->wcid) : 0xFF;
    info.TMacInfo.OwnMacIdx = pPort->OwnMACAddressIdx;
    info.PacketID = PacketId;
    info.PortNumber = static_cast<UCHAR>(pPort->PortNumber);
    info.bP2pPortFrame = pPort->PortType == PORT_TYPE_P2P_DEVICE || pPort->PortType == PORT_TYPE_P2P_GO ||
                         pPort->PortType == PORT_TYPE_P2P_CLIENT;
    info.bMcast = 1;
    info.bMgmtFrame = 1;
    // Wi-Fi Direct action frames whose acknowledgement moves a protocol on: with ACK checking they carry
    // packet id 7 and the transmit status reports the acknowledgement; without it the next step runs now.
    if (pAd->pP2pCtrll != nullptr && FrameType(f) == 0 && FrameSubtype(f) == kSubtypeAction) {
        if (pPort->CommonCfg.P2PAckCheck != 0) {
            UCHAR pid = info.PacketID;
            P2pAckRequiredCheck(pAd, pPort, f, L, &pid);
            if (pid == PID_REQUIRE_ACK) {
                info.PacketID = pid;
                pPort->P2PCfg.P2pAckPending = 1;
            }
        } else if (P2pIsP2pActionFrame(f, L)) {
            P2pAckReceivedHandle(pAd, pPort);
        }
    }

    const UCHAR type = FrameType(f), sub = FrameSubtype(f);
    const bool group = (f[4] & 1) != 0;
    if (group)
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_USB,
                 "NdisCommonUsbMlmeHardTransmit --> Broadcast/Multicast Frame !!!\n");

    // Everything that can refuse the frame for good is decided before a context is claimed, so that a
    // claimed context is always filled and the contexts go out in the order they were claimed.
    const bool control = type == 1;
    const bool apSequence = !control && type == 2 && sub != 4 && (pPort->OpStatusFlags & 0x1) != 0;
    PMAC_TAB_ENTRY pAp = nullptr;
    if (apSequence) {
        pAp = EntryByRole(pPort, kRolePeerAp);
        if (pAp == nullptr) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB, "%s(), Line:%d, Mac Entry is NULL failed\n", __func__, __LINE__);
            return MGMT_TX_OUTCOME::Refused;
        }
    }
    // A unicast data frame (the EAPOL frames of a WPS registration or of a key handshake) goes under its
    // receiver's entry: the access point's on a station link, the station's on an access point. The chip
    // takes a data frame only under the entry of its Address 1; the group entry carries group frames and
    // management frames to peers that have no entry yet.
    if (type == 2 && !group) {
        const PMAC_TAB_ENTRY pReceiver = MacTableLookup(pAd, pPort, f + 4);
        if (pReceiver == nullptr) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB, "%s(), Line:%d, no entry of the data frame's receiver\n",
                     __func__, __LINE__);
            return MGMT_TX_OUTCOME::Refused;
        }
        info.Wcid = static_cast<UCHAR>(pReceiver->wcid);
        info.bMcast = 0;
    }
    const bool protect = !control && NeedsProtection(pAd, pPort, f, L);
    const bool sendClear = protect && pSlot->PmfTest == MGMT_PMF_TEST_UNPROTECTED;
    if (protect && !sendClear && (L < kHeaderLength + CCMP_ROOM_SIZE || !HasMgmtKey(pPort))) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_SEC, "CCX-MFP: Encrypt mgmt frame failed \n");
        return MGMT_TX_OUTCOME::Refused;
    }

    // Claim the next context.
    BULK_OUT_STATE* pState = &pHif->BulkOut;
    NdisAcquireSpinLock(&pState->PrioRingLock);
    const ULONG index = pHif->NextMLMEIndex % PRIO_RING_SIZE;
    PTX_CONTEXT pCtx = &pHif->MLMEContext[index];
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_USB, "[%s %d] pAd->pHifCfg->NextMLMEIndex=%d\n", __func__, __LINE__, index);
    if (pCtx->InUse == 1 || pCtx->TransferBuffer == nullptr) {
        NdisReleaseSpinLock(&pState->PrioRingLock);
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_USB,
                 "NdisCommonUsbMlmeHardTransmit --> pAd->pHifCfg->MLMEContext[%d] in use !!!\n", index);
        return MGMT_TX_OUTCOME::Retry;
    }
    pCtx->InUse = 1;
    pHif->NextMLMEIndex = (index + 1) % PRIO_RING_SIZE;
    NdisReleaseSpinLock(&pState->PrioRingLock);
    PlatformZeroMemory(pCtx->TransferBuffer, TXD_LONG_SIZE);

    // Management rate: OFDM at least on Wi-Fi Direct ports and whenever the radio is tuned to 5 GHz (a scan
    // walks 5 GHz channels while the port's own link stays on 2.4 GHz).
    UCHAR rate = pPort->MlmeRate;
    const bool p2pSubtype = pPort->PortSubtype == 1 || pPort->PortSubtype == 3;
    if ((p2pSubtype || pPort->PortType == PORT_TYPE_P2P_DEVICE || pAd->HwCfg.LatchRfRegs.Channel > 14) &&
        rate < kFirstOfdmRate)
        rate = kFirstOfdmRate;

    // Power-management bit.
    if (type != 2 && !IsProbeRequest(f)) {
        if (pPort->CommonCfg.bAPSDCapable && pPort->bAPSDAssociated) {
            f[1] =
                static_cast<UCHAR>(pPort->CommonCfg.bAPSDForcePowerSave ? (f[1] | kFcPwrMgmt) : (f[1] & ~kFcPwrMgmt));
        }
        if ((f[1] & kFcPwrMgmt) == 0 && pAd->StaCfg.Psm == 1) f[1] |= kFcPwrMgmt;
    }

    if (control) {
        if (sub == 10) {  // PS-Poll
            info.bAckRequired = 1;
            f[1] |= kFcPwrMgmt;
        } else if (sub == 8 && L >= 10 && (f[4] & 1) == 0) {  // Address 1 must be there
            // A block-ack request covers the BlockAck that answers it, at the rate the request goes out at.
            const USHORT duration = XmitResponseDuration(pAd, pPort, rate, XMIT_BLOCK_ACK_LENGTH);
            f[2] = static_cast<UCHAR>(duration);
            f[3] = static_cast<UCHAR>(duration >> 8);
        }
    } else {
        if (type == 0 && sub == 8) {
            info.QueIdx = pAd->BcnSendType == 2 ? 4 : 7;
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_USB, "[%s %d]BeaconQ:TxInfo.QueIdx = %d\n", __func__, __LINE__,
                     info.QueIdx);
        }
        if (L >= kHeaderLength) {
            // Every frame gets its number here, the builder's is not used: a unicast QoS data frame (a
            // QoS-null) its receiver's counter of the TID (the access point's entry on a station link),
            // everything else the adapter's shared counter; the fragment number is kept.
            PMAC_TAB_ENTRY pReceiver = nullptr;
            if (XmitFrameUsesTidSequence(f, L)) pReceiver = apSequence ? pAp : MacTableLookup(pAd, pPort, f + 4);
            XmitSetSequenceControl(f, XmitNextFrameSequence(pAd, f, L, pReceiver), f[22] & 0x0F);
        }
        if (group) {
            info.bAckRequired = 0;
            f[2] = 0;
            f[3] = 0;
            if (pAd->pTxCfg != nullptr) ++pAd->pTxCfg->MgmtMcastTxCount;
        } else {
            // SIFS and the ACK at the control response rate of the frame's rate.
            const USHORT duration = XmitResponseDuration(pAd, pPort, rate, XMIT_ACK_LENGTH);
            f[2] = static_cast<UCHAR>(duration);
            f[3] = static_cast<UCHAR>(duration >> 8);
            info.bAckRequired = (sub == 5 || sub == 4 || (type == 2 && sub == 12)) ? 0 : 1;
        }
    }

    if (protect) {
        f[1] = static_cast<UCHAR>((f[1] & ~(kFcRetry | kFcPwrMgmt | kFcMoreData)) | kFcProtected);
    }
    if (sendClear) {
        f[1] = static_cast<UCHAR>(f[1] & ~kFcProtected);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "MFP: Make Unprotected Fame\n");
    } else if (protect) {
        // A bogus frame: encrypted under the key with its first byte one off, so that the receiver's
        // integrity check fails; the key is put back at once.
        const bool bogus = pSlot->PmfTest == MGMT_PMF_TEST_BOGUS;
        if (bogus) {
            ++pPort->SharedKey[0].Key[0];
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "MFP: Make Bogus Fame\n");
        }
        const BOOLEAN sealed = ZPMPSoftEncryptMgmtAES(f, f + kHeaderLength, L - kHeaderLength, 0, pPort->SharedKey);
        if (bogus) --pPort->SharedKey[0].Key[0];
        if (!sealed) {
            // Not reached: key and length were checked before the claim. The claimed context is given
            // back only while it is still the last one claimed.
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_SEC, "CCX-MFP: Encrypt mgmt frame failed \n");
            NdisAcquireSpinLock(&pState->PrioRingLock);
            if (pHif->NextMLMEIndex == (index + 1) % PRIO_RING_SIZE) pHif->NextMLMEIndex = index;
            pCtx->InUse = 0;
            NdisReleaseSpinLock(&pState->PrioRingLock);
            return MGMT_TX_OUTCOME::Refused;
        }
    }

    PlatformMoveMemory(pCtx->TransferBuffer + TXD_LONG_SIZE, f, L);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_USB,
             "1====> XmitWriteTxD :  TxInfo.TotalPacketLength + TXD_LONG_SIZE = %d \n", L + TXD_LONG_SIZE);
    XmitWriteTxD(pAd, pCtx->TransferBuffer, &info);
    MgmtSetFixedRate(pCtx->TransferBuffer, rate);
    PlatformZeroMemory(pCtx->TransferBuffer + TXD_LONG_SIZE + L, 12);
    const ULONG size = ((L + TXD_LONG_SIZE + 3) & ~3u) + 4;
    NdisAcquireSpinLock(&pState->PrioRingLock);
    pCtx->BulkOutSize = size;
    pCtx->ReadyToBulkOut = 1;
    ++pHif->PrioRingTxCnt;
    NdisReleaseSpinLock(&pState->PrioRingLock);

    LeavePM4(pAd);
    if (!NdisCommonUsbSendMlmeCmdPkt(pAd, MLME_CMD_PKT_MANAGEMENT)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_USB, "%s() - XmitSendMlmeCmdPkt failed\n", __func__);
    }
    return MGMT_TX_OUTCOME::Done;
}

}  // namespace

NDIS_STATUS NdisCommonUsbMiniportMMRequest(PADAPTER pAd, PUCHAR pData, ULONG Length, ULONG PacketId) {
    if (pAd == nullptr || pAd->pHifCfg == nullptr) return STATUS_UNSUCCESSFUL;
    HIF_CFG* pHif = pAd->pHifCfg;
    if (pData == nullptr || Length == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB, "NdisCommonUsbMiniportMMRequest (error:: NULL msg)\n");
        return NdisCommonUsbDequeueMLMEPacket(pAd, PacketId);
    }
    // A frame too short for its addresses, or longer than a management buffer, is dropped.
    if (Length < kMinFrameLength || Length + CCMP_ROOM_SIZE > MGMT_FRAME_BUFFER_SIZE) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB, "NdisCommonUsbMiniportMMRequest: frame of %u bytes dropped\n",
                 Length);
        ++pHif->MgmtDropCount;
        return NdisCommonUsbDequeueMLMEPacket(pAd, PacketId);
    }
    PPORT pPort = PortOfFrame(pAd, pData);
    ULONG spare = 0;
    PUCHAR pCopy = nullptr;
    UCHAR pmfTest = MGMT_PMF_TEST_NONE;
    if (pPort != nullptr) {
        if (NeedsProtection(pAd, pPort, pData, Length)) {
            // The utility's test switches: a frame sent unprotected needs no room for the CCMP header and
            // MIC; a bogus one is encrypted like any other, under a damaged key.
            if (pAd->PmfCfg.Unprotected == 1) {
                pmfTest = MGMT_PMF_TEST_UNPROTECTED;
            } else {
                spare = CCMP_ROOM_SIZE;
                if (pAd->PmfCfg.BogusFrame == 1) pmfTest = MGMT_PMF_TEST_BOGUS;
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_USB,
                         "NdisCommonUsbMiniportMMRequest, MFP is enabled ....... \n");
            }
        }
        PVOID p = nullptr;
        if (PlatformAllocateMemory(pAd, &p, MGMT_FRAME_BUFFER_SIZE, kMgmtTag) == STATUS_SUCCESS && p != nullptr) {
            pCopy = static_cast<PUCHAR>(p);
            PlatformZeroMemory(pCopy, MGMT_FRAME_BUFFER_SIZE);
            PlatformMoveMemory(pCopy, pData, Length);
        }
    }

    NdisAcquireSpinLock(&pHif->MgmtRingLock);
    MGMT_RING_SLOT* pSlot = &pHif->MgmtRing[pHif->PushMgmtIndex % PRIO_RING_SIZE];
    if (pSlot->Valid || pHif->MgmtQueueSize > static_cast<LONG>(PRIO_RING_SIZE) - 1) {
        NdisReleaseSpinLock(&pHif->MgmtRingLock);
        if (pCopy != nullptr) PlatformFreeMemory(pCopy, MGMT_FRAME_BUFFER_SIZE);
        ++pHif->MgmtDropCount;
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB,
                 "%s   NdisCommonUsbMiniportMMRequest (error:: MgmtRing full), PrioRingFirstIndex %d, PushMgmtIndex "
                 "%d, PopMgmtIndex %d, NextMLMEIndex %d, MgmtQueueSize %d \n",
                 __func__, pHif->PrioRingFirstIndex, pHif->PushMgmtIndex, pHif->PopMgmtIndex, pHif->NextMLMEIndex,
                 pHif->MgmtQueueSize);
        return NdisCommonUsbDequeueMLMEPacket(pAd, PacketId);
    }
    if (pPort == nullptr) {
        NdisReleaseSpinLock(&pHif->MgmtRingLock);
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB, "%s:%d Error. pPort is NULL\n", __func__, __LINE__);
        return STATUS_UNSUCCESSFUL;
    }
    if (pCopy == nullptr) {  // no buffer for the copy: dropped like a frame that finds the ring full
        NdisReleaseSpinLock(&pHif->MgmtRingLock);
        ++pHif->MgmtDropCount;
        return NdisCommonUsbDequeueMLMEPacket(pAd, PacketId);
    }
    pSlot->pBuffer = pCopy;
    pSlot->Length = Length + spare;
    pSlot->bNDPAnnouncement = FrameType(pData) == 1 && FrameSubtype(pData) == 5;
    if (pSlot->bNDPAnnouncement)
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_USB, "%s: Set bNDPAnnouncement as TRUE\n", __func__);
    pSlot->pReserved = nullptr;
    pSlot->pNext = nullptr;
    pSlot->PmfTest = pmfTest;
    pSlot->Valid = 1;
    pHif->PushMgmtIndex = static_cast<UCHAR>((pHif->PushMgmtIndex + 1) % PRIO_RING_SIZE);
    InterlockedIncrement(&pHif->MgmtQueueSize);
    NdisReleaseSpinLock(&pHif->MgmtRingLock);
    return NdisCommonUsbDequeueMLMEPacket(pAd, PacketId);
}

NDIS_STATUS NdisCommonUsbDequeueMLMEPacket(PADAPTER pAd, ULONG PacketId) {
    if (pAd == nullptr || pAd->pHifCfg == nullptr) return STATUS_UNSUCCESSFUL;
    HIF_CFG* pHif = pAd->pHifCfg;
    NdisAcquireSpinLock(&pHif->DeMGMTQueueLock);
    if (pHif->DeMGMTQueueRunning) {
        NdisReleaseSpinLock(&pHif->DeMGMTQueueLock);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_USB, "<---NdisCommonUsbDequeueMLMEPacket : DeMGMTQueueRunning\n");
        return STATUS_UNSUCCESSFUL;
    }
    pHif->DeMGMTQueueRunning = 1;
    NdisReleaseSpinLock(&pHif->DeMGMTQueueLock);

    NDIS_STATUS result = STATUS_UNSUCCESSFUL;
    bool kick = false;
    NdisAcquireSpinLock(&pHif->MgmtRingLock);
    while (pHif->PopMgmtIndex != pHif->PushMgmtIndex || pHif->MgmtQueueSize != 0) {
        const UCHAR index = static_cast<UCHAR>(pHif->PopMgmtIndex % PRIO_RING_SIZE);
        MGMT_RING_SLOT* pSlot = &pHif->MgmtRing[index];
        if (!pSlot->Valid) break;  // indexes and slots disagree: nothing to take
        if (NdisCommonUsbFreeDescriptorRequest(pAd, TX_ROOM_KIND_MGMT_CONTEXTS, 0, 1) != STATUS_SUCCESS) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_USB,
                     "not enough space in PrioRing[pAd->pHifCfg->MgmtQueueSize=%d]\n", pHif->MgmtQueueSize);
            kick = true;
            break;
        }
        InterlockedDecrement(&pHif->MgmtQueueSize);
        pHif->PopMgmtIndex = static_cast<UCHAR>((index + 1) % PRIO_RING_SIZE);
        NdisReleaseSpinLock(&pHif->MgmtRingLock);

        const MGMT_TX_OUTCOME outcome = HardTransmit(pAd, pSlot, static_cast<UCHAR>(PacketId));
        result = outcome == MGMT_TX_OUTCOME::Done ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
        if (outcome == MGMT_TX_OUTCOME::Retry) {
            // The frame goes back to the head of the ring for the next kick (its slot stayed valid, so no
            // builder filled it meanwhile).
            NdisAcquireSpinLock(&pHif->MgmtRingLock);
            pHif->PopMgmtIndex = index;
            InterlockedIncrement(&pHif->MgmtQueueSize);
            break;
        }
        if (outcome != MGMT_TX_OUTCOME::Held) {
            NdisAcquireSpinLock(&pHif->MgmtRingLock);
            FreeSlotFrame(pSlot);
            NdisReleaseSpinLock(&pHif->MgmtRingLock);
        }
        NdisAcquireSpinLock(&pHif->MgmtRingLock);
    }
    NdisReleaseSpinLock(&pHif->MgmtRingLock);
    if (kick) NdisCommonUsbSendMlmeCmdPkt(pAd, MLME_CMD_PKT_MANAGEMENT);

    NdisAcquireSpinLock(&pHif->DeMGMTQueueLock);
    pHif->DeMGMTQueueRunning = 0;
    NdisReleaseSpinLock(&pHif->DeMGMTQueueLock);
    return result;
}

NTSTATUS NdisCommonUsbMlmeHardTransmit(PADAPTER pAd, MGMT_RING_SLOT* pSlot, UCHAR PacketId) {
    if (pAd == nullptr || pAd->pHifCfg == nullptr || pSlot == nullptr) return STATUS_UNSUCCESSFUL;
    switch (HardTransmit(pAd, pSlot, PacketId)) {
        case MGMT_TX_OUTCOME::Done:
            return STATUS_SUCCESS;
        case MGMT_TX_OUTCOME::Held:
            return STATUS_MGMT_TX_HELD;
        case MGMT_TX_OUTCOME::Retry:
            return STATUS_MGMT_TX_BUSY;
        default:
            return STATUS_UNSUCCESSFUL;
    }
}

void CleanUpMLMEWaitQueue(PADAPTER pAd) {
    if (pAd == nullptr || pAd->pHifCfg == nullptr) return;
    HIF_CFG* pHif = pAd->pHifCfg;
    NdisAcquireSpinLock(&pHif->MgmtRingLock);
    // Every slot that holds a frame, those held for an absence period included.
    for (auto& slot : pHif->MgmtRing) {
        if (slot.Valid || slot.pBuffer != nullptr) FreeSlotFrame(&slot);
        slot.pNext = nullptr;
    }
    pHif->MgmtQueueSize = 0;
    pHif->PopMgmtIndex = pHif->PushMgmtIndex;
    NdisReleaseSpinLock(&pHif->MgmtRingLock);
    if (pAd->pP2pCtrll != nullptr) {
        MGMT_TX_HOLD_QUEUE* q = &pAd->pP2pCtrll->TxSwNoAMgmtQueue;
        NdisAcquireSpinLock(&q->Lock);
        q->Head = nullptr;
        q->Tail = nullptr;
        q->Number = 0;
        NdisReleaseSpinLock(&q->Lock);
    }
}

void CleanUpMLMEBulkOutQueue(PADAPTER pAd) {
    if (pAd == nullptr || pAd->pHifCfg == nullptr) return;
    HIF_CFG* pHif = pAd->pHifCfg;
    NdisAcquireSpinLock(&pHif->BulkOut.PrioRingLock);
    while (pHif->PrioRingTxCnt > 0) {
        pHif->MLMEContext[pHif->PrioRingFirstIndex % PRIO_RING_SIZE].InUse = 0;
        pHif->PrioRingFirstIndex = (pHif->PrioRingFirstIndex + 1) % PRIO_RING_SIZE;
        --pHif->PrioRingTxCnt;
    }
    NdisReleaseSpinLock(&pHif->BulkOut.PrioRingLock);
}
