// SoftAP operations that the command dispatcher runs.
#pragma once

#include "driver/frame/adapter.h"

// Resets the access-point port.
void ApInfoResetHandler(PPORT pPort);
// Restarts the SoftAP (stop then start), or only switches channel when radar rules apply.
NDIS_STATUS ApRestartAPHandler(PADAPTER pAd, PPORT pPort);
// Builds the beacon of a beaconing port, hands it to the chip and re-arms the port's SendBeaconTimer.
void MgntPktSendBeacon(PPORT pPort);
// The one-second access-point work.
void ApMlmePeriodicExec(PADAPTER pAd, PPORT pPort);
// The access-point receive path for a completed frame-ring context (Repost 1 also posts the next read).
NDIS_STATUS ApDataRxPacket(PADAPTER pAd, UCHAR Repost, ULONG Index);
