// ostrel's stop of USB traffic: the bounded wait for the single-buffer bulk-outs, the cancel of every
// packet still with the USB stack (IoCancelIrp on a packet the driver built; its completion routine runs
// and frees the context), and the transmit and receive stop of the bus table. Nothing here frees anything.
#include "driver/datapath/tx_cfg.h"
#include "driver/frame/platform_services.h"
#include "driver/ndis5/n5_debug.h"
#include "driver/ndis5/usb/n5_usb.h"
#include "driver/usb/tx_ring_transfer.h"

namespace {

constexpr ULONG kSingleWaits = 6;
constexpr ULONG kSingleWaitUs = 200000;
constexpr ULONG kDataCancelPolls = 331;
constexpr ULONG kDataCancelPollUs = 200;
constexpr ULONG kStopPollUs = 1000;
constexpr ULONG kStopPolls = 1000;  // about one second for the stack to give every packet back

// Cancels data slot k of ring i and waits (331 times 200 us at most) for its completion.
void CancelDataSlot(PADAPTER pAd, ULONG i, UCHAR k) {
    PHT_TX_CONTEXT pTx = &pAd->pHifCfg->TxContext[i];
    NdisAcquireSpinLock(&pAd->pTxCfg->TxRingLock[i]);
    const bool pending = pTx->IRPPending[k] == 1 && pTx->pPrivate != nullptr && pTx->pPrivate->pIrp[k] != nullptr;
    NdisReleaseSpinLock(&pAd->pTxCfg->TxRingLock[i]);
    if (!pending) return;
    DBGPRINT(DBG_LVL_INFO, N5_DBG_COMP_TX, "[OSTREL][%s][%d][INFO]IoCancelIrp pTxContext[%d]->pIrp[%d] = 0x%p.\n",
             __func__, __LINE__, i, k, static_cast<void*>(pTx->pPrivate->pIrp[k]));
    IoCancelIrp(pTx->pPrivate->pIrp[k]);
    ULONG n = 0;
    while (pTx->IRPPending[k] == 1 && n < kDataCancelPolls) {
        NdisMSleep(kDataCancelPollUs);
        ++n;
    }
    DBGPRINT(DBG_LVL_INFO, N5_DBG_COMP_TX, "<--IoCancelIrp pTxContext->pIrp[%d] index[%d]\n", k, n);
}

void CancelSingle(PTX_CONTEXT pCtx, UCHAR IrpIdx, const char* Name) {
    if (pCtx == nullptr || pCtx->IRPPending != 1 || pCtx->pPrivate == nullptr ||
        pCtx->pPrivate->pIrp[IrpIdx] == nullptr)
        return;
    DBGPRINT(DBG_LVL_INFO, N5_DBG_COMP_TX, "[OSTREL][%s][%d][INFO]IoCancelIrp %s->pIrp = 0x%p.\n", __func__, __LINE__,
             Name, static_cast<void*>(pCtx->pPrivate->pIrp[IrpIdx]));
    IoCancelIrp(pCtx->pPrivate->pIrp[IrpIdx]);
}

// TRUE while any bulk-out packet (data, single-buffer or firmware) is with the USB stack.
bool AnyBulkOutPending(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    for (ULONG i = 0; i < NUM_OF_TX_CONTEXT; ++i)
        if (pHif->TxContext[i].IRPPending[0] || pHif->TxContext[i].IRPPending[1]) return true;
    for (ULONG k = 0; k < PRIO_RING_SIZE; ++k)
        if (pHif->MLMEContext[k].IRPPending) return true;
    const TX_CONTEXT* singles[] = {&pHif->NullContext, &pHif->RTSContext, &pHif->PsPollContext, &pHif->PktCmdContext,
                                   &pHif->FwPktContext};
    for (const TX_CONTEXT* pCtx : singles)
        if (pCtx->IRPPending) return true;
    return false;
}

}  // namespace

void N5USBWaitPendingRequest(PADAPTER pAd) {
    if (pAd == nullptr || pAd->pHifCfg == nullptr) return;
    for (ULONG n = 0; n < kSingleWaits && pAd->pHifCfg->MlmePendingCnt > 0; ++n) PlatformSleep(kSingleWaitUs);
    N5UsbBulkCancelPendingBulkInIRP(pAd);
    N5UsbBulkCancelPendingBulkOutIRP(pAd);
}

void N5UsbBulkCancelPendingBulkOutIRP(PADAPTER pAd) {
    if (pAd == nullptr || pAd->pHifCfg == nullptr || pAd->pTxCfg == nullptr) return;
    HIF_CFG* pHif = pAd->pHifCfg;
    for (ULONG i = 0; i < NUM_OF_TX_CONTEXT; ++i) {
        CancelDataSlot(pAd, i, 0);
        CancelDataSlot(pAd, i, 1);
    }
    for (ULONG j = 0; j < PRIO_RING_SIZE; ++j) {
        if (pHif->MLMEContext[j].IRPPending != 1) continue;
        CancelSingle(&pHif->MLMEContext[j], 0, "pMLMEContext");
        NdisMSleep(kDataCancelPollUs);
    }
    CancelSingle(pHif->pNullContext, 0, "pNullContext");
    CancelSingle(pHif->pRTSContext, 0, "pRTSContext");
    CancelSingle(pHif->pPsPollContext, 0, "pPsPollContext");
    if (pHif->pBusPrivate != nullptr)
        CancelSingle(pHif->pPktCmdContext, N5UsbPrivate(pAd)->PktCmdIrpIdx, "pPktCmdContext");
}

NTSTATUS N5UsbXmitStart(PADAPTER) { return STATUS_SUCCESS; }

void N5UsbXmitStop(PADAPTER pAd) {
    if (pAd == nullptr || pAd->pHifCfg == nullptr || pAd->pTxCfg == nullptr) return;
    N5UsbBulkCancelPendingBulkOutIRP(pAd);
    // The transfer contexts are released after this: every packet must be back from the USB stack (a
    // firmware packet is never cancelled, it ends on its own).
    for (ULONG n = 0; n < kStopPolls && AnyBulkOutPending(pAd); ++n) {
        if (n % 100 == 99) N5UsbBulkCancelPendingBulkOutIRP(pAd);
        PlatformSleep(kStopPollUs);
    }
    if (AnyBulkOutPending(pAd))
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX, "[OSTREL][%s][%d][ERROR]bulk-out packets still pending\n", __func__,
                 __LINE__);
}

void N5UsbRecvStop(PADAPTER pAd) {
    if (pAd == nullptr || pAd->pHifCfg == nullptr || pAd->pHifCfg->pBusPrivate == nullptr) return;
    N5UsbBulkCancelPendingBulkInIRP(pAd);
}

void N5UsbFlushTxData(PADAPTER pAd, ULONG Mode) {
    if (Mode != 0 || pAd == nullptr || pAd->pHifCfg == nullptr) return;
    NdisCommonUsbWaitDataTxIdle(pAd, 5, 10000);
}

void N5UsbCancelDataTransfer(PADAPTER pAd, UCHAR Ring, UCHAR IrpIdx) {
    if (pAd->pHifCfg == nullptr || Ring >= NUM_OF_TX_CONTEXT || IrpIdx > 1) return;
    PHT_TX_CONTEXT pTx = &pAd->pHifCfg->TxContext[Ring];
    if (pTx->pPrivate == nullptr || pTx->pPrivate->pIrp[IrpIdx] == nullptr) return;
    IoCancelIrp(pTx->pPrivate->pIrp[IrpIdx]);
}

void N5UsbAbortBulkOutPipe(PADAPTER pAd, UCHAR Pipe) {
    if (pAd == nullptr || pAd->pHifCfg == nullptr || pAd->pTxCfg == nullptr) return;
    for (ULONG i = 0; i < NUM_OF_TX_CONTEXT; ++i) {
        if (NdisCommonUsbDataRingPipe(static_cast<UCHAR>(i)) != Pipe) continue;
        CancelDataSlot(pAd, i, 0);
        CancelDataSlot(pAd, i, 1);
    }
    if (Pipe != 0) return;
    // Position 0 also carries the single frames: management, null and PS-Poll.
    HIF_CFG* pHif = pAd->pHifCfg;
    for (TX_CONTEXT& c : pHif->MLMEContext) CancelSingle(&c, 0, "pMLMEContext");
    CancelSingle(pHif->pNullContext, 0, "pNullContext");
    CancelSingle(pHif->pPsPollContext, 0, "pPsPollContext");
}
