// The WSC key schedule on OpenSSL: BIGNUM for the group arithmetic, SHA-256 and HMAC-SHA-256, AES-128-CBC.
#include "sim/peers/wps_crypto.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <memory>

#include "sim/peers/peer_crypto.h"
#include "sim/peers/wps_attrs.h"

namespace kxpeer::wsc {

namespace {

// Clears the number's memory before releasing it, since these values include private exponents and
// shared secrets.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

Bn FromBytes(const Bytes& b) { return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr)); }

// A BIGNUM drops leading zero bytes, so a plain export is sometimes shorter than 192 bytes. Both
// sides hash the fixed-width form, and a missing zero would change every key derived from it.
// Values reduced mod p fit, as p has 1536 bits, or 192 bytes.
Bytes ToPadded(const BIGNUM* v) {
    Bytes out(kPublicKeyLength);
    BN_bn2binpad(v, out.data(), static_cast<int>(out.size()));
    return out;
}

// Passing nullptr makes OpenSSL allocate a new number, which the returned Bn owns.
Bn Prime() { return Bn(BN_get_rfc3526_prime_1536(nullptr)); }

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

}  // namespace

Bytes DhPrime() { return ToPadded(Prime().get()); }

Bytes DhPublicKey(const Bytes& privateKey) {
    Bn p = Prime(), x = FromBytes(privateKey), g(BN_new()), y(BN_new());
    BnCtx ctx(BN_CTX_new());
    BN_set_word(g.get(), 2);
    BN_mod_exp(y.get(), g.get(), x.get(), p.get(), ctx.get());
    return ToPadded(y.get());
}

// Checks the peer's value before using it. 0 and 1 stay 0 and 1 under any positive exponent, and
// p-1 gives only 1 or p-1, so such a value would make the secret predictable.
std::optional<Bytes> DhSharedSecret(const Bytes& privateKey, const Bytes& peerPublic) {
    Bn p = Prime(), x = FromBytes(privateKey), y = FromBytes(peerPublic), z(BN_new()), pm2(BN_dup(p.get()));
    BnCtx ctx(BN_CTX_new());
    // pm2 is a copy of p because BN_sub_word changes its argument, and p is still needed as the
    // modulus.
    BN_sub_word(pm2.get(), 2);
    if (peerPublic.size() > kPublicKeyLength || BN_cmp(y.get(), BN_value_one()) <= 0 || BN_cmp(y.get(), pm2.get()) > 0)
        return std::nullopt;
    BN_mod_exp(z.get(), y.get(), x.get(), p.get(), ctx.get());
    return ToPadded(z.get());
}

Bytes NewDhPrivateKey() { return RandomBytes(kPublicKeyLength); }

Bytes Sha256(const Bytes& data) {
    Bytes out(SHA256_DIGEST_LENGTH);
    SHA256(data.data(), data.size(), out.data());
    return out;
}

Bytes HmacSha256(const Bytes& key, const Bytes& data) {
    // The buffer has room for the largest digest OpenSSL supports; n then cuts it to the 32 bytes
    // of SHA-256.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &n);
    out.resize(n);
    return out;
}

namespace {

void PutBe32(Bytes& b, uint32_t v) {
    PutBe16(b, static_cast<uint16_t>(v >> 16));
    PutBe16(b, static_cast<uint16_t>(v));
}

// The caller must ensure at + n <= b.size(); nothing is checked here.
Bytes Slice(const Bytes& b, size_t at, size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

}  // namespace

// Each round gives 32 bytes. For 640 bits, bytes is 80, so three rounds produce 96 and the last 16
// are dropped.
Bytes Kdf(const Bytes& key, const std::string& label, size_t bits) {
    Bytes out;
    size_t bytes = (bits + 7) / 8;
    for (uint32_t i = 1; out.size() < bytes; ++i) {
        Bytes in;
        PutBe32(in, i);
        Put(in, FromString(label));
        // The requested length is part of the HMAC input, so asking for fewer bits gives different
        // output, not a prefix of the longer one.
        PutBe32(in, static_cast<uint32_t>(bits));
        Put(out, HmacSha256(key, in));
    }
    out.resize(bytes);
    return out;
}

SessionKeys DeriveSessionKeys(const Bytes& sharedSecret, const Bytes& enrolleeNonce, const Mac& enrolleeMac,
                              const Bytes& registrarNonce) {
    SessionKeys k;
    k.dhKey = Sha256(sharedSecret);
    // Both peers must join nonce, MAC and nonce in this order whichever role they play; swapping
    // the nonces would give other keys and failing authenticators.
    Bytes in = enrolleeNonce;
    Put(in, enrolleeMac);
    Put(in, registrarNonce);
    k.kdk = HmacSha256(k.dhKey, in);
    // 640 bits are exactly the 32 + 16 + 32 = 80 bytes sliced below, at offsets 0, 32 and 48.
    Bytes all = Kdf(k.kdk, kKdfLabel, 640);
    k.authKey = Slice(all, 0, 32);
    k.keyWrapKey = Slice(all, 32, 16);
    k.emsk = Slice(all, 48, 32);
    return k;
}

std::optional<SessionKeys> DeriveSessionKeys(const Bytes& ownPrivateKey, const Bytes& peerPublicKey,
                                             const Bytes& enrolleeNonce, const Mac& enrolleeMac,
                                             const Bytes& registrarNonce) {
    auto secret = DhSharedSecret(ownPrivateKey, peerPublicKey);
    if (!secret) return std::nullopt;
    return DeriveSessionKeys(*secret, enrolleeNonce, enrolleeMac, registrarNonce);
}

PinKeys DerivePinKeys(const Bytes& authKey, const std::string& devicePassword) {
    // Rounds up, so an odd length gives the first half the extra character: 8 characters split 4
    // and 4, 5 split 3 and 2. An empty password gives two equal keys.
    size_t first = (devicePassword.size() + 1) / 2;
    PinKeys k;
    k.psk1 = HmacSha256(authKey, FromString(devicePassword.substr(0, first)));
    k.psk2 = HmacSha256(authKey, FromString(devicePassword.substr(first)));
    k.psk1.resize(16);
    k.psk2.resize(16);
    return k;
}

// The inputs are joined without lengths or separators, so the order is part of the commitment: the
// enrollee's public key comes before the registrar's for both sides' hashes.
Bytes HashCommit(const Bytes& authKey, const Bytes& secretNonce, const Bytes& psk, const Bytes& enrolleePublicKey,
                 const Bytes& registrarPublicKey) {
    Bytes in = secretNonce;
    Put(in, psk);
    Put(in, enrolleePublicKey);
    Put(in, registrarPublicKey);
    return HmacSha256(authKey, in);
}

Bytes Authenticator(const Bytes& authKey, const Bytes& previousMessage, const Bytes& currentWithoutAuth) {
    Bytes in = previousMessage;
    Put(in, currentWithoutAuth);
    Bytes h = HmacSha256(authKey, in);
    h.resize(kAuthenticatorLength);
    return h;
}

Bytes KeyWrapAuthenticator(const Bytes& authKey, const Bytes& settings) {
    Bytes h = HmacSha256(authKey, settings);
    h.resize(kKeyWrapAuthLength);
    return h;
}

// Appends the Key Wrap Authenticator to the settings, encrypts, and puts the IV in front. The
// authenticator is computed over the settings before damageKwa alters it, so the result decrypts
// with valid padding but fails verification. With omitKwa, damageKwa has no effect. A failing
// cipher call gives an empty result.
Bytes EncryptSettings(const Bytes& keyWrapKey, const Bytes& authKey, const Bytes& settings, const Bytes& iv,
                      bool damageKwa, bool omitKwa) {
    Bytes kwa = KeyWrapAuthenticator(authKey, settings);
    if (damageKwa && !kwa.empty()) kwa[0] ^= 0x01;
    Bytes plain = omitKwa ? settings : AttrWriter().AddRaw(settings).Add(kAttrKeyWrapAuthenticator, kwa).Take();
    // The IV is cut or zero-filled to 16 bytes, and the cipher reads it from out, so the IV used
    // is the one sent.
    Bytes out = iv;
    out.resize(kIvLength);
    // PKCS#7 adds 1 to 16 bytes. Settings of 20 bytes plus the 12-byte authenticator attribute
    // make 32, padded to 48; with the IV the result has 64 bytes.
    Bytes cipher(plain.size() + 16);
    int n = 0, m = 0;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, keyWrapKey.data(), out.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), cipher.data(), &n, plain.data(), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), cipher.data() + n, &m) != 1)
        return {};
    cipher.resize(static_cast<size_t>(n + m));
    Put(out, cipher);
    return out;
}

std::optional<Bytes> DecryptCbcRaw(const Bytes& keyWrapKey, const Bytes& encrypted) {
    // The smallest input is 32 bytes, the IV and one block, because padded plaintext fills at
    // least one block.
    if (encrypted.size() < kIvLength + 16 || (encrypted.size() - kIvLength) % 16 != 0 || keyWrapKey.size() != 16)
        return std::nullopt;
    Bytes plain(encrypted.size());
    int n = 0, m = 0;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, keyWrapKey.data(), encrypted.data()) != 1)
        return std::nullopt;
    // With padding on, OpenSSL would strip it and fail when it is malformed; turned off, the
    // caller gets every decrypted byte, and DecryptSettings checks the padding itself.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    if (EVP_DecryptUpdate(ctx.get(), plain.data(), &n, encrypted.data() + kIvLength,
                          static_cast<int>(encrypted.size() - kIvLength)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + n, &m) != 1)
        return std::nullopt;
    plain.resize(static_cast<size_t>(n + m));
    return plain;
}

// Undoes EncryptSettings from the outside in: cipher, padding, trailing authenticator attribute,
// then its HMAC. Each step relies on the lengths established by the one before.
std::optional<Bytes> DecryptSettings(const Bytes& keyWrapKey, const Bytes& authKey, const Bytes& encrypted) {
    auto plain = DecryptCbcRaw(keyWrapKey, encrypted);
    if (!plain || plain->empty()) return std::nullopt;
    // The last byte gives the padding length, and all padding bytes must repeat it; a full block
    // of padding is sixteen bytes of 0x10.
    size_t pad = plain->back();
    if (pad == 0 || pad > 16 || pad > plain->size()) return std::nullopt;
    for (size_t i = plain->size() - pad; i < plain->size(); ++i)
        if ((*plain)[i] != pad) return std::nullopt;
    plain->resize(plain->size() - pad);
    constexpr size_t kKwaAttr = 4 + kKeyWrapAuthLength;
    if (plain->size() < kKwaAttr) return std::nullopt;
    // Points into plain, which must not be resized until the comparison below has copied the
    // value.
    const uint8_t* kwa = plain->data() + plain->size() - kKwaAttr;
    if (Be16(kwa) != kAttrKeyWrapAuthenticator || Be16(kwa + 2) != kKeyWrapAuthLength) return std::nullopt;
    Bytes settings(plain->begin(), plain->end() - kKwaAttr);
    // Settings that do not split into whole attributes are refused even if their authenticator
    // would match.
    if (!ParseAttrs(settings)) return std::nullopt;
    if (KeyWrapAuthenticator(authKey, settings) != Bytes(kwa + 4, kwa + kKwaAttr)) return std::nullopt;
    return settings;
}

// Takes the digits from the right with weights 3, 1, 3 and so on. For 1234567 the sum is 21 + 6 +
// 15 + 4 + 9 + 2 + 3 = 60, giving 0. Leading zeros lost in the number do no harm, as they add 0.
int PinChecksum(uint32_t pinBody) {
    uint32_t accum = 0;
    for (int i = 0; i < 7; ++i) {
        uint32_t digit = pinBody % 10;
        pinBody /= 10;
        accum += (i % 2 == 0) ? 3 * digit : digit;
    }
    // The outer remainder turns 10 into 0 when the sum is already a multiple of 10.
    return static_cast<int>((10 - accum % 10) % 10);
}

// Demands exactly eight ASCII digits, so the value is at most 99999999 and fits 32 bits. For
// 12345670 the body is 1234567 and the check digit 0, which matches.
bool PinValid(const std::string& eightDigits) {
    if (eightDigits.size() != 8) return false;
    uint32_t v = 0;
    for (char c : eightDigits) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    return PinChecksum(v / 10) == static_cast<int>(v % 10);
}

}  // namespace kxpeer::wsc
