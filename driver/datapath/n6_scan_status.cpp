// The scan-status indication of pennoc, as far as the USB layer and the OID entry need it: a finished scan
// of an extensible station port is no longer pending, and a scan request left pending is completed. The
// scan confirmation to the operating system comes with the indication code.
#include "driver/datapath/datapath.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/port.h"
#include "platform/trace/trace.h"

void PlatformIndicateScanStatus(PADAPTER pAd, PPORT pPort, NDIS_STATUS Status, BOOLEAN bFinished, PVOID pContext) {
    (void)pContext;
    if (pAd == nullptr || pPort == nullptr || pPort->PortType != PORT_TYPE_EXT_STA) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_TX, "PlatformIndicateScanStatus: port %u status 0x%x finished %u\n",
             static_cast<unsigned>(pPort->PortNumber), static_cast<unsigned>(Status), bFinished);
    if (bFinished) pAd->bScanPending = FALSE;
    N6CompletePendingOid(pAd, N6_COMPLETE_OID_SCAN_STATUS, NDIS_STATUS_SUCCESS);
}
