// Software-control and bus-neutral resource set-up and release of the adapter.
#pragma once

#include "driver/frame/adapter.h"

// Receive and transmit resources of the adapter (released by halt and by initialisation clean-up).
void NdisCommonFreeNICRecv(PADAPTER pAd);
void NdisCommonFreeNICTransmit(PADAPTER pAd);
// The adapter's fixed set of spin locks.
void NdisCommonAllocateAllSpinLock(PADAPTER pAd);
void NdisCommonDeallocateAllSpinLock(PADAPTER pAd);
