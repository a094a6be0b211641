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
// Recomputes the port's HT/VHT transmit rates from its desired settings (Wcid 0xFF) or for the peer entry
// of that WCID.
void MlmeUpdateHtVhtTxRates(PADAPTER pAd, PPORT pPort, UCHAR Wcid);

// The station power-save mode (0 active, 1 power save) in StaCfg.Psm; no frame is sent.
void MlmeSetPsm(PADAPTER pAd, USHORT Psm);
// The scan table: the entry of a BSSID on the band of the channel (0xFFFFFFFF: none), emptied, and the BSS
// repository zeroed.
ULONG BssTableSearch(PADAPTER pAd, PPORT pPort, BSS_TABLE* pTab, const UCHAR* pBssid, UCHAR Channel);
void BssTableInit(BSS_TABLE* pTab);
void BssTableClearSecondary(PADAPTER pAd);
// Reconnects to the SSID of the last connect request (scanning first when it is not in the scan table), and
// a driver-initiated scan.
void MlmeAutoReconnectLastSSID(PADAPTER pAd, PPORT pPort);
void MlmeAutoScan(PADAPTER pAd);
// TRUE for an SSID of at most 32 bytes with no byte below 0x20.
BOOLEAN MlmeValidSsid(const UCHAR* pSsid, UCHAR SsidLen);
