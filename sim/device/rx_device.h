// The emulated chip's receive side: frames from the air on the channel the chip is tuned to pass its
// receive filter (own addresses and BSSIDs the driver wrote, group frames, everything when the filter
// register is 0), are decrypted with the key of the sender's client-table entry (CCMP, TKIP, WEP; a failed
// check sets the ICV or MIC error bit and the frame goes up as received), and are packed with RX
// descriptors (signal from the medium in the RX vector group, the PN in group 1) into bulk-in buffers of
// the frame pipe. With an aggregation limit, units are aggregated into one buffer while they fit below it
// (and below the 26,624-byte transfer size); Flush sends what waits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include <optional>
#include <unordered_map>
#include <vector>
#include "platform/kernel/model_lock.h"

#include "sim/air/medium.h"
#include "sim/device/rx_units.h"

namespace kxdev {

class ChipUsbDevice;

// What the chip knows about a sender: its client-table index and the key protecting its frames.
struct RxPeerKey {
    uint8_t wlanIndex = 255;
    uint8_t cipher = 0;             // chip cipher codes: 1 WEP-40, 5 WEP-104, 2 TKIP, 4 CCMP; 0 none
    std::vector<uint8_t> material;  // TKIP: key, TX MIC, RX MIC
};

// A few MAC addresses kept in place: the filter view is copied for every frame the chip hears, without an
// allocation. The chip has four own-address and three BSSID slots.
class AddressList {
  public:
    using Address = std::array<uint8_t, 6>;
    static constexpr size_t kCapacity = 4;
    void push_back(const Address& a) {
        if (n_ < kCapacity) items_[n_++] = a;
    }
    const Address* begin() const { return items_.data(); }
    const Address* end() const { return items_.data() + n_; }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }

  private:
    std::array<Address, kCapacity> items_{};
    size_t n_ = 0;
};

struct RxFilterView {
    AddressList ownAddresses;
    AddressList bssids;
    uint32_t filterRegister = 0;  // 0: receive everything
    // The recipient block-ack agreement the driver registered: QoS data of that sender and TID is left to
    // the driver's reordering (the no-reorder bit clear); every other frame comes with the bit set.
    bool baRecipientValid = false;
    std::array<uint8_t, 6> baRecipient{};
    uint8_t baRecipientTid = 0;
};

// What the chip passed up on its frame pipe, counted as it packs each frame (the oracle of the driver's
// receive statistics): frames without an error bit (their bytes as passed up, and those longer than a bare
// 24-byte header apart), group-addressed data frames among them, and frames that carry an error bit (FCS,
// ICV, MIC, length) with the FCS errors apart.
struct RxCounts {
    uint64_t clean = 0;
    uint64_t cleanLong = 0;
    uint64_t cleanLongBytes = 0;
    uint64_t cleanGroupData = 0;
    uint64_t failedCheck = 0;
    uint64_t fcsErrors = 0;
};

class RxDevice {
  public:
    // Where finished buffers go (the chip's bulk-in queue by default).
    using BufferSink = std::function<void(std::vector<uint8_t>)>;
    using PeerLookup = std::function<std::optional<RxPeerKey>(const uint8_t* transmitter)>;
    using FilterLookup = std::function<RxFilterView()>;
    // The group key of a key id: the key of the client-table entry that carries the broadcast address, when it
    // holds that key id.
    using GroupKeyLookup = std::function<std::optional<RxPeerKey>(uint8_t keyId)>;

    // Buffers go to chip's frame pipe; peers and the filter come from its client table and MAC block.
    explicit RxDevice(ChipUsbDevice* chip);
    RxDevice(BufferSink sink, PeerLookup peers, FilterLookup filter, GroupKeyLookup groupKeys = nullptr);

    // At most this many bytes are aggregated into one buffer (kept below kRxBufferLimit); 0 (the start
    // value) sends each frame alone, so that nothing waits for a Flush.
    void SetAggregationLimit(size_t bytes);
    // One frame from the air (the medium's receiver).
    void Receive(const kxsim::AirFrame& frame);
    // Sends the buffer being filled.
    void Flush();

    uint64_t Dropped() const;
    RxCounts Counts() const;

  private:
    void Append(const RxUnitInfo& info, const std::vector<uint8_t>& frame);
    void Count(const RxUnitInfo& info, const std::vector<uint8_t>& frame);  // mu_ held
    // The receive filter's duplicate check: a unicast frame to this chip with the Retry bit that repeats the
    // sequence and fragment number last taken from its transmitter (per TID for QoS data, apart for
    // management) is a retransmission whose first copy arrived; the MAC drops it after acknowledging it.
    bool RepeatsLastFrom(const std::vector<uint8_t>& f, uint8_t type, bool qosData);

    BufferSink sink_;
    PeerLookup peers_;
    FilterLookup filter_;
    GroupKeyLookup groupKeys_;
    mutable kxsim::ModelMutex mu_;
    size_t limit_ = 0;
    std::vector<uint8_t> pending_;
    uint64_t dropped_ = 0;
    RxCounts counts_;
    // Last sequence control taken per transmitter and queue (the key packs the address and the queue);
    // bounded: emptied when it reaches kMaxSenders.
    static constexpr size_t kMaxSenders = 4096;
    std::unordered_map<uint64_t, uint16_t> lastSeq_;
};

}  // namespace kxdev
