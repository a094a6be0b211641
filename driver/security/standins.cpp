// Stand-ins of the security layer until the authenticator is built: nothing is installed.
#include "driver/security/security.h"
#include "driver/standin.h"

NDIS_STATUS ZPMPApAddKey(PADAPTER, PPORT, const UCHAR*, UCHAR, ULONG, ULONG, const UCHAR*, BOOLEAN, BOOLEAN, BOOLEAN) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}
