// Station-connection operations that the driver frame, the command dispatcher and the reset handler call.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/mlme/mlme_struct.h"
#include "driver/sta/phy_mode.h"
#include "driver/sta/sanity.h"

struct MLME_QUEUE_ELEM;
struct MLME_SCAN_REQ_STRUCT;

// Does nothing; also the NDIS cancel-OID-request handler (a pending OID is completed, never cancelled).
void MlmeNullAction(PADAPTER pAd, PVOID pContext);
// The same as the default action of every table-driven machine.
void MlmeNullAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
// Sends a disassociation frame to the address in the element (6 bytes) with its reason code (2 bytes).
void MlmeDisassocReqAction(PADAPTER pAd, PPORT pPort, const MLME_QUEUE_ELEM* pElem);
// Takes the link down: the port is no longer connected.
void MlmeCntLinkDown(PPORT pPort, BOOLEAN bReqIsFromNdis);
// Sends the disassociation frame of the element (as MlmeDisassocReqAction) without running the association
// machine.
void MlmeAssocSendDisassocFrame(PADAPTER pAd, const MLME_QUEUE_ELEM* pElem);
// Forgets every shared key of the port and the pairwise keys of its peers.
void MlmeInfoRemoveAllKeys(PADAPTER pAd, PPORT pPort);

// Applies the port's default WEP key index.
void MlmeInfoStaOidSetWEPDefaultKeyID(PPORT pPort);
// Network-monitor mode on, and off back to station.
NDIS_STATUS MlmeInfoEnablePromiscuousMode(PADAPTER pAd);
NDIS_STATUS MlmeInfoDisablePromiscuousMode(PADAPTER pAd);
// Installs (or with bDelete removes) a key for a station, ad hoc, group-owner or Wi-Fi Direct client port.
// pKey holds KeyLength bytes.
NDIS_STATUS MlmeInfoAddKey(PADAPTER pAd, PPORT pPort, const UCHAR* pAddress, UCHAR KeyIndex, ULONG AlgorithmId,
                           ULONG KeyLength, const UCHAR* pKey, BOOLEAN bDelete, BOOLEAN bPairwise, BOOLEAN bLast);
// Applies an OID_DOT11_POWER_MGMT_REQUEST power mode.
void MlmeInfoPnpSetPowerMgmtMode(PADAPTER pAd, ULONG Mode);

// The station machines as the MLME runs them: their initialisation, the connection-control machine,
// and the callbacks of the port's association, authentication and connection timers and work item.
void MlmeAssocStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]);
void MlmeAuthStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]);
void MlmeAuthRspStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]);
void MlmeCntlMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]);
void MlmeCntlMachinePerformAction(PADAPTER pAd, STATE_MACHINE* S, const MLME_QUEUE_ELEM* Elem);
void MlmeCntlResetState(PADAPTER pAd, PPORT pPort);
// States of the connection-control machine (CNTL_IDLE is 0). In CNTL_WAIT_OID_LIST_SCAN the sync machine
// runs a scan the operating system asked for.
constexpr ULONG CNTL_WAIT_DISASSOC = 1;
constexpr ULONG CNTL_WAIT_JOIN = 2;
constexpr ULONG CNTL_WAIT_REASSOC = 3;
constexpr ULONG CNTL_WAIT_START = 4;
constexpr ULONG CNTL_WAIT_AUTH = 5;
constexpr ULONG CNTL_WAIT_ASSOC = 6;
constexpr ULONG CNTL_WAIT_AUTH2 = 7;
constexpr ULONG CNTL_WAIT_OID_LIST_SCAN = 8;
constexpr ULONG CNTL_WAIT_OID_DISASSOC = 9;
constexpr ULONG CNTL_WAIT_SCAN_FOR_CONNECT = 10;

// Confirmations of the worker machines to the control machine (body: a 16-bit status).
constexpr ULONG KX2_ASSOC_CONF = 34;
constexpr ULONG KX2_AUTH_CONF = 35;
constexpr ULONG KX2_DEAUTH_CONF = 36;
constexpr ULONG KX2_DISASSOC_CONF = 37;
constexpr ULONG KX2_REASSOC_CONF = 38;

// Messages of the authentication machine (2) and of the auth-response machine (3).
constexpr ULONG KX2_MLME_AUTH_REQ = 0;
constexpr ULONG KX2_PEER_AUTH_EVEN = 1;
constexpr ULONG KX2_AUTH_TIMEOUT = 2;
constexpr ULONG KX2_PEER_AUTH_ODD = 1;
constexpr ULONG KX2_PEER_DEAUTH = 2;

// Messages of the association machine (1) besides the received frames (KX2_PEER_*, mlme.h) and
// KX2_MLME_DISASSOC_REQ (bss_entry.h).
constexpr ULONG KX2_MLME_ASSOC_REQ = 0;
constexpr ULONG KX2_MLME_REASSOC_REQ = 1;
constexpr ULONG KX2_DISASSOC_TIMEOUT = 8;
constexpr ULONG KX2_ASSOC_TIMEOUT = 9;
constexpr ULONG KX2_REASSOC_TIMEOUT = 10;

// The legacy add-key record, also the hand-over record of the driver's own supplicant (little-endian;
// KeyMaterial holds KeyLength bytes from byte 32).
#pragma pack(push, 1)
struct NDIS_802_11_KEY {
    ULONG Length;     // the whole record
    ULONG KeyIndex;   // bit 31 transmit key, bit 30 pairwise, bit 29 KeyRSC valid, bits 0-7 the index
    ULONG KeyLength;  // bytes of KeyMaterial
    UCHAR BSSID[MAC_ADDR_LEN];
    UCHAR Reserved[6];
    ULONGLONG KeyRSC;
    UCHAR KeyMaterial[1];
};
#pragma pack(pop)
static_assert(sizeof(NDIS_802_11_KEY) == 33);

// Queues a confirmation (16-bit status) to port 0's connection-control machine; the result of MlmeEnqueue.
BOOLEAN MlmeCntlEnqueueConfirm(PADAPTER pAd, ULONG MsgType, USHORT Status);
// Turns a finished association (BssType 1) or IBSS join or start (BssType 2) into a working link.
void MlmeCntLinkUp(PPORT pPort, UCHAR BssType);
// Refreshes the PMKID candidate list and indicates it when it changed.
void MlmeCntCheckPMKIDCandidate(PPORT pPort);
// Sends a deauthentication to pInfo->Addr with pInfo->Reason from the port numbered PortNumber.
void MlmeAuthDeauthReqAction(PADAPTER pAd, ULONG PortNumber, const MLME_DISASSOC_REQ_STRUCT* pInfo);
// Writes the station's (re)association request into pOutBuffer (an MLME frame buffer); *pFrameLen is its
// length.
void MgntPktConstructAsscReqFrame(PADAPTER pAd, PPORT pPort, BOOLEAN bReassoc, USHORT CapabilityInfo,
                                  const UCHAR* pApAddr, USHORT ListenInterval, ULONG ReqVarIELen, PUCHAR pOutBuffer,
                                  PULONG pFrameLen);
// Sends a disassociation and a deauthentication with reason 7 to pAddr (6 bytes) before a mode switch.
void MlmeAssocOpModeSwitchDisassoc(PADAPTER pAd, const UCHAR* pAddr);
// The operating system's connect request on the port: checked, then started after a short delay.
NDIS_STATUS MlmeInfoConnectRequest(PADAPTER pAd, PPORT pPort);
// Stores the desired BSS type (1 infrastructure, 2 independent, 3 any) and re-derives the defaults it implies.
NDIS_STATUS MlmeInfoSetDesiredBssType(PADAPTER pAd, PPORT pPort, ULONG Value);
// Derives the port's default unicast and multicast cipher lists from its authentication algorithm.
void ZPMPSetDefaultCipher(PADAPTER pAd, PPORT pPort);
// Installs a key the driver's own supplicant finished: 0, or NDIS_STATUS_INVALID_DATA.
NDIS_STATUS MlmeInfoWPAAddKeyProc(PADAPTER pAd, PPORT pPort, const NDIS_802_11_KEY* pKey);
// The operating system's scan request (message OID_DOT11_SCAN_REQUEST, body a DOT11_SCAN_REQUEST_V2 or
// empty), taken in CNTL_IDLE: the sync machine's scan record is filled from it and queued, and the machine
// waits in CNTL_WAIT_OID_LIST_SCAN for the scan's confirmation.
void MlmeCntlOidScanProc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeInfoConnectRequestWorkitemCallback(PPORT pPort);
void MlmeAssocTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                   PVOID SystemSpecific3);
void MlmeAssocReAssocTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                          PVOID SystemSpecific3);
void MlmeAssocDisAssocTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                           PVOID SystemSpecific3);
void MlmeAssocConnectionCompleteTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext,
                                                     PVOID SystemSpecific2, PVOID SystemSpecific3);
void MlmeAssocConnectionStartTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                                  PVOID SystemSpecific3);
void MlmeAssocConnectionReqDelayTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                              PVOID SystemSpecific3);
void MlmeAuthTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                  PVOID SystemSpecific3);

// TRUE when a key-mapping (per-peer) key is installed for the address.

// Key lookups of the privacy exemption rules: the station of WLAN index Wcid has a valid pairwise key;
// a key-mapping key exists for pAddr (6 bytes).
BOOLEAN MlmeInfoIsKeyEntryValid(PADAPTER pAd, PPORT pPort, UCHAR Wcid);
BOOLEAN MlmeInfoFindKeyMappingKey(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr);

// A scan request for one SSID (NumOfSsids 1) of a BSS type and scan type (cntl_scan_parm.cpp).
void MlmeCntScanParmFill(PADAPTER pAd, MLME_SCAN_REQ_STRUCT* pScanReq, const UCHAR* pSsid, UCHAR SsidLen, UCHAR BssType,
                         UCHAR ScanType);
// A running WPS registration reconnects to the AP it chose (WscControl.WscAPBssid).
void MlmeCntWscReconnectByBssid(PADAPTER pAd, PPORT pPort);
// Ages the ad hoc peer records of the port (pAddr: drop that peer at once); 0.
ULONG MlmeInfoMantainAdhcoList(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr);
