// Device power by port: the adapter goes to a sleeping power state (D1, D3) and back to D0 with its
// reconnection, and the radio is switched off and on without a power change. Everything here runs at
// PASSIVE_LEVEL on the OID path or the command thread.
#pragma once

#include "driver/frame/adapter.h"

// NDIS device power states.
constexpr ULONG NDIS_DEVICE_STATE_D0 = 1;
constexpr ULONG NDIS_DEVICE_STATE_D1 = 2;
constexpr ULONG NDIS_DEVICE_STATE_D2 = 3;
constexpr ULONG NDIS_DEVICE_STATE_D3 = 4;
// Bounds of the sleep path's bulk-in drain: passes of 20 ms (each cancels what is still pending).
constexpr ULONG KX_POWER_RX_DRAIN_PASSES = 50;
constexpr ULONG KX_POWER_RX_DRAIN_SLEEP_US = 20000;

// Radio on and off through the driver's own radio paths (the NIC power-state request, the command
// dispatcher, the register-set request).
void MlmeRadioOn(PADAPTER pAd, PPORT pPort);
void MlmeRadioOff(PADAPTER pAd, PPORT pPort);
// Moves the device to a power state (1 D0 .. 4 D3) for a port (pennoc: the body of OID_PNP_SET_POWER): 0,
// the status of a failed firmware download on the way back to D0, or STATUS_UNSUCCESSFUL without a port,
// adapter or host-interface block.
NDIS_STATUS N6UsbSetPowerbyPort(PPORT pPort, ULONG DevicePowerState);
