// The vendor dispatcher and the handler template every ZevOid handler runs through. The request's context
// (any IRQL the entry delivers at); no lock; touches only the request view, its buffer and the AP event log.
#include "driver/frame/platform_services.h"
#include "driver/vendoroid/vendor_request.h"
#include "platform/trace/trace.h"

namespace {

// The register and suppress-scan identifiers that ZevOidPortTypeGate admits on every port type.
constexpr NDIS_OID kN6QueryHardwareRegister = 0xFF0C0008;
constexpr NDIS_OID kN6SetHardwareRegister = 0xFF8C0008;
constexpr NDIS_OID kN6QuerySuppressScan = 0xFF71013E;
constexpr NDIS_OID kN5QuerySuppressScan = 0x0D71013E;
constexpr NDIS_OID kN6QueryEventTable = 0xFF0C0043;

void ZeroCounts(PVENDOR_OID_REQUEST r) {
    *r->pBytesWritten = 0;
    *r->pBytesRead = 0;
    *r->pBytesNeeded = 0;
}

// The steps both templates begin with: counts zeroed, a null buffer with a length refused (before the gate),
// the port looked up, the gate.
NDIS_STATUS Enter(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest, const char* Who, ULONG Flags, PPORT* ppPort) {
    ZeroCounts(pRequest);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_VENDOR, "===>%s():\n", Who);
    // A null buffer of length 0 passes: a request may carry no data, and a query with an answer
    // then fails in the tail as too short.
    if (pRequest->InformationBuffer == nullptr && pRequest->InformationBufferLength != 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_VENDOR, "ERROR !! pInformationBuffer == NULL, OID = 0x%x\n",
                 pRequest->Oid);
        return NDIS_STATUS_INVALID_DATA;
    }
    // The port comes before the gate, which reads its type; the IRQL test comes last. *ppPort is
    // written only on success, so callers must check the status before using the port.
    PPORT pPort = ZevOidRequestPort(pAd, pRequest);
    if (pPort == nullptr) return NDIS_STATUS_INVALID_OID;
    if ((Flags & ZEV_NO_GATE) == 0 && !ZevOidPortTypeGate(pPort, pRequest->Oid, Who)) return NDIS_STATUS_INVALID_OID;
    if ((Flags & ZEV_PASSIVE) != 0 && KeGetCurrentIrql() != PASSIVE_LEVEL) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_VENDOR, "%s: device access above PASSIVE_LEVEL refused\n", Who);
        return NDIS_STATUS_RESOURCES;
    }
    *ppPort = pPort;
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

// Step 0 is the entry, 1 a query, 2 a set, anything else the exit, the one step that prints
// Status. At most four characters of pName are printed, so a four-character name needs no
// terminator.
void ZevOidTraceDispatch(int Step, const CHAR* pName, NDIS_STATUS Status) {
    switch (Step) {
        case 0:
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_VENDOR, "===>%s()\n", "ProcessZEVOIDRequest");
            break;
        case 1:
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_VENDOR, "Query %.4s\n", pName);
            break;
        case 2:
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_VENDOR, "Set %.4s\n", pName);
            break;
        default:
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_VENDOR, "<===%s(), status = 0x%x\n", "ProcessZEVOIDRequest",
                     static_cast<ULONG>(Status));
            break;
    }
}

// The search gets the direction as well as the identifier; the lambda runs the handler it is given
// on this request.
NDIS_STATUS ZevOidDispatch(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest, const VENDOR_OID_ENTRY* pTable, ULONG Count) {
    return ZevOidSearch(pTable, Count, pRequest->Oid, pRequest->bQueryRequest,
                        [&](VENDOR_OID_HANDLER handler) { return handler(pAd, pRequest); });
}

NDIS_STATUS ProcessZEVOIDRequestN5(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest) {
    return ZevOidDispatch(pAd, pRequest, ZEV_N5_VENDOR_OID_LIST, ZEV_N5_VENDOR_OID_COUNT);
}

PPORT ZevOidRequestPort(PADAPTER pAd, const VENDOR_OID_REQUEST* pRequest) {
    // An index out of range and an empty slot both come back as null, which Enter turns into
    // NDIS_STATUS_INVALID_OID.
    if (pRequest->PortNumber >= MAX_NUM_OF_PORTS) return nullptr;
    return pAd->PortList[pRequest->PortNumber];
}

BOOLEAN ZevOidPortTypeGate(PPORT pPort, NDIS_OID Oid, const char* Who) {
    const ULONG type = pPort->PortType;
    // The comparison relies on the numbering: each type from PORT_TYPE_P2P_DEVICE up is admitted,
    // so a new type's place in that enumeration decides its access.
    if (type == PORT_TYPE_EXT_STA || type >= PORT_TYPE_P2P_DEVICE) return TRUE;
    if (Oid == kN6QueryHardwareRegister || Oid == kN6SetHardwareRegister || Oid == kN6QuerySuppressScan ||
        Oid == kN5QuerySuppressScan) {
        return TRUE;
    }
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_VENDOR, "%s::PortType:%d, Invalid OID=0x%08X\n", Who, static_cast<int>(type),
             Oid);
    return FALSE;
}

NDIS_STATUS ZevOidQueryEnter(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest, const char* Who, ULONG Flags, PPORT* ppPort,
                             VENDOR_QUERY_ANSWER* pAnswer) {
    pAnswer->Value = 0;
    // The answer points into itself, so the object must stay where it is: a copy would still point
    // at the original's Value.
    pAnswer->pData = &pAnswer->Value;
    pAnswer->Length = sizeof(ULONG);
    // A buffer that is not there cannot take an answer either, whatever length the caller claims.
    return Enter(pAd, pRequest, Who, Flags, ppPort);
}

NDIS_STATUS ZevOidQueryTail(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest, const char* Who, NDIS_STATUS Status,
                            const VENDOR_QUERY_ANSWER* pAnswer) {
    if (Status == NDIS_STATUS_SUCCESS) {
        // No partial copy: an 8-byte answer for a 4-byte buffer reports 8 needed, 0 written.
        if (pAnswer->Length > pRequest->InformationBufferLength) {
            *pRequest->pBytesNeeded = pAnswer->Length;
            Status = NDIS_STATUS_BUFFER_TOO_SHORT;
        } else if (pAnswer->Length != 0) {
            *pRequest->pBytesWritten = pAnswer->Length;
            // Handlers that wrote in place, such as the event table and the MIB snapshot, point
            // pData at the request buffer.
            if (pAnswer->pData != pRequest->InformationBuffer) {
                PlatformMoveMemory(pRequest->InformationBuffer, pAnswer->pData, pAnswer->Length);
            }
        }
        // Only a read of the AP event log that passed its own checks reaches here with this code: it
        // empties the log.
        if (pRequest->Oid == kN6QueryEventTable) PlatformZeroMemory(&pAd->ApEventTab, sizeof(pAd->ApEventTab));
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_VENDOR, "<===%s(): Status 0x%x\n", Who, static_cast<ULONG>(Status));
    return Status;
}

NDIS_STATUS ZevOidSetEnter(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest, const char* Who, ULONG Flags, PPORT* ppPort) {
    return Enter(pAd, pRequest, Who, Flags, ppPort);
}

NDIS_STATUS ZevOidSetExit(PVENDOR_OID_REQUEST pRequest, const char* Who, NDIS_STATUS Status) {
    // The whole buffer counts as read, however much the body used; on failure the count stays at
    // the 0 set on entry.
    if (Status == NDIS_STATUS_SUCCESS) *pRequest->pBytesRead = pRequest->InformationBufferLength;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_VENDOR, "<===%s(): Status 0x%x\n", Who, static_cast<ULONG>(Status));
    return Status;
}

// Assembles a little-endian word from bytes at any alignment: 01 02 00 00 gives 513. The offset is
// not checked here, so callers must have verified the length first.
ULONG ZevOidBufferUlong(const VENDOR_OID_REQUEST* pRequest, ULONG Offset) {
    const UCHAR* p = static_cast<const UCHAR*>(pRequest->InformationBuffer) + Offset;
    return static_cast<ULONG>(p[0]) | (static_cast<ULONG>(p[1]) << 8) | (static_cast<ULONG>(p[2]) << 16) |
           (static_cast<ULONG>(p[3]) << 24);
}

UCHAR ZevOidBufferByte(const VENDOR_OID_REQUEST* pRequest, ULONG Offset) {
    return static_cast<const UCHAR*>(pRequest->InformationBuffer)[Offset];
}

// bExact asks for the length itself, otherwise a minimum: with 4 needed, 8 bytes pass only the
// second. bSetNeeded decides whether the caller learns the right length from the refusal.
NDIS_STATUS ZevOidCheckLength(PVENDOR_OID_REQUEST pRequest, ULONG Needed, BOOLEAN bExact, BOOLEAN bSetNeeded) {
    const ULONG len = pRequest->InformationBufferLength;
    if (bExact ? len == Needed : len >= Needed) return NDIS_STATUS_SUCCESS;
    if (bSetNeeded) *pRequest->pBytesNeeded = Needed;
    return NDIS_STATUS_INVALID_LENGTH;
}
