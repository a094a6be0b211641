// Native 802.11 statistics records (DOT11_MAC_FRAME_STATISTICS, DOT11_PHY_FRAME_STATISTICS): the counters a
// port keeps per frame class and per PHY, as OID_DOT11_STATISTICS reports them.
#pragma once

#include "platform/kernel/kx_types.h"

// Lays out two flat blocks of 64-bit counters, one for MAC frame classes and one for PHYs.
// DOT11_STATISTICS in dot11_records.h embeds them by value: MAC blocks of 112 bytes at offsets 32
// and 144, then the first PHY block at 256. Adding or reordering a counter therefore shifts what a
// reader of that record finds.
struct DOT11_MAC_FRAME_STATISTICS {
    ULONGLONG ullTransmittedFrameCount;
    ULONGLONG ullReceivedFrameCount;
    ULONGLONG ullTransmittedFailureFrameCount;
    ULONGLONG ullReceivedFailureFrameCount;
    ULONGLONG ullWEPExcludedCount;
    ULONGLONG ullTKIPLocalMICFailures;
    ULONGLONG ullTKIPReplays;
    ULONGLONG ullTKIPICVErrorCount;
    ULONGLONG ullCCMPReplays;
    ULONGLONG ullCCMPDecryptErrors;
    ULONGLONG ullWEPUndecryptableCount;
    ULONGLONG ullWEPICVErrorCount;
    ULONGLONG ullDecryptSuccessCount;
    ULONGLONG ullDecryptFailureCount;
};
static_assert(sizeof(DOT11_MAC_FRAME_STATISTICS) == 14 * 8);

// At 18 counters a block takes 144 bytes, which is also the stride between the blocks of
// successive PHYs; a second PHY's block starts at 256 + 144 = 400 in DOT11_STATISTICS.
struct DOT11_PHY_FRAME_STATISTICS {
    ULONGLONG ullTransmittedFrameCount;
    ULONGLONG ullMulticastTransmittedFrameCount;
    ULONGLONG ullFailedCount;
    ULONGLONG ullRetryCount;
    ULONGLONG ullMultipleRetryCount;
    ULONGLONG ullMaxTXLifetimeExceededCount;
    ULONGLONG ullTransmittedFragmentCount;
    ULONGLONG ullRTSSuccessCount;
    ULONGLONG ullRTSFailureCount;
    ULONGLONG ullACKFailureCount;
    ULONGLONG ullReceivedFrameCount;
    ULONGLONG ullMulticastReceivedFrameCount;
    ULONGLONG ullPromiscuousReceivedFrameCount;
    ULONGLONG ullMaxRXLifetimeExceededCount;
    ULONGLONG ullFrameDuplicateCount;
    ULONGLONG ullReceivedFragmentCount;
    ULONGLONG ullPromiscuousReceivedFragmentCount;
    ULONGLONG ullFCSErrorCount;
};
static_assert(sizeof(DOT11_PHY_FRAME_STATISTICS) == 18 * 8);
