// Device power by port: the adapter goes to a sleeping power state and back to D0 with its reconnection,
// and the radio is switched off and on without a power change.
#pragma once

#include "driver/frame/adapter.h"

// Radio on and off through the driver's own radio paths.
void MlmeRadioOn(PADAPTER pAd, PPORT pPort);
void MlmeRadioOff(PADAPTER pAd, PPORT pPort);
// Moves the device to a power state (1 D0 .. 4 D3) for a port (pennoc: the body of OID_PNP_SET_POWER).
NDIS_STATUS N6UsbSetPowerbyPort(PPORT pPort, ULONG DevicePowerState);
