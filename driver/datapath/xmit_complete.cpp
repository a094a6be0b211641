// The end of a transmit unit's use: it goes back to the idle queue, and then the frame it carried is done
// for its owner: a part of an operating system's send packet is counted down (the build completes the
// packet at its last part); a frame the driver sent itself gives its holder back to the build's pool.
// The unit is back on the idle queue before the owner hears of it, so a completed packet never waits for
// a unit that is still on its way back.
//
// Also here: taking chosen units out of the software queues (a cancel, the end of a port's link).
#include "driver/datapath/tx_unit.h"
#include "driver/datapath/xmit_hard.h"
#include "driver/frame/adapter.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "platform/trace/trace.h"

namespace {

// Takes the frame off the unit: a frame the driver sent itself goes back to its holder, an operating
// system's send packet is handed to the caller to complete. TRUE when the unit carried a frame.
BOOLEAN DetachUnitFrame(PADAPTER pAd, const PLATFORM_OS_OPS* pOs, PXCU pXcu, PVOID* pPacket) {
    *pPacket = nullptr;
    const BOOLEAN carried = pXcu->pNetBufferList != nullptr ? TRUE : FALSE;
    if (carried) {
        if (pXcu->Source == XCU_SOURCE_NDIS) {
            *pPacket = pXcu->pNetBufferList;
        } else if (pOs != nullptr && pOs->pfnReturnDriverPacket != nullptr) {
            pOs->pfnReturnDriverPacket(pAd, pXcu);
        }
    }
    pXcu->pNetBufferList = nullptr;
    pXcu->pNetBuffer = nullptr;
    return carried;
}

// A frame the driver sent itself: its holder goes back to the build's pool, the unit is emptied.
[[gnu::noinline]] void ReturnDriverFrame(PADAPTER pAd, PXCU pXcu) {
    PVOID pPacket = nullptr;
    DetachUnitFrame(pAd, PlatformOs(), pXcu, &pPacket);
}

// A unit's frame completed with a failure: a transmit failure of its port, by the frame's receiver (the
// Ethernet destination of an Ethernet frame, else Address 1).
void CountTransmitFailure(PADAPTER pAd, const XCU* pXcu) {
    if (pXcu->PortNumber >= MAX_NUM_OF_PORTS) return;
    const UCHAR* pReceiver = nullptr;
    if (pXcu->FrameFormat == XCU_FORMAT_802_3 && pXcu->pEthHeader != nullptr) {
        pReceiver = pXcu->pEthHeader;
    } else if (pXcu->pHeader != nullptr) {
        pReceiver = pXcu->pHeader + 4;
    }
    XmitCountTransmitFailure(pAd->PortList[pXcu->PortNumber], pReceiver);
}

}  // namespace

void XmitCountTransmitFailure(PPORT pPort, const UCHAR* pReceiver) {
    if (pPort == nullptr) return;
    const bool group = pReceiver != nullptr && (pReceiver[0] & 0x01) != 0;
    ++(group ? pPort->MacMcastCounters : pPort->MacUcastCounters).ullTransmittedFailureFrameCount;
}

void PlatformCompleteTxPacket(PADAPTER pAd, PXCU pXcu, NDIS_STATUS Status) {
    TX_CFG* pTx = pAd != nullptr ? pAd->pTxCfg : nullptr;
    if (pXcu == nullptr || pTx == nullptr) return;
    if (Status != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_TX, "PlatformCompleteTxPacket: unit %u completed with 0x%x\n",
                 pXcu->SlotIndex, static_cast<unsigned>(Status));
    }
    if (Status != NDIS_STATUS_SUCCESS && pXcu->pNetBufferList != nullptr) CountTransmitFailure(pAd, pXcu);
    const PLATFORM_OS_OPS* pOs = PlatformOs();
    PVOID pPacket = nullptr;
    if (DetachUnitFrame(pAd, pOs, pXcu, &pPacket)) InterlockedDecrement(&pTx->TxQueuedCnt);
    NdisAcquireSpinLock(&pTx->XcuIdelQueueLock);
    XmitQueueInsertTail(&pTx->XcuIdelQueue, pXcu);
    NdisReleaseSpinLock(&pTx->XcuIdelQueueLock);
    if (pPacket != nullptr && pOs != nullptr && pOs->pfnCompleteSendPart != nullptr)
        pOs->pfnCompleteSendPart(pAd, pPacket, Status);
}

void XmitCompleteWrittenUnits(PADAPTER pAd, XMIT_DEQUEUE_RUN* pRun) {
    TX_CFG* pTx = pAd != nullptr ? pAd->pTxCfg : nullptr;
    if (pTx == nullptr || pRun == nullptr || pRun->Done.Head == nullptr) return;
    // Each unit as PlatformCompleteTxPacket leaves it; the send packets kept for the completion below.
    PVOID packets[XMIT_RUN_DONE_MAX];
    ULONG count = 0;
    LONG queued = 0;
    for (PXCU pXcu = pRun->Done.Head; pXcu != nullptr; pXcu = pXcu->Next) {
        pXcu->pRun = nullptr;
        PVOID pNbl = pXcu->pNetBufferList;
        if (pNbl != nullptr) {
            ++queued;
            if (pXcu->Source != XCU_SOURCE_NDIS) [[unlikely]] {
                ReturnDriverFrame(pAd, pXcu);
                continue;
            }
            // The run holds at most XMIT_RUN_DONE_MAX units (XmitCompleteWrittenUnit completes a full one first).
            if (count < XMIT_RUN_DONE_MAX) packets[count++] = pNbl;
        }
        pXcu->pNetBufferList = nullptr;
        pXcu->pNetBuffer = nullptr;
    }
    if (queued != 0) InterlockedExchangeAdd(&pTx->TxQueuedCnt, -queued);
    // The units back on the idle queue in their order, under one acquisition.
    NdisAcquireSpinLock(&pTx->XcuIdelQueueLock);
    XmitQueueJoinTail(&pTx->XcuIdelQueue, &pRun->Done);
    NdisReleaseSpinLock(&pTx->XcuIdelQueueLock);
    const PLATFORM_OS_OPS* pOs = PlatformOs();
    if (count == 0 || pOs == nullptr) return;
    if (pOs->pfnCompleteSendParts != nullptr) [[likely]] {
        pOs->pfnCompleteSendParts(pAd, packets, count, NDIS_STATUS_SUCCESS);
    } else if (pOs->pfnCompleteSendPart != nullptr) {
        for (ULONG i = 0; i < count; ++i) pOs->pfnCompleteSendPart(pAd, packets[i], NDIS_STATUS_SUCCESS);
    }
}

void XmitTakeQueuedUnits(PADAPTER pAd, BOOLEAN (*Match)(PXCU pXcu, PVOID pContext), PVOID pContext,
                         TX_SW_QUEUE* pTaken) {
    TX_CFG* pTx = pAd != nullptr ? pAd->pTxCfg : nullptr;
    if (pTx == nullptr || Match == nullptr || pTaken == nullptr) return;
    for (ULONG q = 0; q < NUM_OF_TX_SW_QUEUE; ++q) {
        NdisAcquireSpinLock(&pTx->TxSwQueueLock[q]);
        TX_SW_QUEUE kept{};
        while (PXCU pXcu = XmitQueueRemoveHead(&pTx->TxSwQueue[q]))
            XmitQueueInsertTail(Match(pXcu, pContext) ? pTaken : &kept, pXcu);
        pTx->TxSwQueue[q] = kept;
        NdisReleaseSpinLock(&pTx->TxSwQueueLock[q]);
    }
}

namespace {

BOOLEAN OfPort(PXCU pXcu, PVOID pContext) { return pXcu->PortNumber == *static_cast<const ULONG*>(pContext); }

}  // namespace

ULONG XmitCompletePortTxUnits(PADAPTER pAd, ULONG PortNumber, NDIS_STATUS Status) {
    TX_SW_QUEUE taken{};
    XmitTakeQueuedUnits(pAd, OfPort, &PortNumber, &taken);
    ULONG completed = 0;
    while (PXCU pXcu = XmitQueueRemoveHead(&taken)) {
        PlatformCompleteTxPacket(pAd, pXcu, Status);
        ++completed;
    }
    if (completed != 0)
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_TX, "%s: port %u, %u queued frames completed with 0x%x\n", __func__,
                 PortNumber, completed, static_cast<unsigned>(Status));
    return completed;
}

NDIS_STATUS XmitDrainStatus(PADAPTER pAd) {
    return pAd->DevicePowerState == NdisDeviceStateD3 ? STATUS_NDIS_LOW_POWER_STATE : STATUS_UNSUCCESSFUL;
}

void XmitCompleteDrainedUnits(PADAPTER pAd, TX_SW_QUEUE* pUnits) {
    const NDIS_STATUS status = XmitDrainStatus(pAd);
    while (PXCU pXcu = XmitQueueRemoveHead(pUnits)) {
        pXcu->pRun = nullptr;
        PlatformCompleteTxPacket(pAd, pXcu, status);
    }
}
