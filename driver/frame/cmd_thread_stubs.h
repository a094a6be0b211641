// Frame services that the command dispatcher runs and whose own Parts come later (station reset, device
// power by port, radio on/off, pending-OID completion, shutdown work, software-queue dequeue). Until then
// they are stand-ins that trace their call; cmd_thread_stubs.cpp (both builds) and cmd_thread_n6_stubs.cpp
// (pennoc) are replaced by the code of those Parts.
#pragma once

#include "driver/frame/adapter.h"

#include "driver/frame/sw_ctrl.h"  // NdisCommonInfoResetHandler
// Radio on and off through the driver's own radio paths.
void MlmeRadioOn(PADAPTER pAd, PPORT pPort);
void MlmeRadioOff(PADAPTER pAd, PPORT pPort);
// Moves the frames of one software transmit queue (0..5) into the transmit rings.
void NdisCommonDeQueuePacket(PADAPTER pAd, UCHAR QueIdx);

// NDIS 6 edge.
void N6ShutdownWork(PADAPTER pAd);
// Completes the pending OID request when the kind allows it; TRUE when one was completed.
BOOLEAN N6CompletePendingOid(PADAPTER pAd, ULONG Kind, NDIS_STATUS Status);
// Moves the device to a power state (1 D0 .. 4 D3) for a port.
NDIS_STATUS N6UsbSetPowerbyPort(PPORT pPort, ULONG DevicePowerState);
