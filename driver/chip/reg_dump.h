// Register dumps: host-interface and USB DMA registers, the packet switch engine's pages and queue heads,
// its client selectors, and the MAC MIB counters (snapshot for the utility). Read-only, PASSIVE_LEVEL.
#pragma once

#include "driver/frame/adapter.h"

constexpr ULONG KX_MIB_SNAPSHOT_LEN = 460;  // 115 words

void DumpHifCrs(PADAPTER pAd);
void DumpPseCrs(PADAPTER pAd);
void DumpPseClientCrs(PADAPTER pAd);
// Reads the MIB counters (98 reads) into a zeroed 460-byte record, traces them and, with pOutput, copies
// the record there.
void QueryMibCountersA(PADAPTER pAd, PUCHAR pOutput);
// Reads and traces the same counters without a record.
void QueryMibCountersB(PADAPTER pAd);
