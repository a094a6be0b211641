// Data-path operations that the USB layer calls.
#pragma once

#include "driver/frame/adapter.h"

// Completes the port's scan in progress towards the operating system (ports of type 1 only).
void PlatformIndicateScanStatus(PADAPTER pAd, PPORT pPort, NDIS_STATUS Status, BOOLEAN bFinished, PVOID pContext);
