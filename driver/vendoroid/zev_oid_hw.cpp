// The utility's hardware-register requests. PASSIVE_LEVEL, except the register query, which above it is
// pended to the command thread (it never waits for the device at raised IRQL).
#include "driver/chip/hw_register.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/platform_services.h"
#include "driver/vendoroid/vendoroid.h"
#include "platform/trace/trace.h"

NDIS_STATUS ZevOidQueryHardwareRegister(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    CR_ACCESS cr;
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT, VENDOR_QUERY_ANSWER& a) {
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(CR_ACCESS), TRUE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        PlatformMoveMemory(&cr, r->InformationBuffer, sizeof(cr));
        if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
            // The command thread reads the register into the request's own buffer and completes it; the
            // build's request record goes whole into the command's payload.
            if (r->pOsRequest == nullptr || r->OsRequestSize == 0) return NDIS_STATUS_NOT_ACCEPTED;
            const NDIS_STATUS queued =
                KXEnqueueInternalCmd(pAd, pAd->PortList[0], KX_CMD_QUERY_HW_REGISTER, r->pOsRequest, r->OsRequestSize);
            if (queued != NDIS_STATUS_SUCCESS) return NDIS_STATUS_NOT_ACCEPTED;
            // The command thread completes the request with the record read into its buffer: 12 bytes.
            *r->pBytesWritten = sizeof(CR_ACCESS);
            return NDIS_STATUS_PENDING;
        }
        const NDIS_STATUS status = QueryHardWareRegister(pAd, &cr);
        a.pData = &cr;
        a.Length = sizeof(cr);
        return status;
    });
}

NDIS_STATUS ZevOidSetHardwareRegister(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT) {
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(CR_ACCESS), TRUE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        CR_ACCESS cr;
        PlatformMoveMemory(&cr, r->InformationBuffer, sizeof(cr));
        return SetHardWareRegister(pAd, &cr);
    });
}
