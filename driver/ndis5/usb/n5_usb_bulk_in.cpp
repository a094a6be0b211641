// ostrel's bulk-in reads: data reads on bulk-in position 0 (contexts 0-30, the first one 30) and MAC-status
// reads on position 1 (contexts 32-63), each on its context's own packet and request block, reposted by
// the completions. The completion and the cancel of pending reads (n5_usb_cancel) settle through the
// context's IrpState, changed only by interlocked exchange. Completions run at DISPATCH_LEVEL and return
// STATUS_MORE_PROCESSING_REQUIRED on every path: the packet stays the driver's.
#include "driver/datapath/recv_fw.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/port.h"
#include "driver/ndis5/n5_debug.h"
#include "driver/ndis5/usb/n5_usb.h"
#include "driver/softap/ap.h"
#include "driver/usb/usb_common.h"

namespace {

constexpr ULONG kDataContexts = 31;  // contexts 0-30; 31 is never posted
// Read length when bulk-in packets are 64 bytes, the full-speed maximum. 4096 is 64 whole packets
// of that size.
constexpr ULONG kFullSpeedRead = 4096;
// Only the two completions test this set before they post the next read. Under these flags the
// reads in flight run out and are not replaced, but a direct call of N5UsbBulkReceive or
// N5UsbBulkReceiveMacStatus is not held back by the set as a whole.
constexpr ULONG kNoRepost = fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_BULKIN_RESET |
                            fZPMP_ADAPTER_IDLE_RADIO_OFF | fZPMP_ADAPTER_RADIO_OFF | fZPMP_ADAPTER_HALT_IN_PROGRESS |
                            fZPMP_ADAPTER_POWER_DOWN | fZPMP_ADAPTER_NIC_NOT_EXIST;
constexpr ULONG kFlag800000 = 0x00800000;
// Contains fZPMP_ADAPTER_BULKIN_RESET itself, which is how one outstanding request swallows the
// later ones.
constexpr ULONG kNoResetRequest = fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_BULKIN_RESET |
                                  fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_NIC_NOT_EXIST |
                                  fZPMP_ADAPTER_POWER_DOWN | kFlag800000;

USB_RX_PRIVATE* RxPrivate(PRX_CONTEXT pRx) { return pRx->pPrivate; }

// A failed read asks the command thread for a bulk-in reset once per burst (the flag is set here).
void RequestBulkInReset(PADAPTER pAd, ULONG Pipe) {
    if (!pAd->InitProgress.bInitComplete || KX_TEST_FLAGS(pAd, kNoResetRequest)) return;
    // Set before the command is queued, so that other reads failing in the same burst find the
    // flag and return above. Nothing in this function clears it.
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_BULKIN_RESET);
    // The pipe number as 32 bits, low byte first: position 1 travels as 1, 0, 0, 0.
    const UCHAR payload[4] = {static_cast<UCHAR>(Pipe), 0, 0, 0};
    KXEnqueueInternalCmd(pAd, pAd->PortList[0], KX_CMD_USB_RESET_BULK_IN, payload, sizeof(payload));
}

// The ring came round to a context whose read is still with the USB stack while every read posted after it
// completed: the device will never answer that one, and the ring cannot go on past it. The bulk-in reset
// aborts it and posts fresh reads.
void ResetStuckRead(PADAPTER pAd, PRX_CONTEXT pRx, ULONG Pipe) {
    // Submit raises InUse before IRPPending, and the completions clear them in the same order. A
    // context seen between the two writes is therefore just starting or finishing, and is not
    // taken for a stuck one.
    if (pRx->IRPPending != 1) return;
    DBGPRINT(DBG_LVL_WARN, N5_DBG_COMP_RX, "[OSTREL][%s][%d][WARN]pRxContext[%d] never completed, reset bulk-in\n",
             __func__, __LINE__, pRx->Index);
    RequestBulkInReset(pAd, Pipe);
}

// What became of a read: with the USB stack, refused by it at once (its completion routine still runs and
// takes the read back), or never sent (no packet or request block: the context is left idle).
enum class Post { Sent, Refused, NotSent };

// Sends one context's read. Both flags go up before the call because the completion can run before
// IofCallDriver returns and clears them itself; raised afterwards, they would leave a finished
// context busy for good. The pending count is the caller's task, guided by the returned value.
Post Submit(PADAPTER pAd, PRX_CONTEXT pRx, const char* Pipe) {
    USB_RX_PRIVATE* p = RxPrivate(pRx);
    pRx->InUse = 1;
    pRx->IRPPending = 1;
    const NTSTATUS init = N5UsbInitRxDesc(pAd, pRx);
    // Must be in place before the packet is sent, since the cancel sweep only cancels packets it
    // finds in this state. It also overwrites a cancel mark left on the context while it was idle,
    // which would otherwise make the completion drop the new read.
    InterlockedExchange(&p->IrpState, N5_IRP_STATE_SUBMITTED);
    if (p->pIrp == nullptr || init != STATUS_SUCCESS) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_RX,
                 "[OSTREL][%s][%d][ERROR]!!!ERROR!!!,pRxContext[%d]->pIrp = 0x%p, or Status = 0x%x. So return.\n", Pipe,
                 __LINE__, pRx->Index, static_cast<void*>(p->pIrp), static_cast<unsigned>(init));
        pRx->InUse = 0;
        pRx->IRPPending = 0;
        return Post::NotSent;
    }
    DBGPRINT(DBG_LVL_INFO, N5_DBG_COMP_RX,
             "[OSTREL][%s][%d][INFO]Send a IRP to recv packet.pRxContext[%d]->pIrp = 0x%p.\n", Pipe, __LINE__,
             pRx->Index, static_cast<void*>(p->pIrp));
    const NTSTATUS status = IofCallDriver(pAd->pHifCfg->NextDeviceObject, p->pIrp);
    // Only negative codes are refusals; STATUS_PENDING is positive and counts as sent. The context
    // is not touched after the call on either path, because its completion may already have
    // released it.
    if (status < 0) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_RX,
                 "[OSTREL][%s][%d][ERROR]!!!ERROR!!!.Send a IRP to recv packet failed. pRxContext[%d]->pIrp = 0x%p. "
                 "Error status = 0x%x.\n",
                 Pipe, __LINE__, pRx->Index, static_cast<void*>(p->pIrp), static_cast<unsigned>(status));
        return Post::Refused;
    }
    return Post::Sent;
}

// The common start of both completions: the cancel hand-shake. TRUE when the read was cancelled.
bool Cancelled(PRX_CONTEXT pRx, LONG* pPending) {
    // Whoever exchanges first decides. If the cancel came first, the completion finds its mark and
    // drops the read, even one that ended with data: no delivery and no repost. If the completion
    // came first, the cancel finds COMPLETED and leaves the packet alone.
    if (InterlockedExchange(&RxPrivate(pRx)->IrpState, N5_IRP_STATE_COMPLETED) != N5_IRP_STATE_CANCEL) return false;
    pRx->InUse = 0;
    pRx->IRPPending = 0;
    pRx->Readable = 0;
    // The cancelled path takes the read off the count here, so a caller may decrement only after a
    // FALSE answer; otherwise one read would be taken off twice.
    NdisInterlockedDecrement(pPending);
    return true;
}

}  // namespace

// Rebuilds the request block and the packet's next stack location before each send, as both are
// used up by the previous transfer. On failure it returns before writing to either of them.
NTSTATUS N5UsbInitRxDesc(PADAPTER pAd, PRX_CONTEXT pRxContext) {
    if (pAd == nullptr || pRxContext == nullptr) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_RX, "[OSTREL][%s][%d][ERROR]!!!ERROR!!!pAd = 0x%p, pRxContext = 0x%p. \n",
                 __func__, __LINE__, static_cast<void*>(pAd), static_cast<void*>(pRxContext));
        return STATUS_UNSUCCESSFUL;
    }
    if (pAd->pHifCfg == nullptr) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_RX, "[OSTREL][%s][%d][ERROR]!!!ERROR!!!pHifCfg is NULL \n", __func__,
                 __LINE__);
        return STATUS_UNSUCCESSFUL;
    }
    HIF_CFG* pHif = pAd->pHifCfg;
    USB_RX_PRIVATE* p = RxPrivate(pRxContext);
    if (p == nullptr || p->pUrb == nullptr || p->pIrp == nullptr) return STATUS_UNSUCCESSFUL;
    // The index alone selects the kind of read, and with it the pipe, the length and the
    // completion routine.
    const bool macStatus = pRxContext->Index >= RX_RING_SIZE;
    // With 64-byte packets a data read asks for 4096 bytes, otherwise for the whole buffer. If
    // BufferSize were 2048, the limit below would cut the 4096 to 2048.
    ULONG length = pHif->BulkInMaxPacketSize == 64 ? kFullSpeedRead : pRxContext->BufferSize;
    if (macStatus) length = RX_MAC_STATUS_BUFFER_SIZE;
    if (length > pRxContext->BufferSize) length = pRxContext->BufferSize;  // never past the buffer
    auto& r = p->pUrb->UrbBulkOrInterruptTransfer;
    r = URB_BULK_OR_INTERRUPT_TRANSFER{};
    r.Hdr.Length = sizeof(URB_BULK_OR_INTERRUPT_TRANSFER);
    r.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    r.PipeHandle = N5UsbPrivate(pAd)->BulkInPipeHandle[macStatus ? 1 : 0];
    // The device may send less than was asked for; without the short-transfer flag such a read
    // would end as an error.
    r.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
    // The USB stack overwrites this field with the number of bytes received, so the wanted length
    // has to be written anew each time.
    r.TransferBufferLength = length;
    r.TransferBuffer = pRxContext->TransferBuffer;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(p->pIrp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = p->pUrb;
    // The three TRUE values call the routine on success, error and cancel. The flags and pending
    // counts are given back only there, so an ending without the call would leave the context
    // busy.
    IoSetCompletionRoutine(p->pIrp, macStatus ? &N5UsbBulkRxMacStatusComplete : &N5UsbBulkRxComplete, pRxContext, TRUE,
                           TRUE, TRUE);
    // IoCancelIrp leaves this field TRUE, and a reused packet would carry it into its next
    // transfer.
    p->pIrp->Cancel = FALSE;
    return STATUS_SUCCESS;
}

// Steps the data ring by one context and posts at most one read there. The index moves on even
// when the context turns out to be busy or the send fails.
void N5UsbBulkReceive(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_IDLE_RADIO_OFF)) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_RX,
                 "[OSTREL][%s][%d][ERROR]!!!ERROR!!!.fZPMP_ADAPTER_IDLE_RADIO_OFF is true, So exit.\n", __func__,
                 __LINE__);
        return;
    }
    // The DMA recovery holds the bulk-in side still (bUDMAStopBulkIn): it posts again when it ends.
    if (pAd->bPSEResetStopRx) return;
    // Completions and other callers can post at the same time. The lock gives each its own index,
    // and the context pointer is taken before another caller can move the index on.
    NdisAcquireSpinLock(&pHif->BulkInReadLock);
    // Wraps within 0 to 30: after 29 comes 30, and (30 + 1) % 31 gives 0.
    pHif->NextRxBulkInIndex = static_cast<UCHAR>((pHif->NextRxBulkInIndex + 1) % kDataContexts);
    pHif->NextRxBulkInPosition = 0;
    PRX_CONTEXT pRx = &pHif->RxContext[pHif->NextRxBulkInIndex];
    NdisReleaseSpinLock(&pHif->BulkInReadLock);
    DBGPRINT(DBG_LVL_LOUD, N5_DBG_COMP_RX, "[OSTREL][%s][%d][LOUD]pRxContext[%d], InUse = %d.\n", __func__, __LINE__,
             pRx->Index, pRx->InUse);
    if (pRx->InUse == 1) {
        DBGPRINT(DBG_LVL_WARN, N5_DBG_COMP_RX,
                 "[OSTREL][%s][%d][WARN]!!!WARN!!!, pAd->pHifCfg->NextRxBulkInIndex = %d,  pRxContext->InUse is true, "
                 "So exit.\n",
                 __func__, __LINE__, pHif->NextRxBulkInIndex);
        ResetStuckRead(pAd, pRx, 0);
        return;
    }
    // The buffer still holds data being delivered, and a new read would write over it. Outside AP
    // mode the context is handed to the receive path, and the repost value 1 comes back into this
    // function for the next context.
    if (pRx->Readable == 1) {
        if (pAd->OpMode == OPMODE_AP) {
            ApDataRxPacket(pAd, 1, pRx->Index);
        } else {
            N5UsbKickBulkInRead(pAd, 1, pRx->Index);
        }
        return;
    }
    // A refused read is counted as well: its completion routine, which runs for it all the same, takes
    // the count back, so that the pending count stays balanced.
    const Post post = Submit(pAd, pRx, __func__);
    // No completion will run for a read that was never sent, so counting it would leave the count
    // one too high.
    if (post == Post::NotSent) return;
    NdisInterlockedIncrement(&pHif->PendingRx);
    if (post == Post::Refused) return;
    DBGPRINT(DBG_LVL_INFO, N5_DBG_COMP_RX,
             "[OSTREL][%s][%d][INFO]Send a IRP to recv packet success.pRxContext[%d]->pIrp = 0x%p.\n", __func__,
             __LINE__, pRx->Index, static_cast<void*>(RxPrivate(pRx)->pIrp));
    // Only data reads accepted by the stack are counted here. A refused one shows up in
    // BulkInCompleteFail instead, through its completion.
    pHif->BulkInReq++;
}

void N5UsbBulkReceiveMacStatus(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    if (pAd->bPSEResetStopRx) return;  // as the data post: no read while the DMA recovery holds reception
    NdisAcquireSpinLock(&pHif->MacStatusLock);
    // The ring is counted from zero and shifted back up: 32 gives 33, and 63 gives (63 - 32 + 1) %
    // 32 + 32 = 32. All 32 contexts take part, unlike in the data ring.
    pHif->NextRxMacStatusIndex =
        static_cast<UCHAR>(((pHif->NextRxMacStatusIndex - RX_RING_SIZE + 1) % RX_RING_SIZE) + RX_RING_SIZE);
    PRX_CONTEXT pRx = &pHif->RxContext[pHif->NextRxMacStatusIndex];
    NdisReleaseSpinLock(&pHif->MacStatusLock);
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_RX, "%s(%d): pRxContext[%d] InUse = %d..  .\n", __func__, __LINE__, pRx->Index,
             pRx->InUse);
    if (pRx->InUse == 1) {
        DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_RX, "%s: pRxContext[%d] InUse = %d..  Return.\n", __func__, pRx->Index,
                 pRx->InUse);
        ResetStuckRead(pAd, pRx, 1);
        return;
    }
    const Post post = Submit(pAd, pRx, __func__);
    if (post == Post::NotSent) return;
    NdisInterlockedIncrement(&pHif->PendingRxMacStatus);  // a refused read too (see the data post)
    if (post == Post::Refused) return;
    DBGPRINT(DBG_LVL_INFO, N5_DBG_COMP_RX,
             "[OSTREL][%s][%d][INFO]Send a IRP to recv packet success.pRxContext[31]->pIrp = 0x%p.\n", __func__,
             __LINE__, static_cast<void*>(RxPrivate(pRx)->pIrp));
}

NTSTATUS N5UsbBulkRxComplete(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
    auto* pRx = static_cast<PRX_CONTEXT>(Context);
    PADAPTER pAd = pRx->pAd;
    HIF_CFG* pHif = pAd->pHifCfg;
    DBGPRINT(DBG_LVL_INFO, N5_DBG_COMP_RX, "[OSTREL][%s][%d][INFO]IRP has been completed, pRxContext->pIrp = 0x%p.\n",
             __func__, __LINE__, static_cast<void*>(Irp));
    // This has to come first: a cancelled read is already fully settled inside the call, count
    // included.
    if (Cancelled(pRx, &pHif->PendingRx)) return STATUS_MORE_PROCESSING_REQUIRED;
    NdisInterlockedDecrement(&pHif->PendingRx);
    // Raised before InUse drops, so that a post coming round to this context meets it as busy or
    // readable and does not send its buffer again during delivery.
    pRx->Readable = 1;
    pRx->InUse = 0;
    pRx->IRPPending = 0;
    DBGPRINT(DBG_LVL_LOUD, N5_DBG_COMP_RX,
             "[OSTREL][%s][%d][LOUD]KX4418 got packets from Bulkin pipe 0x84, pAd->pHifCfg->PendingRx = %d\n", __func__,
             __LINE__, pHif->PendingRx);
    const NTSTATUS status = Irp->IoStatus.Status;
    if (status == STATUS_SUCCESS) {
        pHif->BulkInComplete++;
        pHif->NextRxBulkInPosition = 0;
        // By now the field holds the bytes received, not the length asked for.
        pRx->BulkInLength = RxPrivate(pRx)->pUrb->UrbBulkOrInterruptTransfer.TransferBufferLength;
        if (pAd->OpMode == OPMODE_AP) {
            ApDataRxPacket(pAd, 0, pRx->Index);
        } else {
            NdisCommonReceivePacket(pAd, 0, pRx->Index);
        }
        pRx->Readable = 0;
        InterlockedExchange(&RxPrivate(pRx)->IrpState, N5_IRP_STATE_IDLE);
        // This read is already off the count. With NumOfBulkInIRP at 4 and three others out, 3 < 4
        // posts one more; if four are already out, none is added.
        if (!KX_TEST_FLAGS(pAd, kNoRepost) && pHif->PendingRx < static_cast<LONG>(pAd->pNicCfg->NumOfBulkInIRP))
            N5UsbBulkReceive(pAd);
    } else {
        DBGPRINT(DBG_LVL_INFO, N5_DBG_COMP_RX,
                 "[OSTREL][%s][%d][ERROR]!!!ERROR!!!Bulk In failed.error status = 0x%x.\n", __func__, __LINE__,
                 static_cast<unsigned>(status));
        pHif->BulkInCompleteFail++;
        pRx->Readable = 0;
        // A failed read is not reposted from here; reading resumes through the bulk-in reset.
        // Refused reads arrive here too, so Submit's callers need not ask for the reset
        // themselves.
        RequestBulkInReset(pAd, 0);
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Follows the data completion, but with its own pending count and without the AP branch: in every
// mode the buffer goes to NdisCommonReceivePacket.
NTSTATUS N5UsbBulkRxMacStatusComplete(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
    auto* pRx = static_cast<PRX_CONTEXT>(Context);
    PADAPTER pAd = pRx->pAd;
    HIF_CFG* pHif = pAd->pHifCfg;
    DBGPRINT(DBG_LVL_INFO, N5_DBG_COMP_RX, "[OSTREL][%s][%d][INFO]IRP has been completed, pRxContext->pIrp = 0x%p.\n",
             __func__, __LINE__, static_cast<void*>(Irp));
    if (Cancelled(pRx, &pHif->PendingRxMacStatus)) return STATUS_MORE_PROCESSING_REQUIRED;
    NdisInterlockedDecrement(&pHif->PendingRxMacStatus);
    pRx->Readable = 1;
    pRx->InUse = 0;
    pRx->IRPPending = 0;
    DBGPRINT(DBG_LVL_LOUD, N5_DBG_COMP_RX,
             "N5UsbBulkRxMacStatusComplete KX4418 got packets from Bulkin pipe 0x84, pAd->pHifCfg->PendingRx = %d\n",
             pHif->PendingRx);
    const NTSTATUS status = Irp->IoStatus.Status;
    if (status == STATUS_SUCCESS) {
        pHif->BulkInComplete++;
        pHif->NextRxBulkInPosition = 0;
        pRx->BulkInLength = RxPrivate(pRx)->pUrb->UrbBulkOrInterruptTransfer.TransferBufferLength;
        NdisCommonReceivePacket(pAd, 0, pRx->Index);
        pRx->Readable = 0;
        InterlockedExchange(&RxPrivate(pRx)->IrpState, N5_IRP_STATE_IDLE);
        // The limit applies to this kind alone: with NumOfBulkInIRP at 4, four MAC-status reads
        // may be out beside four data reads.
        if (!KX_TEST_FLAGS(pAd, kNoRepost) &&
            pHif->PendingRxMacStatus < static_cast<LONG>(pAd->pNicCfg->NumOfBulkInIRP))
            N5UsbBulkReceiveMacStatus(pAd);
        DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_RX, "<==%s", __func__);
    } else {
        DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_RX, "Bulk In Status = 0x%x, failed\n", static_cast<unsigned>(status));
        pHif->BulkInCompleteFail++;
        pRx->Readable = 0;
        RequestBulkInReset(pAd, 1);
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS N5UsbKickBulkInRead(PADAPTER pAd, UCHAR bRepost, ULONG Index) {
    HIF_CFG* pHif = pAd->pHifCfg;
    // An index out of range skips the processing only; the repost below still takes place.
    if (Index < NUM_OF_RX_CONTEXT) {
        NdisAcquireSpinLock(&pHif->BulkInReadSpinLock);
        pHif->bRecvProcessLockHeld = 1;
        RecvProcessRxContext(pAd, Index);
        pHif->bRecvProcessLockHeld = 0;
        NdisReleaseSpinLock(&pHif->BulkInReadSpinLock);
    }
    // The lock must be released by now: N5UsbBulkReceive can call back into this function for a
    // readable context, and a spin lock taken twice on one processor never returns.
    if (bRepost == 1) N5UsbBulkReceive(pAd);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Only starts the cancelling. The flags and pending counts of the cancelled reads are given back
// later by their completions, so the contexts are not yet free when this returns.
void N5UsbBulkCancelPendingBulkInIRP(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    for (ULONG i = 0; i < NUM_OF_RX_CONTEXT; ++i) {
        PRX_CONTEXT pRx = &pHif->RxContext[i];
        USB_RX_PRIVATE* p = RxPrivate(pRx);
        if (p == nullptr) continue;
        const LONG old = InterlockedExchange(&p->IrpState, N5_IRP_STATE_CANCEL);
        // A context whose send failed in Submit keeps the SUBMITTED state with IRPPending 0; the
        // second test stops its unsent packet from being cancelled.
        if (old == N5_IRP_STATE_SUBMITTED && pRx->IRPPending == 1 && p->pIrp != nullptr) IoCancelIrp(p->pIrp);
    }
}
