// ostrel's status indications (n5_indicate.cpp): the media state of an Ethernet-like interface.
#pragma once

#include "driver/datapath/indicate.h"

// Status 0: connected (NDIS_STATUS_MEDIA_CONNECT), anything else disconnected (NDIS_STATUS_MEDIA_DISCONNECT);
// IndicateMediaState is written before the indication. Always NDIS_STATUS_SUCCESS.
NDIS_STATUS N5PlatformIndicateConnectionStatus(PADAPTER pAd, ULONG Status);
// The services table's indication bodies: connection completion, a successful roaming completion and
// disassociation only.
extern const PLATFORM_INDICATE_OPS N5IndicateOps;
