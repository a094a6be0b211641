// Power-save queues of the access point: emptying one completes every frame it held as failed.
#include "driver/datapath/tx_unit.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace.h"

void ApCleanupPsQueue(PADAPTER pAd, KX_QUEUE_HEADER* pQueue) {
    if (pAd == nullptr || pQueue == nullptr) return;
    while (pQueue->Head != nullptr) {
        PXCU pXcu = static_cast<PXCU>(pQueue->Head);
        pQueue->Head = pXcu->Next;
        pXcu->Next = nullptr;
        if (pQueue->Number > 0) --pQueue->Number;
        if (pAd->pTxCfg != nullptr) PlatformCompleteTxPacket(pAd, pXcu, STATUS_UNSUCCESSFUL);
    }
    pQueue->Tail = nullptr;
    pQueue->Number = 0;
}
