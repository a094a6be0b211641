// The NDIS 6 OID request record as the miniport receives it (OidRequestHandler) and completes it.
#pragma once

#include "platform/ndis/ndis.h"

enum NDIS_REQUEST_TYPE : ULONG {
    NdisRequestQueryInformation = 0,
    NdisRequestSetInformation = 1,
    NdisRequestQueryStatistics = 2,
    NdisRequestMethod = 12,
};

// Counted in pointers, not bytes: 16 of them take 128 bytes in a 64-bit build.
constexpr ULONG NDIS_OID_REQUEST_NDIS_RESERVED_SIZE = 16;

struct NDIS_OID_REQUEST {
    NDIS_OBJECT_HEADER Header;
    NDIS_REQUEST_TYPE RequestType;
    NDIS_PORT_NUMBER PortNumber;
    UINT Timeout;
    PVOID RequestId;
    NDIS_HANDLE RequestHandle;
    // RequestType tells which member is in use. All three begin with Oid and InformationBuffer, so
    // those two can be read through any of them, but the counts after the buffer length differ in
    // meaning: BytesWritten of a query lies where BytesRead of a set does.
    union {
        struct {
            NDIS_OID Oid;
            PVOID InformationBuffer;
            UINT InformationBufferLength;
            UINT BytesWritten;
            UINT BytesNeeded;
        } QUERY_INFORMATION;
        struct {
            NDIS_OID Oid;
            PVOID InformationBuffer;
            UINT InformationBufferLength;
            UINT BytesRead;
            UINT BytesNeeded;
        } SET_INFORMATION;
        // Input and output share the one InformationBuffer, each with its own length.
        struct {
            NDIS_OID Oid;
            PVOID InformationBuffer;
            ULONG InputBufferLength;
            ULONG OutputBufferLength;
            ULONG MethodId;
            UINT BytesWritten;
            UINT BytesRead;
            UINT BytesNeeded;
        } METHOD_INFORMATION;
    } DATA;
    UCHAR NdisReserved[NDIS_OID_REQUEST_NDIS_RESERVED_SIZE * sizeof(PVOID)];
    UCHAR MiniportReserved[2 * sizeof(PVOID)];
    UCHAR SourceReserved[2 * sizeof(PVOID)];
    UCHAR SupportedRevision;
    UCHAR Reserved1;
    USHORT Reserved2;
};
using PNDIS_OID_REQUEST = NDIS_OID_REQUEST*;
// Pins the 64-bit layout: 32 bytes up to the union, 40 for its largest member (the method one),
// 128 + 16 + 16 reserved and 4 at the end make 236, padded to 240 for pointer alignment.
static_assert(sizeof(void*) != 8 || sizeof(NDIS_OID_REQUEST) == 240);

// Completes a request the miniport's OidRequestHandler answered with NDIS_STATUS_PENDING.
KX_API void NdisMOidRequestComplete(NDIS_HANDLE MiniportAdapterHandle, PNDIS_OID_REQUEST OidRequest,
                                    NDIS_STATUS Status);

constexpr UCHAR NDIS_OBJECT_TYPE_OID_REQUEST = 0x96;
constexpr UCHAR NDIS_OID_REQUEST_REVISION_1 = 1;
