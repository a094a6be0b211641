// Stand-ins of the OID interface until it is built: the disconnect request zeroes its outputs and
// disconnects nothing; the dispatch serves no OID.
#include "driver/oid/oid.h"
#include "driver/standin.h"

NDIS_STATUS DisconnectRequest(PADAPTER, PPORT, PULONG pBytesRead, PULONG pBytesNeeded, UCHAR) {
    KX_STANDIN();
    if (pBytesRead != nullptr) *pBytesRead = 0;
    if (pBytesNeeded != nullptr) *pBytesNeeded = 0;
    return NDIS_STATUS_NOT_SUPPORTED;
}

NDIS_STATUS ProcessOIDRequest(PADAPTER, struct NDIS_OID_REQUEST*) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}
