// The MLME thread: sleeps on its WakeEvent (at the latest every 500 ms) and runs the MLME handler at each
// wake-up, until TerminateThreads is set. The MLME queue and its handler come with the MLME machines; until
// then a wake-up finds nothing to run.
#include "driver/mlme/mlme.h"

#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace.h"

void MlmeThread(PADAPTER pAd) {
    KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
    PLATFORM_THREAD* pThread = &pAd->pHifCfg->hMLMEThread;
    while (pAd->TerminateThreads != 1) {
        PlatformWaitEvent(&pThread->WakeEvent, MLME_THREAD_WAIT_MS);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "MlmeThread Terminated\n");
}
