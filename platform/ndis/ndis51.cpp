// The NDIS 5.1 model: the wrapper and the miniport registration with the 5.1 characteristics.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/sim_internal.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/ndis51_host.h"

namespace {

// All the module's mutable state sits in this one object. The Ndis functions, called from the
// miniport's side, write into it, and the kxsim::Ndis51Host functions read it back, set forced
// failures or attach callbacks. The mutex is not recursive, so code that holds it must not call
// another function here that takes it; this is why callbacks run only after it is released.
struct State {
    std::mutex mu;
    kxsim::Ndis51DriverRecord driver;
    // While set, NdisInitializeWrapper hands out a null handle and counts nothing.
    bool failWrapper = false;
    // Any value other than NDIS_STATUS_SUCCESS is returned by NdisMRegisterMiniport before it
    // looks at its arguments.
    NDIS_STATUS failRegistration = NDIS_STATUS_SUCCESS;
    int wrapperToken = 0;  // the address is the handle
    // The indication and completion functions index this with [], so the first call for a handle
    // creates its record. The Host queries use find, so asking about an unknown handle adds
    // nothing.
    std::map<NDIS_HANDLE, kxsim::Ndis51AdapterRecord> adapters;
    std::function<void(NDIS_HANDLE, NDIS_HANDLE, UINT)> receiveHook;
    // Each observer is stored with the id it was registered under, and removal goes by that id.
    std::vector<std::pair<uint64_t, std::function<void(NDIS_HANDLE, const std::vector<uint8_t>&)>>> observers;
    std::vector<std::pair<uint64_t, std::function<void(NDIS_HANDLE, NDIS_STATUS)>>> statusObservers;
    // The last id given out, shared by receive and status observers, so an id is unique across
    // both lists. Ids start at 1.
    uint64_t lastObserver = 0;
};

// The state is built on first use and lives until the program ends, so it does not depend on the
// order in which other static objects are set up.
State& S() {
    static State s;
    return s;
}

// The older half of a record's window goes.
template <typename T>
void DropFront(std::vector<T>* v) {
    // The vector must hold at least one window of entries. Callers trim at exactly two windows,
    // which leaves the newest one. Trimming by halves moves the elements once per window of
    // arrivals, not on every arrival.
    v->erase(v->begin(), v->begin() + static_cast<std::ptrdiff_t>(kxsim::kNdis51RecordWindow));
}

constexpr NDIS_STATUS kBadVersion = static_cast<NDIS_STATUS>(0xC0010004);
constexpr NDIS_STATUS kBadCharacteristics = static_cast<NDIS_STATUS>(0xC0010005);

}  // namespace

// The handle given out is the address of wrapperToken, the same on each successful call;
// NdisMRegisterMiniport accepts no other.
void NdisInitializeWrapper(PNDIS_HANDLE NdisWrapperHandle, PVOID SystemSpecific1, PVOID, PVOID) {
    std::lock_guard<std::mutex> lk(S().mu);
    if (S().failWrapper) {
        *NdisWrapperHandle = nullptr;
        return;
    }
    S().driver.wrappers++;
    S().driver.driverObject = SystemSpecific1;
    *NdisWrapperHandle = &S().wrapperToken;
}

// Only the registered flag and the counter change; the characteristics last recorded stay readable
// through Ndis51HostDriver.
void NdisTerminateWrapper(NDIS_HANDLE, PVOID) {
    std::lock_guard<std::mutex> lk(S().mu);
    S().driver.terminated++;
    S().driver.registered = false;
}

// The checks run in a fixed order: forced failure, handle and null record, version, length,
// handlers. The first that fails decides the status. A refused call still adds to registerCalls
// but leaves the characteristics, length and registered flag of an earlier registration as they
// were.
NDIS_STATUS NdisMRegisterMiniport(NDIS_HANDLE NdisWrapperHandle, NDIS51_MINIPORT_CHARACTERISTICS* c, UINT length) {
    std::lock_guard<std::mutex> lk(S().mu);
    S().driver.registerCalls++;
    if (S().failRegistration != NDIS_STATUS_SUCCESS) return S().failRegistration;
    if (NdisWrapperHandle != &S().wrapperToken || c == nullptr) return kBadCharacteristics;
    // Versions 5.0 and 5.1 pass; 4.0 and 5.2 are both refused here.
    if (c->MajorNdisVersion != 5 || c->MinorNdisVersion > 1) return kBadVersion;
    // A longer record is accepted, and only the part this structure describes is read.
    if (length < sizeof(NDIS51_MINIPORT_CHARACTERISTICS)) return kBadCharacteristics;
    // These handlers are mandatory. For sending, either SendHandler or SendPacketsHandler is
    // enough.
    if (c->InitializeHandler == nullptr || c->HaltHandler == nullptr || c->QueryInformationHandler == nullptr ||
        c->SetInformationHandler == nullptr || c->ResetHandler == nullptr ||
        (c->SendHandler == nullptr && c->SendPacketsHandler == nullptr))
        return kBadCharacteristics;
    S().driver.chars = *c;
    S().driver.length = length;
    S().driver.registered = true;
    return NDIS_STATUS_SUCCESS;
}

// ---- services ----------------------------------------------------------------------------------

NDIS_STATUS NdisAllocateMemoryWithTag(PVOID* VirtualAddress, UINT Length, ULONG Tag) {
    *VirtualAddress = NdisAllocateMemoryWithTagPriority(nullptr, Length, Tag, NormalPoolPriority);
    // The allocator reports failure only through a null pointer, which is turned into a status
    // here.
    return *VirtualAddress != nullptr ? NDIS_STATUS_SUCCESS : NDIS_STATUS_RESOURCES;
}

namespace {

// The DPC's context is the timer structure itself, from which the miniport's function and context
// are read at expiry. The system arguments are passed as null, so a timer function cannot take
// anything from them.
void MiniportTimerDpc(KDPC*, PVOID ctx, PVOID, PVOID) {
    auto* t = static_cast<NDIS_MINIPORT_TIMER*>(ctx);
    t->MiniportTimerFunction(nullptr, t->MiniportTimerContext, nullptr, nullptr);
}

// Adapts the one-argument system work routine to NDIS_PROC. The item is not touched after its
// routine returns.
void WorkItemRoutine(PVOID ctx) {
    auto* w = static_cast<NDIS_WORK_ITEM*>(ctx);
    w->Routine(w, w->Context);
}

}  // namespace

// Must run before the timer is set or cancelled. The DPC keeps a pointer to Timer, so the
// structure must not be moved or copied to another place afterwards.
void NdisMInitializeTimer(NDIS_MINIPORT_TIMER* Timer, NDIS_HANDLE MiniportAdapterHandle,
                          PNDIS_TIMER_FUNCTION TimerFunction, PVOID FunctionContext) {
    KeInitializeTimer(&Timer->Timer);
    KeInitializeDpc(&Timer->Dpc, &MiniportTimerDpc, Timer);
    Timer->MiniportTimerFunction = TimerFunction;
    Timer->MiniportTimerContext = FunctionContext;
    Timer->Miniport = MiniportAdapterHandle;
}

void NdisSetTimer(NDIS_MINIPORT_TIMER* Timer, UINT MillisecondsToDelay) {
    LARGE_INTEGER due;
    // A negative due time is relative to now, in units of 100 ns, and 1 ms is 10000 of them: 250
    // ms gives -2500000. The widening comes before the minus sign and the multiplication, as both
    // would wrap in 32-bit unsigned arithmetic.
    due.QuadPart = -static_cast<LONGLONG>(MillisecondsToDelay) * 10000;
    // Period 0 makes it fire once.
    KeSetTimerEx(&Timer->Timer, due, 0, &Timer->Dpc);
}

// The first expiry comes one full period from now. The due time is in 100 ns units but the repeat
// period is in milliseconds: for 2000 ms the call gets -20000000 and 2000.
void NdisMSetPeriodicTimer(NDIS_MINIPORT_TIMER* Timer, UINT MillisecondPeriod) {
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(MillisecondPeriod) * 10000;
    KeSetTimerEx(&Timer->Timer, due, static_cast<LONG>(MillisecondPeriod), &Timer->Dpc);
}

void NdisMCancelTimer(NDIS_MINIPORT_TIMER* Timer, PBOOLEAN TimerCancelled) {
    BOOLEAN was = KeCancelTimer(&Timer->Timer);
    // An expired timer is no longer in the timer queue, yet its DPC may still be waiting to run.
    // Removing that too keeps the callback from running late, and counts as a cancel. A callback
    // already running is not waited for.
    if (KeRemoveQueueDpc(&Timer->Dpc)) was = TRUE;
    if (TimerCancelled != nullptr) *TimerCancelled = was;
}

void NdisInitializeWorkItem(NDIS_WORK_ITEM* WorkItem, NDIS_PROC Routine, PVOID Context) {
    // Clears WrapperReserved too. As everything is overwritten, an item that is still scheduled
    // must not be initialized again.
    std::memset(WorkItem, 0, sizeof(*WorkItem));
    WorkItem->Routine = Routine;
    WorkItem->Context = Context;
}

// The worker gets a pointer to the caller's item, so the item must stay in place until its routine
// has been called.
NDIS_STATUS NdisScheduleWorkItem(NDIS_WORK_ITEM* WorkItem) {
    kxsim::QueueSystemWork(&WorkItemRoutine, WorkItem);
    return NDIS_STATUS_SUCCESS;
}

void NdisOpenConfiguration(PNDIS_STATUS Status, PNDIS_HANDLE ConfigurationHandle,
                           NDIS_HANDLE WrapperConfigurationContext) {
    // Wraps the 5.1 context in the configuration object that the NDIS 6 call takes. The header's
    // type, revision and size tell that call which layout it is given.
    NDIS_CONFIGURATION_OBJECT object;
    std::memset(&object, 0, sizeof(object));
    object.Header.Type = NDIS_OBJECT_TYPE_CONFIGURATION_OBJECT;
    object.Header.Revision = NDIS_CONFIGURATION_OBJECT_REVISION_1;
    object.Header.Size = NDIS_SIZEOF_CONFIGURATION_OBJECT_REVISION_1;
    object.NdisHandle = WrapperConfigurationContext;
    *Status = NdisOpenConfigurationEx(&object, ConfigurationHandle);
}

void NdisMSetAttributesEx(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportAdapterContext,
                          UINT CheckForHangTimeInSeconds, ULONG AttributeFlags, NDIS_INTERFACE_TYPE) {
    std::lock_guard<std::mutex> lk(S().mu);
    // A repeated call overwrites the context and attributes; attributeCalls shows that it
    // happened.
    auto& a = S().adapters[MiniportAdapterHandle];
    a.context = MiniportAdapterContext;
    a.hangCheckSeconds = CheckForHangTimeInSeconds;
    a.attributeFlags = AttributeFlags;
    a.attributeCalls++;
}

void NdisMQueryInformationComplete(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS Status) {
    std::lock_guard<std::mutex> lk(S().mu);
    auto& a = S().adapters[MiniportAdapterHandle];
    a.queryCompletes++;
    // Query and set completions share this field, so it holds the status of whichever came last;
    // the two counters tell the kinds apart.
    a.lastCompleteStatus = Status;
}

void NdisMSetInformationComplete(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS Status) {
    std::lock_guard<std::mutex> lk(S().mu);
    auto& a = S().adapters[MiniportAdapterHandle];
    a.setCompletes++;
    a.lastCompleteStatus = Status;
}

void NdisQueryPacket(PNDIS_PACKET Packet, PUINT PhysicalBufferCount, PUINT BufferCount, PNDIS_BUFFER* FirstBuffer,
                     PUINT TotalPacketLength) {
    UINT count = 0;
    UINT total = 0;
    // Walks the whole chain on each call, as the packet stores no totals. Buffers of 14 and 46
    // bytes give count 2 and total 60; an empty packet gives 0, 0 and a null first buffer.
    for (PNDIS_BUFFER b = Packet->Head; b != nullptr; b = b->Next) {
        ++count;
        total += b->ByteCount;
    }
    if (PhysicalBufferCount != nullptr) *PhysicalBufferCount = count;
    if (BufferCount != nullptr) *BufferCount = count;
    if (FirstBuffer != nullptr) *FirstBuffer = Packet->Head;
    if (TotalPacketLength != nullptr) *TotalPacketLength = total;
}

void NdisQueryBuffer(PNDIS_BUFFER Buffer, PVOID* VirtualAddress, PUINT Length) {
    if (VirtualAddress != nullptr) *VirtualAddress = Buffer->MappedSystemVa;
    if (Length != nullptr) *Length = Buffer->ByteCount;
}

void NdisGetNextBuffer(PNDIS_BUFFER CurrentBuffer, PNDIS_BUFFER* NextBuffer) { *NextBuffer = CurrentBuffer->Next; }

namespace {

constexpr ULONG kPacketPoolTag = 0x6B507035;  // "5pPk"
constexpr ULONG kBufferPoolTag = 0x6B427035;  // "5pBk"

// A pool: its capacity and the descriptors out of it. Each descriptor is its own pool block, so that one
// never given back shows as outstanding pool memory.
struct DescriptorPool {
    // Fixed when the pool is made; TakeDescriptor refuses once out reaches it.
    UINT capacity;
    // Changed only under the state mutex, by TakeDescriptor and GiveBackDescriptor.
    UINT out;
};
// A descriptor's pool block: the pool it came from, then the descriptor.
struct PacketBlock {
    // Lets NdisFreePacket find the pool, since its caller passes only the packet.
    DescriptorPool* pool;
    NDIS_PACKET packet;
};
struct BufferBlock {
    DescriptorPool* pool;
    MDL mdl;
};

// Shared by packet and buffer pools, which differ only in the tag. No descriptor memory is set
// aside here; each one is allocated when it is asked for.
void AllocatePool(PNDIS_STATUS Status, PNDIS_HANDLE PoolHandle, UINT Count, ULONG Tag) {
    auto* pool = static_cast<DescriptorPool*>(
        NdisAllocateMemoryWithTagPriority(nullptr, sizeof(DescriptorPool), Tag, NormalPoolPriority));
    if (pool == nullptr) {
        *PoolHandle = nullptr;
        *Status = NDIS_STATUS_RESOURCES;
        return;
    }
    *pool = DescriptorPool{Count, 0};
    *PoolHandle = pool;
    *Status = NDIS_STATUS_SUCCESS;
}

// A null handle is ignored. Descriptors still out are reported by number, and the pool's own block
// is freed either way.
void FreePool(NDIS_HANDLE PoolHandle, const char* what) {
    auto* pool = static_cast<DescriptorPool*>(PoolHandle);
    if (pool == nullptr) return;
    UINT out = 0;
    {
        // The lock covers only the read of the count, so it is not held during the report or the
        // free.
        std::lock_guard<std::mutex> lk(S().mu);
        out = pool->out;
    }
    if (out != 0) kxsim::ReportBug(std::string(what) + " pool freed with " + std::to_string(out) + " descriptors out");
    NdisFreeMemory(pool, sizeof(DescriptorPool), 0);
}

// Takes one descriptor of the pool's count; false when the pool is used up.
bool TakeDescriptor(DescriptorPool* pool) {
    std::lock_guard<std::mutex> lk(S().mu);
    // The null test comes first, so a null pool handle counts as used up and the allocation ends
    // in NDIS_STATUS_RESOURCES. With capacity 2, the third take without a return fails.
    if (pool == nullptr || pool->out >= pool->capacity) return false;
    ++pool->out;
    return true;
}

// Each call must match one successful TakeDescriptor, or the unsigned count goes wrong.
void GiveBackDescriptor(DescriptorPool* pool) {
    std::lock_guard<std::mutex> lk(S().mu);
    --pool->out;
}

}  // namespace

void NdisAllocatePacketPool(PNDIS_STATUS Status, PNDIS_HANDLE PoolHandle, UINT NumberOfDescriptors, UINT) {
    AllocatePool(Status, PoolHandle, NumberOfDescriptors, kPacketPoolTag);
}

void NdisFreePacketPool(NDIS_HANDLE PoolHandle) { FreePool(PoolHandle, "packet"); }

void NdisAllocatePacket(PNDIS_STATUS Status, PNDIS_PACKET* Packet, NDIS_HANDLE PoolHandle) {
    auto* pool = static_cast<DescriptorPool*>(PoolHandle);
    *Packet = nullptr;
    *Status = NDIS_STATUS_RESOURCES;
    // The place in the pool is claimed before memory is allocated, so concurrent callers cannot go
    // past the capacity. The outputs already hold the failure result for the early returns.
    if (!TakeDescriptor(pool)) return;
    auto* block = static_cast<PacketBlock*>(
        NdisAllocateMemoryWithTagPriority(nullptr, sizeof(PacketBlock), kPacketPoolTag, NormalPoolPriority));
    if (block == nullptr) {
        // Without this the failed allocation would use up a place in the pool for good.
        GiveBackDescriptor(pool);
        return;
    }
    // The packet starts with an empty chain and cleared reserved areas.
    std::memset(block, 0, sizeof(*block));
    block->pool = pool;
    *Packet = &block->packet;
    *Status = NDIS_STATUS_SUCCESS;
}

void NdisFreePacket(PNDIS_PACKET Packet) {
    if (Packet == nullptr) return;
    // Steps back from the packet to the block around it, so only packets from NdisAllocatePacket
    // may be passed. Buffers still chained to the packet are not freed.
    auto* block = reinterpret_cast<PacketBlock*>(reinterpret_cast<uint8_t*>(Packet) - offsetof(PacketBlock, packet));
    // Read before the block is freed, because the pointer is stored in that block.
    DescriptorPool* pool = block->pool;
    NdisFreeMemory(block, sizeof(PacketBlock), 0);
    // The count drops only after the memory is released, so a count of zero means that no
    // descriptor block is left.
    GiveBackDescriptor(pool);
}

void NdisAllocateBufferPool(PNDIS_STATUS Status, PNDIS_HANDLE PoolHandle, UINT NumberOfDescriptors) {
    AllocatePool(Status, PoolHandle, NumberOfDescriptors, kBufferPoolTag);
}

void NdisFreeBufferPool(NDIS_HANDLE PoolHandle) { FreePool(PoolHandle, "buffer"); }

// Follows the same steps as NdisAllocatePacket. The descriptor only describes the caller's memory,
// which must outlive it and stays the caller's to free.
void NdisAllocateBuffer(PNDIS_STATUS Status, PNDIS_BUFFER* Buffer, NDIS_HANDLE PoolHandle, PVOID VirtualAddress,
                        UINT Length) {
    auto* pool = static_cast<DescriptorPool*>(PoolHandle);
    *Buffer = nullptr;
    *Status = NDIS_STATUS_RESOURCES;
    if (!TakeDescriptor(pool)) return;
    auto* block = static_cast<BufferBlock*>(
        NdisAllocateMemoryWithTagPriority(nullptr, sizeof(BufferBlock), kBufferPoolTag, NormalPoolPriority));
    if (block == nullptr) {
        GiveBackDescriptor(pool);
        return;
    }
    std::memset(block, 0, sizeof(*block));
    block->pool = pool;
    MmInitializeMdl(&block->mdl, VirtualAddress, Length);
    // Fills in the system address that NdisQueryBuffer returns. VirtualAddress must be nonpaged
    // memory.
    MmBuildMdlForNonPagedPool(&block->mdl);
    *Buffer = &block->mdl;
    *Status = NDIS_STATUS_SUCCESS;
}

// Frees the descriptor, not the data it describes. It does not unlink the buffer, so take it off
// its packet's chain first.
void NdisFreeBuffer(PNDIS_BUFFER Buffer) {
    if (Buffer == nullptr) return;
    auto* block = reinterpret_cast<BufferBlock*>(reinterpret_cast<uint8_t*>(Buffer) - offsetof(BufferBlock, mdl));
    DescriptorPool* pool = block->pool;
    NdisFreeMemory(block, sizeof(BufferBlock), 0);
    GiveBackDescriptor(pool);
}

void NdisChainBufferAtFront(PNDIS_PACKET Packet, PNDIS_BUFFER Buffer) {
    // The old head must be linked behind the new buffer before Head changes, or the rest of the
    // chain is lost. This overwrites Buffer->Next, so a chain is added one buffer at a time, last
    // buffer first.
    Buffer->Next = Packet->Head;
    Packet->Head = Buffer;
}

void NdisUnchainBufferAtFront(PNDIS_PACKET Packet, PNDIS_BUFFER* Buffer) {
    *Buffer = Packet->Head;
    // The buffer taken off gets a null Next, so it no longer leads into the packet's remaining
    // chain.
    if (Packet->Head != nullptr) {
        Packet->Head = Packet->Head->Next;
        (*Buffer)->Next = nullptr;
    }
}

// Completions pile up in order until Ndis51HostTakeSendCompletes collects them. The packet is not
// freed here.
void NdisMSendComplete(NDIS_HANDLE MiniportAdapterHandle, PNDIS_PACKET Packet, NDIS_STATUS Status) {
    std::lock_guard<std::mutex> lk(S().mu);
    S().adapters[MiniportAdapterHandle].sendCompletes.push_back({Packet, Status});
}

void NdisMEthIndicateReceive(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportReceiveContext, PVOID HeaderBuffer,
                             UINT HeaderBufferSize, PVOID LookaheadBuffer, UINT LookaheadBufferSize, UINT PacketSize) {
    // Header and data are joined into one frame before the lock is taken: 14 and 46 bytes make a
    // 60-byte frame. PacketSize is recorded separately, as the miniport gave it.
    std::vector<uint8_t> frame(static_cast<const uint8_t*>(HeaderBuffer),
                               static_cast<const uint8_t*>(HeaderBuffer) + HeaderBufferSize);
    frame.insert(frame.end(), static_cast<const uint8_t*>(LookaheadBuffer),
                 static_cast<const uint8_t*>(LookaheadBuffer) + LookaheadBufferSize);
    const uint64_t now = kxsim::Now();
    std::unique_lock<std::mutex> lk(S().mu);
    auto& a = S().adapters[MiniportAdapterHandle];
    // The three vectors are trimmed and extended together, so one index means the same frame in
    // each. They hold at most two windows of entries.
    if (a.received.size() == 2 * kxsim::kNdis51RecordWindow) {
        DropFront(&a.received);
        DropFront(&a.receivedPacketSizes);
        DropFront(&a.receivedTimes);
    }
    a.received.push_back(std::move(frame));
    a.receivedPacketSizes.push_back(PacketSize);
    a.receivedTimes.push_back(now);
    // Counts frames ever received and is not lowered by trimming, which is what lets
    // Ndis51HostReceivedSince number them.
    ++a.receivedCount;
    // Hook, observers and frame are copied under the lock and used after it is released. Callbacks
    // may therefore call back into this module, and an observer removed meanwhile can still get
    // this one frame.
    const auto hook = S().receiveHook;
    const auto observers = S().observers;
    const std::vector<uint8_t>& kept = a.received.back();
    // The frame is copied only if someone observes it. A reference would not do, since another
    // thread could trim the record once the lock is gone.
    const std::vector<uint8_t> copy = observers.empty() ? std::vector<uint8_t>{} : kept;
    lk.unlock();
    for (const auto& o : observers) o.second(MiniportAdapterHandle, copy);
    if (hook) hook(MiniportAdapterHandle, MiniportReceiveContext, PacketSize);
}

void NdisMEthIndicateReceiveComplete(NDIS_HANDLE MiniportAdapterHandle) {
    std::lock_guard<std::mutex> lk(S().mu);
    S().adapters[MiniportAdapterHandle].receiveCompletes++;
}

void NdisMIndicateStatus(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS GeneralStatus, PVOID StatusBuffer,
                         UINT StatusBufferSize) {
    std::vector<uint8_t> buffer;
    // A null buffer is recorded as empty, whatever size was passed.
    if (StatusBuffer != nullptr)
        buffer.assign(static_cast<const uint8_t*>(StatusBuffer),
                      static_cast<const uint8_t*>(StatusBuffer) + StatusBufferSize);
    std::unique_lock<std::mutex> lk(S().mu);
    auto& a = S().adapters[MiniportAdapterHandle];
    if (a.statuses.size() == 2 * kxsim::kNdis51RecordWindow) DropFront(&a.statuses);
    // The number of status completes so far is stored with each status, so statuses with no
    // complete between them carry the same number and can be seen as one batch.
    a.statuses.push_back({GeneralStatus, std::move(buffer), a.statusCompletes});
    ++a.statusCount;
    // Other statuses leave lastMedia alone, so it keeps the latest connect or disconnect even
    // after that entry is trimmed.
    if (GeneralStatus == NDIS_STATUS_MEDIA_CONNECT || GeneralStatus == NDIS_STATUS_MEDIA_DISCONNECT)
        a.lastMedia = GeneralStatus;
    const auto observers = S().statusObservers;
    lk.unlock();
    for (const auto& o : observers) o.second(MiniportAdapterHandle, GeneralStatus);
}

void NdisMIndicateStatusComplete(NDIS_HANDLE MiniportAdapterHandle) {
    std::lock_guard<std::mutex> lk(S().mu);
    S().adapters[MiniportAdapterHandle].statusCompletes++;
}

namespace kxsim {

// Returns a copy of the whole record, frames included; an unknown handle gives an empty one.
Ndis51AdapterRecord Ndis51HostAdapter(NDIS_HANDLE MiniportAdapterHandle) {
    std::lock_guard<std::mutex> lk(S().mu);
    auto it = S().adapters.find(MiniportAdapterHandle);
    return it != S().adapters.end() ? it->second : Ndis51AdapterRecord{};
}

Ndis51AdapterCounts Ndis51HostAdapterCounts(NDIS_HANDLE MiniportAdapterHandle) {
    std::lock_guard<std::mutex> lk(S().mu);
    auto it = S().adapters.find(MiniportAdapterHandle);
    // Copies only the counts part of the record, which spares polling callers the cost of copying
    // the stored frames.
    return it != S().adapters.end() ? static_cast<const Ndis51AdapterCounts&>(it->second) : Ndis51AdapterCounts{};
}

// Frames are numbered from 0 in order of arrival. The return value is the number of the first
// frame delivered; if it is above from, the frames between were already trimmed. To continue, pass
// the returned number plus the count of frames received.
uint64_t Ndis51HostReceivedSince(NDIS_HANDLE MiniportAdapterHandle, uint64_t from,
                                 std::vector<std::vector<uint8_t>>* frames, std::vector<uint64_t>* times) {
    frames->clear();
    if (times != nullptr) times->clear();
    std::lock_guard<std::mutex> lk(S().mu);
    auto it = S().adapters.find(MiniportAdapterHandle);
    if (it == S().adapters.end()) return from;
    const Ndis51AdapterRecord& r = it->second;
    // The number of the oldest frame still held. With 10 received and 4 held it is 6: from 3
    // starts at 6 and returns four frames, from 8 returns the entries at index 2 and 3.
    const uint64_t first = r.receivedCount - r.received.size();
    const uint64_t start = std::max(from, first);
    for (uint64_t i = start; i < r.receivedCount; ++i) {
        frames->push_back(r.received[i - first]);
        if (times != nullptr) times->push_back(r.receivedTimes[i - first]);
    }
    return start;
}

// Numbers statuses the way Ndis51HostReceivedSince numbers frames. When from equals statusCount
// the list comes back empty.
uint64_t Ndis51HostStatusesSince(NDIS_HANDLE MiniportAdapterHandle, uint64_t from,
                                 std::vector<Ndis51AdapterRecord::StatusIndication>* statuses) {
    statuses->clear();
    std::lock_guard<std::mutex> lk(S().mu);
    auto it = S().adapters.find(MiniportAdapterHandle);
    if (it == S().adapters.end()) return from;
    const Ndis51AdapterRecord& r = it->second;
    const uint64_t first = r.statusCount - r.statuses.size();
    const uint64_t start = std::max(from, first);
    statuses->assign(r.statuses.begin() + static_cast<std::ptrdiff_t>(start - first), r.statuses.end());
    return start;
}

std::vector<Ndis51AdapterRecord::SendComplete> Ndis51HostTakeSendCompletes(NDIS_HANDLE MiniportAdapterHandle) {
    std::vector<Ndis51AdapterRecord::SendComplete> out;
    std::lock_guard<std::mutex> lk(S().mu);
    auto it = S().adapters.find(MiniportAdapterHandle);
    // The swap empties the record under the same lock, so each completion is handed out once.
    if (it != S().adapters.end()) out.swap(it->second.sendCompletes);
    return out;
}

// Vectors and totals are cleared together, because the numbering relies on total minus held
// entries. Numbers restart at 0, so readers must start again from 0 too. The context, attributes,
// complete counters and lastMedia stay.
void Ndis51HostForgetIndications(NDIS_HANDLE MiniportAdapterHandle) {
    std::lock_guard<std::mutex> lk(S().mu);
    auto it = S().adapters.find(MiniportAdapterHandle);
    if (it == S().adapters.end()) return;
    Ndis51AdapterRecord& r = it->second;
    r.sendCompletes.clear();
    r.received.clear();
    r.receivedPacketSizes.clear();
    r.receivedTimes.clear();
    r.statuses.clear();
    r.receivedCount = 0;
    r.statusCount = 0;
}

// Drops records, forced failures and callbacks. lastObserver is kept, so an id from before the
// reset cannot match an observer added later.
void Ndis51HostReset() {
    std::lock_guard<std::mutex> lk(S().mu);
    S().driver = Ndis51DriverRecord{};
    S().adapters.clear();
    S().failWrapper = false;
    S().failRegistration = NDIS_STATUS_SUCCESS;
    S().receiveHook = nullptr;
    S().observers.clear();
    S().statusObservers.clear();
}

const Ndis51DriverRecord& Ndis51HostDriver() { return S().driver; }

// There is one hook; setting it replaces the previous one, and an empty function turns it off. It
// runs after the observers.
void Ndis51HostSetReceiveHook(std::function<void(NDIS_HANDLE, NDIS_HANDLE, UINT)> hook) {
    std::lock_guard<std::mutex> lk(S().mu);
    S().receiveHook = std::move(hook);
}

uint64_t Ndis51HostAddReceiveObserver(std::function<void(NDIS_HANDLE, const std::vector<uint8_t>&)> observer) {
    std::lock_guard<std::mutex> lk(S().mu);
    S().observers.emplace_back(++S().lastObserver, std::move(observer));
    // Read under the same lock as the increment, so it is the id just stored.
    return S().lastObserver;
}

uint64_t Ndis51HostAddStatusObserver(std::function<void(NDIS_HANDLE, NDIS_STATUS)> observer) {
    std::lock_guard<std::mutex> lk(S().mu);
    S().statusObservers.emplace_back(++S().lastObserver, std::move(observer));
    return S().lastObserver;
}

void Ndis51HostRemoveStatusObserver(uint64_t id) {
    std::lock_guard<std::mutex> lk(S().mu);
    auto& o = S().statusObservers;
    // An unknown id removes nothing. An indication that has already copied the list may still call
    // the observer after this returns.
    o.erase(std::remove_if(o.begin(), o.end(), [id](const auto& e) { return e.first == id; }), o.end());
}

void Ndis51HostRemoveReceiveObserver(uint64_t id) {
    std::lock_guard<std::mutex> lk(S().mu);
    auto& o = S().observers;
    o.erase(std::remove_if(o.begin(), o.end(), [id](const auto& e) { return e.first == id; }), o.end());
}

// Stays in force until it is cleared here or by Ndis51HostReset.
void Ndis51HostFailWrapper(bool fail) {
    std::lock_guard<std::mutex> lk(S().mu);
    S().failWrapper = fail;
}

// Passing NDIS_STATUS_SUCCESS restores the normal checks.
void Ndis51HostFailRegistration(NDIS_STATUS status) {
    std::lock_guard<std::mutex> lk(S().mu);
    S().failRegistration = status;
}

}  // namespace kxsim
