// MLME operations that the command dispatcher and the driver threads run.
#pragma once

#include "driver/frame/adapter.h"

// The one-second station work.
void STAMlmePeriodicExec(PADAPTER pAd);
// The station rate-adaptation step and its quick rate-up check.
void MlmeDynamicTxRateSwitching(PADAPTER pAd, PPORT pPort);
void StaQuickResponeForRateUpExec(PADAPTER pAd, PPORT pPort);
// Drops the port's queued MLME messages, cancels its MLME timers and returns its machines to their start.
NDIS_STATUS MlmeRestartStateMachine(PADAPTER pAd, PPORT pPort);
// Body of MlmeThread: wakes on its event (at the latest every 500 ms) until TerminateThreads is set.
void MlmeThread(PADAPTER pAd);

constexpr ULONG MLME_THREAD_WAIT_MS = 500;
