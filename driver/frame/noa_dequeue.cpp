// The absence-period dequeue. Its list lock is held for the whole run except while a frame is with the
// management transmit, which may put a slot back on the same list (an absence that starts again).
// Callers: the Wi-Fi Direct timers and command paths, up to DISPATCH_LEVEL.
#include "driver/frame/noa_dequeue.h"

#include "driver/frame/ndis_common.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/mgmt_ring.h"
#include "driver/usb/tx_ring.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kP2pClientOp = 29;  // P2P_I_AM_CLIENT_OP: a Wi-Fi Direct client or group owner in operation
constexpr ULONG kP2pSubStateBlocked = 35;
constexpr ULONG kMaxFramesPerRun = 64;
constexpr ULONG kStopFlags = fZPMP_ADAPTER_RADIO_OFF | fZPMP_ADAPTER_RESET_IN_PROGRESS |
                             fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_NIC_NOT_EXIST;

bool Silent(PPORT p) { return p->bKeepSlient == 1 || p->bKeepSlientAbsence == 1; }

bool Refused(PADAPTER pAd, PPORT p0) {
    if (p0->P2PCfg.P2PConnectState >= kP2pClientOp || P2pGoServesJoiningDevice(p0->P2PCfg.P2PConnectState)) {
        return p0->Channel != p0->P2PCfg.GroupOpChannel || KX_TEST_FLAGS(pAd, kStopFlags) || Silent(p0) ||
               p0->P2PCfg.P2PSubState == kP2pSubStateBlocked ||
               ((p0->P2PCfg.GONoAScheduleValid == 1 || p0->P2PCfg.bOneTimeNoAAnnounced == 1) &&
                p0->P2PCfg.bInAbsence == 1);
    }
    return KX_TEST_FLAGS(pAd, kStopFlags | fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
}

}  // namespace

NDIS_STATUS KXDeQueueNoAMgmtPacket(PADAPTER pAd) {
    if (pAd == nullptr || pAd->pP2pCtrll == nullptr || pAd->PortList[0] == nullptr) return STATUS_UNSUCCESSFUL;
    PPORT p0 = pAd->PortList[0];
    if (Refused(pAd, p0)) return STATUS_UNSUCCESSFUL;

    MGMT_TX_HOLD_QUEUE* q = &pAd->pP2pCtrll->TxSwNoAMgmtQueue;
    NDIS_STATUS status = STATUS_UNSUCCESSFUL;
    NdisAcquireSpinLock(&q->Lock);
    const ULONG limit = p0->P2PCfg.bOppPsEnable ? (p0->P2PCfg.CTWindows & 0x7F) / 10 : kMaxFramesPerRun;
    ULONG sent = 0;
    while (q->Head != nullptr && sent < limit) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "KXDeQueueNoAMgmtPacket = %d\n", q->Number);
        if (Silent(p0)) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "bKeepSlient becomes %d. Stop dequeue Management frame.\n",
                     p0->bKeepSlient);
            status = STATUS_UNSUCCESSFUL;
            break;
        }
        if (NdisCommonFreeDescriptorRequest(pAd, TX_ROOM_KIND_MGMT_CONTEXTS, 0, 1) != STATUS_SUCCESS) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "%s(%d): not enough space in PrioRing\n", __func__, __LINE__);
            status = STATUS_UNSUCCESSFUL;
            break;
        }
        MGMT_RING_SLOT* pSlot = q->Head;
        q->Head = pSlot->pNext;
        if (q->Head == nullptr) q->Tail = nullptr;
        pSlot->pNext = nullptr;
        --q->Number;
        if (pSlot->pBuffer == nullptr) continue;
        NdisReleaseSpinLock(&q->Lock);
        status = NdisCommonMlmeHardTransmit(pAd, pSlot, 0);
        if (status == STATUS_MGMT_TX_BUSY) {
            // A passing refusal: the frame goes back to the head of the list for the next presence event.
            NdisAcquireSpinLock(&q->Lock);
            pSlot->pNext = q->Head;
            q->Head = pSlot;
            if (q->Tail == nullptr) q->Tail = pSlot;
            ++q->Number;
            status = STATUS_UNSUCCESSFUL;
            break;
        }
        if (status == STATUS_MGMT_TX_HELD) {  // its port keeps silent again: the slot is back on the list
            status = STATUS_UNSUCCESSFUL;
            NdisAcquireSpinLock(&q->Lock);
            break;
        }
        PUCHAR pFrame = pSlot->pBuffer;
        NdisAcquireSpinLock(&pAd->pHifCfg->MgmtRingLock);
        pSlot->pBuffer = nullptr;
        pSlot->Length = 0;
        pSlot->Valid = 0;
        NdisReleaseSpinLock(&pAd->pHifCfg->MgmtRingLock);
        PlatformFreeMemory(pFrame, MGMT_FRAME_BUFFER_SIZE);
        ++sent;
        if (status != STATUS_SUCCESS) status = STATUS_UNSUCCESSFUL;
        NdisAcquireSpinLock(&q->Lock);
    }
    NdisReleaseSpinLock(&q->Lock);
    return status;
}

void MlmeSetScanInProgress(PADAPTER pAd) {
    if (pAd == nullptr) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "SCANNING, suspend MSDU transmission ...\n");
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "SCANNING, KX_SET_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS)\n");
    // The seconds on the channel count again from the scan's end: beacons the scan missed are no loss.
    pAd->ChannelStaySeconds = 0;
}
