// The MLME thread: runs the MLME handler for received frames. It sleeps on its WakeEvent, which
// MlmeEnqueueForRecv and the tick set, at most 500 ms at a time, until TerminateThreads is set.
#include "driver/mlme/mlme.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace.h"

void MlmeThread(PADAPTER pAd) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "Mlme Thread Start\n");
    KeSetPriorityThread(KeGetCurrentThread(), MLME_THREAD_PRIORITY);
    PLATFORM_THREAD* pThread = &pAd->pHifCfg->hMLMEThread;
    while (pAd->TerminateThreads != 1) {
        PlatformWaitEvent(&pThread->WakeEvent, MLME_THREAD_WAIT_MS);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "Mlme Thread Triggered\n");
        MlmeHandler(pAd);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "Mlme Thread Terminated\n");
}
