// PHY modes in traces: named by their number.
#include "driver/oid/oid.h"

const char* GetPhyModeName(ULONG PhyMode) {
    static const char* const kNames[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"};
    return PhyMode < sizeof(kNames) / sizeof(kNames[0]) ? kNames[PhyMode] : "unknown";
}
