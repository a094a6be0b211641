// Station-connection operations that the command dispatcher runs.
#pragma once

#include "driver/frame/adapter.h"

// Applies the port's default WEP key index.
void MlmeInfoStaOidSetWEPDefaultKeyID(PPORT pPort);
// Network-monitor mode on, and off back to station.
NDIS_STATUS MlmeInfoEnablePromiscuousMode(PADAPTER pAd);
NDIS_STATUS MlmeInfoDisablePromiscuousMode(PADAPTER pAd);
// Installs (or with bDelete removes) a key for a station, ad hoc, group-owner or Wi-Fi Direct client port.
// pKey holds KeyLength bytes.
NDIS_STATUS MlmeInfoAddKey(PADAPTER pAd, PPORT pPort, const UCHAR* pAddress, UCHAR KeyIndex, ULONG AlgorithmId,
                           ULONG KeyLength, const UCHAR* pKey, BOOLEAN bDelete, BOOLEAN bPairwise, BOOLEAN bLast);
// Applies an OID_DOT11_POWER_MGMT_REQUEST power mode.
void MlmeInfoPnpSetPowerMgmtMode(PADAPTER pAd, ULONG Mode);
