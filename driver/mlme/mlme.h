// MLME set-up and tear-down, the port's MLME timers and work items, the 100 ms periodic work, the MLME
// thread, and the MLME work that the command dispatcher runs.
#pragma once

#include "driver/frame/port.h"

constexpr ULONG MLME_TASK_EXEC_INTV = 100;  // ms
constexpr ULONG MLME_THREAD_WAIT_MS = 500;

NDIS_STATUS MlmeInit(PADAPTER pAd);
void MlmeHalt(PADAPTER pAd, PPORT pPort);
void MlmePortFreeWorkItem(PADAPTER pAd, PPORT pPort);
void MlmePortFreeTimer(PADAPTER pAd, PPORT pPort);
void MlmePeriodicExecTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                   PVOID SystemSpecific3);
// Body of MlmeThread: wakes on its event (at the latest every 500 ms) until TerminateThreads is set.
void MlmeThread(PADAPTER pAd);

// The MLME queue: copies the message (at most 2,048 bytes) for the machine and runs the handler at once
// when no other runner is active. FALSE when the message is refused.
BOOLEAN MlmeEnqueue(PADAPTER pAd, PPORT pPort, ULONG Machine, ULONG MsgType, ULONG MsgLen, const VOID* Msg);
// MLME frame buffers (2,048 bytes): taken with MlmeAllocateMemoryEx (Location names the call site),
// given back with MlmeFreeMemory.
NDIS_STATUS MlmeAllocateMemoryEx(PADAPTER pAd, ULONG Location, PVOID* AllocVa);
void MlmeFreeMemory(PADAPTER pAd, PVOID AllocVa);

// The one-second station work.
void STAMlmePeriodicExec(PADAPTER pAd);
// The station rate-adaptation step and its quick rate-up check.
void MlmeDynamicTxRateSwitching(PADAPTER pAd, PPORT pPort);
void StaQuickResponeForRateUpExec(PADAPTER pAd, PPORT pPort);
// Drops the port's queued MLME messages, cancels its MLME timers and returns its machines to their start.
NDIS_STATUS MlmeRestartStateMachine(PADAPTER pAd, PPORT pPort);

// The channel list (HwCfg.ChannelList): rebuilt for the port's PHY mode and country region; the first
// channel of the list (0 when it is empty), which also puts port 0's scan position back to entry 0.
void BuildChannelList(PADAPTER pAd, PPORT pPort);
UCHAR MlmeSyncFirstChannel(PADAPTER pAd);
// TRUE when one of the list's ChannelListNum entries holds the channel.
BOOLEAN MlmeSyncIsValidChannel(PADAPTER pAd, UCHAR Channel);
// Port 0's 40 MHz secondary-channel offset for the channel (EXTCHA_*), with its HT width bits.
void MlmeSyncCheckBWOffset(PADAPTER pAd, UCHAR Channel);
// EffectedChannel = 1 on every 2.4 GHz entry / 0 on every entry.
void MlmeSyncMarkBgChannels(PADAPTER pAd);
void MlmeSyncClearChannelMarks(PADAPTER pAd);
// Recomputes the port's HT/VHT transmit rates from its desired settings (Wcid 0xFF) or for the peer entry
// of that WCID.
void MlmeUpdateHtVhtTxRates(PADAPTER pAd, PPORT pPort, UCHAR Wcid);
