// Calibration, receive-antenna evaluation and the 802.11h transmit-power helpers. On this chip the
// calibration and antenna operations do not touch the chip: what they keep is bookkeeping in the adapter,
// the evaluation timer and the KX_CMD_PERFORM_SOFT_DIVERSITY command.
#pragma once

#include "driver/frame/adapter.h"

// VCO calibration: no effect on this chip (traced only).
void AsicVCOCalibration(PADAPTER pAd);
// Frequency-offset correction: act only when bEnableFrequencyCalibration is set (never on this chip).
void StopFrequencyCalibration(PADAPTER pAd);
void FrequencyCalibration(PADAPTER pAd);
// Switches the receive antenna (0 main, 1 auxiliary) when software diversity over a pair is in force.
void AsicSetRxAnt(PADAPTER pAd, UCHAR Ant);
// The one-second antenna evaluation of the station (or, for an access-point subtype, the AP side).
void AsicEvaluateRxAnt(PADAPTER pAd, PPORT pPort);
// The evaluation timer: queues KX_CMD_PERFORM_SOFT_DIVERSITY for its port.
void AsicRxAntEvalTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                       PVOID SystemSpecific3);
// The end of an evaluation, on the command thread: the station side and the access-point side.
void AsicRxAntEvalAction(PADAPTER pAd);
void ApMlmeAsicEvaluateRxAnt(PADAPTER pAd);
void ApMlmeAsicRxAntEvalTimeout(PADAPTER pAd);
// The receive path for three chain RSSI values: 3 when the third is within 20 dB of the better of the
// first two and the chip has two transmit and three receive paths, else 2.
UCHAR KxRxPathFromRssi(PADAPTER pAd, CHAR Rssi0, CHAR Rssi1, CHAR Rssi2);
// acceptableMaxTxPower = level - constraint (a constraint of -1 counts as 0); TRUE.
BOOLEAN MDSMCalculateMaxTxPower(PADAPTER pAd, CHAR MaxTxPowerLevel, CHAR LocalPowerConstraint);
// Writes the 4-byte Power Capability element (id 33, length 2, minimum, maximum).
void MDSMCreatePowerCapabilityIE(PADAPTER pAd, PUCHAR pOutput);
