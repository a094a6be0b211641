// The simulated medium: channel membership, per-pair links, delivery and the pcap of everything sent.
#include "sim/air/medium.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <random>
#include <unordered_map>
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
        // Shared so that a delivery holds it without copying the callable (no allocation per frame).
        std::shared_ptr<const Receiver> rx;
        bool hearsBeacons = true;
    };
    std::map<RadioId, Radio> radios;
    // The radios of each channel in the order they were added (ids grow): a frame goes only to these. The
    // map's nodes stay put, so the pointers hold while the radio is on the channel.
    struct Member {
        RadioId id;
        const Radio* radio;
        bool operator<(RadioId other) const { return id < other; }
    };
    std::map<unsigned, std::vector<Member>> byChannel;
    // The same for the radios that hear beacons: a beacon goes only to these.
    std::map<unsigned, std::vector<Member>> beaconListeners;
    std::unordered_map<uint64_t, Link> links;  // by (from << 32 | to)
    std::unordered_map<RadioId, Link> linksFrom;
    Link defaultLink;
    RadioId nextId = 1;
    std::mt19937_64 rng;
    std::mt19937_64 jitterRng;
    uint64_t jitterMax = 0;
    PcapWriter pcap;
    Stats stats;

    static void Insert(std::map<unsigned, std::vector<Member>>& lists, unsigned channel, Member m) {
        auto& ids = lists[channel];
        ids.insert(std::lower_bound(ids.begin(), ids.end(), m.id), m);
    }
    static void Erase(std::map<unsigned, std::vector<Member>>& lists, unsigned channel, RadioId id) {
        auto it = lists.find(channel);
        if (it == lists.end()) return;
        auto& ids = it->second;
        auto at = std::lower_bound(ids.begin(), ids.end(), id);
        if (at != ids.end() && at->id == id) ids.erase(at);
        if (ids.empty()) lists.erase(it);
    }
    void Join(RadioId id, unsigned channel) {
        const Radio& r = radios.at(id);
        Insert(byChannel, channel, Member{id, &r});
        if (r.hearsBeacons) Insert(beaconListeners, channel, Member{id, &r});
    }
    void Leave(RadioId id, unsigned channel) {
        Erase(byChannel, channel, id);
        Erase(beaconListeners, channel, id);
    }

    const Link& LinkFor(RadioId from, RadioId to) const {
        auto it = links.find(uint64_t{from} << 32 | to);
        if (it != links.end()) return it->second;
        auto from1 = linksFrom.find(from);
        return from1 == linksFrom.end() ? defaultLink : from1->second;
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
    impl_->byChannel.clear();
    impl_->beaconListeners.clear();
    impl_->pcap.Close();
}

Medium::RadioId Medium::AddRadio(const std::string& name, unsigned channel, Receiver rx) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    RadioId id = impl_->nextId++;
    std::shared_ptr<const Receiver> shared;
    if (rx) shared = std::make_shared<const Receiver>(std::move(rx));
    impl_->radios[id] = Impl::Radio{name, channel, std::move(shared)};
    impl_->Join(id, channel);
    return id;
}

void Medium::RemoveRadio(RadioId id) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    auto it = impl_->radios.find(id);
    if (it == impl_->radios.end()) return;
    impl_->Leave(id, it->second.channel);
    impl_->radios.erase(it);
}

void Medium::SetChannel(RadioId id, unsigned channel) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    auto it = impl_->radios.find(id);
    if (it == impl_->radios.end() || it->second.channel == channel) return;
    impl_->Leave(id, it->second.channel);
    it->second.channel = channel;
    impl_->Join(id, channel);
}

unsigned Medium::Channel(RadioId id) const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    auto it = impl_->radios.find(id);
    return it == impl_->radios.end() ? 0 : it->second.channel;
}

void Medium::SetHearsBeacons(RadioId id, bool hears) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    auto it = impl_->radios.find(id);
    if (it == impl_->radios.end() || it->second.hearsBeacons == hears) return;
    impl_->Leave(id, it->second.channel);
    it->second.hearsBeacons = hears;
    impl_->Join(id, it->second.channel);
}

void Medium::SetDefaultLink(const Link& link) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->defaultLink = link;
}

void Medium::SetLink(RadioId from, RadioId to, const Link& link) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->links[uint64_t{from} << 32 | to] = link;
}

void Medium::SetLinkFrom(RadioId from, const Link& link) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->linksFrom[from] = link;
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

    // The receivers of one delivery: every radio whose link has the same delay gets the frame from one
    // scheduled event, in the order the radios were added, each with its own signal level.
    struct Receipt {
        RadioId to;
        int8_t signalDbm;
    };
    struct Delivery {
        uint64_t delay;
        std::vector<Receipt> to;
    };
    std::vector<Delivery> deliveries;
    unsigned channel = 0;
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        auto sender = impl_->radios.find(from);
        if (sender == impl_->radios.end()) return false;
        channel = sender->second.channel;
        ++impl_->stats.transmitted;
        bool heard = false;
        int8_t captured = impl_->defaultLink.signalDbm;
        // A beacon (management, subtype 8) goes only to the radios that listen to beacons.
        auto& lists = (frame[0] & 0xFC) == 0x80 ? impl_->beaconListeners : impl_->byChannel;
        auto onChannel = lists.find(channel);
        if (onChannel != lists.end()) {
            for (const Impl::Member& m : onChannel->second) {
                const RadioId id = m.id;
                if (id == from || !m.radio->rx) continue;
                const Link& link = impl_->LinkFor(from, id);
                if (!heard) captured = link.signalDbm;
                heard = true;
                if (link.loss > 0.0) {
                    std::uniform_real_distribution<double> u(0.0, 1.0);
                    if (u(impl_->rng) < link.loss) {
                        ++impl_->stats.lost;
                        continue;
                    }
                }
                auto d = std::find_if(deliveries.begin(), deliveries.end(),
                                      [&](const Delivery& x) { return x.delay == link.delay100ns; });
                if (d == deliveries.end()) d = deliveries.insert(deliveries.end(), Delivery{link.delay100ns, {}});
                d->to.push_back(Receipt{id, link.signalDbm});
            }
        }
        if (impl_->pcap.IsOpen()) {
            impl_->pcap.Write(frame, length, channel, mcs == kLegacy ? rate : 0, captured, tsfUs, 0,
                              mcs == kLegacy ? PcapWriter::kNoMcs : mcs);
        }
    }
    if (deliveries.empty()) return true;

    // One copy of the frame for all its receivers.
    auto shared = std::make_shared<AirFrame>();
    shared->bytes.assign(frame, frame + length);
    shared->channel = channel;
    shared->rate = mcs == kLegacy ? rate : 0;
    shared->mcs = mcs;
    shared->tsfUs = tsfUs;
    shared->from = from;
    std::weak_ptr<Impl> weak = impl_;
    for (auto& d : deliveries) {
        auto deliver = [weak, to = std::move(d.to), shared]() {
            for (const Receipt& r : to) {
                auto impl = weak.lock();
                if (!impl) return;
                std::shared_ptr<const Receiver> rx;
                {
                    std::lock_guard<std::mutex> lock(impl->mu);
                    auto it = impl->radios.find(r.to);
                    // A radio that left, or changed channel while the frame was under way, misses it.
                    if (it == impl->radios.end() || it->second.channel != shared->channel) continue;
                    rx = it->second.rx;
                    ++impl->stats.delivered;
                }
                shared->signalDbm = r.signalDbm;
                (*rx)(*shared);
            }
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
