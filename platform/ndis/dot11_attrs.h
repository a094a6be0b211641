// Native 802.11 records that a miniport reports with its native 802.11 attributes: one PHY attribute
// record per supported PHY and the extensible-station record with its authentication/cipher pair lists.
// Sizes are those of the 64-bit build, which is the only one that speaks NDIS 6.
#pragma once

#include "platform/ndis/dot11.h"
#include "platform/ndis/ndis.h"

// Authentication algorithms (DOT11_AUTH_ALGORITHM).
constexpr ULONG DOT11_AUTH_ALGO_80211_OPEN = 1;
constexpr ULONG DOT11_AUTH_ALGO_80211_SHARED_KEY = 2;
constexpr ULONG DOT11_AUTH_ALGO_WPA = 3;
constexpr ULONG DOT11_AUTH_ALGO_WPA_PSK = 4;
constexpr ULONG DOT11_AUTH_ALGO_WPA_NONE = 5;
constexpr ULONG DOT11_AUTH_ALGO_RSNA = 6;
constexpr ULONG DOT11_AUTH_ALGO_RSNA_PSK = 7;

// Cipher algorithms (DOT11_CIPHER_ALGORITHM).
constexpr ULONG DOT11_CIPHER_ALGO_NONE = 0x00;
constexpr ULONG DOT11_CIPHER_ALGO_WEP40 = 0x01;
constexpr ULONG DOT11_CIPHER_ALGO_TKIP = 0x02;
constexpr ULONG DOT11_CIPHER_ALGO_CCMP = 0x04;
constexpr ULONG DOT11_CIPHER_ALGO_WEP104 = 0x05;
constexpr ULONG DOT11_CIPHER_ALGO_WEP = 0x101;

struct DOT11_AUTH_CIPHER_PAIR {
    ULONG AuthAlgoId;    // DOT11_AUTH_ALGO_*
    ULONG CipherAlgoId;  // DOT11_CIPHER_ALGO_*
};
using PDOT11_AUTH_CIPHER_PAIR = DOT11_AUTH_CIPHER_PAIR*;
static_assert(sizeof(DOT11_AUTH_CIPHER_PAIR) == 8);

// One entry of a port's privacy exemption list (the EtherType kept in network byte order).
struct DOT11_PRIVACY_EXEMPTION {
    USHORT usEtherType;
    USHORT usExemptionActionType;
    USHORT usExemptionPacketType;
};
static_assert(sizeof(DOT11_PRIVACY_EXEMPTION) == 6);

// What the operating system hands down with a native 802.11 send (the out-of-band data of a
// NET_BUFFER_LIST): the exemption action of the frame (0 no exemption, 1 always exempt, 2 exempt when
// there is no key-mapping key), the PHY to send on, and the send flags.
struct DOT11_EXTSTA_SEND_CONTEXT {
    NDIS_OBJECT_HEADER Header;
    USHORT usExemptionActionType;
    ULONG uPhyId;
    ULONG uDelayedSleepValue;
    PVOID pvMediaSpecificInfo;
    ULONG uSendFlags;
};

// ---- PHY attributes -----------------------------------------------------------------------------
enum DOT11_TEMP_TYPE : ULONG { dot11_temp_type_unknown = 0, dot11_temp_type_1 = 1, dot11_temp_type_2 = 2 };
enum DOT11_DIVERSITY_SUPPORT : ULONG {
    dot11_diversity_support_unknown = 0,
    dot11_diversity_support_fixedlist = 1,
    dot11_diversity_support_notsupported = 2,
    dot11_diversity_support_dynamic = 3
};

struct DOT11_HRDSSS_PHY_ATTRIBUTES {
    BOOLEAN bShortPreambleOptionImplemented;
    BOOLEAN bPBCCOptionImplemented;
    BOOLEAN bChannelAgilityPresent;
    ULONG uHRCCAModeSupported;
};
static_assert(sizeof(DOT11_HRDSSS_PHY_ATTRIBUTES) == 8);

struct DOT11_OFDM_PHY_ATTRIBUTES {
    ULONG uFrequencyBandsSupported;
};

struct DOT11_ERP_PHY_ATTRIBUTES {
    DOT11_HRDSSS_PHY_ATTRIBUTES HRDSSSAttributes;
    BOOLEAN bERPPBCCOptionImplemented;
    BOOLEAN bDSSSOFDMOptionImplemented;
    BOOLEAN bShortSlotTimeOptionImplemented;
};
static_assert(sizeof(DOT11_ERP_PHY_ATTRIBUTES) == 12);

// HR CCA mode 2: carrier sense only.
constexpr ULONG DOT11_CCA_MODE_CS_ONLY = 0x00000002;

struct DOT11_DATA_RATE_MAPPING_ENTRY {
    UCHAR ucDataRateIndex;
    UCHAR ucDataRateFlag;
    USHORT usDataRateValue;
};
static_assert(sizeof(DOT11_DATA_RATE_MAPPING_ENTRY) == 4);

constexpr ULONG DOT11_MAX_TX_POWER_LEVELS = 8;

struct DOT11_PHY_ATTRIBUTES {
    NDIS_OBJECT_HEADER Header;
    DOT11_PHY_TYPE PhyType;
    BOOLEAN bHardwarePhyState;
    BOOLEAN bSoftwarePhyState;
    BOOLEAN bCFPollable;
    ULONG uMPDUMaxLength;
    DOT11_TEMP_TYPE TempType;
    DOT11_DIVERSITY_SUPPORT DiversitySupport;
    union {
        DOT11_HRDSSS_PHY_ATTRIBUTES HRDSSSAttributes;
        DOT11_OFDM_PHY_ATTRIBUTES OFDMAttributes;
        DOT11_ERP_PHY_ATTRIBUTES ERPAttributes;
    } PhySpecificAttributes;
    ULONG uNumberSupportedPowerLevels;
    ULONG TxPowerLevels[DOT11_MAX_TX_POWER_LEVELS];
    ULONG uNumDataRateMappingEntries;
    DOT11_DATA_RATE_MAPPING_ENTRY DataRateMappingEntries[DOT11_RATE_SET_MAX_LENGTH];
    DOT11_SUPPORTED_DATA_RATES_VALUE_V2 SupportedDataRatesValue;
};
using PDOT11_PHY_ATTRIBUTES = DOT11_PHY_ATTRIBUTES*;
constexpr UCHAR DOT11_PHY_ATTRIBUTES_REVISION_1 = 1;
constexpr USHORT DOT11_SIZEOF_PHY_ATTRIBUTES_REVISION_1 = 1092;
static_assert(sizeof(DOT11_PHY_ATTRIBUTES) == DOT11_SIZEOF_PHY_ATTRIBUTES_REVISION_1);

// ---- extensible-station attributes --------------------------------------------------------------
struct DOT11_COUNTRY_OR_REGION_STRING;

struct DOT11_EXTSTA_ATTRIBUTES {
    NDIS_OBJECT_HEADER Header;
    ULONG uScanSSIDListSize;
    ULONG uDesiredBSSIDListSize;
    ULONG uDesiredSSIDListSize;
    ULONG uExcludedMacAddressListSize;
    ULONG uPrivacyExemptionListSize;
    ULONG uKeyMappingTableSize;
    ULONG uDefaultKeyTableSize;
    ULONG uWEPKeyValueMaxLength;
    ULONG uPMKIDCacheSize;
    ULONG uMaxNumPerSTADefaultKeyTables;
    BOOLEAN bStrictlyOrderedServiceClassImplemented;
    UCHAR ucSupportedQoSProtocolFlags;
    BOOLEAN bSafeModeImplemented;
    ULONG uNumSupportedCountryOrRegionStrings;
    DOT11_COUNTRY_OR_REGION_STRING* pSupportedCountryOrRegionStrings;
    ULONG uInfraNumSupportedUcastAlgoPairs;
    PDOT11_AUTH_CIPHER_PAIR pInfraSupportedUcastAlgoPairs;
    ULONG uInfraNumSupportedMcastAlgoPairs;
    PDOT11_AUTH_CIPHER_PAIR pInfraSupportedMcastAlgoPairs;
    ULONG uAdhocNumSupportedUcastAlgoPairs;
    PDOT11_AUTH_CIPHER_PAIR pAdhocSupportedUcastAlgoPairs;
    ULONG uAdhocNumSupportedMcastAlgoPairs;
    PDOT11_AUTH_CIPHER_PAIR pAdhocSupportedMcastAlgoPairs;
};
using PDOT11_EXTSTA_ATTRIBUTES = DOT11_EXTSTA_ATTRIBUTES*;
constexpr UCHAR DOT11_EXTSTA_ATTRIBUTES_REVISION_1 = 1;
constexpr USHORT DOT11_SIZEOF_EXTSTA_ATTRIBUTES_REVISION_1 = 128;
static_assert(sizeof(void*) != 8 || sizeof(DOT11_EXTSTA_ATTRIBUTES) == 128);

// ucSupportedQoSProtocolFlags
constexpr UCHAR DOT11_QOS_PROTOCOL_FLAG_WMM = 0x01;
constexpr UCHAR DOT11_QOS_PROTOCOL_FLAG_11E = 0x02;

// The operation modes a port can take and its buffers (OID_DOT11_OPERATION_MODE_CAPABILITY).
struct DOT11_OPERATION_MODE_CAPABILITY {
    ULONG uReserved;
    ULONG uMajorVersion;
    ULONG uMinorVersion;
    ULONG uNumOfTXBuffers;
    ULONG uNumOfRXBuffers;
    ULONG uOpModeCapability;
};
static_assert(sizeof(DOT11_OPERATION_MODE_CAPABILITY) == 24);

// The point-coordination options a PHY implements and those in force.
struct DOT11_OPTIONAL_CAPABILITY {
    ULONG uReserved;
    BOOLEAN bDot11PCF;
    BOOLEAN bDot11PCFMPDUTransferToPC;
    BOOLEAN bStrictlyOrderedServiceClass;
};
static_assert(sizeof(DOT11_OPTIONAL_CAPABILITY) == 8);
struct DOT11_CURRENT_OPTIONAL_CAPABILITY {
    ULONG uReserved;
    BOOLEAN bDot11CFPollable;
    BOOLEAN bDot11PCF;
    BOOLEAN bDot11PCFMPDUTransferToPC;
    BOOLEAN bStrictlyOrderedServiceClass;
};
static_assert(sizeof(DOT11_CURRENT_OPTIONAL_CAPABILITY) == 8);
