// The NDIS 5.1 model: the wrapper and the miniport registration with the 5.1 characteristics.
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/kernel/sim_internal.h"
#include "platform/ndis/ndis51_host.h"

namespace {

struct State {
    std::mutex mu;
    kxsim::Ndis51DriverRecord driver;
    bool failWrapper = false;
    NDIS_STATUS failRegistration = NDIS_STATUS_SUCCESS;
    int wrapperToken = 0;  // the address is the handle
    std::map<NDIS_HANDLE, kxsim::Ndis51AdapterRecord> adapters;
};

State& S() {
    static State s;
    return s;
}

constexpr NDIS_STATUS kBadVersion = static_cast<NDIS_STATUS>(0xC0010004);
constexpr NDIS_STATUS kBadCharacteristics = static_cast<NDIS_STATUS>(0xC0010005);

}  // namespace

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

void NdisTerminateWrapper(NDIS_HANDLE, PVOID) {
    std::lock_guard<std::mutex> lk(S().mu);
    S().driver.terminated++;
    S().driver.registered = false;
}

NDIS_STATUS NdisMRegisterMiniport(NDIS_HANDLE NdisWrapperHandle, NDIS51_MINIPORT_CHARACTERISTICS* c, UINT length) {
    std::lock_guard<std::mutex> lk(S().mu);
    S().driver.registerCalls++;
    if (S().failRegistration != NDIS_STATUS_SUCCESS) return S().failRegistration;
    if (NdisWrapperHandle != &S().wrapperToken || c == nullptr) return kBadCharacteristics;
    if (c->MajorNdisVersion != 5 || c->MinorNdisVersion > 1) return kBadVersion;
    if (length < sizeof(NDIS51_MINIPORT_CHARACTERISTICS)) return kBadCharacteristics;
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
    return *VirtualAddress != nullptr ? NDIS_STATUS_SUCCESS : NDIS_STATUS_RESOURCES;
}

namespace {

void MiniportTimerDpc(KDPC*, PVOID ctx, PVOID, PVOID) {
    auto* t = static_cast<NDIS_MINIPORT_TIMER*>(ctx);
    t->MiniportTimerFunction(nullptr, t->MiniportTimerContext, nullptr, nullptr);
}

void WorkItemRoutine(PVOID ctx) {
    auto* w = static_cast<NDIS_WORK_ITEM*>(ctx);
    w->Routine(w, w->Context);
}

}  // namespace

void NdisMInitializeTimer(NDIS_MINIPORT_TIMER* Timer, NDIS_HANDLE MiniportAdapterHandle,
                          PNDIS_TIMER_FUNCTION TimerFunction, PVOID FunctionContext) {
    KeInitializeTimer(&Timer->Timer);
    KeInitializeDpc(&Timer->Dpc, &MiniportTimerDpc, Timer);
    Timer->MiniportTimerFunction = TimerFunction;
    Timer->MiniportTimerContext = FunctionContext;
    Timer->Miniport = MiniportAdapterHandle;
}

void NdisMSetTimer(NDIS_MINIPORT_TIMER* Timer, UINT MillisecondsToDelay) {
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(MillisecondsToDelay) * 10000;
    KeSetTimerEx(&Timer->Timer, due, 0, &Timer->Dpc);
}

void NdisMSetPeriodicTimer(NDIS_MINIPORT_TIMER* Timer, UINT MillisecondPeriod) {
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(MillisecondPeriod) * 10000;
    KeSetTimerEx(&Timer->Timer, due, static_cast<LONG>(MillisecondPeriod), &Timer->Dpc);
}

void NdisMCancelTimer(NDIS_MINIPORT_TIMER* Timer, PBOOLEAN TimerCancelled) {
    BOOLEAN was = KeCancelTimer(&Timer->Timer);
    if (KeRemoveQueueDpc(&Timer->Dpc)) was = TRUE;
    if (TimerCancelled != nullptr) *TimerCancelled = was;
}

void NdisInitializeWorkItem(NDIS_WORK_ITEM* WorkItem, NDIS_PROC Routine, PVOID Context) {
    std::memset(WorkItem, 0, sizeof(*WorkItem));
    WorkItem->Routine = Routine;
    WorkItem->Context = Context;
}

NDIS_STATUS NdisScheduleWorkItem(NDIS_WORK_ITEM* WorkItem) {
    kxsim::QueueSystemWork(&WorkItemRoutine, WorkItem);
    return NDIS_STATUS_SUCCESS;
}

void NdisOpenConfiguration(PNDIS_STATUS Status, PNDIS_HANDLE ConfigurationHandle,
                           NDIS_HANDLE WrapperConfigurationContext) {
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

void NdisMSendComplete(NDIS_HANDLE MiniportAdapterHandle, PNDIS_PACKET Packet, NDIS_STATUS Status) {
    std::lock_guard<std::mutex> lk(S().mu);
    S().adapters[MiniportAdapterHandle].sendCompletes.push_back({Packet, Status});
}

void NdisMEthIndicateReceive(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE, PVOID HeaderBuffer, UINT HeaderBufferSize,
                             PVOID LookaheadBuffer, UINT LookaheadBufferSize, UINT PacketSize) {
    std::vector<uint8_t> frame(static_cast<const uint8_t*>(HeaderBuffer),
                               static_cast<const uint8_t*>(HeaderBuffer) + HeaderBufferSize);
    frame.insert(frame.end(), static_cast<const uint8_t*>(LookaheadBuffer),
                 static_cast<const uint8_t*>(LookaheadBuffer) + LookaheadBufferSize);
    std::lock_guard<std::mutex> lk(S().mu);
    auto& a = S().adapters[MiniportAdapterHandle];
    a.received.push_back(std::move(frame));
    a.receivedPacketSizes.push_back(PacketSize);
}

void NdisMEthIndicateReceiveComplete(NDIS_HANDLE MiniportAdapterHandle) {
    std::lock_guard<std::mutex> lk(S().mu);
    S().adapters[MiniportAdapterHandle].receiveCompletes++;
}

void NdisMIndicateStatus(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS GeneralStatus, PVOID StatusBuffer,
                         UINT StatusBufferSize) {
    std::vector<uint8_t> buffer;
    if (StatusBuffer != nullptr)
        buffer.assign(static_cast<const uint8_t*>(StatusBuffer),
                      static_cast<const uint8_t*>(StatusBuffer) + StatusBufferSize);
    std::lock_guard<std::mutex> lk(S().mu);
    auto& a = S().adapters[MiniportAdapterHandle];
    a.statuses.push_back({GeneralStatus, std::move(buffer), a.statusCompletes});
}

void NdisMIndicateStatusComplete(NDIS_HANDLE MiniportAdapterHandle) {
    std::lock_guard<std::mutex> lk(S().mu);
    S().adapters[MiniportAdapterHandle].statusCompletes++;
}

namespace kxsim {

Ndis51AdapterRecord Ndis51HostAdapter(NDIS_HANDLE MiniportAdapterHandle) {
    std::lock_guard<std::mutex> lk(S().mu);
    auto it = S().adapters.find(MiniportAdapterHandle);
    return it != S().adapters.end() ? it->second : Ndis51AdapterRecord{};
}

void Ndis51HostReset() {
    std::lock_guard<std::mutex> lk(S().mu);
    S().driver = Ndis51DriverRecord{};
    S().adapters.clear();
    S().failWrapper = false;
    S().failRegistration = NDIS_STATUS_SUCCESS;
}

const Ndis51DriverRecord& Ndis51HostDriver() { return S().driver; }

void Ndis51HostFailWrapper(bool fail) {
    std::lock_guard<std::mutex> lk(S().mu);
    S().failWrapper = fail;
}

void Ndis51HostFailRegistration(NDIS_STATUS status) {
    std::lock_guard<std::mutex> lk(S().mu);
    S().failRegistration = status;
}

}  // namespace kxsim
