// The utility's hardware-register requests and MIB snapshot. PASSIVE_LEVEL except for the register query,
// which above it is pended to the command thread.
#include "driver/vendoroid/vendoroid.h"

#include "driver/chip/hw_register.h"
#include "driver/chip/reg_dump.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "platform/trace/trace.h"

namespace {

constexpr NDIS_OID kN6QueryHardwareRegister = 0xFF0C0008;
constexpr NDIS_OID kN6SetHardwareRegister = 0xFF8C0008;
constexpr NDIS_OID kN6QuerySuppressScan = 0xFF71013E;

// The vendor template's port-type gate: station and Wi-Fi Direct ports pass; ports of type 0 and 2 pass
// only for the N6 hardware-register codes and the scan-suppression query.
bool GatePasses(PADAPTER pAd, PNDIS_OID_REQUEST r, NDIS_OID oid, const char* who) {
    PPORT pPort = r->PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[r->PortNumber] : nullptr;
    if (pPort == nullptr) return false;
    const ULONG type = pPort->PortType;
    if (type == 1 || type >= 3) return true;
    if (oid == kN6QueryHardwareRegister || oid == kN6SetHardwareRegister || oid == kN6QuerySuppressScan) return true;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_VENDOR, "%s::PortType:%d, Invalid OID=0x%08X\n", who, static_cast<int>(type),
             oid);
    return false;
}

}  // namespace

NDIS_STATUS ZevOidQueryHardwareRegister(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    auto& q = pNdisRequest->DATA.QUERY_INFORMATION;
    if (!GatePasses(pAd, pNdisRequest, q.Oid, __func__)) return NDIS_STATUS_INVALID_OID;
    q.BytesWritten = sizeof(CR_ACCESS);
    q.BytesNeeded = sizeof(CR_ACCESS);
    if (q.InformationBufferLength != sizeof(CR_ACCESS) || q.InformationBuffer == nullptr) {
        q.BytesWritten = 0;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        const NDIS_STATUS queued = KXEnqueueInternalCmd(pAd, pAd->PortList[0], KX_CMD_QUERY_HW_REGISTER, pNdisRequest,
                                                        sizeof(NDIS_OID_REQUEST));
        return queued == NDIS_STATUS_SUCCESS ? NDIS_STATUS_PENDING : NDIS_STATUS_NOT_ACCEPTED;
    }
    CR_ACCESS cr;
    PlatformMoveMemory(&cr, q.InformationBuffer, sizeof(cr));
    const NDIS_STATUS status = QueryHardWareRegister(pAd, &cr);
    if (status == NDIS_STATUS_SUCCESS) {
        PlatformMoveMemory(q.InformationBuffer, &cr, sizeof(cr));
    } else {
        q.BytesWritten = 0;
    }
    return status;
}

NDIS_STATUS ZevOidSetHardwareRegister(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    auto& s = pNdisRequest->DATA.SET_INFORMATION;
    if (s.InformationBuffer == nullptr && s.InformationBufferLength != 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_VENDOR, "ERROR !! pInformationBuffer == NULL, OID = 0x%x\n", s.Oid);
        return NDIS_STATUS_INVALID_DATA;
    }
    if (!GatePasses(pAd, pNdisRequest, s.Oid, __func__)) return NDIS_STATUS_INVALID_OID;
    if (s.InformationBufferLength != sizeof(CR_ACCESS)) {
        s.BytesNeeded = sizeof(CR_ACCESS);
        return NDIS_STATUS_INVALID_LENGTH;
    }
    CR_ACCESS cr;
    PlatformMoveMemory(&cr, s.InformationBuffer, sizeof(cr));
    const NDIS_STATUS status = SetHardWareRegister(pAd, &cr);
    if (status == NDIS_STATUS_SUCCESS) s.BytesRead = s.InformationBufferLength;
    return status;
}

NDIS_STATUS ZevOidQueryMib(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    auto& q = pNdisRequest->DATA.QUERY_INFORMATION;
    if (!GatePasses(pAd, pNdisRequest, q.Oid, __func__)) return NDIS_STATUS_INVALID_OID;
    if (q.InformationBufferLength < KX_MIB_SNAPSHOT_LEN || q.InformationBuffer == nullptr) {
        q.BytesNeeded = KX_MIB_SNAPSHOT_LEN;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    QueryMibCountersA(pAd, static_cast<PUCHAR>(q.InformationBuffer));
    QueryMibCountersB(pAd);
    q.BytesWritten = KX_MIB_SNAPSHOT_LEN;
    return NDIS_STATUS_SUCCESS;
}
