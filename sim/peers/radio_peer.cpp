// The radio common to every peer.
#include "sim/peers/radio_peer.h"

#include "platform/kernel/sim_kernel.h"

namespace kxpeer {

RadioPeer::RadioPeer(kxsim::Medium& air, const std::string& name, const Mac& address, unsigned channel)
    : air_(air), name_(name), address_(address), channel_(channel) {
    std::weak_ptr<bool> alive = alive_;
    radio_ = air_.AddRadio(name, channel, [this, alive](const kxsim::AirFrame& f) {
        if (alive.lock() && on_ && !f.bytes.empty()) OnFrame(f);
    });
}

RadioPeer::~RadioPeer() {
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

bool RadioPeer::Send(Bytes frame, uint8_t rate) {
    if (!on_ || frame.size() < 2) return false;
    if ((IsMgmt(frame.data()) || IsData(frame.data())) && frame.size() >= 24) {
        seq_ = static_cast<uint16_t>((seq_ + 1) & 0x0FFF);
        frame[22] = static_cast<uint8_t>((frame[22] & 0x0F) | (seq_ << 4));
        frame[23] = static_cast<uint8_t>(seq_ >> 4);
    }
    return air_.Transmit(radio_, frame.data(), frame.size(), rate);
}

uint64_t RadioPeer::After(uint64_t delay100ns, std::function<void()> cb) {
    std::weak_ptr<bool> alive = alive_;
    return kxsim::ScheduleAfter(delay100ns, [alive, cb = std::move(cb)]() {
        if (alive.lock()) cb();
    });
}

void RadioPeer::Cancel(uint64_t& id) {
    if (id != 0) kxsim::CancelScheduled(id);
    id = 0;
}

void RadioPeer::Log(const std::string& text) { events_.push_back(text); }

const std::vector<uint8_t>& DefaultRates() {
    static const std::vector<uint8_t> r = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
    return r;
}

}  // namespace kxpeer
