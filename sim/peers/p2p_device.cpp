// The simulated P2P device: listen and search states of device discovery.
#include "sim/peers/p2p_device.h"

#include <algorithm>

#include "platform/kernel/sim_kernel.h"

namespace kxpeer {

namespace {

// Plays a P2P device that searches, listens and answers. A search steps through its channels on
// searchTimer_ and ends in Listen; Find repeats this on findTimer_ with random listen times.
// OnFrame is the entry for received frames: probes are answered in Listen, beacons and probe
// responses update seen_, and action frames are recorded, then passed to AnswerAction, AnswerGas
// or AnswerVendor. Those answers come from config_, apart from the negotiation list and the
// pending GAS response, which later frames refer back to.
constexpr size_t kHdr = 24;
constexpr uint8_t kOfdm6 = 12;  // 6 Mb/s in 500 kb/s units

// The OFDM rates, 6, 12 and 24 Mb/s basic: a P2P device offers no 802.11b rate.
const Bytes& OfdmRates() {
    // The top bit marks a basic rate: 0x8C is 0x80 + 12, so 6 Mb/s and basic, while 0x12 is 18, so
    // 9 Mb/s and optional.
    static const Bytes r = {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};
    return r;
}

// True when a rate list holds an OFDM rate (6 Mb/s or more, other than 11 and 22 Mb/s of 802.11b).
bool OffersOfdm(const std::vector<uint8_t>& rates) {
    return std::any_of(rates.begin(), rates.end(), [](uint8_t r) {
        // The basic bit is masked off before comparing: 0x8C becomes 12 and counts, 0x96 becomes
        // 22 (11 Mb/s) and does not.
        const uint8_t v = r & 0x7F;
        return v >= 12 && v != 22;
    });
}

}  // namespace

P2pDevice::P2pDevice(kxsim::Medium& air, const P2pDeviceConfig& config)
    : RadioPeer(air, "p2p:" + config.name, config.address, config.listenChannel), config_(config) {}

// Both timers call back into this object, so neither may outlive it.
P2pDevice::~P2pDevice() {
    Cancel(searchTimer_);
    Cancel(findTimer_);
}

WscDevice P2pDevice::Wsc() const {
    WscDevice w;
    w.configMethods = config_.configMethods;
    w.primaryType = config_.primaryType;
    w.deviceName = config_.deviceName;
    // The UUID is ten zero bytes followed by the device address, so it stays the same in every
    // frame and differs between devices with different addresses.
    Bytes uuid(16, 0);
    std::copy(config_.address.begin(), config_.address.end(), uuid.begin() + 10);
    w.uuid = uuid;
    return w;
}

P2pDeviceInfo P2pDevice::DeviceInfo() const {
    P2pDeviceInfo d;
    d.address = config_.address;
    d.configMethods = config_.configMethods;
    d.primaryType = config_.primaryType;
    d.name = config_.deviceName;
    return d;
}

// Leaves finding_ and findTimer_ alone, because SearchStep also comes here between the rounds of a
// running find. Callers that want the find to end call StopFind first.
void P2pDevice::EnterListen() {
    Cancel(searchTimer_);
    state_ = P2pDeviceState::Listen;
    if (Channel() != config_.listenChannel) SetChannel(config_.listenChannel);
    Log("listen " + std::to_string(config_.listenChannel));
}

// Ends only the repetition. A sweep in progress still has searchTimer_ pending, which the callers
// cancel through EnterListen, StartSearch or directly.
void P2pDevice::StopFind() {
    finding_ = false;
    Cancel(findTimer_);
}

void P2pDevice::Listen() {
    StopFind();
    EnterListen();
}

// In Idle OnFrame drops every frame. What was seen or recorded before stays readable.
void P2pDevice::Stop() {
    StopFind();
    Cancel(searchTimer_);
    state_ = P2pDeviceState::Idle;
    Log("idle");
}

// Makes a single sweep: with finding_ cleared, SearchStep stays in Listen afterwards.
void P2pDevice::Search(const std::vector<unsigned>& channels, std::optional<Mac> target) {
    StopFind();
    StartSearch(channels, target);
}

// Alternates sweeps of channels 1, 6 and 11 with listening. A count of 0 goes on until Listen,
// Stop, Search or another Find ends it.
void P2pDevice::Find(unsigned rounds) {
    StopFind();
    // Set after StopFind, which clears it.
    finding_ = true;
    roundsLeft_ = rounds;
    StartSearch({1, 6, 11}, std::nullopt);
}

// Serves both Search and the rounds of Find, so it must not touch finding_ or roundsLeft_.
void P2pDevice::StartSearch(const std::vector<unsigned>& channels, std::optional<Mac> target) {
    Cancel(searchTimer_);
    state_ = P2pDeviceState::Search;
    searchChannels_ = channels;
    searchTarget_ = target;
    Log("search");
    SearchStep(0);
}

// Handles one channel per call; the timer carries the next index. An index past the end finishes
// the sweep, so an empty channel list goes straight to listening.
void P2pDevice::SearchStep(size_t index) {
    if (index < searchChannels_.size()) {
        // Tuned before the frame is built, since ProbeRequestFrame writes the current channel into
        // the DS parameter.
        if (Channel() != searchChannels_[index]) SetChannel(searchChannels_[index]);
        Send(ProbeRequestFrame(searchTarget_), kOfdm6);
        searchTimer_ = After(Tu(config_.searchDwellTu), [this, index] {
            searchTimer_ = 0;
            SearchStep(index + 1);
        });
        return;
    }
    EnterListen();
    if (!finding_) return;
    // Counts finished sweeps. With Find(2) the first leaves 1 and goes on, the second leaves 0 and
    // ends the find in Listen. A starting 0 skips the decrement and never ends here.
    if (roundsLeft_ != 0 && --roundsLeft_ == 0) {
        finding_ = false;
        return;
    }
    // Listens for 100, 200 or 300 TU. The random length keeps two searching devices from staying
    // in step, where neither would be listening while the other probes.
    const uint64_t listenTu = 100 * (1 + kxsim::Random() % 3);
    Log("listen for " + std::to_string(listenTu) + " TU");
    findTimer_ = After(Tu(listenTu), [this] {
        findTimer_ = 0;
        StartSearch({1, 6, 11}, std::nullopt);
    });
}

Bytes P2pDevice::ProbeRequestFrame(std::optional<Mac> target) const {
    Bytes f = Header(kProbeRequest, 0, kBroadcastMac, Address(), kBroadcastMac);
    PutElement(f, kEidSsid, FromString(kP2pWildcardSsid));
    PutElement(f, kEidRates, OfdmRates());
    PutElement(f, kEidDsParameter, {static_cast<uint8_t>(Channel())});
    Put(f, WscProbeRequestIes(Wsc()));
    P2pAttributes a;
    a.Add(kP2pCapability, P2pCapabilityBody(config_.deviceCapability, config_.groupCapability));
    // The Device ID narrows the probe to one device; others drop it in OnProbeRequest.
    if (target) a.Add(kP2pDeviceId, Bytes(target->begin(), target->end()));
    // Names the channel where this device can be found later, which may differ from the one being
    // probed and given in the DS parameter.
    a.Add(kP2pListenChannel, ChannelAttributeBody(config_.country, OperatingClassOf(config_.listenChannel),
                                                  static_cast<uint8_t>(config_.listenChannel)));
    Put(f, BuildP2pIes(a));
    return f;
}

Bytes P2pDevice::ProbeResponseFrame(const Mac& to) const {
    Bytes f = Header(kProbeResponse, 0, to, Address(), Address());
    // Eight timestamp octets, low one first, 0 when no kernel runs. With the interval and
    // capabilities they make the 12 fixed bytes OnPeerFrame skips.
    const uint64_t tsf = kxsim::KernelRunning() ? kxsim::Now() / 10 : 0;
    for (int i = 0; i < 8; ++i) f.push_back(static_cast<uint8_t>(tsf >> (8 * i)));
    PutLe16(f, 100);
    PutLe16(f, kCapShortSlot);  // neither ESS nor IBSS: a device, not a network
    PutElement(f, kEidSsid, FromString(kP2pWildcardSsid));
    PutElement(f, kEidRates, OfdmRates());
    PutElement(f, kEidDsParameter, {static_cast<uint8_t>(Channel())});
    Put(f, WscProbeResponseIes(Wsc(), false));
    P2pAttributes a;
    a.Add(kP2pCapability, P2pCapabilityBody(config_.deviceCapability, config_.groupCapability));
    // A period of 0 means the device does not announce extended listening.
    if (config_.extListenPeriodMs != 0)
        a.Add(kP2pExtListenTiming, ExtListenTimingBody(config_.extListenPeriodMs, config_.extListenIntervalMs));
    a.Add(kP2pDeviceInfo, DeviceInfoBody(DeviceInfo()));
    Put(f, BuildP2pIes(a));
    return f;
}

// Each test can only end in silence; the response is sent once all have passed. Needs a full
// header, which OnFrame has checked.
void P2pDevice::OnProbeRequest(const Bytes& f) {
    const Mac da = MacAt(&f[4]);
    const Mac bssid = MacAt(&f[16]);
    if ((da != kBroadcastMac && da != Address()) || (bssid != kBroadcastMac && bssid != Address())) return;
    const auto e = ParseElements(f.data() + kHdr, f.size() - kHdr);
    if (!e) {
        Log("probe refused: malformed elements");
        return;
    }
    const Bytes* ssid = e->Find(kEidSsid);
    // Only the exact P2P wildcard SSID is answered; an empty SSID, as ordinary scans send, is not.
    if (ssid == nullptr || *ssid != FromString(kP2pWildcardSsid)) return;
    const auto p2p = ParseP2pIes(*e);
    if (!p2p) {
        Log("probe refused: no P2P element");
        return;
    }
    if (!OffersOfdm(RatesOf(*e))) {
        Log("probe refused: 802.11b rates only");
        return;
    }
    // A probe without a Device ID is meant for everyone. One of the wrong length is treated like
    // another device's.
    if (const Bytes* id = p2p->Find(kP2pDeviceId); id && (id->size() != 6 || MacAt(id->data()) != Address())) {
        Log("probe refused: for another device");
        return;
    }
    // The WSC attributes are optional here: if they are absent or do not parse, the probe is still
    // answered. Only a requested device type that differs from primaryType refuses it.
    if (const auto wsc = JoinVendorIes(*e, kOuiWps)) {
        if (const auto attrs = ParseWscAttributes(*wsc)) {
            for (const auto& [type, value] : *attrs)
                if (type == kWscRequestedDeviceType && value != config_.primaryType) {
                    Log("probe refused: another device type");
                    return;
                }
        }
    }
    Send(ProbeResponseFrame(MacAt(&f[10])), kOfdm6);
    Log("probe answered " + MacText(MacAt(&f[10])));
}

void P2pDevice::OnPeerFrame(const Bytes& f, unsigned channel) {
    const bool beacon = KindOf(f.data()) == kBeacon;
    // Twelve fixed bytes (timestamp, interval, capabilities) precede the elements.
    if (f.size() < kHdr + 12) return;
    const auto e = ParseElements(f.data() + kHdr + 12, f.size() - kHdr - 12);
    if (!e) return;
    const auto p2p = ParseP2pIes(*e);
    if (!p2p) return;
    P2pPeerSeen s;
    s.sender = MacAt(&f[10]);
    s.channel = channel;
    s.beacon = beacon;
    if (const Bytes* ssid = e->Find(kEidSsid)) s.ssid.assign(ssid->begin(), ssid->end());
    // Both capability octets are taken together or not at all; with another length they keep their
    // defaults.
    if (const Bytes* cap = p2p->Find(kP2pCapability); cap && cap->size() == 2) {
        s.deviceCapability = (*cap)[0];
        s.groupCapability = (*cap)[1];
    }
    if (const Bytes* di = p2p->Find(kP2pDeviceInfo)) s.device = ParseDeviceInfo(*di);
    if (const Bytes* gi = p2p->Find(kP2pGroupInfo))
        if (auto clients = ParseGroupInfo(*gi)) s.clients = *clients;
    if (const Bytes* noa = p2p->Find(kP2pNoticeOfAbsence)) s.noa = ParseNoa(*noa);
    // Counts vendor elements with OUI 50-6F-9A and type 9 in the raw list, one per element however
    // many attributes it holds.
    for (const auto& [id, body] : e->list)
        if (id == kEidVendor && body.size() >= 4 && body[0] == 0x50 && body[1] == 0x6F && body[2] == 0x9A &&
            body[3] == 0x09)
            ++s.p2pIes;
    // seen_ keeps one entry per sender, so a later frame updates the entry instead of adding
    // another.
    auto it = std::find_if(seen_.begin(), seen_.end(), [&](const P2pPeerSeen& p) { return p.sender == s.sender; });
    s.probeResponse = !beacon;
    if (it == seen_.end()) {
        seen_.push_back(s);
        Log("found " + MacText(s.sender) + " on " + std::to_string(channel));
    } else if (beacon && it->probeResponse) {
        // A beacon after a probe response refreshes SSID, channel, capabilities and notice of
        // absence, but keeps the device, client list and element count of the response. The flag
        // stays true so that the next beacon is merged the same way.
        s.probeResponse = true;
        s.device = it->device;
        s.clients = it->clients;
        s.p2pIes = it->p2pIes;
        *it = s;
    } else {
        *it = s;
    }
}

// The pointer leads into seen_: a later frame from this sender changes what it shows, and a new
// sender may invalidate it.
const P2pPeerSeen* P2pDevice::SeenFrom(const Mac& sender) const {
    for (const auto& s : seen_)
        if (s.sender == sender) return &s;
    return nullptr;
}

void P2pDevice::SendPublicAction(const Mac& to, uint8_t subtype, uint8_t token, const Bytes& elements) {
    Send(P2pPublicActionFrame(to, Address(), to, subtype, token, elements), kOfdm6);
}

namespace {

// The first channel of `ours` that `theirs` also lists, `preferred` when both list it; 0 without one.
uint8_t CommonChannel(const P2pChannelList& ours, const P2pChannelList& theirs, uint8_t preferred) {
    // A channel counts only under the same operating class on both sides. If ours lists 1, 6, 11
    // and theirs 11, 6 in one class, preferred 11 gives 11, while preferred 1 gives 6, the first
    // shared in our order.
    uint8_t first = 0;
    for (const auto& o : ours.entries)
        for (uint8_t ch : o.channels)
            for (const auto& t : theirs.entries)
                if (t.opClass == o.opClass && std::find(t.channels.begin(), t.channels.end(), ch) != t.channels.end()) {
                    if (ch == preferred) return ch;
                    if (first == 0) first = ch;
                }
    return first;
}

}  // namespace

// Answers one public action according to its subtype, echoing the request's token so the peer can
// match it. A confirm only updates negotiations_, and other subtypes get no answer.
void P2pDevice::AnswerAction(const Mac& from, const P2pPublicAction& a) {
    if (a.subtype == kP2pGoNegRequest) {
        const Bytes* intent = a.p2p.Find(kP2pGoIntent);
        const Bytes* list = a.p2p.Find(kP2pChannelList);
        const auto theirs = list ? ParseChannelList(*list) : std::nullopt;
        GoNegotiation g;
        g.deviceCapability = config_.deviceCapability;
        g.intent = config_.goIntent;
        g.listenChannel = static_cast<uint8_t>(config_.listenChannel);
        g.intendedInterface = Address();
        // Derives an interface address distinct from the device address: the locally administered
        // bit is set and the top bit of the last octet flipped, so 02:..:01 becomes 02:..:81.
        g.intendedInterface[0] |= 0x02;
        g.intendedInterface[5] ^= 0x80;
        g.channels = config_.channels;
        g.device = DeviceInfo();
        g.country = config_.country;
        P2pNegotiationResult r;
        r.peer = from;
        if (intent == nullptr || intent->size() != 1 || !theirs) {
            r.status = 4;  // invalid parameters
        } else {
            // The intent octet holds the value in bits 1-7 and the tie breaker in bit 0. A request
            // of 0x0F means intent 7 with tie breaker 1, and the response must carry the opposite
            // bit, here 0.
            g.tieBreaker = ((*intent)[0] & 1) == 0;
            const auto requesterGo =
                RequesterIsGo(static_cast<uint8_t>((*intent)[0] >> 1), ((*intent)[0] & 1) != 0, config_.goIntent);
            r.operatingChannel = CommonChannel(config_.channels, *theirs, static_cast<uint8_t>(config_.listenChannel));
            // An empty result means the intents could not settle an owner, which is different from
            // the requester losing.
            if (!requesterGo) {
                r.status = 9;  // both want to own the group
            } else if (r.operatingChannel == 0) {
                r.status = 7;  // no common channel
            } else {
                r.deviceIsGo = !*requesterGo;
            }
        }
        g.status = r.status;
        // A refusal without a common channel still fills the field, using the listen channel.
        g.operatingChannel = r.operatingChannel != 0 ? r.operatingChannel : static_cast<uint8_t>(config_.listenChannel);
        // Only the group owner names the group, so the SSID is set just when this device won.
        if (r.status == 0 && r.deviceIsGo) g.groupSsid = "DIRECT-" + Hex({Address()[5]});
        SendPublicAction(from, kP2pGoNegResponse, a.token, GoNegotiationElements(kP2pGoNegResponse, g));
        Log("go negotiation answered " + MacText(from) + " status " + std::to_string(r.status));
        // Refused negotiations are kept as well, so that a confirm finds its counterpart.
        negotiations_.push_back(r);
    } else if (a.subtype == kP2pGoNegConfirm) {
        // Searches from the newest back, so a confirm belongs to the latest open negotiation with
        // that peer and older ones stay as they are. It counts as confirmed only if both the
        // confirm and our own response had status 0.
        for (auto it = negotiations_.rbegin(); it != negotiations_.rend(); ++it) {
            if (it->peer != from || it->confirmed) continue;
            const Bytes* status = a.p2p.Find(kP2pStatus);
            it->confirmed = status != nullptr && status->size() == 1 && (*status)[0] == 0 && it->status == 0;
            break;
        }
    } else if (a.subtype == kP2pProvDiscRequest) {
        ProvisionDiscovery pd;
        pd.configMethod = 0;  // refused unless the request asks for a method the device has
        if (a.wsc) {
            // Keeps the methods both sides have: a request of 0x0080 against configMethods 0x0188
            // gives 0x0080, against 0x0008 it gives 0, the refusal.
            if (const auto attrs = ParseWscAttributes(*a.wsc))
                for (const auto& [type, value] : *attrs)
                    if (type == 0x1008 && value.size() == 2)
                        pd.configMethod = Be16(value.data()) & config_.configMethods;
        }
        SendPublicAction(from, kP2pProvDiscResponse, a.token, ProvisionDiscoveryElements(kP2pProvDiscResponse, pd));
    } else if (a.subtype == kP2pInvitationRequest) {
        Invitation inv;
        inv.channels = config_.channels;
        inv.country = config_.country;
        inv.status = config_.invitationStatus;
        // For a plain invitation, a configured group BSSID makes this device the owner. The
        // persistent branch below replaces both this and the configured status.
        bool owner = config_.invitationGroupBssid.has_value();
        const Bytes* flags = a.p2p.Find(kP2pInvitationFlags);
        // Bit 0 of the flags asks to re-invoke a stored group, which is only looked at when one is
        // configured.
        if (config_.persistent && flags != nullptr && flags->size() == 1 && ((*flags)[0] & 1) != 0) {
            const auto& g = *config_.persistent;
            const Bytes* gid = a.p2p.Find(kP2pGroupId);
            const auto named = gid != nullptr ? ParseGroupId(*gid) : std::nullopt;
            const bool ours = named && named->first == g.owner && named->second == g.ssid;
            // Just the other party of the stored group may re-invoke it: the member if this device
            // owns the group, otherwise the owner.
            const Mac other = g.owner == Address() ? g.member : g.owner;
            // Status 8 reports an unknown group, given when owner, SSID or sender does not match
            // the stored one.
            inv.status = ours && from == other ? 0 : 8;
            owner = g.owner == Address() && inv.status == 0;
            if (inv.status == 0) reinvoked_.push_back(from);
            Log("re-invocation from " + MacText(from) + " status " + std::to_string(inv.status));
        }
        if (owner) {
            inv.groupOwner = true;
            // Without a configured group BSSID the device address stands for the group.
            inv.groupBssid = config_.invitationGroupBssid.value_or(Address());
            inv.operatingChannel = static_cast<uint8_t>(config_.listenChannel);
        }
        SendPublicAction(from, kP2pInvitationResponse, a.token, InvitationElements(kP2pInvitationResponse, inv));
    } else if (a.subtype == kP2pDevDiscRequest) {
        DeviceDiscoverability d;
        d.status = config_.devDiscStatus;
        SendPublicAction(from, kP2pDevDiscResponse, a.token, DeviceDiscoverabilityElements(kP2pDevDiscResponse, d));
    }
}

// Sends the re-invocation request and returns the caller's token, which the response will echo. It
// does not wait; a response arrives through OnFrame and lands in actions_. With no persistent
// group configured, the group fields stay at their defaults.
uint8_t P2pDevice::InvitePersistent(const Mac& to, uint8_t token) {
    Invitation inv;
    inv.flags = 1;
    inv.channels = config_.channels;
    inv.country = config_.country;
    inv.device = DeviceInfo();
    if (config_.persistent) {
        inv.groupOwnerDevice = config_.persistent->owner;
        inv.groupSsid = config_.persistent->ssid;
        // Only the owner can state the group's BSSID and channel; a member leaves them out.
        if (config_.persistent->owner == Address()) {
            inv.groupOwner = true;
            inv.groupBssid = config_.invitationGroupBssid.value_or(Address());
            inv.operatingChannel = static_cast<uint8_t>(config_.listenChannel);
        }
    }
    SendPublicAction(to, kP2pInvitationRequest, token, InvitationElements(kP2pInvitationRequest, inv));
    return token;
}

uint8_t P2pDevice::NextGasToken() {
    // Zero is never handed out: when the counter wraps to 0, the next token is 1.
    if (++gasToken_ == 0) gasToken_ = 1;
    return gasToken_;
}

// With no delay the answer runs at once, before OnFrame returns; otherwise it runs later from a
// timer.
void P2pDevice::Answer(std::function<void()> answer) {
    if (config_.answerDelayUs == 0) {
        answer();
        return;
    }
    // The kernel counts tenths of a microsecond, so a delay of 50 us is 500.
    After(config_.answerDelayUs * 10, std::move(answer));
}

void P2pDevice::SendGas(const Mac& to, const Mac& bssid, const Bytes& body) {
    Bytes f = Header(kAction, 0, to, Address(), bssid);
    Put(f, body);
    Send(f, kOfdm6);
}

void P2pDevice::SendVendorAction(const Mac& to, const Mac& bssid, uint8_t subtype, uint8_t token,
                                 const Bytes& elements) {
    Bytes f = Header(kAction, 0, to, Address(), bssid);
    Put(f, P2pVendorActionBody(subtype, token, elements));
    Send(f, kOfdm6);
}

// With gasFragments at 0 the first response carries the whole answer. Otherwise it carries only
// the comeback delay, and the peer fetches the stored answer piece by piece with comeback
// requests.
void P2pDevice::AnswerGas(const Mac& from, const GasFrame& g) {
    if (g.action == kGasInitialRequest) {
        const auto q = ParseServiceDiscoveryAnqp(g.query, false);
        if (!q) {
            SendGas(from, Address(), GasInitialResponseBody(g.token, 59, 0, {}));  // 59: query response too large
            return;
        }
        ServiceDiscovery answer;
        answer.serviceUpdate = q->serviceUpdate;
        // Each requested entry gets its own answer with protocol and transaction id repeated, so
        // the peer can pair them; the service data is the same for all.
        for (const ServiceTlv& t : q->tlvs) answer.tlvs.push_back({t.protocol, t.transaction, 0, config_.serviceData});
        const Bytes anqp = ServiceDiscoveryAnqp(answer);
        if (config_.gasFragments == 0) {
            SendGas(from, Address(), GasInitialResponseBody(g.token, 0, 0, anqp));
            return;
        }
        // There is one pending answer for the device, so a new initial request replaces it and
        // restarts at fragment 0, whoever sent it.
        gasPending_ = anqp;
        gasNextFragment_ = 0;
        SendGas(from, Address(), GasInitialResponseBody(g.token, 0, config_.gasComebackDelayTu, {}));
    } else if (g.action == kGasComebackRequest) {
        const unsigned n = config_.gasFragments == 0 ? 1 : config_.gasFragments;
        // Rounds up so that n pieces cover everything: 10 bytes in 4 fragments give 3, 3, 3 and 1.
        const size_t piece = (gasPending_.size() + n - 1) / n;
        // Clamped because rounding up can use up the data early: 5 bytes in 4 fragments give 2, 2,
        // 1 and an empty last piece, where 3 * 2 = 6 would lie past the end.
        const size_t from0 = std::min(gasPending_.size(), gasNextFragment_ * piece);
        const size_t to0 = std::min(gasPending_.size(), from0 + piece);
        const bool more = gasNextFragment_ + 1 < n;
        const Bytes part(gasPending_.begin() + static_cast<long>(from0), gasPending_.begin() + static_cast<long>(to0));
        SendGas(from, Address(),
                GasComebackResponseBody(g.token, 0, static_cast<uint8_t>(gasNextFragment_), more, 0, part));
        // Stays on the last fragment, so asking again repeats that one.
        if (more) ++gasNextFragment_;
    }
}

void P2pDevice::AnswerVendor(const Mac& from, const Mac& bssid, const P2pVendorAction& a) {
    // Presence requests are the only vendor action answered. The reply has status 0 and a notice
    // of absence in which just the index comes from the configuration.
    if (a.subtype != kP2pPresenceRequest) return;
    P2pAttributes attrs;
    attrs.Add(kP2pStatus, {0});
    NoticeOfAbsence noa;
    noa.index = config_.noaIndex;
    attrs.Add(kP2pNoticeOfAbsence, NoaBody(noa));
    SendVendorAction(from, bssid, kP2pPresenceResponse, a.token, BuildP2pIes(attrs));
}

void P2pDevice::OnFrame(const kxsim::AirFrame& air) {
    const Bytes& f = air.bytes;
    // The length check is what allows the handlers to read all three addresses without testing
    // again.
    if (f.size() < kHdr || !IsMgmt(f.data()) || state_ == P2pDeviceState::Idle) return;
    const uint8_t kind = KindOf(f.data());
    if (kind == kProbeRequest) {
        // While searching, probes from others are ignored, so two devices find each other only
        // when one of them listens.
        if (state_ == P2pDeviceState::Listen) OnProbeRequest(f);
        return;
    }
    if (kind == kProbeResponse || kind == kBeacon) {
        // Beacons are broadcast and taken from anyone; a probe response counts only when addressed
        // to this device.
        if (kind == kBeacon || MacAt(&f[4]) == Address()) OnPeerFrame(f, air.channel);
        return;
    }
    if (kind == kAction && (MacAt(&f[4]) == Address() || MacAt(&f[4]) == kBroadcastMac)) {
        // The parsers are tried in turn and the first that accepts the body decides; a frame none
        // accepts is dropped. Recording comes before answering, so it also happens with the
        // answers switched off.
        if (auto a = ParseP2pPublicAction(f.data() + kHdr, f.size() - kHdr)) {
            actions_.push_back(*a);
            Log("public action " + std::to_string(a->subtype) + " from " + MacText(MacAt(&f[10])));
            // Sender and action are captured by value, because a delayed answer runs after the
            // received frame is gone.
            if (config_.answerActions) Answer([this, from = MacAt(&f[10]), a = *a] { AnswerAction(from, a); });
        } else if (auto g = ParseGas(f.data() + kHdr, f.size() - kHdr)) {
            gas_.push_back({MacAt(&f[10]), Bytes(f.begin() + kHdr, f.end())});
            Log("gas action " + std::to_string(g->action) + " from " + MacText(MacAt(&f[10])));
            if (config_.answerServiceDiscovery) Answer([this, from = MacAt(&f[10]), g = *g] { AnswerGas(from, g); });
        } else if (auto v = ParseP2pVendorAction(f.data() + kHdr, f.size() - kHdr)) {
            vendor_.push_back({MacAt(&f[10]), Bytes(f.begin() + kHdr, f.end())});
            Log("p2p vendor action " + std::to_string(v->subtype) + " from " + MacText(MacAt(&f[10])));
            if (config_.answerPresence)
                Answer([this, from = MacAt(&f[10]), bssid = MacAt(&f[16]), v = *v] { AnswerVendor(from, bssid, v); });
        }
    }
}

}  // namespace kxpeer
