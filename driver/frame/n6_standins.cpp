// Stand-ins of the frame's NDIS 6 edge not built yet: shutdown work, pending-OID completion (no OID request
// is ever pending yet, so none is completed).
#include "driver/frame/n6_driver.h"
#include "driver/standin.h"

void N6ShutdownWork(PADAPTER) { KX_STANDIN(); }

BOOLEAN N6CompletePendingOid(PADAPTER, ULONG, NDIS_STATUS) {
    KX_STANDIN();
    return FALSE;
}
