// What every set handler shares: the length of a native 802.11 list record and the port's access-point
// start state with its two atomic accessors.
#include "driver/frame/port.h"
#include "driver/oid/oid.h"

BOOLEAN N6ComputeListLength(ULONG HeaderSize, ULONG ElementSize, ULONG ElementCount, PULONG pLength) {
    // A list of no elements is measured as a list of one.
    const ULONGLONG count = ElementCount == 0 ? 1 : ElementCount;
    const ULONGLONG product = static_cast<ULONGLONG>(ElementSize) * count;
    const ULONGLONG length = product + HeaderSize;
    if (product > 0xFFFFFFFFull || length > 0xFFFFFFFFull) {
        *pLength = 0xFFFFFFFF;
        return FALSE;
    }
    *pLength = static_cast<ULONG>(length);
    return TRUE;
}

LONG ApPortGetStartState(PPORT pPort) { return InterlockedExchangeAdd(&pPort->ApStartState, 0); }

LONG ApPortSetStartState(PPORT pPort, LONG State) { return InterlockedExchange(&pPort->ApStartState, State); }
