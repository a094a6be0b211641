// The least of the link-status indications that the reset handler makes, until the indication code is
// built and replaces this header: each is traced.
#pragma once

#include "driver/frame/port.h"
#include "platform/trace/trace.h"

inline void PlatformIndicateDisassociation(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr, ULONG Reason) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT,
             "PlatformIndicateDisassociation: port %u %02x:%02x:%02x:%02x:%02x:%02x reason %u\n",
             pPort ? pPort->PortNumber : 0, pAddr[0], pAddr[1], pAddr[2], pAddr[3], pAddr[4], pAddr[5], Reason);
}
inline void PlatformIndicateRoamingCompletion(PADAPTER pAd, PPORT pPort, ULONG Status) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "PlatformIndicateRoamingCompletion: port %u status %u\n",
             pPort ? pPort->PortNumber : 0, Status);
}
