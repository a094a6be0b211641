// The adapter's operation mode (op_mode.cpp); monitor mode, the power-management requests and the ad hoc
// peer ageing are declared in sta_services.h.
#pragma once

#include "driver/frame/adapter.h"

// Moves port 0 to the operation that pAd->OpMode names (0 station, 1 SoftAP on the station port, 2 AP
// client): 0, or NDIS_STATUS_FAILURE when the adapter has two or more ports.
NDIS_STATUS MlmeInfoOPModeSwitching(PADAPTER pAd);

// The DOT11 power-saving levels of OID_DOT11_POWER_MGMT_REQUEST.
constexpr ULONG DOT11_POWER_SAVING_NO_POWER_SAVING = 0;
constexpr ULONG DOT11_POWER_SAVING_FAST_PSP = 8;
constexpr ULONG DOT11_POWER_SAVING_MAX_PSP = 16;
// OpMode 3: station and Wi-Fi Direct at once.
constexpr ULONG OPMODE_STA_P2P_CONCURRENT = 3;
constexpr ULONG OPMODE_APCLIENT = 2;
// Ad hoc peers heard longer ago than this (100 ns units) are probed, and then dropped.
constexpr ULONGLONG ADHOC_PEER_PROBE_AGE = 60000000ULL;
constexpr ULONGLONG ADHOC_PEER_DROP_AGE = 100000000ULL;
