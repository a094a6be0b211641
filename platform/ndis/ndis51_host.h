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

// What an adapter handle's miniport told NDIS 5.1: its context and attributes, and the completions of
// pending requests.
struct Ndis51AdapterRecord {
    NDIS_HANDLE context = nullptr;
    UINT hangCheckSeconds = 0;
    ULONG attributeFlags = 0;
    uint32_t attributeCalls = 0;
    uint32_t queryCompletes = 0;
    uint32_t setCompletes = 0;
    NDIS_STATUS lastCompleteStatus = 0;
    struct SendComplete {
        PNDIS_PACKET packet;
        NDIS_STATUS status;
    };
    std::vector<SendComplete> sendCompletes;  // NdisMSendComplete calls in order
    // Received frames indicated (header then lookahead, as NDIS copies them), each with its packet size,
    // and the receive-complete calls.
    std::vector<std::vector<uint8_t>> received;
    std::vector<UINT> receivedPacketSizes;
    std::vector<uint64_t> receivedTimes;  // the virtual time of each indication
    uint32_t receiveCompletes = 0;
    // Status indications in order, each with its status buffer, and the status-complete calls.
    struct StatusIndication {
        NDIS_STATUS status;
        std::vector<uint8_t> buffer;
        uint32_t completesBefore;  // status-complete calls made before this indication
    };
    std::vector<StatusIndication> statuses;
    uint32_t statusCompletes = 0;
};
Ndis51AdapterRecord Ndis51HostAdapter(NDIS_HANDLE MiniportAdapterHandle);
// Empties the adapter's lists of send completions, received frames and status indications (a long run,
// such as a fuzzer's, looks at each input's own).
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
