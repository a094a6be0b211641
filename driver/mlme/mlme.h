// MLME set-up and tear-down, the port's MLME timers and work items, and the 100 ms periodic work.
#pragma once

#include "driver/frame/port.h"

constexpr ULONG MLME_TASK_EXEC_INTV = 100;  // ms

NDIS_STATUS MlmeInit(PADAPTER pAd);
void MlmeHalt(PADAPTER pAd, PPORT pPort);
void MlmePortFreeWorkItem(PADAPTER pAd, PPORT pPort);
void MlmePortFreeTimer(PADAPTER pAd, PPORT pPort);
void MlmePeriodicExecTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                   PVOID SystemSpecific3);
