// The BSS table's records (one network heard, the facts of its WPA/RSN elements, a table of 128 networks)
// and the MLME message element.
#pragma once

#include "driver/linkext/vht_ie.h"
#include "driver/mlme/mlme_ie.h"
#include "driver/sta/ht_cfg.h"
#include "platform/kernel/kx_types.h"

constexpr ULONG MAX_LEN_OF_BSS_TABLE = 128;
constexpr ULONG BSS_NOT_FOUND = 0xFFFFFFFF;  // a search or insertion that gives no index

// The facts of one WPA or RSN element.
struct CIPHER_SUITE_INFO {
    ULONG PairCipher;     // strongest pairwise cipher (DOT11_CIPHER_ALGO: 0x101 WEP, 2 TKIP, 4 CCMP, 0 other)
    ULONG PairCipherAux;  // the other pairwise cipher
    ULONG GroupCipher;    // group suite type as received (1 WEP-40, 2 TKIP, 4 CCMP, 5 WEP-104; else 0)
    USHORT RsnCapability;
    UCHAR bSha256Akm;  // AKM 5 or 6 listed (RSN only)
    UCHAR bMixedMode;  // GroupCipher differs from PairCipher
};

// One network heard in a beacon or probe response. Multi-byte values in host order.
struct BSS_ENTRY {
    UCHAR Bssid[6];
    UCHAR Channel;         // the channel the frame announces
    UCHAR CentralChannel;  // the 40 MHz centre, else Channel
    UCHAR BssType;         // 1 infrastructure, 2 independent
    USHORT AtimWin;
    USHORT BeaconPeriod;  // TU
    ULONGLONG TimeStamp;
    ULONGLONG LastBeaconRxTime;  // system time (100 ns) of the last fill
    UCHAR bValid;
    UCHAR SupRate[MAX_LEN_OF_SUPPORTED_RATES];
    UCHAR SupRateLen;
    UCHAR ExtRate[MAX_LEN_OF_SUPPORTED_RATES];
    UCHAR ExtRateLen;
    HT_CAPABILITY_IE HtCapability;
    UCHAR HtCapabilityLen;  // 0: treated as non-HT
    ADD_HT_INFO_IE AddHtInfo;
    UCHAR AddHtInfoLen;
    UCHAR NewExtChanOffset;
    CHAR Rssi;  // dBm
    UCHAR Privacy;
    UCHAR bHidden;
    USHORT CapabilityInfo;
    USHORT CfpCount;
    USHORT CfpPeriod;
    USHORT CfpMaxDuration;
    USHORT CfpDurRemaining;
    UCHAR SsidLen;
    UCHAR Ssid[32];
    UCHAR bBrcmVendorIe;   // a 00-90-4C vendor element of length 7 was seen
    ULONG WepGroupCipher;  // 1 or 5 when a WPA/RSN group suite is WEP-40 or WEP-104
    CIPHER_SUITE_INFO WpaCipher;
    CIPHER_SUITE_INFO RsnCipher;
    ULONG AuthModeAux;  // DOT11_AUTH_ALGO
    ULONG AuthMode;
    ULONG WepStatus;  // DOT11_CIPHER_ALGO of the unicast cipher
    USHORT IeDataLen;
    UCHAR IeData[MAX_VIE_LEN];  // every element but the SSID and the WSC element, as received
    UCHAR BeaconWscIe[MAX_WSC_IE_LEN];
    USHORT BeaconWscIeLen;
    UCHAR ProbeRspWscIe[MAX_WSC_IE_LEN];
    USHORT ProbeRspWscIeLen;
    EDCA_PARM EdcaParm;
    UCHAR QosCapability[sizeof(QOS_CAPABILITY_PARM)];  // a QOS_CAPABILITY_PARM; first byte: valid
    QBSS_LOAD_PARM QbssLoad;
    UCHAR bWscIeSeen;
    UCHAR WscApVersion2;
    UCHAR bWscApSetupLocked;
    // The WSC element names the access-point model that stays in PIN mode when configured (the model quirk of
    // the WPS access-point check, bWscModelQuirk, is this byte).
    union {
        UCHAR bConfiguredPinAP;
        UCHAR bWscModelQuirk;
    };
    UCHAR bIsCiscoAP;  // the parse's mark of an access point that misbehaves at 40 MHz, from its beacon
    UCHAR bContainP2P;
    UCHAR bVhtCapable;
    VHT_CAP_IE VhtCapability;
    VHT_OP_IE VhtOperation;
    UCHAR bSecurityIeUnreadable;  // an RSN or WPA element is there but none of its kind can be read
};

// One table of networks: entries 0..BssNr-1 are valid, without gaps.
struct BSS_TABLE {
    UCHAR BssNr;
    UCHAR BssOverwriteIdx;  // the entry overwritten last while the table was full
    UCHAR BssShareTaken;    // entries taken over by signal since the table last filled (bss_table.cpp)
    BSS_ENTRY BssEntry[MAX_LEN_OF_BSS_TABLE];
};

// The channels on which non-HT APs were heard during the last scan (20/40 MHz coexistence report).
constexpr ULONG MAX_INTOLERANT_CHANNELS = 32;
struct INTOLERANT_CHANNEL_RECORD {
    UCHAR bValid;
    UCHAR Bssid[6];
    UCHAR OperatingClass;  // 0 when the frame named none
    USHORT Channel;
};
struct INTOLERANT_CHANNEL_LIST {
    UCHAR Count;
    INTOLERANT_CHANNEL_RECORD Entry[MAX_INTOLERANT_CHANNELS];
    ULONG Dot11BssWidthChanTranDelay;  // non-zero once a 40 MHz intolerant HT AP was heard
};

// The MLME message element lives with the MLME queue.
#include "driver/mlme/mlme_struct.h"
constexpr ULONG ASSOC_STATE_MACHINE = 1;
constexpr ULONG KX2_MLME_DISASSOC_REQ = 2;
