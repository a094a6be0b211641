// The adapter's statistics record (pAd->Counter): the one-second counters that the one-second work clears
// (ZEVCounters) and the running totals read from the chip's MIB registers.
#pragma once

#include "platform/kernel/kx_types.h"

struct ZEV_COUNTERS {
    ULONG OneSecTxNoRetryOkCount;
    ULONG OneSecTxRetryOkCount;
    ULONG OneSecTxFailCount;
    ULONG OneSecRxOkCnt;
    ULONG OneSecRxFcsErrCnt;
    // Transmissions of the second that went aggregated and not aggregated (traced by the periodic tick).
    ULONG OneSecAggCnt;
    ULONG OneSecNoAggCnt;
    ULONG OneSecRxMgmtCnt;      // management frames received
    ULONG OneSecRxLinkMgmtCnt;  // those from the port's own network (a second without them and data is silent)
    ULONG OneSecFalseCCACnt;    // false clear-channel detections of the second
    ULONG OneSecBeaconSentCnt;  // beacons the chip sent this second
    // Saved from the one-second counters before they are cleared.
    ULONG LastOneSecTxNoRetryOkCount;
    ULONG LastOneSecRxOkCnt;
    ULONG LastOneSecRxFcsErrCnt;
};

struct COUNTER_802_11 {
    ZEV_COUNTERS ZEVCounters;
    ULONG64 RxFcsErrorTotal;
    ULONG MibRawCount[5];
    // The receive path's counters.
    ULONG64 RxPassFilterCount;  // frames that passed the packet filter
    ULONG RxFrameCount;         // frames handed on after the length test
    ULONG RxByteCount;          // their lengths
    ULONG OneSecRxByteCount;    // the same, cleared by the one-second work
};
