// Stand-ins of the vendor requests until they are built: NDIS_STATUS_NOT_SUPPORTED, nothing changed.
#include "driver/standin.h"
#include "driver/vendoroid/vendoroid.h"

NDIS_STATUS ZevOidNotBuilt(PADAPTER, PVENDOR_OID_REQUEST) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}
