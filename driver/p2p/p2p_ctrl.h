// Wi-Fi Direct control block (pAd->pP2pCtrll): peer, persistent-group, discovery and credential tables,
// P2P command queue.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/mlme/mlme_struct.h"
#include "driver/p2p/p2p_table.h"

#include "driver/frame/internal_cmd.h"
#include "driver/frame/platform_services.h"
#include "driver/usb/usb_context.h"

struct P2P_CTRL {
    UCHAR bInited;
    // The control lock: every table operation runs under it (driver/p2p/p2p_table.cpp).
    NDIS_SPIN_LOCK P2pCtrlLock;
    // The tables (driver/p2p/p2p_table.cpp): counts, then persistent groups, peers, credentials and
    // discovered devices.
    UCHAR PerstNumber;   // valid persistent entries
    UCHAR ClientNumber;  // occupied peer entries
    UCHAR DiscoNumber;   // occupied discovery entries
    P2P_PERSISTENT_ENTRY PerstTab[MAX_P2P_TABLE_SIZE];
    P2P_TABLE P2PTable;
    P2P_CREDENTIAL_ENTRY CrednTab[MAX_P2P_CREDENTIAL_SIZE];
    ULONG P2pCtrlWord;
    // The Wi-Fi Direct command thread and its list (KXEnqueueInternalCmd, class 0x20000000).
    INTERNAL_CMD_QUEUE CmdQ;
    NDIS_SPIN_LOCK CmdQLock;
    PLATFORM_THREAD hP2PThread;
    // Management-ring slots held back during an absence period (driver/usb/mgmt_ring.cpp), sent by
    // KXDeQueueNoAMgmtPacket (driver/frame/noa_dequeue.cpp) once the group is present again.
    MGMT_TX_HOLD_QUEUE TxSwNoAMgmtQueue;
    // The ports of the Wi-Fi Direct roles; empty until P2pInitConfig designates port 0 (registry
    // WifiDirectControl bit 0), and every reader has a branch for an empty pointer.
    PPORT pInfraPort;
    PPORT pP2pDevicePort;
    PPORT pP2pRolePort[2];
    PPORT pP2pGoPort;
    // Flag words: bit 0x4 suspends the one-second ageing of MAC-table entries, bit 0x8 lets Wi-Fi Direct
    // public action frames reach their machine, bits 0x4 and 0x10 are tested by the scan request.
    ULONG P2pMsFlags;
    ULONG P2pMsFlags2;
};

struct ADAPTER;
struct PORT;
// Wi-Fi Direct defaults at adapter initialisation (port 0), and the designation of port 0 as the device
// and infrastructure port when the registry enables Wi-Fi Direct.
NTSTATUS P2pInitConfig(ADAPTER* pAd);
// Defaults when the utility switches Wi-Fi Direct on (port 0).
void P2pEnableDefaults(PADAPTER pAd);
// Loads persistent group `index` into the port's configuration; nothing for an index of 8 or more.
void P2pCopyPerstEntryToCfg(PADAPTER pAd, PPORT pPort, UCHAR index);

// Names of numbers for the trace, and the dumps (trace only).
const char* P2pDecodeDpid(USHORT Dpid);
const char* P2pDecodeConfigMethod(USHORT ConfigMethod);
const char* P2pDecodeState(UCHAR State);
const char* P2pDecodeClientState(ULONG State);
void P2PPrintMac(PADAPTER pAd, UCHAR Wcid);
void P2PPrintP2PEntry(PADAPTER pAd, UCHAR Index);
void P2PPrintPerstEntry(PADAPTER pAd, UCHAR Index);
void P2PPrintState(PADAPTER pAd);
void P2PPrintConnectState(PADAPTER pAd, PPORT pPort);
// The port's Wi-Fi Direct control word, bit by bit (trace only).
void P2pShowP2pControl(PADAPTER pAd, PPORT pPort);

// Capability bits, configuration methods, the test-bed status record and the client WCID.
void P2pApplyP2pControl(PADAPTER pAd, PPORT pPort);
void P2pSetDefaultConfigMethod(PADAPTER pAd, PPORT pPort);
void P2pUpdateSigmaStatus(PADAPTER pAd, PPORT pPort, UCHAR Rule);
void P2PInitSigmaParam(PADAPTER pAd, PPORT pPort);
// The WCID of a Wi-Fi Direct client port's group-owner entry (made when missing), 255 for any other port.
UCHAR P2pGetClientWcid(ADAPTER* pAd, PORT* pPort);
BOOLEAN P2pAddrNotLess(const UCHAR* pFirst, const UCHAR* pSecond);

// The tables (driver/p2p/p2p_table.cpp). No operation waits.
void P2pGroupTabInit(PADAPTER pAd);
UCHAR P2pGroupTabInsert(PADAPTER pAd, const UCHAR* pAddr, ULONG State, const UCHAR* pSsid, UCHAR SsidLen);
// As P2pGroupTabInsert, for a peer known only from another's Group Info or from a frame it sent unasked: a new
// entry is marked P2PFLAG_HEARSAY and, in a full table, may only take the slot of another such entry.
UCHAR P2pGroupTabInsertHearsay(PADAPTER pAd, const UCHAR* pAddr, ULONG State, const UCHAR* pSsid, UCHAR SsidLen);
UCHAR P2pGroupTabDelete(PADAPTER pAd, UCHAR Index, const UCHAR* pAddr);
UCHAR P2pGroupTabSearch(PADAPTER pAd, const UCHAR* pAddr);
// After a client stopped: every peer in a command state or later (9 and up) is deleted, and every peer
// loses its negotiation and invitation marks (P2PFLAG_PASSED_NEGO_REQ, P2PFLAG_GOT_INVITE_REQ).
void P2pGroupTabEndCommands(PADAPTER pAd);
void P2pGroupTabDisconnect(PADAPTER pAd, PPORT pPort, UCHAR Scope);
void P2pCopyMacTabtoP2PTab(PADAPTER pAd, UCHAR Index, UCHAR Wcid);
void P2pCopyP2PTabtoMacTab(PADAPTER pAd, UCHAR Index, UCHAR Wcid);
// Takes the utility's persistent table; FALSE (nothing changed) for a buffer that is not 1,060 bytes or
// whose count byte is above 8.
BOOLEAN P2pPerstTabSet(PADAPTER pAd, const UCHAR* pBuffer, ULONG Length);
void P2pPerstTabClean(PADAPTER pAd);
UCHAR P2pPerstTabSearch(PADAPTER pAd, const UCHAR* pAddr);
void P2pCrednTabClean(PADAPTER pAd);
BOOLEAN P2pCrednEntrySearch(PADAPTER pAd, const UCHAR* pAddr, PUCHAR pIndex);
void P2pDiscoTabInit(PADAPTER pAd);
UCHAR P2pDiscoTabInsert(PADAPTER pAd, const UCHAR* pDevAddr, const UCHAR* pInterfaceAddr, const UCHAR* pSsid,
                        UCHAR SsidLen);
// With pList: at most 7 matches are written there (the caller gives 8 bytes).
UCHAR P2pDiscoTabSearch(PADAPTER pAd, const UCHAR* pDevAddr, const UCHAR* pInterfaceAddr, PUCHAR pList);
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
void P2pGotoScan(PADAPTER pAd, PPORT pPort, ULONG DiscoverType, UCHAR Round);
// The periods until the next search of the discovery rounds: a random part (0 to 24, from the seeded
// generator) on top of the port's round base, so that two devices do not search in step.
UCHAR P2pRandomSearchRound(PADAPTER pAd, PPORT pPort);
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
// Whether the port joins its Wi-Fi Direct group as client: the operating system's client port, or the port
// Wi-Fi Direct runs on while it looks for its group owner, enrols with it or associates to it. Its join probe requests
// and association requests carry the P2P element (role 1), and a group uses no 802.11b rate.
bool P2pJoinsGroupAsClient(PADAPTER pAd, PPORT pPort);
// The utility's event object for Wi-Fi Direct user events (driver/p2p/p2p_user_event.cpp). The raisers
// write the event record (P2pStatusCode and the fields beside it) and call P2pKeSetEvent, which signals
// the object registered on the port (else on port 0) and answers TRUE only when it did; a FALSE answer
// leaves the event for the caller to mark pending. P2pSignalUserEvent delivers P2PCfg.P2pUserEvent with
// P2pUserEventAddr as the record's event and peer address.
BOOLEAN P2pSignalUserEvent(PADAPTER pAd, PPORT pPort);
// Takes a reference to the event object of the utility's 32-bit handle into the port's pP2pEvent, after
// releasing the one held. A handle that names no event object leaves no object and no reference: FALSE.
BOOLEAN P2pRegisterUserEvent(PADAPTER pAd, PPORT pPort, ULONG Handle);
// Releases every port's reference (halt).
void P2pReleaseUserEvents(PADAPTER pAd);
// The access point disassociated or deauthenticated the station: while persistent groups are on and the
// port has the utility's event object, event P2P_EVENT_AP_LEFT with the access point's address. TRUE when
// it was raised.
constexpr ULONG P2P_EVENT_AP_LEFT = 26;
BOOLEAN P2pIndicateApLeft(PADAPTER pAd, PPORT pPort, const UCHAR* pApAddr);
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
// The minor reason (2 or 4) of a managed access point's deauthentication while its hold-off on pPort still
// runs (Wi-Fi Direct discovery on, CounterManagedDeauth not 0); 0 when nothing holds a reconnection back.
UCHAR P2pManagedApHoldOff(PADAPTER pAd, const PORT* pPort);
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
// Link up of a Wi-Fi Direct client port: the joined group's SSID, BSSID and beacon period go into the port,
// its rates into the group owner's entry.
void P2pCopySettingsWhenLinkup(PADAPTER pAd, PPORT pPort);
// The Wi-Fi Direct part of a station link down (bPeerEnded: the peer ended the link).
void P2pMlmeCntLinkDown(PADAPTER pAd, PPORT pPort, BOOLEAN bPeerEnded);

// The Wi-Fi Direct step after a connection's key exchange finished on the port (bGroupOwner: the port
// becomes a running group owner); nothing outside a Wi-Fi Direct connection.
void P2pWPADone(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, BOOLEAN bGroupOwner);

// Channel decisions (driver/p2p/p2p_channel.cpp).
void P2pScanChannelDefault(PADAPTER pAd, PPORT pPort);
// The channels of the next discovery round, by DiscoverType and the round count.
void P2pScanChannelUpdate(PADAPTER pAd, PPORT pPort);
void P2pDefaultListenChannel(PADAPTER pAd, PPORT pPort);
void P2pDecidePhyMode(PADAPTER pAd, PPORT pPort);
// pChannels: at most 59 channel numbers, ended by a 0 byte.
BOOLEAN P2pCheckCommonChannel(PADAPTER pAd, const UCHAR* pChannels);
void P2pCheckAndUpdateGroupChannel(PADAPTER pAd, PPORT pPort, const UCHAR* pChannels);
// Current system time in 100-ns units; writes the port's P2pChannelQuality.
void P2pCalculateChannelQuality(PADAPTER pAd, PPORT pPort, ULONGLONG Now);

// Absence schedules and opportunistic power save.
void P2pStartOpPS(PADAPTER pAd, PPORT pPort);
void P2pStopOpPS(PADAPTER pAd, PPORT pPort);
// Discovery rounds (the periodic work): listen only on the listen channel.
void P2pGotoListenOnly(PADAPTER pAd, PPORT pPort);
// A connection the utility asked for (connect, invitation, provision discovery) is made from a sighting of
// the peer: when discovery has already run out to listening only, a new discovery cycle starts; a discovery
// under way is left as it runs.
void P2pSearchForPeer(PADAPTER pAd, PPORT pPort);
// The next protocol step once an ACK-required P2P action frame was acknowledged.
void P2pAckReceivedHandle(PADAPTER pAd, PPORT pPort);

// Notice of absence (driver/p2p/p2p_noa.cpp); Wi-Fi Direct runs on port 0. Durations, intervals and TSF
// values in microseconds.
void P2pGOStartNoA(PADAPTER pAd, PPORT pPort, BOOLEAN bOneTimeNoA);
// What a group owner's scan may still spend off its channel, in milliseconds: P2P_ABSENCE_UNBOUNDED when the
// scan is not one that leaves only inside announced one-time absences; else the time left of the absence
// that runs now (0 when none runs: announced and not begun, or over).
constexpr ULONG P2P_ABSENCE_UNBOUNDED = 0xFFFFFFFF;
ULONG P2pOneTimeAbsenceLeftMs(PADAPTER pAd, PPORT pPort);
// Adopts the group owner's Notice of Absence attribute (ID, 16-bit length, Index, CT window, descriptor) of
// AttrLen bytes; an attribute whose length field reaches past them is refused.
BOOLEAN P2pUpdateNoASchedule(PADAPTER pAd, PPORT pPort, PVOID pMacEntry, const UCHAR* pAttr, ULONG AttrLen);
BOOLEAN P2pResetNoATimer(PADAPTER pAd, ULONG Delay, BOOLEAN bOneTimeNoA);
BOOLEAN P2pAdjustSwNoATimer(PADAPTER pAd, PPORT pPort, ULONG Tsf, ULONG PrevTarget);
// Writes the 18-byte Notice of Absence attribute of the own schedule.
void P2pCalcNoATime(PADAPTER pAd, PPORT pPort, ULONG StartTime, PUCHAR pAttr);
BOOLEAN P2pQueryHwAbsentBit(PADAPTER pAd);

// The Wi-Fi Direct step after this side sent or handed on a WSC_NACK (the element the NACK answered).
void P2pReceiveEapNack(PADAPTER pAd, PPORT pPort, const MLME_QUEUE_ELEM* Elem);
// The connection to a peer found in a scan or a beacon (FALSE for an index above 29).
BOOLEAN P2pConnectAfterScan(PADAPTER pAd, PPORT pPort, BOOLEAN bBeacon, UCHAR Index);

// ---- the Wi-Fi Direct action machine, machine 17 (driver/p2p/p2p_action.cpp) ----------------------------
// Messages: received vendor action frames by their subtype (0 to 3), local requests 5 to 7, GAS 8 to 11.
constexpr ULONG P2P_ACTION_MSG_PEER_NOA = 0;
constexpr ULONG P2P_ACTION_MSG_PEER_PRESENCE_REQ = 1;
constexpr ULONG P2P_ACTION_MSG_PEER_PRESENCE_RSP = 2;
constexpr ULONG P2P_ACTION_MSG_PEER_GO_DISCOVER = 3;
constexpr ULONG P2P_ACTION_MSG_SEND_PRESENCE_REQ = 5;
constexpr ULONG P2P_ACTION_MSG_SEND_PRESENCE_RSP = 6;
constexpr ULONG P2P_ACTION_MSG_SEND_GO_DISCOVER = 7;
constexpr ULONG P2P_ACTION_MSG_GAS_INITIAL_REQ = 8;
constexpr ULONG P2P_ACTION_MSG_GAS_INITIAL_RSP = 9;
constexpr ULONG P2P_ACTION_MSG_GAS_COMEBACK_REQ = 10;
constexpr ULONG P2P_ACTION_MSG_GAS_COMEBACK_RSP = 11;
// A local request: byte 0 an index (WCID or peer index), bytes 1 to 6 the destination; the answers of
// GAS (messages 9 and 11) add byte 7, the dialog token of the frame they answer.
constexpr ULONG P2P_ACTION_MSG_LEN = 7;
constexpr ULONG P2P_GAS_MSG_LEN = 8;
// OUI subtypes of the Wi-Fi Direct vendor action frames.
constexpr UCHAR P2P_VENDOR_NOA = 0;
constexpr UCHAR P2P_VENDOR_PRESENCE_REQ = 1;
constexpr UCHAR P2P_VENDOR_PRESENCE_RSP = 2;
constexpr UCHAR P2P_VENDOR_GO_DISCOVERABILITY_REQ = 3;

// The port an MLME element names (none when out of range).
PPORT P2pElemPort(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
// Queues a local request to machine 17 on the Wi-Fi Direct port of pPort: Index and the address, and with
// pToken the dialog token to answer with (8 bytes, else 7).
void P2pActionEnqueue(PADAPTER pAd, PPORT pPort, ULONG Msg, UCHAR Index, const UCHAR* pAddr, const UCHAR* pToken);
// Advances a dialog token by one, stepping over 0; the new value.
UCHAR P2pNextDialogToken(PUCHAR pToken);
// Sends category 127, 50 6F 9A 09, Subtype, Token and the elements to the address in Elem->Msg[1..6] on
// the element's port.
void P2pSendActionFrame(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem, UCHAR Subtype, UCHAR Token, const UCHAR* pElements,
                        UCHAR ElementLen);
void P2pEnqueuePresenceReq(PADAPTER pAd, PPORT pPort, UCHAR Wcid);
void P2pActionOneTimeNoAOffChannel(PADAPTER pAd, PPORT pPort, ULONG Duration);
// The one-time absence (units of 1,024 us) a group owner announces before the scan request (156 bytes or
// none); *pAllowed FALSE when none is to be set up.
ULONG P2pOneTimeNoADuration(PADAPTER pAd, PPORT pPort, const UCHAR* pScanRequest, BOOLEAN* pAllowed);
void P2pActionPeerNoaAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void P2pActionPeerPresReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void P2pActionPeerPresRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void P2pActionPeerGoDiscoverAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void P2pActionPresReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void P2pActionPresRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void P2pActionGoDiscoverReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);

// ---- service discovery over GAS (driver/p2p/p2p_service_disco.cpp) ----------------------------------------
// The checks read received frames (from the 802.11 header, FrameLen bytes) and never past FrameLen.
struct P2P_CLIENT_ENTRY;
BOOLEAN P2PParseServiceDiscoReq(PADAPTER pAd, const UCHAR* pFrame, ULONG FrameLen, PUCHAR pTransId);
BOOLEAN P2PParseServiceDiscoRsp(PADAPTER pAd, PPORT pPort, P2P_CLIENT_ENTRY* pEntry, UCHAR PeerIndex,
                                const UCHAR* pFrame, ULONG FrameLen, UCHAR ServiceTransac);
BOOLEAN P2PParseComebackReq(PADAPTER pAd, const UCHAR* pFrame, ULONG FrameLen);
BOOLEAN P2PParseComebackRsp(PADAPTER pAd, PULONG pClientState, const UCHAR* pFrame, ULONG FrameLen);
void P2pActionGasIntialReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void P2pActionGasIntialRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void P2pActionGasComebackReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void P2pActionGasComebackRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void P2pActionSendServiceReqCmd(PADAPTER pAd, PPORT pPort, UCHAR Index, const UCHAR* pAddr);
void P2pActionSendComebackReq(PADAPTER pAd, PPORT pPort, UCHAR Index, const UCHAR* pAddr);

// ---- the utility's configuration record (driver/p2p/p2p_config_oid.cpp) -----------------------------------
#pragma pack(push, 1)
struct P2P_CONFIG_RECORD {
    UCHAR Command;
    UCHAR Reserved0[3];
    ULONG WpsMethod;  // 0x10000000 PIN, 0x20000000 push button, 0x40000000 user PIN, 0x80000000 registrar PIN
    UCHAR Pin[8];     // eight digits; bytes 0 to 3 all 0xFF: four digits in bytes 4 to 7
    UCHAR DeviceName[32];
    ULONG DeviceNameLen;
    UCHAR Ssid[32];
    UCHAR SsidLen;
    UCHAR Unused;
    UCHAR GoIntent;  // 0 to 15; 16 an autonomous group owner
    UCHAR PeerAddr[30][6];
    UCHAR Block[960];
    UCHAR ListenChannel;
    UCHAR OperatingChannel;
    UCHAR Reserved1[3];
};
#pragma pack(pop)
static_assert(sizeof(P2P_CONFIG_RECORD) == 1232, "the configuration record is 1,232 bytes");
// The utility's request; a record of another length, one that the gate refuses, or one whose device-name or
// SSID length exceeds 32 changes nothing.
NDIS_STATUS P2pSetConfigFromOid(PADAPTER pAd, PPORT pPort, ULONG Length, const VOID* pRecord);
void P2pConfigCommand(PADAPTER pAd, PPORT pPort, ULONG Length, const P2P_CONFIG_RECORD* pRecord);
void P2pApplyConfigParm(PADAPTER pAd, PPORT pPort, const P2P_CONFIG_RECORD* pRecord);
void P2pSetWpsConfig(PADAPTER pAd, const P2P_CONFIG_RECORD* pRecord);

// Discovery rounds and the Wi-Fi Direct period (driver/p2p/p2p_discovery_round.cpp).
void P2pSetPendingEvent(PPORT pPort, UCHAR Event, BOOLEAN bSet);
BOOLEAN P2pIsPendingEvent(const PORT* pPort, UCHAR Event);
BOOLEAN P2pKeSetEvent(PADAPTER pAd, PPORT pPort, UCHAR Event);
void P2pScan(PADAPTER pAd, PPORT pPort);
void P2pStopScan(PADAPTER pAd, PPORT pPort);
void P2pClearConnectAddr(PADAPTER pAd, PPORT pPort);
void P2pClearConnectingEntry(PADAPTER pAd, PPORT pPort);
// Whether peer e is one the port wants to reach (its connecting address, or with ConnectingIndex 255 any slot
// of the list, which then becomes the current one).
BOOLEAN P2pConnectingMatch(PPORT pPort, const P2P_CLIENT_ENTRY& e);
// As group owner, port 0's clients that are Wi-Fi Direct devices go back into the peer table (in their own
// state, under the group's SSID, with the P2P facts of their MAC entries); then a new discovery cycle.
void P2pSyncGroupTabAndScan(PADAPTER pAd, ULONG CounterAftrScanButton);
// Extended listen timing is on: both its figures set and the test-bed bit (bit 21) in the adapter's or the
// port's Wi-Fi Direct control word.
BOOLEAN P2pExtListenTiming(const ADAPTER* pAd, const PORT* pPort);
void P2pGroupMaintain(PADAPTER pAd, PPORT pPort);
// Discovery results (driver/p2p/p2p_discovery.cpp): the SSID and every WSC and P2P element of a beacon,
// whole and in frame order, into pOutBuffer (2,048 bytes); TRUE when a P2P element was among them.
BOOLEAN P2pParseBeaconAttributes(PADAPTER pAd, PPORT pPort, const UCHAR* pFrame, ULONG FrameLength, PUCHAR pAddr2,
                                 PUCHAR pSsid, PUCHAR pSsidLen, PULONG pSpare, PULONG pOutLength, PUCHAR pOutBuffer);
