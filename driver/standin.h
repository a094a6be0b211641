// The one way a layer that is not built yet answers: a stand-in body traces its name through
// KX_STANDIN() and returns a failure (NDIS_STATUS_NOT_SUPPORTED, or FALSE / the function's failure value).
// Stand-ins are declared in the header of the layer that will own them; their bodies live only in their
// folder's one stand-in file, standins.cpp. `grep -rn KX_STANDIN driver/` lists every one that is left.
//
// Each call is also counted under the stand-in's function name (KxStandinCalls), so that a test sees that a
// path reached a layer that is not built without reading traces. Tests never look at the trace.
#pragma once

#include "platform/trace/trace.h"

struct KX_STANDIN_COUNT {
    const char* Name;  // the stand-in's __func__; claimed once, never released
    LONG Claimed;
    LONG Calls;
};
constexpr ULONG KX_STANDIN_SLOTS = 96;
inline KX_STANDIN_COUNT g_KxStandinCounts[KX_STANDIN_SLOTS];

inline bool KxStandinSameName(const char* a, const char* b) {
    if (a == b) return true;
    if (a == nullptr || b == nullptr) return false;
    for (; *a != 0 && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

// Counts one call of the stand-in Name (any IRQL; a name that finds no free slot is only traced).
inline void KxStandinCalled(const char* Name) {
    for (auto& slot : g_KxStandinCounts) {
        if (slot.Claimed == 0 && InterlockedCompareExchange(&slot.Claimed, 1, 0) == 0) slot.Name = Name;
        if (slot.Name != nullptr && KxStandinSameName(slot.Name, Name)) {
            InterlockedIncrement(&slot.Calls);
            return;
        }
    }
}

// How often the stand-in Name has run since the driver was loaded.
inline ULONG KxStandinCalls(const char* Name) {
    for (const auto& slot : g_KxStandinCounts) {
        if (slot.Name != nullptr && KxStandinSameName(slot.Name, Name)) return static_cast<ULONG>(slot.Calls);
    }
    return 0;
}

#define KX_STANDIN()                                                                           \
    do {                                                                                       \
        KxStandinCalled(__func__);                                                             \
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_INIT, "stand-in: %s is not built\n", __func__); \
    } while (0)
