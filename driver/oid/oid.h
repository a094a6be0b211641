// The OID interface as the command dispatcher calls it.
#pragma once

#include "driver/frame/adapter.h"

// The disconnect worker behind OID_DOT11_DISCONNECT_REQUEST: zeroes the two outputs, disconnects the port.
NDIS_STATUS DisconnectRequest(PADAPTER pAd, PPORT pPort, PULONG pBytesRead, PULONG pBytesNeeded, UCHAR Flag);
// The OID dispatch: serves one request from the OID table; NDIS_STATUS_PENDING when it completes later
// through N6CompletePendingOid.
NDIS_STATUS ProcessOIDRequest(PADAPTER pAd, struct NDIS_OID_REQUEST* pRequest);
// Printable name of a PHY mode, for traces.
const char* GetPhyModeName(ULONG PhyMode);
