// The operating system's connect (see os_connect.h).
#include "host/os_connect.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>

#include "host/os_supplicant.h"
#include "host/os_supplicant_session.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/dot11_status.h"
#include "platform/ndis/nbl_host.h"

namespace kxhost {

namespace {

constexpr uint32_t kAuthOpen = 1, kAuthSharedKey = 2, kAuthWpaPsk = 4, kAuthRsnaPsk = 7;
constexpr uint32_t kCipherNone = 0, kCipherWep40 = 1, kCipherTkip = 2, kCipherCcmp = 4, kCipherWep104 = 5;
constexpr NDIS_OID kOid8023CurrentAddress = 0x01010102;
constexpr NDIS_OID kOidDisconnectRequest = 0x0E01018E;
constexpr uint16_t kExemptOnKeyMappingKeyUnavailable = 2, kExemptUnicast = 1;

void PutLe16(Bytes& b, size_t at, uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Le32(const Bytes& b, size_t at) {
    if (at + 4 > b.size()) return 0;
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
Bytes ObjectHeader(uint16_t size) {
    Bytes b = {0x80, 1};
    PutLe16(b, 2, size);
    return b;
}

// The stack's privacy exemption list on a secured profile: one entry, 802.1X (EtherType 0x888E, in network
// byte order), exempt from the exclusion of unencrypted frames while no key-mapping key is in place, unicast.
Bytes PrivacyExemptionList8021X() {
    Bytes b = ObjectHeader(20);  // the size of a revision-1 list of one entry
    PutLe32(b, 4, 1);            // entries
    PutLe32(b, 8, 1);            // total entries
    b.insert(b.end(), {0x88, 0x8E});
    PutLe16(b, 14, kExemptOnKeyMappingKeyUnavailable);
    PutLe16(b, 16, kExemptUnicast);
    b.resize(20);  // the entry padded to the list's alignment
    return b;
}

// The first RSN element, or WPA vendor element, of an element list (ID and length included).
Bytes FindSecurityElement(const uint8_t* p, size_t len, bool wpa1) {
    for (size_t i = 0; i + 2 <= len;) {
        const uint8_t id = p[i], n = p[i + 1];
        if (i + 2 + n > len) break;
        const bool wpaIe =
            id == 221 && n >= 4 && p[i + 2] == 0x00 && p[i + 3] == 0x50 && p[i + 4] == 0xF2 && p[i + 5] == 1;
        if ((!wpa1 && id == 48) || (wpa1 && wpaIe)) return Bytes(p + i, p + i + 2 + n);
        i += 2 + n;
    }
    return {};
}

// The group cipher suite type (2 TKIP, 4 CCMP, ...) an RSN element or WPA vendor element (ID and length
// included) announces; nullopt when the element is too short to carry one or names another organisation's.
std::optional<uint8_t> GroupCipherOfElement(const Bytes& ie, bool wpa1) {
    // RSN: version (2), group suite (4); WPA: OUI and type (4), version (2), group suite (4).
    const size_t at = wpa1 ? 2 + 4 + 2 : 2 + 2;
    if (ie.size() < at + 4) return std::nullopt;
    const uint8_t rsnOui[3] = {0x00, 0x0F, 0xAC}, wpaOui[3] = {0x00, 0x50, 0xF2};
    if (std::memcmp(ie.data() + at, wpa1 ? wpaOui : rsnOui, 3) != 0) return std::nullopt;
    return ie[at + 3];
}

// The part [offset, offset + size) of an indication's buffer, empty when it does not lie inside.
Bytes Part(const Bytes& buffer, uint32_t offset, uint32_t size) {
    if (offset > buffer.size() || size > buffer.size() - offset) return {};
    return Bytes(buffer.begin() + offset, buffer.begin() + offset + size);
}

struct Completion {
    bool seen = false;
    Bytes buffer;
    uint64_t number = 0;  // its number among the indications
};

// The last indication of the code since the mark `from`.
Completion FindIndication(const NativeWifiOs& os, NDIS_STATUS code, uint64_t from) {
    Completion c;
    for (const kxsim::StatusIndicationRecord& r : os.IndicationsSince(from)) {
        if (r.code != code) continue;
        c.seen = true;
        c.buffer = r.buffer;
        c.number = r.number;
    }
    return c;
}

}  // namespace

bool ApplyAssociation(const Bytes& assocCompletion, OsSupplicantConfig* c) {
    using P = DOT11_ASSOCIATION_COMPLETION_PARAMETERS;
    if (assocCompletion.size() < sizeof(P) || Le32(assocCompletion, offsetof(P, uStatus)) != 0) return false;
    std::memcpy(c->bssid.data(), assocCompletion.data() + offsetof(P, MacAddr), c->bssid.size());
    const Bytes request = Part(assocCompletion, Le32(assocCompletion, offsetof(P, uAssocReqOffset)),
                               Le32(assocCompletion, offsetof(P, uAssocReqSize)));
    const Bytes beacon = Part(assocCompletion, Le32(assocCompletion, offsetof(P, uBeaconOffset)),
                              Le32(assocCompletion, offsetof(P, uBeaconSize)));
    const bool reassoc = assocCompletion[offsetof(P, bReAssocReq)] != 0;
    // The request is indicated without its MAC header: capability, listen interval (, current AP), elements.
    const size_t requestIes = reassoc ? 10 : 4;
    constexpr size_t kBeaconIes = 12;  // timestamp, interval, capability
    c->ownIe.clear();
    c->apIe.clear();
    if (request.size() > requestIes)
        c->ownIe = FindSecurityElement(request.data() + requestIes, request.size() - requestIes, c->wpa1);
    if (beacon.size() > kBeaconIes)
        c->apIe = FindSecurityElement(beacon.data() + kBeaconIes, beacon.size() - kBeaconIes, c->wpa1);
    // The group cipher is the network's, as its element announces (a WPA/WPA2 network keeps TKIP for its
    // group frames while the pairwise key is CCMP).
    if (const auto group = GroupCipherOfElement(c->apIe, c->wpa1);
        group && (*group == kCipherTkip || *group == kCipherCcmp))
        c->group = *group;
    return true;
}

Bytes BuildU32List(uint16_t headerSize, const std::vector<uint32_t>& values) {
    Bytes b = ObjectHeader(headerSize);
    PutLe32(b, 4, static_cast<uint32_t>(values.size()));
    PutLe32(b, 8, static_cast<uint32_t>(values.size()));
    for (uint32_t v : values) PutLe32(b, b.size(), v);
    return b;
}

Bytes BuildSsidList(const std::string& ssid) {
    Bytes b = ObjectHeader(48);
    PutLe32(b, 4, 1);
    PutLe32(b, 8, 1);
    const size_t len = ssid.size() > 32 ? 32 : ssid.size();
    PutLe32(b, 12, static_cast<uint32_t>(len));
    b.resize(48, 0);
    std::memcpy(b.data() + 16, ssid.data(), len);
    return b;
}

Bytes BuildMacAddressList(const std::vector<std::array<uint8_t, 6>>& addresses) {
    Bytes b = ObjectHeader(20);
    PutLe32(b, 4, static_cast<uint32_t>(addresses.size()));
    PutLe32(b, 8, static_cast<uint32_t>(addresses.size()));
    for (const auto& a : addresses) b.insert(b.end(), a.begin(), a.end());
    return b;
}

OsConnectRun::OsConnectRun(Host& host, NativeWifiOs& os, const OsConnectProfile& profile, uint64_t maxWait)
    : host_(host), os_(os), profile_(profile), maxWait_(maxWait) {}

OsConnectRun::~OsConnectRun() {
    *alive_ = false;
    if (timer_ != 0) kxsim::CancelScheduled(timer_);
    if (observer_ != 0) kxsim::NdisHostRemoveStatusObserver(observer_);
    if (service_ != 0) host_.RemoveOsService(service_);
    if (o_.supplicant) o_.supplicant->SetProgress(nullptr);
}

void OsConnectRun::WakeAt(uint64_t when) {
    if (timer_ != 0) kxsim::CancelScheduled(timer_);
    std::weak_ptr<bool> alive = alive_;
    Host* host = &host_;
    timer_ = kxsim::ScheduleAt(when, [alive, host] {
        if (auto a = alive.lock(); a && *a) host->WakeOsServices();
    });
}

bool OsConnectRun::Start() {
    OsConnectOutcome& o = o_;
    const OsConnectProfile& profile = profile_;
    auto& os = os_;
    const bool psk = profile.security == "wpa-psk" || profile.security == "wpa2-psk";
    const bool wep = profile.security == "wep";
    const uint32_t auth = profile.security == "wpa-psk" ? kAuthWpaPsk
                          : psk                         ? kAuthRsnaPsk
                          : wep && profile.sharedKey    ? kAuthSharedKey
                                                        : kAuthOpen;
    const uint32_t wepCipher = profile.wepKey.size() == 5 ? kCipherWep40 : kCipherWep104;
    const uint32_t cipher = profile.security == "wpa-psk" ? (profile.wpaCcmp ? kCipherCcmp : kCipherTkip)
                            : psk                         ? kCipherCcmp
                            : wep                         ? wepCipher
                                                          : kCipherNone;
    Bytes bssType;
    PutLe32(bssType, 0, profile.bssType);
    const std::vector<std::pair<NDIS_OID, Bytes>> settings = {
        {kOidDot11DesiredBssType, bssType},
        {kOidDot11EnabledAuthenticationAlgorithm, BuildU32List(16, {auth})},
        {kOidDot11EnabledUnicastCipherAlgorithm, BuildU32List(16, {cipher})},
        {kOidDot11EnabledMulticastCipherAlgorithm, BuildU32List(16, {cipher})},
        {kOidDot11DesiredSsidList, BuildSsidList(profile.ssid)},
        {kOidDot11ExcludedMacAddressList, BuildMacAddressList({})},
    };
    done_ = true;  // until the request is out
    for (const auto& [oid, data] : settings) {
        o.requests.push_back({oid, os.Set(oid, data)});
        if (o.requests.back().result.status != NDIS_STATUS_SUCCESS) {
            o.refused = true;
            return false;
        }
    }
    // A profile for a network that does not broadcast its SSID: the miniport is to probe for it by name.
    if (profile.hidden) {
        o.requests.push_back({kOidDot11HiddenNetworkEnabled, os.Set(kOidDot11HiddenNetworkEnabled, Bytes{1})});
        if (o.requests.back().result.status != NDIS_STATUS_SUCCESS) {
            o.refused = true;
            return false;
        }
    }
    if (wep) {
        // WEP open system: the default key and its index before the connect.
        const Bytes key(profile.wepKey.begin(), profile.wepKey.end());
        Bytes keyId;
        PutLe32(keyId, 0, profile.wepKeyIndex);
        const std::vector<std::pair<NDIS_OID, Bytes>> keys = {
            {OID_DOT11_CIPHER_DEFAULT_KEY, OsSupplicant::DefaultKeyPayload(profile.wepKeyIndex, wepCipher, key)},
            {OID_DOT11_CIPHER_DEFAULT_KEY_ID, keyId},
        };
        for (const auto& [oid, data] : keys) {
            o.requests.push_back({oid, os.Set(oid, data)});
            const NDIS_STATUS status = o.requests.back().result.status;
            o.keyStatuses.push_back(status);
            if (status != NDIS_STATUS_SUCCESS) {
                o.refused = true;
                return false;
            }
        }
        o.keysSet = true;
    }
    {
        // Every secured profile: no data frame in the clear, but for the 802.1X frames of the handshakes
        // before the pairwise key is in place. An open profile takes frames in the clear again (the last
        // network's exclusion would drop them all).
        const std::vector<std::pair<NDIS_OID, Bytes>> privacy =
            wep || psk
                ? std::vector<std::pair<NDIS_OID, Bytes>>{{kOidDot11PrivacyExemptionList, PrivacyExemptionList8021X()},
                                                          {kOidDot11ExcludeUnencrypted, Bytes{1}}}
                : std::vector<std::pair<NDIS_OID, Bytes>>{{kOidDot11ExcludeUnencrypted, Bytes{0}}};
        for (const auto& [oid, data] : privacy) {
            o.requests.push_back({oid, os.Set(oid, data)});
            // The exemption list is taken before a connection only: a port still on another network is
            // disconnected first, as the stack does before it changes the profile under a connection.
            if (o.requests.back().result.status == static_cast<NDIS_STATUS>(STATUS_INVALID_DEVICE_STATE)) {
                o.requests.push_back({kOidDisconnectRequest, os.Set(kOidDisconnectRequest, {})});
                o.requests.push_back({oid, os.Set(oid, data)});
            }
            if (o.requests.back().result.status != NDIS_STATUS_SUCCESS) {
                o.refused = true;
                return false;
            }
        }
    }
    from_ = assocAt_ = os.IndicationMark();
    receivedFrom_ = os.ReceiveMark();
    start_ = kxsim::Now();
    o.requests.push_back({kOidDot11ConnectRequest, os.Set(kOidDot11ConnectRequest, {})});
    if (o.requests.back().result.status != NDIS_STATUS_SUCCESS) {
        o.refused = true;
        return false;
    }
    done_ = false;
    // The completions and the end of the handshakes are the stack's to wait for: it looks each time one may
    // have come (an indication, the supplicant's progress, the deadline) and does nothing in between.
    observer_ = kxsim::NdisHostAddStatusObserver([this](const kxsim::StatusIndicationRecord& r) {
        if (host_.SharesKernel() && r.adapter != host_.AdapterHandle()) return;
        if (r.code == NDIS_STATUS_DOT11_ASSOCIATION_COMPLETION || r.code == NDIS_STATUS_DOT11_CONNECTION_COMPLETION ||
            r.code == NDIS_STATUS_DOT11_DISASSOCIATION)
            host_.WakeOsServices();
    });
    service_ = host_.AddOsService([this] { Step(); });
    WakeAt(start_ + maxWait_);
    return true;
}

void OsConnectRun::Finish() {
    done_ = true;
    if (o_.supplicant) {
        o_.supplicant->SetProgress(nullptr);
        for (const OsKeyRequest& r : o_.supplicant->KeyRequests()) {
            o_.requests.push_back({r.oid, r.result});
            o_.keyStatuses.push_back(r.result.status);
        }
        o_.eapolAnswered = o_.supplicant->Answered();
        o_.keysSet = o_.supplicant->HandshakesDone() && o_.supplicant->KeysAccepted();
        o_.handshakeEnded = o_.supplicant->Ended();
        o_.endReason = o_.supplicant->EndReason();
    }
    o_.doneAt = kxsim::Now();
    if (onDone_) onDone_(o_);
}

void OsConnectRun::Step() {
    if (done_) return;
    OsConnectOutcome& o = o_;
    const bool psk = profile_.security == "wpa-psk" || profile_.security == "wpa2-psk";
    const uint64_t now = kxsim::Now();
    if (!o.connected) {
        const Completion assoc = FindIndication(os_, NDIS_STATUS_DOT11_ASSOCIATION_COMPLETION, from_);
        const Completion conn = FindIndication(os_, NDIS_STATUS_DOT11_CONNECTION_COMPLETION, from_);
        using P = DOT11_ASSOCIATION_COMPLETION_PARAMETERS;
        if (assoc.seen && assoc.buffer.size() >= sizeof(P)) {
            o.associated = true;
            o.associationStatus = Le32(assoc.buffer, offsetof(P, uStatus));
            std::memcpy(o.bssid.data(), assoc.buffer.data() + offsetof(P, MacAddr), 6);
            assoc_ = assoc.buffer;
            assocAt_ = assoc.number;
        }
        if (!conn.seen) {
            if (now - start_ >= maxWait_) Finish();
            return;
        }
        o.connected = true;
        o.connectionStatus = Le32(conn.buffer, offsetof(DOT11_CONNECTION_COMPLETION_PARAMETERS, uStatus));
        o.connectedAfter = now - start_;
        if (!psk || !o.associated || o.associationStatus != 0) {
            Finish();
            return;
        }
        // The adapter's own address, as the stack reads it (OID_802_3_CURRENT_ADDRESS).
        std::array<uint8_t, 6> self{};
        const OidResult a = os_.Query(kOid8023CurrentAddress, 6);
        if (a.status == NDIS_STATUS_SUCCESS && a.buffer.size() >= self.size())
            std::copy(a.buffer.begin(), a.buffer.begin() + 6, self.begin());
        // The operating system's supplicant for the connection, started with the elements of the association
        // completion: it answers the EAPOL frames indicated since the connect request and stays with the
        // connection.
        const bool wpa1 = profile_.security == "wpa-psk";
        OsSupplicantConfig c;
        c.self = self;
        c.ssid = profile_.ssid;
        c.passphrase = profile_.passphrase;
        c.wpa1 = wpa1;
        c.pairwise = c.group = static_cast<uint8_t>(wpa1 && !profile_.wpaCcmp ? kCipherTkip : kCipherCcmp);
        ApplyAssociation(assoc_, &c);
        // Its statuses start with that completion: a disassociation from the network the request replaced,
        // indicated before it, is not this connection's end.
        o.supplicant = std::make_shared<OsSupplicantSession>(host_, os_, c, receivedFrom_, assocAt_);
        Host* host = &host_;
        o.supplicant->SetProgress([host] { host->WakeOsServices(); });
        if (report_) o.supplicant->SetReport(report_);
        handshakeStart_ = now;
        WakeAt(now + maxWait_);
    }
    const auto& sup = o.supplicant;
    if (sup->HandshakesDone() || sup->Ended() || now - handshakeStart_ >= maxWait_) Finish();
}

OsConnectOutcome OsConnect(Host& host, NativeWifiOs& os, const OsConnectProfile& profile, uint64_t maxWait) {
    OsConnectRun run(host, os, profile, maxWait);
    if (run.Start()) {
        // As the stack did: the frames it holds go back and the sends complete while the handshakes run.
        while (!run.Done()) {
            const bool handshakes = run.Outcome().supplicant != nullptr;
            if (handshakes) os.ReturnHeldNow();
            host.RunUntil([&] { return run.Done(); }, kxsim::Ms(10));
            if (handshakes) os.TakeSendCompletions();
        }
    }
    return run.Outcome();
}

}  // namespace kxhost
