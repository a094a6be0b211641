// The simulated client station.
#include "sim/peers/client_station.h"

#include <algorithm>

#include "platform/kernel/sim_kernel.h"
#include "sim/peers/eapol_key.h"

namespace kxpeer {

namespace {
constexpr uint8_t kMgmtRate = 2;
constexpr uint8_t kDataRate = 108;
constexpr size_t kHdr = 24;
constexpr uint64_t kDtimWakeLeadUs = 5 * 1024;  // a sleeping radio wakes this long before a DTIM TBTT
constexpr uint16_t kReasonIeDiffers = 17;
}  // namespace

ClientStation::ClientStation(kxsim::Medium& air, const StationConfig& config)
    : RadioPeer(air, config.name, config.address, config.channel), config_(config) {}

ClientStation::~ClientStation() { Cancel(stepTimer_); }

// ---- scanning ----

void ClientStation::Scan(const std::vector<unsigned>& channels, uint32_t dwellMs, const std::string& ssid) {
    Cancel(stepTimer_);
    results_.clear();
    scanChannels_ = channels;
    scanSsid_ = ssid;
    dwellMs_ = dwellMs;
    state_ = StaState::Scanning;
    ScanStep(0);
}

void ClientStation::ScanStep(size_t index) {
    if (index >= scanChannels_.size()) {
        state_ = StaState::Idle;
        Log("scan done, " + std::to_string(results_.size()) + " networks");
        return;
    }
    SetChannel(scanChannels_[index]);
    Bytes f = Header(kProbeRequest, 0, kBroadcastMac, Address(), kBroadcastMac);
    PutElement(f, kEidSsid, FromString(scanSsid_));
    const auto& rates = DefaultRates();
    PutElement(f, kEidRates, Bytes(rates.begin(), rates.begin() + 8));
    PutElement(f, kEidExtRates, Bytes(rates.begin() + 8, rates.end()));
    PutElement(f, kEidDsParameter, {static_cast<uint8_t>(scanChannels_[index])});
    if (config_.ht) PutElement(f, kEidHtCapabilities, HtCapabilitiesBody());
    Send(f, kMgmtRate);
    stepTimer_ = After(kxsim::Ms(dwellMs_), [this, index] {
        stepTimer_ = 0;
        ScanStep(index + 1);
    });
}

void ClientStation::Record(const Bytes& f, const kxsim::AirFrame& air) {
    if (f.size() < kHdr + 12) return;
    auto e = ParseElements(f.data() + kHdr + 12, f.size() - kHdr - 12);
    if (!e) return;
    ScanResult r;
    r.bssid = MacAt(&f[16]);
    r.beaconIntervalTu = Le16(&f[kHdr + 8]);
    r.capability = Le16(&f[kHdr + 10]);
    r.signalDbm = air.signalDbm;
    r.channel = air.channel;
    if (const Bytes* ds = e->Find(kEidDsParameter); ds && ds->size() == 1) r.channel = (*ds)[0];
    if (const Bytes* s = e->Find(kEidSsid)) r.ssid.assign(s->begin(), s->end());
    r.fromProbeResponse = KindOf(f.data()) == kProbeResponse;
    r.elements = *e;
    for (auto& old : results_) {
        if (old.bssid != r.bssid) continue;
        // A hidden network's beacon carries no name: keep the one its probe response gave.
        if (r.ssid.empty() || std::all_of(r.ssid.begin(), r.ssid.end(), [](char c) { return c == 0; }))
            r.ssid = old.ssid;
        old = r;
        return;
    }
    results_.push_back(r);
}

// ---- joining ----

bool ClientStation::Connect(const std::string& ssid) {
    const SecurityConfig& sec = config_.security;
    for (const auto& r : results_) {
        if (r.ssid != ssid) continue;
        target_ = r;
        bssid_ = r.bssid;
        if (Channel() != r.channel) SetChannel(r.channel);
        // The security of the link: RSN before WPA, CCMP before TKIP, as both sides offer.
        wpa1_ = false;
        mfp_ = false;
        pairwise_ = group_ = kCipherNone;
        ownIe_.clear();
        pairwiseKey_ = {};
        for (auto& g : groupKey_) g = {};
        std::optional<SecurityElement> offer;
        if (const Bytes* rsn = r.elements.Find(kEidRsn); rsn && sec.rsn) {
            offer = ParseRsn(*rsn);
        } else if (const Bytes* wpa = r.elements.FindVendor(kOuiWpa); wpa && sec.wpa) {
            offer = ParseWpa(*wpa);
        }
        if (sec.Psk()) {
            if (!offer) {
                Log("connect refused: the network offers no security we share");
                return false;
            }
            const auto& pw = offer->pairwise;
            if (sec.ccmp && std::find(pw.begin(), pw.end(), kCipherCcmp) != pw.end()) {
                pairwise_ = kCipherCcmp;
            } else if (sec.tkip && std::find(pw.begin(), pw.end(), kCipherTkip) != pw.end()) {
                pairwise_ = kCipherTkip;
            } else {
                Log("connect refused: no shared pairwise cipher");
                return false;
            }
            group_ = offer->group;
            wpa1_ = offer->wpa;
            SecurityElement own;
            own.wpa = wpa1_;
            own.group = group_;
            own.pairwise = {pairwise_};
            own.akm = {kAkmPsk};
            if (!wpa1_ && sec.mfpCapable) {
                own.capabilities = static_cast<uint16_t>(kRsnCapMfpc | (sec.mfpRequired ? kRsnCapMfpr : 0));
                mfp_ = (offer->capabilities & kRsnCapMfpc) != 0 && pairwise_ == kCipherCcmp;
                own.groupMgmt = mfp_;
            }
            ownIe_ = BuildSecurityElement(own);
            handshakeIe_ = ownIe_;
            if (!config_.elementLie.empty()) {
                SecurityElement lie = own;
                lie.pairwise = {kCipherTkip};
                handshakeIe_ = BuildSecurityElement(lie);
                if (config_.elementLie == "assoc-tkip") ownIe_ = handshakeIe_;
            }
            pmk_ = PassphraseToPsk(sec.passphrase, FromString(ssid));
        }
        supplicant_.reset();
        if (sec.Psk()) {
            Supplicant::Config c;
            c.aa = bssid_;
            c.spa = Address();
            c.pmk = pmk_;
            c.ownIe = handshakeIe_;
            const Bytes* apIe = wpa1_ ? r.elements.FindVendor(kOuiWpa) : r.elements.Find(kEidRsn);
            if (apIe) PutElement(c.apIe, wpa1_ ? kEidVendor : kEidRsn, *apIe);
            c.wpa1 = wpa1_;
            c.pairwise = pairwise_;
            c.group = group_;
            supplicant_ = std::make_unique<Supplicant>(c, [this](const std::string& e) { Log(e); });
        }
        StartAuth();
        return true;
    }
    Log("connect refused: " + ssid + " not found");
    return false;
}

void ClientStation::Fail(const std::string& why) {
    Cancel(stepTimer_);
    state_ = StaState::Idle;
    Log(why);
}

void ClientStation::ArmStepTimer() {
    Cancel(stepTimer_);
    stepTimer_ = After(kxsim::Ms(config_.timeoutMs), [this] {
        stepTimer_ = 0;
        // An unanswered step goes again, a few times, before the connect is given up.
        if (++stepTry_ < config_.stepTries && state_ == StaState::Authenticating) {
            Log("authentication time-out, trying again");
            SendAuthRequest();
            return;
        }
        if (stepTry_ < config_.stepTries && state_ == StaState::Associating) {
            Log("association time-out, trying again");
            SendAssocRequest();
            return;
        }
        Fail("connect failed: time-out");
    });
}

void ClientStation::SendMgmt(uint8_t kind, const Bytes& body) {
    const Bytes h = Header(kind, powerSave_ ? kPowerMgmt : 0, bssid_, Address(), bssid_);
    const bool robust = kind == kDeauth || kind == kDisassoc ||
                        (kind == kAction && !body.empty() && (body[0] == kCatBlockAck || body[0] == kCatSaQuery));
    if (robust && Protected()) {
        Send(SealFrame(pairwiseKey_, false, h, body), kMgmtRate);
        return;
    }
    Bytes f = h;
    Put(f, body);
    Send(f, kMgmtRate);
}

void ClientStation::StartAuth() {
    stepTry_ = 0;
    SendAuthRequest();
}

void ClientStation::SendAuthRequest() {
    state_ = StaState::Authenticating;
    Bytes body;
    PutLe16(body, config_.security.sharedKey ? 1 : 0);
    PutLe16(body, 1);
    PutLe16(body, 0);
    SendMgmt(kAuth, body);
    ArmStepTimer();
}

void ClientStation::OnAuth(const Bytes& f) {
    if (state_ != StaState::Authenticating || f.size() < kHdr + 6) return;
    const uint16_t alg = Le16(&f[kHdr]), seq = Le16(&f[kHdr + 2]), status = Le16(&f[kHdr + 4]);
    lastStatus_ = status;
    if (status != 0) {
        Fail("connect refused: the access point refused the authentication: " + StatusCodeText(status));
        return;
    }
    if (alg == 1 && seq == 2) {
        auto e = ParseElements(f.data() + kHdr + 6, f.size() - kHdr - 6);
        const Bytes* c = e ? e->Find(kEidChallenge) : nullptr;
        if (c == nullptr) {
            Fail("auth failed: no challenge text");
            return;
        }
        Bytes body;
        PutLe16(body, 1);
        PutLe16(body, 3);
        PutLe16(body, 0);
        PutElement(body, kEidChallenge, *c);
        const Bytes h = Header(kAuth, 0, bssid_, Address(), bssid_);
        Send(WepEncrypt(config_.security.wepKey, h, body, Le16(RandomBytes(2).data()), 0), kMgmtRate);
        ArmStepTimer();
        return;
    }
    if ((alg == 0 && seq == 2) || (alg == 1 && seq == 4)) {
        Log("authenticated");
        SendAssoc();
    }
}

void ClientStation::SendAssoc() {
    stepTry_ = 0;
    SendAssocRequest();
}

void ClientStation::SendAssocRequest() {
    state_ = StaState::Associating;
    const SecurityConfig& sec = config_.security;
    Bytes body;
    uint16_t cap = kCapEss | kCapShortPreamble | kCapShortSlot;
    if (sec.Privacy()) cap |= kCapPrivacy;
    PutLe16(body, cap);
    PutLe16(body, 10);  // listen interval, in beacon intervals
    PutElement(body, kEidSsid, FromString(target_.ssid));
    const auto& rates = DefaultRates();
    PutElement(body, kEidRates, Bytes(rates.begin(), rates.begin() + 8));
    PutElement(body, kEidExtRates, Bytes(rates.begin() + 8, rates.end()));
    if (!wpa1_) Put(body, ownIe_);
    if (config_.ht && target_.elements.Find(kEidHtCapabilities))
        PutElement(body, kEidHtCapabilities, HtCapabilitiesBody());
    if (config_.vht && target_.elements.Find(kEidVhtCapabilities))
        PutElement(body, kEidVhtCapabilities, VhtCapabilitiesBody());
    if (wpa1_) Put(body, ownIe_);
    qos_ = config_.qos && target_.elements.FindVendor(kOuiWmm) != nullptr;
    Bytes wmm = WmmInformationBody();
    wmm.back() = config_.wmmQosInfo;  // QoS Info: the U-APSD access categories
    if (qos_) PutElement(body, kEidVendor, wmm);
    Put(body, config_.extraAssocElements);
    SendMgmt(kAssocRequest, body);
    ArmStepTimer();
}

void ClientStation::OnAssocResponse(const Bytes& f) {
    if (state_ != StaState::Associating || f.size() < kHdr + 6) return;
    const uint16_t status = Le16(&f[kHdr + 2]);
    lastStatus_ = status;
    if (status != 0) {
        Fail("connect refused: the access point refused the association: " + StatusCodeText(status));
        return;
    }
    aid_ = Le16(&f[kHdr + 4]) & 0x3FFF;
    Cancel(stepTimer_);
    auto e = ParseElements(f.data() + kHdr + 6, f.size() - kHdr - 6);
    qos_ = qos_ && e && e->FindVendor(kOuiWmm) != nullptr;
    Log("associated, aid " + std::to_string(aid_));
    if (config_.security.Psk()) {
        state_ = StaState::Handshake;
        stepTimer_ = After(kxsim::Ms(config_.timeoutMs * 20), [this] {
            stepTimer_ = 0;
            Fail("connect failed: handshake time-out");
        });
    } else {
        if (!config_.security.wepKey.empty()) {
            pairwiseKey_.cipher = config_.security.wepKey.size() == 13 ? kCipherWep104 : kCipherWep40;
            pairwiseKey_.key = config_.security.wepKey;
            groupKey_[0] = pairwiseKey_;
        }
        state_ = StaState::Connected;
        Log("connected");
    }
}

void ClientStation::Disconnect(uint16_t reason) {
    if (state_ == StaState::Idle || state_ == StaState::Scanning) return;
    Bytes body;
    PutLe16(body, reason);
    SendMgmt(kDeauth, body);
    Cancel(stepTimer_);
    state_ = StaState::Idle;
    pairwiseKey_ = {};
    Log("disconnected, reason " + std::to_string(reason));
}

// ---- the supplicant ----

void ClientStation::SendEapol(const Bytes& eapol) {
    Bytes payload = Snap(kEtherTypeEapol);
    Put(payload, eapol);
    SendData(bssid_, payload, 7);
}

bool ClientStation::RequestKey(bool pairwise) {
    const Bytes request = supplicant_ ? supplicant_->KeyRequest(pairwise) : Bytes();
    if (request.empty()) return false;
    Log(std::string("key request: ") + (pairwise ? "pairwise" : "group"));
    SendEapol(request);
    return true;
}

void ClientStation::OnEapol(const Bytes& eapol) {
    if (eapolHandler_) {
        eapolHandler_(eapol);
        return;
    }
    if (!supplicant_) {
        Log("eapol refused: no handshake expected");
        return;
    }
    const Supplicant::Result r = supplicant_->OnEapol(eapol);
    if (r.elementMismatch) {
        Disconnect(kReasonIeDiffers);
        return;
    }
    if (!r.reply.empty()) SendEapol(r.reply);
    if (r.installPairwise) InstallPairwiseKey(pairwise_, supplicant_->PairwiseKey());
    if (r.installGroup) InstallGroupKey(supplicant_->GroupKeyId(), group_, supplicant_->GroupKey());
    if (supplicant_->PairwiseInstalled() && supplicant_->GroupInstalled()) MarkConnected();
}

void ClientStation::InstallPairwiseKey(uint8_t cipher, const Bytes& key) {
    pairwiseKey_ = {};
    pairwiseKey_.cipher = cipher;
    pairwiseKey_.key = key;
}

void ClientStation::InstallGroupKey(uint8_t keyId, uint8_t cipher, const Bytes& key) {
    TemporalKey& gk = groupKey_[keyId & 3];
    gk = {};
    gk.cipher = cipher;
    gk.key = key;
    gk.keyId = keyId & 3;
}

void ClientStation::MarkConnected() {
    if (state_ != StaState::Handshake) return;
    Cancel(stepTimer_);
    state_ = StaState::Connected;
    Log("connected");
}

// ---- data ----

void ClientStation::SendData(const Mac& da, const Bytes& payload, uint8_t tid) {
    Bytes h = Header(qos_ ? kQosData : kData, static_cast<uint8_t>(kToDs | (powerSave_ ? kPowerMgmt : 0)), bssid_,
                     Address(), da);
    if (qos_) {
        h.push_back(tid & 0x0F);
        h.push_back(0);
    }
    if (pairwiseKey_.Set()) {
        Send(SealFrame(pairwiseKey_, false, h, payload), kDataRate);
    } else {
        Put(h, payload);
        Send(h, kDataRate);
    }
}

void ClientStation::SetPowerSave(bool on) {
    powerSave_ = on;
    if (!on) {
        Cancel(wakeTimer_);
        asleep_ = false;
        awaitingGroup_ = false;
    }
    Send(Header(kNullData, static_cast<uint8_t>(kToDs | (on ? kPowerMgmt : 0)), bssid_, Address(), bssid_), kDataRate);
}

void ClientStation::SendQosNull(uint8_t tid) {
    Bytes h = Header(kQosNull, static_cast<uint8_t>(kToDs | (powerSave_ ? kPowerMgmt : 0)), bssid_, Address(), bssid_);
    h.push_back(tid & 0x0F);
    h.push_back(0);
    Send(h, kDataRate);
}

void ClientStation::PsPoll() {
    Bytes f = {kPsPoll, 0};
    PutLe16(f, static_cast<uint16_t>(aid_ | 0xC000));
    Put(f, bssid_);
    Put(f, Address());
    Send(f, kMgmtRate);
}

void ClientStation::RequestBlockAck(uint8_t tid, uint16_t bufferSize) {
    Bytes body = {kCatBlockAck, 0, 1};
    PutLe16(body, static_cast<uint16_t>(0x0002 | (tid << 2) | (bufferSize << 6)));  // immediate block ack
    PutLe16(body, 0);                                                               // no time-out
    PutLe16(body, static_cast<uint16_t>(NextTidSequence(bssid_, tid) << 4));        // starting sequence
    SendMgmt(kAction, body);
}

void ClientStation::SendSaQuery() {
    const Bytes id = RandomBytes(2);
    SendMgmt(kAction, {kCatSaQuery, 0, id[0], id[1]});
}

void ClientStation::OnData(const Bytes& f) {
    if ((f[1] & (kToDs | kFromDs)) != kFromDs || MacAt(&f[10]) != bssid_) return;
    const Mac a1 = MacAt(&f[4]);
    if (a1 != Address() && !IsGroupAddress(a1)) return;
    const uint8_t kind = KindOf(f.data());
    // The last buffered group frame (More Data clear) after a DTIM beacon: back to sleep until the next one.
    if (awaitingGroup_ && IsGroupAddress(a1) && (f[1] & kMoreData) == 0) SleepUntil(nextDtimWake_);
    if (kind == kNullData || kind == kQosNull) return;
    const size_t hl = MacHeaderLength(f.data(), f.size());
    Bytes body;
    if (f[1] & kProtectedFrame) {
        const size_t keyIdAt = hl + 3;
        if (f.size() <= keyIdAt) return;
        TemporalKey& k = IsGroupAddress(a1) ? groupKey_[(f[keyIdAt] >> 6) & 3] : pairwiseKey_;
        const OpenResult r = OpenFrame(k, true, f, &body);
        if (r != OpenResult::Ok) {
            Log("data refused: " + std::to_string(static_cast<int>(r)));
            return;
        }
    } else {
        if (hl == 0 || f.size() < hl) return;
        body.assign(f.begin() + static_cast<long>(hl), f.end());
    }
    const Bytes snapEapol = Snap(kEtherTypeEapol);
    if (body.size() >= 8 && std::equal(snapEapol.begin(), snapEapol.end(), body.begin())) {
        OnEapol(Bytes(body.begin() + 8, body.end()));
        return;
    }
    if (state_ != StaState::Connected || (pairwiseKey_.Set() && !(f[1] & kProtectedFrame))) {
        Log("data refused: port closed");
        return;
    }
    Msdu m;
    DataAddresses(f.data(), &m.da, &m.sa);
    m.priority = DataPriority(f.data(), f.size());
    m.payload = body;
    if (TakeMsdu(m)) return;
    received_.push_back(m);
    if (receiveObserver_) receiveObserver_(m);
}

void ClientStation::OnBeacon(const Bytes& f) {
    ++beacons_;
    if (!powerSave_ || aid_ == 0 || f.size() < kHdr + 12) return;
    auto e = ParseElements(f.data() + kHdr + 12, f.size() - kHdr - 12);
    const Bytes* tim = e ? e->Find(kEidTim) : nullptr;
    if (tim == nullptr) return;
    if (config_.sleepBetweenDtims) PlanDtimSleep(f, *tim);
    if (!config_.autoPsPoll) return;
    const auto aids = TimAids(*tim, nullptr);
    if (std::find(aids.begin(), aids.end(), aid_) != aids.end()) PsPoll();
}

void ClientStation::PlanDtimSleep(const Bytes& beacon, const Bytes& tim) {
    if (tim.size() < 3) return;
    const uint8_t count = tim[0], period = tim[1] != 0 ? tim[1] : 1;
    uint64_t tsfUs = 0;
    for (int i = 7; i >= 0; --i) tsfUs = tsfUs << 8 | beacon[kHdr + i];
    const uint64_t intervalUs = 1024ull * (Le16(&beacon[kHdr + 8]) != 0 ? Le16(&beacon[kHdr + 8]) : 100);
    // The next DTIM beacon's TBTT, counted from this beacon's; the radio wakes a few time units before it
    // (the timestamp is the moment the beacon left: now, but for its airtime).
    const uint64_t tbttUs = tsfUs - tsfUs % intervalUs;
    const uint64_t wakeUs = tbttUs + (count == 0 ? period : count) * intervalUs - kDtimWakeLeadUs;
    nextDtimWake_ = kxsim::Now() + (wakeUs > tsfUs ? (wakeUs - tsfUs) * 10 : 0);
    if (count == 0 && (tim[2] & 0x01) != 0) {
        awaitingGroup_ = true;  // the buffered group frames follow this beacon
        return;
    }
    SleepUntil(nextDtimWake_);
}

void ClientStation::SleepUntil(uint64_t wakeAt100ns) {
    Cancel(wakeTimer_);
    awaitingGroup_ = false;
    const uint64_t now = kxsim::Now();
    if (wakeAt100ns <= now) return;
    asleep_ = true;
    wakeTimer_ = After(wakeAt100ns - now, [this] {
        wakeTimer_ = 0;
        asleep_ = false;
        ++dtimWakes_;
    });
}

void ClientStation::OnFrame(const kxsim::AirFrame& air) {
    const Bytes& f = air.bytes;
    if (f.size() < kHdr) return;
    if (asleep_) {
        if (MacAt(&f[10]) == bssid_) ++missedAsleep_;
        return;
    }
    const uint8_t kind = KindOf(f.data());
    if (state_ == StaState::Scanning && (kind == kBeacon || kind == kProbeResponse)) {
        Record(f, air);
        return;
    }
    if (IsData(f.data())) {
        if (state_ == StaState::Handshake || state_ == StaState::Connected) OnData(f);
        return;
    }
    if (!IsMgmt(f.data()) || MacAt(&f[16]) != bssid_) return;
    if (kind == kBeacon) {
        OnBeacon(f);
        return;
    }
    if (MacAt(&f[4]) != Address() && !(IsGroupAddress(MacAt(&f[4])) && (kind == kDeauth || kind == kDisassoc))) return;
    switch (kind) {
        case kAuth:
            OnAuth(f);
            break;
        case kAssocResponse:
        case kReassocResponse:
            OnAssocResponse(f);
            break;
        case kDeauth:
        case kDisassoc:
        case kAction: {
            Bytes body;
            if (f[1] & kProtectedFrame) {
                TemporalKey rx = pairwiseKey_;
                rx.rxPn = mgmtRxPn_;
                rx.rxSeen = mgmtRxSeen_;
                if (!Protected() || OpenFrame(rx, true, f, &body) != OpenResult::Ok) {
                    Log("protected management frame refused");
                    return;
                }
                mgmtRxPn_ = rx.rxPn;
                mgmtRxSeen_ = true;
            } else {
                if (Protected() && kind != kAction) {
                    Log("unprotected deauthentication dropped");
                    return;
                }
                if (Protected() && f.size() > kHdr && (f[kHdr] == kCatBlockAck || f[kHdr] == kCatSaQuery)) {
                    Log("unprotected robust action dropped");
                    return;
                }
                body.assign(f.begin() + kHdr, f.end());
            }
            if (kind == kAction) {
                if (body.size() >= 4 && body[0] == kCatSaQuery && body[1] == 0) {
                    SendMgmt(kAction, {kCatSaQuery, 1, body[2], body[3]});
                    Log("sa query answered");
                } else if (body.size() >= 5 && body[0] == kCatBlockAck && body[1] == 1) {
                    Log("addba response status " + std::to_string(Le16(&body[3])));
                }
                return;
            }
            if (body.size() < 2) return;
            lastReason_ = Le16(body.data());
            Cancel(stepTimer_);
            state_ = StaState::Idle;
            pairwiseKey_ = {};
            aid_ = 0;
            Log(std::string(kind == kDeauth ? "deauthenticated" : "disassociated") + ", reason " +
                std::to_string(lastReason_));
            break;
        }
        default:
            break;
    }
}

}  // namespace kxpeer
