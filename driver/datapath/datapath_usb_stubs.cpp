// The least of the scan-status indication that the USB layer needs: the scan is marked finished. The
// confirmation to the operating system and the pending-OID completion join with the indication code.
#include "driver/datapath/datapath_usb_stubs.h"

#include "driver/frame/port.h"
#include "platform/trace/trace.h"

void PlatformIndicateScanStatus(PADAPTER pAd, PPORT pPort, NDIS_STATUS Status, BOOLEAN bFinished, PVOID pContext) {
    (void)pContext;
    if (pAd == nullptr || pPort == nullptr || pPort->PortType != PORT_TYPE_EXT_STA) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_TX, "PlatformIndicateScanStatus: port %u status 0x%x finished %u\n",
             static_cast<unsigned>(pPort->PortNumber), static_cast<unsigned>(Status), bFinished);
    if (bFinished) pAd->bScanPending = FALSE;
}
