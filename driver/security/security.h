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

// The supplicant's actions (machine 6, supplicant.cpp). The element holds the received data frame (24-byte
// header, LLC/SNAP, EAPOL packet). The handlers return TRUE when they accepted the frame and answered it;
// only then does WpaEAPOLKeyAction move WpaState.
void WpaEAPOLKeyAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
BOOLEAN WpaPairMsg1Action(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
BOOLEAN Wpa2PairMsg1Action(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
BOOLEAN WpaPairMsg3Action(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
BOOLEAN Wpa2PairMsg3Action(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
BOOLEAN WpaGroupMsg1Action(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
// Sends a station-to-AP data frame (header and body, Length bytes) TKIP-encrypted in software under the
// port's pairwise key (SharedKey slot 0); nothing is sent without that key or under another cipher.
void WpaHardTransmit(PADAPTER pAd, PPORT pPort, const UCHAR* pFrame, ULONG Length);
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
