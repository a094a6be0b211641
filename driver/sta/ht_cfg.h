// The port's own HT settings: the HT capability element it announces (body of the 802.11 element, 26 bytes)
// and the desired HT settings from which link set-up starts.
#pragma once

#include "driver/linkext/vht_ie.h"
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
    UCHAR RecomWidth;    // 1: 40 MHz (or wider) recommended in the HT Operation element
    UCHAR OperaionMode;  // HT operating mode (HT protection, 0-3)
    UCHAR NonGfPresent;  // a non-greenfield station is present
    UCHAR bPreNHt;       // on the link: the AP's HT capabilities came in the pre-standard vendor element
};

// Further HT capability information bits (802.11 layout). In DESIRED_HT_PHY the channel width and the two
// short guard interval bits are kept in their own fields (HtChannelWidth, ShortGIfor20, ShortGIfor40); its
// HtCapInfo word carries the other bits at these positions.
constexpr USHORT HT_CAP_INFO_CHANNEL_WIDTH = 0x0002;  // bit 1: 20/40 MHz
constexpr USHORT HT_CAP_INFO_GF = 0x0010;             // bit 4: greenfield
constexpr USHORT HT_CAP_INFO_SHORT_GI_20 = 0x0020;    // bit 5
constexpr USHORT HT_CAP_INFO_SHORT_GI_40 = 0x0040;    // bit 6
constexpr USHORT HT_CAP_INFO_TX_STBC = 0x0080;        // bit 7
constexpr USHORT HT_CAP_INFO_RX_STBC_MASK = 0x0300;   // bits 8-9: receive STBC streams
constexpr USHORT HT_CAP_INFO_TX_LDPC = 0x1000;        // bit 12 (desired settings only)
constexpr USHORT HT_CAP_INFO_RX_LDPC = 0x2000;        // bit 13 (desired settings only)
constexpr UCHAR HT_CAP_INFO_MIMO_PS_SHIFT = 2;
constexpr UCHAR HT_CAP_INFO_RX_STBC_SHIFT = 8;
constexpr UCHAR HT_AMPDU_DENSITY_SHIFT = 2;
// Extended HT capabilities bits.
constexpr USHORT EXT_HT_CAP_MCS_FEEDBACK_MASK = 0x0300;  // bits 8-9
constexpr USHORT EXT_HT_CAP_PLUS_HTC = 0x0400;           // bit 10: +HTC supported
constexpr USHORT EXT_HT_CAP_RD_RESPONDER = 0x0800;       // bit 11: reverse-direction responder
// HT Operation element, byte 1 (AddHtInfo): secondary-channel offset and recommended width.
constexpr UCHAR ADD_HT_INFO_EXT_CHAN_OFFSET_MASK = 0x03;
constexpr UCHAR ADD_HT_INFO_RECOM_WIDTH = 0x04;
// HT Operation element, bytes 2-3 (AddHtInfo2): operating mode and non-greenfield stations present.
constexpr USHORT ADD_HT_INFO2_OPERATION_MODE_MASK = 0x0003;
constexpr USHORT ADD_HT_INFO2_NON_GF_PRESENT = 0x0004;

// Secondary-channel offset codes (ExtChanOffset, ExtOffset).
constexpr UCHAR EXTCHA_NONE = 0;
constexpr UCHAR EXTCHA_ABOVE = 1;
constexpr UCHAR EXTCHA_BELOW = 3;

// The port's desired VHT settings.
struct DESIRED_VHT_PHY {
    BOOLEAN bVhtEnable;       // the port's VHT switch
    UCHAR VhtBandwidth;       // 1 when 40 or 80 MHz is allowed
    UCHAR VhtCentralChannel;  // the 80 MHz centre channel
    UCHAR ChannelWidth;       // the widest VHT operation width wanted: 0 20/40 MHz, 1 80 MHz
    UCHAR RxLdpc;             // receive LDPC offered
    UCHAR TxLdpc;             // transmit LDPC wanted (on the link: in force)

    // The port's VHT wishes as element bodies: the basic MCS map (2 bits per stream count, 3 = not
    // supported) and the capability word (bits 2-3 channel-width set, bit 5 short GI at 80 MHz, bit 7
    // transmit STBC).
    VHT_OP_IE VhtOperation;
    VHT_CAP_IE VhtCapability;
};

// HT/VHT settings record: what the PHY-mode requests, the HT settings OID and the registry's
// TransmitSetting word ask of a port (input of MlmeInfoSetHtVht).
struct HT_PHYMODE_RECORD {
    ULONG PhyMode;
    UCHAR TransmitNo;  // transmit stream count (traced only)
    UCHAR HtMode;      // 0 mixed, 1 greenfield, 2 CCK, 3 OFDM, 4 VHT
    UCHAR ExtOffset;   // EXTCHA_ABOVE or EXTCHA_BELOW
    UCHAR MCS;         // HT: MCS 0-31, 32 for MCS 32 only, larger automatic; VHT: bits 3-0 MCS, 7-4 streams
    UCHAR BW;          // 0 20 MHz, 1 40 MHz, 2 80 MHz
    UCHAR STBC;
    UCHAR SHORTGI;
    UCHAR VhtCentralChannel;  // traced only
};
static_assert(sizeof(HT_PHYMODE_RECORD) == 12);
using PHT_PHYMODE_RECORD = HT_PHYMODE_RECORD*;

// HT modes of HT_PHYMODE_RECORD::HtMode.
constexpr UCHAR HTMODE_MM = 0;
constexpr UCHAR HTMODE_GF = 1;
constexpr UCHAR HTMODE_CCK = 2;
constexpr UCHAR HTMODE_OFDM = 3;
constexpr UCHAR HTMODE_VHT = 4;
