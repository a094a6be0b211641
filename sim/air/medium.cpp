// The simulated medium: channel membership, per-pair links, delivery and the pcap of everything sent.
#include "sim/air/medium.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <span>

#include <random>
#include <unordered_map>
#include <utility>
#include "platform/kernel/model_lock.h"

#include "platform/kernel/sim_kernel.h"
#include "sim/air/pcap_writer.h"

namespace kxsim {

namespace {
constexpr size_t kMaxFrame = 7935;  // the largest A-MSDU an 802.11n station accepts

// The six bytes of an address as one number, the first byte highest (one load of eight bytes and a byte swap on
// this little-endian host).
uint64_t AddressKey(const uint8_t* p) {
    uint64_t k = 0;
    std::memcpy(&k, p, 6);
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(k) >> 16;
    return k >> 16;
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

// A data frame to a group address (broadcast or multicast): sent once, acknowledged by no one.
bool IsGroupData(const uint8_t* frame, size_t length) {
    return length >= 24 && ((frame[0] >> 2) & 3) == 2 && (frame[0] & 0x40) == 0 && (frame[4] & 1) != 0;
}

constexpr size_t kMaxShapes = 1024;  // distinct (rate, length) pairs kept per radio
}  // namespace

struct Medium::Impl {
    mutable kxsim::ModelMutex mu;
    struct Radio {
        std::string name;
        unsigned channel = 0;
        // Shared so that a delivery holds it without copying the callable (no allocation per frame).
        std::shared_ptr<const Receiver> rx;
        bool hearsBeacons = true;
    };
    std::map<RadioId, Radio> radios;
    // The same records by id (ids are small and grow from 1; null for one removed): each frame looks its
    // sender and receivers up.
    std::vector<Radio*> radioById;
    Radio* FindRadio(RadioId id) const { return id < radioById.size() ? radioById[id] : nullptr; }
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
    std::unordered_map<RadioId, int8_t> captureSignal;  // SetCaptureSignal
    // address -> the radio that acknowledges frames to it: the one that registered it (AddAddress), else the
    // one that last sent from it. A forger sending from another's address never takes a registered one.
    std::unordered_map<uint64_t, RadioId> owners;
    std::unordered_map<uint64_t, RadioId> learnedOwners;
    // Every change of either table counts here. By radio id: the transmitter address it last sent from and
    // the count then; while the count stands, that address needs no look-up in either table when the radio
    // sends from it again (an access point's beacons: two hash look-ups per beacon otherwise).
    uint64_t ownersChanges = 1;
    struct SenderSeen {
        uint64_t key = 0;
        uint64_t changes = 0;  // 0: none seen
    };
    std::vector<SenderSeen> senderSeen;
    bool pcapAcks = false;
    bool standInAcks = false;
    Link defaultLink;
    RadioId nextId = 1;
    std::mt19937_64 rng;
    std::mt19937_64 jitterRng;
    std::mt19937_64 backoffRng;
    std::mt19937_64 responseRng;  // ResponseBackoff
    uint64_t jitterMax = 0;
    // Per radio: its unicast data frames by (rate key, length).
    std::unordered_map<RadioId, std::map<std::pair<uint32_t, size_t>, uint64_t>> shapes;
    PcapWriter pcap;
    Stats stats;
    std::unordered_map<RadioId, Medium::Sent> sent;  // by sender, kept when it leaves
    void CountSent(RadioId from, uint8_t retries, const uint8_t* frame) {
        ++stats.transmitted;
        Medium::Sent& s = sent[from];
        ++s.frames;
        if (frame[0] == 0x80) ++s.beacons;  // management, subtype 8
        if (retries != 0) {
            ++stats.retries;
            ++s.retries;
        }
    }
    // Closes the capture at the end of the run (now): the frames whose start on the air is still to come are
    // not in it and count as never sent (they are not on the air before the end).
    void ClosePcapLocked() {
        std::vector<PcapWriter::UnstartedRecord> unstarted;
        pcap.Close(KernelRunning() ? Now() / 10 : UINT64_MAX, &unstarted);
        for (const PcapWriter::UnstartedRecord& u : unstarted) {
            if (u.source == 0) continue;  // an ACK's record: not a frame sent
            --stats.transmitted;
            ++stats.unstarted;
            Medium::Sent& s = sent[u.source];
            --s.frames;
            if (u.frameControl == 0x80) --s.beacons;
            if (u.retries != 0) {
                --stats.retries;
                --s.retries;
            }
        }
    }
    // The record of the last frame delivered, used again by the next once its deliveries have ended.
    std::shared_ptr<AirFrame> spareFrame;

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
        if (r.rx) {
            ChannelState& c = Chan(channel);
            ++c.takers;
            if (r.hearsBeacons) ++c.beaconTakers;
        }
    }
    void Leave(RadioId id, unsigned channel) {
        Erase(byChannel, channel, id);
        Erase(beaconListeners, channel, id);
        const Radio& r = radios.at(id);
        if (r.rx) {
            ChannelState& c = Chan(channel);
            --c.takers;
            if (r.hearsBeacons) --c.beaconTakers;
        }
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

    // ---- Contention ----
    // What each radio makes of the medium: idle from freeAtUs on, after a frame it could not read (EIFS) or
    // not. A radio that joins a channel sees it as its last exchange left it.
    struct View {
        uint64_t freeAtUs = 0;
        bool eifs = false;
    };
    // By radio id (ids are small and grow from 1): a radio without a view has the default one, a medium
    // it has never seen used. A frame on the air gives most radios of its channel the same view: that one is
    // kept once per channel (ChannelView), and a radio's own view holds only when it was set after it (the
    // stamps order them), so a frame costs the radios it treats apart, not every radio on the channel.
    struct Stamped {
        View view;
        uint64_t stamp = 0;
        bool pinned = false;  // a radio that left the air keeps its view whatever its channel sees
    };
    struct Views {
        std::vector<Stamped> byId;
        Stamped At(RadioId id) const { return id < byId.size() ? byId[id] : Stamped{}; }
        void Set(RadioId id, View v, uint64_t stamp, bool pinned = false) {
            if (id >= byId.size()) byId.resize(size_t{id} + 1);
            byId[id] = Stamped{v, stamp, pinned};
        }
    };
    Views views;
    uint64_t viewStamp = 0;
    // The view of a radio on a channel: its own, unless the channel's was set after it.
    View ViewOf(RadioId id, unsigned channel) const {
        const Stamped own = views.At(id);
        const ChannelState* c = FindChannel(channel);
        return !own.pinned && c != nullptr && c->view.stamp > own.stamp ? c->view.view : own.view;
    }
    // The latest end of idleness any radio on a channel sees (at least): a frame whose exchange ends no
    // earlier leaves every radio of the channel the same view.
    void SetView(RadioId id, unsigned channel, uint64_t freeAtUs, bool eifs) {
        views.Set(id, View{freeAtUs, eifs}, ++viewStamp);
        uint64_t& ceiling = Chan(channel).viewCeiling;
        ceiling = std::max(ceiling, freeAtUs);
    }
    // Every radio on the channel gets this view (until its own is set again).
    void SetChannelView(unsigned channel, uint64_t freeAtUs, bool eifs) {
        ChannelState& c = Chan(channel);
        c.view = Stamped{View{freeAtUs, eifs}, ++viewStamp};
        c.viewCeiling = freeAtUs;
    }
    // One transmission attempt waiting in its sender's queue.
    struct Contender {
        RadioId from = 0;
        unsigned queue = 0;
        unsigned ac = 0;
        std::vector<uint8_t> frame;
        TxParams params;
        TxDone done;
        OnAir onAir;
        uint64_t readyUs = 0;  // handed over (or, behind another frame of its queue, that frame's end)
        uint32_t slots = 0;    // backoff slots still to count
        uint8_t internal = 0;  // internal collisions lost (each doubles the window once more)
    };
    struct Contention {
        std::map<std::pair<RadioId, unsigned>, std::deque<Contender>> queues;  // by (radio, queue)
        uint64_t eventAtUs = UINT64_MAX;                                       // the next scheduled start
        uint64_t generation = 0;  // scheduled starts of older generations do nothing
    };
    // What the medium keeps of each channel, found by its number in an array (every frame reads it a few
    // times); channels past the array's end (none the radios of 2.4 and 5 GHz use) in a map.
    struct ChannelState {
        bool used = false;       // a frame went on the air on it: busyUntil holds
        uint64_t busyUntil = 0;  // the end (virtual microseconds) of its last exchange
        uint64_t viewCeiling = 0;
        Stamped view;  // the view every radio on it has (stamp 0: none set yet)
        Contention contention;
        // Its radios that take frames (have a receiver), and of them those that take beacons.
        uint32_t takers = 0;
        uint32_t beaconTakers = 0;
    };
    static constexpr unsigned kDirectChannels = 256;
    std::vector<ChannelState> directChannels = std::vector<ChannelState>(kDirectChannels);
    std::unordered_map<unsigned, ChannelState> otherChannels;
    ChannelState& Chan(unsigned channel) {
        return channel < kDirectChannels ? directChannels[channel] : otherChannels[channel];
    }
    const ChannelState* FindChannel(unsigned channel) const {
        if (channel < kDirectChannels) return &directChannels[channel];
        auto it = otherChannels.find(channel);
        return it == otherChannels.end() ? nullptr : &it->second;
    }
    // The end of the channel's last exchange, 0 when nothing went on the air on it.
    uint64_t BusyUntil(unsigned channel) const {
        const ChannelState* c = FindChannel(channel);
        return c != nullptr && c->used ? c->busyUntil : 0;
    }

    uint32_t DrawSlots(unsigned ac, unsigned stage) {
        const uint32_t doubled = (CwMin(ac) + 1) << std::min<uint32_t>(stage, 10);
        const uint32_t cw = std::min<uint32_t>(doubled - 1, CwMax(ac));
        return std::uniform_int_distribution<uint32_t>(0, cw)(backoffRng);
    }
    // The time a radio's backoff in an access category counts from: the medium idle for the AIFS (EIFS - DIFS
    // + AIFS after a frame it could not read). A medium nobody has used has been idle for ever.
    uint64_t CountFromUs(RadioId id, unsigned channel, unsigned ac) const {
        const View v = ViewOf(id, channel);
        if (v.freeAtUs == 0 && !v.eifs) return 0;
        return v.freeAtUs + (v.eifs ? EifsUs(channel) - DifsUs(channel) : 0) + AifsUs(channel, ac);
    }
    uint64_t StartOf(const Contender& c, unsigned channel) const {
        return std::max(c.readyUs, CountFromUs(c.from, channel, c.ac) + uint64_t{c.slots} * SlotUs(channel));
    }
    // Another frame goes on the air at atUs: every queue's backoff stops, keeping the slots it counted.
    void Freeze(unsigned channel, uint64_t atUs) {
        auto& queues = Chan(channel).contention.queues;
        if (queues.empty()) return;  // nobody contends on the channel (the access points' frames, mostly)
        for (auto& [key, q] : queues) {
            if (q.empty()) continue;
            Contender& c = q.front();
            const uint64_t from = CountFromUs(c.from, channel, c.ac);
            if (atUs > from) c.slots -= std::min<uint64_t>(c.slots, (atUs - from) / SlotUs(channel));
        }
    }
    // The radio that sent a frame owns its transmitter address, unless another registered it.
    void LearnSender(RadioId from, const uint8_t* frame, size_t length) {
        if (!HasTransmitter(frame, length)) return;
        const uint64_t ta = AddressKey(frame + 10);
        if (from >= senderSeen.size()) senderSeen.resize(size_t{from} + 1);
        SenderSeen& seen = senderSeen[from];
        if (seen.key == ta && seen.changes == ownersChanges) return;  // as its last frame, nothing changed since
        if (owners.count(ta) == 0) {
            auto [it, inserted] = learnedOwners.try_emplace(ta, from);
            if (inserted || it->second != from) {
                it->second = from;
                ++ownersChanges;
            }
        }
        seen = {ta, ownersChanges};
    }
    // The radios a frame goes to on a channel: a beacon (management, subtype 8) only to those that listen to
    // beacons, any other frame to every radio of the channel.
    const std::vector<Member>* ReceiversOf(unsigned channel, const uint8_t* frame) const {
        const auto& lists = (frame[0] & 0xFC) == 0x80 ? beaconListeners : byChannel;
        auto it = lists.find(channel);
        return it == lists.end() ? nullptr : &it->second;
    }
    // True when no radio but the sender would take a frame sent on a channel.
    bool NobodyHears(RadioId from, unsigned channel, const uint8_t* frame) const {
        const ChannelState* c = FindChannel(channel);
        if (c == nullptr) return true;
        const bool beacon = (frame[0] & 0xFC) == 0x80;
        uint32_t takers = beacon ? c->beaconTakers : c->takers;
        const Radio* sender = FindRadio(from);
        if (sender != nullptr && sender->rx && sender->channel == channel && (!beacon || sender->hearsBeacons))
            --takers;  // the sender does not take its own frame
        return takers == 0;
    }
    const Link& LinkFor(RadioId from, RadioId to) const {
        auto it = links.find(uint64_t{from} << 32 | to);
        if (it != links.end()) return it->second;
        auto from1 = linksFrom.find(from);
        return from1 == linksFrom.end() ? defaultLink : from1->second;
    }
};

// The contention of the channels and what a frame on the air does (a friend of the medium's state).
struct MediumAccess {
    // The receivers of one delivery: every radio whose link has the same delay gets the frame from one
    // scheduled event, in the order the radios were added, each with its own signal level.
    struct Receipt {
        Medium::RadioId to;
        int8_t signalDbm;
    };
    // A list whose first element is kept in place: a frame most often has one receiver (one delay), and then
    // neither list allocates.
    template <typename T>
    struct OneOrMore {
        T first{};
        std::vector<T> rest;
        size_t count = 0;
        size_t size() const { return count; }
        bool empty() const { return count == 0; }
        T& operator[](size_t i) { return i == 0 ? first : rest[i - 1]; }
        const T& operator[](size_t i) const { return i == 0 ? first : rest[i - 1]; }
        T& push_back(T v) {
            ++count;
            if (count == 1) return first = std::move(v);
            rest.push_back(std::move(v));
            return rest.back();
        }
    };
    struct Delivery {
        uint64_t delay;
        OneOrMore<Receipt> to;
    };
    // What one frame put on the air leaves to do once the medium's lock is released.
    struct Started {
        Medium::TxReport report;
        OneOrMore<Delivery> deliveries;
        std::shared_ptr<AirFrame> frame;
        Medium::TxDone done;
    };
    // One frame on the air from startUs (the lock held): its airtime and ACK, the loss draw at each receiver
    // (none reads a collided frame), the pcap record. The radios whose draw lost it go to `failed`.
    static void StartLocked(Medium::Impl& m, Medium::RadioId from, unsigned channel, const uint8_t* frame,
                            size_t length, const Medium::TxParams& params, uint64_t startUs, bool collided,
                            Started& out, std::vector<Medium::RadioId>* failed);
    // A frame that reaches nobody and leaves no record: no radio but its sender takes it on its channel, no
    // capture is open, it waits for no acknowledgement and counts in no radio's data shapes (an access
    // point's beacon on a channel no radio listens on). The lock held.
    static bool Unheard(const Medium::Impl& m, Medium::RadioId from, unsigned channel, const uint8_t* frame,
                        size_t length) {
        return !m.pcap.IsOpen() && !WantsAck(frame, length) && !IsUnicastData(frame, length) &&
               m.NobodyHears(from, channel, frame);
    }
    // What StartLocked does for such a frame, without the parts that find no receiver and write no record:
    // its airtime and times, the count of frames sent and its sender's address learnt.
    static void StartUnheardLocked(Medium::Impl& m, Medium::RadioId from, unsigned channel, const uint8_t* frame,
                                   size_t length, const Medium::TxParams& params, uint64_t startUs,
                                   Medium::TxReport& outcome);
    // After a frame that Transmit put on the air (the lock held): the channel busy until its exchange's end,
    // every radio's view of the channel after it, the next start of the channel's contention scheduled.
    static void EndExchangeLocked(const std::shared_ptr<Medium::Impl>& impl, unsigned channel, uint64_t startUs,
                                  const Medium::TxReport& r, bool kernel);
    // The contention of a channel: the queue heads whose start is due go on the air (together when their
    // backoff ends in one slot), the others freeze; the next start is scheduled.
    static void Run(const std::shared_ptr<Medium::Impl>& impl, unsigned channel, uint64_t generation);
    // Schedules the next start of a channel's contention (the lock held; the event runs later).
    static void Reschedule(const std::shared_ptr<Medium::Impl>& impl, unsigned channel);
    // Outside the lock: the deliveries of the frames started and their senders' completions.
    static void Finish(const std::shared_ptr<Medium::Impl>& impl, Started* started, size_t count, bool kernel);
    static void Finish(const std::shared_ptr<Medium::Impl>& impl, std::vector<Started>& started, bool kernel) {
        Finish(impl, started.data(), started.size(), kernel);
    }
};

Medium::Medium(uint64_t seed) : impl_(std::make_shared<Impl>()) {
    impl_->rng.seed(seed);
    impl_->jitterRng.seed(seed ^ 0x9E3779B97F4A7C15ull);
    impl_->backoffRng.seed(seed ^ 0xC2B2AE3D27D4EB4Full);
    impl_->responseRng.seed(seed ^ 0x165667B19E3779F9ull);
}

uint64_t Medium::ResponseBackoff(unsigned channel) {
    std::lock_guard<kxsim::ModelMutex> lock(impl_->mu);
    const uint64_t window = uint64_t{CwMin(0)} * SlotUs(channel) * 10;
    return std::uniform_int_distribution<uint64_t>(1, window)(impl_->responseRng);
}

void Medium::SetJitter(uint64_t max100ns) {
    std::lock_guard<kxsim::ModelMutex> lock(impl_->mu);
    impl_->jitterMax = max100ns;
}

uint64_t Medium::Jitter() {
    std::lock_guard<kxsim::ModelMutex> lock(impl_->mu);
    if (impl_->jitterMax == 0) return 0;
    return std::uniform_int_distribution<uint64_t>(0, impl_->jitterMax)(impl_->jitterRng);
}

Medium::~Medium() {
    std::lock_guard<kxsim::ModelMutex> lock(impl_->mu);
    impl_->radioById.clear();
    impl_->radios.clear();  // scheduled deliveries find no receiver
    impl_->byChannel.clear();
    impl_->beaconListeners.clear();
    impl_->ClosePcapLocked();
}

Medium::RadioId Medium::AddRadio(const std::string& name, unsigned channel, Receiver rx) {
    std::lock_guard<kxsim::ModelMutex> lock(impl_->mu);
    RadioId id = impl_->nextId++;
    impl_->SetView(id, channel, impl_->BusyUntil(channel), false);
    std::shared_ptr<const Receiver> shared;
    if (rx) shared = std::make_shared<const Receiver>(std::move(rx));
    Impl::Radio& radio = impl_->radios[id] = Impl::Radio{name, channel, std::move(shared)};
    if (impl_->radioById.size() <= id) impl_->radioById.resize(size_t{id} + 1, nullptr);
    impl_->radioById[id] = &radio;
    impl_->Join(id, channel);
    return id;
}

void Medium::RemoveRadio(RadioId id) {
    std::lock_guard<kxsim::ModelMutex> lock(impl_->mu);
    auto it = impl_->radios.find(id);
    if (it == impl_->radios.end()) return;
    impl_->Leave(id, it->second.channel);
    impl_->radioById[id] = nullptr;
    impl_->radios.erase(it);
    impl_->views.Set(id, Impl::View{}, ++impl_->viewStamp, true);
}

void Medium::SetChannel(RadioId id, unsigned channel) {
    std::lock_guard<kxsim::ModelMutex> lock(impl_->mu);
    auto it = impl_->radios.find(id);
    if (it == impl_->radios.end() || it->second.channel == channel) return;
    const unsigned old = it->second.channel;
    impl_->Leave(id, old);
    it->second.channel = channel;
    impl_->Join(id, channel);
    impl_->SetView(id, channel, impl_->BusyUntil(channel), false);
    // The frames waiting in the radio's queues go on the channel it is on now.
    {
        auto& queues = impl_->Chan(old).contention.queues;
        bool moved = false;
        for (auto q = queues.lower_bound({id, 0}); q != queues.end() && q->first.first == id;) {
            auto& to = impl_->Chan(channel).contention.queues[q->first];
            for (auto& c : q->second) to.push_back(std::move(c));
            q = queues.erase(q);
            moved = true;
        }
        if (moved) {
            MediumAccess::Reschedule(impl_, old);
            MediumAccess::Reschedule(impl_, channel);
        }
    }
}

void Medium::AddAddress(RadioId id, const uint8_t address[6]) {
    std::lock_guard<kxsim::ModelMutex> lock(impl_->mu);
    impl_->owners[AddressKey(address)] = id;
    ++impl_->ownersChanges;
}

unsigned Medium::Channel(RadioId id) const {
    std::lock_guard<kxsim::ModelMutex> lock(impl_->mu);
    auto it = impl_->radios.find(id);
    return it == impl_->radios.end() ? 0 : it->second.channel;
}

void Medium::SetHearsBeacons(RadioId id, bool hears) {
    std::lock_guard<kxsim::ModelMutex> lock(impl_->mu);
    auto it = impl_->radios.find(id);
    if (it == impl_->radios.end() || it->second.hearsBeacons == hears) return;
    impl_->Leave(id, it->second.channel);
    it->second.hearsBeacons = hears;
    impl_->Join(id, it->second.channel);
}

void Medium::SetDefaultLink(const Link& link) {
    std::lock_guard<kxsim::ModelMutex> lock(impl_->mu);
    impl_->defaultLink = link;
}

void Medium::SetLink(RadioId from, RadioId to, const Link& link) {
    std::lock_guard<kxsim::ModelMutex> lock(impl_->mu);
    impl_->links[uint64_t{from} << 32 | to] = link;
}

void Medium::SetLinkFrom(RadioId from, const Link& link) {
    std::lock_guard<kxsim::ModelMutex> lock(impl_->mu);
    impl_->linksFrom[from] = link;
}

void Medium::SetCaptureSignal(RadioId id, int8_t signalDbm) {
    std::lock_guard<kxsim::ModelMutex> lock(impl_->mu);
    impl_->captureSignal[id] = signalDbm;
}

bool Medium::OpenPcap(const std::string& path) {
    std::lock_guard<kxsim::ModelMutex> lock(impl_->mu);
    return impl_->pcap.Open(path);
}

void Medium::SetFade(RadioId from, RadioId to, std::vector<FadePoint> points, bool ramp) {
    std::sort(points.begin(), points.end(), [](const FadePoint& a, const FadePoint& b) { return a.atUs < b.atUs; });
    std::lock_guard<kxsim::ModelMutex> lock(impl_->mu);
    const uint64_t key = uint64_t{from} << 32 | to;
    if (points.empty()) {
        impl_->fades.erase(key);
    } else {
        impl_->fades[key] = Impl::Fade{std::move(points), ramp};
    }
}

void Medium::SetStandInAcks(bool on) {
    std::lock_guard<kxsim::ModelMutex> lock(impl_->mu);
    impl_->standInAcks = on;
}

void Medium::SetPcapAcks(bool on) {
    std::lock_guard<kxsim::ModelMutex> lock(impl_->mu);
    impl_->pcapAcks = on;
}

int Medium::PcapWriteError() const {
    std::lock_guard<kxsim::ModelMutex> lock(impl_->mu);
    return impl_->pcap.WriteError();
}

void Medium::ClosePcap() {
    std::lock_guard<kxsim::ModelMutex> lock(impl_->mu);
    impl_->ClosePcapLocked();
}

Medium::Stats Medium::GetStats() const {
    std::lock_guard<kxsim::ModelMutex> lock(impl_->mu);
    return impl_->stats;
}

Medium::Sent Medium::SentBy(RadioId id) const {
    std::lock_guard<kxsim::ModelMutex> lock(impl_->mu);
    auto it = impl_->sent.find(id);
    return it == impl_->sent.end() ? Sent{} : it->second;
}

std::vector<Medium::DataShape> Medium::DataShapes(RadioId id) const {
    std::vector<DataShape> out;
    std::lock_guard<kxsim::ModelMutex> lock(impl_->mu);
    auto it = impl_->shapes.find(id);
    if (it == impl_->shapes.end()) return out;
    for (const auto& [key, frames] : it->second) {
        DataShape d;
        d.phy.rate = static_cast<uint8_t>(key.first >> 16);
        d.phy.mcs = static_cast<uint8_t>(key.first >> 8);
        d.phy.width40 = (key.first & 2) != 0;
        d.phy.shortGi = (key.first & 1) != 0;
        d.group = (key.first & 4) != 0;
        d.length = key.second;
        d.frames = frames;
        out.push_back(d);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const DataShape& a, const DataShape& b) { return a.frames > b.frames; });
    return out;
}

uint64_t Medium::BusyUntilUs(unsigned channel) const {
    std::lock_guard<kxsim::ModelMutex> lock(impl_->mu);
    return impl_->BusyUntil(channel);
}

bool Medium::Transmit(RadioId from, const uint8_t* frame, size_t length, uint8_t rate, uint8_t mcs) {
    TxParams params;
    params.phy.rate = mcs == kLegacy ? rate : 0;
    params.phy.mcs = mcs;
    return Transmit(from, frame, length, params, nullptr);
}

bool Medium::Send(RadioId from, const uint8_t* frame, size_t length, const TxParams& params, TxDone done, OnAir onAir) {
    if (frame == nullptr || length == 0 || length > kMaxFrame) return false;
    if (!KernelRunning()) {
        std::vector<uint8_t> bytes(frame, frame + length);
        if (onAir) onAir(bytes.data(), bytes.size(), 0);
        TxReport report;
        if (!Transmit(from, bytes.data(), bytes.size(), params, &report)) return false;
        if (done) done(report);
        return true;
    }
    std::lock_guard<kxsim::ModelMutex> lock(impl_->mu);
    const Impl::Radio* sender = impl_->FindRadio(from);
    if (sender == nullptr) return false;
    Impl::Contender c;
    c.from = from;
    c.ac = params.ac == kAcOfFrame ? AccessCategoryOf(frame, length) : (params.ac & 3u);
    c.queue = params.queue == kQueueOfAc ? c.ac : (params.queue & 7u);
    c.frame.assign(frame, frame + length);
    c.params = params;
    c.done = std::move(done);
    c.onAir = std::move(onAir);
    c.readyUs = Now() / 10 + params.offsetUs;
    c.slots = impl_->DrawSlots(c.ac, params.retries);
    const unsigned channel = sender->channel;
    auto& q = impl_->Chan(channel).contention.queues[{from, c.queue}];
    if (q.size() >= kMaxQueued) {
        ++impl_->stats.dropped;
        return false;
    }
    q.push_back(std::move(c));
    if (q.size() == 1) MediumAccess::Reschedule(impl_, channel);
    return true;
}

void MediumAccess::Reschedule(const std::shared_ptr<Medium::Impl>& impl, unsigned channel) {
    Medium::Impl::Contention& c = impl->Chan(channel).contention;
    if (c.queues.empty() && c.eventAtUs == UINT64_MAX) return;  // nothing waits and no start is scheduled
    uint64_t next = UINT64_MAX;
    for (const auto& [key, q] : c.queues)
        if (!q.empty()) next = std::min(next, impl->StartOf(q.front(), channel));
    if (next == c.eventAtUs) return;
    c.eventAtUs = next;
    const uint64_t generation = ++c.generation;
    if (next == UINT64_MAX) return;
    const uint64_t nowUs = Now() / 10;
    std::weak_ptr<Medium::Impl> weak = impl;
    ScheduleAfter((next > nowUs ? next - nowUs : 0) * 10, [weak, channel, generation] {
        if (auto m = weak.lock()) Run(m, channel, generation);
    });
}

void MediumAccess::Run(const std::shared_ptr<Medium::Impl>& impl, unsigned channel, uint64_t generation) {
    using Contender = Medium::Impl::Contender;
    std::vector<Started> started;
    {
        std::lock_guard<kxsim::ModelMutex> lock(impl->mu);
        Medium::Impl::Contention& con = impl->Chan(channel).contention;
        if (con.generation != generation) return;
        con.eventAtUs = UINT64_MAX;
        const uint64_t nowUs = Now() / 10;
        const uint32_t slot = SlotUs(channel);
        // A queue whose radio left the channel: its frames end without going on the air.
        for (auto qit = con.queues.begin(); qit != con.queues.end();) {
            const Medium::Impl::Radio* r = impl->FindRadio(qit->first.first);
            if (r != nullptr && r->channel == channel) {
                ++qit;
                continue;
            }
            for (Contender& c : qit->second) {
                Started s;
                s.report.startUs = s.report.endUs = nowUs;
                s.report.ackRequired = WantsAck(c.frame.data(), c.frame.size());
                s.done = std::move(c.done);
                started.push_back(std::move(s));
            }
            qit = con.queues.erase(qit);
        }
        // The heads whose backoff ends first, and those in the same slot: they go on the air together.
        uint64_t first = UINT64_MAX;
        for (const auto& [key, q] : con.queues)
            if (!q.empty()) first = std::min(first, impl->StartOf(q.front(), channel));
        if (first != UINT64_MAX && first <= nowUs) {
            struct Due {
                std::deque<Contender>* q;
                uint64_t startUs;
            };
            std::vector<Due> due;
            for (auto& [key, q] : con.queues) {
                if (q.empty()) continue;
                const uint64_t s = impl->StartOf(q.front(), channel);
                if (s < first + slot) due.push_back(Due{&q, std::max(s, nowUs)});
            }
            // Two queues of one radio: the higher access category goes (for one category, the higher queue);
            // the other backs off as after a collision.
            auto rank = [](const Contender& c) {
                static constexpr unsigned kPriority[4] = {1, 0, 2, 3};  // BE, BK, VI, VO
                return kPriority[c.ac & 3] * 16 + c.queue;
            };
            std::vector<Due> going;
            for (const Due& d : due) {
                Contender& c = d.q->front();
                bool lost = false;
                for (const Due& o : due)
                    if (o.q != d.q && o.q->front().from == c.from && rank(o.q->front()) > rank(c)) lost = true;
                if (!lost) {
                    going.push_back(d);
                    continue;
                }
                ++c.internal;
                c.slots = impl->DrawSlots(c.ac, c.params.retries + c.internal);
            }
            std::vector<std::deque<Contender>*> lostInside;
            for (const Due& d : due)
                if (std::none_of(going.begin(), going.end(), [&](const Due& g) { return g.q == d.q; }))
                    lostInside.push_back(d.q);
            // Everyone else stops counting when the first frame starts (the losers of an internal collision
            // drew a new backoff, which counts from the next idle medium).
            {
                std::vector<uint32_t> kept;
                for (auto* q : lostInside) kept.push_back(q->front().slots);
                impl->Freeze(channel, first);
                for (size_t i = 0; i < lostInside.size(); ++i) lostInside[i]->front().slots = kept[i];
            }
            const bool collided = going.size() > 1;
            uint64_t busyEnd = 0;
            std::vector<Medium::RadioId> failed;
            std::vector<Medium::RadioId> senders;
            for (const Due& d : going) {
                Contender& c = d.q->front();
                if (c.onAir) c.onAir(c.frame.data(), c.frame.size(), d.startUs);
                Started s;
                StartLocked(*impl, c.from, channel, c.frame.data(), c.frame.size(), c.params, d.startUs, collided, s,
                            &failed);
                busyEnd = std::max(busyEnd, d.startUs + s.report.airtimeUs);
                senders.push_back(c.from);
                started.push_back(std::move(s));
            }
            // What each radio makes of the medium after it. One frame: an ACK ends the exchange for everyone;
            // without one, those that read the frame keep off for the ACK its duration announced, those that could
            // not read it wait EIFS from its end, and its sender its ACK timeout. A collision: nobody read anything.
            // The channel's view is everyone's; the radios that lost the frame get their own after it, and the
            // senders theirs below.
            const Started& one = started.back();
            if (collided) {
                impl->SetChannelView(channel, busyEnd, true);
            } else if (one.report.acked) {
                impl->SetChannelView(channel, one.report.endUs, false);
            } else {
                impl->SetChannelView(channel, busyEnd + one.report.ackUs, false);
                for (Medium::RadioId id : failed)
                    if (std::find(senders.begin(), senders.end(), id) == senders.end())
                        impl->SetView(id, channel, busyEnd, true);
            }
            size_t k = started.size() - going.size();
            for (const Due& d : going) {
                Started& s = started[k++];
                Contender& c = d.q->front();
                const uint64_t ownEnd = d.startUs + s.report.airtimeUs;
                impl->SetView(c.from, channel, std::max(s.report.endUs, busyEnd), busyEnd > ownEnd);
                Medium::Impl::ChannelState& state = impl->Chan(channel);
                state.used = true;
                state.busyUntil = std::max(state.busyUntil, std::max(s.report.endUs, busyEnd));
                s.done = std::move(c.done);
                const std::pair<Medium::RadioId, unsigned> key{c.from, c.queue};
                d.q->pop_front();
                if (!d.q->empty()) {
                    d.q->front().readyUs = std::max(d.q->front().readyUs, s.report.endUs);
                } else {
                    con.queues.erase(key);  // only queues with frames stay: a frame costs the queues that wait
                }
            }
        }
        Reschedule(impl, channel);
    }
    Finish(impl, started, true);
}

void MediumAccess::Finish(const std::shared_ptr<Medium::Impl>& impl, Started* started, size_t count, bool kernel) {
    const uint64_t nowUs = kernel ? Now() / 10 : 0;
    for (Started& s : std::span<Started>(started, count)) {
        if (s.frame) {
            // Only a frame with receivers holds the medium (one nobody hears costs no reference count).
            const std::weak_ptr<Medium::Impl> weak = impl;
            const uint64_t endOfFrame = s.report.startUs + s.report.airtimeUs;
            for (size_t k = 0; k < s.deliveries.size(); ++k) {
                Delivery& d = s.deliveries[k];
                auto deliver = [weak, to = std::move(d.to), shared = s.frame]() {
                    for (size_t i = 0; i < to.size(); ++i) {
                        const Receipt& r = to[i];
                        auto m = weak.lock();
                        if (!m) return;
                        std::shared_ptr<const Medium::Receiver> rx;
                        {
                            std::lock_guard<kxsim::ModelMutex> lock(m->mu);
                            const Medium::Impl::Radio* to = m->FindRadio(r.to);
                            // A radio that left, or changed channel while the frame was under way, misses it.
                            if (to == nullptr || to->channel != shared->channel) continue;
                            rx = to->rx;
                            ++m->stats.delivered;
                        }
                        shared->signalDbm = r.signalDbm;
                        (*rx)(*shared);
                    }
                };
                if (kernel) {
                    // The receivers have the frame once its last bit is on the air (and the link's delay passed).
                    ScheduleAfter(d.delay + (endOfFrame > nowUs ? endOfFrame - nowUs : 0) * 10, std::move(deliver));
                } else {
                    deliver();
                }
            }
        }
        if (!s.done) continue;
        if (kernel) {
            const uint64_t end = s.report.endUs;
            ScheduleAfter((end > nowUs ? end - nowUs : 0) * 10,
                          [done = std::move(s.done), report = s.report] { done(report); });
        } else {
            s.done(s.report);
        }
    }
}

void MediumAccess::StartUnheardLocked(Medium::Impl& m, Medium::RadioId from, unsigned channel, const uint8_t* frame,
                                      size_t length, const Medium::TxParams& params, uint64_t startUs,
                                      Medium::TxReport& outcome) {
    m.CountSent(from, params.retries, frame);
    outcome.airtimeUs = FrameAirtimeUs(length, params.phy, channel);
    outcome.startUs = startUs;
    outcome.endUs = startUs + outcome.airtimeUs;
    m.LearnSender(from, frame, length);
}

void MediumAccess::StartLocked(Medium::Impl& m, Medium::RadioId from, unsigned channel, const uint8_t* frame,
                               size_t length, const Medium::TxParams& params, uint64_t startUs, bool collided,
                               Started& out, std::vector<Medium::RadioId>* failed) {
    using RadioId = Medium::RadioId;
    const uint8_t rate = params.phy.IsHt() ? 0 : params.phy.rate;
    const uint8_t mcs = params.phy.mcs;
    Medium::TxReport& outcome = out.report;
    m.CountSent(from, params.retries, frame);
    outcome.airtimeUs = FrameAirtimeUs(length, params.phy, channel);
    outcome.ackRequired = WantsAck(frame, length);
    outcome.collided = collided;
    const PhyRate ackPhy{ControlResponseRate(params.phy, channel), Medium::kLegacy, false, false};
    if (outcome.ackRequired) outcome.ackUs = SifsUs(channel) + FrameAirtimeUs(10, ackPhy, channel);
    outcome.startUs = startUs;
    if (collided) ++m.stats.collisions;
    if (const bool group = IsGroupData(frame, length); params.retries == 0 && (group || IsUnicastData(frame, length))) {
        auto& radioShapes = m.shapes[from];
        const uint32_t key = uint32_t{rate} << 16 | uint32_t{mcs} << 8 | (group ? 4u : 0u) |
                             (params.phy.width40 ? 2u : 0u) | (params.phy.shortGi ? 1u : 0u);
        auto shape = radioShapes.find({key, length});
        if (shape != radioShapes.end()) {
            ++shape->second;
        } else if (radioShapes.size() < kMaxShapes) {
            radioShapes[{key, length}] = 1;
        }
    }
    m.LearnSender(from, frame, length);
    // The radio that acknowledges the frame, when it asks for an acknowledgement.
    RadioId acker = 0;
    if (outcome.ackRequired) {
        const uint64_t key = AddressKey(frame + 4);
        RadioId owner = 0;
        if (auto r = m.owners.find(key); r != m.owners.end()) {
            owner = r->second;
        } else if (auto l = m.learnedOwners.find(key); l != m.learnedOwners.end()) {
            owner = l->second;
        }
        if (owner != 0 && owner != from) acker = owner;
    }
    // Radio ids start at 1: no acker is no radio.
    const Medium::Impl::Radio* ackRadio = acker != 0 ? m.FindRadio(acker) : nullptr;
    const bool ackerHere = ackRadio != nullptr && ackRadio->channel == channel;
    const bool standIn = outcome.ackRequired && !ackerHere && m.standInAcks && !collided;
    bool heard = false;
    // The capture's signal when nobody hears it: the sender's own (SetCaptureSignal), else the default link's.
    const auto own = m.captureSignal.find(from);
    int8_t captured = own == m.captureSignal.end() ? m.defaultLink.signalDbm : own->second;
    OneOrMore<Delivery>& deliveries = out.deliveries;
    if (const std::vector<Medium::Impl::Member>* members = m.ReceiversOf(channel, frame)) {
        for (const Medium::Impl::Member& member : *members) {
            const RadioId id = member.id;
            if (id == from || !member.radio->rx) continue;
            const Medium::Link& link = m.LinkFor(from, id);
            const int8_t signal = m.SignalAt(from, id, link, startUs);
            if (!heard) captured = signal;
            heard = true;
            if (collided) {
                ++m.stats.lost;
                continue;
            }
            // The link's own loss and the loss of the rate at the link's signal.
            const double phyLoss = LossAtSignal(signal, params.phy);
            const double loss = phyLoss < 1e-9 ? link.loss : 1.0 - (1.0 - link.loss) * (1.0 - phyLoss);
            if (loss > 0.0) {
                std::uniform_real_distribution<double> u(0.0, 1.0);
                if (u(m.rng) < loss) {
                    ++m.stats.lost;
                    if (failed != nullptr) failed->push_back(id);
                    continue;
                }
            }
            if (id == acker) outcome.acked = true;
            Delivery* d = nullptr;
            for (size_t k = 0; k < deliveries.size() && d == nullptr; ++k)
                if (deliveries[k].delay == link.delay100ns) d = &deliveries[k];
            if (d == nullptr) d = &deliveries.push_back(Delivery{link.delay100ns, {}});
            d->to.push_back(Receipt{id, signal});
        }
    }
    if (standIn) outcome.acked = true;
    const uint64_t frameEnd = startUs + outcome.airtimeUs;
    outcome.endUs = !outcome.ackRequired ? frameEnd
                    : outcome.acked      ? frameEnd + outcome.ackUs
                                         : frameEnd + AckTimeoutUs(channel, ackPhy.rate);
    if (m.pcap.IsOpen()) {
        if (KernelRunning()) m.pcap.SetNow(Now() / 10);  // a frame whose start is to come waits for it
        PcapWriter::TxInfo tx;
        tx.source = from;
        tx.flags = !outcome.ackRequired ? PcapWriter::kTxNoAck : outcome.acked ? 0 : PcapWriter::kTxFail;
        tx.retries = params.retries;
        tx.width40 = params.phy.width40;
        tx.shortGi = params.phy.shortGi;
        // A collided frame is on the capture as a monitor records it: its bytes, failing their FCS check.
        if (collided) tx.radiotapFlags = PcapWriter::kRadiotapFlagBadFcs;
        m.pcap.Write(frame, length, channel, mcs == Medium::kLegacy ? rate : 0, captured, startUs,
                     mcs == Medium::kLegacy ? PcapWriter::kNoMcs : mcs, tx);
    }
    if (outcome.acked) {
        ++m.stats.acks;
        if (m.pcap.IsOpen() && m.pcapAcks) {
            // The ACK: frame control 0xD4, no duration, the receiver address the frame's Address 2.
            uint8_t ack[10] = {0xD4, 0};
            for (int i = 0; i < 6; ++i) ack[4 + i] = frame[10 + i];
            m.pcap.Write(ack, sizeof(ack), channel, ackPhy.rate, m.LinkFor(acker, from).signalDbm,
                         frameEnd + SifsUs(channel), 0, PcapWriter::kNoMcs);
        }
    }
    if (deliveries.empty()) return;
    // One copy of the frame for all its receivers, in the record of the frame before when every delivery of
    // that one has ended (a receiver has the frame for the length of its call only).
    if (m.spareFrame == nullptr || m.spareFrame.use_count() != 1) m.spareFrame = std::make_shared<AirFrame>();
    std::shared_ptr<AirFrame> shared = m.spareFrame;
    shared->bytes.assign(frame, frame + length);
    shared->channel = channel;
    shared->rate = mcs == Medium::kLegacy ? rate : 0;
    shared->mcs = mcs;
    shared->tsfUs = startUs;
    shared->from = from;
    out.frame = std::move(shared);
}

bool Medium::Transmit(RadioId from, const uint8_t* frame, size_t length, const TxParams& params, TxReport* report) {
    if (frame == nullptr || length == 0 || length > kMaxFrame) return false;
    const bool kernel = KernelRunning();
    const uint64_t nowUs = kernel ? Now() / 10 : 0;
    std::unique_lock<kxsim::ModelMutex> lock(impl_->mu);
    const Impl::Radio* sender = impl_->FindRadio(from);
    if (sender == nullptr) return false;
    const unsigned channel = sender->channel;
    // The frame's start is fixed now: after the channel's last exchange, the AIFS of its access category
    // and a backoff over its contention window, unless the channel was idle that long already.
    const unsigned ac = params.ac == kAcOfFrame ? AccessCategoryOf(frame, length) : (params.ac & 3u);
    const uint64_t slots = impl_->DrawSlots(ac, params.retries);
    // A channel nobody has sent on yet has been idle for ever.
    Impl::ChannelState& state = impl_->Chan(channel);
    const bool used = state.used;
    state.used = true;
    const uint64_t earliest = used ? state.busyUntil + AifsUs(channel, ac) + slots * SlotUs(channel) : 0;
    const uint64_t startUs = std::max(nowUs + params.offsetUs, earliest);
    // A frame that could not start by its deadline is replaced by the sender's next (a beacon that missed its
    // slot); one behind more than kMaxBacklogUs of exchanges finds the sender's queue full. Neither is sent.
    if (params.deadlineUs != 0 && startUs > params.deadlineUs) {
        ++impl_->stats.superseded;
        return false;
    }
    if (kernel && startUs > nowUs + kMaxBacklogUs) {
        ++impl_->stats.dropped;
        return false;
    }
    // The queues that contend meanwhile stop counting while it is on the air.
    if (!state.contention.queues.empty()) impl_->Freeze(channel, startUs);
    if (MediumAccess::Unheard(*impl_, from, channel, frame, length)) {
        TxReport r;
        MediumAccess::StartUnheardLocked(*impl_, from, channel, frame, length, params, startUs, r);
        MediumAccess::EndExchangeLocked(impl_, channel, startUs, r, kernel);
        lock.unlock();
        if (report != nullptr) *report = r;
        return true;
    }
    MediumAccess::Started started;  // one frame: no vector
    MediumAccess::StartLocked(*impl_, from, channel, frame, length, params, startUs, false, started, nullptr);
    MediumAccess::EndExchangeLocked(impl_, channel, startUs, started.report, kernel);
    lock.unlock();
    if (report != nullptr) *report = started.report;
    MediumAccess::Finish(impl_, &started, 1, kernel);
    return true;
}

void MediumAccess::EndExchangeLocked(const std::shared_ptr<Medium::Impl>& impl, unsigned channel, uint64_t startUs,
                                     const Medium::TxReport& r, bool kernel) {
    Medium::Impl::ChannelState& state = impl->Chan(channel);
    const uint64_t exchangeEnd = r.acked ? r.endUs : startUs + r.airtimeUs + r.ackUs;
    state.busyUntil = std::max(state.busyUntil, exchangeEnd);
    // Every radio of the channel is idle from the exchange's end on, or later when it already was: when no
    // radio's view ends later, that is the channel's view.
    if (exchangeEnd >= state.viewCeiling) {
        impl->SetChannelView(channel, exchangeEnd, false);
    } else if (auto onChannel = impl->byChannel.find(channel); onChannel != impl->byChannel.end()) {
        for (const Medium::Impl::Member& m : onChannel->second)
            impl->SetView(m.id, channel, std::max(impl->ViewOf(m.id, channel).freeAtUs, exchangeEnd), false);
    }
    if (kernel && !(state.contention.queues.empty() && state.contention.eventAtUs == UINT64_MAX))
        Reschedule(impl, channel);
}

}  // namespace kxsim
