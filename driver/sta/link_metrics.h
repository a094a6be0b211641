// How the link is described to the operating system: the data-rate table, the link speed of a PHY
// configuration word, signal quality in percent and bars, and the index of the PHY in use.
#pragma once

#include <array>

#include "driver/frame/port.h"

// Data rates in 500 kb/s units: entries 0-255 the HT part (0-11 the legacy rates, 16-143 HT MCS 0-31 by
// bandwidth and guard interval), entries 256-575 the VHT part at 256 + the VHT rate-table position.
constexpr ULONG LINK_RATE_TABLE_ENTRIES = 576;
constexpr ULONG LINK_RATE_TABLE_VHT_BASE = 256;
extern const std::array<USHORT, LINK_RATE_TABLE_ENTRIES> LinkRateTable;

// The PHY index MlmeInfoGetCurrentPhyIdx answers when the PHY type in use is not in the supported list.
constexpr ULONG DOT11_PHY_ID_ANY = 0x80000000;

// Link speed in bit/s of a PHY configuration word sent on the port (NDIS 6 build).
ULONGLONG MlmeInfoGetLinkSpeed(PADAPTER pAd, PPORT pPort, ULONG PhyCfg);
// Signal quality 0-100 % of an RSSI in dBm: -50 dBm and stronger 100 %, -100 dBm and weaker 0 %.
ULONG MlmeInfoRssiToPercent(PADAPTER pAd, LONG Rssi);
// Signal bars 0-6 of a quality in percent.
ULONG MlmeInfoPercentToBars(ULONG Percent);
// Index, in the adapter's supported-PHY list, of the PHY type in use on that channel (the SoftAP's, or the
// connection's being made); DOT11_PHY_ID_ANY when the list does not have it.
ULONG MlmeInfoGetCurrentPhyIdx(PADAPTER pAd, UCHAR Channel);
