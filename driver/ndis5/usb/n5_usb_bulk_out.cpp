// ostrel's bulk-outs: the single-buffer senders (firmware packets on position 1, command packets on
// position 4 alternating between the context's two packets, management, null and PS-Poll frames on
// position 0) and the data sender of the six rings (the shared cut and settling, tx_ring_transfer.h),
// each on packets and request blocks made once and refilled for every transfer. Completions run at
// DISPATCH_LEVEL and return STATUS_MORE_PROCESSING_REQUIRED on every path: the packet stays the driver's.
//
// A single-buffer packet the USB stack does not take (any answer but STATUS_PENDING) has already passed its
// completion routine by the time the call returns. The sender and the completion settle who releases the
// context through the context's SubmitState, changed only by interlocked exchange: a completion that runs
// while its sender is still in the call leaves everything to the sender, which either reports the send as
// failed (its caller takes the in-flight count back) or, for a pending answer, runs the completion's work
// itself. So the in-flight count and the context are released exactly once.
#include "driver/datapath/tx_cfg.h"
#include "driver/datapath/tx_unit.h"
#include "driver/frame/platform_memory.h"
#include "driver/ndis5/n5_debug.h"
#include "driver/ndis5/usb/n5_usb.h"
#include "driver/usb/mgmt_ring.h"
#include "driver/usb/tx_ring_transfer.h"

namespace {

constexpr UCHAR kMgmtPipe = 0;
constexpr UCHAR kFwPipe = 1;
constexpr UCHAR kCmdPipe = 4;
constexpr ULONG kTailBytes = 4;  // every single-buffer packet ends with four zero bytes
constexpr ULONG kErrorStopFlags =
    fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_NIC_NOT_EXIST | 0x00800000;

constexpr LONG kSubmitIdle = 0;
constexpr LONG kSubmitting = 1;
constexpr LONG kCompletedInCall = 2;

BULK_OUT_STATE* State(PADAPTER pAd) { return &pAd->pHifCfg->BulkOut; }

// A completion that ran while its sender was inside IofCallDriver: the status is kept for the sender.
bool LeftToSender(USB_TX_PRIVATE* pPriv, NTSTATUS Status) {
    pPriv->InCallStatus = Status;
    return InterlockedCompareExchange(&pPriv->SubmitState, kCompletedInCall, kSubmitting) == kSubmitting;
}

using SINGLE_DONE = void (*)(PTX_CONTEXT pCtx, NTSTATUS Status);

// Sends request slot IrpIdx of a built context. TRUE when the stack took it (its completion, or the sender
// for a completion that ran in the call, releases it); FALSE when not: the context's flags are given back
// through Undo and the caller takes the in-flight count back.
BOOLEAN Submit(PADAPTER pAd, PTX_CONTEXT pCtx, UCHAR IrpIdx, SINGLE_DONE Done, void (*Undo)(PADAPTER, PTX_CONTEXT),
               const char* Kind) {
    USB_TX_PRIVATE* pPriv = pCtx->pPrivate;
    InterlockedExchange(&pPriv->SubmitState, kSubmitting);
    DBGPRINT(DBG_LVL_INFO, N5_DBG_COMP_TX, "[OSTREL][%s][%d][INFO]IoCallDriver to bulk out %s packet. pIrp = 0x%p.\n",
             __func__, __LINE__, Kind, static_cast<void*>(pPriv->pIrp[IrpIdx]));
    const NTSTATUS status = IofCallDriver(pAd->pHifCfg->NextDeviceObject, pPriv->pIrp[IrpIdx]);
    const LONG state = InterlockedExchange(&pPriv->SubmitState, kSubmitIdle);
    if (status == STATUS_PENDING) {
        if (state == kCompletedInCall) Done(pCtx, pPriv->InCallStatus);
        return TRUE;
    }
    DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX,
             "[OSTREL][%s][%d][ERROR]!!!ERROR!!!.IoCallDriver to bulk out %s packet failed. pIrp = 0x%p.Error status = "
             "0x%x.\n",
             __func__, __LINE__, Kind, static_cast<void*>(pPriv->pIrp[IrpIdx]), static_cast<unsigned>(status));
    Undo(pAd, pCtx);
    return FALSE;
}

void UndoPlain(PADAPTER, PTX_CONTEXT pCtx) {
    pCtx->BulkOutSize = 0;
    pCtx->IRPPending = 0;
    pCtx->InUse = 0;
}

void UndoCommand(PADAPTER pAd, PTX_CONTEXT pCtx) {
    // The command sender clears InUse itself when the send fails.
    (void)pAd;
    pCtx->IRPPending = 0;
}

void UndoMgmt(PADAPTER pAd, PTX_CONTEXT pCtx) {
    // The context stays filled: the next send request takes it again.
    HIF_CFG* pHif = pAd->pHifCfg;
    NdisAcquireSpinLock(&State(pAd)->PrioRingLock);
    pHif->PrioRingFirstIndex = (pHif->PrioRingFirstIndex + PRIO_RING_SIZE - 1) % PRIO_RING_SIZE;
    pCtx->IRPPending = 0;
    pCtx->ReadyToBulkOut = 1;
    NdisReleaseSpinLock(&State(pAd)->PrioRingLock);
}

PTX_CONTEXT ContextOf(PVOID Context) {
    auto* pCtx = static_cast<PTX_CONTEXT>(Context);
    return pCtx != nullptr && pCtx->pAd != nullptr ? pCtx : nullptr;
}

void FwDone(PTX_CONTEXT pCtx, NTSTATUS Status) {
    PADAPTER pAd = pCtx->pAd;
    pCtx->InUse = 0;
    pCtx->IRPPending = 0;
    if (Status == STATUS_SUCCESS) {
        NdisSetEvent(&State(pAd)->LoadFWEvent);
        DBGPRINT(DBG_LVL_LOUD, N5_DBG_COMP_TX, "Kick Load firmware event\n");
    }
    NdisCommonUsbClearMgmtPending(pAd, true);
}

void CmdDone(PTX_CONTEXT pCtx, NTSTATUS Status) {
    PADAPTER pAd = pCtx->pAd;
    NdisAcquireSpinLock(&pAd->pHifCfg->PktCmdLock);
    pCtx->InUse = 0;
    NdisReleaseSpinLock(&pAd->pHifCfg->PktCmdLock);
    pCtx->IRPPending = 0;
    if (Status == STATUS_CANCELLED) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX, "%s: Bulk Out Pkt Cmd Failed, status = STATUS_CANCELLED!!!\n",
                 __func__);
    } else if (Status != STATUS_SUCCESS &&
               !KX_TEST_FLAGS(pAd, fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_HALT_IN_PROGRESS) &&
               (State(pAd)->BulkOutErrorPipes & 1) == 0) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX, "Bulk Out Pkt Cmd Failed, status = 0x%x\n",
                 static_cast<unsigned>(Status));
    }
    NdisCommonUsbClearMgmtPending(pAd, true);
}

// A filled context waits at the ring's send position. The ring's count also holds the contexts still with
// the stack: with two frames out, the first one's completion finds the next position empty, and a send asked
// for then would only be refused (and traced as an error).
bool FilledContextWaits(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    NdisAcquireSpinLock(&State(pAd)->PrioRingLock);
    const TX_CONTEXT& next = pHif->MLMEContext[pHif->PrioRingFirstIndex % PRIO_RING_SIZE];
    const bool waits = pHif->PrioRingTxCnt > 0 && next.ReadyToBulkOut == 1;
    NdisReleaseSpinLock(&State(pAd)->PrioRingLock);
    return waits;
}

void MgmtDone(PTX_CONTEXT pCtx, NTSTATUS Status) {
    PADAPTER pAd = pCtx->pAd;
    BULK_OUT_STATE* pState = State(pAd);
    NdisCommonUsbMgmtContextDone(pAd, pCtx);
    if (Status == STATUS_SUCCESS) {
        NdisCommonUsbDequeueMLMEPacket(pAd, 0);
    } else if (Status != STATUS_CANCELLED && !KX_TEST_FLAGS(pAd, kErrorStopFlags) &&
               (pState->BulkOutErrorPipes & 1) == 0) {
        // Only noted: a failed management transfer stops nothing (the frame is lost, the next goes).
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX, "Bulk Out MLME Failed. Status = %x\n", static_cast<unsigned>(Status));
        pState->BulkOutErrorPipes |= 1;
    }
    if (FilledContextWaits(pAd)) XmitSendMlmeCmdPkt(pAd, MLME_CMD_PKT_MANAGEMENT);
}

void NullDone(PTX_CONTEXT pCtx, NTSTATUS) {
    PADAPTER pAd = pCtx->pAd;
    pCtx->InUse = 0;
    pCtx->IRPPending = 0;
    NdisCommonUsbClearMgmtPending(pAd, true);
}

void PsPollDone(PTX_CONTEXT pCtx, NTSTATUS Status) {
    PADAPTER pAd = pCtx->pAd;
    pCtx->InUse = 0;
    pCtx->IRPPending = 0;
    if (Status == STATUS_SUCCESS) {
        NdisSetEvent(&pAd->pHifCfg->hDequeueDataThread.WakeEvent);
    } else if (Status != STATUS_CANCELLED &&
               !KX_TEST_FLAGS(pAd, fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_HALT_IN_PROGRESS |
                                       fZPMP_ADAPTER_NIC_NOT_EXIST) &&
               (State(pAd)->BulkOutErrorPipes & 1) == 0) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX, "Bulk Out PSPoll Failed\n");
        State(pAd)->BulkOutErrorPipes |= 1;
    }
    NdisCommonUsbClearMgmtPending(pAd, true);
}

NTSTATUS Complete(PIRP Irp, PVOID Context, SINGLE_DONE Done) {
    PTX_CONTEXT pCtx = ContextOf(Context);
    if (pCtx == nullptr) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX, "[%s--%d]--pTxContext = 0x%p\n", __func__, __LINE__, Context);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    const NTSTATUS status = Irp->IoStatus.Status;
    DBGPRINT(DBG_LVL_INFO, N5_DBG_COMP_RX, "[OSTREL][%s][%d][INFO]IRP has been completed,  pTxContext->pIrp = 0x%p.\n",
             __func__, __LINE__, static_cast<void*>(Irp));
    if (!LeftToSender(pCtx->pPrivate, status)) Done(pCtx, status);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Fills request slot IrpIdx of a context for a bulk-out on position Pipe: the request block and the next
// stack location of its packet, the completion routine called on success, error and cancel.
void FillBulkOutRequest(PADAPTER pAd, USB_TX_PRIVATE* pPriv, UCHAR IrpIdx, UCHAR Pipe, ULONG Flags, ULONG Length,
                        PVOID Buffer, PIO_COMPLETION_ROUTINE CompletionRoutine, PVOID Context) {
    PIRP irp = pPriv->pIrp[IrpIdx];
    auto& r = pPriv->pUrb[IrpIdx]->UrbBulkOrInterruptTransfer;
    r = URB_BULK_OR_INTERRUPT_TRANSFER{};
    r.Hdr.Length = sizeof(URB_BULK_OR_INTERRUPT_TRANSFER);
    r.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    r.PipeHandle = N5UsbPrivate(pAd)->BulkOutPipeHandle[Pipe];
    r.TransferFlags = Flags;
    r.TransferBufferLength = Length;
    r.TransferBuffer = Buffer;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = pPriv->pUrb[IrpIdx];
    IoSetCompletionRoutine(irp, CompletionRoutine, Context, TRUE, TRUE, TRUE);
    irp->Cancel = FALSE;
}

// The request slot of a data ring whose packet this is.
UCHAR DataSlotOf(PHT_TX_CONTEXT pCtx, PIRP Irp) { return Irp == pCtx->pPrivate->pIrp[1] ? 1 : 0; }

}  // namespace

void N5UsbInitTxDesc(PADAPTER pAd, PTX_CONTEXT pTxContext, UCHAR BulkOutPipeId, UCHAR IrpIdx,
                     PIO_COMPLETION_ROUTINE CompletionRoutine) {
    pTxContext->BulkOutPipeId = BulkOutPipeId;
    FillBulkOutRequest(pAd, pTxContext->pPrivate, IrpIdx, BulkOutPipeId, 0, pTxContext->BulkOutSize,
                       pTxContext->TransferBuffer, CompletionRoutine, pTxContext);
}

BOOLEAN N5UsbBulkOutFwPkt(PADAPTER pAd) {
    PTX_CONTEXT pCtx = pAd->pHifCfg->pFwPktContext;
    if (pCtx == nullptr || pCtx->pPrivate->pIrp[0] == nullptr) return FALSE;
    pCtx->BulkOutSize += kTailBytes;
    State(pAd)->TransmittedByteCount += pCtx->BulkOutSize;
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_TX, "[OSTREL][%s][%d][TRACE]----->%s.\n", __func__, __LINE__, __func__);
    pCtx->IRPPending = 1;
    N5UsbInitTxDesc(pAd, pCtx, kFwPipe, 0, &N5UsbBulkOutFwPktComplete);
    const BOOLEAN sent = Submit(pAd, pCtx, 0, &FwDone, &UndoPlain, "FW");
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "[OSTREL][%s][%d][TRACE]<-----%s.\n", __func__, __LINE__, __func__);
    return sent;
}

BOOLEAN N5UsbBulkOutPktCmd(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    PTX_CONTEXT pCtx = pHif->pPktCmdContext;
    if (pCtx == nullptr) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX, "[%s %d] Error: pPktCmdContext == NULL\n", __func__, __LINE__);
        return FALSE;
    }
    USB_BUS_PRIVATE* pBus = N5UsbPrivate(pAd);
    pBus->PktCmdIrpIdx = static_cast<UCHAR>(pBus->PktCmdSendCount % 2);
    pBus->PktCmdSendCount = static_cast<UCHAR>(pBus->PktCmdSendCount + 1);
    if (pCtx->pPrivate->pIrp[pBus->PktCmdIrpIdx] == nullptr) return FALSE;
    pCtx->BulkOutSize += kTailBytes;
    State(pAd)->TransmittedByteCount += pCtx->BulkOutSize;
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_TX, "[OSTREL][%s][%d][TRACE]----->%s.\n", __func__, __LINE__, __func__);
    pCtx->IRPPending = 1;
    N5UsbInitTxDesc(pAd, pCtx, kCmdPipe, pBus->PktCmdIrpIdx, &N5UsbBulkOutPktCmdComplete);
    const BOOLEAN sent = Submit(pAd, pCtx, pBus->PktCmdIrpIdx, &CmdDone, &UndoCommand, "cmd");
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "[OSTREL][%s][%d][TRACE]<-----%s.\n", __func__, __LINE__, __func__);
    return sent;
}

NTSTATUS N5UsbBulkOutFwPktComplete(PDEVICE_OBJECT, PIRP Irp, PVOID Context) { return Complete(Irp, Context, &FwDone); }

NTSTATUS N5UsbBulkOutPktCmdComplete(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
    return Complete(Irp, Context, &CmdDone);
}

BOOLEAN N5UsbBulkOutMLMEPacket(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    if (pHif == nullptr) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX, "[OSTREL][%s][%d][ERROR]!!!ERROR!!! pAd = 0x%p, So exit!\n", __func__,
                 __LINE__, static_cast<void*>(pAd));
        return FALSE;
    }
    if (KX_TEST_FLAGS(pAd, fZPMP_ADAPTER_RADIO_OFF | fZPMP_ADAPTER_SURPRISE_REMOVED | fZPMP_ADAPTER_HALT_IN_PROGRESS)) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX,
                 "[OSTREL][%s][%d][ERROR]!!!ERROR!!! Since surprise removed or halt, or radio off, So exit.\n",
                 __func__, __LINE__);
        return FALSE;
    }
    BULK_OUT_STATE* pState = State(pAd);
    NdisAcquireSpinLock(&pState->PrioRingLock);
    const ULONG index = pHif->PrioRingFirstIndex % PRIO_RING_SIZE;
    PTX_CONTEXT pCtx = &pHif->MLMEContext[index];
    DBGPRINT(DBG_LVL_INFO, N5_DBG_COMP_TX, "[OSTREL][%s][%d][INFO]pMLMEContext = &pAd->pHifCfg->MLMEContext[%d].\n",
             __func__, __LINE__, index);
    // The checks in their order; only the first that fails is traced.
    bool bSendStatus = true;
    if (pCtx->BulkOutSize == 0) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX,
                 "[OSTREL][%s][%d][ERROR]!!!ERROR!!! Index = %d, pMLMEContext->BulkOutSize = 0.\n", __func__, __LINE__,
                 index);
        bSendStatus = false;
    } else if (pCtx->InUse == 0) {
        DBGPRINT(DBG_LVL_WARN, N5_DBG_COMP_TX,
                 "[OSTREL][%s][%d][WARN]!!!WARNING!!! Index= %d, pMLMEContext->InUse == FALSE.So set bSendStatus as "
                 "false.\n",
                 __func__, __LINE__, index);
        bSendStatus = false;
    } else if (pCtx->ReadyToBulkOut == 0) {
        DBGPRINT(DBG_LVL_WARN, N5_DBG_COMP_TX,
                 "[OSTREL][%s][%d][WARN]!!!WARNING!!! pMLMEContext->ReadyToBulkOut is FALSE.So set bSendStatus as "
                 "false.\n",
                 __func__, __LINE__);
        bSendStatus = false;
    } else if (pCtx->IRPPending == 1) {
        DBGPRINT(DBG_LVL_WARN, N5_DBG_COMP_TX,
                 "[OSTREL][%s][%d][WARN]!!!WARNING!!! pMLMEContext->IRPPending is TRUE.So set bSendStatus as false.\n",
                 __func__, __LINE__);
        bSendStatus = false;
    } else if (pCtx->pPrivate->pIrp[0] == nullptr) {
        bSendStatus = false;
    }
    if (!bSendStatus) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX,
                 "[OSTREL][%s][%d][ERROR]!!!ERROR!!! Index = %d, bSendStatus is false, So return.\n", __func__,
                 __LINE__, index);
        NdisReleaseSpinLock(&pState->PrioRingLock);
        return FALSE;
    }
    pCtx->IRPPending = 1;
    pCtx->ReadyToBulkOut = 0;
    pHif->PrioRingFirstIndex = (index + 1) % PRIO_RING_SIZE;
    pState->TransmittedByteCount += pCtx->BulkOutSize;
    DBGPRINT(
        DBG_LVL_INFO, N5_DBG_COMP_TX,
        "[OSTREL][%s][%d][INFO]N5UsbBulkOutMLMEPacket::PrioRingFirstIndex = %d, PrioRingTxCnt = %d, PopMgmtIndex = "
        "%d, PushMgmtIndex = %d, NextMLMEIndex = %d\n",
        __func__, __LINE__, pHif->PrioRingFirstIndex, pHif->PrioRingTxCnt, pHif->PopMgmtIndex, pHif->PushMgmtIndex,
        pHif->NextMLMEIndex);
    N5UsbInitTxDesc(pAd, pCtx, kMgmtPipe, 0, &N5UsbBulkOutMLMEPacketComplete);
    NdisReleaseSpinLock(&pState->PrioRingLock);
    return Submit(pAd, pCtx, 0, &MgmtDone, &UndoMgmt, "MLME");
}

BOOLEAN N5UsbBulkOutNullFrame(PADAPTER pAd) {
    PTX_CONTEXT pCtx = pAd->pHifCfg->pNullContext;
    if (pCtx == nullptr || pCtx->pPrivate->pIrp[0] == nullptr) return FALSE;
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS)) return FALSE;
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF)) {
        pCtx->InUse = 0;
        return FALSE;
    }
    State(pAd)->TransmittedByteCount += pCtx->BulkOutSize;
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_TX, "--->N5UsbBulkOutNullFrame \n");
    N5UsbInitTxDesc(pAd, pCtx, kMgmtPipe, 0, &N5UsbBulkOutNullFrameComplete);
    pCtx->IRPPending = 1;
    const BOOLEAN sent = Submit(pAd, pCtx, 0, &NullDone, &UndoPlain, "NULL");
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_TX, "<---N5UsbBulkOutNullFrame \n");
    return sent;
}

BOOLEAN N5UsbBulkOutPsPoll(PADAPTER pAd) {
    PTX_CONTEXT pCtx = pAd->pHifCfg->pPsPollContext;
    if (pCtx == nullptr || pCtx->pPrivate->pIrp[0] == nullptr) return FALSE;
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_TX, "N5UsbBulkOutPsPoll ---> \n");
    N5UsbInitTxDesc(pAd, pCtx, kMgmtPipe, 0, &N5UsbBulkOutPsPollComplete);
    pCtx->IRPPending = 1;
    const BOOLEAN sent = Submit(pAd, pCtx, 0, &PsPollDone, &UndoPlain, "PsPoll");
    DBGPRINT(DBG_LVL_INFO, N5_DBG_COMP_TX, "<---N5UsbBulkOutPsPoll.\n");
    return sent;
}

NTSTATUS N5UsbBulkOutMLMEPacketComplete(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
    return Complete(Irp, Context, &MgmtDone);
}

NTSTATUS N5UsbBulkOutNullFrameComplete(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
    return Complete(Irp, Context, &NullDone);
}

NTSTATUS N5UsbBulkOutPsPollComplete(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
    return Complete(Irp, Context, &PsPollDone);
}

BOOLEAN N5UsbBulkOutSingle(PADAPTER pAd, UCHAR Kind) {
    static const USB_SINGLE_SENDERS kSenders = {&N5UsbBulkOutFwPkt, &N5UsbBulkOutPktCmd, &N5UsbBulkOutMLMEPacket,
                                                &N5UsbBulkOutNullFrame, &N5UsbBulkOutPsPoll};
    return NdisCommonUsbSendSingleByKind(pAd, Kind, kSenders);
}

// ---- data ----------------------------------------------------------------------------------------

void N5UsbBuildBulkOutDataUrb(PADAPTER pAd, PHT_TX_CONTEXT pTxContext, UCHAR BulkOutPipeId, ULONG Length, UCHAR IrpIdx,
                              PIO_COMPLETION_ROUTINE CompletionRoutine, ULONG Position) {
    pTxContext->BulkOutPipeId = BulkOutPipeId;
    FillBulkOutRequest(pAd, pTxContext->pPrivate, IrpIdx, NdisCommonUsbDataRingPipe(BulkOutPipeId),
                       USBD_SHORT_TRANSFER_OK, Length, pTxContext->TransferBuffer + Position, CompletionRoutine,
                       pTxContext);
}

void N5UsbBulkOutDataPacket(PADAPTER pAd, UCHAR BulkOutPipeId, UCHAR Index) {
    (void)Index;
    HIF_CFG* pHif = pAd->pHifCfg;
    const UCHAR p = BulkOutPipeId;
    if (pHif == nullptr || pAd->pTxCfg == nullptr || p >= NUM_OF_TX_CONTEXT) return;
    PHT_TX_CONTEXT pCtx = &pHif->TxContext[p];
    if (pCtx->pPrivate == nullptr) return;
    const UCHAR slots =
        static_cast<UCHAR>((pCtx->pPrivate->pIrp[0] != nullptr ? 1 : 0) | (pCtx->pPrivate->pIrp[1] != nullptr ? 2 : 0));
    DATA_BULK_OUT_BUILD build{};
    if (!NdisCommonUsbBeginDataTransfer(pAd, p, slots, &build)) return;
    N5UsbBuildBulkOutDataUrb(pAd, pCtx, p, build.Transfer.Size, build.IrpIdx, &N5UsbBulkOutDataPacketComplete,
                             build.Transfer.Start);
    NdisReleaseSpinLock(&pAd->pTxCfg->TxRingLock[p]);
    // Counted before the call: the completion, which runs for a refused packet too, takes it back.
    NdisInterlockedIncrement(&pHif->PendingTx[p]);
    DBGPRINT(DBG_LVL_INFO, N5_DBG_COMP_TX,
             "[OSTREL][%s][%d][INFO]IoCallDriver to bulk out data packet. BulkOutPipeId = %d, pTxContext->pIrp[IrpIdx] "
             "= 0x%p.\n",
             __func__, __LINE__, p, static_cast<void*>(pCtx->pPrivate->pIrp[build.IrpIdx]));
    const NTSTATUS status = IofCallDriver(pHif->NextDeviceObject, pCtx->pPrivate->pIrp[build.IrpIdx]);
    if (status < 0) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX,
                 "[OSTREL][%s][%d][ERROR]!!!ERROR!!! IoCallDriver to bulk out data packet failed. BulkOutPipeId = %d, "
                 "pTxContext->pIrp[IrpIdx] = 0x%p.Error status = 0x%x.\n",
                 __func__, __LINE__, p, static_cast<void*>(pCtx->pPrivate->pIrp[build.IrpIdx]),
                 static_cast<unsigned>(status));
    }
    NdisCommonUsbEndDataBuild(pAd);
}

NTSTATUS N5UsbBulkOutDataPacketComplete(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
    auto* pCtx = static_cast<PHT_TX_CONTEXT>(Context);
    if (pCtx == nullptr || pCtx->pAd == nullptr) return STATUS_MORE_PROCESSING_REQUIRED;
    PADAPTER pAd = pCtx->pAd;
    const UCHAR p = pCtx->BulkOutPipeId;
    const UCHAR irpIdx = DataSlotOf(pCtx, Irp);
    const NTSTATUS status = Irp->IoStatus.Status;
    DBGPRINT(DBG_LVL_INFO, N5_DBG_COMP_RX,
             "[OSTREL][%s][%d][INFO]IRP has been completed, BulkOutPipeId = 0x%d, pTxContext->pIrp[%d] = 0x%p.\n",
             __func__, __LINE__, p, irpIdx, static_cast<void*>(Irp));
    BULK_OUT_STATE* pState = &pAd->pHifCfg->BulkOut;
    if (status == STATUS_CANCELLED) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX, "BulkOutComplete(STATUS_CANCELLED) IrpIdx = %d, BulkOutPipeId = %d\n",
                 irpIdx, p);
        ++pState->BulkOutCompleteCancel;
    } else if (status != STATUS_SUCCESS) {
        ++pState->BulkOutCompleteOther;
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX, ">>BulkOutComplete=0x%x\n", pState->BulkOutComplete);
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX, ">>BulkOutCompleteCancel=0x%x, BulkOutCompleteOther=0x%x\n",
                 pState->BulkOutCompleteCancel, pState->BulkOutCompleteOther);
        // The pipe's first failure outside a reset, a halt or a removal; the settling below marks the pipe.
        NdisAcquireSpinLock(&pAd->pTxCfg->TxRingLock[p]);
        const bool bFirst = (pState->BulkOutErrorPipes & (1u << p)) == 0 && !KX_TEST_FLAGS(pAd, kErrorStopFlags);
        NdisReleaseSpinLock(&pAd->pTxCfg->TxRingLock[p]);
        if (bFirst && !KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BULKOUT_RESET)) {
            DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX, ">>fZPMP_ADAPTER_BULKOUT_RESET BulkOutPipeId = %d\n", p);
            DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_TX, "%s: LINE %d, enqueue ZEV_OID_N5_QUERY_USB_RESET_BULK_OUT\n",
                     __func__, __LINE__);
        }
    }
    UCHAR cancelIdx = 0xFF;
    if (NdisCommonUsbDataTransferDone(pAd, p, irpIdx, status, &cancelIdx)) return STATUS_MORE_PROCESSING_REQUIRED;
    if (cancelIdx != 0xFF) IoCancelIrp(pCtx->pPrivate->pIrp[cancelIdx]);
    NdisCommonUsbDataTransferRelease(pAd, p, irpIdx);
    return STATUS_MORE_PROCESSING_REQUIRED;
}
