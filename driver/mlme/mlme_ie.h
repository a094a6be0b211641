// Information elements as the MLME keeps them: the element IDs, the EDCA parameter set, the QoS capability,
// the QBSS load and the CF parameter set of a network, and the length limits of the element blocks a BSS keeps.
#pragma once

#include "platform/kernel/kx_types.h"

// Element IDs.
constexpr UCHAR IE_SSID = 0;
constexpr UCHAR IE_SUPP_RATES = 1;
constexpr UCHAR IE_FH_PARM = 2;
constexpr UCHAR IE_DS_PARM = 3;
constexpr UCHAR IE_CF_PARM = 4;
constexpr UCHAR IE_TIM = 5;
constexpr UCHAR IE_IBSS_PARM = 6;
constexpr UCHAR IE_COUNTRY = 7;
constexpr UCHAR IE_QBSS_LOAD = 11;
constexpr UCHAR IE_CHALLENGE_TEXT = 16;
constexpr UCHAR IE_POWER_CONSTRAINT = 32;
constexpr UCHAR IE_CHANNEL_SWITCH_ANNOUNCEMENT = 37;
constexpr UCHAR IE_ERP = 42;
constexpr UCHAR IE_HT_CAP = 45;
constexpr UCHAR IE_QOS_CAPABILITY = 46;
constexpr UCHAR IE_RSN = 48;
constexpr UCHAR IE_EXT_SUPP_RATES = 50;
constexpr UCHAR IE_HT_CAP2 = 52;  // pre-standard HT Capabilities
constexpr UCHAR IE_ADD_HT2 = 53;  // pre-standard HT Operation
constexpr UCHAR IE_SUPP_REG_CLASS = 59;
constexpr UCHAR IE_EXT_CHANNEL_SWITCH_ANNOUNCEMENT = 60;
constexpr UCHAR IE_ADD_HT = 61;
constexpr UCHAR IE_NEW_EXT_CHA_OFFSET = 62;
constexpr UCHAR IE_OVERLAPBSS_SCAN_PARM = 74;
constexpr UCHAR IE_EXT_CAPABILITY = 127;
constexpr UCHAR IE_VHT_CAP = 191;
constexpr UCHAR IE_VHT_OP = 192;
constexpr UCHAR IE_OPERATING_MODE_NOTIFY = 199;
constexpr UCHAR IE_VENDOR_SPECIFIC = 221;

constexpr ULONG MAX_LEN_OF_SUPPORTED_RATES = 12;
constexpr ULONG MAX_VIE_LEN = 1024;        // a BSS's kept elements
constexpr ULONG MAX_WSC_IE_LEN = 1024;     // a BSS's kept WPS elements (each block)
constexpr ULONG MAX_VENDOR5_IE_LEN = 256;  // the kept 00-50-F2-05 element
constexpr ULONG CIPHER_TEXT_LEN = 128;     // shared-key challenge text
constexpr ULONG EXT_CAP_INFO_LEN = 8;      // the extended capabilities a BSS keeps
constexpr ULONG OVERLAP_BSS_SCAN_PARM_LEN = 14;

// Access categories: index into the EDCA arrays.
constexpr ULONG QID_AC_BE = 0;
constexpr ULONG QID_AC_BK = 1;
constexpr ULONG QID_AC_VI = 2;
constexpr ULONG QID_AC_VO = 3;

// The EDCA parameter set of a network (30 bytes): index 0 best effort, 1 background, 2 video, 3 voice.
struct EDCA_PARM {
    BOOLEAN bValid;
    BOOLEAN bQAck;
    BOOLEAN bQueueRequest;
    BOOLEAN bTxopRequest;
    BOOLEAN bAPSDCapable;
    UCHAR EdcaUpdateCount;
    UCHAR Aifsn[4];
    UCHAR Cwmin[4];  // exponent
    UCHAR Cwmax[4];  // exponent
    USHORT Txop[4];  // 32 us units
    BOOLEAN bACM[4];
};
static_assert(sizeof(EDCA_PARM) == 30);

// The QoS Capability element of an access point (5 bytes), its QoS Info byte taken apart: bits 0-3 the EDCA
// parameter set update count, bit 4 Q-Ack, bit 5 queue request, bit 6 TXOP request. The records that keep
// it (a BSS's, MlmeAux's, the port's) hold these five bytes in this order.
struct QOS_CAPABILITY_PARM {
    BOOLEAN bValid;
    UCHAR EdcaUpdateCount;
    BOOLEAN bQAck;
    BOOLEAN bQueueRequest;
    BOOLEAN bTxopRequest;
};
static_assert(sizeof(QOS_CAPABILITY_PARM) == 5);

// The QBSS Load element of a network.
struct QBSS_LOAD_PARM {
    BOOLEAN bValid;
    UCHAR ChannelUtilization;
    USHORT StaNum;
    USHORT RemainingAdmissionControl;  // available admission capacity
};

// The CF parameter set of a network.
struct CF_PARM {
    BOOLEAN bValid;
    UCHAR CfpCount;
    UCHAR CfpPeriod;
    USHORT CfpMaxDuration;
    USHORT CfpDurRemaining;
};
