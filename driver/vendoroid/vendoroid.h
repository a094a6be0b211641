// Vendor OID handlers of the maker's utility (rows of the OID table's private range).
#pragma once

#include "driver/frame/adapter.h"
#include "platform/ndis/ndis_oid.h"

// The hardware-register query and set (exactly one 12-byte CR_ACCESS record each); above PASSIVE_LEVEL
// the query is pended to the command thread (NDIS_STATUS_PENDING).
NDIS_STATUS ZevOidQueryHardwareRegister(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS ZevOidSetHardwareRegister(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
// The 460-byte MIB counter snapshot.
NDIS_STATUS ZevOidQueryMib(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
