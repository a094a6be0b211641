// The bulk-out pipe abort of the transfer recovery: the pipe's transfers in flight are cancelled and
// completed before it returns. PASSIVE_LEVEL, under PipeWaitLock like every start and stop of the pipes.
#include "driver/usb/n6_usb.h"
#include "platform/trace/trace.h"

void N6UsbCancelDataTransfer(PADAPTER pAd, UCHAR Ring, UCHAR IrpIdx) {
    if (pAd->pHifCfg == nullptr || Ring >= NUM_OF_TX_CONTEXT || IrpIdx > 1) return;
    PHT_TX_CONTEXT pCtx = &pAd->pHifCfg->TxContext[Ring];
    if (pCtx->pPrivate == nullptr || pCtx->pPrivate->Request[IrpIdx] == nullptr) return;
    WdfRequestCancelSentRequest(pCtx->pPrivate->Request[IrpIdx]);
}

void N6UsbAbortBulkOutPipe(PADAPTER pAd, UCHAR Pipe) {
    PUSB_DEVICE_CONTEXT pCtx = N6UsbGetDeviceContext(pAd);
    if (pCtx == nullptr || pCtx->PipeWaitLock == nullptr || Pipe >= NUM_OF_BULKOUT_PIPES) return;
    WDFUSBPIPE pipe = pCtx->BulkOutPipeHandle[Pipe];
    if (pipe == nullptr) return;
    WdfWaitLockAcquire(pCtx->PipeWaitLock, nullptr);
    const NTSTATUS status = WdfUsbTargetPipeAbortSynchronously(pipe, WDF_NO_HANDLE, nullptr);
    WdfWaitLockRelease(pCtx->PipeWaitLock);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_USB, "%s: pipe %u abort 0x%x\n", __func__, static_cast<unsigned>(Pipe),
                 static_cast<unsigned>(status));
    }
}
