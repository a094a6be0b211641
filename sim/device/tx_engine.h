// The transmit side of the emulated chip: it takes the bulk-out transfers of the frame pipes (data rings
// and single-buffer management, null-frame and PS-Poll contexts), parses each one as the chip's DMA
// would (descriptor, frame, pad to 4 bytes, next descriptor, ..., 4-byte zero end), checks every field the
// driver wrote, and hands each 802.11 frame to a sink (the radio on the medium).
//
// A transfer that breaks the format is recorded as a violation with a message saying what and where; the
// tests treat any violation as a failure. Transmit status reports (descriptor DW5) are recorded with each
// frame for the status path that comes later.
//
// Transfers of one endpoint are processed strictly in order, each after a latency, as a USB pipe does;
// the bytes are read when the transfer is processed (while the bus still holds it live). The chip takes a
// transfer only when its transmit buffer has room for it (SetAdmission): until then the transfer stays
// unanswered (the endpoint NAKs), and Resume takes it once frames have left the buffer. Until then its
// frames wait in the chip's queues, where the queue filter command (Flush) can drop them: a dropped frame
// is parsed and checked like any other but never reaches the sink (the air). An injected
// failure ends a transfer with an error and halts the endpoint for the transfers already queued behind it,
// which end with an error too and are not read.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <set>
#include <string>
#include <vector>
#include "platform/kernel/model_lock.h"

#include "platform/usbbus/usb_bus.h"

namespace kxdev {

// One frame as the MAC takes it, with the descriptor fields that matter after the parse.
struct TxFrameRecord {
    uint8_t endpoint = 0;
    std::vector<uint8_t> frame;  // 802.11 header and body (the header pad removed)
    bool longForm = true;
    uint8_t qid = 0;
    uint8_t wcid = 0;
    uint8_t tid = 0;
    uint8_t ownMac = 0;
    uint8_t packetId = 0;
    bool statusReport = false;  // DW5 bit 10: a transmit status is wanted for packetId
    bool noAck = false;
    bool protectedFrame = false;
    bool fixedRate = false;      // DW2 bits 29 and 31 (management, EAPOL, ARP, group data)
    uint16_t fixedRateCode = 0;  // DW6 bits 18-29: the rate code a fixed-rate frame goes at
    bool groupAddressed = false;
    bool burst = false;
    bool nextValid = false;
    uint8_t txCount = 0;     // DW3: transmissions the descriptor allows
    uint8_t retryLimit = 0;  // what the chip uses: 0 for a frame without acknowledgement
    uint8_t attempts = 0;    // transmissions on the air (the first and its retries)
    bool acked = false;      // acknowledged, or sent without waiting for an acknowledgement
    uint64_t time = 0;       // virtual time the chip took it
};

// One transfer as the device read it.
struct TxTransferRecord {
    uint8_t endpoint = 0;
    const uint8_t* buffer = nullptr;  // the host's buffer (valid only during the observer call)
    uint32_t length = 0;
    size_t frames = 0;
    bool failed = false;  // ended with an injected error (not read)
};

// Parses one transfer. Appends the frames to *frames and returns true; on a format error returns false
// with *error saying what is wrong and at which byte (frames before the error stay appended).
// maxStart is the largest offset at which an element may begin (the aggregation limit).
bool ParseTxTransfer(uint8_t endpoint, const uint8_t* data, uint32_t length, uint32_t maxStart,
                     std::vector<TxFrameRecord>* frames, std::string* error);

// The 802.11 header length the chip derives from a frame's frame-control field (0 if too short).
uint32_t Dot11HeaderLength(const uint8_t* frame, uint32_t length);

// The lowest basic rate of the band, in 500 kb/s units (1 Mb/s on 2.4 GHz, 6 Mb/s on 5 GHz): fixed-rate frames
// with a CCK rate code go out at it, those with an OFDM code at that rate (the rest at their client-table
// entry's rate, tx_device.cpp).
uint8_t TxLowestBasicRate(unsigned channel);

class TxEngine {
  public:
    explicit TxEngine(bool fullSpeed = false);
    ~TxEngine();
    TxEngine(const TxEngine&) = delete;
    TxEngine& operator=(const TxEngine&) = delete;

    // The endpoints whose bulk-out transfers this engine takes (others are left to the device model).
    void SetEndpoints(const std::set<uint8_t>& endpoints);
    // Takes a bulk-out transfer; false when its endpoint is not one of ours. Call with the transfer as
    // the bus gave it; the engine ends it through the bus.
    bool Take(kxsim::UsbBus* bus, const kxsim::UsbTransfer& t);
    // Whether the engine takes the endpoint's bulk-out transfers.
    bool Takes(uint8_t endpoint) const;

    // Processing latency of each transfer, drawn uniformly in [min, max] (100 ns units) from the
    // simulation's seeded generator; default 20 us.
    void SetLatency(uint64_t min100ns, uint64_t max100ns);
    // The next `count` transfers taken on the endpoint fail.
    void FailNext(uint8_t endpoint, uint32_t count = 1);
    // Every transfer fails with this probability (0 by default).
    void SetFailureProbability(double p);

    // Whether the chip's buffer has room for a transfer of this many bytes now (none set: always). Called with
    // the engine's lock held. A transfer without room waits, with those behind it, until Resume.
    void SetAdmission(std::function<bool(uint32_t length)> hasRoom);
    // Room was made in the chip's buffer: the transfers that waited for it are taken, in order.
    void Resume();
    // Frames of the chip's own queues that a queue filter command dropped (counted as flushed).
    void AddFlushed(uint64_t frames);

    // The queue filter command: every frame the chip holds now (in transfers taken and not yet processed)
    // whose descriptor names queue `queue` and, when matchSlot, own-address slot `slot`, is dropped.
    // Frames of transfers taken later are not touched.
    void Flush(uint8_t queue, bool matchSlot, uint8_t slot);

    void SetFrameSink(std::function<void(const TxFrameRecord&)> sink);
    void SetTransferObserver(std::function<void(const TxTransferRecord&)> observer);

    std::vector<std::string> Violations() const;
    // Records an inconsistency found after the parse (the device's checks against its tables).
    void AddViolation(const std::string& message);
    struct Stats {
        uint64_t transfers = 0;  // read and parsed
        uint64_t frames = 0;
        uint64_t failed = 0;   // ended with an injected error
        uint64_t flushed = 0;  // dropped by a queue filter command, never sent
    };
    Stats GetStats() const;

  private:
    // A queue filter command that reached a transfer while the chip held it.
    struct Filter {
        uint8_t queue;
        bool matchSlot;
        uint8_t slot;
    };
    struct Pending {
        uint64_t id;
        uint8_t* buffer;
        uint32_t length;
        bool fail;    // an injected failure: it halts the endpoint
        bool halted;  // queued behind an injected failure: ends with an error too
        std::vector<Filter> filters;
        bool due = false;  // its latency has passed: it is taken as soon as those before it are and room is there
    };
    void Process(uint8_t endpoint, uint64_t id);
    // Takes the endpoint's due transfers in order, while the chip has room for them.
    void Drain(uint8_t endpoint);

    mutable kxsim::ModelMutex mu_;
    bool fullSpeed_;
    std::set<uint8_t> endpoints_;
    uint64_t latencyMin_ = 200;
    uint64_t latencyMax_ = 200;
    double failP_ = 0.0;
    std::map<uint8_t, uint32_t> failNext_;
    std::map<uint8_t, std::deque<Pending>> queue_;
    std::map<uint8_t, uint64_t> lastDue_;
    kxsim::UsbBus* bus_ = nullptr;
    std::function<void(const TxFrameRecord&)> sink_;
    std::function<void(const TxTransferRecord&)> observer_;
    std::function<bool(uint32_t)> admission_;
    std::vector<std::string> violations_;
    Stats stats_;
    std::shared_ptr<bool> alive_;  // scheduled processing finds the engine gone
};

}  // namespace kxdev
