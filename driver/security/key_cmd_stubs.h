// Access-point key installation as the command dispatcher runs it.
#pragma once

#include "driver/frame/adapter.h"

// Installs (or with bDelete removes) an access-point pairwise or group key on pPort (which must exist).
// pKey holds KeyLength bytes.
NDIS_STATUS ZPMPApAddKey(PADAPTER pAd, PPORT pPort, const UCHAR* pAddress, UCHAR KeyIndex, ULONG AlgorithmId,
                         ULONG KeyLength, const UCHAR* pKey, BOOLEAN bDelete, BOOLEAN bPairwise, BOOLEAN bLast);
