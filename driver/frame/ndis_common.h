// Bus-neutral services of the frame that the 802.11 core calls: configuration helpers and the wrappers
// that forward to the bus layer of the build (pennoc: the framework USB layer).
#pragma once

#include "driver/frame/adapter.h"

// Puts the adapter and port 0 into the fixed configuration used under the logo tests. The byte argument is
// not looked at.
void NdisCommonSetWhqlCfg(PADAPTER pAd, UCHAR bSetDefaultMIB);
// The configured number of USB pipes (the send paths compare it with 5).
UCHAR NdisCommonGetNumberOfPipes(PADAPTER pAd);