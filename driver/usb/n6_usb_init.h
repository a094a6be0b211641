// The USB steps of the NDIS 6 initialize and halt handlers, in their order, with the progress flags that
// decide what unwinding undoes.
#pragma once

#include "driver/frame/adapter.h"

// Opens the USB device and its pipes, makes the transfer contexts, reads the USB speed from the chip and
// starts transmit and receive. Each finished step sets its progress flag; a failure returns at once.
NDIS_STATUS N6UsbInitSteps(PADAPTER pAd);
// Stops transmit and receive that were started: what is in flight is cancelled and completes.
void N6UsbHaltSteps(PADAPTER pAd);
// Releases the transfer contexts and the framework device (also after a set-up that failed half way).
void N6UsbReleaseSteps(PADAPTER pAd);
// Deletes the framework device with its USB target, pipes and wait lock (nothing when there is none).
void N6UsbReleaseDevice(PADAPTER pAd);
