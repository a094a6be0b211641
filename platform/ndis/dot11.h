// Native 802.11 types of NDIS 6 that cross the driver's interface (grown as the OIDs need them).
#pragma once

#include "platform/ndis/ndis.h"

// Fixes the constants and record layouts that the other native 802.11 headers build on.
// DOT11_MAC_ADDRESS and DOT11_SSID are embedded by value in the records of dot11_status.h, so a
// size change here moves fields there. The static_asserts stop the build when a checked record
// changes size.
constexpr ULONG DOT11_OPERATION_MODE_EXTENSIBLE_STATION = 4;

// The unknown and any names share the value 0, so a switch cannot have a case for both.
enum DOT11_PHY_TYPE : ULONG {
    dot11_phy_type_unknown = 0,
    dot11_phy_type_any = 0,
    dot11_phy_type_fhss = 1,
    dot11_phy_type_dsss = 2,
    dot11_phy_type_irbaseband = 3,
    dot11_phy_type_ofdm = 4,
    dot11_phy_type_hrdsss = 5,
    dot11_phy_type_erp = 6,
    dot11_phy_type_ht = 7,
    dot11_phy_type_vht = 8,
};

// The single declared entry stands for a variable-length list: entries are 4 bytes from offset 8,
// so three PHY types take 20 bytes.
struct DOT11_SUPPORTED_PHY_TYPES {
    ULONG uNumOfEntries;
    ULONG uTotalNumOfEntries;
    DOT11_PHY_TYPE dot11PHYType[1];
};

using DOT11_MAC_ADDRESS = UCHAR[6];

// DOT11_ASSOCIATION_STATE and DOT11_ASSOC_STATUS values.
constexpr ULONG DOT11_ASSOC_STATE_UNAUTH_UNASSOC = 1;
constexpr ULONG DOT11_ASSOC_STATE_AUTH_UNASSOC = 2;
constexpr ULONG DOT11_ASSOC_STATE_AUTH_ASSOC = 3;
constexpr ULONG DOT11_ASSOC_STATUS_CANDIDATE_LIST_EXHAUSTED = 6;

constexpr ULONG DOT11_RATE_SET_MAX_LENGTH = 126;
struct DOT11_RATE_SET {
    ULONG uRateSetLength;
    UCHAR ucRateSet[DOT11_RATE_SET_MAX_LENGTH];
};

constexpr ULONG MAX_NUM_SUPPORTED_RATES_V2 = 255;
struct DOT11_SUPPORTED_DATA_RATES_VALUE_V2 {
    UCHAR ucSupportedTxDataRatesValue[MAX_NUM_SUPPORTED_RATES_V2];
    UCHAR ucSupportedRxDataRatesValue[MAX_NUM_SUPPORTED_RATES_V2];
};
static_assert(sizeof(DOT11_SUPPORTED_DATA_RATES_VALUE_V2) == 510);

constexpr ULONG DOT11_SSID_MAX_LENGTH = 32;
struct DOT11_SSID {
    ULONG uSSIDLength;
    UCHAR ucSSID[DOT11_SSID_MAX_LENGTH];
};
static_assert(sizeof(DOT11_SSID) == 36);

// Two padding bytes follow PMKID (6 + 16 = 22) to put uFlags at offset 24.
struct DOT11_PMKID_ENTRY {
    DOT11_MAC_ADDRESS BSSID;
    UCHAR PMKID[16];
    ULONG uFlags;
};
static_assert(sizeof(DOT11_PMKID_ENTRY) == 28);
