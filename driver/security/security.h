// The security layer as the command dispatcher calls it: key installation for the access point.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/mlme/mlme_struct.h"

// Installs (or with bDelete removes) an access-point pairwise or group key on pPort (which must exist).
// pKey holds KeyLength bytes.
NDIS_STATUS ZPMPApAddKey(PADAPTER pAd, PPORT pPort, const UCHAR* pAddress, UCHAR KeyIndex, ULONG AlgorithmId,
                         ULONG KeyLength, const UCHAR* pKey, BOOLEAN bDelete, BOOLEAN bPairwise, BOOLEAN bLast);

// The WPA, authenticator-WPA and SA-query machines as the MLME runs them, and their timer callbacks.
void WpaStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]);
void ApWpaStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]);
void PmfStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]);
BOOLEAN WpaMsgTypeSubst(UCHAR EAPType, ULONG* MsgType);
void PmfReqTimeoutActionTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                      PVOID SystemSpecific3);
void PmfConfirmTimeoutActionTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                          PVOID SystemSpecific3);
// The per-client WPA retry timer (MAC_TAB_ENTRY::RetryTimer, named "WPARetryExecTimer"); the timer record's
// UserWord points at its MAC-table entry.
void ApWpaRetryExecTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                 PVOID SystemSpecific3);

// Checks the BIP element of a group-addressed robust management frame (FrameLength bytes from pHeader):
// 0 when it passes.
NDIS_STATUS PmfExtractBIPAction(PADAPTER pAd, const UCHAR* pHeader, ULONG FrameLength);

// Rebuilds the access point's WPA and RSN elements from an authentication algorithm and a cipher
// (native 802.11 values).
void ZPMPAPMakeRSNIE(PADAPTER pAd, PPORT pPort, ULONG AuthAlgorithm, ULONG Cipher);
