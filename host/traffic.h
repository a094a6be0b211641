// Test traffic of the scenario runner: payloads that name themselves (a stream, a sequence number) and
// carry a pattern derived from both, so the far end checks each one byte for byte; and the ledger that
// matches what each end received against what was sent, per direction, in virtual time.
//
// A payload is the body behind an LLC/SNAP header of the local experimental EtherType 0x88B5:
//   "KXTD" | stream (16 bits, big-endian) | 0 0 | sequence (32 bits, big-endian) | pattern ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

namespace kxhost {

constexpr uint16_t kTrafficEtherType = 0x88B5;
constexpr size_t kTrafficHeaderSize = 12;  // the smallest payload
constexpr size_t kTrafficMaxSize = 1500;   // an Ethernet payload at most

// The payload of one frame of a stream (`size` bytes, at least the header).
std::vector<uint8_t> TrafficPayload(uint16_t stream, uint32_t sequence, size_t size);
// Whether `length` bytes at `p` are exactly that payload (made without allocating).
bool IsTrafficPayload(const uint8_t* p, size_t length, uint16_t stream, uint32_t sequence, size_t size);
// The same behind its LLC/SNAP header, as an MSDU body.
std::vector<uint8_t> TrafficMsduBody(uint16_t stream, uint32_t sequence, size_t size);

struct TrafficTag {
    uint16_t stream = 0;
    uint32_t sequence = 0;
};
// The tag of a payload (nullopt when `length` bytes at `p` are no test payload).
std::optional<TrafficTag> ReadTrafficPayload(const uint8_t* p, size_t length);
// The payload of an MSDU body that starts with the test EtherType's LLC/SNAP header (nullopt otherwise).
std::optional<std::vector<uint8_t>> TrafficPayloadOfMsdu(const std::vector<uint8_t>& body);

enum class TrafficDirection { FromOs = 0, ToOs = 1 };

// What one direction carried. Latency runs from the moment a frame was handed over at the sending end to
// the moment the receiving end took it; throughput is the intact bytes over the time from the first frame
// sent to the last received. Frames not received by the end of the run are lost, but for those whose send
// completed with a failure: the driver refused them, they never went on the air, and they count as failed.
struct TrafficFigures {
    uint64_t sent = 0, sentBytes = 0;
    uint64_t received = 0, receivedBytes = 0;
    uint64_t intact = 0;      // received frames equal, byte for byte, to what was sent
    uint64_t duplicates = 0;  // further copies of frames a receiver had already received
    // A frame to a group address reaches each member: the receptions of every receiver (the first of each frame
    // by each), of them intact, and how many radios received; `received` counts each frame once.
    uint64_t receptions = 0, receptionsIntact = 0, receivers = 0;
    uint64_t unknown = 0;  // test payloads naming no frame sent (a damaged header)
    uint64_t lost = 0;
    uint64_t notSent = 0;     // frames the sending end could not hand over (no connection)
    uint64_t sendFailed = 0;  // frames whose send completed with a failure (not counted as lost)
    double seconds = 0;       // first sent to last received
    double throughputBitsPerSecond = 0;
    double latencyMeanMs = 0, latencyMaxMs = 0;
};

// The ledger keeps running totals per direction and the records of the last kTrafficLedgerWindow frames sent
// each way (what a reception is matched against): a long run's memory does not grow with its traffic. A frame
// still on its way keeps its record beyond that window, up to kTrafficLedgerOutstandingWindow frames, so a burst
// larger than the window is still matched as it arrives. A copy of a frame that left the window arrives as an
// unknown payload (the frame stays counted as lost).
constexpr size_t kTrafficLedgerWindow = 1024;
constexpr size_t kTrafficLedgerOutstandingWindow = 4096;

class TrafficLedger {
  public:
    // A frame handed over at `time` (100 ns). A second send of one frame (an echo of a duplicate) is ignored.
    void Sent(TrafficDirection d, TrafficTag tag, size_t size, uint64_t time);
    // A payload the far end received at `time`; `receiver` names the radio that took it (its address as a
    // number): a second copy taken by the same receiver is a duplicate, the first by another a reception of its
    // own (a frame to a group address).
    void Received(TrafficDirection d, const std::vector<uint8_t>& payload, uint64_t time, uint64_t receiver);
    void NotSent(TrafficDirection d) { ++notSent_[Index(d)]; }
    void SendFailed(TrafficDirection d) { ++sendFailed_[Index(d)]; }
    // The size of a frame sent (0 when it was not).
    size_t SizeOf(TrafficDirection d, TrafficTag tag) const;
    // The frames of one stream sent and not received (the ledger's window of them), each with the time it was
    // sent, in sequence order.
    std::vector<std::pair<uint32_t, uint64_t>> Missing(TrafficDirection d, uint16_t stream) const;
    TrafficFigures Figures(TrafficDirection d) const;
    bool Empty() const { return totals_[0].sent == 0 && totals_[1].sent == 0 && notSent_[0] == 0 && notSent_[1] == 0; }

  private:
    struct Frame {
        size_t size = 0;
        uint64_t sentAt = 0;
        bool received = false;
        bool intact = false;
        uint64_t receivedAt = 0;
        size_t receivedSize = 0;
        uint64_t copies = 0;
        std::vector<uint64_t> receivers;  // the radios that took it, each once
    };
    static size_t Index(TrafficDirection d) { return static_cast<size_t>(d); }
    using Key = std::tuple<int, uint16_t, uint32_t>;
    std::map<Key, Frame> frames_;
    std::deque<Key> order_[2];  // the frames of the window in the order they were sent
    struct Totals {
        uint64_t sent = 0, sentBytes = 0, received = 0, receivedBytes = 0, duplicates = 0;
        uint64_t receptions = 0, receptionsIntact = 0;
        std::set<uint64_t> receivers;
        uint64_t intact = 0, intactBytes = 0, latencySum = 0, latencyMax = 0;
        uint64_t firstSent = UINT64_MAX, lastReceived = 0;
    };
    Totals totals_[2];
    uint64_t unknown_[2] = {0, 0};
    uint64_t notSent_[2] = {0, 0};
    uint64_t sendFailed_[2] = {0, 0};
};

}  // namespace kxhost
