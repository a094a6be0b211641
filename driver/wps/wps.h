// Wi-Fi Protected Setup as the command dispatcher calls it (hardware push button).
#pragma once

#include "driver/frame/adapter.h"
#include "driver/mlme/bss_entry.h"
#include "driver/mlme/mlme_struct.h"
#include "driver/wps/wsc_ctrl.h"

// Disconnects the station port before a hardware push-button session.
void WscDisconnectBeforeHwPbc(PADAPTER pAd, PPORT pPort);
// Starts the enrollee push-button set-up.
void WscHwPBCAction(PADAPTER pAd, PPORT pPort);

// The WPS element of an association request into pOut; *pLen its length (0: none).
void WscMakeAssociateReqIE(PADAPTER pAd, PPORT pPort, PUCHAR pOut, PULONG pLen);
// The WPS element of a probe request (Wi-Fi Direct variant when bP2p): written into pOut (at most
// MAX_WSC_IE_LEN bytes) with its length; length 0: the probe request carries none.
void WscMakeProbeReqIE(PADAPTER pAd, PPORT pPort, BOOLEAN bP2p, PUCHAR pOut, PUSHORT pLen);
// The WPS checks of scan results. WscCheckWPSAP reads the WSC vendor element of the entry's IeData:
// bWscIeSeen, WscApVersion2 (0x10 without a Version2 value), bWscModelQuirk.
void WscCheckWPSAP(BSS_ENTRY* pBss);
// Reads a WSC element (header, OUI and type first; IeLen bytes at most) attribute by attribute: the
// Version2 value of the WFA vendor extension and the AP Setup Locked byte, each left as it was when the
// element lacks it (either pointer may be NULL). FALSE when the block is too short to be an element.
BOOLEAN WscReadApAttributes(const UCHAR* pWscIe, ULONG IeLen, PUCHAR pVersion2, PUCHAR pSetupLocked);
// Fill the port's WPS candidate table (WscControl.WscBssTab) from the table and give an index
// (BSS_NOT_FOUND when there is none).
void WscPBCModeAPSearch(PADAPTER pAd, PPORT pPort, BSS_TABLE* pTab, PULONG pIndex);
void WscPINModeAPSearch(PADAPTER pAd, PPORT pPort, BSS_TABLE* pTab, PULONG pIndex);
// The WSC machine as the MLME runs it, its message mapping, its end and its twelve timers.
void WscStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]);
BOOLEAN WscMsgTypeSubst(UCHAR EAPType, UCHAR EAPCode, ULONG* MsgType);
void WscStop(PADAPTER pAd, PPORT pPort);
void WscTimerStop(PADAPTER pAd, PPORT pPort);
void WscConnectTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                    PVOID SystemSpecific3);
void WscMlmeSyncScanTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                         PVOID SystemSpecific3);
void WscPBCTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                PVOID SystemSpecific3);
void WscPINTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                PVOID SystemSpecific3);
void WscEAPRxTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                  PVOID SystemSpecific3);
void WscM8WaitEapFailTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                          PVOID SystemSpecific3);
void WscEapM2TimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                  PVOID SystemSpecific3);
void WscLEDTimerTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                              PVOID SystemSpecific3);
void WscSkipTurnOffLEDTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                    PVOID SystemSpecific3);
void WscRxTimeOuttoScanTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                     PVOID SystemSpecific3);
void WscExtregCallPBCExecTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                       PVOID SystemSpecific3);
void WscExtregCallScanExecTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                        PVOID SystemSpecific3);
// Starts the enrollee's EAP exchange once the link to the registrar's AP is up.
void WscStartAction(PADAPTER pAd, PPORT pPort);
