// The adapter's MLME bookkeeping (pAd->Mlme): periodic-work counters.
#pragma once

#include "platform/kernel/kx_types.h"

struct MLME_STRUCT {
    ULONG PeriodicRound;  // 100 ms ticks since initialisation
    ULONG OneSecPeriodicRound;
    BOOLEAN bRunning;
};
