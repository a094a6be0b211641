// The dispatch of OID requests over the OID table: three linear searches with constant bounds, run in the
// caller's context, taking no lock and touching nothing besides the constant table.
#include "driver/oid/oid_table.h"
#include "driver/vendoroid/vendor_request.h"
#include "platform/trace/trace.h"

namespace {

// The OID code lies at the same place in every kind of request.
NDIS_OID RequestOid(const NDIS_OID_REQUEST* pNdisRequest) { return pNdisRequest->DATA.QUERY_INFORMATION.Oid; }

// The search of range 1 or 2: the request type picks the column.
NDIS_STATUS SearchByRequestType(const OID_LIST_ENTRY* pList, ULONG Count, const char* ListName, PADAPTER pAd,
                                PNDIS_OID_REQUEST pNdisRequest, const char* Caller) {
    const NDIS_OID oid = RequestOid(pNdisRequest);
    for (ULONG i = 0; i < Count; i++) {
        if (pList[i].OID != oid) continue;
        switch (pNdisRequest->RequestType) {
            case NdisRequestQueryInformation:
            case NdisRequestQueryStatistics:
                if (pList[i].QueryHandler == nullptr) {
                    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_OID,
                             "%s   ERROR Query Function is Error, NdisRequest->Oid = %x  %s[%u].OID = %x\n", Caller,
                             oid, ListName, i, pList[i].OID);
                    return NDIS_STATUS_NOT_RECOGNIZED;
                }
                return pList[i].QueryHandler(pAd, pNdisRequest);
            case NdisRequestSetInformation:
            case NdisRequestMethod:
                if (pList[i].SetHandler == nullptr) {
                    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_OID,
                             "%s   ERROR set Function is Error, NdisRequest->Oid = %x  %s[%u].OID = %x\n", Caller, oid,
                             ListName, i, pList[i].OID);
                    return NDIS_STATUS_NOT_RECOGNIZED;
                }
                return pList[i].SetHandler(pAd, pNdisRequest);
            default:
                // Another request type does not stop the walk; the code being unique, it ends unmatched.
                break;
        }
    }
    return NDIS_STATUS_NOT_RECOGNIZED;
}

}  // namespace

NDIS_STATUS ProcessNdis6OIDRequest(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return SearchByRequestType(ZEV_SUPPORT_N6_OID_LIST, ZEV_SUPPORT_N6_OID_COUNT, "ZEV_SUPPORT_N6_OID_LIST", pAd,
                               pNdisRequest, __func__);
}

NDIS_STATUS ProcessNdis5OIDRequest(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return SearchByRequestType(ZEV_SUPPORT_N5_OID_LIST, ZEV_SUPPORT_N5_OID_COUNT, "ZEV_SUPPORT_N5_OID_LIST", pAd,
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
