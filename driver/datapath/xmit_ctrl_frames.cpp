// Frames the station sends without data of the operating system: the block-ack request (through the
// management ring), the PS-Poll and the null or QoS-null frame (each through its own single-buffer
// context of the bus layer), the null frame to a direct-link peer (under its own entry), and the
// resumption of data transmission after a scan.
//
// The PS-Poll and null contexts carry one frame at a time: a sender claims a context by setting its InUse
// byte under the single-buffer lock that the bus layer's completion takes to clear it, and drops its frame
// when the context is already claimed. Callers run in the MLME context and in vendor requests.
#include "driver/byte_order.h"
#include "driver/chip/channel_switch.h"
#include "driver/chip/phy_cfg.h"
#include "driver/chip/radio_power.h"
#include "driver/chip/txd.h"
#include "driver/datapath/datapath.h"
#include "driver/datapath/tx_cfg.h"
#include "driver/datapath/tx_unit.h"
#include "driver/datapath/xmit.h"
#include "driver/datapath/xmit_rate.h"
#include "driver/datapath/xmit_sequence.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/usb_common.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kClearedBytes = 100;  // the head of a context's buffer cleared before each frame
constexpr ULONG kPsPollLength = 16;
constexpr ULONG kNullLength = 24;
constexpr ULONG kQosNullLength = 26;
constexpr UCHAR kTxdWlanIndex = 1;
constexpr UCHAR kTxdQueue = 4;
constexpr UCHAR kPidPm4Null = 11;  // the receive path lets the chip doze on this packet's status
constexpr ULONG kRateCodeCck1 = 0x00;
constexpr ULONG kRateCodeOfdm6 = 0x4B;
constexpr USHORT kFcPsPoll = 0x10A4;  // control, PS-Poll, power management
constexpr USHORT kFcNull = 0x0048;
constexpr USHORT kFcQosNull = 0x00C8;
constexpr USHORT kFcToDs = 0x0100;
constexpr USHORT kFcPwrMgmt = 0x1000;
constexpr USHORT kAidFieldBits = 0xC000;  // the two top bits of a PS-Poll's AID field
constexpr USHORT kBarCompressed = 0x0004;
constexpr ULONG kAdapterStopFlags = fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_BULKOUT_RESET |
                                    fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS |
                                    fZPMP_ADAPTER_NIC_NOT_EXIST;
constexpr USHORT kKeysNegotiated = 2;  // PortSecured while the keys are being negotiated
constexpr ULONG kCarrierDetectPeriodMs = 1000;

// The long transmit descriptor of a PS-Poll or null frame, written word by word into a cleared buffer.
struct CTRL_TXD {
    ULONG ByteCount;  // descriptor plus frame
    UCHAR HeaderUnits;
    bool Dw2Bit12;
    bool Dw5Bit13;
    UCHAR PacketId;  // 0: no transmit status
    ULONG RateCode;
    UCHAR Wcid = kTxdWlanIndex;  // the receiver's entry
};

void WriteCtrlTxd(PUCHAR p, const CTRL_TXD& d) {
    KxPutLe32(p + 0, (d.ByteCount & 0xFFFF) | (static_cast<ULONG>(kTxdQueue) << 27));
    KxPutLe32(p + 4, d.Wcid | (static_cast<ULONG>(d.HeaderUnits & 0x1F) << 8) | (2u << 13) | (1u << 15));
    KxPutLe32(p + 8, (d.Dw2Bit12 ? (1u << 12) : 0u) | (1u << 29) | (1u << 31));
    KxPutLe32(p + 12, 15u << 11);
    ULONG dw5 = 1u << 12;
    if (d.Dw5Bit13) dw5 |= 1u << 13;
    if (d.PacketId != 0) dw5 |= d.PacketId | (1u << 10);
    KxPutLe32(p + 20, dw5);
    KxPutLe32(p + 24, (d.RateCode & 0xFFF) << 18);
}

// Claims a single-buffer context: FALSE when it already carries a frame.
bool ClaimContext(PADAPTER pAd, PTX_CONTEXT pCtx) {
    BULK_OUT_STATE* pState = &pAd->pHifCfg->BulkOut;
    NdisAcquireSpinLock(&pState->MlmePendingLock);
    const bool free = pCtx->InUse == 0;
    if (free) {
        pCtx->InUse = 1;
        pCtx->BulkOutSize = 0;
    }
    NdisReleaseSpinLock(&pState->MlmePendingLock);
    return free;
}

void ReleaseContext(PADAPTER pAd, PTX_CONTEXT pCtx) {
    BULK_OUT_STATE* pState = &pAd->pHifCfg->BulkOut;
    NdisAcquireSpinLock(&pState->MlmePendingLock);
    pCtx->InUse = 0;
    NdisReleaseSpinLock(&pState->MlmePendingLock);
}

// Descriptor plus frame rounded up to 4 bytes, and the 4-byte zero end.
ULONG TransferLength(ULONG Used) { return ((Used + 3) & ~3u) + 4; }

// Hands a filled context to the bus; a hand-off that started nothing frees the context at once.
void SendContext(PADAPTER pAd, PTX_CONTEXT pCtx, UCHAR Kind) {
    if (!XmitSendMlmeCmdPkt(pAd, Kind)) ReleaseContext(pAd, pCtx);
}

// Key negotiation in progress on a WPA/RSNA port or one that runs a WPS session: no null frame goes.
bool KeysBeingNegotiated(const PORT* pPort, ULONG PortSecured) {
    const ULONG auth = pPort->PortCfg.AuthMode;
    const bool wpa = auth == DOT11_AUTH_ALGO_WPA || auth == DOT11_AUTH_ALGO_WPA_PSK || auth == DOT11_AUTH_ALGO_RSNA ||
                     auth == DOT11_AUTH_ALGO_RSNA_PSK;
    return (wpa || pPort->WscControl.WscMode != 0) && PortSecured == kKeysNegotiated;
}

bool IsP2pClientPort(const ADAPTER* pAd, const PORT* pPort) {
    if (!pPort->bActive) return false;
    if (pPort->PortType == PORT_TYPE_P2P_CLIENT) return true;
    return pPort->PortNumber != 0 && pPort->PortType < PORT_TYPE_P2P_DEVICE && pPort->PortSubtype == 1 &&
           pAd->OpMode == 3;
}

// The key state that gates a null frame: the group owner's entry on a Wi-Fi Direct client port.
ULONG NullFrameKeyState(PADAPTER pAd, PPORT pPort) {
    ULONG secured = pAd->StaCfg.PortSecured;
    if (IsP2pClientPort(pAd, pPort)) {
        PMAC_TAB_ENTRY pGo = MacTabFindEntryByWcid(pPort, P2pGetClientWcid(pAd, pPort));
        if (pGo != nullptr) secured = pGo->PortSecured;
    }
    return secured;
}

bool P2pKeepsPortSilent(const ADAPTER* pAd, const PORT* pPort) {
    const PPORT pP2p = pAd->pP2pCtrll != nullptr ? pAd->pP2pCtrll->pP2pDevicePort : nullptr;
    return pP2p != nullptr && pP2p->P2PCfg.P2PDiscoProvState > P2P_DISABLE && pPort->bKeepSlient == 1;
}

// The null header in the port's template: data, null or QoS-null, the power-management bit from the
// U-APSD force or the station's power-save mode, SIFS and the acknowledgement at the control response rate
// of legacy rate RateIdx, the sequence number, and Address 1 / 2 / 3. A null frame takes the next number of the shared
// counter; a QoS-null (TID 0) is QoS data and takes its receiver's (pReceiver's) counter of TID 0, the
// shared counter when the receiver has no entry.
void BuildNullFrame(PADAPTER pAd, PPORT pPort, BOOLEAN bQosNull, bool bToDs, UCHAR RateIdx, const UCHAR* pAddr1,
                    const UCHAR* pAddr2, PMAC_TAB_ENTRY pReceiver) {
    HEADER_802_11& h = pPort->NullFrame;
    PlatformZeroMemory(&h, sizeof(h));
    USHORT fc = bQosNull ? kFcQosNull : kFcNull;
    if (bToDs) fc |= kFcToDs;
    const bool pm = pPort->CommonCfg.bAPSDForcePowerSave ? true : pAd->StaCfg.Psm == PWR_SAVE;
    if (pm) fc |= kFcPwrMgmt;
    h.FC = fc;
    h.Duration = XmitResponseDuration(pAd, pPort, RateIdx, XMIT_ACK_LENGTH);
    const USHORT seq = bQosNull ? XmitNextTidSequence(pAd, pReceiver, 0) : XmitNextSharedSequence(pAd);
    PlatformMoveMemory(h.Addr1, pAddr1, MAC_ADDR_LEN);
    PlatformMoveMemory(h.Addr2, pAddr2, MAC_ADDR_LEN);
    PlatformMoveMemory(h.Addr3, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
    h.Sequence = static_cast<USHORT>(seq << 4);
}

UCHAR RateMbps(UCHAR RateIdx) { return RateIdx < LEGACY_RATE_COUNT ? LegacyRateMbps[RateIdx] : 0; }

}  // namespace

NDIS_STATUS XmitSendBAR(PADAPTER pAd, PPORT pPort, UCHAR Tid, const UCHAR* pPeerAddr) {
    if (pAd == nullptr || pPort == nullptr || pPeerAddr == nullptr) return STATUS_UNSUCCESSFUL;
    PVOID pBuffer = nullptr;
    const NDIS_STATUS alloc = MlmeAllocateMemoryEx(pAd, MlmeLocation(41, __LINE__), &pBuffer);
    if (alloc != NDIS_STATUS_SUCCESS || pBuffer == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_TX, "%s - allocate memory failed\n", __func__);
        return alloc != NDIS_STATUS_SUCCESS ? alloc : NDIS_STATUS_RESOURCES;
    }
    UCHAR bar[BAR_FRAME_LENGTH];
    BlockAckReqFrameInit(pAd, pPort, bar, pPeerAddr);
    KxPutLe16(bar + 16, static_cast<USHORT>(kBarCompressed | (static_cast<USHORT>(Tid & 0xF) << 12)));
    // Starting sequence: the number the next frame of the TID to the peer carries, so that the recipient's
    // window starts where the originator's frames are.
    const PMAC_TAB_ENTRY pPeer = MacTableLookup(pAd, pPort, pPeerAddr);
    const USHORT ssn = pPeer != nullptr ? static_cast<USHORT>(pPeer->TxSeq[Tid & (NUM_OF_TID - 1)] & 0xFFF) : 0;
    KxPutLe16(bar + 18, static_cast<USHORT>(ssn << 4));
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_TX, "%s ----->TID = %d\n", __func__, Tid);
    ULONG frameLen = 0;
    PUCHAR pOut = static_cast<PUCHAR>(pBuffer);
    MlmeBuildOutgoingFrame(pOut, &frameLen, BAR_FRAME_LENGTH, bar, MLME_END_OF_ARGS);
    const NDIS_STATUS status = NdisCommonMiniportMMRequest(pAd, pOut, frameLen, 0);
    MlmeFreeMemory(pAd, pBuffer);  // the management ring keeps a copy of its own
    if (status == NDIS_STATUS_FAILURE) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_TX, "%s ----->Resend BAR\n", __func__);
        KXEnqueueInternalCmd(pAd, pPort, KX_CMD_DEQUEUE_MLME, nullptr, 0);
    }
    return status;
}

void XmitSendPsPollFrame(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr || pAd->pHifCfg == nullptr) return;
    PTX_CONTEXT pCtx = pAd->pHifCfg->pPsPollContext;
    if (pCtx == nullptr || pCtx->TransferBuffer == nullptr) return;
    if (!ClaimContext(pAd, pCtx)) return;

    PSPOLL_FRAME& f = pPort->PsPollFrame;
    PlatformZeroMemory(&f, sizeof(f));
    f.FC = kFcPsPoll;
    f.Aid = static_cast<USHORT>((pPort->MlmeAux.Aid & 0x3FFF) | kAidFieldBits);
    PlatformMoveMemory(f.Bssid, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
    PlatformMoveMemory(f.Ta, pPort->CurrentAddress, MAC_ADDR_LEN);

    PUCHAR buf = pCtx->TransferBuffer;
    PlatformZeroMemory(buf, kClearedBytes);
    const ULONG used = TXD_LONG_SIZE + kPsPollLength;
    WriteCtrlTxd(buf, CTRL_TXD{used, kPsPollLength / 2, true, false, 0, kRateCodeCck1});
    PlatformMoveMemory(buf + TXD_LONG_SIZE, &f, kPsPollLength);
    pCtx->BulkOutSize = TransferLength(used);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_TX, "PS-Poll Frame total length = %d, pPort->PsPollFrame.Aid = %d\n",
             pCtx->BulkOutSize, f.Aid);
    LeavePM4(pAd);
    SendContext(pAd, pCtx, MLME_CMD_PKT_PS_POLL);
}

void XmitSendNullFrame(PADAPTER pAd, PPORT pPort, UCHAR TxRate, BOOLEAN bQosNull) {
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_TX, "%s:%d Error. pPort is NULL\n", __func__, __LINE__);
        return;
    }
    if (pAd == nullptr || pAd->pHifCfg == nullptr) return;
    const ULONG secured = NullFrameKeyState(pAd, pPort);
    if (P2pKeepsPortSilent(pAd, pPort)) return;
    if (KX_TEST_FLAGS(pAd, kAdapterStopFlags)) return;
    if (KeysBeingNegotiated(pPort, secured)) return;
    PTX_CONTEXT pCtx = pAd->pHifCfg->pNullContext;
    if (pCtx == nullptr || pCtx->TransferBuffer == nullptr) return;
    if (!ClaimContext(pAd, pCtx)) return;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_TX, "%s - send NULL Frame start\n", __func__);

    BuildNullFrame(pAd, pPort, bQosNull, true, TxRate, pPort->PortCfg.Bssid, pPort->CurrentAddress,
                   MacTableLookup(pAd, pPort, pPort->PortCfg.Bssid));
    const ULONG frameLen = bQosNull ? kQosNullLength : kNullLength;
    PUCHAR buf = pCtx->TransferBuffer;
    PlatformZeroMemory(buf, kClearedBytes);
    const ULONG used = TXD_LONG_SIZE + frameLen;
    const UCHAR pid = pAd->StaCfg.Psm == PWR_SAVE ? kPidPm4Null : 0;
    WriteCtrlTxd(buf, CTRL_TXD{used, kNullLength / 2, false, true, pid, kRateCodeOfdm6});
    PlatformMoveMemory(buf + TXD_LONG_SIZE, &pPort->NullFrame, kNullLength);  // a QoS control of zero follows
    pCtx->BulkOutSize = TransferLength(used);

    LeavePM4(pAd);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_TX, "%s - send NULL Frame @%d Mbps...\n", __func__, RateMbps(TxRate));
    SendContext(pAd, pCtx, MLME_CMD_PKT_NULL_FRAME);
}

void XmitSendNullFrameForDirect(PADAPTER pAd, PPORT pPort, ULONG PhyCfg, BOOLEAN bQosNull, const UCHAR* pPeerAddr) {
    if (pAd == nullptr || pPort == nullptr || pPeerAddr == nullptr || pAd->pHifCfg == nullptr) return;
    if (KX_TEST_FLAGS(pAd, kAdapterStopFlags)) return;
    if (KeysBeingNegotiated(pPort, pAd->StaCfg.PortSecured)) return;
    ULONG phy = PhyCfg;
    if (READ_PHY_CFG_MODE(pAd, &phy) != MODE_CCK) phy = pPort->CommonCfg.MgmtPhyCfg;
    // The frame goes under the peer's own entry: the chip takes a data frame only under the entry of its
    // Address 1.
    const PMAC_TAB_ENTRY pPeer = MacTableLookup(pAd, pPort, pPeerAddr);
    if (pPeer == nullptr) return;
    PTX_CONTEXT pCtx = pAd->pHifCfg->pNullContext;
    if (pCtx == nullptr || pCtx->TransferBuffer == nullptr) return;
    if (!ClaimContext(pAd, pCtx)) return;

    // Legacy rate index of the chosen word for the duration: CCK MCS m is index m, OFDM MCS m is 4 + m.
    const UCHAR mode = static_cast<UCHAR>(READ_PHY_CFG_MODE(pAd, &phy));
    const UCHAR mcs = static_cast<UCHAR>(READ_PHY_CFG_MCS(pAd, &phy));
    const UCHAR rateIdx = static_cast<UCHAR>(mode == MODE_CCK ? mcs : 4 + mcs);
    BuildNullFrame(pAd, pPort, bQosNull, false, rateIdx, pPeerAddr, pAd->CurrentAddress, pPeer);

    // The chip's long descriptor, as for the null frame to the access point, at the chosen rate.
    const ULONG frameLen = bQosNull ? kQosNullLength : kNullLength;
    PUCHAR buf = pCtx->TransferBuffer;
    PlatformZeroMemory(buf, kClearedBytes);
    const ULONG used = TXD_LONG_SIZE + frameLen;
    const ULONG rateCode = tx_rate_to_tmi_rate(mode, mcs, 1, 0, 1);
    WriteCtrlTxd(buf, CTRL_TXD{used, kNullLength / 2, false, true, 0, rateCode, static_cast<UCHAR>(pPeer->wcid)});
    PlatformMoveMemory(buf + TXD_LONG_SIZE, &pPort->NullFrame, kNullLength);  // a QoS control of zero follows
    pCtx->BulkOutSize = TransferLength(used);

    const UCHAR mbps = RateMbps(rateIdx);
    if (bQosNull) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_TX, "XmitSendNullFrameForDirect - send QoS NULL Frame @%d Mbps...\n",
                 mbps);
    } else {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_TX, "XmitSendNullFrameForDirect - send NULL Frame @%d Mbps...\n", mbps);
    }
    LeavePM4(pAd);
    SendContext(pAd, pCtx, MLME_CMD_PKT_NULL_FRAME);
}

void ZPMPResumeMsduTransmission(PADAPTER pAd) {
    if (pAd == nullptr) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_TX, "SCAN done, resume MSDU transmission ...\n");
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
    PPORT pPort = pAd->PortList[0];
    if (pPort != nullptr && pPort->CarrierDetect != 0 && pPort->SoftAP.bAPStart) {
        AsicSetCarrierDetectAction(pAd, pPort->bCarrierDetected ? 1 : 2, kCarrierDetectPeriodMs);
    }
    P2pScanDone(pAd, pPort);
    if (!KX_TEST_FLAGS(pAd,
                       fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_RADIO_OFF) &&
        pAd->pHifCfg != nullptr) {
        NdisSetEvent(&pAd->pHifCfg->hDequeueDataThread.WakeEvent);
    }
    NdisCommonUsbKickBulkOut(pAd);
}
