// Registry parameters: the adapter's registry key is read once during initialisation, after user
// configuration has set every default, through the one table of registry_table.h. The values are stored in
// pAd->RegistryCfg, copied into the adapter (ApplyRegistryParameters) and port 0 (UpdatePortDefaultSetting),
// and a fixed sequence of post-processing steps derives further settings. Runs at PASSIVE_LEVEL on the
// initialize handler's thread; no lock is taken (nothing else runs on the adapter yet).
#pragma once

#include "driver/frame/adapter.h"

// Reads every row; a non-zero result fails initialisation.
NDIS_STATUS NdisInitNICReadRegParameters(PADAPTER pAd);
// Copies the rows marked for the adapter into their working fields.
void ApplyRegistryParameters(PADAPTER pAd);

// The default vendor description and WPS device name, with their stored lengths (the text and its zero).
constexpr char KX_DEFAULT_VENDOR_DESC[] = "IEEE 802.11n Wireless Card.";
constexpr char KX_DEFAULT_WPS_DEV_NAME[] = "Quorin Client";

// The adapter's "SafelyRemoveOff" registry value is present and non-zero (the surprise-removal attribute).
BOOLEAN NdisCommonReadSafelyRemoveOff(PADAPTER pAd);
