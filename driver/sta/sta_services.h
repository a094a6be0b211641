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
// The association machine's disassociation request (body an MLME_DISASSOC_REQ_STRUCT, port by the element's
// PortNumber): a disassociation and a deauthentication go to the address, then the 0 ms disassociation
// timer confirms KX2_DISASSOC_CONF to the control machine. Also called directly by the reset and radio-off
// paths with an element of their own.
void MlmeDisassocReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
// Takes the link down: the port is no longer connected.
void MlmeCntLinkDown(PPORT pPort, BOOLEAN bReqIsFromNdis);
// Sends the disassociation frame of the element (as MlmeDisassocReqAction) without running the association
// machine.
void MlmeAssocSendDisassocFrame(PADAPTER pAd, const MLME_QUEUE_ELEM* pElem);
// Sends this station's Disassociation and Deauthentication to the access point pBssid with Reason (the link
// ends on this side without a request of the operating system).
void MlmeAssocSendLeaveFrames(PADAPTER pAd, PPORT pPort, const UCHAR* pBssid, USHORT Reason);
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
// The notification after a change of channel or bandwidth (Width 0 20 MHz, 1 wider; the HT flag; the
// secondary-channel offset). This system programs nothing on it: the channel switch itself does the work.
void MlmeCntlSwitchNotifyStub(PADAPTER pAd, UCHAR Width, UCHAR Channel, UCHAR bHt, UCHAR ExtOffset);
// Refreshes the PMKID candidate list and indicates it when it changed.
void MlmeCntCheckPMKIDCandidate(PPORT pPort);
// Sends a deauthentication to pInfo->Addr with pInfo->Reason from the port numbered PortNumber.
void MlmeAuthDeauthReqAction(PADAPTER pAd, ULONG PortNumber, const MLME_DISASSOC_REQ_STRUCT* pInfo);
// The station's RSN element (22 to 46 bytes) into pOut, as its association request carries it: the group
// and pairwise suites of the port, the SHA-256 AKM under protection with an AP that offers it (or when
// forced), the PMKID cached for pApAddr, and the BIP group management suite under protection (always with
// bAlwaysBip). Returns its length.
ULONG MgntPktBuildRsnIe(PADAPTER pAd, const PORT* pPort, const UCHAR* pApAddr, BOOLEAN bAlwaysBip, PUCHAR pOut);
// Writes the station's (re)association request into pOutBuffer (an MLME frame buffer); *pFrameLen is its
// length.
void MgntPktConstructAsscReqFrame(PADAPTER pAd, PPORT pPort, BOOLEAN bReassoc, USHORT CapabilityInfo,
                                  const UCHAR* pApAddr, USHORT ListenInterval, ULONG ReqVarIELen, PUCHAR pOutBuffer,
                                  PULONG pFrameLen);
// Records a successful association with the AP pAddr2: what it granted into MlmeAux, its HT and VHT
// agreement into the peer's MAC-table entry, the response side of StaCfg.AssocInfo, AssociationState 3.
void MlmeAssocPostProc(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr2, USHORT CapabilityInfo, USHORT Aid,
                       const UCHAR* SupRate, UCHAR SupRateLen, const UCHAR* ExtRate, UCHAR ExtRateLen,
                       const EDCA_PARM* pEdcaParm, const HT_CAPABILITY_IE* pHtCapability, UCHAR HtCapabilityLen,
                       const ADD_HT_INFO_IE* pAddHtInfo, BOOLEAN bVhtCapable, const VHT_CAP_IE* pVhtCapability,
                       const VHT_OP_IE* pVhtOperation, ULONGLONG ExtCapInfo);
// Fills an association request record (the capability keeps only the bits of 0x0533).
void MlmeCntAssocParmFill(PADAPTER pAd, MLME_ASSOC_REQ_STRUCT* pAssocReq, const UCHAR* pAddr, USHORT CapabilityInfo,
                          ULONG Timeout, USHORT ListenIntv);
// The port's authentication mode and ciphers back to the native defaults for the desired BSS type.
void ZPMPSetDefaultAuthAlgo(PADAPTER pAd, PPORT pPort);
void ZPMPSetDefaultCipher(PADAPTER pAd, PPORT pPort);
// Sends a disassociation and a deauthentication with reason 7 to pAddr (6 bytes) before a mode switch.
void MlmeAssocOpModeSwitchDisassoc(PADAPTER pAd, const UCHAR* pAddr);
// The operating system's connect request on the port: checked, then started after a short delay.
NDIS_STATUS MlmeInfoConnectRequest(PADAPTER pAd, PPORT pPort);
// Stores the desired BSS type (1 infrastructure, 2 independent, 3 any) and re-derives the defaults it implies.
NDIS_STATUS MlmeInfoSetDesiredBssType(PADAPTER pAd, PPORT pPort, ULONG Value);
// Installs a key the driver's own supplicant finished: 0, or NDIS_STATUS_INVALID_DATA. The record's Length
// covers its 32-byte head and KeyLength (at most 32) bytes of material; the chip is not programmed.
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
// Sets the port's authentication algorithm and ciphers back to their defaults for its BSS type.
void ZPMPSetDefaultAuthAlgo(PADAPTER pAd, PPORT pPort);
// Rebuild the port's PS-Poll and null-frame templates from its link (link up only).
void MlmeCntComposePsPoll(PADAPTER pAd, PPORT pPort);
void MlmeCntComposeNullFrame(PADAPTER pAd, PPORT pPort);
// Refreshes the chip's receive entry of the peer pAddr (6 bytes) with the port's cipher after association.
void MlmeInfoInitCipherAttrib(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr);
