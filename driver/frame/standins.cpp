// Stand-ins of the frame's layers not built yet (the deferred WLAN reset).
#include "driver/frame/ndis_common.h"
#include "driver/standin.h"

NDIS_STATUS Ndis6CommonWLANResetDeferRequest(PADAPTER, WLAN_RESET_ROUTINE) {
    KX_STANDIN();
    return STATUS_UNSUCCESSFUL;
}
