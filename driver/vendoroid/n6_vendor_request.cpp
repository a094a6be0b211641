// pennoc's own USB port cycle request.
#include "driver/frame/cmd_thread.h"
#include "driver/vendoroid/n6_vendor_row.h"
#include "driver/vendoroid/vendoroid.h"

NDIS_STATUS ZevOidSetUsbCyclePort(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, ZEV_PASSIVE, [&](PPORT) {
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(ULONG), FALSE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        // The cycle's own status is not the request's: the port comes back or the device is gone.
        if (ZevOidBufferUlong(r, 0) == 1) N6UsbCyclePort(pAd);
        return NDIS_STATUS_SUCCESS;
    });
}
