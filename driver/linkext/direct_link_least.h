// The least of the direct-link (DLS and TDLS) operations that halt calls, until the direct-link layer is
// built: no direct link exists yet, so there is nothing to tear down.
#pragma once

#include "driver/frame/port.h"
#include "platform/trace/trace.h"

inline void DlsTearDownAllLinks(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    (void)pPort;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "DlsTearDownAllLinks\n");
}

inline void TdlsTearDownAllLinks(PADAPTER pAd, PPORT pPort, BOOLEAN bAll) {
    (void)pAd;
    (void)pPort;
    (void)bAll;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "TdlsTearDownAllLinks\n");
}
