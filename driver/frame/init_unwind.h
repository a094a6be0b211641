// The unwinding of a failed initialize, shared by both builds' initialize handlers: every step whose
// progress flag is set is undone, the driver threads ending before anything they use is released, the
// BSS tables freed whatever the point of failure, then the adapter's blocks, port 0 (through the build's
// routine) and the adapter record. Each step is traced as "<Handler>: <step>".
#pragma once

#include "driver/frame/adapter.h"

// The build's release of port 0 and its name in the trace.
struct INIT_PORT_RELEASE {
    void (*pfnFreePortMemory)(PADAPTER pAd);
    const char* Name;
};

void NdisCommonUnwindInitialize(PADAPTER pAd, const char* Handler, const INIT_PORT_RELEASE& PortRelease);
