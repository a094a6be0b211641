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
// 0 when it passes (MIC right under the IGTK its key ID names, packet number above the last one taken,
// which it then replaces), 5 otherwise. The frame is not changed.
NDIS_STATUS PmfExtractBIPAction(PADAPTER pAd, const UCHAR* pHeader, ULONG FrameLength);
// The 20-byte BIP AAD of a 24-byte management header: frame control (Retry, Power Management and More
// Data cleared) and the three addresses.
void PmfBuildBipAad(const UCHAR* pHeader, PUCHAR pAad);
// The first 8 bytes of AES-128-CMAC over AAD and body under the 16-byte key; FALSE without a work buffer
// or for a body longer than 2,028 bytes.
BOOLEAN PmfCalculateBIPMIC(PADAPTER pAd, const UCHAR* pAad, const UCHAR* pBody, ULONG BodyLength, const UCHAR* pKey,
                           PUCHAR pMic);

// ---- the SA Query machine (machine 18, pmf.cpp) ----
constexpr USHORT PMF_RSN_CAP_MFPC = 0x0080;
constexpr ULONG SA_QUERY_IDLE = 0;
constexpr ULONG SA_QUERY_CONFIRM = 1;
constexpr ULONG KX2_PMF_SA_QUERY_START = 0;  // an unprotected deauthentication or disassociation
constexpr ULONG KX2_PEER_SA_QUERY_REQ = 1;
constexpr ULONG KX2_PEER_SA_QUERY_RSP = 2;
constexpr ULONG KX2_PMF_CONFIRM_TIMER = 3;
constexpr UCHAR SA_QUERY_ACTION_REQUEST = 0;
constexpr UCHAR SA_QUERY_ACTION_RESPONSE = 1;
// Protection in force on the port's link: the station's and the access point's MFPC bits, CCMP.
BOOLEAN PmfIsInForce(PADAPTER pAd, PPORT pPort);
void SAQueryReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void SAQueryRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void SAQueryRspConfirmAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void PmfStartConfirmTimer(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
// One SA Query frame (Type 0 request, 1 response) to the port's access point; a request first advances
// *pTransactionID. Nothing is sent without a frame buffer.
void PmfSendSAQuery(PADAPTER pAd, PPORT pPort, UCHAR Type, USHORT* pTransactionID);
// TRUE for an SA Query action frame of at least 28 bytes from a WCID below 32.
BOOLEAN PmfPeerActionSanity(PADAPTER pAd, UCHAR Wcid, const UCHAR* pFrame, ULONG FrameLength);
// The certification test actions of PMF_CONTROL (clears RunTests, BogusFrame and Unprotected).
void PmfControl(PADAPTER pAd, PPORT pPort);

// Rebuilds the access point's WPA and RSN elements from an authentication algorithm and a cipher
// (native 802.11 values).
void ZPMPAPMakeRSNIE(PADAPTER pAd, PPORT pPort, ULONG AuthAlgorithm, ULONG Cipher);
// The same from the two values alone, for the access point of the adapter's first port: the legacy
// authentication mode and encryption status the legacy requests store.
void ApWpaMakeRSNIE(PADAPTER pAd, ULONG AuthMode, ULONG WepStatus);
