// The simulated medium: channel membership, per-pair links, delivery and the pcap of everything sent.
#include "sim/air/medium.h"

#include <algorithm>
#include <cmath>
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

uint64_t AddressKey(const uint8_t* p) {
    uint64_t k = 0;
    for (int i = 0; i < 6; ++i) k = k << 8 | p[i];
    return k;
}

// The transmitter address of a frame (Address 2), when it has one: not the ACK and CTS control frames.
bool HasTransmitter(const uint8_t* frame, size_t length) {
    const uint8_t type = (frame[0] >> 2) & 3;
    const uint8_t subtype = frame[0] >> 4;
    if (type == 1) return length >= 16 && subtype != 12 && subtype != 13;
    return length >= 24;
}

// A unicast frame its receiver acknowledges: data (unless its QoS control asks for no ACK), management
// other than action-no-ack, and the PS-Poll.
bool WantsAck(const uint8_t* frame, size_t length) {
    if (length < 16 || (frame[4] & 1) != 0) return false;
    const uint8_t type = (frame[0] >> 2) & 3;
    const uint8_t subtype = frame[0] >> 4;
    if (type == 0) return length >= 24 && subtype != 14;
    if (type == 1) return subtype == 10;
    if (type != 2 || length < 24) return false;
    if ((subtype & 8) == 0) return true;
    const size_t qos = ((frame[1] & 3) == 3) ? 30 : 24;
    return length < qos + 2 || ((frame[qos] >> 5) & 3) != 1;
}

// The access category a frame contends in when its sender names none: QoS data by its TID's user priority,
// other data best effort, management and control frames voice.
unsigned AccessCategoryOf(const uint8_t* frame, size_t length) {
    if (((frame[0] >> 2) & 3) != 2) return 3;
    if ((frame[0] & 0x80) == 0) return 0;
    const size_t qos = ((frame[1] & 3) == 3) ? 30 : 24;
    if (length < qos + 2) return 0;
    static constexpr unsigned kAcOfPriority[8] = {0, 1, 1, 0, 2, 2, 3, 3};
    return kAcOfPriority[frame[qos] & 7];
}

// A unicast data frame with a body (data or QoS data, not a null frame).
bool IsUnicastData(const uint8_t* frame, size_t length) {
    return length >= 24 && ((frame[0] >> 2) & 3) == 2 && (frame[0] & 0x40) == 0 && (frame[4] & 1) == 0;
}

constexpr size_t kMaxShapes = 1024;  // distinct (rate, length) pairs kept per radio
}  // namespace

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
    // address -> the radio that acknowledges frames to it: the one that registered it (AddAddress), else the
    // one that last sent from it. A forger sending from another's address never takes a registered one.
    std::unordered_map<uint64_t, RadioId> owners;
    std::unordered_map<uint64_t, RadioId> learnedOwners;
    bool pcapAcks = false;
    bool standInAcks = false;
    Link defaultLink;
    RadioId nextId = 1;
    std::mt19937_64 rng;
    std::mt19937_64 jitterRng;
    std::mt19937_64 backoffRng;
    uint64_t jitterMax = 0;
    // The end (virtual microseconds) of the last exchange on each channel.
    std::unordered_map<unsigned, uint64_t> busyUntil;
    // Per radio: its unicast data frames by (rate key, length).
    std::unordered_map<RadioId, std::map<std::pair<uint32_t, size_t>, uint64_t>> shapes;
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

    struct Fade {
        std::vector<FadePoint> points;
        bool ramp = false;
    };
    std::unordered_map<uint64_t, Fade> fades;  // by (from << 32 | to)
    // The signal of a path at a time: its fade's when it has one that has begun, else its link's.
    int8_t SignalAt(RadioId from, RadioId to, const Link& link, uint64_t atUs) const {
        if (fades.empty()) return link.signalDbm;
        auto it = fades.find(uint64_t{from} << 32 | to);
        if (it == fades.end() || it->second.points.empty() || atUs < it->second.points.front().atUs)
            return link.signalDbm;
        const auto& pts = it->second.points;
        size_t k = 0;
        while (k + 1 < pts.size() && pts[k + 1].atUs <= atUs) ++k;
        if (!it->second.ramp || k + 1 == pts.size()) return pts[k].signalDbm;
        const double f = static_cast<double>(atUs - pts[k].atUs) / static_cast<double>(pts[k + 1].atUs - pts[k].atUs);
        return static_cast<int8_t>(std::lround(pts[k].signalDbm + f * (pts[k + 1].signalDbm - pts[k].signalDbm)));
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
    impl_->backoffRng.seed(seed ^ 0xC2B2AE3D27D4EB4Full);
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

void Medium::AddAddress(RadioId id, const uint8_t address[6]) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->owners[AddressKey(address)] = id;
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

void Medium::SetFade(RadioId from, RadioId to, std::vector<FadePoint> points, bool ramp) {
    std::sort(points.begin(), points.end(), [](const FadePoint& a, const FadePoint& b) { return a.atUs < b.atUs; });
    std::lock_guard<std::mutex> lock(impl_->mu);
    const uint64_t key = uint64_t{from} << 32 | to;
    if (points.empty()) {
        impl_->fades.erase(key);
    } else {
        impl_->fades[key] = Impl::Fade{std::move(points), ramp};
    }
}

void Medium::SetStandInAcks(bool on) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->standInAcks = on;
}

void Medium::SetPcapAcks(bool on) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->pcapAcks = on;
}

void Medium::ClosePcap() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->pcap.Close();
}

Medium::Stats Medium::GetStats() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->stats;
}

std::vector<Medium::DataShape> Medium::DataShapes(RadioId id) const {
    std::vector<DataShape> out;
    std::lock_guard<std::mutex> lock(impl_->mu);
    auto it = impl_->shapes.find(id);
    if (it == impl_->shapes.end()) return out;
    for (const auto& [key, frames] : it->second) {
        DataShape d;
        d.phy.rate = static_cast<uint8_t>(key.first >> 16);
        d.phy.mcs = static_cast<uint8_t>(key.first >> 8);
        d.phy.width40 = (key.first & 2) != 0;
        d.phy.shortGi = (key.first & 1) != 0;
        d.length = key.second;
        d.frames = frames;
        out.push_back(d);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const DataShape& a, const DataShape& b) { return a.frames > b.frames; });
    return out;
}

uint64_t Medium::BusyUntilUs(unsigned channel) const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    auto it = impl_->busyUntil.find(channel);
    return it == impl_->busyUntil.end() ? 0 : it->second;
}

bool Medium::Transmit(RadioId from, const uint8_t* frame, size_t length, uint8_t rate, uint8_t mcs) {
    TxParams params;
    params.phy.rate = mcs == kLegacy ? rate : 0;
    params.phy.mcs = mcs;
    return Transmit(from, frame, length, params, nullptr);
}

bool Medium::Transmit(RadioId from, const uint8_t* frame, size_t length, const TxParams& params, TxReport* report) {
    if (frame == nullptr || length == 0 || length > kMaxFrame) return false;
    const bool kernel = KernelRunning();
    const uint64_t nowUs = kernel ? Now() / 10 : 0;
    uint64_t tsfUs = nowUs + params.offsetUs;
    const uint8_t rate = params.phy.IsHt() ? 0 : params.phy.rate;
    const uint8_t mcs = params.phy.mcs;
    TxReport outcome;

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
        outcome.airtimeUs = FrameAirtimeUs(length, params.phy, channel);
        outcome.ackRequired = WantsAck(frame, length);
        const PhyRate ackPhy{ControlResponseRate(params.phy, channel), kLegacy, false, false};
        if (outcome.ackRequired) outcome.ackUs = SifsUs(channel) + FrameAirtimeUs(10, ackPhy, channel);
        // Contention: the frame waits for the channel's last exchange to end, then the AIFS of its access
        // category and a backoff over its contention window, unless the channel was idle that long already.
        {
            const unsigned ac = params.ac == kAcOfFrame ? AccessCategoryOf(frame, length) : (params.ac & 3u);
            const uint32_t doubled = (CwMin(ac) + 1) << std::min<uint32_t>(params.retries, 10);
            const uint32_t cw = std::min<uint32_t>(doubled - 1, CwMax(ac));
            const uint64_t slots = std::uniform_int_distribution<uint32_t>(0, cw)(impl_->backoffRng);
            // A channel nobody has sent on yet has been idle for ever.
            const bool used = impl_->busyUntil.count(channel) != 0;
            uint64_t& busy = impl_->busyUntil[channel];
            const uint64_t earliest = used ? busy + AifsUs(channel, ac) + slots * SlotUs(channel) : 0;
            tsfUs = std::max(tsfUs, earliest);
            outcome.startUs = tsfUs;
            outcome.endUs = tsfUs + outcome.airtimeUs + outcome.ackUs;
            busy = std::max(busy, outcome.endUs);
        }
        if (params.retries == 0 && IsUnicastData(frame, length)) {
            auto& radioShapes = impl_->shapes[from];
            const uint32_t key = uint32_t{rate} << 16 | uint32_t{mcs} << 8 | (params.phy.width40 ? 2u : 0u) |
                                 (params.phy.shortGi ? 1u : 0u);
            auto shape = radioShapes.find({key, length});
            if (shape != radioShapes.end()) {
                ++shape->second;
            } else if (radioShapes.size() < kMaxShapes) {
                radioShapes[{key, length}] = 1;
            }
        }
        if (HasTransmitter(frame, length) && impl_->owners.count(AddressKey(frame + 10)) == 0)
            impl_->learnedOwners[AddressKey(frame + 10)] = from;
        // The radio that acknowledges the frame, when it asks for an acknowledgement.
        RadioId acker = 0;
        if (outcome.ackRequired) {
            const uint64_t key = AddressKey(frame + 4);
            RadioId owner = 0;
            if (auto r = impl_->owners.find(key); r != impl_->owners.end()) {
                owner = r->second;
            } else if (auto l = impl_->learnedOwners.find(key); l != impl_->learnedOwners.end()) {
                owner = l->second;
            }
            if (owner != 0 && owner != from) acker = owner;
        }
        RadioId ackFrom = acker;
        auto ackRadio = impl_->radios.find(acker);
        const bool ackerHere = ackRadio != impl_->radios.end() && ackRadio->second.channel == channel;
        const bool standIn = outcome.ackRequired && !ackerHere && impl_->standInAcks;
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
                const int8_t signal = impl_->SignalAt(from, id, link, tsfUs);
                if (!heard) captured = signal;
                heard = true;
                // The link's own loss and the loss of the rate at the link's signal.
                const double phyLoss = LossAtSignal(signal, params.phy);
                const double loss = phyLoss < 1e-9 ? link.loss : 1.0 - (1.0 - link.loss) * (1.0 - phyLoss);
                if (loss > 0.0) {
                    std::uniform_real_distribution<double> u(0.0, 1.0);
                    if (u(impl_->rng) < loss) {
                        ++impl_->stats.lost;
                        continue;
                    }
                }
                if (id == acker) outcome.acked = true;
                auto d = std::find_if(deliveries.begin(), deliveries.end(),
                                      [&](const Delivery& x) { return x.delay == link.delay100ns; });
                if (d == deliveries.end()) d = deliveries.insert(deliveries.end(), Delivery{link.delay100ns, {}});
                d->to.push_back(Receipt{id, signal});
            }
        }
        if (standIn) outcome.acked = true;
        if (impl_->pcap.IsOpen()) {
            PcapWriter::TxInfo tx;
            tx.flags = !outcome.ackRequired ? PcapWriter::kTxNoAck : outcome.acked ? 0 : PcapWriter::kTxFail;
            tx.retries = params.retries;
            tx.width40 = params.phy.width40;
            tx.shortGi = params.phy.shortGi;
            impl_->pcap.Write(frame, length, channel, mcs == kLegacy ? rate : 0, captured, tsfUs,
                              mcs == kLegacy ? PcapWriter::kNoMcs : mcs, tx);
        }
        if (outcome.acked) {
            ++impl_->stats.acks;
            if (impl_->pcap.IsOpen() && impl_->pcapAcks) {
                // The ACK: frame control 0xD4, no duration, the receiver address the frame's Address 2.
                uint8_t ack[10] = {0xD4, 0};
                for (int i = 0; i < 6; ++i) ack[4 + i] = frame[10 + i];
                impl_->pcap.Write(ack, sizeof(ack), channel, ackPhy.rate, impl_->LinkFor(ackFrom, from).signalDbm,
                                  tsfUs + outcome.airtimeUs + SifsUs(channel), 0, PcapWriter::kNoMcs);
            }
        }
    }
    if (report != nullptr) *report = outcome;
    if (deliveries.empty()) return true;
    const uint64_t airtimeUs = outcome.airtimeUs;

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
            // The receivers have the frame once its last bit is on the air (and the link's delay passed).
            ScheduleAfter(d.delay + (tsfUs + airtimeUs - nowUs) * 10, std::move(deliver));
        } else {
            deliver();
        }
    }
    return true;
}

}  // namespace kxsim
