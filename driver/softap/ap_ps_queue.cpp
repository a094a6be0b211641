// Power-save queues of the access point: appending to and taking from a queue, emptying one (every frame it
// held completed as failed), and the TIM bits that announce what the queues hold.
#include "driver/datapath/tx_unit.h"
#include "driver/frame/port.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace.h"

// Keeps frames in a first-in, first-out list threaded through each frame's own Next field, with
// Head, Tail and a count, and marks waiting traffic in a bitmap of 32-bit words. None of these
// functions takes a lock, so the caller must; the release code removes frames under the power-save
// write lock. The two bit functions report whether the word changed, which lets
// ApDataHandleRxPsPoll queue a beacon update for a real change alone.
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

void ApPsQueueAppend(KX_QUEUE_HEADER* pQueue, PXCU pXcu) {
    pXcu->Next = nullptr;
    if (pQueue->Tail != nullptr) {
        static_cast<PXCU>(pQueue->Tail)->Next = pXcu;
    } else {
        pQueue->Head = pXcu;
    }
    pQueue->Tail = pXcu;
    ++pQueue->Number;
}

PXCU ApPsQueueRemoveHead(KX_QUEUE_HEADER* pQueue) {
    PXCU pXcu = static_cast<PXCU>(pQueue->Head);
    if (pXcu == nullptr) return nullptr;
    pQueue->Head = pXcu->Next;
    // Taking the last frame must clear Tail as well, or the next append would link onto a frame
    // already handed out.
    if (pQueue->Head == nullptr) pQueue->Tail = nullptr;
    pXcu->Next = nullptr;
    if (pQueue->Number > 0) --pQueue->Number;
    return pXcu;
}

namespace {

// Wcid 37, for example, uses word 1 and bit 37 % 32 = 5.
ULONG* TimWord(PPORT pPort, UCHAR Wcid) { return &pPort->SoftAP.TimBitmap[Wcid < 32 ? 0 : 1]; }

ULONG TimMask(UCHAR Wcid) { return 1u << (Wcid % 32); }

}  // namespace

BOOLEAN ApSetTimBit(PPORT pPort, UCHAR Wcid) {
    ULONG* pWord = TimWord(pPort, Wcid);
    const ULONG before = *pWord;
    *pWord = before | TimMask(Wcid);
    return *pWord != before ? TRUE : FALSE;
}

BOOLEAN ApClearTimBit(PPORT pPort, UCHAR Wcid) {
    ULONG* pWord = TimWord(pPort, Wcid);
    const ULONG before = *pWord;
    *pWord = before & ~TimMask(Wcid);
    return *pWord != before ? TRUE : FALSE;
}
