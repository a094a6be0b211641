// The dispatch of OID requests over the OID table: three linear searches with constant bounds, run in the
// caller's context, taking no lock and touching nothing besides the constant table.
#include "driver/oid/oid_table.h"
#include "driver/vendoroid/vendor_request.h"

namespace {

// The OID code lies at the same place in every kind of request.
NDIS_OID RequestOid(const NDIS_OID_REQUEST* pNdisRequest) { return pNdisRequest->DATA.QUERY_INFORMATION.Oid; }

}  // namespace

NDIS_STATUS ProcessNdis6OIDRequest(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return OidSearchByRequestType(ZEV_SUPPORT_N6_OID_LIST, ZEV_SUPPORT_N6_OID_COUNT, "ZEV_SUPPORT_N6_OID_LIST", pAd,
                                  pNdisRequest, __func__);
}

NDIS_STATUS ProcessZEVOIDRequest(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    // The code alone picks the column, but a query request never reaches a set handler.
    const bool query = pNdisRequest->RequestType == NdisRequestQueryInformation ||
                       pNdisRequest->RequestType == NdisRequestQueryStatistics;
    return ZevOidSearch(ZEV_SUPPORT_PRIVATE_OID_LIST, ZEV_SUPPORT_PRIVATE_OID_COUNT, RequestOid(pNdisRequest),
                        query ? TRUE : FALSE, [&](OID_HANDLER handler) { return handler(pAd, pNdisRequest); });
}

NDIS_STATUS ProcessOIDRequest(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    NDIS_STATUS status = ProcessNdis6OIDRequest(pAd, pNdisRequest);
    if (status == NDIS_STATUS_NOT_RECOGNIZED) status = ProcessNdis5OIDRequest(pAd, pNdisRequest);
    if (status == NDIS_STATUS_NOT_RECOGNIZED) status = ProcessZEVOIDRequest(pAd, pNdisRequest);
    return status;
}
