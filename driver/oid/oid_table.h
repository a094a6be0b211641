// The OID table and its dispatch (pennoc). Every OID request that reaches the driver is served by one
// constant table of rows, cut into three ranges, each searched by its own function; a row holds a query
// handler and a set handler for one OID code, either of which may be empty.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/oid/oid.h"
#include "platform/ndis/dot11_records.h"
#include "platform/ndis/ndis_oid.h"

// A handler of the table: the adapter and the operating system's request in, the request's status out.
// Handlers never look at the table row.
using OID_HANDLER = NDIS_STATUS (*)(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);

// One row of the OID table.
struct OID_LIST_ENTRY {
    NDIS_OID OID;
    CHAR Name[4];  // empty in every row; the dispatch traces print it as the row's name
    OID_HANDLER QueryHandler;
    OID_HANDLER SetHandler;
};
static_assert(sizeof(OID_LIST_ENTRY) == 8 + 2 * sizeof(void*));

// The three ranges: 389 rows, every OID code in exactly one row, no terminating row.
constexpr ULONG ZEV_SUPPORT_N6_OID_COUNT = 90;        // native 802.11, PnP power, link parameters, port state
constexpr ULONG ZEV_SUPPORT_N5_OID_COUNT = 68;        // general, 802.3 and legacy 802.11
constexpr ULONG ZEV_SUPPORT_PRIVATE_OID_COUNT = 231;  // the maker's utility
constexpr ULONG OID_LIST_ROW_COUNT =
    ZEV_SUPPORT_N6_OID_COUNT + ZEV_SUPPORT_N5_OID_COUNT + ZEV_SUPPORT_PRIVATE_OID_COUNT;
static_assert(OID_LIST_ROW_COUNT == 389);
extern const OID_LIST_ENTRY ZEV_SUPPORT_N6_OID_LIST[ZEV_SUPPORT_N6_OID_COUNT];
extern const OID_LIST_ENTRY ZEV_SUPPORT_N5_OID_LIST[ZEV_SUPPORT_N5_OID_COUNT];
extern const OID_LIST_ENTRY ZEV_SUPPORT_PRIVATE_OID_LIST[ZEV_SUPPORT_PRIVATE_OID_COUNT];

// In a private code, the bit that selects the set column (clear: the query column).
constexpr NDIS_OID ZEV_OID_SET_BIT = 0x00800000;

// ProcessOIDRequest (oid.h), the one entry of pennoc, called by the miniport OID handler after its own
// gates: range 1, then range 2 when range 1 answers NDIS_STATUS_NOT_RECOGNIZED, then range 3 likewise. It
// returns the handler's status unchanged (NDIS_STATUS_PENDING included), or NDIS_STATUS_NOT_RECOGNIZED when
// no range serves the request. Runs in the caller's context and takes no lock.

// The searches of ranges 1 and 2: request types 0 and 2 select the query column, 1 and 12 the set column;
// any other type, an unknown code or an empty selected column answer NDIS_STATUS_NOT_RECOGNIZED.
NDIS_STATUS ProcessNdis6OIDRequest(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS ProcessNdis5OIDRequest(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
// The search of range 1 or 2 over Count rows of pList (oid_table_n5.cpp, both builds).
NDIS_STATUS OidSearchByRequestType(const OID_LIST_ENTRY* pList, ULONG Count, const char* ListName, PADAPTER pAd,
                                   PNDIS_OID_REQUEST pNdisRequest, const char* Caller);
// The search of range 3: the code's ZEV_OID_SET_BIT alone selects the column, whatever the request type.
NDIS_STATUS ProcessZEVOIDRequest(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);

// ---- Scan and network-list requests (oid_scan.cpp, oid_bss_list.cpp) ---------------------------------
// Status codes these requests answer beside the common ones.
constexpr NDIS_STATUS NDIS_STATUS_DOT11_MEDIA_IN_USE = static_cast<NDIS_STATUS>(0xC0232001);
constexpr NDIS_STATUS NDIS_STATUS_DOT11_POWER_STATE_INVALID = static_cast<NDIS_STATUS>(0xC0232002);
// One DOT11_SSID entry of a scan request's SSID array (DOT11_SCAN_REQUEST_V2, dot11_records.h).
constexpr ULONG DOT11_SSID_ENTRY_LEN = sizeof(DOT11_SSID);
// The DOT11_BYTE_ARRAY header of the network list and the fixed part of one DOT11_BSS_ENTRY.
constexpr ULONG DOT11_BSS_LIST_HEADER_LEN = 12;
constexpr ULONG DOT11_BSS_ENTRY_FIXED_LEN = sizeof(DOT11_BSS_ENTRY);

// OID_DOT11_SCAN_REQUEST (set): refused, answered at once without scanning, or passed to MpScanRequest.
// Every accepted request is confirmed once, by the scan's end or by its 10 s watchdog.
NDIS_STATUS N6SetOidDot11ScanRequest(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
// Checks a DOT11_SCAN_REQUEST_V2 of BufferLength bytes, applies the repeated-scan throttles and queues the
// scan on the port's connection-control machine.
NDIS_STATUS MpScanRequest(PADAPTER pAd, PPORT pPort, PVOID pBuffer, ULONG BufferLength, PULONG pBytesRead,
                          PULONG pBytesNeeded);
// OID_DOT11_ENUM_BSS_LIST (method): the networks seen, as a DOT11_BYTE_ARRAY of DOT11_BSS_ENTRY records.
NDIS_STATUS N6SetOidDot11EnumBssList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
// OID_DOT11_FLUSH_BSS_LIST (set): forgets the networks seen, all but the one the station is joined to.
NDIS_STATUS N6SetOidDot11FlushBssList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
// Centre frequency in MHz of a channel number (IEEE 802.11 numbering; 0 for a number no band uses).
ULONG N6ChannelToFrequency(UCHAR Channel);

// ---- Reset and disconnect requests (oid_reset.cpp) ------------------------------------------------------
// OID_DOT11_RESET_REQUEST (method): the station or access-point reset of the request's port.
NDIS_STATUS N6SetOidDot11ResetRequest(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
// OID_DOT11_DISCONNECT_REQUEST (set): DisconnectRequest on a station port.
NDIS_STATUS N6SetOidDot11DisconnectRequest(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
