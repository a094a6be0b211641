// NDIS library services as the driver calls them (NDIS 6 side), written for this model: status codes,
// object headers, events, spin locks, pool memory, timer objects, I/O work items, read/write locks,
// sleeps, version, miniport driver registration and the PnP/port calls.
#pragma once

#include "platform/kernel/ke.h"

using NDIS_STATUS = NTSTATUS;
using PNDIS_STATUS = NDIS_STATUS*;
using NDIS_HANDLE = PVOID;
using PNDIS_HANDLE = NDIS_HANDLE*;
using NDIS_PORT_NUMBER = ULONG;
using NDIS_OID = ULONG;

constexpr NDIS_STATUS NDIS_STATUS_SUCCESS = 0x00000000;
// Not a failure code, but not success either: the operation finishes later through a completion
// call. Code that compares only with NDIS_STATUS_SUCCESS would take it for an error.
constexpr NDIS_STATUS NDIS_STATUS_PENDING = 0x00000103;
constexpr NDIS_STATUS NDIS_STATUS_NOT_RECOGNIZED = 0x00010001;
constexpr NDIS_STATUS NDIS_STATUS_NOT_COPIED = 0x00010002;
constexpr NDIS_STATUS NDIS_STATUS_NOT_ACCEPTED = 0x00010003;
// This and the next value report a link change and are not results of a call.
constexpr NDIS_STATUS NDIS_STATUS_MEDIA_CONNECT = 0x4001000B;
constexpr NDIS_STATUS NDIS_STATUS_MEDIA_DISCONNECT = 0x4001000C;
// From here on the codes have the top bit set, which makes them negative as an NTSTATUS; hence the
// casts.
constexpr NDIS_STATUS NDIS_STATUS_FAILURE = static_cast<NDIS_STATUS>(0xC0000001);
constexpr NDIS_STATUS NDIS_STATUS_RESOURCES = static_cast<NDIS_STATUS>(0xC000009A);
constexpr NDIS_STATUS NDIS_STATUS_NOT_SUPPORTED = static_cast<NDIS_STATUS>(0xC00000BB);
constexpr NDIS_STATUS NDIS_STATUS_INVALID_STATE = static_cast<NDIS_STATUS>(0xC0000184);
constexpr NDIS_STATUS NDIS_STATUS_CLOSING = static_cast<NDIS_STATUS>(0xC0010002);
constexpr NDIS_STATUS NDIS_STATUS_RESET_IN_PROGRESS = static_cast<NDIS_STATUS>(0xC001000D);
constexpr NDIS_STATUS NDIS_STATUS_ADAPTER_NOT_READY = static_cast<NDIS_STATUS>(0xC0010011);
constexpr NDIS_STATUS NDIS_STATUS_INVALID_LENGTH = static_cast<NDIS_STATUS>(0xC0010014);
constexpr NDIS_STATUS NDIS_STATUS_INVALID_DATA = static_cast<NDIS_STATUS>(0xC0010015);
constexpr NDIS_STATUS NDIS_STATUS_BUFFER_TOO_SHORT = static_cast<NDIS_STATUS>(0xC0010016);
constexpr NDIS_STATUS NDIS_STATUS_INVALID_OID = static_cast<NDIS_STATUS>(0xC0010017);
constexpr NDIS_STATUS NDIS_STATUS_ADAPTER_REMOVED = static_cast<NDIS_STATUS>(0xC0010018);
constexpr NDIS_STATUS NDIS_STATUS_INVALID_PARAMETER = static_cast<NDIS_STATUS>(0xC0010024);
constexpr NDIS_STATUS NDIS_STATUS_REQUEST_ABORTED = static_cast<NDIS_STATUS>(0xC001000C);
constexpr NDIS_STATUS NDIS_STATUS_BAD_VERSION = static_cast<NDIS_STATUS>(0xC0010004);
constexpr NDIS_STATUS NDIS_STATUS_BAD_CHARACTERISTICS = static_cast<NDIS_STATUS>(0xC0010005);
constexpr NDIS_STATUS NDIS_STATUS_PAUSED = static_cast<NDIS_STATUS>(0xC023002A);
constexpr NDIS_STATUS NDIS_STATUS_INVALID_PORT = static_cast<NDIS_STATUS>(0xC023002D);
constexpr NDIS_STATUS NDIS_STATUS_LOW_POWER_STATE = static_cast<NDIS_STATUS>(0xC023002F);

// Packet-filter bits.
constexpr ULONG NDIS_PACKET_TYPE_DIRECTED = 0x00000001;
// The filter values are single bits to be combined: directed plus broadcast is 0x1 | 0x8 = 0x9.
constexpr ULONG NDIS_PACKET_TYPE_MULTICAST = 0x00000002;
// Every multicast frame, whereas the bit above covers only the addresses on the adapter's
// multicast list.
constexpr ULONG NDIS_PACKET_TYPE_ALL_MULTICAST = 0x00000004;
constexpr ULONG NDIS_PACKET_TYPE_BROADCAST = 0x00000008;

// The default port, and NDIS versions as NdisGetVersion reports them.
constexpr NDIS_PORT_NUMBER NDIS_DEFAULT_PORT_NUMBER = 0;
// Major version in the high word and minor in the low one: 0x14 is 20, so this is 6.20. Versions
// can therefore be compared as plain integers, 0x60001 < 0x60014 < 0x6001E.
constexpr ULONG NDIS_VERSION_6_20 = 0x60014;
constexpr ULONG NDIS_VERSION_6_30 = 0x6001E;

// Begins each versioned record below and says what it is, in which revision and how long.
// NdisAllocateTimerObject checks all three fields, NdisMRegisterMiniportDriver only the type.
struct NDIS_OBJECT_HEADER {
    UCHAR Type;
    UCHAR Revision;
    USHORT Size;
};
// The records that begin with this header have their own sizes asserted further down, and those
// rest on these four bytes.
static_assert(sizeof(NDIS_OBJECT_HEADER) == 4);

constexpr UCHAR NDIS_OBJECT_TYPE_DEFAULT = 0x80;
// A record with the wrong type is refused: registration answers NDIS_STATUS_BAD_CHARACTERISTICS
// and timer allocation NDIS_STATUS_INVALID_PARAMETER.
constexpr UCHAR NDIS_OBJECT_TYPE_MINIPORT_DRIVER_CHARACTERISTICS = 0x8A;
constexpr UCHAR NDIS_OBJECT_TYPE_TIMER_CHARACTERISTICS = 0x97;

// ---- events and spin locks ----------------------------------------------------------------------
struct NDIS_EVENT {
    KEVENT Event;
};
using PNDIS_EVENT = NDIS_EVENT*;
// Must run before any other use of the event, which starts out not signalled.
KX_API void NdisInitializeEvent(PNDIS_EVENT Event);
KX_API void NdisSetEvent(PNDIS_EVENT Event);
KX_API void NdisResetEvent(PNDIS_EVENT Event);
// MsToWait 0 waits without limit; TRUE when the event was signalled.
KX_API BOOLEAN NdisWaitEvent(PNDIS_EVENT Event, UINT MsToWait);

// SpinLock is 0 while the lock is free and holds the owner's value while it is taken. OldIrql
// belongs to the current holder and means something only between NdisAcquireSpinLock and
// NdisReleaseSpinLock.
struct NDIS_SPIN_LOCK {
    KSPIN_LOCK SpinLock;
    KIRQL OldIrql;
};
using PNDIS_SPIN_LOCK = NDIS_SPIN_LOCK*;
// Must run before the first acquire: a leftover non-zero word would look like a lock already held.
KX_API void NdisAllocateSpinLock(PNDIS_SPIN_LOCK SpinLock);
// NDIS 5.1's interlocked counters (the kernel's).
inline LONG NdisInterlockedIncrement(LONG volatile* Addend) { return InterlockedIncrement(Addend); }
// Returns the value after the change, so of several callers dropping a reference, the one that
// gets 0 dropped the last.
inline LONG NdisInterlockedDecrement(LONG volatile* Addend) { return InterlockedDecrement(Addend); }
KX_API void NdisFreeSpinLock(PNDIS_SPIN_LOCK SpinLock);
// The spin locks, inline: the common case (switch points off, the lock free to take or held to release,
// nothing due when the IRQL drops) is a few loads and stores here; anything else goes to the kernel's
// checked paths, which report a lock taken twice or released while free, an IRQL raised to a lower one or
// lowered to a higher one, and run what became due.
inline void NdisAcquireSpinLock(PNDIS_SPIN_LOCK SpinLock) {
    KX_PROCESSOR& cpu = KxProcessor;
    // Switch points on or an IRQL above DISPATCH_LEVEL (kept as it is): the checked path. Otherwise the word
    // is the IRQL, raised here to DISPATCH_LEVEL.
    const USHORT word = KxIrqlAndSwitches();
    if (__builtin_expect(word > DISPATCH_LEVEL || SpinLock->SpinLock != 0, 0))
        return KxAcquireSpinLockChecked(&SpinLock->SpinLock, &SpinLock->OldIrql);
    // The level goes up before the lock is marked taken, so there is no moment when the lock is
    // held below DISPATCH_LEVEL.
    cpu.Irql = DISPATCH_LEVEL;
    // The cast loses nothing, because the test above let through only values up to DISPATCH_LEVEL.
    SpinLock->OldIrql = static_cast<KIRQL>(word);
    // Has to be non-zero, since every test here reads 0 as free.
    SpinLock->SpinLock = cpu.Owner;
}
inline void NdisReleaseSpinLock(PNDIS_SPIN_LOCK SpinLock) {
    KX_PROCESSOR& cpu = KxProcessor;
    // Read while the lock is still held. Once it is free, the next holder overwrites this field
    // with its own level.
    const KIRQL to = SpinLock->OldIrql;
    // The queued work is tested before the level restored: nothing is queued in the common case, so a drop to
    // PASSIVE_LEVEL costs one test more than a drop to DISPATCH_LEVEL, not a detour.
    if (__builtin_expect(SpinLock->SpinLock == 0 || to > cpu.Irql || (cpu.QueuedWork != 0 && to == PASSIVE_LEVEL), 0))
        return KxReleaseSpinLockChecked(&SpinLock->SpinLock, to);
    // The lock is given up before the level drops, the reverse of the acquire, so the holder stays
    // at DISPATCH_LEVEL to the end.
    SpinLock->SpinLock = 0;
    cpu.Irql = to;
}
// At DISPATCH_LEVEL already: the lock alone, the IRQL as it is.
inline void NdisDprAcquireSpinLock(PNDIS_SPIN_LOCK SpinLock) {
    if (__builtin_expect(KxProcessor.Irql < DISPATCH_LEVEL || SpinLock->SpinLock != 0, 0))
        return KeAcquireSpinLockAtDpcLevel(&SpinLock->SpinLock);
    // OldIrql is not written on this path. The matching release is therefore
    // NdisDprReleaseSpinLock; NdisReleaseSpinLock would restore a level left by some earlier
    // holder.
    SpinLock->SpinLock = KxProcessor.Owner;
}
inline void NdisDprReleaseSpinLock(PNDIS_SPIN_LOCK SpinLock) {
    // Releasing a free lock goes to the kernel's routine instead of passing unnoticed.
    if (__builtin_expect(SpinLock->SpinLock == 0, 0)) return KeReleaseSpinLockFromDpcLevel(&SpinLock->SpinLock);
    SpinLock->SpinLock = 0;
}

// ---- read/write locks ---------------------------------------------------------------------------
struct NDIS_RW_LOCK {
    KSPIN_LOCK SpinLock;
    // Number of read holds. While it is above 0, Writer must be 0.
    LONG Readers;
    // 1 while the lock is held for writing, otherwise 0.
    UCHAR Writer;
};
using PNDIS_RW_LOCK = NDIS_RW_LOCK*;
// One record per hold, kept by the caller from acquire to release. Sharing one between two holds
// would lose the first one's mode and IRQL.
struct LOCK_STATE {
    USHORT LockState;
    KIRQL OldIrql;
};
using PLOCK_STATE = LOCK_STATE*;
// All zero is the free state, so this must not be called on a lock that is held: the holds would
// be forgotten.
KX_API void NdisInitializeReadWriteLock(PNDIS_RW_LOCK Lock);
// fWrite FALSE takes the lock shared, anything else exclusive. A shared hold cannot be upgraded:
// asking for write access while reading counts as a conflict. The caller runs at DISPATCH_LEVEL or
// above until the release.
KX_API void NdisAcquireReadWriteLock(PNDIS_RW_LOCK Lock, BOOLEAN fWrite, PLOCK_STATE LockState);
// Needs the LockState of the matching acquire. Nested locks are released in reverse order: with A
// taken at PASSIVE_LEVEL and B inside it, releasing A first would drop to PASSIVE_LEVEL while B is
// still held.
KX_API void NdisReleaseReadWriteLock(PNDIS_RW_LOCK Lock, PLOCK_STATE LockState);

// ---- memory -------------------------------------------------------------------------------------
enum EX_POOL_PRIORITY { LowPoolPriority = 0, NormalPoolPriority = 16, HighPoolPriority = 32 };
// Returns null when the pool refuses, so the result must be checked. NdisHandle decides which
// adapter the block is counted under, and Priority has no effect here.
KX_API PVOID NdisAllocateMemoryWithTagPriority(NDIS_HANDLE NdisHandle, UINT Length, ULONG Tag,
                                               EX_POOL_PRIORITY Priority);
// Null is accepted and ignored. Length and MemoryFlags are not used, so a wrong length goes
// unnoticed.
KX_API void NdisFreeMemory(PVOID VirtualAddress, UINT Length, UINT MemoryFlags);

// ---- timer objects ------------------------------------------------------------------------------
using NDIS_TIMER_FUNCTION = void(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                 PVOID SystemSpecific3);
using PNDIS_TIMER_FUNCTION = NDIS_TIMER_FUNCTION*;
// Describes a timer to NdisAllocateTimerObject, which copies the fields it needs, so the record
// may be a local variable.
struct NDIS_TIMER_CHARACTERISTICS {
    NDIS_OBJECT_HEADER Header;
    ULONG AllocationTag;
    // Required: a null function is refused with NDIS_STATUS_INVALID_PARAMETER.
    PNDIS_TIMER_FUNCTION TimerFunction;
    // The context used until NdisSetTimerObject passes a non-null one.
    PVOID FunctionContext;
};
constexpr UCHAR NDIS_TIMER_CHARACTERISTICS_REVISION_1 = 1;
constexpr USHORT NDIS_SIZEOF_TIMER_CHARACTERISTICS_REVISION_1 = sizeof(NDIS_TIMER_CHARACTERISTICS);
// With 8-byte pointers: 4 for the header, 4 for the tag and two pointers make 24. The first
// operand lets builds with other pointer sizes pass.
static_assert(sizeof(void*) != 8 || sizeof(NDIS_TIMER_CHARACTERISTICS) == 24);
// On failure the out handle is null: NDIS_STATUS_INVALID_PARAMETER for a bad record,
// NDIS_STATUS_RESOURCES when the pool has no memory. Each success needs one NdisFreeTimerObject.
KX_API NDIS_STATUS NdisAllocateTimerObject(NDIS_HANDLE NdisHandle, NDIS_TIMER_CHARACTERISTICS* TimerCharacteristics,
                                           PNDIS_HANDLE pTimerObject);
// DueTime: negative relative 100 ns units. TRUE when the timer was already queued.
KX_API BOOLEAN NdisSetTimerObject(NDIS_HANDLE TimerObject, LARGE_INTEGER DueTime, LONG MillisecondsPeriod,
                                  PVOID FunctionContext);
// TRUE when the timer was taken out of the queue.
KX_API BOOLEAN NdisCancelTimerObject(NDIS_HANDLE TimerObject);
// Cancels the timer and removes its queued DPC before freeing, so no separate cancel is needed
// first. Unlike NdisFreeMemory and NdisFreeIoWorkItem, it does not accept null.
KX_API void NdisFreeTimerObject(NDIS_HANDLE TimerObject);

// ---- I/O work items -----------------------------------------------------------------------------
using NDIS_IO_WORKITEM_FUNCTION = void(PVOID WorkItemContext, NDIS_HANDLE NdisIoWorkItemHandle);
using NDIS_IO_WORKITEM_ROUTINE = NDIS_IO_WORKITEM_FUNCTION*;
// Returns null when the pool refuses. The item can be queued many times before it is freed.
KX_API NDIS_HANDLE NdisAllocateIoWorkItem(NDIS_HANDLE NdisObjectHandle);
// The item may be queued again as soon as its routine has started, even from inside the routine.
// Queuing it earlier is reported and the second request is dropped.
KX_API void NdisQueueIoWorkItem(NDIS_HANDLE NdisIoWorkItemHandle, NDIS_IO_WORKITEM_ROUTINE Routine,
                                PVOID WorkItemContext);
// Null is ignored. An item still waiting in the queue must not be freed, since the queue refers to
// its memory.
KX_API void NdisFreeIoWorkItem(NDIS_HANDLE NdisIoWorkItemHandle);

// ---- time and version ---------------------------------------------------------------------------
KX_API void NdisMSleep(ULONG MicrosecondsToSleep);
// Waits without giving up the thread, so unlike NdisMSleep it may be used above PASSIVE_LEVEL. It
// should be kept short.
KX_API void NdisStallExecution(UINT MicrosecondsToStall);
KX_API void NdisGetCurrentSystemTime(PLARGE_INTEGER pSystemTime);
// The result has the form of the NDIS_VERSION constants above.
KX_API UINT NdisGetVersion();

// ---- miniport driver registration ---------------------------------------------------------------
struct NDIS_MINIPORT_INIT_PARAMETERS;
// The handler types below use these records only through pointers, so a declaration is enough for
// them.
struct NDIS_OID_REQUEST;
struct NET_BUFFER_LIST;
struct NET_DEVICE_PNP_EVENT;
struct NDIS_MINIPORT_PAUSE_PARAMETERS;
struct NDIS_MINIPORT_RESTART_PARAMETERS;
struct NDIS_MINIPORT_DRIVER_CHARACTERISTICS;

// The values follow from the order, 0 for NdisHaltDeviceDisabled to 6 for NdisHaltDeviceStopped,
// so an entry put in the middle would renumber the rest.
enum NDIS_HALT_ACTION {
    NdisHaltDeviceDisabled,
    NdisHaltDeviceInstanceDeInstalled,
    NdisHaltDevicePoweredDown,
    NdisHaltDeviceSurpriseRemoved,
    NdisHaltDeviceFailed,
    NdisHaltDeviceInitializationFailed,
    NdisHaltDeviceStopped
};
enum NDIS_SHUTDOWN_ACTION { NdisShutdownPowerOff, NdisShutdownBugCheck };

using MINIPORT_SET_OPTIONS = NDIS_STATUS(NDIS_HANDLE NdisDriverHandle, NDIS_HANDLE DriverContext);
using MINIPORT_INITIALIZE = NDIS_STATUS(NDIS_HANDLE NdisMiniportHandle, NDIS_HANDLE MiniportDriverContext,
                                        NDIS_MINIPORT_INIT_PARAMETERS* MiniportInitParameters);
using MINIPORT_HALT = void(NDIS_HANDLE MiniportAdapterContext, NDIS_HALT_ACTION HaltAction);
using MINIPORT_UNLOAD = void(PDRIVER_OBJECT DriverObject);
using MINIPORT_PAUSE = NDIS_STATUS(NDIS_HANDLE MiniportAdapterContext,
                                   NDIS_MINIPORT_PAUSE_PARAMETERS* MiniportPauseParameters);
using MINIPORT_RESTART = NDIS_STATUS(NDIS_HANDLE MiniportAdapterContext,
                                     NDIS_MINIPORT_RESTART_PARAMETERS* MiniportRestartParameters);
using MINIPORT_OID_REQUEST = NDIS_STATUS(NDIS_HANDLE MiniportAdapterContext, NDIS_OID_REQUEST* OidRequest);
using MINIPORT_SEND_NET_BUFFER_LISTS = void(NDIS_HANDLE MiniportAdapterContext, NET_BUFFER_LIST* NetBufferList,
                                            NDIS_PORT_NUMBER PortNumber, ULONG SendFlags);
using MINIPORT_RETURN_NET_BUFFER_LISTS = void(NDIS_HANDLE MiniportAdapterContext, NET_BUFFER_LIST* NetBufferLists,
                                              ULONG ReturnFlags);
using MINIPORT_CANCEL_SEND = void(NDIS_HANDLE MiniportAdapterContext, PVOID CancelId);
using MINIPORT_CHECK_FOR_HANG = BOOLEAN(NDIS_HANDLE MiniportAdapterContext);
using MINIPORT_RESET = NDIS_STATUS(NDIS_HANDLE MiniportAdapterContext, BOOLEAN* AddressingReset);
using MINIPORT_DEVICE_PNP_EVENT_NOTIFY = void(NDIS_HANDLE MiniportAdapterContext,
                                              NET_DEVICE_PNP_EVENT* NetDevicePnPEvent);
using MINIPORT_SHUTDOWN = void(NDIS_HANDLE MiniportAdapterContext, NDIS_SHUTDOWN_ACTION ShutdownAction);
using MINIPORT_CANCEL_OID_REQUEST = void(NDIS_HANDLE MiniportAdapterContext, PVOID RequestId);

// The driver's entry points, handed over once at registration. NdisMRegisterMiniportDriver keeps a
// copy, so changing the record afterwards has no effect.
struct NDIS_MINIPORT_DRIVER_CHARACTERISTICS {
    NDIS_OBJECT_HEADER Header;
    // Must be 6, otherwise registration answers NDIS_STATUS_BAD_VERSION. The minor version is not
    // checked there.
    UCHAR MajorNdisVersion;
    UCHAR MinorNdisVersion;
    UCHAR MajorDriverVersion;
    UCHAR MinorDriverVersion;
    ULONG Flags;
    MINIPORT_SET_OPTIONS* SetOptionsHandler;
    // This handler and HaltHandlerEx are the two that registration insists on. Any other may be
    // null at that point, so code that calls one has to allow for it.
    MINIPORT_INITIALIZE* InitializeHandlerEx;
    MINIPORT_HALT* HaltHandlerEx;
    MINIPORT_UNLOAD* UnloadHandler;
    MINIPORT_PAUSE* PauseHandler;
    MINIPORT_RESTART* RestartHandler;
    MINIPORT_OID_REQUEST* OidRequestHandler;
    MINIPORT_SEND_NET_BUFFER_LISTS* SendNetBufferListsHandler;
    MINIPORT_RETURN_NET_BUFFER_LISTS* ReturnNetBufferListsHandler;
    MINIPORT_CANCEL_SEND* CancelSendHandler;
    MINIPORT_CHECK_FOR_HANG* CheckForHangHandlerEx;
    MINIPORT_RESET* ResetHandlerEx;
    MINIPORT_DEVICE_PNP_EVENT_NOTIFY* DevicePnPEventNotifyHandler;
    MINIPORT_SHUTDOWN* ShutdownHandlerEx;
    MINIPORT_CANCEL_OID_REQUEST* CancelOidRequestHandler;
};
using PNDIS_MINIPORT_DRIVER_CHARACTERISTICS = NDIS_MINIPORT_DRIVER_CHARACTERISTICS*;
constexpr UCHAR NDIS_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_1 = 1;
constexpr USHORT NDIS_SIZEOF_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_1 = sizeof(NDIS_MINIPORT_DRIVER_CHARACTERISTICS);
// 4 bytes of header, 4 of versions, 4 of flags and 4 of padding make 16; 15 handler pointers add
// 120, which gives 136.
static_assert(sizeof(void*) != 8 || sizeof(NDIS_MINIPORT_DRIVER_CHARACTERISTICS) == 136);
constexpr ULONG NDIS_WDM_DRIVER = 0x00000002;

// On success the out handle is what NdisMDeregisterMiniportDriver expects back; on failure it is
// null.
KX_API NDIS_STATUS NdisMRegisterMiniportDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath,
                                               NDIS_HANDLE MiniportDriverContext,
                                               PNDIS_MINIPORT_DRIVER_CHARACTERISTICS MiniportDriverCharacteristics,
                                               PNDIS_HANDLE NdisMiniportDriverHandle);
// A handle that is not currently registered changes nothing and is only recorded as a bad one.
KX_API void NdisMDeregisterMiniportDriver(NDIS_HANDLE NdisMiniportDriverHandle);

// ---- PnP events and ports -----------------------------------------------------------------------
enum NET_PNP_EVENT_CODE { NetEventSetPower = 0, NetEventPortDeactivation = 11 };
struct NET_PNP_EVENT {
    NET_PNP_EVENT_CODE NetEvent;
    // Depends on the event. NdisMNetPnPEvent reads a port number from the first four bytes when
    // BufferLength is at least 4.
    PVOID Buffer;
    ULONG BufferLength;
    // The four reserved arrays carry no data here, but they take 128 bytes with 8-byte pointers
    // and hold the record at its asserted size.
    ULONG_PTR NdisReserved[4];
    ULONG_PTR TransportReserved[4];
    ULONG_PTR TdiReserved[4];
    ULONG_PTR TdiClientReserved[4];
};
struct NET_PNP_EVENT_NOTIFICATION {
    NDIS_OBJECT_HEADER Header;
    NDIS_PORT_NUMBER PortNumber;
    NET_PNP_EVENT NetPnPEvent;
    ULONG Flags;
};
using PNET_PNP_EVENT_NOTIFICATION = NET_PNP_EVENT_NOTIFICATION*;
constexpr UCHAR NET_PNP_EVENT_NOTIFICATION_REVISION_1 = 1;
// With 8-byte pointers the inner event takes 152 bytes. Header and port add 8 in front, flags and
// padding 8 behind, which makes 168.
static_assert(sizeof(void*) != 8 || sizeof(NET_PNP_EVENT_NOTIFICATION) == 168);
KX_API NDIS_STATUS NdisMNetPnPEvent(NDIS_HANDLE MiniportAdapterHandle,
                                    PNET_PNP_EVENT_NOTIFICATION NetPnPEventNotification);
KX_API NDIS_STATUS NdisMFreePort(NDIS_HANDLE MiniportAdapterHandle, NDIS_PORT_NUMBER PortNumber);

// Device PnP events NDIS passes to the DevicePnPEventNotify handler.
enum NDIS_DEVICE_PNP_EVENT : ULONG {
    NdisDevicePnPEventQueryRemoved = 0,
    NdisDevicePnPEventRemoved = 1,
    NdisDevicePnPEventSurpriseRemoved = 2,
    NdisDevicePnPEventQueryStopped = 3,
    NdisDevicePnPEventStopped = 4,
    NdisDevicePnPEventPowerProfileChanged = 5,
};
// The record a DevicePnPEventNotify handler receives. DevicePnPEvent says which event it is, and
// InformationBufferLength how many bytes of InformationBuffer may be read.
struct NET_DEVICE_PNP_EVENT {
    NDIS_OBJECT_HEADER Header;
    NDIS_PORT_NUMBER PortNumber;
    NDIS_DEVICE_PNP_EVENT DevicePnPEvent;
    PVOID InformationBuffer;
    ULONG InformationBufferLength;
    UCHAR NdisReserved[2 * sizeof(PVOID)];
};
constexpr UCHAR NDIS_OBJECT_TYPE_DEFAULT_DEVICE_PNP_EVENT_REVISION = 1;

// Completes a pause the miniport's PauseHandler answered with NDIS_STATUS_PENDING.
KX_API void NdisMPauseComplete(NDIS_HANDLE MiniportAdapterHandle);

// ---- miniport adapter attributes ----------------------------------------------------------------
constexpr UCHAR NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES = 0x9E;
// These types tell NdisMSetMiniportAttributes which member of the attributes union is filled in.
constexpr UCHAR NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES = 0x9F;
constexpr UCHAR NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_OFFLOAD_ATTRIBUTES = 0xA0;
constexpr UCHAR NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_NATIVE_802_11_ATTRIBUTES = 0xA1;
enum NDIS_INTERFACE_TYPE : ULONG { NdisInterfaceInternal = 0, NdisInterfacePNPBus = 15, NdisInterfaceUSB = 16 };
struct NDIS_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES {
    NDIS_OBJECT_HEADER Header;
    // The driver's own pointer for this adapter. NdisMSetMiniportAttributes stores it in the
    // adapter handle, and it is the first argument of the per-adapter handlers above.
    NDIS_HANDLE MiniportAdapterContext;
    ULONG AttributeFlags;
    UINT CheckForHangTimeInSeconds;
    NDIS_INTERFACE_TYPE InterfaceType;
};
// Written out because sizeof would give 32: the fields end at 28 and the compiler pads the record
// to a multiple of 8. A driver that sets 28 would look too short against sizeof.
constexpr USHORT NDIS_SIZEOF_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES_REVISION_1 = 28;
constexpr ULONG NDIS_MINIPORT_ATTRIBUTES_NDIS_WDM = 0x00000002;
// A bit to be combined with the others in AttributeFlags, not a value of its own.
constexpr ULONG NDIS_MINIPORT_ATTRIBUTES_SURPRISE_REMOVE_OK = 0x00000004;

// General attributes: medium, link speeds, addresses, filters and the supported OID list.
enum NDIS_MEDIUM : ULONG { NdisMedium802_3 = 0, NdisMediumNative802_11 = 16 };
enum NDIS_PHYSICAL_MEDIUM : ULONG { NdisPhysicalMediumUnspecified = 0, NdisPhysicalMediumNative802_11 = 9 };
// The zero value means unknown, so a record that was only cleared does not claim a link. The
// duplex state works the same way.
enum NDIS_MEDIA_CONNECT_STATE : ULONG {
    MediaConnectStateUnknown = 0,
    MediaConnectStateConnected = 1,
    MediaConnectStateDisconnected = 2
};
enum NDIS_MEDIA_DUPLEX_STATE : ULONG {
    MediaDuplexStateUnknown = 0,
    MediaDuplexStateHalf = 1,
    MediaDuplexStateFull = 2
};
// There is no entry for 0, so a zeroed record does not hold a valid access type. The same goes for
// NET_IF_CONNECTION_TYPE, while 0 is a real direction, send and receive.
enum NET_IF_ACCESS_TYPE : ULONG {
    NET_IF_ACCESS_LOOPBACK = 1,
    NET_IF_ACCESS_BROADCAST = 2,
    NET_IF_ACCESS_POINT_TO_POINT = 3,
    NET_IF_ACCESS_POINT_TO_MULTI_POINT = 4
};
enum NET_IF_DIRECTION_TYPE : ULONG {
    NET_IF_DIRECTION_SENDRECEIVE = 0,
    NET_IF_DIRECTION_SENDONLY = 1,
    NET_IF_DIRECTION_RECEIVEONLY = 2
};
enum NET_IF_CONNECTION_TYPE : ULONG {
    NET_IF_CONNECTION_DEDICATED = 1,
    NET_IF_CONNECTION_PASSIVE = 2,
    NET_IF_CONNECTION_DEMAND = 3
};
using NET_IFTYPE = USHORT;
constexpr NET_IFTYPE IF_TYPE_IEEE80211 = 71;
using PNDIS_OID = NDIS_OID*;

// The numbers run one ahead of the names because 0 means unspecified: D0 is 1 and D3 is 4. Storing
// a bare 3 for D3 would mean D2.
enum NDIS_DEVICE_POWER_STATE : ULONG {
    NdisDeviceStateUnspecified = 0,
    NdisDeviceStateD0 = 1,
    NdisDeviceStateD1 = 2,
    NdisDeviceStateD2 = 3,
    NdisDeviceStateD3 = 4
};
// For each wake-up method, the lowest power state from which the adapter can still wake the
// system. NdisDeviceStateUnspecified says the method is not supported.
struct NDIS_PM_WAKE_UP_CAPABILITIES {
    NDIS_DEVICE_POWER_STATE MinMagicPacketWakeUp;
    NDIS_DEVICE_POWER_STATE MinPatternWakeUp;
    NDIS_DEVICE_POWER_STATE MinLinkChangeWakeUp;
};
struct NDIS_PNP_CAPABILITIES {
    ULONG Flags;
    NDIS_PM_WAKE_UP_CAPABILITIES WakeUpCapabilities;
};
using PNDIS_PNP_CAPABILITIES = NDIS_PNP_CAPABILITIES*;
// Four 4-byte fields and no pointers, so this size holds for every pointer size and needs no
// condition.
static_assert(sizeof(NDIS_PNP_CAPABILITIES) == 16);
struct NDIS_RECEIVE_SCALE_CAPABILITIES;

// Room for the longest address any medium may use. Only the first MacAddressLength bytes of such
// an array count, 6 for 802.11.
constexpr ULONG NDIS_MAX_PHYS_ADDRESS_LENGTH = 32;
constexpr ULONG NDIS_MAC_OPTION_COPY_LOOKAHEAD_DATA = 0x00000001;
constexpr ULONG NDIS_MAC_OPTION_RECEIVE_SERIALIZED = 0x00000002;
constexpr ULONG NDIS_MAC_OPTION_TRANSFERS_NOT_PEND = 0x00000004;
constexpr ULONG NDIS_MAC_OPTION_NO_LOOPBACK = 0x00000008;

// What the driver tells NDIS about the adapter in general. The field order is the layout itself,
// so moving or resizing a field shifts all that follow, and a swap of equal sizes would slip past
// the size assertion.
struct NDIS_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES {
    NDIS_OBJECT_HEADER Header;
    ULONG Flags;
    NDIS_MEDIUM MediaType;
    NDIS_PHYSICAL_MEDIUM PhysicalMediumType;
    ULONG MtuSize;
    // The four speeds are in bits per second: 54 Mbit/s is 54000000. They need 64 bits, since 32
    // would end near 4.3 Gbit/s.
    ULONG64 MaxXmitLinkSpeed;
    ULONG64 XmitLinkSpeed;
    ULONG64 MaxRcvLinkSpeed;
    ULONG64 RcvLinkSpeed;
    NDIS_MEDIA_CONNECT_STATE MediaConnectState;
    NDIS_MEDIA_DUPLEX_STATE MediaDuplexState;
    ULONG LookaheadSize;
    PNDIS_PNP_CAPABILITIES PowerManagementCapabilities;
    ULONG MacOptions;
    // A combination of the NDIS_PACKET_TYPE bits.
    ULONG SupportedPacketFilters;
    ULONG MaxMulticastListSize;
    // Number of valid bytes in both address arrays that follow.
    USHORT MacAddressLength;
    UCHAR PermanentMacAddress[NDIS_MAX_PHYS_ADDRESS_LENGTH];
    UCHAR CurrentMacAddress[NDIS_MAX_PHYS_ADDRESS_LENGTH];
    NDIS_RECEIVE_SCALE_CAPABILITIES* RecvScaleCapabilities;
    NET_IF_ACCESS_TYPE AccessType;
    NET_IF_DIRECTION_TYPE DirectionType;
    NET_IF_CONNECTION_TYPE ConnectionType;
    NET_IFTYPE IfType;
    BOOLEAN IfConnectorPresent;
    ULONG SupportedStatistics;
    ULONG SupportedPauseFunctions;
    ULONG DataBackFillSize;
    ULONG ContextBackFillSize;
    PNDIS_OID SupportedOidList;
    // A length in bytes, not a number of entries: a list of 10 OIDs has 40 here.
    ULONG SupportedOidListLength;
    ULONG AutoNegotiationFlags;
};
constexpr UCHAR NDIS_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES_REVISION_1 = 1;
// Here the literal equals sizeof, as the assertion below shows, because the last field ends on a
// multiple of 8 and no padding follows.
constexpr USHORT NDIS_SIZEOF_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES_REVISION_1 = 216;
static_assert(sizeof(void*) != 8 || sizeof(NDIS_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES) == 216);

// Native 802.11 attributes: operation modes, buffers, and the PHY and extensible-station records
// (platform/ndis/dot11_attrs.h).
struct DOT11_PHY_ATTRIBUTES;
struct DOT11_EXTSTA_ATTRIBUTES;
// The 802.11 side of the adapter's description. It points to the PHY and station records instead
// of holding them, so they must stay in place during the call that passes this record.
struct NDIS_MINIPORT_ADAPTER_NATIVE_802_11_ATTRIBUTES {
    NDIS_OBJECT_HEADER Header;
    ULONG OpModeCapability;
    ULONG NumOfTXBuffers;
    ULONG NumOfRXBuffers;
    BOOLEAN MultiDomainCapabilityImplemented;
    // Number of entries in the array SupportedPhyAttributes points to.
    ULONG NumSupportedPhys;
    DOT11_PHY_ATTRIBUTES* SupportedPhyAttributes;
    DOT11_EXTSTA_ATTRIBUTES* ExtSTAAttributes;
};
constexpr UCHAR NDIS_MINIPORT_ADAPTER_802_11_ATTRIBUTES_REVISION_1 = 1;
constexpr USHORT NDIS_SIZEOF_MINIPORT_ADAPTER_NATIVE_802_11_ATTRIBUTES_REVISION_1 = 40;
// With 8-byte pointers: 16 bytes up to NumOfRXBuffers, 4 for the BOOLEAN with its padding, 4 for
// the PHY count and two pointers make 40.
static_assert(sizeof(void*) != 8 || sizeof(NDIS_MINIPORT_ADAPTER_NATIVE_802_11_ATTRIBUTES) == 40);

// The driver passes one of the records through this union; its header tells NDIS which one.
union NDIS_MINIPORT_ADAPTER_ATTRIBUTES {
    // Each member starts with the same header, so Type can be read through this one whichever
    // record was stored. Read the other members only after Type has named them.
    NDIS_OBJECT_HEADER Header;
    NDIS_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES RegistrationAttributes;
    NDIS_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES GeneralAttributes;
    NDIS_MINIPORT_ADAPTER_NATIVE_802_11_ATTRIBUTES Native_802_11_Attributes;
};
using PNDIS_MINIPORT_ADAPTER_ATTRIBUTES = NDIS_MINIPORT_ADAPTER_ATTRIBUTES*;
// Called with one record at a time. A null argument or a handle that is not an adapter's gives
// NDIS_STATUS_INVALID_PARAMETER.
KX_API NDIS_STATUS NdisMSetMiniportAttributes(NDIS_HANDLE NdisMiniportHandle,
                                              PNDIS_MINIPORT_ADAPTER_ATTRIBUTES MiniportAttributes);

// ---- device objects of the adapter --------------------------------------------------------------
struct DEVICE_OBJECT;
struct CM_PARTIAL_RESOURCE_LIST;
using NDIS_RESOURCE_LIST = CM_PARTIAL_RESOURCE_LIST;
using PNDIS_RESOURCE_LIST = NDIS_RESOURCE_LIST*;
constexpr NDIS_STATUS NDIS_STATUS_DEVICE_FAILED = static_cast<NDIS_STATUS>(0xC0010008);
// Any of the out pointers may be NULL. An adapter without a device gets NULL device objects.
KX_API void NdisMGetDeviceProperty(NDIS_HANDLE MiniportAdapterHandle, DEVICE_OBJECT** PhysicalDeviceObject,
                                   DEVICE_OBJECT** FunctionalDeviceObject, DEVICE_OBJECT** NextDeviceObject,
                                   PNDIS_RESOURCE_LIST* AllocatedResources,
                                   PNDIS_RESOURCE_LIST* AllocatedResourcesTranslated);

// ---- configuration (the adapter's registry key) -------------------------------------------------
using NDIS_STRING = UNICODE_STRING;
using PNDIS_STRING = NDIS_STRING*;
constexpr UCHAR NDIS_OBJECT_TYPE_CONFIGURATION_OBJECT = 0xA9;
constexpr UCHAR NDIS_CONFIGURATION_OBJECT_REVISION_1 = 1;
// Names the object whose registry key NdisOpenConfigurationEx is to open.
struct NDIS_CONFIGURATION_OBJECT {
    NDIS_OBJECT_HEADER Header;
    NDIS_HANDLE NdisHandle;
    ULONG Flags;
};
using PNDIS_CONFIGURATION_OBJECT = NDIS_CONFIGURATION_OBJECT*;
// Includes the 4 bytes of padding after Flags, so it is 24 with 8-byte pointers, unlike the
// written-out 28 of the registration attributes.
constexpr USHORT NDIS_SIZEOF_CONFIGURATION_OBJECT_REVISION_1 = sizeof(NDIS_CONFIGURATION_OBJECT);
static_assert(sizeof(void*) != 8 || sizeof(NDIS_CONFIGURATION_OBJECT) == 24);

enum NDIS_PARAMETER_TYPE {
    NdisParameterInteger = 0,
    NdisParameterHexInteger = 1,
    NdisParameterString = 2,
    NdisParameterMultiString = 3,
    NdisParameterBinary = 4,
};
// A typed value, used for both reading and writing. ParameterType says which union member is in
// use and has to be looked at first.
struct NDIS_CONFIGURATION_PARAMETER {
    NDIS_PARAMETER_TYPE ParameterType;
    union {
        // For the two integer types, which share this member.
        ULONG IntegerData;
        // For strings. It holds a pointer and a length, and the characters themselves lie
        // elsewhere.
        NDIS_STRING StringData;
    } ParameterData;
};
using PNDIS_CONFIGURATION_PARAMETER = NDIS_CONFIGURATION_PARAMETER*;

// The handle stays valid until NdisCloseConfiguration; so do the parameters read through it.
KX_API NDIS_STATUS NdisOpenConfigurationEx(PNDIS_CONFIGURATION_OBJECT ConfigObject, PNDIS_HANDLE ConfigurationHandle);
// NDIS_STATUS_FAILURE when the value is missing or cannot be read as the type asked for.
KX_API void NdisReadConfiguration(PNDIS_STATUS Status, PNDIS_CONFIGURATION_PARAMETER* ParameterValue,
                                  NDIS_HANDLE ConfigurationHandle, PNDIS_STRING Keyword,
                                  NDIS_PARAMETER_TYPE ParameterType);
// Ends the life of every parameter read through the handle. A string needed for longer must be
// copied with its characters, since copying only the NDIS_STRING keeps a pointer to memory that is
// gone.
KX_API void NdisCloseConfiguration(NDIS_HANDLE ConfigurationHandle);
// Writes a value (integer or string) under the keyword; NDIS_STATUS_FAILURE for a bad handle or type.
KX_API void NdisWriteConfiguration(PNDIS_STATUS Status, NDIS_HANDLE ConfigurationHandle, PNDIS_STRING Keyword,
                                   PNDIS_CONFIGURATION_PARAMETER ParameterValue);
