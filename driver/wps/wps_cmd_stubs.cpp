// Stand-ins for the WPS layer until it is built: each traces its call and starts nothing. The WPS layer
// replaces this file.
#include "driver/wps/wps_cmd_stubs.h"

#include "driver/frame/port.h"
#include "platform/trace/trace.h"

void WscDisconnectBeforeHwPbc(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "WscDisconnectBeforeHwPbc: port %u\n", pPort ? pPort->PortNumber : 0);
}

void WscHwPBCAction(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "WscHwPBCAction: port %u\n", pPort ? pPort->PortNumber : 0);
}
