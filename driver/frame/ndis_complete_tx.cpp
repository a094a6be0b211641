// The recovery step shared by pause, the hang check, surprise removal and device power: every frame the
// driver still holds for transmission goes back to the operating system as failed. Never sleeps (the hang
// check runs at DISPATCH_LEVEL); each queue's lock is held only to unlink one unit, and the completion runs
// after it is released.
#include "driver/datapath/tx_unit.h"
#include "driver/datapath/xmit.h"
#include "driver/frame/ndis_common.h"
#include "platform/trace/trace.h"

void NdisCommonCompleteAllTxQueues(PADAPTER pAd) {
    TX_CFG* pTx = pAd != nullptr ? pAd->pTxCfg : nullptr;
    if (pTx == nullptr) return;
    const NDIS_STATUS status =
        pAd->DevicePowerState == NdisDeviceStateD3 ? STATUS_NDIS_LOW_POWER_STATE : STATUS_UNSUCCESSFUL;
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
    // The MAC table's power-save and U-APSD queues join this drain when the access point's data path holds
    // frames there; today no frame is ever parked in them.
    if (completed != 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_TX, "NdisCommonCompleteAllTxQueues: %u frames completed with 0x%x\n",
                 completed, static_cast<unsigned>(status));
    }
}
