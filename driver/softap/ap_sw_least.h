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
// The port's first MAC-table entry with that role, or NULL.
inline MAC_TAB_ENTRY* MacTabFindEntryByRole(PPORT pPort, USHORT Role) {
    if (pPort == nullptr || pPort->pAd == nullptr) return nullptr;
    for (auto& e : pPort->pAd->MacTabPool) {
        if (e.pPort == pPort && e.WlanIdxRole == Role) return &e;
    }
    return nullptr;
}
// Links the port's broadcast entry (role 0, entry 0) and peer-AP entry (role 1, entry 1); entries 2 to 31
// are the pool's free list.
inline void MlmeSyncInitMacTab(PPORT pPort) {
    if (pPort == nullptr || pPort->pAd == nullptr) return;
    for (USHORT role = 0; role < 2; ++role) {
        MAC_TAB_ENTRY& e = pPort->pAd->MacTabPool[role];
        e.pPort = pPort;
        e.WlanIdxRole = role;
        e.Wcid = role;
    }
}
// Stops the SoftAP on the first access-point port (no SoftAP runs yet).
inline void APShutdown(PADAPTER pAd) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "APShutdown\n");
}
