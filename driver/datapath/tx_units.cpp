/*
 * Allocates the transmit units and their frame buffers as two blocks, queues the units as idle,
 * hands them out one at a time and finally frees both blocks. The set-up takes XcuIdelQueueLock
 * without creating it, so that lock must be initialised first. HoldEapolStartLock, by contrast, is
 * created and freed together with the pool.
 */
#include "driver/datapath/tx_unit.h"

namespace {
constexpr ULONG kTxTag = KxTag("21KX");
}

NDIS_STATUS XmitInitTransmitUnits(PADAPTER pAd) {
    TX_CFG* pTx = pAd->pTxCfg;
    if (pTx == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    PVOID units = nullptr;
    PVOID buffers = nullptr;
    if (PlatformAllocateMemory(pAd, &units, NUM_OF_XCU * sizeof(XCU), kTxTag) != NDIS_STATUS_SUCCESS) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (PlatformAllocateMemory(pAd, &buffers, NUM_OF_XCU * XCU_TX_BUFFER_SIZE, kTxTag) != NDIS_STATUS_SUCCESS) {
        PlatformFreeMemory(units, NUM_OF_XCU * sizeof(XCU));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Nothing in pTx changes until both allocations have succeeded, so a failed set-up leaves no
    // lock or pointer to undo.
    NdisAllocateSpinLock(&pTx->HoldEapolStartLock);
    pTx->bHoldEapolStart = 0;
    pTx->HeldFrameLength = 0;
    pTx->pHeldXcu = nullptr;
    pTx->HeldQueIdx = 1;
    pTx->pXcuPool = static_cast<XCU*>(units);
    pTx->pXcuBuffers = static_cast<PUCHAR>(buffers);
    PlatformZeroMemory(pTx->pXcuBuffers, NUM_OF_XCU * XCU_TX_BUFFER_SIZE);
    for (ULONG i = 0; i < NUM_OF_XCU; ++i) {
        PXCU pXcu = &pTx->pXcuPool[i];
        PlatformZeroMemory(pXcu, sizeof(XCU));
        pXcu->SlotIndex = i;
        pXcu->pAd = pAd;
        // Unit 2, for example, owns the 3,240 bytes from offset 6,480.
        pXcu->pTxBuffer = pTx->pXcuBuffers + i * XCU_TX_BUFFER_SIZE;
        NdisAcquireSpinLock(&pTx->XcuIdelQueueLock);
        XmitQueueInsertTail(&pTx->XcuIdelQueue, pXcu);
        NdisReleaseSpinLock(&pTx->XcuIdelQueueLock);
    }
    return NDIS_STATUS_SUCCESS;
}

void XmitFreeTransmitUnits(PADAPTER pAd) {
    TX_CFG* pTx = pAd != nullptr ? pAd->pTxCfg : nullptr;
    // A second call finds pXcuPool null and returns before freeing the lock or blocks again.
    if (pTx == nullptr || pTx->pXcuPool == nullptr) return;
    // Every queue that may still link a unit forgets it with the pool.
    pTx->XcuIdelQueue = TX_SW_QUEUE{};
    pTx->pHeldXcu = nullptr;
    pTx->HeldFrameLength = 0;
    NdisFreeSpinLock(&pTx->HoldEapolStartLock);
    // Units still linked are dropped without completion and without the queue locks, so sending
    // must have stopped beforehand.
    for (auto& q : pTx->TxSwQueue) q = TX_SW_QUEUE{};
    PlatformFreeMemory(pTx->pXcuBuffers, NUM_OF_XCU * XCU_TX_BUFFER_SIZE);
    PlatformFreeMemory(pTx->pXcuPool, NUM_OF_XCU * sizeof(XCU));
    pTx->pXcuBuffers = nullptr;
    pTx->pXcuPool = nullptr;
}

PXCU XmitTakeIdleUnit(PADAPTER pAd) {
    TX_CFG* pTx = pAd->pTxCfg;
    NdisAcquireSpinLock(&pTx->XcuIdelQueueLock);
    // Removal resets only the unit's Next link; its other fields stay as they were.
    PXCU pXcu = XmitQueueRemoveHead(&pTx->XcuIdelQueue);
    NdisReleaseSpinLock(&pTx->XcuIdelQueueLock);
    return pXcu;
}
