// EAPOL-Key frames, MICs, key data encryption and KDEs (IEEE 802.11-2020 12.7.2).
#include "sim/peers/eapol_key.h"

#include <algorithm>

#include "sim/peers/peer_crypto.h"

namespace kxpeer {

namespace {
// Offsets count from the 802.1X header, so the MIC sits at bytes 81 to 96 and the smallest whole
// frame has 99 bytes.
constexpr size_t kHeader = 4;  // 802.1X version, type, body length
constexpr size_t kFixed = 95;  // the key descriptor up to the key data
constexpr size_t kMicAt = kHeader + 77;
constexpr uint8_t kEapolKeyType = 3;

// Pads a short value with zeros and cuts a long one, so the fields after it keep their offsets; an
// empty nonce becomes 32 zero bytes.
void PutFixed(Bytes& b, const Bytes& v, size_t n) {
    for (size_t i = 0; i < n; ++i) b.push_back(i < v.size() ? v[i] : 0);
}
}  // namespace

// Writes k.mic as given. The MIC covers the finished frame, so SignEapolKey has to run after this.
Bytes BuildEapolKey(const EapolKey& k) {
    Bytes b = {k.protocolVersion, kEapolKeyType};
    PutBe16(b, static_cast<uint16_t>(kFixed + k.data.size()));
    b.push_back(k.descriptor);
    PutBe16(b, k.info);
    PutBe16(b, k.keyLength);
    PutBe64(b, k.replayCounter);
    PutFixed(b, k.nonce, 32);
    PutFixed(b, k.iv, 16);
    PutFixed(b, k.rsc, 8);
    b.insert(b.end(), 8, 0);  // reserved (key identifier)
    PutFixed(b, k.mic, 16);
    PutBe16(b, static_cast<uint16_t>(k.data.size()));
    Put(b, k.data);
    return b;
}

std::optional<EapolKey> ParseEapolKey(const uint8_t* p, size_t n) {
    if (n < kHeader + kFixed || p[1] != kEapolKeyType) return std::nullopt;
    const size_t body = Be16(p + 2);
    // Bytes after the stated body are tolerated and ignored; a body reaching past the buffer is
    // refused.
    if (body < kFixed || body > n - kHeader) return std::nullopt;
    const uint8_t* d = p + kHeader;
    const size_t dataLength = Be16(d + 93);
    // Bounded by the body, not the buffer: a body of 117 leaves room for at most 22 bytes of key
    // data.
    if (dataLength > body - kFixed) return std::nullopt;
    EapolKey k;
    k.protocolVersion = p[0];
    k.descriptor = d[0];
    k.info = Be16(d + 1);
    k.keyLength = Be16(d + 3);
    k.replayCounter = Be64(d + 5);
    k.nonce.assign(d + 13, d + 45);
    k.iv.assign(d + 45, d + 61);
    k.rsc.assign(d + 61, d + 69);
    k.mic.assign(d + 77, d + 93);
    k.data.assign(d + 95, d + 95 + dataLength);
    return k;
}

// Hashes a copy whose MIC field is zeroed, so signing and checking see the same input whatever the
// field holds. HMAC-SHA1 gives 20 bytes, of which the first 16 are kept.
Bytes EapolKeyMic(const Bytes& kck, uint16_t descriptorVersion, const Bytes& frame) {
    Bytes f = frame;
    if (f.size() >= kMicAt + 16) std::fill(f.begin() + kMicAt, f.begin() + kMicAt + 16, 0);
    Bytes mic = descriptorVersion == 1 ? HmacMd5(kck, f.data(), f.size()) : HmacSha1(kck, f.data(), f.size());
    mic.resize(16);
    return mic;
}

// Takes the version from the frame's own key information, so that must be final before signing. A
// frame too short to hold a MIC is left unchanged.
void SignEapolKey(Bytes& frame, const Bytes& kck) {
    if (frame.size() < kMicAt + 16) return;
    const uint16_t version = Be16(&frame[kHeader + 1]) & kKeyInfoVersionMask;
    const Bytes mic = EapolKeyMic(kck, version, frame);
    std::copy(mic.begin(), mic.end(), frame.begin() + kMicAt);
}

// The whole buffer is hashed, so trailing bytes that ParseEapolKey would ignore make the check
// fail here.
bool EapolKeyMicValid(const Bytes& frame, const Bytes& kck) {
    if (frame.size() < kMicAt + 16) return false;
    const uint16_t version = Be16(&frame[kHeader + 1]) & kKeyInfoVersionMask;
    const Bytes mic = EapolKeyMic(kck, version, frame);
    return std::equal(mic.begin(), mic.end(), frame.begin() + kMicAt);
}

Bytes EncryptKeyData(uint16_t descriptorVersion, const Bytes& kek, const Bytes& iv, const Bytes& plain) {
    if (descriptorVersion == 1) {
        // The RC4 key is the IV followed by the KEK; DecryptKeyData must build it in the same
        // order. The AES branch does not use the IV.
        Bytes key = iv;
        Put(key, kek);
        return Rc4(key, plain, 256);
    }
    Bytes p = plain;
    // Key wrap needs whole 8-byte blocks, at least two. 22 bytes gain 0xDD and one zero to make
    // 24; 16 bytes stay as they are.
    if (p.size() < 16 || p.size() % 8 != 0) {
        p.push_back(0xDD);
        while (p.size() < 16 || p.size() % 8 != 0) p.push_back(0);
    }
    return AesKeyWrap(kek, p);
}

// Padding is not removed; FindKde copes with it. The RC4 branch checks nothing, so a wrong key
// yields garbage rather than nullopt.
std::optional<Bytes> DecryptKeyData(uint16_t descriptorVersion, const Bytes& kek, const Bytes& iv, const Bytes& data) {
    if (descriptorVersion == 1) {
        Bytes key = iv;
        Put(key, kek);
        return Rc4(key, data, 256);
    }
    return AesKeyUnwrap(kek, data);
}

// The length counts the selector, two key id bytes and the key: 22 for a 16-byte key. Key id 2
// with tx set gives the byte 6.
Bytes GtkKde(uint8_t keyId, bool tx, const Bytes& gtk) {
    Bytes b = {0xDD,
               static_cast<uint8_t>(6 + gtk.size()),
               0x00,
               0x0F,
               0xAC,
               0x01,
               static_cast<uint8_t>((keyId & 3) | (tx ? 4 : 0)),
               0x00};
    Put(b, gtk);
    return b;
}

Bytes IgtkKde(uint16_t keyId, uint64_t ipn, const Bytes& igtk) {
    Bytes b = {0xDD, static_cast<uint8_t>(4 + 2 + 6 + igtk.size()), 0x00, 0x0F, 0xAC, 0x09};
    PutLe16(b, keyId);
    // Low 48 bits, least significant byte first.
    for (int i = 0; i < 6; ++i) b.push_back(static_cast<uint8_t>(ipn >> (8 * i)));
    Put(b, igtk);
    return b;
}

namespace {
// The body (after the 4-byte selector) of the first KDE of a data type, with at least `min` bytes; nullopt
// without one.
std::optional<Bytes> FindKde(const Bytes& d, uint8_t type, size_t min) {
    size_t at = 0;
    while (at + 2 <= d.size()) {
        const size_t len = d[at + 1];
        // A lone 0xDD as the last byte is padding too, and already ends the loop condition.
        if (d[at] == 0xDD && len == 0) break;  // padding
        if (at + 2 + len > d.size()) break;
        // Requiring min bytes here lets callers index the body without checks of their own.
        if (d[at] == 0xDD && len >= 4 + min && d[at + 2] == 0x00 && d[at + 3] == 0x0F && d[at + 4] == 0xAC &&
            d[at + 5] == type)
            return Bytes(d.begin() + static_cast<long>(at) + 6, d.begin() + static_cast<long>(at + 2 + len));
        at += 2 + len;
    }
    return std::nullopt;
}
}  // namespace

std::optional<std::pair<uint8_t, Bytes>> FindGtkKde(const Bytes& d) {
    auto body = FindKde(d, 0x01, 2);
    if (!body) return std::nullopt;
    return std::make_pair(static_cast<uint8_t>((*body)[0] & 3), Bytes(body->begin() + 2, body->end()));
}

// The minimum guarantees a key of at least 16 bytes. The packet number stays in wire order, as
// IgtkKde wrote it.
std::optional<IgtkKdeValue> FindIgtkKde(const Bytes& d) {
    auto body = FindKde(d, 0x09, 2 + 6 + 16);
    if (!body) return std::nullopt;
    IgtkKdeValue v;
    v.keyId = static_cast<uint16_t>((*body)[0] | (*body)[1] << 8);
    v.ipn.assign(body->begin() + 2, body->begin() + 8);
    v.igtk.assign(body->begin() + 8, body->end());
    return v;
}

}  // namespace kxpeer
