// Bulk-in reads and their completions. Completion routines run at DISPATCH_LEVEL; posting runs from the
// threads at PASSIVE_LEVEL and from the completions. Each ring's index moves only under its lock; the
// pending counts change only by interlocked operations; a context belongs to one poster or one
// completion at a time because the ring hands contexts out in order and at most NumOfBulkInIRP (1 or 2)
// reads are in flight per pipe.
#include "driver/usb/bulk_in.h"

#include "driver/datapath/recv_fw.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/n6_rx_indicate.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/port.h"
#include "driver/softap/ap.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kNoResetFlags = fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_BULKIN_RESET |
                                fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_NIC_NOT_EXIST |
                                fZPMP_ADAPTER_POWER_DOWN | 0x00800000;
constexpr ULONG kAutoBlockAck = 1UL << 16;

LONG ReadsPerPipe(PADAPTER pAd) {
    const LONG n = pAd->pNicCfg != nullptr ? pAd->pNicCfg->NumOfBulkInIRP : 1;
    return n > 0 ? n : 1;
}

// Hands a completed frame-ring buffer to the receive path: the access point's own when the adapter is one.
void HandOverFrames(PADAPTER pAd, UCHAR Repost, ULONG Index) {
    if (pAd->OpMode == OPMODE_AP) {
        ApDataRxPacket(pAd, Repost, Index);
        return;
    }
    NdisCommonReceivePacket(pAd, Repost, Index);
}

// Sends a prepared read; on a refusal undoes the marks and the count.
void SendRead(PADAPTER pAd, PRX_CONTEXT pRx, LONG* pPending) {
    InterlockedIncrement(pPending);
    pRx->pPrivate->bReused = FALSE;
    if (WdfRequestSend(pRx->pPrivate->Request, pRx->pPrivate->IoTarget, nullptr)) {
        pAd->pHifCfg->BulkInReq++;
        return;
    }
    InterlockedDecrement(pPending);
    pRx->InUse = 0;
    pRx->IRPPending = 0;
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB, "Bulk-in read of context %u refused, status 0x%x\n", pRx->Index,
             static_cast<unsigned>(WdfRequestGetStatus(pRx->pPrivate->Request)));
}

// Returns the context's request for reuse.
void ReuseRequest(PRX_CONTEXT pRx) {
    WDF_REQUEST_REUSE_PARAMS params;
    WDF_REQUEST_REUSE_PARAMS_INIT(&params, WDF_REQUEST_REUSE_NO_FLAGS, STATUS_SUCCESS);
    WdfRequestReuse(pRx->pPrivate->Request, &params);
    pRx->pPrivate->bReused = TRUE;
}

ULONG BytesRead(PWDF_REQUEST_COMPLETION_PARAMS Params) {
    if (Params->Parameters.Usb.Completion != nullptr)
        return static_cast<ULONG>(Params->Parameters.Usb.Completion->Parameters.PipeRead.Length);
    return static_cast<ULONG>(Params->IoStatus.Information);
}

// A failed read: exactly one reset request until the command has run (the flag is tested and set under the
// adapter's state lock, and given back when no command record could be had).
void RequestBulkInReset(PADAPTER pAd, ULONG Pipe) {
    if (!pAd->InitProgress.bInitComplete) return;
    NdisAcquireSpinLock(&pAd->AdapterStateLock);
    const bool blocked = KX_TEST_FLAGS(pAd, kNoResetFlags);
    if (!blocked) KX_SET_FLAG(pAd, fZPMP_ADAPTER_BULKIN_RESET);
    NdisReleaseSpinLock(&pAd->AdapterStateLock);
    if (blocked) return;
    const UCHAR payload[4] = {static_cast<UCHAR>(Pipe), 0, 0, 0};
    if (KXEnqueueInternalCmd(pAd, pAd->PortList[0], KX_CMD_USB_RESET_BULK_IN, payload, sizeof(payload)) !=
        NDIS_STATUS_SUCCESS) {
        NdisAcquireSpinLock(&pAd->AdapterStateLock);
        KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_BULKIN_RESET);
        NdisReleaseSpinLock(&pAd->AdapterStateLock);
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB, "Bulk-in reset of pipe %u could not be queued\n", Pipe);
    }
}

// The ring came round to a context whose read is still with the device while every read posted after it
// completed: the device will never answer that one, and the ring cannot go on past it. The bulk-in reset
// takes it back (stopping the pipes cancels it) and posts fresh reads.
void ResetStuckRead(PADAPTER pAd, PRX_CONTEXT pRx, ULONG Pipe) {
    if (pRx->IRPPending != 1) return;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_USB, "Bulk-in context %u never completed; the pipes are reset\n",
             pRx->Index);
    RequestBulkInReset(pAd, Pipe);
}

// The completion kept its read counted in flight: traced and counted, so that a drain that never sees the
// count fall can be explained.
void NoteKeptPending(PADAPTER pAd, PRX_CONTEXT pRx, NTSTATUS Status) {
    pAd->pHifCfg->BulkInKeptPendingCount++;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_USB, "Bulk-in context %u completed with 0x%x; the read stays counted\n",
             pRx->Index, static_cast<unsigned>(Status));
}

// The common part of both completions. FALSE when there is nothing to hand over: the read kept its count
// (status STATUS_BULK_IN_KEEP_PENDING) or failed (counted, and a reset asked for). TRUE for a read with
// data: the context is marked readable and *pPending is the count of reads still in flight.
bool ReadEnded(PADAPTER pAd, PWDF_REQUEST_COMPLETION_PARAMS Params, PRX_CONTEXT pRx, LONG* pPendingCount, ULONG Pipe,
               LONG* pPending) {
    HIF_CFG* pHif = pAd->pHifCfg;
    const NTSTATUS status = Params->IoStatus.Status;
    if (status == STATUS_BULK_IN_KEEP_PENDING) {
        NoteKeptPending(pAd, pRx, status);
        return false;
    }
    *pPending = InterlockedDecrement(pPendingCount);
    pRx->Readable = 1;
    pRx->InUse = 0;
    pRx->IRPPending = 0;
    ReuseRequest(pRx);
    if (status == STATUS_SUCCESS) {
        pRx->ReadPosition = 0;
        pHif->BulkInComplete++;
        return true;
    }
    pHif->BulkInCompleteFail++;
    pRx->Readable = 0;
    DBGPRINT(status == STATUS_CANCELLED ? TRACE_LEVEL_VERBOSE : TRACE_LEVEL_WARNING, DBG_COMP_USB,
             "Bulk-in context %u failed, status 0x%x\n", pRx->Index, static_cast<unsigned>(status));
    RequestBulkInReset(pAd, Pipe);
    return false;
}

}  // namespace

NTSTATUS N6UsbInitRxDesc(PADAPTER pAd, PRX_CONTEXT pRx) {
    HIF_CFG* pHif = pAd->pHifCfg;
    const bool frames = pRx->Index < RX_RING_SIZE;
    ULONG length = pRx->BufferSize;
    if (pHif->BulkInMaxPacketSize == 64) {
        const ULONG limit = frames ? BULK_IN_FULL_SPEED_FRAME_READ : BULK_IN_FULL_SPEED_MAC_STATUS_READ;
        if (length > limit) length = limit;
    }
    if (length == 0 || pRx->TransferBuffer == nullptr || pRx->pPrivate->Request == nullptr ||
        pRx->pPrivate->Memory == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The read completed last on this context returned its request already.
    if (!pRx->pPrivate->bReused) ReuseRequest(pRx);
    if (!NT_SUCCESS(WdfMemoryAssignBuffer(pRx->pPrivate->Memory, pRx->TransferBuffer, length)) ||
        !NT_SUCCESS(WdfUsbTargetPipeFormatRequestForRead(pRx->pPrivate->Pipe, pRx->pPrivate->Request,
                                                         pRx->pPrivate->Memory, nullptr))) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    WdfRequestSetCompletionRoutine(pRx->pPrivate->Request, frames ? N6USBBulkRxComplete : N6USBBulkRxMacStatusComplete,
                                   pRx);
    return STATUS_SUCCESS;
}

void N6UsbBulkReceive(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    if (pHif == nullptr) return;
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_IDLE_RADIO_OFF)) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_USB, "%s: idle radio off\n", __func__);
        return;
    }
    if (pAd->bPSEResetStopRx) return;
    NdisAcquireSpinLock(&pHif->BulkInReadLock);
    pHif->NextRxBulkInIndex = static_cast<UCHAR>((pHif->NextRxBulkInIndex + 1) % RX_RING_SIZE);
    pHif->NextRxBulkInPosition = 0;
    const ULONG index = pHif->NextRxBulkInIndex;
    NdisReleaseSpinLock(&pHif->BulkInReadLock);

    PRX_CONTEXT pRx = &pHif->RxContext[index];
    if (pRx->InUse == 1) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_USB, "%s: context %u in use, ring full\n", __func__, index);
        ResetStuckRead(pAd, pRx, BULK_IN_PIPE_FRAMES);
        return;
    }
    if (pRx->Readable == 1) {
        // A completed buffer not yet handed over: hand it over now (that posts the next read).
        HandOverFrames(pAd, 1, index);
        return;
    }
    pRx->InUse = 1;
    pRx->IRPPending = 1;
    if (!NT_SUCCESS(N6UsbInitRxDesc(pAd, pRx))) return;
    SendRead(pAd, pRx, &pHif->PendingRx);
}

void N6UsbBulkReceiveMacStatus(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    if (pHif == nullptr) return;
    if (pAd->FwRadioOffMark) {
        NdisSetEvent(&pAd->WaitFWEvent);
        return;
    }
    if (pAd->bPSEResetStopRx) return;
    NdisAcquireSpinLock(&pHif->MacStatusLock);
    pHif->NextRxMacStatusIndex =
        static_cast<UCHAR>(((pHif->NextRxMacStatusIndex - RX_RING_SIZE + 1) % RX_RING_SIZE) + RX_RING_SIZE);
    const ULONG index = pHif->NextRxMacStatusIndex;
    NdisReleaseSpinLock(&pHif->MacStatusLock);

    PRX_CONTEXT pRx = &pHif->RxContext[index];
    if (pRx->InUse == 1) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_USB, "%s: context %u in use, ring full\n", __func__, index);
        ResetStuckRead(pAd, pRx, BULK_IN_PIPE_MAC_STATUS);
        return;
    }
    pRx->InUse = 1;
    pRx->IRPPending = 1;
    if (!NT_SUCCESS(N6UsbInitRxDesc(pAd, pRx))) return;
    SendRead(pAd, pRx, &pHif->PendingRxMacStatus);
}

// The read's end, the next read's set-up and its post are built into it (one body, no calls between them).
[[gnu::flatten]] void N6USBBulkRxComplete(WDFREQUEST Request, WDFIOTARGET Target, PWDF_REQUEST_COMPLETION_PARAMS Params,
                                          WDFCONTEXT Context) {
    (void)Request;  // the context's own request
    (void)Target;
    auto* pRx = static_cast<PRX_CONTEXT>(Context);
    PADAPTER pAd = pRx->pAd;
    HIF_CFG* pHif = pAd->pHifCfg;
    LONG pending = 0;
    if (!ReadEnded(pAd, Params, pRx, &pHif->PendingRx, BULK_IN_PIPE_FRAMES, &pending)) return;
    pRx->TransferBufferLength = BytesRead(Params);
    pHif->NextRxBulkInPosition = 0;
    // The next read goes out before this buffer is parsed.
    if (pending < ReadsPerPipe(pAd)) N6UsbBulkReceive(pAd);
    HandOverFrames(pAd, 0, pRx->Index);
    pRx->Readable = 0;
}

void N6USBBulkRxMacStatusComplete(WDFREQUEST Request, WDFIOTARGET Target, PWDF_REQUEST_COMPLETION_PARAMS Params,
                                  WDFCONTEXT Context) {
    (void)Request;  // the context's own request
    (void)Target;
    auto* pRx = static_cast<PRX_CONTEXT>(Context);
    PADAPTER pAd = pRx->pAd;
    pRx->TransferBufferLength = BytesRead(Params);
    LONG pending = 0;
    if (!ReadEnded(pAd, Params, pRx, &pAd->pHifCfg->PendingRxMacStatus, BULK_IN_PIPE_MAC_STATUS, &pending)) return;
    NdisCommonReceivePacket(pAd, 0, pRx->Index);
    pRx->Readable = 0;
    if (pending < ReadsPerPipe(pAd)) N6UsbBulkReceiveMacStatus(pAd);
}

NTSTATUS N6UsbRecvPacket(PADAPTER pAd, UCHAR Repost, ULONG Index) {
    HIF_CFG* pHif = pAd->pHifCfg;
    PPORT pPort = pAd->PortList[0];
    const bool lockFree = pPort != nullptr && (pPort->CommonCfg.BACapability & kAutoBlockAck) != 0 &&
                          pPort->CommonCfg.PhyMode >= 5 && pPort->CommonCfg.PhyMode <= 12;
    if (!lockFree) {
        NdisAcquireSpinLock(&pHif->BulkInReadSpinLock);
        pHif->bRecvProcessLockHeld = 1;
    }
    RecvProcessRxContext(pAd, Index);
    if (!lockFree) {
        pHif->bRecvProcessLockHeld = 0;
        NdisReleaseSpinLock(&pHif->BulkInReadSpinLock);
    } else {
        RecordWaitToIndicateRxPktsNumbyPort(pAd, 0);
    }
    if (Repost == 1) N6UsbBulkReceive(pAd);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void N6USBWaitPendingRequest(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    if (pHif == nullptr) return;
    for (ULONG pass = 1; pass <= BULK_IN_WAIT_PASSES; ++pass) {
        if (pHif->PendingRx <= 0 && pHif->PendingRxMacStatus <= 0) break;
        for (ULONG i = 0; i < NUM_OF_RX_CONTEXT; ++i) {
            PRX_CONTEXT pRx = &pHif->RxContext[i];
            if (pRx->IRPPending == 1 && pRx->pPrivate->Request != nullptr)
                WdfRequestCancelSentRequest(pRx->pPrivate->Request);
        }
        if (pass < BULK_IN_WAIT_PASSES) PlatformSleep(BULK_IN_WAIT_SLEEP_US);
    }
    if (pHif->PendingRx > 0 || pHif->PendingRxMacStatus > 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_USB,
                 "%s: gave up with %d frame and %d MAC-status reads counted (%u completions kept them)\n", __func__,
                 pHif->PendingRx, pHif->PendingRxMacStatus, pHif->BulkInKeptPendingCount);
    }
    for (ULONG n = 0; n < 3 && pHif->MlmePendingCnt > 0; ++n) PlatformSleep(200000);
}
