// pennoc's scan confirmation, as far as the USB layer, the OID entry and the scan need it: the scan flag
// cleared when asked, a scan request left pending completed, the sync machine back to idle when asked, and
// the operating system's scan watchdog of port 0 stopped.
#include "driver/datapath/datapath.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/port.h"
#include "platform/trace/trace.h"

void N6PlatformIndicateScanStatus(PADAPTER pAd, PPORT pPort, NDIS_STATUS Status, UCHAR ClearScanFlag, UCHAR ResetSync) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_TX, "PlatformIndicateScanStatus: port %u status 0x%x clear %u sync %u\n",
             static_cast<unsigned>(pPort->PortNumber), static_cast<unsigned>(Status), ClearScanFlag, ResetSync);
    if (ClearScanFlag != 0) {
        KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
        pAd->bScanPending = FALSE;
    }
    N6CompletePendingOid(pAd, N6_COMPLETE_OID_SCAN_STATUS, NDIS_STATUS_SUCCESS);
    if (ResetSync != 0) pPort->Mlme.SyncMachine.CurrState = 0;
    if (pPort->PortNumber == 0) {
        BOOLEAN cancelled = FALSE;
        PlatformCancelTimer(&pAd->Mlme.N6PlatformScanRequestTimeoutTimer, &cancelled);
    }
}
