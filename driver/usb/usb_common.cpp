// The bus-neutral USB names of the core (both builds): each calls through the adapter's bus table; the
// single-buffer accounting, the receive-command gate and the bulk-out kicks are the same in every build
// and live here. An adapter without a table refuses every request.
#include "driver/usb/usb_common.h"

#include "driver/datapath/tx_cfg.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace.h"

namespace {

// Null for a null adapter as well as for one without a table, so callers need one test. Only
// pfnReleaseDevice, pfnAbortBulkOutPipe, pfnCopyDeviceDescriptor and pfnCancelDataTransfer are
// tested before use; a build's table must fill the other entries.
const USB_BUS_OPS* Bus(PADAPTER pAd) { return pAd != nullptr ? pAd->pBusOps : nullptr; }

// Flags under which neither kick wakes anybody: NIC gone, halt, reset, bulk-out reset, radio off, power down.
constexpr ULONG kKickGateFlags = fZPMP_ADAPTER_NIC_NOT_EXIST | fZPMP_ADAPTER_HALT_IN_PROGRESS |
                                 fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_BULKOUT_RESET |
                                 fZPMP_ADAPTER_RADIO_OFF | fZPMP_ADAPTER_POWER_DOWN;
// Pipe p's bit in each of the three BulkFlags groups is the group's base shifted left by p; here
// pipe 3 has 0x40 << 3 = 0x200.
constexpr ULONG kWakeBitPipe0 = 0x40;          // pipes 0-3
constexpr ULONG kNewFramesBitPipe0 = 0x10000;  // pipes 0-5
// The new-frames group has room for eight pipes before it reaches this base (0x10000 << 8 =
// 0x1000000), so NUM_OF_TX_CONTEXT above 8 would make the two groups overlap.
constexpr ULONG kAfterCompleteBitPipe0 = 0x1000000;

// False while a scan runs on a connected port (that port's data waits for the scan to end).
bool ScanAllowsWake(PADAPTER pAd) {
    if (!KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS)) return true;
    // The port number is checked before it indexes PortList; a number out of range counts as no
    // port, and the wake is allowed.
    PPORT pPort = pAd->ucActivePortNum < MAX_NUM_OF_PORTS ? pAd->PortList[pAd->ucActivePortNum] : nullptr;
    return pPort == nullptr || (pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED) == 0;
}

// Both kicks return on a refusal before they touch BulkFlags, so the marks survive and a later
// kick still finds them. The null tests must stay ahead of the Flags read.
bool KickAllowed(PADAPTER pAd) {
    return pAd != nullptr && pAd->pHifCfg != nullptr && (pAd->Flags & kKickGateFlags) == 0 && ScanAllowsWake(pAd);
}

void WakeBulkOutThread(PADAPTER pAd, ULONG pipe) { NdisSetEvent(&pAd->pHifCfg->hBulkOutDataThread[pipe].WakeEvent); }

}  // namespace

void NdisCommonUsbFlushTxData(PADAPTER pAd, ULONG Mode) {
    if (const USB_BUS_OPS* bus = Bus(pAd)) bus->pfnFlushTxData(pAd, Mode);
}
NTSTATUS NdisCommonUsbXmitStart(PADAPTER pAd) {
    const USB_BUS_OPS* bus = Bus(pAd);
    return bus != nullptr ? bus->pfnXmitStart(pAd) : STATUS_DEVICE_NOT_CONNECTED;
}
void NdisCommonUsbXmitStop(PADAPTER pAd) {
    if (const USB_BUS_OPS* bus = Bus(pAd)) bus->pfnXmitStop(pAd);
}
NTSTATUS NdisCommonUsbRecvStart(PADAPTER pAd) {
    const USB_BUS_OPS* bus = Bus(pAd);
    return bus != nullptr ? bus->pfnRecvStart(pAd) : STATUS_DEVICE_NOT_CONNECTED;
}
void NdisCommonUsbRecvStop(PADAPTER pAd) {
    if (const USB_BUS_OPS* bus = Bus(pAd)) bus->pfnRecvStop(pAd);
}
NTSTATUS NdisCommonUsbInitTransmit(PADAPTER pAd) {
    const USB_BUS_OPS* bus = Bus(pAd);
    return bus != nullptr ? bus->pfnInitTransmit(pAd) : STATUS_DEVICE_NOT_CONNECTED;
}
NTSTATUS NdisCommonUsbInitRecv(PADAPTER pAd) {
    const USB_BUS_OPS* bus = Bus(pAd);
    return bus != nullptr ? bus->pfnInitRecv(pAd) : STATUS_DEVICE_NOT_CONNECTED;
}
void NdisCommonUsbFreeNICRecv(PADAPTER pAd) {
    if (const USB_BUS_OPS* bus = Bus(pAd)) bus->pfnFreeNICRecv(pAd);
}
void NdisCommonUsbFreeNICTransmit(PADAPTER pAd) {
    if (const USB_BUS_OPS* bus = Bus(pAd)) bus->pfnFreeNICTransmit(pAd);
}
void NdisCommonUsbReleaseDevice(PADAPTER pAd) {
    if (const USB_BUS_OPS* bus = Bus(pAd); bus != nullptr && bus->pfnReleaseDevice != nullptr)
        bus->pfnReleaseDevice(pAd);
}
void NdisCommonUsbAbortBulkOutPipe(PADAPTER pAd, UCHAR Pipe) {
    if (const USB_BUS_OPS* bus = Bus(pAd); bus != nullptr && bus->pfnAbortBulkOutPipe != nullptr)
        bus->pfnAbortBulkOutPipe(pAd, Pipe);
}
ULONG NdisCommonUsbCancelStalledDataTransfers(PADAPTER pAd) {
    const USB_BUS_OPS* bus = Bus(pAd);
    // Checked once before the loop, because both the pending marks and the ring locks are reached
    // through these blocks.
    if (bus == nullptr || bus->pfnCancelDataTransfer == nullptr || pAd->pHifCfg == nullptr || pAd->pTxCfg == nullptr)
        return 0;
    ULONG cancelled = 0;
    for (UCHAR ring = 0; ring < NUM_OF_TX_CONTEXT; ++ring) {
        for (UCHAR k = 0; k < 2; ++k) {
            // The ring lock covers just the read of the pending mark and is dropped before the
            // cancel call. The completion path takes the same lock, so holding it across the call
            // would deadlock if the cancelled transfer completed inside it.
            NdisAcquireSpinLock(&pAd->pTxCfg->TxRingLock[ring]);
            const bool pending = pAd->pHifCfg->TxContext[ring].IRPPending[k] != 0;
            NdisReleaseSpinLock(&pAd->pTxCfg->TxRingLock[ring]);
            if (!pending) continue;
            bus->pfnCancelDataTransfer(pAd, ring, k);
            ++cancelled;
        }
    }
    if (cancelled != 0)
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_USB, "%s: %u data transfers cancelled\n", __func__,
                 static_cast<unsigned>(cancelled));
    return cancelled;
}
NTSTATUS NdisCommonUsbCopyDeviceDescriptor(PADAPTER pAd, PVOID Buffer, ULONG Length) {
    const USB_BUS_OPS* bus = Bus(pAd);
    // Tested before the buffer, so a build that keeps no descriptor answers STATUS_NOT_SUPPORTED
    // even for a null or short buffer.
    if (bus == nullptr || bus->pfnCopyDeviceDescriptor == nullptr) return STATUS_NOT_SUPPORTED;
    if (Buffer == nullptr || Length < USB_DEVICE_DESCRIPTOR_LENGTH) return STATUS_BUFFER_TOO_SMALL;
    return bus->pfnCopyDeviceDescriptor(pAd, Buffer, Length);
}
UCHAR NdisCommonUsbGetNumberOfPipes(PADAPTER pAd) {
    const USB_BUS_OPS* bus = Bus(pAd);
    return bus != nullptr ? bus->pfnGetNumberOfPipes(pAd) : 0;
}

NTSTATUS NdisCommonUsbVendorRequest(PADAPTER pAd, ULONG TransferFlags, UCHAR RequestTypeBits, UCHAR Request,
                                    USHORT Value, USHORT Index, PVOID TransferBuffer, ULONG TransferBufferLength) {
    // A surprise-removed device has nothing to answer: the request fails without a transfer.
    const USB_BUS_OPS* bus = Bus(pAd);
    // The table test comes first because it also catches a null adapter, whose flags must not be
    // read.
    if (bus == nullptr || KX_TEST_FLAG(pAd, fZPMP_ADAPTER_SURPRISE_REMOVED)) return STATUS_DEVICE_NOT_CONNECTED;
    return bus->pfnVendorRequest(pAd, TransferFlags, RequestTypeBits, Request, Value, Index, TransferBuffer,
                                 TransferBufferLength);
}

// The 20th time-out in a row raises the run from 19 to 20 and gives TRUE. Further time-outs give
// TRUE as well, until NdisCommonUsbControlAnswered sets the run back to 0.
BOOLEAN NdisCommonUsbControlTimedOut(PADAPTER pAd) {
    // The run ends at its limit: the device is then gone and sends no control transfer any more.
    return ++pAd->pHifCfg->ControlTimeoutRun >= USB_CONTROL_TIMEOUTS_GONE ? TRUE : FALSE;
}

void NdisCommonUsbControlAnswered(PADAPTER pAd) { pAd->pHifCfg->ControlTimeoutRun = 0; }

void NdisCommonUsbKickBulkOut(PADAPTER pAd) {
    if (!KickAllowed(pAd)) return;
    // One snapshot serves both loops, so a bit set meanwhile waits for the next kick. A pipe
    // marked in both groups is signalled twice, which costs at most an extra wake.
    ULONG flags = pAd->pHifCfg->BulkFlags;
    for (ULONG p = 0; p < 4; ++p)
        if (flags & (kWakeBitPipe0 << p)) WakeBulkOutThread(pAd, p);
    for (ULONG p = 0; p < NUM_OF_TX_CONTEXT; ++p)
        if (flags & (kNewFramesBitPipe0 << p)) WakeBulkOutThread(pAd, p);
}

void NdisCommonUsbKickBulkOutAfterComplete(PADAPTER pAd) {
    if (!KickAllowed(pAd)) return;
    // Most completions find no pipe marked: one test of all the pipes' bits first.
    constexpr ULONG kAllPipes = ((1u << NUM_OF_TX_CONTEXT) - 1) * kAfterCompleteBitPipe0;
    // With six pipes the mask is 0x3F * 0x1000000 = 0x3F000000.
    if ((pAd->pHifCfg->BulkFlags & kAllPipes) == 0) return;
    for (ULONG p = 0; p < NUM_OF_TX_CONTEXT; ++p) {
        ULONG bit = kAfterCompleteBitPipe0 << p;
        if (pAd->pHifCfg->BulkFlags & bit) {
            WakeBulkOutThread(pAd, p);
            pAd->pHifCfg->BulkFlags &= ~bit;
        }
    }
}

// ---- bulk-in ------------------------------------------------------------------------------------

void NdisCommonUsbBulkReceive(PADAPTER pAd) {
    if (const USB_BUS_OPS* bus = Bus(pAd)) bus->pfnBulkReceive(pAd);
}

NDIS_STATUS NdisCommonUsbBulkRxCmd(PADAPTER pAd) {
    // The status does not tell whether a read was posted: a null adapter, stopping threads and a
    // missing table all give NDIS_STATUS_SUCCESS.
    if (pAd == nullptr || pAd->TerminateThreads != 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB,
                 "!!!ERROR!!! pAd = 0x%p, or pAd->TerminateThreads is TRUE, so return and exit.\n",
                 static_cast<void*>(pAd));
        return NDIS_STATUS_SUCCESS;
    }
    if (const USB_BUS_OPS* bus = Bus(pAd)) bus->pfnBulkReceiveMacStatus(pAd);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS NdisCommonUsbReceivePacket(PADAPTER pAd, UCHAR Repost, ULONG Index) {
    const USB_BUS_OPS* bus = Bus(pAd);
    return bus != nullptr ? bus->pfnRecvPacket(pAd, Repost, Index) : STATUS_DEVICE_NOT_CONNECTED;
}

void NdisCommonUsbWaitPendingRequest(PADAPTER pAd) {
    if (const USB_BUS_OPS* bus = Bus(pAd)) bus->pfnWaitPendingRequest(pAd);
}

// ---- bulk-out -----------------------------------------------------------------------------------

void NdisCommonUsbBulkOutDataPacket(PADAPTER pAd, UCHAR BulkOutPipeId, UCHAR Index) {
    if (const USB_BUS_OPS* bus = Bus(pAd)) bus->pfnBulkOutDataPacket(pAd, BulkOutPipeId, Index);
}

// The mark and the count change in one hold of MlmePendingLock, as they do when a send is counted.
// With bCountDown false the count stays as it is, and the caller must see that it is lowered
// elsewhere.
void NdisCommonUsbClearMgmtPending(PADAPTER pAd, bool bCountDown) {
    BULK_OUT_STATE* pState = &pAd->pHifCfg->BulkOut;
    NdisAcquireSpinLock(&pState->MlmePendingLock);
    pState->bMgmtBulkOutPending = 0;
    if (bCountDown) --pAd->pHifCfg->MlmePendingCnt;
    NdisReleaseSpinLock(&pState->MlmePendingLock);
}

BOOLEAN NdisCommonUsbSendMlmeCmdPkt(PADAPTER pAd, UCHAR Kind) {
    const USB_BUS_OPS* bus = Bus(pAd);
    HIF_CFG* pHif = pAd->pHifCfg;
    if (bus == nullptr || pHif == nullptr) return FALSE;
    BULK_OUT_STATE* pState = &pHif->BulkOut;
    // Refusals up to the management limit happen before anything is counted, so they have nothing
    // to undo.
    if (pState->bPSEResetStopTx == 1) return FALSE;
    if (Kind == MLME_CMD_PKT_MANAGEMENT) {
        // The count is tested before this send is added, so a limit of 1 lets a send through at
        // counts 0 and 1 and refuses it at 2; a limit of 6 refuses from 7. Sends of every kind
        // raise the count, but only management sends are held to the limit.
        const LONG limit = pHif->UsbSpeed == 1 ? 1 : 6;
        if (pHif->MlmePendingCnt > limit) return FALSE;
    }
    // The history records attempts: the entry is written before the outcome is known and stays
    // when the sender refuses. The index wraps from PRIO_RING_SIZE - 1 to 0, overwriting the
    // oldest entry.
    MLME_SEND_HISTORY* pHistory = &pHif->MlmeSendHistory[pHif->MlmeSendHistoryIndex % PRIO_RING_SIZE];
    pHistory->Kind = Kind;
    LARGE_INTEGER now;
    NdisGetCurrentSystemTime(&now);
    pHistory->Time = static_cast<ULONG64>(now.QuadPart);
    pHistory->ContextIndex = Kind == MLME_CMD_PKT_MANAGEMENT ? pHif->PrioRingFirstIndex : 0;
    pHif->MlmeSendHistoryIndex = (pHif->MlmeSendHistoryIndex + 1) % PRIO_RING_SIZE;
    // Mark and count are set before the sender runs, because the transfer may complete before the
    // sender returns, and its completion takes both back.
    NdisAcquireSpinLock(&pState->MlmePendingLock);
    pState->bMgmtBulkOutPending = 1;
    ++pHif->MlmePendingCnt;
    NdisReleaseSpinLock(&pState->MlmePendingLock);

    // A kind above MLME_CMD_PKT_PS_POLL never reaches the build; it counts as not sent and is
    // undone below. After a successful send the undoing belongs to the completion, so doing it
    // here too would lower the count twice.
    const BOOLEAN sent = Kind <= MLME_CMD_PKT_PS_POLL ? bus->pfnBulkOutSingle(pAd, Kind) : FALSE;
    if (!sent) NdisCommonUsbClearMgmtPending(pAd, true);
    return sent;
}

BOOLEAN NdisCommonUsbWaitDataTxIdle(PADAPTER pAd, ULONG Tries, ULONG SleepUs) {
    HIF_CFG* pHif = pAd->pHifCfg;
    auto busy = [pHif] {
        for (ULONG p = 0; p < NUM_OF_TX_CONTEXT; ++p)
            if (pHif->PendingTx[p] != 0) return true;
        return false;
    };
    // The pipes are tested before each sleep and once more after the last. Tries 10 with SleepUs
    // 1000 asks for at most ten sleeps, about 10 ms; Tries 0 is a single test without sleeping.
    for (ULONG n = 0; n < Tries && busy(); ++n) PlatformSleep(SleepUs);
    return busy() ? FALSE : TRUE;
}

// The five entries are called without a null test, so the build must fill them all.
BOOLEAN NdisCommonUsbSendSingleByKind(PADAPTER pAd, UCHAR Kind, const USB_SINGLE_SENDERS& Senders) {
    switch (Kind) {
        case MLME_CMD_PKT_FIRMWARE:
            return Senders.pfnFirmware(pAd);
        case MLME_CMD_PKT_COMMAND:
            return Senders.pfnCommand(pAd);
        case MLME_CMD_PKT_MANAGEMENT:
            return Senders.pfnManagement(pAd);
        case MLME_CMD_PKT_NULL_FRAME:
            return Senders.pfnNullFrame(pAd);
        case MLME_CMD_PKT_PS_POLL:
            return Senders.pfnPsPoll(pAd);
        default:
            return FALSE;
    }
}

// Takes back what NdisCommonUsbSendMlmeCmdPkt counted, so the same send must not also go through
// NdisCommonUsbClearMgmtPending with bCountDown. The two locks are taken one after the other,
// never nested.
void NdisCommonUsbMgmtContextDone(PADAPTER pAd, PTX_CONTEXT pCtx) {
    HIF_CFG* pHif = pAd->pHifCfg;
    BULK_OUT_STATE* pState = &pHif->BulkOut;
    NdisAcquireSpinLock(&pState->PrioRingLock);
    if (pHif->PrioRingTxCnt > 0) --pHif->PrioRingTxCnt;
    NdisReleaseSpinLock(&pState->PrioRingLock);
    NdisAcquireSpinLock(&pState->MlmePendingLock);
    // The context is freed in the same hold that clears the busy mark, so a holder of
    // MlmePendingLock cannot see the pipe idle while this context is still in use.
    pCtx->BulkOutSize = 0;
    pCtx->InUse = 0;
    pCtx->IRPPending = 0;
    pState->bMgmtBulkOutPending = 0;
    --pHif->MlmePendingCnt;
    NdisReleaseSpinLock(&pState->MlmePendingLock);
}

// Resets the queue heads without completing or freeing what they link to and without taking a
// lock, so it must run while nothing is queued and nobody else uses the queues.
void NdisCommonUsbEmptyTxQueues(PADAPTER pAd) {
    if (TX_CFG* pTx = pAd->pTxCfg; pTx != nullptr) {
        for (TX_SW_QUEUE& q : pTx->TxSwQueue) q = TX_SW_QUEUE{};
    }
    if (P2P_CTRL* pP2p = pAd->pP2pCtrll; pP2p != nullptr) {
        pP2p->TxSwNoAMgmtQueue.Head = pP2p->TxSwNoAMgmtQueue.Tail = nullptr;
        pP2p->TxSwNoAMgmtQueue.Number = 0;
    }
    PlatformZeroMemory(pAd->UAPSD.TxSwUapsdQueue, sizeof(pAd->UAPSD.TxSwUapsdQueue));
}
