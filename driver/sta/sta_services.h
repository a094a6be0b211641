// Station-connection operations that the driver frame, the command dispatcher and the reset handler call.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/mlme/mlme_struct.h"
#include "driver/sta/phy_mode.h"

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
// The control machine's state while the sync machine runs a scan the operating system asked for.
constexpr ULONG CNTL_WAIT_OID_LIST_SCAN = 8;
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
