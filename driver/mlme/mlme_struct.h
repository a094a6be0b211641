// The adapter's MLME bookkeeping (pAd->Mlme): periodic-work counters.
#pragma once

#include "platform/kernel/kx_types.h"

// A state machine's position; the machines' tables and actions are the MLME's.
struct STATE_MACHINE {
    ULONG CurrState;
};
// States of the connection-control machine (the port's CntlMachine).
constexpr ULONG CNTL_IDLE = 0;

struct MLME_STRUCT {
    ULONG PeriodicRound;  // 100 ms ticks since initialisation
    ULONG OneSecPeriodicRound;
    BOOLEAN bRunning;
};
