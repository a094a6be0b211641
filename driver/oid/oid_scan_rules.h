// The rules the scan request and the network-list flush share: the system time, whether a port is linked,
// and the windows around 60, 120 and 180 s after the last scan request in which a repeated request is
// taken for the operating system's periodic scan.
#pragma once

#include "driver/frame/port.h"

// System time in 100 ns units.
inline ULONGLONG OidScanNow100ns() {
    LARGE_INTEGER now;
    NdisGetCurrentSystemTime(&now);
    return static_cast<ULONGLONG>(now.QuadPart);
}

// Linked to an access point or in an independent network, or running the SoftAP.
inline BOOLEAN OidScanPortLinked(PPORT pPort) {
    return (pPort->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_ADHOC_ON)) != 0 || pPort->SoftAP.bAPStart;
}

// d (ms since the last scan request) lies strictly inside one of the three windows.
inline BOOLEAN OidScanRepeatWindow(ULONGLONG d) {
    return (d > 55000 && d < 65000) || (d > 115000 && d < 125000) || (d > 175000 && d < 185000);
}
