// The simulated medium: channel membership, per-pair links, delivery and the pcap of everything sent.
#include "sim/air/medium.h"

#include <map>
#include <mutex>
#include <random>
#include <utility>

#include "platform/kernel/sim_kernel.h"
#include "sim/air/pcap_writer.h"

namespace kxsim {

namespace {
constexpr size_t kMaxFrame = 7935;  // the largest A-MSDU an 802.11n station accepts
}

struct Medium::Impl {
    mutable std::mutex mu;
    struct Radio {
        std::string name;
        unsigned channel = 0;
        Receiver rx;
    };
    std::map<RadioId, Radio> radios;
    std::map<std::pair<RadioId, RadioId>, Link> links;
    Link defaultLink;
    RadioId nextId = 1;
    std::mt19937_64 rng;
    std::mt19937_64 jitterRng;
    uint64_t jitterMax = 0;
    PcapWriter pcap;
    Stats stats;

    Link LinkFor(RadioId from, RadioId to) const {
        auto it = links.find({from, to});
        return it == links.end() ? defaultLink : it->second;
    }
};

Medium::Medium(uint64_t seed) : impl_(std::make_shared<Impl>()) {
    impl_->rng.seed(seed);
    impl_->jitterRng.seed(seed ^ 0x9E3779B97F4A7C15ull);
}

void Medium::SetJitter(uint64_t max100ns) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->jitterMax = max100ns;
}

uint64_t Medium::Jitter() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (impl_->jitterMax == 0) return 0;
    return std::uniform_int_distribution<uint64_t>(0, impl_->jitterMax)(impl_->jitterRng);
}

Medium::~Medium() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->radios.clear();  // scheduled deliveries find no receiver
    impl_->pcap.Close();
}

Medium::RadioId Medium::AddRadio(const std::string& name, unsigned channel, Receiver rx) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    RadioId id = impl_->nextId++;
    impl_->radios[id] = Impl::Radio{name, channel, std::move(rx)};
    return id;
}

void Medium::RemoveRadio(RadioId id) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->radios.erase(id);
}

void Medium::SetChannel(RadioId id, unsigned channel) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    auto it = impl_->radios.find(id);
    if (it != impl_->radios.end()) it->second.channel = channel;
}

unsigned Medium::Channel(RadioId id) const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    auto it = impl_->radios.find(id);
    return it == impl_->radios.end() ? 0 : it->second.channel;
}

void Medium::SetDefaultLink(const Link& link) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->defaultLink = link;
}

void Medium::SetLink(RadioId from, RadioId to, const Link& link) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->links[{from, to}] = link;
}

bool Medium::OpenPcap(const std::string& path) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->pcap.Open(path);
}

void Medium::ClosePcap() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->pcap.Close();
}

Medium::Stats Medium::GetStats() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->stats;
}

bool Medium::Transmit(RadioId from, const uint8_t* frame, size_t length, uint8_t rate, uint8_t mcs) {
    if (frame == nullptr || length == 0 || length > kMaxFrame) return false;
    const bool kernel = KernelRunning();
    const uint64_t tsfUs = kernel ? Now() / 10 : 0;

    struct Delivery {
        RadioId to;
        AirFrame frame;
        uint64_t delay;
    };
    std::vector<Delivery> deliveries;
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        auto sender = impl_->radios.find(from);
        if (sender == impl_->radios.end()) return false;
        const unsigned channel = sender->second.channel;
        ++impl_->stats.transmitted;
        bool heard = false;
        int8_t captured = impl_->defaultLink.signalDbm;
        for (const auto& [id, radio] : impl_->radios) {
            if (id == from || radio.channel != channel || !radio.rx) continue;
            const Link link = impl_->LinkFor(from, id);
            if (!heard) captured = link.signalDbm;
            heard = true;
            if (link.loss > 0.0) {
                std::uniform_real_distribution<double> u(0.0, 1.0);
                if (u(impl_->rng) < link.loss) {
                    ++impl_->stats.lost;
                    continue;
                }
            }
            AirFrame f;
            f.bytes.assign(frame, frame + length);
            f.channel = channel;
            f.rate = mcs == kLegacy ? rate : 0;
            f.mcs = mcs;
            f.signalDbm = link.signalDbm;
            f.tsfUs = tsfUs;
            f.from = from;
            deliveries.push_back(Delivery{id, std::move(f), link.delay100ns});
        }
        if (impl_->pcap.IsOpen()) {
            impl_->pcap.Write(frame, length, channel, mcs == kLegacy ? rate : 0, captured, tsfUs, 0,
                              mcs == kLegacy ? PcapWriter::kNoMcs : mcs);
        }
    }

    std::weak_ptr<Impl> weak = impl_;
    for (auto& d : deliveries) {
        auto deliver = [weak, to = d.to, f = std::move(d.frame)]() {
            auto impl = weak.lock();
            if (!impl) return;
            Receiver rx;
            {
                std::lock_guard<std::mutex> lock(impl->mu);
                auto it = impl->radios.find(to);
                // A radio that left, or changed channel while the frame was under way, misses it.
                if (it == impl->radios.end() || it->second.channel != f.channel) return;
                rx = it->second.rx;
                ++impl->stats.delivered;
            }
            rx(f);
        };
        if (kernel) {
            ScheduleAfter(d.delay, std::move(deliver));
        } else {
            deliver();
        }
    }
    return true;
}

}  // namespace kxsim
