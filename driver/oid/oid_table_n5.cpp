// Range 2 of the OID table: the general, 802.3 and legacy 802.11 OIDs, and its search. Shared by both
// builds: pennoc reaches it after the native rows, ostrel's request entry first. Constant data, never
// written at run time.
#include "driver/oid/oid_query_general.h"
#include "driver/oid/oid_set_legacy.h"
#include "driver/oid/oid_table.h"
#include "driver/vendoroid/n6_vendor_row.h"
#include "driver/vendoroid/vendoroid.h"
#include "platform/trace/trace.h"

// The row's name (the OID's own name) is for the reader only: the row's name field stays empty.
#define OID_ROW(Code, Name, Query, Set) \
    { Code, {}, Query, Set }
// A vendor row served by its handler through the NDIS_OID_REQUEST's vendor view.
#define ZEV_ROW(Handler) ZevOidN6Row<Handler>

// Range 2: general, 802.3 and legacy 802.11 OIDs.
const OID_LIST_ENTRY ZEV_SUPPORT_N5_OID_LIST[ZEV_SUPPORT_N5_OID_COUNT] = {
    OID_ROW(0x00010101, OID_GEN_SUPPORTED_LIST, N5QueryOidGenSupportedList, nullptr),
    OID_ROW(0x00010102, OID_GEN_HARDWARE_STATUS, N5QueryOidGenHardwareStatus, nullptr),
    OID_ROW(0x00010103, OID_GEN_MEDIA_SUPPORTED, N5QueryOidGenMediaSupported, nullptr),
    OID_ROW(0x00010104, OID_GEN_MEDIA_IN_USE, N5QueryOidGenMediaInUse, nullptr),
    OID_ROW(0x00010202, OID_GEN_PHYSICAL_MEDIUM, N5QueryOidGenPhysicalMedium, N5SetOidGenPhysicalMedium),
    OID_ROW(0x00010105, OID_GEN_MAXIMUM_LOOKAHEAD, N5QueryOidGenMaximumLookahead, N5SetOidGenMaximumLookahead),
    OID_ROW(0x00010106, OID_GEN_MAXIMUM_FRAME_SIZE, N5QueryOidGenMaximumFrameSize, nullptr),
    OID_ROW(0x00010107, OID_GEN_LINK_SPEED, N5QueryOidGenLinkSpeed, nullptr),
    OID_ROW(0x00010108, OID_GEN_TRANSMIT_BUFFER_SPACE, N5QueryOidGenTransmitBufferSpace, nullptr),
    OID_ROW(0x00010109, OID_GEN_RECEIVE_BUFFER_SPACE, N5QueryOidGenReceiveBufferSpace, nullptr),
    OID_ROW(0x0001010A, OID_GEN_TRANSMIT_BLOCK_SIZE, N5QueryOidGenTransmitBlockSize, nullptr),
    OID_ROW(0x0001010B, OID_GEN_RECEIVE_BLOCK_SIZE, N5QueryOidGenReceiveBlockSize, nullptr),
    OID_ROW(0x0001010C, OID_GEN_VENDOR_ID, N5QueryOidGenVendorId, nullptr),
    OID_ROW(0x0001010D, OID_GEN_VENDOR_DESCRIPTION, N5QueryOidGenVendorDescription, nullptr),
    OID_ROW(0x00010116, OID_GEN_VENDOR_DRIVER_VERSION, N5QueryOidGenVendorDriverVersion, nullptr),
    OID_ROW(0x0001010E, OID_GEN_CURRENT_PACKET_FILTER, N5QueryOidGenCurrentPacketFilter,
            N5SetOidGenCurrentPacketFilter),
    OID_ROW(0x0001010F, OID_GEN_CURRENT_LOOKAHEAD, N5QueryOidGenCurrentLookahead, N5SetOidGenCurrentLookahead),
    OID_ROW(0x00010110, OID_GEN_DRIVER_VERSION, N5QueryOidGenDriverVersion, nullptr),
    OID_ROW(0x00010111, OID_GEN_MAXIMUM_TOTAL_SIZE, N5QueryOidGenMaximumTotalSize, nullptr),
    OID_ROW(0x00010113, OID_GEN_MAC_OPTIONS, N5QueryOidGenMacOptions, nullptr),
    OID_ROW(0x00010114, OID_GEN_MEDIA_CONNECT_STATUS, N5QueryOidGenMediaConnectStatus, nullptr),
    OID_ROW(0x00020101, OID_GEN_XMIT_OK, N5QueryOidGenXmitOk, nullptr),
    OID_ROW(0x00020102, OID_GEN_RCV_OK, N5QueryOidGenRcvOk, nullptr),
    OID_ROW(0x00020103, OID_GEN_XMIT_ERROR, N5QueryOidGenXmitError, nullptr),
    OID_ROW(0x00020104, OID_GEN_RCV_ERROR, N5QueryOidGenRcvError, nullptr),
    OID_ROW(0x00020105, OID_GEN_RCV_NO_BUFFER, N5QueryOidGenRcvNoBuffer, nullptr),
    OID_ROW(0x0002020D, OID_GEN_RCV_CRC_ERROR, N5QueryOidGenRcvCrcError, nullptr),
    OID_ROW(0x0002020E, OID_GEN_TRANSMIT_QUEUE_LENGTH, N5QueryOidGenTransmitQueueLength, nullptr),
    OID_ROW(0x01010101, OID_802_3_PERMANENT_ADDRESS, N5QueryOid8023PermanentAddress, nullptr),
    OID_ROW(0x01010102, OID_802_3_CURRENT_ADDRESS, N5QueryOid8023CurrentAddress, nullptr),
    OID_ROW(0x01010103, OID_802_3_MULTICAST_LIST, N5QueryOid8023MulticastList, N5SetOid8023MulticastList),
    OID_ROW(0x01010104, OID_802_3_MAXIMUM_LIST_SIZE, N5QueryOid8023MaximumListSize, nullptr),
    OID_ROW(0x00010115, OID_GEN_MAXIMUM_SEND_PACKETS, N5QueryOidGeneralOID, nullptr),
    OID_ROW(0x00010117, OID_GEN_SUPPORTED_GUIDS, N5QueryOidGeneralOID, nullptr),
    OID_ROW(0x01020101, OID_802_3_RCV_ERROR_ALIGNMENT, N5QueryOidGeneralOID, nullptr),
    OID_ROW(0x01020102, OID_802_3_XMIT_ONE_COLLISION, N5QueryOidGeneralOID, nullptr),
    OID_ROW(0x01020103, OID_802_3_XMIT_MORE_COLLISIONS, N5QueryOidGeneralOID, nullptr),
    OID_ROW(0x0D01020B, OID_802_11_NUMBER_OF_ANTENNAS, N5QueryOidGeneralOID, nullptr),
    OID_ROW(0x0D01020C, OID_802_11_RX_ANTENNA_SELECTED, N5QueryOidGeneralOID, nullptr),
    OID_ROW(0x0D01020D, OID_802_11_TX_ANTENNA_SELECTED, N5QueryOidGeneralOID, nullptr),
    OID_ROW(0x0D010211, OID_802_11_CONFIGURATION, N5OidQuery80211Configuration, nullptr),
    OID_ROW(0x0D020212, OID_802_11_STATISTICS, N5QueryOidGeneralOID, nullptr),
    OID_ROW(0x0D010120, OID_802_11_TEST, N5QueryOidGeneralOID, nullptr),
    OID_ROW(0x0D010101, OID_802_11_BSSID, N5QueryOid80211BSSID, N5SetOid80211BSSID),
    OID_ROW(0x0D010102, OID_802_11_SSID, N5QueryOidGeneralOID, N5SetOid80211SSID),
    OID_ROW(0x0D010108, OID_802_11_INFRASTRUCTURE_MODE, N5QueryOidGeneralOID, N5SetOid80211InfrastructureMode),
    OID_ROW(0x0D010115, OID_802_11_DISASSOCIATE, nullptr, N5SetOid80211Disassociate),
    OID_ROW(0x0D01011F, OID_802_11_ASSOCIATION_INFORMATION, N5QueryOidGeneralOID, nullptr),
    OID_ROW(0x0D010216, OID_802_11_POWER_MODE, N5QueryOidGeneralOID, N5Set80211PowerMode),
    OID_ROW(0x0D010206, OID_802_11_RSSI, N5QueryOidGeneralOID, nullptr),
    OID_ROW(0x0D010207, OID_802_11_RSSI_TRIGGER, N5QueryOidGeneralOID, nullptr),
    OID_ROW(0x0D01020E, OID_802_11_SUPPORTED_RATES, N5QueryOidGeneralOID, nullptr),
    OID_ROW(0x0D010210, OID_802_11_DESIRED_RATES, nullptr, nullptr),
    OID_ROW(0x0D010209, OID_802_11_FRAGMENTATION_THRESHOLD, N5QueryOidGeneralOID, N5SetOid80211FragmentationThreshold),
    OID_ROW(0x0D010217, OID_802_11_BSSID_LIST, N5QueryOid80211BssidList, nullptr),
    OID_ROW(0x0D01011A, OID_802_11_BSSID_LIST_SCAN, nullptr, N5SetOid80211BssidListScan),
    OID_ROW(0x0D01011B, OID_802_11_WEP_STATUS, N5QueryOidGeneralOID, N5SetOid80211WepStatus),
    OID_ROW(0x0D010118, OID_802_11_AUTHENTICATION_MODE, N5QueryOidGeneralOID, N5SetOid80211AuthenticationMode),
    OID_ROW(0x0D010119, OID_802_11_PRIVACY_FILTER, N5QueryOidGeneralOID, N5SetOidGeneralOid),
    OID_ROW(0x0D01011C, OID_802_11_RELOAD_DEFAULTS, nullptr, N5SetOidGeneralOid),
    OID_ROW(0x0D010204, OID_802_11_NETWORK_TYPE_IN_USE, N5QueryOidGeneralOID, nullptr),
    OID_ROW(0x0D010203, OID_802_11_NETWORK_TYPES_SUPPORTED, N5QueryOidGeneralOID, nullptr),
    OID_ROW(0x0D010205, OID_802_11_TX_POWER_LEVEL, N5QueryOidGeneralOID, N5SetOidGeneralOid),
    OID_ROW(0x0D01011E, OID_802_11_REMOVE_KEY, nullptr, ZEV_ROW(ZevOidSetRemoveKey)),
    OID_ROW(0x0D01011D, OID_802_11_ADD_KEY, nullptr, N5Oid80211AddKey),
    OID_ROW(0x0D010122, OID_802_11_CAPABILITY, N5QueryOidGeneralOID, nullptr),
    OID_ROW(0x0D010113, OID_802_11_ADD_WEP, nullptr, N5SetAddWep),
    OID_ROW(0x0D010123, OID_802_11_PMKID, nullptr, N5SetOidGeneralOid),
};

// Walks the rows in order and hands the request to the first one whose code matches, so the cost
// grows with the row's position: in range 2, 0x00010107 is reached at i = 7, after eight compares.
// pList and Count must belong together, since the tables have no terminating row that could stop
// the walk. ListName and Caller serve nothing but the text of the error traces.
NDIS_STATUS OidSearchByRequestType(const OID_LIST_ENTRY* pList, ULONG Count, const char* ListName, PADAPTER pAd,
                                   PNDIS_OID_REQUEST pNdisRequest, const char* Caller) {
    // The OID code lies at the same place in every kind of request.
    const NDIS_OID oid = pNdisRequest->DATA.QUERY_INFORMATION.Oid;
    // The walk cannot stop early or halve the range, because the rows are not sorted by code:
    // 0x00010202 stands between 0x00010104 and 0x00010105. A new row may therefore go anywhere,
    // but the range's count constant must grow with it. A count above the number of rows written
    // would leave zero-filled rows at the end, with code 0 and two empty handlers.
    for (ULONG i = 0; i < Count; i++) {
        // The whole 32-bit code is compared with no bit masked out. ZEV_OID_SET_BIT has no special
        // meaning in this search; the column comes from the request type alone.
        if (pList[i].OID != oid) continue;
        // The type is looked at only after a code has matched. An unknown code therefore ends
        // without any trace, while a known code with an empty column is reported as an error
        // before the same status goes back.
        switch (pNdisRequest->RequestType) {
            case NdisRequestQueryInformation:
            case NdisRequestQueryStatistics:
                // A query of a row that can only be set stops here: 0x0D010115
                // (OID_802_11_DISASSOCIATE) has an empty query column, so its row is found but
                // nothing is called. Without the test the call below would go through a null
                // pointer.
                if (pList[i].QueryHandler == nullptr) {
                    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_OID,
                             "%s   ERROR Query Function is Error, NdisRequest->Oid = %x  %s[%u].OID = %x\n", Caller,
                             oid, ListName, i, pList[i].OID);
                    // This is the same answer as for a code without a row, so the dispatch goes on
                    // to its next range. As each code has one row in the whole table, that search
                    // does not find it either.
                    return NDIS_STATUS_NOT_RECOGNIZED;
                }
                // The handler's status goes back untouched, and nothing here reads pNdisRequest
                // after the call. Keep it so: when a handler answers NDIS_STATUS_PENDING, NDIS
                // allows the request to be completed, and its memory reused, before the handler
                // has even returned.
                return pList[i].QueryHandler(pAd, pNdisRequest);
            case NdisRequestSetInformation:
            // A row has no third column, so a method request is served by the set handler. A
            // handler that must accept both types has to mind that the set and method views of the
            // request's DATA union keep BytesRead and BytesNeeded at different places.
            case NdisRequestMethod:
                // Read-only codes such as 0x00010101 end here when set. The row of 0x0D010210 has
                // both columns empty, so neither a query nor a set of it reaches a handler.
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
    // Reached when no row holds the code, or when its row was found but the request type selects
    // no column. No trace is written, since a code that belongs to another range is an ordinary
    // case.
    return NDIS_STATUS_NOT_RECOGNIZED;
}

// Binds the shared search to the rows of range 2. Passing __func__ from here puts this function's
// name in the error traces instead of the search's own, which tells the reader which range was
// being searched.
NDIS_STATUS ProcessNdis5OIDRequest(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return OidSearchByRequestType(ZEV_SUPPORT_N5_OID_LIST, ZEV_SUPPORT_N5_OID_COUNT, "ZEV_SUPPORT_N5_OID_LIST", pAd,
                                  pNdisRequest, __func__);
}
