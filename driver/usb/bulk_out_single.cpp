// The single-buffer bulk-outs: management contexts, the null frame, the PS-Poll, firmware packets and
// firmware command packets; their common entry, request set-up and completion routines.
#include "driver/datapath/tx_unit.h"
#include "driver/frame/platform_memory.h"
#include "driver/usb/bulk_out.h"
#include "driver/usb/mgmt_ring.h"
#include "driver/usb/n6_usb.h"
#include "platform/trace/trace.h"

namespace {

// Sends buffers that each go out whole as one bulk transfer, and frees them when the transfer
// ends. A table of senders is handed to the shared dispatcher, which picks one by kind; the sender
// marks its context pending, builds the URB and sends it with the timeout options. The completion
// finds the context through the request, makes the request reusable and gives the context back.
// Management frames come from a ring and go back to its head when refused; the other kinds have
// one context each, which a refusal frees. The flags below keep a failed management send from
// being recorded as a pipe error during a reset or halt.
constexpr ULONG kErrorStopFlags =
    fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_NIC_NOT_EXIST | 0x00800000;

BULK_OUT_STATE* State(PADAPTER pAd) { return &pAd->pHifCfg->BulkOut; }

// Sets up and sends a single-buffer context on request RequestIndex; FALSE when the framework refused.
BOOLEAN SendContext(PADAPTER pAd, PTX_CONTEXT pCtx, UCHAR RequestIndex, PFN_WDF_REQUEST_COMPLETION_ROUTINE Done,
                    bool bTimeout) {
    HIF_CFG* pHif = pAd->pHifCfg;
    WDFREQUEST request = pCtx->pPrivate->Request[RequestIndex];
    if (request == nullptr) return FALSE;
    // BulkOutSize already includes the tail padding here, because SendOrFree adds it before
    // calling.
    State(pAd)->TransmittedByteCount += pCtx->BulkOutSize;
    N6UsbBuildBulkOutUrb(pAd, pCtx, RequestIndex, Done);
    PUSB_WRITE_REQ_CONTEXT pReqContext = GetWriteRequestContext(request);
    // After TRUE the completion may already have run and freed the context, so callers return at
    // once without touching it. Every caller here asks for the timeout options.
    return WdfRequestSend(request, pReqContext->IoTarget,
                          bTimeout ? &pHif->pBusPrivate->SingleBulkOutOptions : nullptr);
}

// A completion with this status leaves its context as it is.
bool KeepsBusy(const char* Routine, NTSTATUS Status) {
    // The caller returns at once on TRUE, so InUse and IRPPending stay set, the request is not
    // reset and the pending count is not lowered.
    if (Status != STATUS_BULK_OUT_KEEP_BUSY) return false;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_USB, "%s: status 0x%x\n", Routine, static_cast<unsigned>(Status));
    return true;
}

// Sends a prepared context with its tail padding. When the framework refuses it: traces, takes the
// padding back and frees the context (its flags under pFlagLock when given), so that the next send can
// use it; the caller's single-buffer count is undone by NdisCommonUsbSendMlmeCmdPkt.
BOOLEAN SendOrFree(PADAPTER pAd, PTX_CONTEXT pCtx, UCHAR RequestIndex, PFN_WDF_REQUEST_COMPLETION_ROUTINE Done,
                   const char* Sender, ULONG TailPad, PNDIS_SPIN_LOCK pFlagLock, bool bClearMgmtPending) {
    // Only the length grows; nothing is written to the padding, so the buffer must have room for
    // it. With 100 bytes and a pad of 4 the URB carries 104, and a refusal sets the size back to
    // 100.
    pCtx->BulkOutSize += TailPad;
    // Set before the send, because the completion clears it and can run before WdfRequestSend
    // returns.
    pCtx->IRPPending = 1;
    if (SendContext(pAd, pCtx, RequestIndex, Done, true)) return TRUE;
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB, "%s: refused\n", Sender);
    pCtx->BulkOutSize -= TailPad;
    // The firmware command context is freed under PktCmdLock, the same lock its completion takes.
    // The other callers pass no lock.
    if (pFlagLock != nullptr) NdisAcquireSpinLock(pFlagLock);
    pCtx->IRPPending = 0;
    pCtx->InUse = 0;
    if (pFlagLock != nullptr) NdisReleaseSpinLock(pFlagLock);
    if (bClearMgmtPending) NdisCommonUsbClearMgmtPending(pAd, false);
    return FALSE;
}

// The framework hands back the pointer given to WdfRequestSetCompletionRoutine, which is the
// request's write context; its pTxContext leads to the buffer's context.
PTX_CONTEXT ContextOf(WDFCONTEXT Context) {
    return static_cast<PTX_CONTEXT>(static_cast<PUSB_WRITE_REQ_CONTEXT>(Context)->pTxContext);
}

}  // namespace

// Points the request's URB at the whole buffer, from its first byte for BulkOutSize bytes. The
// size is read here, so padding must be added before the call. The URB is cleared first because
// the same one serves every send of this request.
void N6UsbBuildBulkOutUrb(PADAPTER pAd, PTX_CONTEXT pTxContext, UCHAR RequestIndex,
                          PFN_WDF_REQUEST_COMPLETION_ROUTINE CompletionRoutine) {
    (void)pAd;
    WDFREQUEST request = pTxContext->pPrivate->Request[RequestIndex];
    PUSB_WRITE_REQ_CONTEXT pReqContext = GetWriteRequestContext(request);
    URB_BULK_OR_INTERRUPT_TRANSFER* pUrb = &pReqContext->pUrb->UrbBulkOrInterruptTransfer;
    PlatformZeroMemory(pUrb, sizeof(*pUrb));
    pUrb->Hdr.Length = static_cast<USHORT>(sizeof(URB_BULK_OR_INTERRUPT_TRANSFER));
    pUrb->Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    pUrb->PipeHandle = pReqContext->UsbdPipeHandle;
    pUrb->TransferFlags = 0;
    pUrb->TransferBufferLength = pTxContext->BulkOutSize;
    pUrb->TransferBuffer = pTxContext->TransferBuffer;
    pReqContext->IrpIdx = RequestIndex;
    if (NT_SUCCESS(WdfUsbTargetPipeFormatRequestForUrb(pReqContext->Pipe, request, pReqContext->UrbMemory, nullptr))) {
        WdfRequestSetCompletionRoutine(request, CompletionRoutine, pReqContext);
    }
}

BOOLEAN N6UsbBulkOutSingle(PADAPTER pAd, UCHAR Kind) {
    // The order must match the fields of USB_SINGLE_SENDERS. All five senders have the same
    // signature, so the compiler would accept two of them swapped.
    static const USB_SINGLE_SENDERS kSenders = {&N6UsbBulkOutFwPkt, &N6UsbBulkOutPktCmd, &N6UsbBulkOutMLMEPacket,
                                                &N6UsbBulkOutNullFrame, &N6UsbBulkOutPsPoll};
    return NdisCommonUsbSendSingleByKind(pAd, Kind, kSenders);
}

BOOLEAN N6UsbBulkOutMLMEPacket(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    if (pHif == nullptr) return FALSE;
    if (KX_TEST_FLAGS(pAd, fZPMP_ADAPTER_RADIO_OFF | fZPMP_ADAPTER_SURPRISE_REMOVED | fZPMP_ADAPTER_HALT_IN_PROGRESS))
        return FALSE;
    BULK_OUT_STATE* pState = State(pAd);
    NdisAcquireSpinLock(&pState->PrioRingLock);
    const ULONG index = pHif->PrioRingFirstIndex % PRIO_RING_SIZE;
    PTX_CONTEXT pCtx = &pHif->MLMEContext[index];
    // Only the head of the ring is looked at. If it is empty, not ready or already with the
    // device, nothing is sent, even when a later context is ready, which keeps the frames in
    // order.
    if (pCtx->BulkOutSize == 0 || pCtx->InUse == 0 || pCtx->ReadyToBulkOut == 0 || pCtx->IRPPending == 1) {
        NdisReleaseSpinLock(&pState->PrioRingLock);
        return FALSE;
    }
    // Claiming the context and moving the head happen under one hold of the lock, so a second kick
    // cannot send the same frame. The send itself runs without the lock.
    pCtx->IRPPending = 1;
    pCtx->ReadyToBulkOut = 0;
    pHif->PrioRingFirstIndex = (index + 1) % PRIO_RING_SIZE;
    NdisReleaseSpinLock(&pState->PrioRingLock);
    if (SendContext(pAd, pCtx, 0, N6UsbBulkOutMLMEPacketComplete, true)) return TRUE;

    // Refused: the context stays filled and is sent by a later kick.
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB, "N6UsbBulkOutMLMEPacket: context %u refused\n", index);
    NdisAcquireSpinLock(&pState->PrioRingLock);
    // Steps the head back by one; adding PRIO_RING_SIZE first keeps the value from going below
    // zero. A head that had wrapped from the last slot to 0 goes back to PRIO_RING_SIZE - 1.
    pHif->PrioRingFirstIndex = (pHif->PrioRingFirstIndex + PRIO_RING_SIZE - 1) % PRIO_RING_SIZE;
    pCtx->IRPPending = 0;
    pCtx->ReadyToBulkOut = 1;
    NdisReleaseSpinLock(&pState->PrioRingLock);
    NdisCommonUsbClearMgmtPending(pAd, false);
    return FALSE;
}

BOOLEAN N6UsbBulkOutNullFrame(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    PTX_CONTEXT pCtx = pHif->pNullContext;
    if (pCtx == nullptr || KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS)) return FALSE;
    // With the radio off the frame is dropped and its context freed. During a scan, by contrast,
    // the return above leaves the context as it is.
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF)) {
        pCtx->InUse = 0;
        return FALSE;
    }
    return SendOrFree(pAd, pCtx, 0, N6UsbBulkOutNullFrameComplete, __func__, 0, nullptr, true);
}

BOOLEAN N6UsbBulkOutPsPoll(PADAPTER pAd) {
    PTX_CONTEXT pCtx = pAd->pHifCfg->pPsPollContext;
    if (pCtx == nullptr) return FALSE;
    return SendOrFree(pAd, pCtx, 0, N6UsbBulkOutPsPollComplete, __func__, 0, nullptr, true);
}

BOOLEAN N6UsbBulkOutFwPkt(PADAPTER pAd) {
    PTX_CONTEXT pCtx = pAd->pHifCfg->pFwPktContext;
    if (pCtx == nullptr) return FALSE;
    // The firmware packet gets the chip's tail padding, which the null frame and the PS-Poll go
    // without. A refusal does not clear the management pending state, hence the last argument.
    return SendOrFree(pAd, pCtx, 0, N6UsbBulkOutFwPktComplete, __func__, pAd->chipCap.UsbTailPadLen, nullptr, false);
}

BOOLEAN N6UsbBulkOutPktCmd(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    PTX_CONTEXT pCtx = pHif->pPktCmdContext;
    if (pCtx == nullptr) return FALSE;
    BULK_OUT_STATE* pState = State(pAd);
    // The low bit picks the request, so successive commands alternate between the two: 0, 1, 0, 1.
    // The toggle moves on even when the send is refused.
    const UCHAR requestIndex = pState->PktCmdToggle & 1;
    ++pState->PktCmdToggle;
    return SendOrFree(pAd, pCtx, requestIndex, N6UsbBulkOutPktCmdComplete, __func__, pAd->chipCap.UsbTailPadLen,
                      &pHif->PktCmdLock, false);
}

void N6UsbBulkOutMLMEPacketComplete(WDFREQUEST Request, WDFIOTARGET Target, PWDF_REQUEST_COMPLETION_PARAMS Params,
                                    WDFCONTEXT Context) {
    (void)Target;
    PTX_CONTEXT pCtx = ContextOf(Context);
    PADAPTER pAd = pCtx->pAd;
    HIF_CFG* pHif = pAd->pHifCfg;
    BULK_OUT_STATE* pState = State(pAd);
    const NTSTATUS status = Params->IoStatus.Status;
    if (KeepsBusy("N6UsbBulkOutMLMEPacketComplete", status)) return;
    // The request is reset before the context is given back, so that the context's next send finds
    // a request it can format again.
    N6UsbReuseBulkOutRequest(nullptr, Request);
    NdisCommonUsbMgmtContextDone(pAd, pCtx);
    // A cancelled transfer is no pipe error, and neither is a failure while the adapter is
    // resetting, halting or gone. Any other failure sets bit 0 of the error pipes.
    if (status != STATUS_SUCCESS && status != STATUS_CANCELLED && !KX_TEST_FLAGS(pAd, kErrorStopFlags)) {
        pState->BulkOutErrorPipes |= 1;
    }
    NdisCommonUsbDequeueMLMEPacket(pAd, 0);
    // Each send takes one context from the ring, so the completion starts the next one while
    // frames remain.
    if (pHif->PrioRingTxCnt > 0) XmitSendMlmeCmdPkt(pAd, MLME_CMD_PKT_MANAGEMENT);
}

// Frees the context whatever the status was, since a lost null frame is not reported or retried
// here. The context, the pending flag and the count change under one hold of MlmePendingLock.
void N6UsbBulkOutNullFrameComplete(WDFREQUEST Request, WDFIOTARGET Target, PWDF_REQUEST_COMPLETION_PARAMS Params,
                                   WDFCONTEXT Context) {
    (void)Target;
    (void)Params;
    PTX_CONTEXT pCtx = ContextOf(Context);
    PADAPTER pAd = pCtx->pAd;
    BULK_OUT_STATE* pState = State(pAd);
    NdisAcquireSpinLock(&pState->MlmePendingLock);
    N6UsbReuseBulkOutRequest(nullptr, Request);
    pCtx->InUse = 0;
    pCtx->IRPPending = 0;
    pState->bMgmtBulkOutPending = 0;
    // N6USBWaitPendingRequest polls this count for a short time, so each finished send has to
    // lower it.
    --pAd->pHifCfg->MlmePendingCnt;
    NdisReleaseSpinLock(&pState->MlmePendingLock);
}

void N6UsbBulkOutPsPollComplete(WDFREQUEST Request, WDFIOTARGET Target, PWDF_REQUEST_COMPLETION_PARAMS Params,
                                WDFCONTEXT Context) {
    (void)Target;
    PTX_CONTEXT pCtx = ContextOf(Context);
    PADAPTER pAd = pCtx->pAd;
    BULK_OUT_STATE* pState = State(pAd);
    const NTSTATUS status = Params->IoStatus.Status;
    if (KeepsBusy("N6UsbBulkOutPsPollComplete", status)) return;
    N6UsbReuseBulkOutRequest(nullptr, Request);
    NdisAcquireSpinLock(&pState->MlmePendingLock);
    pCtx->InUse = 0;
    pCtx->IRPPending = 0;
    NdisReleaseSpinLock(&pState->MlmePendingLock);
    if (status == STATUS_SUCCESS) {
        // Only a PS-Poll that went out wakes the dequeue thread; a failed or cancelled one leaves
        // it asleep.
        NdisSetEvent(&pAd->pHifCfg->hDequeueDataThread.WakeEvent);
    } else if (status != STATUS_CANCELLED &&
               !KX_TEST_FLAGS(pAd, fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_HALT_IN_PROGRESS |
                                       fZPMP_ADAPTER_NIC_NOT_EXIST)) {
        pState->BulkOutErrorPipes |= 1;
    }
    NdisCommonUsbClearMgmtPending(pAd, true);
}

void N6UsbBulkOutFwPktComplete(WDFREQUEST Request, WDFIOTARGET Target, PWDF_REQUEST_COMPLETION_PARAMS Params,
                               WDFCONTEXT Context) {
    (void)Target;
    PTX_CONTEXT pCtx = ContextOf(Context);
    if (pCtx == nullptr || pCtx->pAd == nullptr) return;
    PADAPTER pAd = pCtx->pAd;
    const NTSTATUS status = Params->IoStatus.Status;
    if (KeepsBusy("N6UsbBulkOutFwPktComplete", status)) return;
    N6UsbReuseBulkOutRequest(nullptr, Request);
    pCtx->InUse = 0;
    pCtx->IRPPending = 0;
    // Signalled only on success, so whoever waits on the event is not woken by a failed transfer.
    // The context is already free by then and can be filled with the next packet.
    if (status == STATUS_SUCCESS) NdisSetEvent(&State(pAd)->LoadFWEvent);
    NdisCommonUsbClearMgmtPending(pAd, true);
}

void N6UsbBulkOutPktCmdComplete(WDFREQUEST Request, WDFIOTARGET Target, PWDF_REQUEST_COMPLETION_PARAMS Params,
                                WDFCONTEXT Context) {
    (void)Target;
    PTX_CONTEXT pCtx = ContextOf(Context);
    if (pCtx == nullptr || pCtx->pAd == nullptr) return;
    PADAPTER pAd = pCtx->pAd;
    const NTSTATUS status = Params->IoStatus.Status;
    if (KeepsBusy("N6UsbBulkOutPktCmdComplete", status)) return;
    N6UsbReuseBulkOutRequest(nullptr, Request);
    // The same lock guards the freeing in SendOrFree, so both flags change together for anyone who
    // reads them under it.
    NdisAcquireSpinLock(&pAd->pHifCfg->PktCmdLock);
    pCtx->InUse = 0;
    pCtx->IRPPending = 0;
    NdisReleaseSpinLock(&pAd->pHifCfg->PktCmdLock);
    NdisCommonUsbClearMgmtPending(pAd, true);
}
