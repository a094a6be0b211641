// The least of the SoftAP layer that the chip control calls, until that layer is built (softap_least.cpp).
#pragma once

#include "driver/frame/adapter.h"

// Builds the port's beacon into the chip's beacon memory at the port's BeaconBufOffset.
void MgntPktUpdateAsicBeacon(PADAPTER pAd, PPORT pPort);
