// The port's own HT settings: the HT capability element it announces (body of the 802.11 element, 26 bytes)
// and the desired HT settings from which link set-up starts.
#pragma once

#include "platform/kernel/kx_types.h"

// HT capability information bits (802.11 layout).
constexpr USHORT HT_CAP_INFO_MIMO_PS_MASK = 0x000C;  // bits 2-3: SM power save
constexpr USHORT HT_CAP_INFO_DELAYED_BA = 0x0400;    // bit 10
constexpr USHORT HT_CAP_INFO_AMSDU_SIZE = 0x0800;    // bit 11: maximum A-MSDU length
// A-MPDU parameters bits.
constexpr UCHAR HT_AMPDU_FACTOR_MASK = 0x03;   // bits 0-1: maximum A-MPDU length factor
constexpr UCHAR HT_AMPDU_DENSITY_MASK = 0x1C;  // bits 2-4: minimum MPDU start spacing

struct __attribute__((packed)) HT_CAPABILITY_IE {
    USHORT HtCapInfo;
    UCHAR AmpduParm;
    UCHAR MCSSet[16];
    USHORT ExtHtCapInfo;
    ULONG TxBFCap;
    UCHAR ASCap;
};
static_assert(sizeof(HT_CAPABILITY_IE) == 26);
constexpr UCHAR SIZE_HT_CAP_IE = 26;

// Body of the HT Operation element (22 bytes): the primary channel, the secondary-channel offset and
// width byte, the operation-mode word, the two further information words and the basic MCS set.
struct __attribute__((packed)) ADD_HT_INFO_IE {
    UCHAR ControlChan;
    UCHAR AddHtInfo;    // bits 0-1 secondary channel offset (1 above, 3 below), bit 2 40 MHz allowed
    USHORT AddHtInfo2;  // bits 0-1 HT protection, bit 2 non-greenfield stations present
    USHORT AddHtInfo3;
    UCHAR MCSSet[16];
};
static_assert(sizeof(ADD_HT_INFO_IE) == 22);
constexpr UCHAR SIZE_ADD_HT_INFO_IE = 22;

struct DESIRED_HT_PHY {
    BOOLEAN bHtEnable;
    USHORT HtCapInfo;  // the HT capability information bits the port asks for (same positions as above)
    UCHAR AmpduParm;   // bits 2-4: MPDU density
    UCHAR HtChannelWidth;
    UCHAR ExtChanOffset;
    UCHAR ShortGIfor20;
    UCHAR ShortGIfor40;
    UCHAR MCSSet[16];
};
