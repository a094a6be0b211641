// The per-port state of the native 802.11 connection-indication sequencer (indicate_status.cpp): the codes,
// the history record, and the sizes the PORT record needs.
#pragma once

#include "platform/kernel/kx_types.h"

// Indication codes, one bit each (CurrentIndicateState, IndicateAllowMask).
constexpr ULONG INDICATE_CONNECTION_START = 1;
constexpr ULONG INDICATE_ASSOCIATION_START = 2;
constexpr ULONG INDICATE_ASSOCIATION_COMPLETION = 4;
constexpr ULONG INDICATE_CONNECTION_COMPLETION = 8;
constexpr ULONG INDICATE_ROAMING_START = 16;  // infrastructure and ad hoc
constexpr ULONG INDICATE_ROAMING_COMPLETION = 32;
constexpr ULONG INDICATE_DISASSOCIATION = 64;
constexpr ULONG INDICATE_STATE_RESET = 0x8000;  // written by the reset, never requested

constexpr ULONG INDICATE_HISTORY_SIZE = 64;

// One request as the sequencer saw it (kept for debugging only).
struct INDICATE_HISTORY {
    ULONG IndicateState;  // CurrentIndicateState at the time
    ULONG AllowMask;      // IndicateAllowMask before the request took effect
    ULONG IndicateTag;
    UCHAR bResetInProgress;
    UCHAR bConnectionStarted;
    UCHAR bAssociationStarted;
    UCHAR bAllowed;  // AllowMask and IndicateState share a bit
};
