// Transfer contexts: every bulk-out and bulk-in context with its framework requests and buffers, made at
// initialisation and released at halt (or by a failed initialisation), and the start and stop of the
// pipes' I/O targets.
#include "driver/datapath/rx_cfg.h"
#include "driver/frame/n6_rx_indicate.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_services.h"
#include "driver/usb/mgmt_ring.h"
#include "driver/usb/n6_usb.h"
#include "driver/usb/tx_ring_transfer.h"
#include "platform/trace/trace.h"

namespace {

// Marks the pool memory made here: the plain buffers from AllocBuffer and the framework memory
// behind each bulk-out request block.
constexpr ULONG kUsbTag = KxTag("14KX");
constexpr UCHAR kMgmtPipe = 0;  // management, null frame, RTS, PS-Poll, data context 0
constexpr UCHAR kFwPipe = 1;    // firmware download, data context 1
constexpr UCHAR kCmdPipe = 4;   // firmware commands
// Limits the wait for one receive context at release: 41 sleeps of 50000 add up to 2050000 units
// of PlatformSleep, after which the release goes on regardless. The limit applies per context, so
// several stuck contexts add up.
constexpr ULONG kRxWaitTries = 41;
constexpr ULONG kRxWaitUs = 50000;
constexpr ULONG kWlanResetWaitTries = 1000;
// CreateWriteRequest lays this structure over a block of URB_BLOCK_SIZE bytes, so a smaller block
// would be written past its end.
static_assert(sizeof(URB_BULK_OR_INTERRUPT_TRANSFER) <= URB_BLOCK_SIZE);

// Overwrites *pp without looking at it, so the caller must pass a pointer that holds nothing. On
// failure the pointer is null, which lets FreeBuffer run over a half-built context.
bool AllocBuffer(PADAPTER pAd, PUCHAR* pp, ULONG size) {
    PVOID p = nullptr;
    if (PlatformAllocateMemory(pAd, &p, size, kUsbTag) != NDIS_STATUS_SUCCESS) {
        *pp = nullptr;
        return false;
    }
    *pp = static_cast<PUCHAR>(p);
    return true;
}

// The size must be the one the buffer was allocated with. Clearing the pointer makes a second
// release do nothing, which the repeated and partial releases below depend on.
void FreeBuffer(PUCHAR* pp, ULONG size) {
    if (*pp != nullptr) {
        PlatformFreeMemory(*pp, size);
        *pp = nullptr;
    }
}

// Deleting a framework object also deletes its children, so deleting a write request takes its
// request block memory with it. The handle is cleared so that a later release skips it.
template <typename H>
void DeleteHandle(H* h) {
    if (*h != nullptr) {
        WdfObjectDelete(*h);
        *h = nullptr;
    }
}

// Both requests of a transmit context, with the contexts kept for them.
void DeleteWriteRequests(USB_TX_PRIVATE* pPrivate) {
    for (UCHAR i = 0; i < 2; ++i) {
        // The context lives inside the request object and disappears with it, so the pointer is
        // dropped before the request is deleted.
        pPrivate->RequestContext[i] = nullptr;
        DeleteHandle(&pPrivate->Request[i]);
    }
}

// Looks a pipe up by its index in driver order, so the result is meaningful only after
// N6UsbOrderBulkOutPipes. Null means no device context, or an index beyond the pipes found or the
// table: with NumberOfBulkOutPipes at 4, kCmdPipe (4) gives null. pHifCfg must exist.
WDFUSBPIPE BulkOutPipe(PADAPTER pAd, UCHAR index) {
    PUSB_DEVICE_CONTEXT pCtx = N6UsbGetDeviceContext(pAd);
    if (pCtx == nullptr || index >= pAd->pHifCfg->NumberOfBulkOutPipes || index >= NUM_OF_BULKOUT_PIPES) return nullptr;
    return pCtx->BulkOutPipeHandle[index];
}

WDFUSBPIPE BulkInPipe(PADAPTER pAd, UCHAR index) {
    PUSB_DEVICE_CONTEXT pCtx = N6UsbGetDeviceContext(pAd);
    if (pCtx == nullptr || index >= pAd->pHifCfg->NumberOfBulkInPipes || index >= NUM_OF_BULKIN_PIPES) return nullptr;
    return pCtx->BulkInPipeHandle[index];
}

// One bulk-out request of a context with its pre-filled request block. The request handle is stored as
// soon as it exists, so that a failure later on leaves it to the release; its context only once it is
// filled in.
bool CreateWriteRequest(WDFUSBPIPE pipe, PVOID owner, UCHAR index, WDFREQUEST* pRequest,
                        USB_WRITE_REQ_CONTEXT** ppContext) {
    *ppContext = nullptr;
    WDF_OBJECT_ATTRIBUTES attributes;
    // The framework allocates the USB_WRITE_REQ_CONTEXT together with the request, so it needs no
    // release of its own.
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, USB_WRITE_REQ_CONTEXT);
    WDFIOTARGET target = WdfUsbTargetPipeGetIoTarget(pipe);
    if (!NT_SUCCESS(WdfRequestCreate(&attributes, target, pRequest))) {
        *pRequest = nullptr;
        return false;
    }
    WDFREQUEST request = *pRequest;
    // Reserves the timer now, so that a later send with a timeout does not have to allocate one
    // and fail for lack of memory.
    if (!NT_SUCCESS(WdfRequestAllocateTimer(request))) return false;

    WDF_OBJECT_ATTRIBUTES memAttributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&memAttributes);
    // With the request as parent, the memory is freed when the request is deleted. The early
    // returns below therefore need no clean-up: the stored request handle is enough.
    memAttributes.ParentObject = request;
    WDFMEMORY urbMemory = nullptr;
    PVOID urbBuffer = nullptr;
    if (!NT_SUCCESS(WdfMemoryCreate(&memAttributes, NonPagedPool, kUsbTag, URB_BLOCK_SIZE, &urbMemory, &urbBuffer))) {
        return false;
    }
    PlatformZeroMemory(urbBuffer, URB_BLOCK_SIZE);
    auto* urb = static_cast<PURB>(urbBuffer);
    URB_BULK_OR_INTERRUPT_TRANSFER& bulk = urb->UrbBulkOrInterruptTransfer;
    // The header carries the size of the bulk structure, not of the larger block that holds it,
    // because the USB stack checks the length against the function code.
    bulk.Hdr.Length = static_cast<USHORT>(sizeof(URB_BULK_OR_INTERRUPT_TRANSFER));
    bulk.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    // The USB stack below the framework knows only its own pipe handle, not the WDFUSBPIPE.
    bulk.PipeHandle = WdfUsbTargetPipeWdmGetPipeHandle(pipe);
    bulk.TransferFlags = USBD_SHORT_TRANSFER_OK | USBD_TRANSFER_DIRECTION_OUT;
    // Length 1 and a null buffer are placeholders. A sender has to put its real buffer and length
    // into the block before the request goes out.
    bulk.TransferBufferLength = 1;
    bulk.TransferBuffer = nullptr;
    bulk.TransferBufferMDL = nullptr;
    bulk.UrbLink = nullptr;
    if (!NT_SUCCESS(WdfUsbTargetPipeFormatRequestForUrb(pipe, request, urbMemory, nullptr))) return false;

    PUSB_WRITE_REQ_CONTEXT pReqCtx = GetWriteRequestContext(request);
    // These links let code that holds only the WDFREQUEST reach the request block, the pipe and
    // the owning transmit context. IrpIdx tells which of the owner's two requests it is.
    pReqCtx->UrbMemory = urbMemory;
    pReqCtx->pUrb = urb;
    pReqCtx->UsbdPipeHandle = bulk.PipeHandle;
    pReqCtx->Pipe = pipe;
    pReqCtx->IoTarget = target;
    pReqCtx->IrpIdx = index;
    // Stored untyped: the owner is a PHT_TX_CONTEXT when made by N6UsbCreateDataTxRequest and a
    // PTX_CONTEXT when made by N6UsbCreateMlmeTxRequest, so a reader must know which kind of pipe
    // user it is handling.
    pReqCtx->pTxContext = owner;
    *ppContext = pReqCtx;
    return true;
}

// Zeroes a transmit context and its framework handles; it stays linked to its private entry.
template <typename Ctx>
void ZeroContext(Ctx* pCtx) {
    // The link is saved first because zeroing the context would wipe it. Buffers and handles are
    // forgotten here, not released, so the context must already be empty; N6UsbInitTransmit
    // ensures this by freeing an earlier set-up first.
    USB_TX_PRIVATE* pPrivate = pCtx->pPrivate;
    PlatformZeroMemory(pCtx, sizeof(*pCtx));
    PlatformZeroMemory(pPrivate, sizeof(*pPrivate));
    pCtx->pPrivate = pPrivate;
}

// Releases what the context holds, not the context itself, which is embedded in HIF_CFG. Null is
// accepted because the pointers to the single contexts stay null until set-up reaches them.
void ReleaseTxContext(PTX_CONTEXT pCtx) {
    if (pCtx == nullptr) return;
    FreeBuffer(&pCtx->TransferBuffer, TX_BUFFER_SIZE);
    DeleteWriteRequests(pCtx->pPrivate);
}

// A single-buffer context on a pipe: record zeroed, buffer, fields and its two requests.
bool InitTxContext(PADAPTER pAd, PTX_CONTEXT pCtx, UCHAR pipeIndex) {
    // Here a missing pipe is an error, and the context is left untouched. The data contexts in
    // N6UsbInitTransmit are treated differently: they may go without a pipe.
    if (BulkOutPipe(pAd, pipeIndex) == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB, "N6UsbInitTransmit: bulk-out pipe %u missing\n", pipeIndex);
        return false;
    }
    ZeroContext(pCtx);
    if (!AllocBuffer(pAd, &pCtx->TransferBuffer, TX_BUFFER_SIZE)) return false;
    pCtx->pAd = pAd;
    pCtx->BulkOutPipeId = pipeIndex;
    return N6UsbCreateMlmeTxRequest(pAd, pipeIndex, pCtx) != FALSE;
}

// True when any transmit context or buffer of an earlier set-up is still held.
bool TransmitHeld(const HIF_CFG* pHif) {
    // The management contexts are not looked at directly. They are filled only after pFwPktContext
    // has been set, so that pointer stands for them; likewise a data context gets its buffer
    // before its requests.
    for (ULONG i = 0; i < NUM_OF_TX_CONTEXT; ++i)
        if (pHif->BulkOutTempBuf[i] != nullptr || pHif->TxContext[i].TransferBuffer != nullptr) return true;
    return pHif->pFwPktContext != nullptr || pHif->pPktCmdContext != nullptr || pHif->pNullContext != nullptr ||
           pHif->pRTSContext != nullptr || pHif->pPsPollContext != nullptr;
}

// Shared body of the four start and stop calls. The wait lock keeps it from overlapping with
// another start or stop, or with N6UsbAbortBulkOutPipe, and requires a caller that may block.
NTSTATUS StartOrStop(PADAPTER pAd, bool bulkIn, bool start) {
    PUSB_DEVICE_CONTEXT pCtx = N6UsbGetDeviceContext(pAd);
    if (pCtx == nullptr || pCtx->PipeWaitLock == nullptr) return STATUS_UNSUCCESSFUL;
    ULONG count = bulkIn ? pAd->pHifCfg->NumberOfBulkInPipes : pAd->pHifCfg->NumberOfBulkOutPipes;
    NTSTATUS status = STATUS_SUCCESS;
    WdfWaitLockAcquire(pCtx->PipeWaitLock, nullptr);
    for (ULONG i = 0; i < count; ++i) {
        WDFUSBPIPE pipe = bulkIn ? pCtx->BulkInPipeHandle[i] : pCtx->BulkOutPipeHandle[i];
        if (pipe == nullptr) continue;
        WDFIOTARGET target = WdfUsbTargetPipeGetIoTarget(pipe);
        if (!start) {
            // Cancels the requests already sent to the pipe and waits for their completion
            // callbacks, so nothing sent on it is outstanding afterwards. A stop does not change
            // the status.
            WdfIoTargetStop(target, WdfIoTargetCancelSentIo);
        } else if (!NT_SUCCESS(WdfIoTargetStart(target))) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB, "%s: pipe %u did not start\n",
                     bulkIn ? "N6UsbRecvStart" : "N6UsbXmitStart", static_cast<unsigned>(i));
            status = STATUS_UNSUCCESSFUL;
            // The first failure ends the start. With three pipes and pipe 1 failing, pipe 0 stays
            // started, pipe 2 is not tried and the result is STATUS_UNSUCCESSFUL. The break still
            // passes through the lock release.
            break;
        }
    }
    WdfWaitLockRelease(pCtx->PipeWaitLock);
    return status;
}

}  // namespace

// Makes the two requests of a data context; their index matches IRPPending and the IrpIdx of
// N6UsbCancelDataTransfer. On FALSE, whatever was made stays in the private entry for
// N6UsbFreeNICTransmit to delete.
BOOLEAN N6UsbCreateDataTxRequest(PADAPTER pAd, UCHAR PipeIndex, PHT_TX_CONTEXT pTxContext) {
    WDFUSBPIPE pipe = BulkOutPipe(pAd, PipeIndex);
    if (pipe == nullptr) return FALSE;
    pTxContext->pPrivate->Pipe = pipe;
    for (UCHAR i = 0; i < 2; ++i)
        if (!CreateWriteRequest(pipe, pTxContext, i, &pTxContext->pPrivate->Request[i],
                                &pTxContext->pPrivate->RequestContext[i]))
            return FALSE;
    return TRUE;
}

// Same contract as N6UsbCreateDataTxRequest, for a single-buffer context: a failure leaves the
// first request in place for ReleaseTxContext.
BOOLEAN N6UsbCreateMlmeTxRequest(PADAPTER pAd, UCHAR PipeIndex, PTX_CONTEXT pTxContext) {
    WDFUSBPIPE pipe = BulkOutPipe(pAd, PipeIndex);
    if (pipe == nullptr) return FALSE;
    pTxContext->pPrivate->Pipe = pipe;
    for (UCHAR i = 0; i < 2; ++i)
        if (!CreateWriteRequest(pipe, pTxContext, i, &pTxContext->pPrivate->Request[i],
                                &pTxContext->pPrivate->RequestContext[i]))
            return FALSE;
    return TRUE;
}

// Prepares a completed request for another send; it must not be called while the request is still
// in flight. A failure is only logged, so the caller does not learn of it.
void N6UsbReuseBulkOutRequest(PVOID Unused, WDFREQUEST Request) {
    (void)Unused;
    WDF_REQUEST_REUSE_PARAMS params;
    WDF_REQUEST_REUSE_PARAMS_INIT(&params, WDF_REQUEST_REUSE_NO_FLAGS, STATUS_SUCCESS);
    NTSTATUS status = WdfRequestReuse(Request, &params);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB, "WdfRequestReuse failed 0x%x\n", static_cast<unsigned>(status));
    }
}

// Builds the transmit side in a fixed order: old set-up released, queues emptied, pipes ordered,
// then contexts with their requests. A failure past the first check releases everything through
// N6UsbFreeNICTransmit, so the caller has nothing to undo.
NTSTATUS N6UsbInitTransmit(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    if (pHif == nullptr || N6UsbGetDeviceContext(pAd) == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    // A second set-up starts from nothing rather than losing what the first one holds.
    if (TransmitHeld(pHif)) N6UsbFreeNICTransmit(pAd);

    WDF_REQUEST_SEND_OPTIONS_INIT(&pHif->pBusPrivate->SingleBulkOutOptions, 0);
    // The macro yields a relative time, negative and in 100 ns units: 2 seconds become -20000000.
    WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&pHif->pBusPrivate->SingleBulkOutOptions, WDF_REL_TIMEOUT_IN_SEC(2));
    // Every queue the transmit side feeds starts empty: the software queues, the absence-period queue, the
    // U-APSD queue sets, the management contexts and ring.
    NdisCommonUsbEmptyTxQueues(pAd);
    // Each data pipe's two request-in-flight flags.
    for (HT_TX_CONTEXT& ctx : pHif->TxContext) {
        ctx.IRPPending[0] = 0;
        ctx.IRPPending[1] = 0;
    }
    pHif->BulkFlags = 0;
    pHif->NextMLMEIndex = 0;
    pHif->PrioRingFirstIndex = 0;
    pHif->PrioRingTxCnt = 0;
    pHif->MlmePendingCnt = 0;
    pHif->PushMgmtIndex = 0;
    pHif->PopMgmtIndex = 0;
    pHif->MgmtQueueSize = 0;

    for (ULONG i = 0; i < NUM_OF_TX_CONTEXT; ++i) {
        // Each buffer gets a second try; only two failures in a row end the set-up. The failed
        // first try leaves the pointer null, so the second loses nothing.
        if (!AllocBuffer(pAd, &pHif->BulkOutTempBuf[i], BULKOUT_TEMP_BUF_SIZE) &&
            !AllocBuffer(pAd, &pHif->BulkOutTempBuf[i], BULKOUT_TEMP_BUF_SIZE)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB, "N6UsbInitTransmit: BulkOutTempBuf[%u] failed\n",
                     static_cast<unsigned>(i));
            // A failed set-up releases what it made: unwinding releases transmit only once it succeeded.
            N6UsbFreeNICTransmit(pAd);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }

    // Must come before the first BulkOutPipe lookup below: requests are created for a particular
    // pipe, and a later reordering would leave them bound to the wrong one.
    N6UsbOrderBulkOutPipes(pAd);

    for (ULONG i = 0; i < NUM_OF_TX_CONTEXT; ++i) {
        PHT_TX_CONTEXT pTx = &pHif->TxContext[i];
        UCHAR pipeIndex = NdisCommonUsbDataRingPipe(static_cast<UCHAR>(i));
        ZeroContext(pTx);
        if (!AllocBuffer(pAd, &pTx->TransferBuffer, TX_RING_BUFFER_SIZE)) {
            N6UsbFreeNICTransmit(pAd);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        pTx->pAd = pAd;
        pTx->BulkOutPipeId = pipeIndex;
        // A data ring whose pipe does not exist is no failure: it keeps its buffer but has null
        // requests, which is why users of these requests test them for null.
        if (BulkOutPipe(pAd, pipeIndex) != nullptr && !N6UsbCreateDataTxRequest(pAd, pipeIndex, pTx)) {
            N6UsbFreeNICTransmit(pAd);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }

    // The pointer is set before the context is built because the release goes through it. Set
    // afterwards, a context that failed halfway would keep its buffer and requests.
    pHif->pFwPktContext = &pHif->FwPktContext;
    bool ok = InitTxContext(pAd, pHif->pFwPktContext, kFwPipe);
    for (ULONG k = 0; ok && k < PRIO_RING_SIZE; ++k) {
        ok = InitTxContext(pAd, &pHif->MLMEContext[k], kMgmtPipe);
        // Written after InitTxContext, which zeroes the whole context and would erase the index.
        pHif->MLMEContext[k].MlmeIndex = k;
    }
    if (ok) {
        pHif->pNullContext = &pHif->NullContext;
        ok = InitTxContext(pAd, pHif->pNullContext, kMgmtPipe);
    }
    if (ok) {
        pHif->pRTSContext = &pHif->RTSContext;
        ok = InitTxContext(pAd, pHif->pRTSContext, kMgmtPipe);
    }
    if (ok) {
        pHif->pPsPollContext = &pHif->PsPollContext;
        ok = InitTxContext(pAd, pHif->pPsPollContext, kMgmtPipe);
    }
    if (ok) {
        pHif->pPktCmdContext = &pHif->PktCmdContext;
        ok = InitTxContext(pAd, pHif->pPktCmdContext, kCmdPipe);
    }
    if (!ok) {
        N6UsbFreeNICTransmit(pAd);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The deferred WLAN reset's work item; without one a reset request is refused.
    if (pAd->WlanResetWorkItem == nullptr) pAd->WlanResetWorkItem = NdisAllocateIoWorkItem(pAd->AdapterHandle);

    // An existing probe request buffer is kept, so a repeated set-up does not allocate a second
    // one.
    NIC_CFG* pNic = pAd->pNicCfg;
    if (pNic != nullptr && pNic->OutBufferForSendProbeReq == nullptr &&
        !AllocBuffer(pAd, &pNic->OutBufferForSendProbeReq, OUT_BUFFER_FOR_SEND_PROBE_REQ_LEN)) {
        N6UsbFreeNICTransmit(pAd);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

// Accepts a full, partial or already released set-up, since each release clears what it frees.
// Buffers go without waiting for transfers, so no bulk-out may still be in flight when this is
// called.
void N6UsbFreeNICTransmit(PADAPTER pAd) {
    if (pAd == nullptr || pAd->pHifCfg == nullptr) return;
    HIF_CFG* pHif = pAd->pHifCfg;
    for (ULONG i = 0; i < NUM_OF_TX_CONTEXT; ++i) FreeBuffer(&pHif->BulkOutTempBuf[i], BULKOUT_TEMP_BUF_SIZE);

    ReleaseTxContext(pHif->pFwPktContext);
    pHif->pFwPktContext = nullptr;

    // A pending reset still needs the work item, so its release waits for the flag to clear, for
    // at most 1000 sleeps of 1000.
    for (ULONG n = 0; pAd->bWlanResetPending && n < kWlanResetWaitTries; ++n) PlatformSleep(1000);
    if (pAd->WlanResetWorkItem != nullptr) {
        NdisFreeIoWorkItem(pAd->WlanResetWorkItem);
        pAd->WlanResetWorkItem = nullptr;
    }

    ReleaseTxContext(pHif->pPktCmdContext);
    pHif->pPktCmdContext = nullptr;
    ReleaseTxContext(pHif->pPsPollContext);
    pHif->pPsPollContext = nullptr;
    ReleaseTxContext(pHif->pNullContext);
    pHif->pNullContext = nullptr;
    ReleaseTxContext(pHif->pRTSContext);
    pHif->pRTSContext = nullptr;
    // Queued frames and filled management contexts are given up first, while the contexts they
    // refer to still have their buffers and requests.
    CleanUpMLMEWaitQueue(pAd);
    CleanUpMLMEBulkOutQueue(pAd);
    for (ULONG k = 0; k < PRIO_RING_SIZE; ++k) ReleaseTxContext(&pHif->MLMEContext[k]);

    for (ULONG i = 0; i < NUM_OF_TX_CONTEXT; ++i) {
        PHT_TX_CONTEXT pTx = &pHif->TxContext[i];
        DeleteWriteRequests(pTx->pPrivate);
        FreeBuffer(&pTx->TransferBuffer, TX_RING_BUFFER_SIZE);
    }
}

// Can be repeated: receive contexts and reorder slots that still hold something are kept, and only
// empty ones are filled. A failure anywhere releases the whole receive side.
NTSTATUS N6UsbInitRecv(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    if (pHif == nullptr || N6UsbGetDeviceContext(pAd) == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    for (UCHAR p = 0; p < NUM_OF_BULKIN_PIPES; ++p) {
        WDFUSBPIPE pipe = BulkInPipe(pAd, p);
        // Without this the framework rejects reads whose length is not a multiple of the pipe's
        // maximum packet size.
        if (pipe != nullptr) WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(pipe);
    }
    // Both indexes start on the last entry of their range, so a step forward with wrap-around
    // lands on the first. Data contexts run from 0 to RX_RING_SIZE - 1, MAC status contexts from
    // RX_RING_SIZE to NUM_OF_RX_CONTEXT - 1.
    pHif->NextRxBulkInIndex = RX_RING_SIZE - 1;
    pHif->NextRxMacStatusIndex = NUM_OF_RX_CONTEXT - 1;
    pHif->PendingRx = 0;
    pHif->PendingRxMacStatus = 0;
    pHif->NextRxBulkInPosition = 0;

    bool ok = true;
    for (ULONG i = 0; ok && i < NUM_OF_RX_CONTEXT; ++i) {
        PRX_CONTEXT pRx = &pHif->RxContext[i];
        if (pRx->TransferBuffer != nullptr || pRx->pPrivate->Request != nullptr || pRx->pPrivate->Memory != nullptr)
            continue;
        ULONG size = i < RX_RING_SIZE ? RX_BUFFER_SIZE : RX_MAC_STATUS_BUFFER_SIZE;
        // Data contexts read from bulk-in pipe 0, MAC status contexts from pipe 1; both pipes are
        // required when there are contexts to fill.
        WDFUSBPIPE pipe = BulkInPipe(pAd, i < RX_RING_SIZE ? 0 : 1);
        if (pipe == nullptr) {
            ok = false;
            break;
        }
        WDFIOTARGET target = WdfUsbTargetPipeGetIoTarget(pipe);
        pRx->pPrivate->bReused = FALSE;
        // No parent is named for the request or the memory object below, so N6UsbFreeNICRecv has
        // to delete both explicitly.
        if (!NT_SUCCESS(WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, target, &pRx->pPrivate->Request))) {
            pRx->pPrivate->Request = nullptr;
            ok = false;
            break;
        }
        // The memory object is bound to the buffer again before every read.
        if (!AllocBuffer(pAd, &pRx->TransferBuffer, size)) {
            ok = false;
            break;
        }
        PlatformZeroMemory(pRx->TransferBuffer, size);
        // The memory object only describes the buffer and does not own it: deleting the object
        // leaves TransferBuffer to be freed separately.
        if (!NT_SUCCESS(WdfMemoryCreatePreallocated(WDF_NO_OBJECT_ATTRIBUTES, pRx->TransferBuffer, size,
                                                    &pRx->pPrivate->Memory))) {
            pRx->pPrivate->Memory = nullptr;
            ok = false;
            break;
        }
        // Kept because the two kinds of context differ in size and the release must pass the right
        // one.
        pRx->BufferSize = size;
        pRx->TransferBufferLength = 0;
        pRx->pAd = pAd;
        pRx->Index = i;
        pRx->pPrivate->Pipe = pipe;
        pRx->pPrivate->IoTarget = target;
        pRx->pPrivate->UsbDevice = pHif->pBusPrivate->WdfUsbTargetDevice;
        pRx->InUse = 0;
        pRx->IRPPending = 0;
        pRx->Readable = 0;
        pRx->ReadPosition = 0;
    }

    // Port 0's chain of frames waiting for indication starts empty.
    if (pAd->pRxCfg != nullptr && pAd->pRxCfg->pIndicatePrivate != nullptr) {
        pAd->pRxCfg->pIndicatePrivate->PendingChain[0] = RX_PENDING_CHAIN{};
    }

    for (ULONG b = 0; b < BA_REORDER_BUFFER_COUNT; ++b) {
        BA_REORDER_BUFFER* pBuf = &pAd->BAReorderBuffer[b];
        pBuf->InUse = 0;
        for (ULONG s = 0; s < BA_REORDER_SLOT_COUNT; ++s) {
            BA_REORDER_SLOT* pSlot = &pBuf->Slot[s];
            if (pSlot->pBuffer != nullptr) continue;
            if (!AllocBuffer(pAd, &pSlot->pBuffer, BA_REORDER_FRAME_SIZE)) {
                ok = false;
                // Leaves only the current buffer's slots; the outer loop carries on, and the check
                // of ok after it releases everything.
                break;
            }
            PlatformZeroMemory(pSlot->pBuffer, BA_REORDER_FRAME_SIZE);
            pSlot->Capacity = BA_REORDER_FRAME_SIZE;
            pSlot->Valid = 0;
        }
    }

    if (!ok) {
        N6UsbFreeNICRecv(pAd);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

void N6UsbFreeNICRecv(PADAPTER pAd) {
    if (pAd == nullptr || pAd->pHifCfg == nullptr) return;
    HIF_CFG* pHif = pAd->pHifCfg;
    // Frames the operating system still holds point into the receive and reordering buffers: those stay
    // (with the indicate records and the receive block, see Ndis6CommonFreeIndicateBuffers).
    const bool keepBuffers = Ndis6CommonIndicatedHeld(pAd) != FALSE;
    for (UCHAR p = 0; p < NUM_OF_BULKIN_PIPES; ++p) {
        WDFUSBPIPE pipe = BulkInPipe(pAd, p);
        if (pipe != nullptr) WdfUsbTargetPipeResetSynchronously(pipe, WDF_NO_HANDLE, nullptr);
    }
    for (ULONG i = 0; i < NUM_OF_RX_CONTEXT; ++i) {
        PRX_CONTEXT pRx = &pHif->RxContext[i];
        // A context may still be read into or have its frame in use, so its request and buffer are
        // kept until both flags clear or the tries run out.
        for (ULONG n = 0; (pRx->InUse == 1 || pRx->IRPPending == 1) && n < kRxWaitTries; ++n) PlatformSleep(kRxWaitUs);
        // The request and the memory object go before the buffer they refer to.
        DeleteHandle(&pRx->pPrivate->Request);
        DeleteHandle(&pRx->pPrivate->Memory);
        if (keepBuffers) {
            // The pointer is dropped without freeing, since indicated frames still point into the
            // buffer. Being null, it makes the next N6UsbInitRecv allocate a fresh one.
            pRx->TransferBuffer = nullptr;
        } else {
            FreeBuffer(&pRx->TransferBuffer, pRx->BufferSize);
        }
        pRx->InUse = 0;
        pRx->IRPPending = 0;
        pRx->Readable = 0;
    }
    Ndis6CommonFreeInternalSend(pAd);
    for (ULONG b = 0; b < BA_REORDER_BUFFER_COUNT; ++b) {
        BA_REORDER_BUFFER* pBuf = &pAd->BAReorderBuffer[b];
        pBuf->InUse = 0;
        for (ULONG s = 0; s < BA_REORDER_SLOT_COUNT; ++s) {
            if (keepBuffers) {
                pBuf->Slot[s].pBuffer = nullptr;
            } else {
                FreeBuffer(&pBuf->Slot[s].pBuffer, BA_REORDER_FRAME_SIZE);
            }
            pBuf->Slot[s].Valid = 0;
        }
    }
    Ndis6CommonFreeIndicateBuffers(pAd);
}

NTSTATUS N6UsbXmitStart(PADAPTER pAd) { return StartOrStop(pAd, false, true); }

void N6UsbXmitStop(PADAPTER pAd) {
    if (pAd == nullptr || pAd->pHifCfg == nullptr) return;
    StartOrStop(pAd, false, false);
}

NTSTATUS N6UsbRecvStart(PADAPTER pAd) { return StartOrStop(pAd, true, true); }

void N6UsbRecvStop(PADAPTER pAd) {
    if (pAd == nullptr || pAd->pHifCfg == nullptr) return;
    StartOrStop(pAd, true, false);
}

// Only Mode 0 does anything. It first gives the data transfers time to finish by themselves; if
// they do not, it cancels them only when the adapter is flagged as gone. With the device still
// present it returns and leaves them running.
void N6UsbFlushTxData(PADAPTER pAd, ULONG Mode) {
    if (Mode != 0 || pAd == nullptr || pAd->pHifCfg == nullptr) return;
    HIF_CFG* pHif = pAd->pHifCfg;
    if (NdisCommonUsbWaitDataTxIdle(pAd, 5, 10000) || !KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST)) return;
    for (ULONG p = 0; p < NUM_OF_TX_CONTEXT; ++p) {
        if (pHif->PendingTx[p] == 0) continue;
        PHT_TX_CONTEXT pTx = &pHif->TxContext[p];
        // Cancelling only asks for completion, which arrives later; hence the sleep before the
        // other request is handled. Request 1 goes before request 0.
        if (pTx->IRPPending[1] && pTx->pPrivate->Request[1] != nullptr)
            WdfRequestCancelSentRequest(pTx->pPrivate->Request[1]);
        PlatformSleep(20000);
        // The flag is read after the sleep, so a request that completed in the meantime is not
        // cancelled.
        if (pTx->IRPPending[0] && pTx->pPrivate->Request[0] != nullptr)
            WdfRequestCancelSentRequest(pTx->pPrivate->Request[0]);
    }
    // Gives the last cancelled request time to complete. With two rings pending the sleeps add up
    // to 60000: one per ring and this one.
    PlatformSleep(20000);
}
