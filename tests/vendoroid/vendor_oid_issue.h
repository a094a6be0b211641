// A vendor request as the utility issues it through pennoc's OID dispatch: a query or a set as the code's
// set bit says, the whole of Buffer as the information buffer (null when empty), which the request may
// change in place.
#pragma once

#include <vector>

#include "driver/oid/oid_table.h"

namespace kxtest {

struct VendorOidAnswer {
    NDIS_STATUS status;
    ULONG count;  // bytes read (a set) or written (a query)
    ULONG needed;
};

inline VendorOidAnswer IssueVendorOid(PADAPTER pAd, NDIS_OID Oid, std::vector<UCHAR>& Buffer) {
    NDIS_OID_REQUEST q{};
    const bool set = (Oid & ZEV_OID_SET_BIT) != 0;
    q.RequestType = set ? NdisRequestSetInformation : NdisRequestQueryInformation;
    q.DATA.QUERY_INFORMATION.Oid = Oid;
    q.DATA.QUERY_INFORMATION.InformationBuffer = Buffer.empty() ? nullptr : Buffer.data();
    q.DATA.QUERY_INFORMATION.InformationBufferLength = static_cast<ULONG>(Buffer.size());
    const NDIS_STATUS status = ProcessOIDRequest(pAd, &q);
    return {status, set ? q.DATA.SET_INFORMATION.BytesRead : q.DATA.QUERY_INFORMATION.BytesWritten,
            q.DATA.QUERY_INFORMATION.BytesNeeded};
}

}  // namespace kxtest
