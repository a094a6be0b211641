// pennoc's data sender of a pipe: its framework requests around the shared cut of the ring into transfers
// and the shared settling of their completions (tx_ring_transfer.h).
#include "driver/datapath/tx_cfg.h"
#include "driver/frame/platform_memory.h"
#include "driver/usb/bulk_out.h"
#include "driver/usb/n6_usb.h"
#include "driver/usb/tx_ring_transfer.h"
#include "platform/trace/trace.h"

// Sends one data pipe's ring over USB in aggregated transfers, each on one of the pipe's two
// requests. The sender has the shared code choose a range and a request, points that request's URB
// at the range under the ring lock, and sends it after the lock is dropped. The URB points
// straight into the ring without a copy, so those bytes must stay untouched until the transfer
// ends. The completion makes the request reusable, lets the shared code settle the range, then
// releases the request's slot.
NTSTATUS N6USBInitHTTxDesc(PADAPTER pAd, PHT_TX_CONTEXT pTxContext, WDFREQUEST Request,
                           PUSB_WRITE_REQ_CONTEXT pReqContext, UCHAR BulkOutPipeId, ULONG StartPosition, ULONG Length,
                           UCHAR RequestIndex, PFN_WDF_REQUEST_COMPLETION_ROUTINE CompletionRoutine) {
    (void)pAd;
    if (pReqContext == nullptr || pReqContext->pUrb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    URB_BULK_OR_INTERRUPT_TRANSFER* pUrb = &pReqContext->pUrb->UrbBulkOrInterruptTransfer;
    PlatformZeroMemory(pUrb, sizeof(*pUrb));
    pUrb->Hdr.Length = static_cast<USHORT>(sizeof(URB_BULK_OR_INTERRUPT_TRANSFER));
    pUrb->Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    pUrb->PipeHandle = pReqContext->UsbdPipeHandle;
    pUrb->TransferFlags = 0;
    pUrb->TransferBufferLength = Length;
    pUrb->TransferBuffer = pTxContext->TransferBuffer + StartPosition;
    pTxContext->BulkOutPipeId = BulkOutPipeId;
    pReqContext->IrpIdx = RequestIndex;
    if (!NT_SUCCESS(WdfUsbTargetPipeFormatRequestForUrb(pReqContext->Pipe, Request, pReqContext->UrbMemory, nullptr))) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    WdfRequestSetCompletionRoutine(Request, CompletionRoutine, pReqContext);
    return STATUS_SUCCESS;
}

// The request's set-up is built into it.
[[gnu::flatten]] void N6USBBulkOutDataPacket(PADAPTER pAd, UCHAR BulkOutPipeId, UCHAR Index) {
    (void)Index;
    HIF_CFG* pHif = pAd->pHifCfg;
    const UCHAR p = BulkOutPipeId;
    if (pHif == nullptr || pAd->pTxCfg == nullptr || p >= NUM_OF_TX_CONTEXT) return;
    PHT_TX_CONTEXT pCtx = &pHif->TxContext[p];
    // Bit mask of the requests that exist: 1 for the first, 2 for the second, 3 for both. With
    // only Request[1] made, the mask is 2.
    const UCHAR slots = static_cast<UCHAR>((pCtx->pPrivate->Request[0] != nullptr ? 1 : 0) |
                                           (pCtx->pPrivate->Request[1] != nullptr ? 2 : 0));
    DATA_BULK_OUT_BUILD build{};
    if (!NdisCommonUsbBeginDataTransfer(pAd, p, slots, &build)) return;
    const BULK_OUT_TRANSFER& transfer = build.Transfer;
    WDFREQUEST request = pCtx->pPrivate->Request[build.IrpIdx];
    PUSB_WRITE_REQ_CONTEXT pReqContext = pCtx->pPrivate->RequestContext[build.IrpIdx];  // kept when it was made
    NTSTATUS status = N6USBInitHTTxDesc(pAd, pCtx, request, pReqContext, p, transfer.Start, transfer.Size, build.IrpIdx,
                                        N6USBBulkOutDataPacketComplete);
    // A successful NdisCommonUsbBeginDataTransfer leaves this lock held, so the range cannot
    // change while the URB is pointed at it. Every path past that call must come through here.
    NdisReleaseSpinLock(&pAd->pTxCfg->TxRingLock[p]);

    bool bSent = false;
    if (NT_SUCCESS(status)) {
        bSent = WdfRequestSend(request, pReqContext->IoTarget, nullptr) != FALSE;
        if (bSent) InterlockedIncrement(&pHif->PendingTx[p]);
    }
    if (!bSent) {
        // The request never left: its bytes go first on the pipe's next run, which the next kick starts.
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB, "BulkOut pipe %u: transfer of %u bytes not sent (0x%x)\n", p,
                 transfer.Size, static_cast<unsigned>(NT_SUCCESS(status) ? WdfRequestGetStatus(request) : status));
        NdisCommonUsbDataTransferNotSent(pAd, p, build);
    }
    // Closes the build that NdisCommonUsbBeginDataTransfer opened, whether the transfer was sent
    // or not.
    NdisCommonUsbEndDataBuild(pAd);
}

void N6USBBulkOutDataPacketComplete(WDFREQUEST Request, WDFIOTARGET Target, PWDF_REQUEST_COMPLETION_PARAMS Params,
                                    WDFCONTEXT Context) {
    (void)Target;
    PUSB_WRITE_REQ_CONTEXT pReqContext = static_cast<PUSB_WRITE_REQ_CONTEXT>(Context);
    PHT_TX_CONTEXT pCtx = static_cast<PHT_TX_CONTEXT>(pReqContext->pTxContext);
    PADAPTER pAd = pCtx->pAd;
    const UCHAR irpIdx = pReqContext->IrpIdx;
    const UCHAR p = pCtx->BulkOutPipeId;

    // The request is reset before its slot is released below; after the release the sender may
    // pick the same request again.
    N6UsbReuseBulkOutRequest(nullptr, Request);
    const NTSTATUS status = Params->IoStatus.Status;
    BULK_OUT_STATE* pState = &pAd->pHifCfg->BulkOut;
    if (status == STATUS_CANCELLED) {
        ++pState->BulkOutCompleteCancel;
    } else if (status != STATUS_SUCCESS) {
        ++pState->BulkOutCompleteOther;
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB,
                 "BulkOutComplete=0x%x, BulkOutCompleteCancel=0x%x, BulkOutCompleteOther=0x%x\n",
                 pState->BulkOutComplete, pState->BulkOutCompleteCancel, pState->BulkOutCompleteOther);
    }
    // 0xFF means that no request is to be cancelled; any other value is the index, in this pipe's
    // Request array, of the one to cancel.
    UCHAR cancelIdx = 0xFF;
    if (NdisCommonUsbDataTransferDone(pAd, p, irpIdx, status, &cancelIdx)) return;
    if (cancelIdx != 0xFF) WdfRequestCancelSentRequest(pCtx->pPrivate->Request[cancelIdx]);
    // Comes last, after any cancel, and is skipped when NdisCommonUsbDataTransferDone returned
    // TRUE.
    NdisCommonUsbDataTransferRelease(pAd, p, irpIdx);
}
