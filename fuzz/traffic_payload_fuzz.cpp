// Received test traffic of the scenario runner: any bytes as a data frame the operating system was
// indicated (the data-frame reader), as an MSDU body a peer took (the LLC/SNAP check) and as a payload, each
// through the payload reader and the ledger's byte-for-byte comparison.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/os_adhoc.h"
#include "host/traffic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using kxhost::TrafficDirection;
    const std::vector<uint8_t> bytes(data, data + size);
    kxhost::TrafficLedger ledger;
    // Frames the input may name: stream 1, the first sequence numbers, both directions.
    for (uint32_t k = 0; k < 4; ++k) {
        ledger.Sent(TrafficDirection::FromOs, {1, k}, 12 + 100 * k, k);
        ledger.Sent(TrafficDirection::ToOs, {1, k}, 12 + 100 * k, k);
    }
    if (const auto frame = kxhost::ReadDataFrame(bytes)) ledger.Received(TrafficDirection::ToOs, frame->payload, 10, 1);
    if (const auto payload = kxhost::TrafficPayloadOfMsdu(bytes))
        ledger.Received(TrafficDirection::FromOs, *payload, 20, 1);
    ledger.Received(TrafficDirection::ToOs, bytes, 30, 2);
    (void)kxhost::ReadTrafficPayload(bytes.data(), bytes.size());
    const kxhost::TrafficFigures a = ledger.Figures(TrafficDirection::FromOs);
    const kxhost::TrafficFigures b = ledger.Figures(TrafficDirection::ToOs);
    return static_cast<int>((a.received + b.received) & 0);
}
