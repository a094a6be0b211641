// The NDIS_OID_REQUEST as the vendor handlers' request view: pennoc's vendor rows and the legacy
// remove-key row of the shared general and legacy table (both builds) go through it.
#include "driver/vendoroid/n6_vendor_row.h"
#include "driver/vendoroid/vendoroid.h"

// Translates an NDIS request into the view the vendor handlers work on, choosing the union member
// by RequestType. Buffer and counters are pointers into the original request, so handlers write
// their results straight into it, and it must outlive the view.
void ZevOidN6RequestView(PNDIS_OID_REQUEST q, PVENDOR_OID_REQUEST v) {
    v->PortNumber = q->PortNumber;
    v->pOsRequest = q;
    v->OsRequestSize = sizeof(NDIS_OID_REQUEST);
    v->pNdisRequest = q;
    switch (q->RequestType) {
        case NdisRequestMethod: {
            auto& m = q->DATA.METHOD_INFORMATION;
            v->Oid = m.Oid;
            v->bQueryRequest = FALSE;
            v->InformationBuffer = m.InformationBuffer;
            // A method request carries two lengths; the set bit in the OID decides whether the
            // buffer counts as input or output.
            v->InformationBufferLength = (m.Oid & ZEV_VENDOR_SET_BIT) != 0 ? m.InputBufferLength : m.OutputBufferLength;
            v->pBytesWritten = &m.BytesWritten;
            v->pBytesRead = &m.BytesRead;
            v->pBytesNeeded = &m.BytesNeeded;
            return;
        }
        case NdisRequestSetInformation: {
            auto& s = q->DATA.SET_INFORMATION;
            v->Oid = s.Oid;
            v->bQueryRequest = FALSE;
            v->InformationBuffer = s.InformationBuffer;
            v->InformationBufferLength = s.InformationBufferLength;
            // Set information has no written count, so both pointers share BytesRead; the query
            // case shares BytesWritten in the same way.
            v->pBytesWritten = &s.BytesRead;
            v->pBytesRead = &s.BytesRead;
            v->pBytesNeeded = &s.BytesNeeded;
            return;
        }
        default: {
            auto& d = q->DATA.QUERY_INFORMATION;
            v->Oid = d.Oid;
            v->bQueryRequest = TRUE;
            v->InformationBuffer = d.InformationBuffer;
            v->InformationBufferLength = d.InformationBufferLength;
            v->pBytesWritten = &d.BytesWritten;
            v->pBytesRead = &d.BytesWritten;
            v->pBytesNeeded = &d.BytesNeeded;
            return;
        }
    }
}
