// The adapter's records of the periodic radio tuning (calibration.cpp): frequency-offset correction, the
// receive-antenna evaluation and the 802.11h transmit-power limits.
#pragma once

#include "platform/kernel/kx_types.h"

struct FREQ_CALIBRATION_CTRL {
    UCHAR bEnableFrequencyCalibration;  // cleared at start-up and set by nothing on this chip
    CHAR AdaptiveFreqOffset;
    CHAR LatestFreqOffsetOverBeacon;
    UCHAR bApproachFrequency;
};

// The receive-antenna pair and the receive-path choice.
struct RX_ANT_CTRL {
    UCHAR Pair1PrimaryRxAnt;
    UCHAR Pair1SecondaryRxAnt;
    UCHAR EvaluatePeriod;    // 1 while a pair evaluation runs
    SHORT Pair1AvgRssi[2];   // primary, secondary (1/8 dB)
    SHORT Pair1LastAvgRssi;  // the chosen antenna's average (dB)
    ULONG RcvPktNumWhenEvaluate;
    UCHAR EvaluateStableCnt;  // cleared with the evaluation
    UCHAR RealRxPath;         // 2 or 3
    UCHAR bLowTraffic;        // the last evaluation found 50 frames a second or fewer
};

struct MDSM_CTRL {
    struct {
        CHAR acceptableMaxTxPower;
    } associatedStaMSDMCapable;
    UCHAR MinTxPowerCapability;
    UCHAR MaxTxPowerCapability;
};
