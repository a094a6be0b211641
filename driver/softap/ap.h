// The SoftAP layer as the driver frame, the command dispatcher, the chip control and the USB layer call it:
// set-up and shutdown, reset and restart, the one-second work, the beacon and the access point's receive
// and transmit paths.
#pragma once

#include "driver/datapath/tx_unit.h"
#include "driver/frame/adapter.h"
#include "driver/mlme/mlme_struct.h"
#include "driver/softap/ap_config.h"
#include "driver/softap/mac_tab_entry.h"

// A fresh group key of an access-point port (the driver's SoftAP, a group owner): GMK and GNonce drawn anew, the
// GTK in SharedKey[DefaultKeyId] (for a TKIP, CCMP or mixed pairwise setting) and programmed for the broadcast
// entry BcastWcid, so that the port's group frames go out under the key its clients get in their handshakes.
NDIS_STATUS ApInstallGroupKey(PADAPTER pAd, PPORT pPort, UCHAR BcastWcid);
// Sets up the access point's timers and work item.
void APInitialize(PADAPTER pAd);
// Stops the SoftAP on the first access-point port, if any.
void APShutdown(PADAPTER pAd);
// Stops the access point on the port (beacon off, keys, MAC table, pre-TBTT, broadcast queue, timers).
void APStop(PADAPTER pAd, PPORT pPort);
// Starts the access point on the port.
void APStartUp(PADAPTER pAd, PPORT pPort);
// Programs the beacon and TBTT timing of the access point's BSS.
void ApAsicEnableBssSync(PADAPTER pAd);
// Resets the access-point port.
void ApInfoResetHandler(PPORT pPort);
// Restarts the SoftAP (stop then start), or only switches channel when radar rules apply.
NDIS_STATUS ApRestartAPHandler(PADAPTER pAd, PPORT pPort);
// The one-second access-point work.
void ApMlmePeriodicExec(PADAPTER pAd, PPORT pPort);
// Builds the beacon of a beaconing port, hands it to the chip and re-arms the port's SendBeaconTimer.
void MgntPktSendBeacon(PPORT pPort);
// Starts the access point whose start a scan deferred.
void ApStartApRequestHandler(PADAPTER pAd, PPORT pPort);
// Builds the port's beacon into the chip's beacon memory at the port's BeaconBufOffset.
void MgntPktUpdateAsicBeacon(PADAPTER pAd, PPORT pPort);
// The access-point receive path for a completed frame-ring context (Repost 1 also posts the next read): the
// context is released whatever its frames were. Always STATUS_MORE_PROCESSING_REQUIRED.
NDIS_STATUS ApDataRxPacket(PADAPTER pAd, UCHAR Repost, ULONG Index);
// The access-point hard transmit of a unit the dequeue took from software queue pXcu->BulkOutPipeId:
// completes the 802.11 header (FromDS, the BSSID in Address 3 for a frame of the operating system), picks
// QoS form, key, block ack and rate, and writes descriptor and frame into the pipe's ring; the unit is then
// completed with success. STATUS_UNSUCCESSFUL: the frame cannot be sent (the caller completes it);
// NDIS_STATUS_RESOURCES: no room in the ring now (nothing written, the caller retries it later);
// NDIS_STATUS_NOT_ACCEPTED: the unit's buffers do not hold the frame.
NDIS_STATUS ApDataHardTransmit(PADAPTER pAd, PXCU pXcu);
// The access-point send of a filled unit on port PortNumber (ports of subtype 2, 3 and 4): places it in the
// transmit queue of its access category, in a dozing station's power-save queue (TIM bit set), in its
// U-APSD queue or, while any station dozes, in the port's McastPsQueue. 0: queued, the unit belongs to the
// transmit side. STATUS_UNSUCCESSFUL: refused (carrier held, SoftAP not ready, unicast destination not
// associated, McastPsQueue full); the unit stays the caller's. Never touches the device.
NDIS_STATUS ApDataSendPacket(PADAPTER pAd, ULONG PortNumber, PXCU pXcu);
// The destination lookup of the access point's send: for a group address the port's broadcast entry facts
// (Sst 2, power-save 0, the management rate) and nullptr; else the station's entry found under the MAC-table
// read lock with its Sst, WCID (= AID), power-save state and rate (the management rate while a WPA station
// has not finished its handshake), or nullptr with Sst 0.
PMAC_TAB_ENTRY APSsPsInquiry(PADAPTER pAd, PPORT pPort, const UCHAR* pDa, ULONG* pSst, UCHAR* pWcid, UCHAR* pPsm,
                             UCHAR* pRate);
// A PS-Poll (bSingle 1, bWokeUp 0) or a wake-up (bSingle 0, bWokeUp 1) of the station of that AID whose
// address is pTa: releases one (or every) buffered frame into software queue 1; the TIM bit is cleared once
// the queue is empty.
void ApDataHandleRxPsPoll(PADAPTER pAd, const UCHAR* pTa, USHORT Aid, UCHAR bSingle, PPORT pPort, UCHAR bWokeUp);
// With firmware beacons, run while the DTIM beacon (DtimCount 0) is built: hands as many buffered group
// frames as the chip's broadcast/multicast queue has room for to software queue 5. FALSE when beacons are
// not the firmware's or a register step failed.
BOOLEAN HwCtrlBcnUpdate(PADAPTER pAd, PPORT pPort);
// Flushes the chip's broadcast/multicast queue of the port and resets its frame counter (at AP stop);
// FALSE when beacons are not the firmware's or the flush failed. PASSIVE_LEVEL.
BOOLEAN HwFlushBmcQ(PADAPTER pAd, PPORT pPort);
// U-APSD on a group owner's port while the adapter's U-APSD enable pair is set.
// The station's U-APSD categories from the QoS Info of its WMM element; a U-APSD station takes a free
// transmit queue set (ClientStatusFlags 0x4000) when one is left.
void ApUapsdAssocParse(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, UCHAR QosInfo);
// Holds a frame of a dozing station's delivery-enabled category; STATUS_UNSUCCESSFUL when its queue holds
// 1,024 frames already.
NDIS_STATUS ApUapsdPacketEnqueue(PADAPTER pAd, PMAC_TAB_ENTRY pEntry, PXCU pXcu, UCHAR QueIdx);
// At wake-up: moves every held frame into the station's transmit queue set.
void ApUapsdAllPacketDeliver(PADAPTER pAd, PMAC_TAB_ENTRY pEntry);
// A trigger frame of user priority UserPriority from the dozing station: opens a service period that
// delivers what its queues hold (More Data on all but the last, EOSP on the last) or, with nothing held,
// answers with a QoS-Null carrying EOSP. FALSE when the frame is no trigger (U-APSD off, no queue set, or a
// category that is not trigger-enabled).
BOOLEAN ApUapsdTriggerFrameHandle(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, UCHAR UserPriority);
// The one-second work of a client entry: drops frames held for ten rounds and follows the TIM bit.
void ApUapsdQueueMaintenance(PADAPTER pAd, PMAC_TAB_ENTRY pEntry);
// Frames the station's service period may send now (64; under notice of absence 1 or 0).
ULONG ApUapsdGetNextPktNum(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry);
// Writes frames of the station's transmit set queue Pipe into that pipe's ring.
void ApUapsdDeQueueUAPSDPacket(PADAPTER pAd, PPORT pPort, UCHAR Pipe, PMAC_TAB_ENTRY pEntry);
// Records the ring position after a tagged frame (the pipe's ring).
BOOLEAN ApUapsdTagFrame(PADAPTER pAd, PXCU pXcu, UCHAR Wcid, ULONG WritePosition);
// A finished transfer of pipe Pipe from BulkStartPos to BulkEndPos: closes the service period of each
// station whose last tagged frame it carried.
void ApUapsdUnTagFrame(PADAPTER pAd, UCHAR Pipe, ULONG BulkStartPos, ULONG BulkEndPos);
// Sets the frame's end-of-service-period mark when no frame is left (FramesLeft 0).
void ApUapsdMarkLastFrameEosp(PADAPTER pAd, ULONG FramesLeft, PXCU pXcu);
// Closes the station's service period; without bNoAInterrupt what is left in its set is dropped.
void ApUapsdCloseServicePeriod(PADAPTER pAd, PMAC_TAB_ENTRY pEntry, UCHAR bNoAInterrupt);
// A Null (or QoS-Null with the user priority and EOSP) from the access point to pDa.
void ApUapsdSendNullFrame(PADAPTER pAd, PPORT pPort, const UCHAR* pDa, UCHAR RateIdx, UCHAR bQosNull, UCHAR bEosp,
                          UCHAR UserPriority);

// The group owner's part of an association (PortSubtype 3), run by APBuildAssociation once the station is
// admitted: WPS (no security element, or a WSC element) or WPA2-PSK for the station, its Wi-Fi Direct peer
// record from its P2P elements (pP2pIe: whole elements) or its legacy marks, and the pseudo ad hoc profile
// request.
void ApAssocGoBuildAssociation(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, const UCHAR* pRsnIe, UCHAR RsnIeLen,
                               const UCHAR* pP2pIe, ULONG P2pIeLen, const UCHAR* pWscIe, ULONG WscIeLen,
                               const UCHAR* pHtCapability, UCHAR HtCapabilityLen);

// The SoftAP machines as the MLME runs them, its frame mapping and its timer callbacks.
void ApAssocStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]);
void ApAuthStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]);
void ApAuthRspStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]);
void ApSyncStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]);
// The access point's sync machine (13): a probe request is answered with a probe response when it asks for
// any SSID (unless the SSID is hidden) or for the port's own (a group owner also answers "DIRECT-" SSIDs);
// the beacon of another network on the port's channel records a legacy network (LastOlbcTime) and turns
// HT protection on for a non-HT one; a group owner hands probe responses to the discovery code.
constexpr ULONG APKX2_PEER_PROBE_REQ = 0;
constexpr ULONG APKX2_PEER_BEACON = 1;
constexpr ULONG APKX2_PEER_PROBE_RSP = 2;
void ApSyncMlmeSyncPeerProbeReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void ApSyncMlmeSyncPeerBeaconAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void ApSyncMlmeSyncPeerProbeRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
// The machine and message of a frame an access-point port received (FrameLen bytes from the 802.11
// header); FALSE drops the frame.
BOOLEAN ApMsgTypeSubst(PADAPTER pAd, PPORT pPort, const UCHAR* pFrame, ULONG FrameLen, ULONG* Machine, ULONG* MsgType);
void ApDataTbttTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                    PVOID SystemSpecific3);
// Records an event of the access point for the address in the adapter's AP event log (event 3: a station
// aged out).
void ApLogEvent(PADAPTER pAd, const UCHAR* pAddr, USHORT Event);
// Sends a disassociation (class-3 error) to the station of that WCID and address and removes it.
// The management transmit's status of the disassociation (NDIS_STATUS_RESOURCES without frame buffers).
NDIS_STATUS ApAssocCls3errAction(PADAPTER pAd, UCHAR Wcid, const UCHAR* pAddr);
// Indicates NDIS_STATUS_DOT11_DISASSOCIATION of the station pAddr to the operating system with the reason
// (0x20000 plus the 802.11 reason code) under the sequence marker.
void APPlatformIndicateDisassociationStatus(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr, ULONG Reason, ULONG Marker);
// Fills the 24-byte DOT11_DISASSOCIATION_PARAMETERS record of the station pAddr with the reason.
void APPlatformMakeDisassociationParameters(PADAPTER pAd, const UCHAR* pAddr, ULONG Reason,
                                            DOT11_DISASSOCIATION_PARAMETERS* pOut);
// Completes every frame held for the peer and of its transmit queue set (bCleanup 1: of both sets), and
// ends its service period. The caller holds the adapter's U-APSD spin lock.
void ApUapsdCleanupUapsdQueue(PADAPTER pAd, PMAC_TAB_ENTRY pEntry, UCHAR bCleanup);
// Gives the peer's transmit queue set back (its frames completed as failed): the set is free for another
// station and the peer holds none. Nothing when it holds none. Takes the adapter's U-APSD spin lock.
void ApUapsdGiveBackSet(PADAPTER pAd, PMAC_TAB_ENTRY pEntry);
// The access-point side of OID_DOT11_RESET_REQUEST on port PortNumber: the same arguments and results as
// the station side (ZPMPInfoResetRequest).
NDIS_STATUS ApInfoResetRequest(PADAPTER pAd, PPORT pPort, PVOID pBuffer, ULONG InputLength, ULONG OutputLength,
                               PULONG pBytesRead, PULONG pBytesWritten, PULONG pBytesNeeded, ULONG PortNumber);

// The access point's security and SSID settings as the native Wi-Fi requests pass them: the SSID list
// (a DOT11_SSID_LIST of Length bytes), whether a unicast or multicast cipher forms a valid pair with the
// port's authentication algorithm (ap_config.h), and the default ciphers of that algorithm.
NDIS_STATUS ApInfoSetDesiredSsidList(PADAPTER pAd, PPORT pPort, const UCHAR* pList, ULONG Length);
void ApInfoSetDefaultCipher(PADAPTER pAd, PPORT pPort);

// A Wi-Fi Direct group owner on the station receive path (ap_go_rx.cpp; whether the port takes frames as
// group owner and a client's power save are in ap_go_rx.h): a PS-Poll to a group owner's address (TRUE when
// it was one, handled or dropped for a bad FCS).
struct RMAC_RXD;
BOOLEAN ApGoRxPsPoll(PADAPTER pAd, const UCHAR* pHeader, ULONG FrameLength, const RMAC_RXD* pRxD);
