// What the chip makes of a transmit descriptor's fields beyond its layout, for data and management frames
// alike: the queue must be one its endpoint carries, the WLAN index must name a client-table entry (of the
// frame's receiver for a unicast frame; a unicast management frame may use a group entry unless it is
// protected), the protected bit needs a key in that entry (a management frame the driver encrypted itself
// comes with the bit clear), the TID must be the QoS header's, acknowledgement and the broadcast bit must agree
// with Address 1, the own-address index with Address 2, and a data ring carries only the long form. Each
// inconsistency is one message.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "sim/device/mac_regs.h"
#include "sim/device/tx_engine.h"
#include "sim/device/wtbl_model.h"

namespace kxdev {

// The queue indexes (QID) that a bulk-out endpoint carries.
bool TxQueueOnEndpoint(uint8_t endpoint, uint8_t qid);

// The inconsistencies of one parsed frame's descriptor with the chip's tables (empty: none).
std::vector<std::string> CheckTxDescriptor(const TxFrameRecord& f, const WtblModel& wtbl, const MacRegsModel& mac);

// Sequence numbers on the air (IEEE 802.11-2016 10.3.2.11): a transmitter numbers individually addressed
// QoS data frames (QoS-null included) from one modulo-4096 counter per receiver and TID, and everything else
// that carries a number (management frames, non-QoS data, group-addressed QoS data) from one shared
// counter. A frame whose number and fragment number its transmitter already used in the same counter is a
// protocol violation unless its Retry bit is set (a retransmission). The check remembers the last kWindow
// sequence-control values of each counter (a counter wraps only after 4,096 numbers). A new association
// starts the per-TID counters of the pair afresh: an (re)association request or response the transmitter
// sends to a receiver forgets the numbers of their former association.
class TxSequenceCheck {
  public:
    static constexpr size_t kWindow = 1024;
    // Remembers the frame's number; the violation message when it repeats one, else empty. Control frames
    // and frames too short for sequence control carry no number.
    std::string Check(const uint8_t* frame, size_t length);
    // Reads a frame as the driver handed it, before the chip protects it: a successful TDLS Setup Response or
    // Confirm, a DLS Request or a successful DLS Response starts a new direct link with the peer it names,
    // whose per-TID counters start afresh as after an association.
    void NoteClearFrame(const uint8_t* frame, size_t length);

  private:
    // Forgets the per-TID counters of transmitter to receiver.
    void RestartPair(const uint8_t* transmitter, const uint8_t* receiver);
    // Transmitter, then receiver and TID for a per-TID counter (an all-zero receiver and TID 16 for the
    // shared one).
    using Key = std::tuple<std::array<uint8_t, 6>, std::array<uint8_t, 6>, uint8_t>;
    // The last kWindow values of a counter in their order, and how often each value is among them.
    struct Window {
        std::deque<uint16_t> order;
        std::vector<uint16_t> copies;  // by sequence-control value (65,536), made with the first value
    };
    std::map<Key, Window> recent_;
};

}  // namespace kxdev
