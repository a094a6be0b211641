// The simulated radio medium: radios (the emulated chip, scripted peers, further driver instances) sit on
// channels; a frame one of them transmits reaches every other radio on the same channel, with the signal
// level, loss probability and delay that the test set for that pair, and is written once to the medium's
// pcap file (radiotap: channel, rate, signal) when one is open.
//
// Airtime: a frame occupies its channel for its PHY duration and, when it waits for one, the SIFS and ACK
// after it. A sender whose channel is busy defers: its frame starts after the channel's last exchange, the
// AIFS of its access category and a backoff drawn from its contention window (doubled for each retry), so
// the stations of one channel share its capacity and those of other channels do not.
//
// Contention (Send): each sender's queue counts its backoff down slot by
// slot while the medium is idle, freezes while another's frame is on the air and resumes after the AIFS
// (EIFS - DIFS + AIFS after a frame the station could not read); frames whose backoff ends in the same slot
// collide: nobody reads them and no ACK comes. Two queues of one radio whose backoff ends together collide
// inside it: the higher access category goes, the other backs off with a doubled window.
//
// Delivery runs at DISPATCH_LEVEL from a scheduled callback of the simulated kernel (kxsim::ScheduleAfter)
// at the frame's end on the air plus the link's delay, so a receiver never runs inside the sender's call.
// Without a running kernel (plain unit tests) frames are delivered before Transmit returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/air/phy.h"

namespace kxsim {

struct MediumAccess;

// One frame as a receiver gets it.
struct AirFrame {
    std::vector<uint8_t> bytes;  // the 802.11 frame, without FCS
    unsigned channel = 0;
    uint8_t rate = 0;      // 500 kb/s units (2 = 1 Mb/s, 108 = 54 Mb/s); 0 for an HT frame
    uint8_t mcs = 0xFF;    // the HT MCS index of an HT frame, 0xFF for a legacy one
    int8_t signalDbm = 0;  // at this receiver
    uint64_t tsfUs = 0;    // virtual time the frame went on the air, microseconds
    uint32_t from = 0;     // RadioId of the sender
};

class Medium {
  public:
    using RadioId = uint32_t;
    using Receiver = std::function<void(const AirFrame&)>;

    // The path between two radios.
    struct Link {
        int8_t signalDbm = -40;
        double loss = 0.0;        // probability (0..1) that one frame is lost on this path
        uint64_t delay100ns = 0;  // virtual time from transmit to delivery
    };

    struct Stats {
        uint64_t transmitted = 0;  // frames put on the air
        uint64_t retries = 0;      // of them retransmissions (the pcap's retry flag)
        uint64_t delivered = 0;    // frame copies handed to receivers
        uint64_t lost = 0;         // frame copies dropped by a link's loss
        uint64_t acks = 0;         // unicast frames acknowledged by their receiver
        uint64_t collisions = 0;   // frames that went on the air together with another (none read)
        uint64_t superseded = 0;   // frames not sent: they could not start by their deadline (TxParams)
        uint64_t dropped = 0;      // frames not sent: the sender's queue was full (kMaxQueued, kMaxBacklogUs)
        uint64_t unstarted = 0;    // frames handed over whose start was still to come when the capture closed
    };
    // The most frames one queue of a radio holds (Send), and the longest a frame handed to Transmit waits for
    // the exchanges before it: what a sender hands over beyond either is dropped (Stats::dropped).
    static constexpr size_t kMaxQueued = 1024;
    static constexpr uint64_t kMaxBacklogUs = 1000000;

    explicit Medium(uint64_t seed = 1);
    ~Medium();
    Medium(const Medium&) = delete;
    Medium& operator=(const Medium&) = delete;

    // A radio on a channel (1-14 on 2.4 GHz, 32-177 on 5 GHz). rx may be empty (a transmitter only).
    RadioId AddRadio(const std::string& name, unsigned channel, Receiver rx);
    // No more delivery to or from the radio, also of frames already scheduled.
    void RemoveRadio(RadioId id);
    void SetChannel(RadioId id, unsigned channel);
    // An address the radio answers to (it acknowledges the unicast frames to it); the medium also learns
    // each radio's addresses from the Address 2 of the frames it sends.
    void AddAddress(RadioId id, const uint8_t address[6]);
    unsigned Channel(RadioId id) const;
    // A radio that has no use for beacons (an access point) is not handed them: each beacon then costs the
    // air the radios that listen, not every radio on the channel. On by default for every radio.
    void SetHearsBeacons(RadioId id, bool hears);

    // A stand-in acknowledges every unicast frame whose Address 1 no radio on the sender's channel owns (off by
    // default: such a frame is retried and fails). For a test whose receiver is the test itself (a capture, a listening
    // radio), standing for the station the frames are meant for.
    void SetStandInAcks(bool on);

    // The link used for every pair without its own.
    void SetDefaultLink(const Link& link);
    // The path from one radio to another (one direction).
    void SetLink(RadioId from, RadioId to, const Link& link);
    // The path from one radio to every radio without a link of its own from it (in place of the default).
    void SetLinkFrom(RadioId from, const Link& link);
    // The signal of the path from one radio to another over time, instead of its link's: from each point's
    // time (virtual microseconds) the signal is that point's, and with `ramp` it moves in a straight line
    // to the next point's. Before the first point the link's own signal holds. An empty schedule ends it.
    struct FadePoint {
        uint64_t atUs = 0;
        int8_t signalDbm = 0;
    };
    void SetFade(RadioId from, RadioId to, std::vector<FadePoint> points, bool ramp);

    // Every frame transmitted from now on is written to this file (and the file is closed by ClosePcap
    // or the medium's end), when it goes on the air: a frame whose start is still to come when the capture
    // closes is not in it, and counts in no figure of frames sent (Stats::unstarted). The signal written is the one the
    // frame arrives with at its first receiving radio (in the order the radios were added), or, when no radio receives
    // it, the sender's capture signal (SetCaptureSignal), else the default link's.
    bool OpenPcap(const std::string& path);
    // The signal the capture gives a radio's frames that no radio receives (a monitor's view of the sender).
    void SetCaptureSignal(RadioId id, int8_t signalDbm);
    void ClosePcap();
    // The errno of the capture's first failed write (0: every record written so far went into the file).
    int PcapWriteError() const;
    // Writes each acknowledgement as an ACK frame after the frame it answers (off by default: the radiotap
    // TX flags of the frame's record already say whether it was acknowledged).
    void SetPcapAcks(bool on);

    // Puts a frame on the air from a radio, on its channel, at a rate (500 kb/s units), or at an HT MCS
    // (mcs below kLegacy; rate is then 0), as Transmit with TxParams does (its start fixed now). Returns false
    // when the radio is unknown or the frame is empty or longer than 7,935 bytes.
    static constexpr uint8_t kLegacy = 0xFF;
    bool Transmit(RadioId from, const uint8_t* frame, size_t length, uint8_t rate, uint8_t mcs = kLegacy);

    // One transmission attempt with its PHY parameters, asked for offsetUs after now (a retransmission after
    // the attempts before it); it starts then, or, while the channel is busy (or was busy less than the
    // access category's AIFS and a backoff ago), after the channel's last exchange, the AIFS and a backoff
    // of 0..CW slots (CW from CWmin, doubled for each retry up to CWmax, drawn from a generator of its own
    // seeded from the medium's seed). A unicast frame that asks for an acknowledgement (data, management other than
    // action-no-ack, PS-Poll) is acknowledged by the radio that owns its Address 1 when that radio receives it
    // (the medium learns each radio's addresses from the Address 2 of the frames it sends): the ACK is
    // written to the pcap a SIFS after the frame. The report says what the sender learns.
    static constexpr uint8_t kAcOfFrame = 0xFF;
    struct TxParams {
        PhyRate phy;
        uint64_t offsetUs = 0;
        uint8_t retries = 0;  // transmissions of this frame before this one (the pcap's data retries)
        // The access category it contends in (0 BE, 1 BK, 2 VI, 3 VO); kAcOfFrame: QoS data by its TID,
        // other data BE, management and control frames VO.
        uint8_t ac = kAcOfFrame;
        // The sender's queue it contends from (Send; 0-7): each queue of a radio has its own backoff, and its
        // frames go in the order given. kQueueOfAc: the queue of its access category.
        uint8_t queue = kQueueOfAc;
        // Transmit: the latest start (virtual microseconds; 0: none). A frame that could not start by then is not
        // sent (a beacon that missed its slot, replaced by the next): Transmit returns false.
        uint64_t deadlineUs = 0;
    };
    static constexpr uint8_t kQueueOfAc = 0xFF;
    struct TxReport {
        bool ackRequired = false;  // a unicast frame that waits for an ACK
        bool acked = false;        // its receiver got it and acknowledged it
        uint32_t airtimeUs = 0;    // the frame's duration on the air
        uint32_t ackUs = 0;        // SIFS and the ACK's duration (what the sender waits for)
        uint64_t startUs = 0;      // virtual time the frame went on the air (microseconds)
        // The end of the exchange for the sender: the frame, and SIFS and ACK when one came, or the ACK
        // timeout when it waited for one that did not come.
        uint64_t endUs = 0;
        bool collided = false;  // it went on the air together with another frame: nobody read it
    };
    bool Transmit(RadioId from, const uint8_t* frame, size_t length, const TxParams& params, TxReport* report);

    // One transmission attempt that contends for the channel (see the class's note): it waits in the sender's
    // queue (params.queue), counts down a backoff over the contention window of its access category and its
    // retries while the medium is idle, and goes on the air when that reaches 0, unless another frame's does
    // in the same slot (both collide). onAir (optional) runs as the frame goes on the air, with its bytes and
    // start time (virtual microseconds), under the medium's lock: it may change the bytes (a beacon's
    // timestamp) and must not call the medium. done (optional) runs at the end of the exchange (TxReport's
    // endUs) with what the sender learns, at DISPATCH_LEVEL. Without a running kernel the frame goes at once
    // and done runs before Send returns. False when the radio is unknown or the frame empty or too long.
    using TxDone = std::function<void(const TxReport&)>;
    using OnAir = std::function<void(uint8_t* frame, size_t length, uint64_t startUs)>;
    bool Send(RadioId from, const uint8_t* frame, size_t length, const TxParams& params, TxDone done,
              OnAir onAir = nullptr);

    Stats GetStats() const;

    // What one radio put on the air (also after it left): frames, of them retransmissions, and its beacons.
    struct Sent {
        uint64_t frames = 0;
        uint64_t retries = 0;
        uint64_t beacons = 0;
    };
    Sent SentBy(RadioId id) const;

    // The data frames a radio sent (first transmissions, not retries), by PHY rate, length and whether they went
    // to a group address, the most frequent first: what a report needs to state the rate of a link it measured.
    struct DataShape {
        PhyRate phy;
        size_t length = 0;
        uint64_t frames = 0;
        bool group = false;  // to a group address: no acknowledgement
    };
    std::vector<DataShape> DataShapes(RadioId id) const;
    // The virtual time (microseconds) until which a channel is taken by the exchanges on it.
    uint64_t BusyUntilUs(unsigned channel) const;

    // The timing jitter of the peers, drawn from the air's seed (a stream of its own, so that the losses a
    // seed gives do not depend on how many draws the peers made): each draw is a delay of 0..max100ns,
    // uniform. With max 0 (the default) every draw is 0 and nothing is drawn.
    void SetJitter(uint64_t max100ns);
    uint64_t Jitter();

    // The wait of a radio that answers a frame before it hands its answer to the air (100 ns units): 1 to
    // CWmin (best effort) slots of the channel's, uniform, drawn from the air's seed on a stream of its own. The
    // radios that answer one frame (the access points of a channel a wildcard probe reaches) then contend for
    // the channel in an order of chance, as on a real medium, not in the order they joined the air.
    uint64_t ResponseBackoff(unsigned channel);

  private:
    friend struct MediumAccess;
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace kxsim
