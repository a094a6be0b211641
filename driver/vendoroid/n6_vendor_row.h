// pennoc's side of the vendor rows: the NDIS_OID_REQUEST seen through the vendor request view, and the
// OID-table handler that serves a vendor row through its view handler (both builds: the shared legacy
// remove-key row is one).
#pragma once

#include "driver/vendoroid/vendor_request.h"

// Fills *pView from the NDIS 6 request: a query's or a set's information data, or a method's buffer with
// its input length for a set code and its output length for a query code. The counts point into the
// request; where the request has one count for both directions, both pointers name it.
void ZevOidN6RequestView(PNDIS_OID_REQUEST pNdisRequest, PVENDOR_OID_REQUEST pView);

template <VENDOR_OID_HANDLER Handler>
NDIS_STATUS ZevOidN6Row(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    VENDOR_OID_REQUEST view;
    ZevOidN6RequestView(pNdisRequest, &view);
    return Handler(pAd, &view);
}
