// ostrel's debug output: the driver's one trace macro (DBGPRINT, platform/trace/trace.h) behind this
// build's filter of a global debug level and a component mask. A call site names its level and
// component; this build's levels are 0 (none), ERROR 1, WARN 2, TRACE 3, INFO 4 and LOUD 5, and its
// components are one bit each (0xC007FFFF all of them).
#pragma once

#include "platform/trace/trace.h"

// The level constants a call site of this build passes to DBGPRINT: the trace levels one above this
// build's level numbers, so that the host's sink orders them as this build does.
constexpr ULONG DBG_LVL_ERROR = TRACE_LEVEL_ERROR;        // 1
constexpr ULONG DBG_LVL_WARN = TRACE_LEVEL_WARNING;       // 2
constexpr ULONG DBG_LVL_TRACE = TRACE_LEVEL_INFORMATION;  // 3
constexpr ULONG DBG_LVL_INFO = TRACE_LEVEL_VERBOSE;       // 4
constexpr ULONG DBG_LVL_LOUD = TRACE_LEVEL_VERBOSE + 1;   // 5

// This build's components, as its call sites pass them to DBGPRINT: the component bit with the mark
// N5_DBG_OWN, which tells them from the shared core's DBG_COMP_* flags (those map to a component, below).
constexpr ULONG N5_DBG_OWN = 0x20000000;
constexpr ULONG N5_DBG_COMP_INIT = N5_DBG_OWN | 0x00000001;    // start-up, resources and their release
constexpr ULONG N5_DBG_COMP_CHIP = N5_DBG_OWN | 0x00000002;    // register, RF and baseband access, calibration, LEDs
constexpr ULONG N5_DBG_COMP_FW_CMD = N5_DBG_OWN | 0x00000004;  // firmware command messages
constexpr ULONG N5_DBG_COMP_USB_IO = N5_DBG_OWN | 0x00000008;  // this build's USB I/O and firmware events
constexpr ULONG N5_DBG_COMP_WORKAROUND = N5_DBG_OWN | 0x00000020;  // multicast-drop and CPU-check workarounds
constexpr ULONG N5_DBG_COMP_RATE = N5_DBG_OWN | 0x00000040;        // rate adaptation
constexpr ULONG N5_DBG_COMP_AP = N5_DBG_OWN | 0x00000080;          // SoftAP
constexpr ULONG N5_DBG_COMP_TX = N5_DBG_OWN | 0x00000200;          // transmit
constexpr ULONG N5_DBG_COMP_RX = N5_DBG_OWN | 0x00000400;          // receive
constexpr ULONG N5_DBG_COMP_OID = N5_DBG_OWN | 0x00000800;         // OID handlers
constexpr ULONG N5_DBG_COMP_BUS = N5_DBG_OWN | 0x00001000;  // bus-neutral USB layer, status indications, dispatcher
constexpr ULONG N5_DBG_COMP_DLS = N5_DBG_OWN | 0x00002000;  // DLS and TDLS
constexpr ULONG N5_DBG_COMP_SECURITY = N5_DBG_OWN | 0x00004000;  // keys and security, WPS
constexpr ULONG N5_DBG_COMP_POWER = N5_DBG_OWN | 0x00008000;     // power management
constexpr ULONG N5_DBG_COMP_TX_POWER = N5_DBG_OWN | 0x00010000;  // transmit-power control
constexpr ULONG N5_DBG_COMP_P2P = N5_DBG_OWN | 0x00040000;       // Wi-Fi Direct
constexpr ULONG N5_DBG_COMP_ALL = N5_DBG_OWN | 0xC007FFFF;       // every component

// The driver-wide settings (plain globals, read without a lock; the driver never writes them).
extern LONG DebugLevel;               // the highest level printed: 3 (TRACE)
extern ULONG DebugComponentMask;      // one bit per component: 0xFFFFFFFF
extern LONG DebugComponentLevel[32];  // per-component table (-1 each); not used by this build's filter

// 0 for a mask of 0, else the number of the lowest set bit.
ULONG DbgGetComponentIndex(ULONG ComponentMask);
// The filter of a call site with component Component and level Level (this build's numbers).
BOOLEAN N5DbgPrintable(ULONG Component, LONG Level);
// The per-component alternative to the level comparison (no call site of this build selects it).
BOOLEAN N5DbgComponentPrintable(ULONG Component);
// The component of a DBGPRINT flag: this build's own (N5_DBG_OWN) without the mark; a shared core's
// DBG_COMP_* flag the component that covers its subject (DBG_COMP_ALL all of them).
ULONG N5DbgComponentOf(ULONG Flag);
// The filter installed at driver entry (KxTraceFilter): a DBGPRINT level and flag through N5DbgPrintable.
BOOLEAN N5TraceFilter(ULONG Level, ULONG Flag);
