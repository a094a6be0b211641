// Data-path operations that the command dispatcher runs.
#pragma once

#include "driver/frame/adapter.h"

// The work of KX_CMD_USB_PSE_RESET: transfer recovery and a null frame to the access point when the
// watchdog is enabled.
NDIS_STATUS NdisCommonUsbSendNullToAp(PADAPTER pAd, PPORT pPort);
// Indicates NDIS_STATUS_DOT11_PHY_STATE_CHANGED when the radio state changed (PhyId 0xFFFFFFFF forces it).
void PlatformIndicateCurrentPhyPowerState(PADAPTER pAd, ULONG PortIndex, ULONG PhyId);
