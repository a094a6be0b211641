// The transmit rings' room test, the reader's walk and the data dequeue (both builds).
#include "driver/usb/tx_ring.h"

#include "driver/datapath/tx_unit.h"
#include "driver/frame/port.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/ap.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace.h"

namespace {

// At most this many units per dequeue run, so that one queue cannot hold the dequeue thread.
constexpr ULONG kDequeueLimit = 64;

// The flags that stop the dequeue while no Wi-Fi Direct group runs, and while one does.
constexpr ULONG kRefuseNoGroup =
    fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS | fZPMP_ADAPTER_HALT_IN_PROGRESS;
constexpr ULONG kRefuseGroup = fZPMP_ADAPTER_RADIO_OFF | fZPMP_ADAPTER_RESET_IN_PROGRESS |
                               fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_NIC_NOT_EXIST;

constexpr ULONG P2P_SUB_STATE_NO_DEQUEUE = 35;
constexpr UCHAR P2P_NO_INDEX = 32;  // an index byte of 32 or more names no table entry

// The port keeps silent for a Wi-Fi Direct absence, or is inside an absence period of its notice or in the
// last milliseconds before one (from the pre-absence timer on).
bool P2pAbsent(const PORT* pPort) {
    return pPort->bKeepSlient == 1 || pPort->bKeepSlientAbsence == 1 ||
           ((pPort->P2PCfg.GONoAScheduleValid == 1 || pPort->P2PCfg.bOneTimeNoAAnnounced == 1) &&
            (pPort->P2PCfg.bInAbsence == 1 || pPort->P2PCfg.bPreAbsence == 1));
}

bool DequeueRefused(PADAPTER pAd, UCHAR QueIdx) {
    PPORT pPort = pAd->PortList[0];
    const ULONG state = pPort != nullptr ? pPort->P2PCfg.P2PConnectState : 0;
    bool refused;
    // An owner serving a device that joins its group keeps the group's rules: the joining device's handshake
    // and the clients' data leave between the channels of a scan, and wait only inside an absence.
    if (state < P2P_I_AM_CLIENT_OP && !P2pGoServesJoiningDevice(state)) {
        refused = KX_TEST_FLAGS(pAd, kRefuseNoGroup) || (pPort != nullptr && P2pAbsent(pPort));
    } else {
        // In a Wi-Fi Direct group a scan does not hold data back; a radio tuned away from the group's
        // channel without a peer index does.
        refused = KX_TEST_FLAGS(pAd, kRefuseGroup) || P2pAbsent(pPort) ||
                  pPort->P2PCfg.P2PSubState == P2P_SUB_STATE_NO_DEQUEUE ||
                  (pPort->P2PCfg.P2pIndex >= P2P_NO_INDEX && pAd->HwCfg.LatchRfRegs.Channel != pPort->Channel);
    }
    if (refused) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_TX,
                 "--NdisCommonUsbDeQueuePacket %d reset-in-progress pAd->flags = %x!!--\n", QueIdx, pAd->Flags);
    }
    return refused;
}

// Units one run may move: 64, or while opportunistic power save is on as many as the CT window allows (one
// per 10 TU), never none, so that the queue is not stalled by a short window.
ULONG DequeueLimit(PADAPTER pAd) {
    PPORT pPort = pAd->PortList[0];
    if (pPort == nullptr || !pPort->P2PCfg.bOppPsEnable) return kDequeueLimit;
    const ULONG n = (pPort->P2PCfg.CTWindows & 0x7F) / 10;
    return n != 0 ? n : 1;
}

}  // namespace

void NdisCommonUsbAllocateBulkOutLocks(PADAPTER pAd) {
    if (pAd->pHifCfg == nullptr) return;
    BULK_OUT_STATE* pState = &pAd->pHifCfg->BulkOut;
    NdisAllocateSpinLock(&pState->MlmePendingLock);
    NdisAllocateSpinLock(&pState->PrioRingLock);
    NdisInitializeEvent(&pState->LoadFWEvent);
    NdisAllocateSpinLock(&pAd->pHifCfg->MgmtRingLock);
    NdisAllocateSpinLock(&pAd->pHifCfg->DeMGMTQueueLock);
    if (pAd->pP2pCtrll != nullptr) NdisAllocateSpinLock(&pAd->pP2pCtrll->TxSwNoAMgmtQueue.Lock);
}

void NdisCommonUsbWakeBulkOutThread(PADAPTER pAd, UCHAR Pipe) {
    if (pAd->pHifCfg == nullptr || Pipe >= NUM_OF_TX_CONTEXT) return;
    NdisSetEvent(&pAd->pHifCfg->hBulkOutDataThread[Pipe].WakeEvent);
}

namespace {

// The dequeue's answer to a data-ring test: no room wakes the pipe's bulk-out thread.
NTSTATUS DataRingRoomStatus(PADAPTER pAd, UCHAR Pipe, TX_RING_ROOM Room, ULONG W, ULONG E, ULONG N) {
    if (Room != TX_RING_ROOM::NoRoomWake) return STATUS_SUCCESS;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_TX, "s3 --> PipeID = %d, Cur = %d, Next = %d,Enext =%d ,Status =%x\n", Pipe,
             W, N, E, static_cast<unsigned>(STATUS_UNSUCCESSFUL));
    NdisCommonUsbWakeBulkOutThread(pAd, Pipe);
    return STATUS_UNSUCCESSFUL;
}

}  // namespace

NTSTATUS NdisCommonUsbFreeDescriptorRequest(PADAPTER pAd, UCHAR Kind, UCHAR PipeIndex, ULONG Count) {
    HIF_CFG* pHif = pAd->pHifCfg;
    if (pHif == nullptr) return STATUS_UNSUCCESSFUL;
    if (Kind == TX_ROOM_KIND_DATA_RING) {
        if (PipeIndex >= NUM_OF_TX_CONTEXT || pAd->pTxCfg == nullptr) return STATUS_UNSUCCESSFUL;
        ULONG w = 0, e = 0, n = 0;
        NdisAcquireSpinLock(&pAd->pTxCfg->TxRingLock[PipeIndex]);
        const TX_RING_ROOM room = NdisCommonUsbDataRingRoomLocked(pAd, PipeIndex, &w, &e, &n);
        NdisReleaseSpinLock(&pAd->pTxCfg->TxRingLock[PipeIndex]);
        return DataRingRoomStatus(pAd, PipeIndex, room, w, e, n);
    }
    if (Kind == TX_ROOM_KIND_MGMT_CONTEXTS) {
        ULONG index = pHif->NextMLMEIndex % PRIO_RING_SIZE;
        ULONG found = 0;
        for (ULONG tried = 0; tried < PRIO_RING_SIZE && found < Count; ++tried) {
            if (pHif->MLMEContext[index].InUse) break;
            ++found;
            index = (index + 1) % PRIO_RING_SIZE;
        }
        return found >= Count ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    }
    return STATUS_UNSUCCESSFUL;
}

void NdisCommonUsbDeQueuePacket(PADAPTER pAd, UCHAR QueIdx) {
    TX_CFG* pTx = pAd->pTxCfg;
    if (pTx == nullptr || pAd->pHifCfg == nullptr || QueIdx >= NUM_OF_TX_SW_QUEUE) return;
    if (DequeueRefused(pAd, QueIdx)) return;
    // The room test of the data ring (as NdisCommonUsbFreeDescriptorRequest makes it), with what it found
    // kept for the run's first unit.
    static_assert(NUM_OF_TX_SW_QUEUE <= NUM_OF_TX_CONTEXT, "every software queue has its pipe's ring");
    HT_TX_CONTEXT* pCtx = &pAd->pHifCfg->TxContext[QueIdx];
    ULONG startWrite = 0, startENext = 0, startNext = 0;
    NdisAcquireSpinLock(&pTx->TxRingLock[QueIdx]);
    const TX_RING_ROOM startRoom = NdisCommonUsbDataRingRoomLocked(pAd, QueIdx, &startWrite, &startENext, &startNext);
    NdisReleaseSpinLock(&pTx->TxRingLock[QueIdx]);
    if (DataRingRoomStatus(pAd, QueIdx, startRoom, startWrite, startENext, startNext) != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_TX, "--NdisCommonUsbDeQueuePacket %d queue full !!  early return\n",
                 QueIdx);
        return;
    }

    NdisAcquireSpinLock(&pTx->DeQueueRunningLock[QueIdx]);
    if (pTx->DeQueueRunning[QueIdx]) {
        NdisReleaseSpinLock(&pTx->DeQueueRunningLock[QueIdx]);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_TX, "--NdisCommonUsbDeQueuePacket(DeQueueRunning[%d]), RETURN\n",
                 QueIdx);
        return;
    }
    pTx->DeQueueRunning[QueIdx] = 1;
    NdisReleaseSpinLock(&pTx->DeQueueRunningLock[QueIdx]);

    TX_SW_QUEUE* pQueue = &pTx->TxSwQueue[QueIdx];
    // The run's units leave the queue together, under one acquisition of its lock (the ring writer counts
    // those not handed on yet as queued); what the run does not hand on goes back to the queue's head in
    // its order. The units it writes are completed together when it ends.
    TX_SW_QUEUE run{};
    const ULONG limit = DequeueLimit(pAd);
    XMIT_DEQUEUE_RUN state{};
    NdisAcquireSpinLock(&pTx->TxSwQueueLock[QueIdx]);
    XmitQueueMoveHead(pQueue, limit, &run);
    state.DrainEpoch = pTx->DrainEpoch;
    NdisReleaseSpinLock(&pTx->TxSwQueueLock[QueIdx]);
    // The room found at the start still holds for the first unit when no frame was written into the ring
    // since (only a writer moves the write position and takes room; the bulk-out side only frees it), so
    // the first unit is not tested under the ring lock once more: the start found room (the run would have
    // ended there otherwise).
    bool bStartRoomHolds = pCtx->CurWritePosition == startWrite;
    PXCU pBackToTail = nullptr;
    bool bDrained = false;
    while (PXCU pXcu = XmitQueueRemoveHead(&run)) {
        pTx->DeQueueRunLeft[QueIdx] = run.Number;
        if (state.DrainEpoch != pTx->DrainEpoch) {
            // The queues were drained while this run held its units: they go back as the drain's did.
            XmitQueueInsertHead(&run, pXcu);
            bDrained = true;
            break;
        }
        // The ring's room: as the writer found it after the run's last frame, else tested here.
        NTSTATUS room;
        if (bStartRoomHolds) {
            bStartRoomHolds = false;
            room = STATUS_SUCCESS;
        } else if (state.bNextRoomKnown) {
            state.bNextRoomKnown = 0;
            room = DataRingRoomStatus(pAd, QueIdx, static_cast<TX_RING_ROOM>(state.NextRoom), state.RoomWrite,
                                      state.RoomENext, state.RoomNext);
        } else {
            room = NdisCommonUsbFreeDescriptorRequest(pAd, TX_ROOM_KIND_DATA_RING, QueIdx, pXcu->FragCount);
        }
        if (room != STATUS_SUCCESS) {
            XmitQueueInsertHead(&run, pXcu);
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_TX, "--NdisCommonUsbDeQueuePacket %d queue full !!\n", QueIdx);
            break;
        }
        pXcu->BulkOutPipeId = QueIdx;
        pXcu->pRun = &state;

        NDIS_STATUS status;
        if (pXcu->bApFrame == 1) {
            status = ApDataHardTransmit(pAd, pXcu);
        } else if (pXcu->bApFrame == 0) {
            status = XmitHardTransmit(pAd, pXcu);
        } else {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_TX, "%s ==> Unknown OpMode [%d]\n", __func__, pXcu->bApFrame);
            status = STATUS_UNSUCCESSFUL;
        }
        if (status == NDIS_STATUS_SUCCESS) continue;

        // A unit not written leaves without the batch; one completed as failed comes after those written
        // before it.
        pXcu->pRun = nullptr;
        if (status == STATUS_UNSUCCESSFUL) {
            XmitCompleteWrittenUnits(pAd, &state);
            PlatformCompleteTxPacket(pAd, pXcu, STATUS_UNSUCCESSFUL);
            break;
        }
        if (status == NDIS_STATUS_RESOURCES) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_TX, "RESOURSE NOT ENOUGH, PipeId = %d, NetBuffer = %p\n", QueIdx,
                     pXcu->pNetBuffer);
            NdisCommonUsbWakeBulkOutThread(pAd, QueIdx);
            XmitQueueInsertHead(&run, pXcu);
            break;
        }
        if (status == NDIS_STATUS_REQUEST_ABORTED) {
            XmitQueueInsertHead(&run, pXcu);
            bDrained = true;
            break;
        }
        if (status == NDIS_STATUS_ADAPTER_NOT_READY) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_TX, "NDIS_STATUS_ADAPTER_NOT_READY\n");
            pBackToTail = pXcu;
            break;
        }
        // A frame its path cannot carry: the unit is completed as failed.
        if (status == NDIS_STATUS_NOT_ACCEPTED || status == NDIS_STATUS_NOT_COPIED ||
            status == NDIS_STATUS_NOT_SUPPORTED) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_TX, "NDIS_STATUS_NOT_COPIED\n");
            XmitCompleteWrittenUnits(pAd, &state);
            PlatformCompleteTxPacket(pAd, pXcu, STATUS_UNSUCCESSFUL);
        }
    }
    pTx->DeQueueRunLeft[QueIdx] = 0;
    if (bDrained) {
        XmitCompleteWrittenUnits(pAd, &state);
        XmitCompleteDrainedUnits(pAd, &run);
    }
    // What the run did not hand on: back to the head of the queue, ahead of what came meanwhile; a unit
    // held for a key installation behind everything.
    if (run.Head != nullptr || pBackToTail != nullptr) {
        NdisAcquireSpinLock(&pTx->TxSwQueueLock[QueIdx]);
        XmitQueueJoinHead(pQueue, &run);
        if (pBackToTail != nullptr) XmitQueueInsertTail(pQueue, pBackToTail);
        NdisReleaseSpinLock(&pTx->TxSwQueueLock[QueIdx]);
    }
    XmitCompleteWrittenUnits(pAd, &state);
    NdisAcquireSpinLock(&pTx->DeQueueRunningLock[QueIdx]);
    pTx->DeQueueRunning[QueIdx] = 0;
    NdisReleaseSpinLock(&pTx->DeQueueRunningLock[QueIdx]);
}
