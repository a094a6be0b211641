// The security layer as the command dispatcher calls it: key installation for the access point.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/mlme/mlme_struct.h"
#include "driver/softap/mac_tab_entry.h"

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
// The RSN group message 1 (a group rekey of a WPA2 network): the GTK (and IGTK) of its encrypted key data
// installed, answered by group message 2.
BOOLEAN Wpa2GroupMsg1Action(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
// Link down: a running supplicant (WpaState 1-5) waits for message 1 again; the replay counter, the PTK,
// the nonces and what a message 1 left aside are cleared.
void WpaSupplicantReset(PADAPTER pAd);
// Sends a station-to-AP data frame (header and body, Length bytes) protected under the port's pairwise key
// (SharedKey slot 0): through the data path, which protects it with the counter of the link's other data
// frames (the chip's, or the host's under 802.11w). Nothing is sent without that key.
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
// PmfControl's association test actions (pmf_test_frames.cpp), each frame in an MLME buffer the caller
// owns: an authentication to the access point (its algorithm of the join, sequence 1, status 0) and then an
// association request; or a reassociation request with the access point as the current one.
void PmfSendTestAuthAssoc(PADAPTER pAd, PPORT pPort, PUCHAR pAuthBuf, PUCHAR pAssocBuf);
void PmfSendTestReassoc(PADAPTER pAd, PPORT pPort, PUCHAR pBuf);

// ---- the access point's keys and security elements (ap_key.cpp) ----
// The access point's two mixed authentication settings: WPA and RSN with 802.1X, WPA and RSN with PSK;
// and the pairwise setting that offers TKIP and CCMP.
constexpr ULONG AP_AUTH_WPA_RSN_1X = 0x80000000;
constexpr ULONG AP_AUTH_WPA_RSN_PSK = 0x80000001;
constexpr ULONG AP_AUTH_NONE = 0x80000004;
constexpr ULONG AP_CIPHER_TKIP_CCMP = 0x80000000;
constexpr NDIS_STATUS AP_ADD_KEY_INVALID = 0xC0010015;
// Rebuilds the element bodies of port pPort (RSN_IE/RSNIE_Len of SoftAP.ApCfg) from an authentication
// algorithm and a pairwise setting (native 802.11 values, or the mixed values above); ApWpaMakeRSNIE does
// the same for the adapter's first port.
void ZPMPAPMakeRSNIE(PADAPTER pAd, PPORT pPort, ULONG AuthAlgorithm, ULONG Cipher);
void ApWpaMakeRSNIE(PADAPTER pAd, ULONG AuthMode, ULONG Cipher);
// An associating client's WPA (221) or RSN (48) element pIe (ID, length, body; the caller guarantees
// pIe[1] + 2 readable bytes) against the port's bodies: the group suite (sets the client's AuthMode), its
// first pairwise suite (sets its WepStatus) and its AKM.
BOOLEAN ApWpaCheckMcast(PADAPTER pAd, PPORT pPort, const UCHAR* pIe, PMAC_TAB_ENTRY pEntry);
BOOLEAN ApWpaCheckUcast(PADAPTER pAd, PPORT pPort, const UCHAR* pIe, PMAC_TAB_ENTRY pEntry);
BOOLEAN ApWpaCheckAuth(PADAPTER pAd, PPORT pPort, const UCHAR* pIe, PMAC_TAB_ENTRY pEntry);

// ---- the authenticator's four-way handshake (machine 15, ap_wpa.cpp) ----
// WpaState values of a client.
constexpr LONG AS_INITPSK_PRE = 6;
constexpr LONG AS_INITPSK = 7;
constexpr LONG AS_PTKSTART = 8;
constexpr LONG AS_PTKINIT_NEGOTIATING = 9;
constexpr LONG AS_PTKINITDONE = 10;
// Retry timer periods.
constexpr ULONG AP_WPA_RETRY_SHORT_MS = 1024;
constexpr ULONG AP_WPA_RETRY_LONG_MS = 5120;
// The handshake's start waits this long after the association (on the retry timer, ReTryCounter marked
// AP_WPA_START_PENDING meanwhile).
constexpr ULONG AP_WPA_START_DELAY_MS = 200;
constexpr UCHAR AP_WPA_START_PENDING = 0xFF;
// Disassociation reasons of the authenticator.
constexpr USHORT REASON_MIC_FAILURE = 14;
constexpr USHORT REASON_GROUP_KEY_HS_TIMEOUT = 16;

BOOLEAN ApWpaMsgTypeSubst(UCHAR EAPType, ULONG* MsgType);
// TRUE for an EAPOL frame of packet type 0-4: pData is the frame body from its LLC header on.
BOOLEAN ApWpaCheckWPAframe(PADAPTER pAd, const UCHAR* pData, ULONG DataByteCount);
// Element: the client's 6-byte address, or a received EAPOL-Start data frame.
void ApWpaEAPOLStartAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
// Element: a received EAPOL-Key data frame (24-byte header, LLC/SNAP, EAPOL packet).
void ApWpaEAPOLKeyAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void ApWpaStart4WayHS(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry);
void ApWpaPeerPairMsg2Action(PADAPTER pAd, PMAC_TAB_ENTRY pEntry, const MLME_QUEUE_ELEM* Elem);
void ApWpa1PeerPairMsg4Action(PADAPTER pAd, PMAC_TAB_ENTRY pEntry, const MLME_QUEUE_ELEM* Elem);
void ApWpa2PeerPairMsg4Action(PADAPTER pAd, PMAC_TAB_ENTRY pEntry, const MLME_QUEUE_ELEM* Elem);
// Sends the EAPOL packet (pData, DataLen bytes) to client Aid behind an 802.11 data header built from the
// 14-byte Ethernet-style header pHeader802_3 (destination, source, type 88 8E).
void ApWpaToWirelessSta(PADAPTER pAd, PPORT pPort, UCHAR Aid, const UCHAR* pHeader802_3, ULONG HdrLen,
                        const UCHAR* pData, ULONG DataLen);
void ApWpaSendDisassoc(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, USHORT Reason);
// No PMK cache is kept: both outs cleared, FALSE.
BOOLEAN ApWpaPmkCacheLookup(PADAPTER pAd, ULONG Flags, PULONG pOut1, PULONG pOut2);

// ---- the authenticator's group key and countermeasures (ap_wpa_group.cpp) ----
constexpr ULONG AP_WPA_REKEY_PERIOD_MS = 10240;
constexpr ULONG AP_WPA_CM_WINDOW_MS = 60000;
void ApWpaSendGroupMsg1(PADAPTER pAd, PMAC_TAB_ENTRY pEntry);
// pFrame is the received frame from its LLC header on, Length bytes.
void ApWpaPeerGroupMsg2Action(PADAPTER pAd, PMAC_TAB_ENTRY pEntry, const UCHAR* pFrame, ULONG Length);
void ApWpaGREKEYPeriodicExecTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                          PVOID SystemSpecific3);
void ApWpaCMTimerExecTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                   PVOID SystemSpecific3);
void ApWpaTimerCancelWorkItem(PPORT pPort);
void ApWpaHandleMicFailure(PADAPTER pAd, PMAC_TAB_ENTRY pEntry);
// A client's key request (request bit set, error bit clear): a new pairwise or group key.
// A new group key for every client of the port: the next key id, a new GNonce, group message 1 to each client
// whose pairwise handshake finished (the periodic rekey and a client's group key request).
void ApWpaRekeyAllClients(PADAPTER pAd, PPORT pPort);
void ApWpaHandleKeyRequest(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, BOOLEAN bPairwise);
