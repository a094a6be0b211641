// Wi-Fi Direct control block (pAd->pP2pCtrll): peer, persistent-group, discovery and credential tables,
// P2P command queue.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/mlme/mlme_struct.h"

#include "driver/frame/internal_cmd.h"
#include "driver/frame/platform_services.h"
#include "driver/usb/usb_context.h"

// The peer table as the P2P element parsers read and write it (driver/p2p/p2p_ie_parse.cpp): a peer's state
// (0 a free slot), its group owner's index, capability, config methods, addresses, device types, name and
// operating channel. 30 entries; an index is a byte, 255 none.
constexpr UCHAR P2P_NO_ENTRY = 255;
constexpr UCHAR MAX_P2P_GROUP_SIZE = 30;
struct P2P_CLIENT_ENTRY {
    ULONG P2pClientState;
    UCHAR MyGOIndex;
    UCHAR DevCap;
    USHORT ConfigMethod;
    UCHAR DevAddr[6];
    UCHAR PrimaryDevType[8];
    UCHAR NumSecondaryType;
    UCHAR DeviceName[32];
    ULONG DeviceNameLen;
    UCHAR OpChannel;
};
struct P2P_TABLE {
    P2P_CLIENT_ENTRY Client[MAX_P2P_GROUP_SIZE];
};

struct P2P_CTRL {
    UCHAR bInited;
    // The Wi-Fi Direct command thread and its list (KXEnqueueInternalCmd, class 0x20000000).
    INTERNAL_CMD_QUEUE CmdQ;
    NDIS_SPIN_LOCK CmdQLock;
    PLATFORM_THREAD hP2PThread;
    PPORT pP2pPort;  // the port Wi-Fi Direct runs on, none while it does not run
    // Management-ring slots held back during an absence period (driver/usb/mgmt_ring.cpp), sent by
    // KXDeQueueNoAMgmtPacket (driver/frame/noa_dequeue.cpp) once the group is present again.
    MGMT_TX_HOLD_QUEUE TxSwNoAMgmtQueue;
    // Status word: bit 0x4 suspends the one-second ageing of MAC-table entries, bit 0x8 lets Wi-Fi Direct
    // public action frames reach their machine, bits 0x4 and 0x10 are tested by the scan request.
    ULONG StatusWord;
    // The port of the Wi-Fi Direct device role (none while Wi-Fi Direct has no device port), the flag word
    // of the Wi-Fi Direct port roles (bit 3 a group-owner port runs) and the control word the beacon
    // update reads back.
    PPORT pP2pDevicePort;
    ULONG P2pMsFlags;
    ULONG P2pCtrlWord;
    UCHAR ClientNumber;  // occupied peer entries
    P2P_TABLE P2PTable;
};

struct ADAPTER;
struct PORT;
// Wi-Fi Direct defaults at adapter initialisation.
NTSTATUS P2pInitConfig(ADAPTER* pAd);
// The WCID of the port's Wi-Fi Direct client or group-owner peer entry (the port's peer-AP role entry),
// 255 when the port has none.
UCHAR P2pGetClientWcid(ADAPTER* pAd, PORT* pPort);
// A connect request on the Wi-Fi Direct client port: a connection to the group owner's SSID.
void P2pConnectRequest(ADAPTER* pAd, PORT* pPort);
// Completes the start of a group owner on the port and indicates it.
void P2pIndicateGo(ADAPTER* pAd, PORT* pPort);

// What the scan asks of the discovery: the record of a beacon or probe response heard while scanning
// (TRUE: the frame carries a Wi-Fi Direct element; *ppDiscoEntry the peer's discovery entry, or none),
// the next discovery round after a scan, the Wi-Fi Direct element of a probe request (length 0: none), the
// answer to a probe request heard while listening, and the absence scheduled for a scan of a group owner
// (TRUE: the resume ends there).
BOOLEAN PeerP2pBeaconProbeRspAtScan(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem, USHORT CapabilityInfo, UCHAR Channel,
                                    PVOID* ppDiscoEntry);
void P2pGotoScan(PADAPTER pAd, PPORT pPort, ULONG Round, UCHAR Reason);
// A Wi-Fi Direct client's handling of its group owner's beacon (notice of absence, opportunistic power
// save); pAddr2 is the frame's transmitter.
void PeerP2pBeacon(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr2, const MLME_QUEUE_ELEM* Elem);
// The group owner's beacon into pBuf; it also fills the transmit block's BeaconBuf and BeaconBufLen and the
// port's ApBeaconLen and CapabilityInfoLocationInBeacon. *pLength 0 when nothing was built.
void P2pMakeBssBeacon(PPORT pPort, PUCHAR pBuf, PULONG pLength);
// What a group owner's probe response takes from the probe request: the check (TRUE: the request's
// P2P and WSC elements were copied out, with the requester's address and SSID), the attribute parser of
// P2P elements (every output may be absent and keeps its value when its attribute is), the WSC parser
// (TRUE for a WSC element) and the probe response's WSC element (packet type 5). The channel-list output
// holds P2P_MAX_CHANNEL_LIST_LEN bytes, the requested-type buffer of P2PParseWPSIE P2P_MAX_REQ_DEV_TYPES
// types of 8 bytes, a device name 32 bytes (driver/p2p/p2p_ie.h).
BOOLEAN P2pProbeReqCheck(PADAPTER pAd, PPORT pPort, const UCHAR* pFrame, ULONG FrameLen, PUCHAR pAddr, PUCHAR pSsid,
                         PUCHAR pSsidLen, PULONG pP2pIeLen, PUCHAR pP2pIe, PULONG pWscIeLen, PUCHAR pWscIe);
void P2pParseSubElmt(PADAPTER pAd, const UCHAR* pBuf, ULONG Length, UCHAR bTakeWscName, PUSHORT pDevPasswordId,
                     PUCHAR pGroupCap, PUCHAR pDeviceCap, PUCHAR pDeviceName, PUCHAR pDeviceNameLen, PUCHAR pDevAddr,
                     PUCHAR pInterfaceAddr, PUCHAR pGroupBssid, PUCHAR pGroupSsidLen, PUCHAR pGroupSsid,
                     PUSHORT pDevInfoConfigMethods, PUSHORT pWscConfigMethods, PUCHAR pPrimaryDevType,
                     PUCHAR pNumSecondaryDevTypes, PUCHAR pSecondaryDevTypes, PUCHAR pListenChannel, PUCHAR pOpChannel,
                     PUCHAR pChannelList, PUCHAR pGoIntent, PUCHAR pStatus, PUCHAR pInvitationFlags);
BOOLEAN P2PParseWPSIE(const UCHAR* pIe, USHORT IeLen, PUSHORT pDevPasswordId, PUSHORT pConfigMethods,
                      PUCHAR pDeviceName, PUCHAR pDeviceNameLen, PUCHAR pSelectedRegistrar, PUCHAR pNumRequestedTypes,
                      PUCHAR pRequestedTypes);
void P2pMakeProbeRspWSCIE(PADAPTER pAd, PPORT pPort, USHORT PacketType, PUCHAR pOut, PULONG pLen);
// The P2P element of a frame (role 0 managed station, 1 device or client, 3 group owner; packet type 0
// association request, 1 association response, 4 probe request, 5 probe response) and, for a group owner
// with an absence schedule, the Notice of Absence element after it; *pLen the bytes of both. pOut needs
// P2P_IE_BUILD_ROOM writable bytes (driver/p2p/p2p_ie.h).
void P2pMakeP2pIE(PADAPTER pAd, PPORT pPort, UCHAR PortSubtype, UCHAR PacketType, PUCHAR pOut, PULONG pLen);
// Signals the event object the utility registered for Wi-Fi Direct user events (P2PCfg.P2pUserEvent).
void P2pSignalUserEvent(PADAPTER pAd, PPORT pPort);
void PeerP2pProbeReq(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem, BOOLEAN bListening);
BOOLEAN P2pActionMlmeCntlOidScanProc(PADAPTER pAd, PPORT pPort, PVOID pScanRequest);
// TRUE when a scan may start: always while Wi-Fi Direct does not run; FALSE while a discovery round, a group
// formation, a provisioning or a WPS exchange of the Wi-Fi Direct port would be disturbed.
BOOLEAN P2PIsScanAllowed(PADAPTER pAd, PPORT pPort);

// What a join asks of Wi-Fi Direct: the record of what the joined access point's beacon says about Wi-Fi
// Direct management (P2PCfg.P2pManagedParm, read by the association request; always TRUE), whether a client port's
// bandwidth fits the default port's infrastructure link (FALSE: the group must resume on another centre channel), and
// the record of a port's centre channel, extension offset and width for the multi-channel logic.
struct PEER_BEACON_FIELDS;
BOOLEAN P2pCheckManagedApBeacon(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem, const UCHAR* pBssid,
                                const PEER_BEACON_FIELDS* pFields);
BOOLEAN P2pDecideHtBw(PADAPTER pAd, PPORT pPort);
void MultiChannelSetCentralCh(PADAPTER pAd, PPORT pPort, UCHAR CentralChannel, UCHAR ExtChanOffset, UCHAR b40Mhz);
// Wi-Fi Direct public action frames of the action machine: a vendor-specific public action for the
// Wi-Fi Direct device port, and the four GAS frames.
void P2pPeerPublicAction(PADAPTER pAd, PPORT pPort, const MLME_QUEUE_ELEM* Elem);
void P2pPeerGASIntialReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void P2pPeerGASIntialRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void P2pPeerGASComebackReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void P2pPeerGASComebackRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
// The Wi-Fi Direct action machine as the MLME runs it, its timers and hooks.
void P2pActionStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]);
void P2pStopNoA(PADAPTER pAd, PVOID pMacEntry);
void P2pRetryPendingEvents(PADAPTER pAd);
void P2PStopGoTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2, PVOID SystemSpecific3);
void P2PCTWindowTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                              PVOID SystemSpecific3);
void P2PStopClientTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                PVOID SystemSpecific3);
void P2PStopWpsTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                             PVOID SystemSpecific3);
void P2pSwNoATimeOutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                  PVOID SystemSpecific3);
void P2pPreAbsenTimeOutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                     PVOID SystemSpecific3);
void SwTBTTTimeOutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                PVOID SystemSpecific3);
// The scan-complete hook of the Wi-Fi Direct discovery state.
void P2pScanDone(PADAPTER pAd, PPORT pPort);
// Link up of a Wi-Fi Direct client port: the group owner's settings go into its entry.
void P2pCopySettingsWhenLinkup(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry);
// The Wi-Fi Direct part of a station link down (bPeerEnded: the peer ended the link).
void P2pMlmeCntLinkDown(PADAPTER pAd, PPORT pPort, BOOLEAN bPeerEnded);

// The Wi-Fi Direct step after a connection's key exchange finished on the port (bGroupOwner: the port
// becomes a running group owner); nothing outside a Wi-Fi Direct connection.
void P2pWPADone(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, BOOLEAN bGroupOwner);

// The peer table (index P2P_NO_ENTRY: none), the connection to a peer found in a scan or a beacon, and the
// client's adoption of its group owner's absence schedule and the end of opportunistic power save.
UCHAR P2pGroupTabSearch(PADAPTER pAd, const UCHAR* pAddr);
UCHAR P2pGroupTabInsert(PADAPTER pAd, const UCHAR* pAddr, ULONG State, const UCHAR* pSsid, UCHAR SsidLen);
UCHAR P2pGroupTabDelete(PADAPTER pAd, UCHAR Index, const UCHAR* pAddr);
BOOLEAN P2pConnectAfterScan(PADAPTER pAd, PPORT pPort, BOOLEAN bBeacon, UCHAR Index);
BOOLEAN P2pUpdateNoASchedule(PADAPTER pAd, PPORT pPort, PVOID pMacEntry, const UCHAR* pAttr);
void P2pStopOpPS(PADAPTER pAd, PPORT pPort);
