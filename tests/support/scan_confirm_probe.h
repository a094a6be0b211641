// The scan confirmations the shared core made through the services table of core tests (test_os.cpp), in
// order: the port, the status and the two flags, and the connection-sequence indications. Tests clear the
// lists when they start.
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

// The connection-sequence indications that reached the operating system of core tests, in order.
enum class Indication {
    ConnectionStart,
    ConnectionCompletion,
    AdhocRoamingStart,
    RoamingCompletion,
    Disassociation,
    LinkQuality
};
struct IndicationRecord {
    Indication Kind;
    ULONG Port;
    ULONG Status;        // completions only; a disassociation's reason
    ULONG Tag = 0;       // a disassociation's indication tag
    UCHAR Addr[6] = {};  // a disassociation's address
};
std::vector<IndicationRecord>& Indications();

}  // namespace kxtest
