// The security layer as the command dispatcher calls it: key installation for the access point.
#pragma once

#include "driver/frame/adapter.h"

// Installs (or with bDelete removes) an access-point pairwise or group key on pPort (which must exist).
// pKey holds KeyLength bytes.
NDIS_STATUS ZPMPApAddKey(PADAPTER pAd, PPORT pPort, const UCHAR* pAddress, UCHAR KeyIndex, ULONG AlgorithmId,
                         ULONG KeyLength, const UCHAR* pKey, BOOLEAN bDelete, BOOLEAN bPairwise, BOOLEAN bLast);
