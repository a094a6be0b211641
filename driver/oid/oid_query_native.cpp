// The native Wi-Fi query template (see oid_query.h) and the station and MAC attribute queries.
#include "driver/byte_order.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_memory.h"
#include "driver/oid/oid_query.h"
#include "platform/trace/trace.h"

namespace {

// Answers read requests for native Wi-Fi and power OIDs from values held in the adapter,
// configuration and port records. A handler calls N6QueryStart to fill an N6_QUERY on its stack,
// then either stages an answer with N6QueryScalar or N6QueryRecord, or writes the caller's buffer
// itself and sets the byte count. N6QueryFinish copies a staged answer out and returns the status,
// while a port type that is not served leaves through N6QueryRefuse. Status and QueryLength tie
// the steps together: a failed status or a zero length keeps the final copy from running.
constexpr ULONG kBooleanLen = 1;
constexpr ULONG kUlongLen = 4;
constexpr ULONG kCurrentOperationModeLen = 8;  // uReserved, uCurrentOpMode
constexpr ULONG kShortRetryLimit = 7;
constexpr ULONG kLongRetryLimit = 4;

// A port record with a size check before the common tail (operation-mode and optional capabilities).
NDIS_STATUS RecordQuery(PADAPTER pAd, PNDIS_OID_REQUEST pRequest, const char* pName, N6_OTHER_PORTS Other,
                        const void* (*pSelect)(PPORT), ULONG Size) {
    N6_QUERY q;
    if (N6QueryStart(pAd, pRequest, pName, &q)) {
        // With a short buffer QueryLength stays 0 and Status holds the error, so N6QueryFinish
        // copies nothing and hands that error back.
        if (N6QueryHasRoom(&q, Size, NDIS_STATUS_INVALID_LENGTH)) N6QueryRecord(&q, pSelect(q.pPort), Size);
    } else if (Other == N6_OTHER_REFUSED) {
        return N6QueryRefuse(&q);
    } else {
        // A direct answer leaves QueryLength at 0, so N6QueryFinish does not disturb the buffer or
        // the count set here.
        N6QueryDirect(&q, pSelect(q.pPort), Size);
    }
    return N6QueryFinish(&q);
}

// A 6-byte address on a station-type port, refused on the others.
NDIS_STATUS AddressQuery(PADAPTER pAd, PNDIS_OID_REQUEST pRequest, const char* pName, const UCHAR* pAddress) {
    N6_QUERY q;
    if (!N6QueryStart(pAd, pRequest, pName, &q)) return N6QueryRefuse(&q);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_OID, "%s: %02x:%02x:%02x:%02x:%02x:%02x\n", pName, pAddress[0], pAddress[1],
             pAddress[2], pAddress[3], pAddress[4], pAddress[5]);
    // No size check is needed beforehand, since N6QueryFinish compares the length with the buffer
    // before it copies. The address is staged by pointer and must stay valid until then.
    N6QueryRecord(&q, pAddress, MAC_ADDR_LEN);
    return N6QueryFinish(&q);
}

}  // namespace

// ---- The template ----------------------------------------------------------------------------------------

BOOLEAN N6QueryStart(PADAPTER pAd, PNDIS_OID_REQUEST pRequest, const char* pName, N6_QUERY* pQuery) {
    // Every field is filled before the port type is judged, because callers still use the query
    // for a refusal, a direct answer or the finish when the result is FALSE.
    pQuery->pAd = pAd;
    pQuery->pRequest = pRequest;
    pQuery->pName = pName;
    // The OID request handler refuses every port but port 0 before a query handler runs.
    pQuery->pPort = pAd->PortList[pRequest->PortNumber];
    pQuery->PortType = pQuery->pPort->PortType;
    pQuery->Oid = pRequest->DATA.QUERY_INFORMATION.Oid;
    pQuery->InformationBuffer = static_cast<PUCHAR>(pRequest->DATA.QUERY_INFORMATION.InformationBuffer);
    pQuery->InformationBufferLength = pRequest->DATA.QUERY_INFORMATION.InformationBufferLength;
    pQuery->QueryValue = 0;
    pQuery->QueryLength = 0;
    // This points into the query itself, so an N6_QUERY has to be used in place: a copy of the
    // struct would still refer to the first one's QueryValue.
    pQuery->QueryData = &pQuery->QueryValue;
    pQuery->Status = NDIS_STATUS_SUCCESS;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_OID, "===> %s\n", pName);
    // TRUE for the station port and for every type numbered from PORT_TYPE_P2P_DEVICE up, so the
    // place of a new port type in that numbering decides which answer it gets.
    return pQuery->PortType == PORT_TYPE_EXT_STA || pQuery->PortType >= PORT_TYPE_P2P_DEVICE;
}

// Leaves Status, the buffer and the byte counts untouched and returns the error itself, so callers
// return its result at once instead of going on to N6QueryFinish.
NDIS_STATUS N6QueryRefuse(N6_QUERY* pQuery) {
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_OID, "%s: OID 0x%08x not served on port type %u\n", pQuery->pName,
             pQuery->Oid, pQuery->PortType);
    return NDIS_STATUS_INVALID_OID;
}

void N6QueryClearCounts(N6_QUERY* pQuery) {
    pQuery->pRequest->DATA.QUERY_INFORMATION.BytesWritten = 0;
    pQuery->pRequest->DATA.QUERY_INFORMATION.BytesNeeded = 0;
}

void N6QueryDirect(N6_QUERY* pQuery, const void* pAnswer, ULONG Size) {
    // The counts are cleared before the room check, because a failed check stores BytesNeeded and
    // a later clear would wipe it.
    N6QueryClearCounts(pQuery);
    if (!N6QueryHasRoom(pQuery, Size, NDIS_STATUS_INVALID_LENGTH)) return;
    PlatformMoveMemory(pQuery->InformationBuffer, pAnswer, Size);
    N6QuerySetBytesWritten(pQuery, Size);
}

// Size may be at most 4. The final copy takes the first Size bytes of QueryValue, so a one-byte
// answer relies on a little-endian host: the value 1 is held as 01 00 00 00 and the copy sends 01.
void N6QueryScalar(N6_QUERY* pQuery, ULONG Value, ULONG Size) {
    pQuery->QueryValue = Value;
    pQuery->QueryData = &pQuery->QueryValue;
    pQuery->QueryLength = Size;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_OID, "%s: %u (0x%x)\n", pQuery->pName, Value, Value);
}

// Keeps the pointer and copies nothing yet, so the record must outlive the call to N6QueryFinish.
void N6QueryRecord(N6_QUERY* pQuery, const void* pRecord, ULONG Size) {
    pQuery->QueryData = pRecord;
    pQuery->QueryLength = Size;
}

// On failure this records both the needed size and the status, so a caller can simply skip its
// writes and go on to N6QueryFinish. A buffer of exactly Size bytes passes.
BOOLEAN N6QueryHasRoom(N6_QUERY* pQuery, ULONG Size, NDIS_STATUS ShortStatus) {
    if (pQuery->InformationBufferLength >= Size) return TRUE;
    pQuery->pRequest->DATA.QUERY_INFORMATION.BytesNeeded = Size;
    pQuery->Status = ShortStatus;
    return FALSE;
}

// Call this after N6QueryHasRoom has passed, since it writes the four header bytes without a
// check. It clears the whole caller buffer, not just Size bytes, so fields the handler leaves out
// read as zero.
void N6QueryBeginRecord(N6_QUERY* pQuery, USHORT Size) {
    PUCHAR p = pQuery->InformationBuffer;
    PlatformZeroMemory(p, pQuery->InformationBufferLength);
    p[0] = NDIS_OBJECT_TYPE_DEFAULT;
    p[1] = 1;  // revision 1
    KxPutLe16(p + 2, Size);
}

void N6QuerySetBytesWritten(N6_QUERY* pQuery, ULONG BytesWritten) {
    pQuery->pRequest->DATA.QUERY_INFORMATION.BytesWritten = BytesWritten;
}

// A status already set to a failure passes through unchanged. Success with QueryLength 0 means
// that the handler wrote its own answer or has no data, and the counts stay as they are.
NDIS_STATUS N6QueryFinish(N6_QUERY* pQuery) {
    if (pQuery->Status == NDIS_STATUS_SUCCESS) {
        // The size check for staged answers: four staged bytes and a two-byte buffer give
        // BytesNeeded 4, INVALID_LENGTH and no copy.
        if (pQuery->QueryLength > pQuery->InformationBufferLength) {
            pQuery->pRequest->DATA.QUERY_INFORMATION.BytesNeeded = pQuery->QueryLength;
            pQuery->Status = NDIS_STATUS_INVALID_LENGTH;
        } else if (pQuery->QueryLength != 0) {
            N6QuerySetBytesWritten(pQuery, pQuery->QueryLength);
            PlatformMoveMemory(pQuery->InformationBuffer, pQuery->QueryData, pQuery->QueryLength);
        }
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_OID, "<=== %s, status 0x%08x\n", pQuery->pName, pQuery->Status);
    return pQuery->Status;
}

// The whole handler for a single number. StationValue and OtherValue are both worked out by the
// caller before the port type is known, so reading them must be valid on either kind of port. With
// N6_OTHER_NOTHING no branch applies, and N6QueryFinish returns success without data.
NDIS_STATUS N6QueryScalarOid(PADAPTER pAd, PNDIS_OID_REQUEST pRequest, const char* pName, ULONG StationValue,
                             ULONG Size, N6_OTHER_PORTS Other, ULONG OtherValue) {
    N6_QUERY q;
    if (N6QueryStart(pAd, pRequest, pName, &q)) {
        N6QueryScalar(&q, StationValue, Size);
    } else if (Other == N6_OTHER_REFUSED) {
        return N6QueryRefuse(&q);
    } else if (Other == N6_OTHER_DIRECT) {
        // Four bytes are enough because Size is 1 or 4 in the calls here; a larger Size would read
        // past this array. The low byte comes first, so Size 1 sends the right byte.
        UCHAR answer[4];
        KxPutLe32(answer, OtherValue);
        N6QueryDirect(&q, answer, Size);
    }
    return N6QueryFinish(&q);
}

// ---- Station and MAC attributes --------------------------------------------------------------------------

NDIS_STATUS N6QueryOidDot11NicPowerState(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, pAd->bNicPowerOn, kBooleanLen, N6_OTHER_DIRECT,
                            pAd->bNicPowerOn);
}

// Station-type ports report the adapter-wide setting, the others their own access-point setting,
// so the two values can differ.
NDIS_STATUS N6QueryOidDot11AutoConfigEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = pAd->PortList[pNdisRequest->PortNumber];
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, pAd->pNicCfg->AutoConfigEnabled, kUlongLen, N6_OTHER_DIRECT,
                            pPort->ApAutoConfigEnabled);
}

NDIS_STATUS N6QueryOidDot11CurrentOperationMode(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    N6_QUERY q;
    // The result only decides whether stale counts are cleared; both kinds of port then share the
    // same answer.
    if (!N6QueryStart(pAd, pNdisRequest, __func__, &q)) N6QueryClearCounts(&q);
    if (N6QueryHasRoom(&q, kCurrentOperationModeLen, NDIS_STATUS_INVALID_LENGTH)) {
        // uReserved (the first four bytes) is left as the caller had it.
        KxPutLe32(q.InformationBuffer + 4, q.pPort->PortCfg.Dot11CurrentOpMode);
        N6QuerySetBytesWritten(&q, kCurrentOperationModeLen);
    }
    return N6QueryFinish(&q);
}

NDIS_STATUS N6QueryOidDot11DesiredSsidList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    N6_QUERY q;
    const BOOLEAN station = N6QueryStart(pAd, pNdisRequest, __func__, &q);
    if (!station) N6QueryClearCounts(&q);
    // Room for one entry is required even if the list turns out empty, and a short buffer gets
    // BUFFER_OVERFLOW here rather than INVALID_LENGTH.
    if (N6QueryHasRoom(&q, DOT11_SSID_LIST_ONE_ENTRY_LEN, NDIS_STATUS_BUFFER_OVERFLOW)) {
        N6QueryBeginRecord(&q, DOT11_SSID_LIST_ONE_ENTRY_LEN);
        const DOT11_SSID& ssid = q.pPort->PortCfg.DesiredSSID;
        // A station port always reports its one entry; an access-point port only a set SSID.
        const ULONG entries = station || ssid.uSSIDLength != 0 ? 1 : 0;
        // The number of entries returned and the total available are the same, as there is at most
        // one SSID.
        KxPutLe32(q.InformationBuffer + 4, entries);
        KxPutLe32(q.InformationBuffer + 8, entries);
        if (entries != 0) {
            KxPutLe32(q.InformationBuffer + DOT11_LIST_HEADER_LEN, ssid.uSSIDLength);
            // Copies the full SSID array whatever its length, so readers must go by the length
            // stored just before it.
            PlatformMoveMemory(q.InformationBuffer + DOT11_LIST_HEADER_LEN + 4, ssid.ucSSID, DOT11_SSID_MAX_LENGTH);
        }
        // An empty list counts the list header alone, although the size field in the record header
        // still gives the one-entry length.
        N6QuerySetBytesWritten(&q, DOT11_LIST_HEADER_LEN + DOT11_SSID_ENTRY_LEN * entries);
    }
    return N6QueryFinish(&q);
}

NDIS_STATUS N6QueryOidDot11CurrentChannel(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = pAd->PortList[pNdisRequest->PortNumber];
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, pPort->Channel, kUlongLen, N6_OTHER_DIRECT, pPort->Channel);
}

// The port is read before its type is checked, so PortList must hold a valid entry even for a port
// that is then refused.
NDIS_STATUS N6QueryOidDot11SafeModeEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = pAd->PortList[pNdisRequest->PortNumber];
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, pPort->bSafeModeEnabled, kBooleanLen, N6_OTHER_REFUSED, 0);
}

NDIS_STATUS N6QueryOidDot11CurrentPhyId(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = pAd->PortList[pNdisRequest->PortNumber];
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, pPort->CurrentPhyId, kUlongLen, N6_OTHER_NOTHING, 0);
}

// N6QueryFinish sees QueryLength 0 here, so it neither checks the buffer size nor changes the byte
// counts.
NDIS_STATUS N6QueryOidPnpQueryPower(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    N6_QUERY q;
    if (!N6QueryStart(pAd, pNdisRequest, __func__, &q)) return N6QueryRefuse(&q);
    return N6QueryFinish(&q);  // any power state may be entered: success, no data
}

NDIS_STATUS N6QueryOidDot11MpduMaxLength(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = pAd->PortList[pNdisRequest->PortNumber];
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, pPort->MpduMaxLength, kUlongLen, N6_OTHER_REFUSED, 0);
}

NDIS_STATUS N6QueryOidDot11OperationModeCapability(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return RecordQuery(
        pAd, pNdisRequest, __func__, N6_OTHER_DIRECT,
        [](PPORT pPort) -> const void* { return &pPort->OperationModeCapability; },
        sizeof(DOT11_OPERATION_MODE_CAPABILITY));
}

NDIS_STATUS N6QueryOidDot11AtimWindow(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = pAd->PortList[pNdisRequest->PortNumber];
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, pPort->AtimWindow, kUlongLen, N6_OTHER_REFUSED, 0);
}

NDIS_STATUS N6QueryOidDot11OptionalCapability(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return RecordQuery(
        pAd, pNdisRequest, __func__, N6_OTHER_REFUSED,
        [](PPORT pPort) -> const void* { return &pPort->OptionalCapability; }, sizeof(DOT11_OPTIONAL_CAPABILITY));
}

NDIS_STATUS N6QueryOidDot11CurrentOptionalCapability(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return RecordQuery(
        pAd, pNdisRequest, __func__, N6_OTHER_REFUSED,
        [](PPORT pPort) -> const void* { return &pPort->CurrentOptionalCapability; },
        sizeof(DOT11_CURRENT_OPTIONAL_CAPABILITY));
}

// The permanent address belongs to the adapter and is the same for every port, unlike the per-port
// address that N6QueryOidDot11MacAddress reports.
NDIS_STATUS N6QueryOidDot11StationId(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return AddressQuery(pAd, pNdisRequest, __func__, pAd->PermanentAddress);
}

NDIS_STATUS N6QueryOidDot11MacAddress(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return AddressQuery(pAd, pNdisRequest, __func__, pAd->PortList[pNdisRequest->PortNumber]->CurrentAddress);
}

// This and the long limit are fixed figures, not read from the adapter or port, so a change to a
// stored setting would not show up in the answer.
NDIS_STATUS N6QueryOidDot11ShortRetryLimit(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, kShortRetryLimit, kUlongLen, N6_OTHER_NOTHING, 0);
}

NDIS_STATUS N6QueryOidDot11LongRetryLimit(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, kLongRetryLimit, kUlongLen, N6_OTHER_NOTHING, 0);
}

NDIS_STATUS N6QueryOidDot11FragmentationThreshold(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = pAd->PortList[pNdisRequest->PortNumber];
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, pPort->CommonCfg.FragmentThreshold, kUlongLen,
                            N6_OTHER_NOTHING, 0);
}

NDIS_STATUS N6QueryOidDot11MaxTransmitMsduLifetime(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = pAd->PortList[pNdisRequest->PortNumber];
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, pPort->MaxTransmitMsduLifetime, kUlongLen, N6_OTHER_REFUSED,
                            0);
}

NDIS_STATUS N6QueryOidDot11MaxReceiveLifetime(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = pAd->PortList[pNdisRequest->PortNumber];
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, pPort->MaxReceiveLifetime, kUlongLen, N6_OTHER_REFUSED, 0);
}
