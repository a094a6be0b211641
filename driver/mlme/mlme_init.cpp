#include "driver/mlme/mlme.h"

#include "driver/chip/channel_switch.h"
#include "driver/chip/radio_power.h"

#include "platform/trace/trace.h"

NDIS_STATUS MlmeInit(PADAPTER pAd) {
    PPORT pPort = pAd->PortList[0];
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    PlatformInitTimer(pPort, &pPort->MlmePeriodicExecTimer, &MlmePeriodicExecTimerCallback, FALSE,
                      "MlmePeriodicExecTimer");
    if (!pPort->MlmePeriodicExecTimer.bInited) return NDIS_STATUS_RESOURCES;
    PlatformInitTimer(pPort, &pPort->WhckCPUCheckTimer, &WhckCPUCheckTimerCallback, FALSE, "WhckCPUCheckTimer");
    NDIS_STATUS status = PlatformInitWorkitem(pPort, &pPort->AsicSwitchChannelWorkitem,
                                              &AsicSwitchChannelWorkitemCallback, "AsicSwitchChannelWorkitem");
    if (status != NDIS_STATUS_SUCCESS) {
        MlmePortFreeTimer(pAd, pPort);
        return status;
    }
    pAd->Mlme.bRunning = TRUE;
    return NDIS_STATUS_SUCCESS;
}

void MlmeHalt(PADAPTER pAd, PPORT pPort) {
    if (pPort == nullptr) return;
    MlmePortFreeTimer(pAd, pPort);
    MlmePortFreeWorkItem(pAd, pPort);
    pAd->Mlme.bRunning = FALSE;
}

void MlmePortFreeWorkItem(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    PlatformFreeWorkitem(&pPort->AsicSwitchChannelWorkitem);
}

void MlmePortFreeTimer(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    BOOLEAN cancelled = FALSE;
    PlatformCancelTimer(&pPort->MlmePeriodicExecTimer, &cancelled);
    PlatformFreeTimer(&pPort->MlmePeriodicExecTimer);
    PlatformCancelTimer(&pPort->WhckCPUCheckTimer, &cancelled);
    PlatformFreeTimer(&pPort->WhckCPUCheckTimer);
}

// The port's 100 ms tick: counts the round and re-arms itself at the end.
void MlmePeriodicExecTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                   PVOID SystemSpecific3) {
    (void)SystemSpecific1;
    (void)SystemSpecific3;
    auto* pPort = static_cast<PPORT>(FunctionContext);
    auto* pTimer = static_cast<PPLATFORM_TIMER>(SystemSpecific2);
    PADAPTER pAd = pPort->pAd;
    pAd->Mlme.PeriodicRound++;
    if (pAd->Mlme.PeriodicRound % 10 == 0) {
        pAd->Mlme.OneSecPeriodicRound++;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "MlmePeriodicExec: one-second round %u\n",
                 pAd->Mlme.OneSecPeriodicRound);
    }
    PlatformSetTimer(pPort, pTimer, MLME_TASK_EXEC_INTV);
}
