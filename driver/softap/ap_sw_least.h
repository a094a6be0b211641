// The least of the SoftAP operations that software control and the reset handler call, until the SoftAP
// layer is built and replaces this header.
#pragma once

#include "driver/frame/port.h"
#include "driver/softap/mac_tab_entry.h"
#include "platform/trace/trace.h"

// The WCID of the port's MAC-table entry with that role, 255 when the port has none.
inline UCHAR MacTabGetWcidByRole(PPORT pPort, USHORT Role) {
    if (pPort == nullptr || pPort->pAd == nullptr) return 0xFF;
    for (const auto& e : pPort->pAd->MacTabPool) {
        if (e.pPort == pPort && e.WlanIdxRole == Role) return static_cast<UCHAR>(e.Wcid);
    }
    return 0xFF;
}
// Sets up the access point's timers and work item (none yet).
inline void APInitialize(PADAPTER pAd) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "APInitialize\n");
}
