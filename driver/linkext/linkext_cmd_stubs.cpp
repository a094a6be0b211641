// Stand-ins for beamforming and access-point rate adaptation until they are built: each traces its call and
// changes nothing. The link-extension layer replaces this file.
#include "driver/linkext/linkext_cmd_stubs.h"

#include "driver/frame/port.h"
#include "platform/trace/trace.h"

void TxBfNDPAnnouncementGeneration(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "TxBfNDPAnnouncementGeneration: port %u\n", pPort->PortNumber);
}

void ApMlmeDynamicTxRateSwitching(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "ApMlmeDynamicTxRateSwitching: port %u\n", pPort->PortNumber);
}

void ApMlmeQuickResponeForRateUpExec(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "ApMlmeQuickResponeForRateUpExec: port %u\n", pPort->PortNumber);
}
