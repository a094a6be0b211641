// Stand-ins of the NDIS 6 edge (see cmd_thread_stubs.h): each traces its call and changes nothing. No OID
// request is ever pending yet, so none is completed.
#include "driver/frame/cmd_thread_stubs.h"
#include "driver/frame/port.h"
#include "platform/trace/trace.h"

void N6ShutdownWork(PADAPTER pAd) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_INIT, "N6ShutdownWork\n");
}

BOOLEAN N6CompletePendingOid(PADAPTER pAd, ULONG Kind, NDIS_STATUS Status) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_OID, "N6CompletePendingOid: kind %u, status 0x%x\n", Kind,
             static_cast<unsigned>(Status));
    return FALSE;
}

NDIS_STATUS N6UsbSetPowerbyPort(PPORT pPort, ULONG DevicePowerState) {
    if (pPort == nullptr || pPort->pAd == nullptr) return STATUS_UNSUCCESSFUL;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_INIT, "N6UsbSetPowerbyPort: port %u, D%u\n", pPort->PortNumber,
             DevicePowerState - 1);
    return NDIS_STATUS_SUCCESS;
}
