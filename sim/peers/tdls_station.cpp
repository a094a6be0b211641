// The simulated TDLS station.
#include "sim/peers/tdls_station.h"

#include <algorithm>

#include "sim/peers/peer_crypto.h"

namespace kxpeer {

namespace {

constexpr uint8_t kDataRate = 108;
constexpr uint8_t kPayloadTypeTdls = 2;
constexpr uint8_t kCategoryTdls = 12;
// The values also serve as bit numbers in TdlsFaults::actions: Faulty() shifts the mask by
// building_, so kSetupConfirm (2) tests mask 0x04.
enum TdlsAction : uint8_t { kSetupRequest = 0, kSetupResponse = 1, kSetupConfirm = 2, kTeardown = 3 };
constexpr uint8_t kEidQosCapability = 46;
constexpr uint8_t kEidFtie = 55;
constexpr uint8_t kEidLinkId = 101;
constexpr uint8_t kTimeoutKeyLifetime = 2;
// Offered in this station's requests and also the least lifetime it accepts in a request from a
// peer.
constexpr uint32_t kDefaultLifetime = 3600;
// Status codes of IEEE 802.11-2020 Table 9-50.
constexpr uint16_t kStatusRefused = 37;
constexpr uint16_t kStatusInvalidRsne = 72;
constexpr uint16_t kStatusInvalidFtie = 55;
constexpr uint16_t kStatusLifetime = 6;
// Offsets in the TDLS payload (from the LLC/SNAP header on).
constexpr size_t kActionAt = 10;
// The LLC/SNAP header fills bytes 0-7, payload type and category are bytes 8 and 9, and the action
// is byte 10. The fields of each action start right behind it.
constexpr size_t kFieldsAt = 11;
// FTIE body offsets within the whole element.
constexpr size_t kMicAt = 4;
constexpr size_t kANonceAt = 20;
constexpr size_t kSNonceAt = 52;
// Two bytes of ID and length, two of MIC control, 16 of MIC and two nonces of 32: 2 + 2 + 16 + 32
// + 32 = 84.
constexpr size_t kFtieLen = 84;

// Rebuilds an element with its ID and length, as the MIC functions want it. An absent element
// becomes empty, so the callers' size or equality checks reject it without a separate null test.
Bytes Whole(uint8_t id, const Bytes* body) {
    if (body == nullptr) return {};
    Bytes e = {id, static_cast<uint8_t>(body->size())};
    Put(e, *body);
    return e;
}

// Does no bounds check: at + n must lie within b. The handlers compare the FTIE's size with
// kFtieLen before they slice it.
Bytes Slice(const Bytes& b, size_t at, size_t n) {
    return Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
}

// Empty arguments become zero fields, so the element has its full 84 bytes in each message. A
// request fills in only the SNonce, and the MIC is copied in later, once the rest is fixed.
Bytes Ftie(const Bytes& mic, const Bytes& anonce, const Bytes& snonce) {
    Bytes f = {kEidFtie, kFtieLen - 2, 0, 0};
    Put(f, mic.empty() ? Bytes(16, 0) : mic);
    Put(f, anonce.empty() ? Bytes(32, 0) : anonce);
    Put(f, snonce.empty() ? Bytes(32, 0) : snonce);
    return f;
}

}  // namespace

TdlsStation::TdlsStation(kxsim::Medium& air, const StationConfig& config) : ClientStation(air, config) {}

// Null when there is no link. The pointer leads into links_ and holds only until that entry is
// erased, by a teardown or a failed setup.
const TdlsPeerLink* TdlsStation::Link(const Mac& peer) const {
    auto it = links_.find(peer);
    return it == links_.end() ? nullptr : &it->second;
}

void TdlsStation::Record(const Mac& from, uint8_t action, uint16_t status, bool micOk) {
    frames_.push_back({from, action, status, micOk});
    Log("tdls " + std::to_string(action) + " from " + MacText(from) + " status " + std::to_string(status) +
        (micOk ? " mic ok" : ""));
}

// The undamaged identifier, against which received frames are compared. It is 20 bytes long: BSSID
// at 2, initiator at 8, responder at 14.
Bytes TdlsStation::ExpectedLinkId(const Mac& initiator, const Mac& responder) const {
    Bytes e = {kEidLinkId, 18};
    Put(e, Bssid());
    Put(e, initiator);
    Put(e, responder);
    return e;
}

Bytes TdlsStation::LinkId(const Mac& initiator, const Mac& responder) const {
    Bytes e = ExpectedLinkId(initiator, responder);
    // Byte 7 is the last byte of the BSSID (2 + 5). XOR with a nonzero value makes sure that it
    // differs.
    if (Faulty() && faults_.foreignLinkId) e[7] ^= 0x5A;
    return e;
}

Bytes TdlsStation::TimeoutInterval(uint32_t lifetime) const {
    Bytes e = {kEidTimeoutInterval, 5, kTimeoutKeyLifetime};
    const uint32_t v = Faulty() ? faults_.lifetime.value_or(lifetime) : lifetime;
    // Little-endian: 3600 (0x0E10) goes out as 10 0E 00 00. The whole element has 7 bytes, the
    // size the handlers check for.
    for (int i = 0; i < 4; ++i) e.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return e;
}

// Changes the last of the 32 bytes in a copy. The link keeps the true SNonce, so the key
// derivation is not affected.
Bytes TdlsStation::EchoedSnonce(const Bytes& snonce) const {
    if (!Faulty() || !faults_.foreignSnonce || snonce.empty()) return snonce;
    Bytes other = snonce;
    other[31] ^= 0x01;
    return other;
}

Bytes TdlsStation::RequestRsne() const {
    // Version 1, the group selector, one pairwise suite (CCMP), one AKM (00-0F-AC:7 TPK handshake), RSN
    // capabilities with "no pairwise" clear and bit 1 set as TDLS peers announce it.
    Bytes e = {kEidRsn, 20, 1, 0};
    // The selector must have 4 bytes: with the version's 2 and the 14 below they make up the 20
    // announced in the length byte.
    Put(e, groupSuite_);
    PutBytes(e, {1, 0, 0x00, 0x0F, 0xAC, kCipherCcmp, 1, 0, 0x00, 0x0F, 0xAC, 7, 0x02, 0x00});
    return e;
}

// Picks the initiator's address by the link's role, not by who sends. The link's TPK and RSN
// element must be set already, and linkId and ti must be the very bytes that go into the frame, or
// the peer computes another MIC.
void TdlsStation::SignSetup(const TdlsPeerLink& l, uint8_t seq, const Bytes& linkId, const Bytes& ti,
                            Bytes& ftie) const {
    const Mac& self = Address();
    const Mac& macI = l.initiator ? self : l.peer;
    const Mac& macR = l.initiator ? l.peer : self;
    Bytes mic = TdlsSetupMic(l.tpk.kck, macI, macR, seq, linkId, l.rsne, ti, ftie);
    // Damages the MIC after it is computed, so everything else in the frame stays consistent and
    // only the MIC check can fail.
    if (Faulty() && faults_.badMic) mic[0] ^= 0x01;
    std::copy(mic.begin(), mic.end(), ftie.begin() + kMicAt);
}

// Puts bytes 0-9 in front of a body that begins with the action, which gives the layout TakeMsdu
// reads.
void TdlsStation::SendTdls(const Mac& peer, const Bytes& body) {
    Bytes payload = Snap(kEtherTypeTdls);
    PutBytes(payload, {kPayloadTypeTdls, kCategoryTdls});
    Put(payload, body);
    SendData(peer, payload, 5);
}

// Begins the exchange as initiator. What the request offers is kept in the link, because
// OnResponse compares the answer with it.
void TdlsStation::StartSetup(const Mac& peer) {
    TdlsPeerLink l;
    l.peer = peer;
    l.initiator = true;
    l.state = TdlsPeerLink::State::WaitResponse;
    // Skips 0 when the counter wraps: after 255 the first increment gives 0 and the second 1.
    l.token = ++nextToken_ == 0 ? ++nextToken_ : nextToken_;
    // Must be set before any element is built, since LinkId, TimeoutInterval and the other
    // builders consult Faulty() for this action.
    building_ = kSetupRequest;
    Bytes b = {kSetupRequest, l.token};
    PutLe16(b, kCapEss);
    PutRates(b, DefaultRates());
    PutElement(b, kEidQosCapability, {0});
    if (Secured()) {
        l.snonce = RandomBytes(32);
        l.lifetime = kDefaultLifetime;
        l.rsne = RequestRsne();
        Put(b, l.rsne);
        Put(b, Ftie({}, {}, l.snonce));
        Put(b, TimeoutInterval(l.lifetime));
    }
    if (HtCapable()) PutElement(b, kEidHtCapabilities, HtCapabilitiesBody());
    Put(b, LinkId(Address(), peer));
    // Stored before sending, so that the entry exists when the response comes in. A former link to
    // the same peer is overwritten, key included.
    links_[peer] = l;
    Log("tdls setup request to " + MacText(peer));
    SendTdls(peer, b);
}

// Does nothing unless the link is up. The link is dropped locally at once, without waiting for the
// peer.
void TdlsStation::TearDown(const Mac& peer, uint16_t reason) {
    auto it = links_.find(peer);
    if (it == links_.end() || it->second.state != TdlsPeerLink::State::Up) return;
    const TdlsPeerLink& l = it->second;
    building_ = kTeardown;
    // The identifier keeps the roles of the setup, whichever side tears down.
    const Bytes lid = l.initiator ? LinkId(Address(), peer) : LinkId(peer, Address());
    Bytes b = {kTeardown};
    PutLe16(b, reason);
    if (Secured()) {
        Bytes ft = Ftie({}, l.anonce, l.snonce);
        Bytes mic = TdlsTeardownMic(l.tpk.kck, lid, reason, l.token, ft);
        if (Faulty() && faults_.badMic) mic[0] ^= 0x01;
        std::copy(mic.begin(), mic.end(), ft.begin() + kMicAt);
        Put(b, ft);
    }
    Put(b, lid);
    // l refers into the map, so the entry may go only after its key, nonces and token have been
    // used.
    links_.erase(it);
    SendTdls(peer, b);
}

// Returns false without sending unless the link is up. The header names peer, this station and
// BSSID, followed by two bytes of QoS control that hold the TID in the low four bits.
bool TdlsStation::SendDirect(const Mac& peer, const Bytes& payload, uint8_t tid) {
    auto it = links_.find(peer);
    if (it == links_.end() || it->second.state != TdlsPeerLink::State::Up) return false;
    Bytes h = Header(kQosData, 0, peer, Address(), Bssid());
    h.push_back(tid & 0x0F);
    h.push_back(0);
    Bytes f;
    // A key is set only on secured links; an open link sends the payload in the clear behind the
    // header.
    if (it->second.key.Set()) {
        f = SealFrame(it->second.key, false, h, payload);
    } else {
        f = h;
        Put(f, payload);
    }
    return Send(f, kDataRate);
}

bool TdlsStation::TakeMsdu(const Msdu& m) {
    const Bytes snap = Snap(kEtherTypeTdls);
    const Bytes& b = m.payload;
    // The size test comes first and covers the reads of bytes 8 to 10 below. False means that the
    // MSDU is not TDLS traffic.
    if (b.size() < kFieldsAt || !std::equal(snap.begin(), snap.end(), b.begin())) return false;
    // TDLS traffic that is of another type or meant for another station is dropped, yet still
    // reported as taken.
    if (b[8] != kPayloadTypeTdls || b[9] != kCategoryTdls || m.da != Address()) return true;
    switch (b[kActionAt]) {
        case kSetupRequest:
            OnRequest(m.sa, b);
            break;
        case kSetupResponse:
            OnResponse(m.sa, b);
            break;
        case kSetupConfirm:
            OnConfirm(m.sa, b);
            break;
        case kTeardown:
            OnTeardown(m.sa, b);
            break;
        default:
            break;
    }
    return true;
}

// The responder's first step: checks the offer, derives the TPK and answers with a signed
// response. The link is stored only when the status is 0.
void TdlsStation::OnRequest(const Mac& from, const Bytes& b) {
    constexpr size_t kElementsAt = kFieldsAt + 3;  // token, capability
    if (b.size() < kElementsAt) return;
    const uint8_t token = b[kFieldsAt];
    const auto e = ParseElements(b.data() + kElementsAt, b.size() - kElementsAt);
    const Bytes lid = e ? Whole(kEidLinkId, e->Find(kEidLinkId)) : Bytes();
    // A Link Identifier of another BSS or not naming this station as responder: no answer (11.23.3).
    if (lid.size() != 20 || MacAt(&lid[2]) != Bssid() || MacAt(&lid[14]) != Address() || MacAt(&lid[8]) != from) {
        // The status goes only into the record; nothing is sent.
        Record(from, kSetupRequest, kStatusRefused, false);
        return;
    }
    if (faults_.confirmForResponse) {
        // A confirm out of turn: success, the request's token, a Link Identifier naming this station as the
        // initiator. No link is kept.
        Record(from, kSetupRequest, 0, false);
        building_ = kSetupConfirm;
        Bytes c = {kSetupConfirm};
        PutLe16(c, 0);
        c.push_back(token);
        Put(c, LinkId(Address(), from));
        SendTdls(from, c);
        return;
    }
    TdlsPeerLink l;
    l.peer = from;
    l.initiator = false;
    l.token = token;
    uint16_t status = 0;
    Bytes ti;
    if (Secured()) {
        // e cannot be null here, since without parsed elements lid would be empty and the size
        // check above would have ended the call.
        l.rsne = Whole(kEidRsn, e->Find(kEidRsn));
        const Bytes ft = Whole(kEidFtie, e->Find(kEidFtie));
        ti = Whole(kEidTimeoutInterval, e->Find(kEidTimeoutInterval));
        // 22 bytes is the size of the element RequestRsne builds: 2 of header and 20 of body. The
        // first check that fails decides the status sent back.
        if (l.rsne.size() != 22) {
            status = kStatusInvalidRsne;
        } else if (ft.size() != kFtieLen) {
            status = kStatusInvalidFtie;
        } else if (ti.size() != 7 || ti[2] != kTimeoutKeyLifetime || Le32(&ti[3]) < kDefaultLifetime) {
            // A lifetime of 3599 seconds is refused, 3600 is accepted.
            status = kStatusLifetime;
        } else {
            l.snonce = Slice(ft, kSNonceAt, 32);
            l.lifetime = Le32(&ti[3]);
        }
    }
    // micOk is false because a request carries no MIC: the TPK needs the ANonce, which is only
    // chosen below.
    Record(from, kSetupRequest, status, false);
    building_ = kSetupResponse;
    Bytes r = {kSetupResponse};
    PutLe16(r, status);
    // XOR 0x40 always gives another token, for example 0x41 for 1, so the initiator finds no setup
    // that matches.
    r.push_back(Faulty() && faults_.wrongToken ? static_cast<uint8_t>(token ^ 0x40) : token);
    // A refusal ends after the token, without capability or elements, and leaves an existing link
    // to that peer alone.
    if (status != 0) {
        SendTdls(from, r);
        return;
    }
    PutLe16(r, kCapEss);
    PutRates(r, DefaultRates());
    PutElement(r, kEidQosCapability, {0});
    // Built once and used for both the MIC and the element, so the signature fits the bytes sent
    // even when the identifier is damaged.
    const Bytes linkId = LinkId(from, Address());
    if (Secured()) {
        l.anonce = RandomBytes(32);
        l.tpk = DeriveTdlsTpk(from, Address(), l.snonce, l.anonce, Bssid());
        const Bytes tiOut = TimeoutInterval(l.lifetime);
        // The echoed SNonce may be altered, but the key above used the true one and the MIC covers
        // the altered element. The peer thus sees a valid MIC and has to notice the nonce itself.
        Bytes ft = Ftie({}, l.anonce, EchoedSnonce(l.snonce));
        SignSetup(l, 2, linkId, tiOut, ft);
        Put(r, l.rsne);
        Put(r, ft);
        Put(r, tiOut);
    }
    if (HtCapable()) PutElement(r, kEidHtCapabilities, HtCapabilitiesBody());
    Put(r, linkId);
    l.state = TdlsPeerLink::State::WaitConfirm;
    // Replaces any earlier link to this peer, so direct data stops until the confirm arrives.
    links_[from] = l;
    SendTdls(from, r);
}

void TdlsStation::OnResponse(const Mac& from, const Bytes& b) {
    constexpr size_t kElementsAt = kFieldsAt + 5;  // status, token, capability
    // Asks only for status and token, because a refusal may end there. The capability is required
    // further down, once the status is known to be 0.
    if (b.size() < kFieldsAt + 3) return;
    const uint16_t status = Le16(&b[kFieldsAt]);
    const uint8_t token = b[kFieldsAt + 2];
    auto it = links_.find(from);
    // A response that nobody waits for, or with another token, is recorded but changes no link, so
    // a stray frame cannot end a setup.
    if (it == links_.end() || it->second.state != TdlsPeerLink::State::WaitResponse || token != it->second.token) {
        Record(from, kSetupResponse, status, false);
        return;
    }
    TdlsPeerLink& l = it->second;
    // A refusal, or a success too short to hold the capability, ends the setup.
    if (status != 0 || b.size() < kElementsAt) {
        Record(from, kSetupResponse, status, false);
        links_.erase(it);
        return;
    }
    const auto e = ParseElements(b.data() + kElementsAt, b.size() - kElementsAt);
    const Bytes lid = e ? Whole(kEidLinkId, e->Find(kEidLinkId)) : Bytes();
    // An unparsable body gives an empty lid, which never equals the expected one. The lookups
    // through e below therefore run only when it is set.
    bool ok = lid == ExpectedLinkId(Address(), from);
    Bytes ti;
    if (ok && Secured()) {
        const Bytes rsne = Whole(kEidRsn, e->Find(kEidRsn));
        const Bytes ft = Whole(kEidFtie, e->Find(kEidFtie));
        ti = Whole(kEidTimeoutInterval, e->Find(kEidTimeoutInterval));
        // The responder must return the RSN element unchanged and echo this setup's SNonce. The
        // size test stands before Slice because && stops at the first failure.
        ok = rsne == l.rsne && ft.size() == kFtieLen && ti.size() == 7 && Slice(ft, kSNonceAt, 32) == l.snonce;
        if (ok) {
            l.anonce = Slice(ft, kANonceAt, 32);
            l.tpk = DeriveTdlsTpk(Address(), from, l.snonce, l.anonce, Bssid());
            // The TPK is derived first, from the ANonce just received, and a matching MIC then
            // shows that the responder holds the same key. 2 is the sequence number of the
            // response.
            ok = TdlsSetupMic(l.tpk.kck, Address(), from, 2, lid, rsne, ti, ft) == Slice(ft, kMicAt, 16);
        }
    }
    // On an open link ok reflects the Link Identifier check alone.
    Record(from, kSetupResponse, status, ok);
    if (!ok) {
        links_.erase(it);  // 12.7.8.4.3: a response that fails its checks is discarded
        return;
    }
    building_ = kSetupConfirm;
    const Bytes confirmLid = LinkId(Address(), from);
    Bytes c = {kSetupConfirm};
    PutLe16(c, 0);
    c.push_back(Faulty() && faults_.wrongToken ? static_cast<uint8_t>(l.token ^ 0x40) : l.token);
    if (Secured()) {
        const uint32_t lifetime = Le32(&ti[3]);
        // The responder's value replaces the one requested: an answer of 7200 to a request of 3600
        // makes 7200 the link's lifetime and goes into the confirm.
        l.lifetime = lifetime;
        const Bytes tiOut = TimeoutInterval(lifetime);
        Bytes ft = Ftie({}, l.anonce, EchoedSnonce(l.snonce));
        SignSetup(l, 3, confirmLid, tiOut, ft);
        Put(c, l.rsne);
        Put(c, ft);
        Put(c, tiOut);
        // Starts from an empty key, so nothing left from an earlier use carries over to the new
        // TK.
        l.key = {};
        l.key.cipher = kCipherCcmp;
        l.key.key = l.tpk.tk;
    }
    Put(c, confirmLid);
    // The initiator counts the link as up once its confirm is built, as no further message follows
    // it.
    l.state = TdlsPeerLink::State::Up;
    SendTdls(from, c);
}

// The responder's last step. Until it succeeds the link stays in WaitConfirm and SendDirect
// refuses data.
void TdlsStation::OnConfirm(const Mac& from, const Bytes& b) {
    constexpr size_t kElementsAt = kFieldsAt + 3;  // status, token
    if (b.size() < kElementsAt) return;
    const uint16_t status = Le16(&b[kFieldsAt]);
    const uint8_t token = b[kFieldsAt + 2];
    auto it = links_.find(from);
    if (it == links_.end() || it->second.state != TdlsPeerLink::State::WaitConfirm || token != it->second.token) {
        Record(from, kSetupConfirm, status, false);
        return;
    }
    TdlsPeerLink& l = it->second;
    const auto e = ParseElements(b.data() + kElementsAt, b.size() - kElementsAt);
    bool ok = status == 0 && e && Whole(kEidLinkId, e->Find(kEidLinkId)) == ExpectedLinkId(from, Address());
    if (ok && Secured()) {
        const Bytes lid = Whole(kEidLinkId, e->Find(kEidLinkId));
        const Bytes ft = Whole(kEidFtie, e->Find(kEidFtie));
        const Bytes ti = Whole(kEidTimeoutInterval, e->Find(kEidTimeoutInterval));
        // Both nonces must be those of this setup and the lifetime no shorter than the one
        // requested. The RSN element is not compared itself, but its bytes go into the MIC, where
        // a change shows.
        ok = ft.size() == kFtieLen && ti.size() == 7 && Le32(&ti[3]) >= l.lifetime &&
             Slice(ft, kSNonceAt, 32) == l.snonce && Slice(ft, kANonceAt, 32) == l.anonce &&
             TdlsSetupMic(l.tpk.kck, from, Address(), 3, lid, Whole(kEidRsn, e->Find(kEidRsn)), ti, ft) ==
                 Slice(ft, kMicAt, 16);
    }
    Record(from, kSetupConfirm, status, ok);
    if (!ok) {
        // A confirm with the right token that fails its checks ends the setup; the initiator has
        // to start again.
        links_.erase(it);
        return;
    }
    if (Secured()) {
        l.key = {};
        l.key.cipher = kCipherCcmp;
        // The responder sets the TK only now, after the confirm has shown that the initiator
        // derived the same TPK.
        l.key.key = l.tpk.tk;
    }
    l.state = TdlsPeerLink::State::Up;
}

void TdlsStation::OnTeardown(const Mac& from, const Bytes& b) {
    constexpr size_t kElementsAt = kFieldsAt + 2;  // reason
    if (b.size() < kElementsAt) return;
    const uint16_t reason = Le16(&b[kFieldsAt]);
    auto it = links_.find(from);
    const auto e = ParseElements(b.data() + kElementsAt, b.size() - kElementsAt);
    if (it == links_.end() || !e) {
        Record(from, kTeardown, reason, false);
        return;
    }
    const TdlsPeerLink& l = it->second;
    const Bytes lid = Whole(kEidLinkId, e->Find(kEidLinkId));
    // Compared in the roles of the setup, matching what TearDown sends from either end.
    bool ok = lid == (l.initiator ? ExpectedLinkId(Address(), from) : ExpectedLinkId(from, Address()));
    if (ok && Secured() && l.state == TdlsPeerLink::State::Up) {
        const Bytes ft = Whole(kEidFtie, e->Find(kEidFtie));
        ok = ft.size() == kFtieLen && TdlsTeardownMic(l.tpk.kck, lid, reason, l.token, ft) == Slice(ft, kMicAt, 16);
    }
    Record(from, kTeardown, reason, ok);
    // A teardown that fails its checks is recorded and the link stays as it was.
    if (ok) links_.erase(it);
}

void TdlsStation::OnFrame(const kxsim::AirFrame& air) {
    const Bytes& f = air.bytes;
    // Data on a direct link: no DS bits, Address 1 this station, Address 2 a peer with a link up, Address 3
    // the BSSID.
    if (f.size() >= 24 && IsData(f.data()) && (f[1] & (kToDs | kFromDs)) == 0 && MacAt(&f[4]) == Address() &&
        MacAt(&f[16]) == Bssid()) {
        // The transmitter address finds the link, and with it the key.
        auto it = links_.find(MacAt(&f[10]));
        const uint8_t kind = KindOf(f.data());
        // Frames without a link that is up, and null frames, which carry no data, end here and do
        // not reach the base class.
        if (it == links_.end() || it->second.state != TdlsPeerLink::State::Up || kind == kNullData || kind == kQosNull)
            return;
        Bytes body;
        if (f[1] & kProtectedFrame) {
            if (OpenFrame(it->second.key, false, f, &body) != OpenResult::Ok) {
                Log("direct data refused");
                return;
            }
        } else {
            // On a secured link an unprotected frame is dropped; only an open link takes data in
            // the clear.
            if (it->second.key.Set()) return;
            // The header length varies with the frame: with a 26-byte QoS header the body starts
            // at byte 26. 0 means that no length could be determined.
            const size_t hl = MacHeaderLength(f.data(), f.size());
            if (hl == 0 || f.size() < hl) return;
            body.assign(f.begin() + static_cast<long>(hl), f.end());
        }
        Msdu m;
        DataAddresses(f.data(), &m.da, &m.sa);
        m.priority = DataPriority(f.data(), f.size());
        m.payload = body;
        direct_.push_back(m);
        // The observer gets a reference into direct_, which a later MSDU can invalidate, so it has
        // to copy what it wants to keep.
        if (directObserver_) directObserver_(direct_.back());
        return;
    }
    // All other frames, including those relayed by the AP, take the normal station path.
    ClientStation::OnFrame(air);
}

}  // namespace kxpeer
