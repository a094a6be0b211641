// Calibration and receive-antenna evaluation.
#pragma once

#include "driver/frame/adapter.h"

// VCO calibration: no effect on this chip (traced only).
void AsicVCOCalibration(PADAPTER pAd);
// The receive-antenna evaluation step: the access-point side (chain RSSI of the beaconing port) and the
// station side.
void ApMlmeAsicRxAntEvalTimeout(PADAPTER pAd);
void AsicRxAntEvalAction(PADAPTER pAd);
