// Stand-ins for the MLME work until the MLME queue and machines are built: the operations trace their call
// and change nothing; MlmeThread sleeps and wakes as its thread will, with no handler to run yet. The MLME
// layer replaces this file.
#include "driver/mlme/mlme_cmd_stubs.h"

#include "driver/frame/port.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace.h"

void STAMlmePeriodicExec(PADAPTER pAd) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "STAMlmePeriodicExec\n");
}

void MlmeDynamicTxRateSwitching(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "MlmeDynamicTxRateSwitching: port %u\n", pPort->PortNumber);
}

void StaQuickResponeForRateUpExec(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "StaQuickResponeForRateUpExec: port %u\n", pPort->PortNumber);
}

NDIS_STATUS MlmeRestartStateMachine(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "MlmeRestartStateMachine: port %u\n", pPort->PortNumber);
    return NDIS_STATUS_SUCCESS;
}

void MlmeThread(PADAPTER pAd) {
    KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
    PLATFORM_THREAD* pThread = &pAd->pHifCfg->hMLMEThread;
    while (pAd->TerminateThreads != 1) {
        PlatformWaitEvent(&pThread->WakeEvent, MLME_THREAD_WAIT_MS);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "MlmeThread Terminated\n");
}
