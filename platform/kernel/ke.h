// Kernel services as the driver calls them: IRQL, spin locks, dispatcher objects (events, threads,
// timers), DPCs, waits, system threads, stalls, system time, interlocked operations and pool memory.
// Implemented by the simulated kernel (sim_kernel.cpp): one logical processor, virtual time.
#pragma once

#include "platform/kernel/kx_types.h"

#define KX_API __attribute__((visibility("default")))

extern "C++" {

// ---- dispatcher objects ------------------------------------------------------------------------
enum KX_OBJECT_TYPE : UCHAR {
    NotificationEvent = 0,
    SynchronizationEvent = 1,
    KxObjectThread = 6,
    KxObjectTimer = 8,
};
using EVENT_TYPE = KX_OBJECT_TYPE;

struct DISPATCHER_HEADER {
    UCHAR Type;
    UCHAR Spare[3];
    LONG SignalState;
};

struct KEVENT {
    DISPATCHER_HEADER Header;
};
using PKEVENT = KEVENT*;

struct KDPC;
using PKDEFERRED_ROUTINE = void (*)(KDPC* Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2);
struct KDPC {
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    UCHAR Inserted;
};
using PKDPC = KDPC*;

struct KTIMER {
    DISPATCHER_HEADER Header;
    ULONGLONG DueTime;  // virtual 100 ns units
    LONG Period;        // ms
    PKDPC Dpc;
    ULONGLONG QueueEntry;  // the simulated kernel's timer-queue entry while inserted
    UCHAR Inserted;
};
using PKTIMER = KTIMER*;

struct KSPIN_LOCK_STATE;
using KSPIN_LOCK = ULONG_PTR;  // 0 free, otherwise the owner's token
using PKSPIN_LOCK = KSPIN_LOCK*;

struct KTHREAD;  // opaque, owned by the kernel
using PKTHREAD = KTHREAD*;
using PETHREAD = KTHREAD*;

enum KWAIT_REASON { Executive = 0 };
enum KPROCESSOR_MODE : CHAR { KernelMode = 0, UserMode = 1 };
enum WAIT_TYPE { WaitAll = 0, WaitAny = 1 };

// ---- IRQL and spin locks -----------------------------------------------------------------------
// The simulated processor's state that the spin locks' fast paths read (inline, in the driver's own code:
// a call into the platform for each of the many locks a frame takes would cost more than the lock). Only
// the kernel model writes it outside those fast paths.
struct KX_PROCESSOR {
    KIRQL Irql;         // the processor's IRQL
    UCHAR SwitchesOn;   // seeded switch points on: every acquire takes the checked path and its switch point
    ULONG_PTR Owner;    // the token a spin lock taken now holds: the running thread, 1 without a simulation
    SIZE_T QueuedWork;  // DPCs and device callbacks queued, run when the IRQL drops to PASSIVE_LEVEL
    LONG RwLockHolds;   // read/write lock holds not yet released (one processor: none may outlive its context)
};
KX_API extern KX_PROCESSOR KxProcessor;
inline KIRQL KeGetCurrentIrql() { return KxProcessor.Irql; }
// The IRQL and the switch-point flag read as one word, the IRQL in its low byte: the word is above
// DISPATCH_LEVEL exactly when the IRQL is or switch points are on, and equals the IRQL otherwise (one test
// for a spin lock's fast path where two would be needed).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && __builtin_offsetof(KX_PROCESSOR, Irql) == 0 &&
                  __builtin_offsetof(KX_PROCESSOR, SwitchesOn) == 1 && sizeof(KIRQL) == 1,
              "the IRQL is the low byte of the word the spin locks test, the switch-point flag its high byte");
inline USHORT KxIrqlAndSwitches() {
    USHORT word;
    __builtin_memcpy(&word, &KxProcessor, sizeof word);
    return word;
}
// The spin locks' paths with every check, report and switch point, which the fast paths hand anything
// but the common case to: a held lock to acquire, a free one to release, a higher IRQL to restore, work
// due at PASSIVE_LEVEL, switch points on.
KX_API void KxAcquireSpinLockChecked(KSPIN_LOCK* SpinLock, KIRQL* OldIrql);
KX_API void KxReleaseSpinLockChecked(KSPIN_LOCK* SpinLock, KIRQL NewIrql);
KX_API void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
KX_API void KeLowerIrql(KIRQL NewIrql);
KX_API KIRQL KeRaiseIrqlToDpcLevel();
KX_API void KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
KX_API void KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);
KX_API KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock);
KX_API void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
KX_API void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
KX_API void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);

// ---- events and waits --------------------------------------------------------------------------
KX_API void KeInitializeEvent(PKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
KX_API LONG KeSetEvent(PKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
KX_API LONG KeResetEvent(PKEVENT Event);
KX_API void KeClearEvent(PKEVENT Event);
KX_API LONG KeReadStateEvent(PKEVENT Event);
// Timeout: NULL waits without limit; negative values are relative, in 100 ns units.
KX_API NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                                      BOOLEAN Alertable, PLARGE_INTEGER Timeout);
KX_API NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON WaitReason,
                                         KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Timeout);
KX_API NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Interval);

// ---- DPCs and timers ---------------------------------------------------------------------------
KX_API void KeInitializeDpc(PKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext);
KX_API BOOLEAN KeInsertQueueDpc(PKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2);
KX_API BOOLEAN KeRemoveQueueDpc(PKDPC Dpc);
KX_API void KeFlushQueuedDpcs();
KX_API void KeInitializeTimer(PKTIMER Timer);
// DueTime negative = relative (100 ns units), positive = absolute virtual system time. Period in ms.
// Returns TRUE when the timer was already in the queue.
KX_API BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc);
KX_API BOOLEAN KeCancelTimer(PKTIMER Timer);

// ---- threads -----------------------------------------------------------------------------------
using PKSTART_ROUTINE = void (*)(PVOID StartContext);
struct OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;
constexpr ULONG OBJ_KERNEL_HANDLE = 0x00000200;
inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES p, PUNICODE_STRING n, ULONG a, HANDLE r, PVOID s) {
    p->Length = sizeof(OBJECT_ATTRIBUTES);
    p->RootDirectory = r;
    p->ObjectName = n;
    p->Attributes = a;
    p->SecurityDescriptor = s;
    p->SecurityQualityOfService = nullptr;
}
struct CLIENT_ID {
    HANDLE UniqueProcess;
    HANDLE UniqueThread;
};
using PCLIENT_ID = CLIENT_ID*;
constexpr ACCESS_MASK THREAD_ALL_ACCESS = 0x001FFFFF;
constexpr KPRIORITY LOW_REALTIME_PRIORITY = 16;

KX_API NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                                     HANDLE ProcessHandle, PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                                     PVOID StartContext);
// Records the exit status; in this model the thread ends when its start routine returns.
KX_API NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus);
KX_API NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, PVOID ObjectType,
                                          KPROCESSOR_MODE AccessMode, PVOID* Object, PVOID HandleInformation);
KX_API void ObDereferenceObject(PVOID Object);
// The event object type: ObReferenceObjectByHandle with it looks the handle up among the event objects a
// user-mode process opened (a 32-bit handle value, sign-extended) and gives their KEVENT.
KX_API extern PVOID ExEventObjectType;
constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;
KX_API NTSTATUS ZwClose(HANDLE Handle);
KX_API PKTHREAD KeGetCurrentThread();
KX_API KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority);
KX_API KPRIORITY KeQueryPriorityThread(PKTHREAD Thread);

// ---- time --------------------------------------------------------------------------------------
KX_API void KeStallExecutionProcessor(ULONG MicroSeconds);
KX_API void KeQuerySystemTime(PLARGE_INTEGER CurrentTime);  // 100 ns since 1601, from the virtual clock
KX_API ULONGLONG KeQueryInterruptTime();                    // 100 ns since boot

// ---- interlocked -------------------------------------------------------------------------------
// One processor and one running context at a time (the hand-over between contexts orders their memory):
// a read and a write are atomic here without a locked instruction, which would cost more than the rest
// of a counter update. The word is read and written whole, so a host reading it sees no torn value. Inline:
// a counter update is a load and a store, less than the call it would otherwise take.
inline LONG InterlockedIncrement(LONG volatile* Addend) {
    const LONG v = static_cast<LONG>(static_cast<ULONG>(__atomic_load_n(Addend, __ATOMIC_RELAXED)) + 1u);
    __atomic_store_n(Addend, v, __ATOMIC_RELAXED);
    return v;
}
inline LONG InterlockedDecrement(LONG volatile* Addend) {
    const LONG v = static_cast<LONG>(static_cast<ULONG>(__atomic_load_n(Addend, __ATOMIC_RELAXED)) - 1u);
    __atomic_store_n(Addend, v, __ATOMIC_RELAXED);
    return v;
}
KX_API LONG InterlockedExchange(LONG volatile* Target, LONG Value);
// As the increment and decrement above: one processor, one running context.
inline LONG InterlockedExchangeAdd(LONG volatile* Addend, LONG Value) {
    const LONG old = __atomic_load_n(Addend, __ATOMIC_RELAXED);
    __atomic_store_n(Addend, static_cast<LONG>(static_cast<ULONG>(old) + static_cast<ULONG>(Value)), __ATOMIC_RELAXED);
    return old;
}
KX_API LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand);

// ---- pool --------------------------------------------------------------------------------------
enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 };
KX_API PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
KX_API void ExFreePoolWithTag(PVOID P, ULONG Tag);
KX_API void ExFreePool(PVOID P);

// ---- random source -----------------------------------------------------------------------------
// Cryptographic-quality random bytes for keys and nonces (deterministic from the seed in simulation).
KX_API NTSTATUS KxGenRandom(PUCHAR Buffer, ULONG Length);

// ---- run-time library strings -------------------------------------------------------------------
constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005);
// Copies as much of the source as the destination holds (its MaximumLength); a NULL source gives length 0.
KX_API void RtlCopyUnicodeString(PUNICODE_STRING DestinationString, const UNICODE_STRING* SourceString);
// Converts to 8-bit characters; a character outside 7-bit ASCII becomes '?'. Into the caller's buffer
// (STATUS_BUFFER_OVERFLOW, with as much as fits, when it is too small), or into a pool buffer that
// RtlFreeAnsiString releases. A terminating zero is written when there is room for it.
KX_API NTSTATUS RtlUnicodeStringToAnsiString(ANSI_STRING* DestinationString, const UNICODE_STRING* SourceString,
                                             BOOLEAN AllocateDestinationString);
KX_API void RtlFreeAnsiString(ANSI_STRING* AnsiString);

// ---- debug output ------------------------------------------------------------------------------
KX_API ULONG DbgPrint(const char* Format, ...) __attribute__((format(printf, 1, 2)));

}  // extern "C++"

// The driver object the I/O manager passes to DriverEntry (only what this model uses).
struct DRIVER_OBJECT {
    SHORT Type;
    SHORT Size;
    PVOID DeviceObject;
    ULONG Flags;
    PVOID DriverStart;
    ULONG DriverSize;
    PVOID DriverSection;
    PVOID DriverExtension;
    UNICODE_STRING DriverName;
    PVOID DriverUnload;
};
using PDRIVER_OBJECT = DRIVER_OBJECT*;
