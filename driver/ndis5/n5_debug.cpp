// ostrel's debug-output filter: a global level and a component mask in front of the trace sink.
#include "driver/ndis5/n5_debug.h"

// Decides whether a debug line is printed, from its level and component bits. N5TraceFilter, the
// hook DriverEntry installs, lowers the trace level by one, turns the flag into component bits
// through N5DbgComponentOf and leaves the verdict to N5DbgPrintable. DebugLevel and
// DebugComponentMask matter only for lowered levels above 2.
LONG DebugLevel = 3;
ULONG DebugComponentMask = 0xFFFFFFFF;
LONG DebugComponentLevel[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// Shifts right until bit 0 is set: 0x200 gives 9. A zero mask gives 0 just as bit 0 does, so
// N5DbgComponentPrintable rejects zero first.
ULONG DbgGetComponentIndex(ULONG ComponentMask) {
    if (ComponentMask == 0) return 0;
    ULONG index = 0;
    while ((ComponentMask & 1) == 0 && index < 31) {
        ComponentMask >>= 1;
        ++index;
    }
    return index;
}

namespace {

BOOLEAN ComponentPasses(ULONG Component) {
    if (Component == (N5_DBG_COMP_ALL & ~N5_DBG_OWN)) return DebugComponentMask != 0 ? TRUE : FALSE;
    return (DebugComponentMask & Component) != 0 ? TRUE : FALSE;
}

}  // namespace

BOOLEAN N5DbgPrintable(ULONG Component, LONG Level) {
    if (Component == 0) return FALSE;
    // Reached through N5TraceFilter, trace levels 1 to 3 print whatever the mask says, unless the
    // flag maps to no component.
    if (Level <= 2) return TRUE;
    return ComponentPasses(Component) && DebugLevel >= Level ? TRUE : FALSE;
}

BOOLEAN N5DbgComponentPrintable(ULONG Component) {
    if (Component == 0) return FALSE;
    // The initial -1 counts as enabled; only 0 silences a component.
    return DebugComponentLevel[DbgGetComponentIndex(Component)] != 0 ? TRUE : FALSE;
}

ULONG N5DbgComponentOf(ULONG Flag) {
    // The shared core's flags (platform/trace/trace.h), bit by bit, and the component each maps to.
    static constexpr struct {
        ULONG Flag;
        ULONG Component;
    } kMap[] = {
        {DBG_COMP_INIT, N5_DBG_COMP_INIT},    {DBG_COMP_PLATFORM, N5_DBG_COMP_INIT}, {DBG_COMP_CMD, N5_DBG_COMP_BUS},
        {DBG_COMP_USB, N5_DBG_COMP_BUS},      {DBG_COMP_CHIP, N5_DBG_COMP_CHIP},     {DBG_COMP_TX, N5_DBG_COMP_TX},
        {DBG_COMP_RX, N5_DBG_COMP_RX},        {DBG_COMP_MLME, N5_DBG_COMP_BUS},      {DBG_COMP_STA, N5_DBG_COMP_BUS},
        {DBG_COMP_SEC, N5_DBG_COMP_SECURITY}, {DBG_COMP_OID, N5_DBG_COMP_OID},       {DBG_COMP_LINK, N5_DBG_COMP_RATE},
        {DBG_COMP_AP, N5_DBG_COMP_AP},        {DBG_COMP_WPS, N5_DBG_COMP_SECURITY},  {DBG_COMP_P2P, N5_DBG_COMP_P2P},
        {DBG_COMP_VENDOR, N5_DBG_COMP_OID},
    };
    if ((Flag & N5_DBG_OWN) != 0) return Flag & ~N5_DBG_OWN;
    if (Flag == DBG_COMP_ALL) return DBG_COMP_ALL;
    ULONG component = 0;
    for (const auto& m : kMap)
        if ((Flag & m.Flag) != 0) component |= m.Component;
    return component;
}

BOOLEAN N5TraceFilter(ULONG Level, ULONG Flag) {
    // With DebugLevel 3, DBG_LVL_INFO (4) becomes 3 and can pass; DBG_LVL_LOUD (5) becomes 4 and
    // is dropped.
    const LONG level = Level == 0 ? 0 : static_cast<LONG>(Level) - 1;
    return N5DbgPrintable(N5DbgComponentOf(Flag), level);
}
