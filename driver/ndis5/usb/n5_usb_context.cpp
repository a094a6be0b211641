// ostrel's transfer contexts: the buffers of the shared records and, in the private record, one request
// packet and one request block per transfer (two for the data rings and the command context), allocated
// once at start-up and reused for every transfer until halt. Set-up and release run at PASSIVE_LEVEL
// before any transfer starts and after all have stopped.
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/platform_services.h"
#include "driver/linkext/ba_reorder.h"
#include "driver/ndis5/n5_debug.h"
#include "driver/ndis5/n5_own_packet.h"
#include "driver/ndis5/usb/n5_usb.h"
#include "driver/usb/tx_ring_transfer.h"

namespace {

constexpr ULONG kTagContexts = KxTag("11KX");
// Both receive waits in N5UsbFreeNICRecv sleep 41 times before giving up, because the limit of 40
// has to be exceeded: 41 x 50 ms is about 2 seconds per wait and per context.
constexpr ULONG kRxWaitMicroseconds = 50000;
constexpr ULONG kRxWaitLimit = 40;
// Each request block is sized for a bulk or interrupt transfer, so no larger kind of URB may be
// built in it.
constexpr ULONG kUrbSize = sizeof(URB_BULK_OR_INTERRUPT_TRANSFER);

// Hands out zeroed memory. On failure *pp keeps its old value, normally null, which is how the
// release code later knows there is nothing to free. A success status with a null pointer also
// counts as failure.
template <typename T>
bool Alloc(PADAPTER pAd, T** pp, ULONG size) {
    PVOID p = nullptr;
    if (PlatformAllocateMemory(pAd, &p, size, kTagContexts) != STATUS_SUCCESS || p == nullptr) return false;
    PlatformZeroMemory(p, size);
    *pp = static_cast<T*>(p);
    return true;
}

// The null test and the reset of *pp let the release functions run over a half-built set, or run
// twice. The size must be the one given to Alloc.
template <typename T>
void Free(T** pp, ULONG size) {
    if (*pp == nullptr) return;
    PlatformFreeMemory(*pp, size);
    *pp = nullptr;
}

// Every request packet is sized for the lower device object's stack plus this driver's own location.
PIRP NewIrp(PADAPTER pAd) {
    // A lower device with StackSize 2 gives 3 stack locations; with no lower device the count is
    // 2. The packet is not charged to a process quota, as these packets outlive the caller.
    PDEVICE_OBJECT next = pAd->pHifCfg->NextDeviceObject;
    return IoAllocateIrp(static_cast<CCHAR>((next != nullptr ? next->StackSize : 1) + 1), FALSE);
}

// The packet must be back from the USB stack before this call. As in Free, the pointer is cleared,
// and the cancel routines skip a slot whose pIrp is null.
void FreeIrp(PIRP* pp) {
    if (*pp == nullptr) return;
    IoFreeIrp(*pp);
    *pp = nullptr;
}

// Both slots are visited even for contexts set up with one request; their slot 1 is null and is
// passed over. This needs the private records to be zero before the first set-up, since
// InitTxContext does not clear them.
void FreeTxPrivate(USB_TX_PRIVATE* p) {
    for (int k = 0; k < 2; ++k) {
        FreeIrp(&p->pIrp[k]);
        Free(&p->pUrb[k], kUrbSize);
    }
}

// A single-buffer context: buffer, request block(s), packet(s).
bool InitTxContext(PADAPTER pAd, PTX_CONTEXT pCtx, USB_TX_PRIVATE* pPriv, int Requests, const char* Name) {
    *pCtx = TX_CONTEXT{};
    // The assignment above wipes the whole context, including TransferBuffer, so an earlier buffer
    // must have been released before set-up runs again. The cancel routines reach the packets
    // through pPrivate.
    pCtx->pPrivate = pPriv;
    if (!Alloc(pAd, &pCtx->TransferBuffer, TX_BUFFER_SIZE)) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX, "<-- ERROR in Alloc TX %s TX_BUFFER !! \n", Name);
        return false;
    }
    // If an allocation fails, what was already taken stays recorded in the context and private
    // record. Nothing is undone here; N5UsbInitTransmit releases the whole set.
    for (int k = 0; k < Requests; ++k) {
        if (!Alloc(pAd, &pPriv->pUrb[k], kUrbSize)) {
            DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX, "<-- ERROR in Alloc TX %s urb!! \n", Name);
            return false;
        }
    }
    pCtx->pAd = pAd;
    for (int k = 0; k < Requests; ++k) pPriv->pIrp[k] = NewIrp(pAd);
    return true;
}

// Requires that no packet of this context is still pending. pPrivate stays set, but pIrp is null
// afterwards, so a later CancelSingle returns without touching a packet.
void FreeTxContext(PTX_CONTEXT pCtx, USB_TX_PRIVATE* pPriv) {
    FreeTxPrivate(pPriv);
    Free(&pCtx->TransferBuffer, TX_BUFFER_SIZE);
}

}  // namespace

// Builds the transmit side in stages, each of which runs only while ok is still true. The first
// failure skips all later stages and ends in the one release call at the bottom. pHifCfg and its
// private record must exist already, as they are used unchecked.
NTSTATUS N5UsbInitTransmit(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    USB_BUS_PRIVATE* pPriv = N5UsbPrivate(pAd);
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_TX, "--> N5UsbInitTransmit\n");
    NdisCommonUsbEmptyTxQueues(pAd);
    pHif->NextMLMEIndex = 0;
    pHif->PrioRingFirstIndex = 0;
    pHif->PrioRingTxCnt = 0;
    pHif->PushMgmtIndex = 0;
    pHif->PopMgmtIndex = 0;
    pHif->MgmtQueueSize = 0;
    bool ok = true;
    for (ULONG i = 0; ok && i < NUM_OF_TX_CONTEXT; ++i) {
        // The second Alloc runs only when the first one fails, so one failed attempt is retried at
        // once and only two in a row end the set-up.
        if (!Alloc(pAd, &pHif->BulkOutTempBuf[i], BULKOUT_TEMP_BUF_SIZE) &&
            !Alloc(pAd, &pHif->BulkOutTempBuf[i], BULKOUT_TEMP_BUF_SIZE)) {
            DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX, "ERROR pAd->pHifCfg->BulkOutTempBuf[%d]\n", i);
            ok = false;
        }
    }
    for (ULONG i = 0; ok && i < NUM_OF_TX_CONTEXT; ++i) {
        PHT_TX_CONTEXT pTx = &pHif->TxContext[i];
        USB_TX_PRIVATE* p = &pPriv->TxContext[i];
        *pTx = HT_TX_CONTEXT{};
        pTx->pPrivate = p;
        // The chain stops at the first failure. Blocks obtained before it are already stored in p,
        // and TransferBuffer is null from the reset above, so the release frees exactly what was
        // allocated.
        ok = Alloc(pAd, &p->pUrb[0], kUrbSize) && Alloc(pAd, &p->pUrb[1], kUrbSize) &&
             Alloc(pAd, &pTx->TransferBuffer, TX_RING_BUFFER_SIZE);
        if (!ok) {
            DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX, "<-- ERROR in Alloc TX TxContext[%d] !! \n", i);
            break;
        }
        pTx->pAd = pAd;
        p->pIrp[0] = NewIrp(pAd);
        p->pIrp[1] = NewIrp(pAd);
        pTx->BulkOutPipeId = static_cast<UCHAR>(i);
    }
    if (ok) {
        pHif->pFwPktContext = &pHif->FwPktContext;
        ok = InitTxContext(pAd, pHif->pFwPktContext, &pPriv->FwPktContext, 1, "pFwPktContext");
    }
    for (ULONG k = 0; ok && k < PRIO_RING_SIZE; ++k) {
        ok = InitTxContext(pAd, &pHif->MLMEContext[k], &pPriv->MLMEContext[k], 1, "MLMEContext");
        // Has to follow InitTxContext, which resets the whole context and would wipe an index set
        // earlier.
        pHif->MLMEContext[k].MlmeIndex = k;
    }
    if (ok) {
        pHif->pNullContext = &pHif->NullContext;
        ok = InitTxContext(pAd, pHif->pNullContext, &pPriv->NullContext, 1, "NullContext");
    }
    if (ok) {
        pHif->pRTSContext = &pHif->RTSContext;
        ok = InitTxContext(pAd, pHif->pRTSContext, &pPriv->RTSContext, 1, "RTSContext");
    }
    if (ok) {
        pHif->pPsPollContext = &pHif->PsPollContext;
        ok = InitTxContext(pAd, pHif->pPsPollContext, &pPriv->PsPollContext, 1, "PsPollContext");
    }
    if (ok) {
        pHif->pPktCmdContext = &pHif->PktCmdContext;
        // The command context gets two packets and two request blocks but a single transfer buffer
        // shared by both. PktCmdIrpIdx picks the slot that N5UsbBulkCancelPendingBulkOutIRP
        // cancels.
        ok = InitTxContext(pAd, pHif->pPktCmdContext, &pPriv->PktCmdContext, 2, "PktCmdContext");
    }
    NIC_CFG* pNic = pAd->pNicCfg;
    // An existing probe request buffer is kept rather than replaced, which would leak it. A
    // missing pNicCfg is not an error; the buffer is then simply not allocated.
    if (ok && pNic != nullptr && pNic->OutBufferForSendProbeReq == nullptr &&
        !Alloc(pAd, &pNic->OutBufferForSendProbeReq, OUT_BUFFER_FOR_SEND_PROBE_REQ_LEN)) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX, "<-- ERROR in AllocpAd->pNicCfg->OutBufferForSendProbeReq !! \n");
        ok = false;
    }
    if (ok && !N5AllocateOwnPacketPools(pAd)) ok = false;
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_TX, "<-- N5UsbInitTransmit\n");
    if (!ok) {
        // A half-built set is released here: the caller records no transmit set-up to undo.
        N5UsbFreeNICTransmit(pAd);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

// Unlike N5UsbFreeNICRecv, this does not look at IRPPending or wait, so N5UsbXmitStop must have
// brought the packets back first. It also serves as the undo of a failed N5UsbInitTransmit, where
// many of the pointers may still be null.
void N5UsbFreeNICTransmit(PADAPTER pAd) {
    if (pAd == nullptr) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX, "%s: pAd is NULL\n", __func__);
        return;
    }
    if (pAd->pHifCfg == nullptr || pAd->pHifCfg->pBusPrivate == nullptr) return;
    HIF_CFG* pHif = pAd->pHifCfg;
    USB_BUS_PRIVATE* pPriv = N5UsbPrivate(pAd);
    for (ULONG i = 0; i < NUM_OF_TX_CONTEXT; ++i) Free(&pHif->BulkOutTempBuf[i], BULKOUT_TEMP_BUF_SIZE);
    FreeTxContext(&pHif->FwPktContext, &pPriv->FwPktContext);
    FreeTxContext(&pHif->PktCmdContext, &pPriv->PktCmdContext);
    FreeTxContext(&pHif->PsPollContext, &pPriv->PsPollContext);
    FreeTxContext(&pHif->NullContext, &pPriv->NullContext);
    FreeTxContext(&pHif->RTSContext, &pPriv->RTSContext);
    for (ULONG k = 0; k < PRIO_RING_SIZE; ++k) FreeTxContext(&pHif->MLMEContext[k], &pPriv->MLMEContext[k]);
    // Data rings are released separately because their buffers were allocated with
    // TX_RING_BUFFER_SIZE, not the TX_BUFFER_SIZE that FreeTxContext passes.
    for (ULONG i = 0; i < NUM_OF_TX_CONTEXT; ++i) {
        FreeTxPrivate(&pPriv->TxContext[i]);
        Free(&pHif->TxContext[i].TransferBuffer, TX_RING_BUFFER_SIZE);
    }
    if (pAd->pNicCfg != nullptr) Free(&pAd->pNicCfg->OutBufferForSendProbeReq, OUT_BUFFER_FOR_SEND_PROBE_REQ_LEN);
    // Also reached when set-up failed before N5AllocateOwnPacketPools ran, so it has to cope with
    // pools that were never made.
    N5FreeOwnPacketPools(pAd);
}

// Prepares the read contexts first, then the reorder slots, and undoes everything through
// N5UsbFreeNICRecv on failure. That release visits every context, including those not reached
// here, so their InUse and IRPPending must be zero beforehand or it would wait on them.
NTSTATUS N5UsbInitRecv(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    USB_BUS_PRIVATE* pPriv = N5UsbPrivate(pAd);
    pHif->PendingRx = 0;
    pHif->PendingRxMacStatus = 0;
    pHif->NextRxBulkInIndex = 29;                        // the first data read uses context 30
    pHif->NextRxMacStatusIndex = NUM_OF_RX_CONTEXT - 1;  // the first MAC-status read uses context 32
    pHif->NextRxBulkInPosition = 0;
    pPriv->PktCmdSendCount = 0;  // the first command after start-up goes on slot 0
    bool ok = true;
    for (ULONG i = 0; ok && i < NUM_OF_RX_CONTEXT; ++i) {
        PRX_CONTEXT pRx = &pHif->RxContext[i];
        USB_RX_PRIVATE* p = &pPriv->RxContext[i];
        pRx->pPrivate = p;
        // Contexts below RX_RING_SIZE take data reads; the ones from there up take MAC-status
        // reads and get a buffer of their own size.
        const ULONG size = i < RX_RING_SIZE ? RX_BUFFER_SIZE : RX_MAC_STATUS_BUFFER_SIZE;
        ok = Alloc(pAd, &p->pUrb, kUrbSize) && Alloc(pAd, &pRx->TransferBuffer, size);
        if (!ok) break;
        // Recorded because the release needs the exact size, which differs between the two kinds
        // of context.
        pRx->BufferSize = size;
        NdisAllocateSpinLock(&p->RxContextLock);
        pRx->pAd = pAd;
        pRx->ReadPosition = 0;
        pRx->InUse = 0;
        pRx->Readable = 0;
        pRx->IRPPending = 0;
        p->IrpState = N5_IRP_STATE_IDLE;
        p->pIrp = NewIrp(pAd);
        pRx->Index = i;
    }
    for (ULONG b = 0; ok && b < BA_REORDER_BUFFER_COUNT; ++b) {
        BA_REORDER_BUFFER* pBuf = &pAd->BAReorderBuffer[b];
        pBuf->InUse = 0;
        for (ULONG s = 0; s < BA_REORDER_SLOT_COUNT; ++s) {
            BA_REORDER_SLOT* pSlot = &pBuf->Slot[s];
            pSlot->Capacity = BA_REORDER_FRAME_SIZE;
            // A slot that still has its buffer keeps it, so repeated set-up does not leak. The
            // break leaves only the slot loop; ok being false then ends the outer loop.
            if (pSlot->pBuffer == nullptr && !Alloc(pAd, &pSlot->pBuffer, BA_REORDER_FRAME_SIZE)) {
                ok = false;
                break;
            }
            pSlot->Valid = 0;
        }
    }
    if (!ok) {
        N5UsbFreeNICRecv(pAd);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

// Releases each read context only once its read is back: first a plain wait, then a cancel with a
// second wait. The reorder buffers are freed even when there is no pHifCfg, since they hang
// directly on the adapter.
void N5UsbFreeNICRecv(PADAPTER pAd) {
    if (pAd == nullptr) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_RX, "%s: pAd is NULL\n", __func__);
        return;
    }
    if (pAd->pHifCfg != nullptr && pAd->pHifCfg->pBusPrivate != nullptr) {
        HIF_CFG* pHif = pAd->pHifCfg;
        for (ULONG i = 0; i < NUM_OF_RX_CONTEXT; ++i) {
            PRX_CONTEXT pRx = &pHif->RxContext[i];
            USB_RX_PRIVATE* p = &N5UsbPrivate(pAd)->RxContext[i];
            ULONG waits = 0;
            while (pRx->InUse == 1 || pRx->IRPPending == 1) {
                PlatformSleep(kRxWaitMicroseconds);
                ++waits;
                DBGPRINT(DBG_LVL_WARN, N5_DBG_COMP_RX,
                         "[OSTREL][%s][%d][WARN]!!!WARN!!!,pRxContext->InUse = %d, pRxContext->IRPPending = %d, We "
                         "have waited count %d.\n",
                         __func__, __LINE__, pRx->InUse, pRx->IRPPending, waits);
                if (waits > kRxWaitLimit) {
                    DBGPRINT(DBG_LVL_WARN, N5_DBG_COMP_RX,
                             "[OSTREL][%s][%d][WARN]!!!WARN!!!,pRxContext->InUse = %d, pRxContext->IRPPending = %d, "
                             "We have waited over 40 count times.\n",
                             __func__, __LINE__, pRx->InUse, pRx->IRPPending);
                    break;
                }
            }
            // A read the USB stack still holds keeps its packet, block and buffer: cancel it once more and
            // wait for its completion; if it never comes they stay allocated rather than be written after
            // their release.
            if (pRx->IRPPending == 1 && p->pIrp != nullptr) {
                // IoCancelIrp only asks for the cancel; the packet belongs to the USB stack until
                // it completes, hence the second wait of up to 41 sleeps.
                IoCancelIrp(p->pIrp);
                for (ULONG n = 0; pRx->IRPPending == 1 && n <= kRxWaitLimit; ++n) PlatformSleep(kRxWaitMicroseconds);
                // Skips the rest of the loop body, so the lock, BufferSize and private record stay
                // intact for a completion that arrives late.
                if (pRx->IRPPending == 1) continue;
            }
            if (p->pIrp != nullptr) {
                DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_RX,
                         "[OSTREL][%s][%d][TRACE]Free pRxContext[%d] Irp,  pRxContext->pIrp = 0x%p.\n", __func__,
                         __LINE__, i, static_cast<void*>(p->pIrp));
                FreeIrp(&p->pIrp);
            }
            // BufferSize is cleared only after this call, which needs it.
            Free(&pRx->TransferBuffer, pRx->BufferSize);
            pRx->BufferSize = 0;
            Free(&p->pUrb, kUrbSize);
            NdisFreeSpinLock(&p->RxContextLock);
            pRx->InUse = 0;
            pRx->Readable = 0;
        }
    }
    for (ULONG b = 0; b < BA_REORDER_BUFFER_COUNT; ++b) {
        BA_REORDER_BUFFER* pBuf = &pAd->BAReorderBuffer[b];
        pBuf->InUse = 0;
        for (ULONG s = 0; s < BA_REORDER_SLOT_COUNT; ++s) {
            // Clearing pBuffer is what makes a later N5UsbInitRecv allocate the slot again;
            // Capacity keeps its value and does not show whether a buffer exists.
            Free(&pBuf->Slot[s].pBuffer, BA_REORDER_FRAME_SIZE);
            pBuf->Slot[s].Valid = 0;
        }
    }
}
