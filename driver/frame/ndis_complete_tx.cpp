// The recovery step shared by pause, the hang check, surprise removal and device power: every frame the
// driver still holds for transmission goes back to the operating system as failed. Never sleeps (the hang
// check runs at DISPATCH_LEVEL); each software queue's lock is held only to unlink one unit, and the
// completion runs after it is released. The power-save queues are emptied under the MAC-table lock.
#include "driver/datapath/tx_unit.h"
#include "driver/datapath/xmit.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/port.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace.h"

void NdisCommonCompleteAllTxQueues(PADAPTER pAd) {
    TX_CFG* pTx = pAd != nullptr ? pAd->pTxCfg : nullptr;
    if (pTx == nullptr) return;
    const NDIS_STATUS status = XmitDrainStatus(pAd);
    // A frame held back for the connection set-up goes back too, so that no send packet waits for it.
    ULONG completed = XmitCompleteHeldEapolStart(pAd, status) ? 1 : 0;
    for (ULONG q = 0; q < NUM_OF_TX_SW_QUEUE; ++q) {
        for (;;) {
            NdisAcquireSpinLock(&pTx->TxSwQueueLock[q]);
            PXCU pXcu = XmitQueueRemoveHead(&pTx->TxSwQueue[q]);
            NdisReleaseSpinLock(&pTx->TxSwQueueLock[q]);
            if (pXcu == nullptr) break;
            // A unit without its packet goes back to the idle queue with nothing completed to the system.
            PlatformCompleteTxPacket(pAd, pXcu, status);
            ++completed;
        }
    }
    // A dequeue run that took its units before this pass hands them back (it finds the epoch moved before
    // its next unit, or its writer under the ring lock taken here once); a unit already being copied into
    // its ring goes on.
    InterlockedIncrement(&pTx->DrainEpoch);
    for (ULONG q = 0; q < NUM_OF_TX_SW_QUEUE; ++q) {
        NdisAcquireSpinLock(&pTx->TxRingLock[q]);
        NdisReleaseSpinLock(&pTx->TxRingLock[q]);
    }
    // The power-save queues of port 0: its group frames, then each live client's frames and U-APSD queues.
    if (PPORT pPort0 = pAd->PortList[0]; pPort0 != nullptr) {
        PLATFORM_RW_LOCK_STATE tabState;
        PLATFORM_RW_LOCK_STATE psState;
        PlatformAcquireWriteLock(&pAd->MacTabPool.MacTabLock, &tabState);
        PlatformAcquireWriteLock(&pTx->PsQueueLock, &psState);
        completed += pPort0->MacTab.McastPsQueue.Number;
        ApCleanupPsQueue(pAd, &pPort0->MacTab.McastPsQueue);
        for (PMAC_TAB_ENTRY pEntry = pPort0->MacTab.MacTabList.Head; pEntry != nullptr; pEntry = pEntry->Next) {
            if (pEntry->ValidAsCLI != 1) continue;
            completed += pEntry->PsQueue.Number;
            ApCleanupPsQueue(pAd, &pEntry->PsQueue);
            NdisAcquireSpinLock(&pAd->UAPSD.UapsdLock);
            ApUapsdCleanupUapsdQueue(pAd, pEntry, 1);
            NdisReleaseSpinLock(&pAd->UAPSD.UapsdLock);
        }
        PlatformReleaseRWLock(&pTx->PsQueueLock, &psState);
        PlatformReleaseRWLock(&pAd->MacTabPool.MacTabLock, &tabState);
    }
    if (completed != 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_TX, "NdisCommonCompleteAllTxQueues: %u frames completed with 0x%x\n",
                 completed, static_cast<unsigned>(status));
    }
}
