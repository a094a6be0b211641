// A fake bus for tests of the shared core: a bus table whose entries refuse every transfer (failure
// status, FALSE, nothing sent) and record that they were called, so that a core test links the core
// library alone and can see what the core asked of the bus.
#pragma once

#include "driver/usb/usb_common.h"

namespace kxtest {

struct FakeBusRecord {
    UCHAR NumberOfPipes = 0;  // the pipe count the fake bus reports
    ULONG Calls = 0;          // every entry called
    ULONG VendorRequests = 0;
    ULONG DataSends = 0;    // bulk-out data packets asked for
    ULONG SingleSends = 0;  // single-buffer sends asked for (all refused)
    UCHAR LastSingleKind = 0xFF;
    ULONG Reads = 0;  // frame and MAC-status reads asked for
};

extern FakeBusRecord g_FakeBus;
extern const USB_BUS_OPS FakeBusOps;

// Hangs the fake bus on the adapter and clears its record; the pipe count it will report.
void UseFakeBus(PADAPTER pAd, UCHAR NumberOfPipes = 0);

}  // namespace kxtest
