// Creation, bodies and stop sequence of the driver threads. Thread records: the command, MLME, bulk-out,
// dequeue and beacon threads in pHifCfg; the Wi-Fi Direct command thread in pP2pCtrll; the LED blink thread
// in the ADAPTER.
#include "driver/frame/driver_threads.h"

#include "driver/chip/beacon_thread.h"
#include "driver/chip/led_ctrl.h"
#include "driver/datapath/tx_cfg.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/ndis_common.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/usb_common.h"
#include "platform/trace/trace.h"

namespace {

// A thread body receives only the adapter, so the pipe number is fixed at compile time: entry 3 of
// the table below runs USBBulkOutDataThread(pAd, 3).
template <ULONG kPipe>
void BulkOutDataThreadBody(PADAPTER pAd) {
    USBBulkOutDataThread(pAd, kPipe);
}

// This table and the two after it are indexed by the same pipe number and must stay in step. Each
// lists six entries; a larger NUM_BULKOUT_DATA_THREADS would still compile and leave null pointers
// at the end.
constexpr PLATFORM_THREAD_FUNC kBulkOutBodies[NUM_BULKOUT_DATA_THREADS] = {
    &BulkOutDataThreadBody<0>, &BulkOutDataThreadBody<1>, &BulkOutDataThreadBody<2>,
    &BulkOutDataThreadBody<3>, &BulkOutDataThreadBody<4>, &BulkOutDataThreadBody<5>,
};

constexpr const char* kBulkOutNames[NUM_BULKOUT_DATA_THREADS] = {
    "USBBulkOutDataThread0", "USBBulkOutDataThread1", "USBBulkOutDataThread2",
    "USBBulkOutDataThread3", "USBBulkOutDataThread4", "USBBulkOutDataThread5",
};

constexpr const char* kBulkOutTags[NUM_BULKOUT_DATA_THREADS] = {
    "hBulkOutDataThread 0", "hBulkOutDataThread 1", "hBulkOutDataThread 2",
    "hBulkOutDataThread 3", "hBulkOutDataThread 4", "hBulkOutDataThread 5",
};

// Initialises and starts one thread; false (traced with the record's tag) when it could not be started.
bool StartThread(PADAPTER pAd, PPLATFORM_THREAD pThread, PLATFORM_THREAD_FUNC body, const char* name, const char* tag) {
    // The record is initialised before the run attempt, so even a thread that fails to start
    // leaves an initialised record behind.
    PlatformInitThread(pAd, pThread, body, name);
    NTSTATUS status = PlatformRunThread(pAd, pThread);
    if (NT_SUCCESS(status)) return true;
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "NdisCommonCreateAllThreads fail  (%s) Status= 0x%x\n", tag,
             static_cast<unsigned>(status));
    return false;
}

// Wakes the thread, waits for its body to end, then for the thread itself, and releases it.
void StopThread(PADAPTER pAd, PPLATFORM_THREAD pThread) {
    // The body sleeps on the WakeEvent inside this record, so the record may be released only
    // after the body has ended. A driver thread must not stop itself this way, as it would wait
    // for its own end.
    PlatformCancelThread(pAd, pThread);
    PlatformFreeThread(pAd, pThread);
}

// One of these flags is enough to hold back bulk-out. The thread then returns to its wait without
// sending, so pending data needs another wake-up once the flag is cleared.
constexpr ULONG kBulkOutBlocked = fZPMP_ADAPTER_NIC_NOT_EXIST | fZPMP_ADAPTER_HALT_IN_PROGRESS |
                                  fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_BULKOUT_RESET |
                                  fZPMP_ADAPTER_RADIO_OFF | fZPMP_ADAPTER_POWER_DOWN;

}  // namespace

// The && chain starts the threads in the written order and stops at the first failure; those
// already started keep running, as nothing here stops them. pHifCfg and pP2pCtrll must exist.
// TerminateThreads must not be 1 at this point, because the loops below would end at once, and
// this function does not reset it.
NDIS_STATUS NdisCommonCreateAllThreads(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    bool ok = StartThread(pAd, &pHif->hControlThread, &KxUsbCmdThreadBody, "KXUsbCmdThread", "hControlThread") &&
              StartThread(pAd, &pAd->pP2pCtrll->hP2PThread, &P2PCmdThread, "P2PCmdThread", "hP2PThread") &&
              StartThread(pAd, &pHif->hMLMEThread, &MlmeThread, "MlmeThread", "hMLMEThread") &&
              StartThread(pAd, &pAd->hLedThread, &LedCtrlBlinkThread, "LedCtrlBlinkThread", "hLedThread") &&
              NdisCommonCreateBulkOutThreads(pAd) == NDIS_STATUS_SUCCESS &&
              StartThread(pAd, &pHif->hSendBeaconThread, &SendBeaconThread, "SendBeaconThread", "hSendBeaconThread");
    return ok ? NDIS_STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Starts the pipe threads in ascending order, then the dequeue thread. If pipe 2 fails, threads 0
// and 1 stay running and neither the later pipes nor the dequeue thread are started.
NDIS_STATUS NdisCommonCreateBulkOutThreads(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    for (ULONG k = 0; k < NUM_BULKOUT_DATA_THREADS; ++k) {
        if (!StartThread(pAd, &pHif->hBulkOutDataThread[k], kBulkOutBodies[k], kBulkOutNames[k], kBulkOutTags[k])) {
            return STATUS_UNSUCCESSFUL;
        }
    }
    bool ok =
        StartThread(pAd, &pHif->hDequeueDataThread, &DequeueDataThread, "DequeueDataThread", "hDequeueDataThread");
    return ok ? NDIS_STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

void NdisCommonTerminateAllThreads(PADAPTER pAd) {
    if (pAd == nullptr) return;
    // Set before the first wake-up: a woken body checks this flag to decide whether to leave, and
    // without it would go back to waiting while StopThread waits for it to end.
    pAd->TerminateThreads = 1;
    StopThread(pAd, &pAd->hLedThread);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "Terminate [LedBlink] Thread Ok\n");
    if (P2P_CTRL* pP2p = pAd->pP2pCtrll; pP2p != nullptr) {
        StopThread(pAd, &pP2p->hP2PThread);
        // A body that never ran cannot have returned what was queued for it.
        KxFlushInternalCmdQueue(pAd, &pP2p->CmdQ, &pP2p->CmdQLock);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "Terminate [P2PCtrl] Thread Ok\n");
    }
    HIF_CFG* pHif = pAd->pHifCfg;
    // Without the host-interface block there are no further thread records to stop; the LED and
    // Wi-Fi Direct threads have been dealt with by now.
    if (pHif == nullptr) return;
    StopThread(pAd, &pHif->hControlThread);
    // Flushed only after the thread has ended, so nothing is still taking commands from this queue
    // while it is emptied.
    KxFlushInternalCmdQueue(pAd, &pHif->CmdQ, &pHif->CmdQLock);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "Terminate [Control] Thread Ok\n");
    StopThread(pAd, &pHif->hMLMEThread);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "Terminate [Mlme] Thread Ok\n");
    for (ULONG k = 0; k < NUM_BULKOUT_DATA_THREADS; ++k) {
        StopThread(pAd, &pHif->hBulkOutDataThread[k]);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "Terminate [BulkOutData %u] Thread Ok\n", k);
    }
    StopThread(pAd, &pHif->hDequeueDataThread);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "Terminate [DequeueData] Thread Ok\n");
    StopThread(pAd, &pHif->hSendBeaconThread);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "Terminate hSendBeaconThread Thread Ok\n");
}

void NdisCommonFlushTxData(PADAPTER pAd, UCHAR Flag) { NdisCommonUsbFlushTxData(pAd, Flag); }

// Runs one pipe's sender: each wake-up leads to at most one NdisCommonUsbBulkOutDataPacket call,
// with BulkOutIndex[Pipe] read afresh each time.
void USBBulkOutDataThread(PADAPTER pAd, ULONG Pipe) {
    HIF_CFG* pHif = pAd->pHifCfg;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_USB, "BulkOutData Thread %u Start\n", Pipe);
    // A real-time priority is not raised or decayed by the scheduler, so the thread keeps this
    // level and runs ahead of threads in the normal range.
    KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
    while (pAd->TerminateThreads != 1) {
        PlatformWaitEvent(&pHif->hBulkOutDataThread[Pipe].WakeEvent, 0);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_USB, "BulkOutData Thread %u Triggered\n", Pipe);
        // Both cases use continue: on termination the loop condition then ends the thread through
        // its final trace, while a blocked adapter just leads back to the wait.
        if (pAd->TerminateThreads == 1 || KX_TEST_FLAGS(pAd, kBulkOutBlocked)) continue;
        NdisCommonUsbBulkOutDataPacket(pAd, static_cast<UCHAR>(Pipe), pHif->BulkOutIndex[Pipe]);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_USB, "BulkOutData Thread %u Terminated\n", Pipe);
}

// Feeds the bulk-out side: a wake-up moves waiting frames from the software queues into the
// transmit rings, then kicks bulk-out.
void DequeueDataThread(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_TX, "DequeueData Thread Start\n");
    KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
    while (pAd->TerminateThreads != 1) {
        PlatformWaitEvent(&pHif->hDequeueDataThread.WakeEvent, 0);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_TX, "DequeueData Thread Triggered\n");
        if (pAd->TerminateThreads == 1) continue;
        // Queues are visited from index 0 upwards and those with a zero count are skipped.
        for (UCHAR i = 0; i < NUM_OF_TX_SW_QUEUE; ++i) {
            if (pAd->pTxCfg->TxSwQueue[i].Number != 0) NdisCommonDeQueuePacket(pAd, i);
        }
        // One kick after the loop covers the frames of all queues. It also runs when every queue
        // was empty.
        NdisCommonUsbKickBulkOut(pAd);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_TX, "DequeueData Thread Terminated\n");
}
