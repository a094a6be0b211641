// Host side of the NDIS 5.1 model: the wrapper and the registered 5.1 miniport.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/ndis/ndis51.h"

namespace kxsim {

struct Ndis51DriverRecord {
    bool registered = false;
    NDIS51_MINIPORT_CHARACTERISTICS chars{};
    UINT length = 0;
    PVOID driverObject = nullptr;
    uint32_t wrappers = 0;    // wrapper handles made
    uint32_t terminated = 0;  // NdisTerminateWrapper calls
    uint32_t registerCalls = 0;
};

// What an adapter handle's miniport told NDIS 5.1: its context and attributes, the completions of pending
// requests, and how many receive and status indications it made in all.
struct Ndis51AdapterCounts {
    NDIS_HANDLE context = nullptr;
    UINT hangCheckSeconds = 0;
    ULONG attributeFlags = 0;
    uint32_t attributeCalls = 0;
    uint32_t queryCompletes = 0;
    uint32_t setCompletes = 0;
    NDIS_STATUS lastCompleteStatus = 0;
    uint32_t receiveCompletes = 0;
    uint32_t statusCompletes = 0;
    uint64_t receivedCount = 0;  // receive indications since the adapter's record began (or was forgotten)
    uint64_t statusCount = 0;    // status indications, the same
    NDIS_STATUS lastMedia = 0;   // the last media connect or disconnect indicated (0: none yet)
};

// The record keeps the last kNdis51RecordWindow receive and status indications at least (fewer than twice as
// many: the older half goes at once), so that a long run's memory does not grow with its traffic; the first
// one kept is indication number (count - size) of its kind. Send completions stay until they are taken.
constexpr size_t kNdis51RecordWindow = 512;

struct Ndis51AdapterRecord : Ndis51AdapterCounts {
    struct SendComplete {
        PNDIS_PACKET packet;
        NDIS_STATUS status;
    };
    std::vector<SendComplete> sendCompletes;  // NdisMSendComplete calls in order, not taken yet
    // Received frames indicated (header then lookahead, as NDIS copies them), each with its packet size.
    std::vector<std::vector<uint8_t>> received;
    std::vector<UINT> receivedPacketSizes;
    std::vector<uint64_t> receivedTimes;  // the virtual time of each indication
    // Status indications in order, each with its status buffer.
    struct StatusIndication {
        NDIS_STATUS status;
        std::vector<uint8_t> buffer;
        uint32_t completesBefore;  // status-complete calls made before this indication
    };
    std::vector<StatusIndication> statuses;
};
// A copy of the adapter's record (its kept window whole: a reader of a long run takes what it needs with the
// calls below).
Ndis51AdapterRecord Ndis51HostAdapter(NDIS_HANDLE MiniportAdapterHandle);
// The adapter's counts alone, without copying its lists.
Ndis51AdapterCounts Ndis51HostAdapterCounts(NDIS_HANDLE MiniportAdapterHandle);
// The received frames from indication number `from` on (those still kept), with their virtual times when
// `times` is given; returns the number of the first one handed (from, or the first kept when it is later).
uint64_t Ndis51HostReceivedSince(NDIS_HANDLE MiniportAdapterHandle, uint64_t from,
                                 std::vector<std::vector<uint8_t>>* frames, std::vector<uint64_t>* times = nullptr);
// The status indications from number `from` on (those still kept), in the same way.
uint64_t Ndis51HostStatusesSince(NDIS_HANDLE MiniportAdapterHandle, uint64_t from,
                                 std::vector<Ndis51AdapterRecord::StatusIndication>* statuses);
// The send completions made since the last take, in order; the record lets them go.
std::vector<Ndis51AdapterRecord::SendComplete> Ndis51HostTakeSendCompletes(NDIS_HANDLE MiniportAdapterHandle);
// Empties the adapter's lists of send completions, received frames and status indications and their counts
// (a long run, such as a fuzzer's, looks at each input's own).
void Ndis51HostForgetIndications(NDIS_HANDLE MiniportAdapterHandle);

void Ndis51HostReset();
// Called inside each receive indication, as a protocol's receive handler runs there (it may ask the
// miniport for the frame's data through TransferData with the receive context). Empty to clear.
void Ndis51HostSetReceiveHook(
    std::function<void(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE ReceiveContext, UINT PacketSize)> hook);
// Observers of each received frame (header and lookahead) as it is indicated, in the indicating context:
// they copy what they need and must not call into the miniport. Returns the observer's id.
uint64_t Ndis51HostAddReceiveObserver(std::function<void(NDIS_HANDLE, const std::vector<uint8_t>&)> observer);
void Ndis51HostRemoveReceiveObserver(uint64_t id);
// Observers of each status indication as it is made, in the indicating context (any IRQL up to
// DISPATCH_LEVEL): the same rules as for the receive observers.
uint64_t Ndis51HostAddStatusObserver(std::function<void(NDIS_HANDLE, NDIS_STATUS)> observer);
void Ndis51HostRemoveStatusObserver(uint64_t id);
const Ndis51DriverRecord& Ndis51HostDriver();
// The next wrappers are not made (NULL handle) while set.
void Ndis51HostFailWrapper(bool fail);
// The status NdisMRegisterMiniport returns next, whatever the record (success: check it as NDIS does).
void Ndis51HostFailRegistration(NDIS_STATUS status);

}  // namespace kxsim
