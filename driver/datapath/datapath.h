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
// The connection sequence of an IBSS: a connection start (the BSS type, BSSID and SSID), its completion,
// and an ad hoc roaming start; Tag is the calling site's code.
void PlatformIndicateConnectionStart(PADAPTER pAd, PPORT pPort, UCHAR BssType, const UCHAR* pBssid, const UCHAR* pSsid,
                                     UCHAR SsidLen, ULONG Tag);
void PlatformIndicateConnectionCompletion(PADAPTER pAd, PPORT pPort, ULONG Status, ULONG Tag);
void PlatformIndicateAdhocRoamingStart(PADAPTER pAd, PPORT pPort, const UCHAR* pBssid, const UCHAR* pSsid,
                                       UCHAR SsidLen, ULONG Tag);
// Indicates a native 802.11 roaming completion of the port with the status.
void PlatformIndicateRoamingCompletion(PADAPTER pAd, PPORT pPort, ULONG Status);
// Resumes the data transmission a scan held back.
void ZPMPResumeMsduTransmission(PADAPTER pAd);
// The scan confirmation (extensible-station ports only; others do nothing): ClearScanFlag clears
// fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS, the operating system's pending scan is confirmed with Status, and
// ResetSync returns the port's sync machine to its idle state. The shared entry forwards to the build's
// body through the services table (pennoc: N6PlatformIndicateScanStatus).
void PlatformIndicateScanStatus(PADAPTER pAd, PPORT pPort, NDIS_STATUS Status, UCHAR ClearScanFlag, UCHAR ResetSync);
void N6PlatformIndicateScanStatus(PADAPTER pAd, PPORT pPort, NDIS_STATUS Status, UCHAR ClearScanFlag, UCHAR ResetSync);
