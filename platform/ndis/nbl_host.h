// Host side of the NET_BUFFER_LIST model: what the driver indicated, completed and reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/ndis/nbl.h"

namespace kxsim {

struct ReceiveIndication {
    NDIS_PORT_NUMBER port;
    uint32_t count;
    uint32_t flags;
    std::vector<PNET_BUFFER_LIST> nbls;
    std::vector<std::vector<uint8_t>> frames;  // each NBL's first NET_BUFFER, copied at indication time
    NDIS_HANDLE adapter = nullptr;             // the miniport adapter handle the indication named
    uint64_t time = 0;                         // virtual time (100 ns) of the indication
};

struct StatusIndicationRecord {
    NDIS_PORT_NUMBER port;
    NDIS_STATUS code;
    std::vector<uint8_t> buffer;
    NDIS_OBJECT_HEADER header;  // the NDIS_STATUS_INDICATION's own header as the miniport filled it
    NDIS_HANDLE source;
    NDIS_HANDLE destination;
    PVOID requestId;
    NDIS_HANDLE adapter = nullptr;  // the miniport adapter handle the indication named
    uint64_t time = 0;              // virtual time (100 ns) of the indication
    uint64_t number = 0;            // the indication's number since the last reset or clear (the first is 0)
};

void NbHostReset();
// The bytes a NET_BUFFER describes (from its current MDL and offset, DataLength bytes).
std::vector<uint8_t> NbBytes(PNET_BUFFER nb);

// The model keeps the records of the last kReceiveIndicationWindow receive indications (a long run's memory
// does not grow with its traffic; an observer sees every one): NdisHostReceiveIndications returns them,
// oldest first. NdisHostReceiveIndicationCount counts every indication since the last reset or clear, and
// NdisHostReceiveIndicationsSince(n) returns the kept records of the indications after the first n.
constexpr size_t kReceiveIndicationWindow = 1024;
std::vector<ReceiveIndication> NdisHostReceiveIndications();
uint64_t NdisHostReceiveIndicationCount();
std::vector<ReceiveIndication> NdisHostReceiveIndicationsSince(uint64_t count);
void NdisHostClearReceiveIndications();
// Observers of every receive indication as it is made (in the indicating context, at its IRQL, before the
// record is kept): they copy what they need and must not call into the miniport. Returns the observer's id.
uint64_t NdisHostAddReceiveObserver(std::function<void(const ReceiveIndication&)> observer);
void NdisHostRemoveReceiveObserver(uint64_t id);
// NBLs indicated and not yet handed back to the driver.
std::vector<PNET_BUFFER_LIST> NdisHostTakeHeldNbls();
size_t NdisHostHeldNblCount();

// A receiver of the host's own in place of the records, as a protocol bound over the miniport would take
// the lists (a benchmark's OS side): while set, each receive indication passes the model's checks and goes
// to `receive` (its NBLs held unless NDIS_RECEIVE_FLAGS_RESOURCES is set: the receiver hands them back),
// and each send completion to `complete`; neither is copied nor kept, and observers are not called. Set
// and cleared by the host while no driver context runs; nullptrs restore the records.
struct HostReceiver {
    void (*receive)(void* context, NDIS_HANDLE adapter, PNET_BUFFER_LIST nbls, ULONG count, ULONG flags);
    void (*complete)(void* context, NDIS_HANDLE adapter, PNET_BUFFER_LIST nbls);
    void* context;
};
void NdisHostSetReceiver(const HostReceiver& receiver);

// NBLs the driver completed to NDIS (with their status).
std::vector<std::pair<PNET_BUFFER_LIST, NDIS_STATUS>> NdisHostTakeSendCompletions();

// The status indications are kept the same way: the records of the last kStatusIndicationWindow (an hour of
// connects must not grow a day's run), NdisHostStatusIndicationCount counting every one since the last reset or
// clear, NdisHostStatusIndicationsSince(n) the kept records of those after the first n (each carries its number:
// a reader keeps the number after the last one it read and copies only what is new).
constexpr size_t kStatusIndicationWindow = 512;
std::vector<StatusIndicationRecord> NdisHostStatusIndications();
uint64_t NdisHostStatusIndicationCount();
std::vector<StatusIndicationRecord> NdisHostStatusIndicationsSince(uint64_t count);
// Observers of every status indication as it is made (in the indicating context, at its IRQL, just after
// the record is kept), under the same rules as the receive observers. Returns the observer's id.
uint64_t NdisHostAddStatusObserver(std::function<void(const StatusIndicationRecord&)> observer);
void NdisHostRemoveStatusObserver(uint64_t id);
void NdisHostClearStatusIndications();

// A send NBL the host builds as a protocol would: one NET_BUFFER, one MDL over a copy of the bytes.
PNET_BUFFER_LIST NdisHostBuildSendNbl(const std::vector<uint8_t>& bytes);
void NdisHostFreeSendNbl(PNET_BUFFER_LIST nbl);

// The same, for one adapter of several (the handle its indications and completions named): NBLs held
// and completions of other adapters stay for their own takers.
std::vector<PNET_BUFFER_LIST> NdisHostTakeHeldNblsOf(NDIS_HANDLE adapter);
size_t NdisHostHeldNblCountOf(NDIS_HANDLE adapter);
std::vector<std::pair<PNET_BUFFER_LIST, NDIS_STATUS>> NdisHostTakeSendCompletionsOf(NDIS_HANDLE adapter);

// Outstanding NBL pool objects (leak checks).
uint32_t NdisHostNblPools();

}  // namespace kxsim
