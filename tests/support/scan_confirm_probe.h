// The scan confirmations the shared core made through the services table of core tests (test_os.cpp), in
// order: the port, the status and the two flags. Tests clear the list when they start.
#pragma once

#include <vector>

#include "platform/ndis/ndis.h"

namespace kxtest {

struct ScanConfirm {
    ULONG Port;
    NDIS_STATUS Status;
    UCHAR ClearScanFlag;
    UCHAR ResetSync;
};

std::vector<ScanConfirm>& ScanConfirms();

}  // namespace kxtest
