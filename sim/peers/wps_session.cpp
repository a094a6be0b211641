/*
 * Plays one side of a Wi-Fi Protected Setup registration over EAP, as enrollee or registrar, with
 * packets passed in and replies handed back. Receive filters repeats, ReceiveOne handles the EAP
 * layer and fragments, OnWholeMessage sorts out NACK and ACK, and a handler for the role advances
 * expect_ one message at a time. Replies go through SendMessage, which logs them, keeps M1 to M8
 * in lastSent_ and hands out the first fragment. Keys exist only after DeriveKeys has run on the
 * peer's M1 or M2, so authenticators, hashes and encrypted settings depend on that order. Options
 * in config_ can damage chosen messages, and the free functions build, check and open message
 * bodies without a session.
 */
#include "sim/peers/wps_session.h"

#include <algorithm>

#include "sim/peers/peer_crypto.h"

namespace kxpeer::wsc {

namespace {

// Attributes go out in the order of the calls. The device fields are split over two helpers
// because M1 places kAttrWscState between them, while M2 and M2D write both groups back to back.
void AddDeviceCommon(AttrWriter& w, const DeviceInfo& d) {
    w.AddU16(kAttrAuthTypeFlags, d.authTypeFlags)
        .AddU16(kAttrEncrTypeFlags, d.encrTypeFlags)
        .AddU8(kAttrConnTypeFlags, d.connTypeFlags)
        .AddU16(kAttrConfigMethods, d.configMethods);
}

void AddDeviceDescription(AttrWriter& w, const DeviceInfo& d) {
    w.AddString(kAttrManufacturer, d.manufacturer)
        .AddString(kAttrModelName, d.modelName)
        .AddString(kAttrModelNumber, d.modelNumber)
        .AddString(kAttrSerialNumber, d.serialNumber)
        .Add(kAttrPrimaryDeviceType, d.primaryDeviceType)
        .AddString(kAttrDeviceName, d.deviceName)
        .AddU8(kAttrRfBands, d.rfBands)
        .AddU16(kAttrAssocState, d.assocState);
}

AttrWriter Header(uint8_t type) {
    AttrWriter w;
    w.AddU8(kAttrVersion, kVersion1).AddU8(kAttrMsgType, type);
    return w;
}

// A version2 of 0 leaves the attribute out altogether, so such a device sends a message without it
// rather than one holding zero.
void AddVersion2If(AttrWriter& w, uint8_t version2) {
    if (version2 != 0) w.AddVersion2(version2);
}

// The value of an attribute, empty when the body has none.
const Bytes& ValueOf(const std::vector<Attr>& attrs, uint16_t type) {
    // Static so that the returned reference stays valid after the call. When the attribute is
    // found, the reference points into attrs and lives only as long as that vector.
    static const Bytes none;
    const Attr* a = FindAttr(attrs, type);
    return a ? a->value : none;
}

// Forces b to exactly n bytes: a longer value loses its tail and a shorter one is padded with zero
// bytes, so a 10-byte uuid written as 16 ends in six zeros.
Bytes Fixed(const Bytes& b, size_t n) {
    Bytes out = b;
    out.resize(n);
    return out;
}

// Attributes a message of this type must carry, used by MissingAttrs. Optional ones such as the
// version 2 attribute are not listed, and an unknown type gets an empty list, so it counts as
// complete here and is refused later by the expect_ check of the handlers.
const std::vector<uint16_t>& Mandatory(uint8_t type) {
    static const std::vector<uint16_t> none;
    static const std::vector<uint16_t> m1 = {
        kAttrVersion,           kAttrMsgType,       kAttrUuidE,         kAttrMacAddress,    kAttrEnrolleeNonce,
        kAttrPublicKey,         kAttrAuthTypeFlags, kAttrEncrTypeFlags, kAttrConnTypeFlags, kAttrConfigMethods,
        kAttrWscState,          kAttrManufacturer,  kAttrModelName,     kAttrModelNumber,   kAttrSerialNumber,
        kAttrPrimaryDeviceType, kAttrDeviceName,    kAttrRfBands,       kAttrAssocState,    kAttrDevicePasswordId,
        kAttrConfigError,       kAttrOsVersion};
    static const std::vector<uint16_t> m2 = {
        kAttrVersion,      kAttrMsgType,       kAttrEnrolleeNonce, kAttrRegistrarNonce, kAttrUuidR,
        kAttrPublicKey,    kAttrAuthTypeFlags, kAttrEncrTypeFlags, kAttrConnTypeFlags,  kAttrConfigMethods,
        kAttrManufacturer, kAttrModelName,     kAttrModelNumber,   kAttrSerialNumber,   kAttrPrimaryDeviceType,
        kAttrDeviceName,   kAttrRfBands,       kAttrAssocState,    kAttrConfigError,    kAttrDevicePasswordId,
        kAttrOsVersion,    kAttrAuthenticator};
    static const std::vector<uint16_t> m2d = {
        kAttrVersion,       kAttrMsgType,       kAttrEnrolleeNonce, kAttrRegistrarNonce,    kAttrUuidR,
        kAttrAuthTypeFlags, kAttrEncrTypeFlags, kAttrConnTypeFlags, kAttrConfigMethods,     kAttrManufacturer,
        kAttrModelName,     kAttrModelNumber,   kAttrSerialNumber,  kAttrPrimaryDeviceType, kAttrDeviceName,
        kAttrRfBands,       kAttrAssocState,    kAttrConfigError};
    static const std::vector<uint16_t> m3 = {kAttrVersion, kAttrMsgType, kAttrRegistrarNonce,
                                             kAttrEHash1,  kAttrEHash2,  kAttrAuthenticator};
    static const std::vector<uint16_t> m4 = {kAttrVersion, kAttrMsgType,           kAttrEnrolleeNonce, kAttrRHash1,
                                             kAttrRHash2,  kAttrEncryptedSettings, kAttrAuthenticator};
    static const std::vector<uint16_t> toRegistrar = {kAttrVersion, kAttrMsgType, kAttrRegistrarNonce,
                                                      kAttrEncryptedSettings, kAttrAuthenticator};
    static const std::vector<uint16_t> toEnrollee = {kAttrVersion, kAttrMsgType, kAttrEnrolleeNonce,
                                                     kAttrEncryptedSettings, kAttrAuthenticator};
    static const std::vector<uint16_t> ack = {kAttrVersion, kAttrMsgType, kAttrEnrolleeNonce, kAttrRegistrarNonce};
    static const std::vector<uint16_t> nack = {kAttrVersion, kAttrMsgType, kAttrEnrolleeNonce, kAttrRegistrarNonce,
                                               kAttrConfigError};
    switch (type) {
        case kMsgM1:
            return m1;
        case kMsgM2:
            return m2;
        case kMsgM2D:
            return m2d;
        case kMsgM3:
            return m3;
        case kMsgM4:
            return m4;
        // M5 and M7 travel to the registrar and echo its nonce; M6 and M8 travel to the enrollee
        // and echo the enrollee's. The lists differ only in that nonce.
        case kMsgM5:
        case kMsgM7:
            return toRegistrar;
        case kMsgM6:
        case kMsgM8:
            return toEnrollee;
        case kMsgAck:
        case kMsgDone:
            return ack;
        case kMsgNack:
            return nack;
        default:
            return none;
    }
}

// Expected value lengths of the fixed-size attributes (0: any).
size_t FixedLength(uint16_t type) {
    switch (type) {
        case kAttrVersion:
        case kAttrMsgType:
        case kAttrConnTypeFlags:
        case kAttrWscState:
        case kAttrRfBands:
        case kAttrNetworkIndex:
            return 1;
        case kAttrAuthTypeFlags:
        case kAttrEncrTypeFlags:
        case kAttrConfigMethods:
        case kAttrAssocState:
        case kAttrDevicePasswordId:
        case kAttrConfigError:
        case kAttrAuthType:
        case kAttrEncrType:
            return 2;
        case kAttrOsVersion:
            return 4;
        case kAttrMacAddress:
            return 6;
        case kAttrPrimaryDeviceType:
        case kAttrAuthenticator:
        case kAttrKeyWrapAuthenticator:
            return 8;
        case kAttrUuidE:
        case kAttrUuidR:
        case kAttrEnrolleeNonce:
        case kAttrRegistrarNonce:
        case kAttrESnonce1:
        case kAttrESnonce2:
        case kAttrRSnonce1:
        case kAttrRSnonce2:
            return 16;
        case kAttrEHash1:
        case kAttrEHash2:
        case kAttrRHash1:
        case kAttrRHash2:
            return 32;
        case kAttrPublicKey:
            return kPublicKeyLength;
        default:
            return 0;
    }
}

}  // namespace

// Writes the credential's attributes without an enclosing kAttrCredential. M8 wraps the result in
// one for each network, whereas M7 appends it unwrapped to its settings.
Bytes BuildCredential(const Credential& c) {
    AttrWriter w;
    w.AddU8(kAttrNetworkIndex, c.networkIndex)
        .Add(kAttrSsid, c.ssid)
        .AddU16(kAttrAuthType, c.authType)
        .AddU16(kAttrEncrType, c.encrType);
    if (c.networkKeyIndex) w.AddU8(kAttrNetworkKeyIndex, *c.networkKeyIndex);
    w.Add(kAttrNetworkKey, c.networkKey).Add(kAttrMacAddress, c.mac.data(), c.mac.size());
    return w.Take();
}

// Reads what BuildCredential writes, in any attribute order. Nothing is returned when a required
// attribute is absent, the MAC is not 6 bytes, the SSID exceeds 32 or the key exceeds 64; an empty
// SSID or key is accepted. The key index is optional and stays unset when absent.
std::optional<Credential> ParseCredential(const Bytes& value) {
    auto attrs = ParseAttrs(value);
    if (!attrs) return std::nullopt;
    auto index = AttrU8(*attrs, kAttrNetworkIndex);
    const Attr* ssid = FindAttr(*attrs, kAttrSsid);
    auto auth = AttrU16(*attrs, kAttrAuthType);
    auto encr = AttrU16(*attrs, kAttrEncrType);
    const Attr* key = FindAttr(*attrs, kAttrNetworkKey);
    const Attr* mac = FindAttr(*attrs, kAttrMacAddress);
    if (!index || !ssid || !auth || !encr || !key || !mac || mac->value.size() != 6 || ssid->value.size() > 32 ||
        key->value.size() > 64)
        return std::nullopt;
    Credential c;
    c.networkIndex = *index;
    c.ssid = ssid->value;
    c.authType = *auth;
    c.encrType = *encr;
    c.networkKey = key->value;
    c.mac = MacAt(mac->value.data());
    c.networkKeyIndex = AttrU8(*attrs, kAttrNetworkKeyIndex);
    return c;
}

// Lists the mandatory attributes that are absent or have the wrong fixed length, so a 15-byte
// enrollee nonce is reported just like a missing one. An empty result means complete; {0} means
// the body does not parse, and {kAttrMsgType} alone can mean that no list could be chosen.
std::vector<uint16_t> MissingAttrs(const Bytes& body) {
    auto attrs = ParseAttrs(body);
    if (!attrs) return {0};
    auto type = AttrU8(*attrs, kAttrMsgType);
    if (!type) return {kAttrMsgType};
    std::vector<uint16_t> missing;
    for (uint16_t t : Mandatory(*type)) {
        const Attr* a = FindAttr(*attrs, t);
        size_t n = FixedLength(t);
        if (!a || (n != 0 && a->value.size() != n)) missing.push_back(t);
    }
    return missing;
}

// Only the uuid is brought to its fixed length here. The nonce and public key are written as
// given, so a wrong size would show up in the receiver's MissingAttrs.
Bytes BuildM1(const DeviceInfo& d, const Bytes& enrolleeNonce, const Bytes& publicKey, uint16_t passwordId,
              uint16_t configError) {
    AttrWriter w = Header(kMsgM1);
    w.Add(kAttrUuidE, Fixed(d.uuid, kUuidLength))
        .Add(kAttrMacAddress, d.mac.data(), d.mac.size())
        .Add(kAttrEnrolleeNonce, enrolleeNonce)
        .Add(kAttrPublicKey, publicKey);
    AddDeviceCommon(w, d);
    w.AddU8(kAttrWscState, d.wscState);
    AddDeviceDescription(w, d);
    w.AddU16(kAttrDevicePasswordId, passwordId)
        .AddU16(kAttrConfigError, configError)
        .AddU32(kAttrOsVersion, d.osVersion);
    AddVersion2If(w, d.version2);
    return w.Take();
}

namespace {

// Shared body of M2 and M2D. A null publicKey selects the M2D form, which drops both the public
// key and the device password id, in step with the two lists in Mandatory. The writer is returned
// open because M2 still needs its Authenticator appended.
AttrWriter M2Body(uint8_t type, const DeviceInfo& d, const Bytes& enrolleeNonce, const Bytes& registrarNonce,
                  const Bytes* publicKey, uint16_t passwordId, uint16_t configError) {
    AttrWriter w = Header(type);
    w.Add(kAttrEnrolleeNonce, enrolleeNonce)
        .Add(kAttrRegistrarNonce, registrarNonce)
        .Add(kAttrUuidR, Fixed(d.uuid, kUuidLength));
    if (publicKey) w.Add(kAttrPublicKey, *publicKey);
    AddDeviceCommon(w, d);
    AddDeviceDescription(w, d);
    w.AddU16(kAttrConfigError, configError);
    if (publicKey) w.AddU16(kAttrDevicePasswordId, passwordId);
    w.AddU32(kAttrOsVersion, d.osVersion);
    AddVersion2If(w, d.version2);
    return w;
}

}  // namespace

Bytes BuildM2D(const DeviceInfo& d, const Bytes& enrolleeNonce, const Bytes& registrarNonce, uint16_t configError) {
    return M2Body(kMsgM2D, d, enrolleeNonce, registrarNonce, nullptr, 0, configError).Take();
}

// Also serves WSC_Done, which has the same layout as an ACK. The nonces are padded because a
// failure can come before the peer's nonce is known; the still empty value then goes out as 16
// zero bytes and the message keeps its mandatory lengths. configError is written for a NACK only.
Bytes BuildAckNack(uint8_t type, const Bytes& enrolleeNonce, const Bytes& registrarNonce, uint16_t configError,
                   uint8_t version2) {
    AttrWriter w = Header(type);
    w.Add(kAttrEnrolleeNonce, Fixed(enrolleeNonce, kNonceLength))
        .Add(kAttrRegistrarNonce, Fixed(registrarNonce, kNonceLength));
    if (type == kMsgNack) w.AddU16(kAttrConfigError, configError);
    AddVersion2If(w, version2);
    return w.Take();
}

// Opens a captured message with known keys, outside any session. The caller must pass as previous
// the message that came just before it in the exchange, since the Authenticator covers both. A
// failed check or decryption does not stop the parsing: it shows in authenticatorValid or in empty
// settings, and only a body that does not parse gives no result.
std::optional<OpenedMessage> OpenMessage(const Bytes& body, const Bytes& previous, const SessionKeys& keys) {
    auto attrs = ParseAttrs(body);
    if (!attrs) return std::nullopt;
    OpenedMessage m;
    m.type = AttrU8(*attrs, kAttrMsgType).value_or(0);
    m.attrs = *attrs;
    if (auto without = BodyWithoutAuthenticator(body))
        m.authenticatorValid = Authenticator(keys.authKey, previous, *without) == Bytes(body.end() - 8, body.end());
    if (const Attr* enc = FindAttr(*attrs, kAttrEncryptedSettings)) {
        if (auto plain = DecryptSettings(keys.keyWrapKey, keys.authKey, enc->value)) m.settings = ParseAttrs(*plain);
    }
    if (m.settings) {
        for (const auto& a : *m.settings) {
            if (a.type != kAttrCredential) continue;
            auto c = ParseCredential(a.value);
            // Broken credentials are flagged but the readable ones are still collected, unlike the
            // M8 case in HandleEnrollee, which refuses the whole message.
            if (c)
                m.credentials.push_back(*c);
            else
                m.credentialsValid = false;
        }
    }
    return m;
}

// Members are initialised in declaration order, so config_ has to be declared before reassembler_,
// which reads maxMessage from it. Key pair, nonce and secret nonces are fixed here for the whole
// session.
Session::Session(SessionConfig config) : config_(std::move(config)), reassembler_(config_.maxMessage) {
    privateKey_ = Random(config_.privateKey, kPublicKeyLength);
    publicKey_ = DhPublicKey(privateKey_);
    Bytes nonce = Random(config_.nonce, kNonceLength);
    s1_ = Random(config_.secretNonce1, kNonceLength);
    s2_ = Random(config_.secretNonce2, kNonceLength);
    // The session's own nonce is stored under its role; the other nonce stays empty until the
    // peer's first message supplies it. The role also sets the first message awaited: M2 for an
    // enrollee, which opens with M1, and M1 for a registrar.
    if (config_.role == Role::Enrollee) {
        enrolleeNonce_ = nonce;
        enrolleeMac_ = config_.device.mac;
        expect_ = kMsgM2;
    } else {
        registrarNonce_ = nonce;
        expect_ = kMsgM1;
    }
    // Each request increments eapId_ before use, so starting one lower makes the first request
    // carry firstEapId. With firstEapId 0 this holds 255 and the 8-bit increment wraps back to 0.
    eapId_ = static_cast<uint8_t>(config_.firstEapId - 1);
}

// A value set in the configuration is used as it is, without a length check against n, which
// allows repeatable runs; an empty one is replaced by n random bytes.
Bytes Session::Random(const Bytes& fixed, size_t n) { return fixed.empty() ? RandomBytes(n) : fixed; }

// Searches from the newest entry back, among sent and received messages alike, so a repeated type
// yields its latest body. The pointer refers to an entry of log_ and is null when the type has not
// occurred.
const Bytes* Session::Message(uint8_t type) const {
    for (auto it = log_.rbegin(); it != log_.rend(); ++it)
        if (it->type == type) return &it->body;
    return nullptr;
}

// Only the EAP authenticator opens the conversation; a peer returns nothing and waits for the
// first request.
std::optional<Bytes> Session::Start() {
    if (!config_.eapAuthenticator) return std::nullopt;
    ++eapId_;
    return BuildEapIdentityRequest(eapId_);
}

std::optional<Bytes> Session::Receive(const Bytes& eap) { return Receive(eap.data(), eap.size()); }

std::optional<Bytes> Session::Receive(const uint8_t* eap, size_t length) {
    // A peer answers a request sent again (its answer lost) with the same answer, without taking it twice.
    Bytes packet(eap, eap + length);
    // The authenticator needs no such memory: every request it sends raises eapId_, so a repeated
    // response carries an old id and is dropped in ReceiveOne.
    if (!config_.eapAuthenticator && !lastRequest_.empty() && packet == lastRequest_) return lastAnswer_;
    std::optional<Bytes> answer = ReceiveOne(eap, length);
    // Requests that got no answer are not remembered, so the same bytes arriving again are
    // processed afresh.
    if (!config_.eapAuthenticator && answer) {
        lastRequest_ = std::move(packet);
        lastAnswer_ = answer;
    }
    return answer;
}

std::optional<Bytes> Session::ReceiveOne(const uint8_t* eap, size_t length) {
    auto p = ParseEap(eap, length);
    // failureSent_ is set once the authenticator has sent EAP-Failure; whatever arrives after that
    // is dropped.
    if (!p || failureSent_) return std::nullopt;
    const bool auth = config_.eapAuthenticator;
    if (auth) {
        if (p->code != kEapResponse || p->id != eapId_) return std::nullopt;
    } else {
        // WSC closes with EAP-Failure even after a successful registration, so this packet changes
        // nothing once outcome_ is settled. While still Running, both codes mean that the exchange
        // broke off early.
        if (p->code == kEapFailure || p->code == kEapSuccess) {
            if (outcome_ == Outcome::Running) {
                outcome_ = Outcome::Failed;
                failure_ = p->code == kEapFailure ? "EAP-Failure before the end" : "EAP-Success";
            }
            return std::nullopt;
        }
        if (p->code != kEapRequest) return std::nullopt;
        // A response must carry the id of the request it answers, so the peer takes over the id
        // here before anything is built.
        eapId_ = p->id;
    }
    if (p->type == kEapTypeIdentity) return OnIdentity(*p);
    // Asks for the next part of the message being sent. With three fragments, pendingNext_ is 1
    // after SendMessage, two acknowledgements bring it to 3, and a further one gets no answer.
    if (p->opCode == kOpFragAck) {
        if (pendingNext_ < pending_.size()) return SendFragment();
        return std::nullopt;
    }
    if (p->opCode == kOpStart) {
        // Only an enrollee acting as peer answers a start, and only after the identity round;
        // other cases stay silent and leave the state as it was.
        if (auth || config_.role != Role::Enrollee || !identityDone_) return std::nullopt;
        return SendMessage(kOpMsg, BuildM1(config_.device, enrolleeNonce_, publicKey_, config_.passwordId, 0));
    }
    switch (reassembler_.Take(*p)) {
        case Reassembler::Result::More:
            // The acknowledgement of a fragment is itself a new request when the authenticator
            // sends it, hence the new id.
            return BuildEapWsc(auth ? kEapRequest : kEapResponse, auth ? ++eapId_ : eapId_, kOpFragAck, 0, 0, {});
        case Reassembler::Result::Error:
            return Fail(0, 0, "fragment stream refused", false);
        case Reassembler::Result::Complete:
            break;
    }
    Bytes body = reassembler_.message();
    return OnWholeMessage(reassembler_.opCode(), body);
}

// A peer names its own role, while an authenticator checks that the other side names the opposite
// role, since two enrollees or two registrars could not complete an exchange.
std::optional<Bytes> Session::OnIdentity(const EapPacket& p) {
    const bool enrollee = config_.role == Role::Enrollee;
    if (!config_.eapAuthenticator) {
        if (p.code != kEapRequest) return std::nullopt;
        identityDone_ = true;
        return BuildEapIdentity(kEapResponse, p.id, enrollee ? kIdentityEnrollee : kIdentityRegistrar);
    }
    std::string expected = enrollee ? kIdentityRegistrar : kIdentityEnrollee;
    if (p.identity != FromString(expected)) return Fail(0, 0, "unexpected EAP identity", false);
    identityDone_ = true;
    // A registrar speaking first sends a start so that the enrollee replies with M1. An enrollee
    // that is the authenticator needs no start and puts M1 straight into its next request.
    if (!enrollee) return BuildEapWsc(kEapRequest, ++eapId_, kOpStart, 0, 0, {});
    return SendMessage(kOpMsg, BuildM1(config_.device, enrolleeNonce_, publicKey_, config_.passwordId, 0));
}

std::optional<Bytes> Session::OnWholeMessage(uint8_t opCode, const Bytes& body) {
    auto attrs = ParseAttrs(body);
    uint8_t type = 0;
    if (attrs) type = AttrU8(*attrs, kAttrMsgType).value_or(0);
    // Logged before any check, so refused messages appear in log_ too, with type 0 when no type
    // could be read.
    log_.push_back({false, type, body});
    if (!attrs || type == 0) return Fail(0, 0, "message does not parse", true);
    const bool auth = config_.eapAuthenticator;
    // NACK and ACK are recognised by op code or message type and handled before MissingAttrs, so
    // an incomplete one still ends the exchange. An outcome already settled is kept: the NACK that
    // answers our own NACK does not replace the first failure.
    if (opCode == kOpNack || type == kMsgNack) {
        if (outcome_ == Outcome::Running) {
            outcome_ = Outcome::Failed;
            failedAt_ = kMsgNack;
            configError_ = AttrU16(*attrs, kAttrConfigError).value_or(0);
            failure_ = "WSC_NACK received";
        }
        if (auth) return EndWithFailure();
        return SendMessage(
            kOpNack, BuildAckNack(kMsgNack, enrolleeNonce_, registrarNonce_, configError_, config_.device.version2));
    }
    if (opCode == kOpAck || type == kMsgAck) {
        // During a running exchange an ACK fits only after M2D, and even then the registration
        // counts as failed. After Success neither branch applies: this is the registrar's ACK to
        // WSC_Done, and an authenticator just closes with EAP-Failure.
        if (outcome_ == Outcome::Running && expect_ != kMsgAck) {
            outcome_ = Outcome::Failed;
            failure_ = "unexpected WSC_ACK";
        } else if (outcome_ == Outcome::Running) {
            outcome_ = Outcome::Failed;
            failedAt_ = kMsgM2D;
            failure_ = "M2D acknowledged";
        }
        if (auth) return EndWithFailure();
        return std::nullopt;
    }
    // The handlers rely on this check. They read values through ValueOf without testing lengths,
    // for example the 6 bytes of the MAC address in M1.
    if (!MissingAttrs(body).empty()) return Fail(type, 0, std::string(MsgTypeName(type)) + " lacks an attribute", true);
    if (config_.role == Role::Enrollee) return HandleEnrollee(type, *attrs, body);
    return HandleRegistrar(type, *attrs, body);
}

std::optional<Bytes> Session::EndWithFailure() {
    failureSent_ = true;
    return BuildEapSuccessFailure(kEapFailure, ++eapId_);
}

// Records only the first failure, then chooses how to tell the other side. With sendNack a NACK
// goes out, and an authenticator sends EAP-Failure once the reply arrives. Without it, an
// authenticator sends EAP-Failure at once and a peer stays silent.
std::optional<Bytes> Session::Fail(uint8_t at, uint16_t error, const std::string& why, bool sendNack) {
    if (outcome_ == Outcome::Running) {
        outcome_ = Outcome::Failed;
        failedAt_ = at;
        configError_ = error;
        failure_ = why;
    }
    if (sendNack)
        return SendMessage(kOpNack,
                           BuildAckNack(kMsgNack, enrolleeNonce_, registrarNonce_, error, config_.device.version2));
    if (config_.eapAuthenticator) return EndWithFailure();
    return std::nullopt;
}

std::optional<Bytes> Session::SendMessage(uint8_t opCode, const Bytes& body) {
    auto type = MessageTypeOf(body);
    log_.push_back({true, type.value_or(0), body});
    // ACK, NACK and Done lie outside this range and do not enter the Authenticator chain. An
    // enrollee that acknowledged an M2D therefore still holds M1 here when it checks a later M2.
    if (type && *type >= kMsgM1 && *type <= kMsgM8) lastSent_ = body;
    pending_ = Fragment(body, config_.fragmentSize);
    pendingNext_ = 0;
    pendingOp_ = opCode;
    return SendFragment();
}

// Sends the fragment at pendingNext_ and moves on; callers make sure that one is left. An
// authenticator gives each fragment a new request id, a peer reuses the id of the request being
// answered.
std::optional<Bytes> Session::SendFragment() {
    const WscFragment& f = pending_[pendingNext_++];
    const bool auth = config_.eapAuthenticator;
    return BuildEapWsc(auth ? kEapRequest : kEapResponse, auth ? ++eapId_ : eapId_, pendingOp_, f.flags,
                       f.messageLength, f.data);
}

// Recomputes the Authenticator over lastSent_ and the body without its last attribute, then
// compares it with the closing bytes. keys_ must already be derived, which for M2 happens just
// before this call.
bool Session::CheckAuthenticator(const Bytes& body) {
    auto without = BodyWithoutAuthenticator(body);
    if (!without) return false;
    Bytes got(body.end() - kAuthenticatorLength, body.end());
    return Authenticator(keys_.authKey, lastSent_, *without) == got;
}

// Must come last in building a message, as the value covers everything written before it, and
// after lastReceived_ has been updated to the message being answered. For the type in
// corruptAuthenticatorOf one bit is flipped after the calculation.
Bytes Session::AddAuthenticator(uint8_t type, const Bytes& withoutAuth) {
    Bytes a = Authenticator(keys_.authKey, lastReceived_, withoutAuth);
    if (type == config_.corruptAuthenticatorOf) a[0] ^= 0x01;
    return AttrWriter().AddRaw(withoutAuth).Add(kAttrAuthenticator, a).Take();
}

Bytes Session::Encrypt(uint8_t type, const Bytes& settings) {
    // A fresh IV is drawn for each message unless the configuration fixes one, which then serves
    // every encrypted message of the session.
    Bytes iv = Random(config_.iv, kIvLength);
    return EncryptSettings(keys_.keyWrapKey, keys_.authKey, settings, iv, type == config_.corruptKeyWrapOf,
                           type == config_.omitKeyWrapOf);
}

// Flips the lowest bit of one byte of the first hash; a negative or too large index leaves it
// intact. A damaged E-Hash1 from M3 is noticed by the registrar at M5, where the nonce is opened,
// whereas a damaged R-Hash1 is noticed by the enrollee at M4 itself.
void Session::DamageHash(Bytes& hash) const {
    const int at = config_.damageHash1Byte;
    if (at >= 0 && static_cast<size_t>(at) < hash.size()) hash[static_cast<size_t>(at)] ^= 0x01;
}

// Returns the nonce to echo, with one bit flipped when this message type is set in foreignNonceIn.
// It works on a copy, so the stored nonce stays right for the following messages. M4 to M8 pass
// through here.
Bytes Session::Echo(uint8_t type, const Bytes& nonce) const {
    Bytes n = nonce;
    if (type == config_.foreignNonceIn && !n.empty()) n[0] ^= 0x01;
    return n;
}

// A missing attribute, a failed decryption and plaintext that does not parse all give no result,
// and both handlers report them alike as kConfigErrorDecryptionCrc.
std::optional<std::vector<Attr>> Session::DecryptedSettings(const std::vector<Attr>& attrs) {
    const Attr* enc = FindAttr(attrs, kAttrEncryptedSettings);
    if (!enc) return std::nullopt;
    auto plain = DecryptSettings(keys_.keyWrapKey, keys_.authKey, enc->value);
    if (!plain) return std::nullopt;
    return ParseAttrs(*plain);
}

// Needs the peer's public key, both nonces and the enrollee's MAC address to be stored first.
// pinKeys_ is computed from the new authKey, so it has to follow keys_. On failure both keep their
// former values.
bool Session::DeriveKeys() {
    auto k = DeriveSessionKeys(privateKey_, peerPublicKey_, enrolleeNonce_, enrolleeMac_, registrarNonce_);
    if (!k) return false;
    keys_ = *k;
    pinKeys_ = DerivePinKeys(keys_.authKey, config_.pin);
    return true;
}

// The Authenticator chain: each message's HMAC input starts with the previous message of the exchange. The
// side that receives message n keeps it as lastReceived_ (the input of the one it sends next); the side
// that sent message n-1 keeps it as lastSent_ (the input of the check of message n).
std::optional<Bytes> Session::HandleEnrollee(uint8_t type, const std::vector<Attr>& attrs, const Bytes& body) {
    const Bytes& en = ValueOf(attrs, kAttrEnrolleeNonce);
    if (type == kMsgM2D && expect_ == kMsgM2) {
        if (en != enrolleeNonce_) return Fail(type, 0, "M2D echoes another enrollee nonce", true);
        // Stored before the ACK is built, because the ACK echoes both nonces.
        registrarNonce_ = ValueOf(attrs, kAttrRegistrarNonce);
        if (config_.waitForM2AfterM2D && !config_.eapAuthenticator) {
            // expect_ stays at M2, so the same session can go on when a registrar follows its M2D
            // with an M2.
            ++m2dCount_;
            return SendMessage(kOpAck,
                               BuildAckNack(kMsgAck, enrolleeNonce_, registrarNonce_, 0, config_.device.version2));
        }
        expect_ = kMsgAck;  // nothing more from this registrar
        // The outcome is left Running for now; the EAP-Failure that closes the exchange turns it
        // into Failed in ReceiveOne, and failedAt_ keeps M2D as the place.
        failedAt_ = kMsgM2D;
        if (config_.eapAuthenticator) {
            // An access point enrolling with an external registrar that cannot serve it ends the exchange.
            outcome_ = Outcome::Failed;
            failure_ = "M2D";
            return EndWithFailure();
        }
        return SendMessage(kOpAck, BuildAckNack(kMsgAck, enrolleeNonce_, registrarNonce_, 0, config_.device.version2));
    }
    if (type != expect_) return Fail(type, 0, std::string("unexpected ") + MsgTypeName(type), true);
    if (en != enrolleeNonce_) return Fail(type, 0, "enrollee nonce not echoed", true);
    // M2 brings the registrar's nonce and public key that the keys are made from, so derivation
    // has to precede the check of its own Authenticator.
    if (type == kMsgM2) {
        registrarNonce_ = ValueOf(attrs, kAttrRegistrarNonce);
        peerPublicKey_ = ValueOf(attrs, kAttrPublicKey);
        if (!DeriveKeys()) return Fail(type, 0, "registrar public key out of range", true);
    }
    if (!CheckAuthenticator(body)) return Fail(type, 0, std::string(MsgTypeName(type)) + " Authenticator", true);
    // Updated only after the check, so a message that fails it does not enter the chain, and
    // before the answer is built, which needs it as HMAC input.
    lastReceived_ = body;
    std::optional<std::vector<Attr>> settings;
    if (type != kMsgM2) {
        settings = DecryptedSettings(attrs);
        if (!settings) return Fail(type, kConfigErrorDecryptionCrc, "encrypted settings", true);
    }
    switch (type) {
        case kMsgM2: {
            // Commits to both secret nonces, each bound to one PIN key, before revealing them. The
            // public keys go in as enrollee first, registrar second; HandleRegistrar swaps its two
            // members to get the same order, otherwise the hashes of the two sides would not
            // match.
            Bytes h1 = HashCommit(keys_.authKey, s1_, pinKeys_.psk1, publicKey_, peerPublicKey_);
            Bytes h2 = HashCommit(keys_.authKey, s2_, pinKeys_.psk2, publicKey_, peerPublicKey_);
            DamageHash(h1);
            AttrWriter w = Header(kMsgM3);
            w.Add(kAttrRegistrarNonce, registrarNonce_).Add(kAttrEHash1, h1).Add(kAttrEHash2, h2);
            AddVersion2If(w, config_.device.version2);
            expect_ = kMsgM4;
            return SendMessage(kOpMsg, AddAuthenticator(kMsgM3, w.Take()));
        }
        case kMsgM4:
        case kMsgM6: {
            const bool first = type == kMsgM4;
            // Both hashes arrive in M4, but the second can be checked only when M6 reveals its
            // nonce, so they are kept in the session.
            if (first) {
                peerHash1_ = ValueOf(attrs, kAttrRHash1);
                peerHash2_ = ValueOf(attrs, kAttrRHash2);
            }
            const Attr* rs = FindAttr(*settings, first ? kAttrRSnonce1 : kAttrRSnonce2);
            if (!rs || rs->value.size() != kNonceLength) return Fail(type, 0, "R-SNonce missing", true);
            // Recomputes the commitment from the revealed nonce and this side's own PIN key. M4
            // tests psk1 and M6 tests psk2, so a PIN whose first part matches and second does not
            // passes M4 and fails at M6.
            Bytes want =
                HashCommit(keys_.authKey, rs->value, first ? pinKeys_.psk1 : pinKeys_.psk2, publicKey_, peerPublicKey_);
            if (!config_.skipPeerHashCheck && want != (first ? peerHash1_ : peerHash2_))
                return Fail(type, kConfigErrorPasswordAuth, first ? "R-Hash1" : "R-Hash2", true);
            // Our own nonce of the same step is revealed only after the peer's hash has been
            // checked, or the check skipped by configuration.
            Bytes inner = AttrWriter().Add(first ? kAttrESnonce1 : kAttrESnonce2, first ? s1_ : s2_).Take();
            if (!first && config_.m7Settings) {
                Credential c = *config_.m7Settings;
                // An all-zero MAC means unset and is replaced by the enrollee's address, here and
                // for the credentials in M8.
                if (c.mac == Mac{}) c.mac = enrolleeMac_;
                const Bytes settings = BuildCredential(c);
                inner.insert(inner.end(), settings.begin(), settings.end());
            }
            const uint8_t answer = first ? kMsgM5 : kMsgM7;
            AttrWriter w = Header(answer);
            w.Add(kAttrRegistrarNonce, Echo(answer, registrarNonce_))
                .Add(kAttrEncryptedSettings, Encrypt(answer, inner));
            AddVersion2If(w, config_.device.version2);
            expect_ = first ? kMsgM6 : kMsgM8;
            return SendMessage(kOpMsg, AddAuthenticator(first ? kMsgM5 : kMsgM7, w.Take()));
        }
        case kMsgM8: {
            received_.clear();
            for (const auto& a : *settings) {
                if (a.type != kAttrCredential) continue;
                auto c = ParseCredential(a.value);
                // One unreadable credential refuses the whole M8, even if others before it were
                // read.
                if (!c) return Fail(type, 0, "credential does not parse", true);
                received_.push_back(*c);
            }
            if (received_.empty() && config_.eapAuthenticator) {
                // An access point's new settings stand at the top level of M8's settings.
                AttrWriter w;
                for (const auto& a : *settings) {
                    // Rebuilds the settings without the key wrap authenticator so that
                    // ParseCredential can read them as a single credential.
                    if (a.type != kAttrKeyWrapAuthenticator) w.Add(a.type, a.value);
                }
                if (auto c = ParseCredential(w.Take())) received_.push_back(*c);
            }
            if (received_.empty()) return Fail(type, 0, "M8 carries no credential", true);
            outcome_ = Outcome::Success;
            expect_ = 0;
            Bytes done = BuildAckNack(kMsgDone, enrolleeNonce_, registrarNonce_, 0, config_.device.version2);
            return SendMessage(kOpDone, done);
        }
        default:
            return Fail(type, 0, "unexpected message", true);
    }
}

std::optional<Bytes> Session::HandleRegistrar(uint8_t type, const std::vector<Attr>& attrs, const Bytes& body) {
    const bool auth = config_.eapAuthenticator;
    // WSC_Done carries no Authenticator, so the echo of both nonces is what ties it to this
    // exchange.
    if (type == kMsgDone && expect_ == kMsgDone) {
        if (ValueOf(attrs, kAttrEnrolleeNonce) != enrolleeNonce_ ||
            ValueOf(attrs, kAttrRegistrarNonce) != registrarNonce_)
            return Fail(type, 0, "WSC_Done echoes other nonces", true);
        outcome_ = Outcome::Success;
        expect_ = 0;
        // As authenticator the registrar closes with EAP-Failure although the outcome is Success.
        // As peer it sends an ACK, and the enrollee's side then sends that EAP-Failure.
        if (auth) return EndWithFailure();
        return SendMessage(kOpAck, BuildAckNack(kMsgAck, enrolleeNonce_, registrarNonce_, 0, config_.device.version2));
    }
    if (type != expect_) return Fail(type, 0, std::string("unexpected ") + MsgTypeName(type), true);
    if (type == kMsgM1) {
        enrolleeNonce_ = ValueOf(attrs, kAttrEnrolleeNonce);
        enrolleeMac_ = MacAt(ValueOf(attrs, kAttrMacAddress).data());
        peerPublicKey_ = ValueOf(attrs, kAttrPublicKey);
        // M1 has no Authenticator to check, so it becomes the start of the chain directly and is
        // the HMAC input for M2.
        lastReceived_ = body;
        // Without credentials to hand out, or when configured so, the answer is M2D. No keys are
        // derived on this path, and the next message awaited is the ACK.
        if (config_.answerWithM2D || config_.credentials.empty()) {
            expect_ = kMsgAck;
            return SendMessage(kOpMsg,
                               BuildM2D(config_.device, enrolleeNonce_, registrarNonce_, config_.m2dConfigError));
        }
        if (!DeriveKeys()) return Fail(type, 0, "enrollee public key out of range", true);
        AttrWriter w =
            M2Body(kMsgM2, config_.device, enrolleeNonce_, registrarNonce_, &publicKey_, config_.passwordId, 0);
        expect_ = kMsgM3;
        return SendMessage(kOpMsg, AddAuthenticator(kMsgM2, w.Take()));
    }
    if (ValueOf(attrs, kAttrRegistrarNonce) != registrarNonce_)
        return Fail(type, 0, "registrar nonce not echoed", true);
    if (!CheckAuthenticator(body)) return Fail(type, 0, std::string(MsgTypeName(type)) + " Authenticator", true);
    lastReceived_ = body;
    if (type == kMsgM3) {
        peerHash1_ = ValueOf(attrs, kAttrEHash1);
        peerHash2_ = ValueOf(attrs, kAttrEHash2);
        Bytes h1 = HashCommit(keys_.authKey, s1_, pinKeys_.psk1, peerPublicKey_, publicKey_);
        Bytes h2 = HashCommit(keys_.authKey, s2_, pinKeys_.psk2, peerPublicKey_, publicKey_);
        DamageHash(h1);
        // M4 carries both commitments and already opens the first one, with R-SNonce1 in its
        // encrypted settings; the second follows in M6.
        AttrWriter w = Header(kMsgM4);
        w.Add(kAttrEnrolleeNonce, Echo(kMsgM4, enrolleeNonce_))
            .Add(kAttrRHash1, h1)
            .Add(kAttrRHash2, h2)
            .Add(kAttrEncryptedSettings, Encrypt(kMsgM4, AttrWriter().Add(kAttrRSnonce1, s1_).Take()));
        AddVersion2If(w, config_.device.version2);
        expect_ = kMsgM5;
        return SendMessage(kOpMsg, AddAuthenticator(kMsgM4, w.Take()));
    }
    auto settings = DecryptedSettings(attrs);
    if (!settings) return Fail(type, kConfigErrorDecryptionCrc, "encrypted settings", true);
    // Only M5 and M7 get this far: expect_ has ruled out other types, and M1 and M3 returned
    // above.
    const bool first = type == kMsgM5;
    const Attr* es = FindAttr(*settings, first ? kAttrESnonce1 : kAttrESnonce2);
    if (!es || es->value.size() != kNonceLength) return Fail(type, 0, "E-SNonce missing", true);
    Bytes want =
        HashCommit(keys_.authKey, es->value, first ? pinKeys_.psk1 : pinKeys_.psk2, peerPublicKey_, publicKey_);
    if (!config_.skipPeerHashCheck && want != (first ? peerHash1_ : peerHash2_))
        return Fail(type, kConfigErrorPasswordAuth, first ? "E-Hash1" : "E-Hash2", true);
    const uint8_t answer = first ? kMsgM6 : kMsgM8;
    AttrWriter w = Header(answer);
    w.Add(kAttrEnrolleeNonce, Echo(answer, enrolleeNonce_));
    if (first) {
        w.Add(kAttrEncryptedSettings, Encrypt(answer, AttrWriter().Add(kAttrRSnonce2, s2_).Take()));
        expect_ = kMsgM7;
    } else {
        AttrWriter inner;
        // Copies each credential, so filling in the MAC does not alter config_.
        for (Credential c : config_.credentials) {
            if (c.mac == Mac{}) c.mac = enrolleeMac_;
            inner.Add(kAttrCredential, BuildCredential(c));
        }
        w.Add(kAttrEncryptedSettings, Encrypt(answer, inner.Take()));
        expect_ = kMsgDone;
    }
    AddVersion2If(w, config_.device.version2);
    return SendMessage(kOpMsg, AddAuthenticator(first ? kMsgM6 : kMsgM8, w.Take()));
}

// The lambda sets the role before the base constructor runs, which is needed because Session
// chooses its nonce slot and first expected message from the role. eapAuthenticator is taken from
// the caller's config.
Enrollee::Enrollee(SessionConfig config)
    : Session([&] {
          config.role = Role::Enrollee;
          return std::move(config);
      }()) {}

// Here asEapPeer overrides whatever eapAuthenticator the config held, so a registrar is the
// authenticator unless told otherwise.
Registrar::Registrar(SessionConfig config, bool asEapPeer)
    : Session([&] {
          config.role = Role::Registrar;
          config.eapAuthenticator = !asEapPeer;
          return std::move(config);
      }()) {}

// Passes packets back and forth until one side has no answer or maxPackets are recorded. Each
// trace entry is true when the authenticator sent it, so entries alternate beginning with true. At
// the limit the last recorded packet has been delivered, but its reply is dropped. If the first
// session is not an authenticator, Start gives nothing and the trace is empty.
std::vector<std::pair<bool, Bytes>> RunExchange(Session& authenticator, Session& peer, size_t maxPackets) {
    std::vector<std::pair<bool, Bytes>> trace;
    std::optional<Bytes> next = authenticator.Start();
    bool fromAuth = true;
    while (next && trace.size() < maxPackets) {
        trace.emplace_back(fromAuth, *next);
        next = fromAuth ? peer.Receive(*next) : authenticator.Receive(*next);
        fromAuth = !fromAuth;
    }
    return trace;
}

}  // namespace kxpeer::wsc
