// The radio common to every peer.
#include "sim/peers/radio_peer.h"

#include <algorithm>

#include "platform/kernel/sim_kernel.h"

namespace kxpeer {

// Puts a peer on the simulated air and does its MAC work: numbering, retransmission and duplicate
// filtering. An incoming frame passes the liveness, power and duplicate checks before OnFrame of
// the derived peer sees it; an outgoing one gets its number from SequenceFor and is repeated in
// SendKept until acknowledged or given up. Inject goes around numbering and retries. Delivery and
// timer callbacks hold a weak reference to alive_, so those that fire after destruction do
// nothing.
RadioPeer::RadioPeer(kxsim::Medium& air, const std::string& name, const Mac& address, unsigned channel)
    : air_(air), name_(name), address_(address), channel_(channel) {
    std::weak_ptr<bool> alive = alive_;
    radio_ = air_.AddRadio(name, channel, [this, alive](const kxsim::AirFrame& f) {
        // IsDuplicate comes last because it updates the cache: a frame that arrives while the peer
        // is off must not count as received.
        if (alive.lock() && on_ && !f.bytes.empty() && !IsDuplicate(f.bytes)) OnFrame(f);
    });
    air_.AddAddress(radio_, address_.data());
}

RadioPeer::~RadioPeer() {
    // Dropped before the radio is removed, so a callback still pending finds its weak reference
    // expired and never touches this object.
    alive_.reset();
    air_.RemoveRadio(radio_);
}

void RadioPeer::SetChannel(unsigned channel) {
    channel_ = channel;
    air_.SetChannel(radio_, channel);
    Log("channel " + std::to_string(channel));
}

void RadioPeer::SwitchOff() {
    if (!on_) return;
    on_ = false;
    air_.SetChannel(radio_, 0);  // channel 0 is no channel: nothing is heard or delivered
    Log("off");
}

void RadioPeer::SwitchOn() {
    if (on_) return;
    on_ = true;
    air_.SetChannel(radio_, channel_);
    Log("on");
}

bool RadioPeer::Inject(const Bytes& frame, uint8_t rate) {
    if (!on_) return false;
    return air_.Transmit(radio_, frame.data(), frame.size(), rate);
}

bool RadioPeer::HasEvent(const std::string& prefix) const {
    for (const auto& e : events_)
        if (e.rfind(prefix, 0) == 0) return true;
    return false;
}

bool RadioPeer::Send(Bytes frame, uint8_t rate) { return SendKept(frame, rate); }

bool RadioPeer::SendKept(Bytes& frame, uint8_t rate, uint64_t deadlineUs) {
    if (!on_ || frame.size() < 2) return false;
    if ((IsMgmt(frame.data()) || IsData(frame.data())) && frame.size() >= 24) {
        const uint16_t seq = SequenceFor(frame);
        // The sequence number fills the upper 12 bits of the little-endian field and the fragment
        // number in the low 4 is kept: 0x123 with fragment 0 gives the bytes 0x30, 0x12.
        frame[22] = static_cast<uint8_t>((frame[22] & 0x0F) | (seq << 4));
        frame[23] = static_cast<uint8_t>(seq >> 4);
    }
    // Each attempt starts when the one before has ended (its ACK timeout), after the AIFS and a backoff over
    // the contention window the air doubles for every retry. A frame that needs no ACK goes once.
    kxsim::Medium::TxParams params;
    params.phy.rate = rate;
    params.deadlineUs = deadlineUs;
    const unsigned limit = frame.size() > kRtsThreshold ? kLongRetryLimit : kShortRetryLimit;
    for (unsigned attempt = 0; attempt < limit; ++attempt) {
        kxsim::Medium::TxReport report;
        params.retries = static_cast<uint8_t>(attempt);
        // A refusal, on a retry too, ends the send with false and counts neither as an attempt nor
        // as a drop.
        if (!air_.Transmit(radio_, frame.data(), frame.size(), params, &report)) return false;
        ++attempts_;
        if (!report.ackRequired || report.acked) return true;
        const uint64_t nowUs = kxsim::KernelRunning() ? kxsim::Now() / 10 : 0;
        // Now() is in 100 ns units and the report in microseconds: with an end at 1500 and Now()
        // at 12000 (1200 us), the next attempt is offset by 300. An end already past gives 0
        // instead of wrapping.
        params.offsetUs = report.endUs > nowUs ? report.endUs - nowUs : 0;
        frame[1] = static_cast<uint8_t>(frame[1] | kRetryBit);
    }
    // Giving up still returns true: the result says that the frame went on the air, not that it
    // was acknowledged. Dropped() tells the difference.
    ++dropped_;
    return true;
}

bool RadioPeer::IsDuplicate(const Bytes& frame) {
    // Individually addressed data and management frames to this radio: a frame with the Retry bit whose
    // transmitter, sequence and fragment number match the last one taken from that transmitter (per TID for
    // QoS data) is one already received, its ACK lost.
    if (frame.size() < 24 || !(IsMgmt(frame.data()) || IsData(frame.data()))) return false;
    if (!std::equal(address_.begin(), address_.end(), frame.begin() + 4)) return false;
    Mac ta;
    std::copy(frame.begin() + 10, frame.begin() + 16, ta.begin());
    // With ToDS and FromDS both set a fourth address occupies bytes 24 to 29, which moves the QoS
    // control field to 30.
    const size_t qosAt = (frame[1] & 3) == 3 ? 30 : 24;
    const bool qos = IsData(frame.data()) && (frame[0] & 0x80) != 0 && frame.size() >= qosAt + 2;
    const uint8_t cache = qos ? static_cast<uint8_t>(frame[qosAt] & 0x0F) : kNonQosCache;
    const uint16_t seqCtl = static_cast<uint16_t>(frame[22] | frame[23] << 8);
    // The first frame of a transmitter and TID only fills the cache; it is accepted even with the
    // Retry bit set, as there is nothing to compare it with.
    auto [it, fresh] = lastSeqCtl_.try_emplace({ta, cache}, seqCtl);
    if (fresh) return false;
    const bool duplicate = (frame[1] & kRetryBit) != 0 && it->second == seqCtl;
    it->second = seqCtl;
    if (duplicate) ++duplicates_;
    return duplicate;
}

uint16_t RadioPeer::SequenceFor(const Bytes& frame) {
    const size_t qosAt = (frame[1] & 3) == 3 ? 30 : 24;
    const bool unicastQos =
        IsData(frame.data()) && (frame[0] & 0x80) != 0 && (frame[4] & 1) == 0 && frame.size() >= qosAt + 2;
    // The shared counter is advanced before use, so its first number is 1; the per-TID counters
    // below hold the next number and start at 0. Both wrap from 4095 to 0.
    if (!unicastQos) {
        seq_ = static_cast<uint16_t>((seq_ + 1) & 0x0FFF);
        return seq_;
    }
    Mac ra;
    std::copy(frame.begin() + 4, frame.begin() + 10, ra.begin());
    uint16_t& next = tidSeq_[{ra, static_cast<uint8_t>(frame[qosAt] & 0x0F)}];
    const uint16_t seq = next;
    next = static_cast<uint16_t>((next + 1) & 0x0FFF);
    return seq;
}

uint16_t RadioPeer::NextTidSequence(const Mac& ra, uint8_t tid) const {
    // Looks up without operator[], so asking creates no counter; an absent one reads as 0, the
    // number SequenceFor would then give first.
    const auto it = tidSeq_.find({ra, static_cast<uint8_t>(tid & 0x0F)});
    return it == tidSeq_.end() ? 0 : it->second;
}

uint64_t RadioPeer::NextPeriodicDelay(uint64_t period100ns, uint64_t* pJitter) {
    const uint64_t jitter = air_.Jitter();
    // Taking the last jitter off keeps the targets from drifting: with a period of 1024000, a last
    // jitter of 300 and a new one of 500, the delay is 1024200, which lands 500 after the next
    // target. The min keeps the unsigned subtraction from wrapping.
    const uint64_t delay = period100ns - std::min(*pJitter, period100ns) + jitter;
    *pJitter = jitter;
    return delay;
}

uint64_t RadioPeer::After(uint64_t delay100ns, std::function<void()> cb) {
    std::weak_ptr<bool> alive = alive_;
    return kxsim::ScheduleAfter(delay100ns, [alive, cb = std::move(cb)]() {
        if (alive.lock()) cb();
    });
}

void RadioPeer::Cancel(uint64_t& id) {
    // Id 0 stands for no timer; clearing the caller's variable makes a second Cancel harmless.
    if (id != 0) kxsim::CancelScheduled(id);
    id = 0;
}

void RadioPeer::Log(const std::string& text) { events_.push_back(text); }

const std::vector<uint8_t>& DefaultRates() {
    static const std::vector<uint8_t> r = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
    return r;
}

}  // namespace kxpeer
