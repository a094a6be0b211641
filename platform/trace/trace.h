// Tracing as the driver uses it: WPP-style messages (a per-file id, a message number, a level and a flag)
// that go to the host's trace sink. Started first in DriverEntry and stopped last at unload.
#pragma once

#include "platform/kernel/ke.h"

// Levels.
constexpr ULONG TRACE_LEVEL_NONE = 0;
constexpr ULONG TRACE_LEVEL_CRITICAL = 1;
constexpr ULONG TRACE_LEVEL_FATAL = 1;
constexpr ULONG TRACE_LEVEL_ERROR = 2;
constexpr ULONG TRACE_LEVEL_WARNING = 3;
constexpr ULONG TRACE_LEVEL_INFORMATION = 4;
constexpr ULONG TRACE_LEVEL_VERBOSE = 5;

// Flags (components).
constexpr ULONG DBG_COMP_INIT = 0x00000001;
constexpr ULONG DBG_COMP_PLATFORM = 0x00000002;
constexpr ULONG DBG_COMP_CMD = 0x00000004;
constexpr ULONG DBG_COMP_USB = 0x00000008;
constexpr ULONG DBG_COMP_CHIP = 0x00000010;
constexpr ULONG DBG_COMP_TX = 0x00000020;
constexpr ULONG DBG_COMP_RX = 0x00000040;
constexpr ULONG DBG_COMP_MLME = 0x00000080;
constexpr ULONG DBG_COMP_STA = 0x00000100;
constexpr ULONG DBG_COMP_SEC = 0x00000200;
constexpr ULONG DBG_COMP_OID = 0x00000400;
constexpr ULONG DBG_COMP_LINK = 0x00000800;
constexpr ULONG DBG_COMP_AP = 0x00001000;
constexpr ULONG DBG_COMP_WPS = 0x00002000;
constexpr ULONG DBG_COMP_P2P = 0x00004000;
constexpr ULONG DBG_COMP_VENDOR = 0x00008000;
constexpr ULONG DBG_COMP_ALL = 0xC007FFFF;  // every component (the miniport handlers' own messages)

struct DRIVER_OBJECT;

KX_API void KxWppInitTracing(DRIVER_OBJECT* DriverObject, PUNICODE_STRING RegistryPath);
KX_API void KxWppCleanup(DRIVER_OBJECT* DriverObject);
KX_API void KxTraceMessage(ULONG FileId, ULONG MessageNumber, const char* Function, ULONG Level, ULONG Flag,
                           const char* Format, ...) __attribute__((format(printf, 6, 7)));

#define WPP_INIT_TRACING(DriverObject, RegistryPath) KxWppInitTracing((DriverObject), (RegistryPath))
#define WPP_CLEANUP(DriverObject) KxWppCleanup((DriverObject))

// A per-file message id, like WPP's per-file GUID: a hash of the file's base name.
constexpr ULONG KxTraceFileId(const char* s) {
    const char* base = s;
    for (const char* p = s; *p; ++p)
        if (*p == '/') base = p + 1;
    ULONG h = 2166136261u;
    for (; *base; ++base) h = (h ^ static_cast<UCHAR>(*base)) * 16777619u;
    return h;
}

// Holds a value computed at compile time (the file id is never hashed at run time).
template <ULONG V>
struct KxTraceConstant {
    static constexpr ULONG value = V;
};

// The driver's own filter in front of the sink, like WPP's control block kept in the driver
// (driver/frame/trace_filter.cpp): NULL lets every message through to the sink, which tests the level
// before it formats anything; a build may install its own test of level and flag at driver entry. A
// message the filter refuses costs two compares and evaluates none of its arguments.
extern BOOLEAN (*KxTraceFilter)(ULONG Level, ULONG Flag);

// The sink's gate, read where each message is written, like WPP's enabled-level test: the highest level the
// sink keeps or echoes (the host sets it with either), and the count of messages by level (0 for DbgPrint
// lines), of those the gate stops as of those it lets through. A stopped message costs a load, a compare
// and its count, and evaluates none of its arguments.
struct KX_TRACE_GATE {
    ULONG MaxLevel;
    ULONG64 Messages[6];
};
extern KX_API KX_TRACE_GATE KxTraceGate;

// The one trace macro of the driver, in both builds.
#define DBGPRINT(Level, Flag, ...)                                                                                   \
    do {                                                                                                             \
        if (KxTraceFilter == nullptr || KxTraceFilter((Level), (Flag))) {                                            \
            if (static_cast<ULONG>(Level) > KxTraceGate.MaxLevel) {                                                  \
                if (static_cast<ULONG>(Level) < 6) KxTraceGate.Messages[static_cast<ULONG>(Level)]++;                \
            } else {                                                                                                 \
                KxTraceMessage(KxTraceConstant<KxTraceFileId(__FILE__)>::value, __LINE__, __func__, (Level), (Flag), \
                               __VA_ARGS__);                                                                         \
            }                                                                                                        \
        }                                                                                                            \
    } while (0)
