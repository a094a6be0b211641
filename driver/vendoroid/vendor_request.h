// The maker's utility requests as both builds hand them to their handlers: one view of the request (port,
// code, buffer, length and the three counts), the handler shape, ostrel's 74-row vendor table and the
// dispatcher over a vendor table, and the one template every ZevOid handler follows (port lookup, port-type
// gate, length rules, answer copy). Shared core: nothing here names an NDIS 6 or NDIS 5.1 service.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/frame/port.h"
#include "platform/ndis/ndis_oid.h"

// The request as a vendor handler sees it. The build's request entry fills it from its own record
// (pennoc: the NDIS_OID_REQUEST's query, set or method data; ostrel: its request record) and reads the
// counts back through the three pointers, which always point at writable counts.
struct VENDOR_OID_REQUEST {
    ULONG PortNumber;
    NDIS_OID Oid;
    BOOLEAN bQueryRequest;  // the request came as a query: a code with ZEV_OID_SET_BIT is refused
    PVOID InformationBuffer;
    ULONG InformationBufferLength;
    PULONG pBytesWritten;  // query handlers
    PULONG pBytesRead;     // set handlers
    PULONG pBytesNeeded;
    // The build's own request record, copied whole into the internal command of a pended request
    // (OsRequestSize bytes: 240 in pennoc), and the NDIS_OID_REQUEST form the general and legacy handlers
    // take (null where the build has none; those rows then answer NDIS_STATUS_NOT_RECOGNIZED).
    PVOID pOsRequest;
    ULONG OsRequestSize;
    PNDIS_OID_REQUEST pNdisRequest;
};
using PVENDOR_OID_REQUEST = VENDOR_OID_REQUEST*;

// A vendor handler: the adapter and the request view in, the request's status out.
using VENDOR_OID_HANDLER = NDIS_STATUS (*)(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);

// One row of a vendor table: the code, the empty 4-byte name field, the query and the set handler.
struct VENDOR_OID_ENTRY {
    NDIS_OID OID;
    CHAR Name[4];
    VENDOR_OID_HANDLER QueryHandler;
    VENDOR_OID_HANDLER SetHandler;
};

// In a private code, the bit that selects the set column (clear: the query column).
constexpr NDIS_OID ZEV_VENDOR_SET_BIT = 0x00800000;

// ostrel's vendor table: the last 74 rows of pennoc's 231, in the same order and with the same handlers.
constexpr ULONG ZEV_N5_VENDOR_OID_COUNT = 74;
constexpr ULONG ZEV_N5_VENDOR_OID_FIRST_ROW = 157;  // its first row is pennoc's row 158 (0xFF710501)
extern const VENDOR_OID_ENTRY ZEV_N5_VENDOR_OID_LIST[ZEV_N5_VENDOR_OID_COUNT];

// The dispatcher over a vendor table of Count rows (ProcessZEVOIDRequest of each build calls it): the first
// row with the code; the code's ZEV_VENDOR_SET_BIT picks the column. A set code in a query request is
// refused, as are an unknown code and an empty column: NDIS_STATUS_NOT_RECOGNIZED, nothing changed.
// Otherwise the handler's status, NDIS_STATUS_PENDING included. The caller's context; no lock.
NDIS_STATUS ZevOidDispatch(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest, const VENDOR_OID_ENTRY* pTable, ULONG Count);
// The search both builds' vendor dispatchers run over their own row type (Row: OID, Name, QueryHandler,
// SetHandler): the first row with Oid, its column by the set bit, a set column never for a query request;
// Call(handler) runs the handler found. NDIS_STATUS_NOT_RECOGNIZED when no handler is found.
void ZevOidTraceDispatch(int Step, const CHAR* pName, NDIS_STATUS Status);
template <typename Row, typename Call>
NDIS_STATUS ZevOidSearch(const Row* pTable, ULONG Count, NDIS_OID Oid, BOOLEAN bQueryRequest, Call call) {
    NDIS_STATUS status = NDIS_STATUS_NOT_RECOGNIZED;
    ZevOidTraceDispatch(0, nullptr, status);
    for (ULONG i = 0; i < Count; i++) {
        const Row& row = pTable[i];
        if (row.OID != Oid) continue;
        const bool set = (Oid & ZEV_VENDOR_SET_BIT) != 0;
        ZevOidTraceDispatch(set ? 2 : 1, row.Name, status);
        // A query never runs a set handler: it would take the caller's output buffer as its input.
        const auto handler = set ? (bQueryRequest ? nullptr : row.SetHandler) : row.QueryHandler;
        if (handler != nullptr) status = call(handler);
        break;
    }
    ZevOidTraceDispatch(3, nullptr, status);
    return status;
}
// ostrel's dispatcher: ZevOidDispatch over ZEV_N5_VENDOR_OID_LIST.
NDIS_STATUS ProcessZEVOIDRequestN5(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);

// ---- The handler template -------------------------------------------------------------------------------
// The port of the request: PortList[PortNumber], or null for a number past the list or an empty slot.
PPORT ZevOidRequestPort(PADAPTER pAd, const VENDOR_OID_REQUEST* pRequest);
// The port-type gate: types 1 and 3 and above pass; 0 and 2 only for the two hardware-register codes of
// pennoc (and their ostrel codes) and the scan-suppression query. A refusal is traced under Who.
BOOLEAN ZevOidPortTypeGate(PPORT pPort, NDIS_OID Oid, const char* Who);

// A query's answer: the bytes to copy and their length; Value is the 32-bit answer most handlers give.
struct VENDOR_QUERY_ANSWER {
    const void* pData;
    ULONG Length;
    ULONG Value;
};

// Template flags.
constexpr ULONG ZEV_NO_GATE = 0x1;  // the handler has no port-type gate
// The handler talks to the device (registers, firmware commands, frames) and waits for it: above
// PASSIVE_LEVEL it answers NDIS_STATUS_RESOURCES after the gate and does nothing.
constexpr ULONG ZEV_PASSIVE = 0x2;

// The query template around Body(PPORT, VENDOR_QUERY_ANSWER&) -> NDIS_STATUS: counts zeroed, answer set to
// the 32-bit value, gate, Body, then the tail (too short: BytesNeeded and NDIS_STATUS_BUFFER_TOO_SHORT,
// nothing copied; else the answer copied to the start of the buffer and BytesWritten set).
NDIS_STATUS ZevOidQueryEnter(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest, const char* Who, ULONG Flags, PPORT* ppPort,
                             VENDOR_QUERY_ANSWER* pAnswer);
NDIS_STATUS ZevOidQueryTail(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest, const char* Who, NDIS_STATUS Status,
                            const VENDOR_QUERY_ANSWER* pAnswer);
template <typename Body>
NDIS_STATUS ZevOidQuery(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest, const char* Who, ULONG Flags, Body body) {
    PPORT pPort = nullptr;
    VENDOR_QUERY_ANSWER answer{};
    NDIS_STATUS status = ZevOidQueryEnter(pAd, pRequest, Who, Flags, &pPort, &answer);
    if (status != NDIS_STATUS_SUCCESS) return status;
    status = body(pPort, answer);
    return ZevOidQueryTail(pAd, pRequest, Who, status, &answer);
}

// The set template around Body(PPORT) -> NDIS_STATUS: counts zeroed; a null buffer with a non-zero length
// answers NDIS_STATUS_INVALID_DATA before the gate; gate; Body; on success BytesRead is the whole length.
NDIS_STATUS ZevOidSetEnter(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest, const char* Who, ULONG Flags, PPORT* ppPort);
NDIS_STATUS ZevOidSetExit(PVENDOR_OID_REQUEST pRequest, const char* Who, NDIS_STATUS Status);
template <typename Body>
NDIS_STATUS ZevOidSet(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest, const char* Who, ULONG Flags, Body body) {
    PPORT pPort = nullptr;
    const NDIS_STATUS status = ZevOidSetEnter(pAd, pRequest, Who, Flags, &pPort);
    if (status != NDIS_STATUS_SUCCESS) return status;
    return ZevOidSetExit(pRequest, Who, body(pPort));
}

// Little-endian reads of a request buffer at Offset; the caller has checked the length.
ULONG ZevOidBufferUlong(const VENDOR_OID_REQUEST* pRequest, ULONG Offset);
UCHAR ZevOidBufferByte(const VENDOR_OID_REQUEST* pRequest, ULONG Offset);
// A required length: a wrong one answers NDIS_STATUS_INVALID_LENGTH, with BytesNeeded = Needed when
// bSetNeeded. bExact: the length must equal Needed; else at least Needed.
NDIS_STATUS ZevOidCheckLength(PVENDOR_OID_REQUEST pRequest, ULONG Needed, BOOLEAN bExact, BOOLEAN bSetNeeded);

// A row served by a handler of the general and legacy request set, which takes the NDIS_OID_REQUEST form.
template <NDIS_STATUS (*Handler)(PADAPTER, PNDIS_OID_REQUEST)>
NDIS_STATUS ZevOidLegacyRow(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest) {
    if (pRequest->pNdisRequest == nullptr) return NDIS_STATUS_NOT_RECOGNIZED;
    return Handler(pAd, pRequest->pNdisRequest);
}
