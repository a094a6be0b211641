// The data path as the driver frame, the command dispatcher and the USB layer call it: status indications
// to the operating system and the null frame of the transfer recovery.
#pragma once

#include "driver/frame/adapter.h"

// The work of KX_CMD_USB_PSE_RESET: transfer recovery and a null frame to the access point when the
// watchdog is enabled.
NDIS_STATUS NdisCommonUsbSendNullToAp(PADAPTER pAd, PPORT pPort);
// Indicates NDIS_STATUS_DOT11_PHY_STATE_CHANGED when the radio state changed (PhyId 0xFFFFFFFF forces it).
void PlatformIndicateCurrentPhyPowerState(PADAPTER pAd, ULONG PortIndex, ULONG PhyId);
// Indicates a native 802.11 disassociation of the port from pAddr (6 bytes) with the reason code.
void PlatformIndicateDisassociation(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr, ULONG Reason);
// Indicates a TKIP MIC failure of a frame from pPeer (6 bytes) with the key index (port 0).
void N6PlatformIndicateTkipMicFailure(PADAPTER pAd, const UCHAR* pPeer, ULONG KeyIndex, UCHAR bDefaultKey);
// Indicates a native 802.11 roaming completion of the port with the status.
void PlatformIndicateRoamingCompletion(PADAPTER pAd, PPORT pPort, ULONG Status);
// Completes the port's scan in progress towards the operating system (ports of type 1 only).
// Resumes the data transmission a scan held back.
void ZPMPResumeMsduTransmission(PADAPTER pAd);
void PlatformIndicateScanStatus(PADAPTER pAd, PPORT pPort, NDIS_STATUS Status, BOOLEAN bFinished, PVOID pContext);
