// Stand-ins of the OID interface until it is built: the table's rows whose handlers are not built answer
// NDIS_STATUS_NOT_SUPPORTED.
#include "driver/oid/oid.h"
#include "driver/oid/oid_table.h"
#include "driver/standin.h"

NDIS_STATUS OidHandlerNotBuilt(PADAPTER, PNDIS_OID_REQUEST) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}
