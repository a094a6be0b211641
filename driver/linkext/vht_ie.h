// Bodies of the VHT Capabilities and VHT Operation elements as they stand in frames.
#pragma once

#include "platform/kernel/kx_types.h"

struct __attribute__((packed)) VHT_CAP_IE {
    ULONG VhtCapInfo;
    USHORT RxMcsMap;
    USHORT RxHighestRate;
    USHORT TxMcsMap;
    USHORT TxHighestRate;
};
static_assert(sizeof(VHT_CAP_IE) == 12);
constexpr UCHAR SIZE_OF_VHT_CAP_IE = 12;

struct __attribute__((packed)) VHT_OP_IE {
    UCHAR ChannelWidth;  // 0 20/40 MHz, 1 80 MHz
    UCHAR ChannelCenterFreqSeg1;
    UCHAR ChannelCenterFreqSeg2;
    USHORT BasicMcsSet;
};
static_assert(sizeof(VHT_OP_IE) == 5);
constexpr UCHAR SIZE_OF_VHT_OP_IE = 5;
