// One channel with its transmit-power calibration data: the entry of the calibration table and of the
// adapter's channel list (HwCfg.ChannelList).
#pragma once

#include "platform/kernel/kx_types.h"

struct CHANNEL_TX_POWER {
    UCHAR Channel;          // channel number (0 = empty)
    UCHAR EffectedChannel;  // 1: collect 20/40 MHz coexistence data on this channel during scans
    UCHAR Power[10];        // per-channel calibration values, copied as they stand
};
static_assert(sizeof(CHANNEL_TX_POWER) == 12);

// Entries of the channel list and of the calibration table.
constexpr ULONG MAX_NUM_OF_CHANNELS = 59;
