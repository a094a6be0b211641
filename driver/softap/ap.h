// The SoftAP layer as the driver frame, the command dispatcher, the chip control and the USB layer call it:
// set-up and shutdown, reset and restart, the one-second work, the beacon and the access point's receive
// and transmit paths.
#pragma once

#include "driver/datapath/tx_unit.h"
#include "driver/frame/adapter.h"
#include "driver/mlme/mlme_struct.h"
#include "driver/softap/mac_tab_entry.h"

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
// With firmware beacons, hands the buffered group frames to the chip's broadcast/multicast queue while a
// DTIM beacon is built. TRUE when done.
BOOLEAN HwCtrlBcnUpdate(PADAPTER pAd, PPORT pPort);
// Starts the access point whose start a scan deferred.
void ApStartApRequestHandler(PADAPTER pAd, PPORT pPort);
// Builds the port's beacon into the chip's beacon memory at the port's BeaconBufOffset.
void MgntPktUpdateAsicBeacon(PADAPTER pAd, PPORT pPort);
// The access-point receive path for a completed frame-ring context (Repost 1 also posts the next read).
// NDIS_STATUS_NOT_SUPPORTED while the access point's receive path is not built: the caller then hands the
// buffer to the station's receive path so that the ring keeps moving.
NDIS_STATUS ApDataRxPacket(PADAPTER pAd, UCHAR Repost, ULONG Index);
// The access-point hard transmit; same contract and results as XmitHardTransmit. NDIS_STATUS_NOT_SUPPORTED
// while it is not built: the dequeue completes the unit with a failure.
NDIS_STATUS ApDataHardTransmit(PADAPTER pAd, PXCU pXcu);
// The access-point send of a filled unit on port PortNumber (ports of subtype 2, 3 and 4): queues it with
// bApFrame 1. NDIS_STATUS_NOT_SUPPORTED while it is not built: the send path returns the unit and fails
// the frame.
NDIS_STATUS ApDataSendPacket(PADAPTER pAd, ULONG PortNumber, PXCU pXcu);

// The SoftAP machines as the MLME runs them, its frame mapping and its timer callbacks.
void ApAssocStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]);
void ApAuthStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]);
void ApAuthRspStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]);
void ApSyncStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]);
BOOLEAN ApMsgTypeSubst(PADAPTER pAd, PPORT pPort, const UCHAR* pFrame, ULONG* Machine, ULONG* MsgType);
void ApDataTbttTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                    PVOID SystemSpecific3);
// Records an event of the access point for the address in the adapter's AP event log (event 3: a station
// aged out).
void ApLogEvent(PADAPTER pAd, const UCHAR* pAddr, USHORT Event);
// Indicates NDIS_STATUS_DOT11_DISASSOCIATION of the station pAddr to the operating system with the reason
// (0x20000 plus the 802.11 reason code) under the sequence marker.
void APPlatformIndicateDisassociationStatus(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr, ULONG Reason, ULONG Marker);
// Fills the 24-byte DOT11_DISASSOCIATION_PARAMETERS record of the station pAddr with the reason.
void APPlatformMakeDisassociationParameters(PADAPTER pAd, const UCHAR* pAddr, ULONG Reason,
                                            DOT11_DISASSOCIATION_PARAMETERS* pOut);
// Frees the U-APSD queue set of the peer (bCleanup 1: at the table reset). The caller holds the adapter's
// U-APSD spin lock.
void ApUapsdCleanupUapsdQueue(PADAPTER pAd, PMAC_TAB_ENTRY pEntry, UCHAR bCleanup);
// The access-point side of OID_DOT11_RESET_REQUEST on port PortNumber: the same arguments and results as
// the station side (ZPMPInfoResetRequest).
NDIS_STATUS ApInfoResetRequest(PADAPTER pAd, PPORT pPort, PVOID pBuffer, ULONG InputLength, ULONG OutputLength,
                               PULONG pBytesRead, PULONG pBytesWritten, PULONG pBytesNeeded, ULONG PortNumber);

// The access point's security and SSID settings as the native Wi-Fi requests pass them: the SSID list
// (a DOT11_SSID_LIST of Length bytes), whether a unicast or multicast cipher forms a valid pair with the
// port's authentication algorithm, and the default ciphers of that algorithm.
NDIS_STATUS ApInfoSetDesiredSsidList(PADAPTER pAd, PPORT pPort, const UCHAR* pList, ULONG Length);
BOOLEAN ApInfoIsValidUnicastCipherPair(PADAPTER pAd, PPORT pPort, ULONG CipherAlgorithm);
BOOLEAN ApInfoIsValidMulticastCipherPair(PADAPTER pAd, PPORT pPort, ULONG CipherAlgorithm);
void ApInfoSetDefaultCipher(PADAPTER pAd, PPORT pPort);
