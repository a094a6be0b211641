// Stand-ins of the OID interface until it is built: the disconnect request zeroes its outputs and
// disconnects nothing; the table's rows whose handlers are not built answer NDIS_STATUS_NOT_SUPPORTED.
#include "driver/oid/oid.h"
#include "driver/oid/oid_table.h"
#include "driver/standin.h"

NDIS_STATUS DisconnectRequest(PADAPTER, PPORT, PULONG pBytesRead, PULONG pBytesNeeded, UCHAR) {
    KX_STANDIN();
    if (pBytesRead != nullptr) *pBytesRead = 0;
    if (pBytesNeeded != nullptr) *pBytesNeeded = 0;
    return NDIS_STATUS_NOT_SUPPORTED;
}

NDIS_STATUS OidHandlerNotBuilt(PADAPTER, PNDIS_OID_REQUEST) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}
