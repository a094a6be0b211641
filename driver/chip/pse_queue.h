// The packet switch engine's broadcast and beacon queues, and their diagnostics.
#pragma once

#include "driver/frame/adapter.h"

// Traces a block of host-interface registers, the first nine WLAN queues and the beacon start register
// (the second argument is ignored; callers pass 0).
void DumpBcnQMessageWIN(PADAPTER pAd, ULONG Unused);
// Traces the packet switch engine's state; always 0.
ULONG ShowPseInfo(PADAPTER pAd);
