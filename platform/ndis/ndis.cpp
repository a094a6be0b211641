// The NDIS library side of the model, on top of the simulated kernel.
#include "platform/ndis/ndis.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include <unordered_map>
#include "platform/kernel/model_lock.h"

#include "platform/kernel/address_map.h"
#include "platform/kernel/sim_internal.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/nbl_host.h"
#include "platform/ndis/ndis_attrs_internal.h"
#include "platform/ndis/ndis_host.h"
#include "platform/ndis/ndis_internal.h"

namespace {

// These tags mark the blocks this file allocates for itself. Timer objects are allocated under the
// driver's own AllocationTag instead.
constexpr ULONG kTagNdisWorkItem = KxTag("NdWi");
constexpr ULONG kTagAdapterHandle = KxTag("NdAh");

// The block behind a timer handle. The kernel timer and its DPC are embedded in it, so both must
// be out of the kernel's queues before the block goes back to the pool.
struct TimerObj {
    KTIMER timer;
    KDPC dpc;
    PNDIS_TIMER_FUNCTION func;
    PVOID context;
    ULONG tag;
};

// The block behind a work item handle. NdisQueueIoWorkItem fills in the routine and context and
// sets queued; WorkItemTrampoline clears queued when the work starts.
struct IoWorkItem {
    NDIS_HANDLE owner;
    NDIS_IO_WORKITEM_ROUTINE routine;
    PVOID context;
    bool queued;
    bool running;
};

// The block behind an adapter handle. The context stays null until the driver passes its
// registration attributes or the host sets one.
struct AdapterHandle {
    ULONG magic;
    NDIS_HANDLE context;
};
// NdisMSetMiniportAttributes and NdisIsAdapterHandle compare this through the pointer they are
// given, so the test needs readable memory even when the handle is of another kind.
constexpr ULONG kAdapterMagic = 0x4E444148;

// State of the whole library side, shared by driver calls and host calls. The mutex guards the
// plain members; the two memory totals are atomic because they are counted outside it.
struct HostState {
    kxsim::ModelMutex mu;
    // Major version in the high word, minor in the low one, so this is 6.1. NdisHostReset puts the
    // same value back, so the two must change together.
    uint32_t version = 0x00060001;
    // Any value but success makes NdisMRegisterMiniportDriver return it before it looks at its
    // arguments.
    NDIS_STATUS registerStatus = NDIS_STATUS_SUCCESS;
    kxsim::NdisMiniportDriverRecord driver;
    std::vector<kxsim::NdisCallRecord> calls;
    uint32_t timers = 0;
    uint32_t workItems = 0;
    // The driver's pool memory as NDIS sees it: blocks handed out and blocks given back.
    std::atomic<uint64_t> memoryAllocs{0};
    std::atomic<uint64_t> memoryFrees{0};
    // The same per adapter: the counts of each handle. Each block names its handle's counts as the owner
    // in its pool record (map nodes stay put).
    std::map<NDIS_HANDLE, kxsim::NdisMemoryCounts> adapterMemory;
    NDIS_HANDLE lastHandle = nullptr;  // the handle allocated with last, and its counts
    kxsim::NdisMemoryCounts* lastCounts = nullptr;
};
// Created on first use and never destroyed, so the references handed out stay valid and code
// running during static destruction can still call in.
HostState& H() {
    static auto* h = new HostState;
    return *h;
}

// The context is read when the DPC runs, not when the timer is set, so the function gets the last
// non-null context given. The three system-specific arguments are passed as null.
void TimerDpc(KDPC*, PVOID ctx, PVOID, PVOID) {
    auto* t = static_cast<TimerObj*>(ctx);
    t->func(nullptr, t->context, nullptr, nullptr);
}

void WorkItemTrampoline(PVOID ctx) {
    auto* w = static_cast<IoWorkItem*>(ctx);
    // Cleared before the routine runs, so the routine may queue the same item again. Cleared
    // afterwards, that call would be reported as a double queue.
    w->queued = false;
    w->running = true;
    w->routine(w->context, w);
    w->running = false;
}

}  // namespace

// ---- events and spin locks ----------------------------------------------------------------------
void NdisInitializeEvent(PNDIS_EVENT Event) { KeInitializeEvent(&Event->Event, NotificationEvent, FALSE); }
void NdisSetEvent(PNDIS_EVENT Event) { KeSetEvent(&Event->Event, 0, FALSE); }
// The event is a notification event: once set it satisfies every wait until it is reset here, and
// a successful wait does not clear it.
void NdisResetEvent(PNDIS_EVENT Event) { KeResetEvent(&Event->Event); }
BOOLEAN NdisWaitEvent(PNDIS_EVENT Event, UINT MsToWait) {
    LARGE_INTEGER t;
    // Milliseconds become negative (relative) 100 ns units: 5 ms gives -50000. The cast comes
    // first because the product would wrap in 32 bits above 429496 ms.
    t.QuadPart = -static_cast<int64_t>(MsToWait) * 10000;
    NTSTATUS s = KeWaitForSingleObject(&Event->Event, Executive, KernelMode, FALSE, MsToWait == 0 ? nullptr : &t);
    // A timeout is a success code too, so the result is compared with STATUS_SUCCESS itself and
    // not tested for failure.
    return s == STATUS_SUCCESS ? TRUE : FALSE;
}

void NdisAllocateSpinLock(PNDIS_SPIN_LOCK SpinLock) {
    KeInitializeSpinLock(&SpinLock->SpinLock);
    SpinLock->OldIrql = PASSIVE_LEVEL;
}
// Nothing to give back: the lock lives in the caller's record and NdisAllocateSpinLock takes no
// memory.
void NdisFreeSpinLock(PNDIS_SPIN_LOCK) {}
// The IRQL to restore goes straight into the lock record (only its holder reads it).

// ---- read/write locks ---------------------------------------------------------------------------
void NdisInitializeReadWriteLock(PNDIS_RW_LOCK Lock) { std::memset(Lock, 0, sizeof(*Lock)); }

// Takes the lock shared or exclusive without ever waiting: a conflict is reported at once.
// LockState belongs to this one hold and carries the mode and the previous IRQL to the release.
void NdisAcquireReadWriteLock(PNDIS_RW_LOCK Lock, BOOLEAN fWrite, PLOCK_STATE LockState) {
    // A level above DISPATCH_LEVEL is kept, since raising to a lower one would be an error. The
    // level found goes into LockState.
    KeRaiseIrql(KeGetCurrentIrql() > DISPATCH_LEVEL ? KeGetCurrentIrql() : DISPATCH_LEVEL, &LockState->OldIrql);
    // A writer excludes everybody, readers exclude only a writer. With Readers at 2 a third reader
    // passes, while a write request is reported, even from one of those readers.
    if (Lock->Writer || (fWrite && Lock->Readers > 0)) {
        kxsim::ReportBug("read/write lock taken while held in a conflicting mode (would spin forever)");
    }
    // Balanced by the decrement in NdisReleaseReadWriteLock, so each acquire needs exactly one
    // release.
    KxProcessor.RwLockHolds++;
    if (fWrite) {
        Lock->Writer = 1;
        // 0 stands for a write hold and 1 for a read hold; the release has no other way to know
        // the mode.
        LockState->LockState = 0;
    } else {
        Lock->Readers++;
        LockState->LockState = 1;
    }
}

void NdisReleaseReadWriteLock(PNDIS_RW_LOCK Lock, PLOCK_STATE LockState) {
    // The mode in LockState picks the field to check. On a mismatch nothing is changed, neither
    // the lock, nor the hold count, nor the IRQL.
    if (LockState->LockState == 0 ? Lock->Writer == 0 : Lock->Readers <= 0) {
        kxsim::ReportBug("read/write lock released while not held");
        return;
    }
    KxProcessor.RwLockHolds--;
    if (LockState->LockState == 0) {
        Lock->Writer = 0;
    } else {
        Lock->Readers--;
    }
    // Last, so that anything the lower level lets run finds the lock already given up.
    KeLowerIrql(LockState->OldIrql);
}

// ---- memory -------------------------------------------------------------------------------------
PVOID NdisAllocateMemoryWithTagPriority(NDIS_HANDLE NdisHandle, UINT Length, ULONG Tag, EX_POOL_PRIORITY) {
    kxsim::SwitchPoint();
    HostState& h = H();
    kxsim::NdisMemoryCounts* counts;
    {
        std::lock_guard<kxsim::ModelMutex> lk(h.mu);
        // Repeated calls with one handle skip the map lookup. The null test on lastCounts matters
        // for a null NdisHandle: it equals the initial lastHandle, and without the test the first
        // such call would use a null counts pointer.
        if (h.lastCounts == nullptr || h.lastHandle != NdisHandle) {
            h.lastCounts = &h.adapterMemory[NdisHandle];
            h.lastHandle = NdisHandle;
        }
        counts = h.lastCounts;
    }
    // The counts pointer travels with the block as its owner, which is how NdisFreeMemory finds
    // the adapter without being given a handle. A refused allocation is not counted.
    PVOID p = kxsim::PoolAllocOwned(Length, Tag, counts);
    if (p != nullptr) {
        h.memoryAllocs++;
        std::lock_guard<kxsim::ModelMutex> lk(h.mu);
        counts->allocs++;
    }
    return p;
}

void NdisFreeMemory(PVOID VirtualAddress, UINT, UINT) {
    if (VirtualAddress == nullptr) return;
    HostState& h = H();
    // The block itself names its adapter's counts; the length and flags arguments are ignored.
    // Without an owner, only the total below is raised.
    auto* owner = static_cast<kxsim::NdisMemoryCounts*>(kxsim::PoolFreeOwned(VirtualAddress));
    if (owner != nullptr) {
        std::lock_guard<kxsim::ModelMutex> lk(h.mu);
        owner->frees++;
    }
    h.memoryFrees++;
}

// ---- timer objects ------------------------------------------------------------------------------
NDIS_STATUS NdisAllocateTimerObject(NDIS_HANDLE, NDIS_TIMER_CHARACTERISTICS* c, PNDIS_HANDLE pTimerObject) {
    *pTimerObject = nullptr;
    // The size test accepts a longer record than revision 1. The out handle is already null here,
    // so each failure leaves the caller with null.
    if (c == nullptr || c->Header.Type != NDIS_OBJECT_TYPE_TIMER_CHARACTERISTICS ||
        c->Header.Revision != NDIS_TIMER_CHARACTERISTICS_REVISION_1 ||
        c->Header.Size < NDIS_SIZEOF_TIMER_CHARACTERISTICS_REVISION_1 || c->TimerFunction == nullptr) {
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    auto* t = static_cast<TimerObj*>(kxsim::PoolAlloc(sizeof(TimerObj), c->AllocationTag));
    if (t == nullptr) return NDIS_STATUS_RESOURCES;
    KeInitializeTimer(&t->timer);
    // The block is its own DPC context, which lets TimerDpc get from the expiry to the driver's
    // function.
    KeInitializeDpc(&t->dpc, &TimerDpc, t);
    t->func = c->TimerFunction;
    t->context = c->FunctionContext;
    t->tag = c->AllocationTag;
    *pTimerObject = t;
    std::lock_guard<kxsim::ModelMutex> lk(H().mu);
    H().timers++;
    return NDIS_STATUS_SUCCESS;
}

BOOLEAN NdisSetTimerObject(NDIS_HANDLE TimerObject, LARGE_INTEGER DueTime, LONG MillisecondsPeriod,
                           PVOID FunctionContext) {
    auto* t = static_cast<TimerObj*>(TimerObject);
    // A null context keeps the current one, and a new one replaces it for good: allocate with A,
    // set with B, then set with null, and the function gets B.
    if (FunctionContext != nullptr) t->context = FunctionContext;
    return KeSetTimerEx(&t->timer, DueTime, MillisecondsPeriod, &t->dpc);
}

BOOLEAN NdisCancelTimerObject(NDIS_HANDLE TimerObject) {
    auto* t = static_cast<TimerObj*>(TimerObject);
    BOOLEAN was = KeCancelTimer(&t->timer);
    // A DPC already queued for this expiry is taken back too: the timer did not fire for the caller.
    if (KeRemoveQueueDpc(&t->dpc)) was = TRUE;
    return was;
}

// Takes the object out of the kernel's queues, then frees it. The handle must not be null.
void NdisFreeTimerObject(NDIS_HANDLE TimerObject) {
    auto* t = static_cast<TimerObj*>(TimerObject);
    // The timer goes first because its expiry queues the DPC. In the other order, an expiry
    // between the two calls could leave a queued DPC pointing into freed memory.
    KeCancelTimer(&t->timer);
    KeRemoveQueueDpc(&t->dpc);
    kxsim::PoolFree(t);
    std::lock_guard<kxsim::ModelMutex> lk(H().mu);
    H().timers--;
}

// ---- I/O work items -----------------------------------------------------------------------------
NDIS_HANDLE NdisAllocateIoWorkItem(NDIS_HANDLE NdisObjectHandle) {
    auto* w = static_cast<IoWorkItem*>(kxsim::PoolAlloc(sizeof(IoWorkItem), kTagNdisWorkItem));
    if (w == nullptr) return nullptr;
    // NdisQueueIoWorkItem reads queued before it writes anything, so the flag must start out
    // false.
    std::memset(w, 0, sizeof(*w));
    w->owner = NdisObjectHandle;
    std::lock_guard<kxsim::ModelMutex> lk(H().mu);
    H().workItems++;
    return w;
}

void NdisQueueIoWorkItem(NDIS_HANDLE h, NDIS_IO_WORKITEM_ROUTINE Routine, PVOID WorkItemContext) {
    auto* w = static_cast<IoWorkItem*>(h);
    // A second request is refused before the fields are written, so the pending run keeps its own
    // routine and context.
    if (w->queued) {
        kxsim::ReportBug("NdisQueueIoWorkItem on a work item that is already queued");
        return;
    }
    w->routine = Routine;
    w->context = WorkItemContext;
    // Set before the handover. A worker could run the trampoline at once, and setting the flag
    // afterwards would mark an idle item as queued.
    w->queued = true;
    kxsim::QueueSystemWork(&WorkItemTrampoline, w);
}

void NdisFreeIoWorkItem(NDIS_HANDLE h) {
    auto* w = static_cast<IoWorkItem*>(h);
    if (w == nullptr) return;
    // The system work queue still holds a pointer to this block while queued is set.
    if (w->queued) kxsim::ReportBug("NdisFreeIoWorkItem on a work item that is still queued");
    kxsim::PoolFree(w);
    std::lock_guard<kxsim::ModelMutex> lk(H().mu);
    H().workItems--;
}

// ---- time and version ---------------------------------------------------------------------------
void NdisMSleep(ULONG us) {
    // Sleeping blocks the thread, which is allowed only at PASSIVE_LEVEL. Above it the call is
    // reported and the time is spent in a stall instead.
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        kxsim::ReportBug("NdisMSleep above PASSIVE_LEVEL");
        KeStallExecutionProcessor(us);
        return;
    }
    LARGE_INTEGER t;
    // Microseconds to relative 100 ns units: 50 us gives -500. The cast keeps large values from
    // wrapping in 32 bits.
    t.QuadPart = -static_cast<int64_t>(us) * 10;
    KeDelayExecutionThread(KernelMode, FALSE, &t);
}

void NdisStallExecution(UINT us) { KeStallExecutionProcessor(us); }
void NdisGetCurrentSystemTime(PLARGE_INTEGER t) { KeQuerySystemTime(t); }

UINT NdisGetVersion() {
    std::lock_guard<kxsim::ModelMutex> lk(H().mu);
    return H().version;
}

// ---- miniport driver registration ---------------------------------------------------------------
NDIS_STATUS NdisMRegisterMiniportDriver(PDRIVER_OBJECT, PUNICODE_STRING, NDIS_HANDLE ctx,
                                        PNDIS_MINIPORT_DRIVER_CHARACTERISTICS c, PNDIS_HANDLE out) {
    std::lock_guard<kxsim::ModelMutex> lk(H().mu);
    auto& d = H().driver;
    // Counts attempts, refused ones included.
    d.registerCalls++;
    *out = nullptr;
    if (H().registerStatus != NDIS_STATUS_SUCCESS) return H().registerStatus;
    if (c == nullptr || c->Header.Type != NDIS_OBJECT_TYPE_MINIPORT_DRIVER_CHARACTERISTICS) {
        return NDIS_STATUS_BAD_CHARACTERISTICS;
    }
    // Only the major version decides; any 6.x driver passes.
    if (c->MajorNdisVersion != 6) return NDIS_STATUS_BAD_VERSION;
    if (c->InitializeHandlerEx == nullptr || c->HaltHandlerEx == nullptr) return NDIS_STATUS_BAD_CHARACTERISTICS;
    // Copied, so the driver's record need not outlive the call.
    d.chars = *c;
    d.driverContext = ctx;
    d.registered = true;
    // The handle is the address of the record itself, and NdisMDeregisterMiniportDriver compares
    // against it.
    d.driverHandle = &H().driver;
    *out = d.driverHandle;
    return NDIS_STATUS_SUCCESS;
}

void NdisMDeregisterMiniportDriver(NDIS_HANDLE h) {
    std::lock_guard<kxsim::ModelMutex> lk(H().mu);
    auto& d = H().driver;
    d.deregisterCalls++;
    // The handle value survives deregistration, so the registered flag is what catches a second
    // call with the same handle.
    if (h != d.driverHandle || !d.registered) {
        H().calls.push_back({"NdisMDeregisterMiniportDriver(bad handle)", 0, 0});
        return;
    }
    d.registered = false;
}

NDIS_STATUS NdisMNetPnPEvent(NDIS_HANDLE, PNET_PNP_EVENT_NOTIFICATION n) {
    std::lock_guard<kxsim::ModelMutex> lk(H().mu);
    uint32_t port = 0;
    // The port is taken from the first four bytes of the event's buffer. A missing or shorter
    // buffer is recorded as port 0.
    if (n->NetPnPEvent.Buffer != nullptr && n->NetPnPEvent.BufferLength >= 4) {
        std::memcpy(&port, n->NetPnPEvent.Buffer, 4);
    }
    H().calls.push_back({"NdisMNetPnPEvent", static_cast<uint32_t>(n->NetPnPEvent.NetEvent), port});
    return NDIS_STATUS_SUCCESS;
}

void NdisMPauseComplete(NDIS_HANDLE) {
    std::lock_guard<kxsim::ModelMutex> lk(H().mu);
    H().calls.push_back({"NdisMPauseComplete", 0, 0});
}

NDIS_STATUS NdisMFreePort(NDIS_HANDLE, NDIS_PORT_NUMBER PortNumber) {
    std::lock_guard<kxsim::ModelMutex> lk(H().mu);
    H().calls.push_back({"NdisMFreePort", PortNumber, 0});
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS NdisMSetMiniportAttributes(NDIS_HANDLE h, PNDIS_MINIPORT_ADAPTER_ATTRIBUTES a) {
    if (h == nullptr || a == nullptr) return NDIS_STATUS_INVALID_PARAMETER;
    auto* ah = static_cast<AdapterHandle*>(h);
    if (ah->magic != kAdapterMagic) return NDIS_STATUS_INVALID_PARAMETER;
    // Comes before the context and the call log are touched, so refused attributes change neither.
    NDIS_STATUS status = kxsim::NdisRecordMiniportAttributes(h, a);
    if (status != NDIS_STATUS_SUCCESS) return status;
    // Only the registration record carries the adapter context; the other kinds leave the stored
    // one alone.
    if (a->Header.Type == NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES) {
        ah->context = a->RegistrationAttributes.MiniportAdapterContext;
    }
    std::lock_guard<kxsim::ModelMutex> lk(H().mu);
    H().calls.push_back({"NdisMSetMiniportAttributes", a->Header.Type, a->Header.Size});
    return NDIS_STATUS_SUCCESS;
}

// ---- host side ----------------------------------------------------------------------------------
namespace kxsim {

void NdisHostReset() {
    NdisDropAllAdapterSides();
    // A new system: no completion, indication or status of the last one may reach its operating system (a
    // stale completion naming a reused address would free a packet the new driver still holds).
    NbHostReset();
    std::lock_guard<kxsim::ModelMutex> lk(H().mu);
    H().version = 0x00060001;
    H().registerStatus = NDIS_STATUS_SUCCESS;
    H().driver = NdisMiniportDriverRecord{};
    H().calls.clear();
    H().timers = 0;
    H().workItems = 0;
    H().memoryAllocs = 0;
    H().memoryFrees = 0;
    // Pool blocks point into adapterMemory, so their owners are cleared before the map's nodes go.
    // A late free would otherwise write to a destroyed node.
    kxsim::PoolClearOwners();
    H().adapterMemory.clear();
    // The cached pointer refers to a node just destroyed, so it must go with the map.
    H().lastHandle = nullptr;
    H().lastCounts = nullptr;
    NdisResetMiniportAttributes();
}

void NdisHostSetVersion(uint32_t version) {
    std::lock_guard<kxsim::ModelMutex> lk(H().mu);
    H().version = version;
}

void NdisHostFailRegistration(NDIS_STATUS status) {
    std::lock_guard<kxsim::ModelMutex> lk(H().mu);
    H().registerStatus = status;
}

// A live reference, not a snapshot: later registrations, deregistrations and resets show through
// it.
const NdisMiniportDriverRecord& NdisHostDriver() { return H().driver; }

NDIS_HANDLE NdisHostCreateAdapterHandle() {
    auto* a = static_cast<AdapterHandle*>(PoolAlloc(sizeof(AdapterHandle), kTagAdapterHandle));
    if (a == nullptr) return nullptr;  // the pool refused (an injected fault): no adapter
    a->magic = kAdapterMagic;
    a->context = nullptr;
    return a;
}

void NdisHostFreeAdapterHandle(NDIS_HANDLE handle) {
    if (handle == nullptr) return;
    // Dropped while the address still belongs to this adapter; after PoolFree the pool may hand
    // the same address to a new one.
    NdisDropAdapterSide(handle);
    PoolFree(handle);
}

bool NdisIsAdapterHandle(NDIS_HANDLE handle) {
    return handle != nullptr && static_cast<AdapterHandle*>(handle)->magic == kAdapterMagic;
}

void NdisHostSetAdapterContext(NDIS_HANDLE handle, NDIS_HANDLE context) {
    // No magic check here or in NdisHostAdapterContext, so callers must pass a live adapter
    // handle.
    static_cast<AdapterHandle*>(handle)->context = context;
}

NDIS_HANDLE NdisHostAdapterContext(NDIS_HANDLE handle) { return static_cast<AdapterHandle*>(handle)->context; }

// Returns a copy made under the lock, so the caller can walk it while the driver keeps adding
// calls.
std::vector<NdisCallRecord> NdisHostCalls() {
    std::lock_guard<kxsim::ModelMutex> lk(H().mu);
    return H().calls;
}

uint32_t NdisHostTimerObjects() {
    std::lock_guard<kxsim::ModelMutex> lk(H().mu);
    return H().timers;
}

// The two totals are loaded one after the other, so they match up only while no driver code is
// allocating or freeing.
NdisMemoryCounts NdisHostMemoryCounts() { return {H().memoryAllocs.load(), H().memoryFrees.load()}; }

NdisMemoryCounts NdisHostMemoryCountsOf(NDIS_HANDLE handle) {
    std::lock_guard<kxsim::ModelMutex> lk(H().mu);
    // Uses find rather than indexing, so asking about an unknown handle gives zeros and adds no
    // entry. An entry outlives its adapter handle and lasts until NdisHostReset.
    auto it = H().adapterMemory.find(handle);
    return it == H().adapterMemory.end() ? NdisMemoryCounts{} : it->second;
}

uint32_t NdisHostWorkItems() {
    std::lock_guard<kxsim::ModelMutex> lk(H().mu);
    return H().workItems;
}

}  // namespace kxsim
