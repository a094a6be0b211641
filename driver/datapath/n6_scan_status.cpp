// The scan-status indication of pennoc, as far as the USB layer needs it: a finished scan of an extensible
// station port is no longer pending. The scan confirmation to the operating system and the pending-OID
// completion come with the indication code.
#include "driver/datapath/datapath.h"
#include "driver/frame/port.h"
#include "platform/trace/trace.h"

void PlatformIndicateScanStatus(PADAPTER pAd, PPORT pPort, NDIS_STATUS Status, BOOLEAN bFinished, PVOID pContext) {
    (void)pContext;
    if (pAd == nullptr || pPort == nullptr || pPort->PortType != PORT_TYPE_EXT_STA) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_TX, "PlatformIndicateScanStatus: port %u status 0x%x finished %u\n",
             static_cast<unsigned>(pPort->PortNumber), static_cast<unsigned>(Status), bFinished);
    if (bFinished) pAd->bScanPending = FALSE;
}
