#include "host/ndis5_os.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_set>

#include "host/os_supplicant.h"
#include "platform/kernel/ke.h"
#include "platform/ndis/dot11_keys.h"
#include "platform/ndis/ndis51.h"
#include "sim/peers/peer_bytes.h"

namespace kxhost {

namespace {

constexpr NDIS_STATUS kStatusMediaConnect = static_cast<NDIS_STATUS>(0x4001000B);
constexpr NDIS_STATUS kStatusMediaDisconnect = static_cast<NDIS_STATUS>(0x4001000C);
constexpr NDIS_STATUS kStatusMediaSpecific = static_cast<NDIS_STATUS>(0x40010012);
// An NDIS_802_11_STATUS_INDICATION of type Ndis802_11StatusType_Authentication (0), then an
// NDIS_802_11_AUTHENTICATION_REQUEST: Length (ULONG), Bssid (6 bytes, 2 of padding), Flags (ULONG).
constexpr size_t kAuthRequestRecord = 20;
constexpr uint32_t kAuthRequestPairwiseError = 0x06;
constexpr uint32_t kAuthRequestGroupError = 0x0E;
constexpr NDIS_STATUS kStatusBufferTooShort = static_cast<NDIS_STATUS>(0xC0010016);
constexpr NDIS_STATUS kStatusInvalidLength = static_cast<NDIS_STATUS>(0xC0010014);
constexpr uint32_t kFirstListBuffer = 512;
constexpr int kListTries = 4;
constexpr size_t kWaitingFrames = 4;  // EAPOL frames kept for a media connect to come

uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
Bytes LeU32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

}  // namespace

bool ParseBssidList(const Bytes& list, uint32_t length, std::vector<N51Bss>* out, std::string* error) {
    out->clear();
    if (length > list.size() || length < 4) {
        *error = "the list is shorter than its item count";
        return false;
    }
    const uint32_t count = U32(list.data());
    uint32_t at = 4;
    for (uint32_t i = 0; i < count; ++i) {
        if (length - at < kBssidExFixedLength) {
            *error = "item " + std::to_string(i) + " does not fit in the list";
            return false;
        }
        const uint8_t* p = list.data() + at;
        N51Bss b;
        b.length = U32(p);
        if (b.length < kBssidExFixedLength || b.length > length - at) {
            *error = "item " + std::to_string(i) + " has Length " + std::to_string(b.length);
            return false;
        }
        std::copy(p + 4, p + 10, b.mac.begin());
        const uint32_t ssidLength = U32(p + 12);
        if (ssidLength > 32) {
            *error = "item " + std::to_string(i) + " has an SSID of " + std::to_string(ssidLength) + " bytes";
            return false;
        }
        b.ssid.assign(reinterpret_cast<const char*>(p + 16), ssidLength);
        b.privacy = U32(p + 48);
        b.rssi = static_cast<int32_t>(U32(p + 52));
        b.networkTypeInUse = U32(p + 56);
        b.configLength = U32(p + 60);
        b.beaconPeriod = U32(p + 64);
        b.atimWindow = U32(p + 68);
        b.dsConfig = U32(p + 72);
        b.infrastructureMode = U32(p + 92);
        std::copy(p + 96, p + 112, b.supportedRates.begin());
        const uint32_t ieLength = U32(p + 112);
        if (ieLength > b.length - kBssidExFixedLength) {
            *error = "item " + std::to_string(i) + " has IEs past its Length";
            return false;
        }
        b.ies.assign(p + kBssidExFixedLength, p + kBssidExFixedLength + ieLength);
        b.padding.assign(p + kBssidExFixedLength + ieLength, p + b.length);
        out->push_back(std::move(b));
        at += out->back().length;
    }
    return true;
}

struct Ndis51Os::OutPacket {
    size_t index = 0;
    Bytes frame;
    std::vector<MDL> buffers;
    NDIS_PACKET packet{};
};

Ndis51Os::Ndis51Os(Host& host) : host_(host) {
    haltObserver_ = host_.AddHaltObserver([this] {
        accountAtHalt_ = CurrentSendAccount();
        accountAtHalt_.taken = true;
    });
}

Ndis51Os::~Ndis51Os() {
    host_.RemoveHaltObserver(haltObserver_);
    EndSession();
    // Packets the miniport still holds (a run that ends with frames in flight goes away before the halt
    // completes them) are kept until the process ends instead of being freed under the driver.
    if (!sent_.empty()) {
        static std::mutex keptMu;
        static std::list<std::unique_ptr<OutPacket>> kept;
        std::lock_guard<std::mutex> lk(keptMu);
        kept.splice(kept.end(), sent_);
    }
}

kxsim::Ndis51AdapterCounts Ndis51Os::Record() const { return kxsim::Ndis51HostAdapterCounts(host_.AdapterHandle()); }

N51Result Ndis51Os::Request(bool query, NDIS_OID oid, Bytes buffer) {
    N51Result r;
    const auto& chars = kxsim::Ndis51HostDriver().chars;
    const auto handler = query ? chars.QueryInformationHandler : chars.SetInformationHandler;
    if (host_.AdapterContext() == nullptr || handler == nullptr) return r;
    // The buffer and counts outlive a request that stays pending.
    auto live = std::make_shared<std::pair<Bytes, std::array<ULONG, 2>>>();
    live->first = std::move(buffer);
    live->second = {0, 0};
    auto completions = [&] { return query ? Record().queryCompletes : Record().setCompletes; };
    const uint32_t before = completions();
    NDIS_STATUS s = handler(host_.AdapterContext(), oid, live->first.empty() ? nullptr : live->first.data(),
                            static_cast<ULONG>(live->first.size()), &live->second[0], &live->second[1]);
    if (s == NDIS_STATUS_PENDING) {
        r.pending = true;
        r.completed = host_.RunUntil([&] { return completions() != before; }, requestWait_);
        s = r.completed ? Record().lastCompleteStatus : NDIS_STATUS_PENDING;
    }
    r.status = s;
    r.bytesDone = live->second[0];
    r.bytesNeeded = live->second[1];
    r.buffer = live->first;
    return r;
}

N51Result Ndis51Os::Query(NDIS_OID oid, uint32_t bufferLength) { return Request(true, oid, Bytes(bufferLength, 0)); }

N51Result Ndis51Os::Set(NDIS_OID oid, const Bytes& data) { return Request(false, oid, data); }

Ndis51Os::ScanOutcome Ndis51Os::Scan(uint64_t scanTime100ns) {
    ScanOutcome o;
    StartScan(&o);
    host_.Run(scanTime100ns);
    ReadList(&o);
    return o;
}

void Ndis51Os::ReadList(ScanOutcome* out) {
    ScanOutcome& o = *out;
    uint32_t size = kFirstListBuffer;
    for (int i = 0; i < kListTries; ++i) {
        o.list = Query(kOid80211BssidList, size);
        const bool tooShort = o.list.status == kStatusBufferTooShort || o.list.status == kStatusInvalidLength;
        if (!tooShort || o.list.bytesNeeded <= size) break;
        size = o.list.bytesNeeded;
    }
    if (o.list.status == NDIS_STATUS_SUCCESS && !ParseBssidList(o.list.buffer, o.list.bytesDone, &o.networks, &o.error))
        o.networks.clear();
}

Ndis51Os::ConnectRequest Ndis51Os::OpenRequest(const std::string& ssid) {
    ConnectRequest r;
    r.ssid = ssid;
    return r;
}

Ndis51Os::ConnectRequest Ndis51Os::AdhocRequest(const std::string& ssid, uint64_t scanTime100ns) {
    // The service chooses from the list it scanned for: the miniport joins what its scan table holds.
    ConnectRequest r = OpenRequest(ssid);
    r.infrastructureMode = kNdis80211Ibss;
    r.scanTime100ns = scanTime100ns;
    return r;
}

Ndis51Os::ConnectRequest Ndis51Os::WepRequest(const std::string& ssid, const Bytes& key, bool sharedKey) {
    // NDIS_802_11_WEP: Length, KeyIndex (bit 31: the transmit key), KeyLength, the key.
    Bytes wep = LeU32(static_cast<uint32_t>(12 + key.size()));
    const Bytes index = LeU32(0x80000000u), length = LeU32(static_cast<uint32_t>(key.size()));
    wep.insert(wep.end(), index.begin(), index.end());
    wep.insert(wep.end(), length.begin(), length.end());
    wep.insert(wep.end(), key.begin(), key.end());
    ConnectRequest r = OpenRequest(ssid);
    r.authMode = sharedKey ? kNdis80211AuthModeShared : kNdis80211AuthModeOpen;
    r.encryption = kNdis80211Encryption1Enabled;
    r.beforeSsid = {{kOid80211AddWep, wep}};
    return r;
}

Ndis51Os::ConnectRequest Ndis51Os::PskRequest(const std::string& ssid, const std::string& passphrase, bool wpa1) {
    ConnectRequest r = OpenRequest(ssid);
    r.authMode = wpa1 ? kNdis80211AuthModeWpaPsk : kNdis80211AuthModeWpa2Psk;
    r.encryption = wpa1 ? kNdis80211Encryption2Enabled : kNdis80211Encryption3Enabled;
    r.psk = true;
    r.passphrase = passphrase;
    r.wpa1 = wpa1;
    return r;
}

Ndis51Os::ConnectOutcome Ndis51Os::Connect(const std::string& ssid, uint32_t authMode, uint32_t encryption,
                                           uint64_t maxWait100ns) {
    ConnectRequest r = OpenRequest(ssid);
    r.authMode = authMode;
    r.encryption = encryption;
    return RunConnect(r, maxWait100ns).connect;
}

Ndis51Os::ConnectOutcome Ndis51Os::ConnectAdhoc(const std::string& ssid, uint64_t scanTime100ns,
                                                uint64_t maxWait100ns) {
    return RunConnect(AdhocRequest(ssid, scanTime100ns), maxWait100ns).connect;
}

Ndis51Os::ConnectOutcome Ndis51Os::ConnectWep(const std::string& ssid, const Bytes& key, bool sharedKey,
                                              uint64_t maxWait100ns) {
    return RunConnect(WepRequest(ssid, key, sharedKey), maxWait100ns).connect;
}

namespace {

constexpr uint16_t kEtherTypeEapol = 0x888E;
constexpr uint32_t kKeyTransmit = 0x80000000;
constexpr uint32_t kKeyPairwise = 0x40000000;
constexpr uint32_t kKeySetRsc = 0x20000000;
constexpr size_t kKeyMaterialOffset = 32;  // NDIS_802_11_KEY: Length, KeyIndex, KeyLength, BSSID, KeyRSC
constexpr size_t kCounterLength = 6;       // a key block begins with the key's packet number

constexpr size_t kEthernetHead = 14;

uint32_t Le32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
constexpr uint8_t kRsnElementId = 48;

// The first element of an ID in a run of elements (ID and length included); empty when none reads whole.
Bytes FindElement(const uint8_t* p, size_t n, uint8_t id) {
    for (size_t at = 0; at + 2 <= n && at + 2 + p[at + 1] <= n; at += 2 + p[at + 1])
        if (p[at] == id) return Bytes(p + at, p + at + 2 + p[at + 1]);
    return {};
}

// The first WPA element (vendor-specific, OUI 00-50-F2 type 1) of a run of elements; empty when none.
Bytes FindWpaElement(const uint8_t* p, size_t n) {
    for (size_t at = 0; at + 2 <= n && at + 2 + p[at + 1] <= n; at += 2 + p[at + 1])
        if (p[at] == 221 && p[at + 1] >= 4 && p[at + 2] == 0x00 && p[at + 3] == 0x50 && p[at + 4] == 0xF2 &&
            p[at + 5] == 1)
            return Bytes(p + at, p + at + 2 + p[at + 1]);
    return {};
}

// An NDIS_802_11_KEY record. A TKIP key (32 bytes) goes in the supplicant's order of NDIS 5.1: the
// temporal key, the station's transmit MIC key, its receive MIC key (IEEE 802.11 lays the two MIC keys out
// the other way round, the authenticator's transmit key first).
Bytes KeyRecord(uint32_t keyIndex, const std::array<uint8_t, 6>& bssid, const Bytes& rsc, const Bytes& ieeeKey) {
    Bytes key = ieeeKey;
    if (key.size() == 32) std::swap_ranges(key.begin() + 16, key.begin() + 24, key.begin() + 24);
    Bytes r = LeU32(static_cast<uint32_t>(kKeyMaterialOffset + key.size()));
    const Bytes index = LeU32(keyIndex), length = LeU32(static_cast<uint32_t>(key.size()));
    r.insert(r.end(), index.begin(), index.end());
    r.insert(r.end(), length.begin(), length.end());
    r.insert(r.end(), bssid.begin(), bssid.end());
    r.resize(24, 0);  // the KeyRSC is 8-byte aligned
    Bytes counter = rsc;
    counter.resize(8, 0);
    r.insert(r.end(), counter.begin(), counter.end());
    r.insert(r.end(), key.begin(), key.end());
    return r;
}

// The NDIS_802_11_KEY record of a native key request the supplicant made: a pairwise key (the transmit key
// of index 0 for the access point) or a group key with its receive counter. Empty when the request is of
// another kind or does not decode.
Bytes LegacyKeyRecord(NDIS_OID oid, const Bytes& payload, const std::array<uint8_t, 6>& bssid) {
    if (oid == OID_DOT11_CIPHER_KEY_MAPPING_KEY) {
        const auto keys = OsSupplicant::DecodeKeyMappingKeys(payload);
        if (!keys || keys->size() != 1) return {};
        const auto key = OsSupplicant::KeyFromBlock(keys->front().algorithm, keys->front().key);
        if (!key) return {};
        return KeyRecord(kKeyTransmit | kKeyPairwise, bssid, {}, *key);
    }
    if (oid == OID_DOT11_CIPHER_DEFAULT_KEY) {
        const auto group = OsSupplicant::DecodeDefaultKey(payload);
        if (!group) return {};
        const auto key = OsSupplicant::KeyFromBlock(group->algorithm, group->key);
        if (!key || group->key.size() < kCounterLength) return {};
        const Bytes rsc(group->key.begin(), group->key.begin() + kCounterLength);
        return KeyRecord(kKeySetRsc | group->index, bssid, rsc, *key);
    }
    return {};
}

// What a native key request of the supplicant sets, in words: "pairwise key", "group key 2", "integrity group
// key 5".
std::string KeyName(NDIS_OID oid, const Bytes& payload) {
    if (oid == OID_DOT11_CIPHER_KEY_MAPPING_KEY) return "pairwise key";
    const auto k = OsSupplicant::DecodeDefaultKey(payload);
    if (!k) return "default key";
    return std::string(k->algorithm == DOT11_CIPHER_ALGO_BIP ? "integrity group key " : "group key ") +
           std::to_string(k->index);
}

bool IsEapol(const Bytes& frame) {
    return frame.size() > kEthernetHead && ((frame[12] << 8) | frame[13]) == kEtherTypeEapol;
}

}  // namespace

struct Ndis51Os::PskSession {
    PskSession(const OsSupplicantConfig& c, OsSupplicant::SetOid set)
        : config(c), setOid(std::move(set)), supplicant(std::make_unique<OsSupplicant>(c, setOid)) {}
    OsSupplicantConfig config;  // the network the OS joined, the access point of the present association
    OsSupplicant::SetOid setOid;
    std::unique_ptr<OsSupplicant> supplicant;  // a new one for every association
    uint64_t next = 0;                         // the next received frame to look at (its number)
    bool afterConnect = false;
    bool linked = true;   // an association is on (no media disconnect since the last media connect)
    size_t answered = 0;  // answers after the connect's own
    size_t groupKeys = 0;
    size_t rekeys = 0;
    std::vector<N51Result> keys;
    std::vector<SessionEvent> events;  // after the connect
    size_t reported = 0;               // events handed to the session report
    // What the observers saw, in the indicating context: the frames indicated so far and each media
    // status with the number of frames indicated before it, so that the service takes both in their order.
    std::mutex seenLock;
    uint64_t framesSeen = 0;
    std::vector<std::pair<NDIS_STATUS, uint64_t>> media;
    size_t mediaNext = 0;
    uint64_t statusesRead = 0;  // the status indications looked at for authentication requests
    uint64_t lastMichael = 0;   // the virtual time of the last Michael failure (0: none)
    // EAPOL frames of an access point other than the present association's (or of none): the first message
    // of a new access point may come before the media connect that names it.
    std::deque<Bytes> waiting;
    uint64_t observer = 0;
    uint64_t statusObserver = 0;
    uint64_t service = 0;
};

std::string Ndis51Os::ReadAssociation(OsSupplicantConfig* c) {
    // Who we are and whom we joined, and the security elements of both ends.
    const N51Result own = Query(kOid8023CurrentAddress, 6);
    const N51Result bssid = Query(kOid80211Bssid, 6);
    const N51Result info = Query(kOid80211AssociationInformation, 1024);
    if (own.status != NDIS_STATUS_SUCCESS || bssid.status != NDIS_STATUS_SUCCESS ||
        info.status != NDIS_STATUS_SUCCESS || info.bytesDone < 40 || own.buffer.size() < 6 || bssid.buffer.size() < 6)
        return "the address, BSSID or association information could not be read";
    std::copy_n(own.buffer.begin(), 6, c->self.begin());
    std::copy_n(bssid.buffer.begin(), 6, c->bssid.begin());
    const bool wpa1 = c->wpa1;
    auto securityElement = [&](const uint8_t* at, size_t n) {
        return wpa1 ? FindWpaElement(at, n) : FindElement(at, n, kRsnElementId);
    };
    const uint32_t requestIeLength = U32(info.buffer.data() + 16);
    const uint32_t requestIeOffset = U32(info.buffer.data() + 20);
    if (requestIeOffset > info.bytesDone || requestIeLength > info.bytesDone - requestIeOffset)
        return "the association information's request elements lie outside it";
    c->ownIe = securityElement(info.buffer.data() + requestIeOffset, requestIeLength);
    c->apIe.clear();
    ScanOutcome listed;
    ReadList(&listed);  // no new scan: that would leave the channel in the middle of the handshake
    for (const N51Bss& n : listed.networks)
        if (n.mac == c->bssid && n.ies.size() > kFixedIesLength)
            c->apIe = securityElement(n.ies.data() + kFixedIesLength, n.ies.size() - kFixedIesLength);
    if (c->ownIe.empty() || c->apIe.empty()) return "a security element is missing";
    return {};
}

Ndis51Os::PskOutcome Ndis51Os::ConnectWpa2Psk(const std::string& ssid, const std::string& passphrase,
                                              uint64_t maxWait100ns) {
    return ConnectPsk(ssid, passphrase, false, maxWait100ns);
}

Ndis51Os::PskOutcome Ndis51Os::ConnectPsk(const std::string& ssid, const std::string& passphrase, bool wpa1,
                                          uint64_t maxWait100ns) {
    return RunConnect(PskRequest(ssid, passphrase, wpa1), maxWait100ns);
}

// A connect under way: where it is, the looks' times and what they read from.
struct Ndis51Os::ConnectRun {
    enum class Phase { Scan, Media, Handshakes };
    ConnectRequest request;
    uint64_t maxWait = 0;
    PskOutcome o;
    Phase phase = Phase::Media;
    uint64_t nextLook = 0;
    uint64_t until = 0;           // the media connect and the handshakes together end here
    uint64_t mediaEnd = 0;        // the wait for the media connect ends here
    uint64_t statusesBefore = 0;  // the status indications before the requests
    uint64_t mediaFrom = 0;       // the status indications looked at for the media connect
    bool wasConnected = false;    // the last media indication before the requests was a connect
    uint64_t receivedBefore = 0;  // the frames indicated before the requests
    uint64_t statusesAfterConnect = 0;
    std::vector<Bytes> fresh;  // the frames from the session's next one, as read last
};

Ndis51Os::PskOutcome Ndis51Os::RunConnect(const ConnectRequest& request, uint64_t maxWait100ns) {
    GiveUpConnect("a new connect");
    PskOutcome out;
    std::function<void(const PskOutcome&)> done = std::move(connectDone_);
    connectDone_ = [&out](const PskOutcome& o) { out = o; };
    StartConnect(request, maxWait100ns);
    while (Connecting()) {
        const uint64_t next = ConnectNextLook();
        if (next > kxsim::Now()) host_.Run(next - kxsim::Now());
        StepConnect();
    }
    connectDone_ = std::move(done);
    return out;
}

bool Ndis51Os::Connecting() const { return connect_ != nullptr; }

uint64_t Ndis51Os::ConnectNextLook() const { return connect_ ? connect_->nextLook : UINT64_MAX; }

bool Ndis51Os::StartConnect(const ConnectRequest& request, uint64_t maxWait100ns) {
    GiveUpConnect("a new connect");
    connect_ = std::make_unique<ConnectRun>();
    ConnectRun& r = *connect_;
    r.request = request;
    r.maxWait = maxWait100ns;
    r.receivedBefore = ReceivedCount();
    r.until = kxsim::Now() + maxWait100ns;
    if (kxsim::Now() < countermeasuresUntil_) {
        // The Michael failure countermeasures hold: no new connection before their end.
        char text[96];
        std::snprintf(text, sizeof(text), "the Michael failure countermeasures hold for %.3f s more",
                      static_cast<double>(countermeasuresUntil_ - kxsim::Now()) / kxsim::Sec(1));
        r.o.error = text;
        FinishConnect();
        return false;
    }
    if (request.scanTime100ns == 0) return ConnectRequests();
    // The scan first; its list is read once the scan had its time.
    r.o.connect.requests.emplace_back(kOid80211BssidListScan, Set(kOid80211BssidListScan, {}));
    r.phase = ConnectRun::Phase::Scan;
    r.nextLook = kxsim::Now() + request.scanTime100ns;
    return true;
}

void Ndis51Os::StepConnect() {
    if (!connect_ || kxsim::Now() < connect_->nextLook) return;
    switch (connect_->phase) {
        case ConnectRun::Phase::Scan:
            ReadAdhocList();
            break;
        case ConnectRun::Phase::Media:
            LookForMedia();
            break;
        case ConnectRun::Phase::Handshakes:
            LookForHandshakes(true);
            break;
    }
}

void Ndis51Os::ReadAdhocList() {
    ConnectRun& r = *connect_;
    ConnectOutcome& o = r.o.connect;
    ScanOutcome s;
    s.scan = o.requests.back().second;
    ReadList(&s);
    o.requests.emplace_back(kOid80211BssidList, s.list);
    if (s.scan.status != NDIS_STATUS_SUCCESS || s.list.status != NDIS_STATUS_SUCCESS) {
        o.refused = true;
        FinishConnect();
        return;
    }
    for (const N51Bss& n : s.networks)
        if (n.ssid == r.request.ssid && n.infrastructureMode == kNdis80211Ibss) o.listed = true;
    ConnectRequests();
}

bool Ndis51Os::ConnectRequests() {
    ConnectRun& r = *connect_;
    ConnectOutcome& o = r.o.connect;
    // A new connect ends the supplicant of the last connection: the media connect to come is the new
    // network's, never a roam of the old one's.
    EndSession();
    const kxsim::Ndis51AdapterCounts counts = Record();
    r.statusesBefore = r.mediaFrom = counts.statusCount;
    // Connected before (the last media indication a connect): the new network's comes after the old one's end.
    r.wasConnected = counts.lastMedia == kStatusMediaConnect;
    const std::string& ssid = r.request.ssid;
    Bytes ssidRecord = LeU32(static_cast<uint32_t>(ssid.size()));
    ssidRecord.insert(ssidRecord.end(), ssid.begin(), ssid.end());
    ssidRecord.resize(4 + 32, 0);
    std::vector<std::pair<NDIS_OID, Bytes>> steps = {
        {kOid80211InfrastructureMode, LeU32(r.request.infrastructureMode)},
        {kOid80211AuthenticationMode, LeU32(r.request.authMode)},
        {kOid80211EncryptionStatus, LeU32(r.request.encryption)},
    };
    steps.insert(steps.end(), r.request.beforeSsid.begin(), r.request.beforeSsid.end());
    steps.emplace_back(kOid80211Ssid, ssidRecord);
    for (const auto& [oid, data] : steps) {
        o.requests.emplace_back(oid, Set(oid, data));
        if (o.requests.back().second.status != NDIS_STATUS_SUCCESS) {
            o.refused = true;
            FinishConnect();
            return false;
        }
    }
    r.phase = ConnectRun::Phase::Media;
    r.mediaEnd = kxsim::Now() + r.maxWait;
    LookForMedia();
    return true;
}

void Ndis51Os::LookForMedia() {
    ConnectRun& r = *connect_;
    ConnectOutcome& o = r.o.connect;
    // Read from the last one looked at: each look copies only the indications made since.
    std::vector<kxsim::Ndis51AdapterRecord::StatusIndication> fresh;
    const uint64_t start = kxsim::Ndis51HostStatusesSince(host_.AdapterHandle(), r.mediaFrom, &fresh);
    for (const auto& st : fresh)
        if (st.status == kStatusMediaConnect) o.connected = true;
    if (!o.connected) {
        r.mediaFrom = start + fresh.size();
        if (kxsim::Now() < r.mediaEnd) {
            r.nextLook = std::min(kxsim::Now() + kxsim::Ms(1), r.mediaEnd);
            return;
        }
    }
    const auto after = StatusesSince(r.statusesBefore);
    for (size_t i = 0; r.wasConnected && i < after.size() && after[i].status != kStatusMediaConnect; ++i)
        if (after[i].status == kStatusMediaDisconnect) o.leftLast = true;
    if (!r.request.psk || !o.connected) {
        FinishConnect();
        return;
    }
    BeginHandshakes();
}

void Ndis51Os::BeginHandshakes() {
    ConnectRun& r = *connect_;
    PskOutcome& o = r.o;
    OsSupplicantConfig c;
    c.ssid = r.request.ssid;
    c.passphrase = r.request.passphrase;
    if (r.request.wpa1) {
        // WPA: its vendor element, TKIP both ways.
        c.wpa1 = true;
        c.pairwise = 2;
        c.group = 2;
    }
    o.error = ReadAssociation(&c);
    if (!o.error.empty()) {
        FinishConnect();
        return;
    }
    // The supplicant hands its keys as native key records; this side sets them as OID_802_11_ADD_KEY. It
    // stays with the connection (a group rekey later) and follows its media connects (a roam) until the OS
    // disconnects or connects anew.
    EndSession();
    session_ = std::make_unique<PskSession>(c, [this](NDIS_OID oid, const Bytes& payload) {
        PskSession& ps = *session_;
        const Bytes record = LegacyKeyRecord(oid, payload, ps.config.bssid);
        ps.keys.push_back(record.empty() ? N51Result{} : Set(kOid80211AddKeyLegacy, record));
        const NDIS_STATUS status = record.empty() ? NDIS_STATUS_FAILURE : ps.keys.back().status;
        ps.keys.back().status = status;
        // A group rekey is a new group key; the integrity group key beside it (802.11w) is not counted.
        const std::string name = KeyName(oid, payload);
        if (name.starts_with("group key ") && status == NDIS_STATUS_SUCCESS && ++ps.groupKeys > 1) ++ps.rekeys;
        if (ps.afterConnect) {
            char text[96];
            std::snprintf(text, sizeof(text), "%s set (OID_802_11_ADD_KEY): answered 0x%08x", name.c_str(),
                          static_cast<unsigned>(status));
            ps.events.push_back({kxsim::Now(), text, status != NDIS_STATUS_SUCCESS});
        }
        return status;
    });
    session_->next = r.receivedBefore;
    // A media disconnect from here on ends the wait: the access point gave up the handshake (or the link
    // was lost).
    r.statusesAfterConnect = Record().statusCount;
    r.phase = ConnectRun::Phase::Handshakes;
    LookForHandshakes(false);
}

void Ndis51Os::LookForHandshakes(bool resumed) {
    ConnectRun& r = *connect_;
    PskSession& ps = *session_;
    auto eapolWaiting = [&] { return EapolWaiting(&r.fresh); };
    auto mediaDisconnect = [&] {
        for (const auto& st : StatusesSince(r.statusesAfterConnect))
            if (st.status == kStatusMediaDisconnect) return true;
        return false;
    };
    // The handshakes, over the EAPOL frames indicated to the stack from the requests on. A look that resumes
    // a wait reads first; otherwise the handshakes' end and the time-out come first.
    for (;;) {
        if (!resumed && (ps.supplicant->Complete() || kxsim::Now() >= r.until)) break;
        resumed = false;
        if (!mediaDisconnect() && !eapolWaiting()) {
            if (kxsim::Now() >= r.until) break;
            r.nextLook = std::min(kxsim::Now() + kxsim::Ms(1), r.until);
            return;
        }
        if (!eapolWaiting()) break;      // a media disconnect with no EAPOL frame left to answer
        const Bytes frame = r.fresh[0];  // eapolWaiting left the frame at ps.next first
        ++ps.next;
        if (AnswerEapol(frame)) ++r.o.eapolAnswered;
    }
    EndHandshakes();
}

void Ndis51Os::EndHandshakes() {
    ConnectRun& r = *connect_;
    PskOutcome& o = r.o;
    PskSession& ps = *session_;
    o.keys = ps.keys;
    o.complete = o.givenUp.empty() && ps.supplicant->Complete() && ps.supplicant->KeysAccepted();
    if (!o.complete) {
        for (const auto& st : StatusesSince(r.statusesAfterConnect))
            if (st.status == kStatusMediaDisconnect) o.mediaDisconnect = true;
        if (o.mediaDisconnect) o.disconnectAt = kxsim::Now();
        o.error = ps.supplicant->Mismatch()        ? "the security elements did not match"
                  : !ps.supplicant->KeysAccepted() ? "a key was refused"
                  : o.mediaDisconnect              ? "media disconnect before the handshakes finished"
                                                   : "the handshakes did not finish";
        EndSession();
        FinishConnect();
        return;
    }
    ps.afterConnect = true;
    const NDIS_HANDLE handle = host_.AdapterHandle();
    ps.framesSeen = ReceivedCount();
    ps.observer = kxsim::Ndis51HostAddReceiveObserver([this, handle](NDIS_HANDLE h, const Bytes& frame) {
        if (h != handle || !session_) return;
        {
            std::lock_guard<std::mutex> lk(session_->seenLock);
            ++session_->framesSeen;
        }
        if (IsEapol(frame)) host_.WakeOsServices();
    });
    ps.statusesRead = Record().statusCount;
    ps.statusObserver = kxsim::Ndis51HostAddStatusObserver([this, handle](NDIS_HANDLE h, NDIS_STATUS status) {
        if (h != handle || !session_ ||
            (status != kStatusMediaConnect && status != kStatusMediaDisconnect && status != kStatusMediaSpecific))
            return;
        {
            std::lock_guard<std::mutex> lk(session_->seenLock);
            session_->media.emplace_back(status, session_->framesSeen);
        }
        host_.WakeOsServices();
    });
    ps.service = host_.AddOsService([this] { ServeSession(); });
    if (EapolWaiting(&r.fresh)) host_.WakeOsServices();
    FinishConnect();
}

bool Ndis51Os::EapolWaiting(std::vector<Bytes>* fresh) {
    PskSession& ps = *session_;
    ps.next = kxsim::Ndis51HostReceivedSince(host_.AdapterHandle(), ps.next, fresh);
    for (const Bytes& f : *fresh) {
        if (IsEapol(f)) return true;
        ++ps.next;
    }
    return false;
}

void Ndis51Os::GiveUpConnect(const std::string& why) {
    if (!connect_) return;
    connect_->o.givenUp = why;
    if (connect_->phase == ConnectRun::Phase::Handshakes && session_) {
        EndHandshakes();
        return;
    }
    FinishConnect();
}

void Ndis51Os::FinishConnect() {
    const std::unique_ptr<ConnectRun> done = std::move(connect_);
    if (connectDone_) connectDone_(done->o);
}

size_t Ndis51Os::SendEapol(const Bytes& eapol) {
    PskSession& ps = *session_;
    Bytes ether(ps.config.bssid.begin(), ps.config.bssid.end());
    ether.insert(ether.end(), ps.config.self.begin(), ps.config.self.end());
    ether.push_back(static_cast<uint8_t>(kEtherTypeEapol >> 8));
    ether.push_back(static_cast<uint8_t>(kEtherTypeEapol));
    ether.insert(ether.end(), eapol.begin(), eapol.end());
    return Send({ether});
}

void Ndis51Os::TakeAuthenticationRequests() {
    PskSession& ps = *session_;
    const auto statuses = StatusesSince(ps.statusesRead);
    ps.statusesRead += statuses.size();
    for (const auto& st : statuses) {
        if (!session_) return;
        const Bytes& b = st.buffer;
        if (st.status != kStatusMediaSpecific || b.size() < kAuthRequestRecord || Le32(b, 0) != 0 ||
            Le32(b, 4) < kAuthRequestRecord - 4)
            continue;
        const uint32_t flags = Le32(b, 16);
        if (flags != kAuthRequestPairwiseError && flags != kAuthRequestGroupError) continue;
        OnMichaelFailure(Bytes(b.begin() + 8, b.begin() + 14), flags == kAuthRequestGroupError);
    }
}

void Ndis51Os::OnMichaelFailure(const Bytes& sender, bool group) {
    PskSession& ps = *session_;
    const uint64_t now = kxsim::Now();
    kxpeer::Mac from{};
    std::copy(sender.begin(), sender.end(), from.begin());
    std::string text =
        std::string("Michael failure (") + (group ? "group" : "pairwise") + " key) from " + kxpeer::MacText(from);
    const Bytes report = ps.linked ? ps.supplicant->MichaelFailureReport(!group) : Bytes();
    std::optional<size_t> sent;
    if (report.empty()) {
        ps.events.push_back({now, text + ": no keys to report it under", true});
    } else {
        sent = SendEapol(report);
        ps.events.push_back({now, text + ": reported to the access point (EAPOL-Key request, Error bit)", false});
    }
    const bool second = ps.lastMichael != 0 && now - ps.lastMichael < kxsim::Sec(60);
    ps.lastMichael = now;
    if (!second) return;
    // Countermeasures: the link goes (its TKIP keys with it) once the report had its time on the air (a send's
    // completion does not say it left the queue), and no new one is made for 60 s.
    countermeasuresUntil_ = now + kxsim::Sec(60);
    if (sent) host_.RunUntil([] { return false; }, kxsim::Ms(20));
    if (!session_) return;
    const N51Result r = Set(kOid80211Disassociate, {});
    char line[160];
    std::snprintf(line, sizeof(line),
                  "countermeasures: a second Michael failure within 60 s: disassociated (OID_802_11_DISASSOCIATE "
                  "answered 0x%08x), no connection for 60 s",
                  static_cast<unsigned>(r.status));
    if (session_) session_->events.push_back({now, line, r.status != NDIS_STATUS_SUCCESS});
}

bool Ndis51Os::AnswerEapol(const Bytes& frame) {
    PskSession& ps = *session_;
    const std::optional<Bytes> answer = ps.supplicant->OnEapol(Bytes(frame.begin() + kEthernetHead, frame.end()));
    bool answered = false;
    if (answer) {
        const size_t index = SendEapol(*answer);
        answered = true;
        // The keys go in once the answer is on its way (message 4 leaves under no key), as soon as its completion
        // came (looked for every 20 us: an access point sends its group message 1 a few ms after message 4).
        const uint64_t end = kxsim::Now() + kxsim::Sec(1);
        while (!CompletionOf(index).has_value() && kxsim::Now() < end)
            host_.RunUntil([] { return false; }, kxsim::Us(20));
    }
    ps.supplicant->SetPendingKeys();
    return answered;
}

void Ndis51Os::ServeSession() {
    if (!session_ || !session_->afterConnect) return;
    PskSession& ps = *session_;
    // The frames and the media indications in the order they were made: a media status indicated after
    // frame k is taken once the frames before it are.
    // `batch` holds the frames from number batchStart on, as read last.
    std::vector<Bytes> batch;
    uint64_t batchStart = kxsim::Ndis51HostReceivedSince(host_.AdapterHandle(), ps.next, &batch);
    ps.next = std::max(ps.next, batchStart);
    while (session_) {
        std::optional<NDIS_STATUS> status;
        const bool frameLeft = ps.next < batchStart + batch.size();
        {
            std::lock_guard<std::mutex> lk(ps.seenLock);
            if (ps.mediaNext < ps.media.size() && (ps.media[ps.mediaNext].second <= ps.next || !frameLeft))
                status = ps.media[ps.mediaNext++].first;
        }
        if (status) {
            if (*status == kStatusMediaSpecific) {
                TakeAuthenticationRequests();
            } else if (*status == kStatusMediaDisconnect) {
                if (ps.linked) ps.events.push_back({kxsim::Now(), "media disconnect: the keys are gone", false});
                ps.linked = false;
                ps.waiting.clear();
            } else {
                FollowMediaConnect();
            }
            continue;
        }
        if (!frameLeft) {
            batchStart = kxsim::Ndis51HostReceivedSince(host_.AdapterHandle(), ps.next, &batch);
            ps.next = std::max(ps.next, batchStart);
            if (ps.next >= batchStart + batch.size()) break;
        }
        const Bytes& frame = batch[ps.next - batchStart];
        ++ps.next;
        if (!IsEapol(frame)) continue;
        if (!ps.linked || !std::equal(ps.config.bssid.begin(), ps.config.bssid.end(), frame.begin() + 6)) {
            // A frame of another access point waits for a media connect that names it (a few at most).
            if (ps.waiting.size() == kWaitingFrames) ps.waiting.pop_front();
            ps.waiting.push_back(frame);
            continue;
        }
        AnswerSessionFrame(frame);
    }
    ReportSessionEvents();
}

void Ndis51Os::ReportSessionEvents() {
    if (!session_) return;
    PskSession& ps = *session_;
    for (; ps.reported < ps.events.size(); ++ps.reported)
        if (sessionReport_) sessionReport_(ps.events[ps.reported]);
}

void Ndis51Os::AnswerSessionFrame(const Bytes& frame) {
    PskSession& ps = *session_;
    const size_t before = ps.events.size();
    const uint64_t at = kxsim::Now();
    if (!AnswerEapol(frame)) return;
    ++ps.answered;
    // The answer went out before its keys were set.
    const auto& said = ps.supplicant->Events();
    const std::string what = said.empty() ? std::string("an EAPOL-Key frame") : said.back();
    const std::string text = what.starts_with("group key ") ? "answered the group handshake's message 1 (" + what + ")"
                                                            : "answered the 4-way handshake's " + what;
    ps.events.insert(ps.events.begin() + static_cast<long>(before), SessionEvent{at, text, false});
}

void Ndis51Os::FollowMediaConnect() {
    // The miniport associated again by itself (it roamed, or reconnected after losing its access point): as
    // a wireless configuration service does on a media connect, the supplicant reads the BSSID and the
    // association's elements and answers the 4-way handshake of that access point, whose keys replace the
    // last ones.
    PskSession& ps = *session_;
    OsSupplicantConfig next = ps.config;
    const std::string error = ReadAssociation(&next);
    if (!error.empty()) {
        ps.linked = false;
        ps.events.push_back({kxsim::Now(), "media connect: " + error + ": nothing is answered", true});
        return;
    }
    ps.config = next;
    ps.supplicant = std::make_unique<OsSupplicant>(ps.config, ps.setOid);
    ps.linked = true;
    ps.events.push_back({kxsim::Now(),
                         "follows the media connect to " + kxpeer::MacText(ps.config.bssid) + ": a new 4-way handshake",
                         false});
    // What the new access point sent before the media connect, in order.
    std::deque<Bytes> waiting;
    waiting.swap(ps.waiting);
    for (const Bytes& frame : waiting)
        if (session_ && std::equal(ps.config.bssid.begin(), ps.config.bssid.end(), frame.begin() + 6))
            AnswerSessionFrame(frame);
}

void Ndis51Os::EndSession() {
    if (!session_) return;
    ReportSessionEvents();
    if (session_->observer != 0) kxsim::Ndis51HostRemoveReceiveObserver(session_->observer);
    if (session_->statusObserver != 0) kxsim::Ndis51HostRemoveStatusObserver(session_->statusObserver);
    if (session_->service != 0) host_.RemoveOsService(session_->service);
    ended_.answered += session_->answered;
    ended_.rekeys += session_->rekeys;
    ended_.keys.insert(ended_.keys.end(), session_->keys.begin(), session_->keys.end());
    ended_.events.insert(ended_.events.end(), session_->events.begin(), session_->events.end());
    session_.reset();
}

size_t Ndis51Os::SessionAnswers() const { return ended_.answered + (session_ ? session_->answered : 0); }
size_t Ndis51Os::GroupRekeys() const { return ended_.rekeys + (session_ ? session_->rekeys : 0); }
std::vector<Ndis51Os::SessionEvent> Ndis51Os::SessionEvents() const {
    std::vector<SessionEvent> events = ended_.events;
    if (session_) events.insert(events.end(), session_->events.begin(), session_->events.end());
    return events;
}

std::vector<N51Result> Ndis51Os::SessionKeys() const {
    std::vector<N51Result> keys = ended_.keys;
    if (session_) keys.insert(keys.end(), session_->keys.begin(), session_->keys.end());
    return keys;
}

Ndis51Os::DisconnectOutcome Ndis51Os::Disconnect(uint64_t maxWait100ns) {
    DisconnectOutcome o;
    GiveUpConnect("the disconnect");
    EndSession();  // the OS ends its connection: the supplicant goes with it
    const uint64_t before = Record().statusCount;
    o.request = Set(kOid80211Disassociate, {});
    o.disconnected =
        o.request.status == NDIS_STATUS_SUCCESS && WaitForStatus(kStatusMediaDisconnect, before, maxWait100ns);
    return o;
}

std::vector<kxsim::Ndis51AdapterRecord::StatusIndication> Ndis51Os::Statuses() const { return StatusesSince(0); }

std::vector<kxsim::Ndis51AdapterRecord::StatusIndication> Ndis51Os::StatusesSince(uint64_t from) const {
    std::vector<kxsim::Ndis51AdapterRecord::StatusIndication> out;
    kxsim::Ndis51HostStatusesSince(host_.AdapterHandle(), from, &out);
    return out;
}

uint64_t Ndis51Os::StatusCount() const { return Record().statusCount; }

bool Ndis51Os::WaitForStatus(NDIS_STATUS status, uint64_t after, uint64_t maxWait100ns) {
    // Read from the last one looked at: each look copies only the indications made since.
    uint64_t from = after;
    std::vector<kxsim::Ndis51AdapterRecord::StatusIndication> fresh;
    auto seen = [&] {
        const uint64_t start = kxsim::Ndis51HostStatusesSince(host_.AdapterHandle(), from, &fresh);
        for (const auto& st : fresh)
            if (st.status == status) return true;
        from = start + fresh.size();
        return false;
    };
    return seen() || host_.RunUntil(seen, maxWait100ns);
}

size_t Ndis51Os::Send(const std::vector<Bytes>& frames, const std::vector<uint32_t>& bufferSizes) {
    CollectSendCompletions();  // the packets done so far go: what is kept is what the miniport holds
    const size_t first = nextIndex_;
    std::vector<PNDIS_PACKET> array;
    for (const Bytes& f : frames) {
        auto out = std::make_unique<OutPacket>();
        out->index = nextIndex_++;
        out->frame = f;
        // The cut: the sizes given, the last repeating; the rest in a last buffer.
        std::vector<std::pair<size_t, size_t>> pieces;
        size_t at = 0;
        for (size_t k = 0; at < f.size(); ++k) {
            size_t n = bufferSizes.empty() ? f.size() : bufferSizes[std::min(k, bufferSizes.size() - 1)];
            if (n == 0 || n > f.size() - at) n = f.size() - at;
            pieces.emplace_back(at, n);
            at += n;
        }
        out->buffers.resize(pieces.size());
        for (size_t k = 0; k < pieces.size(); ++k) {
            MDL& m = out->buffers[k];
            m = MDL{};
            m.MappedSystemVa = out->frame.data() + pieces[k].first;
            m.StartVa = m.MappedSystemVa;
            m.ByteCount = static_cast<ULONG>(pieces[k].second);
            m.Next = k + 1 < pieces.size() ? &out->buffers[k + 1] : nullptr;
        }
        out->packet.Head = out->buffers.empty() ? nullptr : &out->buffers[0];
        array.push_back(&out->packet);
        sent_.push_back(std::move(out));
    }
    const auto& chars = kxsim::Ndis51HostDriver().chars;
    if (!array.empty() && host_.AdapterContext() != nullptr && chars.SendPacketsHandler != nullptr) {
        // NDIS calls a deserialized miniport's SendPackets at DISPATCH_LEVEL.
        KIRQL old = PASSIVE_LEVEL;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        chars.SendPacketsHandler(host_.AdapterContext(), array.data(), static_cast<UINT>(array.size()));
        KeLowerIrql(old);
    }
    return first;
}

void Ndis51Os::CollectSendCompletions() const {
    for (const auto& c : kxsim::Ndis51HostTakeSendCompletes(host_.AdapterHandle())) {
        auto it = std::find_if(sent_.begin(), sent_.end(), [&](const auto& p) { return &p->packet == c.packet; });
        if (it == sent_.end()) {
            ++stray_;  // never sent, or completed before
            continue;
        }
        if (done_.size() == kCompletionWindow) done_.pop_front();
        done_.emplace_back((*it)->index, c.status);
        ++completed_;
        sent_.erase(it);
    }
}

std::optional<NDIS_STATUS> Ndis51Os::CompletionOf(size_t index) const {
    CollectSendCompletions();
    for (const auto& [i, status] : done_)
        if (i == index) return status;
    return std::nullopt;
}

size_t Ndis51Os::StrayCompletions() const {
    CollectSendCompletions();
    return stray_;
}

SendAccount Ndis51Os::CurrentSendAccount() const {
    CollectSendCompletions();
    SendAccount a;
    a.sent = nextIndex_;
    a.completed = completed_;
    a.outstanding = sent_.size();
    a.stray = stray_;
    return a;
}

uint64_t Ndis51Os::ReceivedCount() const { return Record().receivedCount; }

std::vector<Bytes> Ndis51Os::Received() const { return ReceivedSince(0); }

std::vector<Bytes> Ndis51Os::ReceivedSince(uint64_t from) const {
    std::vector<Bytes> out;
    kxsim::Ndis51HostReceivedSince(host_.AdapterHandle(), from, &out);
    return out;
}

std::vector<uint64_t> Ndis51Os::ReceivedTimes() const {
    std::vector<Bytes> frames;
    std::vector<uint64_t> times;
    kxsim::Ndis51HostReceivedSince(host_.AdapterHandle(), 0, &frames, &times);
    return times;
}

}  // namespace kxhost
