// The station send: priority and queue of a filled transmit unit, the EAPOL-Start hold of a WEP 802.1X
// connection set-up, the append to one of the six software queues, and the null frame to the access point
// after a transfer recovery. The hold lock is never held together with a queue lock.
#include "driver/chip/udma_recovery.h"
#include "driver/datapath/datapath.h"
#include "driver/datapath/xmit.h"
#include "driver/datapath/xmit_rate.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/linkext/linkext.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/usb_common.h"
#include "platform/trace/trace.h"

namespace {

constexpr UCHAR kQueueBestEffort = 1;
constexpr UCHAR kQueueVoice = 3;
constexpr UCHAR kQueueP2p = 4;
constexpr UCHAR kPriorityVoice = 7;
constexpr UCHAR kMinPipesForWmm = 5;
constexpr ULONG kP2pConnectOperating = 29;  // P2P_I_AM_CLIENT_OP and above: the port runs in a group
constexpr USHORT kRoleP2pGo = 2;
constexpr ULONG kBssTypeInfrastructure = 1;
constexpr UCHAR kEapolStart = 1;
constexpr ULONG kCipherWep40 = 1;
constexpr ULONG kCipherWep104 = 5;
constexpr ULONG kCipherWep = 0x101;
constexpr UCHAR kAcQueues = 4;

// WMM in use on the port, or a direct link up beside the infrastructure link.
bool QosInUse(PADAPTER pAd, PPORT pPort) {
    if ((pPort->OpStatusFlags & fOP_STATUS_WMM_INUSED) != 0) return true;
    return pPort->DLSCapable != 0 && pPort->DirectMode == 1 && (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0 &&
           TdlsAnyLinkUp(pAd);
}

// Wi-Fi Direct video boost: every frame of an operating group port whose owner does WMM goes as voice.
bool VideoBoost(PPORT pPort) {
    if (pPort->P2PVideoBoost == 0 || pPort->PortType < PORT_TYPE_P2P_DEVICE ||
        pPort->P2PCfg.P2PConnectState < kP2pConnectOperating)
        return false;
    PMAC_TAB_ENTRY pGo = MacTabFindEntryByRole(pPort, kRoleP2pGo);
    return pGo != nullptr && (pGo->ClientStatusFlags & fCLIENT_STATUS_WMM_CAPABLE) != 0;
}

// The port sets up a WEP connection with 802.1X: EAPOL is exempt from the unencrypted-frame exclusion.
bool EapolStartHoldApplies(PADAPTER pAd, PPORT pPort) {
    if (pAd->StaCfg.BssType != kBssTypeInfrastructure || !pPort->ExcludeUnencrypted) return false;
    if (pPort->PrivacyExemptionEntries == nullptr || pPort->PrivacyExemptionCount == 0) return false;
    const auto* pType = reinterpret_cast<const UCHAR*>(&pPort->PrivacyExemptionEntries[0].usEtherType);
    if (pType[0] != 0x88 || pType[1] != 0x8E) return false;  // network byte order
    const ULONG cipher = pPort->PortCfg.WepStatus;
    return cipher == kCipherWep40 || cipher == kCipherWep104 || cipher == kCipherWep;
}

[[gnu::always_inline]] inline void AppendToQueue(PADAPTER pAd, ULONG QueIdx, PXCU pXcu) {
    TX_CFG* pTx = pAd->pTxCfg;
    NDIS_SPIN_LOCK* pLock = &pTx->TxSwQueueLock[QueIdx];
    NdisAcquireSpinLock(pLock);
    XmitQueueInsertTail(&pTx->TxSwQueue[QueIdx], pXcu);
    NdisReleaseSpinLock(pLock);
    InterlockedIncrement(&pTx->TxQueuedCnt);
}

void WakeDequeue(PADAPTER pAd) {
    if (pAd->pHifCfg != nullptr) NdisSetEvent(&pAd->pHifCfg->hDequeueDataThread.WakeEvent);
}

// Holds the unit when it is the first EAPOL-Start while the hold is on; TRUE when it was held (it is then on
// no queue and not counted).
[[gnu::noinline]] bool HoldEapolStart(PADAPTER pAd, PXCU pXcu, UCHAR QueIdx) {
    TX_CFG* pTx = pAd->pTxCfg;
    UCHAR type = 0;
    const bool eapolStart = XmitCheckEAPFrame(pAd, pXcu, &type) && type == kEapolStart;
    NdisAcquireSpinLock(&pTx->HoldEapolStartLock);
    const bool hold = pTx->bHoldEapolStart == 1 && eapolStart && pTx->HeldFrameLength == 0;
    if (hold) {
        pTx->HeldFrameLength = pXcu->FrameLength != 0 ? pXcu->FrameLength : 1;
        pTx->pHeldXcu = pXcu;
        pTx->HeldQueIdx = QueIdx;
    }
    NdisReleaseSpinLock(&pTx->HoldEapolStartLock);
    if (hold) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_TX, "XmitStaSendPacket: EAPOL-Start held (unit %u)\n",
                 pXcu->SlotIndex);
    }
    return hold;
}

// The hold and its lock exist with the transmit units.
bool HoldReady(PADAPTER pAd) { return pAd != nullptr && pAd->pTxCfg != nullptr && pAd->pTxCfg->pXcuPool != nullptr; }

// A unit that never reached a software queue is completed: it is counted as queued first, so that the
// completion's count of queued frames stays balanced.
void CompleteUnqueued(PADAPTER pAd, PXCU pXcu, NDIS_STATUS Status) {
    InterlockedIncrement(&pAd->pTxCfg->TxQueuedCnt);
    PlatformCompleteTxPacket(pAd, pXcu, Status);
}

// Takes the held frame off the hold and clears the hold; nullptr when none was held.
PXCU TakeHeld(PADAPTER pAd, UCHAR* pQueIdx) {
    TX_CFG* pTx = pAd->pTxCfg;
    NdisAcquireSpinLock(&pTx->HoldEapolStartLock);
    pTx->bHoldEapolStart = 0;
    PXCU pXcu = pTx->HeldFrameLength != 0 ? pTx->pHeldXcu : nullptr;
    pTx->HeldFrameLength = 0;
    pTx->pHeldXcu = nullptr;
    if (pQueIdx != nullptr) *pQueIdx = pTx->HeldQueIdx;
    NdisReleaseSpinLock(&pTx->HoldEapolStartLock);
    return pXcu;
}

}  // namespace

NDIS_STATUS XmitStaSendPacket(PADAPTER pAd, ULONG PortNumber, PXCU pXcu, UCHAR Flag) {
    (void)Flag;
    PPORT pPort = pAd->PortList[PortNumber];
    UCHAR priority = 0;
    UCHAR queue = kQueueBestEffort;
    if (QosInUse(pAd, pPort) && NdisCommonGetNumberOfPipes(pAd) >= kMinPipesForWmm) {
        priority = pXcu->UserPriority;
        queue = pXcu->QueIdx < kAcQueues ? pXcu->QueIdx : kQueueBestEffort;
        if (VideoBoost(pPort)) {
            priority = kPriorityVoice;
            queue = kQueueVoice;
        }
    }
    if (pPort->PortType == PORT_TYPE_P2P_GO || pPort->PortType == PORT_TYPE_P2P_CLIENT) queue = kQueueP2p;
    pXcu->UserPriority = priority;
    pXcu->QueIdx = queue;
    pXcu->bApFrame = 0;
    pXcu->PortNumber = PortNumber;

    if (EapolStartHoldApplies(pAd, pPort) && HoldEapolStart(pAd, pXcu, queue)) [[unlikely]]
        return NDIS_STATUS_SUCCESS;
    AppendToQueue(pAd, queue, pXcu);
    if (queue < kAcQueues) InterlockedIncrement(reinterpret_cast<LONG*>(&pAd->TxQueuedPerAc[queue]));
    return NDIS_STATUS_SUCCESS;
}

void XmitSetEapolStartHold(PADAPTER pAd, BOOLEAN bHold) {
    if (!HoldReady(pAd)) return;
    TX_CFG* pTx = pAd->pTxCfg;
    NdisAcquireSpinLock(&pTx->HoldEapolStartLock);
    pTx->bHoldEapolStart = bHold ? 1 : 0;
    NdisReleaseSpinLock(&pTx->HoldEapolStartLock);
}

BOOLEAN XmitReleaseHeldEapolStart(PADAPTER pAd, UCHAR QueIdx) {
    if (!HoldReady(pAd)) return FALSE;
    UCHAR heldQueue = kQueueBestEffort;
    PXCU pXcu = TakeHeld(pAd, &heldQueue);
    if (pXcu == nullptr) return FALSE;
    UCHAR queue = QueIdx == XMIT_HELD_QUEUE ? heldQueue : QueIdx;
    if (queue >= NUM_OF_TX_SW_QUEUE) queue = kQueueBestEffort;
    AppendToQueue(pAd, queue, pXcu);
    WakeDequeue(pAd);
    return TRUE;
}

BOOLEAN XmitCompleteHeldEapolStart(PADAPTER pAd, NDIS_STATUS Status) {
    if (!HoldReady(pAd)) return FALSE;
    PXCU pXcu = TakeHeld(pAd, nullptr);
    if (pXcu == nullptr) return FALSE;
    CompleteUnqueued(pAd, pXcu, Status);
    return TRUE;
}

BOOLEAN XmitCheckEAPFrame(PADAPTER pAd, PXCU pXcu, UCHAR* pPacketType) {
    const PLATFORM_OS_OPS* pOs = PlatformOs();
    if (pOs == nullptr || pOs->pfnCheckEAPFrame == nullptr) return FALSE;
    return pOs->pfnCheckEAPFrame(pAd, pXcu, pPacketType);
}

BOOLEAN XmitSendMlmeCmdPkt(PADAPTER pAd, UCHAR Kind) { return NdisCommonUsbSendMlmeCmdPkt(pAd, Kind); }

NDIS_STATUS NdisCommonUsbSendNullToAp(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return STATUS_UNSUCCESSFUL;
    if (pAd->PSEWatchDogEn == 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_TX, "%s: transfer recovery is off\n", __func__);
        return STATUS_UNSUCCESSFUL;
    }
    UDMAResetAndRecoveryEntry(pAd);
    // Without a link to an access point there is nobody to send it to: a frame to a zero BSSID under an empty
    // client entry would only be refused by the chip.
    if ((pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) == 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_TX, "%s: no access point, no null frame\n", __func__);
        return NDIS_STATUS_SUCCESS;
    }
    // Null function, ToDS; Duration: SIFS and an acknowledgement at the control response rate of the port's
    // rate.
    UCHAR header[XCU_HEADER_SIZE] = {0x48, 0x01};
    const USHORT duration = XmitResponseDuration(pAd, pPort, pPort->CommonCfg.TxRate, XMIT_ACK_LENGTH);
    header[2] = static_cast<UCHAR>(duration & 0xFF);
    header[3] = static_cast<UCHAR>(duration >> 8);
    PlatformMoveMemory(&header[4], pPort->PortCfg.Bssid, MAC_ADDR_LEN);
    PlatformMoveMemory(&header[10], pPort->CurrentAddress, MAC_ADDR_LEN);
    PlatformMoveMemory(&header[16], pPort->PortCfg.Bssid, MAC_ADDR_LEN);
    PXCU pXcu = NdisCommonAllocateNetBufferList(pAd, pPort->PortNumber, header, sizeof(header));
    if (pXcu == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_TX, "%s: no frame holder for the null frame\n", __func__);
        return NDIS_STATUS_RESOURCES;
    }
    const NDIS_STATUS status = XmitSendPacket(pAd, pPort->PortNumber, pXcu);
    if (status != NDIS_STATUS_SUCCESS) CompleteUnqueued(pAd, pXcu, status);
    WakeDequeue(pAd);
    return status;
}
