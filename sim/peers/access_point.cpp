// The simulated access point.
#include "sim/peers/access_point.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/kernel/sim_kernel.h"
#include "sim/byte_order.h"
#include "sim/peers/eapol_key.h"

namespace kxpeer {

namespace {
constexpr uint8_t kDataRate = 108;  // 54 Mb/s
// Length of a three-address header. Handlers index into it directly, address 1 at byte 4 and the
// transmitter at byte 10, so OnFrame drops anything shorter before calling them; only a PS-Poll,
// at 16 bytes, is let through earlier.
constexpr size_t kHdr = 24;

// Status and reason codes (IEEE 802.11-2020 9.4.1.7, 9.4.1.9).
enum : uint16_t {
    kStatusSuccess = 0,
    kStatusUnspecified = 1,
    kStatusUnsupportedAlgorithm = 13,
    kStatusChallengeFailure = 15,
    kStatusRatesNotSupported = 18,
    kStatusRefusedTemporarily = 30,
    kStatusMfpPolicy = 31,
    kStatusInvalidElement = 40,
    kStatusInvalidGroupCipher = 41,
    kStatusInvalidPairwiseCipher = 42,
    kStatusInvalidAkmp = 43,
    kStatusDlsDestinationNotPresent = 49,
    kStatusInvalidRsne = 72,
};
enum : uint16_t {
    kReasonClass2FromUnauthenticated = 6,
    kReasonClass3FromUnassociated = 7,
    kReason4WayTimeout = 15,
    kReasonGroupKeyTimeout = 16,
    kReasonIeDiffers = 17,
    kReasonMichaelFailure = 14,
};

// The action categories that need protection on an 802.11w link: SendMgmt seals them and OnFrame
// has MgmtBody demand protection for them. Other categories, DLS among them, go out in the clear
// even to a station with a protected link.
bool RobustAction(uint8_t category) { return category == kCatBlockAck || category == kCatSaQuery; }

// The BSS's rate set (500 kb/s units, bit 7 marks a basic rate). The 5 GHz band has no DSSS or HR-DSSS
// PHY: there the set is the eight OFDM rates with 6, 12 and 24 Mb/s basic (IEEE 802.11-2020 17.3.2.1);
// on 2.4 GHz the 802.11b rates are basic and the OFDM rates follow, unless the AP offers OFDM only.
// An 802.11b access point offers the four DSSS and HR-DSSS rates alone, all basic.
enum RateSet { kRatesMixed, kRatesOfdm, kRatesCck };

// ofdmOnly wins when both flags are set.
RateSet RateSetOf(const ApConfig& c) { return c.ofdmOnly ? kRatesOfdm : (c.cckOnly ? kRatesCck : kRatesMixed); }

// A channel above 14 is taken as 5 GHz and gets the OFDM set whatever the caller asked for. In the
// tables 0x8C is 0x80 | 12, a basic rate of 12 * 500 kb/s = 6 Mb/s, while 0x12 is 18 without the
// top bit, an optional 9 Mb/s.
std::vector<uint8_t> BssRates(unsigned channel, RateSet set = kRatesMixed) {
    static const std::vector<uint8_t> kOfdm = {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};
    static const std::vector<uint8_t> kCck = {0x82, 0x84, 0x8B, 0x96};
    if (channel > 14 || set == kRatesOfdm) return kOfdm;
    return set == kRatesCck ? kCck : DefaultRates();
}

// Management frames go at the lowest basic rate of the band: 1 Mb/s on 2.4 GHz, 6 Mb/s on 5 GHz (and for
// an AP that offers OFDM only).
uint8_t MgmtRate(unsigned channel, RateSet set = kRatesMixed) { return channel > 14 || set == kRatesOfdm ? 12 : 2; }

// The Supported Rates element holds the first eight rates, Extended Supported Rates the rest (left out
// when there is none).
void PutRates(Bytes& b, unsigned channel, bool supported, RateSet set = kRatesMixed) {
    const std::vector<uint8_t> rates = BssRates(channel, set);
    // The OFDM set has exactly eight rates and the CCK set four, so neither yields an extended
    // element; only a set longer than eight does.
    const size_t split = std::min<size_t>(rates.size(), 8);
    if (supported)
        PutElement(b, kEidRates, Bytes(rates.begin(), rates.begin() + static_cast<std::ptrdiff_t>(split)));
    else if (rates.size() > split)
        PutElement(b, kEidExtRates, Bytes(rates.begin() + static_cast<std::ptrdiff_t>(split), rates.end()));
}

// A station must support every basic rate of the BSS to join it (IEEE 802.11-2020 11.3.5.3).
bool SupportsBasicRates(const std::vector<uint8_t>& offered, unsigned channel, RateSet set = kRatesMixed) {
    for (uint8_t r : BssRates(channel, set)) {
        // An optional rate that the station lacks does not keep it out.
        if ((r & 0x80) == 0) continue;
        bool found = false;
        // Bit 7 is masked on both sides because a station may or may not mark a rate as basic:
        // 0x8C and 0x0C both mean 6 Mb/s.
        for (uint8_t o : offered) found = found || (o & 0x7F) == (r & 0x7F);
        if (!found) return false;
    }
    return true;
}

// Writes a 48-bit packet number into the 8-byte receive sequence counter field, lowest byte first,
// leaving the top two bytes zero. A pn of 0x0102 gives 02 01 00 00 00 00 00 00.
Bytes Rsc(uint64_t pn) {
    Bytes r(8, 0);
    for (int i = 0; i < 6; ++i) r[static_cast<size_t>(i)] = static_cast<uint8_t>(pn >> (8 * i));
    return r;
}
}  // namespace

// Derived from passphrase and SSID at first use, since that derivation is deliberately slow, then
// kept in pmk_, which is why a const method can write it. Once pmk_ is filled it is returned as it
// stands, without another look at the configuration. Without a PSK configuration nothing is
// derived here.
const Bytes& AccessPoint::Pmk() const {
    const SecurityConfig& sec = config_.security;
    if (pmk_.empty() && sec.Psk()) pmk_ = PassphraseToPsk(sec.passphrase, FromString(config_.ssid));
    return pmk_;
}

AccessPoint::AccessPoint(kxsim::Medium& air, const ApConfig& config)
    : RadioPeer(air, "ap:" + config.ssid, config.bssid, config.channel), config_(config) {
    air_.SetHearsBeacons(Radio(), false);  // an access point acts on no beacon (OnFrame drops them)
    const SecurityConfig& sec = config_.security;
    if (sec.Psk()) {
        // The group master key is drawn once per access point; this group key and the later ones
        // from RekeyGroup are derived from it with a fresh random value each time.
        gmk_ = RandomBytes(32);
        gtk_.cipher = sec.GroupCipher();
        gtk_.keyId = 1;
        gtk_.key = DeriveGtk(gmk_, config_.bssid, RandomBytes(32), gtk_.cipher == kCipherTkip);
        // An empty igtk_ stands for "no management frame protection": RekeyGroup tests it to
        // decide whether there is an integrity key to replace.
        if (sec.mfpCapable) igtk_ = RandomBytes(16);
    } else if (!sec.wepKey.empty()) {
        // A 13-byte key is 104 bits, hence WEP-104; a key of another length is treated as WEP-40.
        // OnAssoc copies this key to each station as its pairwise key, so one shared secret serves
        // both directions.
        gtk_.cipher = sec.wepKey.size() == 13 ? kCipherWep104 : kCipherWep40;
        gtk_.key = sec.wepKey;
    }
    beaconJitter_ = air_.Jitter();
    // The first beacon comes 100 us plus the jitter after construction, not a whole interval
    // later. From then on ScheduleBeacon keeps the chain going, one pending timer at a time.
    beaconTimer_ = After(kxsim::Us(100) + beaconJitter_, [this] {
        beaconTimer_ = 0;
        SendBeacon();
        ScheduleBeacon();
    });
}

// The timer callbacks hold a bare this, so the beacon timer and both timers of each station must
// be cancelled before the object goes.
AccessPoint::~AccessPoint() {
    Cancel(beaconTimer_);
    for (auto& [mac, s] : stations_) {
        Cancel(s.timer);
        Cancel(s.saTimer);
    }
}

// The pointer refers to the entry inside stations_ and is dead once RemoveStation has erased it.
// Timer callbacks therefore capture the address and look the station up again when they fire,
// rather than keep a pointer.
AccessPoint::Sta* AccessPoint::Find(const Mac& mac) {
    auto it = stations_.find(mac);
    return it == stations_.end() ? nullptr : &it->second;
}

std::vector<ApStationInfo> AccessPoint::Stations() const {
    std::vector<ApStationInfo> v;
    for (const auto& [mac, s] : stations_) {
        v.push_back(s.info);
        // The queue itself is the source of this number; it is written only into the returned
        // copy, so the entry reached through Station() does not get it from here.
        v.back().buffered = s.psQueue.size();
    }
    return v;
}

const ApStationInfo* AccessPoint::Station(const Mac& sta) const {
    auto it = stations_.find(sta);
    return it == stations_.end() ? nullptr : &it->second.info;
}

// Null covers two cases: the station is unknown, or it has no pairwise key set, as before message
// 4 of its first handshake or on an open network. The pointer leads into the station's entry, so
// it must not be held across a removal; PairwiseKeyOf returns a value instead.
const Bytes* AccessPoint::PairwiseKey(const Mac& sta) const {
    auto it = stations_.find(sta);
    if (it == stations_.end() || !it->second.pairwiseKey.Set()) return nullptr;
    return &it->second.pairwiseKey.key;
}

std::optional<TemporalKey> AccessPoint::PairwiseKeyOf(const Mac& sta) const {
    auto it = stations_.find(sta);
    if (it == stations_.end() || !it->second.pairwiseKey.Set()) return std::nullopt;
    return it->second.pairwiseKey;
}

// ---- beacons and probes ----

void AccessPoint::ScheduleBeacon() {
    // The destructor cancels the beacon timer, so its callback needs no check that the access point lives
    // (and, holding only `this`, costs no allocation per beacon).
    beaconTimer_ = kxsim::ScheduleAfter(NextPeriodicDelay(Tu(config_.beaconIntervalTu), &beaconJitter_), [this] {
        // The fired timer's handle is cleared first, because SwitchOn reads 0 as "no beacon
        // pending" and starts a new chain only then.
        beaconTimer_ = 0;
        SendBeacon();
        ScheduleBeacon();
    });
}

namespace {
void PutTsf(Bytes& b) {
    // The kernel clock counts 100 ns units and the TSF microseconds, hence the division: one
    // second is 10,000,000 units and becomes 1,000,000. Before the kernel runs the TSF is 0.
    const uint64_t tsf = kxsim::KernelRunning() ? kxsim::Now() / 10 : 0;
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(tsf >> (8 * i)));
}
}  // namespace

// Builds what stands between the TSF and the TIM. SendBeacon keeps the result for as long as the
// channel stays the same, so a value that can change between beacons belongs in
// PutDynamicElements, or its change must reset beaconPartsChannel_ as OnM1 does.
Bytes AccessPoint::BodyFixedHead(bool probeResponse) const {
    const SecurityConfig& sec = config_.security;
    Bytes b;
    PutLe16(b, config_.beaconIntervalTu);
    uint16_t cap = kCapEss | kCapShortPreamble | kCapShortSlot;
    if (sec.Privacy()) cap |= kCapPrivacy;
    PutLe16(b, cap);
    // A hidden network still sends the SSID element in its beacon, with length zero; its probe
    // responses carry the real name.
    PutElement(b, kEidSsid, config_.hidden && !probeResponse ? Bytes{} : FromString(config_.ssid));
    PutRates(b, Channel(), true, RateSetOf(config_));
    PutElement(b, kEidDsParameter, {static_cast<uint8_t>(Channel())});
    return b;
}

// Queued frames count only while the station is associated and dozing, so a queue left over after
// a disassociation does not set a bit in the TIM.
bool AccessPoint::Buffered(const Sta& s) { return s.info.associated && s.info.powerSave && !s.psQueue.empty(); }

bool AccessPoint::StationsBuffered() const {
    for (const auto& [mac, s] : stations_)
        if (Buffered(s)) return true;
    return false;
}

// The TIM goes into beacons only, while a pending channel switch is announced in probe responses
// as well.
void AccessPoint::PutDynamicElements(Bytes& b, bool probeResponse) const {
    if (!probeResponse) {
        std::vector<uint16_t> aids;
        for (const auto& [mac, s] : stations_)
            if (Buffered(s)) aids.push_back(s.info.aid);
        // The group bit is raised in DTIM beacons only, because SendBeacon empties groupQueue_
        // right after those. A dozing station that sees the bit stays awake for these frames.
        const bool group = dtimCount_ == 0 && !groupQueue_.empty();
        if (aids.empty()) {
            // No station has frames buffered: the short TIM (TimBody's own form), without building it.
            const uint8_t tim[] = {kEidTim, 4, dtimCount_, config_.dtimPeriod, static_cast<uint8_t>(group ? 1 : 0), 0};
            b.insert(b.end(), std::begin(tim), std::end(tim));
        } else {
            PutElement(b, kEidTim, TimBody(dtimCount_, config_.dtimPeriod, group, aids));
        }
    }
    // The body is mode, new channel and count. Mode 1 asks stations to stop transmitting until the
    // switch has happened.
    if (csaChannel_ != 0) PutElement(b, kEidChannelSwitch, {0x01, static_cast<uint8_t>(csaChannel_), csaCount_});
}

Bytes AccessPoint::BodyFixedTail() const {
    const SecurityConfig& sec = config_.security;
    Bytes b;
    // The ERP element describes 802.11g operation, so it is left out above channel 14.
    if (Channel() <= 14) PutElement(b, kEidErp, {0x00});
    PutRates(b, Channel(), false, RateSetOf(config_));
    if (sec.rsn) {
        SecurityElement rsn;
        rsn.group = sec.GroupCipher();
        if (sec.ccmp) rsn.pairwise.push_back(kCipherCcmp);
        if (sec.tkip) rsn.pairwise.push_back(kCipherTkip);
        rsn.akm = {kAkmPsk};
        if (sec.mfpCapable) rsn.capabilities |= kRsnCapMfpc;
        if (sec.mfpRequired) rsn.capabilities |= kRsnCapMfpr;
        rsn.groupMgmt = sec.mfpCapable;
        // The override replaces the element in beacons and probe responses only. SendMsg3 builds
        // its element from the configuration, so with an override set the two can differ, and a
        // station that compares them, as the 4-way handshake asks, will see that.
        Put(b, config_.rsnElementsOverride.empty() ? BuildSecurityElement(rsn) : config_.rsnElementsOverride);
    }
    if (config_.ht) {
        PutElement(b, kEidHtCapabilities, HtCapabilitiesBody());
        PutElement(b, kEidHtOperation, HtOperationBody(static_cast<uint8_t>(Channel())));
    }
    if (config_.wmm) PutElement(b, kEidVendor, WmmParameterBody());
    if (sec.wpa) {
        SecurityElement wpa;
        wpa.wpa = true;
        wpa.group = sec.GroupCipher();
        if (sec.ccmp) wpa.pairwise.push_back(kCipherCcmp);
        if (sec.tkip) wpa.pairwise.push_back(kCipherTkip);
        wpa.akm = {kAkmPsk};
        Put(b, BuildSecurityElement(wpa));
    }
    if (config_.wps) PutElement(b, kEidVendor, WpsBody(config_.wpsSelectedRegistrar));
    Put(b, config_.extraElements);
    return b;
}

// Puts the parts in the same order as SendBeacon does from its kept copies. A change to the order
// or to the set of parts must be made in both places, or beacons and probe responses drift apart.
Bytes AccessPoint::BeaconBody(bool probeResponse) const {
    Bytes b;
    PutTsf(b);
    Put(b, BodyFixedHead(probeResponse));
    PutDynamicElements(b, probeResponse);
    Put(b, BodyFixedTail());
    AppendElements(b, probeResponse);  // a subclass's elements may change at any beacon: never kept
    return b;
}

void AccessPoint::SendBeacon() {
    // While the radio is off nothing moves on: neither the DTIM count nor a running channel switch
    // countdown.
    if (!IsOn()) return;
    // beaconPartsChannel_ is the key of the kept parts. A channel change makes it differ, and
    // setting it to 0 forces a rebuild on the same channel, which is needed after a configuration
    // change that shows in the fixed parts.
    if (beaconPartsChannel_ != Channel()) {
        beaconHead_ = Header(kBeacon, 0, kBroadcastMac, config_.bssid, config_.bssid);
        beaconHead_.resize(beaconHead_.size() + 8);  // the TSF, written into each beacon
        Put(beaconHead_, BodyFixedHead(false));
        beaconTail_ = BodyFixedTail();
        beaconPartsChannel_ = Channel();
        // beaconFrame_ still holds the old head and tail at this point, so the in-place path must
        // not be taken until the frame has been put together once from the new parts.
        beaconShortTim_ = false;
    }
    // A derived access point's elements may change at any beacon: asked for every one.
    Bytes& extra = beaconExtra_;
    extra.clear();
    AppendElements(extra, false);
    // The header, TSF and the part before the TIM kept for the channel, then the TIM (and switch
    // announcement), the kept rest and the derived access point's elements: the same bytes BeaconBody builds.
    // While no station has frames buffered, no switch is announced and nothing is added, the TIM is the short
    // one and only its DTIM count and group bit change: the last beacon is sent again with those, its TSF and
    // (SendKept) its sequence number written into it.
    Bytes& f = beaconFrame_;
    // The TIM starts right behind the kept head: its id is at tim, its length at tim + 1, the DTIM
    // count at tim + 2, the period at tim + 3 and the bitmap control at tim + 4.
    const size_t tim = beaconHead_.size();
    const bool shortTim = csaChannel_ == 0 && extra.empty() && !StationsBuffered();
    // Both conditions are needed. The first says that this beacon needs the short TIM, the second
    // that the frame in the buffer was built with one; after a beacon with a full TIM, a switch
    // announcement or extra elements the offsets and the tail would not fit.
    if (shortTim && beaconShortTim_) {
        f[tim + 2] = dtimCount_;
        f[tim + 4] = static_cast<uint8_t>(dtimCount_ == 0 && !groupQueue_.empty() ? 1 : 0);
    } else {
        f.reserve(beaconHead_.size() + 64 + beaconTail_.size() + extra.size());
        f.assign(beaconHead_.begin(), beaconHead_.end());
        PutDynamicElements(f, false);
        Put(f, beaconTail_);
        Put(f, extra);
        beaconShortTim_ = shortTim;
    }
    const uint64_t tsf = kxsim::KernelRunning() ? kxsim::Now() / 10 : 0;
    // The eight bytes after the 24-byte header were reserved when the head was built. This runs on
    // both paths, since a reused frame still carries the previous beacon's time.
    kxbytes::PutLe64(f.data() + kHdr, tsf);  // through a pointer: a byte store into the vector may alias it
    // A beacon that cannot go on the air before the next is due is replaced by it (the air counts it
    // superseded), as a real access point's is: no backlog of beacons grows on a crowded channel.
    const uint64_t deadline = tsf + Tu(config_.beaconIntervalTu) / 10;
    if (SendKept(f, MgmtRate(Channel(), RateSetOf(config_)), kxsim::KernelRunning() ? deadline : 0)) ++beacons_;
    // Must follow the beacon, whose group bit tells dozing stations to stay awake, and must
    // precede the next line, which moves the count away from 0.
    if (dtimCount_ == 0) SendGroupBuffered();
    // Counts down to the next DTIM. With a period of 3 the beacons carry 0, 2, 1, 0; with a period
    // of 1 the count stays 0 and every beacon is a DTIM.
    dtimCount_ = dtimCount_ == 0 ? static_cast<uint8_t>(config_.dtimPeriod - 1) : static_cast<uint8_t>(dtimCount_ - 1);
    if (csaChannel_ != 0) {
        // A count of 3 is announced as 3, 2, 1 in successive beacons, and the switch follows the
        // beacon that carried 1.
        if (csaCount_ > 1) {
            --csaCount_;
            return;
        }
        const unsigned to = csaChannel_;
        // Cleared before the switch so that the first beacon on the new channel no longer
        // announces it. The changed channel also makes SendBeacon build its kept parts again.
        csaChannel_ = 0;
        SetChannel(to);
        Log("channel switch to " + std::to_string(to));
    }
}

// A request must pass the address, SSID and channel checks and then RefusesProbe to get an answer.
// No station entry is needed or created for it.
void AccessPoint::OnProbeRequest(const Bytes& f) {
    auto e = ParseElements(f.data() + kHdr, f.size() - kHdr);
    if (!e) {
        Log("probe request refused: malformed elements");
        return;
    }
    const Bytes* ssid = e->Find(kEidSsid);
    if (ssid == nullptr) return;
    const Mac a1 = MacAt(&f[4]);
    if (a1 != kBroadcastMac && a1 != config_.bssid) return;
    // The push-button monitor hears every enrollee's probe, for this network or any.
    if (const Bytes* wps = e->FindVendor(kOuiWps); wps != nullptr && PbcRegistrar()) {
        // The attributes start behind the 4 bytes of OUI and type. This comes before the SSID
        // checks on purpose, so that a probe which gets no answer still counts towards a
        // push-button overlap.
        if (auto attrs = wsc::ParseAttrs(wps->data() + 4, wps->size() - 4)) NotePbcEnrollee(MacAt(&f[10]), *attrs);
    }
    if (ssid->empty()) {
        if (config_.hidden) return;  // a hidden network answers only a probe that names it
    } else if (*ssid != FromString(config_.ssid) && !AnswersProbeSsid(*ssid)) {
        return;
    }
    // Channels on 2.4 GHz overlap, so a probe meant for a neighbouring channel can be heard here.
    // If it names another channel it gets no answer; a missing or odd-sized element is no
    // obstacle.
    if (const Bytes* ds = e->Find(kEidDsParameter); ds && ds->size() == 1 && (*ds)[0] != Channel()) return;
    if (RefusesProbe(*e)) return;
    Bytes r = Header(kProbeResponse, 0, MacAt(&f[10]), config_.bssid, config_.bssid);
    Put(r, BeaconBody(true));
    const uint8_t rate = MgmtRate(Channel(), RateSetOf(config_));
    // Every access point that takes a wildcard probe answers it: on a real medium they contend for the channel,
    // each after a backoff of its own, so that the answers come in an order of chance (the air's seed), not in
    // the order the access points joined the air.
    const uint64_t wait = kxsim::KernelRunning() ? air_.ResponseBackoff(Channel()) : 0;
    if (wait == 0) {
        Send(std::move(r), rate);
        return;
    }
    // The response was built before the wait, so its TSF and elements show the state at the time
    // of the request, not at the time of sending.
    After(wait, [this, r = std::move(r), rate]() mutable { Send(std::move(r), rate); });
}

// ---- authentication and association ----

void AccessPoint::SendAuth(const Mac& to, uint16_t alg, uint16_t seq, uint16_t status, const Bytes& challenge) {
    Bytes body;
    PutLe16(body, alg);
    PutLe16(body, seq);
    PutLe16(body, status);
    // The challenge element appears only in the second frame of shared-key authentication; the
    // other callers pass an empty one.
    if (!challenge.empty()) PutElement(body, kEidChallenge, challenge);
    SendMgmt(nullptr, kAuth, to, body);
}

// Open authentication takes two frames. Shared-key takes four: request, challenge, the challenge
// sent back under WEP, and the result. The protected bit alone tells the third frame from the
// first, and the challenge kept in the station's entry links the two halves.
void AccessPoint::OnAuth(const Bytes& f) {
    const Mac ta = MacAt(&f[10]);
    const SecurityConfig& sec = config_.security;
    Bytes body(f.begin() + kHdr, f.end());
    if (f[1] & kProtectedFrame) {  // the third frame of shared-key authentication
        Sta* s = Find(ta);
        auto plain = WepDecrypt(sec.wepKey, f);
        // The six bytes are algorithm, sequence number and status. A sender without an entry gets
        // no reply at all, while a known one gets a challenge failure as frame 4.
        if (s == nullptr || s->challenge.empty() || !plain || plain->size() < 6) {
            Log("auth refused: undecryptable shared-key response from " + MacText(ta));
            if (s != nullptr) SendAuth(ta, 1, 4, kStatusChallengeFailure, {});
            return;
        }
        auto e = ParseElements(plain->data() + 6, plain->size() - 6);
        const Bytes* c = e ? e->Find(kEidChallenge) : nullptr;
        const bool ok = Le16(plain->data()) == 1 && Le16(plain->data() + 2) == 3 && c && *c == s->challenge;
        // A challenge serves one attempt. Once a decrypted answer has been judged, right or wrong,
        // the station must ask for a new one with a first frame.
        s->challenge.clear();
        s->info.authenticated = ok;
        SendAuth(ta, 1, 4, ok ? kStatusSuccess : kStatusChallengeFailure, {});
        Log(std::string(ok ? "auth shared-key " : "auth refused: challenge failure ") + MacText(ta));
        return;
    }
    if (body.size() < 6) return;
    const uint16_t alg = Le16(&body[0]), seq = Le16(&body[2]);
    if (seq != 1) return;
    // This is where a station's entry is created, even if the algorithm is then refused. Being in
    // stations_ therefore says nothing about being authenticated; callers must test the flags.
    Sta& s = stations_[ta];
    s.info.mac = ta;
    if (!Protected(s)) {
        // A new authentication restarts the station's state, unless its link is protected (802.11w).
        Cancel(s.timer);
        s.info.associated = false;
        s.info.authorized = false;
        s.info.authenticated = false;
        s.pairwiseKey = {};
        s.hs = Sta::Hs::None;
    }
    if (alg == 0 && !sec.sharedKey) {
        s.info.authenticated = true;
        SendAuth(ta, 0, 2, kStatusSuccess, {});
        Log("auth open " + MacText(ta));
    } else if (alg == 1 && sec.sharedKey && !sec.wepKey.empty()) {
        s.challenge = RandomBytes(128);
        SendAuth(ta, 1, 2, kStatusSuccess, s.challenge);
    } else {
        SendAuth(ta, alg, 2, kStatusUnsupportedAlgorithm, {});
        Log("auth refused: algorithm " + std::to_string(alg) + " " + MacText(ta));
    }
}

uint16_t AccessPoint::SecurityStatus(const Elements& e, Sta& s) const {
    const SecurityConfig& sec = config_.security;
    s.wpa1 = false;
    s.info.mfp = false;
    s.staIe.clear();
    s.info.pairwise = kCipherNone;
    if (!sec.Psk()) {
        // On WEP and open networks the station's security elements are not examined at all.
        if (!sec.wepKey.empty()) s.info.pairwise = sec.wepKey.size() == 13 ? kCipherWep104 : kCipherWep40;
        return kStatusSuccess;
    }
    std::optional<SecurityElement> se;
    const Bytes* rsn = sec.rsn ? e.Find(kEidRsn) : nullptr;
    const Bytes* wpa = sec.wpa && rsn == nullptr ? e.FindVendor(kOuiWpa) : nullptr;
    if (rsn != nullptr) {
        se = ParseRsn(*rsn);
        if (!se) return kStatusInvalidRsne;
        // The element is kept with its id and length, because OnEapol later compares these bytes
        // with the start of message 2's key data.
        PutElement(s.staIe, kEidRsn, *rsn);
    } else if (wpa != nullptr) {
        se = ParseWpa(*wpa);
        if (!se) return kStatusInvalidElement;
        PutElement(s.staIe, kEidVendor, *wpa);
        s.wpa1 = true;
    } else if (config_.wpsRegistrar && e.FindVendor(kOuiWps) != nullptr) {
        return kStatusSuccess;  // a WPS enrollee: no security element, its port stays closed but for EAPOL
    } else {
        return kStatusInvalidElement;
    }
    if (se->group != sec.GroupCipher()) return kStatusInvalidGroupCipher;
    // An access point may advertise several pairwise ciphers, but a station must choose exactly
    // one. That one must also be enabled here, not merely well formed.
    if (se->pairwise.size() != 1) return kStatusInvalidPairwiseCipher;
    const uint8_t pc = se->pairwise[0];
    if (!((pc == kCipherCcmp && sec.ccmp) || (pc == kCipherTkip && sec.tkip))) return kStatusInvalidPairwiseCipher;
    if (se->akm.size() != 1 || se->akm[0] != kAkmPsk) return kStatusInvalidAkmp;
    // The two protection bits are read from an RSN element only; for a WPA station both count as
    // off.
    const bool mfpc = !s.wpa1 && (se->capabilities & kRsnCapMfpc) != 0;
    const bool mfpr = !s.wpa1 && (se->capabilities & kRsnCapMfpr) != 0;
    // Refuses the two combinations that cannot work: this side requires protection and the station
    // cannot do it, or the station requires it and this side cannot.
    if ((sec.mfpRequired && !mfpc) || (mfpr && !sec.mfpCapable)) return kStatusMfpPolicy;
    s.info.pairwise = pc;
    // Protection is used only with CCMP. A TKIP station that offers it to a capable access point
    // is still accepted, but its link runs unprotected.
    s.info.mfp = mfpc && sec.mfpCapable && pc == kCipherCcmp;
    return kStatusSuccess;
}

void AccessPoint::SendAssocResponse(Sta& s, bool reassoc, uint16_t status, const Elements* req) {
    Bytes body;
    uint16_t cap = kCapEss | kCapShortPreamble | kCapShortSlot;
    if (config_.security.Privacy()) cap |= kCapPrivacy;
    PutLe16(body, cap);
    PutLe16(body, status);
    // The AID field carries its two top bits set, so AID 1 is sent as 0xC001; OnPsPoll masks them
    // off again. A refusal carries 0.
    PutLe16(body, status == kStatusSuccess ? static_cast<uint16_t>(s.info.aid | 0xC000) : 0);
    PutRates(body, Channel(), true, RateSetOf(config_));
    PutRates(body, Channel(), false, RateSetOf(config_));
    if (status == kStatusRefusedTemporarily) {
        // The comeback time follows the type byte as four bytes, lowest first: 1000 TU is 0x3E8
        // and is sent as E8 03 00 00.
        Bytes ti = {3};  // association comeback time, in TUs
        for (int i = 0; i < 4; ++i) ti.push_back(static_cast<uint8_t>(config_.assocComebackTu >> (8 * i)));
        PutElement(body, kEidTimeoutInterval, ti);
    }
    // HT and WMM elements are given only to a station whose own request offered them.
    if (status == kStatusSuccess && req != nullptr) {
        if (config_.ht && req->Find(kEidHtCapabilities)) {
            PutElement(body, kEidHtCapabilities, HtCapabilitiesBody());
            PutElement(body, kEidHtOperation, HtOperationBody(static_cast<uint8_t>(Channel())));
        }
        if (s.qos) PutElement(body, kEidVendor, WmmParameterBody());
    }
    SendMgmt(status == kStatusRefusedTemporarily ? &s : nullptr, reassoc ? kReassocResponse : kAssocResponse,
             s.info.mac, body);
}

void AccessPoint::OnAssoc(const Bytes& f, bool reassoc) {
    const Mac ta = MacAt(&f[10]);
    Sta* s = Find(ta);
    if (s == nullptr || !s->info.authenticated) {
        Log("assoc refused: not authenticated " + MacText(ta));
        Bytes reason;
        PutLe16(reason, kReasonClass2FromUnauthenticated);
        SendMgmt(nullptr, kDeauth, ta, reason);
        return;
    }
    // An association request starts with capabilities and listen interval, 2 + 2 bytes; a
    // reassociation request adds the 6-byte address of the current access point, making 10.
    const size_t fixed = reassoc ? 10 : 4;
    if (f.size() < kHdr + fixed) return;
    auto e = ParseElements(f.data() + kHdr + fixed, f.size() - kHdr - fixed);
    if (Protected(*s) && !(f[1] & kProtectedFrame)) {
        // 802.11w: a station with a protected link is not torn down by an unprotected request; it is told
        // to come back later while an SA Query checks whether the link is still alive.
        Log("assoc refused temporarily: protected link " + MacText(ta));
        SendAssocResponse(*s, reassoc, kStatusRefusedTemporarily, nullptr);
        // A non-zero timer means a query is already under way, so repeated requests do not restart
        // it and push its timeout back.
        if (s->saTimer == 0) StartSaQuery(ta);
        return;
    }
    uint16_t status = kStatusSuccess;
    const Bytes* ssid = e ? e->Find(kEidSsid) : nullptr;
    if (!e || ssid == nullptr || *ssid != FromString(config_.ssid)) {
        status = kStatusUnspecified;
    } else if (!SupportsBasicRates(RatesOf(*e), Channel(), RateSetOf(config_))) {
        status = kStatusRatesNotSupported;
    } else {
        status = SecurityStatus(*e, *s);
    }
    if (status != kStatusSuccess) {
        Log("assoc refused: status " + std::to_string(status) + " " + MacText(ta));
        SendAssocResponse(*s, reassoc, status, nullptr);
        return;
    }
    // A station that still has an AID keeps it on reassociation. Otherwise the lowest free number
    // from 1 up is taken: with 1 and 3 in use the new station gets 2. Entries that are not
    // associated have AID 0 and block nothing.
    if (s->info.aid == 0) {
        uint16_t aid = 1;
        for (bool taken = true; taken; ++aid) {
            taken = false;
            for (const auto& [m, o] : stations_)
                if (o.info.aid == aid) taken = true;
            if (!taken) break;
        }
        s->info.aid = aid;
    }
    Cancel(s->timer);
    s->info.associated = true;
    s->qos = config_.wmm && e->FindVendor(kOuiWmm) != nullptr;
    s->hs = Sta::Hs::None;
    s->pairwiseKey = {};
    // From here until a valid message 2 the old session's key confirmation key must not be used;
    // KckOf, STAKey requests and both rekey methods check this flag.
    s->ptkValid = false;
    // Without a PSK the port opens at once, as there is no handshake to wait for. With one it
    // stays closed until OnEapol has seen the last message.
    s->info.authorized = !config_.security.Psk();
    // A copy of the shared WEP key, so each station's counters move separately from those of the
    // group key.
    if (!config_.security.Psk() && !config_.security.wepKey.empty()) s->pairwiseKey = gtk_;
    SendAssocResponse(*s, reassoc, kStatusSuccess, &*e);
    OnStationAssociated(ta, *e);
    Log(std::string(reassoc ? "reassoc " : "assoc ") + MacText(ta) + " aid " + std::to_string(s->info.aid));
    if (config_.wpsRegistrar && e->FindVendor(kOuiWps) != nullptr) {
        Log("wps station " + MacText(ta) + ": no 4-way handshake");
        // Without this setting the registration waits for the station's EAPOL-Start, which
        // OnWpsEapol handles.
        if (config_.wpsIdentityFirst) StartWpsRegistration(*s);
    } else if (config_.security.Psk()) {
        const Mac mac = ta;
        // The delay lets the association response go ahead of message 1. The timer is the one the
        // handshake uses later, so a removal or a new association in between cancels the start.
        s->timer = After(kxsim::Ms(1), [this, mac] {
            if (Sta* st = Find(mac)) {
                st->timer = 0;
                StartHandshake(*st);
            }
        });
    }
}

void AccessPoint::RemoveStation(const Mac& mac, const std::string& why) {
    if (Sta* s = Find(mac)) {
        Cancel(s->timer);
        Cancel(s->saTimer);
        stations_.erase(mac);
        Log(why + " " + MacText(mac));
    }
}

// Tells the station and forgets it completely, authentication included, unlike Disassociate. The
// frame is sent even when the station is unknown. It must go out before the removal, since sealing
// it needs the pairwise key kept in the entry.
void AccessPoint::Deauthenticate(const Mac& sta, uint16_t reason) {
    Bytes body;
    PutLe16(body, reason);
    if (sta == kBroadcastMac) {
        SendMgmt(nullptr, kDeauth, kBroadcastMac, body);
        // The addresses are copied first because RemoveStation erases from the map that would
        // otherwise be iterated.
        std::vector<Mac> all;
        for (const auto& [m, s] : stations_) all.push_back(m);
        for (const auto& m : all) {
            // A station with a protected link ignores an unprotected deauthentication, so besides
            // the broadcast it gets one of its own under its pairwise key.
            if (Protected(stations_[m])) SendMgmt(&stations_[m], kDeauth, m, body);
            RemoveStation(m, "deauth reason " + std::to_string(reason));
        }
        return;
    }
    Sta* s = Find(sta);
    SendMgmt(s, kDeauth, sta, body);
    // Off the air the station is given up all the same, but nobody hears the deauthentication: the log must
    // not say that the station was told.
    RemoveStation(sta, (IsOn() ? "deauth reason " : "given up off the air (deauthentication unheard), reason ") +
                           std::to_string(reason));
}

// Ends the association but keeps the entry and its authenticated flag, so the station can
// associate again without a new authentication.
void AccessPoint::Disassociate(const Mac& sta, uint16_t reason) {
    Bytes body;
    PutLe16(body, reason);
    std::vector<Mac> targets;
    if (sta == kBroadcastMac) {
        SendMgmt(nullptr, kDisassoc, kBroadcastMac, body);
        for (const auto& [m, s] : stations_) targets.push_back(m);
    } else {
        targets.push_back(sta);
    }
    for (const auto& m : targets) {
        Sta* s = Find(m);
        if (s == nullptr) continue;
        // On a broadcast only stations with protected links need a frame of their own. It is sent
        // before the key is cleared below, as it could not be sealed afterwards.
        if (sta != kBroadcastMac || Protected(*s)) SendMgmt(s, kDisassoc, m, body);
        Cancel(s->timer);
        s->info.associated = false;
        s->info.authorized = false;
        s->info.aid = 0;
        s->pairwiseKey = {};
        s->hs = Sta::Hs::None;
        Log("disassoc reason " + std::to_string(reason) + " " + MacText(m));
    }
}

// Puts the plain frame body into body and returns true, or returns false when the frame must be
// ignored. An unprotected frame passes unless it is robust and the station's link is protected; a
// protected one passes only if there is such a link and it opens under the pairwise key.
bool AccessPoint::MgmtBody(const Bytes& f, Sta* s, bool robust, Bytes* body) {
    if (!(f[1] & kProtectedFrame)) {
        if (robust && s != nullptr && Protected(*s)) {
            Log("unprotected robust frame dropped from " + MacText(s->info.mac));
            return false;
        }
        body->assign(f.begin() + kHdr, f.end());
        return true;
    }
    if (s == nullptr || !Protected(*s)) return false;
    // Management frames have a replay counter of their own. The key is copied and that counter put
    // in, so that checking this frame does not touch the data counter; the new value is stored
    // only after success, so a refused frame does not advance it.
    TemporalKey rx = s->pairwiseKey;
    rx.rxPn = s->mgmtRxPn;
    rx.rxSeen = s->mgmtRxSeen;
    if (OpenFrame(rx, false, f, body) != OpenResult::Ok) {
        Log("protected management frame refused from " + MacText(s->info.mac));
        return false;
    }
    s->mgmtRxPn = rx.rxPn;
    s->mgmtRxSeen = true;
    return true;
}

void AccessPoint::OnDeauthOrDisassoc(const Bytes& f) {
    const Mac ta = MacAt(&f[10]);
    Sta* s = Find(ta);
    Bytes body;
    // Asking for robust treatment means that an unprotected teardown of a protected link is
    // dropped. The two bytes required after opening are the reason code.
    if (s == nullptr || !MgmtBody(f, s, true, &body) || body.size() < 2) return;
    const uint16_t reason = Le16(body.data());
    if (KindOf(f.data()) == kDeauth) {
        RemoveStation(ta, "deauth from station, reason " + std::to_string(reason));
    } else {
        Cancel(s->timer);
        s->info.associated = false;
        s->info.authorized = false;
        s->info.aid = 0;
        s->pairwiseKey = {};
        s->hs = Sta::Hs::None;
        Log("disassoc from station, reason " + std::to_string(reason) + " " + MacText(ta));
    }
}

// Sends a management frame, sealed under the pairwise key if s has a protected link and the frame
// is robust. Association responses are left in the clear even on such a link, since the request
// may come from a station that has lost its keys. A null s always means unprotected.
void AccessPoint::SendMgmt(Sta* s, uint8_t kind, const Mac& to, const Bytes& body) {
    const Bytes h = Header(kind, 0, to, config_.bssid, config_.bssid);
    const bool robust = kind == kDeauth || kind == kDisassoc ||
                        (kind == kAction && !body.empty() && RobustAction(body[0])) || kind == kAssocResponse ||
                        kind == kReassocResponse;
    if (s != nullptr && Protected(*s) && robust && kind != kAssocResponse && kind != kReassocResponse) {
        Send(SealFrame(s->pairwiseKey, true, h, body), MgmtRate(Channel(), RateSetOf(config_)));
        return;
    }
    Bytes f = h;
    Put(f, body);
    Send(f, MgmtRate(Channel(), RateSetOf(config_)));
}

// ---- action frames: block ack and SA Query ----

// DLS (IEEE 802.11-2020 11.7): a request, response or teardown names its destination station; the AP
// forwards the action body unchanged to that station when it is associated, and answers a request for
// any other destination itself with status 49 (destination not present).
void AccessPoint::OnDls(const Bytes& b, Sta& s) {
    const uint8_t action = b[1];
    // A response has a 2-byte status ahead of the addresses, which moves the destination from
    // offset 2 to 4.
    const size_t destAt = action == 1 ? 4 : 2;
    // Minimum lengths, counted from the category byte: a request is 2 + 6 + 6 + 2 + 2 = 18 bytes;
    // a response and a teardown both have the two addresses and one 2-byte code, 2 + 12 + 2 = 16.
    // Another action value gives 0 and is refused.
    const size_t need = action == 0 ? 18 : action == 1 ? 16 : action == 2 ? 16 : 0;
    if (need == 0 || b.size() < need) {
        Log("dls refused: malformed " + MacText(s.info.mac));
        return;
    }
    DlsRelay r;
    r.from = s.info.mac;
    r.to = MacAt(&b[destAt]);
    r.action = action;
    r.code = action == 1 ? Le16(&b[2]) : action == 2 ? Le16(&b[14]) : 0;
    Sta* d = Find(r.to);
    // A station that names itself as the destination is treated like one naming an absent station.
    if (d != nullptr && d->info.associated && r.to != s.info.mac) {
        r.relayed = true;
        SendMgmt(d, kAction, r.to, b);
        Log("dls action " + std::to_string(action) + " relayed " + MacText(s.info.mac) + " -> " + MacText(r.to));
    } else if (action == 0) {
        Bytes rsp = {kCatDls, 1};
        PutLe16(rsp, kStatusDlsDestinationNotPresent);
        rsp.insert(rsp.end(), s.info.mac.begin(), s.info.mac.end());
        rsp.insert(rsp.end(), r.to.begin(), r.to.end());
        SendMgmt(&s, kAction, s.info.mac, rsp);
        Log("dls request for an absent station " + MacText(r.to));
    }
    // Every well-formed frame is recorded, relayed or not; the relayed flag tells them apart.
    dlsFrames_.push_back(r);
}

// A STAKey request: the element (vendor 221, OUI 02-5A-71, type 3) names the peer; the MIC is checked under
// the requesting station's own KCK.
void AccessPoint::OnStaKeyRequest(Sta& s, const Bytes& eapol, const EapolKey& k) {
    StaKeyRequest r;
    r.from = s.info.mac;
    r.info = k.info;
    r.descriptor = k.descriptor;
    const Bytes& d = k.data;
    bool named = false;
    // Walks id-length-data elements. The bounds are tested in order: the two header bytes must be
    // there before the length is read, and the whole element must fit before it is looked into. A
    // truncated element ends the search.
    for (size_t i = 0; i + 2 <= d.size() && i + 2 + d[i + 1] <= d.size(); i += 2 + d[i + 1]) {
        // Ten data bytes are needed: three of OUI, one of type and six of address, which is why
        // the address starts at i + 6.
        if (d[i] == 221 && d[i + 1] >= 10 && d[i + 2] == 0x02 && d[i + 3] == 0x5A && d[i + 4] == 0x71 &&
            d[i + 5] == 3) {
            r.peer = MacAt(&d[i + 6]);
            named = true;
            break;
        }
    }
    if (!named) {
        Log("eapol request" + std::string(" ") + MacText(s.info.mac));
        return;
    }
    // The request is recorded with this verdict even if the MIC is wrong; only the key hand-out
    // below depends on it.
    r.micValid = s.ptkValid && EapolKeyMicValid(eapol, s.ptk.kck);
    r.at = kxsim::KernelRunning() ? kxsim::Now() : 0;
    r.eapol = eapol;
    staKeyRequests_.push_back(r);
    Log(std::string("stakey request ") + (r.micValid ? "mic ok " : "mic bad ") + MacText(s.info.mac) + " for " +
        MacText(r.peer));
    Sta* peer = Find(r.peer);
    if (!r.micValid || peer == nullptr || !peer->info.associated || !peer->ptkValid || peer == &s) return;
    // One new STAKey to both ends, each under its own KEK and KCK, naming the other end.
    const Bytes key = RandomBytes(s.info.pairwise == kCipherTkip ? 32 : 16);
    SendStaKey(*peer, s.info.mac, key);
    SendStaKey(s, r.peer, key);
}

void AccessPoint::OnMichaelFailureReport(Sta& s, const Bytes& eapol, const EapolKey& k) {
    const std::string who = MacText(s.info.mac);
    // The MIC is checked before anything is counted, so a report that fails it cannot help to set
    // off the countermeasures.
    if (!s.ptkValid || !EapolKeyMicValid(eapol, s.ptk.kck)) {
        Log("michael failure report refused: MIC " + who);
        return;
    }
    const bool pairwise = (k.info & kKeyInfoPairwise) != 0;
    Log(std::string("michael failure report (") + (pairwise ? "pairwise" : "group") + " key) " + who);
    const uint64_t now = kxsim::KernelRunning() ? kxsim::Now() : 0;
    // Zero means no report so far. Reports at 10 s and 50 s are 40 s apart and trigger the
    // countermeasures; one at 115 s, 65 s after the last, does not. The time is stored in either
    // case, so the window runs from the latest report, whichever station sent it.
    const bool second = lastMichaelReport_ != 0 && now - lastMichaelReport_ < kxsim::Sec(60);
    lastMichaelReport_ = now;
    if (!second) return;
    Log("countermeasures: a second Michael failure within 60 s, every station deauthenticated (reason 14)");
    std::vector<Mac> stations;
    for (const auto& [mac, st] : stations_)
        if (st.info.associated) stations.push_back(mac);
    for (const Mac& mac : stations) Deauthenticate(mac, kReasonMichaelFailure);
}

// A STAKey message (IEEE 802.11-2007 8.5.2.4): Ack, MIC, Secure and encrypted key data, key type 0; the key
// data is the STAKey KDE (OUI 00-0F-AC, type 2: two reserved bytes, the other end's address, the key).
void AccessPoint::SendStaKey(Sta& s, const Mac& other, const Bytes& key) {
    const uint16_t version = DescriptorVersion(s);
    EapolKey k;
    k.protocolVersion = config_.eapolVersion != 0 ? config_.eapolVersion : (s.wpa1 ? 1 : 2);
    k.descriptor = s.wpa1 ? kDescriptorWpa : kDescriptorRsn;
    k.info = static_cast<uint16_t>(version | kKeyInfoAck | kKeyInfoMic | kKeyInfoSecure | kKeyInfoEncryptedData);
    k.keyLength = static_cast<uint16_t>(key.size());
    k.replayCounter = ++s.replay;
    // With a 16-byte key the KDE is 8 + 6 + 16 = 30 bytes, and its length byte, which leaves out
    // the type and itself, is 28. The address starts at offset 8 and the key at 14.
    Bytes kde(8 + 6 + key.size(), 0);
    kde[0] = 0xDD;
    kde[1] = static_cast<uint8_t>(kde.size() - 2);
    kde[2] = 0x00;
    kde[3] = 0x0F;
    kde[4] = 0xAC;
    kde[5] = 0x02;
    std::copy(other.begin(), other.end(), kde.begin() + 8);
    std::copy(key.begin(), key.end(), kde.begin() + 14);
    // Descriptor version 1 encrypts key data with RC4, which needs a fresh IV mixed with the KEK;
    // the AES key wrap of version 2 needs none.
    if (version == 1) k.iv = RandomBytes(16);
    k.data = EncryptKeyData(version, s.ptk.kek, k.iv, kde);
    Bytes frame = BuildEapolKey(k);
    // Signing comes last because the MIC covers the finished frame, encrypted key data included.
    // No timer is armed here, so this message is not repeated.
    SignEapolKey(frame, s.ptk.kck);
    SendEapol(s, frame);
    staKeysSent_.push_back({s.info.mac, other});
    Log("stakey to " + MacText(s.info.mac) + " for " + MacText(other));
}

std::optional<Bytes> AccessPoint::KckOf(const Mac& sta) const {
    auto it = stations_.find(sta);
    if (it == stations_.end() || !it->second.ptkValid) return std::nullopt;
    return it->second.ptk.kck;
}

void AccessPoint::OnAction(const Bytes& b, Sta& s) {
    if (b.size() < 2) return;
    const uint8_t category = b[0], action = b[1];
    if (category == kCatDls) {
        // OnDls relies on the two bytes checked above and tests its own lengths.
        OnDls(b, s);
    } else if (category == kCatBlockAck && action == 0 && b.size() >= 9 && !config_.answerAddba) {
        Log("addba unanswered " + MacText(s.info.mac));
    } else if (category == kCatBlockAck && action == 0 && b.size() >= 9) {  // ADDBA request
        // Bit 0 allows A-MSDUs, bit 1 is the policy, bits 2 to 5 the TID and bits 6 to 15 the
        // buffer size. 0x1016 is TID 5, (0x1016 >> 2) & 0x0F, with a size of 0x1016 >> 6 = 64.
        const uint16_t params = Le16(&b[3]);
        const uint8_t tid = (params >> 2) & 0x0F;
        uint16_t size = params >> 6;
        // Zero leaves the size to the recipient, and 64 is the most this side grants; a smaller
        // wish is kept. The timeout is returned as asked.
        if (size == 0 || size > 64) size = 64;
        Bytes r = {kCatBlockAck, 1, b[2]};
        PutLe16(r, kStatusSuccess);
        PutLe16(r, static_cast<uint16_t>((params & 0x0003) | (tid << 2) | (size << 6)));
        PutLe16(r, Le16(&b[5]));
        SendMgmt(&s, kAction, s.info.mac, r);
        auto& t = s.info.blockAckTids;
        if (std::find(t.begin(), t.end(), tid) == t.end()) t.push_back(tid);
        Log("addba tid " + std::to_string(tid) + " size " + std::to_string(size) + " " + MacText(s.info.mac));
    } else if (category == kCatBlockAck && action == 1 && b.size() >= 9) {  // ADDBA response
        AddBaResponse r;
        r.from = s.info.mac;
        r.token = b[2];
        r.status = Le16(&b[3]);
        r.params = Le16(&b[5]);
        r.timeout = Le16(&b[7]);
        addbaResponses_.push_back(r);
        Log("addba response status " + std::to_string(r.status) + " " + MacText(s.info.mac));
    } else if (category == kCatBlockAck && action == 2 && b.size() >= 4) {  // DELBA
        // The TID is the top four bits and the initiator flag is bit 11: 0x5800 means TID 5 torn
        // down by the initiator.
        const uint8_t tid = static_cast<uint8_t>(Le16(&b[2]) >> 12);
        auto& t = s.info.blockAckTids;
        t.erase(std::remove(t.begin(), t.end(), tid), t.end());
        Log("delba tid " + std::to_string(tid) + " " + MacText(s.info.mac));
    } else if (category == kCatSaQuery && action == 0 && b.size() >= 4) {
        Bytes r = {kCatSaQuery, 1, b[2], b[3]};
        SendMgmt(&s, kAction, s.info.mac, r);
        Log("sa query answered " + MacText(s.info.mac));
    } else if (category == kCatSaQuery && action == 1 && b.size() >= 4) {
        // Only the answer to the query now running keeps the link; a late answer to an earlier
        // one, or one with a different identifier, changes nothing.
        if (s.saTimer != 0 && Le16(&b[2]) == s.saQueryId) {
            Cancel(s.saTimer);
            Log("sa query response " + MacText(s.info.mac));
        }
    }
}

void AccessPoint::RequestBlockAck(const Mac& sta, uint8_t tid, uint16_t bufferSize, uint16_t timeout, uint16_t ssn,
                                  uint8_t token) {
    Sta* s = Find(sta);
    if (s == nullptr) return;
    Bytes r = {kCatBlockAck, 0, token};
    // 0x0002 asks for the immediate policy without A-MSDUs. The masks keep an oversized TID or
    // buffer size from spilling into its neighbour's bits.
    PutLe16(r, static_cast<uint16_t>(0x0002 | ((tid & 0x0F) << 2) | ((bufferSize & 0x3FF) << 6)));
    PutLe16(r, timeout);
    // The low four bits are the fragment number, always 0 here, so a starting sequence number of
    // 100 is sent as 0x0640.
    PutLe16(r, static_cast<uint16_t>((ssn & 0x0FFF) << 4));
    SendMgmt(s, kAction, sta, r);
    Log("addba request tid " + std::to_string(tid) + " " + MacText(sta));
}

void AccessPoint::SendDelBa(const Mac& sta, uint8_t tid, bool initiator, uint16_t reason) {
    Sta* s = Find(sta);
    if (s == nullptr) return;
    Bytes r = {kCatBlockAck, 2};
    PutLe16(r, static_cast<uint16_t>(((initiator ? 1 : 0) << 11) | ((tid & 0x0F) << 12)));
    PutLe16(r, reason);
    SendMgmt(s, kAction, sta, r);
    auto& t = s->info.blockAckTids;
    // blockAckTids lists the sessions the station asked for. Ending one as the initiator concerns
    // traffic in the other direction, so the list is left alone.
    if (!initiator) t.erase(std::remove(t.begin(), t.end(), tid), t.end());
    Log("delba sent tid " + std::to_string(tid) + " " + MacText(sta));
}

// Asks a station with a protected link whether it is still alive. A response with the same
// identifier stops the timer in OnAction and the link lives on; silence until the timeout removes
// the station, which can then authenticate and associate from the start.
void AccessPoint::StartSaQuery(const Mac& sta) {
    Sta* s = Find(sta);
    if (s == nullptr || !Protected(*s)) {
        Log("sa query not started: no protected link " + MacText(sta));
        return;
    }
    const Bytes id = RandomBytes(2);
    s->saQueryId = Le16(id.data());
    SendMgmt(s, kAction, sta, {kCatSaQuery, 0, id[0], id[1]});
    Cancel(s->saTimer);
    s->saTimer = After(Tu(config_.saQueryTimeoutTu), [this, sta] {
        if (Sta* st = Find(sta)) st->saTimer = 0;
        RemoveStation(sta, "sa query timed out");
    });
}

// ---- data, power save ----

void AccessPoint::SendMsdu(Sta* s, const Msdu& m, bool moreData) {
    const bool qos = s != nullptr && s->qos;
    Bytes h = Header(qos ? kQosData : kData, static_cast<uint8_t>(kFromDs | (moreData ? kMoreData : 0)), m.da,
                     config_.bssid, m.sa);
    if (qos) {
        // The QoS control field belongs to the MAC header and must be added before sealing, which
        // takes the complete header.
        h.push_back(m.priority & 0x0F);
        h.push_back(0);
    }
    TemporalKey* k = s != nullptr ? &s->pairwiseKey : &gtk_;
    if (k->Set()) {
        Send(SealFrame(*k, true, h, m.payload), kDataRate);
    } else {
        Put(h, m.payload);
        Send(h, kDataRate);
    }
}

// Goes straight to SendMsdu, past the authorization check and the power save queue in SendFromDs;
// otherwise a handshake could never open the port. During a rekey the old pairwise key is still
// set and seals these frames.
void AccessPoint::SendEapol(Sta& s, const Bytes& eapol) {
    Msdu m;
    m.da = s.info.mac;
    m.sa = config_.bssid;
    m.priority = 7;
    m.payload = Snap(kEtherTypeEapol);
    Put(m.payload, eapol);
    SendMsdu(&s, m, false);
}

void AccessPoint::SendFromDs(const Msdu& m) {
    if (IsGroupAddress(m.da)) {
        bool dozing = false;
        // A single dozing station is enough to hold group frames back for all, as they are sent
        // once for everybody. They wait for the next DTIM beacon.
        for (const auto& [mac, s] : stations_) dozing = dozing || (s.info.associated && s.info.powerSave);
        if (dozing) {
            groupQueue_.push_back(m);
        } else {
            SendMsdu(nullptr, m, false);
        }
        return;
    }
    Sta* s = Find(m.da);
    // Association is not enough: data waits for an open port. What arrives before that is dropped
    // and logged, not queued.
    if (s == nullptr || !s->info.associated || !s->info.authorized) {
        Log("ds frame dropped: no authorized station " + MacText(m.da));
        return;
    }
    if (s->info.powerSave) {
        s->psQueue.push_back(m);
    } else {
        SendMsdu(s, m, false);
    }
}

// More Data tells a station in power save that more frames wait for its next PS-Poll; a station that has
// just become active gets the rest at once, without it.
void AccessPoint::DeliverBuffered(Sta& s, bool all) {
    while (!s.psQueue.empty()) {
        Msdu m = s.psQueue.front();
        s.psQueue.pop_front();
        // The frame has already been taken off the queue, so emptiness here is about what remains.
        // Three queued frames fetched by three PS-Polls carry More Data set, set and clear.
        SendMsdu(&s, m, s.info.powerSave && !s.psQueue.empty());
        if (!all) break;
    }
}

void AccessPoint::SendGroupBuffered() {
    while (!groupQueue_.empty()) {
        Msdu m = groupQueue_.front();
        groupQueue_.pop_front();
        SendMsdu(nullptr, m, !groupQueue_.empty());
    }
}

void AccessPoint::OnPsPoll(const Bytes& f) {
    // In a PS-Poll these two bytes hold the AID with its two top bits set, not a duration: 0xC001
    // gives 1.
    const uint16_t aid = Le16(&f[2]) & 0x3FFF;
    if (MacAt(&f[4]) != config_.bssid) return;
    Sta* s = Find(MacAt(&f[10]));
    if (s == nullptr || !s->info.associated || s->info.aid != aid) {
        Log("ps-poll ignored: aid " + std::to_string(aid));
        return;
    }
    if (s->psQueue.empty()) {
        // With nothing queued the poll is answered by an empty frame without More Data, so the
        // station can go back to sleep instead of waiting.
        Bytes n = Header(kNullData, kFromDs, s->info.mac, config_.bssid, config_.bssid);
        Send(n, kDataRate);
        return;
    }
    DeliverBuffered(*s, false);
}

void AccessPoint::OnData(const Bytes& f, Sta* s) {
    const Mac ta = MacAt(&f[10]);
    if (s == nullptr || !s->info.associated) {
        Log("class 3 frame from unassociated station " + MacText(ta));
        Bytes reason;
        PutLe16(reason, kReasonClass3FromUnassociated);
        SendMgmt(nullptr, kDeauth, ta, reason);
        return;
    }
    const bool wasDozing = s->info.powerSave;
    s->info.powerSave = (f[1] & kPowerMgmt) != 0;
    // Waking is handled before the frame itself is looked at, because stations commonly announce
    // it with a null frame, which ends just below.
    if (wasDozing && !s->info.powerSave) DeliverBuffered(*s, true);
    const uint8_t kind = KindOf(f.data());
    if (kind == kNullData || kind == kQosNull) return;
    const size_t hl = MacHeaderLength(f.data(), f.size());
    if (hl == 0 || f.size() < hl) return;
    Bytes body;
    if (f[1] & kProtectedFrame) {
        const OpenResult r = OpenFrame(s->pairwiseKey, false, f, &body);
        if (r != OpenResult::Ok) {
            // Indexed by the numeric value of OpenResult, so the order of these texts must follow
            // that enum.
            static const char* why[] = {"ok", "no key", "undecryptable", "michael failure", "replay"};
            Log(std::string("data refused: ") + why[static_cast<int>(r)] + " " + MacText(ta));
            return;
        }
    } else {
        body.assign(f.begin() + static_cast<long>(hl), f.end());
    }
    // EAPOL is picked out before the port check, since the port only opens through it. The 8 bytes
    // compared and then skipped are the LLC/SNAP header with the EtherType.
    const Bytes snapEapol = Snap(kEtherTypeEapol);
    if (body.size() >= 8 && std::equal(snapEapol.begin(), snapEapol.end(), body.begin())) {
        OnEapol(*s, Bytes(body.begin() + 8, body.end()));
        return;
    }
    // Two cases: the port is not open yet, or the link has a key and the frame came without
    // protection.
    if (!s->info.authorized || (s->pairwiseKey.Set() && !(f[1] & kProtectedFrame))) {
        Log("data refused: port closed " + MacText(ta));
        return;
    }
    Msdu m;
    DataAddresses(f.data(), &m.da, &m.sa);
    m.priority = DataPriority(f.data(), f.size());
    m.payload = body;
    // A group frame goes both ways, to the wired side and back onto the air. A frame for an
    // associated station is passed on without touching the distribution system, and anything else
    // leaves through it.
    if (IsGroupAddress(m.da)) {
        IntoDistributionSystem(m);
        SendFromDs(m);
    } else if (Sta* to = Find(m.da); to != nullptr && to->info.associated) {
        SendFromDs(m);
    } else {
        IntoDistributionSystem(m);
    }
}

void AccessPoint::IntoDistributionSystem(const Msdu& m) {
    // The last kDsSinkWindow to kDsSinkWindow * 2 - 1 MSDUs are kept: the older half goes at once.
    if (sink_.size() == 2 * kDsSinkWindow) sink_.erase(sink_.begin(), sink_.begin() + kDsSinkWindow);
    sink_.push_back(m);
    // Counts every MSDU ever delivered, while sink_ holds only the recent ones.
    ++sinkCount_;
    if (dsObserver_) dsObserver_(m);
    if (!config_.dsEcho || IsGroupAddress(m.da)) return;
    // Answers as if the addressed host had returned the same payload, by swapping the addresses.
    // SendFromDs does not lead back here, so an echo is not echoed again.
    Msdu echo = m;
    echo.da = m.sa;
    echo.sa = m.da;
    SendFromDs(echo);
}

// ---- the authenticator ----

void AccessPoint::ArmHandshakeTimer(Sta& s, void (AccessPoint::*resend)(Sta&)) {
    Cancel(s.timer);
    const Mac mac = s.info.mac;
    s.timer = After(kxsim::Ms(config_.handshakeTimeoutMs), [this, mac, resend] {
        Sta* st = Find(mac);
        if (st == nullptr) return;
        st->timer = 0;
        if (++st->tries >= config_.handshakeTries) {
            // Read before Deauthenticate, which removes the entry that holds the state.
            const bool group = st->hs == Sta::Hs::Group;
            Log(std::string(group ? "group key handshake timed out " : "4-way handshake timed out ") + MacText(mac));
            Deauthenticate(mac, group ? kReasonGroupKeyTimeout : kReason4WayTimeout);
            return;
        }
        (this->*resend)(*st);
    });
}

void AccessPoint::StartHandshake(Sta& s) {
    s.hs = Sta::Hs::Msg1;
    s.tries = 0;
    // Drawn here and not in SendMsg1, so that repeated copies of message 1 and message 3 all carry
    // the same nonce and the derived keys stay the same.
    s.anonce = RandomBytes(32);
    SendMsg1(s);
}

void AccessPoint::SendMsg1(Sta& s) {
    EapolKey k;
    k.protocolVersion = config_.eapolVersion != 0 ? config_.eapolVersion : (s.wpa1 ? 1 : 2);
    k.descriptor = s.wpa1 ? kDescriptorWpa : kDescriptorRsn;
    // No MIC bit: the keys that would sign it do not exist until the station's nonce arrives in
    // message 2.
    k.info = static_cast<uint16_t>(DescriptorVersion(s) | kKeyInfoPairwise | kKeyInfoAck);
    k.keyLength = s.info.pairwise == kCipherTkip ? 32 : 16;
    // Raised for each copy sent, and OnEapol accepts only an answer with the latest value. A late
    // reply to an earlier copy is thus refused.
    k.replayCounter = ++s.replay;
    k.nonce = s.anonce;
    SendEapol(s, BuildEapolKey(k));
    ArmHandshakeTimer(s, &AccessPoint::SendMsg1);
}

// The two protocols differ here. A WPA station gets only the security element, unencrypted, and
// receives the group key in a separate handshake after message 4. An RSN station gets element,
// group key and, with 802.11w, the integrity key in one encrypted block.
void AccessPoint::SendMsg3(Sta& s) {
    const uint16_t version = DescriptorVersion(s);
    EapolKey k;
    k.protocolVersion = config_.eapolVersion != 0 ? config_.eapolVersion : (s.wpa1 ? 1 : 2);
    k.descriptor = s.wpa1 ? kDescriptorWpa : kDescriptorRsn;
    k.info = static_cast<uint16_t>(version | kKeyInfoPairwise | kKeyInfoInstall | kKeyInfoAck | kKeyInfoMic);
    k.keyLength = s.info.pairwise == kCipherTkip ? 32 : 16;
    k.replayCounter = ++s.replay;
    k.nonce = s.anonce;
    const SecurityConfig& sec = config_.security;
    if (s.wpa1) {
        SecurityElement wpa;
        wpa.wpa = true;
        wpa.group = sec.GroupCipher();
        if (sec.ccmp) wpa.pairwise.push_back(kCipherCcmp);
        if (sec.tkip) wpa.pairwise.push_back(kCipherTkip);
        wpa.akm = {kAkmPsk};
        k.data = BuildSecurityElement(wpa);
    } else {
        k.info |= kKeyInfoSecure | kKeyInfoEncryptedData;
        // Tells the station how far the group key's packet number has run, so that it starts its
        // replay check there and not at zero.
        k.rsc = Rsc(gtk_.txPn);
        SecurityElement rsn;
        rsn.group = sec.GroupCipher();
        if (sec.ccmp) rsn.pairwise.push_back(kCipherCcmp);
        if (sec.tkip) rsn.pairwise.push_back(kCipherTkip);
        rsn.akm = {kAkmPsk};
        if (sec.mfpCapable) rsn.capabilities |= kRsnCapMfpc;
        if (sec.mfpRequired) rsn.capabilities |= kRsnCapMfpr;
        rsn.groupMgmt = sec.mfpCapable;
        Bytes plain = BuildSecurityElement(rsn);
        Put(plain, GtkKde(gtk_.keyId, true, gtk_.key));
        if (s.info.mfp) Put(plain, IgtkKde(igtkId_, 0, igtk_));
        if (version == 1) k.iv = RandomBytes(16);
        k.data = EncryptKeyData(version, s.ptk.kek, k.iv, plain);
    }
    Bytes frame = BuildEapolKey(k);
    SignEapolKey(frame, s.ptk.kck);
    SendEapol(s, frame);
    ArmHandshakeTimer(s, &AccessPoint::SendMsg3);
}

void AccessPoint::SendGroupMsg1(Sta& s) {
    const uint16_t version = DescriptorVersion(s);
    EapolKey k;
    k.protocolVersion = config_.eapolVersion != 0 ? config_.eapolVersion : (s.wpa1 ? 1 : 2);
    k.descriptor = s.wpa1 ? kDescriptorWpa : kDescriptorRsn;
    k.info = static_cast<uint16_t>(version | kKeyInfoAck | kKeyInfoMic | kKeyInfoSecure);
    k.replayCounter = ++s.replay;
    k.rsc = Rsc(gtk_.txPn);
    if (version == 1) k.iv = RandomBytes(16);
    if (s.wpa1) {
        // WPA has no key data wrapper for the group key, so its index travels in bits 4 and 5 of
        // the key information: index 2 sets 0x20. The key data is then the bare key, with its
        // length in keyLength.
        k.info |= static_cast<uint16_t>((gtk_.keyId & 3) << 4);
        k.keyLength = static_cast<uint16_t>(gtk_.key.size());
        k.nonce = RandomBytes(32);
        k.data = EncryptKeyData(version, s.ptk.kek, k.iv, gtk_.key);
    } else {
        k.info |= kKeyInfoEncryptedData;
        Bytes plain = GtkKde(gtk_.keyId, true, gtk_.key);
        // Under 802.11w the integrity group key goes with the group key (IEEE 802.11-2020 12.7.7.2).
        if (s.info.mfp) Put(plain, IgtkKde(igtkId_, 0, igtk_));
        k.data = EncryptKeyData(version, s.ptk.kek, k.iv, plain);
    }
    Bytes frame = BuildEapolKey(k);
    SignEapolKey(frame, s.ptk.kck);
    SendEapol(s, frame);
    ArmHandshakeTimer(s, &AccessPoint::SendGroupMsg1);
}

void AccessPoint::RekeyGroup() {
    if (!config_.security.Psk()) return;
    // Alternating between indices 1 and 2 lets a station hold the old and new key side by side.
    // The packet number may restart at 0 because the key is new as well.
    gtk_.keyId = gtk_.keyId == 1 ? 2 : 1;
    gtk_.key = DeriveGtk(gmk_, config_.bssid, RandomBytes(32), gtk_.cipher == kCipherTkip);
    gtk_.txPn = 0;
    if (!igtk_.empty()) {
        // The integrity key alternates between indices 4 and 5 in the same way, apart from the
        // group key's own.
        igtkId_ = igtkId_ == 4 ? 5 : 4;
        igtk_ = RandomBytes(16);
    }
    for (auto& [mac, s] : stations_) {
        // A station still in its first handshake is skipped; messages sent to it after this point
        // read the new key from gtk_ anyway.
        if (!s.info.authorized || !s.ptkValid) continue;
        s.hs = Sta::Hs::Group;
        s.tries = 0;
        SendGroupMsg1(s);
    }
    Log("group rekey, key id " + std::to_string(gtk_.keyId) +
        (igtk_.empty() ? std::string() : ", integrity key id " + std::to_string(igtkId_)));
}

bool AccessPoint::PbcRegistrar() const {
    return config_.wpsRegistrar && config_.wpsRegistrar->passwordId == wsc::kPasswordIdPushButton;
}

void AccessPoint::NotePbcEnrollee(const Mac& mac, const std::vector<wsc::Attr>& attrs) {
    if (wsc::AttrU16(attrs, wsc::kAttrDevicePasswordId) != wsc::kPasswordIdPushButton) return;
    const wsc::Attr* uuid = wsc::FindAttr(attrs, wsc::kAttrUuidE);
    const Bytes id = uuid != nullptr ? uuid->value : Bytes();
    const uint64_t now = kxsim::Now();
    for (PbcEnrollee& p : pbcSeen_) {
        // An enrollee is known by its UUID, so one that changes its address is still counted once.
        // Without a UUID the address has to do, and is compared only with entries that lack a UUID
        // too.
        if (id.empty() ? (p.uuid.empty() && p.mac == mac) : p.uuid == id) {
            p.mac = mac;
            p.at = now;
            return;
        }
    }
    pbcSeen_.push_back({mac, id, now});
    Log("wps push-button enrollee " + MacText(mac));
}

size_t AccessPoint::PbcEnrollees() const {
    constexpr uint64_t kMonitorTime = 120ULL * 10000000ULL;  // 120 s in the kernel's 100-ns units
    const uint64_t now = kxsim::Now();
    // Old entries stay in the list and simply stop counting after 1,200,000,000 clock units. A
    // renewed probe refreshes the time in NotePbcEnrollee and makes the entry count again.
    return static_cast<size_t>(std::count_if(pbcSeen_.begin(), pbcSeen_.end(),
                                             [now](const PbcEnrollee& p) { return now - p.at <= kMonitorTime; }));
}

// An M1 (whole, in one EAP-WSC packet) to a push-button registrar: its enrollee joins the monitor; two
// enrollees within the monitor time are a session overlap, which refuses this M1 and every later one with
// M2D (configuration error 12) and ends the registrar's push-button session (no selected registrar beaconed).
void AccessPoint::OnM1(Sta& s, const wsc::EapPacket& eap) {
    // Only a complete M1 is of interest; a packet with the More flag is one fragment of a longer
    // message. The caller has made sure that s.wps exists.
    if (!PbcRegistrar() || eap.opCode != wsc::kOpMsg || (eap.flags & wsc::kFlagMore) != 0) return;
    auto attrs = wsc::ParseAttrs(eap.data);
    if (!attrs || wsc::AttrU8(*attrs, wsc::kAttrMsgType) != wsc::kMsgM1) return;
    NotePbcEnrollee(s.info.mac, *attrs);
    if (!pbcOverlap_ && PbcEnrollees() > 1) {
        pbcOverlap_ = true;
        config_.wpsSelectedRegistrar = false;
        beaconPartsChannel_ = 0;  // the beacon's fixed parts are built again, without the selected registrar
        Log("wps push-button session overlap: M1 refused with M2D, push button off");
    }
    if (pbcOverlap_) s.wps->RefuseM1WithM2D(wsc::kConfigErrorMultiplePbc);
}

void AccessPoint::OnWpsEapol(Sta& s, const wsc::EapolPacket& p) {
    const std::string who = " " + MacText(s.info.mac);
    if (p.type == wsc::kEapolTypeStart) {
        // When the access point opens the exchange itself, a late EAPOL-Start would throw away a
        // running registration. In all other cases a Start begins a new one.
        if (config_.wpsIdentityFirst && s.wps && s.wps->outcome() == wsc::Outcome::Running) {
            Log("wps: EAPOL-Start not answered, the registration runs" + who);
            return;
        }
        StartWpsRegistration(s);
        return;
    }
    if (!s.wps) {
        Log("eap refused: no registration" + who);
        return;
    }
    if (wpsObserver_) wpsObserver_(s.info.mac, false, p.body);
    // Must come before Receive: if this M1 completes an overlap, the registrar has to know of the
    // refusal before it answers.
    if (auto eap = wsc::ParseEap(p.body)) OnM1(s, *eap);
    // Remembered so that the end of the registration is logged once, on the change, and not again
    // for packets that follow it.
    const wsc::Outcome before = s.wps->outcome();
    std::optional<Bytes> out = s.wps->Receive(p.body);
    if (before == wsc::Outcome::Running && s.wps->outcome() != before)
        Log(std::string(s.wps->outcome() == wsc::Outcome::Success ? "wps success" : "wps failed: ") + s.wps->failure() +
            who);
    // An enrollee that got its credential leaves the push-button monitor: a later one is no overlap.
    if (before == wsc::Outcome::Running && s.wps->outcome() == wsc::Outcome::Success)
        pbcSeen_.erase(std::remove_if(pbcSeen_.begin(), pbcSeen_.end(),
                                      [&s](const PbcEnrollee& p) { return p.mac == s.info.mac; }),
                       pbcSeen_.end());
    // The reply is sent whatever the outcome, so a closing message still reaches the station.
    if (out) SendWpsEap(s, *out);
}

void AccessPoint::StartWpsRegistration(Sta& s) {
    Cancel(s.timer);
    s.hs = Sta::Hs::None;
    // Each registration gets a new registrar made from the configuration; the previous session and
    // its outcome are gone.
    s.wps = std::make_shared<wsc::Registrar>(*config_.wpsRegistrar);
    Log("wps registration started " + MacText(s.info.mac));
    if (std::optional<Bytes> out = s.wps->Start()) SendWpsEap(s, *out);
}

void AccessPoint::SendWpsEap(Sta& s, const Bytes& eap) {
    // The flag tells the observer the direction: true for packets sent by the access point, false
    // for those received.
    if (wpsObserver_) wpsObserver_(s.info.mac, true, eap);
    SendEapol(s, wsc::BuildEapol(config_.eapolVersion != 0 ? config_.eapolVersion : 2, wsc::kEapolTypeEap, eap));
}

const wsc::Registrar* AccessPoint::WpsSession(const Mac& sta) const {
    auto it = stations_.find(sta);
    return it == stations_.end() ? nullptr : it->second.wps.get();
}

// Does nothing unless a handshake has been completed before. The port stays open and the old key
// stays set, so data keeps flowing while the new handshake runs.
void AccessPoint::RekeyPairwise(const Mac& sta) {
    Sta* s = Find(sta);
    if (!config_.security.Psk() || s == nullptr || !s->info.authorized || !s->ptkValid) return;
    // A new 4-way handshake under the current pairwise key, which protects its frames until message 4.
    Log("pairwise rekey " + MacText(sta));
    StartHandshake(*s);
}

// Sorts a station's key frames. Requests are taken out first, then the replay counter must match
// the last message sent, and finally handshake state and pairwise bit decide which message it is.
// State moves on only after the MIC has been verified.
void AccessPoint::OnEapol(Sta& s, const Bytes& eapol) {
    if (config_.wpsRegistrar) {
        auto p = wsc::ParseEapol(eapol);
        if (p && (p->type == wsc::kEapolTypeStart || p->type == wsc::kEapolTypeEap)) {
            OnWpsEapol(s, *p);
            return;
        }
    }
    auto k = ParseEapolKey(eapol.data(), eapol.size());
    const std::string who = " " + MacText(s.info.mac);
    if (!k) {
        Log("eapol refused: not an EAPOL-Key frame" + who);
        return;
    }
    // Messages from a station always carry a MIC, and Ack is set only by the authenticator, so a
    // frame failing either test is not an answer from a station.
    if (!(k->info & kKeyInfoMic) || (k->info & kKeyInfoAck)) {
        Log("eapol refused: no MIC or an Ack bit" + who);
        return;
    }
    // Must be tested before the plain request, as both have the Request bit. Neither answers a
    // message sent from here, so they bypass the replay counter comparison, and their handlers
    // check the MIC themselves.
    if ((k->info & kKeyInfoRequest) && (k->info & kKeyInfoError)) {
        OnMichaelFailureReport(s, eapol, *k);
        return;
    }
    if (k->info & kKeyInfoRequest) {
        OnStaKeyRequest(s, eapol, *k);
        return;
    }
    if (k->replayCounter != s.replay) {
        Log("eapol refused: replay counter" + who);
        return;
    }
    const bool pairwise = (k->info & kKeyInfoPairwise) != 0;
    if (s.hs == Sta::Hs::Msg1 && pairwise) {
        // Derived into a local variable: until the MIC proves that the station has the same keys,
        // the ones in use by a running session must not be overwritten.
        const Ptk ptk = DerivePtk(Pmk(), config_.bssid, s.info.mac, s.anonce, k->nonce, s.info.pairwise == kCipherTkip);
        if (!EapolKeyMicValid(eapol, ptk.kck)) {
            Log("message 2 refused: MIC" + who);
            return;
        }
        // Only the start is compared, so further key data after the element is accepted. The check
        // makes sure that the element now covered by the MIC is the one the association was based
        // on.
        if (k->data.size() < s.staIe.size() || !std::equal(s.staIe.begin(), s.staIe.end(), k->data.begin())) {
            Log("message 2 refused: security element differs from the association request" + who);
            Deauthenticate(s.info.mac, kReasonIeDiffers);
            return;
        }
        s.ptk = ptk;
        s.ptkValid = true;
        s.hs = Sta::Hs::Msg3;
        s.tries = 0;
        Log("message 2" + who);
        SendMsg3(s);
    } else if (s.hs == Sta::Hs::Msg3 && pairwise) {
        if (!EapolKeyMicValid(eapol, s.ptk.kck)) {
            Log("message 4 refused: MIC" + who);
            return;
        }
        Cancel(s.timer);
        // The key is installed only now, so message 3 still went out under the previous key, or in
        // the clear in a first handshake. Starting from an empty TemporalKey also drops the old
        // key's packet counters.
        s.pairwiseKey = TemporalKey{};
        s.pairwiseKey.cipher = s.info.pairwise;
        s.pairwiseKey.key = s.ptk.tk;
        Log("message 4" + who);
        // An RSN station got its group key in message 3 and is finished. A WPA station still lacks
        // it, so its port opens only after the group handshake.
        if (s.wpa1) {
            s.hs = Sta::Hs::Group;
            s.tries = 0;
            SendGroupMsg1(s);
        } else {
            s.hs = Sta::Hs::Done;
            s.info.authorized = true;
            Log("4-way handshake done" + who);
        }
    } else if (s.hs == Sta::Hs::Group && !pairwise) {
        if (!EapolKeyMicValid(eapol, s.ptk.kck)) {
            Log("group message 2 refused: MIC" + who);
            return;
        }
        Cancel(s.timer);
        s.hs = Sta::Hs::Done;
        s.info.authorized = true;
        Log("group key handshake done" + who);
    } else {
        Log("eapol refused: unexpected message" + who);
    }
}

// ---- dispatch ----

void AccessPoint::OnFrame(const kxsim::AirFrame& air) {
    const Bytes& f = air.bytes;
    // A PS-Poll ends after the second address at 16 bytes and so has to be handled before the full
    // header length is demanded.
    if (f.size() < 16) return;
    const uint8_t kind = KindOf(f.data());
    if (kind == kPsPoll) {
        OnPsPoll(f);
        return;
    }
    if (f.size() < kHdr) return;
    if (IsData(f.data())) {
        // Only frames from a station towards this access point are data for it; frames between
        // access points or from one to its stations are left alone.
        if ((f[1] & (kToDs | kFromDs)) != kToDs || MacAt(&f[4]) != config_.bssid) return;
        OnData(f, Find(MacAt(&f[10])));
        return;
    }
    if (!IsMgmt(f.data())) return;
    // Probe requests are handled before the address check below because they are usually
    // broadcast; OnProbeRequest checks the address itself.
    if (kind == kProbeRequest) {
        OnProbeRequest(f);
        return;
    }
    if (MacAt(&f[4]) != config_.bssid) return;
    Sta* s = Find(MacAt(&f[10]));
    if (s != nullptr && s->info.associated) {
        const bool wasDozing = s->info.powerSave;
        // Management frames carry the power management bit too, so a change of state is noted here
        // just as OnData does for data frames.
        s->info.powerSave = (f[1] & kPowerMgmt) != 0;
        if (wasDozing && !s->info.powerSave) DeliverBuffered(*s, true);
    }
    switch (kind) {
        case kAuth:
            OnAuth(f);
            break;
        case kAssocRequest:
        case kReassocRequest:
            OnAssoc(f, kind == kReassocRequest);
            break;
        case kDeauth:
        case kDisassoc:
            OnDeauthOrDisassoc(f);
            break;
        case kAction: {
            Bytes body;
            const bool robust = f.size() > kHdr && RobustAction(f[kHdr]);
            // A frame with the protected bit is treated as robust whatever its category, and the
            // action is read only from the body that MgmtBody has let through.
            if (s != nullptr && s->info.associated && MgmtBody(f, s, robust || (f[1] & kProtectedFrame), &body))
                OnAction(body, *s);
            break;
        }
        default:
            break;
    }
}

// ---- power and channel ----

void AccessPoint::SetChannel(unsigned channel) { RadioPeer::SetChannel(channel); }

// Sends nothing itself: SendBeacon announces the switch, counts it down and performs it. A count
// of 0 is raised to 1, so at least one beacon carries the announcement.
void AccessPoint::AnnounceChannelSwitch(unsigned newChannel, uint8_t count) {
    csaChannel_ = newChannel;
    csaCount_ = count == 0 ? 1 : count;
}

void AccessPoint::SwitchOff() {
    RadioPeer::SwitchOff();
    // The stations are kept for now; SwitchOn is where they are forgotten.
    Cancel(beaconTimer_);
    beaconJitter_ = 0;  // the beacons start anew when the radio is back
}

void AccessPoint::SwitchOn() {
    RadioPeer::SwitchOn();
    std::vector<Mac> all;
    for (const auto& [m, s] : stations_) all.push_back(m);
    // A restarted access point has lost its sessions, so the entries go without a deauthentication
    // frame. Each station must authenticate again.
    for (const auto& m : all) RemoveStation(m, "forgotten at restart");
    // Checked so that switching on twice does not start a second chain of beacons.
    if (beaconTimer_ == 0) ScheduleBeacon();
}

}  // namespace kxpeer
