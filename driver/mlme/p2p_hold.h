// Whether Wi-Fi Direct holds the one radio, as the driver's own scans, reconnections and link downs ask it:
// the device port runs a discovery (a search or a listen), or a group is being formed. Read only.
#pragma once

#include "driver/frame/adapter.h"

BOOLEAN MlmeP2pDiscoveryHoldsDevice(PADAPTER pAd);
BOOLEAN MlmeP2pFormationHoldsDevice(PADAPTER pAd);
